/*
 * Computes the charge, dipole and second moments of a grid density, and rids atomic forces of
 * their net force and torque. compute_dipole walks this process's grid planes, folds each point
 * around the centre, and sums over the band group before it applies the units. remove_tot_torque
 * works in two steps that do not disturb each other: mass-weighted shares cancel the net force,
 * then a rigid-rotation field cancels the torque, with the inertia tensor diagonalised by
 * symmetric_eigen. ext_prod serves both the torques and the rotation field.
 */
#include "structure/dipole_and_torque.hpp"

#include <cmath>

#include "fft/fft_base.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"

namespace sorvane {

namespace {
using vec3 = std::array<double, 3>;

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Eigenvalues and eigenvectors (columns of v) of a symmetric 3 x 3 matrix, by Jacobi rotations.
void symmetric_eigen(std::array<std::array<double, 3>, 3> a, vec3& e,
                     std::array<std::array<double, 3>, 3>& v) {
  // v starts as the identity and collects each rotation, so its columns end as the eigenvectors in
  // the order of e, which is not sorted.
  v = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  for (int sweep = 0; sweep < 60; ++sweep) {
    const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    if (off < 1e-300) break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q) {
        if (a[p][q] == 0.0) continue;
        // t is the tangent of the angle that zeroes a[p][q], the smaller root, at most 1 in size.
        // With a[p][p] = a[q][q] = 2 and a[p][q] = 1, theta is 0, t is 1, c = s = 0.707, and the
        // diagonal becomes 1 and 3.
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t =
            (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1.0 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k) {  // columns p, q
          const double akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 3; ++k) {  // rows p, q
          const double apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k) {
          const double vkp = v[k][p], vkq = v[k][q];
          v[k][p] = c * vkp - s * vkq;
          v[k][q] = s * vkp + c * vkq;
        }
      }
  }
  for (int i = 0; i < 3; ++i) e[i] = a[i][i];
}

}  // namespace

vec3 ext_prod(const vec3& a, const vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

void compute_dipole(int nnr, int nspin, fview<const double, 2> rho, const vec3& x0,
                    std::array<double, 4>& dipole, std::array<double, 3>& quadrupole) {
  const auto& d = fft_base::dfft_dense;
  const auto& at = cell_base::at;
  const auto& bg = cell_base::bg;
  dipole = {};
  quadrupole = {};
  const int plane = d.nr1x * d.nr2x;
  const long start = static_cast<long>(plane) * d.plane_offset(d.my_rank + 1);
  const int m = std::min(nnr, plane * d.my_npp);
  const double inv[3] = {1.0 / d.nr1, 1.0 / d.nr2, 1.0 / d.nr3};
  for (int p = 1; p <= m; ++p) {
    const long g = start + p - 1;
    // The padded sizes nr1x and nr2x set the strides: with both 4, g = 22 gives k = 1, j = 1, i =
    // 2.
    const long k = g / plane, j = (g - k * plane) / d.nr1x, i = g - k * plane - j * d.nr1x;
    const double s[3] = {i * inv[0], j * inv[1], k * inv[2]};
    vec3 r{};
    for (int c = 0; c < 3; ++c)
      r[c] = at(c + 1, 1) * s[0] + at(c + 1, 2) * s[1] + at(c + 1, 3) * s[2] - x0[c];
    // The image of the point nearest to the centre.
    double x[3];
    for (int v = 0; v < 3; ++v) {
      x[v] = r[0] * bg(1, v + 1) + r[1] * bg(2, v + 1) + r[2] * bg(3, v + 1);
      // Leaves each crystal coordinate between -0.5 and 0.5: 0.8 becomes -0.2.
      x[v] -= std::round(x[v]);
    }
    for (int c = 0; c < 3; ++c)
      r[c] = at(c + 1, 1) * x[0] + at(c + 1, 2) * x[1] + at(c + 1, 3) * x[2];
    const double q = nspin == 2 ? rho(p, 1) + rho(p, 2) : rho(p, 1);
    dipole[0] += q;
    for (int c = 0; c < 3; ++c) {
      dipole[c + 1] += q * r[c];
      quadrupole[c] += q * r[c] * r[c];
    }
  }
  mp::mp_sum(dipole, mp_bands::bgrp_comm);
  mp::mp_sum(quadrupole, mp_bands::bgrp_comm);
  // Each grid point stands for omega / (nr1 nr2 nr3) of volume; r was in alat, hence one factor
  // alat for the dipole and two for the second moments.
  const double w = cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3), alat = cell_base::alat;
  dipole[0] *= w;
  for (int c = 1; c <= 3; ++c) dipole[c] *= w * alat;
  for (double& q : quadrupole) q *= w * alat * alat;
}

void remove_tot_torque(int nat, fview<const double, 2> tau, std::span<const double> mass,
                       fview<double, 2> force) {
  if (nat < 1) return;
  double mtot = 0.0;
  vec3 x0{};
  for (int a = 1; a <= nat; ++a) {
    mtot += mass[a - 1];
    for (int c = 0; c < 3; ++c) x0[c] += mass[a - 1] * tau(c + 1, a);
  }
  for (double& x : x0) x /= mtot;
  // The lambdas read force through a reference, so each call of torque sees the forces as they are
  // at that moment; positions are taken as given, with no periodic folding.
  auto d_of = [&](int a) { return vec3{tau(1, a) - x0[0], tau(2, a) - x0[1], tau(3, a) - x0[2]}; };
  auto f_of = [&](int a) { return vec3{force(1, a), force(2, a), force(3, a)}; };
  auto torque = [&] {
    vec3 t{};
    for (int a = 1; a <= nat; ++a) {
      const vec3 ta = ext_prod(d_of(a), f_of(a));
      for (int c = 0; c < 3; ++c) t[c] += ta[c];
    }
    return t;
  };
  const vec3 t0 = torque();
  double scale = 0.0;  // the size of the torques of single forces, for the round-off test
  for (int a = 1; a <= nat; ++a) scale += std::sqrt(dot(d_of(a), d_of(a)) * dot(f_of(a), f_of(a)));

  // The net force, each atom taking its mass's share: its torque about the centre of mass is 0.
  vec3 net{};
  for (int a = 1; a <= nat; ++a)
    for (int c = 0; c < 3; ++c) net[c] += force(c + 1, a);
  for (int a = 1; a <= nat; ++a)
    for (int c = 0; c < 3; ++c) force(c + 1, a) -= mass[a - 1] * net[c] / mtot;

  // The torque, by the forces m_a w x d_a of a rigid rotation: their torque is I w, their sum 0.
  const vec3 t = torque();
  std::array<std::array<double, 3>, 3> inertia{};
  for (int a = 1; a <= nat; ++a) {
    const vec3 d = d_of(a);
    const double d2 = dot(d, d);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        inertia[i][j] += mass[a - 1] * ((i == j ? d2 : 0.0) - d[i] * d[j]);
  }
  vec3 e{};
  std::array<std::array<double, 3>, 3> v{};
  symmetric_eigen(inertia, e, v);
  const double emax = std::max({std::abs(e[0]), std::abs(e[1]), std::abs(e[2])});
  vec3 w{};
  // A linear molecule has no moment about its axis, and no torque along it.
  for (int k = 0; k < 3; ++k) {
    if (std::abs(e[k]) <= 1e-12 * emax || emax == 0.0) continue;
    const double proj = (t[0] * v[0][k] + t[1] * v[1][k] + t[2] * v[2][k]) / e[k];
    for (int c = 0; c < 3; ++c) w[c] += proj * v[c][k];
  }
  for (int a = 1; a <= nat; ++a) {
    const vec3 r = ext_prod(w, d_of(a));
    for (int c = 0; c < 3; ++c) force(c + 1, a) -= mass[a - 1] * r[c];
  }

  // The limit is relative to torques taken while force was still untouched, since what is left
  // after the correction may be near zero and gives no scale.
  const vec3 t1 = torque();
  if (std::sqrt(dot(t1, t1)) > 1e-10 * std::max(scale, std::sqrt(dot(t0, t0))) + 1e-300)
    errore("remove_tot_torque", "total torque has not been properly removed", 1);
}

}  // namespace sorvane
