// The CONSTRAINTS card: constraints on the ionic positions, stored as read and echoed.
#include <algorithm>
#include <climits>
#include <cmath>
#include <span>
#include <string>

#include "input/card_readers.hpp"
#include "input/input_parameters.hpp"
#include "input/parser.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::read_cards_module {

namespace ip = input_parameters;

namespace {

constexpr const char* routine = "card_constraints";

// The parameters count drives both check and storage: a line must have parameters + 1 fields, or
// parameters + 2 when a target follows, and that many values go into constr_inp.
struct kind_rule {
  std::string_view kind;
  int parameters;  // values into constr_inp after the kind word
  std::string_view wrong_count;
};
constexpr kind_rule kinds[] = {
    {"type_coord", 4, "type_coord, atom_coord: wrong number of fields"},
    {"atom_coord", 4, "type_coord, atom_coord: wrong number of fields"},
    {"distance", 2, "distance: wrong number of fields"},
    {"planar_angle", 3, "planar_angle: wrong number of fields"},
    {"torsional_angle", 4, "torsional_angle: wrong number of fields"},
    {"bennett_proj", 4, "bennett_proj: wrong number of fields"},
};

// Prints one constraint after it has been read completely. The last branch takes whatever kind is
// not named before it, so a new row in kinds needs a branch of its own here.
void echo(int i, const kind_rule& rule) {
  const std::string_view kind = rule.kind;
  const auto p = [&](int k) { return ip::constr_inp(k, i); };
  // The indices truncated toward zero; a value no integer holds prints as the largest one.
  const auto n = [&](int k) {
    const double x = p(k);
    // Casting a double outside the int range is undefined, so the size is tested first: 3.7 gives
    // 3, 1e10 gives INT_MAX, and -1e10 or a NaN gives INT_MIN.
    if (std::fabs(x) < 2147483648.0) return static_cast<int>(x);
    return x > 0 ? INT_MAX : INT_MIN;
  };
  // The flag decides, not the value: a target of 0.0 can be typed and equals the starting value.
  const bool has_target = ip::constr_target_set(i);
  const double t = ip::constr_target_inp(i);
  if (kind == "type_coord" || kind == "atom_coord") {
    // The first four letters tell the two coordination kinds apart: ") type" or ") atom".
    const std::string head = ") " + std::string(kind.substr(0, 4));
    if (has_target)
      edit::writef(6, "(7x,i3,a,i3,a,i2,a,2f12.6,a,f12.6)", i, head, n(1),
                   " coordination wrt type:", n(2), " cutoff distance and smoothing:", p(3), p(4),
                   "; target:", t);
    else
      edit::writef(6, "(7x,i3,a,i3,a,i2,a,2f12.6)", i, head, n(1), " coordination wrt type:", n(2),
                   " cutoff distance and smoothing:", p(3), p(4));
  } else if (kind == "distance") {
    if (has_target)
      edit::writef(6, "(7x,i3,a,2i3,a,f12.6)", i, ") distance between atoms: ", n(1), n(2),
                   "; target:", t);
    else
      edit::writef(6, "(7x,i3,a,2i3)", i, ") distance between atoms: ", n(1), n(2));
  } else if (kind == "planar_angle") {
    if (has_target)
      edit::writef(6, "(7x,i3,a,3i3,a,f12.6)", i, ") planar angle between atoms: ", n(1), n(2),
                   n(3), "; target:", t);
    else
      edit::writef(6, "(7x,i3,a,3i3)", i, ") planar angle between atoms: ", n(1), n(2), n(3));
  } else if (kind == "torsional_angle") {
    if (has_target)
      edit::writef(6, "(7x,i3,a,4i3,a,f12.6)", i, ") torsional angle between atoms: ", n(1), n(2),
                   n(3), n(4), "; target:", t);
    else
      edit::writef(6, "(7x,i3,a,4i3)", i, ") torsional angle between atoms: ", n(1), n(2), n(3),
                   n(4));
  } else {  // bennett_proj
    if (has_target)
      edit::writef(6, "(7x,i3,a,i3,a,3f12.6,a,f12.6)", i, ") bennet projection of atom ", n(1),
                   " along vector:", p(2), p(3), p(4), "; target:", t);
    else
      edit::writef(6, "(7x,i3,a,i3,a,3f12.6)", i, ") bennet projection of atom ", n(1),
                   " along vector:", p(2), p(3), p(4));
  }
}

}  // namespace

// The first line holds the count and perhaps the tolerance, then comes one line per constraint. A
// constraint is checked, stored and echoed before the next is read, so on an error the output
// shows how far the reading got.
void card_constraints(std::string& line) {
  if (ip::has_constraints) errore(routine, "two occurrences", 2);

  detail::read_card_line(line, routine, "CONSTRAINTS", 1);
  // With one field constr_tol_inp keeps the value it had; "3 0.001" sets both.
  const int nfield = parser::field_count(line);
  int ios = 0;
  if (nfield == 1)
    ios = listio::sreadl(line, ip::nconstr_inp);
  else if (nfield == 2)
    ios = listio::sreadl(line, ip::nconstr_inp, ip::constr_tol_inp);
  else
    errore(routine, "too many fields", nfield);  // a code of 0 (no field) goes on
  if (ios != 0)
    errore(routine,
           "cannot read the number of constraints and the tolerance from: " +
               std::string(trim_trailing(line)),
           1);

  edit::writef(6, "(5x,a,i4,a,f12.6)", "Reading", ip::nconstr_inp,
               " constraints; tolerance:", ip::constr_tol_inp);
  ip::allocate_input_constr();
  // Kinds with fewer parameters leave the rest of their column at zero: distance fills only 2
  // entries.
  ip::constr_inp.fill(0.0);
  ip::constr_target_inp.fill(0.0);
  ip::constr_target_set.fill(false);

  for (int i = 1; i <= ip::nconstr_inp; ++i) {
    detail::read_card_line(line, routine, "CONSTRAINTS", i + 1);
    std::string kind;
    if (listio::sreadl(line, kind) != 0)
      errore(routine, "cannot read the constraint type from: " + std::string(trim_trailing(line)),
             i);
    ip::constr_type_inp(i) = fixed_text(kind, 20);
    const int fields = parser::field_count(line);
    if (fields > ip::constr_nfields + 2) errore(routine, "too many fields for this constraint", i);

    // Trimmed because the stored text is padded to 20 characters and the table words are not.
    const std::string_view typed = trim_trailing(ip::constr_type_inp(i));
    const kind_rule* rule = nullptr;
    for (const auto& r : kinds)
      if (r.kind == typed) rule = &r;
    if (!rule) errore(routine, "unknown constraint type: " + std::string(typed), 1);

    // The span writes straight into column i of constr_inp, which relies on the first index
    // running fastest in memory; its length keeps the read within the values this kind owns.
    const std::span<double> parameters(&ip::constr_inp(1, i), rule->parameters);
    std::string word;
    // "distance 1 2" has 3 fields and no target, while "distance 1 2 3.5" has 4 and sets the
    // target to 3.5.
    if (fields == rule->parameters + 1) {
      ios = listio::sreadl(line, word, parameters);
    } else if (fields == rule->parameters + 2) {
      ios = listio::sreadl(line, word, parameters, ip::constr_target_inp(i));
      ip::constr_target_set(i) = true;
    } else {
      errore(routine, rule->wrong_count, std::max(fields, 1));
    }
    if (ios != 0)
      errore(routine,
             "cannot read constraint " + std::to_string(i) +
                 " from: " + std::string(trim_trailing(line)),
             i);
    echo(i, *rule);
  }
  // Set last, and tested at the top to refuse a second card.
  ip::has_constraints = true;
}

}  // namespace sorvane::read_cards_module
