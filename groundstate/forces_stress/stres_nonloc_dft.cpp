/*
 * Zeroes the tensor, then lets the routine for the index from funct::get_inlc() fill it; with an
 * index outside both branches it stays zero, so stress() can add it unconditionally.
 */
#include "groundstate/forces_stress/stress.hpp"
#include "runtime/error_handler.hpp"
#include "xc/funct.hpp"
#include "xc/xc_rVV10.hpp"
#include "xc/xc_vdW_DF.hpp"

namespace sorvane {

void stres_nonloc_dft(fview<const double, 2> rho_valence, fview<const double, 1> rho_core,
                      int nspin, fview<double, 2> sigma_nonloc_dft) {
  for (int m = 1; m <= 3; ++m)
    for (int l = 1; l <= 3; ++l) sigma_nonloc_dft(l, m) = 0.0;
  const int inlc = funct::get_inlc();
  if (inlc == 1 || inlc == 2 || inlc == 4 || inlc == 5 || inlc == 6) {
    // The two limits differ: nspin = 2 stops here, whereas the rVV10 branch accepts it and stops
    // from 3 upwards.
    if (nspin > 1) errore("stres_vdW_DF", "vdW stress not implemented for nspin > 1", 1);
    vdw_df::stress_vdw_df(rho_valence, rho_core, nspin, sigma_nonloc_dft);
  } else if (inlc == 3) {
    if (nspin > 2) errore("stress_rVV10", "rVV10 stress not implemented for nspin > 2", 1);
    rvv10::stress_rvv10(rho_valence, rho_core, nspin, sigma_nonloc_dft);
  }
}

}  // namespace sorvane
