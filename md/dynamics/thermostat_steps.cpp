/*
 * Advances the thermostat variables of ions, electrons and cell by Verlet steps and gives their
 * energies. The order is velocity estimate, update, shift: the estimate starts from the velocity
 * the last update left, and the update replaces it by the centred one. That velocity belongs to
 * the same time as the current positions only until the shift, so the energy has to pair them
 * before it.
 */
#include "md/dynamics/thermostat_steps.hpp"

#include "numeric/constants.hpp"

namespace sorvane::ions_nose {

void ions_nosevel(fview<double, 2> vnhp, fview<const double, 2> xnhp0, fview<const double, 2> xnhpm,
                  double dt, int nhpcl, int nhpdim) {
  // The backward difference is taken as the mean of old and new velocity: positions 1.0 and 1.2,
  // dt 0.1 and old velocity 1.9 give 4 - 1.9 = 2.1.
  for (int j = 1; j <= nhpdim; ++j)
    for (int k = 1; k <= nhpcl; ++k)
      vnhp(k, j) = 2.0 * (xnhp0(k, j) - xnhpm(k, j)) / dt - vnhp(k, j);
}

void ions_noseupd(fview<double, 2> xnhpp, fview<const double, 2> xnhp0,
                  fview<const double, 2> xnhpm, double dt, fview<const double, 2> nhp_mass,
                  fview<double, 1> nhp_ekin, fview<const double, 1> nhp_gkt, fview<double, 2> vnhp,
                  double kt_ions, int nhpcl, int nhpdim, int nhp_skip, int nhp_global) {
  const int L = nhpcl, M = nhpdim;
  const double dt2 = dt * dt;
  // The friction of the global thermostat on the last members, from its velocity before the step.
  double u = nhp_global == 1 ? 0.5 * dt * vnhp(1, M) : 0.0;
  double last_members = 0.0;
  // Zero velocity means no friction on the atoms of these thermostats, and zero positions add no
  // energy.
  for (int j = 1; j <= nhp_skip && j <= M; ++j)
    for (int k = 1; k <= L; ++k) xnhpp(k, j) = vnhp(k, j) = 0.0;
  for (int j = nhp_skip + 1; j <= M; ++j) {
    double force = (2.0 * nhp_ekin(j) - nhp_gkt(j)) * dt2;
    // With k rising, the friction on member k uses the estimated velocity of k + 1, while the
    // force on k + 1 uses the new velocity of k.
    for (int k = 1; k <= L - 1; ++k) {
      const double q = nhp_mass(k, j), w = vnhp(k + 1, j);
      // The friction acts on the centred velocity, which contains xnhpp, so the step is solved for
      // it. Older positions 0, dt 0.1, w 2 and force / q 0.022 give 0.022 / 1.1 = 0.02.
      xnhpp(k, j) = (2.0 * xnhp0(k, j) - (1.0 - 0.5 * w * dt) * xnhpm(k, j) + force / q) /
                    (1.0 + 0.5 * w * dt);
      vnhp(k, j) = (xnhpp(k, j) - xnhpm(k, j)) / (2.0 * dt);
      force = dt2 * (q * vnhp(k, j) * vnhp(k, j) - kt_ions);
    }
    if (nhp_global == 0) {
      xnhpp(L, j) = 2.0 * xnhp0(L, j) - xnhpm(L, j) + force / nhp_mass(L, j);
      vnhp(L, j) = (xnhpp(L, j) - xnhpm(L, j)) / (2.0 * dt);
    } else {
      xnhpp(L, j) =
          (2.0 * xnhp0(L, j) - (1.0 - u) * xnhpm(L, j) + force / nhp_mass(L, j)) / (1.0 + u);
      vnhp(L, j) = (xnhpp(L, j) - xnhpm(L, j)) / (2.0 * dt);
      last_members += nhp_mass(L, j) * vnhp(L, j) * vnhp(L, j);
      // The sum is complete just before the global thermostat M needs it for its force. Nothing
      // damps the last member of M, hence u = 0.
      if (j == M - 1) {
        nhp_ekin(M) = 0.5 * last_members;
        u = 0.0;
      }
    }
  }
}

double ions_nose_nrg(fview<const double, 2> xnhp0, fview<const double, 2> vnhp,
                     fview<const double, 2> nhp_mass, fview<const double, 1> nhp_gkt,
                     double kt_ions, int nhpcl, int nhpdim) {
  double e = 0.0;
  for (int j = 1; j <= nhpdim; ++j) {
    // The first member carries the target of its thermostat, later ones kt_ions each, matching the
    // forces in ions_noseupd.
    e += nhp_gkt(j) * xnhp0(1, j) + 0.5 * nhp_mass(1, j) * vnhp(1, j) * vnhp(1, j);
    for (int k = 2; k <= nhpcl; ++k)
      e += kt_ions * xnhp0(k, j) + 0.5 * nhp_mass(k, j) * vnhp(k, j) * vnhp(k, j);
  }
  return e;
}

void ions_nose_shiftvar(fview<const double, 2> xnhpp, fview<double, 2> xnhp0,
                        fview<double, 2> xnhpm) {
  for (int j = 1; j <= xnhp0.extent(2); ++j)
    for (int k = 1; k <= xnhp0.extent(1); ++k) {
      xnhpm(k, j) = xnhp0(k, j);
      xnhp0(k, j) = xnhpp(k, j);
    }
}

}  // namespace sorvane::ions_nose

namespace sorvane::electrons_nose {

void electrons_nosevel(double& vnhe, double xnhe0, double xnhem, double dt) {
  vnhe = 2.0 * (xnhe0 - xnhem) / dt - vnhe;
}

void electrons_noseupd(double& xnhep, double xnhe0, double xnhem, double dt, double nhe_mass,
                       double ekinc, double ekincw, double& vnhe) {
  // From rest at 0 with dt 1, nhe_mass 2 and ekinc 0.02 above ekincw, xnhep is 0.02 and vnhe 0.01.
  xnhep = 2.0 * xnhe0 - xnhem + 2.0 * dt * dt * (ekinc - ekincw) / nhe_mass;
  vnhe = (xnhep - xnhem) / (2.0 * dt);
}

double electrons_nose_nrg(double xnhe0, double vnhe, double nhe_mass, double ekincw) {
  return 0.5 * nhe_mass * vnhe * vnhe + 2.0 * ekincw * xnhe0;
}

void electrons_nose_shiftvar(double xnhep, double& xnhe0, double& xnhem) {
  xnhem = xnhe0;
  xnhe0 = xnhep;
}

}  // namespace sorvane::electrons_nose

namespace sorvane::cell_nose {

void cell_nosevel(fview<double, 2> vnhh, fview<const double, 2> xnhh0, fview<const double, 2> xnhhm,
                  double dt) {
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) vnhh(i, j) = 2.0 * (xnhh0(i, j) - xnhhm(i, j)) / dt - vnhh(i, j);
}

void cell_noseupd(fview<double, 2> xnhhp, fview<const double, 2> xnhh0,
                  fview<const double, 2> xnhhm, double dt, double nhh_mass,
                  fview<const double, 2> temp_cell, double temph, fview<double, 2> vnhh) {
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      // Each component has its own variable and one degree of freedom. iforce_cell plays no part
      // here, so a fixed component can still change; cell_nose_nrg leaves it out.
      xnhhp(i, j) = 2.0 * xnhh0(i, j) - xnhhm(i, j) +
                    (dt * dt / nhh_mass) * k_boltzmann_au * (temp_cell(i, j) - temph);
      vnhh(i, j) = (xnhhp(i, j) - xnhhm(i, j)) / (2.0 * dt);
    }
}

double cell_nose_nrg(double nhh_mass, fview<const double, 2> xnhh0, fview<const double, 2> vnhh,
                     double temph, fview<const int, 2> iforce_cell) {
  double e = 0.0;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i)
      e += iforce_cell(i, j) *
           (0.5 * nhh_mass * vnhh(i, j) * vnhh(i, j) + k_boltzmann_au * temph * xnhh0(i, j));
  return e;
}

void cell_nose_shiftvar(fview<const double, 2> xnhhp, fview<double, 2> xnhh0,
                        fview<double, 2> xnhhm) {
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      xnhhm(i, j) = xnhh0(i, j);
      xnhh0(i, j) = xnhhp(i, j);
    }
}

void cell_nosezero(fview<double, 2> vnhh, fview<double, 2> xnhh0, fview<double, 2> xnhhm) {
  // With velocity and both positions at 0, the next cell_nosevel also gives 0.
  vnhh.fill(0.0);
  xnhh0.fill(0.0);
  xnhhm.fill(0.0);
}

}  // namespace sorvane::cell_nose
