// The description of the run input that the molecular-dynamics program leaves in its working
// directory, "sv_input.xml": a schema document listing the sections of the input and, for six
// variables of the control namelist, their name, type, usage line, allowed values and the value
// the input store holds when it is written. No program reads it back.
//
// read_input::read_input_file calls it for "CP" readings through
// read_input_calls::xml_input_dump, where the program installs it.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace sorvane::xml_input {

// The namespace identifier of the description.
inline constexpr std::string_view description_namespace = "https://sorvane.org/run-input";
inline constexpr std::string_view description_file = "sv_input.xml";

// Writes the file anew, on the image's I/O process only (elsewhere it returns at once). A file
// that cannot be opened is a notice, not an error.
void xml_input_dump();

// One KEYWORD element of kind "STRING" for a text variable with its current value (80
// characters) and, when the variable has one, the list of its allowed values.
void dump_keyword_str(std::string_view name, std::string_view value,
                      std::span<const std::string_view> allowed = {});
// One KEYWORD element of kind "INTEGER", MIN_VALUE 1.
void dump_keyword_i(std::string_view name, int value);

}  // namespace sorvane::xml_input
