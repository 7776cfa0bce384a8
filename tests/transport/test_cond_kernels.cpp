// The kernels of the slab matching and of the lead eigenproblem against independent truths: the
// Bessel functions against scipy, the z integration rules against Gauss-Legendre quadrature of
// the same sub-slice functions, the reduced pencil of compbs_2 against scipy.linalg.eig on a pencil
// with zero rows in B (and the rebuilt solutions against A x = lambda B x), and a table of Bloch
// factors and currents through kbloch and jbloch.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/fatal_capture.hpp"
#include "../support/plot_reader.hpp"
#include "structure/cell_base.hpp"
#include "transport/bloch_states.hpp"
#include "transport/cond_state.hpp"
#include "transport/lead_eigen.hpp"
#include "transport/scatter_forw.hpp"

namespace {

using namespace sorvane;
namespace cs = cond_state;
using cplx = std::complex<double>;

const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

std::string oracle(const std::string& args) {
  const std::string script =
      std::string(SORVANE_TEST_DATA) + "/../transport/cond_kernels_oracle.py";
  FILE* p = popen((test_python() + " '" + script + "' " + args).c_str(), "r");
  std::string text;
  if (!p) return text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << "python3 with scipy is needed for the reference";
  return text;
}

TEST(CondKernels, BesselFunctionsEqualScipy) {
  std::vector<double> xs;
  for (double x = 0.0; x <= 30.0; x += 0.37) xs.push_back(x);
  xs.push_back(7.999999);
  xs.push_back(8.0);
  for (int n : {0, 1, 2, 3, 5}) {
    std::ostringstream args;
    args.precision(17);
    args << "bessel " << n;
    for (double x : xs) args << ' ' << x;
    std::istringstream in(oracle(args.str()));
    for (double x : xs) {
      double want = 0.0;
      ASSERT_TRUE(in >> want);
      const double got = n == 0   ? cond_scatter::bessj0(x)
                         : n == 1 ? cond_scatter::bessj1(x)
                                  : cond_scatter::bessj(n, x);
      EXPECT_NEAR(got, want, 1e-7) << "J_" << n << "(" << x << ")";
    }
  }
  EXPECT_EQ(cond_scatter::bessj(2, 0.0), 0.0);
}

// Gauss-Legendre nodes and weights on [0, 1].
void gauss(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(n, 0.0);
  w.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    double t = std::cos(M_PI * (i + 0.75) / (n + 0.5));
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = t;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * t * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      const double dp = n * (t * p1 - p0) / (t * t - 1.0);
      const double dt = p1 / dp;
      t -= dt;
      if (std::abs(dt) < 1e-16) break;
    }
    double p0 = 1.0, p1 = t;
    for (int k = 2; k <= n; ++k) {
      const double p2 = ((2 * k - 1) * t * p1 - (k - 1) * p0) / k;
      p0 = p1;
      p1 = p2;
    }
    const double dp = n * (t * p1 - p0) / (t * t - 1.0);
    x[i] = 0.5 * (1.0 - t);
    w[i] = 1.0 / ((1.0 - t * t) * dp * dp);
  }
}

// Propagating, evanescent, complex and vanishing wave numbers (2 pi/alat).
TEST(CondKernels, IntegrationRulesEqualQuadrature) {
  const int nz = 11;
  const double tpiba = 2.0 * M_PI / 9.0, d = 0.13, h = d / nz, hb = h * 2.0 * M_PI / tpiba;
  std::vector<cplx> f(nz), fb(nz);
  for (int j = 0; j < nz; ++j) {
    f[j] = cplx(std::sin(1.3 * j + 0.2), 0.4 * std::cos(0.7 * j));
    fb[j] = cplx(0.3 + 0.1 * j, -std::sin(0.5 * j));
  }
  std::vector<double> gx, gw;
  gauss(24, gx, gw);
  const cplx im(0.0, 1.0);
  for (cplx k : {cplx(0.7, 0.0), cplx(0.0, 1.9), cplx(0.4, 0.3), cplx(0.0, 0.0), cplx(3e-9, 0.0)}) {
    const cplx kap = tpiba * k;
    std::vector<cplx> ep(nz), em(nz), cl(nz), cr(nz);
    for (int j = 0; j < nz; ++j) {
      ep[j] = std::exp(im * 2.0 * M_PI * k * double(j + 1) * h);
      em[j] = std::exp(-im * 2.0 * M_PI * k * double(j + 1) * h);
    }
    cond_scatter::setint(fb.data(), cl.data(), cr.data(), ep.data(), em.data(), nz);
    const double db = d * 2.0 * M_PI / tpiba;
    for (int s : {1, -1}) {
      cplx want = 0.0;
      for (int j = 0; j < nz; ++j)
        for (std::size_t q = 0; q < gx.size(); ++q) {
          const double zz = (j + gx[q]) * hb;
          want += gw[q] * hb * std::conj(f[j]) *
                  std::exp(im * double(s) * kap * (s > 0 ? zz : zz - db));
        }
      const cplx got = cond_scatter::int1d(f.data(), k, d, h, nz, tpiba, s);
      // Below |k| = 1e-8 the rule takes the k -> 0 limit, off by O(kappa d).
      const double tol = 1e-11 + 10.0 * std::abs(kap) * db;
      EXPECT_LT(std::abs(got - want), tol * std::max(1.0, std::abs(want)))
          << "k " << k << " s " << s;
    }
    // The double integral: pairs of sub-slices, the diagonal ones split along Z = Z'.
    cplx want = 0.0;
    for (int i = 0; i < nz; ++i)
      for (int j = 0; j < nz; ++j) {
        cplx part = 0.0;
        for (std::size_t p = 0; p < gx.size(); ++p)
          for (std::size_t q = 0; q < gx.size(); ++q) {
            if (i != j) {
              const double z1 = (i + gx[p]) * hb, z2 = (j + gx[q]) * hb;
              part += gw[p] * gw[q] * hb * hb * std::exp(im * kap * std::abs(z1 - z2));
            } else {  // 2 x the triangle z2 < z1
              const double z1 = gx[p] * hb, z2 = gx[q] * z1;
              part += 2.0 * gw[p] * gw[q] * hb * z1 * std::exp(im * kap * (z1 - z2));
            }
          }
        want += std::conj(f[i]) * part * fb[j];
      }
    const cplx got = cond_scatter::int2d(f.data(), fb.data(), cl.data(), cr.data(), ep.data(),
                                         em.data(), k, h, tpiba, nz);
    EXPECT_LT(std::abs(got - want), 1e-10 * std::max(1.0, std::abs(want))) << "k " << k;
  }
}

// A pencil of the lead's form: n2d = 2, nc = 1, two inner unknowns whose rows of B are zero.
TEST(CondKernels, ReducedPencilEqualsScipy) {
  const int n2d = 2, nc = 1, ni = 2, no = 2 * nc + ni, dim = 2 * n2d + no, nt = 2 * (n2d + nc);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  farray<cplx, 2> a(dim, dim), b(dim, dim), x(dim, nt);
  for (int j = 1; j <= dim; ++j)
    for (int i = 1; i <= dim; ++i) {
      a(i, j) = cplx(u(gen), u(gen));
      const bool inner = i > 2 * n2d + nc && i <= 2 * n2d + nc + ni;
      b(i, j) = inner ? cplx(0.0) : cplx(u(gen), u(gen));
    }
  for (int i = 1; i <= dim; ++i) a(i, i) += 2.0;
  const farray<cplx, 2> a0 = a, b0 = b;
  const std::string file = "cond_pencil.txt";
  {
    std::ofstream out(file);
    out.precision(17);
    out << dim << ' ' << 0 << '\n';
    for (const farray<cplx, 2>* m : {&a, &b})
      for (int i = 1; i <= dim; ++i)
        for (int j = 1; j <= dim; ++j) out << (*m)(i, j).real() << ' ' << (*m)(i, j).imag() << '\n';
  }
  cs::delgep = 0.0;
  std::vector<cplx> lam(nt);
  cond_lead::compbs_2(nc, no, n2d, nt, a, b, x, lam.data());
  cs::delgep = 5.0e-10;
  for (int j = 1; j <= dim; ++j)
    for (int i = 1; i <= dim; ++i) {
      EXPECT_EQ(a(i, j), a0(i, j));
      EXPECT_EQ(b(i, j), b0(i, j));
    }
  std::istringstream in(oracle("pencil " + file));
  std::vector<cplx> want;
  double re = 0.0, imv = 0.0;
  while (in >> re >> imv) want.emplace_back(re, imv);
  ASSERT_EQ(static_cast<int>(want.size()), nt);
  std::vector<bool> used(nt, false);
  for (int n = 0; n < nt; ++n) {
    int best = -1;
    for (int m = 0; m < nt; ++m)
      if (!used[m] && (best < 0 || std::abs(want[m] - lam[n]) < std::abs(want[best] - lam[n])))
        best = m;
    used[best] = true;
    EXPECT_LT(std::abs(want[best] - lam[n]), 1e-9 * std::max(1.0, std::abs(want[best])));
    // The rebuilt solution, inner unknowns included, solves the full pencil.
    double res = 0.0, nx = 0.0;
    for (int i = 1; i <= dim; ++i) {
      cplx r = 0.0;
      for (int j = 1; j <= dim; ++j) r += (a0(i, j) - lam[n] * b0(i, j)) * x(j, n + 1);
      res = std::max(res, std::abs(r));
      nx = std::max(nx, std::abs(x(i, n + 1)));
    }
    EXPECT_LT(res, 1e-10 * nx * std::max(1.0, std::abs(lam[n]))) << "solution " << n + 1;
  }
  if (!HasFailure()) std::remove(file.c_str());
}

TEST(CondKernels, InfiniteEigenvaluesAreEvanescent) {
  // B singular in one direction: one eigenvalue is infinite and becomes a huge Bloch factor.
  cs::delgep = 0.0;
  cplx a[4] = {2.0, 0.0, 0.0, 3.0}, b[4] = {1.0, 0.0, 0.0, 0.0}, e[2], v[4];
  cond_lead::gep_x(2, a, b, e, v);
  cs::delgep = 5.0e-10;
  const int inf = std::abs(e[0]) > std::abs(e[1]) ? 0 : 1;
  EXPECT_NEAR(std::abs(e[1 - inf] - 2.0), 0.0, 1e-12);
  EXPECT_GE(std::abs(e[inf]), cond_lead::infinite_lambda * 0.999);
  cond_bloch::kbloch(2, e);
  EXPECT_LT(e[inf].imag(), -10.0);
  EXPECT_TRUE(std::isfinite(e[inf].real()));
}

// The Fourier-Bessel transform of Gaussian projectors (l = 0, 1, 2) at the sub-slice heights of a
// slab through the sphere centre and of one cut by the sphere surface, against a polar quadrature.
TEST(CondKernels, FourierBesselTransformEqualsQuadrature) {
  const double alat = 10.0, rl = 0.5, dr = 0.002;
  cell_base::alat = alat;
  cell_base::tpiba = 2.0 * M_PI / alat;
  cs::sarea = 90.0;
  cs::nz1 = 11;
  const double q[4][2] = {{0.0, 0.0}, {0.3, 0.0}, {-0.2, 0.5}, {0.7, -0.4}};  // 2 pi/alat
  cs::ngper = cs::ngpsh = 4;
  cs::gper.allocate(2, 4);
  cs::ninsh.allocate(4);
  cs::gnsh.allocate(4);
  for (int g = 1; g <= 4; ++g) {
    cs::gper(1, g) = q[g - 1][0];
    cs::gper(2, g) = q[g - 1][1];
    cs::ninsh(g) = 1;
    cs::gnsh(g) = cell_base::tpiba * std::hypot(q[g - 1][0], q[g - 1][1]);
  }
  std::vector<double> r(cs::ndmx), rab(cs::ndmx, dr), beta(cs::ndmx);
  for (int i = 0; i < cs::ndmx; ++i) r[i] = (i + 1) * dr;
  struct slab {
    double z0, d, zc, rc;
  };
  for (int l = 0; l <= 2; ++l)
    for (const slab& sl : {slab{0.0, 0.1, 0.05, 0.5}, slab{0.4, 0.1, 0.0, 0.45}}) {
      for (int i = 0; i < cs::ndmx; ++i)
        beta[i] = r[i] * std::pow(r[i], l) * std::exp(-r[i] * r[i] / (2 * rl * rl));
      farray<cplx, 3> wfb(cs::nz1, cs::ngper, 5);
      const int tb[4] = {1, 1, l, 1};
      const double tn[4] = {0.01, -0.02, sl.zc, sl.rc};
      cond_scatter::four(wfb, sl.z0, sl.d, tb, tn, r.data(), rab.data(), beta.data());
      std::ostringstream args;
      args.precision(17);
      args << "four " << l << ' ' << rl << ' ' << sl.rc * alat << ' ' << cs::sarea << ' '
           << cs::nz1;
      for (int j = 1; j <= cs::nz1; ++j)
        args << ' ' << alat * (sl.z0 + (j - 0.5) * sl.d / cs::nz1 - sl.zc);
      args << " 4";
      for (auto& g : q) args << ' ' << cell_base::tpiba * g[0] << ' ' << cell_base::tpiba * g[1];
      std::istringstream in(oracle(args.str()));
      int outside = 0;
      for (int j = 1; j <= cs::nz1; ++j)
        for (int g = 1; g <= 4; ++g)
          for (int m = 1; m <= 2 * l + 1; ++m) {
            double re = 0.0, imv = 0.0;
            ASSERT_TRUE(in >> re >> imv);
            EXPECT_LT(std::abs(wfb(j, g, m) - cplx(re, imv)), 1e-6)
                << "l " << l << " height " << j << " g " << g << " m " << m;
            if (re == 0.0 && imv == 0.0) ++outside;
          }
      if (sl.z0 > 0.0) {
        EXPECT_GT(outside, 0) << "the cut slab has heights outside the sphere";
      }
    }
  cs::gper.deallocate();
  cs::ninsh.deallocate();
  cs::gnsh.deallocate();
  const int tb[4] = {1, 1, 3, 1};
  const double tn[4] = {0.0, 0.0, 0.0, 0.1};
  farray<cplx, 3> wfb(cs::nz1, 1, 5);
  const fatal_stop_info stop =
      stop_of([&] { cond_scatter::four(wfb, 0.0, 0.1, tb, tn, nullptr, nullptr, nullptr); });
  EXPECT_NE(stop.message.find("ls not programmed"), std::string::npos);
}

TEST(CondKernels, BlochFactorsToWaveNumbers) {
  struct row {
    cplx lambda, k;
  };
  const double tiny = 1e-9;
  const row table[] = {
      {1.0, 0.0},
      {-1.0, 0.5},
      {std::polar(1.0, -(M_PI - tiny)), cplx(-0.5 + tiny / (2 * M_PI), 0.0)},
      {std::polar(1.0, 0.4 * 2 * M_PI), cplx(0.4, 0.0)},
      {std::polar(0.5, 0.1 * 2 * M_PI), cplx(0.1, std::log(2.0) / (2 * M_PI))},
      {std::polar(3.0, -0.2 * 2 * M_PI), cplx(-0.2, -std::log(3.0) / (2 * M_PI))},
  };
  for (const row& r : table) {
    cplx k = r.lambda;
    cond_bloch::kbloch(1, &k);
    EXPECT_NEAR(k.real(), r.k.real(), 1e-12) << "lambda " << r.lambda;
    EXPECT_NEAR(k.imag(), r.k.imag(), 1e-12) << "lambda " << r.lambda;
  }
}

// States of a cell without orbitals given by their boundary data: state n is the plane wave g(n)
// with value 1 and derivative i kap(n), so that its current is 2 kap sarea.
struct states {
  int n2d, nt;
  farray<cplx, 2> kfun, kfund, x, empty;
  std::vector<cplx> kval;
  states(int n2d_, const std::vector<int>& g, const std::vector<cplx>& kap,
         const std::vector<cplx>& k)
      : n2d(n2d_),
        nt(static_cast<int>(g.size())),
        kfun(n2d_, nt),
        kfund(n2d_, nt),
        x(2 * n2d_, nt),
        kval(k) {
    x.fill(0.0);
    for (int n = 1; n <= nt; ++n) {
      kfun(g[n - 1], n) = 1.0;
      kfund(g[n - 1], n) = cplx(0.0, 1.0) * kap[n - 1];
      x(n, n) = 1.0;
    }
  }
  int run() {
    return cond_bloch::jbloch(nt, n2d, 0, 0, 0, kfun, kfund, x, kval.data(), empty, empty, 1);
  }
  int source(int place) const {  // the input state now at place
    for (int n = 1; n <= 2 * n2d; ++n)
      if (std::abs(x(n, place)) > 1e-12) return n;
    return 0;
  }
};

TEST(CondKernels, BlochStatesLandInOrder) {
  cs::sarea = 2.0;
  // Places: right-going 1..ntot (propagating first), left-going ntot+1..2 ntot.
  {  // One channel, an evanescent pair; |Im k| = 1e-4 counts as propagating.
    states s(2, {1, 1, 2, 2}, {0.5, -0.5, cplx(0, 0.8), cplx(0, -0.8)},
             {cplx(-0.3, 1e-4), cplx(0.3, -1e-4), cplx(0.0, 0.4), cplx(0.0, -0.4)});
    EXPECT_EQ(s.run(), 1);
    EXPECT_EQ(s.source(1), 1);
    EXPECT_EQ(s.source(2), 3);
    EXPECT_EQ(s.source(3), 2);
    EXPECT_EQ(s.source(4), 4);
    // Unit current: the column of a state of current 2 kap sarea is scaled by its inverse root.
    EXPECT_NEAR(std::abs(s.x(1, 1)), 1.0 / std::sqrt(2 * 0.5 * 2.0), 1e-12);
    EXPECT_NEAR(std::abs(s.x(2, 3)), 1.0 / std::sqrt(2 * 0.5 * 2.0), 1e-12);
    EXPECT_EQ(s.x(3, 2), 1.0);  // evanescent states keep their normalization
  }
  {  // Ties in |Re k|: among equal values the state placed later comes first.
    states s(2, {1, 1, 2, 2}, {1.0, -1.0, 2.0, -2.0},
             {cplx(0.2, 0.0), cplx(-0.2, 0.0), cplx(0.2, 0.0), cplx(-0.2, 0.0)});
    EXPECT_EQ(s.run(), 2);
    EXPECT_EQ(s.source(1), 3);
    EXPECT_EQ(s.source(2), 1);
    EXPECT_EQ(s.source(3), 2);
    EXPECT_EQ(s.source(4), 4);
  }
  {  // Sorted by |Re k| within each direction.
    states s(2, {1, 1, 2, 2}, {1.0, -1.0, 2.0, -2.0},
             {cplx(0.4, 0.0), cplx(-0.4, 0.0), cplx(-0.1, 0.0), cplx(0.1, 0.0)});
    EXPECT_EQ(s.run(), 2);
    EXPECT_EQ(s.source(1), 3);
    EXPECT_EQ(s.source(2), 1);
    EXPECT_EQ(s.source(3), 4);
    EXPECT_EQ(s.source(4), 2);
    EXPECT_NEAR(s.kval[0].real(), -0.1, 1e-15);
  }
  {  // A state of zero current is left-moving and keeps its normalization.
    states s(1, {1, 1}, {0.5, 0.0}, {cplx(0.1, 0.0), cplx(0.0, 0.0)});
    s.kfun(1, 2) = 0.0;  // no value and no derivative: J = diag(2 kap sarea, 0)
    EXPECT_EQ(s.run(), 1);
    EXPECT_EQ(s.source(1), 1);
    EXPECT_EQ(s.source(2), 2);
    EXPECT_EQ(s.x(2, 2), 1.0);
  }
  {  // No propagating state: the first half holds Im k > 0 in increasing index.
    states s(2, {1, 2, 1, 2}, {cplx(0, 1), cplx(0, -1), cplx(0, 2), cplx(0, -2)},
             {cplx(0.0, 0.2), cplx(0.0, -0.2), cplx(0.1, 0.5), cplx(0.1, -0.5)});
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(s.source(1), 1);
    EXPECT_EQ(s.source(2), 3);
    EXPECT_EQ(s.source(3), 2);
    EXPECT_EQ(s.source(4), 4);
  }
  {  // An odd number of propagating states cannot split into two halves: a clear stop.
    states s(2, {1, 1, 2, 2}, {1.0, -1.0, 2.0, cplx(0, 1)},
             {cplx(0.2, 0.0), cplx(-0.2, 0.0), cplx(0.3, 0.0), cplx(0.0, 0.3)});
    const fatal_stop_info stop = stop_of([&] { s.run(); });
    EXPECT_NE(stop.message.find("band edge"), std::string::npos) << stop.message;
  }
}

}  // namespace
