// The single door through which a main program gets its run input.
#pragma once

#include <functional>
#include <string_view>

#include "runtime/command_line_options.hpp"

namespace sorvane::read_input {

inline bool input_read_done = false;  // true once an input has been read

// On every process of the image, with the same arguments: opens the input named (blank: a copy
// of standard input) on the image's I/O process, tells XML from text, reads it into
// input_parameters for program "PW" or "CP" and leaves the same values on every process.
void read_input_file(std::string_view prog,
                     std::string_view input_file = command_line_options::cmd_input_file);

}  // namespace sorvane::read_input

// The description of the run input, "sv_input.xml", that a "CP" reading writes first on the
// image's I/O process. Its writer, xml_input::xml_input_dump (datafile/xml_input.hpp), goes
// through the data-file module, which builds on this folder; a program that reads "CP" inputs
// installs it here:
//   read_input_calls::xml_input_dump = xml_input::xml_input_dump;
// Until then a "CP" reading prints a notice that no description is written, and goes on: the
// run does not depend on the file.
namespace sorvane::read_input_calls {
// A callback: this folder may not include the data-file module above it.
extern std::function<void()> xml_input_dump;
void restore_defaults();
}  // namespace sorvane::read_input_calls
