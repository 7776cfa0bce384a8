/*
 * Records the addresses of the allocated response arrays in one set, and ends the run with a
 * message when a field is allocated twice, released while unallocated or cannot get its memory.
 */
#include "tdresponse/library/lr_variables.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "runtime/allocation_failure.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {
// The set is local to the function so that it exists at the first call, whatever the order in
// which globals are initialised.
std::unordered_set<const void*>& allocated_fields() {
  static std::unordered_set<const void*> fields;
  return fields;
}
}  // namespace

void lr_mark_allocated(const void* field, bool allocated) {
  if (allocated)
    allocated_fields().insert(field);
  else
    allocated_fields().erase(field);
}

bool lr_is_allocated(const void* field) { return allocated_fields().count(field) > 0; }

void lr_allocation_fault(std::string_view name) {
  errore("lr_alloc_init",
         "Attempting to allocate already allocated variable '" + std::string(name) + "'", 1);
  // Reached only if errore returns: a function declared noreturn must not run off its end.
  std::abort();
}

void lr_deallocation_fault(std::string_view name) {
  errore("lr_dealloc", "Attempt to DEALLOCATE unallocated '" + std::string(name) + "'", 1);
  std::abort();
}

void lr_memory_fault(std::string_view /*name*/, bool /*overflow*/) {
  // Called from the handler: the exception being handled chooses the message.
  allocation_failed();
}

std::string lr_gigabytes(double bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "about %.3g GB", bytes / 1.0e9);
  return buf;
}

}  // namespace sorvane
