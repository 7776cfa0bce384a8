// The Lanczos recursion of STEP 1 on model matrices against numpy: the chain of a random
// Hermitian H (numpy's Lanczos with full reorthogonalization), the chain in the metric of S^-1
// against the chain of S^-1/2 H S^-1/2, the inverse overlap of random projectors in the complex
// and the half-sphere (Gamma) forms against inv(S) psi, and the end of a chain whose Krylov space
// is exhausted (three distinct eigenvalues: the continued fraction equals the three Lorentzians).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/capture_unit6.hpp"
#include "../support/fatal_capture.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/continued_fraction.hpp"
#include "xray/lanczos.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::absorbix;

const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// numpy writes named blocks of numbers; complex values as pairs.
const char* numpy_models = R"PY(
import numpy as np
rng = np.random.default_rng(5)
n, nkb = 30, 6
def out(name, v):
    v = np.asarray(v).ravel(order="F")
    if np.iscomplexobj(v):
        v = np.column_stack([v.real, v.imag]).ravel()
    print(name, " ".join(repr(float(x)) for x in v))
def chain(h, v0, steps):
    v = np.zeros((len(v0), steps), dtype=complex); v[:, 0] = v0
    a = np.zeros(steps); b = np.zeros(steps)
    for k in range(steps):
        w = h @ v[:, k]
        a[k] = np.vdot(v[:, k], w).real
        for _ in range(2):
            w -= v[:, :k + 1] @ (v[:, :k + 1].conj().T @ w)
        b[k] = np.linalg.norm(w)
        if k + 1 < steps:
            v[:, k + 1] = w / b[k]
    return a, b
h = rng.standard_normal((n, n)) + 1j * rng.standard_normal((n, n)); h = 0.1 * (h + h.conj().T)
psi = rng.standard_normal(n) + 1j * rng.standard_normal(n); psi /= np.linalg.norm(psi)
out("h", h); out("psi", psi)
a, b = chain(h, psi, 12); out("a", a); out("b", b)
# Projectors and augmentation of two atoms (columns 1-4 and 5-6).
beta = 0.3 * (rng.standard_normal((n, nkb)) + 1j * rng.standard_normal((n, nkb)))
q = np.zeros((nkb, nkb))
q1 = rng.standard_normal((4, 4)); q[:4, :4] = 0.2 * (q1 @ q1.T)
q2 = rng.standard_normal((2, 2)); q[4:, 4:] = 0.2 * (q2 @ q2.T)
s = np.eye(n) + beta @ q @ beta.conj().T
out("beta", beta); out("q", q)
out("sm1psi", np.linalg.solve(s, psi))
ev, U = np.linalg.eigh(s)
assert ev.min() > 0
sh = U @ np.diag(ev ** -0.5) @ U.conj().T
x = np.linalg.cholesky(s) @ psi        # any vector with <x|S^-1|x> = 1
x /= np.sqrt(np.vdot(x, np.linalg.solve(s, x)).real)
out("x", x)
a2, b2 = chain(sh @ h @ sh, sh @ x, 12); out("a2", a2); out("b2", b2)
# Half-sphere vectors of a Gamma-only run: element 0 is G = 0 (real), the others stand for
# themselves and their conjugates at -G.
m = 12
bh = 0.3 * (rng.standard_normal((m, nkb)) + 1j * rng.standard_normal((m, nkb))); bh[0] = bh[0].real
ph = rng.standard_normal(m) + 1j * rng.standard_normal(m); ph[0] = ph[0].real
full = lambda v: np.concatenate([v, v[1:].conj()])
bf = np.array([full(bh[:, k]) for k in range(nkb)]).T
sf = np.eye(2 * m - 1) + bf @ q @ bf.conj().T
out("bh", bh); out("ph", ph)
out("sm1ph", np.linalg.solve(sf, full(ph))[:m])
)PY";

std::map<std::string, std::vector<double>>& models() {
  static std::map<std::string, std::vector<double>> t = [] {
    std::map<std::string, std::vector<double>> t;
    FILE* p = popen(("/usr/bin/python3 -c '" + std::string(numpy_models) + "'").c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p) return t;
    char buf[1 << 16];
    std::string text;
    while (std::size_t k = std::fread(buf, 1, sizeof buf, p)) text.append(buf, k);
    EXPECT_EQ(pclose(p), 0) << "python3 with numpy is needed for the reference";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream in(line);
      std::string name, w;
      in >> name;
      while (in >> w) t[name].push_back(std::stod(w));
    }
    return t;
  }();
  return t;
}

std::vector<cplx> complex_of(const std::string& name) {
  const auto& v = models()[name];
  std::vector<cplx> c(v.size() / 2);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = {v[2 * i], v[2 * i + 1]};
  return c;
}

constexpr int n = 30, nkb = 6;

// H, and S^-1 through the inverse overlap, as the operators of a chain.
struct model {
  std::vector<cplx> h = complex_of("h"), beta = complex_of("beta");
  std::vector<double> q = models()["q"];
  inverse_overlap sm1;
  std::vector<augmented_atom> atoms() const {
    std::vector<augmented_atom> at(2);
    at[0].first = 1, at[0].nh = 4, at[1].first = 5, at[1].nh = 2;
    for (auto& x : at) {
      x.q.allocate(x.nh, x.nh);
      for (int i = 1; i <= x.nh; ++i)
        for (int j = 1; j <= x.nh; ++j)
          x.q(i, j) = q[static_cast<std::size_t>((x.first + i - 2) + (x.first + j - 2) * nkb)];
    }
    return at;
  }
  chain_operators ops() {
    chain_operators o;
    o.n = n;
    o.h = [this](std::span<const cplx> in, std::span<cplx> res) {
      for (int i = 0; i < n; ++i) {
        res[i] = 0.0;
        for (int j = 0; j < n; ++j) res[i] += h[static_cast<std::size_t>(i + j * n)] * in[j];
      }
    };
    o.sm1 = [this](std::span<const cplx> in, std::span<cplx> res, bool recalc) {
      const fview<const cplx, 2> b(beta.data(), n, nkb);
      if (recalc) sm1.build(n, b, atoms());
      const fview<const cplx, 2> x(in.data(), n, 1);
      const fview<cplx, 2> y(res.data(), n, 1);
      sm1.apply(n, 1, b, x, y);
    };
    return o;
  }
};

chain_settings settings(int steps) {
  chain_settings s;
  s.xniter = steps;
  s.xcheck_conv = 1000;  // no test before the end
  s.xerror = 0.0;
  s.xnepoint = 50;
  s.xemin = -20.0, s.xemax = 20.0, s.xgamma = 1.0;
  return s;
}

TEST(Lanczos, ChainEqualsNumpysLanczos) {
  ASSERT_FALSE(models()["a"].empty());
  model m;
  std::vector<double> a(20, 7.0), b(20, 7.0);
  std::vector<cplx> psi = complex_of("psi");
  int ncalcv = -1;
  lanczos(a, b, psi, ncalcv, false, m.ops(), settings(12));
  EXPECT_EQ(ncalcv, 12);
  for (int k = 0; k < 12; ++k) {
    EXPECT_NEAR(a[k], models()["a"][k], 1e-12) << "a(" << k + 1 << ")";
    EXPECT_NEAR(b[k], models()["b"][k], 1e-12) << "b(" << k + 1 << ")";
  }
  for (int k = 12; k < 20; ++k) EXPECT_EQ(a[k], 0.0) << "a beyond the chain is zeroed";
}

TEST(Lanczos, UltrasoftChainIsTheChainOfTheSymmetrizedHamiltonian) {
  model m;
  std::vector<double> a(12), b(12);
  std::vector<cplx> x = complex_of("x");
  int ncalcv = 0;
  lanczos_uspp(a, b, x, ncalcv, false, m.ops(), settings(12));
  EXPECT_EQ(ncalcv, 12);
  for (int k = 0; k < 12; ++k) {
    EXPECT_NEAR(a[k], models()["a2"][k], 1e-12) << "a(" << k + 1 << ")";
    EXPECT_NEAR(b[k], models()["b2"][k], 1e-12) << "b(" << k + 1 << ")";
  }
}

TEST(Lanczos, InverseOverlapInTheComplexAndTheHalfSphereForms) {
  model m;
  // Complex form.
  std::vector<cplx> psi = complex_of("psi"), res(n);
  m.ops().sm1(psi, res, true);
  const auto want = complex_of("sm1psi");
  for (int i = 0; i < n; ++i) EXPECT_NEAR(std::abs(res[i] - want[i]), 0.0, 1e-12) << i;
  // Half-sphere form: the real products 2 Re(x^H y) less G = 0, as in a Gamma-only run.
  constexpr int mh = 12;
  std::vector<cplx> bh = complex_of("bh"), ph = complex_of("ph"), out(mh);
  inverse_overlap g;
  g.gamma = true;
  g.g0_here = true;
  const fview<const cplx, 2> bv(bh.data(), mh, nkb);
  g.build(mh, bv, m.atoms());
  g.apply(mh, 1, bv, fview<const cplx, 2>(ph.data(), mh, 1), fview<cplx, 2>(out.data(), mh, 1));
  const auto wanth = complex_of("sm1ph");
  for (int i = 0; i < mh; ++i) EXPECT_NEAR(std::abs(out[i] - wanth[i]), 0.0, 1e-12) << i;
}

TEST(Lanczos, ExhaustedKrylovSpaceEndsTheChainExactly) {
  // H = diag of three distinct levels, each twice: the Krylov space of psi has dimension 3.
  const double lev[6] = {-1.0, 0.5, 2.0, -1.0, 0.5, 2.0};
  const double amp[6] = {0.3, 0.4, 0.5, 0.4, 0.3, 0.5};
  chain_operators o;
  o.n = 6;
  o.h = [&](std::span<const cplx> in, std::span<cplx> res) {
    for (int i = 0; i < 6; ++i) res[i] = lev[i] * in[i];
  };
  std::vector<cplx> psi(6);
  double norm = 0.0;
  for (int i = 0; i < 6; ++i) norm += amp[i] * amp[i];
  for (int i = 0; i < 6; ++i) psi[i] = amp[i] / std::sqrt(norm);
  std::vector<double> a(10), b(10);
  int ncalcv = 0;
  capture_unit6 cap;
  lanczos(a, b, psi, ncalcv, false, o, settings(10));
  const std::string text = cap.text();
  EXPECT_NE(text.find("The Krylov space is exhausted at iter      3"), std::string::npos) << text;
  EXPECT_EQ(b[2], 0.0);
  EXPECT_EQ(ncalcv, 5);  // two zero levels after the three, so STEP 2's ncalcv - 1 holds them all
  // The spectrum STEP 2 evaluates equals the sum of the three Lorentzians.
  const double gamma = 0.05;
  for (double e = -2.0; e <= 3.0; e += 0.25) {
    double want = 0.0;
    for (int i = 0; i < 6; ++i)
      want += amp[i] * amp[i] / norm * gamma / ((lev[i] - e) * (lev[i] - e) + gamma * gamma);
    EXPECT_NEAR(continued_fraction(a, b, e, gamma, ncalcv - 1, false), want, 1e-12) << e;
  }
}

TEST(Lanczos, ConvergenceTestsAndTheShortestChain) {
  model m;
  std::vector<double> a(40), b(40);
  std::vector<cplx> psi = complex_of("psi");
  int ncalcv = 0;
  chain_settings s = settings(1);
  capture_unit6 cap;
  lanczos(a, b, psi, ncalcv, false, m.ops(), s);
  // One step: a(1) = <psi|H|psi>, the two closing lines report 1.
  EXPECT_EQ(ncalcv, 1);
  EXPECT_NEAR(a[0], models()["a"][0], 1e-12);
  const std::string one = cap.text();
  EXPECT_NE(one.find("!   XANES not converged after     1 iterations"), std::string::npos) << one;
  // Tests every 5 steps; a threshold no chain reaches runs to xniter.
  s = settings(30);
  s.xcheck_conv = 5;
  s.xerror = 1e-300;
  psi = complex_of("psi");
  capture_unit6 cap2;
  lanczos(a, b, psi, ncalcv, false, m.ops(), s);
  const std::string many = cap2.text();
  for (int i : {5, 10, 15, 20, 25})
    EXPECT_NE(many.find("|   Estimated error at iter " + std::string(i < 10 ? "     " : "    ") +
                        std::to_string(i)),
              std::string::npos)
        << many;
  EXPECT_EQ(ncalcv, 30);
  // A generous threshold converges at the first test after the profile one.
  s.xerror = 10.0;
  psi = complex_of("psi");
  capture_unit6 cap3;
  lanczos(a, b, psi, ncalcv, false, m.ops(), s);
  EXPECT_EQ(ncalcv, 5);
  EXPECT_NE(cap3.text().find("!   => CONVERGED at iter      5 with error="), std::string::npos);
  // Without broadening the test spectrum is zero at every point: the relative change is 1/0,
  // then 0/0, never below the threshold, and the chain runs to xniter.
  s.xgamma = 0.0;
  psi = complex_of("psi");
  capture_unit6 cap4;
  lanczos(a, b, psi, ncalcv, false, m.ops(), s);
  EXPECT_EQ(ncalcv, 30);
  const std::string zero = cap4.text();
  EXPECT_EQ(zero.find("CONVERGED"), std::string::npos) << zero;
  EXPECT_NE(zero.find("!   XANES not converged after    30 iterations"), std::string::npos) << zero;
  std::vector<double> comp(4, 1.0);
  double error = 0.0;
  EXPECT_FALSE(converge(a, b, 10, comp, error, -1.0, 1.0, 0.0, 4, 10.0, false));
  EXPECT_TRUE(std::isinf(error));
  EXPECT_FALSE(converge(a, b, 10, comp, error, -1.0, 1.0, 0.0, 4, 10.0, false));
  EXPECT_TRUE(std::isnan(error));
}

TEST(Lanczos, InversionOfMatrices) {
  farray<double, 2> d(3, 3), d0(3, 3);
  const double v[9] = {4, 1, 0.5, 1, 3, 0.2, 0.5, 0.2, 2};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) d(i, j) = d0(i, j) = v[(i - 1) + 3 * (j - 1)];
  dinv_matrix(d.view(), 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0.0;
      for (int k = 1; k <= 3; ++k) s += d0(i, k) * d(k, j);
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14);
    }
  farray<cplx, 2> z(2, 2);
  z(1, 1) = {0, 0}, z(2, 1) = {0, 0}, z(1, 2) = {0, 0}, z(2, 2) = {1, 0};
  const auto info = stop_of([&] { zinv_matrix(z.view(), 2); });  // singular: zgetrf reports it
  EXPECT_NE(info.message.find("error in zgetrf"), std::string::npos);
}

}  // namespace
