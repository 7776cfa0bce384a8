// The polarizability at imaginary frequencies (see solve_e_fpol.hpp).
#include "phonon/solve_e_fpol.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/band_set.hpp"
#include "groundstate/buffers.hpp"
#include "groundstate/interpolate.hpp"
#include "groundstate/kpoint_basis.hpp"
#include "groundstate/paw_onecenter.hpp"
#include "groundstate/paw_variables.hpp"
#include "numeric/becmod.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/dvpsi_e.hpp"
#include "phonon/gmressolve_all.hpp"
#include "phonon/kq_pair.hpp"
#include "phonon/mix_potential.hpp"
#include "phonon/openfilq.hpp"
#include "phonon/ph_driver.hpp"
#include "phonon/ph_restart.hpp"
#include "phonon/phcom.hpp"
#include "phonon/phescf.hpp"
#include "phonon/solve_linter.hpp"
#include "phonon/syme.hpp"
#include "phonon/zstar_us.hpp"
#include "platform/edit_format.hpp"
#include "platform/units.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/dv_of_drho.hpp"
#include "response/incdrhoscf.hpp"
#include "response/lr_state.hpp"
#include "response/newdq.hpp"
#include "response/perturbations.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symme.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace cp = control_ph;
namespace fq = freq_ph;
constexpr double fpi = 4.0 * std::numbers::pi;
// Cube of the Bohr radius in angstrom: 10 atomic units of volume are about 1.48 cubic angstrom.
constexpr double bohr3_to_angstrom3 = 0.1481847095290449;

bool blank(const std::string& s) { return trim_trailing(s).empty(); }

fview<cplx, 1> column(farray<cplx, 3>& a, int is, int ip) {
  return fview<cplx, 1>(&a(1, is, ip), a.extent(1));
}

// a (3 x 3) <- 3 Omega / (4 pi) (a - 1)(a + 2)^-1.
void clausius_mossotti(fview<double, 2> a, double omega_cell) {
  // p holds a plus twice the unit matrix, inv its inverse. For an isotropic a = 4 and a cell
  // volume of 100 the result is 300 / (4 pi) times 3 / 6, about 11.94; a = 1 gives zero.
  std::array<std::array<double, 3>, 3> p{}, inv{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p[i][j] = a(i + 1, j + 1) + (i == j ? 2.0 : 0.0);
  const double det = p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                     p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                     p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
  // The determinant vanishes when the tensor has an eigenvalue of -2, and the inverse below
  // divides by it.
  if (std::abs(det) < 1.0e-12) errore("polariz", "singular dielectric tensor", 1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Rows follow j and columns follow i, which gives the transposed cofactor; the cyclic
      // indices carry its sign, so no (-1)^(i+j) appears. For i = 0, j = 1 the term is p[2][1]
      // p[0][2] - p[2][2] p[0][1].
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      inv[i][j] = (p[i1][j1] * p[i2][j2] - p[i1][j2] * p[i2][j1]) / det;
    }
  std::array<std::array<double, 3>, 3> r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += (a(i + 1, k + 1) - (i == k ? 1.0 : 0.0)) * inv[k][j];
      r[i][j] = 3.0 * omega_cell / fpi * s;
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a(i + 1, j + 1) = r[i][j];
}

}  // namespace

// Inverse of the scaled kinetic term minus the complex energy e_n + i omega, or 1 for middle
// frequencies. The test includes both ends: omega 0.05 lies just below the lower limit and is
// preconditioned, omega 1.0 is not.
cplx fpol_h_diag(double omega, double g2kin, double eprec, double e_n) {
  // The complex preconditioner serves small and large frequencies only.
  if (std::abs(omega) >= 0.05000000074505806 && std::abs(omega) <= 1.0) return cplx(1.0);
  // With g2kin 3, eprec 1.5 and e_n 0.2, x is 1.8, and omega 0.01 then gives 1 / (1.8 - 0.01i).
  // The max keeps the kinetic part at 1 or more for plane waves of low energy.
  const double x = std::max(1.0, g2kin / eprec) - e_n;
  return 1.0 / cplx(x, -omega);
}

// Solves (H - e_n - i omega) dpsi = -P_c^+ (dV_bare + dV_scf) psi for the three field directions
// at q = 0 and iterates the potential to self-consistency. Its result is the set of dpsi records
// in "dwf", which polariz turns into the tensor, so polariz has to run before the next frequency
// overwrites them. When niter_ph iterations do not suffice, scf_converged is left false.
void solve_e_fpol(double omega) {
  if (spin_layout::lsda) errore("solve_e_fpol", " LSDA not implemented", 1);
  start_clock("solve_e");
  const int o = io_roles.out_unit;
  const auto& dfft = fft_base::dfft_dense;
  auto& dffts = fft_base::dffts;
  const int nnr = dfft.nnr, nnrs = dffts.nnr;
  const int ns = spin_layout::nspin_mag, nat = ions_base::nat;
  const bool noncolin = noncollin_module::noncolin, okvan = uspp::okvan;
  const bool okpaw = paw_variables::paw_enabled;
  const int npol = noncolin ? 2 : 1;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, nksq = qpoint::nksq;
  const int nks = kpoint_set::nks;
  const int nhm = std::max(uspp_param::nh_max, 1);
  const bool dual = gvecs::smooth_differs;
  // The bands are handled one at a time: the smooth grid stays out of task-group mode.
  const bool tg_saved = dffts.use_tg;
  dffts.use_tg = false;

  farray<cplx, 3> dvscfin(nnr, ns, 3), dvscfout(nnr, ns, 3);
  farray<cplx, 3> dvscfins_storage;
  if (dual) dvscfins_storage = farray<cplx, 3>(std::max(nnrs, 1), ns, 3);
  farray<cplx, 3>& dvscfins = dual ? dvscfins_storage : dvscfin;
  farray<cplx, 4> dbecsum(nhm * (nhm + 1) / 2, nat, ns, 3);
  farray<cplx, 5> dbecsum_nc;
  if (noncolin) dbecsum_nc = farray<cplx, 5>(nhm, nhm, nat, spin_layout::nspin, 3);
  farray<cplx, 2> aux1(std::max(nnrs, 1), npol), aux2(npwx * npol, nbnd);
  farray<cplx, 2> h_diag(npwx * npol, nbnd);
  // Complex energies handed to the solver: a band at 0.3 with omega 0.5 becomes 0.3 + 0.5i.
  farray<cplx, 2> etc(nbnd, std::max(nks, 1));
  for (int ik = 1; ik <= nks; ++ik)
    for (int n = 1; n <= nbnd; ++n) etc(n, ik) = cplx(band_set::et(n, ik), omega);

  // The operator keeps the projections of the bands it acts on in becp.
  const bool own_becp =
      becmod::becp.held == becmod::bec_type::held_array::none || becmod::becp.nbnd < nbnd;
  if (own_becp) {
    becmod::deallocate_bec_type(becmod::becp);
    becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp, mp_bands::bgrp_comm);
  }
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;

  // No restart record belongs to this cycle: whatever restart code was read, the response at
  // this frequency is computed from zero, so that a stale "dwf" never becomes a polarizability.
  cp::scf_converged = false;
  open_field_drho();
  // The cycle uses the plane waves and bands of k on both sides, which holds at q = 0; smearing is
  // refused as well, and no Fermi-shift step is done here.
  if (band_set::smearing_on || !qpoint::lgamma)
    errore("solve_e_fpol", "called in the wrong case", 1);

  // PAW: the projector-sum change is mixed with the potential, as in solve_e; this process mixes
  // its own block of it, whose input part is kept here between iterations (zero at the start).
  // The one-centre potential needs the ground-state projector sums of the whole crystal.
  const int nproj = static_cast<int>(dbecsum.size());
  std::vector<cplx> dbec_mixin;
  int ndim_paw = 0;
  farray<double, 3> becsum_gs;
  if (okpaw) {
    // A copy, so that the pool sum leaves uspp::becsum with the share of this pool.
    becsum_gs = uspp::becsum;
    mp::mp_sum(becsum_gs, mp_pools::pool_cross_comm);
    int first = 1, last = nproj;
    divide(mp_bands::bgrp_comm, nproj, first, last);
    // divide gives an inclusive range: first 4 and last 6 make 3 values. The max below keeps the
    // vector length from going negative for an empty range.
    ndim_paw = last - first + 1;
    dbec_mixin.assign(static_cast<std::size_t>(std::max(ndim_paw, 0)), cplx{});
  }

  double dr2 = 0.0, thresh = 1.0e-2;
  for (int kter = 1; kter <= cp::niter_ph; ++kter) {
    units::flush(o);
    // dvscfout first collects the density, is later turned into the potential in place and ends as
    // the residual of the mixing, so it is cleared at the start of an iteration.
    dvscfout.fill(cplx{});
    dbecsum.fill(cplx{});
    if (noncolin) dbecsum_nc.fill(cplx{});
    int ltaver = 0, lintercall = 0;
    if (nksq > 1) units::rewind(units_ph::iuigkq);
    for (int ik = 1; ik <= nksq; ++ik) {
      const int ikk = qpoint::ikks(ik);
      if (nksq > 1) {
        read_igk_record(kpoint_basis::npw, kpoint_basis::igk, "solve_e_fpol", "reading igk");
        eqv::npw_kq = kpoint_basis::npw;
        const long nword = units_ph::lrwfc;
        buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, units_ph::iuwfc, ikk);
      }
      const int npw = kpoint_basis::npw;
      const std::array<double, 3> xk{kpoint_set::xk(1, ikk), kpoint_set::xk(2, ikk),
                                     kpoint_set::xk(3, ikk)};
      if (uspp::nkb > 0) init_us_2(npw, kpoint_basis::igk.view(), xk, uspp::vkb.view());
      for (int ig = 1; ig <= npw; ++ig) {
        double s = 0.0;
        for (int i = 1; i <= 3; ++i)
          s += std::pow(xk[i - 1] + gvect::g(i, kpoint_basis::igk(ig)), 2);
        kpoint_basis::g2kin(ig) = s * cell_base::tpiba2;
      }
      const int nocc = control_lr::nbnd_occ(ikk);
      for (int ipol = 1; ipol <= 3; ++ipol) {
        const int nrec = (ipol - 1) * nksq + ik;
        // Puts the bare field term alone into dvpsi; from the second iteration on, the response
        // term of the current potential is added to it afresh.
        dvpsi_e(ik, ipol);
        if (kter > 1) {
          start_clock("vpsifft");
          // The sum below runs over the whole array, so bands above nocc must contribute zero.
          aux2.fill(cplx{});
          for (int b = 1; b <= nocc; ++b) {
            cft_wave(evc.column(b), aux1.view(), +1);
            apply_dpot(nnrs, aux1.view(),
                       fview<const cplx, 2>(&dvscfins(1, 1, ipol), dvscfins.extent(1), ns),
                       spin_layout::current_spin);
            cft_wave(aux2.column(b), aux1.view(), -1);
          }
          for (std::size_t i = 0; i < dvpsi.size(); ++i) dvpsi.data()[i] += aux2.data()[i];
          stop_clock("vpsifft");
          // Adds the augmentation part with the integrals that newdq built at the end of the
          // previous iteration.
          adddvscf(ipol, ik);
        }
        // dvpsi <- -P_c^+ dvpsi with the occupied bands of k (q = 0).
        orthogonalize(dvpsi.view(), evc.view(), ikk, ikk, dpsi.view(), npw, false);
        // The first pass starts from zero dpsi and a zero input potential, matching the right-hand
        // side with the bare term alone; the input must be defined because the mixing compares
        // dvscfout with it.
        if (kter == 1) {
          dpsi.fill(cplx{});
          for (int is = 1; is <= ns; ++is) std::fill_n(&dvscfin(1, is, ipol), nnr, cplx{});
          thresh = 1.0e-2;
        } else {
          buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                              units_ph::iudwf, nrec);
          // dr2 was divided by 3 at the end of the previous iteration. A value of 1e-8 gives 1e-5;
          // from 0.01 upwards the cap of 1e-2 applies.
          thresh = std::min(0.1 * std::sqrt(dr2), 1.0e-2);
        }
        h_diag.fill(cplx{});
        for (int b = 1; b <= nocc; ++b)
          for (int ig = 1; ig <= npw; ++ig) {
            const cplx d = fpol_h_diag(omega, kpoint_basis::g2kin(ig), eqv::eprec(b, ik),
                                       band_set::et(b, ikk));
            h_diag(ig, b) = d;
            // The second spinor half starts at npwx + 1, not npw + 1: with npwx = 1000, ig = 5
            // maps to 1005.
            if (noncolin) h_diag(ig + npwx, b) = d;
          }
        int lter = 0;
        bool conv_root = false;
        double anorm = 0.0;
        // The imaginary part of the energy makes the operator non-Hermitian, so GMRES takes the
        // place of the conjugate-gradient solver of solve_linter. dpsi is both the starting guess
        // and the result.
        gmressolve_all(cch_psi_all, ccg_psi, etc.column(ikk), dvpsi.view(), dpsi.view(),
                       h_diag.view(), npwx, npw, thresh, ik, lter, conv_root, anorm, nocc, 4, npol);
        ltaver += lter;
        lintercall += 1;
        if (!conv_root)
          edit::writef(o,
                       "(5x,'kpoint',i4,' ibnd',i4,          ' solve_e: root not converged "
                       "',es10.3)",
                       ik, nocc + 1, anorm);
        buffers::save_buffer(std::span<const cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                             units_ph::iudwf, nrec);
        const double weight = kpoint_set::wk(ikk);
        if (noncolin) {
          incdrhoscf_nc(
              fview<cplx, 2>(&dvscfout(1, 1, ipol), nnr, ns), weight, ik,
              fview<cplx, 4>(&dbecsum_nc(1, 1, 1, 1, ipol), nhm, nhm, nat, spin_layout::nspin),
              dpsi.view());
        } else {
          const int cs = spin_layout::current_spin;
          incdrhoscf(fview<cplx, 1>(&dvscfout(1, cs, ipol), nnr), weight, ik,
                     fview<cplx, 2>(&dbecsum(1, 1, cs, ipol), nhm * (nhm + 1) / 2, nat),
                     dpsi.view());
        }
      }
    }
    if (noncolin)
      mp::mp_sum(dbecsum_nc, mp_bands::bgrp_comm);
    else
      mp::mp_sum(dbecsum, mp_bands::bgrp_comm);
    if (dual) {
      farray<cplx, 1> smooth(std::max(nnrs, 1));
      for (int ipol = 1; ipol <= 3; ++ipol)
        for (int is = 1; is <= ns; ++is) {
          // The copy is needed because source and target are the same column of dvscfout, whose
          // first nnrs entries hold the smooth-grid density.
          std::copy_n(&dvscfout(1, is, ipol), nnrs, smooth.data());
          cinterpolate(column(dvscfout, is, ipol), smooth.view(), 1);
        }
    }
    if (noncolin && okvan) set_dbecsum_nc(dbecsum_nc.view(), dbecsum.view(), 3);
    // Must precede the pool sum, since a pool adds the augmentation of its own k points.
    if (okvan) addusddense(dvscfout.view(), dbecsum.view());
    mp::mp_sum(dvscfout, mp_pools::pool_cross_comm);
    if (okpaw) {
      mp::mp_sum(dbecsum, mp_pools::pool_cross_comm);
      // The band sums hold half the projector-sum change.
      for (std::size_t i = 0; i < dbecsum.size(); ++i) dbecsum.data()[i] *= 2.0;
    }
    // The three field directions are symmetrized together, because a rotation mixes them.
    psyme(dvscfout.view());
    if (noncolin && noncollin_module::domag) psym_dmage(dvscfout.view());
    if (okpaw) paw_field_symmetrize(dbecsum);
    for (int ipol = 1; ipol <= 3; ++ipol) {
      if (!blank(output::fildrho))
        davcio_drho(fview<cplx, 2>(&dvscfout(1, 1, ipol), nnr, ns), units_ph::lrdrho,
                    units_ph::iudrho, ipol, +1);
      // The density has gone to its file before this line replaces it by the potential. Unlike the
      // call in solve_linter no core change is passed, as a field displaces no atoms.
      dv_of_drho(fview<cplx, 2>(&dvscfout(1, 1, ipol), nnr, ns), false);
    }

    // The mixing vector holds the grid points of this process only (not the padding); PAW: the
    // projector sums of this process's block follow the grid points.
    const long nloc = long(dfft.my_npp) * dfft.plane_size;
    // With nloc = 1000, one spin component and 50 projector sums in PAW, nblk is 3000 and nmixc
    // 3050; counted in doubles, nmix is 6100.
    const long nblk = nloc * ns * 3;
    const long nmixc = nblk + (okpaw ? ndim_paw : 0);
    std::vector<cplx> mix_out(static_cast<std::size_t>(nmixc)), mix_in(mix_out.size());
    for (int ipol = 1; ipol <= 3; ++ipol)
      for (int is = 1; is <= ns; ++is) {
        const long off = nloc * ((is - 1) + long(ns) * (ipol - 1));
        std::copy_n(&dvscfout(1, is, ipol), nloc, mix_out.data() + off);
        std::copy_n(&dvscfin(1, is, ipol), nloc, mix_in.data() + off);
      }
    if (okpaw) {
      std::vector<cplx> tail(static_cast<std::size_t>(nproj));
      // With npot 0 the block lands at the start of tail, and just its ndim_paw values are copied
      // behind the grid points.
      setmixout(0, nproj, tail, {}, std::span<cplx>(dbecsum.data(), dbecsum.size()), ndim_paw, -1);
      std::copy_n(tail.begin(), ndim_paw, mix_out.begin() + nblk);
      std::copy(dbec_mixin.begin(), dbec_mixin.end(), mix_in.begin() + nblk);
    }
    // mix_potential works on real numbers, and std::complex guarantees that real and imaginary
    // part lie next to each other, so the length doubles and the casts below are valid.
    const int nmix = static_cast<int>(2 * nmixc);
    const double alpha = cp::alpha_mix[static_cast<std::size_t>(kter - 1)];
    mix_potential(nmix, fview<double, 1>(reinterpret_cast<double*>(mix_out.data()), nmix),
                  fview<double, 1>(reinterpret_cast<double*>(mix_in.data()), nmix), alpha, dr2,
                  3.0 * cp::tr2_ph, kter, cp::nmix_ph, cp::mixing_file, cp::scf_converged);
    for (int ipol = 1; ipol <= 3; ++ipol)
      for (int is = 1; is <= ns; ++is) {
        const long off = nloc * ((is - 1) + long(ns) * (ipol - 1));
        std::copy_n(mix_in.data() + off, nloc, &dvscfin(1, is, ipol));
        std::copy_n(mix_out.data() + off, nloc, &dvscfout(1, is, ipol));
      }
    if (okpaw) {
      // The next input projector sums: this block kept, the whole gathered over the band group.
      dbec_mixin.assign(mix_in.begin() + nblk, mix_in.end());
      std::vector<cplx> tail(static_cast<std::size_t>(nproj));
      std::copy(dbec_mixin.begin(), dbec_mixin.end(), tail.begin());
      setmixout(0, nproj, tail, {}, std::span<cplx>(dbecsum.data(), dbecsum.size()), ndim_paw, +1);
    }
    check_all_convt(cp::scf_converged);
    if (dual)
      for (int ipol = 1; ipol <= 3; ++ipol)
        for (int is = 1; is <= ns; ++is)
          cinterpolate(column(dvscfin, is, ipol), column(dvscfins, is, ipol), -1);
    // The change of the one-centre coefficients of the mixed projector sums, then int3.
    if (okpaw)
      paw_onecenter::paw_dpotential(dbecsum.view(), becsum_gs.view(), phus::int3_paw.view(), 3);
    newdq(dvscfin.view(), 3);

    mp::mp_sum(ltaver, mp_pools::pool_cross_comm);
    mp::mp_sum(lintercall, mp_pools::pool_cross_comm);
    const double averlt = lintercall > 0 ? double(ltaver) / lintercall : 0.0;
    edit::writef(o,
                 "(/,5x,\" iter # \",i3,\" total cpu time :\",f8.1,       \" secs   av.it.: "
                 "\",f5.1)",
                 kter, get_clock("VIBRAX"), averlt);
    // Done after the convergence test, which compared the sum over three directions with 3 tr2_ph;
    // the next thresh uses the value per direction.
    dr2 /= 3.0;
    edit::writef(o, "(5x,' thresh=',es10.3, ' alpha_mix = ',f6.3,       ' |ddv_scf|^2 = ',es10.3 )",
                 thresh, alpha, dr2);
    units::flush(o);
    if (check_stop::check_stop_now()) stop_smoothly_ph(false);
    if (cp::scf_converged) break;
  }

  if (own_becp) becmod::deallocate_bec_type(becmod::becp);
  dffts.use_tg = tg_saved;
  stop_clock("solve_e");
}

// Builds the dielectric tensor from the scalar products of the bare terms and the dpsi of the
// frequency just solved, symmetrizes it and converts it to a polarizability. It overwrites dvpsi
// and dpsi.
void polariz(double omega, int iu) {
  start_clock("polariz");
  const int o = io_roles.out_unit;
  farray<double, 2> t(3, 3);
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  const int nksq = qpoint::nksq;
  const long nrow = dvpsi.extent(1);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qpoint::ikks(ik);
    const double w = kpoint_set::wk(ikk);
    const int nocc = control_lr::nbnd_occ(ikk);
    for (int i = 1; i <= 3; ++i) {
      buffers::get_buffer(std::span<cplx>(dvpsi.data(), dvpsi.size()), units_ph::lrebar,
                          units_ph::iuebar, (i - 1) * nksq + ik);
      for (int j = 1; j <= 3; ++j) {
        buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                            units_ph::iudwf, (j - 1) * nksq + ik);
        for (int n = 1; n <= nocc; ++n) {
          double re = 0.0;
          const cplx* a = &dvpsi(1, n);
          const cplx* b = &dpsi(1, n);
          // The sum covers the full first extent, both spinor halves and the entries beyond npw,
          // so those must be zero in the records. The imaginary part is dropped.
          for (long g = 0; g < nrow; ++g) re += (std::conj(a[g]) * b[g]).real();
          // Weight 2, volume 200 and re = -0.5 add 4 * 2 * 4 pi / 200 * 0.5, about 0.251.
          t(i, j) -= 4.0 * w * fpi / cell_base::omega * re;
        }
      }
    }
  }
  // Plane waves are spread over the band group and k points over the pools. Both sums must come
  // before the unit matrix is added, which would otherwise be counted once per process.
  mp::mp_sum(std::span<double>(t.data(), 9), mp_bands::bgrp_comm);
  mp::mp_sum(std::span<double>(t.data(), 9), mp_pools::pool_cross_comm);
  symme::crys_to_cart(t.view());
  symme::symmatrix(t.view());
  for (int i = 1; i <= 3; ++i) t(i, i) += 1.0;
  // The tensor form treats every element alike (for a diagonal tensor: the scalar formula on the
  // diagonal, zero elsewhere).
  clausius_mossotti(t.view(), cell_base::omega);
  edit::writef(o, "(/,10x,\"Polarizability in cartesian axis at frequency \",f5.2,/)", omega);
  for (int j = 1; j <= 3; ++j)
    edit::writef(o, "(10x,\"(\",3f18.9,\" )\")", t(1, j), t(2, j), t(3, j));
  // polar has to be filled before write_polariz, which prints from it, and done_iu is set before
  // the restart file is written.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) fq::polar(i, j, iu) = t(i, j);
  write_polariz(iu);
  disp::done_iu(iu) = true;
  int ierr = 0;
  ph_restart::ph_writefile("polarization", 0, iu, ierr);
  stop_clock("polariz");
}

// Prints a stored tensor without computing it, so it serves polariz and summarize_fpol alike.
void write_polariz(int iu) {
  const int o = io_roles.out_unit;
  edit::writef(o, "(2(/),30x,\" Frequency \",f10.5, \"i Ry\" )", fq::fiu(iu));
  edit::writef(o, "(2(/),30x,\" Cartesian axis \" )");
  edit::writef(o, "(/,5x,\"Polarizability (a.u.)^3\",20x,\"Polarizability (A^3)\")");
  for (int i = 1; i <= 3; ++i)
    edit::writef(o, "(3f10.2,5x,3f14.4)", fq::polar(i, 1, iu), fq::polar(i, 2, iu),
                 fq::polar(i, 3, iu), fq::polar(i, 1, iu) * bohr3_to_angstrom3,
                 fq::polar(i, 2, iu) * bohr3_to_angstrom3,
                 fq::polar(i, 3, iu) * bohr3_to_angstrom3);
}

// Goes from the highest index down and skips frequencies without done_iu, the flag polariz sets
// once their entries of polar are filled.
void summarize_fpol() {
  for (int iu = fq::nfreq; iu >= 1; --iu)
    if (disp::done_iu(iu)) write_polariz(iu);
}

}  // namespace sorvane
