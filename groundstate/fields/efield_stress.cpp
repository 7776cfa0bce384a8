/*
 * Contracts a dipole with the field to get the strain derivative of the field enthalpy. Both
 * public functions clear their result, return zeros unless strings run along all three directions,
 * reduce their polarization to three coefficients along the lattice vectors, and leave the product
 * with the Cartesian field to one shared helper.
 */
#include <cmath>

#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/fields/c_phase_field.hpp"
#include "structure/cell_base.hpp"

namespace sorvane {

namespace {

// sigma(c, r) = -sum_i e_i efield_cart(c) at(r, i), scaled.
void field_times_lattice(fview<double, 2> sigma, const double (&e)[3], double scale) {
  const auto& at = cell_base::at;
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) {
      double s = 0.0;
      for (int i = 1; i <= 3; ++i) s -= e[i - 1] * bp::efield_cart[c - 1] * at(r, i);
      sigma(c, r) = s * scale;
    }
}

void clear(fview<double, 2> sigma) {
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) sigma(c, r) = 0.0;
}

}  // namespace

void stress_bp_efield(fview<double, 2> sigma) {
  clear(sigma);
  if (!bp::strings_3d) return;
  double e[3];
  for (int i = 0; i < 3; ++i) e[i] = bp::pol_electronic[i] / bp::pol_quantum[i];
  const double pi = std::acos(-1.0);
  // alat brings the columns of at to bohr, and sqrt(2) is the electron charge in Rydberg units.
  field_times_lattice(sigma, e, cell_base::alat * std::sqrt(2.0) / (2.0 * pi) / cell_base::omega);
}

void stress_ion_efield(fview<double, 2> sigma) {
  clear(sigma);
  if (!bp::strings_3d) return;
  const auto& at = cell_base::at;
  double e[3];
  for (int i = 1; i <= 3; ++i) {
    e[i - 1] = 0.0;
    for (int k = 1; k <= 3; ++k) e[i - 1] += at(k, i) * bp::pol_ionic[k - 1];
  }
  field_times_lattice(sigma, e, 1.0 / cell_base::omega);
}

}  // namespace sorvane
