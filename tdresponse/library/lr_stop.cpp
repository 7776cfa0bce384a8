/*
 * Ends a response run: writes the Lanczos coefficients, prints the timers and terminates the
 * process. stop_lr walks over the chains, calls write_coefficient_file for those that ran, then
 * releases the state and exits with a status that tells a complete run from a shortened one. The
 * coefficients come from the shared stores in lr_state, so the files must be written before
 * lr_dealloc. print_clock_lr stands apart and only reports.
 */
#include "tdresponse/library/lr_stop.hpp"

#include <cstdlib>
#include <initializer_list>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace ls = lr_state;

namespace {

// File unit of the coefficient file, in use only between the open and the close in
// write_coefficient_file.
constexpr int coef_unit = 158;

void say(std::string_view format, const auto&... args) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format, args...);
}

// A run with a single polarization stores its chain in row 1 but names the file after the
// direction: p = 1 with current_pol = 3 gives 3.
int chain_number(int p) { return ls::n_ipol == 1 ? ls::current_pol : p; }

}  // namespace

// With tmp_dir "out/", prefix "mol" and suffix ".c", number 2 gives "out/mol.c2". A loss run ends
// in "dat" instead and ignores the number.
std::string coefficient_file_name(int number) {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) +
         std::string(trim_trailing(ls::coef_suffix)) + (ls::eels ? "dat" : std::to_string(number));
}

// row selects the chain in the stores and number only the file name; the two differ when a single
// polarization is run. A failure to open or close the file is fatal.
void write_coefficient_file(int row, int number, int steps, std::string_view status) {
  const std::string name = coefficient_file_name(number);
  file_units::open_spec spec;
  spec.file = name;
  spec.status = std::string(status);
  spec.form = "formatted";
  if (file_units::open(coef_unit, spec) != 0)
    errore("stop_lr", "cannot open the coefficient file " + name, 1);
  // A state holds one electron when the spins are treated separately or the orbitals are spinors,
  // otherwise two.
  const bool one_spin = spin_layout::nspin == 2 || noncollin_module::noncolin;
  listio::writel(coef_unit, steps);
  listio::writel(coef_unit, ls::norm0[row - 1]);
  listio::writel(coef_unit, one_spin ? 1.0 : 2.0);
  listio::writel(coef_unit, cell_base::alat);
  listio::writel(coef_unit, cell_base::omega);
  listio::writel(coef_unit, occupation_set::nelec);
  listio::writel(coef_unit, ls::q1);
  listio::writel(coef_unit, ls::q2);
  listio::writel(coef_unit, ls::q3);
  // The zeta values lag one step behind beta and gamma, hence the separate index kz.
  auto block = [&](int k, int kz) {
    listio::writel(coef_unit, ls::beta_store(row, k));
    listio::writel(coef_unit, ls::gamma_store(row, k));
    for (int j = 1; j <= ls::n_ipol; ++j) listio::writel(coef_unit, ls::zeta_store(row, j, kz));
  };
  // For steps = 3 the blocks (k, kz) are (2, 1), (3, 2) and (3, 3), so the last beta and gamma
  // appear twice. For steps = 1 the loop is empty and only (1, 1) is written; for steps = 0 the
  // file ends after the header.
  for (int k = 2; k <= steps; ++k) block(k, k - 1);
  if (steps >= 1) block(steps, steps);
  if (file_units::close(coef_unit, "keep") != 0)
    errore("stop_lr", "cannot write the coefficient file " + name, 1);
}

// Without full_end no coefficient file is written and the status is 0.
void stop_lr(bool full_end) {
  if (ls::lr_verbosity > 5) say("(a)", "<stop_lr>");
  bool short_chain = false;
  if (full_end) {
    for (int p = 1; p <= ls::n_ipol; ++p) {
      const int steps = ls::chain_steps[p - 1];
      // A chain that was not run has no file; a chain cut short by a breakdown keeps its own
      // completed steps. Either ends the run with status 2.
      if (steps <= 0) {
        short_chain = true;
        continue;
      }
      if (steps < ls::itermax) short_chain = true;
      // The first beta of the chain serves as its norm, and write_coefficient_file reads it from
      // norm0, so it is set before the call.
      ls::norm0[p - 1] = ls::beta_store(p, 1);
      if (io_roles.image_io) write_coefficient_file(p, chain_number(p), steps, "replace");
    }
  }
  // Frees the shared state; the coefficient stores must not be read from here on.
  lr_dealloc();
  environment::environment_end(ls::eels ? "lossmere" : "echotide");
  mp_global::mp_global_end();
  if (ls::eels && work_buffers::wfc.opened) {
    buffers::close_buffer(work_buffers::wfc.unit, "keep");
    work_buffers::wfc.opened = false;
  }
  // Status 2 needs full_end together with a missing or short chain or a recorded breakdown. With
  // itermax = 500, a chain of 320 steps gives 2 although its file was written.
  std::exit(full_end && (short_chain || ls::chain_breakdown) ? 2 : 0);
}

// Prints the timers by group, on the I/O process only. The labels must match the names given to
// start_clock, so a renamed timer has to be changed here too.
void print_clock_lr() {
  auto group = [](std::string_view heading, std::initializer_list<std::string_view> labels) {
    say("(a)", "");
    if (!heading.empty()) say("(5x,a)", heading);
    for (auto l : labels) print_clock(l);
  };
  if (!io_roles.image_io) return;
  // The main routine's timers depend on the kind of run; davidson is tested before eels here.
  if (ls::davidson)
    group("", {"lr_dav_main", "read_wf", "lr_solve_e", "calc_residue", "expan_basis", "matrix",
               "mGS_orth", "mGS_orth_pp", "one_step"});
  else if (ls::eels)
    group("", {"lr_eels_main", "lr_solve_e", "one_step"});
  else
    group("", {"lr_main", "read_wf", "lr_solve_e", "one_step"});
  group("", {"lr_apply", "lr_apply_int", "lr_apply_no"});
  if (ls::eels)
    group("", {"h_psi", "lr_calc_dens", "incdrhoscf", "lr_dvpsi_e", "lr_dv_setup", "dv_of_drho",
               "interaction", "lr_dot", "ortho", "lr_exx_int", "lr_exx_noint"});
  else if (ls::davidson)
    group("", {"h_psi", "lr_calc_dens", "lr_dvpsi_e", "lr_dv_setup", "dv_of_drho", "interaction",
               "lr_dot", "ortho", "lr_ortho", "lr_exx_int", "lr_exx_noint"});
  else
    group("", {"h_psi", "lr_calc_dens", "lr_dvpsi_e", "lr_dv_setup", "dv_of_drho", "interaction",
               "lr_dot", "ortho", "lr_exx_int", "lr_exx_noint"});
  if (ls::eels)
    group("US routines", {"s_psi", "sd0psi", "lr_apply_s", "lr_dot_us", "addusdbec", "addusdbec_nc",
                          "lr_addusddens", "lr_addus_dvpsi", "lr_sm1_psiq"});
  else
    group("US routines", {"s_psi", "sd0psi", "lr_apply_s", "lr_dot_us", "lr_sm1_psi"});
  // These timers belong to the real-space treatment of the projectors and are listed only when it
  // is switched on.
  if (ls::real_space_debug > 0)
    group("US routines, RS", {"realus", "betapointlist", "calbec_rs", "s_psir", "add_vuspsir",
                              "invfft_orbital", "fwfft_orbital", "v_loc_psir"});
  group("General routines",
        {"calbec", "fft", "ffts", "fftc", "fftw", "fftcw", "interpolate", "davcio", "newq"});
  group("Parallel routines", {"fft_scatter", "mp_sum"});
  if (funct::dft_is_hybrid())
    group("EXX routines", {"exx_grid", "exxinit", "vexx", "exxenergy", "exxen2", "cycleig"});
  if (ls::eels)
    group("EELS routines", {"lr_run_nscf", "lr_setup_nscf", "lr_dvpsi_eels", "lr_sym_eels",
                            "lr_psym_eels", "lr_smallgq", "lr_summary"});
  group("", {"post-processing"});
}

}  // namespace sorvane
