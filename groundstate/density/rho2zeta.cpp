/*
 * Converts the two spin columns in place, point by point, without communication.
 */
#include "groundstate/density/rho2zeta.hpp"

#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

void rho2zeta(fview<double, 2> rho, fview<const double, 1> rho_core, int nrxx, int nspin, int iop) {
  if (nspin == 1) return;
  if (iop == 1) {
    for (int r = 1; r <= nrxx; ++r) {
      const double total = rho(r, 1) + rho(r, 2);
      const double weight = total + rho_core(r);
      // Up 0.6, down 0.2 and core 0.2 give zeta = 0.4 / 1.0 = 0.4; with the same core the way back
      // finds m = 0.4 and restores 0.6 and 0.2.
      rho(r, 2) = weight > 1.0e-32 ? (rho(r, 1) - rho(r, 2)) / weight : 0.0;
      rho(r, 1) = total;
    }
  } else if (iop == -1) {
    for (int r = 1; r <= nrxx; ++r) {
      const double total = rho(r, 1), zeta = rho(r, 2);
      const double m = zeta * (total + rho_core(r));
      rho(r, 1) = 0.5 * (total + m);
      rho(r, 2) = 0.5 * (total - m);
    }
  } else {
    edit::writef(6, "(5X,\"iop = \",I5)", iop);
    errore("rho2zeta", "wrong iop", 1);
  }
}

}  // namespace sorvane
