/*
 * Reports errors and notices, and ends the run on fatal ones. errore prints a frame, tries to
 * append a record to "CRASH" and then hands over to fatal_stop; infomsg prints and returns. The
 * error_handler part keeps a linked stack of routine names, from which error_mem prints the call
 * chain before it stops or, for a warning, returns. Both fatal paths pass run_comm, the
 * communicator of the whole run.
 */
#include "runtime/error_handler.hpp"

#include <cstdio>
#include <string>

#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

// snprintf widens the field when the number does not fit, so n > width reveals the overflow:
// 1234567 in width 6 becomes "******".
std::string right(long v, int width) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%*ld", width, v);
  if (n > width) return std::string(width, '*');
  return std::string(buf, n);
}

const std::string percent_line = " " + std::string(78, '%');

// find_free_unit without its own fatal error: 0 when every unit is taken.
int free_unit_or_zero() {
  // Searches downwards, so high numbers are handed out first. errore uses this instead of
  // find_free_unit, which would call errore again when no unit is left.
  for (int u = 99; u >= 1; --u)
    if (!file_units::is_connected(u)) return u;
  return 0;
}

// The lines of a message, each indented by five blanks (a message may carry a detail line).
std::string indented_lines(std::string_view message) {
  std::string out;
  for (;;) {
    const std::size_t nl = message.find('\n');
    out += "     ";
    out += message.substr(0, nl);
    out += '\n';
    // Tested after the line is added, so an empty message still gives one indented line, and
    // "a\nb" gives two.
    if (nl == std::string_view::npos) break;
    message.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

std::string fatal_frame(std::string_view routine, std::string_view message, int code) {
  std::string code_text = right(code, 6);
  // Strips the left padding, so code 12 appears as (12); the stars of an overflow stay.
  code_text.erase(0, code_text.find_first_not_of(' '));
  std::string frame;
  frame += '\n';
  frame += percent_line + '\n';
  frame += "     Error in routine ";
  frame += trim_trailing(routine);
  frame += " (" + code_text + "):\n";
  frame += indented_lines(trim_trailing(message));
  frame += percent_line + "\n\n";
  frame += "     stopping ...";
  return frame;
}

void errore(std::string_view routine, std::string_view message, int code) {
  if (code <= 0) return;
  const std::string frame = fatal_frame(routine, message, code);
  // Printed and flushed before the record is attempted, so the message is out even if "CRASH"
  // cannot be written.
  file_units::write_formatted(6, frame);
  file_units::flush(io_roles.out_unit);

  // The record goes to "CRASH" when a unit is free and the file opens; a failure here must not
  // stop this process before the others are aborted.
  if (int u = free_unit_or_zero(); u != 0) {
    file_units::open_spec spec;
    spec.file = "CRASH";
    spec.status = "unknown";
    // Appending keeps the records of other processes that fail in the same run; the task number in
    // each tells them apart.
    spec.position = "append";
    spec.action = "write";
    if (file_units::open(u, spec) == 0) {
      std::string rec;
      rec += '\n';
      rec += percent_line + '\n';
      rec += "     task #" + right(mp_world::world_rank, 10) + '\n';
      rec += "     from ";
      rec += routine;
      rec += " : error #" + right(code, 10) + '\n';
      rec += indented_lines(message);
      rec += percent_line + '\n';
      file_units::write_formatted(u, rec);
      file_units::close(u);
    }
  }

  fatal_stop_info info;
  info.source = "errore";
  info.routine = std::string(routine);
  info.message = std::string(message);
  info.code = code;
  info.abort_code = 1;
  info.comm = mp_world::run_comm;
  fatal_stop(info);
}

// message is written as given: only its first line gets the indent, unlike in errore.
void infomsg(std::string_view routine, std::string_view message) {
  if (!io_roles.image_io) return;
  std::string text = "     Message from routine ";
  text += routine;
  text += ":\n     ";
  text += message;
  file_units::write_formatted(io_roles.out_unit, text);
}

int find_free_unit() {
  int u = free_unit_or_zero();
  if (u == 0) errore("find_free_unit()", "free unit not found ?!?", 1);
  return u;
}

}  // namespace sorvane

namespace sorvane::error_handler {

namespace {
std::string fixed35(std::string_view name) {
  std::string s(name.substr(0, 35));
  s.resize(35, ' ');
  return s;
}
const std::string plus_line = "  +++ +++ +++ +++ +++ +++ +++ +++ +++ +++ +++ +++ +++ +++ +++";
}  // namespace

void init_error(std::string_view name) { name_stack_top = new chain{fixed35(name), nullptr}; }

// The new node is allocated here and owned by the stack until chop_name deletes it, so each
// add_name needs its chop_name when the routine ends.
void add_name(std::string_view name) { name_stack_top = new chain{fixed35(name), name_stack_top}; }

void chop_name() {
  if (!name_stack_top) return;
  chain* old = name_stack_top;
  // below has to be read before the node is deleted.
  name_stack_top = old->below;
  delete old;
}

// With main, a and b added in that order, the report names b as the routine and then lists "Called
// by" a and main. A negative code prints the same chain under a warning heading and returns to the
// caller.
void error_mem(std::string_view message, int code) {
  if (code == 0) return;
  std::string top = name_stack_top ? name_stack_top->entry_name : std::string();
  while (!top.empty() && top.back() == ' ') top.pop_back();
  std::string text = " \n" + plus_line + '\n';
  text += code > 0 ? "    Fatal error in routine `" : "    Warning from routine `";
  text += top + "': ";
  text += message;
  text += '\n' + plus_line + '\n';
  for (chain* c = name_stack_top ? name_stack_top->below : nullptr; c; c = c->below)
    text += "    Called by " + c->entry_name + '\n';
  text += plus_line + "\n ";
  file_units::write_formatted(6, text);
  if (code > 0) {
    fatal_stop_info info;
    info.source = "error_mem";
    info.routine = top;
    info.message = std::string(message);
    info.code = code;
    info.comm = mp_world::run_comm;
    fatal_stop(info);
  }
}

void warning(std::string_view message) { error_mem(message, -1); }

}  // namespace sorvane::error_handler
