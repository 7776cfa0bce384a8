#include "phonon_tools/cubrix_pending.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "groundstate/band_set.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::cubrix_pending {

namespace {
[[noreturn]] void pending(std::string_view routine) {
  errore(routine, std::string(routine) + ": not yet available", 1);
  std::abort();
}
}  // namespace

// An insulator has no valence term: the step is complete for it (smeared saves are refused in
// d3_readin until the metal terms land).
void d3_valence() {
  if (band_set::degauss == 0.0) return;
  pending("d3_valence");
}

}  // namespace sorvane::cubrix_pending
