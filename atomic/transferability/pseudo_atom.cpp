// The self-consistent pseudo-atom of the configuration under test: starting functions and
// potential, the cycle of pseudo radial equation, pseudo charge, screening and mixing in the
// frozen pseudopotential, and what follows convergence.
#include <cmath>
#include <string>

#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/radial/potential_mixing.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

using namespace atomic_state;

namespace {

// The limit on self-consistency iterations, used by the loop in run_pseudo and also passed to
// dmixp.
constexpr int maxter = 200;

// The last grid index below rr (0 when none), made odd.
int odd_index_below(double rr) {
  int k = 0;
  for (int n = 1; n <= grid.mesh; ++n)
    if (grid.r(n) < rr) k = n;
  // An even index moves up by one, so 400 becomes 401 and the point may lie at or past rr; an
  // empty search gives 1 rather than 0.
  return k % 2 == 0 ? k + 1 : k;
}

// The screening of one iteration: r, vout - vin and vout per spin, one line per point.
void write_iteration_file(const farray<double, 2>& vout, const farray<double, 2>& vin) {
  // The shared counter iter makes one file per iteration, so a base name of pot gives pot_3 in the
  // third.
  const std::string name = std::string(trim_trailing(file_potscf)) + "_" + std::to_string(iter);
  int ios = 0;
  if (io_roles.run_io) {
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "unknown";
    spec.form = "formatted";
    ios = file_units::open(20, spec);
  }
  mp::mp_bcast(ios, io_roles.run_io_rank, mp_world::run_comm);
  errore("run_pseudo", "opening file " + name, std::abs(ios));
  if (!io_roles.run_io) return;
  for (int n = 1; n <= grid.mesh; ++n) {
    if (lsd == 1)
      edit::writef(20, "(5e20.12)", grid.r(n), vout(n, 1) - vin(n, 1), vout(n, 1),
                   vout(n, 2) - vin(n, 2), vout(n, 2));
    else
      edit::writef(20, "(3e26.15)", grid.r(n), vout(n, 1) - vin(n, 1), vout(n, 1));
  }
  file_units::close(20);
}

}  // namespace

// Builds phi_test from the all-electron orbitals psi by the same pseudization steps as the
// generation. It reads enl_test, which run_pseudo must have set from the all-electron eigenvalues
// beforehand.
void guess_initial_wfc() {
  farray<double, 1> xc(8), copy(ndmx);
  for (int n = 1; n <= nwf_test; ++n) {
    auto phi = phi_test.column(n);
    // States without positive occupation, including those marked by a negative one, start from
    // zero.
    if (!(oc_test(n) > 0.0)) {
      phi.fill(0.0);
      continue;
    }
    const int l = ll_test(n), m = ae_state_test(n);
    const int ikn = odd_index_below(rcut_test(n));
    const int ikusn = odd_index_below(rcutus_test(n));
    // Rounding up to an odd index can give mesh + 1 when the radius lies beyond a grid with an
    // even number of points.
    if (ikusn > grid.mesh) errore("starting potential", "ik is wrong ", 1);
    auto ae = psi.column(m).column(1);
    if (lpaw) {
      for (int k = 1; k <= ndmx; ++k) phi(k) = ae(k);
    } else if (!tm && (pseudotype == 3 || iswitch != 2)) {
      compute_phi(l, ikn, ae, phi, xc.view(), 0, oc_test(n), enl_test(n), "  ");
    } else {
      compute_phi_tm(l, ikn, ae, phi, 0, xc.view(), enl_test(n), el_test(n));
    }
    // The second pseudization is needed when its radius differs from the first, or when PAW has so
    // far just copied the all-electron orbital. It reads from a copy because phi receives the
    // result.
    if (pseudotype == 3 && (ikusn != ikn || lpaw)) {
      for (int k = 1; k <= ndmx; ++k) copy(k) = phi(k);
      compute_phius(l, ikusn, copy.view(), phi, xc.view(), 0, "  ");
    }
    normalize(phi, ll_test(n), jj_test(n), n);
  }
}

// The order is fixed by what each step reads: the charge comes from phi_test, the screening from
// the charge, the total potential from the screening, and newd_at integrates over that total
// potential.
void start_potps() {
  chargeps(rho_ps.view(), phi_test.view(), nwf_test, ll_test.view(), jj_test.view(), oc_test.view(),
           isw_test.view());
  farray<double, 2> vscr(ndmx, 2);
  new_potential(ndmx, grid.mesh, grid, 0.0, vxt.view(), lsd, nlcc, latt, nelec, rho_core.view(),
                rho_ps.view(), vh.view(), vscr.view(), 1);
  for (int s = 1; s <= nspin; ++s)
    for (int n = 1; n <= grid.mesh; ++n) vtot_ps(n, s) = vloc_ps(n) + vscr(n, s);
  newd_at();
}

void run_pseudo() {
  const int mesh = grid.mesh;
  // 1 - 3.
  for (int n = 1; n <= nwf_test; ++n) enl_test(n) = enl(ae_state_test(n));
  guess_initial_wfc();
  // The PAW cycle mixes the total potential less psloc together with the D coefficients.
  const int nvd = nspin * (mesh + nproj * nproj);
  farray<double, 1> vin_paw(std::max(nvd, 1)), vout_paw(std::max(nvd, 1));
  farray<double, 3> dnew(nwfs_max, nwfs_max, 2);
  // Stands in for the energy table in calls whose energies are not needed; the call after
  // convergence passes paw_energy instead.
  farray<double, 2> none;
  const auto paw_hamiltonian = [&](fview<double, 2> v, fview<double, 3> d, fview<double, 2> e) {
    atomic_paw::new_paw_hamiltonian(v, d, etots, pawset, nwf_test, ll_test.view(), jj_test.view(),
                                    nspin, isw_test.view(), oc_test.view(), phi_test.view(),
                                    enl_test.view(), e);
  };
  if (lpaw) {
    paw_hamiltonian(vtot_ps.view(), dcoef.view(), none.view());
    for (int s = 1; s <= nspin; ++s)
      for (int n = 1; n <= mesh; ++n) vtot_ps(n, s) -= pawset.psloc(n);
    // Packs the first input vector of the mixing. psloc is taken off just for this and put back at
    // once, because the radial solver needs the full potential.
    vdpack(mesh, ndmx, nproj, nwfs_max, nspin, vtot_ps.view(), dcoef.view(), vin_paw.view(),
           "PACK");
    for (int s = 1; s <= nspin; ++s)
      for (int n = 1; n <= mesh; ++n) vtot_ps(n, s) += pawset.psloc(n);
  } else {
    start_potps();
  }

  // 4. Self-consistency: the screening of the pseudo charge is mixed, the local part added back.
  farray<double, 2> vout(ndmx, 2), vin(ndmx, 2);
  int nerr = 0;
  bool conv = false;
  for (iter = 1;; ++iter) {
    ascheqps_drv(vtot_ps.view(), nspin, 1e-10, false, nerr);
    if (lpaw) {
      paw_hamiltonian(vout.view(), dnew.view(), none.view());
      for (int s = 1; s <= nspin; ++s)
        for (int n = 1; n <= mesh; ++n) vout(n, s) -= pawset.psloc(n);
      vdpack(mesh, ndmx, nproj, nwfs_max, nspin, vout.view(), dnew.view(), vout_paw.view(), "PACK");
      dmixp(nvd, vout_paw.view(), vin_paw.view(), beta, tr2, iter, 3, eps0, conv, maxter);
      // dmixp has left the next input in vin_paw, which is unpacked into the potential and
      // coefficients that the next solution reads.
      vdpack(mesh, ndmx, nproj, nwfs_max, nspin, vtot_ps.view(), dcoef.view(), vin_paw.view(),
             "UNDO");
      for (int s = 1; s <= nspin; ++s)
        for (int n = 1; n <= mesh; ++n) vtot_ps(n, s) += pawset.psloc(n);
    } else {
      chargeps(rho_ps.view(), phi_test.view(), nwf_test, ll_test.view(), jj_test.view(),
               oc_test.view(), isw_test.view());
      new_potential(ndmx, mesh, grid, 0.0, vxt.view(), lsd, nlcc, latt, nelec, rho_core.view(),
                    rho_ps.view(), vh.view(), vout.view(), 1);
      for (int s = 1; s <= 2; ++s)
        for (int n = 1; n <= ndmx; ++n) vtot_ps(n, s) -= vloc_ps(n);
      // At this point vtot_ps holds the input screening alone. The file must be written before
      // vpack, which rearranges both arrays.
      if (!blank(file_potscf)) write_iteration_file(vout, vtot_ps);
      // The mixer takes one contiguous vector, while each spin column is ndmx long. With ndmx =
      // 3500 and mesh = 1200 the second spin moves from element 3501 to 1201, and the call with -1
      // moves it back.
      vpack(mesh, ndmx, nspin, vout.view(), vtot_ps.view(), 1);
      dmixp(mesh * nspin, fview<double, 1>(vout.data(), mesh * nspin),
            fview<double, 1>(vtot_ps.data(), mesh * nspin), beta, tr2, iter, 3, eps0, conv, maxter);
      vpack(mesh, ndmx, nspin, vout.view(), vtot_ps.view(), -1);
      for (int s = 1; s <= nspin; ++s)
        for (int n = 1; n <= mesh; ++n) vtot_ps(n, s) += vloc_ps(n);
      // Must follow the return of vloc_ps, since the coefficients are integrals over the total
      // potential.
      newd_at();
    }
    if (conv) {
      // Errors of the radial solver are tolerated while the cycle is still moving and are judged
      // once it has converged.
      if (nerr != 0) {
        if (iswitch == 2)
          infomsg("run_pseudo", "BEWARE! Errors in PS-KS equations");
        else
          errore("run_pseudo", "Errors in PS-KS equation", 1);
      }
      break;
    }
    // Reached without convergence in iteration 200, where 201 > 200 ends the loop. The final value
    // of 201 is one that no converged run leaves behind.
    if (iter + 1 > maxter) {
      // The last potential is reported on, but the result is not to be trusted.
      iter = maxter + 1;
      mark_unsound("run_pseudo", "Warning: convergence not achieved");
      break;
    }
  }

  // 5 - 9.
  ascheqps_drv(vtot_ps.view(), nspin, 1e-10, true, nerr);
  if (lpaw) {
    paw_hamiltonian(vout.view(), dnew.view(), paw_energy.view());
    elsdps_paw();
  } else {
    elsdps();
  }
  if (lgipaw_reconstruction && !use_paw_as_gipaw) calculate_gipaw_orbitals();
  if (!blank(file_recon)) write_paw_recon();
  // The scans divide the energy range by deld, so a step that is not positive turns them off.
  if (deld > 0.0) {
    lderivps();
    partial_wave_expansion();
  }
}

}  // namespace sorvane
