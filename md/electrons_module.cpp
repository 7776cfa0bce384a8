/*
 * Sizes and zeroes the eigenvalue table and stores the mass parameters; setup depends on the state
 * counts already being in electrons_base.
 */
#include "md/electrons_module.hpp"

#include <algorithm>

#include "runtime/error_handler.hpp"
#include "structure/electrons_base.hpp"

namespace sorvane::electrons_module {

void electrons_setup(double emass_in, double ecutmass_in) {
  namespace eb = electrons_base;
  if (!eb::initval_done) errore(" electrons_setup ", " electrons_base not initialized ", 1);
  if (ecutmass_in < 0.0) errore(" electrons_setup ", " ecutmass out of range ", 1);
  ei.deallocate();
  // At least one row is allocated even when nudx is 0.
  ei.allocate(std::max(eb::nudx, 1), eb::nspin);
  ei.fill(0.0);
  ecutmass = ecutmass_in;
  emass = emass_in;
}

void deallocate_electrons() { ei.deallocate(); }

}  // namespace sorvane::electrons_module
