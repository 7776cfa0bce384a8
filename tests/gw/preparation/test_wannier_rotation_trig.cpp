// The helpers next to the localization: fast_sin, fast_cos and fast_atan from caller-built tables
// against the standard functions, within the bound of their fine step (d/2 for the sine and
// cosine, (pi/2)/2^21 + d/2 for the arctangent), on angles of every quadrant and several turns,
// exact at the table points, the bound shrinking with m; non-finite angles and bad tables.
// rotate_wannier on complex orthonormal columns: a random unitary rotation keeps them
// orthonormal, the result is the matrix product written out (both modes), and mode 1 with U
// followed by mode 0 with conj(U) gives the columns back.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/preparation/go_wannier.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::wannier_gw;

namespace {

using cplx = std::complex<double>;
constexpr double pi = std::numbers::pi;

struct mpi_environment : testing::Environment {
  void SetUp() override {
    int started = 0;
    MPI_Initialized(&started);
    if (!started) MPI_Init(nullptr, nullptr);
    mp_world::mp_world_start(MPI_COMM_WORLD);
    set_fatal_stop_handler(throwing_fatal_stop_handler);
  }
  void TearDown() override {
    mp_world::mp_world_end();
    MPI_Finalize();
  }
};
const auto* env = testing::AddGlobalTestEnvironment(new mpi_environment);

// The four tables of n coarse steps of pi/(2n) and m fine sub-steps, from the standard functions.
struct tables {
  std::vector<double> sc, cc, sf, cf;
  double fine = 0.0;
  tables(int n, int m) {
    const double h = 0.5 * pi / n;
    fine = h / m;
    for (int k = 0; k <= n; ++k) {
      sc.push_back(std::sin(k * h));
      cc.push_back(std::cos(k * h));
    }
    for (int l = 0; l <= m; ++l) {
      sf.push_back(std::sin(l * fine));
      cf.push_back(std::cos(l * fine));
    }
  }
  trig_tables view() const { return {sc, cc, sf, cf}; }
};

TEST(FastTrig, SineAndCosineWithinHalfTheFineStep) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> angle(-7.0 * pi, 7.0 * pi);
  std::vector<double> xs = {
      0.0,     0.5 * pi, pi,    1.5 * pi,         2.0 * pi,         -0.5 * pi,
      -pi,     1e-9,     -1e-9, 0.5 * pi - 1e-12, 0.5 * pi + 1e-12, pi - 1e-12,
      123.456, -98.7};
  for (int i = 0; i < 20000; ++i) xs.push_back(angle(gen));
  struct size_case {
    int n, m;
  };
  double previous = 1.0;
  for (const size_case sz : {size_case{4, 3}, size_case{32, 32}, size_case{64, 1000}}) {
    const tables t(sz.n, sz.m);
    const double bound = 0.5 * t.fine + 1e-14;
    double worst = 0.0;
    for (const double x : xs) {
      worst = std::max(worst, std::abs(fast_sin(x, t.view()) - std::sin(x)));
      worst = std::max(worst, std::abs(fast_cos(x, t.view()) - std::cos(x)));
    }
    EXPECT_LE(worst, bound) << "n " << sz.n << " m " << sz.m;
    // Nearest sub-step: the bound is reached to within a few percent by this many angles.
    EXPECT_GT(worst, 0.4 * t.fine) << "n " << sz.n << " m " << sz.m;
    EXPECT_LT(worst, previous);
    previous = worst;
    // At the table points, in every quadrant, the rule is exact up to rounding.
    double at_points = 0.0;
    for (int k = 0; k < sz.n; ++k)
      for (int l = 0; l <= sz.m; l += std::max(1, sz.m / 7))
        for (int q = -4; q <= 3; ++q) {
          const double x = k * 0.5 * pi / sz.n + l * t.fine + q * 0.5 * pi;
          at_points = std::max({at_points, std::abs(fast_sin(x, t.view()) - std::sin(x)),
                                std::abs(fast_cos(x, t.view()) - std::cos(x))});
        }
    EXPECT_LT(at_points, 1e-13) << "n " << sz.n << " m " << sz.m;
  }
}

TEST(FastTrig, ArctangentByBisection) {
  const tables t(64, 4096);
  const double bound = 0.5 * pi / (1 << 21) + 0.5 * t.fine + 1e-14;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> xs = {0.0, 1.0, -1.0, 1e-8, -1e-8, 1e8, -1e8, inf, -inf, 0.577, 1.732};
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-6.0, 6.0);
  for (int i = 0; i < 2000; ++i) xs.push_back(std::sinh(u(gen)));
  double worst = 0.0;
  for (const double x : xs) {
    const double a = fast_atan(x, t.view());
    worst = std::max(worst, std::abs(a - std::atan(x)));
    if (x != 0.0) EXPECT_EQ(std::signbit(a), std::signbit(x)) << x;
  }
  EXPECT_LE(worst, bound);
  EXPECT_TRUE(std::isnan(fast_atan(std::numeric_limits<double>::quiet_NaN(), t.view())));
  EXPECT_TRUE(std::isnan(fast_sin(inf, t.view())));
  EXPECT_TRUE(std::isnan(fast_cos(-inf, t.view())));
}

TEST(FastTrig, TablesOfTheWrongShapeStop) {
  const tables t(8, 4);
  trig_tables short_fine = t.view();
  short_fine.cos_fine = short_fine.cos_fine.first(3);
  trig_tables one_coarse = t.view();
  one_coarse.sin_coarse = one_coarse.sin_coarse.first(1);
  one_coarse.cos_coarse = one_coarse.cos_coarse.first(1);
  using function = double (*)(double, const trig_tables&);
  const std::pair<std::string, function> functions[] = {
      {"fast_sin", fast_sin}, {"fast_cos", fast_cos}, {"fast_atan", fast_atan}};
  for (const trig_tables& bad : {short_fine, one_coarse})
    for (const auto& [name, f] : functions) {
      const function call = f;
      const fatal_stop_info stop = stop_of([&] { call(0.3, bad); });
      EXPECT_EQ(stop.routine, name);
      EXPECT_NE(stop.message.find("tables"), std::string::npos) << stop.message;
    }
}

// A random unitary n x n matrix (Gram-Schmidt on complex Gaussian columns), column-major.
farray<cplx, 2> random_unitary(int n, std::mt19937& gen) {
  std::normal_distribution<double> normal;
  farray<cplx, 2> q(n, n);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) q(i, j) = cplx(normal(gen), normal(gen));
    for (int k = 1; k < j; ++k) {
      cplx d = 0.0;
      for (int i = 1; i <= n; ++i) d += std::conj(q(i, k)) * q(i, j);
      for (int i = 1; i <= n; ++i) q(i, j) -= d * q(i, k);
    }
    double norm = 0.0;
    for (int i = 1; i <= n; ++i) norm += std::norm(q(i, j));
    for (int i = 1; i <= n; ++i) q(i, j) /= std::sqrt(norm);
  }
  return q;
}

TEST(RotateWannier, UnitaryRotationOfComplexStates) {
  constexpr int nbnd = 6, npw = 23, npwx = 29;  // rows beyond npw stay as they are
  band_set::nbnd = nbnd;
  kpoint_basis::npw = npw;
  kpoint_basis::npwx = npwx;
  auto& evc = wavefunctions_module::evc;
  std::mt19937 gen(7);
  // Orthonormal columns: the first nbnd columns of a unitary npw x npw matrix.
  const farray<cplx, 2> v = random_unitary(npw, gen);
  evc = farray<cplx, 2>(npwx, nbnd);
  for (int j = 1; j <= nbnd; ++j) {
    for (int g = 1; g <= npw; ++g) evc(g, j) = v(g, j);
    for (int g = npw + 1; g <= npwx; ++g) evc(g, j) = cplx(100.0 + g, j);
  }
  const farray<cplx, 2> before = evc;
  const farray<cplx, 2> u = random_unitary(nbnd, gen);

  for (int mode : {0, 1}) {
    evc = before;
    rotate_wannier(u.view(), 0, mode);
    double err = 0.0, orth = 0.0, tail = 0.0;
    for (int j = 1; j <= nbnd; ++j) {
      for (int g = 1; g <= npw; ++g) {
        cplx s = 0.0;
        for (int k = 1; k <= nbnd; ++k) s += before(g, k) * (mode == 1 ? u(j, k) : u(k, j));
        err = std::max(err, std::abs(s - evc(g, j)));
      }
      for (int g = npw + 1; g <= npwx; ++g)
        tail = std::max(tail, std::abs(evc(g, j) - before(g, j)));
      for (int i = 1; i <= nbnd; ++i) {
        cplx s = 0.0;
        for (int g = 1; g <= npw; ++g) s += std::conj(evc(g, i)) * evc(g, j);
        orth = std::max(orth, std::abs(s - (i == j ? 1.0 : 0.0)));
      }
    }
    EXPECT_LT(err, 1e-13) << "mode " << mode;
    EXPECT_LT(orth, 1e-13) << "mode " << mode;
    EXPECT_EQ(tail, 0.0) << "mode " << mode;
  }

  // evc U^T conj(U) = evc (U^dagger U)^T = evc.
  farray<cplx, 2> u_conj(nbnd, nbnd);
  for (int j = 1; j <= nbnd; ++j)
    for (int i = 1; i <= nbnd; ++i) u_conj(i, j) = std::conj(u(i, j));
  evc = before;
  rotate_wannier(u.view(), 0, 1);
  rotate_wannier(u_conj.view(), 0, 0);
  double back = 0.0;
  for (int j = 1; j <= nbnd; ++j)
    for (int g = 1; g <= npw; ++g) back = std::max(back, std::abs(evc(g, j) - before(g, j)));
  EXPECT_LT(back, 1e-13);

  const farray<cplx, 2> small(nbnd - 1, nbnd - 1);
  const fatal_stop_info stop = stop_of([&] { rotate_wannier(small.view(), 0, 0); });
  EXPECT_EQ(stop.routine, "rotate_wannier");
  evc = farray<cplx, 2>();
}

}  // namespace
