/*
 * Turns the input energies into the cut-offs and table length that other code reads from module
 * variables. ecutoffs_setup fixes the energies in Ry and ends with the table length;
 * gcutoffs_setup divides the stored energies by (2 pi / alat)^2, so it must run afterwards, and
 * its results hold for that alat only. cutoffs_print_info just reports what the two have stored.
 */
#include "md/tables/cutoffs.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"

namespace sorvane::cutoffs {

void ecutoffs_setup(double ecutwfc, double ecutrho, double ecfixed, double qcutz, double q2sigma,
                    double refg_in) {
  gvecw::ecutwfc = ecutwfc;
  if (ecutrho <= 0.0) {
    gvecs::dual = 4.0;
    gvecs::smooth_differs = false;
    gvect::ecutrho = 4.0 * ecutwfc;
  } else {
    gvecs::dual = ecutrho / ecutwfc;
    // Written as a negation so that a NaN ratio is rejected too.
    if (!(gvecs::dual > 1.0)) errore(" ecutoffs_setup ", " invalid dual? ", 1);
    gvecs::smooth_differs = gvecs::dual > 4.0;
    if (gvecs::smooth_differs && uspp_param::n_ultrasoft == 0)
      errore("setup", "No USPP: set ecutrho=4*ecutwfc", 1);
    gvect::ecutrho = gvecs::dual * ecutwfc;
  }
  // With ecutwfc 30 and ecutrho 240, dual is 8, the grids differ and ecuts is 120; with ecutrho
  // 90, dual is 3 and ecuts equals the dense cut-off, 90.
  ecuts = gvecs::smooth_differs || ecutrho <= 0.0 ? 4.0 * ecutwfc : gvect::ecutrho;
  gvecw::ecfixed = ecfixed;
  gvecw::qcutz = qcutz;
  gvecw::q2sigma = q2sigma;
  // A tiny step switches the tables off, but refg still gets a usable value because the table size
  // below divides by it.
  if (refg_in < 1.0e-4) {
    interpolation_tables_on = false;
    refg = 0.05;
  } else {
    refg = refg_in;
  }
  set_interpolation_table_size(mmx, refg, gvect::ecutrho);
}

void set_interpolation_table_size(int& mmx_out, double refg_in, double ecutrho) {
  const double factor = control_flags::cell_in_motion ? 2.0 : 1.2;
  // ecutrho 120 and refg 0.05 give 2880 points, or 4800 with a moving cell.
  mmx_out = static_cast<int>(std::lround(factor * ecutrho / refg_in));
}

void gcutoffs_setup(double alat, bool tk_inp, int nks, fview<const double, 2> xk) {
  if (alat < 1.0e-8) errore(" cut-off setup ", " alat too small ", 1);
  const double tpiba = 2.0 * std::numbers::pi / alat;
  const double t = tpiba * tpiba;
  gvecw::gcut_wave = gvecw::ecutwfc / t;
  gvect::gcutm = gvect::ecutrho / t;
  gvecs::gcut_smooth = ecuts / t;
  double kmax2 = 0.0;
  if (tk_inp)
    for (int k = 1; k <= nks; ++k)
      kmax2 = std::max(kmax2, xk(1, k) * xk(1, k) + xk(2, k) * xk(2, k) + xk(3, k) * xk(3, k));
  // |k + G| inside the sphere bounds |G| by the radius plus |k|: gcut_wave 9 and kmax2 0.25 give
  // 3.5^2 = 12.25.
  gvecw::kg_cut = std::pow(std::sqrt(gvecw::gcut_wave) + std::sqrt(kmax2), 2);
  ecut_kwave = t * gvecw::kg_cut;
}

void cutoffs_print_info(double ref_alat) {
  const int u = io_roles.out_unit;
  edit::writef(u,
               "(/,3X,'Energy Cut-offs',/                  ,3X,'---------------',/         "
               "         ,3X,'Ecutwfc = ',F6.1,' Ry,   ', 3X,'Ecutrho = ',F6.1,' Ry,   ', "
               "3X,'Ecuts = ',F6.1,' Ry',/                  ,3X,'Gcutwfc = ',F6.1,'     , ', "
               "3X,'Gcutrho = ',F6.1,'       ', 3X,'Gcuts = ',F6.1)",
               gvecw::ecutwfc, gvect::ecutrho, ecuts, std::sqrt(gvecw::gcut_wave),
               std::sqrt(gvect::gcutm), std::sqrt(gvecs::gcut_smooth));
  if (ref_alat > 0.0)
    edit::writef(u, "(3X,\"Reference Cell alat is\",F14.8,1X,\"A.U is used to Compute Gcutoffs:\")",
                 ref_alat);
  if (gvecw::qcutz > 0.0)
    edit::writef(u,
                 "(  3X,'modified kinetic energy functional, with parameters:',/,              "
                 "       3X,'ecutz = ',f8.4,'  ecsig = ', f7.4,'  ecfix = ',f6.2)",
                 gvecw::qcutz, gvecw::q2sigma, gvecw::ecfixed);
  edit::writef(u, "(  3X,'NOTA BENE: refg, mmx = ', f10.6,I6 )", refg, mmx);
}

}  // namespace sorvane::cutoffs
