/*
 * Stores the settings of the first field and stops a run at the first call that finds its field
 * switched on.
 */
#include "md/efield_module.hpp"

#include "runtime/error_handler.hpp"

namespace sorvane::efield_module {

void efield_init(int epol_in, double efield_in) {
  epol = epol_in;
  efield = efield_in;
  if (tefield) errore("efield_init", "efield_init: not yet available", 1);
}

void efield_info() {
  if (tefield) errore("efield_info", "efield_info: not yet available", 1);
}

void efield_info2() {
  if (tefield2) errore("efield_info2", "efield_info2: not yet available", 1);
}

}  // namespace sorvane::efield_module
