/*
 * Defines hubbard_matrix as a fatal stop: a call reports the routine's name through errore and
 * leaves u untouched.
 */
#include "groundstate/potential_terms_pending.hpp"

#include <string>

#include "groundstate/magnetic_settings.hpp"
#include "groundstate/physics_switches.hpp"
#include "runtime/error_handler.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {
[[noreturn]] void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
  // Reaching this point is undefined behaviour, so errore must not return.
  __builtin_unreachable();
}
}  // namespace

void hubbard_matrix(int, int, double, std::span<const double, 3>, farray<double, 4>&) {
  not_yet_available("hubbard_matrix");
}

}  // namespace sorvane
