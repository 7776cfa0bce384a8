// Variable-cell dynamics of the ground-state program: ions in crystal coordinates and the cell
// matrix h (bohr, columns are the cell vectors) under a Parrinello-Rahman or Wentzcovitch cell
// equation, or with the cell held fixed, integrated by Beeman's scheme with predictor-corrector
// passes; the damped (minimization) variants relax a structure under a target pressure.
//
// `vcsmd` is one ionic step on the shared structure (tau, force, sigma, the total energy) and
// carries the integrator state between steps in the history file (scratch dir + prefix + ".md").
// The integrator (`vcinit`, `vcmove`) works on a `vc_state` record alone, so it can also run on
// model forces. Time in Rydberg units, masses in Rydberg mass units, energies in Ry.
//
// The settings (tolp, target_press, cell_mass) are in groundstate/driver/ionic_motion.hpp.
#pragma once

#include <string>

#include "groundstate/driver/ionic_motion.hpp"
#include "numeric/constants.hpp"
#include "platform/farray.hpp"

namespace sorvane::vcsmd {

struct vc_state {
  farray<double, 2> rat, rati, ratd, rat2d, rat2di;  // (3, nat) crystal coordinates
  farray<double, 3> tauold;                          // (3, nat, 3) alat, earlier positions
  farray<double, 2> cell_h{3, 3}, cell_h_prev{3, 3}, cell_hd{3, 3};
  farray<double, 2> cell_hdd{3, 3}, cell_hdd_prev{3, 3};
  farray<double, 2> cell_h_ref{3, 3}, cofactor_ref{3, 3};
  double volume_ref = 0.0;
  farray<double, 2> cofactor{3, 3};
  double volume = 0.0;
  farray<double, 2> metric{3, 3}, metric_dot{3, 3}, metric_inv{3, 3}, metric_inv_dot{3, 3};
  farray<double, 1> cell_lengths{3};
  farray<double, 2> cell_angles{3, 3};
  double pot_energy = 0.0;
  double ion_kinetic = 0.0, cell_kinetic = 0.0, kinetic_total = 0.0;
  double pv_term = 0.0, dyn_energy = 0.0, inst_pressure = 0.0;
  double start_energy = 0.0, prev_energy = 0.0;
  double sum_enthalpy = 0.0, sum_kinetic = 0.0, sum_pressure = 0.0, sum_pv = 0.0;
  double avg_enthalpy = 0.0, avg_kinetic = 0.0, avg_pressure = 0.0, avg_pv = 0.0;
  int average_count = 0;
  double vc_temperature = 0.0;
  int rescales_left = -1;

  explicit vc_state(int nat = 0);
};

// Everything a step needs besides the state.
struct vc_inputs {
  std::string mode = "cd";    // dynamics_kind: c/n/m cell equation, d/m dynamics or damping
  farray<int, 1> ityp;        // (nat) species of each atom, from 1
  farray<int, 2> if_pos;      // (3, nat) 1 free, 0 fixed
  farray<double, 1> mass;     // (ntyp) Rydberg mass units
  farray<double, 2> force;    // (3, nat) f = h^-1 F
  farray<double, 2> stress;   // (3, 3) stress times volume (Ry)
  farray<int, 2> mask{3, 3};  // 1 free cell element
  double press = 0.0;         // Ry/bohr^3
  double cell_mass = 0.0;     // W
  double dt = 0.0;            // Rydberg time units
  double target_temp = 0.0;   // K
  double tolp = 0.0;          // K
  int rescale_interval = 1;   // steps between temperature checks
  int ionic_step = 1;         // this step, from 1
};

// G = h^T h.
void setg(const farray<double, 2>& h, farray<double, 2>& g);
// C = V h^-T with V = |det h|, G, Gdot, G^-1 and G^-1 Gdot.
void updg(const farray<double, 2>& h, const farray<double, 2>& hd, farray<double, 2>& g,
          farray<double, 2>& gd, farray<double, 2>& gm1, farray<double, 2>& gm1d,
          farray<double, 2>& c, double& v);
// Replaces the Parrinello-Rahman cell acceleration hdd by the Wentzcovitch one.
void sigp(const farray<double, 2>& h, const farray<double, 2>& hd, farray<double, 2>& hdd,
          const farray<double, 2>& c, double v);
// Uniform number in [0, 1); a negative idum (or the first call) re-seeds and sets idum to 1.
double ran3(int& idum);
// Maxwell-Boltzmann cartesian velocities (3, nat) at temperature (K), zero mean momentum per
// species, scaled to exactly that temperature over 3 nat - 3 degrees of freedom.
void ranv(int ntyp, int nat, const farray<int, 1>& ityp, const farray<double, 1>& mass,
          double temperature, farray<double, 2>& v);

// First step of a history; every later step.
void vcinit(vc_state& s, const vc_inputs& in);
void vcmove(vc_state& s, const vc_inputs& in);

// Kept between calls of vcsmd (also stored in the history).
inline int average_count = 0;
inline int rescales_left = -1;
inline double vc_temperature = 0.0;

// The history file of a run (output of the step's I/O process).
std::string history_name();

// One variable-cell step on the shared structure; vc_converged only in the damped modes. Runs
// on the image's I/O process.
void vcsmd(bool& vc_converged);

}  // namespace sorvane::vcsmd
