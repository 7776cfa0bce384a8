// Between Cartesian and scaled (crystal) coordinates, r = h s with the lattice vectors as the
// columns of h; the periodic image of a vector in a simulation box; the minimum image on a cubic
// lattice of edge m; and the sawtooth profile of an external electric field.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "platform/farray.hpp"
#include "structure/boxdimensions.hpp"

namespace sorvane::cell_base {

// r(:, a) = h s(:, a) for the atoms of species 1..nsp (na(is) atoms each, one running index).
void s_to_r3(fview<const double, 2> s, fview<double, 2> r, std::span<const int> na, int nsp,
             fview<const double, 2> h);
// s(:, a) = hinv r(:, a).
void r_to_s3(fview<const double, 2> r, fview<double, 2> s, std::span<const int> na, int nsp,
             fview<const double, 2> hinv);
void s_to_r1b(const std::array<double, 3>& s, std::array<double, 3>& r, fview<const double, 2> h);
void r_to_s1b(const std::array<double, 3>& r, std::array<double, 3>& s,
              fview<const double, 2> hinv);
// With the vectors of a box: r = vec_cols s, s = vec_cols_inv r.
void s_to_r1(const std::array<double, 3>& s, std::array<double, 3>& r, const boxdimensions& box);
void r_to_s1(const std::array<double, 3>& r, std::array<double, 3>& s, const boxdimensions& box);

// The image of r folded into the box along its periodic directions (halves away from zero),
// plus vec_cols times shift when given.
std::array<double, 3> pbc(const std::array<double, 3>& r, const boxdimensions& box,
                          std::optional<std::array<int, 3>> shift = std::nullopt);

// w(i) = v(i) - m nearest(v(i) / m).
void pbcs_vectors(const std::array<double, 3>& v, std::array<double, 3>& w, int m);
void pbcs_components(double x1, double y1, double z1, double& x2, double& y2, double& z2, int m);

// Sawtooth of period 1: (1 - eopreg)/2 at x = emaxpos, falling linearly to -(1 - eopreg)/2 over
// eopreg, rising back with slope 1.
double saw(double emaxpos, double eopreg, double x);

}  // namespace sorvane::cell_base
