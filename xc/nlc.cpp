/*
 * Hands the density to the non-local correlation kernel selected by the current functional index,
 * vdW-DF or rVV10, and stops with an error for any other index.
 */
#include "xc/nlc.hpp"

#include <string>

#include "runtime/error_handler.hpp"
#include "xc/funct.hpp"
#include "xc/xc_rVV10.hpp"
#include "xc/xc_vdW_DF.hpp"

namespace sorvane::funct {

void nlc(fview<const double, 2> rho_valence, fview<const double, 1> rho_core, int nspin,
         double& etxc, double& vtxc, fview<double, 2> v) {
  const int index = get_inlc();
  switch (index) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
      // The vdW-DF variants share one code path, so the index is stored in that module before
      // either of its routines runs.
      vdw_df::inlc = index;
      if (nspin == 1)
        vdw_df::xc_vdw_df(rho_valence.column(1), rho_core, etxc, vtxc, v);
      else if (nspin == 2)
        vdw_df::xc_vdw_df_spin(rho_valence, rho_core, etxc, vtxc, v);
      else
        errore("nlc", "vdW-DF not available for noncollinear spin case", 1);
      break;
    case 3:
      rvv10::xc_rvv10(rho_valence, rho_core, nspin, etxc, vtxc, v);
      break;
    default:
      // Clearing the caller's sums would silently drop the local and gradient terms.
      errore("nlc", "non-local functional index " + std::to_string(index) + " not implemented", 1);
  }
}

}  // namespace sorvane::funct
