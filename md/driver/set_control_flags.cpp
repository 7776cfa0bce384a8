// The run's control flags from the input keywords: each keyword compared exactly (case matters,
// trailing blanks ignored), a keyword outside its list fatal with its name.
#include <filesystem>
#include <initializer_list>
#include <string>

#include "datafile/xml_io_base.hpp"
#include "datafile/xml_io_records.hpp"
#include "input/input_parameters.hpp"
#include "input/read_input.hpp"
#include "md/driver/input_transfer.hpp"
#include "md/dynamics/dynamics_settings.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/efield/efield_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/control_flags.hpp"
#include "xc/funct.hpp"

namespace sorvane::input {

namespace {

namespace ip = input_parameters;
namespace cf = control_flags;

// Returns a copy, not a view: restart_flags rewrites ip::restart_mode while it still holds the
// trimmed keyword.
std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }
// A word outside the list gives false without an error, so this suits flags that pick out a few
// values of a keyword, not the checking of the keyword itself.
bool one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  const std::string_view t = trim_trailing(s);
  for (auto w : words)
    if (t == w) return true;
  return false;
}

// The point where an add-on would read input of its own; none is attached.
void plugin_read_input() {}

void say(std::string_view line) { edit::writef(io_roles.out_unit, "(a)", line); }

// restart_mode "from_scratch", or "auto" without a restart: the random starting amplitude.
void from_scratch_wavefunctions() {
  cf::random_wfc = tr(ip::startingwfc) == "random";
  // Replaces an amplitude of exactly zero, in cf alone; ip::ampre stays as read. restart_flags
  // must have copied ip::ampre before, so that a nonzero input value survives.
  if (ip::ampre == 0.0) cf::ampre = 0.02;
}

// Sets start_mode: -1 from scratch, 0 for reset counters, 1 for a restart. "auto" becomes 1 or -2,
// or -1 in either case when the positions come from the input. from_restart keeps the saved time
// for values above zero.
void restart_flags() {
  cf::ampre = ip::ampre;
  cf::random_wfc = false;
  cf::positions_from_input = false;
  const std::string mode = tr(ip::restart_mode);
  const bool from_input = tr(ip::ion_positions) == "from_input";
  if (mode == "from_scratch") {
    cf::start_mode = -1;
    from_scratch_wavefunctions();
  } else if (mode == "reset_counters") {
    cf::start_mode = 0;
  } else if (mode == "restart") {
    cf::start_mode = 1;
    cf::nprint_nfi = -2;
  } else if (mode == "auto") {
    // The answer is the same on all processes of the image, so they take the same branch.
    if (restart_slot_exists(ip::ndr)) {
      say("autopilot: Auto Check detects restart.xml");
      say("           adjusting restart_mode to restart");
      // The resolved mode is written back at the length of the old string, so later readers of
      // restart_mode see "restart" and not "auto".
      ip::restart_mode = fixed_text("restart", ip::restart_mode.size());
      cf::auto_restart_detected = true;
      cf::nprint_nfi = -2;
      cf::start_mode = 1;
      // The restart state is still used, but with the input's positions; start_mode drops to -1,
      // which makes from_restart set the simulation time to zero.
      if (from_input) {
        cf::positions_from_input = true;
        cf::start_mode = -1;
      }
    } else {
      say("autopilot: Auto Check did not detect restart.xml");
      say("           adjusting restart_mode to from_scratch");
      ip::restart_mode = fixed_text("from_scratch", ip::restart_mode.size());
      cf::start_mode = from_input ? -1 : -2;
      from_scratch_wavefunctions();
    }
  } else {
    errore("iosys ", "unknown restart_mode " + mode, 1);
  }
  cf::md_steps = cf::step_limit = ip::nstep;
}

// iverbosity runs from -1 (minimal) through 0 (low, default), 1 (medium) and 2 (high) to 3
// (debug). The tests iverbosity > 1 in the two starts thus print for high and debug.
void verbosity_flags() {
  cf::iverbosity = 0;
  cf::verbose_any = cf::verbose_high = false;
  const std::string v = tr(ip::verbosity);
  if (v == "minimal") {
    cf::iverbosity = -1;
  } else if (v == "low" || v == "default") {
    cf::verbose_any = true;
  } else if (v == "medium") {
    cf::iverbosity = 1;
    cf::verbose_any = true;
  } else if (v == "high" || v == "debug") {
    cf::iverbosity = v == "high" ? 2 : 3;
    cf::verbose_any = cf::verbose_high = true;
  } else {
    errore("control_flags ", "unknown verbosity " + v, 1);
  }
}

// Must follow restart_flags: it reads the cf::ampre settled there, and its own choice of
// random_wfc and positions_from_input replaces the earlier one.
void electron_flags() {
  const std::string pos = tr(ip::ion_positions);
  if (pos == "default") {
    cf::positions_from_input = false;
  } else if (pos == "from_input") {
    cf::positions_from_input = true;
  } else {
    errore(" control_flags ", " unknown ion_positions " + pos, 1);
  }
  const std::string wfc = tr(ip::startingwfc);
  if (wfc == "random") {
    cf::random_wfc = true;
  } else if (wfc == "default" || wfc == "none") {
    cf::random_wfc = false;
  } else {
    errore(" control_flags ", " unimplemented startingwfc=" + wfc, 1);
  }
  // A random start with zero amplitude would change nothing. With startingwfc "random" and ampre =
  // 0, a restart ends with random_wfc off, while a start from scratch has had ampre raised to 0.02
  // and keeps it on.
  if (cf::ampre == 0.0) cf::random_wfc = false;

  const std::string ortho = tr(ip::orthogonalization);
  if (ortho == "Gram-Schmidt") {
    cf::ortho_iterative = false;
  } else if (ortho == "ortho") {
    cf::ortho_iterative = true;
  } else {
    errore(" iosys ", " unknown orthogonalization " + ortho, 1);
  }
  cf::ortho_eps = ip::ortho_eps;
  cf::ortho_max = ip::ortho_max;

  const std::string vel = tr(ip::electron_velocities);
  if (vel == "default") {
    cf::zero_electron_velocities = false;
  } else if (vel == "zero") {
    cf::zero_electron_velocities = true;
  } else {
    errore(" control_flags ", " unknown electron_velocities " + vel, 1);
  }

  // Cleared first so that a nonzero friction remains for "damp" alone.
  electron_dynamics_settings::electron_friction = 0.0;
  const std::string dyn = tr(ip::electron_dynamics);
  if (dyn == "sd" || dyn == "default") {
    cf::electrons_by_sd = true;
  } else if (dyn == "verlet" || dyn == "none") {
    cf::electrons_by_sd = false;
  } else if (dyn == "damp") {
    cf::electrons_by_sd = false;
    electron_dynamics_settings::electron_friction = ip::electron_damping;
  } else if (dyn == "cg") {
    // Conjugate gradients override the orthogonalization keyword, so this choice must stay below
    // the block that reads it. tcg is set in the input parameters themselves, where from_scratch
    // looks for it.
    cf::electrons_by_sd = false;
    cf::ortho_iterative = false;
    ip::tcg = true;
  } else if (dyn == "diis") {
    errore("iosys ", " electron_dynamics keyword diis not yet implemented ", 1);
  } else {
    errore(" control_flags ", " unknown electron_dynamics " + dyn, 1);
  }

  cf::electron_thermostat = false;
  const std::string temp = tr(ip::electron_temperature);
  if (temp == "nose") {
    cf::electron_thermostat = true;
  } else if (!(temp == "default" || temp == "not_controlled")) {
    errore(" control_flags ", " unknown electron_temperature " + temp, 1);
  }
}

void ion_flags() {
  auto& conv = cf::ion_convergence;
  // Starts from the default criteria; the input thresholds are switched on for the two
  // relaxations, "sd" and "damp". Verlet dynamics leaves the defaults in place.
  conv = cf::convergence_criteria{};
  auto converge_on_thresholds = [&] {
    conv.test_on = true;
    conv.ekinc_thr = ip::ekin_conv_thr;
    conv.detot_thr = ip::etot_conv_thr;
    conv.maxforce_thr = ip::forc_conv_thr;
  };
  ion_dynamics_settings::ion_friction = 0.0;
  cf::ions_in_motion = cf::ions_by_sd = false;
  const std::string dyn = tr(ip::ion_dynamics);
  if (dyn == "verlet") {
    cf::ions_in_motion = true;
  } else if (dyn == "sd") {
    cf::ions_in_motion = cf::ions_by_sd = true;
    converge_on_thresholds();
  } else if (dyn == "damp") {
    cf::ions_in_motion = true;
    ion_dynamics_settings::ion_friction = ip::ion_damping;
    converge_on_thresholds();
  } else if (dyn == "cg") {
    errore("iosys ", " ion_dynamics = " + dyn + " not yet implemented ", 1);
  } else if (!(dyn == "none" || dyn == "default")) {
    errore(" control_flags ", " unknown ion_dynamics " + dyn, 1);
  }

  // One nonzero component on any atom is enough to switch external forces on; an array that is
  // absent or all zero leaves them off.
  cf::external_forces = false;
  if (ip::rd_for.allocated())
    for (long k = 0; k < static_cast<long>(ip::rd_for.size()); ++k)
      if (ip::rd_for.data()[k] != 0.0) cf::external_forces = true;

  cf::tolp = ip::tolp;
  cf::tcp = cf::tnosep = false;
  const std::string temp = tr(ip::ion_temperature);
  if (temp == "rescaling") {
    cf::tcp = true;
  } else if (temp == "nose") {
    cf::tnosep = true;
  } else if (!(temp == "default" || temp == "not_controlled")) {
    errore(" control_flags ", " unknown ion_temperature " + temp, 1);
  }

  // All three are cleared first, so at most one is on afterwards: the keyword takes a single
  // branch.
  cf::ion_velocities_zero = cf::ion_velocities_input = cf::tcap = false;
  const std::string vel = tr(ip::ion_velocities);
  if (vel == "zero") {
    cf::ion_velocities_zero = true;
  } else if (vel == "random") {
    cf::tcap = true;
  } else if (vel == "from_input") {
    cf::ion_velocities_input = true;
    // Asking for input velocities without supplying them is fatal, as from_scratch would otherwise
    // convert velocities that were not read.
    if (!ip::has_atomic_velocities) errore(" iosys ", " ION_VELOCITIES not present in stdin ", 1);
  } else if (vel == "change_step") {
    // In this mode the input's tolp carries the time step of the previous run; it becomes
    // previous_dt, a time step, and is not taken for the temperature tolerance.
    cf::previous_dt = ip::tolp;
  } else if (vel != "default") {
    errore(" control_flags ", " unknown ion_velocities " + vel, 1);
  }

  // All ten slots are written, so none keeps an old value. The input counts species from 1 and the
  // flags from 0: with ntyp = 2, slots 0 and 1 take tranp(1) and tranp(2), and slots 2 to 9 become
  // false with amplitude 0. The test on given comes first so that tranp is not read past ntyp.
  for (int is = 1; is <= 10; ++is) {
    const bool given = is <= ip::ntyp;
    cf::random_displacement[is - 1] = given && ip::tranp(is);
    cf::random_displacement_amplitude[is - 1] = given ? ip::amprp(is) : 0.0;
  }

  cf::inner_steps_on = false;
  cf::inner_steps = 1;
  if (ip::ion_nstepe > 1 || ip::cell_nstepe > 1) {
    cf::inner_steps_on = true;
    cf::inner_steps = std::max(ip::ion_nstepe, ip::cell_nstepe);
    listio::writel(io_roles.out_unit,
                   std::string_view("  ion_nstepe or cell_nstepe have no effects "));
  }
}

// A moving cell needs the stress, so each moving choice turns stress_on on. "none" and "default"
// leave it as the caller set it from tstress, which is why that assignment has to come earlier.
void cell_flags() {
  cf::cell_in_motion = cf::cell_by_sd = false;
  cell_base::cell_friction = 0.0;
  const std::string dyn = tr(ip::cell_dynamics);
  if (dyn == "sd") {
    cf::stress_on = cf::cell_in_motion = cf::cell_by_sd = true;
  } else if (dyn == "pr") {
    cf::stress_on = cf::cell_in_motion = true;
  } else if (dyn == "damp" || dyn == "damp-pr") {
    cf::stress_on = cf::cell_in_motion = true;
    cell_base::cell_friction = ip::cell_damping;
  } else if (!(dyn == "none" || dyn == "default")) {
    errore(" control_flags ", " unknown cell_dynamics " + dyn, 1);
  }

  const std::string par = tr(ip::cell_parameters);
  if (par == "default") {
    cf::cell_from_input = false;
  } else if (par == "from_input") {
    cf::cell_from_input = true;
  } else {
    errore(" control_flags ", " unknown cell_parameters " + par, 1);
  }
  const std::string vel = tr(ip::cell_velocities);
  if (vel == "default") {
    cf::cell_velocities_zero = false;
  } else if (vel == "zero") {
    cf::cell_velocities_zero = true;
  } else {
    errore(" control_flags ", " unknown cell_velocities " + vel, 1);
  }
  const std::string temp = tr(ip::cell_temperature);
  if (temp == "nose") {
    cf::cell_nose = true;
  } else if (temp == "default" || temp == "not_controlled") {
    cf::cell_nose = false;
  } else {
    errore(" control_flags ", " unknown cell_temperature " + temp, 1);
  }
}

}  // namespace

// Collective over the image: the I/O process looks for the file and broadcasts the answer, so all
// processes of image_comm must call it together or the broadcast will not complete.
bool restart_slot_exists(int ndr) {
  bool exists = false;
  if (io_roles.image_io) {
    const std::string file =
        xml_io_base::restart_dir(trim_trailing(io_files::tmp_dir), ndr) + "/data-file.xml";
    std::error_code ec;
    // The overload with an error code does not throw; a failed lookup counts as no restart.
    exists = std::filesystem::exists(file, ec);
  }
  mp::mp_bcast(exists, io_roles.image_io_rank, mp_images::image_comm);
  return exists;
}

void set_control_flags() {
  // The flags below are copied from the input parameters, which hold the run's values only after
  // the input has been read.
  if (!read_input::input_read_done) errore("iosys ", "input file has not been read yet!", 1);

  cf::ndw = ip::ndw;
  cf::iprint = ip::iprint;
  cf::isave = ip::isave;
  // tstress keeps what the input asked for, while stress_on may still be raised by cell_flags for
  // a moving cell.
  cf::tstress = cf::stress_on = ip::tstress;
  cf::ndr = ip::ndr;
  cf::gamma_only = tr(ip::k_points) == "gamma";
  cf::tprnfor = ip::tprnfor;
  cf::ekin_conv_thr = ip::ekin_conv_thr;
  cf::etot_conv_thr = ip::etot_conv_thr;
  cf::forc_conv_thr = ip::forc_conv_thr;
  cf::electron_maxstep = ip::electron_maxstep;
  cf::iesr = ip::iesr;
  cf::remove_rigid_rot = ip::remove_rigid_rot;
  cf::small_memory = tr(ip::memory) == "small";
  cf::wf_collect = ip::wf_collect;
  cf::do_makov_payne = one_of(ip::assume_isolated, {"m-p", "makov-payne", "mp"});

  efield_module::tefield = ip::tefield;
  efield_module::efield = ip::efield;
  efield_module::epol = ip::epol;
  efield_module::tefield2 = ip::tefield2;
  efield_module::efield2 = ip::efield2;
  efield_module::epol2 = ip::epol2;
  time_step::set_time_step(ip::dt);
  cf::emass = ip::emass;
  cf::emass_cutoff = ip::emass_cutoff;

  // The keywords overlap: "cp-wf-nscf" sets wannier_on, wannier_nscf and nscf_run together,
  // "vc-cp-wf" sets only the first of these, and "nscf" only the last.
  cf::wannier_on = one_of(ip::calculation, {"cp-wf", "vc-cp-wf", "cp-wf-nscf"});
  cf::wannier_nscf = tr(ip::calculation) == "cp-wf-nscf";
  xml_io_base::cp_wf_copy = cf::wannier_nscf;
  cf::wannier_hybrid_nscf = cf::wannier_nscf && funct::dft_is_hybrid();
  cf::nscf_run = one_of(ip::calculation, {"nscf", "cp-wf-nscf"});
  cf::saverho = ip::saverho;
  cf::disk_io_high = tr(ip::disk_io) == "high";

  // The order is part of the logic: electron_flags builds on the amplitude from restart_flags, and
  // the convergence override below must come after ion_flags, which resets those criteria.
  verbosity_flags();
  restart_flags();
  electron_flags();
  ion_flags();
  cell_flags();

  // Applies when both keywords are literally "none"; "default" also keeps ions and cell fixed but
  // does not count here. The force threshold of 1.0e10 is so large that in practice convergence
  // rests on the kinetic and total energy thresholds.
  if (tr(ip::ion_dynamics) == "none" && tr(ip::cell_dynamics) == "none") {
    cf::ion_convergence = {true, 1, ip::ekin_conv_thr, ip::etot_conv_thr, 1.0e10};
  }
  cf::force_pairing = ip::force_pairing;
  plugin_read_input();

  if (!ip::has_atomic_species) errore(" iosys ", " ATOMIC_SPECIES not found in stdin ", 1);
  if (!ip::has_atomic_positions) errore(" iosys ", " ATOMIC_POSITIONS not found in stdin ", 1);
  // Without the card the run can still go on if the lattice comes from a nonzero ibrav and
  // cell_parameters does not ask for the input cell; for example, ibrav = 1 with "default" passes
  // both tests.
  if (!ip::has_cell_parameters) {
    if (tr(ip::cell_parameters) == "from_input")
      errore(" iosys ", " CELL_PARAMETERS not present in stdin ", 1);
    if (ip::ibrav == 0)
      errore(" iosys ", " ibrav = 0 but CELL_PARAMETERS not present in stdin ", 1);
  }
}

}  // namespace sorvane::input
