// The single door through which a main program gets its run input.
#pragma once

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
