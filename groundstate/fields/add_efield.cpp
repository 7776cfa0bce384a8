/*
 * Adds a sawtooth electric field to the potential, optionally corrected for the cell's own dipole,
 * and sets its energy and the forces on the ions. With the correction, add_efield weights
 * electrons and ions with the same sawtooth, takes the difference t of the two dipoles as a field,
 * and uses eamp - t for both potential and forces. One grid walk serves the electronic dipole and
 * the potential, so both see the same coordinate at each point. The parameters are read from
 * sawtooth_field, where the first-call flag and the forces are written back.
 */
#include "groundstate/fields/add_efield.hpp"

#include <cmath>
#include <numbers>

#include "fft/fft_base.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/scaled_coordinates.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

constexpr double fpi = 4.0 * std::numbers::pi;

// Since bg is reciprocal to at, alat / bg_length(edir) is the distance between the two cell faces
// crossed by the field. An orthogonal axis of length 3 with alat = 10 has bg length 1/3, hence 30
// bohr.
double bg_length(int edir) {
  const auto& bg = cell_base::bg;
  return std::sqrt(bg(1, edir) * bg(1, edir) + bg(2, edir) * bg(2, edir) +
                   bg(3, edir) * bg(3, edir));
}

// Calls f(n, x) for every local dense-grid point n (1-based) with x its fractional coordinate
// along the direct axis edir.
template <class F>
void walk_local_grid(int edir, F&& f) {
  const auto& dfft = fft_base::dfft_dense;
  const int plane = dfft.nr1x * dfft.nr2x;
  const int p0 = dfft.plane_offset(dfft.my_rank + 1);
  const int npoints = plane * dfft.my_npp;
  for (int n = 0; n < npoints; ++n) {
    // The offset of the planes held by lower ranks makes m a 0-based global index. With nr1x =
    // nr2x = 4 and p0 = 2, n = 5 gives m = 37, so k = 2, j = 1, i = 1. Indices are split with the
    // padded sizes, but x is divided by the true ones.
    const int m = n + plane * p0;
    const int k = m / plane, j = (m % plane) / dfft.nr1x, i = m % dfft.nr1x;
    const double x = edir == 1   ? double(i) / dfft.nr1
                     : edir == 2 ? double(j) / dfft.nr2
                                 : double(k) / dfft.nr3;
    f(n + 1, x);
  }
}

}  // namespace

double compute_el_dip(double emaxpos, double eopreg, int edir, fview<const double, 2> rho) {
  const auto& dfft = fft_base::dfft_dense;
  const double d = cell_base::alat / bg_length(edir);
  // This is 4 pi / omega times the cell height d times the point volume omega/N; omega cancels
  // here, while the ionic sum keeps it.
  const double w = d * fpi / (double(dfft.nr1) * dfft.nr2 * dfft.nr3);
  const bool two = spin_layout::nspin == 2;
  double el = 0.0;
  walk_local_grid(edir, [&](int n, double x) {
    const double r = two ? rho(n, 1) + rho(n, 2) : rho(n, 1);
    el += r * cell_base::saw(emaxpos, eopreg, x) * w;
  });
  mp::mp_sum(el, mp_bands::bgrp_comm);
  return el;
}

double compute_ion_dip(double emaxpos, double eopreg, int edir) {
  namespace ib = ions_base;
  const double b = bg_length(edir);
  double ion = 0.0;
  for (int na = 1; na <= ib::nat; ++na) {
    // The product with bg gives the fractional coordinate, the same measure walk_local_grid passes
    // to saw. It is not folded into 0..1 here.
    const double x = ib::tau(1, na) * cell_base::bg(1, edir) +
                     ib::tau(2, na) * cell_base::bg(2, edir) +
                     ib::tau(3, na) * cell_base::bg(3, edir);
    ion += ib::zv[ib::ityp(na) - 1] * cell_base::saw(emaxpos, eopreg, x) * (cell_base::alat / b) *
           (fpi / cell_base::omega);
  }
  return ion;
}

void add_efield(fview<double, 1> vpoten, double& etotefield, fview<const double, 2> rho,
                bool iflag) {
  namespace sf = sawtooth_field;
  namespace ib = ions_base;
  if (!sf::tefield) return;
  // Without the dipole correction the static field is already part of the local potential.
  if (!sf::dipfield && !sf::efield_first_call && !iflag) return;
  // Any call that gets this far clears the flag, including one made with iflag set.
  sf::efield_first_call = false;
  const int edir = sf::edir;
  if (edir < 1 || edir > 3) errore("add_efield", " wrong edir", 1);

  const double b = bg_length(edir);
  const double omega = cell_base::omega;
  double el = 0.0, ion = 0.0, t = 0.0;
  const bool forces_wanted = control_flags::want_forces;
  // Assigns the forces rather than adding to them, so repeated calls do not accumulate. Each force
  // points along the unit vector bg(:, edir) / b.
  auto field_forces = [&](double amplitude) {
    for (int na = 1; na <= ib::nat; ++na)
      for (int i = 1; i <= 3; ++i)
        sf::forcefield(i, na) =
            2.0 * amplitude * ib::zv[ib::ityp(na) - 1] * cell_base::bg(i, edir) / b;
  };
  if (sf::dipfield) {
    el = compute_el_dip(sf::emaxpos, sf::eopreg, edir, rho);
    ion = compute_ion_dip(sf::emaxpos, sf::eopreg, edir);
    t = ion - el;
    // All processes of the image go on with the value of rank 0, so rounding differences between
    // their sums cannot make their potentials differ.
    mp::mp_bcast(t, 0, mp_images::image_comm);
    // The energy takes half of t because that part of the field comes from the dipole itself. Its
    // derivative with respect to t contains the full eamp - t, which is why forces and potential
    // use that. With eamp = 0.01 and t = 0.004 the energy uses 0.008, the others 0.006.
    etotefield = -2.0 * (sf::eamp - t / 2.0) * t * omega / fpi;
    if (forces_wanted) field_forces(sf::eamp - t);
  } else {
    // t stays zero on this branch, so the amplitude and slope formulas below serve both cases.
    ion = compute_ion_dip(sf::emaxpos, sf::eopreg, edir);
    etotefield = -2.0 * sf::eamp * ion * omega / fpi;
    if (forces_wanted) field_forces(sf::eamp);
  }

  const auto& at = cell_base::at;
  // The fraction eopreg of the lattice vector is left out of the length. With eopreg = 0.1, alat =
  // 10 and a vector of length 3 it is 27 bohr. Length and amplitude are only printed; the
  // potential uses slope.
  const double length =
      (1.0 - sf::eopreg) * cell_base::alat *
      std::sqrt(at(1, edir) * at(1, edir) + at(2, edir) * at(2, edir) + at(3, edir) * at(3, edir));
  const double amplitude = 2.0 * (sf::eamp - t) * length;

  if (io_roles.image_io) {
    edit::writef(6, "(/5x,'Adding external electric field')");
    if (sf::dipfield) {
      edit::writef(6, "(/5x,'Computed dipole along edir(',i1,') : ')", edir);
      if (control_flags::iverbosity > 0) {
        edit::writef(6, "(8x,'Elec. dipole ',f15.4,' Ry au,  ',f15.4,' Debye')", el, el * au_debye);
        edit::writef(6, "(8x,'Ion. dipole  ',f15.4,' Ry au,',f15.4,' Debye')", ion, ion * au_debye);
      }
      // Undoes the factor 4 pi / omega, turning the field t back into a dipole moment.
      const double moment = t * omega / fpi;
      edit::writef(6, "(8x,'Dipole       ',f15.4,' Ry au, ',f15.4,' Debye')", moment,
                   moment * au_debye);
      edit::writef(6, "(8x,'Dipole field     ',f11.4,' Ry au')", t);
      edit::writef(6, "()");
    }
    if (std::abs(sf::eamp) > 0.0)
      edit::writef(6, "(8x,'E field amplitude [Ha a.u.]: ',es11.4)", sf::eamp);
    edit::writef(6, "(8x,'Potential amp.   ',f11.4,' Ry')", amplitude);
    edit::writef(6, "(8x,'Total length     ',f11.4,' bohr')", length);
    edit::writef(6, "()");
  }

  const double slope = 2.0 * (sf::eamp - t) * (cell_base::alat / b);
  walk_local_grid(edir, [&](int n, double x) {
    vpoten(n) += slope * cell_base::saw(sf::emaxpos, sf::eopreg, x);
  });
}

}  // namespace sorvane
