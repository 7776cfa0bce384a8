// The Ewald third derivative against the central finite difference of the Ewald dynamical
// matrix (d2ionq) along frozen q = 0 patterns, at q = 0 and at q = X, for splittings the search
// finds and lower ones forced from outside (the low ones need more than 100 real-space
// vectors); the splitting search and its stop; the mode block of a pool. The G vectors are
// dealt out round-robin over the band group (all processes); the pool test gives every process
// a pool of its own.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "numeric/lattice_vectors.hpp"
#include "phonon/bare/dynmat0.hpp"
#include "phonon_tools/cubrix/d3ionq.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr double tpi = 2.0 * std::numbers::pi;

// A two-atom fcc cell (zinc-blende positions, unequal charges) with every G of |G|^2 <= gcutm.
struct ionic_cell {
  int nat = 2;
  double alat = 10.2;
  double omega = 0.0;
  double gcutm = 0.0;
  farray<double, 2> at{3, 3}, bg{3, 3}, tau{3, 2}, g;
  farray<double, 1> gg_arr;
  farray<int, 1> ityp{2};
  std::vector<double> zv{3.0, 5.0};
  int ngm = 0;

  // share: this process keeps every size-th G from G = 0 on (G = 0 stays on rank 0).
  explicit ionic_cell(double ecutrho, bool share = true) {
    const double a[3][3] = {{-0.5, 0.0, 0.5}, {0.0, 0.5, 0.5}, {-0.5, 0.5, 0.0}};
    const double b[3][3] = {{-1.0, -1.0, 1.0}, {1.0, 1.0, 1.0}, {-1.0, 1.0, -1.0}};
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        at(i, j) = a[j - 1][i - 1];
        bg(i, j) = b[j - 1][i - 1];
      }
    omega = alat * alat * alat / 4.0;
    // Off-symmetric positions so that no entry vanishes by symmetry.
    const double t[2][3] = {{0.01, -0.02, 0.03}, {0.26, 0.23, 0.27}};
    for (int na = 1; na <= 2; ++na)
      for (int i = 1; i <= 3; ++i) tau(i, na) = t[na - 1][i - 1];
    ityp(1) = 1;
    ityp(2) = 2;
    const double tpiba2 = (tpi / alat) * (tpi / alat);
    gcutm = ecutrho / tpiba2;
    std::vector<std::array<double, 4>> list;
    const int nmax = static_cast<int>(std::sqrt(gcutm)) + 2;
    for (int n1 = -nmax; n1 <= nmax; ++n1)
      for (int n2 = -nmax; n2 <= nmax; ++n2)
        for (int n3 = -nmax; n3 <= nmax; ++n3) {
          std::array<double, 4> v{};
          for (int i = 1; i <= 3; ++i) v[i - 1] = n1 * bg(i, 1) + n2 * bg(i, 2) + n3 * bg(i, 3);
          v[3] = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
          if (v[3] <= gcutm) list.push_back(v);
        }
    // G = 0 first, as the G list of the process that holds it.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& x, const auto& y) { return x[3] < y[3]; });
    if (share) {
      std::vector<std::array<double, 4>> mine;
      for (std::size_t ig = 0; ig < list.size(); ++ig)
        if (static_cast<int>(ig) % world_size() == world_rank()) mine.push_back(list[ig]);
      list.swap(mine);
    }
    ngm = static_cast<int>(list.size());
    g = farray<double, 2>(3, ngm);
    gg_arr = farray<double, 1>(ngm);
    for (int ig = 1; ig <= ngm; ++ig) {
      for (int i = 1; i <= 3; ++i) g(i, ig) = list[ig - 1][i - 1];
      gg_arr(ig) = list[ig - 1][3];
    }
  }

  // The Cartesian Ewald dynamical matrix at q (identity patterns) with the atoms at tau.
  farray<cplx, 2> dynmat(const std::array<double, 3>& q, const farray<double, 2>& pos) const {
    const int n = 3 * nat;
    farray<cplx, 2> u(n, n), dyn(n, n);
    for (int i = 1; i <= n; ++i) u(i, i) = 1.0;
    d2ionq(nat, 2, ityp.view(), zv, pos.view(), alat, omega, q, at.view(), bg.view(), g.view(),
           gg_arr.view(), ngm, gcutm, n, u.view(), dyn.view());
    return dyn;
  }

  // The third derivative with q = 0 patterns u0 (columns), identity patterns of q.
  farray<cplx, 3> d3(const std::array<double, 3>& q, const farray<cplx, 2>& u0, int first, int last,
                     double alpha_start) const {
    const int n = 3 * nat;
    farray<cplx, 2> u(n, n);
    for (int i = 1; i <= n; ++i) u(i, i) = 1.0;
    farray<bool, 1> q0mode(n);
    for (int i = 1; i <= n; ++i) q0mode(i) = true;
    farray<cplx, 3> t(n, n, n);
    d3ionq(nat, ityp.view(), zv, tau.view(), alat, omega, q, at.view(), bg.view(), g.view(), ngm,
           gcutm, n, u.view(), u0.view(), first, last, q0mode.view(), t.view(), alpha_start);
    return t;
  }
};

// Real frozen q = 0 patterns: two general ones and one moving a single atom.
farray<cplx, 2> frozen_patterns(int n) {
  farray<cplx, 2> u0(n, n);
  for (int i = 1; i <= n; ++i) {
    u0(i, 1) = 0.3 + 0.1 * i;
    u0(i, 2) = std::cos(1.7 * i);
  }
  u0(2, 3) = 1.0;
  return u0;
}

double max_abs_diff(const farray<cplx, 3>& x, const farray<cplx, 3>& y) {
  double m = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) m = std::max(m, std::abs(x.data()[i] - y.data()[i]));
  return m;
}

struct D3ionq : testing::Test {
  void SetUp() override {
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
    mp_pools::pool_cross_comm = MPI_COMM_SELF;
    mp_pools::npool = 1;
  }
  void TearDown() override {
    mp_bands::bgrp_comm = MPI_COMM_NULL;
    mp_pools::pool_cross_comm = MPI_COMM_NULL;
    mp_pools::npool = 1;
  }
};

}  // namespace

TEST_F(D3ionq, EqualsTheFiniteDifferenceOfTheEwaldDynamicalMatrix) {
  capture_unit6 out;
  const ionic_cell cell(60.0);
  const int n = 3 * cell.nat;
  const farray<cplx, 2> u0 = frozen_patterns(n);
  const double delta = 1e-4;  // bohr
  struct qcase {
    const char* name;
    std::array<double, 3> q;
  };
  for (const qcase& qc : {qcase{"Gamma", {0.0, 0.0, 0.0}}, qcase{"X", {1.0, 0.0, 0.0}}}) {
    SCOPED_TRACE(qc.name);
    const farray<cplx, 3> t = cell.d3(qc.q, u0, 1, n, 2.8);
    double scale = 0.0;
    for (int nu = 1; nu <= 3; ++nu) {
      farray<double, 2> plus = cell.tau, minus = cell.tau;
      for (int na = 1; na <= cell.nat; ++na)
        for (int i = 1; i <= 3; ++i) {
          const double du = delta / cell.alat * u0(3 * (na - 1) + i, nu).real();
          plus(i, na) += du;
          minus(i, na) -= du;
        }
      const farray<cplx, 2> dp = cell.dynmat(qc.q, plus), dm = cell.dynmat(qc.q, minus);
      for (int c = 1; c <= n; ++c)
        for (int b = 1; b <= n; ++b) {
          const cplx fd = (dp(b, c) - dm(b, c)) / (2.0 * delta);
          scale = std::max(scale, std::abs(fd));
          EXPECT_NEAR(std::abs(t(nu, b, c) - fd), 0.0, 1e-6)
              << "pattern " << nu << " entry " << b << "," << c << " d3 " << t(nu, b, c) << " fd "
              << fd;
        }
    }
    EXPECT_GT(scale, 1e-2);  // the derivative is not trivially zero
    // Rows beyond the selected patterns stay zero.
    for (int nu = 4; nu <= n; ++nu)
      for (int c = 1; c <= n; ++c)
        for (int b = 1; b <= n; ++b) EXPECT_EQ(t(nu, b, c), cplx(0.0));
  }
}

// The result does not depend on the splitting while the real-space list fits its 100 vectors;
// a splitting whose radius holds more stops rgen.
TEST_F(D3ionq, DoesNotDependOnTheSplittingAndStopsBeyond100RealSpaceVectors) {
  capture_unit6 out;
  const ionic_cell cell(60.0);
  const int n = 3 * cell.nat;
  farray<cplx, 2> u0(n, n);
  for (int i = 1; i <= n; ++i) u0(i, i) = 1.0;
  for (const std::array<double, 3>& q :
       {std::array<double, 3>{0.0, 0.0, 0.0}, std::array<double, 3>{1.0, 0.0, 0.0}}) {
    const farray<cplx, 3> ref = cell.d3(q, u0, 1, n, 2.8);
    for (double start : {0.4, 0.2}) {
      SCOPED_TRACE("alpha " + std::to_string(start));
      const double tpiba2 = (tpi / cell.alat) * (tpi / cell.alat);
      ASSERT_LT(start, d3ion_alpha(8.0, tpiba2, cell.gcutm));
      EXPECT_LT(max_abs_diff(cell.d3(q, u0, 1, n, start), ref), 1e-6);
    }
  }
  // At 0.05 the real-space radius holds well over 100 lattice vectors.
  const double rmax = 5.0 / (std::sqrt(0.05) * cell.alat);
  farray<double, 2> r(3, 2000);
  farray<double, 1> r2(2000);
  int nrm = 0;
  rgen(std::array<double, 3>{0.0, 0.0, 0.0}, rmax, 2000, cell.at.view(), cell.bg.view(), r.view(),
       r2.view(), nrm);
  EXPECT_GT(nrm, 150);
  const fatal_stop_info e = stop_of([&] { cell.d3({0.0, 0.0, 0.0}, u0, 1, n, 0.05); });
  EXPECT_EQ(e.routine, "rgen");
  EXPECT_EQ(e.message, "too many r-vectors");
}

TEST_F(D3ionq, SplittingSearchAndItsStop) {
  const double tpiba2 = (tpi / 10.2) * (tpi / 10.2);
  const double gcutm = 60.0 / tpiba2;
  const double alpha = d3ion_alpha(8.0, tpiba2, gcutm);
  auto bound = [&](double a) {
    return 2.0 * 64.0 * std::sqrt(2.0 * a / tpi) * std::erfc(std::sqrt(tpiba2 * gcutm / 4.0 / a));
  };
  EXPECT_LE(bound(alpha), 1e-9);
  EXPECT_GT(bound(alpha + 0.1), 1e-9);
  EXPECT_NEAR(std::fmod(2.8 - alpha + 1e-9, 0.1), 0.0, 1e-8);  // on the 0.1 ladder from 2.8
  // A smaller total charge stops the search earlier.
  EXPECT_GE(d3ion_alpha(1.0, tpiba2, gcutm), alpha);
  // A cut-off too small for any splitting.
  const fatal_stop_info e = stop_of([&] { d3ion_alpha(8.0, tpiba2, 0.01); });
  EXPECT_EQ(e.routine, "d3ion");
  EXPECT_EQ(e.message, "optimal alpha not found");
  EXPECT_EQ(e.code, 1);
}

TEST_F(D3ionq, PoolsComputeTheirModeBlocksAndSumThem) {
  capture_unit6 out;
  const ionic_cell cell(40.0, false);
  const int n = 3 * cell.nat;
  farray<cplx, 2> u0(n, n);
  for (int i = 1; i <= n; ++i) u0(i, i) = 1.0;
  const std::array<double, 3> q = {1.0, 0.0, 0.0};
  // Reference: one process, all rows.
  mp_bands::bgrp_comm = MPI_COMM_SELF;
  const farray<cplx, 3> all = cell.d3(q, u0, 1, n, 2.8);
  // Every process a pool (the full G list each), pool p the rows of its block.
  mp_pools::pool_cross_comm = MPI_COMM_WORLD;
  const int np = world_size(), me = world_rank();
  const int first = 1 + me * n / np, last = (me + 1) * n / np;
  const farray<cplx, 3> t = cell.d3(q, u0, first, last, 2.8);
  EXPECT_LT(max_abs_diff(t, all), 1e-12);
  // One process alone with a block leaves the other rows zero.
  mp_pools::pool_cross_comm = MPI_COMM_SELF;
  const farray<cplx, 3> b = cell.d3(q, u0, 2, 4, 2.8);
  for (int k = 1; k <= n; ++k)
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        if (i >= 2 && i <= 4)
          EXPECT_NEAR(std::abs(b(i, j, k) - all(i, j, k)), 0.0, 1e-12);
        else
          EXPECT_EQ(b(i, j, k), cplx(0.0));
      }
}
