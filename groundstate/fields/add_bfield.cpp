// The magnetic constraints and the external magnetic field of the Kohn-Sham potential. Each
// penalty E = lambda (q - q0)^2 adds its derivative: the sphere penalties (kinds 1 and 2) with
// respect to the spin density at each grid point, so their potential carries the point weight
// omega/N; the total-magnetization penalties with respect to the total moment.
#include "groundstate/fields/add_bfield.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/report_mag.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

// Shared by kinds 2 and 6, which constrain an angle and so need all three components of the
// moment; nspin = 2 supplies just one.
constexpr char collinear_message[] =
    "this magnetic constraint only applies to non collinear calculations";

// Zero on a process that holds no planes: its grid loops then do nothing, but it must still join
// the sum in total_magnetization.
int local_points() {
  const auto& d = fft_base::dfft_dense;
  return d.plane_size * d.my_npp;
}

// Kinds 1 and 2: the moments inside the atomic spheres.
void sphere_constraints(int kind, fview<double, 2> v, fview<const double, 2> rho) {
  namespace ms = magnetic_settings;
  namespace nc = noncollin_module;
  // np is the number of magnetization components, 1 for nspin = 2 and 3 for nspin = 4. It sizes
  // m_loc and u, so kind 2, which reads m_loc(3, na), has to be refused without noncolin before
  // the atom loop.
  const int nat = ions_base::nat, np = spin_layout::nspin - 1;
  const bool noncolin = nc::noncolin;
  farray<double, 1> r_loc(std::max(nat, 1));
  farray<double, 2> m_loc(np, std::max(nat, 1)), u(np, std::max(nat, 1));
  if (kind == 2 && !noncolin) errore("add_bfield", collinear_message, 2);
  get_locals(r_loc.view(), m_loc.view(), rho);
  double e = 0.0;
  // The first pass turns each moment into u, the derivative of its penalty without the factor 2
  // lambda; the second spreads u over the grid points. For kind 1 a moment of 1.2 with target 1.0
  // and lambda 0.5 gives u = 0.2 and adds 0.02 to the energy. Targets are indexed by type, so
  // atoms of one type share them.
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (kind == 1) {
      for (int p = 1; p <= np; ++p) {
        u(p, na) = m_loc(p, na) - ms::mag_constraint(p, nt);
        e += ms::lambda * u(p, na) * u(p, na);
      }
    } else {
      const double mx = m_loc(1, na), my = m_loc(2, na), mz = m_loc(3, na);
      const double m = std::sqrt(mx * mx + my * my + mz * mz);
      if (m < 1.0e-30) errore("add_bfield", "local magnetization is zero", 1);
      // Kind 2 penalizes the cosine of the angle to z, not the angle, so the target is compared
      // with mz / m. For m = (3, 0, 4) and target 0.5, c = 0.8 - 0.5 = 0.3 and u = (-0.0288, 0,
      // 0.0216). This u is perpendicular to m: the penalty turns the moment without acting on its
      // length.
      const double c = mz / m - ms::mag_constraint(3, nt), m3 = m * m * m;
      e += ms::lambda * c * c;
      u(1, na) = -c * mx * mz / m3;
      u(2, na) = -c * my * mz / m3;
      u(3, na) = c * (1.0 / m - mz * mz / m3);
    }
  }
  const auto& d = fft_base::dfft_dense;
  // The product is formed in double because an int can overflow: 1500 points along each axis
  // already make 3.375e9.
  const double w = cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
  const int n = std::min<int>(local_points(), static_cast<int>(nc::pointlist.extent(1)));
  for (int i = 1; i <= n; ++i) {
    const int na = nc::pointlist(i);
    // Zero marks a point outside the spheres, and it is no valid column of u, whose atoms start at
    // 1.
    if (na == 0) continue;
    const double f = 2.0 * ms::lambda * nc::factlist(i) * w;
    // The collinear moment is column 1 minus column 2, so the two columns shift by opposite
    // amounts. In the noncollinear case column 1 is left alone and columns 2 to 4 take the three
    // components.
    if (!noncolin) {
      v(i, 1) += u(1, na) * f;
      v(i, 2) -= u(1, na) * f;
    } else {
      for (int p = 1; p <= 3; ++p) v(i, 1 + p) += u(p, na) * f;
    }
  }
  edit::writef(6, "(4x,' constraint energy (Ryd) = ',f15.8)", e);
}

// The total magnetization of the cell, summed over the band group.
std::array<double, 3> total_magnetization(fview<const double, 2> rho) {
  const auto& d = fft_base::dfft_dense;
  const double w = cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
  std::array<double, 3> m{};
  const int n = local_points();
  // With two spin columns only m[0] is filled and the other entries stay zero, so a caller has to
  // read m according to nspin.
  if (spin_layout::nspin == 2) {
    for (int i = 1; i <= n; ++i) m[0] += rho(i, 1) - rho(i, 2);
  } else {
    for (int p = 1; p <= 3; ++p)
      for (int i = 1; i <= n; ++i) m[p - 1] += rho(i, 1 + p);
  }
  for (double& x : m) x *= w;
  mp::mp_sum(m, mp_bands::bgrp_comm);
  return m;
}

// The derivative with respect to the total moment is the same at every point, so the added field
// is uniform and carries no omega/N. The target is read from type 1 whatever the atoms are. With
// lambda 0.5, moment 2.1 and target 2.0, h = 0.1: column 1 rises and column 2 falls, which works
// against the excess moment.
void total_constraint(fview<double, 2> v, fview<const double, 2> rho) {
  namespace ms = magnetic_settings;
  const auto m = total_magnetization(rho);
  const int n = local_points();
  if (spin_layout::nspin == 2) {
    // One magnetization component: its field is the first entry.
    const double h = 2.0 * ms::lambda * (m[0] - ms::mag_constraint(1, 1));
    ms::bfield[0] = -h;
    for (int i = 1; i <= n; ++i) {
      v(i, 1) += h;
      v(i, 2) -= h;
    }
    edit::writef(6, "(5x,' External magnetic field: ',f13.5)", ms::bfield[0]);
    return;
  }
  for (int p = 1; p <= 3; ++p) {
    const double h = 2.0 * ms::lambda * (m[p - 1] - ms::mag_constraint(p, 1));
    ms::bfield[p - 1] = -h;
    for (int i = 1; i <= n; ++i) v(i, 1 + p) += h;
  }
  edit::writef(6, "(5x,' External magnetic field: ',3f13.5)", ms::bfield[0], ms::bfield[1],
               ms::bfield[2]);
}

// Here the angle itself is penalized, with the target in degrees and delta in radians. (ux, uy,
// -sin_t / mod) is the derivative of theta with respect to the total moment: m = (1, 0, 1) has
// theta = 45 degrees and derivative (0.5, 0, -0.5).
void polar_angle_constraint(fview<double, 2> v, fview<const double, 2> rho) {
  namespace ms = magnetic_settings;
  constexpr double pi = std::numbers::pi;
  const auto m = total_magnetization(rho);
  if (!noncollin_module::noncolin) errore("add_bfield", collinear_message, 6);
  const double mod = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  const double perp = std::sqrt(m[0] * m[0] + m[1] * m[1]);
  if (mod < 1.0e-12)
    errore("add_bfield", "magnetization too small, cannot constrain polar angle", 1);
  const double cos_t = m[2] / mod, theta = std::acos(cos_t);
  // The clamp keeps a cos_t rounded slightly beyond 1 from giving the root of a negative number.
  const double sin_t = std::sqrt(std::max(0.0, 1.0 - cos_t * cos_t));
  const double theta0 = ms::mag_constraint(3, 1);
  const double delta = theta - theta0 * pi / 180.0;
  double ux = 0.0, uy = 0.0;
  // On the z axis the direction m / perp is undefined, so x is picked instead; with a target of
  // zero no push is needed.
  if (perp >= 1.0e-14) {
    ux = (m[0] / perp) * cos_t / mod;
    uy = (m[1] / perp) * cos_t / mod;
  } else {
    ux = theta0 > 0.0 ? 1.0e-14 : 0.0;  // a vanishing push off the z axis
  }
  const double e = ms::lambda * delta * delta, h = 2.0 * ms::lambda * delta;
  ms::bfield = {h * ux, h * uy, -h * sin_t / mod};
  const int n = local_points();
  for (int p = 1; p <= 3; ++p)
    for (int i = 1; i <= n; ++i) v(i, 1 + p) += ms::bfield[p - 1];
  edit::writef(6, "(/5x,'Constraint on the polar angle of the magnetization')");
  edit::writef(6, "(5x,'theta (target): ',f10.5,'     (',f10.5,')')", theta * 180.0 / pi, theta0);
  edit::writef(6, "(5x,'E_constraint:  ',f15.9,' (lambda:',f15.9,')')", e, ms::lambda);
  edit::writef(6, "(5x,'External magnetic field: ',3f12.6)", ms::bfield[0], ms::bfield[1],
               ms::bfield[2]);
}

// The field is taken as given: rho is not read and no energy is printed. A positive bfield[2]
// lowers column 1 and raises column 2, favouring the first spin.
void zeeman(fview<double, 2> v) {
  namespace ms = magnetic_settings;
  const int n = local_points();
  if (spin_layout::nspin == 4) {
    edit::writef(6, "(5x,' External magnetic field: ',3f13.5)", ms::bfield[0], ms::bfield[1],
                 ms::bfield[2]);
    for (int p = 1; p <= 3; ++p)
      for (int i = 1; i <= n; ++i) v(i, 1 + p) -= ms::bfield[p - 1];
  } else {
    // Only the z component acts on collinear spins.
    edit::writef(6, "(5x,' External magnetic field: ',f13.5)", ms::bfield[2]);
    for (int i = 1; i <= n; ++i) {
      v(i, 1) -= ms::bfield[2];
      v(i, 2) += ms::bfield[2];
    }
  }
}

}  // namespace

void add_bfield(fview<double, 2> v, fview<const double, 2> rho) {
  namespace ms = magnetic_settings;
  if (spin_layout::nspin == 1 || ms::i_cons == 0) return;
  // Kinds 3 and 6 overwrite magnetic_settings::bfield with the field they derive, whereas kind 4
  // reads it as input.
  switch (ms::i_cons) {
    case 1:
    case 2:
      sphere_constraints(ms::i_cons, v, rho);
      break;
    case 3:
      total_constraint(v, rho);
      break;
    case 4:
      zeeman(v);
      break;
    case 6:
      polar_angle_constraint(v, rho);
      break;
    default:
      errore("add_bfield", "i_cons not programmed", 1);
  }
}

}  // namespace sorvane
