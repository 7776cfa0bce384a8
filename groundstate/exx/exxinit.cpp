// The orbital store of exact exchange: the occupied orbitals of the current SCF solution in real
// space on the exchange grid at every k+q point (rotated from the k point that gives it, and
// conjugated under time reversal), their projections on the projectors (compute_becxx), and the
// switch-on of exact exchange with its divergence correction.
#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/allocate_pw.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/exx/paw_exx.hpp"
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
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_rotation.hpp"
#include "structure/symm_base.hpp"
#include "xc/funct.hpp"

namespace sorvane::exx {

namespace {

using cplx = std::complex<double>;

std::span<cplx> span_of(std::vector<cplx>& v) { return {v.data(), v.size()}; }

}  // namespace

// Works in three stages: occupations of all k points give the band range to store, the bands of
// this pool's k points go to real space and into the k+q slots they generate, and a sum over pools
// completes the store. compute_becxx comes last because it reads the finished store. Calling it
// again refills the store from the current wavefunctions.
void exxinit() {
  namespace kp = kpoint_set;
  namespace wf = wavefunctions_module;
  start_clock("exxinit");
  const bool gamma = control_flags::gamma_only;
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncolin ? 2 : 1;
  const int nsym = symm_base::nsym;

  farray<cplx, 3> d_spin;
  if (noncolin) {
    d_spin.allocate(2, 2, std::max(nsym, 1));
    for (int isym = 1; isym <= nsym; ++isym)
      find_u(fview<const double, 2>(&symm_base::s_cart(1, 1, isym), 3, 3),
             fview<cplx, 2>(&d_spin(1, 1, isym), 2, 2));
  }

  exx_fft_create();
  const auto& dfft = exx_fft_grid.grid_desc;
  const int n_r = dfft.nnr;
  const long nxxs = static_cast<long>(dfft.nr1x) * dfft.nr2x * dfft.nr3x;
  const bool root = dfft.my_rank == dfft.root_rank;

  // Runs when exchange is not yet active, so later calls keep the screening, divergence term and
  // fraction already set. exx_restart sets the same values and calls start_exx itself before it
  // comes here.
  if (!funct::exx_is_active()) {
    erfc_screen = funct::get_screening_parameter();
    gau_screen = funct::get_gau_parameter();
    exxdiv_term = exx_divergence();
    exx_alpha = funct::get_exx_fraction();
    funct::start_exx();
  }
  // The k-point branch below permutes grid points by symmetry through rot_index; the Gamma branch
  // stores its orbitals unrotated.
  if (!gamma) exx_set_symm();

  // Occupation factors of every band at every k point of the run.
  const int nbnd = band_set::nbnd, nks = kp::nks, nkstot = kp::nkstot;
  // Reallocated just when too small, so the extents can exceed nbnd and nkstot; loops must run to
  // those counts and not to the extents.
  if (!band_occupation.allocated() || band_occupation.extent(1) < nbnd ||
      band_occupation.extent(2) < nkstot)
    band_occupation.allocate(std::max(nbnd, 1), std::max(nkstot, 1));
  {
    farray<double, 2> occ(std::max(nbnd, 1), std::max(nkstot, 1));
    // wg already contains the k-point weight, so dividing by wk leaves the bare occupation: wg =
    // 0.25 at wk = 0.5 gives 0.5. A k point of zero weight would divide by zero and gets
    // occupation 0 instead.
    for (int ik = 1; ik <= nks; ++ik)
      for (int b = 1; b <= nbnd; ++b)
        occ(b, ik) = std::abs(kp::wk(ik)) > 1.0e-8 ? band_set::wg(b, ik) / kp::wk(ik) : 0.0;
    // Before this call the first nks columns hold this pool's k points; afterwards the columns
    // follow the global k list. That is why occ has nkstot columns from the start.
    poolcollect(occ.view(), std::max(nbnd, 1), nkstot, nks);
    for (int ik = 1; ik <= nkstot; ++ik)
      for (int b = 1; b <= nbnd; ++b) band_occupation(b, ik) = occ(b, ik);
  }
  // The highest band with a non-negligible occupation at some k point, not a count of occupied
  // bands: occupations 1, 1, 0, 0.3 give 4. The absolute value keeps bands with negative
  // occupations, which some smearing schemes produce.
  nbnd_exx = 0;
  for (int ik = 1; ik <= nkstot; ++ik)
    for (int b = 1; b <= nbnd; ++b)
      if (std::abs(band_occupation(b, ik)) > 1.0e-8) nbnd_exx = std::max(nbnd_exx, b);
  mp_bands::set_bgrp_indices(nbnd_exx, ibnd_first, ibnd_last);

  // Slots: bands ibnd_first..ibnd_last, or at Gamma the pairs holding them.
  const int slot_lo = gamma ? (ibnd_first + 1) / 2 : ibnd_first;
  // At Gamma band b lives in slot (b + 1) / 2, so bands 2..5 need slots 1..3. The max keeps one
  // slot when this group's band range is empty, so the array never gets a reversed range.
  const int slot_hi = std::max(gamma ? (ibnd_last + 1) / 2 : ibnd_last, slot_lo);
  if (!exx_orbitals.allocated())
    exx_orbitals.allocate(std::max(n_r * npol, 1), fbounds(slot_lo, slot_hi), std::max(nkq, 1));
  // Slots whose k point belongs to another pool must be zero here, or the sum over pools at the
  // end would add stale values to them.
  exx_orbitals.fill(0.0);

  std::vector<cplx> temppsic(static_cast<std::size_t>(std::max(n_r, 1)) * npol);
  std::vector<cplx> full, rotated, full2, rotated2, back_a(std::max(n_r, 1)),
      back_b(std::max(n_r, 1));
  // Symmetry can map a point onto one held by another process, so the rotation needs buffers for
  // the whole grid, nxxs points, and not just the local n_r.
  if (!gamma) {
    full.resize(nxxs);
    rotated.resize(nxxs);
    if (noncolin) {
      full2.resize(nxxs);
      rotated2.resize(nxxs);
    }
  }
  auto local = [&](int comp) {
    return std::span<cplx>(temppsic.data() + static_cast<std::size_t>(comp) * n_r, n_r);
  };
  const auto& fc = exx_fft_grid;
  auto& evc = wf::evc;
  const int npwx = kpoint_basis::npwx;

  for (int ik = 1; ik <= nks; ++ik) {
    if (nks > 1)
      buffers::get_buffer(std::span<cplx>(evc.data(), evc.size()), work_buffers::wfc.nword,
                          work_buffers::wfc.unit, ik);
    // ik counts within the pool; current_ik is the position in the global list, the numbering in
    // which index_xk is compared below.
    const int current_ik = find_current_k(ik, nkstot, nks);
    const int npw = kp::ngk(ik);
    if (gamma) {
      // Pairs always begin at an odd band, so that a band's slot does not depend on how bands are
      // split. Range 4..7 starts at 3 and gives (3,4), (5,6) and 7 alone, in slots 2, 3 and 4.
      const int start = ibnd_first % 2 == 1 ? ibnd_first : ibnd_first - 1;
      for (int jbnd = start; jbnd <= ibnd_last; jbnd += 2) {
        const int h = (jbnd + 1) / 2;
        std::fill(temppsic.begin(), temppsic.end(), cplx{});
        for (int ig = 1; ig <= npw_gamma; ++ig) {
          const cplx c1 = evc(ig, jbnd);
          // Orbitals are real at Gamma, so two fit in one transform: the real part of the result
          // is band jbnd, the imaginary part band jbnd + 1. The half sphere lacks -G, which is
          // filled from c(-G) = conj(c(G)) for both bands. The last band of the range, when
          // unpaired, goes alone and leaves the imaginary part zero.
          if (jbnd < ibnd_last) {
            const cplx c2 = evc(ig, jbnd + 1);
            temppsic[fc.fftpos_custom(ig) - 1] = c1 + cplx(0.0, 1.0) * c2;
            temppsic[fc.fftpos_custom_minus(ig) - 1] =
                std::conj(c1) + cplx(0.0, 1.0) * std::conj(c2);
          } else {
            temppsic[fc.fftpos_custom(ig) - 1] = c1;
            temppsic[fc.fftpos_custom_minus(ig) - 1] = std::conj(c1);
          }
        }
        invfft_x("CustomWave", local(0), dfft);
        for (int r = 1; r <= n_r; ++r) exx_orbitals(r, h, current_ik) = temppsic[r - 1];
      }
      continue;
    }
    for (int ibnd = ibnd_first; ibnd <= ibnd_last; ++ibnd) {
      std::fill(temppsic.begin(), temppsic.end(), cplx{});
      for (int ig = 1; ig <= npw; ++ig) {
        const int g = kp::igk_k(ig, ik);
        if (g > fc.ngm_custom) errore("exxinit", "a plane wave lies outside the exchange grid", g);
        const int pos = fc.fftpos_custom(g) - 1;
        temppsic[pos] = evc(ig, ibnd);
        // The second spinor component starts at npwx in evc, whatever npw is, and at n_r in
        // temppsic.
        if (noncolin) temppsic[static_cast<std::size_t>(n_r) + pos] = evc(ig + npwx, ibnd);
      }
      for (int comp = 0; comp < npol; ++comp) invfft_x("CustomWave", local(comp), dfft);
      // One k point fills all the k+q points it generates, so the transform above is done once per
      // band and reused. The magnitude of index_sym is the symmetry operation, and a negative sign
      // adds time reversal.
      for (int j = 1; j <= nkq; ++j) {
        if (index_xk(j) != current_ik) continue;
        const int isym = std::abs(index_sym(j));
        const bool reversed = index_sym(j) < 0;
        if (!noncolin) {
          // Gather on the root, permute there and scatter back: rot_index names the point from
          // which the rotated orbital takes its value at p. These calls involve all processes of
          // the grid, so they stay outside the root test.
          scatter_mod::gather_complex_grid(dfft, local(0), span_of(full));
          if (root)
            for (long p = 1; p <= nxxs; ++p) rotated[p - 1] = full[rot_index(p, isym) - 1];
          scatter_mod::scatter_complex_grid(dfft, span_of(rotated), span_of(back_a));
          for (int r = 1; r <= n_r; ++r)
            exx_orbitals(r, ibnd, j) = reversed ? std::conj(back_a[r - 1]) : back_a[r - 1];
        } else {
          scatter_mod::gather_complex_grid(dfft, local(0), span_of(full));
          scatter_mod::gather_complex_grid(dfft, local(1), span_of(full2));
          if (root)
            for (long p = 1; p <= nxxs; ++p) {
              // Besides moving the grid point, a spinor turns in spin space: the pair (up, dn) is
              // multiplied by the conjugate transpose of d_spin for this operation.
              const cplx up = full[rot_index(p, isym) - 1], dn = full2[rot_index(p, isym) - 1];
              rotated[p - 1] =
                  std::conj(d_spin(1, 1, isym)) * up + std::conj(d_spin(2, 1, isym)) * dn;
              rotated2[p - 1] =
                  std::conj(d_spin(1, 2, isym)) * up + std::conj(d_spin(2, 2, isym)) * dn;
            }
          auto& a = back_a;
          auto& b = back_b;
          scatter_mod::scatter_complex_grid(dfft, span_of(rotated), span_of(a));
          scatter_mod::scatter_complex_grid(dfft, span_of(rotated2), span_of(b));
          for (int r = 1; r <= n_r; ++r) {
            // Time reversal of a spinor: i sigma_y K, (a, b) -> (-conj b, conj a).
            exx_orbitals(r, ibnd, j) = reversed ? -std::conj(b[r - 1]) : a[r - 1];
            exx_orbitals(n_r + r, ibnd, j) = reversed ? std::conj(a[r - 1]) : b[r - 1];
          }
        }
      }
    }
  }

  // A k+q slot was filled by the pool that owns its k point and is zero elsewhere, so the sum acts
  // as a copy to all pools.
  if (mp_pools::npool > 1) mp::mp_sum(exx_orbitals, mp_pools::pool_cross_comm);

  if (uspp::okvan) {
    if (becxx.empty()) {
      becxx.resize(std::max(nkq, 1));
      for (int j = 0; j < nkq; ++j) becmod::allocate_bec_type(uspp::nkb, nbnd, becxx[j]);
    }
    compute_becxx();
  }
  if (paw_variables::paw_enabled) paw_exx::paw_init_keeq();
  stop_clock("exxinit");
}

// Takes the projections from the stored orbitals themselves: they are transformed back to plane
// waves at k+q and projected on projectors built there, so rotation and time reversal are already
// included. Needs the store complete over pools and becxx allocated, both done by exxinit.
void compute_becxx() {
  if (!uspp::okvan) return;
  start_clock("becxx");
  if (noncollin_module::noncolin)
    errore("compute_becxx", "noncollinear runs with ultrasoft or PAW species are not supported", 1);
  const bool gamma = control_flags::gamma_only;
  const auto& s = fft_base::dffts;
  const int n_r = exx_fft_grid.grid_desc.nnr;
  // The stored orbitals are transformed below with the smooth grid's descriptor and index maps,
  // which would address the wrong points on a different grid.
  if (n_r != s.nnr) errore("compute_becxx", "the exchange grid and the smooth grid differ", 1);
  farray<int, 1> ngkq(std::max(nkq, 1));
  const int npwq = n_plane_waves(gvecw::gcut_wave, nkq, xkq_collect.view(), gvect::g.view(),
                                 gvect::ngm, ngkq.view());
  // The plane-wave lists of the k+q points may be longer than those of the k points.
  if (kpoint_basis::npwx < npwq) kpoint_basis::npwx = npwq;
  const int nbnd = band_set::nbnd, nkb = uspp::nkb, npwx = kpoint_basis::npwx;
  farray<int, 1> igkq(std::max(npwx, 1));
  farray<double, 1> gk(std::max(npwx, 1));
  farray<cplx, 2> vkbq(std::max(npwq, 1), std::max(nkb, 1)), evcq(std::max(npwq, 1), nbnd);
  std::vector<cplx> temp(std::max(n_r, 1));
  for (int j = 1; j <= nkq; ++j) {
    const std::span<const double, 3> xkq(&xkq_collect(1, j), 3);
    int npw = 0;
    gk_sort(xkq, gvect::ngm, gvect::g.view(), gvecw::gcut_wave, npw, igkq.view(), gk.view());
    init_us_2(npw, igkq.view(), xkq, vkbq.view());
    // Bands outside this group's range keep zero coefficients, and so get zero projections from
    // calbec.
    evcq.fill(0.0);
    if (gamma) {
      const int start = ibnd_first % 2 == 1 ? ibnd_first : ibnd_first - 1;
      for (int jbnd = start; jbnd <= ibnd_last; jbnd += 2) {
        const int h = (jbnd + 1) / 2;
        for (int r = 1; r <= n_r; ++r) temp[r - 1] = exx_orbitals(r, h, j);
        fwfft_x("Wave", span_of(temp), s);
        for (int ig = 1; ig <= npw; ++ig) {
          // Undoes the pairing of exxinit: with zp = c1 + i c2 and conj(zm) = c1 - i c2, the sum
          // is 2 c1 and the difference 2i c2.
          const cplx zp = temp[gvecs::nls(igkq(ig)) - 1], zm = temp[gvecs::nlsm(igkq(ig)) - 1];
          if (jbnd < ibnd_last) {
            evcq(ig, jbnd) = 0.5 * (zp + std::conj(zm));
            evcq(ig, jbnd + 1) = (zp - std::conj(zm)) / cplx(0.0, 2.0);
          } else {
            evcq(ig, jbnd) = zp;
          }
        }
      }
    } else {
      for (int ibnd = ibnd_first; ibnd <= ibnd_last; ++ibnd) {
        for (int r = 1; r <= n_r; ++r) temp[r - 1] = exx_orbitals(r, ibnd, j);
        fwfft_x("Wave", span_of(temp), s);
        for (int ig = 1; ig <= npw; ++ig) evcq(ig, ibnd) = temp[gvecs::nls(igkq(ig)) - 1];
      }
    }
    becmod::calbec(npw, vkbq.view(), evcq.view(), becxx[j - 1]);
  }
  stop_clock("becxx");
}

}  // namespace sorvane::exx
