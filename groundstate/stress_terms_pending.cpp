#include "groundstate/stress_terms_pending.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {
[[noreturn]] void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
  std::abort();  // errore with a positive code does not return
}
}  // namespace

void esm::esm_stres(fview<double, 2>) { not_yet_available("esm_stres"); }

}  // namespace sorvane
