/*
 * Sets up the mobile cell from the input and supplies the single steps of its motion.
 * cell_dyn_init reads alat, at, bg, omega and ibrav, so cell_base_init has to run first; through
 * init_dofree it fixes the mask and the switches. In a step, cell_force turns stress and pressure
 * into an acceleration, and cell_move passes it to cell_steepest or cell_verlet, which apply the
 * mask they are handed. Both go through driving, so the shared isotropic_cell changes their
 * result.
 */
#include "structure/cell_dynamics.hpp"

#include <string>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::cell_base {

namespace {

// The force the free elements feel: isotropic runs move the diagonal by the mean diagonal force.
double driving(fview<const double, 2> fcell, int i, int j) {
  // The mean is returned for off-diagonal elements as well, so an isotropic run depends on a mask
  // that frees only the diagonal, as "volume" sets. Diagonal forces 3, 6 and 0 give 3 for each.
  if (isotropic_cell) return (fcell(1, 1) + fcell(2, 2) + fcell(3, 3)) / 3.0;
  return fcell(i, j);
}

}  // namespace

void init_dofree(std::string_view cell_dofree) {
  const std::string text(trim_trailing(cell_dofree));
  struct entry {
    const char* name;
    const char* free;  // the free (i, j) pairs as digit pairs
    bool* sw;
  };
  const entry table[] = {
      {"all", "111213212223313233", nullptr},
      {"default", "111213212223313233", nullptr},
      {"x", "11", nullptr},
      {"y", "22", nullptr},
      {"z", "33", nullptr},
      {"xy", "1122", nullptr},
      {"xz", "1133", nullptr},
      {"yz", "2233", nullptr},
      {"xyz", "112233", nullptr},
      {"shape", "111213212223313233", &keep_volume},
      {"volume", "112233", &isotropic_cell},
      {"2Dxy", "11211222", nullptr},
      {"2Dshape", "11211222", &keep_area},
  };
  for (const entry& e : table) {
    if (text != e.name) continue;
    if (text == "volume" && ibrav != 1)
      errore("cell_dofree",
             "Isotropic expansion is only allowed for ibrav=1; i.e. for simple cubic", 1);
    // The mask starts with all elements free, so it is cleared before the listed pairs are set;
    // "2Dxy" then frees (1,1), (2,1), (1,2) and (2,2).
    cell_dof_mask.fill(0);
    for (const char* p = e.free; *p; p += 2) cell_dof_mask(p[0] - '0', p[1] - '0') = 1;
    if (e.sw) *e.sw = true;
    return;
  }
  errore(" init_dofree ", " unknown cell_dofree " + text, 1);
}

void cell_dyn_init(bool trd_ht, fview<const double, 2> rd_ht, double wc, double total_ions_mass,
                   double press_, double /*frich*/, double greash_, std::string_view cell_dofree) {
  const int u = io_roles.out_unit;
  greash = greash_;
  // From kbar to GPa, then to atomic units: 100 kbar is 10 GPa before the division by au_gpa.
  press = press_ / 10.0 / au_gpa;
  edit::writef(u, "(/,3X,'Simulation Cell Parameters (from input)')");
  edit::writef(u, "(  3X,'external pressure       = ',f15.2,' [KBar]')", press_);
  wmass = wc;
  if (wmass == 0.0) {
    wmass = total_ions_mass * 0.07599088773175333 * amu_au;
    edit::writef(u, "(3X,'wmass (calculated)      = ',f15.2,' [AU]')", wmass);
  } else {
    edit::writef(u, "(3X,'wmass (read from input) = ',f15.2,' [AU]')", wmass);
  }
  // A mass of zero or below is named but not fatal (code 0 returns at once).
  if (wmass <= 0.0) errore(" cell_dyn_init", " wmass out of range ", 0);
  if (trd_ht) {
    edit::writef(u, "(3X,'initial cell from CELL_PARAMETERS card')");
    for (int i = 1; i <= 3; ++i)
      edit::writef(u, "(3X,3F14.8)", rd_ht(i, 1), rd_ht(i, 2), rd_ht(i, 3));
  }
  // cell_base_init does not fill ainv, so it is derived here from bg and alat.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) ainv(i, j) = bg(j, i) / alat;
  init_dofree(cell_dofree);
  alat_is_set = true;
  edit::writef(u, "( 3X, 'ibrav = ',I4)", ibrav);
  edit::writef(u, "( 3X, 'alat  = ',F14.8)", alat);
  const char* af[3] = {"( 3X, 'a1    = ',3F14.8)", "( 3X, 'a2    = ',3F14.8)",
                       "( 3X, 'a3    = ',3F14.8)"};
  const char* bf[3] = {"( 3X, 'b1    = ',3F14.8)", "( 3X, 'b2    = ',3F14.8)",
                       "( 3X, 'b3    = ',3F14.8)"};
  for (int i = 1; i <= 3; ++i)
    edit::writef(u, af[i - 1], at(1, i) * alat, at(2, i) * alat, at(3, i) * alat);
  edit::writef(u, "(a)", std::string());
  for (int i = 1; i <= 3; ++i)
    edit::writef(u, bf[i - 1], bg(1, i) / alat, bg(2, i) / alat, bg(3, i) / alat);
  edit::writef(u, "( 3X, 'omega = ',F16.8)", omega);
}

void cell_force(fview<double, 2> fcell, fview<const double, 2> ainv_, fview<const double, 2> stress,
                double omega_, double press_, const double* wmassIN) {
  const double mass = wmassIN ? *wmassIN : 1.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      // s is element (i, j) of stress times ainv transposed. A stress equal to press_ times the
      // unit matrix cancels the second term, so a cell in balance feels no force.
      double s = 0.0;
      for (int k = 1; k <= 3; ++k) s += stress(i, k) * ainv_(j, k);
      fcell(i, j) = s - press_ * ainv_(j, i);
    }
  if (mass < 1e-8) errore(" movecell ", " cell mass is less than 0 ! ", 1);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) fcell(i, j) = omega_ * fcell(i, j) / mass;
}

void cell_move(fview<double, 2> hnew, fview<const double, 2> h, fview<const double, 2> hold,
               double delt, fview<const int, 2> iforceh, fview<const double, 2> fcell, double frich,
               bool tnoseh, fview<const double, 2> vnhh, fview<const double, 2> velh, bool tsdc) {
  farray<double, 2> hnos(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      // hnew is cleared before the step reads h, so the two must not share storage. hnos is filled
      // only with a thermostat, and cell_verlet reads it only then.
      hnew(i, j) = 0.0;
      if (tnoseh) hnos(i, j) = vnhh(i, j) * velh(i, j);
    }
  if (tsdc) {
    cell_steepest(hnew, h, delt, iforceh, fcell);
  } else {
    cell_verlet(hnew, h, hold, delt, iforceh, fcell, frich, tnoseh, hnos.view());
  }
}

void cell_verlet(fview<double, 2> hnew, fview<const double, 2> h, fview<const double, 2> hold,
                 double delt, fview<const int, 2> iforceh, fview<const double, 2> fcell,
                 double frich, bool tnoseh, fview<const double, 2> hnos) {
  const double dt2 = delt * delt;
  double ch, cold, cf;
  if (tnoseh) {
    ch = 1.0;
    cold = -1.0;
    cf = dt2;
  } else {
    // The damping keeps the fraction 2f - 1 of the last displacement h - hold: frich = 0 gives
    // plain Verlet, and frich = 0.25 gives f = 0.8, keeping 0.6 of the displacement and 0.8 of the
    // force term. The thermostat branch ignores frich.
    const double f = 1.0 / (1.0 + frich);
    ch = 2.0 * f - 1.0;
    cold = 1.0 - 2.0 * f;
    cf = dt2 * f;
  }
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      const double nos = tnoseh ? hnos(i, j) : 0.0;
      // An element with mask 0 gets h(i, j) itself, so its last displacement is not carried on
      // either.
      hnew(i, j) = h(i, j) + iforceh(i, j) * (ch * h(i, j) + cold * hold(i, j) +
                                              cf * (driving(fcell, i, j) - nos));
    }
}

void cell_steepest(fview<double, 2> hnew, fview<const double, 2> h, double delt,
                   fview<const int, 2> iforceh, fview<const double, 2> fcell) {
  const double dt2 = delt * delt;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) hnew(i, j) = h(i, j) + dt2 * driving(fcell, i, j) * iforceh(i, j);
}

void cell_hmove(fview<double, 2> h, fview<const double, 2> hold, double delt,
                fview<const int, 2> iforceh, fview<const double, 2> fcell) {
  // The factor one half belongs to a start at rest, with no earlier displacement. fcell is used
  // element by element, without the averaging in driving.
  const double dt2by2 = 0.5 * delt * delt;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) h(i, j) = hold(i, j) + fcell(i, j) * iforceh(i, j) * dt2by2;
}

void cell_gamma(fview<double, 2> hgamma, fview<const double, 2> hinv, fview<const double, 2> h,
                fview<const double, 2> hdot) {
  // gm1 is the inverse of the metric h^T h and gm2 the metric's time derivative. With 10 on the
  // diagonal of h and 0.1 on that of hdot, gm1 has 0.01, gm2 has 2 and gamma 0.02.
  double gm1[3][3], gm2[3][3];
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double a = 0.0, b = 0.0;
      for (int k = 1; k <= 3; ++k) {
        a += hinv(i, k) * hinv(j, k);
        b += hdot(k, i) * h(k, j) + h(k, i) * hdot(k, j);
      }
      gm1[i - 1][j - 1] = a;
      gm2[i - 1][j - 1] = b;
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += gm1[i][k] * gm2[k][j];
      hgamma(i + 1, j + 1) = s;
    }
}

void cell_kinene(double& ekinh, fview<double, 2> temphh, fview<const double, 2> velh) {
  ekinh = 0.0;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      // Each element counts as one degree of freedom whose kinetic energy is half of k T, hence no
      // one half in temphh. All nine are summed, whatever the mask.
      ekinh += 0.5 * wmass * velh(i, j) * velh(i, j);
      temphh(i, j) = wmass * velh(i, j) * velh(i, j) / k_boltzmann_au;
    }
}

}  // namespace sorvane::cell_base
