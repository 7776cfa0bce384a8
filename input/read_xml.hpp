// The XML form of the run input.
#pragma once

#include <string_view>

namespace sorvane::read_xml_module {

// Reads an XML input opened on input_unit into input_parameters, for program "PW" or "CP",
// given the root element's attributes. Collective over the image.
void read_xml(std::string_view prog, std::string_view attr);

}  // namespace sorvane::read_xml_module
