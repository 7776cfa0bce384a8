// The parameter fields of the XML input: `field` elements holding named `parameter` elements,
// each the value of one namelist variable, and the functional composed from its components.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::read_xml_fields_module {

// Reads every parameter of every field of the XML input open on input_unit into the input
// store, then composes input_dft from the exchange and correlation components when they are
// given. On the image's I/O process only; failures are fatal.
void read_xml_fields();

// Reads the value of the parameter element the reader stands in into the variable that `name`
// (trailing blanks ignored, case-sensitive) names.
void read_parameter(std::string_view name);

// The text with every tab replaced by a blank, then left-adjusted; the length is kept.
std::string clean_str(std::string_view text);

}  // namespace sorvane::read_xml_fields_module
