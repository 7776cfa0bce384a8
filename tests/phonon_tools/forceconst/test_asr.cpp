// Sum rules on force constants and effective charges, on data broken on purpose: the
// translational sums and the index symmetry restored, the projection the nearest point (a
// Pythagoras check against a model that obeys every rule), data that obey the rules left alone,
// "simple" idempotent, the rotational sums of a chain and of a molecule, and the stops.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "phonon_tools/forceconst/asr.hpp"
#include "tests/phonon_tools/spring_models.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {

const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

struct data {
  int nr1, nr2, nr3, nat;
  farray<double, 7> frc;
  farray<double, 3> zeu;
  farray<double, 2> tau;
};

// The folded force constants of a spring model in the layout of readfc.
data from_model(const spring::model& m, const std::array<int, 3>& nr) {
  data d{nr[0],
         nr[1],
         nr[2],
         m.nat,
         farray<double, 7>(nr[0], nr[1], nr[2], 3, 3, m.nat, m.nat),
         farray<double, 3>(3, 3, m.nat),
         m.tau};
  const auto c = m.folded(nr);
  std::copy(c.begin(), c.end(), d.frc.begin());
  d.zeu = m.zeu;
  return d;
}

// A deterministic perturbation of every element.
void break_it(data& d, double size) {
  unsigned s = 12345;
  auto next = [&] {
    s = s * 1103515245u + 12345u;
    return ((s >> 8) % 20001) / 10000.0 - 1.0;
  };
  for (double& v : d.frc) v += size * next();
  for (double& v : d.zeu) v += size * next();
}

double translational_violation(const data& d) {
  double w = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int na = 1; na <= d.nat; ++na) {
        double s = 0.0;
        for (int nb = 1; nb <= d.nat; ++nb)
          for (int m3 = 1; m3 <= d.nr3; ++m3)
            for (int m2 = 1; m2 <= d.nr2; ++m2)
              for (int m1 = 1; m1 <= d.nr1; ++m1) s += d.frc(m1, m2, m3, i, j, na, nb);
        w = std::max(w, std::abs(s));
      }
  return w;
}

double charge_violation(const data& d) {
  double w = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0.0;
      for (int na = 1; na <= d.nat; ++na) s += d.zeu(i, j, na);
      w = std::max(w, std::abs(s));
    }
  return w;
}

double symmetry_violation(const data& d) {
  auto opp = [](int m, int n) { return (n + 1 - m) % n + 1; };
  double w = 0.0;
  for (int nb = 1; nb <= d.nat; ++nb)
    for (int na = 1; na <= d.nat; ++na)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          for (int m3 = 1; m3 <= d.nr3; ++m3)
            for (int m2 = 1; m2 <= d.nr2; ++m2)
              for (int m1 = 1; m1 <= d.nr1; ++m1)
                w = std::max(w, std::abs(d.frc(m1, m2, m3, i, j, na, nb) -
                                         d.frc(opp(m1, d.nr1), opp(m2, d.nr2), opp(m3, d.nr3), j, i,
                                               nb, na)));
  return w;
}

// The rotational sums about axis r (c, d the perpendicular directions) of the force constants.
double rotational_violation(const data& d, int r) {
  const int c = r % 3 + 1, e = (r + 1) % 3 + 1;
  double w = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int na = 1; na <= d.nat; ++na) {
      double s = 0.0;
      for (int nb = 1; nb <= d.nat; ++nb)
        for (int m3 = 1; m3 <= d.nr3; ++m3)
          for (int m2 = 1; m2 <= d.nr2; ++m2)
            for (int m1 = 1; m1 <= d.nr1; ++m1)
              s += -d.tau(e, nb) * d.frc(m1, m2, m3, i, c, na, nb) +
                   d.tau(c, nb) * d.frc(m1, m2, m3, i, e, na, nb);
      w = std::max(w, std::abs(s));
    }
  return w;
}

double dist2(const data& a, const data& b) {
  double s = 0.0;
  for (std::size_t e = 0; e < a.frc.size(); ++e)
    s += std::pow(a.frc.begin()[e] - b.frc.begin()[e], 2);
  return s;
}

std::string apply(const char* rule, data& d, int ibrav = 2) {
  capture_unit6 cap("unit6_asr");
  set_asr(rule, d.nr1, d.nr2, d.nr3, d.frc.view(), d.zeu.view(), d.nat, ibrav, d.tau.view());
  return cap.text();
}

// Polar diamond-type springs with charges that sum to zero: every rule holds.
data obeying() { return from_model(spring::diamond(true), {2, 2, 2}); }

}  // namespace

TEST(SetAsr, RestoresTheRulesOnBrokenData) {
  for (const char* rule : {"simple", "crystal"}) {
    SCOPED_TRACE(rule);
    const data model = obeying();
    data d = obeying();
    break_it(d, 1e-3);
    ASSERT_GT(translational_violation(d), 1e-4);
    data broken = d;
    apply(rule, d);
    EXPECT_LT(translational_violation(d), 1e-12);
    EXPECT_LT(charge_violation(d), 1e-12);
    if (std::string(rule) == "crystal") {
      EXPECT_LT(symmetry_violation(d), 1e-12);
      // The nearest point of the subspace that holds the model: the step is orthogonal to it.
      EXPECT_NEAR(dist2(broken, model), dist2(broken, d) + dist2(d, model),
                  1e-12 * dist2(broken, model));
    } else {
      // Only the on-site terms move, by the whole violation.
      data twice = d;
      apply(rule, twice);
      EXPECT_LT(dist2(twice, d), 1e-30);
      double off = 0.0;
      for (std::size_t e = 0; e < d.frc.size(); ++e)
        if (d.frc.begin()[e] != broken.frc.begin()[e]) off += 1;
      EXPECT_EQ(off, 9 * d.nat);
    }
  }
}

TEST(SetAsr, DataThatObeyTheRuleStayAsTheyAre) {
  for (const char* rule : {"simple", "crystal"}) {
    SCOPED_TRACE(rule);
    data d = obeying();
    const data before = obeying();
    const std::string out = apply(rule, d);
    EXPECT_LT(dist2(d, before), 1e-26);
    if (std::string(rule) == "crystal") {
      EXPECT_NE(out.find("Norm of the difference between old and new effective charges:    "
                         "0.00000000000000000000"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("Norm of the difference between old and new force-constants:   "
                         "0.00000000000000000000"),
                std::string::npos)
          << out;
    } else {
      EXPECT_TRUE(out.empty()) << out;
    }
  }
}

TEST(SetAsr, ChainAndMoleculeKeepTheirRotationalRules) {
  // A two-atom chain along x (grid 4 x 1 x 1) and a three-atom molecule (grid 1 x 1 x 1), atoms
  // off the axes; broken at random.
  for (const int dim : {1, 0}) {
    SCOPED_TRACE(dim);
    const int nat = dim == 1 ? 2 : 3;
    const std::array<int, 3> nr =
        dim == 1 ? std::array<int, 3>{4, 1, 1} : std::array<int, 3>{1, 1, 1};
    data d{nr[0],
           nr[1],
           nr[2],
           nat,
           farray<double, 7>(nr[0], nr[1], nr[2], 3, 3, nat, nat),
           farray<double, 3>(3, 3, nat),
           farray<double, 2>(3, nat)};
    d.frc.fill(0.0), d.zeu.fill(0.0);
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) d.tau(i, na) = 0.1 * na + 0.07 * i * i - 0.05 * na * i;
    break_it(d, 1.0);
    data crystal = d;
    const std::string out = apply(dim == 1 ? "one-dim" : "zero-dim", d, 2);
    apply("crystal", crystal);
    EXPECT_LT(translational_violation(d), 1e-12);
    EXPECT_LT(symmetry_violation(d), 1e-12);
    // The rotations the geometry allows: about the chain axis, or about any axis.
    for (const int r : dim == 1 ? std::vector<int>{1} : std::vector<int>{1, 2, 3}) {
      EXPECT_LT(rotational_violation(d, r), 1e-11) << r;
      EXPECT_GT(rotational_violation(crystal, r), 1e-3) << r;
    }
    if (dim == 1) {
      EXPECT_NE(out.find("asr: rotational axis may be wrong"), std::string::npos) << out;
      EXPECT_NE(out.find("asr rotation axis in 1D system=    1"), std::string::npos) << out;
    }
  }
}

TEST(SetAsr, Stops) {
  data d = obeying();
  auto info = stop_of([&] { apply("bogus", d); });
  EXPECT_EQ(info.routine, "set_asr");
  EXPECT_EQ(info.message, "invalid Acoustic Sum Rule:bogus     ");
  info = stop_of([&] { apply("one-dim", d); });
  EXPECT_EQ(info.message, "too many directions of  periodicity in 1D system");
}

TEST(SetZasr, ChargesSumToZero) {
  for (const char* rule : {"simple", "crystal", "one-dim", "zero-dim"}) {
    SCOPED_TRACE(rule);
    data d = obeying();
    break_it(d, 0.1);
    ASSERT_GT(charge_violation(d), 1e-3);
    capture_unit6 cap("unit6_zasr");
    set_zasr(rule, 1, 1, 1, d.nat, 1, d.tau.view(), d.zeu.view());
    EXPECT_LT(charge_violation(d), 1e-12);
  }
  // With a single atom the nine vectors span everything: the charges vanish, the norm printed
  // is that of the old charges.
  farray<double, 2> tau(3, 1);
  tau.fill(0.0);
  farray<double, 3> z(3, 3, 1);
  z.fill(0.0);
  z(1, 1, 1) = 3.0, z(2, 3, 1) = 4.0;
  {
    capture_unit6 cap("unit6_zasr");
    set_zasr("crystal", 2, 2, 2, 1, 2, tau.view(), z.view());
    EXPECT_NE(cap.text().find("charges:    5.00000000000000000000"), std::string::npos)
        << cap.text();
  }
  for (const double v : z) EXPECT_EQ(v, 0.0);
  data d = obeying();
  auto info = stop_of([&] { set_zasr("cristal", 2, 2, 2, d.nat, 2, d.tau.view(), d.zeu.view()); });
  EXPECT_EQ(info.routine, "realfold");
  EXPECT_EQ(info.message, "invalid Acoustic Sum Rulei for Z*:cristal   ");
  info = stop_of([&] { set_zasr("one-dim", 4, 4, 1, d.nat, 2, d.tau.view(), d.zeu.view()); });
  EXPECT_EQ(info.message, "too many directions of    periodicity in 1D system");
}
