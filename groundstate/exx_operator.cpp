// The Fock operator and the exchange energy. A pair density conj(phi) psi / Omega of a band
// with a stored orbital is taken to G space on the exchange grid, multiplied by the Coulomb
// kernel of (k, k+q) and, for the operator, brought back and multiplied by phi again. At Gamma
// two real bands share every complex transform, and the store holds band pairs.
#include "groundstate/exx_operator.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_entry.hpp"
#include "groundstate/band_set.hpp"
#include "groundstate/buffers.hpp"
#include "groundstate/exx_base.hpp"
#include "groundstate/kpoint_basis.hpp"
#include "groundstate/stop_run.hpp"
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
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::exx {

namespace {

using cplx = std::complex<double>;
namespace kp = kpoint_set;
// Occupations and band weights smaller than this in absolute value count as empty; the test mostly
// saves the transforms of a pair density that would add next to nothing.
constexpr double eps_occ = 1.0e-8;

// n = 0 means "from offset to the end", so the plain call covers the whole vector. With offset p *
// n_r and length n_r it picks one spinor component out of an array that stores the components one
// after the other.
std::span<cplx> span_of(std::vector<cplx>& v, std::size_t offset = 0, std::size_t n = 0) {
  return {v.data() + offset, n == 0 ? v.size() - offset : n};
}

// Augmented species need the augmentation terms of the pair densities, not built here.
void require_norm_conserving(const char* routine) {
  // Each public routine below runs this test itself, so calling vexx_k or exxenergy2_gamma
  // directly is covered as well as going through the dispatchers.
  if (uspp::okvan)
    errore(routine, std::string(routine) + ": ultrasoft and PAW species not yet available", 1);
}

// The kernel of (xk, xkq) on the local G vectors of the exchange grid.
void kernel(const double* xk, const double* xkq, std::vector<double>& fac) {
  const auto& fc = exx_fft_grid;
  // At least one element is kept so that data() points to storage even where the process holds no
  // G vectors of the grid. The factor of G vector g (counted from 1) ends up in fac[g - 1].
  fac.assign(std::max(fc.ngm_custom, 1), 0.0);
  g2_convolution(fc.ngm_custom, fc.g_custom.view(), xk, xkq,
                 fview<double, 1>(fac.data(), fac.size()));
}

// The current wavefunctions of pool k point ik into evc (read from the buffer with several).
void load_k(int ik) {
  auto& evc = wavefunctions_module::evc;
  // With a single k point nothing is read, and evc is used as it stands; callers therefore rely on
  // evc holding the wavefunctions of that point already.
  if (kp::nks > 1)
    buffers::get_buffer(std::span<cplx>(evc.data(), evc.size()), work_buffers::wfc.nword,
                        work_buffers::wfc.unit, ik);
  // The energy and stress loops walk over k points themselves, so the current spin has to follow
  // the point just loaded.
  if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ik);
}

// Two real bands in one transform (Gamma tricks): column a of psi plus i times column b (none
// when b is 0) onto the exchange grid, and the two real orbitals of the result in re and im.
void real_pair_to_grid(fview<const cplx, 2> psi, int a, int b, int npw, std::vector<cplx>& work,
                       std::vector<double>& re, std::vector<double>& im) {
  // A real orbital has c(-G) = conj(c(G)), so half of the G vectors describe it fully. Filling G
  // with x + iy and -G with conj(x - iy) = conj(x) + i conj(y) makes the transform return psi_a +
  // i psi_b, whose real and imaginary parts are the two bands. work, re and im must already hold
  // nnr elements.
  const auto& fc = exx_fft_grid;
  const auto& dfft = fc.grid_desc;
  std::fill(work.begin(), work.end(), cplx{});
  const cplx I(0.0, 1.0);
  // The plane-wave index is used directly as the G index of the exchange grid, with no igk lookup
  // as in the k-point routines; this relies on both lists having the same order at Gamma.
  for (int g = 1; g <= npw; ++g) {
    const cplx x = psi(g, a);
    const cplx y = b > 0 ? psi(g, b) : cplx{};
    work[fc.fftpos_custom(g) - 1] = x + I * y;
    // For x = 1 + i and y = 0 the two entries are 1 + i at G and 1 - i at -G. At G = 0 both
    // positions coincide and this second write stands; it equals the first when the two
    // coefficients are real, as they are for real orbitals.
    work[fc.fftpos_custom_minus(g) - 1] = std::conj(x - I * y);
  }
  invfft_x("CustomWave", span_of(work), dfft);
  for (int r = 0; r < dfft.nnr; ++r) {
    re[r] = work[r].real();
    im[r] = work[r].imag();
  }
}

}  // namespace

// hpsi is added to, not overwritten, so the caller must hand in either the other terms of H psi or
// zeros. The k point is not an argument: both branches take it from kpoint_basis::current_kpoint.
void vexx(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi,
          const becmod::bec_type& becpsi) {
  require_norm_conserving("vexx");
  start_clock("vexx");
  if (control_flags::gamma_only)
    vexx_gamma(lda, n, m, psi, hpsi, becpsi);
  else
    vexx_k(lda, n, m, psi, hpsi, becpsi);
  stop_clock("vexx");
}

// For each band psi the products of pair potential and stored orbital are collected in real space
// over all q and stored bands, so one forward transform per spinor component ends the band, while
// every occupied pair costs one transform to G space and one back.
void vexx_k(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi,
            const becmod::bec_type&) {
  require_norm_conserving("vexx_k");
  const auto& fc = exx_fft_grid;
  const auto& dfft = fc.grid_desc;
  const int n_r = dfft.nnr, ngm = fc.ngm_custom;
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncolin ? 2 : 1;
  const double omega = cell_base::omega;
  const int nq = nqx_total;
  // index_kq is addressed with the index that find_current_k returns, whereas xk is read with the
  // pool's own number of the k point; the two must not be interchanged.
  const int ikk = find_current_k(kpoint_basis::current_kpoint, kp::nkstot, kp::nks);
  const double* xkp = &kp::xk(1, kpoint_basis::current_kpoint);
  const auto& igk = kpoint_basis::igk;

  std::vector<double> fac;
  // Both spinor components lie back to back, component p starting at p * n_r. The pair density and
  // its potential are scalars and need one component only.
  std::vector<cplx> temppsic(static_cast<std::size_t>(std::max(n_r, 1)) * npol),
      result(temppsic.size()), rhoc(std::max(n_r, 1)), vc(std::max(n_r, 1));
  farray<cplx, 2> result_g(std::max(n, 1), npol);

  for (int im = 1; im <= m; ++im) {
    // Just the positions of the plane waves are written below and the transform works in place, so
    // leftovers of the previous band would otherwise enter this one.
    std::fill(temppsic.begin(), temppsic.end(), cplx{});
    for (int p = 0; p < npol; ++p) {
      for (int ig = 1; ig <= n; ++ig) {
        const int g = igk(ig);
        // The check comes before fftpos_custom(g) is read, since the map is used for the grid's
        // own G vectors 1..ngm. Rows of psi are offset by lda per component: with lda = 100, plane
        // wave 3 of the second component is row 103.
        if (g > ngm) errore("vexx_k", "a plane wave lies outside the exchange grid", g);
        temppsic[static_cast<std::size_t>(p) * n_r + fc.fftpos_custom(g) - 1] =
            psi(p * lda + ig, im);
      }
      invfft_x("CustomWave", span_of(temppsic, static_cast<std::size_t>(p) * n_r, n_r), dfft);
    }
    std::fill(result.begin(), result.end(), cplx{});
    for (int iq = 1; iq <= nq; ++iq) {
      // Two indices come out of one q: ikq selects the stored orbitals and the vector k+q, ik
      // selects the occupations.
      const int ikq = index_kq(ikk, iq), ik = index_xk(ikq);
      // The kernel depends on k and k+q but not on the bands, so it is computed once per q,
      // outside the loop over stored bands.
      kernel(xkp, &xkq_collect(1, ikq), fac);
      // With several band groups this range is the share of the group, and the sum over
      // bgrp_cross_comm further down completes the operator.
      for (int ibnd = ibnd_first; ibnd <= ibnd_last; ++ibnd) {
        const double x = band_occupation(ibnd, ik);
        if (std::abs(x) < eps_occ) continue;
        for (int r = 1; r <= n_r; ++r) {
          // The conjugate sits on the stored orbital. In the noncollinear case the products of
          // both spinor components add up to one scalar density, and the resulting potential
          // multiplies both components of the orbital alike.
          cplx s = std::conj(exx_orbitals(r, ibnd, ikq)) * temppsic[r - 1];
          if (noncolin) s += std::conj(exx_orbitals(n_r + r, ibnd, ikq)) * temppsic[n_r + r - 1];
          rhoc[r - 1] = s / omega;
        }
        fwfft_x("Custom", span_of(rhoc), dfft);
        // The sphere of ngm G vectors does not fill the FFT box; the positions outside it must be
        // zero before the potential goes back to real space.
        std::fill(vc.begin(), vc.end(), cplx{});
        // Occupation and q average enter the potential together: an occupation of 1 with 8 q
        // points gives a weight of 0.125.
        const double w = x / nq;
        for (int g = 1; g <= ngm; ++g) {
          const int pos = fc.fftpos_custom(g) - 1;
          vc[pos] = fac[g - 1] * rhoc[pos] * w;
        }
        invfft_x("Custom", span_of(vc), dfft);
        for (int p = 0; p < npol; ++p)
          for (int r = 1; r <= n_r; ++r)
            result[static_cast<std::size_t>(p) * n_r + r - 1] +=
                vc[r - 1] * exx_orbitals(p * n_r + r, ibnd, ikq);
      }
    }
    for (int p = 0; p < npol; ++p) {
      // Only now does the accumulated product return to G space; coefficients outside the plane
      // waves of this k point are dropped by reading just the igk positions.
      fwfft_x("CustomWave", span_of(result, static_cast<std::size_t>(p) * n_r, n_r), dfft);
      for (int ig = 1; ig <= n; ++ig)
        result_g(ig, p + 1) =
            result[static_cast<std::size_t>(p) * n_r + fc.fftpos_custom(igk(ig)) - 1];
    }
    // The sum is taken on the separate result_g before hpsi is touched. Summing hpsi itself would
    // also add up what it already contained, once per band group.
    if (mp_bands::nbgrp > 1) mp::mp_sum(result_g, mp_bands::bgrp_cross_comm);
    for (int p = 0; p < npol; ++p)
      for (int ig = 1; ig <= n; ++ig) hpsi(p * lda + ig, im) -= exx_alpha * result_g(ig, p + 1);
  }
}

// One real band psi is multiplied by a stored pair phi1 + i phi2, so a single complex transform
// carries phi1 psi and phi2 psi together. The kernel is real and the same for G and -G, hence the
// potentials come back separated as real and imaginary part.
void vexx_gamma(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi,
                const becmod::bec_type&) {
  require_norm_conserving("vexx_gamma");
  (void)lda;
  const auto& fc = exx_fft_grid;
  const auto& dfft = fc.grid_desc;
  const int n_r = dfft.nnr, ngm = fc.ngm_custom;
  const double omega = cell_base::omega;
  const int nq = nqx_total;
  const int ikk = find_current_k(kpoint_basis::current_kpoint, kp::nkstot, kp::nks);
  const double* xkp = &kp::xk(1, kpoint_basis::current_kpoint);
  // The pair transform reads the maps of the exchange grid at g directly, so psi may not have more
  // plane waves than npw_gamma. With npw_gamma = 0 the test is passed over and the minimum below
  // makes npw zero.
  if (n > npw_gamma && npw_gamma > 0)
    errore("vexx_gamma", "more plane waves than the exchange grid holds", n);
  const int npw = std::min(n, npw_gamma);
  const cplx I(0.0, 1.0);

  std::vector<double> fac, re(std::max(n_r, 1)), im_part(std::max(n_r, 1));
  std::vector<cplx> result(std::max(n_r, 1)), rhoc(std::max(n_r, 1)), vc(std::max(n_r, 1));
  farray<cplx, 2> acc(std::max(n_r, 1), 1);

  for (int iq = 1; iq <= nq; ++iq) {
    const int ikq = index_kq(ikk, iq), ik = index_xk(ikq);
    kernel(xkp, &xkq_collect(1, ikq), fac);
    for (int im = 1; im <= m; ++im) {
      // An odd band brings its successor along, and the even band then finds itself in im_part.
      // With m = 3, band 1 transforms 1 and 2, band 2 transforms nothing, band 3 goes alone. The
      // bands must therefore be visited in ascending order.
      if (im % 2 == 1) {
        real_pair_to_grid(psi, im, im < m ? im + 1 : 0, npw, result, re, im_part);
      }
      const std::vector<double>& w = im % 2 == 1 ? re : im_part;
      for (int r = 1; r <= n_r; ++r) acc(r, 1) = 0.0;
      // Stored pairs are (1,2), (3,4), ..., so the loop starts on an odd band even if the range
      // does not. For the range 4..7 it visits j = 3, 5, 7, that is pairs 2, 3, 4; x1 is zero for
      // band 3 and x2 is zero for band 8, which lie outside.
      const int start = ibnd_first % 2 == 1 ? ibnd_first : ibnd_first - 1;
      for (int j = start; j <= ibnd_last; j += 2) {
        const int h = (j + 1) / 2;
        const double x1 = j >= ibnd_first ? band_occupation(j, ik) : 0.0;
        const double x2 = j < ibnd_last ? band_occupation(j + 1, ik) : 0.0;
        // A pair is skipped only if both members are empty; otherwise the zero or tiny occupation
        // removes the empty member when acc is formed.
        if (std::abs(x1) < eps_occ && std::abs(x2) < eps_occ) continue;
        for (int r = 1; r <= n_r; ++r) rhoc[r - 1] = exx_orbitals(r, h, ikq) * w[r - 1] / omega;
        fwfft_x("Custom", span_of(rhoc), dfft);
        std::fill(vc.begin(), vc.end(), cplx{});
        for (int g = 1; g <= ngm; ++g) {
          // rhoc comes from a complex function, so its value at -G does not follow from the one at
          // G; both have to be multiplied. At G = 0 the two positions are the same and receive the
          // same value.
          const int pp = fc.fftpos_custom(g) - 1, pm = fc.fftpos_custom_minus(g) - 1;
          vc[pp] = fac[g - 1] * rhoc[pp];
          vc[pm] = fac[g - 1] * rhoc[pm];
        }
        invfft_x("Custom", span_of(vc), dfft);
        for (int r = 1; r <= n_r; ++r) {
          const cplx o = exx_orbitals(r, h, ikq);
          // The real part of the potential belongs to phi1 and the imaginary part to phi2. Taking
          // them separately keeps the cross terms phi1 V2 and phi2 V1 out and leaves acc real.
          acc(r, 1) += x1 * vc[r - 1].real() * o.real() + x2 * vc[r - 1].imag() * o.imag();
        }
      }
      if (mp_bands::nbgrp > 1) mp::mp_sum(acc, mp_bands::bgrp_cross_comm);
      // result can be reused as work space here because the bands of the pair were already copied
      // to re and im_part. acc is real, so the coefficients at +G are enough for hpsi.
      for (int r = 1; r <= n_r; ++r) result[r - 1] = acc(r, 1);
      fwfft_x("CustomWave", span_of(result), dfft);
      for (int g = 1; g <= npw; ++g) hpsi(g, im) -= exx_alpha * result[fc.fftpos_custom(g) - 1];
    }
  }
}

// The value is the weighted sum over occupied pairs without the factor one half of double
// counting; the Fock energy used in exx_stress is half of it.
double exxenergy2() {
  require_norm_conserving("exxenergy2");
  start_clock("exxenergy");
  const double e = control_flags::gamma_only ? exxenergy2_gamma() : exxenergy2_k();
  stop_clock("exxenergy");
  return e;
}

// The energy needs the pair density in G space only, where it is sum_G fac |rho_G|^2, so the
// inverse transform and the second product with the orbital that vexx_k performs are not needed.
double exxenergy2_k() {
  require_norm_conserving("exxenergy2_k");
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
  double energy = 0.0;
  for (int ikk = 1; ikk <= kp::nks; ++ikk) {
    load_k(ikk);
    const int current_ik = find_current_k(ikk, kp::nkstot, kp::nks);
    const double* xkp = &kp::xk(1, ikk);
    const int npw = kp::ngk(ikk);
    for (int jbnd = 1; jbnd <= band_set::nbnd; ++jbnd) {
      const double wj = band_set::wg(jbnd, ikk);
      if (std::abs(wj) < eps_occ) continue;
      // The orbital is brought to real space once per band, ahead of the q loop, and stays
      // unchanged through all q points and stored bands.
      std::fill(temppsic.begin(), temppsic.end(), cplx{});
      for (int p = 0; p < npol; ++p) {
        for (int ig = 1; ig <= npw; ++ig) {
          const int g = kp::igk_k(ig, ikk);
          if (g > ngm) errore("exxenergy2_k", "a plane wave lies outside the exchange grid", g);
          temppsic[static_cast<std::size_t>(p) * n_r + fc.fftpos_custom(g) - 1] =
              evc(p * npwx + ig, jbnd);
        }
        invfft_x("CustomWave", span_of(temppsic, static_cast<std::size_t>(p) * n_r, n_r), dfft);
      }
      for (int iq = 1; iq <= nq; ++iq) {
        const int ikq = index_kq(current_ik, iq), ik = index_xk(ikq);
        kernel(xkp, &xkq_collect(1, ikq), fac);
        for (int ibnd = ibnd_first; ibnd <= ibnd_last; ++ibnd) {
          const double x = band_occupation(ibnd, ik);
          if (std::abs(x) < eps_occ) continue;
          for (int r = 1; r <= n_r; ++r) {
            cplx s = std::conj(exx_orbitals(r, ibnd, ikq)) * temppsic[r - 1];
            if (noncolin) s += std::conj(exx_orbitals(n_r + r, ibnd, ikq)) * temppsic[n_r + r - 1];
            rhoc[r - 1] = s / omega;
          }
          fwfft_x("Custom", span_of(rhoc), dfft);
          double vc = 0.0;
          for (int g = 1; g <= ngm; ++g)
            vc += fac[g - 1] * std::norm(rhoc[fc.fftpos_custom(g) - 1]);
          // One factor of omega restores the integral over the cell, as rhoc carries 1/omega and
          // enters squared. The minus sign makes the exchange energy negative for a positive
          // kernel.
          energy -= exx_alpha * vc * omega * x / nq * wj;
        }
      }
    }
  }
  // Three splittings are undone in turn: stored bands over band groups, G vectors over the
  // processes of a group, and k points over pools. Afterwards all processes hold the total.
  if (mp_bands::nbgrp > 1) mp::mp_sum(energy, mp_bands::bgrp_cross_comm);
  mp::mp_sum(energy, mp_bands::bgrp_comm);
  if (mp_pools::npool > 1) mp::mp_sum(energy, mp_pools::pool_cross_comm);
  return energy;
}

// The half sphere of G vectors stands for the full one, hence the doubled kernel, and one
// transform yields the densities of two stored bands, which are told apart in G space.
double exxenergy2_gamma() {
  require_norm_conserving("exxenergy2_gamma");
  const auto& fc = exx_fft_grid;
  const auto& dfft = fc.grid_desc;
  const int n_r = dfft.nnr, ngm = fc.ngm_custom;
  const double omega = cell_base::omega;
  const int nq = nqx_total, nbnd = band_set::nbnd;
  auto& evc = wavefunctions_module::evc;
  const cplx I(0.0, 1.0);
  std::vector<double> fac, re(std::max(n_r, 1)), im_part(std::max(n_r, 1));
  std::vector<cplx> temppsic(std::max(n_r, 1)), rhoc(std::max(n_r, 1));
  double energy = 0.0;
  for (int ikk = 1; ikk <= kp::nks; ++ikk) {
    load_k(ikk);
    const int current_ik = find_current_k(ikk, kp::nkstot, kp::nks);
    const double* xkp = &kp::xk(1, ikk);
    const int npw = std::min(kp::ngk(ikk), npw_gamma);
    for (int iq = 1; iq <= nq; ++iq) {
      const int ikq = index_kq(current_ik, iq), ik = index_xk(ikq);
      kernel(xkp, &xkq_collect(1, ikq), fac);
      // Every G but G = 0 stands for itself and -G.
      for (int g = fc.first_nonzero_custom; g <= ngm; ++g) fac[g - 1] *= 2.0;
      // Empty bands at the top are cut off. If band 1 is reached and is empty too, the next test
      // returns to nbnd. An empty band below jmax is still run and contributes through its
      // negligible weight.
      int jmax = nbnd;
      while (jmax > 1 && std::abs(band_set::wg(jmax, ikk)) < eps_occ) --jmax;
      if (std::abs(band_set::wg(jmax, ikk)) < eps_occ) jmax = nbnd;
      for (int jbnd = 1; jbnd <= jmax; ++jbnd) {
        if (jbnd % 2 == 1) {
          // The partner is limited by jmax, not nbnd, so an occupied last band of odd number is
          // transformed alone.
          real_pair_to_grid(evc.view(), jbnd, jbnd < jmax ? jbnd + 1 : 0, npw, temppsic, re,
                            im_part);
        }
        const std::vector<double>& u = jbnd % 2 == 1 ? re : im_part;
        const double wj = band_set::wg(jbnd, ikk);
        const int start = ibnd_first % 2 == 1 ? ibnd_first : ibnd_first - 1;
        for (int j = start; j <= ibnd_last; j += 2) {
          const int h = (j + 1) / 2;
          const double x1 = j >= ibnd_first ? band_occupation(j, ik) : 0.0;
          const double x2 = j < ibnd_last ? band_occupation(j + 1, ik) : 0.0;
          if (std::abs(x1) < eps_occ && std::abs(x2) < eps_occ) continue;
          for (int r = 1; r <= n_r; ++r) rhoc[r - 1] = exx_orbitals(r, h, ikq) * u[r - 1] / omega;
          fwfft_x("Custom", span_of(rhoc), dfft);
          double vc = 0.0;
          for (int g = 1; g <= ngm; ++g) {
            // With rho = rho1 + i rho2 and both parts real in space, p + mc = 2 rho1(G) and p - mc
            // = 2i rho2(G). For rho1(G) = 3 and rho2(G) = 1, p = 3 + i and mc = 3 - i, giving
            // squares 36 and 4; the factor 0.25 below turns them into 9 and 1.
            const cplx p = rhoc[fc.fftpos_custom(g) - 1];
            const cplx mc = std::conj(rhoc[fc.fftpos_custom_minus(g) - 1]);
            vc += fac[g - 1] * (x1 * std::norm(p + mc) + x2 * std::norm(p - mc));
          }
          energy -= exx_alpha * vc * omega * 0.25 / nq * wj;
        }
      }
    }
  }
  if (mp_bands::nbgrp > 1) mp::mp_sum(energy, mp_bands::bgrp_cross_comm);
  mp::mp_sum(energy, mp_bands::bgrp_comm);
  if (mp_pools::npool > 1) mp::mp_sum(energy, mp_pools::pool_cross_comm);
  return energy;
}

// This takes the way through the operator: vexx is applied to a copy of the bands and the weighted
// expectation values are summed, where exxenergy2 sums the kernel against the pair densities.
double exxenergy() {
  require_norm_conserving("exxenergy");
  start_clock("exxenergy");
  const bool gamma = control_flags::gamma_only;
  const int npol = noncollin_module::noncolin ? 2 : 1;
  const int npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  farray<cplx, 2> psi(std::max(npwx * npol, 1), std::max(nbnd, 1)),
      vxpsi(std::max(npwx * npol, 1), std::max(nbnd, 1));
  auto& evc = wavefunctions_module::evc;
  becmod::bec_type none;
  const bool g0_here = exx_fft_grid.first_nonzero_custom == 2;
  auto& igk = kpoint_basis::igk;
  // vexx_k reads the plane-wave list from kpoint_basis::igk, so it must have room for npwx entries
  // before the loop fills it. The list and current_kpoint are left at the last k point on return.
  if (!igk.allocated() || igk.extent(1) < npwx) igk.allocate(std::max(npwx, 1));
  double energy = 0.0;
  for (int ikk = 1; ikk <= kp::nks; ++ikk) {
    load_k(ikk);
    // vexx learns the k point only from current_kpoint and igk; both have to be set before the
    // call.
    kpoint_basis::current_kpoint = ikk;
    const int npw = kp::ngk(ikk);
    for (int ig = 1; ig <= npw; ++ig) igk(ig) = kp::igk_k(ig, ikk);
    for (int b = 1; b <= nbnd; ++b)
      for (int i = 1; i <= npwx * npol; ++i) psi(i, b) = evc(i, b);
    // vexx subtracts from what it is given, so the array must be cleared for each k point.
    vxpsi.fill(0.0);
    vexx(npwx, npw, nbnd, psi.view(), vxpsi.view(), none);
    for (int b = 1; b <= nbnd; ++b) {
      const double w = band_set::wg(b, ikk);
      double s = 0.0;
      for (int p = 0; p < npol; ++p)
        for (int ig = 1; ig <= npw; ++ig)
          s += (std::conj(psi(p * npwx + ig, b)) * vxpsi(p * npwx + ig, b)).real();
      // The final doubling accounts for -G, but G = 0 has no partner. If the sum is 5 with a G = 0
      // term of 1, then 5 - 0.5 = 4.5 doubles to 9, which is 2 * 4 + 1. Only the process that
      // holds G = 0, where the first nonzero G is number 2, makes this correction.
      if (gamma && g0_here) s -= 0.5 * (std::conj(psi(1, b)) * vxpsi(1, b)).real();
      energy += w * s;
    }
  }
  if (gamma) energy *= 2.0;
  // No sum over band groups appears here because vexx has already completed its result across
  // them.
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
  // These defaults hold for whatever the branches below leave alone: no q or radius derivative and
  // the full volume term. qab stores the nine products q_a q_b of each G vector row by row.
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
    int ties = 0;
    for (int i = 0; i < 3; ++i) {
      // Vectors of equal length within a relative 1e-10 share the derivative. For a cubic
      // supercell all three count and m is 1/3 on the diagonal; with a single shortest vector
      // along z only m_zz = 1 remains. The trace of m is 1 in either case.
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
    // tpiba converts from 2 pi/alat to the inverse length in which the screening parameters and
    // the table cutoff are compared with q.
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
        const double qn = std::sqrt(qq), sr = std::sin(rcut * qn);
        // This is -2 d fac/d|q|^2 at fixed radius: the first term comes from 1/q^2, the second
        // from cos(R q). The radius derivative R d fac/dR = 8 pi R sin(R q)/q is kept apart since
        // it multiplies m instead of q_a q_b.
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
      fac_stress[g - 1] = f / (2.0 * gau_screen);
    } else if (qq > eps_q_zero) {
      if (erfc_screen > 0.0) {
        const double t = qq / (4.0 * erfc_screen * erfc_screen);
        const double plain = e2fpi / qq * (1.0 - std::exp(-t));
        // fac may carry a factor besides the screened form; dividing by the plain expression
        // recovers it, so that the derivative of the exponential is scaled the same way as fac
        // itself.
        const double gf = f / plain;
        fac_stress[g - 1] =
            2.0 * f / qq - 2.0 * gf * e2fpi / qq * std::exp(-t) / (4.0 * erfc_screen * erfc_screen);
      } else {
        // With yukawa = 0 this is the bare kernel, where the result reduces to 2 fac/q^2.
        fac_stress[g - 1] = 2.0 * f / (qq + yukawa);
      }
    }
  }
}

}  // namespace

// Walks through the same pairs as the energy, but weights |rho_G|^2 with the strain derivative of
// the kernel. Current k point and evc are changed on the way.
farray<double, 2> exx_stress() {
  start_clock("exx_stress");
  if (mp_pools::npool > 1) errore("exx_stress", "stress not available with pools", 1);
  if (noncollin_module::noncolin) errore("exx_stress", "noncolinear stress not implemented", 1);
  require_norm_conserving("exx_stress");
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
    // The kernel arrays are captured by reference, so each call uses those of the current q point,
    // including the doubling at Gamma. density(g) is evaluated once per G vector and shared by the
    // nine components.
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
      // The derivative is formed from fac before the doubling below; the spherical form mixes fac
      // with terms built from the radius, which would no longer match a doubled fac.
      kernel_derivative(xkp, &xkq_collect(1, ikq), fac, fac_stress, qab, volume_part, radius_part,
                        m);
      if (gamma)
        for (int g = fc.first_nonzero_custom; g <= ngm; ++g) {
          // qab and volume_part stay as they are because they only multiply arrays that are
          // doubled here.
          fac[g - 1] *= 2.0;
          fac_stress[g - 1] *= 2.0;
          radius_part[g - 1] *= 2.0;
        }
      for (int jbnd = 1; jbnd <= nbnd; ++jbnd) {
        const double wj = band_set::wg(jbnd, ikk);
        if (!gamma) {
          // Empty bands can be skipped in this branch alone. At Gamma an odd band must be
          // transformed even if empty, since the next band reads its own values from im_part.
          if (std::abs(wj) < eps_occ) continue;
          std::fill(temppsic.begin(), temppsic.end(), cplx{});
          for (int ig = 1; ig <= npw; ++ig)
            temppsic[fc.fftpos_custom(kp::igk_k(ig, ikk)) - 1] = evc(ig, jbnd);
          invfft_x("CustomWave", span_of(temppsic), dfft);
          for (int ibnd = ibnd_first; ibnd <= ibnd_last; ++ibnd) {
            const double x = band_occupation(ibnd, ik);
            if (std::abs(x) < eps_occ) continue;
            for (int r = 1; r <= n_r; ++r)
              rhoc[r - 1] = std::conj(exx_orbitals(r, ibnd, ikq)) * temppsic[r - 1] / omega;
            fwfft_x("Custom", span_of(rhoc), dfft);
            // The factor 0.5 is the double counting of the Fock energy. With exx_alpha = 0.25, wj
            // = 2, x = 1 and 4 q points the weight is 0.0625.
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
          // Here 0.25 removes the squared factor 2 of the sum and difference that separate the two
          // stored bands; their occupations go into the density because they differ within the
          // pair.
          add(0.5 * exx_alpha * wj * 0.25 / nq, [&](int g) {
            const cplx p = rhoc[fc.fftpos_custom(g) - 1];
            const cplx mc = std::conj(rhoc[fc.fftpos_custom_minus(g) - 1]);
            return x1 * std::norm(p + mc) + x2 * std::norm(p - mc);
          });
        }
      }
    }
  }
  // The first sum joins the G vectors spread over a band group, the second the stored bands spread
  // over the groups; no pool sum is needed as runs with pools were refused at the start.
  mp::mp_sum(sigma, mp_bands::bgrp_comm);
  if (mp_bands::nbgrp > 1) mp::mp_sum(sigma, mp_bands::bgrp_cross_comm);
  stop_clock("exx_stress");
  return sigma;
}

}  // namespace sorvane::exx
