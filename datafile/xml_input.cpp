/*
 * Writes a schema-style XML description of the run input, and only on the image's I/O process.
 * xml_input_dump opens the document, writes the control section with one KEYWORD element per
 * described variable, adds the other sections as empty elements and closes the document. The
 * keyword writers share the helper keyword_head, which leaves its element open for them to
 * complete, and all of them build attributes in the single buffer attr. Every begin must be
 * matched by an end in reverse order, and the keyword writers need a file that is already open.
 */
#include "datafile/xml_input.hpp"

#include <string>

#include "datafile/svxml_header.hpp"
#include "datafile/svxml_module.hpp"
#include "input/input_parameters.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::xml_input {

namespace {

namespace ip = input_parameters;

constexpr std::string_view schema_namespace = "http://www.w3.org/2001/XMLSchema";

// This list and the two below only feed ALLOWED_VALUES in the description; no value is checked
// against them here.
constexpr std::string_view calculation_allowed[] = {
    "scf",   "nscf",  "relax", "md",  "cp",    "vc-relax", "vc-md",
    "vc-cp", "bands", "neb",   "smd", "cp-wf", "vc-cp-wf", "cp-wf-nscf"};
constexpr std::string_view verbosity_allowed[] = {"debug",   "high", "medium",
                                                  "default", "low",  "minimal"};
constexpr std::string_view restart_mode_allowed[] = {"from_scratch", "restart", "reset_counters"};

// One buffer serves all elements, so the first attribute of each carries .first = true to start a
// new list, and later ones are appended to it.
std::string attr;  // the attributes of the element being begun

int unit() { return svxml_module::write_unit; }

// The KEYWORD begin tag, NAME and DATA_TYPE, USAGE.
void keyword_head(std::string_view name, std::string_view kind) {
  // KEYWORD is begun here but not ended: the caller adds its own elements and must close it. For
  // the name "nstep" the usage line becomes "nstep = value".
  strata_write_attr(attr, "required", "no", {.first = true});
  strata_write_attr(attr, "repeat", "no");
  strata_write_begin(unit(), "KEYWORD", attr);
  strata_write_attr(attr, "type", "default", {.first = true});
  strata_write_dat(unit(), "NAME", name, {.attr = attr});
  strata_write_attr(attr, "kind", kind, {.first = true});
  strata_write_begin(unit(), "DATA_TYPE", attr);
  strata_write_dat(unit(), "N_VAR", 1);
  strata_write_end(unit(), "DATA_TYPE");
  strata_write_dat(unit(), "USAGE", std::string(name) + " = value");
}

}  // namespace

void dump_keyword_str(std::string_view name, std::string_view value,
                      std::span<const std::string_view> allowed) {
  keyword_head(name, "STRING");
  // Without allowed values the ALLOWED_VALUES element is left out altogether rather than written
  // empty. The current value is not compared with the list.
  if (!allowed.empty()) {
    farray<std::string, 1> values(static_cast<long>(allowed.size()));
    // The farray counts from 1, so allowed[0] goes to values(1).
    for (std::size_t i = 0; i < allowed.size(); ++i)
      values(static_cast<long>(i) + 1) = fixed_text(allowed[i], 80);
    strata_write_dat(unit(), "ALLOWED_VALUES", values);
  }
  strata_write_dat(unit(), "DESCRIPTION", " ");
  strata_write_dat(unit(), "DEFAULT_VALUE", fixed_text(value, 80));
  strata_write_end(unit(), "KEYWORD");
}

void dump_keyword_i(std::string_view name, int value) {
  keyword_head(name, "INTEGER");
  // The minimum is the same for every integer keyword, and the value is written as it stands
  // without being compared with it.
  strata_write_dat(unit(), "MIN_VALUE", 1);
  strata_write_dat(unit(), "DESCRIPTION", " ");
  strata_write_dat(unit(), "DEFAULT_VALUE", value);
  strata_write_end(unit(), "KEYWORD");
}

void xml_input_dump() {
  if (!io_roles.image_io) return;
  edit::writef(6, "(/,3x,a,/)", "Dumping input parameters");

  svxml_module::svxml_init(io_files::data_file_unit);
  int ierr = 0;
  svxml_module::svxml_openfile(description_file, "write", ierr);
  if (ierr != 0) {
    // The run does not depend on the description: it goes on without one.
    infomsg("xml_input_dump", "cannot open \"sv_input.xml\" for writing: no input description");
    return;
  }

  // The default namespace is that of XML Schema, so unprefixed element names belong to it, while
  // the tns prefix refers to the description's own target namespace.
  strata_write_attr(attr, "targetNamespace", description_namespace, {.first = true});
  strata_write_attr(attr, "elementFormDefault", "qualified");
  strata_write_attr(attr, "xmlns", schema_namespace);
  strata_write_attr(attr, "xmlns:tns", description_namespace);
  strata_write_begin(unit(), "schema", attr);
  svxml_module::svxml_write_header("Sorvane", trim_trailing(environment::suite_version));

  strata_write_attr(attr, "section_type", "namelist", {.first = true});
  strata_write_begin(unit(), "CONTROLS", attr);
  dump_keyword_str("title", ip::title);
  dump_keyword_str("calculation", ip::calculation, calculation_allowed);
  dump_keyword_str("verbosity", ip::verbosity, verbosity_allowed);
  dump_keyword_str("restart_mode", ip::restart_mode, restart_mode_allowed);
  dump_keyword_i("nstep", ip::nstep);
  dump_keyword_i("iprint", ip::iprint);
  strata_write_end(unit(), "CONTROLS");

  // These sections are listed by name and kind only: each gets a begin tag and an end tag with no
  // keywords between them.
  constexpr std::pair<std::string_view, std::string_view> sections[] = {
      {"SYSTEM", "namelist"}, {"ELECTRONS", "namelist"},  {"IONS", "namelist"},
      {"CELL", "namelist"},   {"ATOMIC_SPECIES", "card"}, {"ATOMIC_POSITIONS", "card"},
      {"K_POINTS", "card"}};
  for (const auto& [section, type] : sections) {
    strata_write_attr(attr, "section_type", type, {.first = true});
    strata_write_begin(unit(), section, attr);
    strata_write_end(unit(), section);
  }

  strata_write_end(unit(), "schema");
  // The status of closing is looked at too, since a write can fail as late as this; as with
  // opening, the result is a notice and the run goes on.
  svxml_module::svxml_closefile("write", ierr);
  if (ierr != 0) infomsg("xml_input_dump", "writing \"sv_input.xml\" failed: no input description");
}

}  // namespace sorvane::xml_input
