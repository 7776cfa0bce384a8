/*
 * Converts both density columns in place, point by point; the two directions undo each other only
 * with the same rho_core.
 */
#include "groundstate/rho2zeta.hpp"

#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

void rho2zeta(fview<double, 2> rho, fview<const double, 1> rho_core, int nrxx, int nspin, int iop) {
  if (nspin == 1) return;
  if (iop != 1 && iop != -1) {
    if (io_roles.image_io) edit::writef(io_roles.out_unit, "(5X,'iop = ',I5)", iop);
    errore("rho2zeta", "wrong iop", 1);
  }
  if (iop == 1) {
    for (int ir = 1; ir <= nrxx; ++ir) {
      const double total = rho(ir, 1) + rho(ir, 2);
      const double all = total + rho_core(ir);
      // Has to precede the store of total, because it still reads spin up from column 1.
      rho(ir, 2) = all > 1.0e-32 ? (rho(ir, 1) - rho(ir, 2)) / all : 0.0;
      rho(ir, 1) = total;
    }
  } else {
    for (int ir = 1; ir <= nrxx; ++ir) {
      const double total = rho(ir, 1), zeta = rho(ir, 2);
      // With up 3, down 1, core 4, the forward pass stored total 4 and zeta 0.25; here m = 0.25 *
      // 8 = 2, giving back 3 and 1. A zeroed zeta gives equal halves.
      const double m = zeta * (total + rho_core(ir));
      rho(ir, 1) = 0.5 * (total + m);
      rho(ir, 2) = 0.5 * (total - m);
    }
  }
}

}  // namespace sorvane
