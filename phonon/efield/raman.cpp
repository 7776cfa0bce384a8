// The finite-difference term of the Raman step, its dielectric-tensor check and the entry point
// (see raman.hpp).
#include "phonon/efield/raman.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/ccgdiagg.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/rotate_wfc.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/ph_stop.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/efield/dvpsi_e.hpp"
#include "phonon/efield/phescf.hpp"
#include "phonon/efield/raman_steps.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/dv_of_drho.hpp"
#include "response/lr_state.hpp"
#include "response/perturbations.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symme.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
namespace cp = control_ph;
constexpr double fpi = 4.0 * std::numbers::pi;

// S(nocc, nocc) = A^H B over the first npw rows, summed over the plane-wave group.
void overlap(const cplx* a, const cplx* b, int lda, int npw, int nocc, farray<cplx, 2>& s) {
  const cplx one{1.0, 0.0}, zero{};
  // A process without plane waves still has to clear s and join the sum below: the sum is
  // collective, and leftover values would spoil the result on the other processes.
  if (npw > 0)
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nocc, nocc, npw, &one, a, lda, b, lda,
                &zero, s.data(), nocc);
  else
    s.fill(cplx{});
  mp::mp_sum(std::span<cplx>(s.data(), s.size()), mp_bands::bgrp_comm);
}

// C(:, 1..nocc) += alpha A(:, 1..nocc) S over the first npw rows.
void add_rotated(cplx alpha, const cplx* a, const farray<cplx, 2>& s, int lda, int npw, int nocc,
                 cplx* c) {
  const cplx one{1.0, 0.0};
  // S is already summed over the plane-wave group, so each process updates its own rows and needs
  // no further communication.
  if (npw > 0)
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, nocc, nocc, &alpha, a, lda,
                s.data(), nocc, &one, c, lda);
}

// out(:) += FFT of [v(r) psi(r)] over the plane waves of the current k point.
void add_vpsi(const cplx* psi, const cplx* v, int nnrs, fview<cplx, 2> auxr, cplx* out, long nrow) {
  // The product goes through real space: psi is transformed into auxr, multiplied there by the
  // potential and transformed back onto out. auxr is scratch, while out keeps its content, so
  // callers clear it first unless they want the sum. The cast is there because cft_wave takes a
  // non-const view in both directions.
  cft_wave(fview<cplx, 1>(const_cast<cplx*>(psi), nrow), auxr, +1);
  for (int r = 1; r <= nnrs; ++r) auxr(r, 1) *= v[r - 1];
  cft_wave(fview<cplx, 1>(out, nrow), auxr, -1);
}

// Kinetic energies |k + G|^2 * tpiba2 for the plane waves in igk. The k point is an argument
// because the finite differences move it while igk stays fixed; this must be called again after
// every move.
void set_kinetic(const std::array<double, 3>& xk) {
  const int npw = kpoint_basis::npw;
  for (int ig = 1; ig <= npw; ++ig) {
    double s = 0.0;
    for (int i = 1; i <= 3; ++i) s += std::pow(xk[i - 1] + gvect::g(i, kpoint_basis::igk(ig)), 2);
    kpoint_basis::g2kin(ig) = s * cell_base::tpiba2;
  }
}

void read_igk(const char* routine) {
  const int ios = file_units::read_items(units_ph::iuigkq, kpoint_basis::npw, kpoint_basis::igk);
  if (ios != file_units::ios_ok) errore(routine, "reading igk", std::abs(ios));
  // At q = 0 the response k point is the k point itself, so both plane-wave counts agree.
  eqv::npw_kq = kpoint_basis::npw;
}

void read_evc(int ikk) {
  auto& evc = wavefunctions_module::evc;
  const long nword = units_ph::lrwfc;
  buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, units_ph::iuwfc, ikk);
}

std::array<double, 3> xk_of(int ikk) {
  return {kpoint_set::xk(1, ikk), kpoint_set::xk(2, ikk), kpoint_set::xk(3, ikk)};
}

// With these flags down, dvpsi_e computes the field perturbation instead of reading back one that
// was stored for a different k point.
void clear_field_perturbations() {
  auto& on_file = units_ph::this_pcxpsi_is_on_file;
  std::fill_n(on_file.data(), on_file.size(), false);
}

}  // namespace

raman_becp::raman_becp() {
  // An existing becp with room for nbnd bands is used as it is. A missing or smaller one is
  // replaced, and own tells the destructor to release the replacement; the earlier content does
  // not come back.
  own =
      becmod::becp.held == becmod::bec_type::held_array::none || becmod::becp.nbnd < band_set::nbnd;
  if (own) {
    becmod::deallocate_bec_type(becmod::becp);
    becmod::allocate_bec_type(uspp::nkb, band_set::nbnd, becmod::becp, mp_bands::bgrp_comm);
  }
}

raman_becp::~raman_becp() {
  if (own) becmod::deallocate_bec_type(becmod::becp);
}

void check_raman_case() {
  if (uspp::okvan) errore("raman", "Ultrasoft pseudopotentials not implemented", 1);
  if (spin_layout::lsda) errore("raman", " spin-polarized case not implemented", 1);
  if (band_set::smearing_on || !qpoint::lgamma) errore("raman", "called in the wrong case", 1);
}

void set_dvscf(fview<cplx, 2> dvscf) {
  if (blank(output::fildrho)) errore("set_dvscf", "where is fildrho?", 1);
  const int nnr = fft_base::dfft_dense.nnr, nnrs = fft_base::dffts.nnr;
  const int ns = spin_layout::nspin_mag;
  farray<cplx, 2> dv(nnr, ns);
  for (int ipol = 1; ipol <= 3; ++ipol) {
    // Reads back the densities that solve_e stored, one record per direction, and turns each into
    // its potential in the same array. Only the first component goes to dvscf, brought to the
    // smooth grid when the two grids differ.
    davcio_drho(dv.view(), units_ph::lrdrho, units_ph::iudrho, ipol, -1);
    dv_of_drho(dv.view(), false);
    if (gvecs::smooth_differs)
      cinterpolate(dv.column(1), dvscf.column(ipol), -1);
    else
      std::copy_n(&dv(1, 1), nnrs, &dvscf(1, ipol));
  }
}

void hdiag(int max_iter, double& avg_iter, const std::array<double, 3>& xk, double* et) {
  namespace ops = band_operators;
  const int npw = kpoint_basis::npw, npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  // Projectors and kinetic energies have to belong to xk before the Hamiltonian is applied. They
  // stay at this k point on return, which the linear solver relies on and the caller later has to
  // undo.
  if (uspp::nkb > 0) init_us_2(npw, kpoint_basis::igk.view(), xk, uspp::vkb.view());
  set_kinetic(xk);
  std::vector<double> h_prec(static_cast<std::size_t>(npwx), 1.0);
  for (int ig = 1; ig <= npw; ++ig)
    h_prec[static_cast<std::size_t>(ig - 1)] = std::max(1.0, kpoint_basis::g2kin(ig));
  std::vector<int> btype(static_cast<std::size_t>(nbnd), 1);
  auto& evc = wavefunctions_module::evc;
  int notconv = 0, ntry = 0;
  do {
    // The first pass starts directly from the bands in evc. Each retry first diagonalizes within
    // the space they span, which counts as one iteration in the average.
    if (ntry > 0) {
      rotate_wfc(npwx, npw, nbnd, gvect::first_nonzero_g, nbnd, evc.data(), 1, false, evc.data(),
                 et, ops::h_psi, ops::s_psi);
      avg_iter += 1.0;
    }
    double cg_iter = 0.0;
    ccgdiagg(npwx, npw, nbnd, 1, evc.data(), et, btype.data(), h_prec.data(), ramanm::eth_ns,
             max_iter, true, notconv, cg_iter, ops::h_1psi, ops::s_1psi);
    avg_iter += cg_iter;
    ++ntry;
  } while (notconv > 0 && ntry < 6);
}

void pcgreen(double& avg_iter, double thresh, int ik, const double* e) {
  const int ikk = qpoint::ikks(ik);
  const int npw = kpoint_basis::npw, npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  const int nocc = control_lr::nbnd_occ(ikk);
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  // dvpsi <- psi <psi|dvpsi> - dvpsi = -Pc dvpsi.
  farray<cplx, 2> p(nocc, nocc);
  // The overlap is taken before the sign flip below. For dvpsi = c psi + r, with r orthogonal to
  // the bands, the flip gives -c psi - r and adding psi c leaves -r.
  overlap(evc.data(), dvpsi.data(), npwx, npw, nocc, p);
  for (int n = 1; n <= nocc; ++n)
    for (int ig = 1; ig <= npwx; ++ig) dvpsi(ig, n) = -dvpsi(ig, n);
  add_rotated(cplx{1.0, 0.0}, evc.data(), p, npwx, npw, nocc, dvpsi.data());
  farray<double, 2> h_diag(npwx, nbnd);
  // Rows beyond npw and columns beyond the occupied bands stay zero.
  h_diag.fill(0.0);
  for (int n = 1; n <= nocc; ++n)
    for (int ig = 1; ig <= npw; ++ig)
      h_diag(ig, n) = 1.0 / std::max(1.0, kpoint_basis::g2kin(ig) / eqv::eprec(n, ik));
  int lter = 0;
  bool conv_root = false;
  double anorm = 0.0;
  // dpsi holds the caller's starting guess on entry and the solution on return. The eigenvalues in
  // e must belong to the same k point as evc, g2kin and vkb.
  cgsolve_all(ch_psi_all, cg_psi, fview<const double, 1>(e, nbnd), dvpsi.view(), dpsi.view(),
              h_diag.view(), npwx, npw, thresh, ik, lter, conv_root, anorm, nocc, 1);
  avg_iter += lter;
  // Missing the threshold is only reported; the last solution is used.
  if (!conv_root)
    edit::writef(io_roles.out_unit,
                 "(5x,'kpoint',i4,' ibnd',i4, ' pcgreen: root not converged',es10.3)", ik, nocc + 1,
                 anorm);
}

void solve_e_nscf(double& avg_iter, double thresh, int ik, int ipol, fview<const cplx, 2> dvscf,
                  fview<cplx, 2> auxr) {
  const int ikk = qpoint::ikks(ik), nksq = qpoint::nksq;
  const int nocc = control_lr::nbnd_occ(ikk), nnrs = fft_base::dffts.nnr;
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  dpsi.fill(cplx{});
  // The bare perturbation is recomputed at the shifted k point, not read back.
  clear_field_perturbations();
  // dvpsi_e puts the bare term into dvpsi and the loop below adds the potential term to it, so
  // this order matters.
  dvpsi_e(ik, ipol);
  // Set again after dvpsi_e, so that the solver surely works with the kinetic energies of the k
  // point now stored in kpoint_set, which the caller has shifted.
  set_kinetic(xk_of(ikk));
  const long nrow = evc.extent(1);
  for (int n = 1; n <= nocc; ++n)
    add_vpsi(&evc(1, n), &dvscf(1, ipol), nnrs, auxr, &dvpsi(1, n), nrow);
  // The self-consistent response at the unshifted k point serves as the starting guess; for a
  // small step it is close to the solution.
  buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf, units_ph::iudwf,
                      (ipol - 1) * nksq + ik);
  pcgreen(avg_iter, thresh, ik, &band_set::et(1, ikk));
  // Cleared once more so that no later call reads back a perturbation made at the shifted k point.
  clear_field_perturbations();
}

void dhdrhopsi() {
  start_clock("dhdrhopsi");
  const int o = io_roles.out_unit;
  edit::writef(o, "(/5x,'Derivative coefficient:',f10.6,  '    Threshold:',1pe9.2)", ramanm::dek,
               ramanm::eth_ns);
  // The factor 1 / (2 h) of a central difference with h = dek * tpiba: dek = 0.001 and tpiba = 0.5
  // give f = 1000.
  const double f = 0.5 / (ramanm::dek * cell_base::tpiba);
  const int nnrs = fft_base::dffts.nnr, nksq = qpoint::nksq;
  const int npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  auto& dffts = fft_base::dffts;
  const bool tg_saved = dffts.use_tg;
  // The work arrays have the size of the plain smooth grid, so task-group transforms are turned
  // off here and the setting is restored at the end.
  dffts.use_tg = false;
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;
  const long nrow = evc.extent(1);

  farray<cplx, 2> dvscf(std::max(nnrs, 1), 3), auxr(std::max(nnrs, 1), 1);
  set_dvscf(dvscf.view());
  const raman_becp becp_guard;
  // One block for each of the six distinct pairs of directions. It collects T1 and then T2 for one
  // k point at a time.
  farray<cplx, 3> x(npwx, nbnd, 6);
  farray<cplx, 2> psi0(evc.extent(1), nbnd), dpsi_a(evc.extent(1), nbnd), y(evc.extent(1), nbnd);
  std::vector<double> et0(static_cast<std::size_t>(nbnd));
  double avg1 = 0.0, avg2 = 0.0;
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qpoint::ikks(ik);
    // With a single k point, igk and the bands are already in memory.
    if (nksq > 1) {
      read_igk("dhdrhopsi");
      read_evc(ikk);
    }
    const int npw = kpoint_basis::npw, nocc = control_lr::nbnd_occ(ikk);
    farray<cplx, 2> s(nocc, nocc);
    x.fill(cplx{});
    // The shifted solves overwrite the k point, eigenvalues, becp1 and bands of the module state,
    // so all of these are saved here and put back after T1.
    const auto xk0 = xk_of(ikk);
    std::copy_n(&band_set::et(1, ikk), nbnd, et0.data());
    becmod::bec_type becp_saved;
    becmod::allocate_bec_type(uspp::nkb, nbnd, becp_saved);
    becmod::beccopy(phus::becp1(ik), becp_saved, uspp::nkb, nbnd);
    std::copy_n(evc.data(), evc.size(), psi0.data());

    // T1: central difference in k of the response, carried back to the unshifted gauge.
    for (int a = 1; a <= 3; ++a)
      for (int sgn : {-1, 1}) {
        std::array<double, 3> xk = xk0;
        for (int i = 1; i <= 3; ++i) xk[i - 1] += sgn * ramanm::dek * cell_base::at(i, a);
        // The shifted point also goes into kpoint_set, because solve_e_nscf takes its k point from
        // there.
        for (int i = 1; i <= 3; ++i) kpoint_set::xk(i, ikk) = xk[i - 1];
        // Each shifted diagonalization starts from the unshifted bands, not from those of the
        // previous shift.
        std::copy_n(psi0.data(), psi0.size(), evc.data());
        hdiag(20, avg1, xk, &band_set::et(1, ikk));
        // becp1 has to match the shifted bands before the field perturbation is built from them.
        becmod::calbec(npw, std::as_const(uspp::vkb).view(), std::as_const(evc).view(),
                       phus::becp1(ik));
        for (int b = 1; b <= 3; ++b) {
          solve_e_nscf(avg2, ramanm::eth_ns, ik, b, dvscf.view(), auxr.view());
          // The diagonalization leaves phases and rotations among degenerate bands arbitrary. If
          // the shifted bands and their responses both turn by a unitary U, this overlap turns by
          // its adjoint, so dpsi * s is unchanged and the two sides of the difference can be
          // subtracted.
          overlap(evc.data(), psi0.data(), int(nrow), npw, nocc, s);
          // The sign of the shift makes the two passes a difference. Pair (1, 2) receives both a =
          // 1, b = 2 and a = 2, b = 1, whereas (1, 1) is reached once per shift and therefore gets
          // weight 2.
          const cplx c = cplx{0.0, sgn * f * (a == b ? 2.0 : 1.0)};
          add_rotated(c, dpsi.data(), s, int(nrow), npw, nocc, &x(1, 1, pair_component(a, b)));
        }
      }
    // Written before T2 is added, because dielec_test needs T1 alone.
    for (int p = 1; p <= 6; ++p)
      io_files::davcio(std::span<cplx>(&x(1, 1, p), std::size_t(npwx) * nbnd), units_ph::lrd2w,
                       units_ph::iud2w, (p - 1) * nksq + ik, +1);
    for (int i = 1; i <= 3; ++i) kpoint_set::xk(i, ikk) = xk0[i - 1];
    std::copy_n(et0.data(), nbnd, &band_set::et(1, ikk));
    becmod::beccopy(becp_saved, phus::becp1(ik), uspp::nkb, nbnd);
    becmod::deallocate_bec_type(becp_saved);
    std::copy_n(psi0.data(), psi0.size(), evc.data());
    // The shifted diagonalizations left projectors and kinetic energies of another k point behind,
    // so both are rebuilt for the original one.
    if (uspp::nkb > 0) init_us_2(npw, kpoint_basis::igk.view(), xk0, uspp::vkb.view());
    set_kinetic(xk0);

    // T2: the first-order potential acting on the responses, with its occupied-manifold part.
    std::array<farray<cplx, 2>, 3> v;
    for (int a = 1; a <= 3; ++a) {
      dvpsi.fill(cplx{});
      for (int n = 1; n <= nocc; ++n)
        add_vpsi(&evc(1, n), &dvscf(1, a), nnrs, auxr.view(), &dvpsi(1, n), nrow);
      // Sized anew for each k point, since the number of occupied bands may differ.
      v[a - 1] = farray<cplx, 2>(nocc, nocc);
      overlap(evc.data(), dvpsi.data(), int(nrow), npw, nocc, v[a - 1]);
      // The negative sign lets add_rotated subtract the occupied part below with a coefficient of
      // +1.
      for (long i = 0; i < v[a - 1].size(); ++i) v[a - 1].data()[i] = -v[a - 1].data()[i];
    }
    for (int a = 1; a <= 3; ++a) {
      buffers::get_buffer(std::span<cplx>(dpsi_a.data(), dpsi_a.size()), units_ph::lrdwf,
                          units_ph::iudwf, (a - 1) * nksq + ik);
      for (int b = 1; b <= 3; ++b) {
        // y becomes dV_b dpsi_a - dpsi_a <psi|dV_b|psi>. It is cleared first because both steps
        // add to it.
        y.fill(cplx{});
        for (int n = 1; n <= nocc; ++n)
          add_vpsi(&dpsi_a(1, n), &dvscf(1, b), nnrs, auxr.view(), &y(1, n), nrow);
        add_rotated(cplx{1.0, 0.0}, dpsi_a.data(), v[b - 1], int(nrow), npw, nocc, y.data());
        // The same weighting as in T1, so that the two terms share one normalization for diagonal
        // and mixed pairs.
        const double w = a == b ? 2.0 : 1.0;
        cplx* xp = &x(1, 1, pair_component(a, b));
        // x has npwx rows per band while the other blocks have nrow, so its elements are addressed
        // with their own stride.
        for (int n = 1; n <= nocc; ++n)
          for (int ig = 1; ig <= npw; ++ig) xp[(n - 1) * long(npwx) + ig - 1] += w * y(ig, n);
      }
    }
    // Projection on the empty manifold.
    for (int p = 1; p <= 6; ++p) {
      // Subtracts psi <psi|x>, which leaves the part of T1 + T2 orthogonal to the occupied bands.
      // That part goes to a separate file from T1 alone.
      overlap(evc.data(), &x(1, 1, p), npwx, npw, nocc, s);
      add_rotated(cplx{-1.0, 0.0}, evc.data(), s, npwx, npw, nocc, &x(1, 1, p));
      io_files::davcio(std::span<cplx>(&x(1, 1, p), std::size_t(npwx) * nbnd), units_ph::lrchf,
                       units_ph::iuchf, (p - 1) * nksq + ik, +1);
    }
  }
  int nk_total = nksq;
  // Iterations and k points are both summed over the pools before dividing, which gives an average
  // per k point of the whole set.
  mp::mp_sum(avg1, mp_pools::pool_cross_comm);
  mp::mp_sum(avg2, mp_pools::pool_cross_comm);
  mp::mp_sum(nk_total, mp_pools::pool_cross_comm);
  avg1 /= std::max(nk_total, 1);
  avg2 /= std::max(nk_total, 1);
  // Each k point has 6 diagonalizations (3 directions, 2 signs) and 18 linear solves (those times
  // 3 fields).
  edit::writef(o, "(5x,'Non-scf  u_k: avg # of iterations =',0pf5.1 )", avg1 / 6.0);
  edit::writef(o, "(5x,'Non-scf Du_k: avg # of iterations =',0pf5.1 )", avg2 / 18.0);
  dffts.use_tg = tg_saved;
  // Runs after the k loop because it reads the T1 records of every k point.
  dielec_test();
  stop_clock("dhdrhopsi");
}

std::array<double, 9> dielec_test() {
  const int nksq = qpoint::nksq, npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  auto& evc = wavefunctions_module::evc;
  auto& dpsi = eqv::dpsi;
  std::array<double, 9> e{};
  // eps is a view of e, so the sums over processes and the symmetrization below act on the same
  // nine numbers.
  fview<double, 2> eps(e.data(), 3, 3);
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int ikk = qpoint::ikks(ik);
    if (nksq > 1) {
      read_igk("dielec_test");
      read_evc(ikk);
    }
    const int npw = kpoint_basis::npw, nocc = control_lr::nbnd_occ(ikk);
    const double w = -kpoint_set::wk(ikk) * fpi / cell_base::omega;
    for (int p = 1; p <= 6; ++p) {
      const auto [a, b] = component_pair(p);
      // The record covers npwx * nbnd elements, and dpsi may be larger, so the rest is cleared
      // first.
      dpsi.fill(cplx{});
      io_files::davcio(std::span<cplx>(dpsi.data(), std::size_t(npwx) * nbnd), units_ph::lrd2w,
                       units_ph::iud2w, (p - 1) * nksq + ik, -1);
      double t = 0.0;
      for (int n = 1; n <= nocc; ++n)
        for (int ig = 1; ig <= npw; ++ig)
          t += 2.0 * w * (std::conj(evc(ig, n)) * dpsi(ig, n)).real();
      // Six stored pairs fill nine elements: a mixed pair goes to both sides of the diagonal.
      eps(a, b) += t;
      if (a != b) eps(b, a) += t;
    }
  }
  mp::mp_sum(std::span<double>(e), mp_bands::bgrp_comm);
  mp::mp_sum(std::span<double>(e), mp_pools::pool_cross_comm);
  // The components refer to lattice directions up to here; they are taken to Cartesian axes before
  // the tensor is symmetrized.
  symme::crys_to_cart(eps);
  symme::symmatrix(eps);
  // The unit matrix is added after the sums and the change of axes. Added earlier, it would be
  // counted once per process and altered by the transformation.
  for (int i = 1; i <= 3; ++i) eps(i, i) += 1.0;
  const int o = io_roles.out_unit;
  edit::writef(o, "(/,10x,'Dielectric constant from finite-differences',/)");
  for (int j = 1; j <= 3; ++j)
    edit::writef(o, "(10x,'(',3f18.9,' )')", eps(1, j), eps(2, j), eps(3, j));
  // Replaces the dielectric tensor held in efield_mod with the finite-difference one.
  std::copy(e.begin(), e.end(), efield_mod::epsilon.data());
  return e;
}

void raman() {
  check_raman_case();
  if (cp::epsil && !cp::scf_converged) errore("raman", "epsil calcul. not converged", 1);
  const int o = io_roles.out_unit;
  // Code -10 means the records of dhdrhopsi are taken from an earlier run.
  if (cp::recover_code_read == -10) {
    edit::writef(o, "(/,5x,'Skipping computation of Pc [DH,Drho] |psi> ')");
  } else {
    edit::writef(o, "(/,5x,'Computing Pc [DH,Drho] |psi> ')");
    dhdrhopsi();
  }
  if (ramanm::done_elop)
    summarize_elopt();
  else if (ramanm::elop)
    el_opt();
  if (ramanm::lraman) {
    edit::writef(o, "(/,5x,'Computing Second order response ')");
    dvpsi_e2();
    solve_e2();
    // An unconverged cycle simply ends: the tensor comes from its last solutions.
    raman_mat();
    // Set before the status call, and it also keeps phescf from asking for this tensor again.
    ramanm::done_lraman = true;
    int ierr = 0;
    ph_restart::ph_writefile("tensors", 0, 0, ierr);
  }
}

}  // namespace sorvane
