#include "runtime/fatal_stop.hpp"

#include <mpi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/file_units.hpp"

namespace sorvane {

namespace {
fatal_stop_handler current_handler;

void abort_everything(MPI_Comm comm, int abort_code) {
  file_units::flush(6);
  std::fflush(nullptr);
  int started = 0, finished = 0;
  MPI_Initialized(&started);
  MPI_Finalized(&finished);
  if (started && !finished) {
    // The launcher forwards each process's output through pipes; an abort at once can kill it
    // before the last lines (the error frame) are passed on.
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    if (size > 1) usleep(300000);
    // The shell sees the code modulo 256: a code that would read as success ends with 1.
    MPI_Abort(comm, abort_code % 256 == 0 ? 1 : abort_code);
  }
}
}  // namespace

fatal_stop_handler set_fatal_stop_handler(fatal_stop_handler h) {
  auto old = std::move(current_handler);
  current_handler = std::move(h);
  return old;
}

void fatal_stop(const fatal_stop_info& info) {
  if (current_handler) current_handler(info);
  abort_everything(info.comm, info.abort_code);
  // The abort did not end this process: never end with a success status.
  std::_Exit(1);
}

bool fatal_stop_handler_installed() { return static_cast<bool>(current_handler); }

void throwing_fatal_stop_handler(const fatal_stop_info& info) { throw fatal_stop_error(info); }

void plain_stop(std::string routine, std::string message) {
  file_units::flush(6);
  fatal_stop_info info;
  info.source = "stop";
  info.routine = std::move(routine);
  info.message = std::move(message);
  fatal_stop(info);
}

}  // namespace sorvane
