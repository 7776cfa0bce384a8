// The exchange-correlation term of cubrix against the mixed second central difference of the
// landed local-density potential (the third derivative of E_xc along three model density
// changes), with a core charge and without; the conjugated middle index, the rows left out by
// q0mode, the order of the (collective) record reads, the guard of the kernel near zero
// density. The grid points are dealt out round-robin over the processes of the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <utility>
#include <vector>

#include "phonon/efield/d2mxc.hpp"
#include "phonon_tools/cubrix/d3_exc.hpp"
#include "tests/support/world.hpp"
#include "xc/funct.hpp"
#include "xc/xc_local.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr int n_total = 240;  // grid points of the model cell
constexpr double omega = 270.0;
constexpr int nmodes = 3;

// Model fields on the whole grid: a density from rs ~ 1.1 to ~ 2 (one branch of the correlation,
// whose second potential derivative jumps at rs = 1), a core charge, three density changes of
// different shapes.
double model_rho(int r) {
  const double x = 2.0 * std::numbers::pi * r / n_total;
  return 0.10 + 0.04 * std::sin(x) + 0.02 * std::cos(3.0 * x) + 0.01 * std::sin(5.0 * x + 0.3);
}
double model_core(int r) {
  const double x = 2.0 * std::numbers::pi * r / n_total;
  return 0.05 * std::exp(-8.0 * (1.0 - std::cos(x)));
}
double model_drho(int mode, int r) {
  const double x = 2.0 * std::numbers::pi * r / n_total;
  switch (mode) {
    case 1:
      return std::cos(x) + 0.3;
    case 2:
      return std::sin(2.0 * x) - 0.2 * std::cos(x);
    default:
      return 0.5 * std::cos(4.0 * x + 0.7) + std::sin(x);
  }
}

class D3Exc : public testing::Test {
 protected:
  int iexch = 0, icorr = 0, igcx = 0, igcc = 0;
  std::vector<int> mine;  // the grid points (1 .. n_total) of this process
  void SetUp() override {
    iexch = funct::iexch, icorr = funct::icorr, igcx = funct::igcx, igcc = funct::igcc;
    funct::iexch = 1, funct::icorr = 1, funct::igcx = 0, funct::igcc = 0;
    for (int r = 1; r <= n_total; ++r)
      if ((r - 1) % world_size() == world_rank()) mine.push_back(r);
  }
  void TearDown() override {
    funct::iexch = iexch, funct::icorr = icorr, funct::igcx = igcx, funct::igcc = igcc;
  }
  long nloc() const { return static_cast<long>(mine.size()); }

  // The local part of a field.
  template <class F>
  farray<double, 1> local(F field) const {
    farray<double, 1> a(nloc());
    for (long i = 1; i <= nloc(); ++i) a(i) = field(mine[i - 1]);
    return a;
  }

  // v_xc (Ry) at the density of every point, summed against w: Omega/N sum_r v(rho_t) w.
  double potential_sum(const std::vector<double>& rho_t, int wmode) const {
    double s = 0.0;
    for (int r = 1; r <= n_total; ++r) {
      double ex = 0, ec = 0, vx = 0, vc = 0;
      xc(rho_t[r - 1], ex, ec, vx, vc);
      s += 2.0 * (vx + vc) * model_drho(wmode, r);
    }
    return omega / n_total * s;
  }

  // Mixed central difference of step h of
  // g(e1, e2) = Omega/N sum_r v_xc(rho + core + e1 drho_a + e2 drho_b) drho_c.
  double mixed_difference(int a, int b, int c, bool core, double h) const {
    double g[2][2];
    for (int s1 = 0; s1 < 2; ++s1)
      for (int s2 = 0; s2 < 2; ++s2) {
        std::vector<double> rho_t(n_total);
        const double e1 = s1 == 0 ? h : -h, e2 = s2 == 0 ? h : -h;
        for (int r = 1; r <= n_total; ++r)
          rho_t[r - 1] = model_rho(r) + (core ? model_core(r) : 0.0) + e1 * model_drho(a, r) +
                         e2 * model_drho(b, r);
        g[s1][s2] = potential_sum(rho_t, c);
      }
    return (g[0][0] - g[0][1] - g[1][0] + g[1][1]) / (4.0 * h * h);
  }
  // d^2 g / (de1 de2) at 0: Richardson extrapolation of two steps (error O(h^4)).
  double finite_difference(int a, int b, int c, bool core) const {
    const double h = 2.0e-4;
    return (4.0 * mixed_difference(a, b, c, core, h / 2) - mixed_difference(a, b, c, core, h)) /
           3.0;
  }

  // Reader of the local part of the model change `rec`, times phase[rec]; logs the calls.
  drho_reader reader(std::vector<cplx> phase, char tag, std::vector<std::pair<char, int>>* log) {
    return [this, phase, tag, log](int rec, std::span<cplx> d) {
      EXPECT_EQ(static_cast<long>(d.size()), nloc());
      for (long i = 0; i < nloc(); ++i) d[i] = phase[rec - 1] * model_drho(rec, mine[i]);
      if (log) log->emplace_back(tag, rec);
    };
  }

  farray<cplx, 3> tensor(bool core, std::vector<cplx> phase0, std::vector<cplx> phase,
                         const farray<bool, 1>& q0mode,
                         std::vector<std::pair<char, int>>* log = nullptr) {
    auto rho = local(model_rho);
    farray<double, 1> rc = core ? local(model_core) : farray<double, 1>(0);
    farray<double, 1> f(nloc());
    d3_exc_kernel(rho.view(), rc.view(), f.view());
    farray<cplx, 3> t(nmodes, nmodes, nmodes);
    d3_exc_tensor(f.view(), q0mode.view(), nmodes, omega, n_total, reader(phase0, '0', log),
                  reader(phase, 'q', log), world_size() > 1 ? MPI_COMM_WORLD : MPI_COMM_NULL,
                  t.view());
    return t;
  }
};

farray<bool, 1> all_modes() {
  farray<bool, 1> q(nmodes);
  q.fill(true);
  return q;
}

TEST_F(D3Exc, ThirdDerivativeOfExcByFiniteDifferences) {
  const std::vector<cplx> one(nmodes, 1.0);
  for (bool core : {false, true}) {
    const auto t = tensor(core, one, one, all_modes());
    for (int a = 1; a <= nmodes; ++a)
      for (int b = 1; b <= nmodes; ++b)
        for (int c = 1; c <= nmodes; ++c) {
          const double fd = finite_difference(a, b, c, core);
          EXPECT_NEAR(t(a, b, c).real(), fd, 2e-6 * std::abs(fd) + 1e-9)
              << "core " << core << " (" << a << "," << b << "," << c << ")";
          EXPECT_NEAR(t(a, b, c).imag(), 0.0, 1e-12);
          // Real densities: symmetric under every permutation.
          EXPECT_NEAR(t(a, b, c).real(), t(c, a, b).real(), 1e-12 * std::abs(fd));
          EXPECT_NEAR(t(a, b, c).real(), t(b, a, c).real(), 1e-12 * std::abs(fd));
        }
    // The core charge changes the kernel: the two tensors differ.
    if (core) {
      const auto v = tensor(false, one, one, all_modes());
      EXPECT_GT(std::abs(t(1, 1, 1) - v(1, 1, 1)), 1e-3 * std::abs(v(1, 1, 1)));
    }
  }
}

TEST_F(D3Exc, MiddleIndexConjugatedAndRowsOfQ0mode) {
  const std::vector<cplx> one(nmodes, 1.0);
  const auto ref = tensor(false, one, one, all_modes());
  // Phases on the q densities: exp(i p_mu) enters conjugated, exp(i p_tau) as is.
  const std::vector<cplx> phase{std::polar(1.0, 0.4), std::polar(1.0, -1.1), std::polar(1.0, 2.0)};
  const std::vector<cplx> phase0{std::polar(1.0, 0.9), 1.0, std::polar(1.0, -0.3)};
  farray<bool, 1> q0(nmodes);
  q0.fill(true);
  q0(2) = false;
  std::vector<std::pair<char, int>> log;
  const auto t = tensor(false, phase0, phase, q0, &log);
  for (int a = 1; a <= nmodes; ++a)
    for (int b = 1; b <= nmodes; ++b)
      for (int c = 1; c <= nmodes; ++c) {
        const cplx expect =
            a == 2 ? cplx(0.0)
                   : phase0[a - 1] * std::conj(phase[b - 1]) * phase[c - 1] * ref(a, b, c);
        EXPECT_NEAR(std::abs(t(a, b, c) - expect), 0.0, 1e-12 * std::abs(ref(a, b, c)) + 1e-15)
            << a << b << c;
      }
  // Reads: for each row of q0mode the q = 0 record, then for each mu its record followed by
  // every tau record.
  std::vector<std::pair<char, int>> expect;
  for (int nu : {1, 3}) {
    expect.emplace_back('0', nu);
    for (int mu = 1; mu <= nmodes; ++mu) {
      expect.emplace_back('q', mu);
      for (int tau = 1; tau <= nmodes; ++tau) expect.emplace_back('q', tau);
    }
  }
  EXPECT_EQ(log, expect);
}

TEST_F(D3Exc, KernelOddAndZeroNearZeroDensity) {
  farray<double, 1> rho(6), core(6), f(6);
  const double v[6] = {0.05, -0.05, 1e-31, -1e-31, 0.3, -0.2};
  const double c[6] = {0.01, -0.01, 0.0, 0.0, -0.3, 0.1};
  for (int i = 1; i <= 6; ++i) rho(i) = v[i - 1], core(i) = c[i - 1];
  d3_exc_kernel(rho.view(), core.view(), f.view());
  EXPECT_DOUBLE_EQ(f(1), d2mxc(0.06));
  EXPECT_DOUBLE_EQ(f(2), -d2mxc(0.06));
  EXPECT_EQ(f(3), 0.0);
  EXPECT_EQ(f(4), 0.0);
  EXPECT_EQ(f(5), 0.0);  // valence and core cancel
  EXPECT_DOUBLE_EQ(f(6), -d2mxc(0.1));
  farray<double, 1> none(0);
  d3_exc_kernel(rho.view(), none.view(), f.view());
  EXPECT_DOUBLE_EQ(f(1), d2mxc(0.05));
  EXPECT_DOUBLE_EQ(f(5), d2mxc(0.3));
}

}  // namespace
