// Truncated Coulomb kernels for exact exchange (Rydberg units, e^2 = 2): the kernel cut on the
// Wigner-Seitz cell of a (super)cell, tabulated on the q grid of that cell up to a cutoff, and
// the kernel cut on a sphere inside the cell. The table splits 1/r into an erf long-range part
// integrated over the Wigner-Seitz cell and an analytic short-range part.
#pragma once

#include <array>
#include <memory>

#include "platform/farray.hpp"

namespace sorvane::coulomb_vcut_module {

using mat3 = std::array<std::array<double, 3>, 3>;  // m[j][i] = element (i+1, j+1): by columns

struct vcut_type {
  mat3 avec{};  // avec[i] = cell vector i (length unit of the caller)
  mat3 bvec{};  // bvec[j] = reciprocal vector j: avec[i] . bvec[j] = 2 pi delta_ij
  double avec_det = 0.0, bvec_det = 0.0;
  // corrected(i1, i2, i3), bounds -N_d..N_d: the kernel at q = sum_d i_d bvec[d]; shared by copies.
  std::shared_ptr<farray<double, 3>> corrected;
  double cutoff = 0.0;  // on |q|, inverse length unit of avec
  bool orthorhombic = false;
};

// Determinant of a 3x3 matrix (rule of Sarrus).
double num_determinant(const mat3& m);
// Inverse of a 3x3 matrix; fatal (errore "num_inverse") when m * inverse is not the identity
// within 1e-5 in the sum of squared deviations.
mat3 num_inverse(const mat3& m);

// Fills vcut for the cell a (a[i] = vector i) and the cutoff on |q|.
void vcut_init(vcut_type& vcut, const mat3& a, double cutoff);
// The kernel at q: 8 pi/|q|^2 beyond the cutoff, else the table entry of the grid point q.
double vcut_get(const vcut_type& vcut, const std::array<double, 3>& q);
// The kernel cut on the sphere of radius R = 0.49 min_i |a_i|: 8 pi/k (1 - cos(R sqrt k)), k =
// |q|^2.
double vcut_spheric_get(const vcut_type& vcut, const std::array<double, 3>& q);
// The cutoff and half-widths of the table on unit; nothing without a table.
void vcut_info(int unit, const vcut_type& vcut);
// Frees the table; fatal when there is none.
void vcut_destroy(vcut_type& vcut);

}  // namespace sorvane::coulomb_vcut_module
