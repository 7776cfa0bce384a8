// Parsed edit formats, shared by the output and input halves of the edit-format interpreter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::edit::detail {

enum class op : unsigned char {
  group_begin,  // n: index of the matching group_end
  group_end,    // n: index of the matching group_begin
  // data edit descriptors
  int_i,
  real_f,
  real_e,
  real_es,
  real_en,
  real_d,
  gen_g,
  log_l,
  text_a,
  // control edit descriptors and literals
  skip_x,
  tab_t,
  tab_tl,
  tab_tr,
  slash,
  colon,
  scale_p,
  sign_plus,      // SP
  sign_suppress,  // SS
  sign_default,   // S
  blank_null,     // BN
  blank_zero,     // BZ
  literal,
};

inline bool is_data(op o) { return o >= op::int_i && o <= op::text_a; }

struct node {
  op code = op::literal;
  int rep = 1;       // repeat count: data descriptors, '/' and groups
  int w = -1;        // field width, -1 when absent
  int d = -1;        // digits after the point (I: minimum digits), -1 when absent
  int e = -1;        // exponent digits, -1 when absent
  int n = 0;         // X, T, TL, TR: positions; P: the scale factor; groups: the matching node
  std::string text;  // literal
};

struct format {
  std::vector<node> nodes;    // nodes.front() and nodes.back(): the outermost parentheses
  std::size_t reversion = 0;  // the group_begin that format reversion goes back to
  int status = 0;             // err_format when the text is malformed
  std::string message;
};

// The parsed form of a format text, kept in a cache of the 4096 texts used last (valid until
// that many other texts have been parsed).
const format& parsed(std::string_view text);

// Records the message that last_error() reports and returns `status`.
int fail(int status, std::string message);

}  // namespace sorvane::edit::detail
