#include "phonon_tools/cubrix_pending.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/error_handler.hpp"

namespace sorvane::cubrix_pending {

namespace {
[[noreturn]] void pending(std::string_view routine) {
  errore(routine, std::string(routine) + ": not yet available", 1);
  std::abort();
}
}  // namespace

void gen_dpdvp() { pending("gen_dpdvp"); }
void d3_valence() { pending("d3_valence"); }

}  // namespace sorvane::cubrix_pending
