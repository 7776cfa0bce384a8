#include "response/setup_dgc.hpp"

#include "runtime/error_handler.hpp"
#include "xc/funct.hpp"

namespace sorvane {

void setup_dgc() {
  if (!funct::dft_is_gradient()) return;
  errore("setup_dgc", "setup_dgc: not yet available", 1);
}

}  // namespace sorvane
