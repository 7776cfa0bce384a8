/*
 * Estimates the energy error that periodic images cause for an isolated charge distribution in a
 * cubic cell, and prints the result without feeding it back into the run. makov_payne puts the
 * reference point at the centre of the ionic charge, integrates the electronic moments about it
 * and hands both to write_dipole, which adds the ionic part and derives the corrections.
 * vacuum_level then reuses the same centre and ionic charge for a spherical average of the
 * potential in G space. Positions and x0 are in units of alat, whereas the moments are in bohr.
 */
#include "groundstate/fields/makov_payne.hpp"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/dipole_and_torque.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {
using vec3 = std::array<double, 3>;
constexpr double pi = std::numbers::pi;

}  // namespace

// The constants multiply q^2 / L in Rydberg units. The exact 0.0 of the default case is the signal
// that write_dipole tests for an unsupported lattice.
double makov_payne_madelung(int ibrav) {
  switch (ibrav) {
    case 1:
      return 2.8373;
    case 2:
      return 2.8883;
    case 3:
      return 2.885;
    default:
      return 0.0;
  }
}

void makov_payne(double etot) {
  namespace ib = ions_base;
  double zt = 0.0;
  vec3 x0{};
  for (int na = 1; na <= ib::nat; ++na) {
    const double z = ib::zv[ib::ityp(na) - 1];
    zt += z;
    for (int c = 0; c < 3; ++c) x0[c] += z * ib::tau(c + 1, na);
  }
  // Without ionic charge the centre stays at the origin. Otherwise charges 1 and 3 at x = 0 and
  // 0.4 give 1.2 / 4 = 0.3.
  if (zt != 0.0)
    for (double& x : x0) x /= zt;
  std::array<double, 4> moments{};
  std::array<double, 3> second{};
  const auto& rho = scf_state::rho.r_space;
  compute_dipole(static_cast<int>(rho.extent(1)), spin_layout::nspin, rho.view(), x0, moments,
                 second);
  if (io_roles.image_io) write_dipole(etot, x0, moments, second);
  // Stays outside the I/O test because it sums over the band group, so each process of the group
  // has to reach it.
  vacuum_level(x0, zt);
}

void write_dipole(double etot, const vec3& x0, const std::array<double, 4>& moments,
                  const vec3& second_moments) {
  namespace ib = ions_base;
  if (!io_roles.image_io) return;
  const double alat = cell_base::alat;
  double zt = 0.0;
  vec3 d_ion{}, q_ion{};
  for (int na = 1; na <= ib::nat; ++na) {
    const double z = ib::zv[ib::ityp(na) - 1];
    // The positions as stored, not folded to an image.
    const vec3 r{ib::tau(1, na) - x0[0], ib::tau(2, na) - x0[1], ib::tau(3, na) - x0[2]};
    zt += z;
    for (int c = 0; c < 3; ++c) {
      // When x0 is the ionic charge centre, as makov_payne sets it, this sum vanishes up to
      // rounding and the total dipole is the electronic part alone.
      d_ion[c] += z * r[c] * alat;
      q_ion[c] += z * r[c] * r[c] * alat * alat;
    }
  }
  // The electronic moments are weighted by electron number, not by negative charge, hence the
  // subtraction here and in the loop below: ionic charge 8 with 7 electrons gives q = 1.
  const double q = zt - moments[0];
  vec3 d{};
  double quad = 0.0, d2 = 0.0;
  for (int c = 0; c < 3; ++c) {
    d[c] = d_ion[c] - moments[c + 1];
    quad += q_ion[c] - second_moments[c];
    d2 += d[c] * d[c];
  }
  edit::writef(6, "(/5x,'charge density inside the ','Wigner-Seitz cell:',f14.8,' el.')",
               moments[0]);
  edit::writef(6, "(/5x,'reference position (x0):',5x,3f14.8,' bohr')", x0[0] * alat, x0[1] * alat,
               x0[2] * alat);
  edit::writef(6, "(/5x,'Dipole moments (with respect to x0):')");
  edit::writef(6, "(5x,'Elect',3f9.4,' au (Ha),',3f9.4,' Debye')", -moments[1], -moments[2],
               -moments[3], -moments[1] * au_debye, -moments[2] * au_debye, -moments[3] * au_debye);
  edit::writef(6, "(5x,'Ionic',3f9.4,' au (Ha),',3f9.4,' Debye')", d_ion[0], d_ion[1], d_ion[2],
               d_ion[0] * au_debye, d_ion[1] * au_debye, d_ion[2] * au_debye);
  edit::writef(6, "(5x,'Total',3f9.4,' au (Ha),',3f9.4,' Debye')", d[0], d[1], d[2],
               d[0] * au_debye, d[1] * au_debye, d[2] * au_debye);
  edit::writef(6, "(/5x,'Electrons quadrupole moment',f20.8,' a.u. (Ha)')",
               -(second_moments[0] + second_moments[1] + second_moments[2]));
  edit::writef(6, "(5x,'     Ions quadrupole moment',f20.8,' a.u. (Ha)')",
               q_ion[0] + q_ion[1] + q_ion[2]);
  edit::writef(6, "(5x,'    Total quadrupole moment',f20.8,' a.u. (Ha)')", quad);

  const double alpha = makov_payne_madelung(cell_base::ibrav);
  // Tested only now, so the moments are already printed when an unsupported lattice stops the run.
  if (alpha == 0.0)
    errore(" write_dipole", "Makov-Payne correction defined only for cubic lattices", 1);
  // The constants are referred to the box length omega^(1/3), not to alat (fcc and bcc).
  const double box = std::cbrt(cell_base::omega);
  // With e^2 = 2 in Rydberg units the factor 1/2 of the energy cancels: q = 1 in a simple cubic
  // box of 20 bohr gives 2.8373 / 20 = 0.1419 Ry.
  const double e1 = alpha * q * q / box;
  // This term is subtracted from the energy. For a neutral system with d2 = 1 in a box of 10 bohr
  // it is -4.1888 / 1000, so the corrected energy rises by 0.0042 Ry.
  const double e2 = 2.0 * (2.0 * pi / 3.0) * (q * quad - d2) / (box * box * box);
  edit::writef(6, "(/5x,'*********    MAKOV-PAYNE CORRECTION    *********')");
  edit::writef(6, "(/5x,'Makov-Payne correction with Madelung constant = ',f8.4)", alpha);
  edit::writef(6, "(/5x,'Makov-Payne correction ',f14.8,' Ry = ',f6.3,' eV (1st order, 1/a0)')", e1,
               e1 * rytoev);
  edit::writef(6, "(5x,23x,f14.8,' Ry = ',f6.3,' eV (2nd order, 1/a0^3)')", -e2, -e2 * rytoev);
  edit::writef(6, "(5x,23x,f14.8,' Ry = ',f6.3,' eV (total)')", e1 - e2, (e1 - e2) * rytoev);
  edit::writef(6, "(/'!    Total+Makov-Payne energy  = ',f16.8,' Ry')", etot + e1 - e2);
}

void vacuum_level(const vec3& x0, double ionic_charge) {
  // The factors of 2 in the G sums below rely on only one of each pair G and -G being stored.
  if (!control_flags::gamma_only) return;
  namespace lp = local_potential;
  const auto& at = cell_base::at;
  const double alat = cell_base::alat, tpiba = cell_base::tpiba;
  double shortest = 1e300;
  for (int v = 1; v <= 3; ++v)
    shortest = std::min(shortest,
                        std::sqrt(at(1, v) * at(1, v) + at(2, v) * at(2, v) + at(3, v) * at(3, v)));
  // The sphere radius in bohr, half the shortest lattice vector.
  const double R = alat * shortest / 2.0;
  const int ngm = gvect::ngm;
  const auto& rhog = scf_state::rho.g_space;
  const bool two = spin_layout::nspin == 2;
  std::vector<std::complex<double>> vg(static_cast<std::size_t>(std::max(ngm, 1)));
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int ig = 1; ig <= ngm; ++ig)
      vg[ig - 1] += lp::vloc(gvect::igtongl(ig), nt) * lp::strf(ig, nt);
  auto rho_of = [&](int ig) { return two ? rhog(ig, 1) + rhog(ig, 2) : rhog(ig, 1); };
  // The Hartree part in Rydberg units; starting at the first nonzero G avoids the division by zero
  // at G = 0.
  for (int ig = gvect::first_nonzero_g; ig <= ngm; ++ig)
    vg[ig - 1] += 8.0 * pi * rho_of(ig) / (cell_base::tpiba2 * gvect::gg(ig));
  // vbar averages the potential over the sphere surface. nin counts the electrons inside the
  // sphere through the integral of a plane wave over a ball, 4 pi (sin x - x cos x) / k^3, whose k
  // = 0 limit is the ball's volume.
  double vbar = 0.0, nin = 0.0;
  for (int ig = 1; ig <= ngm; ++ig) {
    const double k = std::sqrt(gvect::gg(ig)) * tpiba, x = R * k;
    const double phi =
        2.0 * pi * (gvect::g(1, ig) * x0[0] + gvect::g(2, ig) * x0[1] + gvect::g(3, ig) * x0[2]);
    const std::complex<double> e(std::cos(phi), std::sin(phi));
    // sin(x) / x is the surface average of a plane wave. The 0.5 cancels the factor 2 of the next
    // line, because G = 0 has no partner -G.
    const double w = k == 0.0 ? 0.5 : (R == 0.0 ? 1.0 : std::sin(x) / x);
    vbar += 2.0 * (vg[ig - 1] * e).real() * w;
    if (k == 0.0)
      nin += (4.0 * pi / 3.0) * R * R * R * (rho_of(ig) * e).real();
    else
      nin += (4.0 * pi / (k * k * k)) * 2.0 * (rho_of(ig) * e).real() *
             (std::sin(x) - x * std::cos(x));
  }
  mp::mp_sum(vbar, mp_bands::bgrp_comm);
  mp::mp_sum(nin, mp_bands::bgrp_comm);
  edit::writef(6, "(5x,'Corrected vacuum level    = ',f16.8,' eV')",
               (2.0 * (ionic_charge - nin) / R + vbar) * rytoev);
}

}  // namespace sorvane
