// The parameter fields of the XML input, read through the toolkit's tag scanner and its
// inner-type data scanners into the variables of the input store's one table.
#include "input/read_xml_fields.hpp"

#include <array>
#include <cstdlib>
#include <string>

#include "input/input_parameters.hpp"
#include "input/open_close_input_file.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"

namespace sorvane::read_xml_fields_module {

namespace ip = input_parameters;

namespace {

constexpr int unit = open_close_input_file::input_unit;
constexpr std::size_t name_length = 30;
constexpr std::size_t component_length = 5;

// The exchange and correlation components, in the order they compose input_dft, and the
// special functional.
enum { exchange, exchange_grad_corr, correlation, correlation_grad_corr, xc_specials };
constexpr std::array<std::string_view, 5> component_names = {
    "exchange", "exchange_grad_corr", "correlation", "correlation_grad_corr", "xc_specials"};
std::array<std::string, 5> components;

std::string attr;  // attributes of the field or parameter just entered

// A toolkit failure as a fatal error: the record is released, its handle's size is the code.
[[noreturn]] void toolkit_failure(std::string_view routine, const std::string& message, int ierr) {
  const int code = std::abs(ierr);
  strata_error_clear(ierr);
  errore(routine, message, code > 0 ? code : 1);
  std::abort();  // errore does not return for a positive code
}

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// A character value of a parameter: read as the file holds it, then cleaned unless `raw`.
std::string text_value(std::string_view name, bool raw) {
  std::string v;
  int ierr = 0;
  strata_scan_dat_inside(unit, v, {.ierr = &ierr});
  if (ierr != 0) {
    strata_error_clear(ierr);
    errore("read_parameter", "problem reading parameter " + std::string(name), 1);
  }
  return raw ? v : clean_str(v);
}

template <class V>
void scalar_value(std::string_view name, V& v) {
  int ierr = 0;
  strata_scan_dat_inside(unit, v, {.ierr = &ierr});
  if (ierr != 0) {
    strata_error_clear(ierr);
    errore("read_parameter", "problem reading parameter " + std::string(name), 1);
  }
}

void compose_functional() {
  auto given = [](int k) { return components[k] != fixed_text("none", component_length); };
  if (given(exchange) || given(exchange_grad_corr) || given(correlation) ||
      given(correlation_grad_corr)) {
    if (!(given(exchange) && given(exchange_grad_corr) && given(correlation) &&
          given(correlation_grad_corr)))
      errore("read_xml_fields",
             "all the parameters exchange, exchange_grad_corr, correlation and "
             "correlation_grad_corr must be set",
             1);
    ip::input_dft = fixed_text(
        trimmed(components[exchange]) + "-" + trimmed(components[exchange_grad_corr]) + "-" +
            trimmed(components[correlation]) + "-" + components[correlation_grad_corr],
        80);
  } else if (given(xc_specials)) {
    ip::input_dft = fixed_text(components[xc_specials], 80);
  }
}

}  // namespace

std::string clean_str(std::string_view text) {
  std::string s(text);
  for (char& ch : s)
    if (ch == '\t') ch = ' ';
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return s;
  return s.substr(first) + std::string(first, ' ');
}

void read_parameter(std::string_view name_in) {
  const std::string name = trimmed(name_in);
  for (std::size_t k = 0; k < component_names.size(); ++k) {
    if (name != component_names[k]) continue;
    components[k] = fixed_text(text_value(name, false), component_length);
    return;
  }
  if (name == "xmloutput") {  // accepted as a logical, of no further use
    bool v = false;
    scalar_value(name, v);
    return;
  }
  const ip::parameter* p = ip::find_xml_parameter(name);
  if (!p) errore("read_parameter", "no parameter with name " + name, 1);
  std::visit(
      [&](auto* target) {
        using V = std::remove_pointer_t<decltype(target)>;
        if constexpr (std::is_same_v<V, std::string>) {
          // Cut to the variable's length; names of paths are kept whole.
          *target = text_value(name, name == "efield_phase");
          ip::fit_text(*p);
        } else if constexpr (std::is_same_v<V, int> || std::is_same_v<V, double> ||
                             std::is_same_v<V, bool>) {
          scalar_value(name, *target);
        } else if constexpr (std::is_same_v<V, farray<double, 1>>) {
          int ierr = 0;
          strata_scan_dat_inside(unit, *target, {.ierr = &ierr});
          if (ierr != 0) {
            strata_error_clear(ierr);
            errore("read_parameter", "problem reading parameter " + name, 1);
          }
        } else {
          // Only scalars and the real vectors are parameters of the XML input.
          errore("read_parameter", "no parameter with name " + name, 1);
        }
      },
      p->data);
}

void read_xml_fields() {
  int ierr = 0;
  strata_rewind(unit, {.ierr = &ierr});
  if (ierr != 0) toolkit_failure("read_xml_fields", "error rewinding the input", ierr);
  components.fill(fixed_text("none", component_length));

  for (;;) {
    int direction = 0;
    strata_scan_begin(unit, "field", {.attr = &attr, .direction = &direction, .ierr = &ierr});
    if (ierr != 0) toolkit_failure("read_xml_fields", "error scanning begin of field node", ierr);
    if (direction == -1) {
      // Back at the first field: every field has been read. A failure to leave it is the
      // toolkit's own stop.
      strata_scan_end(unit, "field");
      break;
    }
    std::string field;
    strata_scan_attr(attr, "name", field, {.len = name_length, .ierr = &ierr});
    if (ierr != 0) toolkit_failure("read_xml_fields", "error getting the name of field", ierr);
    const std::string field_name = trimmed(field);

    for (;;) {
      strata_scan_begin(unit, "parameter", {.attr = &attr, .direction = &direction, .ierr = &ierr});
      if (ierr != 0)
        toolkit_failure("read_xml_fields",
                        "error scanning begin of parameter node inside " + field_name + " field",
                        ierr);
      if (direction == -1) {
        // Back at the first parameter: a failure to leave it is the toolkit's own stop.
        strata_scan_end(unit, "parameter");
        strata_scan_end(unit, "field", {.ierr = &ierr});
        if (ierr != 0) {
          strata_error_clear(ierr);
          errore("read_xml_fields", "error scanning end of " + field + " field", 1);
        }
        break;
      }
      std::string parameter;
      strata_scan_attr(attr, "name", parameter, {.len = name_length, .ierr = &ierr});
      if (ierr != 0)
        toolkit_failure("read_xml_fields",
                        "error scanning the name of a PARAMETER inside " + field_name + " field",
                        ierr);
      read_parameter(parameter);
      strata_scan_end(unit, "parameter", {.ierr = &ierr});
      if (ierr != 0)
        toolkit_failure(
            "read_xml_fields",
            "error scanning end of " + parameter + " PARAMETER inside " + field_name + " field",
            ierr);
    }
  }
  compose_functional();
}

}  // namespace sorvane::read_xml_fields_module
