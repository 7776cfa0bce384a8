// Fatal errors (errore), notices (infomsg), free unit numbers, and a small routine-name stack.
#pragma once

#include <string>
#include <string_view>

namespace sorvane {

// code <= 0: returns at once. Otherwise prints the framed message on unit 6, appends a record to
// "CRASH", and aborts every process of the run (exit status 1); it does not return.
void errore(std::string_view routine, std::string_view message, int code);

// The framed report of a fatal error, as errore prints it (also used by the FFT and linear-algebra
// libraries' own fatal errors): routine and message without trailing blanks, the code in six
// characters ("******" when it does not fit).
std::string fatal_frame(std::string_view routine, std::string_view message, int code);

// Two-line notice on the image's I/O process; nothing elsewhere.
void infomsg(std::string_view routine, std::string_view message);

// The highest unit from 99 down to 1 that is not connected (reserves nothing).
int find_free_unit();

}  // namespace sorvane

namespace sorvane::error_handler {

// Stack of routine names, each cut or padded to 35 characters.
struct chain {
  std::string entry_name;
  chain* below = nullptr;
};
inline chain* name_stack_top = nullptr;

void init_error(std::string_view name);
void add_name(std::string_view name);
void chop_name();
// code > 0 (absent: 1): fatal report and stop; code < 0: warning; 0: nothing.
void error_mem(std::string_view message, int code = 1);
void warning(std::string_view message);

}  // namespace sorvane::error_handler
