// The namelist driver: defaults, reading on the I/O process, broadcast and checks of the eight
// groups in their order, and fixval.
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "input/read_namelists_module.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::read_namelists_module {

namespace ip = input_parameters;
using G = ip::group_id;

namespace {

// A call of read_namelists without a unit goes on with the one given last, and with standard input
// if none ever was.
inline int reading_unit = 5;  // the unit of the last call that gave one

bool is_one_of(const std::string& text, std::initializer_list<std::string_view> words) {
  const std::string_view t = trim_trailing(text);
  for (std::string_view w : words)
    if (t == w) return true;
  return false;
}

// Keeps the fixed width of 80: "damp" is stored with 76 blanks after it, which is why comparisons
// trim first.
void set_text(std::string& variable, std::string_view text) { variable = fixed_text(text, 80); }

// One reading step: the I/O process reads the group when the condition holds there; a failed
// read stops every process.
// A real that sizes the run's arrays (tot_charge) read as an infinity or a NaN stops the run,
// naming it; every other real passes as read.
template <class Condition>
void read_step(G g, Condition&& condition, std::string_view failure) {
  // Stays 0 on the processes that do not read and when the condition fails, so a skipped group
  // passes for a successful one and the defaults stand.
  int ios = 0;
  std::string non_finite, message;
  if (io_roles.image_io && condition()) {
    ios = read_group(reading_unit, g, message);
    // The detailed message exists only on the I/O process and is printed there; the fatal call
    // below, made everywhere, carries the general text.
    if (ios != 0) infomsg(" read_namelists ", message);
    if (ios == 0) non_finite = ip::non_finite_value(g);
  }
  mp::mp_bcast(ios, io_roles.image_io_rank, mp_images::image_comm);
  // An end of file has a negative status; the absolute value makes it a positive error code, so -1
  // becomes 1.
  if (ios != 0) errore(" read_namelists ", failure, std::abs(ios));
  mp::mp_bcast(non_finite, io_roles.image_io_rank, mp_images::image_comm);
  if (!non_finite.empty())
    errore(" read_namelists ", " namelist " + std::string(ip::group_name(g)) + ": " + non_finite,
           1);
}

}  // namespace

// Ties each name of the group to its variable in input_parameters, so that a read stores straight
// into it. The visit hands add the real type of the variable, which the table keeps as one of
// several pointer types.
namelist::group namelist_group(G g) {
  namelist::group grp(ip::group_name(g));
  for (const ip::parameter& p : ip::parameter_table())
    if (p.group == g) std::visit([&](auto* v) { grp.add(p.name, *v); }, p.data);
  return grp;
}

// Searches forward only. A group that stands before the current position is not found again, so
// the groups must appear in the order in which read_namelists asks for them.
int read_group(int unit, G g, std::string& message) {
  const namelist::group grp = namelist_group(g);
  for (;;) {
    const namelist::result r = namelist::read(unit, grp);
    if (r.iostat == 0) break;
    // A positive status with absent set means that other text was met, and the search goes on at
    // the next line. At the end of the file the status is negative, so the loop ends there and a
    // missing group is returned as a failure.
    if (r.absent && r.iostat > 0) {
      // Something else comes first (text, another group): pass over the rest of its line.
      file_units::end_input_record(unit);
      continue;
    }
    message = r.message;
    return r.iostat;
  }
  for (const ip::parameter& p : ip::parameter_table())
    if (p.group == g && std::holds_alternative<std::string*>(p.data)) ip::fit_text(p);
  return 0;
}

void control_defaults(std::string_view prog) { ip::apply_defaults(G::control, prog); }
void system_defaults(std::string_view prog) { ip::apply_defaults(G::system, prog); }
void electrons_defaults(std::string_view prog) { ip::apply_defaults(G::electrons, prog); }
void ions_defaults(std::string_view prog) { ip::apply_defaults(G::ions, prog); }
void cell_defaults(std::string_view prog) { ip::apply_defaults(G::cell, prog); }
void wannier_defaults(std::string_view prog) { ip::apply_defaults(G::wannier, prog); }
void wannier_ac_defaults(std::string_view prog) { ip::apply_defaults(G::wannier_ac, prog); }

// The broadcasts run whether or not the group was read, so each process ends up with the values of
// the I/O process, defaults included.
void control_bcast() { ip::bcast_group(G::control); }
void system_bcast() { ip::bcast_group(G::system); }
void electrons_bcast() { ip::bcast_group(G::electrons); }
void ions_bcast() { ip::bcast_group(G::ions); }
void cell_bcast() { ip::bcast_group(G::cell); }
void press_ai_bcast() { ip::bcast_group(G::press_ai); }
void wannier_bcast() { ip::bcast_group(G::wannier); }
void wannier_ac_bcast() { ip::bcast_group(G::wannier_ac); }

// Each group goes through the same steps: defaults, reading where it applies, broadcast, checks.
// The order between groups matters too: calculation, from the control group, decides which later
// ones are read.
void read_namelists(std::string_view prog_in, std::optional<int> unit) {
  if (unit) reading_unit = *unit;
  const std::string prog(prog_in.substr(0, 2));
  // "WA", which read_cards accepts, is refused here.
  if (prog != "PW" && prog != "CP") errore(" read_namelists ", " unknown calling program ", 1);

  // All five must come before fixval, which overwrites some of these variables according to
  // calculation; defaults applied later would undo its choices.
  control_defaults(prog);
  system_defaults(prog);
  electrons_defaults(prog);
  ions_defaults(prog);
  cell_defaults(prog);

  read_step(
      G::control, [] { return true; }, " reading namelist control ");
  control_bcast();
  control_checkin(prog);
  // Placed between the control group and the others so that its settings act as defaults: for
  // "relax" in PW it sets ion_dynamics to "bfgs", and an ions group naming "damp" still replaces
  // that.
  fixval(prog);

  read_step(
      G::system, [] { return true; }, " reading namelist system ");
  system_bcast();
  system_checkin(prog);

  read_step(
      G::electrons, [] { return true; }, " reading namelist electrons ");
  electrons_bcast();
  electrons_checkin(prog);

  // For "scf", "nscf" and "bands" the ions group is not looked for at all, so an input may leave
  // it out; for the calculations listed, its absence stops the run.
  read_step(
      G::ions,
      [] {
        return is_one_of(ip::calculation, {"relax", "md", "vc-relax", "vc-md", "cp", "vc-cp", "smd",
                                           "cp-wf-nscf", "vc-cp-wf", "cp-wf"});
      },
      " reading namelist ions ");
  ions_bcast();
  ions_checkin(prog);

  read_step(
      G::cell,
      [] {
        return is_one_of(ip::calculation, {"vc-relax", "vc-cp", "vc-md", "vc-cp-wf"});
      },
      " reading namelist cell ");
  cell_bcast();
  cell_checkin(prog);

  // No check follows this group.
  read_step(
      G::press_ai, [] { return ip::tabps; }, " reading namelist press_ai ");
  press_ai_bcast();

  // These defaults can wait until here because fixval touches no variable that this function
  // resets for the two wannier groups.
  wannier_defaults(prog);
  read_step(
      G::wannier,
      [] {
        return is_one_of(ip::calculation, {"cp-wf", "vc-cp-wf", "cp-wf-nscf"});
      },
      " reading namelist wannier ");
  wannier_bcast();
  wannier_checkin(prog);

  wannier_ac_defaults(prog);
  read_step(
      G::wannier_ac, [] { return ip::use_wannier; }, " reading namelist wannier_new ");
  wannier_ac_bcast();
  wannier_ac_checkin(prog);
}

// Turns calculation into consistent choices of dynamics and starting point. A branch sets only
// what it names; the rest keeps its default.
void fixval(std::string_view prog_in) {
  const std::string_view prog = prog_in.substr(0, 2);
  const bool pw = prog == "PW";
  const std::string calc(trim_trailing(ip::calculation));
  auto not_implemented = [&] {
    errore(" fixval", " calculation " + calc + " not implemented ", 1);
  };
  // PW has nothing to adjust for a single self-consistent run, while CP reaches it by damped
  // electron motion with ions and cell at rest.
  if (calc == "scf") {
    if (!pw) {
      set_text(ip::electron_dynamics, "damp");
      set_text(ip::ion_dynamics, "none");
      set_text(ip::cell_dynamics, "none");
    }
  } else if (calc == "nscf" || calc == "bands") {
    if (!pw) {
      set_text(ip::occupations, "bogus");
      set_text(ip::electron_dynamics, "damp");
    }
  } else if (calc == "relax") {
    if (pw) {
      set_text(ip::ion_dynamics, "bfgs");
    } else {
      set_text(ip::electron_dynamics, "damp");
      set_text(ip::ion_dynamics, "damp");
    }
  } else if (calc == "md" || calc == "cp") {
    if (!pw) set_text(ip::electron_dynamics, "verlet");
    set_text(ip::ion_dynamics, "verlet");
  } else if (calc == "vc-relax") {
    if (pw) {
      set_text(ip::ion_dynamics, "bfgs");
      set_text(ip::cell_dynamics, "bfgs");
    } else {
      set_text(ip::electron_dynamics, "damp");
      set_text(ip::ion_dynamics, "damp");
      set_text(ip::cell_dynamics, "damp-pr");
    }
  } else if (calc == "vc-md" || calc == "vc-cp") {
    // PW gets an integrator for the ions only; cell_dynamics keeps its default unless the cell
    // group sets it.
    if (pw) {
      set_text(ip::ion_dynamics, "beeman");
    } else {
      set_text(ip::electron_dynamics, "verlet");
      set_text(ip::ion_dynamics, "verlet");
      set_text(ip::cell_dynamics, "pr");
    }
  } else if (calc == "vc-cp-wf") {
    // This calculation and the two after it exist for CP only; for PW the call ends the run.
    if (pw) not_implemented();
    set_text(ip::electron_dynamics, "verlet");
    set_text(ip::ion_dynamics, "verlet");
    set_text(ip::cell_dynamics, "pr");
  } else if (calc == "cp-wf") {
    if (pw) not_implemented();
    set_text(ip::electron_dynamics, "damp");
    set_text(ip::ion_dynamics, "damp");
  } else if (calc == "cp-wf-nscf") {
    if (pw) not_implemented();
    set_text(ip::occupations, "fixed");
    set_text(ip::electron_dynamics, "damp");
    set_text(ip::ion_dynamics, "damp");
  } else {
    // "neb" and "smd" arrive here, although control_checkin lets them through.
    not_implemented();
  }

  if (pw) {
    // Tested before restart_mode, because these calculations work on an existing potential: it is
    // taken from file even with "from_scratch", and the wavefunctions start afresh.
    if (calc == "nscf" || calc == "bands") {
      set_text(ip::startingpot, "file");
      set_text(ip::startingwfc, "atomic+random");
    } else if (trim_trailing(ip::restart_mode) == "from_scratch") {
      set_text(ip::startingwfc, "atomic+random");
      set_text(ip::startingpot, "atomic");
    } else {
      // Any mode other than "from_scratch" continues from saved data, "restart" for instance.
      set_text(ip::startingwfc, "file");
      set_text(ip::startingpot, "file");
    }
  } else {
    // CP starts from random wavefunctions whatever restart_mode says.
    set_text(ip::startingwfc, "random");
    set_text(ip::startingpot, "");
  }
}

}  // namespace sorvane::read_namelists_module
