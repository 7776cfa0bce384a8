/*
 * The stage here passes its name to a helper that ends the run.
 */
#include "phonon/ph_pending.hpp"

#include <cstdlib>
#include <string>

#include "runtime/error_handler.hpp"

namespace sorvane::ph_pending {

namespace {
[[noreturn]] void pending(std::string_view routine) {
  errore(routine, std::string(routine) + ": not yet available", 1);
  // Keeps the [[noreturn]] promise should errore return.
  std::abort();
}
}  // namespace

void symdyn_munu_new() { pending("symdyn_munu_new"); }

}  // namespace sorvane::ph_pending
