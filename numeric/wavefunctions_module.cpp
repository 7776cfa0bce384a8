/*
 * Releases the module's shared bands and work grids together, leaving no array of the header
 * allocated.
 */
#include "numeric/wavefunctions_module.hpp"

namespace sorvane::wavefunctions_module {

void deallocate_wavefunctions() {
  cv0.deallocate();
  c0_bgrp.deallocate();
  cm_bgrp.deallocate();
  phi_bgrp.deallocate();
  psic_nc.deallocate();
  psic.deallocate();
  evc.deallocate();
}

}  // namespace sorvane::wavefunctions_module
