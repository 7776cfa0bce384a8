// The order of the input transfer and its run-control sections: run mode, restart and disk
// I/O, starting potential and wavefunctions, verbosity, I/O names and the scratch directory.
#include "groundstate/driver/iosys.hpp"

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/iosys_internal.hpp"
#include "groundstate/driver/plugin_hooks.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "input/input_parameters.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace ip = input_parameters;
namespace cf = control_flags;
using iosys_detail::is_one_of;
using iosys_detail::tr;

namespace iosys_sections {

// Translates calculation, ion_dynamics and cell_dynamics into the flags that the later sections
// and init_run test. Flags are mostly just switched on, so the function counts on their being
// false at entry. It leaves at most one of relax_run (BFGS) and md_run (dynamics or damping)
// switched on.
void run_mode() {
  cf::want_forces = ip::tprnfor;
  const std::string calc = tr(ip::calculation);
  const std::string ion_dyn = tr(ip::ion_dynamics);
  const std::string cell_dyn = tr(ip::cell_dynamics);
  const std::string ion_unsupported =
      "calculation=" + calc + ": ion_dynamics=" + ion_dyn + " not supported";
  const std::string cell_unsupported =
      "calculation=" + calc + ": cell_dynamics=" + cell_dyn + " not supported";
  if (calc == "scf") {
    cf::scf_run = true;
    // Overrides the input: without moving atoms there is a single step.
    ip::nstep = 1;
  } else if (calc == "nscf") {
    // Drops a request for forces made through tprnfor; scf_run also stays unset, and later
    // sections test that to recognize a non-SCF run.
    cf::want_forces = false;
    ip::nstep = 1;
  } else if (calc == "bands") {
    cf::bands_run = true;
    cf::want_forces = false;
    ip::nstep = 1;
  } else if (calc == "relax") {
    cf::scf_run = true;
    cf::want_forces = true;
    cf::relax_energy_thr = ip::etot_conv_thr;
    cf::relax_force_thr = ip::forc_conv_thr;
    if (ion_dyn == "bfgs") {
      cf::relax_run = true;
    } else if (ion_dyn == "damp") {
      // Damped relaxation is carried out by the dynamics code, so it sets md_run and not
      // relax_run.
      cf::md_run = true;
      cf::calc_kind = "vm";
      // One past the last step: nstep = 50 gives 51, a step the run does not reach.
      cf::cell_temp_check = ip::nstep + 1;
    } else {
      errore("iosys", ion_unsupported, 1);
    }
  } else if (calc == "md") {
    cf::scf_run = true;
    cf::md_run = true;
    cf::want_forces = true;
    if (ion_dyn == "verlet") {
      cf::calc_kind = "vd";
    } else if (ion_dyn == "langevin") {
      cf::calc_kind = "ld";
      dynamics_module::target_temp = ip::tempw;
    } else if (ion_dyn == "langevin-smc" || ion_dyn == "langevin+smc") {
      cf::calc_kind = "ls";
      dynamics_module::target_temp = ip::tempw;
    } else {
      errore("iosys ", ion_unsupported, 1);
    }
  } else if (calc == "vc-relax") {
    cf::scf_run = true;
    cf::md_run = true;
    cf::variable_cell = true;
    cf::want_forces = true;
    cf::relax_energy_thr = ip::etot_conv_thr;
    cf::relax_force_thr = ip::forc_conv_thr;
    cf::relax_press_thr = ip::press_conv_thr;
    if (cell_dyn == "none") {
      cf::calc_kind = "mm";
      cf::cell_temp_check = ip::nstep + 1;
    } else if (cell_dyn == "damp-pr") {
      cf::calc_kind = "cm";
      cf::cell_temp_check = ip::nstep + 1;
    } else if (cell_dyn == "damp-w") {
      cf::calc_kind = "nm";
      cf::cell_temp_check = ip::nstep + 1;
    } else if (cell_dyn == "bfgs") {
      // Takes back the md_run set above for the whole vc-relax group, because BFGS moves the cell
      // through the optimizer. A different ion_dynamics is reported and ignored, not treated as an
      // error.
      cf::md_run = false;
      cf::relax_run = true;
      if (ion_dyn != "bfgs")
        infomsg("iosys",
                "calculation=" + calc + ": ion dynamics " + ion_dyn + " ignored, 'bfgs' assumed");
    } else {
      errore("iosys", cell_unsupported, 1);
    }
  } else if (calc == "vc-md") {
    cf::scf_run = true;
    cf::md_run = true;
    cf::variable_cell = true;
    cf::want_forces = true;
    if (cell_dyn == "none") {
      cf::calc_kind = "md";
    } else if (cell_dyn == "pr") {
      cf::calc_kind = "cd";
    } else if (cell_dyn == "w") {
      cf::calc_kind = "nd";
    } else {
      errore("iosys", cell_unsupported, 1);
    }
    cf::cell_temp_check = ip::nstep + 1;
    if (ion_dyn != "beeman")
      infomsg("iosys",
              "calculation=" + calc + ": ion_dynamics=" + ion_dyn + " ignored, assuming 'beeman'");
  } else {
    errore("iosys", "calculation " + calc + " not implemented", 1);
  }
  // A variable cell needs the stress whatever the input says. For a fixed cell tstress counts only
  // in an SCF run, so nscf with tstress on still ends with want_stress false.
  cf::want_stress = cf::variable_cell || (ip::tstress && cf::scf_run);
}

// Needs scf_run from run_mode and collect_wfc from iosys, and has to precede starting_pot_and_wfc
// because it may change startingpot.
void restart_and_disk_io() {
  const std::string mode = tr(ip::restart_mode);
  if (mode == "from_scratch") {
    cf::restart_on = false;
    // A non-SCF run builds on an earlier calculation, so even from scratch it takes its
    // configuration from file. The fixed width of 30 is why readers such as hinit0 trim before
    // comparing.
    cf::start_config = fixed_text(cf::scf_run ? "input" : "file", 30);
  } else if (mode == "restart") {
    cf::restart_on = true;
    // Only a warning: the chosen starting wavefunctions are kept, whereas a startingpot other than
    // "file" is replaced below.
    if (tr(ip::startingwfc) != "file")
      infomsg("input",
              "WARNING: \"startingwfc\" set to " + tr(ip::startingwfc) + " may spoil restart");
    if (tr(ip::startingpot) != "file") {
      infomsg("input",
              "WARNING: \"startingpot\" set to " + tr(ip::startingpot) + " may spoil restart");
      ip::startingpot = "file";
    }
    if (tr(ip::ion_positions) == "from_input") {
      infomsg("input", "WARNING: restarting from positions as given in input");
      // With "input" here hinit0 does not swap in the saved cell.
      cf::start_config = fixed_text("input", 30);
    } else {
      cf::start_config = fixed_text("file", 30);
    }
  } else {
    errore("iosys", "unknown restart_mode " + mode, 1);
  }

  const std::string disk = tr(ip::disk_io);
  if (disk == "high") {
    cf::disk_level = 2;
  } else if (disk == "medium") {
    cf::disk_level = 1;
  } else if (disk == "low") {
    cf::disk_level = 0;
  } else if (disk == "none") {
    cf::disk_level = -1;
    // Collecting wavefunctions contradicts minimal I/O, and the disk setting wins.
    if (cf::collect_wfc) {
      infomsg("iosys", "minimal I/O required, wf_collect reset to FALSE");
      cf::collect_wfc = false;
    }
  } else {
    // Reached by any other value of disk_io: an SCF run gets the "low" level, 0, and a non-SCF run
    // the "medium" level, 1.
    cf::disk_level = cf::scf_run ? 0 : 1;
  }
}

// Replaces unusable choices by defaults with a message instead of stopping.
void starting_pot_and_wfc() {
  cf::ethr = ip::diago_thr_init;
  const std::string pot = tr(ip::startingpot);
  if (pot == "atomic") {
    // A non-SCF run cannot improve a potential built from atomic charges, so it has to read a
    // converged one.
    if (!cf::scf_run) {
      infomsg("iosys", "wrong startingpot: use default (2)");
      ip::startingpot = "file";
    }
  } else if (pot != "file") {
    infomsg("iosys", "wrong startingpot: use default (1)");
    ip::startingpot = cf::scf_run ? "atomic" : "file";
  }
  const std::string wfc = tr(ip::startingwfc);
  // Leaves early because "atomic" is valid and already meets the one_atom_occupations condition
  // below.
  if (wfc == "atomic") return;
  if (wfc != "random" && wfc != "atomic+random" && wfc != "file") {
    infomsg("iosys", "wrong startingwfc: use default (atomic+random)");
    ip::startingwfc = "atomic+random";
  }
  // Tested after the check for unknown values, so it has the last word: an unknown startingwfc
  // becomes "atomic+random" and then "atomic", and "file" is replaced too.
  if (ip::one_atom_occupations) {
    infomsg("iosys", "one_atom_occupations requires startingwfc atomic");
    ip::startingwfc = "atomic";
  }
}

void verbosity() {
  // The three higher settings all give level 1; anything else gives 0.
  cf::verbose_level = is_one_of(ip::verbosity, {"debug", "high", "medium"}) ? 1 : 0;
  // The shared level that the band, density, field and functional reports test.
  control_flags::iverbosity = cf::verbose_level;
}

// Has to follow run_mode and restart_and_disk_io, since what a missing directory means depends on
// restart_on, bands_run and scf_run.
void scratch_directory() {
  bool existed = false, shared = false;
  check_tempdir(trim_trailing(io_files::tmp_dir), existed, shared);
  if (!existed) {
    if (cf::restart_on) {
      infomsg("iosys", "restart disabled: needed files not found");
      // Nothing to restart from, so the run goes on as a fresh one.
      cf::restart_on = false;
    } else if (cf::bands_run || !cf::scf_run) {
      // These runs need the results of an earlier SCF calculation and cannot fall back on a fresh
      // start.
      errore("iosys", "bands or non-scf calculation not possible: needed files are missing", 1);
    }
  } else if (!cf::restart_on) {
    // Only a run that does not restart cleans the directory; a restart still needs its files.
    clean_tempdir(trim_trailing(io_files::tmp_dir));
  }
  if (io_files::wfc_dir != io_files::tmp_dir) {
    bool e2 = false, s2 = false;
    check_tempdir(trim_trailing(io_files::wfc_dir), e2, s2);
  }
}

}  // namespace iosys_sections

// The sections pass results through the input variables and the control flags, so their order is
// part of the logic.
void iosys() {
  using namespace iosys_sections;
  // Goes first because later sections branch on scf_run and bands_run.
  run_mode();
  electric_field_interplay();
  cf::small_memory = tr(ip::memory) == "small";
  // Cleared before occupations_and_spin, so no occupation scheme is left on from before.
  band_set::smearing_on = false;
  band_set::tetrahedra_on = false;
  band_set::fixed_occupations = false;
  // Copied before restart_and_disk_io, which may switch it off again; a later copy would undo
  // that.
  cf::collect_wfc = ip::wf_collect;
  occupations_and_spin();
  restart_and_disk_io();
  convert_hubbard();
  starting_pot_and_wfc();
  algorithms();
  verbosity();
  berry_phase();
  plain_copies();
  one_atom_occupations();
  dispersion();
  space_group();
  isolated_and_fcp();
  plugin_read_input();
  atoms_cards_cell();
  cell_mass_and_dofree();
  pseudopotentials_and_cutoffs();
  late_checks();
  // No section may read the input variables after this; scratch_directory works from the control
  // flags and the I/O names alone.
  ip::deallocate_input_parameters();
  scratch_directory();
}

}  // namespace sorvane
