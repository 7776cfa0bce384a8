// The sum rules of the zone-centre program on a broken random matrix and broken charges: the
// translational sums, the index symmetry and (chain, molecule) the rotational sums restored; the
// result the nearest point that obeys them (Pythagoras against another point that obeys them);
// idempotent; the imaginary part kept ("simple" clears it on the diagonal blocks only); the
// stops of set_asr and of the text reader.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <string>

#include "phonon_tools/zonecentre/gammavib.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

// Registered while namespace-scope objects are initialised, so it is in place before the tests
// run; googletest takes ownership of the object, so nothing here deletes it.
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// The test of the "simple" rule writes its mean over the atoms as three terms divided by 3.0, so a
// change of this number has to be made there too.
constexpr int nat = 3;

// Indices start at 1, and dyn(i, j, na, nb) couples direction i of atom na with direction j of
// atom nb. set_asr changes dyn and zstar in place, so the tests keep an untouched copy to compare
// with.
struct data {
  farray<cplx, 4> dyn{3, 3, nat, nat};
  farray<double, 3> zstar{3, 3, nat};
  farray<double, 2> tau{3, nat};
};

data broken(int seed) {
  data d;
  unsigned s = 12345u + 977u * static_cast<unsigned>(seed);
  const auto rnd = [&] {
    s = s * 1103515245u + 12345u;
    // Bits 8 to 23 of the state give an integer from 0 to 65535, hence a value from -0.5 up to but
    // not including 0.5. The lowest bits of such a generator repeat after a few steps and are
    // dropped.
    return static_cast<double>((s >> 8) & 0xffff) / 65536.0 - 0.5;
  };
  for (cplx& x : d.dyn) x = cplx(rnd(), 0.1 * rnd());
  for (double& x : d.zstar) x = rnd();
  // The atoms lie on one line, from (0.15, 0.31, 0.61) in steps of (0.08, 0.03, -0.02). Turning
  // about that line moves none of them, so the rotational sums depend linearly on one another and
  // on the translational ones, and the zero-dim projection has to cope with dependent vectors.
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) d.tau(i, na) = 0.13 * na + 0.07 * i * i - 0.05 * na * i;
  return d;
}

// Returns the worst of the 27 sums over the second atom, so one bad sum is enough to fail a test.
// Imaginary parts are left out because the projections do not touch them.
double translational(const data& d) {
  double worst = 0.0;
  for (int na = 1; na <= nat; ++na)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        double s = 0.0;
        for (int nb = 1; nb <= nat; ++nb) s += d.dyn(i, j, na, nb).real();
        worst = std::max(worst, std::abs(s));
      }
  return worst;
}

double symmetry(const data& d) {
  double worst = 0.0;
  for (int nb = 1; nb <= nat; ++nb)
    for (int na = 1; na <= nat; ++na)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          worst =
              std::max(worst, std::abs(d.dyn(i, j, na, nb).real() - d.dyn(j, i, nb, na).real()));
  return worst;
}

// The rotation about axis k: sum_nb [R(i, k2, na, nb) tau(k1, nb) - R(i, k1, na, nb) tau(k2, nb)].
double rotational(const data& d, int k) {
  // The two other axes follow k cyclically: k = 1 gives 2 and 3, k = 2 gives 3 and 1, k = 3 gives
  // 1 and 2.
  const int k1 = k % 3 + 1, k2 = (k + 1) % 3 + 1;
  double worst = 0.0;
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) {
      double s = 0.0;
      for (int nb = 1; nb <= nat; ++nb)
        s += d.dyn(i, k2, na, nb).real() * d.tau(k1, nb) -
             d.dyn(i, k1, na, nb).real() * d.tau(k2, nb);
      worst = std::max(worst, std::abs(s));
    }
  return worst;
}

double charge_sum(const data& d) {
  double worst = 0.0;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      double s = 0.0;
      for (int na = 1; na <= nat; ++na) s += d.zstar(i, j, na);
      worst = std::max(worst, std::abs(s));
    }
  return worst;
}

// The counterpart of rotational() for the charges: a charge tensor has one atom index, so the sum
// runs over it and leaves one value per direction i.
double charge_rotational(const data& d, int k) {
  const int k1 = k % 3 + 1, k2 = (k + 1) % 3 + 1;
  double worst = 0.0;
  for (int i = 1; i <= 3; ++i) {
    double s = 0.0;
    for (int na = 1; na <= nat; ++na)
      s += d.zstar(i, k2, na) * d.tau(k1, na) - d.zstar(i, k1, na) * d.tau(k2, na);
    worst = std::max(worst, std::abs(s));
  }
  return worst;
}

// Left squared so that distances can be added in the Pythagoras check. Both members of a symmetric
// pair count, which is also how the norm printed by set_asr is formed.
double dist2(const data& a, const data& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.dyn.size(); ++k)
    s += std::norm(a.dyn.data()[k].real() - b.dyn.data()[k].real());
  return s;
}

double imag_change(const data& a, const data& b) {
  double worst = 0.0;
  for (std::size_t k = 0; k < a.dyn.size(); ++k)
    worst = std::max(worst, std::abs(a.dyn.data()[k].imag() - b.dyn.data()[k].imag()));
  return worst;
}

// Runs the rule on d in place and returns what was printed on unit 6 meanwhile.
std::string apply(const char* rule, data& d, int axis = 3) {
  capture_unit6 cap;
  gammavib::set_asr(rule, axis, nat, d.tau.view(), d.dyn.view(), d.zstar.view());
  return cap.text();
}

}  // namespace

TEST(GammavibSetAsr, ProjectionsRestoreTheRulesAndAreNearest) {
  struct rule_case {
    const char* rule;
    int axis;
    std::vector<int> rotations;
  };
  for (const rule_case& c : {rule_case{"crystal", 3, {}}, rule_case{"one-dim", 1, {1}},
                             rule_case{"one-dim", 2, {2}}, rule_case{"zero-dim", 3, {1, 2, 3}}}) {
    SCOPED_TRACE(std::string(c.rule) + " axis " + std::to_string(c.axis));
    const data d0 = broken(1);
    // Without a clear violation at the start, a set_asr that did nothing would pass the checks
    // below.
    ASSERT_GT(translational(d0), 1e-2);
    data d = d0;
    const std::string out = apply(c.rule, d, c.axis);
    EXPECT_LT(translational(d), 1e-12);
    EXPECT_LT(symmetry(d), 1e-12);
    EXPECT_LT(charge_sum(d), 1e-12);
    for (const int k : c.rotations) {
      EXPECT_LT(rotational(d, k), 1e-12) << k;
      EXPECT_GT(rotational(d0, k), 1e-3) << k;
    }
    if (std::string(c.rule) == "zero-dim") {
      for (int k = 1; k <= 3; ++k) EXPECT_LT(charge_rotational(d, k), 1e-12) << k;
    }
    EXPECT_EQ(imag_change(d, d0), 0.0);
    // Another point that obeys the same rules: the projection of another broken matrix.
    data other = broken(2);
    apply(c.rule, other, c.axis);
    // The rules are linear with zero right-hand sides, so the matrices that obey them form a
    // subspace. If d is the foot of the perpendicular from d0, the squared distances add up for
    // another point of that subspace; a d that obeys the rules but lies elsewhere breaks the
    // equality.
    EXPECT_NEAR(dist2(d0, other), dist2(d0, d) + dist2(d, other), 1e-10);
    // The norm printed is the distance moved.
    const std::size_t p = out.find("||dyn(ASR) - dyn(orig)||=");
    ASSERT_NE(p, std::string::npos) << out;
    // The searched label is 25 characters long, so the number starts right after it. The tolerance
    // is relative because the printed number has a limited count of digits.
    EXPECT_NEAR(std::stod(out.substr(p + 25)), std::sqrt(dist2(d0, d)),
                1e-6 * std::sqrt(dist2(d0, d)));
    EXPECT_NE(out.find("Acoustic Sum Rule: || Z*(ASR) - Z*(orig)|| ="), std::string::npos);
    if (std::string(c.rule) == "one-dim") {
      EXPECT_NE(out.find("asr rotation axis in 1D system=    " + std::to_string(c.axis)),
                std::string::npos)
          << out;
    }
    // Applied again: nothing moves.
    data again = d;
    apply(c.rule, again, c.axis);
    // A squared distance, so the bound means a move of less than 1e-12.
    EXPECT_LT(dist2(again, d), 1e-24);
  }
}

TEST(GammavibSetAsr, SimpleMovesTheViolationOntoTheDiagonalBlocks) {
  const data d0 = broken(3);
  data d = d0;
  const std::string out = apply("simple", d);
  EXPECT_EQ(out.find("Acoustic Sum Rule"), std::string::npos) << out;
  EXPECT_LT(translational(d), 1e-12);
  EXPECT_LT(charge_sum(d), 1e-12);
  for (int nb = 1; nb <= nat; ++nb)
    for (int na = 1; na <= nat; ++na)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
          if (na == nb) {
            EXPECT_EQ(d.dyn(i, j, na, na).imag(), 0.0);
          } else {
            // The other blocks must stay exactly equal, imaginary part included. With the
            // translational sums zero, the real part of block (na, na) is then minus the sum of
            // the other blocks in its row.
            EXPECT_EQ(d.dyn(i, j, na, nb), d0.dyn(i, j, na, nb));
          }
        }
  // The charges lose their mean.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      const double mean = (d0.zstar(i, j, 1) + d0.zstar(i, j, 2) + d0.zstar(i, j, 3)) / 3.0;
      for (int na = 1; na <= nat; ++na)
        EXPECT_NEAR(d.zstar(i, j, na), d0.zstar(i, j, na) - mean, 1e-15);
    }
}

TEST(GammavibSetAsr, Stops) {
  data d = broken(4);
  const auto info = stop_of([&] { apply("bogus", d); });
  EXPECT_EQ(info.routine, "set_asr");
  // The rule name appears padded with blanks to ten characters: five letters and five blanks.
  EXPECT_EQ(info.message, "invalid Acoustic Sum Rule:bogus     ");
}

TEST(GammavibReadmat, Stops) {
  // A two-atom file at q != 0 and one whose blocks are out of order.
  const auto write = [](const std::string& name, const char* q, bool swap) {
    std::ofstream f(name);
    f << "Dynamical matrix file\n title\n  1    2  1  8.0000000  0.0000000  0.0000000  0.0000000"
         "  0.0000000  0.0000000\n           1  'Si '    25598.36\n"
         "    1    1  0.0 0.0 0.0\n    2    1  0.25 0.25 0.25\n\n"
         "     Dynamical  Matrix in cartesian axes\n\n     q = ( "
      << q << " ) \n\n";
    for (int na = 1; na <= 2; ++na)
      for (int nb = 1; nb <= 2; ++nb) {
        // With swap the first atom's blocks are headed "1 2" and then "1 1", while the reader
        // expects the second index to run 1, 2.
        f << "    " << na << "    " << (swap && na == 1 ? 3 - nb : nb) << "\n";
        for (int i = 0; i < 3; ++i) f << "  0.1 0.0  0.0 0.0  0.0 0.0\n";
      }
  };
  write("gv_q.dyn", "   0.500000000   0.000000000   0.000000000", false);
  gammavib::dyn_file d;
  auto info = stop_of([&] { gammavib::readmat("gv_q.dyn", "simple", 3, d); });
  EXPECT_EQ(info.routine, "readmat");
  EXPECT_EQ(info.message, "Acoustic Sum Rule for q != 0 ?");
  write("gv_swap.dyn", "   0.000000000   0.000000000   0.000000000", true);
  gammavib::dyn_file e;
  info = stop_of([&] { gammavib::readmat("gv_swap.dyn", "no", 3, e); });
  EXPECT_EQ(info.routine, "readmat");
  EXPECT_EQ(info.message, "mismatch in reading file");
  // At q != 0 without a rule: read, epsilon the identity, no charges.
  gammavib::dyn_file g;
  {
    capture_unit6 cap;
    gammavib::readmat("gv_q.dyn", "no", 3, g);
  }
  EXPECT_EQ(g.q[0], 0.5);
  EXPECT_EQ(g.eps(1, 1), 1.0);
  EXPECT_EQ(g.eps(1, 2), 0.0);
  EXPECT_EQ(g.zstar(1, 1, 1), 0.0);
  EXPECT_NEAR(g.amass[0], 25598.36 / 911.4442421322725, 1e-12);
  // The header gives lattice type 1 and length 8.0, a simple cube of volume 8 * 8 * 8 = 512.
  EXPECT_NEAR(g.omega, 512.0, 1e-9);
  // More species than atoms and a position that is not a number are read as they stand.
  {
    std::ofstream f("gv_nan.dyn");
    f << "Dynamical matrix file\n title\n  3    2  1  8.0000000  0.0000000  0.0000000  0.0000000"
         "  0.0000000  0.0000000\n           1  'Si '    25598.36\n           2  'Ge '    66000.5\n"
         "           3  'C  '    10947.0\n    1    1  0.0 NaN 0.0\n    2    2  0.25 0.25 0.25\n\n"
         "     Dynamical  Matrix in cartesian axes\n\n     q = (    0.000000000   0.000000000"
         "   0.000000000 ) \n\n";
    for (int na = 1; na <= 2; ++na)
      for (int nb = 1; nb <= 2; ++nb) {
        f << "    " << na << "    " << nb << "\n";
        for (int i = 0; i < 3; ++i) f << "  0.1 0.0  0.0 0.0  0.0 0.0\n";
      }
  }
  gammavib::dyn_file h;
  {
    capture_unit6 cap;
    gammavib::readmat("gv_nan.dyn", "no", 3, h);
  }
  EXPECT_EQ(h.ntyp, 3);
  EXPECT_EQ(h.atm[2], "C  ");
  EXPECT_EQ(h.ityp(2), 2);
  // The bad coordinate stays NaN, and the next atom's 0.25 shows that reading went on in step
  // after it.
  EXPECT_TRUE(std::isnan(h.tau(2, 1)));
  EXPECT_EQ(h.tau(1, 2), 0.25);
}
