// The valence term of metals against finite differences of a band model: n Hermitian
// perturbations V_nu of a diagonal Hamiltonian, whose eigenbasis matrix elements stand for the
// product records. The three-band term is the third derivative of the smeared band free
// energy, w d2/du_nu du_mu Tr[theta(H(u)) V_tau]; the Fermi-shift pieces are derivatives of
// the same traces with respect to the Fermi energy. The traces are evaluated by diagonalizing
// H(u) with LAPACK and applying wgauss only.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <complex>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "numeric/smearing.hpp"
#include "phonon_tools/cubrix/d3_response.hpp"
#include "phonon_tools/cubrix/d3_valence.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "response/lr_state.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/kpoint_grid.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr int nb = 4, nm = 3;
constexpr double sigma = 0.1, w_k = 0.7;

struct band_model {
  std::vector<double> e;            // unperturbed energies
  std::vector<farray<cplx, 2>> v;   // perturbations (Hermitian)
  std::vector<farray<cplx, 2>> pv;  // second-order records, nu + n (mu - 1)
  int ngauss = 0;
  double ef = 0.01;

  double theta(double x, double fermi) const { return wgauss((fermi - x) / sigma, ngauss); }

  // Tr[theta(H0 + sum u_nu V_nu) W], W = V_tau, or the identity for tau = 0.
  double trace(const std::vector<double>& u, int tau, double fermi) const {
    std::vector<cplx> h(nb * nb);
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= nb; ++i) {
        cplx x = i == j ? e[i - 1] : 0.0;
        for (int m = 0; m < nm; ++m) x += u[m] * v[m](i, j);
        h[(i - 1) + nb * (j - 1)] = x;
      }
    std::vector<double> lam(nb);
    EXPECT_EQ(LAPACKE_zheev(LAPACK_COL_MAJOR, 'V', 'U', nb,
                            reinterpret_cast<lapack_complex_double*>(h.data()), nb, lam.data()),
              0);
    double t = 0.0;
    for (int k = 0; k < nb; ++k) {
      cplx wkk = 0.0;  // <q_k| W |q_k>
      for (int i = 1; i <= nb; ++i)
        for (int j = 1; j <= nb; ++j) {
          const cplx wij = tau == 0 ? (i == j ? 1.0 : 0.0) : v[tau - 1](i, j);
          wkk += std::conj(h[(i - 1) + nb * k]) * wij * h[(j - 1) + nb * k];
        }
      t += theta(lam[k], fermi) * wkk.real();
    }
    return t;
  }
  std::vector<double> dir(int a, double s) const {
    std::vector<double> u(nm, 0.0);
    if (a > 0) u[a - 1] += s;
    return u;
  }
  std::vector<double> dir2(int a, double sa, int b, double sb) const {
    auto u = dir(a, sa);
    u[b - 1] += sb;
    return u;
  }
};

band_model make_model(std::vector<double> e, int ngauss) {
  band_model m;
  m.e = std::move(e);
  m.ngauss = ngauss;
  unsigned s = 12345;
  auto rnd = [&] {
    s = 1103515245u * s + 12345u;
    return ((s >> 8) & 0xffff) / 65536.0 - 0.5;
  };
  for (int k = 0; k < nm; ++k) {
    farray<cplx, 2> a(nb, nb);
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= j; ++i) {
        const cplx x(0.2 * rnd(), i == j ? 0.0 : 0.2 * rnd());
        a(i, j) = x;
        a(j, i) = std::conj(x);
      }
    m.v.push_back(std::move(a));
  }
  for (int k = 0; k < nm * nm; ++k) {
    farray<cplx, 2> a(nb, nb);
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= nb; ++i) a(i, j) = cplx(rnd(), rnd());
    m.pv.push_back(std::move(a));
  }
  return m;
}

// Storage of the fview inputs of d3_valence_bands.
struct model_bands {
  farray<double, 2> et;
  farray<double, 1> wk{2};
  farray<int, 1> ikks{1}, ikqs{1};
  farray<bool, 1> q0mode{nm};
  farray<double, 1> ef_sh{nm};
  d3_valence_bands b;
  model_bands(const band_model& m, bool lgamma, std::vector<bool> q0, std::vector<double> shifts)
      : et(nb, 2) {
    for (int i = 1; i <= nb; ++i) et(i, 1) = et(i, 2) = m.e[i - 1];
    wk(1) = w_k;
    wk(2) = 0.0;
    ikks(1) = 1;
    ikqs(1) = lgamma ? 1 : 2;
    for (int k = 1; k <= nm; ++k) {
      q0mode(k) = q0[k - 1];
      ef_sh(k) = shifts[k - 1];
    }
    b.nmodes = nm;
    b.nbnd = nb;
    b.nkpair = 1;
    b.lgamma = lgamma;
    b.ef = m.ef;
    b.degauss = sigma;
    b.ngauss = m.ngauss;
    b.et = std::as_const(et).view();
    b.wk = std::as_const(wk).view();
    b.ikks = std::as_const(ikks).view();
    b.ikqs = std::as_const(ikqs).view();
    b.q0mode = std::as_const(q0mode).view();
    b.ef_sh = std::as_const(ef_sh).view();
  }
};

d3_product_reader reader_of(const band_model& m) {
  return [&m](char file, int rec, farray<cplx, 2>& out) {
    const farray<cplx, 2>& src = file == 'v' ? m.pv.at(rec - 1) : m.v.at(rec - 1);
    for (int j = 1; j <= nb; ++j)
      for (int i = 1; i <= nb; ++i) out(i, j) = src(i, j);
  };
}

constexpr double h = 1e-4;

// w d2/du_nu du_mu Tr[theta(H(u)) V_tau].
double third_derivative(const band_model& m, int nu, int mu, int tau) {
  auto f = [&](double a, double b) { return m.trace(m.dir2(nu, a, mu, b), tau, m.ef); };
  return w_k * (f(h, h) - f(h, -h) - f(-h, h) + f(-h, -h)) / (4 * h * h);
}
// d/dE_F d/du_nu Tr[theta V_mu]: the D-weighted band sum of the shift term.
double shift_sum(const band_model& m, int nu, int mu) {
  auto f = [&](double a, double de) { return m.trace(m.dir(nu, a), mu, m.ef + de); };
  return (f(h, h) - f(h, -h) - f(-h, h) + f(-h, -h)) / (4 * h * h);
}
// d2/dE_F2 Tr[theta V_tau] at u = 0 (tau = 0: the trace of theta itself).
double curvature(const band_model& m, int tau) {
  const auto z = m.dir(0, 0.0);
  const double hh = 1e-4;
  return (m.trace(z, tau, m.ef + hh) - 2 * m.trace(z, tau, m.ef) + m.trace(z, tau, m.ef - hh)) /
         (hh * hh);
}
// d/dE_F sum_i pv(i, i) theta(e_i).
cplx pv_sum(const band_model& m, int nu, int mu) {
  cplx s = 0.0;
  for (int i = 1; i <= nb; ++i) {
    const double e = m.e[i - 1];
    s += m.pv[nu - 1 + nm * (mu - 1)](i, i) * (m.theta(e, m.ef + h) - m.theta(e, m.ef - h)) /
         (2 * h);
  }
  return s;
}

void expect_close(cplx got, cplx want, double tol, const char* what, int i, int j, int k) {
  EXPECT_NEAR(got.real(), want.real(), tol * (1.0 + std::abs(want))) << what << " " << i << j << k;
  EXPECT_NEAR(got.imag(), want.imag(), tol * (1.0 + std::abs(want))) << what << " " << i << j << k;
}

}  // namespace

// Energies spread out, a degenerate pair and a degenerate triple (the limit branches), for
// Gaussian, Methfessel-Paxton, cold and Fermi-Dirac smearing.
TEST(D3Valence, ThreeBandTermIsThirdDerivativeOfBandFreeEnergy) {
  const std::vector<std::vector<double>> levels = {
      {-0.13, -0.02, 0.05, 0.21}, {-0.1, 0.04, 0.04, 0.15}, {-0.12, 0.03, 0.03, 0.03}};
  for (const auto& e : levels)
    for (int ng : {0, 1, -1, -99}) {
      const band_model m = make_model(e, ng);
      model_bands mb(m, true, {true, true, true}, {0.0, 0.0, 0.0});
      farray<cplx, 3> a1, a2, a3, a4;
      d3_valence_terms(mb.b, reader_of(m), a1, a2, a3, a4);
      for (int nu = 1; nu <= nm; ++nu)
        for (int mu = 1; mu <= nm; ++mu)
          for (int tau = 1; tau <= nm; ++tau) {
            // Complex Hermitian perturbations: the derivative is the real part.
            EXPECT_NEAR(a1(nu, mu, tau).real(), third_derivative(m, nu, mu, tau), 2e-5)
                << "ngauss " << ng << " e2 " << e[1] << " " << nu << mu << tau;
            EXPECT_EQ(a2(nu, mu, tau), cplx{});
            EXPECT_EQ(a3(nu, mu, tau), cplx{});
            EXPECT_EQ(a4(nu, mu, tau), cplx{});
          }
    }
}

// Fermi shifts at q = 0: the band sums are Fermi-energy derivatives of the model traces, the
// deselected mode's rows are empty.
TEST(D3Valence, FermiShiftTermsAtGamma) {
  for (const auto& e : {std::vector<double>{-0.13, -0.02, 0.05, 0.21},
                        std::vector<double>{-0.1, 0.04, 0.04, 0.15}}) {
    const band_model m = make_model(e, 1);
    const std::vector<double> es = {0.3, -0.2, 0.5};
    const std::vector<bool> q0 = {true, false, true};
    model_bands mb(m, true, q0, es);
    farray<cplx, 3> a1, a2, a3, a4;
    d3_valence_terms(mb.b, reader_of(m), a1, a2, a3, a4);
    farray<cplx, 3> want(nm, nm, nm);
    want.fill(cplx{});
    for (int nu = 1; nu <= nm; ++nu)
      for (int mu = 1; mu <= nm; ++mu)
        for (int tau = 1; tau <= nm; ++tau) {
          const cplx s1 = w_k * es[tau - 1] * shift_sum(m, nu, mu);
          const cplx s2 = w_k * es[tau - 1] * pv_sum(m, nu, mu);
          want(tau, nu, mu) += s1 + s2;
          want(mu, tau, nu) += s1 + s2;
          want(nu, mu, tau) += s1 + s2;
          want(tau, mu, nu) += std::conj(s2);
          want(nu, tau, mu) += std::conj(s2);
          want(mu, nu, tau) += std::conj(s2);
        }
    std::vector<double> a(nm + 1);
    for (int t = 0; t <= nm; ++t) a[t] = w_k * curvature(m, t);
    for (int nu = 1; nu <= nm; ++nu)
      for (int mu = 1; mu <= nm; ++mu)
        for (int tau = 1; tau <= nm; ++tau) {
          const bool on = q0[nu - 1];
          const double e1 = es[nu - 1], e2 = es[mu - 1], e3 = es[tau - 1];
          expect_close(a2(nu, mu, tau), on ? want(nu, mu, tau) : cplx{}, 1e-5, "aux2", nu, mu, tau);
          const double w3 = on ? a[tau] * e1 * e2 + a[nu] * e2 * e3 + a[mu] * e1 * e3 : 0.0;
          expect_close(a3(nu, mu, tau), w3, 1e-5, "aux3", nu, mu, tau);
          expect_close(a4(nu, mu, tau), on ? -a[0] * e1 * e2 * e3 : 0.0, 1e-5, "aux4", nu, mu, tau);
          if (!on) {
            EXPECT_EQ(a1(nu, mu, tau), cplx{});
          }
        }
  }
}

// Away from q = 0 with the k+q bands equal to the k bands the three-band term is the same as
// at q = 0; only the two placements of the shift term remain, for shifts of selected modes,
// and the q = 0-only terms stay empty.
TEST(D3Valence, AwayFromGammaKeepsOnlyQTerms) {
  const band_model m = make_model({-0.13, -0.02, 0.05, 0.21}, 0);
  const std::vector<double> es = {0.3, -0.2, 0.5};
  const std::vector<bool> q0 = {true, true, false};
  model_bands g(m, true, q0, {0.0, 0.0, 0.0}), q(m, false, q0, es);
  farray<cplx, 3> g1, g2, g3, g4, q1, q2, q3, q4;
  d3_valence_terms(g.b, reader_of(m), g1, g2, g3, g4);
  d3_valence_terms(q.b, reader_of(m), q1, q2, q3, q4);
  farray<cplx, 3> want(nm, nm, nm);
  want.fill(cplx{});
  for (int nu = 1; nu <= nm; ++nu)
    for (int mu = 1; mu <= nm; ++mu)
      for (int tau = 1; tau <= nm; ++tau) {
        if (!q0[tau - 1]) continue;
        const cplx s1 = w_k * es[tau - 1] * shift_sum(m, nu, mu);
        const cplx s2 = w_k * es[tau - 1] * pv_sum(m, nu, mu);
        want(tau, nu, mu) += s1 + s2;
        want(tau, mu, nu) += std::conj(s2);
      }
  for (int i = 1; i <= nm; ++i)
    for (int j = 1; j <= nm; ++j)
      for (int k = 1; k <= nm; ++k) {
        expect_close(q1(i, j, k), g1(i, j, k), 1e-13, "aux1", i, j, k);
        expect_close(q2(i, j, k), want(i, j, k), 1e-5, "aux2", i, j, k);
        EXPECT_EQ(q3(i, j, k), cplx{});
        EXPECT_EQ(q4(i, j, k), cplx{});
      }
}

// The divided difference is continuous across its degenerate branches.
TEST(D3Valence, DividedDifferenceLimits) {
  const int ng = -1;
  const double ef = 0.02;
  auto th = [&](double e) { return wgauss((ef - e) / sigma, ng); };
  auto de = [&](double e) { return w0gauss((ef - e) / sigma, ng) / sigma; };
  auto tt = [&](double e) { return w_1gauss((ef - e) / sigma, ng) / (sigma * sigma); };
  auto f = [&](double a, double b, double c) {
    return d3_occupation_dd2(a, b, c, th(a), th(b), th(c), de(a), de(b), tt(a));
  };
  // Just outside the thresholds the general quotient takes over.
  const double a = 0.05, c = -0.03, d = 1.5e-5;
  // The limit against the average of the quotients at +-d (error of order d^2).
  auto mid = [&](auto g) { return 0.5 * (g(d) + g(-d)); };
  EXPECT_NEAR(f(a, a, c), mid([&](double x) { return f(a, a + x, c); }),
              1e-5 * std::abs(f(a, a, c)));
  EXPECT_NEAR(f(a, c, c), mid([&](double x) { return f(a, c, c + x); }),
              1e-5 * std::abs(f(a, c, c)));
  EXPECT_NEAR(f(a, c, a), mid([&](double x) { return f(a, c, a + x); }),
              1e-5 * std::abs(f(a, c, a)));
  EXPECT_NEAR(f(a, a, a), f(a, a + d, a - d), 2e-2 * std::abs(f(a, a, a)));
  EXPECT_DOUBLE_EQ(f(a, a, a), 0.5 * tt(a));
}

// Insulators read nothing; a metal with no states at the Fermi energy cannot shift it.
TEST(D3Valence, InsulatorUntouchedAndEmptyFermiLevelStops) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  band_set::degauss = 0.0;
  d3com::nmodes = nm;
  d3com::d3dyn = farray<cplx, 3>(nm, nm, nm);
  d3com::d3dyn.fill(cplx(1.0, 2.0));
  EXPECT_NO_THROW(d3_valence());
  for (int i = 0; i < nm * nm * nm; ++i) EXPECT_EQ(d3com::d3dyn.data()[i], cplx(1.0, 2.0));

  band_set::degauss = 0.01;
  band_set::smearing_kind = 0;
  band_set::nbnd = 2;
  band_set::et = farray<double, 2>(2, 1);
  band_set::et(1, 1) = -5.0;
  band_set::et(2, 1) = 5.0;
  scf_state::energy_terms.fermi = 0.0;
  kpoint_set::wk(1) = 2.0;
  qpoint::ikks = farray<int, 1>(1);
  qpoint::ikks(1) = 1;
  d3com::nkpair = 1;
  d3_efsh::dos_ef_known = false;
  farray<cplx, 2> drho(8, 1);
  try {
    set_efsh(drho.view(), 0, 1, 1);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "set_efsh");
    EXPECT_NE(e.info.message.find("no states at the Fermi energy"), std::string::npos);
  }
  band_set::degauss = 0.0;
  set_fatal_stop_handler({});
}
