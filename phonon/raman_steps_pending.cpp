// Steps of the Raman step not built yet.
#include <complex>
#include <cstdlib>
#include <string>

#include "phonon/raman_steps.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {
namespace {
[[noreturn]] void pending(std::string_view routine) {
  errore(routine, std::string(routine) + ": not yet available", 1);
  std::abort();
}
}  // namespace
void el_opt() { pending("el_opt"); }
void summarize_elopt() { pending("summarize_elopt"); }
void raman_mat() { pending("raman_mat"); }
}  // namespace sorvane
