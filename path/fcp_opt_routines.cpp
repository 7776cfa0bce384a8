/*
 * Sets up and updates the electron count of every image so that its Fermi energy approaches a
 * common target. fcp_opt_allocation gives the starting counts; each later fcp_line_minimisation
 * reads the Fermi energies in fcp_neb_ef, moves the counts on the root and broadcasts them.
 * force0, nelec0 and firstcall carry the history between updates and are brought up to date on the
 * root alone.
 */
#include "path/fcp_opt_routines.hpp"

#include <cmath>
#include <string>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "path/path_engine.hpp"
#include "path/path_variables.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane::fcp_opt_routines {

namespace pv = path_variables;

void fcp_opt_allocation() {
  const int N = pv::num_of_images;
  fcp_opt_deallocation();
  fcp_neb_nelec.allocate(N);
  fcp_neb_ef.allocate(N);
  force0.allocate(N);
  nelec0.allocate(N);
  firstcall.allocate(N);
  nelec0.fill(0.0);
  firstcall.fill(true);
  force0.fill(0.0);
  if (pv::restart_requested) {
    // The electron count and the Fermi energy (Ry) of every image from its saved run.
    const std::string outdir(trim_trailing(io_files::tmp_dir));
    // The saved run is read through the global tmp_dir, so it is pointed at each image in turn and
    // put back after the loop. The results are copied out before the next read.
    for (int i = 1; i <= N; ++i) {
      io_files::tmp_dir =
          fixed_text(engine_coupling::image_directory(outdir, i), io_files::name_length);
      int ierr = 0;
      pw_restart::pw_readfile("fcpopt", ierr);
      if (ierr != 0)
        errore("fcp_opt_allocation",
               "cannot read the saved run of image " + std::to_string(i) + " to restart", ierr);
      fcp_neb_nelec(i) = kpoint_set::nelec;
      fcp_neb_ef(i) = scf_state::energy_terms.fermi;
    }
    io_files::tmp_dir = fixed_text(outdir, io_files::name_length);
    return;
  }
  double z = 0.0;
  for (int a = 1; a <= ions_base::nat; ++a) z += ions_base::zv[ions_base::ityp(a) - 1];
  const double q = band_set::tot_charge;
  // For N = 5, z - q = 10 and end charges 0 and 1, images 1, 3 and 5 get 10, 9.5 and 9. N has to
  // be at least 2.
  for (int i = 1; i <= N; ++i)
    fcp_neb_nelec(i) =
        z - q - ((N - i) * fcp_tot_charge_first + (i - 1) * fcp_tot_charge_last) / (N - 1);
  fcp_neb_ef.fill(0.0);
}

void fcp_line_minimisation() {
  if (mp_world::world_rank == mp_world::world_root) {
    namespace cb = cell_base;
    constexpr double fpi = 12.566370614359172;
    const double area =
        (cb::at(1, 1) * cb::at(2, 2) - cb::at(2, 1) * cb::at(1, 2)) * cb::alat * cb::alat;
    const double height = cb::at(3, 3) * cb::alat;
    for (int i = 1; i <= pv::num_of_images; ++i) {
      if (pv::frozen(i)) continue;
      const double n = fcp_neb_nelec(i);
      const double f = fcp::fcp_mu - fcp_neb_ef(i);
      const double s = std::abs(area * f * 0.5 / (fpi * height / 2.0));
      double next = 0.0;
      // Two equal mismatches would make the secant divide by zero, so that case also takes the
      // fixed step.
      if (firstcall(i) || std::abs(force0(i) - f) < 1e-20) {
        firstcall(i) = false;
        next = n + fcp::fcp_relax_step * f;
      } else {
        // With counts 10 then 10.1 and mismatches 0.2 then 0.1, the line through both points
        // reaches zero at 10.2.
        next = (force0(i) * n - f * nelec0(i)) / (force0(i) - f);
      }
      // The history keeps the count at which f was measured, not the new one.
      nelec0(i) = n;
      force0(i) = f;
      if (next - n < -s) next = n - s;
      if (next - n > s) next = n + s;
      fcp_neb_nelec(i) = next;
    }
  }
  mp::mp_bcast(fcp_neb_nelec, mp_world::world_root, mp_world::run_comm);
}

void fcp_opt_deallocation() {
  fcp_neb_nelec.deallocate();
  fcp_neb_ef.deallocate();
  force0.deallocate();
  nelec0.deallocate();
  firstcall.deallocate();
}

}  // namespace sorvane::fcp_opt_routines
