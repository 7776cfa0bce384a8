/*
 * Steers a running job from outside. pilot has the I/O process look for the mailbox and shares the
 * answer, so that the whole image parses or skips it together, holds the run while the pause flag
 * stands, and then works through the events that have fallen due. employ_rules writes one event's
 * values into the live settings and their copies in the input parameters, and replay_events drives
 * the same function for a restart. autopilot::next_event is the common cursor: the two drivers
 * advance it after each event, while employ_rules only reads it.
 */
#include "md/step/cp_autopilot.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <span>
#include <system_error>
#include <thread>

#include "input/autopilot.hpp"
#include "input/input_parameters.hpp"
#include "input/parser.hpp"
#include "md/dynamics/dynamics_settings.hpp"
#include "md/dynamics/ions_nose.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/electrons/electrons_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"

namespace sorvane::cp_autopilot {

namespace {

namespace ap = autopilot;
namespace cf = control_flags;
namespace ip = input_parameters;

const std::string stars(52, '*');

bool io() { return io_roles.image_io; }
int out() { return io_roles.out_unit; }

// The image's processes agree on a decision of its I/O process (nothing to share without one).
void share(int& value) {
  if (mp_images::image_comm != MPI_COMM_NULL)
    mp::mp_bcast(value, mp_images::image_root, mp_images::image_comm);
}
void image_barrier() {
  if (mp_images::image_comm != MPI_COMM_NULL) mp::mp_barrier(mp_images::image_comm);
}

template <class... A>
void say(const A&... items) {
  if (io()) listio::writel(out(), items...);
}

// The upper-cased word of a text rule, trailing blanks off.
std::string word_of(const std::string& text) {
  return upper_case(std::string(trim_trailing(text)));
}

// Whether the mailbox exists, decided on the I/O process, the same on every process of the
// image.
bool mailbox_present() {
  int found = 0;
  if (io()) {
    std::error_code ec;
    // With an error_code the query returns false on failure instead of throwing, so a file system
    // error counts as no mailbox for this look.
    found = std::filesystem::exists(std::string(trim_trailing(mailbox_file)), ec) ? 1 : 0;
  }
  // read_mailbox holds broadcasts and a barrier, so the processes must agree on entering it; one
  // that stayed out would leave the others waiting.
  share(found);
  return found != 0;
}

void read_mailbox(int nfi) {
  const std::string name(trim_trailing(mailbox_file));
  int opened = 0;
  if (io()) {
    listio::writel(out());
    listio::writel(out(), stars);
    listio::writel(out(), "  Autopilot: Mailbox found at nfi=", nfi);
    file_units::flush(out());
    // A return value of 0 means success here; it is turned into 1 for opened, an int that share
    // can broadcast.
    opened = file_units::open(
                 mailbox_unit,
                 {.file = name, .status = "old", .action = "read", .form = "formatted"}) == 0
                 ? 1
                 : 0;
  }
  share(opened);
  if (opened == 0) {
    // Unreadable: the run pauses until a readable mailbox comes.
    if (io()) {
      listio::writel(out(), "  Autopilot: cannot read the mailbox: pausing");
      std::error_code ec;
      // With the file gone, the next look in pilot does not trip over it again. A failed removal
      // is ignored through ec, and the file is then simply met again after the wait.
      std::filesystem::remove(name, ec);
    }
    // Reached by the whole image, since opened was shared: the processes go into the wait of pilot
    // together.
    ap::pause_flag = true;
    return;
  }
  // The parser takes its lines from line_unit, so it is pointed at the mailbox for this one call
  // and then put back for whatever reads input later.
  const int saved_unit = parser::line_unit;
  parser::line_unit = mailbox_unit;
  ap::parse_mailbox();
  parser::line_unit = saved_unit;
  // The I/O process may delete the file only when the whole image is through with parsing.
  image_barrier();
  if (io()) {
    listio::writel(out(), "  Autopilot: Done reading mailbox");
    listio::writel(out(), stars);
    listio::writel(out());
    // Deleting on close makes a mailbox count once; if it stayed, the next step would find it and
    // take its rules again.
    file_units::close(mailbox_unit, "delete");
  }
}

// Waits one pause interval: a paused run stays here until a mailbox clears the pause.
void sleep_once() {
  say("SLEEPING .... send another pilot.mb");
  // Flushed before the wait, or the message could sit in the buffer while the user waits for it.
  file_units::flush(out());
  std::this_thread::sleep_for(std::chrono::duration<double>(pause_seconds));
}

// A rule the run cannot take: a stop before the step loop; in it the run pauses.
void rule_error(std::string_view routine, const std::string& message) {
  ap::auto_error(routine, message);
}

void refuse(std::string_view what, std::string_view value) {
  rule_error(" autopilot ", " invalid " + std::string(what) + ": " + std::string(value));
}

void set_electron_dynamics(const std::string& text) {
  const std::string w = word_of(text);
  ip::electron_dynamics = lower_case(w);
  // Cleared before the word is looked at, so leaving damp also drops its friction; only the DAMP
  // branch sets it again.
  electron_dynamics_settings::electron_friction = 0.0;
  if (w == "DAMP") {
    cf::electrons_by_sd = false;
    electron_dynamics_settings::electron_friction = ip::electron_damping;
  } else if (w == "NONE" || w == "VERLET") {
    cf::electrons_by_sd = false;
  } else if (w == "SD") {
    cf::electrons_by_sd = true;
  } else {
    rule_error(" autopilot ", " unknown electron_dynamics " + w);
  }
}

void set_ion_dynamics(const std::string& text) {
  const std::string w = word_of(text);
  ip::ion_dynamics = lower_case(w);
  auto& cc = cf::ion_convergence;
  // Back to the defaults first: verlet and none must not inherit thresholds from an earlier
  // relaxation. Only damp and sd load the input's thresholds and turn the test on, through
  // converge.
  cc = cf::convergence_criteria{};
  const auto converge = [&] {
    cc.test_on = true;
    cc.ekinc_thr = ip::ekin_conv_thr;
    cc.detot_thr = ip::etot_conv_thr;
    cc.maxforce_thr = ip::forc_conv_thr;
  };
  auto& fricp = ion_dynamics_settings::ion_friction;
  if (w == "DAMP") {
    converge();
    cf::ions_by_sd = false;
    cf::ions_in_motion = true;
    fricp = ip::ion_damping;
  } else if (w == "SD") {
    converge();
    cf::ions_by_sd = true;
    fricp = 0.0;
    cf::ions_in_motion = true;
  } else if (w == "VERLET") {
    cf::ions_by_sd = false;
    fricp = 0.0;
    cf::ions_in_motion = true;
  } else if (w == "NONE") {
    cf::ions_by_sd = false;
    fricp = 0.0;
    cf::ions_in_motion = false;
  } else {
    rule_error(" iosys ", " unknown ion_dynamics " + w);
  }
}

void thermostat_init(double tempw) {
  // A chain switched on here is not reported by ions_nose_info: a first member without
  // frequency would run with a zero mass (NaN).
  if (cf::tnosep && ip::fnosep.size() > 0 && ip::fnosep(1) <= 0.0) {
    rule_error(" ions_nose_init ", " fnosep(1) must be positive ");
    return;
  }
  ions_nose::ions_nose_init(tempw, std::span<const double>(ip::fnosep.data(), ip::fnosep.size()),
                            ip::nhpcl, ip::nhptyp, ip::ndega,
                            std::span<const int>(ip::nhgrp.data(), ip::nhgrp.size()),
                            std::span<const double>(ip::fnhscl.data(), ip::fnhscl.size()));
}

// ion_temperature; true when the Nose chain was switched on by it.
bool set_ion_temperature(const std::string& text) {
  const std::string w = word_of(text);
  // Taken before the switches are cleared, so the result tells a chain newly switched on from one
  // that was running: nose on top of nose returns false, and employ_rules then does not set the
  // chain up again.
  const bool was_on = cf::tnosep;
  ip::ion_temperature = lower_case(w);
  // Clearing both first keeps the chain and the rescaling exclusive.
  cf::tcp = cf::tnosep = false;
  if (w == "NOSE") {
    cf::tnosep = true;
  } else if (w == "RESCALING") {
    cf::tcp = true;
  } else if (w != "NOT_CONTROLLED") {
    rule_error(" iosys ", " unknown ion_temperature " + w);
  }
  return cf::tnosep && !was_on;
}

}  // namespace

void employ_rules() {
  const int e = ap::next_event;
  // Both drivers can leave the cursor at max_events + 1 once the table is used up; nothing is
  // applied then.
  if (e < 1 || e > ap::max_events) return;
  const bool root = io();
  const int u = out();
  if (ap::isave_rule_set(e)) {
    const int v = ap::isave_rule(e);
    // A refused value leaves the old setting in force, here and in the rules below.
    if (v == 0) {
      refuse("isave", std::to_string(v));
    } else {
      cf::isave = v;
      if (root) edit::writef(u, "(4X,A,15X,I10)", "Rule event: isave", v);
    }
  }
  if (ap::iprint_rule_set(e)) {
    const int v = ap::iprint_rule(e);
    if (v == 0) {
      refuse("iprint", std::to_string(v));
    } else {
      cf::iprint = v;
      if (root) edit::writef(u, "(4X,A,13X,I10)", "Rule event: iprint", v);
    }
  }
  if (ap::dt_rule_set(e)) {
    const double v = ap::dt_rule(e);
    // A zero step would also be a divisor in the cell velocities of cprmain.
    if (v == 0.0) {
      refuse("dt", std::to_string(v));
    } else {
      // The simulated time goes on from where it is: only the step changes.
      const double now = time_step::simulation_time_ps;
      ip::dt = v;
      time_step::set_time_step(v);
      time_step::simulation_time_ps = now;
      if (root) edit::writef(u, "(4X,A,18X,F10.4)", "Rule event: dt", v);
    }
  }
  if (ap::emass_rule_set(e)) {
    const double v = ap::emass_rule(e);
    if (v == 0.0) {
      refuse("emass", std::to_string(v));
    } else {
      // The mass is held in three places that must change together; cprmain takes its dt * dt /
      // emass from the control_flags copy.
      cf::emass = v;
      electrons_module::emass = v;
      ip::emass = v;
      if (root) edit::writef(u, "(4X,A,15X,F10.4)", "Rule event: emass", v);
    }
  }
  if (ap::electron_dynamics_rule_set(e)) {
    const std::string& v = ap::electron_dynamics_rule(e);
    set_electron_dynamics(v);
    if (root) edit::writef(u, "(4X,A,2X,A10)", "Rule event: electron_dynamics", v);
  }
  if (ap::electron_damping_rule_set(e)) {
    const double v = ap::electron_damping_rule(e);
    // Comes after the electron_dynamics rule on purpose of order: in an event with both, this
    // value replaces the friction that set_electron_dynamics has just chosen.
    electron_dynamics_settings::electron_friction = v;
    ip::electron_damping = v;
    if (root) edit::writef(u, "(4X,A,4X,F10.4)", "Rule event: electron_damping", v);
  }
  if (ap::ion_dynamics_rule_set(e)) set_ion_dynamics(ap::ion_dynamics_rule(e));
  if (ap::ion_damping_rule_set(e)) {
    const double v = ap::ion_damping_rule(e);
    ip::ion_damping = v;
    if (root) edit::writef(u, "(4X,A,9X,F10.4)", "Rule event: ion_damping", v);
  }
  // Links the two temperature rules: a tempw rule in the same event sets the chain up itself and
  // clears this flag, otherwise the block at the end does it.
  bool chain_switched_on = false;
  if (ap::ion_temperature_rule_set(e)) {
    const std::string& v = ap::ion_temperature_rule(e);
    chain_switched_on = set_ion_temperature(v);
    if (root)
      edit::writef(u, "(4X,A,5X,A)", "Rule event: ion_temperature", std::string(trim_trailing(v)));
  }
  if (ap::tempw_rule_set(e)) {
    const double v = ap::tempw_rule(e);
    if (cf::tnosep && v == 0.0) {
      refuse("tempw", std::to_string(v));
    } else {
      ip::tempw = v;
      // Called with the chain off as well: the velocity rescaling of cprmain compares with
      // ions_nose::tempw, not with the input copy.
      thermostat_init(v);
      chain_switched_on = false;
      if (root) edit::writef(u, "(4X,A,15X,F10.4)", "Rule event: tempw", v);
    }
  }
  // A chain switched on without a new target starts from the current one: its masses were
  // never set while it was off.
  if (chain_switched_on) {
    if (ions_nose::tempw > 0.0)
      thermostat_init(ions_nose::tempw);
    else
      refuse("tempw for ion_temperature nose", std::to_string(ions_nose::tempw));
  }
}

void pilot(int nfi) {
  ap::reading_mailbox = true;
  current_nfi = nfi;
  ap::current_step = nfi;
  // The mailbox is looked at before the flag is tested, so a new one can set or clear the pause in
  // the same turn. A run that is not paused passes after one look.
  while (true) {
    if (mailbox_present()) read_mailbox(nfi);
    if (!ap::pause_flag) break;
    sleep_once();
  }
  // The range is tested before event_steps is read, so the cursor never reads outside the table.
  // With events at steps 10, 10 and 25 and nfi = 12, the first two are applied and the cursor
  // stays at 3.
  while (ap::next_event >= 1 && ap::next_event <= ap::max_events &&
         ap::event_steps(ap::next_event) <= current_nfi) {
    if (io()) {
      listio::writel(out());
      listio::writel(out(), stars);
      listio::writel(out(), "  Autopilot employ rules: ");
    }
    employ_rules();
    if (io()) {
      listio::writel(out(), stars);
      listio::writel(out());
    }
    image_barrier();
    // Advances after a refused rule too, so an event is not tried twice. A pause set by the
    // refusal takes hold at the next call, as the wait loop above is already passed.
    ++ap::next_event;
  }
}

void replay_events(int nfi) {
  // With events at steps 20, 100 and 150 and nfi = 100, the first two are applied and the cursor
  // is left at 3, where pilot goes on.
  ap::next_event = 1;
  while (ap::event_steps(ap::next_event) <= nfi) {
    employ_rules();
    ++ap::next_event;
    // Tested right after the increment, before the loop condition could read a slot past the
    // table.
    if (ap::next_event > ap::max_events) {
      // Unused slots hold the largest step: more due than the table holds events means a step
      // count no run reaches.
      if (ap::event_count < ap::max_events)
        errore(" readfile ", " maximum events exceeded for dynamic rules ", 1);
      break;
    }
  }
}

}  // namespace sorvane::cp_autopilot
