// The options every program takes on its command line: the input file and the sizes of the
// process groups. Read once at start-up on the root of the whole run and broadcast to all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::command_line_options {

inline constexpr std::size_t input_file_length = 256;
inline constexpr std::size_t other_arguments_length = 512;
inline constexpr std::size_t argument_length = 256;

// Blank-padded to input_file_length; a longer name is kept whole.
inline std::string cmd_input_file(input_file_length, ' ');
inline int cmd_nimage = 1;  // images asked for
inline int cmd_npool = 1;   // pools asked for
inline int cmd_ntg = 1;     // task groups asked for
inline int cmd_nbgrp = 1;   // band groups asked for
inline int cmd_ndiag = 0;   // size of the diagonalization grid asked for; 0 lets the grid choose
// The arguments that are no option (the program name first), each after one blank; 512
// characters.
inline std::string other_arguments(other_arguments_length, ' ');
inline int cmd_nargs = 0;  // arguments seen by the last parse
inline bool cmd_preset = false;

// Parses the options on the root of the whole run and broadcasts them; collective over
// run_comm. Without `text` the process's own arguments are read, with it its blank-separated
// words. An option without a usable value is reported as a notice and skipped.
void get_command_line(std::optional<std::string_view> text = std::nullopt);

struct preset_values {
  std::optional<int> nimage{}, npool{}, ntg{}, nbgrp{}, ndiag{};
};
// Stores the values given; a later get_command_line then reads no arguments.
void set_command_line(const preset_values& values);

// Number of blank-separated words of text.
int my_iargc(std::string_view text);
// Word n (from 1) of text, cut or blank-padded to `length`; word 0 and words past the last are
// blank.
std::string my_getarg(std::string_view text, int n, std::size_t length);

// This process's arguments as started, the program name first.
std::vector<std::string> process_arguments();

// Free-form reading of one integer: leading blanks, a sign, the digits, then the end of the
// text or a separator (blank, comma or slash). Anything else is no number.
std::optional<int> read_free_integer(std::string_view text);

}  // namespace sorvane::command_line_options
