#include "transport/plus_u_setup.hpp"

#include "pseudo/ldau.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::cond_plus_u {

void plus_u_setup(const farray<int, 2>& natih, int region) {
  (void)natih;
  (void)region;
  if (!ldaU::lda_plus_u) return;
  errore("plus_u_setup", "plus_u_setup: not yet available", 1);
}

}  // namespace sorvane::cond_plus_u
