// The Fermi-energy shift of a metal at q = 0 (see efermi_shift.hpp).
#include "phonon/scf/efermi_shift.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/smearing.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "numeric/ylmr2.hpp"
#include "phonon/bare/us_spin_orbit.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/scf/psymdvscf.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "response/perturbations.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

bool ultrasoft(int nt) { return uspp_param::upf(nt).is_ultrasoft; }

// Picks the array that calbec filled: real projections are widened to complex, so the projector
// sums below need one formula for both cases. The spinor case does not pass through here but reads
// bec.nc directly.
cplx projection(const becmod::bec_type& b, int i, int band) {
  return b.held == becmod::bec_type::held_array::r ? cplx(b.r(i, band)) : b.k(i, band);
}

// Smearing derivative at the Fermi energy for the band energy e (1/Ry).
double delta_at_ef(double e) {
  const double deg = band_set::degauss;
  return w0gauss((scf_state::energy_terms.fermi - e) / deg, band_set::smearing_kind) / deg;
}

// The shift of every pattern from the change of the electron count of drhoscf (dense grid),
// symmetrized, printed. A zero density of states at the Fermi energy leaves the shift undefined.
void compute_shift(fview<cplx, 3> drhoscf, double states_at_ef, int irr, int npat) {
  namespace es = efermi_shift;
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  // Number of components that carry charge: up and down in an lsda run, otherwise the first one
  // alone. In a magnetic spinor run components 2 to 4 are magnetization and must not enter the
  // electron count.
  const int ncoll = spin_layout::lsda ? 2 : 1;
  if (states_at_ef == 0.0)
    errore("ef_shift",
           "no states at the Fermi energy: the Fermi-energy shift of a metal is undefined", 1);
  // The array grows when it is too small and is not shrunk. At least one element is kept, so that
  // it stays valid with no patterns.
  const int dim = std::max({modes::npertx, npat, 1});
  if (es::fermi_shift.size() < dim) es::fermi_shift = farray<cplx, 1>(dim);
  // Clears the whole array, since entries beyond npat are passed to sym_def too and could
  // otherwise hold shifts of an earlier representation.
  es::fermi_shift.fill(cplx{});
  // One process of the band group owns G = 0, as its first vector. The test on ngm comes first, so
  // a process without plane waves does not read gg(1).
  const bool holds_g0 = gvect::ngm > 0 && gvect::gg(1) < 1.0e-8;
  for (int ip = 1; ip <= npat; ++ip) {
    cplx delta_n{};
    for (int is = 1; is <= ncoll; ++is) {
      std::span<cplx> f(&drhoscf(1, is, ip), static_cast<std::size_t>(nnr));
      // In reciprocal space the G = 0 coefficient is the cell average of the density, so its
      // product with omega is the integral, that is, the change of the electron number.
      fwfft_x("Dense", f, dfft);
      if (holds_g0) delta_n += cell_base::omega * f[gvect::nl(1) - 1];
      // The transform was done in place on the caller's density, which both per-iteration callers
      // go on to update in real space, so it has to be brought back.
      invfft_x("Dense", f, dfft);
    }
    // Processes without G = 0 contribute zero; after the sum the whole band group divides the same
    // number and gets the same shift.
    mp::mp_sum(std::span<cplx>(&delta_n, 1), mp_bands::bgrp_comm);
    // Solves delta_n + shift * states_at_ef = 0. A pattern that adds 0.02 electrons with 4
    // states/Ry at the Fermi energy gets a shift of -0.005 Ry.
    es::fermi_shift(ip) = -delta_n / states_at_ef;
  }
  if (!control_ph::lgamma_gamma)
    sym_def(fview<cplx, 1>(es::fermi_shift.data(), es::fermi_shift.size()), irr);
  const int o = io_roles.out_unit;
  edit::writef(o, "()");
  for (int ip = 1; ip <= npat; ++ip)
    edit::writef(o, "(5x,\"Pert. #\",i3,\": Fermi energy shift (Ry) =\",2es15.4)", ip,
                 es::fermi_shift(ip).real(), es::fermi_shift(ip).imag());
}

// After convergence: the response bands of the "dwf" work file gain the change of the
// occupied bands at the shifted Fermi energy, the smooth response density its density.
void correct_converged(fview<cplx, 3> drhoscf, fview<const cplx, 2> ldos_smooth, int npat) {
  namespace es = efermi_shift;
  const int nksq = qpoint::nksq, npol = noncollin_module::npol, npwx = kpoint_basis::npwx;
  auto& evc = wavefunctions_module::evc;
  auto& dpsi = eqv::dpsi;
  // With a single k point and a single pattern the response bands are still in dpsi, and neither
  // the read nor the write below takes place.
  const bool buffered = nksq > 1 || npat > 1;
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qpoint::ikks(ik);
    const int npw = kpoint_set::ngk(ikk);
    if (nksq > 1)
      buffers::get_buffer(std::span<cplx>(evc.data(), units_ph::lrwfc), units_ph::lrwfc,
                          units_ph::iuwfc, ikk);
    for (int ip = 1; ip <= npat; ++ip) {
      // Records run over the k points first, then over the patterns: with nksq = 10, pattern 2 at
      // k point 3 is record 13. The order must match the one in which the file was written.
      const int nrec = (ip - 1) * nksq + ik;
      if (buffered)
        buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                            units_ph::iudwf, nrec);
      const int nocc = control_lr::nbnd_occ(ikk);
      // A spinor band stores its second component from npwx + 1 on, so the loop has to span both
      // blocks with their padding; a scalar band ends at npw.
      const int n = noncollin_module::noncolin ? npwx * npol : npw;
      for (int ib = 1; ib <= nocc; ++ib) {
        // Half of the occupation change goes into the band, because the density built from a band
        // and its response counts the product and its complex conjugate. For a real shift of 0.01
        // Ry and a delta of 30 per Ry, c is 0.15 and the density change is 0.30 |psi|^2.
        const cplx c = 0.5 * es::fermi_shift(ip) * delta_at_ef(band_set::et(ib, ikk));
        for (int ig = 1; ig <= n; ++ig) dpsi(ig, ib) += c * evc(ig, ib);
      }
      if (buffered)
        buffers::save_buffer(std::span<const cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                             units_ph::iudwf, nrec);
    }
  }
  // Here drhoscf is on the smooth grid, so the bounds and the density of states are the smooth
  // ones. The full shift is used, without the 0.5 of the bands.
  const int nnrs = fft_base::dffts.nnr, ns = spin_layout::nspin_mag;
  for (int ip = 1; ip <= npat; ++ip)
    for (int is = 1; is <= ns; ++is)
      for (int r = 1; r <= nnrs; ++r)
        drhoscf(r, is, ip) += es::fermi_shift(ip) * ldos_smooth(r, is);
}

}  // namespace

// One pass over the k points of the pool weights each band by its smearing delta and collects the
// smooth density, the projector sums and the total. The smooth part is then brought to the dense
// grid, the spinor sums are folded into charge and magnetization, the augmentation is added, and
// the pool sums come last. It overwrites evc, vkb, the current plane-wave list and, in lsda runs,
// the current spin.
void localdos_paw(fview<cplx, 2> ldos_dense, fview<cplx, 2> ldos_smooth,
                  fview<double, 3> ldos_becsum, double& states_at_ef) {
  start_clock("localdos");
  const bool noncolin = noncollin_module::noncolin;
  const int nbnd = band_set::nbnd, nat = ions_base::nat, nksq = qpoint::nksq;
  const int ns = spin_layout::nspin_mag, npol = noncollin_module::npol;
  // The lower bound of 1 keeps the pair dimension nonzero when no species has projectors.
  const int nhm = std::max(uspp_param::nh_max, 1);
  becmod::bec_type bec;
  becmod::allocate_bec_type(uspp::nkb, nbnd, bec);
  farray<cplx, 4> becsum1_nc;
  if (noncolin) becsum1_nc = farray<cplx, 4>(nhm * (nhm + 1) / 2, nat, npol, npol);
  ldos_becsum.fill(0.0);
  ldos_dense.fill(cplx{});
  ldos_smooth.fill(cplx{});
  states_at_ef = 0.0;
  const auto& dffts = fft_base::dffts;
  const int nnrs = dffts.nnr;
  farray<cplx, 2> psic(std::max(nnrs, 1), npol);
  auto& evc = wavefunctions_module::evc;
  // The list file is sequential and is read once per k point in loop order, so it must start from
  // its first record. With one k point the lists stay in memory and the file is not touched.
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qpoint::ikks(ik);
    if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ikk);
    if (nksq > 1) {
      const int ios =
          file_units::read_items(units_ph::iuigkq, kpoint_basis::npw, kpoint_basis::igk);
      if (ios != file_units::ios_ok) errore("solve_linter", "reading igk", std::abs(ios));
      // At q = 0 the k+q list equals the k list, so the two counts are kept equal for code that
      // uses npw_kq afterwards.
      eqv::npw_kq = kpoint_basis::npw;
      buffers::get_buffer(std::span<cplx>(evc.data(), units_ph::lrwfc), units_ph::lrwfc,
                          units_ph::iuwfc, ikk);
    }
    const int npw = kpoint_basis::npw;
    const std::array<double, 3> xk{kpoint_set::xk(1, ikk), kpoint_set::xk(2, ikk),
                                   kpoint_set::xk(3, ikk)};
    if (uspp::nkb > 0) init_us_2(npw, kpoint_basis::igk.view(), xk, uspp::vkb.view());
    // Projects all bands of this k point at once; the band loop below reads bec, so this has to
    // follow the rebuilding of vkb for the same k.
    becmod::calbec(npw, uspp::vkb.view(), evc.view(), bec);
    const int cs = spin_layout::current_spin;
    for (int ib = 1; ib <= control_lr::nbnd_occ(ikk); ++ib) {
      const double w = kpoint_set::wk(ikk) * delta_at_ef(band_set::et(ib, ikk));
      // The grid densities are per unit volume and take w / omega, while the projector sums and
      // states_at_ef take w itself.
      const double w1 = w / cell_base::omega;
      cft_wave(evc.column(ib), psic.view(), +1);
      if (!noncolin) {
        for (int r = 1; r <= nnrs; ++r) ldos_smooth(r, cs) += w1 * std::norm(psic(r, 1));
      } else {
        // Charge and the three Pauli averages of the spinor (a, b). For a = b = 1/sqrt(2) the
        // charge is 1, the x component 2 * 0.5 = 1, and y and z vanish. Without magnetization (ns
        // = 1) the charge alone is stored.
        for (int r = 1; r <= nnrs; ++r) {
          const cplx a = psic(r, 1), b = psic(r, 2);
          ldos_smooth(r, 1) += w1 * (std::norm(a) + std::norm(b));
          if (ns == 4) {
            const cplx ab = std::conj(a) * b;
            ldos_smooth(r, 2) += 2.0 * w1 * ab.real();
            ldos_smooth(r, 3) += 2.0 * w1 * ab.imag();
            ldos_smooth(r, 4) += w1 * (std::norm(a) - std::norm(b));
          }
        }
      }
      states_at_ef += w;
      for (int na = 1; na <= nat; ++na) {
        const int nt = ions_base::ityp(na);
        if (!ultrasoft(nt)) continue;
        const int nh = uspp_param::nh(nt), off = uspp::indv_ijkb0(na);
        // Pairs with jh >= ih are enough, because the sum is Hermitian: an off-diagonal pair
        // stands for (ih, jh) and (jh, ih), hence the factor 2 and the real part. Two projectors
        // give three packed entries.
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = ih; jh <= nh; ++jh) {
            const int p = uspp::ijtoh(ih, jh, nt);
            if (!noncolin) {
              const cplx bi = projection(bec, off + ih, ib), bj = projection(bec, off + jh, ib);
              ldos_becsum(p, na, cs) +=
                  ih == jh ? w * std::norm(bi) : 2.0 * w * (std::conj(bi) * bj).real();
            } else {
              // The four spin blocks are kept complex and without the factor 2, since the step
              // after the k loop combines them differently for species with and without
              // spin-orbit.
              for (int s1 = 1; s1 <= 2; ++s1)
                for (int s2 = 1; s2 <= 2; ++s2)
                  becsum1_nc(p, na, s1, s2) +=
                      w * std::conj(bec.nc(off + ih, s1, ib)) * bec.nc(off + jh, s2, ib);
            }
          }
      }
    }
  }
  const int nnr = fft_base::dfft_dense.nnr;
  for (int is = 1; is <= ns; ++is) {
    fview<cplx, 1> dense(&ldos_dense(1, is), nnr), smooth(&ldos_smooth(1, is), nnrs);
    // On identical grids the point counts agree, so copying nnr points covers the smooth array
    // exactly.
    if (gvecs::smooth_differs)
      cinterpolate(dense, smooth, 1);
    else
      std::copy_n(smooth.data(), nnr, dense.data());
  }
  if (noncolin && uspp::okvan) {
    for (int na = 1; na <= nat; ++na) {
      const int nt = ions_base::ityp(na);
      if (!ultrasoft(nt)) continue;
      // Species with spin-orbit get their sums through transform_becsum_so; the continue keeps the
      // plain folding from adding them a second time.
      if (uspp_param::upf(nt).has_so) {
        transform_becsum_so(becsum1_nc.view(), ldos_becsum, na);
        continue;
      }
      const int nh = uspp_param::nh(nt);
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = ih; jh <= nh; ++jh) {
          const int p = uspp::ijtoh(ih, jh, nt);
          const cplx n11 = becsum1_nc(p, na, 1, 1), n12 = becsum1_nc(p, na, 1, 2);
          const cplx n21 = becsum1_nc(p, na, 2, 1), n22 = becsum1_nc(p, na, 2, 2);
          const double f = ih == jh ? 1.0 : 2.0;
          ldos_becsum(p, na, 1) += f * (n11 + n22).real();
          if (ns == 4) {
            ldos_becsum(p, na, 2) += f * (n12 + n21).real();
            // The y component is the real part of -i (n12 - n21), which equals the difference of
            // the imaginary parts. Both blocks are needed, as for ih != jh they are not conjugates
            // of each other.
            ldos_becsum(p, na, 3) += f * (n12.imag() - n21.imag());
            ldos_becsum(p, na, 4) += f * (n11 - n22).real();
          }
        }
    }
  }
  // Must run before the pool sums: each pool augments its own share with its own projector sums.
  // With ldos_becsum already summed, the sum of ldos_dense would count the augmentation once per
  // pool.
  addusldos(ldos_dense, ldos_becsum);
  mp::mp_sum(ldos_smooth, mp_pools::pool_cross_comm);
  mp::mp_sum(ldos_dense, mp_pools::pool_cross_comm);
  mp::mp_sum(std::span<double>(&states_at_ef, 1), mp_pools::pool_cross_comm);
  mp::mp_sum(ldos_becsum, mp_pools::pool_cross_comm);
  becmod::deallocate_bec_type(bec);
  stop_clock("localdos");
}

// The projector sums are still needed for the augmentation of ldos_dense, so they go into a local
// array that is dropped on return.
void localdos(fview<cplx, 2> ldos_dense, fview<cplx, 2> ldos_smooth, double& states_at_ef) {
  const int nhm = std::max(uspp_param::nh_max, 1);
  farray<double, 3> becsum(nhm * (nhm + 1) / 2, ions_base::nat, spin_layout::nspin_mag);
  localdos_paw(ldos_dense, ldos_smooth, becsum.view(), states_at_ef);
}

// Builds the augmentation in reciprocal space, where moving an atom is a mere phase factor, then
// adds its real-space form to the dense grid. Without ultrasoft species it returns with ldos_dense
// unchanged.
void addusldos(fview<cplx, 2> ldos_dense, fview<const double, 3> ldos_becsum) {
  if (!uspp::okvan) return;
  const int ngm = gvect::ngm, ng = std::max(ngm, 1), ns = spin_layout::nspin_mag;
  const int lmaxq = uspp_param::lmaxq;
  farray<cplx, 2> aux(ng, ns);
  farray<double, 1> qmod(ng);
  farray<double, 2> ylm(ng, std::max(lmaxq * lmaxq, 1));
  for (int ig = 1; ig <= ngm; ++ig) qmod(ig) = std::sqrt(gvect::gg(ig));
  ylmr2(lmaxq * lmaxq, ngm, gvect::g.view(), gvect::gg.view(), ylm.view());
  farray<cplx, 1> qgm(ng);
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    if (!ultrasoft(nt)) continue;
    const int nh = uspp_param::nh(nt);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = ih; jh <= nh; ++jh) {
        const int p = uspp::ijtoh(ih, jh, nt);
        // The augmentation function depends on the species and the pair, not on the atom, so it is
        // computed once here and reused for all atoms of species nt.
        qvan2(ngm, ih, jh, nt, qmod.view(), qgm.view(), ylm.view());
        for (int na = 1; na <= ions_base::nat; ++na) {
          if (ions_base::ityp(na) != nt) continue;
          for (int is = 1; is <= ns; ++is) {
            const double b = ldos_becsum(p, na, is);
            if (b == 0.0) continue;
            // The three one-dimensional tables, indexed by the Miller indices of G, multiply to
            // the structure phase of atom na, which avoids an exponential per plane wave.
            for (int ig = 1; ig <= ngm; ++ig)
              aux(ig, is) += b * qgm(ig) * gvect::eigts1(gvect::mill(1, ig), na) *
                             gvect::eigts2(gvect::mill(2, ig), na) *
                             gvect::eigts3(gvect::mill(3, ig), na);
          }
        }
      }
  }
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr;
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
  for (int is = 1; is <= ns; ++is) {
    // The transform is in place and leaves real-space values behind, so the array is cleared for
    // each component; grid points outside the G list must be zero. nl is 1-based, hence the -1
    // below.
    std::fill(psic.begin(), psic.end(), cplx{});
    for (int ig = 1; ig <= ngm; ++ig) psic[gvect::nl(ig) - 1] = aux(ig, is);
    invfft_x("Dense", std::span<cplx>(psic.data(), static_cast<std::size_t>(nnr)), dfft);
    for (int r = 1; r <= nnr; ++r) ldos_dense(r, is) += psic[r - 1].real();
  }
}

void ef_shift(fview<cplx, 3> drhoscf, fview<const cplx, 2> ldos_dense,
              fview<const cplx, 2> ldos_smooth, double states_at_ef, int irr, int npat, bool flag) {
  start_clock("ef_shift");
  if (!flag) {
    // The shift has to come from the density before its own correction is added. Once the loop
    // below has run, the electron count of each pattern is meant to vanish, up to rounding.
    compute_shift(drhoscf, states_at_ef, irr, npat);
    const int nnr = fft_base::dfft_dense.nnr, ns = spin_layout::nspin_mag;
    for (int ip = 1; ip <= npat; ++ip)
      for (int is = 1; is <= ns; ++is)
        for (int r = 1; r <= nnr; ++r)
          drhoscf(r, is, ip) += efermi_shift::fermi_shift(ip) * ldos_dense(r, is);
  } else {
    // No new shift is computed: the one left by the last call with flag false is used, so that
    // call must have come first, for the same representation.
    correct_converged(drhoscf, ldos_smooth, npat);
  }
  stop_clock("ef_shift");
}

void ef_shift_paw(fview<cplx, 3> drhoscf, fview<cplx, 4> dbecsum, fview<const cplx, 2> ldos_dense,
                  fview<const cplx, 2> ldos_smooth, fview<const double, 3> ldos_becsum,
                  double states_at_ef, int irr, int npat, bool flag) {
  start_clock("ef_shift");
  if (!flag) {
    compute_shift(drhoscf, states_at_ef, irr, npat);
    const int nnr = fft_base::dfft_dense.nnr, ns = spin_layout::nspin_mag;
    // The pair count is taken from the array itself, so atoms with fewer projectors are covered
    // too; their unused entries are zero from localdos_paw.
    const long npair = ldos_becsum.extent(1);
    for (int ip = 1; ip <= npat; ++ip) {
      const cplx fs = efermi_shift::fermi_shift(ip);
      for (int is = 1; is <= ns; ++is) {
        for (int r = 1; r <= nnr; ++r) drhoscf(r, is, ip) += fs * ldos_dense(r, is);
        // The projector sums take half the shift, the same 0.5 as the response bands, while the
        // density above takes all of it.
        for (int na = 1; na <= ions_base::nat; ++na)
          for (long p = 1; p <= npair; ++p)
            dbecsum(p, na, is, ip) += fs * 0.5 * ldos_becsum(p, na, is);
      }
    }
  } else {
    // In the final call dbecsum and ldos_becsum are left untouched.
    correct_converged(drhoscf, ldos_smooth, npat);
  }
  stop_clock("ef_shift");
}

}  // namespace sorvane
