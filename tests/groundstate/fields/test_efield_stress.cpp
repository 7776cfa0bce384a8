// The field-enthalpy strain derivatives of a three-direction finite-field run against central
// differences of H = -E.d in a homogeneous strain at fixed Berry phases (the electronic dipole
// moves with the lattice vectors, the ionic one with the positions), and zero for a run with
// strings along one direction.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/fields/c_phase_field.hpp"
#include "structure/cell_base.hpp"

using namespace sorvane;
namespace cb = sorvane::cell_base;

namespace {

const double pi = std::acos(-1.0), sqrt2 = std::sqrt(2.0);

using mat3 = std::array<std::array<double, 3>, 3>;

// a_i(r) in units of alat, strained: (1 + eps) a_i.
mat3 strained(const mat3& a, const mat3& eps) {
  mat3 s{};
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) {
      s[i][c] = a[i][c];
      for (int r = 0; r < 3; ++r) s[i][c] += eps[c][r] * a[i][r];
    }
  return s;
}

void set_cell(const mat3& a, double alat) {
  cb::alat = alat;
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) cb::at(c + 1, i + 1) = a[i][c];
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  cb::omega = std::abs(det) * alat * alat * alat;
}

// Central difference of h(eps) in eps(c, r), per volume.
template <class H>
double derivative(H h, int c, int r) {
  const double step = 1e-5;
  mat3 plus{}, minus{};
  plus[c][r] = step;
  minus[c][r] = -step;
  return (h(plus) - h(minus)) / (2.0 * step) / cb::omega;
}

TEST(EfieldStress, ElectronicTermIsTheStrainDerivativeOfTheFieldEnthalpy) {
  const mat3 a = {{{1.0, 0.1, 0.0}, {-0.2, 0.9, 0.05}, {0.1, 0.3, 1.2}}};
  set_cell(a, 7.3);
  bp::strings_3d = true;
  bp::efield_cart = {0.002, -0.001, 0.0035};
  bp::pol_electronic = {0.31, -0.12, 0.77};
  bp::pol_quantum = {2.1, 1.7, 2.6};
  farray<double, 2> sigma(3, 3);
  stress_bp_efield(sigma.view());
  // d = sum_i phase_i (sqrt 2 alat / 2 pi) a_i, the phases fixed under the strain.
  auto enthalpy = [&](const mat3& eps) {
    const mat3 s = strained(a, eps);
    double h = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double phase = bp::pol_electronic[i] / bp::pol_quantum[i];
      for (int c = 0; c < 3; ++c)
        h -= bp::efield_cart[c] * phase * sqrt2 * cb::alat / (2.0 * pi) * s[i][c];
    }
    return h;
  };
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(sigma(c + 1, r + 1), derivative(enthalpy, c, r), 1e-12) << c << " " << r;
}

TEST(EfieldStress, IonicTermIsTheStrainDerivativeOfTheFieldEnthalpy) {
  // Lattice vectors orthonormal in units of alat: the direction coefficients of the ionic
  // dipole are its Cartesian components.
  const mat3 a = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
  set_cell(a, 9.0);
  bp::strings_3d = true;
  bp::efield_cart = {-0.004, 0.0025, 0.001};
  const double zv[2] = {4.0, 6.0};
  const double tau[2][3] = {{0.1, 0.2, 0.3}, {0.45, 0.55, 0.35}};  // alat units
  auto dipole = [&](const mat3& eps) {
    std::array<double, 3> d{};
    for (int na = 0; na < 2; ++na)
      for (int c = 0; c < 3; ++c) {
        double x = tau[na][c];
        for (int r = 0; r < 3; ++r) x += eps[c][r] * tau[na][r];
        d[c] += zv[na] * x * cb::alat * sqrt2;
      }
    return d;
  };
  const std::array<double, 3> d0 = dipole(mat3{});
  for (int k = 0; k < 3; ++k) bp::pol_ionic[k] = d0[k];
  farray<double, 2> sigma(3, 3);
  stress_ion_efield(sigma.view());
  auto enthalpy = [&](const mat3& eps) {
    const std::array<double, 3> d = dipole(eps);
    return -(bp::efield_cart[0] * d[0] + bp::efield_cart[1] * d[1] + bp::efield_cart[2] * d[2]);
  };
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(sigma(c + 1, r + 1), derivative(enthalpy, c, r), 1e-12) << c << " " << r;
}

TEST(EfieldStress, ZeroWithStringsAlongOneDirection) {
  const mat3 a = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
  set_cell(a, 9.0);
  bp::strings_3d = false;
  bp::efield_cart = {0.01, 0.02, 0.03};
  bp::pol_electronic = {0.3, 0.2, 0.1};
  bp::pol_quantum = {1.0, 1.0, 1.0};
  bp::pol_ionic = {5.0, 6.0, 7.0};
  farray<double, 2> el(3, 3), ion(3, 3);
  el.fill(1.0);
  ion.fill(1.0);
  stress_bp_efield(el.view());
  stress_ion_efield(ion.view());
  for (int c = 1; c <= 3; ++c)
    for (int r = 1; r <= 3; ++r) {
      EXPECT_EQ(el(c, r), 0.0);
      EXPECT_EQ(ion(c, r), 0.0);
    }
}

}  // namespace
