/*
 * Frees the shared local-moment work arrays together; the switches keep their values.
 */
#include "structure/noncollin_module.hpp"

namespace sorvane::noncollin_module {

void deallocate_noncol() {
  pointlist.deallocate();
  factlist.deallocate();
  r_loc.deallocate();
  m_loc.deallocate();
}

}  // namespace sorvane::noncollin_module
