/*
 * Stops the run through errore, naming the routine, whenever forces_us_efield is called; the force
 * array is not touched.
 */
#include "groundstate/force_terms_pending.hpp"

#include <string>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {
[[noreturn]] void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
  __builtin_unreachable();
}
}  // namespace

void forces_us_efield(fview<double, 2>, int, double) { not_yet_available("forces_us_efield"); }

}  // namespace sorvane
