/*
 * Ends the whole run on a fatal error: the text is written to unit 6 and flushed first, then
 * fatal_stop receives the same failure as a record covering MPI_COMM_WORLD.
 */
#include "linalg/la_error.hpp"

#include <mpi.h>

#include <string>

#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane {

namespace {

// Unit 6 of the calling process, whatever its rank.
void report(std::string_view text) {
  file_units::write_formatted(6, text);
  file_units::flush(6);
}

}  // namespace

void lax_error(std::string_view routine, std::string_view message, int code) {
  // Callers may pass a status unchecked, but a negative one returns silently, so LAPACK-style
  // codes need std::abs first.
  if (code <= 0) return;
  const std::string frame = fatal_frame(routine, message, code);
  report(frame);

  fatal_stop_info info;
  info.source = "lax_error";
  info.routine = std::string(routine);
  info.message = std::string(message);
  info.code = code;
  info.abort_code = code;
  info.comm = MPI_COMM_WORLD;
  fatal_stop(info);
}

void index_map_range_stop(std::string_view map, int argument) {
  const std::string message =
      " ** " + std::string(map) + ": arg no. " + std::to_string(argument) + " out of range ";
  report(listio::swritel(message));

  fatal_stop_info info;
  info.source = "index_map";
  info.routine = std::string(map);
  info.message = message;
  // The status is 1 whatever the argument number, which appears only inside the message text.
  info.code = 1;
  info.abort_code = 1;
  info.comm = MPI_COMM_WORLD;
  fatal_stop(info);
}

}  // namespace sorvane
