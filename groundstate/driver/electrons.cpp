// The electronic step of the driver: the exact-exchange outer loop around the SCF cycle, and the
// band step at a fixed potential.
#include "groundstate/driver/electrons.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/print_ks_energies.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/exx/exx_operator.hpp"
#include "groundstate/fields/c_phase.hpp"
#include "groundstate/fields/makov_payne.hpp"
#include "groundstate/fields/orbm_kubo.hpp"
#include "groundstate/hamiltonian/c_bands.hpp"
#include "groundstate/paw/paw_onecenter.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

namespace cf = control_flags;
namespace ea = electronic_algorithms;
namespace es = scf_state;

int out() { return io_roles.out_unit; }

// "restart_e": the outer count, the SCF threshold and dexx; the Fock energies; wg and et of the
// process's k points. With the orbitals, also "restart_exx" with the orbital buffer.
void save_exx_restart(int count, bool with_orbitals) {
  const int nks = kpoint_set::nks;
  int unit = find_free_unit();
  bool exists = false;
  io_files::seqopn(unit, "restart_e", "formatted", exists);
  listio::writel(unit, count, ea::scf_thr, exx::dexx);
  listio::writel(unit, exx::fock_old, exx::fock_cross, exx::fock_new);
  listio::writel(unit, band_set::wg.columns(1, nks));
  listio::writel(unit, band_set::et.columns(1, nks));
  file_units::close(unit, "keep");
  if (!with_orbitals) return;
  unit = find_free_unit();
  io_files::seqopn(unit, "restart_exx", "unformatted", exists);
  file_units::write_items(unit, std::span<const std::complex<double>>(exx::exx_orbitals.data(),
                                                                      exx::exx_orbitals.size()));
  file_units::close(unit, "keep");
}

// The Hartree and xc potential of the current density again (the exchange fraction changed),
// and the total local potential.
void rebuild_potential() {
  namespace lp = local_potential;
  auto& e = es::energy_terms;
  double charge = 0.0;
  v_of_rho(es::rho, lp::rho_core.view(), lp::rhog_core.view(), e.hartree, e.xc, e.vxc_rho,
           e.hubbard, e.sawtooth_field, charge, es::v);
  if (paw_variables::paw_enabled)
    paw_onecenter::paw_potential(es::rho.becsum.view(), paw_variables::ddd_paw.view(), &e.paw);
  set_vrs(lp::vrs.view(), lp::vltot.view(), es::v.r_space.view(), lp::kedtau.view(),
          es::v.kin_r_space.view(), fft_base::dfft_dense.nnr, spin_layout::nspin,
          gvecs::smooth_differs);
}

// Restores the outer count and the Fock energies of an interrupted hybrid run. The first record
// goes straight into the count, the SCF threshold and dexx: a threshold and dexx read there stay
// in force even when the record is cut short or its count lies outside 0..electron_maxstep, in
// which case the count is 0 and nothing more is read (a fresh start). The later records are
// expected whole, and a run that cannot read them stops. Both restart files are deleted.
// `restarted` tells whether the run resumed.
int restart_exx(bool& restarted) {
  const int nks = kpoint_set::nks, nbnd = band_set::nbnd;
  restarted = false;
  int unit = find_free_unit();
  bool exists = false;
  io_files::seqopn(unit, "restart_e", "formatted", exists);
  int iter = 0;
  if (exists) {
    const bool first_read = listio::readl(unit, iter, ea::scf_thr, exx::dexx) == 0;
    if (!first_read || iter < 0 || iter > ea::scf_maxiter) {
      iter = 0;
    } else {
      double fock[3] = {0.0, 0.0, 0.0};
      farray<double, 2> wg(std::max(nbnd, 1), std::max(nks, 1)),
          et(std::max(nbnd, 1), std::max(nks, 1));
      for (const int ios :
           {listio::readl(unit, fock[0], fock[1], fock[2]), listio::readl(unit, wg.columns(1, nks)),
            listio::readl(unit, et.columns(1, nks))}) {
        // A record read without a status: a failure is the run-time's stop, not unread values.
        if (ios != 0)
          errore("electrons",
                 "input error (" + file_units::iostat_message(ios) + ") in file restart_e",
                 ios > 0 ? ios : 1);
      }
      exx::fock_old = fock[0];
      exx::fock_cross = fock[1];
      exx::fock_new = fock[2];
      for (int ik = 1; ik <= nks; ++ik)
        for (int ib = 1; ib <= nbnd; ++ib) {
          band_set::wg(ib, ik) = wg(ib, ik);
          band_set::et(ib, ik) = et(ib, ik);
        }
      file_units::close(unit, "delete");
      exx::exxinit();
      unit = find_free_unit();
      io_files::seqopn(unit, "restart_exx", "unformatted", exists);
      if (exists) {
        // Only a buffer of exactly the store's size is taken; after a failed read the store
        // is built again from the current orbitals.
        const std::span<std::complex<double>> buffer(exx::exx_orbitals.data(),
                                                     exx::exx_orbitals.size());
        std::int64_t bytes = -1;
        const bool fits = file_units::next_record_length(unit, bytes) == file_units::ios_ok &&
                          bytes == static_cast<std::int64_t>(buffer.size_bytes());
        if (!fits || file_units::read_items(unit, buffer) != file_units::ios_ok) {
          edit::writef(out(), "(5x,\"Error in EXX restart!\")");
          if (fits) exx::exxinit();
        }
      }
      rebuild_potential();
      restarted = true;
      edit::writef(out(), "(5x,\"Calculation (EXX) restarted from iteration #\",  i6)", iter);
    }
  }
  file_units::close(unit, "delete");
  // An orbital buffer left without a usable "restart_e" goes too.
  unit = find_free_unit();
  io_files::seqopn(unit, "restart_exx", "unformatted", exists);
  file_units::close(unit, "delete");
  return iter;
}

void finish() { cf::scf_converged = es::conv_elec; }

}  // namespace

void electrons() {
  auto& e = es::energy_terms;
  const double exchange_target = ea::scf_thr;
  const bool hybrid = funct::dft_is_hybrid();
  const int printout = hybrid ? 0 : (cf::md_run ? 1 : 2);
  if (hybrid && ea::adaptive_thr) ea::scf_thr = ea::scf_thr_init;
  exx::fock_old = exx::fock_cross = 0.0;
  if (!funct::exx_is_active()) exx::fock_new = 0.0;
  int iter = 0;
  bool first = true;
  if (cf::restart_on) {
    bool restarted = false;
    iter = restart_exx(restarted);
    if (restarted) first = false;
  }

  for (int idone = 1; idone <= ea::scf_maxiter; ++idone) {
    ++iter;
    electrons_scf(printout);
    if (!hybrid) return finish();

    if (check_stop::stop_decided || !es::conv_elec) {
      es::conv_elec = false;
      if (!first) {
        edit::writef(out(), "(5x,\"Calculation (EXX) stopped during iteration #\",  i6)", iter);
        save_exx_restart(iter - 1, true);
      }
      return finish();
    }

    if (!first || funct::exx_is_active()) {
      exx::fock_cross = exx::exxenergy2();
      exx::exxinit();
      exx::fock_old = exx::fock_new;
      exx::fock_new = exx::exxenergy2();
      exx::dexx = exx::fock_cross - 0.5 * (exx::fock_old + exx::fock_new);
      if (exx::dexx < 0.0)
        errore("electrons",
               "dexx is negative!   Check that exxdiv_treatment is appropriate for the system", 1);
      e.total += 0.5 * exx::fock_new - exx::fock_cross;
      e.harris_foulkes += 0.5 * exx::fock_new - exx::fock_cross;
      const bool reached = exx::dexx < exchange_target;
      edit::writef(out(),
                   "(/,A1,'    total energy              =',0PF17.8,' Ry'"
                   "/'     Harris-Foulkes estimate   =',0PF17.8,' Ry'"
                   "/'     est. exchange err (dexx)  =',0PF17.8,' Ry' )",
                   reached ? "!" : " ", e.total, e.harris_foulkes, exx::dexx);
      edit::writef(out(), "( '     - averaged Fock potential =',0PF17.8,' Ry' )", -exx::fock_cross);
      edit::writef(out(), "( '     + Fock energy             =',0PF17.8,' Ry' )",
                   0.5 * exx::fock_new);
      if (reached) {
        if (isolated_systems::makov_payne_on) makov_payne(e.total);
        edit::writef(out(), "(/'     EXX self-consistency reached' )");
        es::conv_elec = true;
        return finish();
      }
      if (ea::adaptive_thr) {
        ea::scf_thr = std::max(ea::scf_thr_multi * exx::dexx, exchange_target);
        edit::writef(out(), "(/'     scf convergence threshold =',1PE17.1,' Ry' )", ea::scf_thr);
      }
    } else {
      exx::exxinit();
      exx::fock_new = exx::exxenergy2();
      rebuild_potential();
    }
    edit::writef(out(), "(/5x,\"EXX: now go back to refine exchange calculation\")");
    file_units::flush(out());
    if (check_stop::check_stop_now()) {
      edit::writef(out(), "(5x,\"Calculation (EXX) stopped after iteration #\",  i6)", iter);
      es::conv_elec = false;
      save_exx_restart(iter, false);
      return finish();
    }
    first = false;
  }
  edit::writef(out(), "(/'     EXX convergence NOT achieved after ',i3,' iterations: stopping' )",
               iter);
  file_units::flush(out());
  finish();
}

void non_scf() {
  start_clock("electrons");
  edit::writef(out(), "(/'     Band Structure Calculation' )");
  file_units::flush(out());
  es::ethr = cf::ethr;
  if (berry_settings::lelfield)
    c_bands_efield(1);
  else
    c_bands_nscf();
  if (check_stop::stop_decided) {
    es::conv_elec = false;
    finish();
    stop_clock("electrons");
    return;
  }
  poolrecover(band_set::et.view(), band_set::nbnd, kpoint_set::nkstot, kpoint_set::nks);
  if (cf::bands_run)
    weights_only();
  else
    weights();
  edit::writef(out(), "(/'     total cpu time spent up to now is ',F10.1,' secs' )",
               get_clock("TARVEL"));
  edit::writef(out(), "(/'     End of band structure calculation' )");
  es::conv_elec = true;
  print_ks_energies();
  if (kpoint_set::nks == 1 && (cf::disk_level == 0 || cf::disk_level == 1)) {
    const auto& wfc = work_buffers::wfc;
    buffers::save_buffer(std::span<const std::complex<double>>(wavefunctions_module::evc.data(),
                                                               wavefunctions_module::evc.size()),
                         wfc.nword, wfc.unit, 1);
  }
  if (berry_settings::lberry) c_phase();
  if (berry_settings::lorbm) orbm_kubo();
  finish();
  stop_clock("electrons");
}

}  // namespace sorvane
