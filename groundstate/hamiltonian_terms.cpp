// The owners of these terms are not built yet: a run that needs one stops here instead of
// leaving the term out.
#include "groundstate/hamiltonian_terms.hpp"

#include <string>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {
void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
}
}  // namespace

void h_epsi_her_apply(int, int, int, hamiltonian_input, hamiltonian_block, int, double) {
  not_yet_available("h_epsi_her_apply");
}
void h_epsi_her_set(int, double) { not_yet_available("h_epsi_her_set"); }

}  // namespace sorvane
