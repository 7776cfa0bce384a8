/*
 * Turns the arguments of a run into the requested group counts, the input file name and one string
 * of leftovers, all kept in the header's inline variables. get_command_line parses on the process
 * with run_io set, through an accessor that hides whether the words come from a given text or from
 * the process itself. The results are then broadcast over run_comm, so all processes of that
 * communicator have to make the call. set_command_line stores counts directly and makes later
 * calls skip the parsing, but not the broadcasts.
 */
#include "runtime/command_line_options.hpp"

#include <charconv>
#include <fstream>
#include <iterator>

#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::command_line_options {

namespace {

enum class option_kind { none, input_file, nimage, npool, nbgrp, ntg, ndiag };

option_kind classify(std::string_view a) {
  struct form {
    std::string_view text;
    option_kind kind;
  };
  static constexpr form forms[] = {
      {"-i", option_kind::input_file},      {"-in", option_kind::input_file},
      {"-inp", option_kind::input_file},    {"-input", option_kind::input_file},
      {"-ni", option_kind::nimage},         {"-nimage", option_kind::nimage},
      {"-nimages", option_kind::nimage},    {"-npot", option_kind::nimage},
      {"-nk", option_kind::npool},          {"-npool", option_kind::npool},
      {"-npools", option_kind::npool},      {"-nb", option_kind::nbgrp},
      {"-nband", option_kind::nbgrp},       {"-nband_group", option_kind::nbgrp},
      {"-nbgrp", option_kind::nbgrp},       {"-nt", option_kind::ntg},
      {"-ntg", option_kind::ntg},           {"-ntask_groups", option_kind::ntg},
      {"-nd", option_kind::ndiag},          {"-ndiag", option_kind::ndiag},
      {"-northo", option_kind::ndiag},      {"-nproc_diag", option_kind::ndiag},
      {"-nproc_ortho", option_kind::ndiag},
  };
  // Arguments arrive blank-padded to 256 characters, so the padding has to go before the exact,
  // case-sensitive comparison.
  std::string_view t = trim_trailing(a);
  for (const form& f : forms)
    if (t == f.text) return f.kind;
  return option_kind::none;
}

// Maps a count option to the variable it sets. none and input_file give nullptr, so parse sorts
// those two out before it dereferences the result.
int* count_of(option_kind k) {
  switch (k) {
    case option_kind::nimage:
      return &cmd_nimage;
    case option_kind::npool:
      return &cmd_npool;
    case option_kind::nbgrp:
      return &cmd_nbgrp;
    case option_kind::ntg:
      return &cmd_ntg;
    case option_kind::ndiag:
      return &cmd_ndiag;
    default:
      return nullptr;
  }
}

// n is the position of the value, one past the option: for "-nk x" as arguments 1 and 2 the notice
// names # 2 and x.
void report_unexpected(int n, std::string_view a) {
  std::string text = "unexpected argument # " + int_to_char(n) + ":";
  text += trim_trailing(a);
  infomsg("get_command_line", text);
}

// The walk over arguments 0 .. cmd_nargs; `argument(n)` is blank past the last one.
template <class Argument>
void parse(const Argument& argument) {
  int n = 0;
  // The bound is inclusive because argument 0 is visited too: the program name, or a blank when a
  // text is parsed, which adds no word to other_arguments.
  while (n <= cmd_nargs) {
    std::string a = fixed_text(argument(n), argument_length);
    ++n;
    option_kind kind = classify(a);
    if (kind == option_kind::input_file) {
      // Read without the cut to argument_length, so that a file name over 256 characters stays
      // whole.
      std::string value = argument(n);
      if (trim_trailing(value).empty()) {
        // A dangling option leaves the name blank, also after an earlier "-i name".
        cmd_input_file.assign(input_file_length, ' ');
        report_unexpected(n, a);
      } else {
        cmd_input_file =
            value.size() < input_file_length ? fixed_text(value, input_file_length) : value;
      }
      ++n;
    } else if (kind != option_kind::none) {
      // From here a holds the value, no longer the option, so a notice shows the text that failed
      // to read. Past the last argument it is blank, which read_free_integer refuses.
      a = fixed_text(argument(n), argument_length);
      if (std::optional<int> v = read_free_integer(a)) {
        *count_of(kind) = *v;
      } else {
        report_unexpected(n, a);
      }
      // The value's place is consumed even when it is no number: in "-nk -nb 4" the word "-nb" is
      // reported as a bad value and 4 lands in other_arguments.
      ++n;
    } else {
      // The padding is trimmed before appending; otherwise the new word would land past character
      // 512 and be cut off.
      std::string joined(trim_trailing(other_arguments));
      joined += ' ';
      joined += a;
      other_arguments = fixed_text(joined, other_arguments_length);
    }
  }
}

}  // namespace

void get_command_line(std::optional<std::string_view> text) {
  using mp_world::run_comm;
  using mp_world::world_root;
  // Cleared on each call, preset or not. The counts and the file name are not reset, so an option
  // that is absent keeps its earlier value.
  other_arguments.assign(other_arguments_length, ' ');
  if (!cmd_preset) {
    std::vector<std::string> own;
    if (text) {
      cmd_nargs = my_iargc(*text);
    } else {
      // Only the root's arguments count; the others learn their number from it.
      if (io_roles.run_io) own = process_arguments();
      // The program name is not counted: {"prog", "-nk", "4"} gives 2, and parse visits arguments
      // 0 to 2.
      cmd_nargs = own.empty() ? 0 : static_cast<int>(own.size()) - 1;
    }
    mp::mp_bcast(cmd_nargs, world_root, run_comm);
    if (io_roles.run_io) {
      if (text) {
        // Whole words: no word is longer than the text.
        parse([&](int n) { return std::string(trim_trailing(my_getarg(*text, n, text->size()))); });
      } else {
        // An option in last place asks for argument cmd_nargs + 1, so an index past the end has to
        // give an empty string.
        parse([&](int n) {
          return n >= 0 && n < static_cast<int>(own.size()) ? own[n] : std::string();
        });
      }
    }
  }
  // Outside the preset test, so counts stored by set_command_line are also replaced by the root's.
  // The order of these calls must be the same on all processes.
  mp::mp_bcast(other_arguments, world_root, run_comm);
  mp::mp_bcast(cmd_input_file, world_root, run_comm);
  mp::mp_bcast(cmd_nimage, world_root, run_comm);
  mp::mp_bcast(cmd_npool, world_root, run_comm);
  mp::mp_bcast(cmd_ntg, world_root, run_comm);
  mp::mp_bcast(cmd_nbgrp, world_root, run_comm);
  mp::mp_bcast(cmd_ndiag, world_root, run_comm);
}

// Fields left empty keep the current count. The values stay local to the calling process until the
// next get_command_line broadcasts them.
void set_command_line(const preset_values& values) {
  if (values.nimage) cmd_nimage = *values.nimage;
  if (values.npool) cmd_npool = *values.npool;
  if (values.ntg) cmd_ntg = *values.ntg;
  if (values.nbgrp) cmd_nbgrp = *values.nbgrp;
  if (values.ndiag) cmd_ndiag = *values.ndiag;
  cmd_preset = true;
}

// Counts word starts, a non-blank at the beginning or after a blank, so runs of blanks do not
// matter: "  -nk  4" gives 2. A tab counts as part of a word.
int my_iargc(std::string_view text) {
  int words = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != ' ' && (i == 0 || text[i - 1] == ' ')) ++words;
  return words;
}

std::string my_getarg(std::string_view text, int n, std::size_t length) {
  int word = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // word advances only at a word start, because && stops before ++word elsewhere. It is at least
    // 1 when compared, so n = 0 never matches.
    if (text[i] != ' ' && (i == 0 || text[i - 1] == ' ') && ++word == n) {
      std::size_t end = text.find(' ', i);
      return fixed_text(text.substr(i, end == std::string_view::npos ? end : end - i), length);
    }
  }
  return std::string(length, ' ');
}

// Linux lists the arguments in this file, each ended by a NUL. An empty argument is kept as an
// empty string, so the positions of those after it do not shift.
std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) errore("process_arguments", "cannot read the arguments of this process", 1);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

std::optional<int> read_free_integer(std::string_view text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(i);
  // from_chars takes a "-" but no "+"; a sign must be followed by a digit.
  bool plus = rest.front() == '+';
  if (plus) rest.remove_prefix(1);
  // With the plus already removed, a "-" is refused here, so "+-4" is no number.
  if (rest.empty() || !(isnumeric(rest.front()) || (!plus && rest.front() == '-')))
    return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc()) return std::nullopt;  // no digits, or out of range
  // The number has to end at a separator: "4,7" and "4/" give 4, while "4.5" and "4x" give
  // nothing.
  if (end != rest.data() + rest.size() && *end != ' ' && *end != ',' && *end != '/')
    return std::nullopt;
  return value;
}

}  // namespace sorvane::command_line_options
