// Q_ij(G) from the augmentation table: the four-point interpolation seen through probe tables,
// the phases (-i)^L, the symmetry in the pair and the checks of the indices.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>

#include "numeric/random_numbers.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
using interpolation_tables::qrad;

namespace {

// One species with an s and a p projector: beta functions 1 (s), 2..4 (p).
struct Qvan2 : testing::Test {
  static constexpr int nq = 20;
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    uspp_param::nbeta_max = 2;
    uspp_param::lmaxq = 3;
    uspp::indv.allocate(4, 1);
    uspp::nhtolm.allocate(4, 1);
    uspp::nhtol.allocate(4, 1);
    const int indv[4] = {1, 2, 2, 2}, lm[4] = {1, 2, 3, 4};
    for (int ih = 1; ih <= 4; ++ih) {
      uspp::indv(ih, 1) = indv[ih - 1];
      uspp::nhtolm(ih, 1) = lm[ih - 1];
      uspp::nhtol(ih, 1) = ih == 1 ? 0 : 1;
    }
    random_numbers::randy(4242);
    uspp::aainit(2);
    qrad.allocate(nq, 3, 3, 1);
  }
  void TearDown() override {
    set_fatal_stop_handler({});
    uspp::indv.deallocate();
    uspp::nhtolm.deallocate();
    uspp::nhtol.deallocate();
    qrad.deallocate();
  }
  // qg for the pair (ih, jh) at the norms q, every harmonic column set to y.
  std::vector<cplx> run(int ih, int jh, std::vector<double> q, double y = 1.0) {
    const int n = static_cast<int>(q.size());
    farray<double, 2> ylm(std::max(n, 1), 9);
    ylm.fill(y);
    std::vector<cplx> out(std::max(n, 1), cplx(-5.0, -5.0));
    qvan2(n, ih, jh, 1, {q.data(), n}, {out.data(), n}, ylm.view());
    out.resize(n);
    return out;
  }
};

void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  try {
    f();
    ADD_FAILURE() << "no fatal stop, expected " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

}  // namespace

TEST_F(Qvan2, InterpolationWeightsSeenThroughDeltaProbes) {
  // s-s: only L = 0 with ap(1, 1, 1) = Y_00; ylm = 1/ap makes qg the interpolated value.
  const double y = 1.0 / uspp::ap(1, 1, 1);
  EXPECT_NEAR(uspp::ap(1, 1, 1), 0.5 / std::sqrt(std::numbers::pi), 1e-12);
  const double expected[7] = {0.0, 0.0, 0.3125, 0.9375, -0.3125, 0.0625, 0.0};
  for (int p = 1; p <= 6; ++p) {
    qrad.fill(0.0);
    qrad(p, 1, 1, 1) = 1.0;
    const auto q = run(1, 1, {0.015}, y);
    EXPECT_NEAR(q[0].real(), expected[p], 1e-13) << "point " << p;
    EXPECT_EQ(q[0].imag(), 0.0);
  }
}

TEST_F(Qvan2, CubicTablesAreInterpolatedExactlyAndGridPointsReturnTheirValue) {
  const double y = 1.0 / uspp::ap(1, 1, 1);
  auto f = [](double x) { return 0.3 - 1.2 * x + 0.7 * x * x - 0.05 * x * x * x; };
  for (int iq = 1; iq <= nq; ++iq) qrad(iq, 1, 1, 1) = f(iq - 1.0);
  // Norms in units of 2 pi/alat; table point iq at (iq - 1) dq.
  const std::vector<double> qs = {0.0, 0.0, 0.0123, 0.05, 0.05 + 5e-7, 0.1234, 0.1599};
  const auto q = run(1, 1, qs, y);
  for (std::size_t k = 0; k < qs.size(); ++k)
    if (k != 4) {
      EXPECT_NEAR(q[k].real(), f(qs[k] / 0.01), 1e-11) << qs[k];
    }
  EXPECT_NEAR(q[3].real(), f(5.0), 1e-13);  // px = 0: the table value
  EXPECT_EQ(q[4], q[3]);                    // within 1e-6 of the previous norm: reused
}

TEST_F(Qvan2, PhasesOfOddAndEvenL) {
  for (int iq = 1; iq <= nq; ++iq)
    for (int ijv = 1; ijv <= 3; ++ijv)
      for (int l = 1; l <= 3; ++l) qrad(iq, ijv, l, 1) = 0.5 + ijv + 10.0 * l;
  // s with p (L = 1): (-i) ap Y qrad, purely imaginary with a minus sign.
  for (int jh = 2; jh <= 4; ++jh) {
    const auto q = run(1, jh, {0.03});
    const int lp = uspp::lm_list(1, jh, 1);
    ASSERT_EQ(uspp::lm_count(1, jh), 1);
    EXPECT_EQ(q[0].real(), 0.0);
    EXPECT_NEAR(q[0].imag(), -uspp::ap(lp, 1, jh) * (0.5 + 2 + 20.0), 1e-12);
  }
  // p with p: L = 0 and L = 2 components, real; the L = 2 part enters with a minus sign.
  const auto q = run(2, 2, {0.03});
  double expect = 0.0;
  for (int k = 1; k <= uspp::lm_count(2, 2); ++k) {
    const int lp = uspp::lm_list(2, 2, k);
    expect += (lp == 1 ? 1.0 : -1.0) * uspp::ap(lp, 2, 2) * (0.5 + 3 + (lp == 1 ? 10.0 : 30.0));
  }
  EXPECT_NEAR(q[0].real(), expect, 1e-12);
  EXPECT_EQ(q[0].imag(), 0.0);
}

TEST_F(Qvan2, PairOrderDoesNotMatterAndEmptyInputsWriteNothing) {
  for (int iq = 1; iq <= nq; ++iq)
    for (int ijv = 1; ijv <= 3; ++ijv)
      for (int l = 1; l <= 3; ++l) qrad(iq, ijv, l, 1) = std::sin(0.3 * iq + ijv + 2.0 * l);
  const std::vector<double> qs = {0.0, 0.011, 0.077, 0.12};
  for (int ih = 1; ih <= 4; ++ih)
    for (int jh = 1; jh <= 4; ++jh) {
      const auto a = run(ih, jh, qs, 0.37), b = run(jh, ih, qs, 0.37);
      for (std::size_t k = 0; k < qs.size(); ++k)
        EXPECT_NEAR(std::abs(a[k] - b[k]), 0.0, 1e-14) << ih << jh;
    }
  farray<double, 2> ylm(1, 9);
  cplx untouched(-5.0, -5.0);
  double q0 = 0.0;
  qvan2(0, 1, 1, 1, {&q0, 0}, {&untouched, 0}, ylm.view());
  EXPECT_EQ(untouched, cplx(-5.0, -5.0));
  // A pair whose harmonic product has no component gives zero.
  uspp::lm_count(1, 1) = 0;
  EXPECT_EQ(run(1, 1, {0.02})[0], cplx(0.0, 0.0));
}

TEST_F(Qvan2, BadIndicesAndNormsBeyondTheTableStop) {
  farray<double, 2> ylm(1, 9);
  farray<cplx, 1> qg(1);
  farray<double, 1> q(1);
  uspp::indv(2, 1) = 3;
  expect_fatal([&] { qvan2(1, 2, 1, 1, q.view(), qg.view(), ylm.view()); }, " qvan2 ",
               " wrong dimensions (1)", 3);
  uspp::indv(2, 1) = 2;
  uspp::nhtolm(3, 1) = 17;
  expect_fatal([&] { qvan2(1, 1, 3, 1, q.view(), qg.view(), ylm.view()); }, " qvan2 ",
               " wrong dimensions (2)", 17);
  uspp::nhtolm(3, 1) = 3;
  uspp::lm_list(1, 1, 1) = 50;
  expect_fatal([&] { qvan2(1, 1, 1, 1, q.view(), qg.view(), ylm.view()); }, "qvan2", " lp wrong ",
               50);
  uspp::lm_list(1, 1, 1) = 1;
  q(1) = 0.17;  // needs points 18..21 of a 20-point table
  expect_fatal([&] { qvan2(1, 1, 1, 1, q.view(), qg.view(), ylm.view()); }, "qvan2",
               "|G| outside the augmentation table", 21);
}
