// The steps of the three thermostats of the step loop: the velocity estimate at the current
// time, one Verlet update of the positions, the energy that enters the constant of motion, and
// the shift of the three time levels. Each works on the arrays it is given (the module arrays
// of ions_nose, electrons_nose and cell_nose in the run); atomic units, kelvin for temperatures.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::ions_nose {

// vnhp = 2 (xnhp0 - xnhpm) / dt - vnhp for every chain member of every thermostat.
void ions_nosevel(fview<double, 2> vnhp, fview<const double, 2> xnhp0, fview<const double, 2> xnhpm,
                  double dt, int nhpcl, int nhpdim);
// One step of the chains: xnhpp and vnhp from the kinetic energy nhp_ekin of each thermostat's
// atoms and its target nhp_gkt. With nhp_global 1 the last thermostat is driven by the last
// members of all others (its nhp_ekin is filled here); the first nhp_skip thermostats stay at 0.
void ions_noseupd(fview<double, 2> xnhpp, fview<const double, 2> xnhp0,
                  fview<const double, 2> xnhpm, double dt, fview<const double, 2> nhp_mass,
                  fview<double, 1> nhp_ekin, fview<const double, 1> nhp_gkt, fview<double, 2> vnhp,
                  double kt_ions, int nhpcl, int nhpdim, int nhp_skip, int nhp_global);
// The energy of the chains (hartree).
double ions_nose_nrg(fview<const double, 2> xnhp0, fview<const double, 2> vnhp,
                     fview<const double, 2> nhp_mass, fview<const double, 1> nhp_gkt,
                     double kt_ions, int nhpcl, int nhpdim);
// xnhpm = xnhp0, then xnhp0 = xnhpp.
void ions_nose_shiftvar(fview<const double, 2> xnhpp, fview<double, 2> xnhp0,
                        fview<double, 2> xnhpm);

}  // namespace sorvane::ions_nose

namespace sorvane::electrons_nose {

void electrons_nosevel(double& vnhe, double xnhe0, double xnhem, double dt);
// xnhep from the fictitious kinetic energy ekinc and the target ekincw; vnhe the centred velocity.
void electrons_noseupd(double& xnhep, double xnhe0, double xnhem, double dt, double nhe_mass,
                       double ekinc, double ekincw, double& vnhe);
double electrons_nose_nrg(double xnhe0, double vnhe, double nhe_mass, double ekincw);
void electrons_nose_shiftvar(double xnhep, double& xnhe0, double& xnhem);

}  // namespace sorvane::electrons_nose

namespace sorvane::cell_nose {

// All four on the nine components of the 3 x 3 arrays.
void cell_nosevel(fview<double, 2> vnhh, fview<const double, 2> xnhh0, fview<const double, 2> xnhhm,
                  double dt);
// temp_cell: the temperature of each cell component (K).
void cell_noseupd(fview<double, 2> xnhhp, fview<const double, 2> xnhh0,
                  fview<const double, 2> xnhhm, double dt, double nhh_mass,
                  fview<const double, 2> temp_cell, double temph, fview<double, 2> vnhh);
// Only the components that may move (iforce_cell 1) count.
double cell_nose_nrg(double nhh_mass, fview<const double, 2> xnhh0, fview<const double, 2> vnhh,
                     double temph, fview<const int, 2> iforce_cell);
void cell_nose_shiftvar(fview<const double, 2> xnhhp, fview<double, 2> xnhh0,
                        fview<double, 2> xnhhm);
void cell_nosezero(fview<double, 2> vnhh, fview<double, 2> xnhh0, fview<double, 2> xnhhm);

}  // namespace sorvane::cell_nose
