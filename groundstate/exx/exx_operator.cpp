// The Fock operator and the exchange energy. A pair density conj(phi) psi / Omega of a band
// with a stored orbital is taken to G space on the exchange grid, multiplied by the Coulomb
// kernel of (k, k+q) and, for the operator, brought back and multiplied by phi again. At Gamma
// two real bands share every complex transform, and the store holds band pairs.
#include "groundstate/exx/exx_operator.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_entry.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/exx/paw_exx.hpp"
#include "groundstate/exx/us_exx.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::exx {

namespace {

using cplx = std::complex<double>;
namespace kp = kpoint_set;
// Occupations and band weights below this magnitude are treated as empty and their pairs skipped.
// The same number is handed to add_nlxx_pot as its threshold.
constexpr double eps_occ = 1.0e-8;

// A length of 0 stands for everything from the offset to the end. The spinor code passes an offset
// of p * n_r to address one component of a work array.
std::span<cplx> span_of(std::vector<cplx>& v, std::size_t offset = 0, std::size_t n = 0) {
  return {v.data() + offset, n == 0 ? v.size() - offset : n};
}

// The augmentation of the run: ultrasoft (PAW included) in real space on the atoms' boxes of the
// smooth grid (tqr) or in G space on the exchange grid, and the PAW one-centre term.
struct augmentation {
  // With ultrasoft species exactly one of real_space and g_space is set, and without them all four
  // flags are false. The two forms act at different points of the transform sequence, so callers
  // test them separately.
  bool us = false, real_space = false, g_space = false, paw = false;
};
augmentation run_augmentation() {
  augmentation a;
  a.us = uspp::okvan;
  a.real_space = a.us && run_switches::tqr;
  a.g_space = a.us && !run_switches::tqr;
  a.paw = a.us && paw_variables::paw_enabled;
  return a;
}

// The real projections of the stored orbitals at k+q. They are held only with ultrasoft or PAW
// species, so they are looked up only on the augmented paths.
const auto& becxx_r(int ikq) { return becxx[ikq - 1].r; }

// Real projections as complex numbers times factor.
void as_complex(fview<const double, 1> b, cplx factor, std::vector<cplx>& out) {
  // The vector keeps at least one element, so that its data pointer can be used in a view even
  // without projectors.
  out.resize(std::max<std::size_t>(b.size(), 1));
  for (long i = 1; i <= static_cast<long>(b.size()); ++i) out[i - 1] = factor * b(i);
}

// The view does not own the data: the vector must outlive it and must not be resized while the
// view is in use.
fview<const cplx, 1> cview(const std::vector<cplx>& v, int n) { return {v.data(), n}; }
fview<cplx, 1> span_view(std::vector<cplx>& v) { return {v.data(), static_cast<long>(v.size())}; }

// deexx summed over the processes of the band group, then over the band groups.
void sum_over_band_groups(farray<cplx, 1>& deexx) {
  mp::mp_sum(deexx, mp_bands::bgrp_comm);
  if (mp_bands::nbgrp > 1) mp::mp_sum(deexx, mp_bands::bgrp_cross_comm);
}

// The PAW one-centre pair term enters like the plane-wave pair term: the Coulomb energy of the
// all-electron minus that of the pseudo pair density is part of the pair's Coulomb energy, so
// it lowers the exchange energy, and the operator carries the same sign.
constexpr double paw_sign = -1.0;

// The projections of every band of the pool's k point ikk (in evc) on the projectors of the run.
void band_projections(int ikk, farray<cplx, 2>& vkb, becmod::bec_type& becpsi) {
  // evc must already hold this k point, so load_k comes first. vkb is rebuilt here for ikk and is
  // then used for the projections.
  const int npw = kp::ngk(ikk);
  init_us_2(npw, kp::igk_k.column(ikk), std::span<const double, 3>(&kp::xk(1, ikk), 3), vkb.view());
  becmod::calbec(npw, vkb.view(), wavefunctions_module::evc.view(), becpsi, band_set::nbnd);
}

// The kernel of (xk, xkq) on the local G vectors of the exchange grid.
void kernel(const double* xk, const double* xkq, std::vector<double>& fac) {
  const auto& fc = exx_fft_grid;
  fac.assign(std::max(fc.ngm_custom, 1), 0.0);
  g2_convolution(fc.ngm_custom, fc.g_custom.view(), xk, xkq,
                 fview<double, 1>(fac.data(), fac.size()));
}

// The current wavefunctions of pool k point ik into evc (read from the buffer with several).
void load_k(int ik) {
  auto& evc = wavefunctions_module::evc;
  // With a single k point nothing is read, and evc is taken to hold its wavefunctions already.
  if (kp::nks > 1)
    buffers::get_buffer(std::span<cplx>(evc.data(), evc.size()), work_buffers::wfc.nword,
                        work_buffers::wfc.unit, ik);
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ik);
}

// Two real bands in one transform (Gamma tricks): column a of psi plus i times column b (none
// when b is 0) onto the exchange grid, and the two real orbitals of the result in re and im.
void real_pair_to_grid(fview<const cplx, 2> psi, int a, int b, int npw, std::vector<cplx>& work,
                       std::vector<double>& re, std::vector<double>& im) {
  const auto& fc = exx_fft_grid;
  const auto& dfft = fc.grid_desc;
  std::fill(work.begin(), work.end(), cplx{});
  const cplx I(0.0, 1.0);
  // A real function has c(-G) = conj(c(G)), so writing x + i y at G and conj(x) + i conj(y) at -G
  // makes the two orbitals separate into real and imaginary parts after the transform. At G = 0
  // both writes hit the same element and agree when x and y are real: 1 and 2 give 1 + 2i twice.
  for (int g = 1; g <= npw; ++g) {
    const cplx x = psi(g, a);
    const cplx y = b > 0 ? psi(g, b) : cplx{};
    work[fc.fftpos_custom(g) - 1] = x + I * y;
    work[fc.fftpos_custom_minus(g) - 1] = std::conj(x - I * y);
  }
  invfft_x("CustomWave", span_of(work), dfft);
  for (int r = 0; r < dfft.nnr; ++r) {
    re[r] = work[r].real();
    im[r] = work[r].imag();
  }
}

// A k-point wavefunction (npol components of lda rows) onto the exchange grid, component p at
// offset p * n_r of work.
void wave_to_grid(fview<const cplx, 1> psi, int lda, int npw, fview<const int, 1> igk, int npol,
                  std::vector<cplx>& work, const char* routine) {
  const auto& fc = exx_fft_grid;
  const auto& dfft = fc.grid_desc;
  const int n_r = dfft.nnr;
  // Only the positions of the plane waves are written below, so leftovers of the previous band
  // would otherwise stay in the box.
  std::fill(work.begin(), work.end(), cplx{});
  for (int p = 0; p < npol; ++p) {
    for (int ig = 1; ig <= npw; ++ig) {
      const int g = igk(ig);
      // fftpos_custom covers just the local G vectors of the exchange grid. A larger index would
      // read past the table, so the run stops.
      if (g > fc.ngm_custom) errore(routine, "a plane wave lies outside the exchange grid", g);
      work[static_cast<std::size_t>(p) * n_r + fc.fftpos_custom(g) - 1] = psi(p * lda + ig);
    }
    invfft_x("CustomWave", span_of(work, static_cast<std::size_t>(p) * n_r, n_r), dfft);
  }
}

// The pair density conj(phi_ibnd) psi / omega of the stored orbital ibnd of ikq with the grid
// wavefunction psi (both spinor components), with its augmentation, in G space in rhoc.
void pair_density_k(const augmentation& aug, int ibnd, int ikq, const std::vector<cplx>& psi,
                    bool noncolin, fview<const cplx, 1> bphi, fview<const cplx, 1> bpsi,
                    const double* xkq, const double* xkp, std::vector<cplx>& rhoc) {
  const auto& fc = exx_fft_grid;
  const int n_r = fc.grid_desc.nnr;
  const double omega = cell_base::omega;
  // The two spinor components are summed into one density, since the Coulomb kernel does not act
  // on spin. The division by omega fixes the normalization that the energy formulas undo with one
  // factor omega.
  for (int r = 1; r <= n_r; ++r) {
    cplx s = std::conj(exx_orbitals(r, ibnd, ikq)) * psi[r - 1];
    if (noncolin) s += std::conj(exx_orbitals(n_r + r, ibnd, ikq)) * psi[n_r + r - 1];
    rhoc[r - 1] = s / omega;
  }
  // The real-space augmentation must be added before the forward transform, so that it is
  // transformed along with the density. The G-space form is added to the finished coefficients
  // afterwards.
  if (aug.real_space) us_exx::addusxx_r(span_view(rhoc), bphi, bpsi);
  fwfft_x("Custom", span_of(rhoc), fc.grid_desc);
  if (aug.g_space) us_exx::addusxx_g(fc, span_view(rhoc), xkq, xkp, 'c', bphi, bpsi);
}

// Gamma tricks: the pair densities of the real grid function w with the stored real orbitals j
// (real part, when lower) and j + 1 (imaginary part, when upper), packed as column h, with
// their augmentation (bpsi: the projections of w as complex numbers, becw the real ones), in G
// space in rhoc.
void pair_density_gamma(const augmentation& aug, int h, int j, bool lower, bool upper, int ikq,
                        const std::vector<double>& w, const std::vector<cplx>& bpsi,
                        fview<const double, 1> becw, const double* xkq, const double* xkp,
                        std::vector<cplx>& rhoc, std::vector<cplx>& bphi1,
                        std::vector<cplx>& bphi2) {
  const auto& fc = exx_fft_grid;
  const int n_r = fc.grid_desc.nnr, nkb = uspp::nkb;
  const double omega = cell_base::omega;
  const cplx I(0.0, 1.0);
  // Column h holds phi_j + i phi_(j+1), and w is real, so one transform carries both pair
  // densities. They are not Hermitian in G when packed this way, and readers have to separate them
  // with the element at -G.
  for (int r = 1; r <= n_r; ++r) rhoc[r - 1] = exx_orbitals(r, h, ikq) * w[r - 1] / omega;
  if (aug.real_space) {
    if (lower) {
      as_complex(becxx_r(ikq).column(j), 1.0, bphi1);
      us_exx::addusxx_r(span_view(rhoc), cview(bphi1, nkb), cview(bpsi, nkb));
    }
    if (upper) {
      // The pair density contains the conjugate of phi, so the factor -i on the projections turns
      // into +i and the charge of band j + 1 lands in the imaginary part.
      as_complex(becxx_r(ikq).column(j + 1), -I, bphi2);
      us_exx::addusxx_r(span_view(rhoc), cview(bphi2, nkb), cview(bpsi, nkb));
    }
  }
  fwfft_x("Custom", span_of(rhoc), fc.grid_desc);
  if (aug.g_space) {
    if (lower)
      us_exx::addusxx_g(fc, span_view(rhoc), xkq, xkp, 'r', {}, {}, becxx_r(ikq).column(j), becw);
    if (upper)
      us_exx::addusxx_g(fc, span_view(rhoc), xkq, xkp, 'i', {}, {}, becxx_r(ikq).column(j + 1),
                        becw);
  }
}

}  // namespace

// Subtracts exx_alpha times the Fock operator on the first m bands from hpsi, which is added to
// and not cleared. A caller that wants the exchange part alone, such as exxenergy, has to zero it
// first.
void vexx(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi,
          const becmod::bec_type& becpsi) {
  if (uspp::okvan && becpsi.held == becmod::bec_type::held_array::none)
    errore("vexx", "becpsi needed for US/PAW case", 1);
  start_clock("vexx");
  if (control_flags::gamma_only)
    vexx_gamma(lda, n, m, psi, hpsi, becpsi);
  else
    vexx_k(lda, n, m, psi, hpsi, becpsi);
  stop_clock("vexx");
}

// Takes each band to the grid once and then lets every q point and every stored band add its
// contribution in real space. Only the accumulated result is transformed back, so the wave
// transforms do not multiply with the number of pairs.
void vexx_k(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi,
            const becmod::bec_type& becpsi) {
  const auto aug = run_augmentation();
  if (aug.us && noncollin_module::noncolin)
    errore("vexx_k", "noncollinear runs with ultrasoft or PAW species are not supported", 1);
  const auto& fc = exx_fft_grid;
  const auto& dfft = fc.grid_desc;
  const int n_r = dfft.nnr, ngm = fc.ngm_custom;
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncolin ? 2 : 1;
  const int nq = nqx_total;
  // Two numberings meet here: index_kq covers the k points of the whole run and needs the run-wide
  // index, while xk is read with the pool's own index.
  const int ikk = find_current_k(kpoint_basis::current_kpoint, kp::nkstot, kp::nks);
  const double* xkp = &kp::xk(1, kpoint_basis::current_kpoint);
  const auto& igk = kpoint_basis::igk;
  const int nkb = uspp::nkb;

  std::vector<double> fac;
  std::vector<cplx> temppsic(static_cast<std::size_t>(std::max(n_r, 1)) * npol),
      result(temppsic.size()), rhoc(std::max(n_r, 1)), vc(std::max(n_r, 1));
  farray<cplx, 2> result_g(std::max(n, 1), npol);
  farray<cplx, 1> deexx(std::max(nkb, 1));

  for (int im = 1; im <= m; ++im) {
    // deexx collects the projector coefficients of one band over all q points and stored bands, so
    // it starts from zero for each im and is applied once after the loops.
    if (aug.us) deexx.fill(0.0);
    wave_to_grid(psi.column(im), lda, n, igk.view(), npol, temppsic, "vexx_k");
    std::fill(result.begin(), result.end(), cplx{});
    for (int iq = 1; iq <= nq; ++iq) {
      const int ikq = index_kq(ikk, iq), ik = index_xk(ikq);
      const double* xkq = &xkq_collect(1, ikq);
      // The kernel depends on k and k+q but not on the bands, so it is computed once per q point.
      // The same holds for the tables of qvan_init, which are released at the end of the q loop
      // body.
      kernel(xkp, xkq, fac);
      if (aug.g_space) us_exx::qvan_init(ngm, xkq, xkp);
      for (int ibnd = ibnd_first; ibnd <= ibnd_last; ++ibnd) {
        // The occupation is that of the k point from which k+q was generated, because a symmetry
        // operation does not change it.
        const double x = band_occupation(ibnd, ik);
        if (std::abs(x) < eps_occ) continue;
        fview<const cplx, 1> bphi, bpsi;
        // Without ultrasoft species becxx is not filled, so the views stay empty and the
        // augmentation branches that would read them are not taken.
        if (aug.us) {
          bphi = becxx[ikq - 1].k.column(ibnd);
          bpsi = becpsi.k.column(im);
        }
        pair_density_k(aug, ibnd, ikq, temppsic, noncolin, bphi, bpsi, xkq, xkp, rhoc);
        // The potential is nonzero only inside the exchange cut-off; the remaining box positions
        // must be cleared because the inverse transform has overwritten the whole array for the
        // previous pair.
        std::fill(vc.begin(), vc.end(), cplx{});
        const double w = x / nq;
        for (int g = 1; g <= ngm; ++g) {
          const int pos = fc.fftpos_custom(g) - 1;
          vc[pos] = fac[g - 1] * rhoc[pos] * w;
        }
        // The G-space coefficients need the potential before the inverse transform and the
        // real-space ones need it after, which is why the two calls stand on either side of it.
        if (aug.g_space) us_exx::newdxx_g(fc, span_view(vc), xkq, xkp, 'c', deexx.view(), {}, bphi);
        invfft_x("Custom", span_of(vc), dfft);
        if (aug.real_space) us_exx::newdxx_r(span_view(vc), bphi, deexx.view());
        if (aug.paw) paw_exx::paw_newdxx(paw_sign * w, bphi, bpsi, deexx.view());
        for (int p = 0; p < npol; ++p)
          for (int r = 1; r <= n_r; ++r)
            result[static_cast<std::size_t>(p) * n_r + r - 1] +=
                vc[r - 1] * exx_orbitals(p * n_r + r, ibnd, ikq);
      }
      if (aug.g_space) us_exx::qvan_clean();
    }
    // Each process holds part of the grid or G vectors, and each band group a range of the stored
    // bands, so the coefficients are complete only after this sum. add_nlxx_pot must not be called
    // earlier.
    if (aug.us) sum_over_band_groups(deexx);
    for (int p = 0; p < npol; ++p) {
      fwfft_x("CustomWave", span_of(result, static_cast<std::size_t>(p) * n_r, n_r), dfft);
      for (int ig = 1; ig <= n; ++ig)
        result_g(ig, p + 1) =
            result[static_cast<std::size_t>(p) * n_r + fc.fftpos_custom(igk(ig)) - 1];
    }
    // The groups share the work over ibnd_first..ibnd_last. Summing the n selected plane waves
    // instead of the full box keeps the message small.
    if (mp_bands::nbgrp > 1) mp::mp_sum(result_g, mp_bands::bgrp_cross_comm);
    for (int p = 0; p < npol; ++p)
      for (int ig = 1; ig <= n; ++ig) hpsi(p * lda + ig, im) -= exx_alpha * result_g(ig, p + 1);
    if (aug.us)
      us_exx::add_nlxx_pot(lda, hpsi.column(im), xkp, n, igk.view(), deexx.view(), eps_occ,
                           exx_alpha);
  }
}

// Treats two bands of psi and two stored bands in each complex transform. Unlike vexx_k, the q
// loop is outermost, so hpsi is updated separately for each q point and band.
void vexx_gamma(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi,
                const becmod::bec_type& becpsi) {
  const auto aug = run_augmentation();
  const auto& fc = exx_fft_grid;
  const auto& dfft = fc.grid_desc;
  const int n_r = dfft.nnr, ngm = fc.ngm_custom;
  const int nq = nqx_total;
  const int ikk = find_current_k(kpoint_basis::current_kpoint, kp::nkstot, kp::nks);
  const double* xkp = &kp::xk(1, kpoint_basis::current_kpoint);
  // Plane waves beyond npw_gamma have no position on the exchange grid. When the count is
  // positive, a larger n is an error; when it is zero, npw becomes 0 and nothing is written
  // through the plane-wave part.
  if (n > npw_gamma && npw_gamma > 0)
    errore("vexx_gamma", "more plane waves than the exchange grid holds", n);
  const int npw = std::min(n, npw_gamma);
  const int nkb = uspp::nkb;
  const cplx I(0.0, 1.0);

  std::vector<double> fac, re(std::max(n_r, 1)), im_part(std::max(n_r, 1));
  std::vector<cplx> result(std::max(n_r, 1)), rhoc(std::max(n_r, 1)), vc(std::max(n_r, 1));
  std::vector<cplx> bpsi, bphi1, bphi2;
  std::vector<double> scaled(std::max(nkb, 1));
  farray<cplx, 2> acc(std::max(n_r, 1), 1);
  farray<cplx, 1> deexx(std::max(nkb, 1));

  for (int iq = 1; iq <= nq; ++iq) {
    const int ikq = index_kq(ikk, iq), ik = index_xk(ikq);
    const double* xkq = &xkq_collect(1, ikq);
    kernel(xkp, xkq, fac);
    if (aug.g_space) us_exx::qvan_init(ngm, xkq, xkp);
    for (int im = 1; im <= m; ++im) {
      if (aug.us) {
        deexx.fill(0.0);
        as_complex(becpsi.r.column(im), 1.0, bpsi);
      }
      // An odd band transforms itself together with its successor, and the even band that follows
      // reuses im_part. The loop must therefore run in order. The array result is overwritten at
      // the end of each band, so nothing from the transform may be read from it later.
      if (im % 2 == 1) {
        real_pair_to_grid(psi, im, im < m ? im + 1 : 0, npw, result, re, im_part);
      }
      const std::vector<double>& w = im % 2 == 1 ? re : im_part;
      for (int r = 1; r <= n_r; ++r) acc(r, 1) = 0.0;
      // The store packs bands 1 and 2, 3 and 4 and so on, so the loop has to start at an odd band.
      // For the range 4..7 it starts at 3 with the upper partner only, takes 5 and 6 together, and
      // ends with 7 as a lower partner alone.
      const int start = ibnd_first % 2 == 1 ? ibnd_first : ibnd_first - 1;
      for (int j = start; j <= ibnd_last; j += 2) {
        const int h = (j + 1) / 2;
        const bool lower = j >= ibnd_first, upper = j < ibnd_last;
        const double x1 = lower ? band_occupation(j, ik) : 0.0;
        const double x2 = upper ? band_occupation(j + 1, ik) : 0.0;
        if (std::abs(x1) < eps_occ && std::abs(x2) < eps_occ) continue;
        // The augmentation of band j lands in the real part, that of band j + 1 in the
        // imaginary part.
        pair_density_gamma(aug, h, j, lower, upper, ikq, w, bpsi,
                           aug.us ? becpsi.r.column(im) : fview<const double, 1>{}, xkq, xkp, rhoc,
                           bphi1, bphi2);
        std::fill(vc.begin(), vc.end(), cplx{});
        // The packed density has no symmetry between G and -G, so both halves of the box must be
        // multiplied. The same kernel value serves both because it depends on the length of the
        // vector.
        for (int g = 1; g <= ngm; ++g) {
          const int pp = fc.fftpos_custom(g) - 1, pm = fc.fftpos_custom_minus(g) - 1;
          vc[pp] = fac[g - 1] * rhoc[pp];
          vc[pm] = fac[g - 1] * rhoc[pm];
        }
        if (aug.g_space) {
          if (lower) {
            // The potential is shared by two bands that may have different occupations, so the
            // occupation is put into the projections here and not into vc as in vexx_k.
            for (int i = 1; i <= nkb; ++i) scaled[i - 1] = x1 * becxx_r(ikq)(i, j);
            us_exx::newdxx_g(fc, span_view(vc), xkq, xkp, 'r', deexx.view(),
                             fview<const double, 1>(scaled.data(), nkb));
          }
          if (upper) {
            for (int i = 1; i <= nkb; ++i) scaled[i - 1] = x2 * becxx_r(ikq)(i, j + 1);
            us_exx::newdxx_g(fc, span_view(vc), xkq, xkp, 'i', deexx.view(),
                             fview<const double, 1>(scaled.data(), nkb));
          }
        }
        invfft_x("Custom", span_of(vc), dfft);
        if (aug.real_space) {
          if (lower) {
            as_complex(becxx_r(ikq).column(j), x1, bphi1);
            us_exx::newdxx_r(span_view(vc), cview(bphi1, nkb), deexx.view());
          }
          if (upper) {
            as_complex(becxx_r(ikq).column(j + 1), -I * x2, bphi2);
            us_exx::newdxx_r(span_view(vc), cview(bphi2, nkb), deexx.view());
          }
        }
        if (aug.paw) {
          if (lower) {
            // The PAW term takes the plain projections of each band: nothing is packed into an
            // imaginary part, and the occupation goes into the weight.
            as_complex(becxx_r(ikq).column(j), 1.0, bphi1);
            paw_exx::paw_newdxx(paw_sign * x1 / nq, cview(bphi1, nkb), cview(bpsi, nkb),
                                deexx.view());
          }
          if (upper) {
            as_complex(becxx_r(ikq).column(j + 1), 1.0, bphi2);
            paw_exx::paw_newdxx(paw_sign * x2 / nq, cview(bphi2, nkb), cview(bpsi, nkb),
                                deexx.view());
          }
        }
        for (int r = 1; r <= n_r; ++r) {
          const cplx o = exx_orbitals(r, h, ikq);
          // The real part of vc is the potential of the pair with band j and the imaginary part
          // that of band j + 1. Multiplying part by part avoids cross terms between the two stored
          // bands, and the result stays real.
          acc(r, 1) += x1 * vc[r - 1].real() * o.real() + x2 * vc[r - 1].imag() * o.imag();
        }
      }
      if (aug.us) sum_over_band_groups(deexx);
      // The sum over band groups has to come before the transform, since acc holds just the stored
      // bands of this group.
      if (mp_bands::nbgrp > 1) mp::mp_sum(acc, mp_bands::bgrp_cross_comm);
      for (int r = 1; r <= n_r; ++r) result[r - 1] = acc(r, 1);
      fwfft_x("CustomWave", span_of(result), dfft);
      for (int g = 1; g <= npw; ++g) hpsi(g, im) -= exx_alpha * result[fc.fftpos_custom(g) - 1];
      if (aug.us)
        us_exx::add_nlxx_pot(lda, hpsi.column(im), xkp, n, kpoint_basis::igk.view(), deexx.view(),
                             eps_occ, exx_alpha);
    }
    if (aug.g_space) us_exx::qvan_clean();
  }
}

double exxenergy2() {
  start_clock("exxenergy");
  const double e = control_flags::gamma_only ? exxenergy2_gamma() : exxenergy2_k();
  stop_clock("exxenergy");
  return e;
}

// Sums -exx_alpha wg x/nq omega fac |rho_G|^2 over the pairs, without a factor one half. This
// avoids the back transform that the operator needs for each pair. The two energy routines for k
// points and Gamma leave the last k point in evc.
double exxenergy2_k() {
  const auto aug = run_augmentation();
  if (aug.us && noncollin_module::noncolin)
    errore("exxenergy2_k", "noncollinear runs with ultrasoft or PAW species are not supported", 1);
  const auto& fc = exx_fft_grid;
  const auto& dfft = fc.grid_desc;
  const int n_r = dfft.nnr, ngm = fc.ngm_custom;
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncolin ? 2 : 1;
  const double omega = cell_base::omega;
  const int nq = nqx_total;
  const int npwx = kpoint_basis::npwx;
  auto& evc = wavefunctions_module::evc;
  std::vector<double> fac;
  std::vector<cplx> temppsic(static_cast<std::size_t>(std::max(n_r, 1)) * npol),
      rhoc(std::max(n_r, 1));
  becmod::bec_type becpsi;
  farray<cplx, 2> vkb;
  if (aug.us) {
    becmod::allocate_bec_type(uspp::nkb, band_set::nbnd, becpsi);
    vkb.allocate(std::max(npwx, 1), std::max(uspp::nkb, 1));
  }
  double energy = 0.0;
  for (int ikk = 1; ikk <= kp::nks; ++ikk) {
    load_k(ikk);
    const int current_ik = find_current_k(ikk, kp::nkstot, kp::nks);
    const double* xkp = &kp::xk(1, ikk);
    const int npw = kp::ngk(ikk);
    if (aug.us) band_projections(ikk, vkb, becpsi);
    for (int jbnd = 1; jbnd <= band_set::nbnd; ++jbnd) {
      // wg contains the k-point weight, whereas band_occupation has it divided out. The product of
      // the two thus carries the weight of the outer k point once, and the q average brings 1/nq.
      const double wj = band_set::wg(jbnd, ikk);
      if (std::abs(wj) < eps_occ) continue;
      wave_to_grid(evc.view().column(jbnd), npwx, npw, kp::igk_k.view().column(ikk), npol, temppsic,
                   "exxenergy2_k");
      for (int iq = 1; iq <= nq; ++iq) {
        const int ikq = index_kq(current_ik, iq), ik = index_xk(ikq);
        const double* xkq = &xkq_collect(1, ikq);
        kernel(xkp, xkq, fac);
        if (aug.g_space) us_exx::qvan_init(ngm, xkq, xkp);
        for (int ibnd = ibnd_first; ibnd <= ibnd_last; ++ibnd) {
          const double x = band_occupation(ibnd, ik);
          if (std::abs(x) < eps_occ) continue;
          fview<const cplx, 1> bphi, bpsi;
          if (aug.us) {
            bphi = becxx[ikq - 1].k.column(ibnd);
            bpsi = becpsi.k.column(jbnd);
          }
          pair_density_k(aug, ibnd, ikq, temppsic, noncolin, bphi, bpsi, xkq, xkp, rhoc);
          double vc = 0.0;
          for (int g = 1; g <= ngm; ++g)
            vc += fac[g - 1] * std::norm(rhoc[fc.fftpos_custom(g) - 1]);
          energy -= exx_alpha * vc * omega * x / nq * wj;
          // paw_sign is negative and so is the weight of the plane-wave term above, so a positive
          // one-centre energy lowers the exchange energy as a positive plane-wave sum does.
          if (aug.paw)
            energy += paw_sign * exx_alpha * x / nq * wj * paw_exx::paw_xx_energy(bphi, bpsi);
        }
        if (aug.g_space) us_exx::qvan_clean();
      }
    }
  }
  if (aug.us) becmod::deallocate_bec_type(becpsi);
  // The three sums complete different loops: the stored bands divided among band groups, the G
  // vectors divided within a group, and the k points divided among pools.
  if (mp_bands::nbgrp > 1) mp::mp_sum(energy, mp_bands::bgrp_cross_comm);
  mp::mp_sum(energy, mp_bands::bgrp_comm);
  if (mp_pools::npool > 1) mp::mp_sum(energy, mp_pools::pool_cross_comm);
  return energy;
}

double exxenergy2_gamma() {
  const auto aug = run_augmentation();
  const auto& fc = exx_fft_grid;
  const auto& dfft = fc.grid_desc;
  const int n_r = dfft.nnr, ngm = fc.ngm_custom;
  const double omega = cell_base::omega;
  const int nq = nqx_total, nbnd = band_set::nbnd, nkb = uspp::nkb;
  auto& evc = wavefunctions_module::evc;
  const cplx I(0.0, 1.0);
  std::vector<double> fac, re(std::max(n_r, 1)), im_part(std::max(n_r, 1));
  std::vector<cplx> temppsic(std::max(n_r, 1)), rhoc(std::max(n_r, 1));
  std::vector<cplx> bpsi, bphi1, bphi2;
  becmod::bec_type becpsi;
  farray<cplx, 2> vkb;
  if (aug.us) {
    becmod::allocate_bec_type(nkb, nbnd, becpsi);
    vkb.allocate(std::max(kpoint_basis::npwx, 1), std::max(nkb, 1));
  }
  double energy = 0.0;
  for (int ikk = 1; ikk <= kp::nks; ++ikk) {
    load_k(ikk);
    const int current_ik = find_current_k(ikk, kp::nkstot, kp::nks);
    const double* xkp = &kp::xk(1, ikk);
    const int npw = std::min(kp::ngk(ikk), npw_gamma);
    if (aug.us) band_projections(ikk, vkb, becpsi);
    for (int iq = 1; iq <= nq; ++iq) {
      const int ikq = index_kq(current_ik, iq), ik = index_xk(ikq);
      const double* xkq = &xkq_collect(1, ikq);
      kernel(xkp, xkq, fac);
      // Every G but G = 0 stands for itself and -G.
      for (int g = fc.first_nonzero_custom; g <= ngm; ++g) fac[g - 1] *= 2.0;
      if (aug.g_space) us_exx::qvan_init(ngm, xkq, xkp);
      // Trailing empty bands are cut off so that they are neither transformed nor paired: weights
      // 2, 2, 0, 0 give jmax = 2. An empty band below an occupied one stays, because the pairing
      // by odd and even index depends on it. If all are empty, the full range is restored.
      int jmax = nbnd;
      while (jmax > 1 && std::abs(band_set::wg(jmax, ikk)) < eps_occ) --jmax;
      if (std::abs(band_set::wg(jmax, ikk)) < eps_occ) jmax = nbnd;
      for (int jbnd = 1; jbnd <= jmax; ++jbnd) {
        if (jbnd % 2 == 1) {
          real_pair_to_grid(evc.view(), jbnd, jbnd < jmax ? jbnd + 1 : 0, npw, temppsic, re,
                            im_part);
        }
        const std::vector<double>& u = jbnd % 2 == 1 ? re : im_part;
        const double wj = band_set::wg(jbnd, ikk);
        if (aug.us) as_complex(becpsi.r.column(jbnd), 1.0, bpsi);
        const int start = ibnd_first % 2 == 1 ? ibnd_first : ibnd_first - 1;
        for (int j = start; j <= ibnd_last; j += 2) {
          const int h = (j + 1) / 2;
          const bool lower = j >= ibnd_first, upper = j < ibnd_last;
          const double x1 = lower ? band_occupation(j, ik) : 0.0;
          const double x2 = upper ? band_occupation(j + 1, ik) : 0.0;
          if (std::abs(x1) < eps_occ && std::abs(x2) < eps_occ) continue;
          pair_density_gamma(aug, h, j, lower, upper, ikq, u, bpsi,
                             aug.us ? becpsi.r.column(jbnd) : fview<const double, 1>{}, xkq, xkp,
                             rhoc, bphi1, bphi2);
          double vc = 0.0;
          for (int g = 1; g <= ngm; ++g) {
            // With A and B the transforms of the two real densities, p is A + iB and mc is A - iB.
            // Their sum is 2A and their difference 2iB, hence the factor 0.25 below. For A = 1 and
            // B = 2 the norms are 4 and 16, which give back 1 and 4.
            const cplx p = rhoc[fc.fftpos_custom(g) - 1];
            const cplx mc = std::conj(rhoc[fc.fftpos_custom_minus(g) - 1]);
            vc += fac[g - 1] * (x1 * std::norm(p + mc) + x2 * std::norm(p - mc));
          }
          energy -= exx_alpha * vc * omega * 0.25 / nq * wj;
          if (aug.paw) {
            if (lower) {
              as_complex(becxx_r(ikq).column(j), 1.0, bphi1);
              energy += paw_sign * wj * exx_alpha * x1 / nq *
                        paw_exx::paw_xx_energy(cview(bphi1, nkb), cview(bpsi, nkb));
            }
            if (upper) {
              as_complex(becxx_r(ikq).column(j + 1), 1.0, bphi2);
              energy += paw_sign * wj * exx_alpha * x2 / nq *
                        paw_exx::paw_xx_energy(cview(bphi2, nkb), cview(bpsi, nkb));
            }
          }
        }
      }
      if (aug.g_space) us_exx::qvan_clean();
    }
  }
  if (aug.us) becmod::deallocate_bec_type(becpsi);
  if (mp_bands::nbgrp > 1) mp::mp_sum(energy, mp_bands::bgrp_cross_comm);
  mp::mp_sum(energy, mp_bands::bgrp_comm);
  if (mp_pools::npool > 1) mp::mp_sum(energy, mp_pools::pool_cross_comm);
  return energy;
}

// Obtains the energy from the expectation values of the operator, as the sum of wg <psi|V|psi>,
// and not from pair densities. It has the same normalization as exxenergy2, so the two can be
// compared as a check of vexx.
double exxenergy() {
  start_clock("exxenergy");
  const bool gamma = control_flags::gamma_only;
  const bool us = uspp::okvan;
  const int npol = noncollin_module::noncolin ? 2 : 1;
  const int npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  farray<cplx, 2> psi(std::max(npwx * npol, 1), std::max(nbnd, 1)),
      vxpsi(std::max(npwx * npol, 1), std::max(nbnd, 1));
  auto& evc = wavefunctions_module::evc;
  becmod::bec_type becpsi;
  farray<cplx, 2> vkb;
  if (us) {
    becmod::allocate_bec_type(uspp::nkb, nbnd, becpsi);
    vkb.allocate(std::max(npwx, 1), std::max(uspp::nkb, 1));
  }
  // When the first nonzero vector is number 2, vector 1 on this process is G = 0. On other
  // processes the first plane wave is an ordinary one and must not be corrected below.
  const bool g0_here = exx_fft_grid.first_nonzero_custom == 2;
  auto& igk = kpoint_basis::igk;
  if (!igk.allocated() || igk.extent(1) < npwx) igk.allocate(std::max(npwx, 1));
  double energy = 0.0;
  for (int ikk = 1; ikk <= kp::nks; ++ikk) {
    load_k(ikk);
    // vexx finds its k point and plane waves through these shared variables, so both are set
    // before the call. After the routine they refer to the last k point of the pool.
    kpoint_basis::current_kpoint = ikk;
    const int npw = kp::ngk(ikk);
    for (int ig = 1; ig <= npw; ++ig) igk(ig) = kp::igk_k(ig, ikk);
    for (int b = 1; b <= nbnd; ++b)
      for (int i = 1; i <= npwx * npol; ++i) psi(i, b) = evc(i, b);
    if (us) band_projections(ikk, vkb, becpsi);
    vxpsi.fill(0.0);
    vexx(npwx, npw, nbnd, psi.view(), vxpsi.view(), becpsi);
    for (int b = 1; b <= nbnd; ++b) {
      const double w = band_set::wg(b, ikk);
      double s = 0.0;
      for (int p = 0; p < npol; ++p)
        for (int ig = 1; ig <= npw; ++ig)
          s += (std::conj(psi(p * npwx + ig, b)) * vxpsi(p * npwx + ig, b)).real();
      // Gamma runs store half of the sphere and the total is doubled at the end, so half of the G
      // = 0 term is removed first. With 1 from G = 0 and 3 from the rest, 4 - 0.5 = 3.5 doubles to
      // 7 = 1 + 2 * 3.
      if (gamma && g0_here) s -= 0.5 * (std::conj(psi(1, b)) * vxpsi(1, b)).real();
      energy += w * s;
    }
  }
  if (us) becmod::deallocate_bec_type(becpsi);
  if (gamma) energy *= 2.0;
  // There is no sum over band groups here, because vexx has already combined their contributions
  // in hpsi. Adding one would count the energy once per group.
  mp::mp_sum(energy, mp_bands::bgrp_comm);
  if (mp_pools::npool > 1) mp::mp_sum(energy, mp_pools::pool_cross_comm);
  stop_clock("exxenergy");
  return energy;
}

namespace {

// The strain derivative of the kernel at the local G vectors of the exchange grid, in the form
// d fac/d eps_ab = fac_stress q_a q_b + radius_part m_ab + (1 - volume_part) fac delta_ab, so
// that the stress sums |rho_G|^2 (fac_stress q_a q_b + radius_part m_ab - volume_part fac
// delta_ab) (Omega rho_G fixed under the strain):
// - the screened and bare forms depend on |q|^2 alone: fac_stress = -2 d fac/d|q|^2 (every form
//   is a multiple of its own derivative), and at q + G = 0, where q_a q_b vanishes, the
//   divergence term scales as a Coulomb energy, 1/L, under a uniform strain: volume_part 1/3;
// - the spherical cut 8 pi/q^2 (1 - cos(R q)) depends also on its radius R, a fixed fraction of
//   the shortest supercell vector, which the strain stretches: dR/d eps_ab = R m_ab, m the mean
//   of a_a a_b over the unit vectors of the shortest supercell vectors;
// - the Wigner-Seitz cut inside its table, fac(q) = int_WS exp(-i q r) 2/r, has d fac/d eps_ab
//   = fac delta_ab - int_WS exp(-i q r) 2 r_a r_b/r^3, whose trace is 2 fac: its isotropic part
//   (volume_part 1/3) is taken, exact for the pressure and for cubic cells after
//   symmetrization; beyond the table it is the bare kernel.
void kernel_derivative(const double* xk, const double* xkq, const std::vector<double>& fac,
                       std::vector<double>& fac_stress, std::vector<double>& qab,
                       std::vector<double>& volume_part, std::vector<double>& radius_part,
                       double m[3][3]) {
  const auto& fc = exx_fft_grid;
  const double tpiba = cell_base::tpiba, pi = 3.14159265358979323846, e2fpi = 8.0 * pi;
  // The defaults describe a kernel without a cut radius whose volume term counts in full; the
  // branches below change just what differs. qab stores nine products per G vector, with element
  // (a, b) at 9 (g - 1) + 3 a + b.
  fac_stress.assign(fac.size(), 0.0);
  radius_part.assign(fac.size(), 0.0);
  volume_part.assign(fac.size(), 1.0);
  qab.assign(9 * fac.size(), 0.0);
  double rcut = 0.0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) m[a][b] = 0.0;
  if (use_vcut_spherical) {
    const auto& av = exx_vcut.avec;
    double len[3];
    for (int i = 0; i < 3; ++i)
      len[i] = std::sqrt(av[i][0] * av[i][0] + av[i][1] * av[i][1] + av[i][2] * av[i][2]);
    const double shortest = std::min({len[0], len[1], len[2]});
    // The radius of vcut_spheric_get.
    rcut = 0.5 * shortest * (1.0 - 1.0 / 50.0);
    // Equal shortest vectors share the dependence of the radius on the strain. In a cubic
    // supercell all three tie and m is one third of the unit matrix; with a single shortest vector
    // along z, only m_zz = 1 remains.
    int ties = 0;
    for (int i = 0; i < 3; ++i) {
      if (len[i] > shortest * (1.0 + 1.0e-10)) continue;
      ++ties;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) m[a][b] += av[i][a] * av[i][b] / (len[i] * len[i]);
    }
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) m[a][b] /= ties;
  }
  const double table_cut2 = exx_vcut.cutoff * exx_vcut.cutoff;
  for (int g = 1; g <= fc.ngm_custom; ++g) {
    double q[3];
    for (int c = 0; c < 3; ++c) q[c] = (xk[c] - xkq[c] + fc.g_custom(c + 1, g)) * tpiba;
    const double qq = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) qab[9 * (g - 1) + 3 * a + b] = q[a] * q[b];
    const double f = fac[g - 1];
    if (use_vcut_spherical) {
      // The q = 0 test of vcut_spheric_get.
      if (qq < 1.0e-6) {
        radius_part[g - 1] = 2.0 * f;  // R d(4 pi R^2)/dR
      } else {
        // With f = 8 pi (1 - cos(R q))/q^2, the first line is -(1/q) df/dq and the second is R
        // df/dR = 8 pi R sin(R q)/q. The two parts multiply different tensors, q_a q_b and m, and
        // so are kept apart.
        const double qn = std::sqrt(qq), sr = std::sin(rcut * qn);
        fac_stress[g - 1] = 2.0 * f / qq - e2fpi * rcut * sr / (qq * qn);
        radius_part[g - 1] = e2fpi * rcut * sr / qn;
      }
      continue;
    }
    if (use_vcut_ws) {
      if (qq > table_cut2)
        fac_stress[g - 1] = 2.0 * f / qq;
      else
        volume_part[g - 1] = 1.0 / 3.0;
      continue;
    }
    if (qq <= eps_q_zero) volume_part[g - 1] = 1.0 / 3.0;
    if (gau_screen > 0.0) {
      // The kernel is proportional to exp(-qq/(4 gau_screen)), so -2 df/dqq is f/(2 gau_screen).
      fac_stress[g - 1] = f / (2.0 * gau_screen);
    } else if (qq > eps_q_zero) {
      if (erfc_screen > 0.0) {
        const double t = qq / (4.0 * erfc_screen * erfc_screen);
        const double plain = e2fpi / qq * (1.0 - std::exp(-t));
        // The ratio recovers the extrapolation factor that g2_convolution has put into fac, zero
        // on the doubled grid and 8/7 elsewhere, so the exponential term is scaled in the same way
        // as f.
        const double gf = f / plain;
        fac_stress[g - 1] =
            2.0 * f / qq - 2.0 * gf * e2fpi / qq * std::exp(-t) / (4.0 * erfc_screen * erfc_screen);
      } else {
        fac_stress[g - 1] = 2.0 * f / (qq + yukawa);
      }
    }
  }
}

}  // namespace

// Builds the tensor from the same pair densities as the energy, weighting |rho_G|^2 with the
// strain derivative of the kernel. No back transform is needed. Runs with several pools and
// noncollinear runs are refused at the start.
farray<double, 2> exx_stress() {
  start_clock("exx_stress");
  if (mp_pools::npool > 1) errore("exx_stress", "stress not available with pools", 1);
  if (noncollin_module::noncolin) errore("exx_stress", "noncolinear stress not implemented", 1);
  // The augmentation charges and the PAW one-centre terms are not part of this stress.
  if (uspp::okvan) infomsg("exx_stress", "USPP stress not tested");
  const bool gamma = control_flags::gamma_only;
  const auto& fc = exx_fft_grid;
  const auto& dfft = fc.grid_desc;
  const int n_r = dfft.nnr, ngm = fc.ngm_custom;
  const double omega = cell_base::omega;
  const int nq = nqx_total, nbnd = band_set::nbnd;
  auto& evc = wavefunctions_module::evc;
  const cplx I(0.0, 1.0);
  double m[3][3];
  std::vector<double> fac, fac_stress, qab, volume_part, radius_part, re(std::max(n_r, 1)),
      im_part(std::max(n_r, 1));
  std::vector<cplx> temppsic(std::max(n_r, 1)), rhoc(std::max(n_r, 1));
  farray<double, 2> sigma(3, 3);
  sigma.fill(0.0);
  // sigma_ab = (alpha/2) sum_k sum_j wg sum_q sum_i x_i/nq sum_G |rho_G|^2
  //            (fac_stress q_a q_b - fac delta_ab): -(1/Omega) dE/d eps_ab of the Fock energy
  // (half of exxenergy2) with Omega rho_G invariant under the strain.
  auto add = [&](double weight, auto&& density) {
    // The arrays are captured by reference and hold the values of the current q point, so kernel
    // and kernel_derivative must have run before any call. The factor omega of the energy is
    // absent because the stress is an energy per volume.
    for (int g = 1; g <= ngm; ++g) {
      const double d = density(g) * weight;
      for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b)
          sigma(a, b) += d * (fac_stress[g - 1] * qab[9 * (g - 1) + 3 * (a - 1) + (b - 1)] +
                              radius_part[g - 1] * m[a - 1][b - 1] -
                              (a == b ? fac[g - 1] * volume_part[g - 1] : 0.0));
    }
  };
  for (int ikk = 1; ikk <= kp::nks; ++ikk) {
    load_k(ikk);
    kpoint_basis::current_kpoint = ikk;
    const int current_ik = find_current_k(ikk, kp::nkstot, kp::nks);
    const double* xkp = &kp::xk(1, ikk);
    const int npw = gamma ? std::min(kp::ngk(ikk), npw_gamma) : kp::ngk(ikk);
    for (int iq = 1; iq <= nq; ++iq) {
      const int ikq = index_kq(current_ik, iq), ik = index_xk(ikq);
      kernel(xkp, &xkq_collect(1, ikq), fac);
      kernel_derivative(xkp, &xkq_collect(1, ikq), fac, fac_stress, qab, volume_part, radius_part,
                        m);
      if (gamma)
        for (int g = fc.first_nonzero_custom; g <= ngm; ++g) {
          // The doubling for -G comes after kernel_derivative, which derives its values from the
          // plain kernel. volume_part stays as it is, since it multiplies fac, which is already
          // doubled.
          fac[g - 1] *= 2.0;
          fac_stress[g - 1] *= 2.0;
          radius_part[g - 1] *= 2.0;
        }
      for (int jbnd = 1; jbnd <= nbnd; ++jbnd) {
        const double wj = band_set::wg(jbnd, ikk);
        if (!gamma) {
          std::fill(temppsic.begin(), temppsic.end(), cplx{});
          for (int ig = 1; ig <= npw; ++ig)
            temppsic[fc.fftpos_custom(kp::igk_k(ig, ikk)) - 1] = evc(ig, jbnd);
          invfft_x("CustomWave", span_of(temppsic), dfft);
          // Stored bands below 1e-6 in occupation are left out of the k-point stress.
          for (int ibnd = ibnd_first; ibnd <= ibnd_last; ++ibnd) {
            const double x = band_occupation(ibnd, ik);
            if (std::abs(x) < 1.0e-6) continue;
            for (int r = 1; r <= n_r; ++r)
              rhoc[r - 1] = std::conj(exx_orbitals(r, ibnd, ikq)) * temppsic[r - 1] / omega;
            fwfft_x("Custom", span_of(rhoc), dfft);
            // The weight holds the factor one half of the Fock energy, which exxenergy2 leaves
            // out, together with the occupation of the stored band and the q average.
            add(0.5 * exx_alpha * wj * x / nq,
                [&](int g) { return std::norm(rhoc[fc.fftpos_custom(g) - 1]); });
          }
          continue;
        }
        if (jbnd % 2 == 1) {
          real_pair_to_grid(evc.view(), jbnd, jbnd < nbnd ? jbnd + 1 : 0, npw, temppsic, re,
                            im_part);
        }
        const std::vector<double>& u = jbnd % 2 == 1 ? re : im_part;
        const int start = ibnd_first % 2 == 1 ? ibnd_first : ibnd_first - 1;
        for (int j = start; j <= ibnd_last; j += 2) {
          const int h = (j + 1) / 2;
          const double x1 = j >= ibnd_first ? band_occupation(j, ik) : 0.0;
          const double x2 = j < ibnd_last ? band_occupation(j + 1, ik) : 0.0;
          if (std::abs(x1) < eps_occ && std::abs(x2) < eps_occ) continue;
          for (int r = 1; r <= n_r; ++r) rhoc[r - 1] = exx_orbitals(r, h, ikq) * u[r - 1] / omega;
          fwfft_x("Custom", span_of(rhoc), dfft);
          // The separation into two real densities works as in exxenergy2_gamma, and the factor
          // 0.25 cancels the squared factor 2 of p + mc and p - mc.
          add(0.5 * exx_alpha * wj * 0.25 / nq, [&](int g) {
            const cplx p = rhoc[fc.fftpos_custom(g) - 1];
            const cplx mc = std::conj(rhoc[fc.fftpos_custom_minus(g) - 1]);
            return x1 * std::norm(p + mc) + x2 * std::norm(p - mc);
          });
        }
      }
    }
  }
  // The first sum joins the G vectors of a band group and the second the stored bands of all
  // groups. k points need none, as a run with several pools has been stopped above.
  mp::mp_sum(sigma, mp_bands::bgrp_comm);
  if (mp_bands::nbgrp > 1) mp::mp_sum(sigma, mp_bands::bgrp_cross_comm);
  stop_clock("exx_stress");
  return sigma;
}

// Adds the exchange force that arises because augmentation charges and projectors move with the
// atoms. One part follows the charge in the pair density and the other the projections of the
// outer band. Without ultrasoft species nothing depends on the positions and force stays
// unchanged.
void exx_forces_aug(fview<double, 2> force) {
  if (!uspp::okvan) return;
  start_clock("exx_forces");
  if (control_flags::gamma_only)
    errore("exx_forces_aug", "the Gamma-only form is not available", 1);
  if (noncollin_module::noncolin)
    errore("exx_forces_aug", "noncollinear runs with ultrasoft or PAW species are not supported",
           1);
  const bool paw = paw_variables::paw_enabled;
  const auto& fc = exx_fft_grid;
  const auto& dfft = fc.grid_desc;
  const int n_r = dfft.nnr, ngm = fc.ngm_custom, nkb = uspp::nkb, nat = ions_base::nat;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, nq = nqx_total;
  const double omega = cell_base::omega, tpiba = cell_base::tpiba;
  auto& evc = wavefunctions_module::evc;
  std::vector<double> fac;
  std::vector<cplx> temppsic(std::max(n_r, 1)), rhoc(std::max(n_r, 1)), vc(std::max(n_r, 1)),
      aug(std::max(n_r, 1)), masked(std::max(nkb, 1));
  becmod::bec_type becpsi;
  becmod::allocate_bec_type(nkb, nbnd, becpsi);
  farray<cplx, 2> vkb(std::max(npwx, 1), std::max(nkb, 1)),
      dvkb(std::max(npwx, 1), std::max(nkb, 1));
  farray<cplx, 3> dbec(std::max(nkb, 1), std::max(nbnd, 1), 3);
  farray<cplx, 1> deexx(std::max(nkb, 1));
  // The derivative through the positions of the augmentation charges (partial over the G
  // vectors and the stored bands of this process) and through the projections (complete).
  farray<double, 2> f_q(3, std::max(nat, 1)), f_d(3, std::max(nat, 1));
  f_q.fill(0.0);
  f_d.fill(0.0);
  const cplx I(0.0, 1.0);
  for (int ikk = 1; ikk <= kp::nks; ++ikk) {
    load_k(ikk);
    const int current_ik = find_current_k(ikk, kp::nkstot, kp::nks);
    const double* xkp = &kp::xk(1, ikk);
    const int npw = kp::ngk(ikk);
    band_projections(ikk, vkb, becpsi);
    // <d beta / d tau_c | psi>: beta(k+G) exp(-i (k+G) tau) differentiated.
    for (int c = 1; c <= 3; ++c) {
      for (int ikb = 1; ikb <= nkb; ++ikb)
        for (int ig = 1; ig <= npw; ++ig) {
          // The factor tpiba turns k + G into inverse bohr, so the derivative is taken with
          // respect to positions in bohr.
          const double kg = (xkp[c - 1] + gvect::g(c, kp::igk_k(ig, ikk))) * tpiba;
          dvkb(ig, ikb) = -I * kg * vkb(ig, ikb);
        }
      becmod::calbec(npw, dvkb.view(), evc.view(), dbec.column(c), nbnd);
    }
    for (int jbnd = 1; jbnd <= nbnd; ++jbnd) {
      const double wj = band_set::wg(jbnd, ikk);
      if (std::abs(wj) < eps_occ) continue;
      std::fill(temppsic.begin(), temppsic.end(), cplx{});
      for (int ig = 1; ig <= npw; ++ig)
        temppsic[fc.fftpos_custom(kp::igk_k(ig, ikk)) - 1] = evc(ig, jbnd);
      invfft_x("CustomWave", span_of(temppsic), dfft);
      const fview<const cplx, 1> bpsi = becpsi.k.column(jbnd);
      deexx.fill(0.0);
      for (int iq = 1; iq <= nq; ++iq) {
        const int ikq = index_kq(current_ik, iq), ik = index_xk(ikq);
        const double* xkq = &xkq_collect(1, ikq);
        kernel(xkp, xkq, fac);
        // The augmentation is handled in G space here whatever run_switches::tqr says, so these
        // tables are needed for every q point and the call is not conditional as it is in vexx_k.
        us_exx::qvan_init(ngm, xkq, xkp);
        for (int ibnd = ibnd_first; ibnd <= ibnd_last; ++ibnd) {
          const double x = band_occupation(ibnd, ik);
          if (std::abs(x) < eps_occ) continue;
          const fview<const cplx, 1> bphi = becxx[ikq - 1].k.column(ibnd);
          for (int r = 1; r <= n_r; ++r)
            rhoc[r - 1] = std::conj(exx_orbitals(r, ibnd, ikq)) * temppsic[r - 1] / omega;
          fwfft_x("Custom", span_of(rhoc), dfft);
          us_exx::addusxx_g(fc, span_view(rhoc), xkq, xkp, 'c', bphi, bpsi);
          const double w = x / nq;
          // Each atom's augmentation charge alone, from its own projections of phi.
          for (int na = 1; na <= nat; ++na) {
            const int nt = ions_base::ityp(na);
            if (!uspp_param::upf(nt).is_ultrasoft) continue;
            // Clearing all projections but those of atom na isolates the charge of this atom. With
            // an offset o = 8 and 4 projectors, elements 9 to 12 of bphi are copied to places 8 to
            // 11 of the zero-based vector.
            std::fill(masked.begin(), masked.end(), cplx{});
            const int o = uspp::indv_ijkb0(na);
            for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) masked[o + ih - 1] = bphi(o + ih);
            std::fill(aug.begin(), aug.end(), cplx{});
            us_exx::addusxx_g(fc, span_view(aug), xkq, xkp, 'c', cview(masked, nkb), bpsi);
            for (int g = 1; g <= ngm; ++g) {
              const int pos = fc.fftpos_custom(g) - 1;
              // Moving the atom multiplies its charge at q by -i q, so the change of |rho|^2 is
              // twice the real part of conj(rho) (-i q) aug. The 2 cancels the one half of the
              // Fock energy, and the force, being minus the derivative of a negative energy, comes
              // out with a plus sign.
              const double re = (std::conj(rhoc[pos]) * (-I) * aug[pos]).real();
              for (int c = 1; c <= 3; ++c) {
                const double qg = (xkp[c - 1] - xkq[c - 1] + fc.g_custom(c, g)) * tpiba;
                f_q(c, na) += exx_alpha * wj * w * omega * fac[g - 1] * qg * re;
              }
            }
          }
          std::fill(vc.begin(), vc.end(), cplx{});
          for (int g = 1; g <= ngm; ++g) {
            const int pos = fc.fftpos_custom(g) - 1;
            vc[pos] = fac[g - 1] * rhoc[pos] * w;
          }
          // From here on the steps are those of vexx_k: the coefficients are the derivative of the
          // energy with respect to the projections of the outer band, and they are combined with
          // dbec once all q points have been added.
          us_exx::newdxx_g(fc, span_view(vc), xkq, xkp, 'c', deexx.view(), {}, bphi);
          if (paw) paw_exx::paw_newdxx(paw_sign * w, bphi, bpsi, deexx.view());
        }
        us_exx::qvan_clean();
      }
      // The sum makes deexx complete on every process of the group, so f_d is complete as well and
      // must not be summed over the band group again below.
      sum_over_band_groups(deexx);
      for (int na = 1; na <= nat; ++na) {
        const int nt = ions_base::ityp(na), o = uspp::indv_ijkb0(na);
        for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
          for (int c = 1; c <= 3; ++c)
            f_d(c, na) +=
                exx_alpha * wj * 2.0 * (deexx(o + ih) * std::conj(dbec(o + ih, jbnd, c))).real();
      }
    }
  }
  becmod::deallocate_bec_type(becpsi);
  // f_q was gathered from local G vectors and the stored bands of this group and needs both sums.
  // f_d takes part only in the sum over pools, where each pool contributes its own k points.
  mp::mp_sum(f_q, mp_bands::bgrp_comm);
  if (mp_bands::nbgrp > 1) mp::mp_sum(f_q, mp_bands::bgrp_cross_comm);
  if (mp_pools::npool > 1) {
    mp::mp_sum(f_q, mp_pools::pool_cross_comm);
    mp::mp_sum(f_d, mp_pools::pool_cross_comm);
  }
  for (int na = 1; na <= nat; ++na)
    for (int c = 1; c <= 3; ++c) force(c, na) += f_q(c, na) + f_d(c, na);
  stop_clock("exx_forces");
}

}  // namespace sorvane::exx
