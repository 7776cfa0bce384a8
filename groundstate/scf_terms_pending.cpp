/*
 * Stops a run that asks for the finite-field Berry-phase polarization with an error naming the
 * operation, before its output arguments are set.
 */
#include "groundstate/scf_terms_pending.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {
[[noreturn]] void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
  std::abort();  // errore does not return
}
}  // namespace

void c_phase_field(double&, double&, double&, int) { not_yet_available("c_phase_field"); }

}  // namespace sorvane
