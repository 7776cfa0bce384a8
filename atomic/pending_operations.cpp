// Operations of atomforge that are not built yet: a run that needs one stops here.
#include <string>

#include "atomic/ae_extensions.hpp"
#include "atomic/atomforge_runs.hpp"
#include "atomic/atomic_state.hpp"
#include "atomic/pseudo_generation.hpp"
#include "atomic/pseudo_tests.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {
[[noreturn]] void not_yet(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
  __builtin_unreachable();
}
}  // namespace

void lderiv() {
  // Without channels or a file name there is nothing to compute.
  using namespace atomic_state;
  if (nld == 0 || file_logder.find_first_not_of(' ') == std::string::npos) return;
  not_yet("lderiv");
}

void lderivps() {
  using namespace atomic_state;
  if (nld == 0 || file_logderps.find_first_not_of(' ') == std::string::npos) return;
  not_yet("lderivps");
}
void partial_wave_expansion() {
  using namespace atomic_state;
  if (nld == 0 || file_pwe.find_first_not_of(' ') == std::string::npos) return;
  not_yet("partial_wave_expansion");
}
void calculate_gipaw_orbitals() { not_yet("calculate_gipaw_orbitals"); }
void write_paw_recon() { not_yet("write_paw_recon"); }

}  // namespace sorvane
