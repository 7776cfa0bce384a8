/*
 * Runs the diagonalization over the k points of a pool, with evc as the one working copy of the
 * bands and the wavefunction buffer holding the others. Each pass of a k loop sets up the
 * Hamiltonian, fills evc, calls diag_bands, stores evc and only then tests for a soft stop.
 * save_in_cbands and restart_in_cbands carry the loop position and the pool's partial results from
 * a stopped run to the next, so their record layouts must agree. The finite-field driver wraps the
 * SCF driver and owns the work arrays for the time of its call.
 */
#include "groundstate/hamiltonian/c_bands.hpp"

#include <new>
#include <span>
#include <string>

#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/diag_bands.hpp"
#include "groundstate/hamiltonian/efield_bands.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/wfcinit.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/bp.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

// The default forwards to the library test at each call. Assigning {} to the seam runs this
// constructor again and so restores it.
c_bands_operations::c_bands_operations()
    : check_stop_now([] { return check_stop::check_stop_now(); }) {}

c_bands_operations c_bands_seam;

namespace {

using cplx = std::complex<double>;

// evc as one record of the wavefunction buffer.
std::span<cplx> evc_record() {
  // A record is the leading nword entries of evc in memory order. Checking the size alone would
  // not do: with a different row count the same entries would fall into the wrong bands, so the
  // leading dimension must match too.
  auto& evc = wavefunctions_module::evc;
  const long nword = work_buffers::wfc.nword;
  if (evc.size() < static_cast<std::size_t>(nword) ||
      evc.extent(1) != long(kpoint_basis::npwx) * noncollin_module::npol)
    errore("c_bands", "evc does not match the records of the wavefunction buffer", 1);
  return {evc.data(), static_cast<std::size_t>(nword)};
}
void read_bands(int ik) {
  buffers::get_buffer(evc_record(), work_buffers::wfc.nword, work_buffers::wfc.unit, ik);
}
void write_bands(int ik) {
  buffers::save_buffer(evc_record(), work_buffers::wfc.nword, work_buffers::wfc.unit, ik);
}

void print_solver() {
  const int kind = electronic_algorithms::diag_kind;
  if (kind == 0)
    edit::writef(io_roles.out_unit, "(5X,'Davidson diagonalization with overlap')");
  else if (kind == 1)
    edit::writef(io_roles.out_unit, "(5X,'CG style diagonalization')");
  else
    errore("c_bands", "invalid type of diagonalization", kind);
}

// The soft-stop test is collective: only positions that every pool reaches may make it.
bool stop_requested(int ik) {
  const int kunit = mp_pools::kunit;
  // The k points are dealt out in units of kunit, and the integer division gives the units that
  // each pool has at least. With nkstot = 10, kunit = 1 and npool = 4, common is 2: a pool with a
  // third k point makes no test there, since the pools without one would never join it. The
  // comparison stands first so that the collective call is not entered beyond common.
  const int common = kunit * ((kpoint_set::nkstot / kunit) / mp_pools::npool);
  return ik <= common && c_bands_seam.check_stop_now();
}

// The iteration count per k point of the whole run.
double mean_iterations(double avg_iter) {
  // avg_iter arrives as this pool's sum, by value, so the caller's number changes only through the
  // result. The divisor counts the k points of all pools, hence the sum over pools before it.
  if (mp_pools::npool > 1) mp::mp_sum(avg_iter, mp_pools::pool_cross_comm);
  return avg_iter / kpoint_set::nkstot;
}

}  // namespace

void c_bands(int iter) {
  start_clock("c_bands");
  const int nks = kpoint_set::nks;
  // With a single k point and no field the bands simply stay in evc between calls, and the buffer
  // is not touched.
  const bool buffered = nks > 1 || berry_settings::lelfield;
  int ik0 = 0;
  double avg_iter = 0.0;
  if (control_flags::restart_on) {
    restart_in_cbands(ik0, scf_state::ethr, avg_iter, band_set::et.view());
    // Steps through the records finished before the stop, each read replacing evc, so evc ends
    // with the bands of ik0. If ik0 = nks the main loop below has no pass left and only the
    // summary follows.
    if (buffered)
      for (int ik = 1; ik <= ik0; ++ik) read_bands(ik);
  }
  print_solver();

  for (int ik = ik0 + 1; ik <= nks; ++ik) {
    band_operators::load_kpoint(ik);
    if (buffered) {
      read_bands(ik);
      band_operators::load_hubbard_projectors(ik);
    }
    diag_bands(iter, ik, avg_iter);
    // Must precede the stop test: a restart goes on at ik + 1, so the bands of ik have to be in
    // the buffer by then.
    if (buffered) write_bands(ik);
    if (stop_requested(ik)) {
      // avg_iter is saved as the raw sum of this pool, not as a mean, so that the restarted loop
      // can go on adding to it. This exit skips the summary and has to stop the clock itself.
      save_in_cbands(ik, scf_state::ethr, avg_iter, band_set::et.view());
      stop_clock("c_bands");
      return;
    }
  }

  avg_iter = mean_iterations(avg_iter);
  edit::writef(io_roles.out_unit, "( 5X,'ethr = ',1PE9.2,',  avg # of iterations =',0PF5.1 )",
               scf_state::ethr, avg_iter);
  stop_clock("c_bands");
}

void c_bands_nscf() {
  namespace cf = control_flags;
  start_clock("c_bands");
  const int nks = kpoint_set::nks, out = io_roles.out_unit;
  int ik0 = 0;
  double avg_iter = 0.0;
  if (cf::restart_on) {
    restart_in_cbands(ik0, scf_state::ethr, avg_iter, band_set::et.view());
    // Not conditional on the number of k points, unlike in c_bands: here the bands are read from
    // the buffer even for a single one.
    for (int ik = 1; ik <= ik0; ++ik) read_bands(ik);
  }
  print_solver();
  const bool from_file = trim_trailing(cf::wfc_start) == "file";

  for (int ik = ik0 + 1; ik <= nks; ++ik) {
    band_operators::load_kpoint(ik);
    // Called without a test, since the function itself returns when the projectors are already in
    // place.
    band_operators::load_hubbard_projectors(ik);
    if (from_file)
      read_bands(ik);
    else
      init_wfc(ik);
    if (cf::iverbosity > 0) edit::writef(out, "(/'     Computing kpt #: ',I5 )", ik);
    // The constant 1 makes the solver treat each k point as in a first SCF iteration, because no
    // earlier iteration has prepared these bands.
    diag_bands(1, ik, avg_iter);
    if (cf::disk_level > -1) write_bands(ik);
    if (stop_requested(ik)) {
      save_in_cbands(ik, scf_state::ethr, avg_iter, band_set::et.view());
      stop_clock("c_bands");
      return;
    }
    if (cf::iverbosity > 0) {
      edit::writef(out, "( '     total cpu time spent up to now is ',F10.1,' secs' )",
                   get_clock("TARVEL"));
      file_units::flush(out);
    }
  }

  avg_iter = mean_iterations(avg_iter);
  edit::writef(out, "(/,5X,'ethr = ',1PE9.2,',  avg # of iterations =',0PF5.1)", scf_state::ethr,
               avg_iter);
  stop_clock("c_bands");
}

void c_bands_efield(int iter) {
  namespace bs = berry_settings;
  const long rows = long(kpoint_basis::npwx) * noncollin_module::npol;
  const int nbnd = band_set::nbnd, nks = kpoint_set::nks;
  // Turns a failed allocation into a fatal message that names the array, instead of letting
  // bad_alloc leave the function.
  auto allocate = [](auto&& make, const char* message) {
    try {
      make();
    } catch (const std::bad_alloc&) {
      errore(" c_bands_efield ", message, 1);
    }
  };
  allocate([&] { bp::evcel.allocate(rows, nbnd); }, " cannot allocate evcel ");
  allocate([&] { bp::evcelm.allocate(rows, nbnd, 3); }, " cannot allocate evcelm ");
  allocate([&] { bp::evcelp.allocate(rows, nbnd, 3); }, " cannot allocate evcelp ");
  allocate([&] { bp::fact_hepsi.allocate(nks, 3); }, " cannot allocate fact_hepsi ");

  const int out = io_roles.out_unit;
  for (int cycle = 1; cycle <= bs::nberrycyc; ++cycle) {
    file_units::flush(out);
    // With strings in three directions the operator is set for each crystal direction with its own
    // field component; otherwise one call covers the direction gdir with the field efield.
    if (bp::strings_3d) {
      for (int d = 1; d <= 3; ++d) h_epsi_her_set(d, bp::efield_crys[d - 1]);
    } else {
      h_epsi_her_set(bs::gdir, bs::efield);
    }
    file_units::flush(out);
    c_bands(iter);
  }

  bp::fact_hepsi.deallocate();
  bp::evcelp.deallocate();
  bp::evcelm.deallocate();
  bp::evcel.deallocate();
}

// Two list-directed writes, first the three scalars and then the eigenvalues. restart_in_cbands
// reads them in the same order and shape.
void save_in_cbands(int ik, double ethr, double avg_iter, fview<const double, 2> et) {
  edit::writef(io_roles.out_unit, "(5x,'Calculation stopped in k-point loop, point #',i6)", ik);
  const int unit = find_free_unit();
  bool exists = false;
  io_files::seqopn(unit, "restart_k", "formatted", exists);
  listio::writel(unit, ik, ethr, avg_iter);
  listio::writel(unit, et.columns(1, kpoint_set::nks));
  file_units::endfile(unit);
  file_units::close(unit, "keep");
}

void restart_in_cbands(int& ik, double& ethr, double& avg_iter, fview<double, 2> et) {
  const int nks = kpoint_set::nks, nbnd = band_set::nbnd;
  const int unit = find_free_unit();
  bool exists = false;
  io_files::seqopn(unit, "restart_k", "formatted", exists);
  // Set before anything is read, so each failure below leaves the caller starting at its first k
  // point.
  ik = 0;
  if (exists) {
    int ik_saved = 0;
    // Values go into temporaries and reach the caller only after both reads succeed; a truncated
    // record therefore cannot leave ethr or et half replaced.
    double ethr_saved = 0.0, avg_saved = 0.0;
    int ios = listio::readl(unit, ik_saved, ethr_saved, avg_saved);
    if (ios == 0 && ik_saved >= 1 && ik_saved <= nks) {
      farray<double, 2> et_saved(nbnd, nks);
      ios = listio::readl(unit, et_saved);
      if (ios == 0) {
        // ik_saved is the last finished point. Saved at 3 with nks = 4, the message names point 4,
        // where the caller's loop resumes.
        if (ik_saved == nks)
          edit::writef(io_roles.out_unit, "(5x,'Calculation restarted from end of k-point loop')");
        else
          edit::writef(io_roles.out_unit, "(5x,'Calculation restarted from kpoint #',i6)",
                       ik_saved + 1);
        ik = ik_saved;
        ethr = ethr_saved;
        avg_iter = avg_saved;
        for (int k = 1; k <= nks; ++k)
          for (int b = 1; b <= nbnd; ++b) et(b, k) = et_saved(b, k);
      }
    }
  }
  // Deleted whether or not it was usable. A later call with restart_on still set then finds no
  // record and starts from k point 1, instead of skipping points again.
  file_units::close(unit, "delete");
}

}  // namespace sorvane
