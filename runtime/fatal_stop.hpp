// The one way a process stops after a fatal error.
//
// errore, mp_stop and the other fatal paths report first, then call fatal_stop, which hands the
// facts to the installed handler. The default handler aborts every process of the run and ends
// this one with the given exit status. Tests install a handler that throws fatal_stop_error, so a
// fatal stop can be caught and its routine, message and code checked.
#pragma once

#include <mpi.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace sorvane {

struct fatal_stop_info {
  std::string source;              // "errore", "mp_stop", ...
  std::string routine;             // routine that failed, as passed
  std::string message;             // message, as passed
  int code = 1;                    // error code of the failure
  int abort_code = 1;              // code passed to the abort of every process
  MPI_Comm comm = MPI_COMM_WORLD;  // communicator whose processes are aborted
};

using fatal_stop_handler = std::function<void(const fatal_stop_info&)>;

// Installs a handler and returns the previous one; an empty handler restores the default.
fatal_stop_handler set_fatal_stop_handler(fatal_stop_handler h);

// Whether a handler other than the default is installed (a test's).
bool fatal_stop_handler_installed();

// Calls the handler; if it returns, aborts every process and exits with status 1.
[[noreturn]] void fatal_stop(const fatal_stop_info& info);

// The end of a run after its own report lines: unit 6 flushed, no error frame, every process
// aborted with status 1 (source "stop"; routine and message reach a test's handler).
[[noreturn]] void plain_stop(std::string routine, std::string message);

// What a test handler throws.
struct fatal_stop_error : std::runtime_error {
  fatal_stop_info info;
  explicit fatal_stop_error(fatal_stop_info i)
      : std::runtime_error(i.source + ": " + i.routine + ": " + i.message), info(std::move(i)) {}
};

// A handler that throws fatal_stop_error.
void throwing_fatal_stop_handler(const fatal_stop_info& info);

}  // namespace sorvane
