// Holonomic constraints on the atomic positions: each fixes a collective variable (a distance,
// an angle, a coordination number, a structure factor, ...) at a target. The set-up from the
// input, the enforcement on new positions (a mass-weighted SHAKE-like iteration), the removal
// of the constraint components from forces and velocities, and the collective variables with
// their exact gradients under the minimum-image convention of the cell of cell_base.
//
// Positions are passed in a unit whose length in bohr is tau_units (alat for the ground-state
// program, 1 for positions in bohr); gradients are with respect to positions in bohr.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::constraints_module {

// What the CONSTRAINTS card gave; the input transfer fills it before init_constraint.
struct constraint_input {
  int nconstr = 0;
  double tol = 1.0e-6;
  std::vector<std::string> type;  // kind keyword of each constraint
  farray<double, 2> constr;       // (4, nconstr) parameters
  std::vector<bool> target_set;   // a target was given
  std::vector<double> target;     // the given targets
};
inline constraint_input input;

inline int nconstr = 0;
inline double constr_tol = 0.0;
inline farray<double, 2> constr;    // (4, nconstr)
inline farray<int, 1> constr_type;  // (nconstr) kind codes 1..8
inline farray<double, 1> constr_target;
inline farray<double, 1> lagrange;  // multipliers
inline farray<double, 1> gp;        // deviations at the last check_constraint
inline double dmax = 0.0;           // largest distance in the cell (bohr)

// Kind code of a keyword, 0 when it is none of the eight.
int constraint_code(const std::string& keyword);

// The atom and species indices of a constraint of keyword `kind` from its parameters p(1..4),
// as the card reader echoes them and the set-up uses them: the leading parameters of the kind
// (atoms, or species of the coordination numbers; the rest 0) must be whole numbers, or the
// run stops (errore of routine, naming constraint i, its kind and the value).
std::array<int, 4> constraint_indices(std::string_view kind, const double* p, int i,
                                      std::string_view routine);
// Constraint i of the module with its kind and atoms, as messages name it: "constraint 1
// (distance between atoms 1 and 3)".
std::string constraint_label(int i);

// Minimum image of a Cartesian vector (bohr), folded in crystal coordinates.
std::array<double, 3> pbc(const std::array<double, 3>& v);
std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b);

// Deviation g of constraint idx from its target and the gradient dg (3, nat) of its variable,
// zero on fixed coordinates.
void constraint_grad(int idx, int nat, fview<const double, 2> tau, fview<const int, 2> if_pos,
                     fview<const int, 1> ityp, double tau_units, double& g, fview<double, 2> dg);

// Sets the module up from `input` and prints the constraints.
void init_constraint(int nat, fview<const double, 2> tau, fview<const int, 1> ityp,
                     double tau_units);
// Corrects taup until every constraint holds within constr_tol (reference gradients at tau0);
// adds the constraint forces to force and the multipliers to lagrange. mass_factor converts the
// species masses of ions_base into the mass unit of the dynamics.
void check_constraint(int nat, fview<double, 2> taup, fview<const double, 2> tau0,
                      fview<double, 2> force, fview<const int, 2> if_pos, fview<const int, 1> ityp,
                      double tau_units, double dt, double mass_factor);
// Removes from force its components along the constraint gradients; sets lagrange.
void remove_constr_force(int nat, fview<const double, 2> tau, fview<const int, 2> if_pos,
                         fview<const int, 1> ityp, double tau_units, fview<double, 2> force);
// The same for any per-atom vector (velocities); lagrange is not touched.
void remove_constr_vec(int nat, fview<const double, 2> tau, fview<const int, 2> if_pos,
                       fview<const int, 1> ityp, double tau_units, fview<double, 2> vec);
void compute_dmax();
void deallocate_constraint();

}  // namespace sorvane::constraints_module
