#include "runtime/allocation_failure.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane::allocation_failure {

namespace {

// Memory set aside for the report: freed first, so that the last lines can still be written when
// the heap is exhausted.
char* reserve = nullptr;
std::terminate_handler previous = nullptr;
bool installed = false;

constexpr const char* too_large = "Allocation would exceed memory limit";
constexpr const char* overflow =
    "Integer overflow when calculating the amount of memory to allocate";

// The message of the exception being handled; nullptr when it is no allocation failure.
const char* message_of_current() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_array_new_length&) {
      return overflow;
    } catch (const std::bad_alloc&) {
      return too_large;
    } catch (const std::length_error&) {
      return overflow;
    } catch (...) {
    }
  }
  return nullptr;
}

[[noreturn]] void stop(const char* message, bool to_handler) {
  delete[] reserve;
  reserve = nullptr;
  if (to_handler && fatal_stop_handler_installed()) {
    fatal_stop_info info;
    info.source = "allocate";
    info.message = message;
    fatal_stop(info);
  }
  // The lines written so far stay; the other processes of the run are ended by the launcher.
  file_units::flush(6);
  std::fflush(nullptr);
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::_Exit(1);
}

[[noreturn]] void on_terminate() {
  if (const char* message = message_of_current()) {
    // A second failure inside the report ends the process as it would have without us.
    std::set_terminate(previous);
    stop(message, false);
  }
  if (previous) previous();
  std::abort();
}

}  // namespace

void install() {
  if (installed) return;
  installed = true;
  reserve = new char[1 << 20];
  previous = std::set_terminate(on_terminate);
}

}  // namespace sorvane::allocation_failure

namespace sorvane {

void allocation_failed() {
  const char* message = allocation_failure::message_of_current();
  allocation_failure::stop(message ? message : "Allocation would exceed memory limit", true);
}

}  // namespace sorvane
