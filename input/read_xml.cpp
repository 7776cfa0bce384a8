// The XML input driver: the program's defaults, the root attributes, the card elements and the
// parameter fields read on the image's I/O process, the fix-ups and checks, and the broadcasts.
#include "input/read_xml.hpp"

#include <cstdlib>
#include <string>

#include "input/input_parameters.hpp"
#include "input/open_close_input_file.hpp"
#include "input/read_namelists_module.hpp"
#include "input/read_xml_cards.hpp"
#include "input/read_xml_fields.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"

namespace sorvane::read_xml_module {

namespace ip = input_parameters;
namespace nl = read_namelists_module;
namespace xc = read_xml_cards_module;
using G = ip::group_id;
using xc::detail::stop_on;

namespace {

constexpr int unit = open_close_input_file::input_unit;

std::string kpoints_attr;  // attributes of the k_points element

int root() { return io_roles.image_io_rank; }
MPI_Comm comm() { return mp_images::image_comm; }

// Runs f on the image's I/O process. A fatal stop there ends every process: under the default
// handler errore aborts the run itself; under a handler that returns control (a test's), the
// stop is handed to every process, so that all of them stop at the same point.
template <class F>
void on_io_process(F&& f) {
  bool failed = false;
  fatal_stop_info failure;
  if (io_roles.image_io) {
    try {
      f();
    } catch (const fatal_stop_error& e) {
      failed = true;
      failure = e.info;
    }
  }
  mp::mp_bcast(failed, root(), comm());
  if (!failed) return;
  mp::mp_bcast(failure.source, root(), comm());
  mp::mp_bcast(failure.routine, root(), comm());
  mp::mp_bcast(failure.message, root(), comm());
  mp::mp_bcast(failure.code, root(), comm());
  mp::mp_bcast(failure.abort_code, root(), comm());
  failure.comm = comm();
  fatal_stop(failure);
}

// A card read by reader on the I/O process, between its defaults and its broadcast.
template <class F>
void structure_card(std::string_view key, F&& reader) {
  xc::card_default(key);
  on_io_process(reader);
  xc::card_bcast(key);
}

std::string begin_tag_message(std::string_view element) {
  return "error reading begin tag of " + fixed_text(element, 30) + " card";
}
std::string end_tag_message(std::string_view element) {
  return "error reading end tag of " + fixed_text(element, 30) + " card";
}

// An optional card: read when its element is present, else left at its defaults.
template <class F>
void optional_card(std::string_view routine, std::string_view key, std::string_view element,
                   F&& reader) {
  xc::card_default(key);
  bool found = false;
  on_io_process([&] {
    int ierr = 0;
    strata_scan_begin(unit, element, {.found = &found, .ierr = &ierr});
    stop_on(ierr, routine, begin_tag_message(element));
    if (found) {
      reader();
      strata_scan_end(unit, element, {.ierr = &ierr});
      stop_on(ierr, routine, end_tag_message(element));
    } else {
      strata_rewind(unit, {.ierr = &ierr});
      stop_on(ierr, routine, "error rewinding the input");
    }
  });
  mp::mp_bcast(found, root(), comm());
  if (found) xc::card_bcast(key);
}

void read_xml_common(std::string_view attr, std::string_view prog) {
  nl::control_defaults(prog);
  nl::system_defaults(prog);
  nl::electrons_defaults(prog);
  nl::ions_defaults(prog);
  nl::cell_defaults(prog);
  nl::wannier_defaults(prog);
  nl::wannier_ac_defaults(prog);

  on_io_process([&] {
    constexpr const char* r = "read_xml_common";
    int ierr = 0;
    bool found = false;
    std::string v;
    strata_scan_attr(attr, "calculation", v, {.found = &found, .len = 256, .ierr = &ierr});
    stop_on(ierr, r, "error reading calculation attribute of root node", 1);
    if (!found) errore(r, "attribute calculation of root node is compulsory", 1);
    ip::calculation = fixed_text(v, 80);
    strata_scan_attr(attr, "prefix", v, {.found = &found, .len = 256, .ierr = &ierr});
    stop_on(ierr, r, "error reading prefix attribute of root node");
    if (found) ip::prefix = v;
    strata_scan_attr(attr, "title", v, {.found = &found, .len = 256, .ierr = &ierr});
    stop_on(ierr, r, "error reading title attribute of root node", 1);
    if (found) ip::title = fixed_text(v, 80);
  });
  mp::mp_bcast(ip::calculation, root(), comm());
  mp::mp_bcast(ip::prefix, root(), comm());
  mp::mp_bcast(ip::title, root(), comm());

  nl::fixval(prog);
  xc::card_default("INIT_AUTOPILOT");
  structure_card("CELL", xc::card_xml_cell);
  structure_card("ATOMIC_SPECIES", xc::card_xml_atomic_species);
}

// A real of the namelists that sizes the run's arrays (tot_charge) holding an infinity or a NaN
// stops the run, naming it; every other real passes as read.
void refuse_non_finite() {
  for (G g : {G::control, G::system, G::electrons, G::ions, G::cell, G::press_ai, G::wannier,
              G::wannier_ac}) {
    const std::string found = ip::non_finite_value(g);
    if (!found.empty()) errore("read_xml_fields", found, 1);
  }
}

void checks(std::string_view prog) {
  refuse_non_finite();
  nl::control_checkin(prog);
  nl::system_checkin(prog);
  nl::electrons_checkin(prog);
  nl::ions_checkin(prog);
  nl::cell_checkin(prog);
  nl::wannier_checkin(prog);
  nl::wannier_ac_checkin(prog);
}

void broadcasts() {
  nl::control_bcast();
  nl::system_bcast();
  nl::electrons_bcast();
  nl::ions_bcast();
  nl::cell_bcast();
  nl::press_ai_bcast();
  nl::wannier_bcast();
  nl::wannier_ac_bcast();
}

void read_xml_pw() {
  constexpr const char* r = "read_xml_pw";
  xc::card_default("ATOMIC_LIST");
  on_io_process([&] {
    int ierr = 0;
    bool found = false;
    strata_scan_begin(unit, "atomic_list", {.found = &found, .ierr = &ierr});
    stop_on(ierr, r, "error scanning begin of atomic_list card");
    if (!found) errore(r, "card atomic_list is missing", 1);
    strata_scan_end(unit, "atomic_list", {.ierr = &ierr});
    stop_on(ierr, r, "error scanning end of atomic_list card");
    xc::card_xml_atomic_list();
  });
  xc::card_bcast("ATOMIC_LIST");

  ip::startingwfc = fixed_text("none", 80);
  ip::startingpot = fixed_text("none", 80);
  on_io_process([] {
    read_xml_fields_module::read_xml_fields();
    const std::string none = fixed_text("none", 80);
    const std::string calc(trim_trailing(ip::calculation));
    const char *wfc = "file", *pot = "file";
    if (calc == "nscf" || calc == "bands") {
      wfc = "atomic+random";
    } else if (trim_trailing(ip::restart_mode) == "from_scratch") {
      wfc = "atomic+random";
      pot = "atomic";
    }
    if (ip::startingwfc == none) ip::startingwfc = fixed_text(wfc, 80);
    if (ip::startingpot == none) ip::startingpot = fixed_text(pot, 80);
    checks("PW");
  });
  broadcasts();
  xc::card_default("KSOUT");

  optional_card(r, "CONSTRAINTS", "constraints", xc::card_xml_constraints);

  xc::card_default("K_POINTS");
  on_io_process([&] {
    int ierr = 0;
    bool found = false;
    strata_scan_begin(unit, "k_points", {.attr = &kpoints_attr, .found = &found, .ierr = &ierr});
    stop_on(ierr, r, begin_tag_message("k_points"));
    if (!found) errore(r, "K_POINTS card was not found", 1);
    xc::card_xml_kpoints(kpoints_attr);
    strata_scan_end(unit, "k_points", {.ierr = &ierr});
    stop_on(ierr, r, end_tag_message("k_points"));
  });
  xc::card_bcast("K_POINTS");

  optional_card(r, "OCCUPATIONS", "occupations", xc::card_xml_occupations);
}

void read_xml_cp() {
  constexpr const char* r = "read_xml_cp";
  structure_card("ATOMIC_LIST", xc::card_xml_atomic_list);
  on_io_process([] {
    read_xml_fields_module::read_xml_fields();
    checks("CP");
  });
  broadcasts();
  xc::card_default("KSOUT");
  optional_card(r, "CONSTRAINTS", "constraints", xc::card_xml_constraints);
  optional_card(r, "OCCUPATIONS", "occupations", xc::card_xml_occupations);
  optional_card(r, "PLOT_WANNIER", "plot_wannier", xc::card_xml_plot_wannier);
  // No k points are read, but none of an earlier reading stays either (as with a text input).
  xc::card_default("K_POINTS");
}

}  // namespace

void read_xml(std::string_view prog_in, std::string_view attr) {
  const std::string prog(prog_in.substr(0, 2));
  if (prog != "PW" && prog != "CP")
    errore("read_xml", "xml input isn't implemented for " + prog + " program", 1);
  read_xml_common(attr, prog);
  if (prog == "PW")
    read_xml_pw();
  else
    read_xml_cp();
}

}  // namespace sorvane::read_xml_module
