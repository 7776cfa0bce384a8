/*
 * Keeps the volume or the in-plane area of a cell fixed by taking the mean diagonal stress out of
 * sigma and by scaling a new cell with a power of its volume ratio to the reference.
 */
#include "structure/deviatoric_constraints.hpp"

#include <cmath>
#include <span>

#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

template <class V>
double cell_volume(V at) {
  double omega = 0.0;
  volume(1.0, std::span<const double, 3>(&at(1, 1), 3), std::span<const double, 3>(&at(1, 2), 3),
         std::span<const double, 3>(&at(1, 3), 3), omega);
  return omega;
}

}  // namespace

void impose_deviatoric_stress(farray<double, 2>& sigma) {
  const double isotropic = (sigma(1, 1) + sigma(2, 2) + sigma(3, 3)) / 3.0;
  // A diagonal of 3, 6, 9 has the mean 6 and becomes -3, 0, 3.
  for (int i = 1; i <= 3; ++i) sigma(i, i) -= isotropic;
  edit::writef(io_roles.out_unit, "(5X,'Volume is kept fixed: isostatic pressure set to zero')");
}

void impose_deviatoric_stress_2d(farray<double, 2>& sigma) {
  const double in_plane = (sigma(1, 1) + sigma(2, 2)) / 2.0;
  sigma(1, 1) -= in_plane;
  sigma(2, 2) -= in_plane;
  edit::writef(io_roles.out_unit,
               "(5X,'Area is kept fixed: isostatic in-plane pressure in xy set to zero')");
}

void impose_deviatoric_strain(fview<const double, 2> ref_at, fview<double, 2> new_at) {
  const double f = std::pow(cell_volume(ref_at) / cell_volume(new_at), 0.3333333333333333);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) new_at(i, j) *= f;
}

void impose_deviatoric_strain_2d(fview<const double, 2> ref_at, fview<double, 2> new_at) {
  // Two vectors are scaled, so the volume changes by f squared: a ratio of 0.25 gives f = 0.5 and
  // brings the volume back to that of ref_at.
  const double f = std::pow(cell_volume(ref_at) / cell_volume(new_at), 0.5);
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 3; ++i) new_at(i, j) *= f;
}

}  // namespace sorvane
