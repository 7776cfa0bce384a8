// The magnetic constraints and the external field over 1, 2 and 4 processes: for every penalty
// kind the added potential is the derivative of the constraint energy with respect to the spin
// density, for the sphere kinds with respect to its value at each grid point (finite
// differences of an energy computed here from the moments), the printed energy
// is that energy, a kind-1 run at its targets costs nothing, the Zeeman term shifts the spin
// potentials by the field, and the kinds that do not apply stop.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "groundstate/density/report_mag.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/fields/add_bfield.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/groundstate/iosys_test_util.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace potgrid;
using sorvane::test::fatal_of;
namespace ms = sorvane::magnetic_settings;
namespace nc = sorvane::noncollin_module;
namespace ib = sorvane::ions_base;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};
constexpr double pi = std::numbers::pi;

// Two atoms with spheres of radius 1.6 bohr and a weight falling towards the sphere's edge.
void set_spheres() {
  ib::nat = 2;
  ib::nsp = 2;
  ib::ityp = farray<int, 1>(2);
  ib::ityp(1) = 1, ib::ityp(2) = 2;
  const vec3 centre[2] = {{1.5, 2.0, 1.0}, {4.0, 3.5, 3.0}};
  nc::pointlist = farray<int, 1>(grid::nnr());
  nc::factlist = farray<double, 1>(grid::nnr());
  for (int r = 1; r <= grid::npoints(); ++r) {
    const vec3 x = grid::position(r);
    for (int a = 0; a < 2; ++a) {
      double d2 = 0;
      for (int i = 0; i < 3; ++i) d2 += std::pow(x[i] - centre[a][i], 2);
      if (d2 < 1.6 * 1.6) {
        nc::pointlist(r) = a + 1;
        nc::factlist(r) = 1.0 - 0.3 * d2 / (1.6 * 1.6);
      }
    }
  }
}

// A density of nspin columns: charge and magnetization (4) or up and down (2).
farray<double, 2> density(int nspin, double shift) {
  farray<double, 2> rho(grid::nnr(), nspin);
  for (int r = 1; r <= grid::npoints(); ++r) {
    const vec3 x = grid::position(r);
    for (int s = 1; s <= nspin; ++s)
      rho(r, s) = 0.05 * (1.0 + 0.3 * s) + 0.02 * std::sin(x[0] + s * x[1] - 0.5 * x[2] + shift) +
                  (nspin == 4 && s > 1 ? 0.01 * s : 0.0);
  }
  return rho;
}

// The constraint energy of rho, computed from the moments by direct sums.
double energy_of(int kind, const farray<double, 2>& rho) {
  const int nspin = static_cast<int>(rho.extent(2)), np = nspin - 1;
  const auto& d = grid::d();
  const double w = cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3);
  auto mag = [&](int r, int p) { return nspin == 2 ? rho(r, 1) - rho(r, 2) : rho(r, 1 + p); };
  if (kind == 1 || kind == 2) {
    double m[2][3] = {};
    for (int r = 1; r <= grid::npoints(); ++r)
      if (nc::pointlist(r) > 0)
        for (int p = 1; p <= np; ++p)
          m[nc::pointlist(r) - 1][p - 1] += mag(r, p) * nc::factlist(r) * w;
    MPI_Allreduce(MPI_IN_PLACE, m, 6, MPI_DOUBLE, MPI_SUM, world);
    double e = 0;
    for (int a = 0; a < 2; ++a) {
      const int t = ib::ityp(a + 1);
      if (kind == 1) {
        for (int p = 1; p <= np; ++p)
          e += ms::lambda * std::pow(m[a][p - 1] - ms::mag_constraint(p, t), 2);
      } else {
        const double mod = std::sqrt(m[a][0] * m[a][0] + m[a][1] * m[a][1] + m[a][2] * m[a][2]);
        e += ms::lambda * std::pow(m[a][2] / mod - ms::mag_constraint(3, t), 2);
      }
    }
    return e;
  }
  double M[3] = {};
  for (int r = 1; r <= grid::npoints(); ++r)
    for (int p = 1; p <= np; ++p) M[p - 1] += mag(r, p) * w;
  MPI_Allreduce(MPI_IN_PLACE, M, 3, MPI_DOUBLE, MPI_SUM, world);
  if (kind == 3) {
    double e = 0;
    for (int p = 1; p <= np; ++p)
      e += ms::lambda * std::pow(M[p - 1] - ms::mag_constraint(p, 1), 2);
    return e;
  }
  const double theta = std::acos(M[2] / std::sqrt(M[0] * M[0] + M[1] * M[1] + M[2] * M[2]));
  return ms::lambda * std::pow(theta - ms::mag_constraint(3, 1) * pi / 180.0, 2);
}

struct MagneticConstraints : testing::Test {
  fatal_stop_handler previous;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    io_roles.image_io = rank_of(world) == 0;
  }
  void TearDown() override {
    ms::i_cons = 0;
    ms::bfield = {};
    ms::mag_constraint.fill(0.0);
    nc::noncolin = false;
    spin_layout::nspin = 1;
    nc::pointlist.deallocate();
    nc::factlist.deallocate();
    ib::nat = ib::nsp = 0;
    io_roles.image_io = true;
    set_fatal_stop_handler(previous);
  }
};

// The potential the call adds, and what it prints.
std::pair<farray<double, 2>, std::string> added(const farray<double, 2>& rho) {
  farray<double, 2> v(grid::nnr(), static_cast<int>(rho.extent(2)));
  std::string text;
  {
    capture_unit6 out("unit6_bfield_" + std::to_string(rank_of(world)) + ".txt");
    add_bfield(v.view(), rho.view());
    text = out.text();
  }
  return {v, text};
}

}  // namespace

TEST_F(MagneticConstraints, PotentialIsTheDerivativeOfTheConstraintEnergy) {
  grid gr(6.0, skewed, 30.0, false, world);
  set_spheres();
  struct kind_case {
    int kind, nspin;
    bool noncolin;
    const char* energy_label;  // the printed energy, "" when none is printed
  };
  const kind_case cases[] = {{1, 2, false, " constraint energy (Ryd) = "},
                             {1, 4, true, " constraint energy (Ryd) = "},
                             {2, 4, true, " constraint energy (Ryd) = "},
                             {3, 2, false, ""},
                             {3, 4, true, ""},
                             {6, 4, true, "E_constraint:  "}};
  for (const auto& c : cases) {
    SCOPED_TRACE("i_cons " + std::to_string(c.kind) + " nspin " + std::to_string(c.nspin));
    ms::i_cons = c.kind;
    spin_layout::nspin = c.nspin;
    nc::noncolin = c.noncolin;
    ms::lambda = 0.7;
    ms::mag_constraint.fill(0.0);
    ms::mag_constraint(1, 1) = 0.3, ms::mag_constraint(2, 1) = -0.2, ms::mag_constraint(3, 1) = 0.5;
    ms::mag_constraint(1, 2) = -0.1, ms::mag_constraint(3, 2) = 0.8;
    if (c.kind == 2) ms::mag_constraint(3, 1) = 0.2;
    if (c.kind == 6) ms::mag_constraint(3, 1) = 60.0;  // degrees
    const auto rho = density(c.nspin, 0.0);
    const auto [v, text] = added(rho);
    const double e = energy_of(c.kind, rho);
    EXPECT_GT(e, 1e-4);
    if (*c.energy_label && rank_of(world) == 0) {
      const auto at = text.find(c.energy_label);
      ASSERT_NE(at, std::string::npos) << text;
      EXPECT_NEAR(std::stod(text.substr(at + std::string(c.energy_label).size())), e, 1e-8);
    }
    // dE along a density change drho against sum_n v(n) drho(n) omega/N; the sphere kinds'
    // potential is the derivative with respect to the value at each point, sum_n v(n) drho(n).
    const auto drho = density(c.nspin, 1.3);
    const double w = c.kind == 1 || c.kind == 2 ? 1.0 : grid::dv();
    double dv = 0;
    for (int s = 1; s <= c.nspin; ++s)
      for (int r = 1; r <= grid::npoints(); ++r) dv += v(r, s) * drho(r, s) * w;
    MPI_Allreduce(MPI_IN_PLACE, &dv, 1, MPI_DOUBLE, MPI_SUM, world);
    const double h = 1e-4;
    auto shifted = [&](double t) {
      auto x = rho;
      for (int s = 1; s <= c.nspin; ++s)
        for (int r = 1; r <= grid::npoints(); ++r) x(r, s) += t * drho(r, s);
      return energy_of(c.kind, x);
    };
    const double fd = (shifted(h) - shifted(-h)) / (2 * h);
    EXPECT_NEAR(dv, fd, 1e-7 + 1e-6 * std::abs(fd));
    EXPECT_GT(std::abs(fd), 1e-5);
    // The charge column of a noncollinear potential is never touched.
    if (c.nspin == 4) {
      double worst = 0;
      for (int r = 1; r <= grid::nnr(); ++r) worst = std::max(worst, std::abs(v(r, 1)));
      EXPECT_EQ(max_over_world(worst), 0.0);
    }
    // Kinds 3 and 6 store the field they apply: kind 3 minus, kind 6 plus the added potential.
    if (c.kind == 3 || c.kind == 6) {
      const double sign = c.kind == 3 ? -1.0 : 1.0;
      if (c.nspin == 2) {
        EXPECT_NEAR(ms::bfield[0], sign * v(1, 1), 1e-14);
        EXPECT_NEAR(v(1, 2), -v(1, 1), 1e-14);
      } else {
        for (int p = 1; p <= 3; ++p) EXPECT_NEAR(ms::bfield[p - 1], sign * v(1, 1 + p), 1e-14);
      }
    }
  }
}

// Kind 1 at its targets: nothing is added and the energy printed is zero.
TEST_F(MagneticConstraints, AtomicMomentsAtTheirTargetsCostNothing) {
  grid gr(6.0, skewed, 30.0, false, world);
  set_spheres();
  ms::i_cons = 1;
  spin_layout::nspin = 2;
  ms::lambda = 2.0;
  const auto rho = density(2, 0.4);
  farray<double, 1> charge(2);
  farray<double, 2> m(1, 2);
  get_locals(charge.view(), m.view(), rho.view());
  ms::mag_constraint(1, 1) = m(1, 1);
  ms::mag_constraint(1, 2) = m(1, 2);
  const auto [v, text] = added(rho);
  double worst = 0;
  for (int s = 1; s <= 2; ++s)
    for (int r = 1; r <= grid::nnr(); ++r) worst = std::max(worst, std::abs(v(r, s)));
  EXPECT_LT(max_over_world(worst), 1e-12);
  if (rank_of(world) == 0)
    EXPECT_NE(text.find(" constraint energy (Ryd) =      0.00000000"), std::string::npos) << text;
}

// The fixed field: with two spins the up potential falls and the down one rises by bfield(3);
// with four the magnetization columns fall by the field.
TEST_F(MagneticConstraints, ZeemanTerm) {
  grid gr(6.0, skewed, 30.0, false, world);
  ms::i_cons = 4;
  ms::bfield = {0.01, -0.02, 0.03};
  for (int nspin : {2, 4}) {
    spin_layout::nspin = nspin;
    nc::noncolin = nspin == 4;
    const auto [v, text] = added(density(nspin, 0.0));
    for (int r = 1; r <= grid::npoints(); ++r) {
      if (nspin == 2) {
        ASSERT_EQ(v(r, 1), -0.03);
        ASSERT_EQ(v(r, 2), 0.03);
      } else {
        ASSERT_EQ(v(r, 1), 0.0);
        for (int p = 1; p <= 3; ++p) ASSERT_EQ(v(r, 1 + p), -ms::bfield[p - 1]);
      }
    }
    if (rank_of(world) == 0)
      EXPECT_NE(
          text.find(nspin == 2
                        ? " External magnetic field:       0.03000\n"
                        : " External magnetic field:       0.01000     -0.02000      0.03000\n"),
          std::string::npos)
          << text;
  }
}

// What leaves the potential alone, and what stops.
TEST_F(MagneticConstraints, OffPathsAndRefusals) {
  grid gr(6.0, skewed, 30.0, false, world);
  set_spheres();
  for (auto [nspin, kind] : {std::pair{1, 1}, {2, 0}, {4, 0}}) {
    spin_layout::nspin = nspin;
    ms::i_cons = kind;
    const auto rho = density(nspin, 0.0);
    farray<double, 2> v(grid::nnr(), nspin);
    v.fill(0.25);
    add_bfield(v.view(), rho.view());
    for (int s = 1; s <= nspin; ++s)
      for (int r = 1; r <= grid::nnr(); ++r) ASSERT_EQ(v(r, s), 0.25);
  }
  struct refusal {
    int kind, nspin;
    bool noncolin;
    const char* message;
    int code;
  };
  for (const auto& c :
       {refusal{2, 2, false, "this magnetic constraint only applies to non collinear calculations",
                2},
        refusal{6, 2, false, "this magnetic constraint only applies to non collinear calculations",
                6},
        refusal{5, 2, false, "i_cons not programmed", 1},
        refusal{2, 4, true, "local magnetization is zero", 1},
        refusal{6, 4, true, "magnetization too small, cannot constrain polar angle", 1}}) {
    ms::i_cons = c.kind;
    spin_layout::nspin = c.nspin;
    nc::noncolin = c.noncolin;
    farray<double, 2> rho(grid::nnr(), c.nspin), v(grid::nnr(), c.nspin);
    rho.fill(0.0);
    const auto info = fatal_of([&] { add_bfield(v.view(), rho.view()); });
    EXPECT_EQ(info.routine, "add_bfield");
    EXPECT_EQ(info.message, c.message);
    EXPECT_EQ(info.code, c.code);
    double worst = 0;
    for (int s = 1; s <= c.nspin; ++s)
      for (int r = 1; r <= grid::nnr(); ++r) worst = std::max(worst, std::abs(v(r, s)));
    EXPECT_EQ(worst, 0.0);
  }
}
