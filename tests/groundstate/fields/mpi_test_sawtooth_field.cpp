// The sawtooth electric field and its dipole correction over 1, 2 and 4 processes: the slope and
// shape of the added potential against the field, the energy against the ionic charges in that
// potential, the forces against the derivative of the energy, the dipoles against sums over
// the grid and the atoms, the flat vacuum potential of a polar slab with the correction, the
// report and the guard of the calls.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <string>

#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/fields/add_efield.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"
#include "structure/scaled_coordinates.hpp"
#include "tests/groundstate/iosys_test_util.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace potgrid;
using sorvane::test::fatal_of;
namespace sf = sorvane::sawtooth_field;
namespace ib = sorvane::ions_base;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 1.3}}};
const cell_vectors slab_cell = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 4.0}}};
constexpr double fpi = 4.0 * std::numbers::pi;

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Fractional coordinate along direct axis edir of a Cartesian point (bohr).
double frac(const vec3& x, int edir) {
  vec3 b{};
  for (int i = 0; i < 3; ++i) b[i] = cell_base::bg(i + 1, edir);
  return dot(x, b) / cell_base::alat;
}

void set_atoms(const std::vector<vec3>& tau_alat, const std::vector<int>& types,
               const std::vector<double>& zv) {
  ib::nat = static_cast<int>(tau_alat.size());
  ib::nsp = static_cast<int>(zv.size());
  ib::tau = farray<double, 2>(3, std::max(ib::nat, 1));
  ib::ityp = farray<int, 1>(std::max(ib::nat, 1));
  for (int a = 1; a <= ib::nat; ++a) {
    for (int i = 1; i <= 3; ++i) ib::tau(i, a) = tau_alat[a - 1][i - 1];
    ib::ityp(a) = types[a - 1];
  }
  for (int t = 0; t < ib::nsp; ++t) ib::zv[t] = zv[t];
  sf::forcefield = farray<double, 2>(3, std::max(ib::nat, 1));
}

struct SawtoothField : testing::Test {
  fatal_stop_handler previous;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    io_roles.image_io = rank_of(world) == 0;
    sf::tefield = true;
    sf::dipfield = false;
    sf::efield_first_call = true;
    sf::edir = 3;
    sf::emaxpos = 0.8;
    sf::eopreg = 0.1;
    sf::eamp = 0.0;
    control_flags::want_forces = true;
    control_flags::iverbosity = 0;
    spin_layout::nspin = 1;
  }
  void TearDown() override {
    sf::tefield = sf::dipfield = false;
    sf::efield_first_call = true;
    control_flags::want_forces = false;
    io_roles.image_io = true;
    set_atoms({}, {}, {});
    set_fatal_stop_handler(previous);
  }
};

}  // namespace

// Without the correction: V = 2 eamp s(x) alat/|bg|, rising with gradient 2 eamp along bg (Ry,
// bohr) outside the inverse region; E = -sum_a Z_a V(tau_a) and F = -dE/dtau, for every edir.
TEST_F(SawtoothField, FieldPotentialEnergyAndForces) {
  const double L = 7.0;
  grid gr(L, skewed, 25.0, false, world);
  set_atoms({{0.1, 0.2, 0.3}, {0.5, 0.4, 0.62}, {0.3, 0.9, 0.05}}, {1, 2, 1}, {3.0, 1.0});
  for (int edir = 1; edir <= 3; ++edir) {
    SCOPED_TRACE("edir " + std::to_string(edir));
    sf::edir = edir;
    sf::eamp = 0.013;
    sf::emaxpos = 0.7;
    sf::eopreg = 0.2;
    farray<double, 1> v(grid::nnr());
    double e = 0;
    add_efield(v.view(), e, {}, true);

    vec3 bhat{};
    const double b = std::sqrt(cell_base::bg(1, edir) * cell_base::bg(1, edir) +
                               cell_base::bg(2, edir) * cell_base::bg(2, edir) +
                               cell_base::bg(3, edir) * cell_base::bg(3, edir));
    for (int i = 0; i < 3; ++i) bhat[i] = cell_base::bg(i + 1, edir) / b;
    // Shape: V at every point is the profile times the plane spacing; slope between points of
    // the rising part is the field 2 eamp.
    const vec3 ref = grid::position(1);
    double worst = 0;
    for (int r = 1; r <= grid::npoints(); ++r) {
      const vec3 x = grid::position(r);
      const double expect =
          2 * sf::eamp * cell_base::saw(0.7, 0.2, frac(x, edir)) * cell_base::alat / b;
      worst = std::max(worst, std::abs(v(r) - expect));
    }
    EXPECT_LT(max_over_world(worst), 1e-13);
    // Two points of the rising region (fraction from 0.9 to 1.7 past the maximum).
    auto V = [&](double f) {
      return 2 * sf::eamp * cell_base::saw(0.7, 0.2, f) * cell_base::alat / b;
    };
    const double f1 = 1.0, f2 = 1.4;  // both in the rising part
    EXPECT_NEAR((V(f2) - V(f1)) / ((f2 - f1) * cell_base::alat / b), 2 * sf::eamp, 1e-14);
    (void)ref;

    // Energy: the ions (charge +Z) in the potential felt by electrons.
    double expect_e = 0;
    for (int a = 1; a <= ib::nat; ++a) {
      vec3 t{};
      for (int i = 0; i < 3; ++i) t[i] = ib::tau(i + 1, a) * cell_base::alat;
      expect_e -= ib::zv[ib::ityp(a) - 1] * V(frac(t, edir));
    }
    EXPECT_NEAR(e, expect_e, 1e-13);
    // Forces against finite differences of the energy, for the atoms outside the inverse region
    // (there the profile falls and the field force does not follow it).
    int checked = 0;
    for (int a = 1; a <= ib::nat; ++a)
      for (int i = 1; i <= 3; ++i) {
        vec3 t{};
        for (int c = 0; c < 3; ++c) t[c] = ib::tau(c + 1, a) * cell_base::alat;
        const double y = frac(t, edir) - 0.7 - std::floor(frac(t, edir) - 0.7);
        if (y < 0.2 + 1e-3) continue;
        ++checked;
        const double h = 1e-5;
        const double keep = ib::tau(i, a);
        double ep = 0, em = 0;
        farray<double, 1> w(grid::nnr());
        ib::tau(i, a) = keep + h / L;
        const auto f_saved = sf::forcefield;
        add_efield(w.view(), ep, {}, true);
        ib::tau(i, a) = keep - h / L;
        add_efield(w.view(), em, {}, true);
        ib::tau(i, a) = keep;
        sf::forcefield = f_saved;
        EXPECT_NEAR(sf::forcefield(i, a), -(ep - em) / (2 * h), 1e-8) << a << " " << i;
      }
    EXPECT_GE(checked, 3);
    // The field force is along bhat and proportional to the charge.
    EXPECT_NEAR(sf::forcefield(1, 1), 2 * sf::eamp * 3.0 * bhat[0], 1e-14);
  }
}

// The dipoles against direct sums: the electrons over the grid points of every process, the ions
// over the atoms; with two spin columns both count, with four only the charge.
TEST_F(SawtoothField, DipolesAgainstDirectSums) {
  grid gr(6.0, skewed, 25.0, false, world);
  set_atoms({{0.1, 0.2, 0.3}, {0.5, 0.4, 0.62}}, {1, 2}, {4.0, 1.5});
  for (int ns : {1, 2, 4}) {
    spin_layout::nspin = ns;
    farray<double, 2> rho(grid::nnr(), ns);
    for (int r = 1; r <= grid::npoints(); ++r) {
      const vec3 x = grid::position(r);
      for (int is = 1; is <= ns; ++is) rho(r, is) = (0.3 + 0.1 * is) * (1.1 + std::sin(x[2] + is));
    }
    for (int edir = 1; edir <= 3; ++edir) {
      const double b = std::sqrt(cell_base::bg(1, edir) * cell_base::bg(1, edir) +
                                 cell_base::bg(2, edir) * cell_base::bg(2, edir) +
                                 cell_base::bg(3, edir) * cell_base::bg(3, edir));
      // The dipole moment integral of rho times the profile times the plane spacing.
      const double moment = gr.integral([&](int r) {
        const double n = ns == 2 ? rho(r, 1) + rho(r, 2) : rho(r, 1);
        return n * cell_base::saw(0.6, 0.15, frac(grid::position(r), edir)) * cell_base::alat / b;
      });
      const double el = compute_el_dip(0.6, 0.15, edir, rho.view());
      EXPECT_NEAR(el * cell_base::omega / fpi, moment, 1e-11 * std::abs(moment));
      double ion = 0;
      for (int a = 1; a <= ib::nat; ++a) {
        vec3 t{};
        for (int i = 0; i < 3; ++i) t[i] = ib::tau(i + 1, a) * cell_base::alat;
        ion += ib::zv[ib::ityp(a) - 1] * cell_base::saw(0.6, 0.15, frac(t, edir)) *
               cell_base::alat / b;
      }
      EXPECT_NEAR(compute_ion_dip(0.6, 0.15, edir) * cell_base::omega / fpi, ion, 1e-13);
    }
  }
}

// A polar slab (a sheet of electrons above a sheet of positive charge) in a periodic cell: its
// Hartree potential slopes across the vacuum; with the dipole correction and no field the
// potential is flat on both sides of the slab. With a field the correction energy is linear in
// the amplitude with slope -2 times the dipole moment (dE/deamp = -2 p), and the added
// potential is the field minus the dipole field.
TEST_F(SawtoothField, DipoleCorrectionFlattensTheVacuumOfAPolarSlab) {
  const double L = 5.0;
  grid gr(L, slab_cell, 130.0, false, world);
  set_atoms({}, {}, {});
  sf::edir = 3;
  sf::emaxpos = 0.9;
  sf::eopreg = 0.05;
  const double Lz = 4.0 * L, w = 0.8;  // sheet width (bohr)
  auto sheet = [&](double z, double z0) {
    double s = 0;
    for (int n = -2; n <= 2; ++n) s += std::exp(-std::pow((z - z0 + n * Lz) / w, 2));
    return s / (w * std::sqrt(std::numbers::pi)) / (L * L);  // one charge per sheet
  };
  // Electrons at 0.5 Lz, a positive sheet (a negative electron density) at 0.45 Lz.
  auto rho = grid::density({grid::field(
      [&](const vec3& x) { return 0.8 * (sheet(x[2], 0.5 * Lz) - sheet(x[2], 0.45 * Lz)); })});
  // Planar average of a potential at the plane index of z fraction f.
  const auto& d = grid::d();
  auto planar = [&](const farray<double, 2>& v, double f) {
    const int k = static_cast<int>(std::lround(f * d.nr3)) % d.nr3;
    double s = 0;
    int n = 0;
    for (int r = 1; r <= grid::npoints(); ++r) {
      const int kr = (r - 1) / d.plane_size + d.plane_offset(d.my_rank + 1);
      if (kr != k) continue;
      const int i = (r - 1) % d.nr1x, j = ((r - 1) / d.nr1x) % d.nr2x;
      if (i >= d.nr1 || j >= d.nr2) continue;
      s += v(r, 1);
      ++n;
    }
    MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_SUM, world);
    MPI_Allreduce(MPI_IN_PLACE, &n, 1, MPI_INT, MPI_SUM, world);
    return s / n;
  };
  auto potential = [&](bool dipfield, double& e) {
    sf::dipfield = dipfield;
    farray<double, 2> v(grid::nnr(), 1);
    double ehart = 0, charge = 0;
    v_h(rho.g_space.view(), ehart, charge, v.view());
    add_efield(v.column(1), e, rho.r_space.view(), false);
    return v;
  };
  double e = 0;
  const auto v_off = potential(false, e);
  const auto v_on = potential(true, e);
  // Vacuum above the slab (0.65 .. 0.85) and below it (0.05 .. 0.3 past the inverse region).
  const double slope_off = planar(v_off, 0.85) - planar(v_off, 0.7);
  EXPECT_GT(std::abs(slope_off), 0.1);
  EXPECT_NEAR(planar(v_on, 0.85), planar(v_on, 0.65), 1e-6);
  EXPECT_NEAR(planar(v_on, 0.3), planar(v_on, 0.05), 1e-6);
  EXPECT_NEAR(planar(v_on, 1.0), planar(v_on, 0.2), 1e-6);

  // The correction energy: t^2 omega/(4 pi) at zero field; derivative in the field -2 p.
  const double el = compute_el_dip(0.9, 0.05, 3, rho.r_space.view());
  const double t = -el, p = t * cell_base::omega / fpi;
  EXPECT_NEAR(e, t * t * cell_base::omega / fpi, 1e-12);
  double ep = 0, em = 0;
  const double h = 1e-3;
  sf::eamp = h;
  potential(true, ep);
  sf::eamp = -h;
  potential(true, em);
  EXPECT_NEAR((ep - em) / (2 * h), -2 * p, 1e-9);
  EXPECT_GT(std::abs(p), 0.1);
}

// The report: the block of the field, the dipole lines with the correction (the electronic and
// ionic ones only when verbose), the amplitude line only with a field, "Potential amp." equal to
// 2 (eamp - t) L with L = (1 - eopreg) alat |at(:, edir)|.
TEST_F(SawtoothField, Report) {
  const double L = 6.0;
  grid gr(L, skewed, 25.0, false, world);
  set_atoms({{0.1, 0.2, 0.3}}, {1}, {2.0});
  farray<double, 2> rho(grid::nnr(), 1);
  for (int r = 1; r <= grid::npoints(); ++r)
    rho(r, 1) = 0.01 * (1 + std::cos(grid::position(r)[2]));
  const double len = (1 - 0.1) * L * 1.3 * std::sqrt(1 + 0.15 * 0.15 / 1.69 + 0.01 / 1.69);
  struct report_case {
    bool dipfield;
    double eamp;
    int verbosity;
  };
  for (const report_case c : {report_case{false, 0.02, 0}, {true, 0.0, 0}, {true, 0.01, 1}}) {
    SCOPED_TRACE(std::to_string(c.dipfield) + " " + std::to_string(c.verbosity));
    sf::dipfield = c.dipfield;
    sf::eamp = c.eamp;
    control_flags::iverbosity = c.verbosity;
    std::string text;
    farray<double, 1> v(grid::nnr());
    double e = 0;
    {
      capture_unit6 out("unit6_saw_" + std::to_string(rank_of(world)) + ".txt");
      add_efield(v.view(), e, rho.view(), true);
      text = out.text();
    }
    const double t =
        c.dipfield ? compute_ion_dip(0.8, 0.1, 3) - compute_el_dip(0.8, 0.1, 3, rho.view()) : 0.0;
    if (rank_of(world) != 0) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_NE(text.find("\n     Adding external electric field\n"), std::string::npos) << text;
    char line[128];
    std::snprintf(line, sizeof line, "        Potential amp.   %11.4f Ry\n",
                  2 * (c.eamp - t) * len);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    std::snprintf(line, sizeof line, "        Total length     %11.4f bohr\n", len);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find("E field amplitude [Ha a.u.]: ") != std::string::npos, c.eamp != 0.0);
    EXPECT_EQ(text.find("Computed dipole along edir(3) : ") != std::string::npos, c.dipfield);
    EXPECT_EQ(text.find("Dipole field     ") != std::string::npos, c.dipfield);
    EXPECT_EQ(text.find("Elec. dipole ") != std::string::npos, c.dipfield && c.verbosity > 0);
    EXPECT_EQ(text.find("Ion. dipole  ") != std::string::npos, c.dipfield && c.verbosity > 0);
  }
}

// The guard: off does nothing; without the correction only the first call and static calls add
// the field; with it every call does; edir outside 1..3 stops on every process.
TEST_F(SawtoothField, GuardOfTheCalls) {
  grid gr(6.0, skewed, 25.0, false, world);
  set_atoms({{0.1, 0.2, 0.3}}, {1}, {2.0});
  sf::eamp = 0.05;
  farray<double, 2> rho(grid::nnr(), 1);
  auto added = [&](bool static_call) {
    farray<double, 1> v(grid::nnr());
    double e = 0.5;
    add_efield(v.view(), e, rho.view(), static_call);
    double s = 0;
    for (int r = 1; r <= grid::npoints(); ++r) s += std::abs(v(r));
    MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_SUM, world);
    return std::pair{s > 0, e != 0.5};
  };
  sf::tefield = false;
  EXPECT_EQ(added(true), std::pair(false, false));
  sf::tefield = true;
  EXPECT_EQ(added(false), std::pair(true, true));  // the first call
  EXPECT_FALSE(sf::efield_first_call);
  EXPECT_EQ(added(false), std::pair(false, false));
  EXPECT_EQ(added(true), std::pair(true, true));
  sf::dipfield = true;
  EXPECT_EQ(added(false), std::pair(true, true));
  sf::edir = 0;
  const auto info = fatal_of([&] { added(false); });
  EXPECT_EQ(info.routine, "add_efield");
  EXPECT_EQ(info.message, " wrong edir");
  EXPECT_EQ(info.code, 1);
}
