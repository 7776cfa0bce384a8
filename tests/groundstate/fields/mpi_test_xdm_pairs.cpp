// XDM: the environment block of cells, the damped pair sums (energy, forces, stress) with fixed
// coefficients against a direct image sum written here and against central differences of the
// energy, the split of the atoms over processes, and the Becke-Roussel exchange hole against
// its defining relations (root of the closed-form equation, on-top value, curvature and
// normalization of the hole). Runs on 1, 2 and 4 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/fields/xdm_module.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;
namespace x = xdm_module;

namespace {

using vec3 = std::array<double, 3>;

void set_cell(double alat, const std::array<vec3, 3>& a) {
  namespace cb = cell_base;
  cb::alat = alat;
  for (int v = 1; v <= 3; ++v)
    for (int i = 1; i <= 3; ++i) cb::at(i, v) = a[v - 1][i - 1];
  auto A = [&](int i, int j) { return cb::at(i, j); };
  const double det = A(1, 1) * (A(2, 2) * A(3, 3) - A(3, 2) * A(2, 3)) -
                     A(1, 2) * (A(2, 1) * A(3, 3) - A(3, 1) * A(2, 3)) +
                     A(1, 3) * (A(2, 1) * A(3, 2) - A(3, 1) * A(2, 2));
  for (int j = 1; j <= 3; ++j) {
    const int k = j % 3 + 1, m = k % 3 + 1;
    cb::bg(1, j) = (A(2, k) * A(3, m) - A(3, k) * A(2, m)) / det;
    cb::bg(2, j) = (A(3, k) * A(1, m) - A(1, k) * A(3, m)) / det;
    cb::bg(3, j) = (A(1, k) * A(2, m) - A(2, k) * A(1, m)) / det;
  }
  cb::omega = std::abs(det) * alat * alat * alat;
}

void set_atoms(const std::vector<vec3>& tau) {
  const int nat = static_cast<int>(tau.size());
  ions_base::nat = nat;
  ions_base::nsp = 1;
  ions_base::ityp.allocate(nat);
  ions_base::ityp.fill(1);
  ions_base::tau.allocate(3, nat);
  for (int a = 1; a <= nat; ++a)
    for (int c = 1; c <= 3; ++c) ions_base::tau(c, a) = tau[a - 1][c - 1];
}

void use_comm(MPI_Comm c) {
  mp_images::image_comm = c;
  MPI_Comm_size(c, &mp_images::nproc_image);
  MPI_Comm_rank(c, &mp_images::image_rank);
}

// Symmetric pair coefficients of plausible size for nat atoms (Hartree atomic units).
void set_coefficients(int nat) {
  x::cpair.deallocate();
  x::rvdw.deallocate();
  x::cpair.allocate(fbounds(nat), fbounds(nat), fbounds(2, 4));
  x::rvdw.allocate(nat, nat);
  x::c6max = 0.0;
  for (int i = 1; i <= nat; ++i)
    for (int j = 1; j <= i; ++j) {
      const double c6 = 12.0 + 3.0 * i + 2.0 * j, c8 = c6 * (14.0 + i + j), c10 = c8 * 25.0;
      x::cpair(i, j, 2) = x::cpair(j, i, 2) = c6;
      x::cpair(i, j, 3) = x::cpair(j, i, 3) = c8;
      x::cpair(i, j, 4) = x::cpair(j, i, 4) = c10;
      x::rvdw(i, j) = x::rvdw(j, i) = 4.5 + 0.1 * (i + j);
      x::c6max = std::max(x::c6max, c6);
    }
}

// Direct sum over lattice images of the damped pair energy (Hartree), every image within rmax.
double direct_energy() {
  namespace cb = cell_base;
  const int nat = ions_base::nat;
  const double rmax = std::pow(x::c6max / 1.0e-11, 1.0 / 6.0);
  double len[3];
  for (int c = 1; c <= 3; ++c)
    len[c - 1] = cb::alat * std::sqrt(cb::at(1, c) * cb::at(1, c) + cb::at(2, c) * cb::at(2, c) +
                                      cb::at(3, c) * cb::at(3, c));
  // Enough cells along each direction: rmax over the distance between lattice planes.
  double plane[3];
  for (int c = 1; c <= 3; ++c)
    plane[c - 1] = cb::alat / std::sqrt(cb::bg(1, c) * cb::bg(1, c) + cb::bg(2, c) * cb::bg(2, c) +
                                        cb::bg(3, c) * cb::bg(3, c));
  const int N[3] = {int(rmax / plane[0]) + 2, int(rmax / plane[1]) + 2, int(rmax / plane[2]) + 2};
  (void)len;
  double e = 0.0;
  for (int i = 1; i <= nat; ++i)
    for (int j = 1; j <= nat; ++j)
      for (int n1 = -N[0]; n1 <= N[0]; ++n1)
        for (int n2 = -N[1]; n2 <= N[1]; ++n2)
          for (int n3 = -N[2]; n3 <= N[2]; ++n3) {
            double r2 = 0.0;
            for (int c = 1; c <= 3; ++c) {
              const double d =
                  cb::alat * (ions_base::tau(c, j) - ions_base::tau(c, i) + n1 * cb::at(c, 1) +
                              n2 * cb::at(c, 2) + n3 * cb::at(c, 3));
              r2 += d * d;
            }
            if (r2 < 1.0e-15 || r2 > rmax * rmax) continue;
            for (int n = 3; n <= 5; ++n)
              e += x::cpair(i, j, n - 1) / (std::pow(x::rvdw(i, j), 2 * n) + std::pow(r2, n));
          }
  return -0.5 * e;
}

class XdmPairs : public ::testing::Test {
 protected:
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    use_comm(MPI_COMM_WORLD);
  }
  void TearDown() override {
    x::cleanup_xdm();
    ions_base::nat = 0;
    ions_base::tau.deallocate();
    ions_base::ityp.deallocate();
    set_fatal_stop_handler({});
  }
};

constexpr double pi = std::numbers::pi;

template <class F>
std::string fatal_of_message(F f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return e.info.message;
  }
  return "";
}

}  // namespace

// Block size from the cell angles and the radius; entry layout; the growth of the capacities.
TEST_F(XdmPairs, EnvironmentBlockOfCells) {
  set_atoms({{0.0, 0.0, 0.0}, {0.25, 0.5, 0.125}});
  set_cell(10.0, {vec3{1, 0, 0}, vec3{0, 1, 0}, vec3{0, 0, 1}});
  x::set_environ(10.0);
  EXPECT_EQ(x::nlat, 343);  // margin 2, half-width 1 + 2
  EXPECT_EQ(x::nenv, 343 * 2);
  ASSERT_EQ(x::ienv.extent(1), x::nenv);
  ASSERT_EQ(x::xenv.extent(2), x::nenv);
  ASSERT_EQ(x::lenv.extent(2), x::nlat);
  EXPECT_EQ(x::lenv(1, 1), -3);
  EXPECT_EQ(x::lenv(3, 1), -3);
  EXPECT_EQ(x::lenv(3, 2), -2);  // k innermost
  EXPECT_EQ(x::lenv(1, 343), 3);
  double worst = 0.0;
  for (int t = 1; t <= x::nlat; ++t)
    for (int a = 1; a <= 2; ++a) {
      const int e = (t - 1) * 2 + a;
      EXPECT_EQ(x::ienv(e), a);
      for (int c = 1; c <= 3; ++c) {
        const double want =
            10.0 * (ions_base::tau(c, a) + x::lenv(1, t) * cell_base::at(c, 1) +
                    x::lenv(2, t) * cell_base::at(c, 2) + x::lenv(3, t) * cell_base::at(c, 3));
        worst = std::max(worst, std::abs(x::xenv(c, e) - want));
      }
    }
  EXPECT_LT(worst, 1e-12);

  x::set_environ(0.0);  // the margin alone
  EXPECT_EQ(x::nlat, 125);

  struct angle_case {
    double gamma;  // degrees, between a1 and a2; the others 90
    int margin;
  };
  const angle_case cases[] = {{30.0, 4}, {150.0, 4}, {29.9, 5}, {150.1, 5}, {60.0, 3},
                              {90.0, 2}, {50.0, 3},  {49.9, 4}, {110.1, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gamma);
    const double g = c.gamma * pi / 180.0;
    set_cell(10.0, {vec3{1, 0, 0}, vec3{std::cos(g), std::sin(g), 0}, vec3{0, 0, 1}});
    x::set_environ(0.0);
    const int w = 2 * c.margin + 1;
    EXPECT_EQ(x::nlat, w * w * w);
  }

  // Capacities: 1000, 1500, 2250, 3375, 5063 for atoms and 100, 150, 225, 338, 507 for cells.
  const int atoms[] = {1000, 1500, 2250, 3375, 5063}, cells[] = {100, 150, 225, 338, 507};
  for (int i = 0; i + 1 < 5; ++i) {
    EXPECT_EQ(x::next_capacity(atoms[i]), atoms[i + 1]);
    EXPECT_EQ(x::next_capacity(cells[i]), cells[i + 1]);
  }
  // 9 atoms in 125 cells: the atom arrays grow past 1000 and end at exactly 1125 entries.
  std::vector<vec3> nine;
  for (int a = 0; a < 9; ++a) nine.push_back({0.1 * a, 0.05 * a, 0.0});
  set_atoms(nine);
  set_cell(10.0, {vec3{1, 0, 0}, vec3{0, 1, 0}, vec3{0, 0, 1}});
  x::set_environ(0.0);
  EXPECT_EQ(x::nenv, 1125);
  EXPECT_EQ(x::ienv.extent(1), 1125);
  EXPECT_EQ(x::ienv(1125), 9);
  EXPECT_DOUBLE_EQ(x::xenv(1, 1125), 10.0 * (0.8 + 2.0));
}

TEST_F(XdmPairs, AtomBlocksPartitionTheAtoms) {
  int f = 0, l = 0;
  const int want[4][2] = {{1, 3}, {4, 6}, {7, 8}, {9, 10}};
  for (int p = 0; p < 4; ++p) {
    x::atom_block(10, 4, p, f, l);
    EXPECT_EQ(f, want[p][0]);
    EXPECT_EQ(l, want[p][1]);
  }
  x::atom_block(2, 4, 3, f, l);  // more processes than atoms: an empty block
  EXPECT_EQ(l - f + 1, 0);
}

// Energy against the direct image sum; forces and stress against central differences of it;
// translation invariance; the same numbers on one process and on the whole world.
TEST_F(XdmPairs, PairStageAgainstDirectSumsAndDifferences) {
  const double alat = 7.3;
  const std::array<vec3, 3> cell = {vec3{1.0, 0.05, 0.0}, vec3{0.2, 1.1, -0.03},
                                    vec3{-0.1, 0.15, 0.95}};
  const std::vector<vec3> tau = {{0.0, 0.0, 0.0}, {0.31, 0.42, 0.18}, {0.66, 0.13, 0.52}};
  set_cell(alat, cell);
  set_atoms(tau);
  set_coefficients(3);
  const x::pair_result p = x::xdm_pair_stage();
  const double e_direct = direct_energy();
  EXPECT_NEAR(p.e, e_direct, 1e-12 * std::abs(e_direct));
  EXPECT_NEAR(p.e6 + p.e8 + p.e10, p.e, 1e-14 * std::abs(p.e));
  EXPECT_LT(p.e6, 0.0);

  // Forces: -dE/dx by central differences of the pair energy (positions in bohr).
  const double h = 1e-5;
  double fmax = 0.0, ferr = 0.0;
  for (int a = 1; a <= 3; ++a)
    for (int c = 1; c <= 3; ++c) {
      const double t0 = ions_base::tau(c, a);
      ions_base::tau(c, a) = t0 + h / alat;
      const double ep = x::xdm_pair_stage().e;
      ions_base::tau(c, a) = t0 - h / alat;
      const double em = x::xdm_pair_stage().e;
      ions_base::tau(c, a) = t0;
      const double fd = -(ep - em) / (2.0 * h);
      fmax = std::max(fmax, std::abs(p.f(c, a)));
      ferr = std::max(ferr, std::abs(fd - p.f(c, a)));
    }
  EXPECT_GT(fmax, 1e-4);
  EXPECT_LT(ferr, 1e-7 * fmax + 1e-11);
  double fsum[3] = {0, 0, 0};
  for (int a = 1; a <= 3; ++a)
    for (int c = 1; c <= 3; ++c) fsum[c - 1] += p.f(c, a);
  for (double s : fsum) EXPECT_LT(std::abs(s), 1e-12 * fmax);

  // Stress: -(1/omega) dE/d(eps) of symmetric strains applied to the cell and the positions.
  // A small strain, so that no image crosses the cut-off radius between the two energies.
  const double d = 1e-7;
  double smax = 0.0, serr = 0.0;
  for (int a = 1; a <= 3; ++a)
    for (int b = a; b <= 3; ++b) {
      double e[2];
      for (int sgn = 0; sgn < 2; ++sgn) {
        const double s = sgn == 0 ? d : -d;
        double eps[3][3] = {};
        eps[a - 1][b - 1] += 0.5 * s;
        eps[b - 1][a - 1] += 0.5 * s;
        auto strain = [&](const vec3& v) {
          vec3 w{};
          for (int i = 0; i < 3; ++i)
            w[i] = v[i] + eps[i][0] * v[0] + eps[i][1] * v[1] + eps[i][2] * v[2];
          return w;
        };
        set_cell(alat, {strain(cell[0]), strain(cell[1]), strain(cell[2])});
        std::vector<vec3> t2;
        for (const auto& t : tau) t2.push_back(strain(t));
        set_atoms(t2);
        e[sgn] = x::xdm_pair_stage().e;
      }
      set_cell(alat, cell);
      set_atoms(tau);
      const double fd = -(e[0] - e[1]) / (2.0 * d) / cell_base::omega;
      smax = std::max(smax, std::abs(p.sigma(a, b)));
      serr = std::max(serr, std::abs(fd - p.sigma(a, b)));
      EXPECT_NEAR(p.sigma(a, b), p.sigma(b, a), 1e-13 * std::abs(p.sigma(a, b)));
    }
  EXPECT_GT(smax, 1e-7);
  EXPECT_LT(serr, 1e-7 * smax);

  // A rigid translation changes nothing.
  std::vector<vec3> shifted;
  for (const auto& t : tau) shifted.push_back({t[0] + 0.37, t[1] - 0.21, t[2] + 1.4});
  set_atoms(shifted);
  const x::pair_result q = x::xdm_pair_stage();
  EXPECT_NEAR(q.e, p.e, 1e-12 * std::abs(p.e));
  for (int a = 1; a <= 3; ++a)
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(q.f(c, a), p.f(c, a), 1e-10 * fmax);
  set_atoms(tau);

  // One process alone gives the same numbers as the whole world.
  use_comm(MPI_COMM_SELF);
  const x::pair_result s = x::xdm_pair_stage();
  use_comm(MPI_COMM_WORLD);
  EXPECT_NEAR(s.e, p.e, 1e-13 * std::abs(p.e));
  for (int a = 1; a <= 3; ++a)
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(s.f(c, a), p.f(c, a), 1e-12 * fmax);
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) EXPECT_NEAR(s.sigma(a, b), p.sigma(a, b), 1e-12 * smax);
}

// Ten atoms over the processes (blocks 3, 3, 2, 2 on four): the world and one process alone
// give the same energy, forces and stress.
TEST_F(XdmPairs, TenAtomsOnAnyNumberOfProcesses) {
  set_cell(9.5, {vec3{1.0, 0.0, 0.1}, vec3{0.1, 1.05, 0.0}, vec3{0.0, -0.05, 0.98}});
  std::vector<vec3> tau;
  for (int a = 0; a < 10; ++a)
    tau.push_back({0.1 * a, 0.37 * a - std::floor(0.37 * a), 0.61 * a - std::floor(0.61 * a)});
  set_atoms(tau);
  set_coefficients(10);
  const x::pair_result p = x::xdm_pair_stage();
  use_comm(MPI_COMM_SELF);
  const x::pair_result s = x::xdm_pair_stage();
  use_comm(MPI_COMM_WORLD);
  EXPECT_NEAR(p.e, s.e, 1e-13 * std::abs(s.e));
  double fmax = 0.0;
  for (int a = 1; a <= 10; ++a)
    for (int c = 1; c <= 3; ++c) fmax = std::max(fmax, std::abs(s.f(c, a)));
  for (int a = 1; a <= 10; ++a)
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(p.f(c, a), s.f(c, a), 1e-12 * fmax);
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b)
      EXPECT_NEAR(p.sigma(a, b), s.sigma(a, b), 1e-12 * std::abs(s.sigma(1, 1)));
  EXPECT_NEAR(p.e, direct_energy(), 1e-12 * std::abs(p.e));
}

// One atom in the cell: only its images; zero force; energy and stress of the images.
TEST_F(XdmPairs, OneAtomInTheCell) {
  set_cell(9.0, {vec3{0.5, 0.5, 0.0}, vec3{0.0, 0.5, 0.5}, vec3{0.5, 0.0, 0.5}});
  set_atoms({{0.1, 0.2, 0.3}});
  set_coefficients(1);
  const x::pair_result p = x::xdm_pair_stage();
  const double e = direct_energy();
  EXPECT_NEAR(p.e, e, 1e-12 * std::abs(e));
  for (int c = 1; c <= 3; ++c) EXPECT_LT(std::abs(p.f(c, 1)), 1e-12 * std::abs(e));
  // Cubic symmetry of the fcc lattice: an isotropic stress, -(1/omega) dE/d(eps) of a uniform
  // dilation divided by three.
  EXPECT_NEAR(p.sigma(1, 1), p.sigma(2, 2), 1e-12 * std::abs(p.sigma(1, 1)));
  EXPECT_NEAR(p.sigma(1, 1), p.sigma(3, 3), 1e-12 * std::abs(p.sigma(1, 1)));
  EXPECT_LT(std::abs(p.sigma(1, 2)), 1e-10 * std::abs(p.sigma(1, 1)));
  const double d = 1e-6;
  double ed[2];
  for (int k = 0; k < 2; ++k) {
    const double s = 1.0 + (k == 0 ? d : -d);
    set_cell(9.0 * s, {vec3{0.5, 0.5, 0.0}, vec3{0.0, 0.5, 0.5}, vec3{0.5, 0.0, 0.5}});
    ed[k] = direct_energy();
  }
  set_cell(9.0, {vec3{0.5, 0.5, 0.0}, vec3{0.0, 0.5, 0.5}, vec3{0.5, 0.0, 0.5}});
  const double trace = -(ed[0] - ed[1]) / (2.0 * d) / cell_base::omega;
  EXPECT_NEAR(p.sigma(1, 1) + p.sigma(2, 2) + p.sigma(3, 3), trace, 1e-7 * std::abs(trace));
}

// The root of x exp(-2x/3)/(x - 2) = y on both branches, with the limits near the pole.
TEST_F(XdmPairs, BeckeRousselRoot) {
  const auto f = [](double x) { return x * std::exp(-2.0 * x / 3.0) / (x - 2.0); };
  // Reference root by bisection of the monotonic branch down to adjacent doubles.
  const auto bisect = [&](double y) {
    double lo = y > 0 ? 2.0 : 0.0, hi = y > 0 ? 200.0 : 2.0;
    for (int it = 0; it < 2000; ++it) {
      const double mid = 0.5 * (lo + hi);
      if (mid <= lo || mid >= hi) break;
      // f decreases on both branches.
      if ((mid == 2.0 ? (y > 0 ? 1e300 : -1e300) : f(mid)) > y) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return 0.5 * (lo + hi);
  };
  const double ys[] = {-1e12, -1e6, -250.0, -3.0,  -0.5134, -0.2, -1e-3, -1e-8,
                       1e-8,  1e-3, 0.1,    0.406, 0.5,     7.0,  1e4,   1e9};
  for (double y : ys) {
    SCOPED_TRACE(y);
    double xr = 0.0;
    ASSERT_TRUE(x::becke_roussel_x(y, xr));
    if (y > 0) {
      EXPECT_GT(xr, 2.0);
    } else {
      EXPECT_GE(xr, 0.0);
      EXPECT_LT(xr, 2.0);
    }
    const double ref = bisect(y);
    if (std::abs(ref - 2.0) > 1e-9) {
      // Exact to rounding: both roots are where the rounded f crosses y, a few ulps apart (Newton
      // stops at steps of 4 eps x); the relation holds to the conditioning of f at the root.
      EXPECT_NEAR(xr, ref, 8 * std::numeric_limits<double>::epsilon() * std::max(1.0, ref));
      const double cond = std::abs(xr / (xr - 2.0)) + 1.0 + xr;
      EXPECT_NEAR(f(xr), y, 1e-15 * cond * std::abs(y));
    } else {
      EXPECT_NEAR(xr, ref, 1e-10);  // the bracket alone, within 1e-10 of the pole
    }
  }
  // Beyond rounding distance from the pole the root is 2 itself.
  double xr = 0.0;
  EXPECT_TRUE(x::becke_roussel_x(-1e18, xr));
  EXPECT_EQ(xr, 2.0);
  EXPECT_TRUE(x::becke_roussel_x(std::numeric_limits<double>::infinity(), xr));
  EXPECT_EQ(xr, 2.0);
  EXPECT_FALSE(x::becke_roussel_x(std::numeric_limits<double>::quiet_NaN(), xr));
  try {
    x::becke_roussel_b(0.1, std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "energy_xdm");
  }
}

// The hole of b: on-top value -rho, curvature of its spherical average -Q with
// Q = (lap - 2 (tau - g^2 / (4 rho))) / 6, and a total of -1 electron.
TEST_F(XdmPairs, BeckeRousselHole) {
  struct point {
    double rho, tau, g, lap;
  };
  const point pts[] = {{0.3, 0.9, 0.4, -0.5},
                       {0.02, 0.05, 0.01, 0.3},
                       {1.5, 1.0, 3.0, 4.0},
                       {0.1, 0.5, 0.2, -3.0},
                       {5e-4, 1e-3, 1e-3, 1e-2}};
  for (const auto& q : pts) {
    const double Q = (q.lap - 2.0 * (q.tau - 0.25 * q.g * q.g / q.rho)) / 6.0;
    SCOPED_TRACE(Q);
    const double b = x::becke_roussel_b(q.rho, q.tau, q.g, q.lap);
    ASSERT_GT(b, 0.0);
    // The hole -(a^3 / 8 pi) exp(-a |r - b|) with a from the on-top condition and x = a b.
    double xr = 0.0;
    ASSERT_TRUE(x::becke_roussel_x(1.430019598074017 * std::pow(q.rho, 5.0 / 3.0) / Q, xr));
    const double a = xr / b;
    EXPECT_NEAR(std::pow(a, 3) * std::exp(-a * b) / (8.0 * pi), q.rho, 1e-10 * q.rho);
    // Spherical average around the reference point at distance u.
    auto avg = [&](double u) {
      const double s1 = std::abs(b - u), s2 = b + u;
      return -(a / (16.0 * pi * b * u)) *
             ((a * s1 + 1.0) * std::exp(-a * s1) - (a * s2 + 1.0) * std::exp(-a * s2));
    };
    // Curvature by Richardson extrapolation of -(avg(u) + rho) / u^2 = Q + O(u^2).
    const double u = 0.05 * std::min(b, 1.0 / a);
    auto curv = [&](double v) { return -(avg(v) + q.rho) / (v * v); };
    EXPECT_NEAR((4.0 * curv(0.5 * u) - curv(u)) / 3.0, Q, 1e-6 * std::abs(Q));
    // Normalization by Simpson's rule on u in [0, b + 40 / a].
    const int n = 20000;
    const double umax = b + 40.0 / a, du = umax / n;
    double sum = 0.0;
    for (int i = 1; i < n; ++i) {
      const double ui = i * du;
      sum += (i % 2 ? 4.0 : 2.0) * 4.0 * pi * ui * ui * avg(ui);
    }
    sum += 4.0 * pi * umax * umax * avg(umax);
    EXPECT_NEAR(sum * du / 3.0, -1.0, 1e-8);
  }
}

TEST_F(XdmPairs, AllocationAndAccessorFailures) {
  EXPECT_EQ(fatal_of_message([] { x::alloc_failed("  rhoae  "); }), "allocation failed: rhoae");
  // The accessors hand out nothing before an evaluation at the current geometry.
  set_atoms({{0.0, 0.0, 0.0}});
  set_cell(10.0, {vec3{1, 0, 0}, vec3{0, 1, 0}, vec3{0, 0, 1}});
  farray<double, 2> f(3, 1);
  EXPECT_EQ(fatal_of_message([&] { x::force_xdm(f.view(), 1); }),
            "no XDM evaluation at the current geometry (SCF not converged?)");
  EXPECT_EQ(fatal_of_message([] { (void)x::stress_xdm(); }),
            "no XDM evaluation at the current geometry (SCF not converged?)");
}
