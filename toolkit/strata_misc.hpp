// Toolkit settings (change and report), default number formats, the kinds listing, the reader of
// a toolkit tool's arguments, the name rule and the removal of an attribute.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvane {

// Every field given is a setting to change (in the order listed; the first refused value ends
// the call and keeps what was stored before it).
struct strata_set_options {
  std::optional<int> unitmin{};
  std::optional<int> unitmax{};
  std::optional<int> getline_buffer{};
  std::optional<bool> overflow_warning{};
  std::optional<int> linlen{};
  std::optional<int> indent{};
  std::optional<int> maxindent{};
  std::optional<int> error_unit{};
  std::optional<int> output_unit{};
  int* ierr = nullptr;
};
void strata_set(const strata_set_options& opt);

struct strata_settings {
  int unitmin;
  int unitmax;
  int getline_buffer;
  bool overflow_warning;
  int linlen;
  int indent;
  int maxindent;
  int error_unit;
  int output_unit;
};
strata_settings strata_get();

// The first call puts every setting back to its default and empties the error list; later
// calls do nothing.
void strata_init_static_vars();

// Default edit format of one value: type "INTEGER" (kind 4), "LOGICAL", "REAL" (4, 8),
// "COMPLEX" (4, 8) or "CHARACTER" (length `ilen`, negative: any). Empty for any other kind.
std::string strata_basefmt(std::string_view type, int ikind, int ilen);
// Format of a run of values, `isize` per line, separated by `sep` (its text up to a NUL).
std::string strata_wfmt(std::string_view type, int ikind, int isize, int ilen,
                        std::string_view sep);

// The ranks and kinds the toolkit is built for, on unit 6.
void strata_print_kinds();

// One argument per line of standard input into args[0], args[1], ... until the end of input;
// `nargs` is the number of lines read. Each element keeps its size (its declared length): a
// longer line is cut, a shorter one padded with blanks. A final '|' marks where the text ends
// (trailing blanks survive); without `eos` the end mark and all after it become blanks. Filling
// every element before the end of input fails.
struct strata_readcmdline_options {
  bool eos = false;
  int* ierr = nullptr;
};
void strata_readcmdline(std::span<std::string> args, int& nargs,
                        const strata_readcmdline_options& opt = {});

// A valid tag or attribute name: at most 256 characters (text up to a NUL, trailing blanks
// dropped), a letter, '_' or ':' first, then letters, digits, '_', ':', '.' or '-'.
bool strata_check_name(std::string_view name);

// Removes the first attribute called `name` from the attribute string (text up to a NUL). A
// name that is not there is no error; a malformed string fails and is left unchanged.
void strata_delete_attr(std::string& attr, std::string_view name, int* ierr = nullptr);

}  // namespace sorvane
