#include "runtime/allocation_failure.hpp"

#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

#include "runtime/error_handler.hpp"

namespace sorvane::allocation_failure {

namespace {

// Memory set aside for the report: freed first, so that the fatal frame can still be written
// when the heap is exhausted.
char* reserve = nullptr;
std::terminate_handler previous = nullptr;
bool installed = false;

[[noreturn]] void stop(const char* message) {
  delete[] reserve;
  reserve = nullptr;
  // A second failure inside the report ends the process as it would have without us.
  std::set_terminate(previous);
  errore("allocate", message, 1);
  std::abort();
}

constexpr const char* too_large = "Allocation would exceed memory limit";
constexpr const char* overflow =
    "Integer overflow when calculating the amount of memory to allocate";

[[noreturn]] void on_terminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_array_new_length&) {
      stop(overflow);
    } catch (const std::bad_alloc&) {
      stop(too_large);
    } catch (const std::length_error&) {
      stop(overflow);
    } catch (...) {
    }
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
