/*
 * Compares the spherical Bessel routines with the standard library over a mesh that crosses from
 * the small-argument series to the general formulas. The derivative routines are checked through
 * recurrence relations, and sph_dbes1 also needs the values that sph_bes computed on the same
 * mesh. Unsupported orders must end in a fatal stop, which a throwing handler makes observable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numeric/sph_bes.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;

namespace {

// Runs f with a handler that throws on a fatal stop, then compares routine, message and code
// exactly. If f returns normally, the test records a failure instead of passing silently.
void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    f();
    ADD_FAILURE() << "no fatal stop for " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

// The view writes straight into the vector's storage, so the vector must outlive it and must not
// be resized meanwhile.
fview<double, 1> view(std::vector<double>& v) {
  return fview<double, 1>(v.data(), static_cast<long>(v.size()));
}
fview<const double, 1> cview(const std::vector<double>& v) {
  return fview<const double, 1>(v.data(), static_cast<long>(v.size()));
}

// Radii giving x = q r from 0 across the series switch at 0.05 up to 30, with q = 2.
constexpr double q = 2.0;
std::vector<double> mesh() {
  std::vector<double> r = {0.0};
  // Steps grow by 3 percent, which covers small and large x evenly on a logarithmic scale.
  for (double x = 1e-4; x < 30.0; x *= 1.03) r.push_back(x / q);
  for (double x : {0.05, 0.0500001, 0.051}) r.push_back(x / q);
  // Sorting moves the switch points into place and keeps 0 first, which the order -1 check relies
  // on when it drops the first element.
  std::sort(r.begin(), r.end());
  return r;
}

// j_l from the standard library, with j_{-1}(x) = cos(x) / x.
double j_ref(int l, double x) {
  // std::sph_bessel takes no negative argument, so the parity sign is applied by hand: l = 3 at x
  // = -2 gives -j_3(2).
  return l < 0 ? std::cos(x) / x : std::sph_bessel(l, std::abs(x)) * (l % 2 && x < 0 ? -1 : 1);
}

// Below x = 2 (no zeros but x = 0) relative agreement; above, relative to the envelope amp of
// the function (1/x for j_l, 1 for the x-weighted derivatives), since values near a zero carry
// the absolute rounding of the reference.
void expect_close(double got, double ref, double x, double amp, const std::string& what) {
  // At x = 0 the scale is |ref| alone, so a zero reference demands an exact zero and the infinite
  // 1/x envelope passed by callers is not used.
  const double scale = std::abs(x) < 2.0 ? std::abs(ref) : std::max(std::abs(ref), amp);
  EXPECT_LE(std::abs(got - ref), 1e-12 * scale) << what << ": " << got << " vs " << ref;
}

}  // namespace

TEST(SphBes, AgreesWithStdOnBothSidesOfTheSeriesSwitch) {
  const auto r = mesh();
  const int nm = static_cast<int>(r.size());
  std::vector<double> jl(nm);
  for (int l = 0; l <= 6; ++l) {
    sph_bes(nm, cview(r), q, l, view(jl));
    for (int i = 0; i < nm; ++i)
      expect_close(jl[i], j_ref(l, q * r[i]), q * r[i], 1.0 / (q * r[i]),
                   "l=" + std::to_string(l) + " x=" + std::to_string(q * r[i]));
  }
  // Negative wave number: j_l(-x) = (-1)^l j_l(x).
  for (int l = 0; l <= 6; ++l) {
    sph_bes(nm, cview(r), -q, l, view(jl));
    for (int i = 0; i < nm; i += 7)
      expect_close(jl[i], j_ref(l, -q * r[i]), q * r[i], 1.0 / (q * r[i]), "negative q");
  }
  // The origin is left out because cos(x)/x diverges there.
  std::vector<double> rp(r.begin() + 1, r.end());
  std::vector<double> jm(rp.size());
  sph_bes(static_cast<int>(rp.size()), cview(rp), q, -1, view(jm));
  for (size_t i = 0; i < rp.size(); ++i) EXPECT_DOUBLE_EQ(jm[i], std::cos(q * rp[i]) / (q * rp[i]));
}

TEST(SphBes, ZeroWaveNumberAndOrigin) {
  const std::vector<double> r = {0.0, 0.5, 1.0};
  // Starting from -1 shows that the entries are really written.
  std::vector<double> jl(3, -1.0);
  sph_bes(3, cview(r), 0.0, 0, view(jl));
  EXPECT_EQ(jl, (std::vector<double>{1, 1, 1}));
  // With zero wave number, even order 9 is accepted, since j_l(0) = 0 for l > 0.
  sph_bes(3, cview(r), 0.0, 9, view(jl));
  EXPECT_EQ(jl, (std::vector<double>{0, 0, 0}));
  sph_bes(3, cview(r), 1.0, 0, view(jl));
  EXPECT_EQ(jl[0], 1.0);
  sph_bes(3, cview(r), 1.0, 3, view(jl));
  EXPECT_EQ(jl[0], 0.0);
  // Order -1 is refused whether x = 0 comes from the wave number or from the first radius.
  expect_fatal([&] { sph_bes(3, cview(r), 0.0, -1, view(jl)); }, "sph_bes", "j_{-1}(0) ?!?", 1);
  expect_fatal([&] { sph_bes(3, cview(r), 1.0, -1, view(jl)); }, "sph_bes", "j_{-1}(0) ?!?", 1);
}

TEST(SphBes, HighOrdersOnlyFromTheSeries) {
  // Every |x| <= 0.05: the series serves any order.
  const std::vector<double> r = {0.0, 0.01, 0.02, 0.025};
  std::vector<double> jl(4);
  for (int l : {7, 9}) {
    sph_bes(4, cview(r), 2.0, l, view(jl));
    // At x = 0.05, j_7 is only about 4e-16, so the absolute bound has to be tiny to mean anything.
    // The relative check below skips the origin, where the value is 0.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(jl[i], std::sph_bessel(l, 2.0 * r[i]), 1e-30);
    for (int i = 1; i < 4; ++i)
      expect_close(jl[i], std::sph_bessel(l, 2.0 * r[i]), 2.0 * r[i], 0.0, "l>6");
  }
  // The last point gives x = 0.06, past the switch at 0.05, and that one point is enough to make
  // order 7 fatal.
  const std::vector<double> r2 = {0.0, 0.01, 0.03};
  expect_fatal([&] { sph_bes(3, cview(r2), 2.0, 7, view(jl)); }, "sph_bes", "not implemented", 7);
  expect_fatal([&] { sph_bes(3, cview(r), 2.0, -2, view(jl)); }, "sph_bes", "not implemented", 2);
}

// -x j'_{l-1}(x) = l j_{l-1}(x) - x j_{l-2}(x) for l >= 2, and x j_1(x) for l = 1.
TEST(SphDbes, AgreesWithStd) {
  const auto r = mesh();
  const int nm = static_cast<int>(r.size());
  std::vector<double> dj(nm);
  for (int l = 1; l <= 5; ++l) {
    sph_dbes(nm, cview(r), q, l, view(dj));
    for (int i = 0; i < nm; ++i) {
      const double x = q * r[i];
      // Order 1 is written separately because the general relation would need j_{-1}, which is
      // undefined at the origin.
      const double ref = l == 1 ? x * std::sph_bessel(1, x)
                                : l * std::sph_bessel(l - 1, x) - x * std::sph_bessel(l - 2, x);
      expect_close(dj[i], ref, x, 1.0, "l=" + std::to_string(l) + " x=" + std::to_string(x));
    }
  }
  sph_dbes(nm, cview(r), 0.0, 3, view(dj));
  for (double d : dj) EXPECT_EQ(d, 0.0);
  // The first point is 0 on any mesh.
  std::vector<double> r1 = {0.5, 1.0, 2.0};
  // The formula would give 0.5 j_1(0.5) at the first radius, which is not zero, yet the routine
  // sets that entry to 0.
  sph_dbes(3, cview(r1), 1.0, 1, view(dj));
  EXPECT_EQ(dj[0], 0.0);
  EXPECT_NEAR(dj[1], std::sph_bessel(1, 1.0), 1e-14);
}

TEST(SphDbes, OrdersOutsideTheTableAreFatal) {
  const std::vector<double> r = {0.0, 1.0};
  std::vector<double> dj(2);
  expect_fatal([&] { sph_dbes(2, cview(r), 1.0, 6, view(dj)); }, "sph_dbes",
               " L NOT PROGRAMMED, L= ", 6);
  // The stop code is the order itself for 6, but 1 for orders 0 and -3.
  expect_fatal([&] { sph_dbes(2, cview(r), 1.0, 0, view(dj)); }, "sph_dbes",
               " L NOT PROGRAMMED, L= ", 1);
  expect_fatal([&] { sph_dbes(2, cview(r), 1.0, -3, view(dj)); }, "sph_dbes",
               " L NOT PROGRAMMED, L= ", 1);
}

// x j_l'(x) = l j_l(x) - x j_{l+1}(x).
TEST(SphDbes1, AgreesWithStd) {
  const auto r = mesh();
  const int nm = static_cast<int>(r.size());
  std::vector<double> jl(nm), djl(nm);
  for (int l = 0; l <= 6; ++l) {
    // jl must hold this same order on this same mesh before sph_dbes1 reads it.
    sph_bes(nm, cview(r), q, l, view(jl));
    sph_dbes1(nm, cview(r), q, l, cview(jl), view(djl));
    for (int i = 0; i < nm; ++i) {
      const double x = q * r[i];
      const double ref = l * std::sph_bessel(l, x) - x * std::sph_bessel(l + 1, x);
      expect_close(djl[i], ref, x, 1.0, "l=" + std::to_string(l) + " x=" + std::to_string(x));
    }
  }
  // The true values reach about 3e-17 here, so exact zeros mean that a wave number this small is
  // treated as zero. jl still holds order 6 at this point and must not affect the result.
  sph_dbes1(nm, cview(r), 1e-9, 2, cview(jl), view(djl));
  for (double d : djl) EXPECT_EQ(d, 0.0);
  // q = 0 gives zeros before the order is looked at.
  djl.assign(nm, 1.0);
  sph_dbes1(nm, cview(r), 0.0, -2, cview(jl), view(djl));
  for (double d : djl) EXPECT_EQ(d, 0.0);
  expect_fatal([&] { sph_dbes1(nm, cview(r), q, -2, cview(jl), view(djl)); }, "sph_dbes",
               "l < 0 not implemented", 2);
}

TEST(Semifact, DoubleFactorials) {
  EXPECT_EQ(semifact(0), 1);
  EXPECT_EQ(semifact(-4), 1);
  EXPECT_EQ(semifact(1), 1);
  // 7!! = 7*5*3*1 = 105 and 8!! = 8*6*4*2 = 384; arguments of 0 or below give 1. 19!! is the
  // largest double factorial that fits a signed 32-bit integer.
  EXPECT_EQ(semifact(7), 105);
  EXPECT_EQ(semifact(8), 384);
  EXPECT_EQ(semifact(19), 654729075);
}
