// The polarizability at imaginary frequencies (see solve_e_fpol.hpp).
#include "phonon/efield/solve_e_fpol.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/ph_stop.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/efield/dielec.hpp"
#include "phonon/efield/dvpsi_e.hpp"
#include "phonon/efield/gmressolve_all.hpp"
#include "phonon/efield/phescf.hpp"
#include "phonon/efield/syme.hpp"
#include "phonon/efield/zstar_us.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/scf/kq_pair.hpp"
#include "phonon/scf/mix_potential.hpp"
#include "phonon/scf/response_cycle.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/dv_of_drho.hpp"
#include "response/incdrhoscf.hpp"
#include "response/lr_state.hpp"
#include "response/newdq.hpp"
#include "response/paw_dpotential.hpp"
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

// Clausius-Mossotti element by element: every element above 1e-4 becomes
// 3 Omega / (4 pi) (a - 1) / (a + 2); the others are left as they are.
void clausius_mossotti(fview<double, 2> a, double omega_cell) {
  // The bound keeps an off-diagonal element that is zero at 0; converted, it would become 3 Omega
  // / (4 pi) (-1/2). An element equal to 4 becomes 3 Omega / (4 pi) 3/6, about 0.119 Omega.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i)
      if (a(i, j) > 1.0e-4) a(i, j) = 3.0 * omega_cell / fpi * (a(i, j) - 1.0) / (a(i, j) + 2.0);
}

}  // namespace

// At omega = 0.2 the result is 1. At omega = 2 with g2kin = 10, eprec = 2 and e_n = 0.5, x is 5 -
// 0.5 = 4.5 and the result is 1 / (4.5 - 2i). The lower bound lies just above the double 0.05, so
// omega = 0.05 still takes the preconditioned branch, while omega = 1 does not.
cplx fpol_h_diag(double omega, double g2kin, double eprec, double e_n) {
  // The complex preconditioner serves small and large frequencies only.
  if (std::abs(omega) >= 0.05000000074505806 && std::abs(omega) <= 1.0) return cplx(1.0);
  // The floor of 1 gives plane waves with g2kin below eprec one common value for a band.
  const double x = std::max(1.0, g2kin / eprec) - e_n;
  // The imaginary part is -omega because the solver works with the energies e_n + i omega, which
  // enter the operator with a minus sign.
  return 1.0 / cplx(x, -omega);
}

// One iteration builds the right-hand side for each k point and field direction, solves for dpsi,
// sums the response density into dvscfout, symmetrizes it, turns it in place into a potential and
// mixes that potential with the input of the next iteration. The loop ends on convergence or after
// niter_ph iterations, without an error in the second case, so the caller has to look at
// control_ph::scf_converged.
void solve_e_fpol(double omega) {
  if (spin_layout::lsda) errore("solve_e_fpol", " LSDA not implemented", 1);
  start_clock("solve_e");
  const int o = io_roles.out_unit;
  const int nnr = fft_base::dfft_dense.nnr;
  const int ns = spin_layout::nspin_mag;
  const bool noncolin = noncollin_module::noncolin;
  const bool okpaw = paw_variables::paw_enabled;
  const int npol = noncolin ? 2 : 1;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, nksq = qpoint::nksq;
  const int nks = kpoint_set::nks;

  // The 3 is the number of perturbations solved together, one per field direction; the last index
  // of dvscfout is that direction.
  response_cycle rc(3);
  auto& dvscfout = rc.dvscfout;
  auto& dbecsum = rc.dbecsum;
  // The second spinor component of a band starts at row npwx + 1, not at npw + 1.
  farray<cplx, 2> h_diag(npwx * npol, nbnd);
  // Columns run over the whole k-point list and are picked with ikk below, not with the response
  // index ik. The lower limit of 1 keeps a column when nks is 0.
  farray<cplx, 2> etc(nbnd, std::max(nks, 1));
  for (int ik = 1; ik <= nks; ++ik)
    for (int n = 1; n <= nbnd; ++n) etc(n, ik) = cplx(band_set::et(n, ik), omega);
  // These are references to shared module arrays: dvpsi_e receives just (ik, ipol) and leaves its
  // right-hand side in eqv::dvpsi, where the steps after it continue to work on it.
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  auto& dpsi = eqv::dpsi;

  // No restart record belongs to this cycle: whatever restart code was read, the response at
  // this frequency is computed from zero, so that a stale "dwf" never becomes a polarizability.
  cp::scf_converged = false;
  open_field_drho();
  if (band_set::smearing_on || !qpoint::lgamma)
    errore("solve_e_fpol", "called in the wrong case", 1);

  // dr2 is set by the mixing at the end of an iteration and read by the next one for the solver
  // threshold, so its starting value is not used for that.
  double dr2 = 0.0, thresh = 1.0e-2;
  for (int kter = 1; kter <= cp::niter_ph; ++kter) {
    file_units::flush(o);
    // dvscfout holds the mixed-in potential difference's source from the last iteration, while the
    // density is accumulated over k points; without this reset the two would add up.
    dvscfout.fill(cplx{});
    rc.clear_projector_sums();
    solver_tally tally{"solve_e"};  // the warning names the static field cycle
    if (nksq > 1) file_units::rewind(units_ph::iuigkq);
    for (int ik = 1; ik <= nksq; ++ik) {
      const int ikk = qpoint::ikks(ik);
      load_k_point(ik, "solve_e_fpol");
      const int npw = kpoint_basis::npw;
      const int nocc = control_lr::nbnd_occ(ikk);
      for (int ipol = 1; ipol <= 3; ++ipol) {
        // With nksq = 4, direction 2 at ik = 3 is record 1 * 4 + 3 = 7. zstar_eu reads the unit
        // with the same formula, so both must change together.
        const int nrec = (ipol - 1) * nksq + ik;
        dvpsi_e(ik, ipol);
        // In the first iteration there is no induced potential yet, and the right-hand side is the
        // bare field term alone. The term has to be added before the projection below, which then
        // acts on the full sum.
        if (kter > 1) rc.add_dvscf_psi(ipol, ik, nocc);
        // dvpsi <- -P_c^+ dvpsi with the occupied bands of k (q = 0).
        orthogonalize(dvpsi.view(), evc.view(), ikk, ikk, dpsi.view(), npw, false);
        // dpsi has just been handed to orthogonalize, so its starting value must be set here,
        // after that call, and not before it.
        if (kter == 1) {
          dpsi.fill(cplx{});
          rc.clear_input(ipol);
          thresh = 1.0e-2;
        } else {
          // The solution of the previous iteration is the starting guess. The threshold follows
          // the self-consistency error: dr2 = 1e-6 gives 1e-4, while dr2 = 0.04 would give 0.02
          // and is capped at 1e-2.
          buffers::get_buffer(std::span<cplx>(dpsi.data(), dpsi.size()), units_ph::lrdwf,
                              units_ph::iudwf, nrec);
          thresh = std::min(0.1 * std::sqrt(dr2), 1.0e-2);
        }
        // The rows from npw + 1 to npwx are not set below; without the fill they would keep values
        // of a k point with more plane waves.
        h_diag.fill(cplx{});
        for (int b = 1; b <= nocc; ++b)
          for (int ig = 1; ig <= npw; ++ig) {
            // eprec is stored by response k point (ik), the band energies by position in the full
            // list (ikk).
            const cplx d = fpol_h_diag(omega, kpoint_basis::g2kin(ig), eqv::eprec(b, ik),
                                       band_set::et(b, ikk));
            h_diag(ig, b) = d;
            if (noncolin) h_diag(ig + npwx, b) = d;
          }
        int lter = 0;
        bool conv_root = false;
        double anorm = 0.0;
        // The imaginary shift makes the operator non-Hermitian, which rules out plain conjugate
        // gradients. The nocc occupied bands are solved, with dpsi as starting guess on entry and
        // solution on return.
        gmressolve_all(cch_psi_all, ccg_psi, etc.column(ikk), dvpsi.view(), dpsi.view(),
                       h_diag.view(), npwx, npw, thresh, ik, lter, conv_root, anorm, nocc, 4, npol);
        tally.add(lter, conv_root, ik, nocc, anorm);
        // nrec is the record that get_buffer reads back in the next iteration.
        rc.keep_response(dvscfout.view(), ipol, ik, nrec);
      }
    }
    rc.sum_projector_sums();
    rc.density_to_dense();
    // The band sums hold half the projector-sum change.
    rc.field_density_sums(2.0);
    // Symmetrization has to come while dvscfout still is a density summed over the k points,
    // before the loop below overwrites it with the potential.
    psyme(dvscfout.view());
    if (noncolin && noncollin_module::domag) psym_dmage(dvscfout.view());
    if (okpaw) paw_field_symmetrize(dbecsum);
    // The density goes to file first, since dv_of_drho works in place and leaves the potential in
    // the same array.
    for (int ipol = 1; ipol <= 3; ++ipol) {
      if (!blank(output::fildrho))
        davcio_drho(fview<cplx, 2>(&dvscfout(1, 1, ipol), nnr, ns), units_ph::lrdrho,
                    units_ph::iudrho, ipol, +1);
      dv_of_drho(fview<cplx, 2>(&dvscfout(1, 1, ipol), nnr, ns), false);
    }

    // The iteration number goes to the mixing as it is (mix_potential may restart it at 1).
    const double alpha = cp::alpha_mix[static_cast<std::size_t>(kter - 1)];
    // The target is three times tr2_ph, as the three field directions are mixed as one quantity.
    rc.mix(alpha, 3.0 * cp::tr2_ph, kter, dr2, cp::scf_converged);
    check_all_convt(cp::scf_converged);
    // The mixed potential must reach the smooth grid before the next iteration applies it to the
    // bands.
    rc.potential_to_smooth();
    // The change of the one-centre coefficients of the mixed projector sums, then int3.
    rc.update_integrals();
    report_iteration(kter, tally, thresh, alpha, dr2, 3, false);
    // The stop test comes before the convergence test, so a stop request ends the run even in a
    // converged iteration; polariz has then not yet marked this frequency as done.
    if (check_stop::check_stop_now()) stop_smoothly_ph(false);
    if (cp::scf_converged) break;
  }

  stop_clock("solve_e");
}

// omega is used for the heading alone; the tensor comes from the responses now on file, so the
// call must follow solve_e_fpol for the same frequency.
void polariz(double omega, int iu) {
  start_clock("polariz");
  const int o = io_roles.out_unit;
  farray<double, 2> t(3, 3);
  response_to_field_tensor(t.view());
  // The response gives eps - 1. With the unit tensor added, a zero response means eps = 1 and a
  // polarizability of zero.
  for (int i = 1; i <= 3; ++i) t(i, i) += 1.0;
  clausius_mossotti(t.view(), cell_base::omega);
  edit::writef(o, "(/,10x,\"Polarizability in cartesian axis at frequency \",f5.2,/)", omega);
  for (int j = 1; j <= 3; ++j)
    edit::writef(o, "(10x,\"(\",3f18.9,\" )\")", t(1, j), t(2, j), t(3, j));
  // The storage comes before write_polariz, which prints from freq_ph::polar and not from t.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) fq::polar(i, j, iu) = t(i, j);
  write_polariz(iu);
  disp::done_iu(iu) = true;
  int ierr = 0;
  ph_restart::ph_writefile("polarization", 0, iu, ierr);
  stop_clock("polariz");
}

void write_polariz(int iu) {
  const int o = io_roles.out_unit;
  edit::writef(o, "(2(/),30x,\" Frequency \",f10.5, \"i Ry\" )", fq::fiu(iu));
  edit::writef(o, "(2(/),30x,\" Cartesian axis \" )");
  edit::writef(o, "(/,5x,\"Polarizability (a.u.)^3\",20x,\"Polarizability (A^3)\")");
  for (int i = 1; i <= 3; ++i)
    edit::writef(o, "(3f10.2,5x,3f14.4)", fq::polar(i, 1, iu), fq::polar(i, 2, iu),
                 fq::polar(i, 3, iu), fq::polar(i, 1, iu) * bohr3_angs3,
                 fq::polar(i, 2, iu) * bohr3_angs3, fq::polar(i, 3, iu) * bohr3_angs3);
}

void summarize_fpol() {
  // Entries of polar without the done flag have not been filled by polariz and are skipped.
  for (int iu = fq::nfreq; iu >= 1; --iu)
    if (disp::done_iu(iu)) write_polariz(iu);
}

}  // namespace sorvane
