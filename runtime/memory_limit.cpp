/*
 * Bounds a planned allocation by what one process can hold. Sizes are compared as doubles, and
 * errore reports both figures in units of 1e9 bytes.
 */
#include "runtime/memory_limit.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "runtime/error_handler.hpp"

namespace sorvane {

double process_memory_limit() {
  double limit = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  rlimit lim{};
  // The soft limit is the one enforced. A failed query or an unlimited value leaves physical
  // memory as the bound.
  if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
    limit = std::min(limit, static_cast<double>(lim.rlim_cur));
  return limit;
}

void require_process_memory(std::string_view routine, std::string_view what, double bytes) {
  const double limit = process_memory_limit();
  if (bytes <= limit) return;
  char need[64], have[64];
  std::snprintf(need, sizeof need, "%.3g", bytes / 1.0e9);
  std::snprintf(have, sizeof have, "%.3g", limit / 1.0e9);
  errore(routine,
         std::string(what) + " need about " + need + " GB, more than the about " + have +
             " GB one process can hold",
         1);
}

}  // namespace sorvane
