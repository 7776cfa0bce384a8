// Operations of atomforge that are not built yet: a run that needs one stops here.
#include <string>

#include "atomic/atomforge_runs.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {
[[noreturn]] void not_yet(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
  __builtin_unreachable();
}
}  // namespace

void all_electron(bool, int) { not_yet("all_electron"); }
void gener_pseudo() { not_yet("gener_pseudo"); }
void run_test() { not_yet("run_test"); }
void atomforge_writeout() { not_yet("atomforge_writeout"); }
void write_ae_pseudo() { not_yet("write_ae_pseudo"); }
void run_lda_half() { not_yet("run_lda_half"); }

}  // namespace sorvane
