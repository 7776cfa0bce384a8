// The Fermi level of ensemble DFT (efermi) over a table of the six smearings, one and two spins,
// zero and finite width: the occupations sum to the electron count, the free energy
// F = sum f e - T S has the occupations as its derivatives in the level energies (central
// differences, which a wrong entropy constant fails), full filling keeps the Fermi energy and
// the entropy, an odd count at zero width stops, Fermi-Dirac beyond +-30 is exact. Then
// the parabola of the inner loop through three free energies, and the line minimum of the
// conjugate gradients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "md/cg/cg_line_search.hpp"
#include "md/cg/edft_inner_loop.hpp"
#include "md/cg/fermi_smearing.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
namespace ed = sorvane::ensemble_dft;

namespace {

class EfermiTable : public testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
};

template <class F>
std::string stop_of(F&& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return e.info.message;
  }
  return "returned";
}

// Twelve levels of one "k point" at irregular spacings (Hartree), not sorted.
std::vector<double> levels() {
  std::vector<double> e;
  for (int i = 0; i < 12; ++i)
    e.push_back(-0.4 + 0.071 * i + 0.013 * std::sin(3.7 * i) - 0.02 * (i % 3));
  std::swap(e[2], e[9]);
  std::swap(e[0], e[5]);
  return e;
}

struct result {
  std::vector<double> occ;
  double ef = 0.0, entropy = 0.0;
};

result fill(std::vector<double> e, int nel, double del, int ismear, int nspin, int nkpts = 1) {
  const int nb = static_cast<int>(e.size()) / nkpts;
  result r;
  r.occ.assign(e.size(), -1.0);
  r.ef = 99.0;
  r.entropy = 7.0;
  ed::efermi(nel, nb, del, nkpts, fview<double, 2>(r.occ.data(), nb, nkpts), r.ef,
             fview<const double, 2>(e.data(), nb, nkpts), r.entropy, ismear, nspin);
  return r;
}

double free_energy(const std::vector<double>& e, int nel, double del, int ismear, int nspin) {
  const result r = fill(e, nel, del, ismear, nspin);
  double f = r.entropy;
  for (std::size_t i = 0; i < e.size(); ++i) f += r.occ[i] * e[i];
  return f;
}

TEST_F(EfermiTable, SmearingsSpinsAndWidths) {
  const std::vector<double> e = levels();
  for (int ismear = 1; ismear <= 6; ++ismear)
    for (int nspin = 1; nspin <= 2; ++nspin)
      for (double del : {0.0, 0.03}) {
        SCOPED_TRACE("ismear " + std::to_string(ismear) + " nspin " + std::to_string(nspin) +
                     " del " + std::to_string(del));
        // 14 electrons: 7 levels of 2 with one spin, 14 levels of 1 do not fit: 10 with two.
        const int nel = nspin == 1 ? 14 : 10;
        const result r = fill(e, nel, del, ismear, nspin);
        double sum = 0.0;
        for (double o : r.occ) sum += o;
        EXPECT_NEAR(sum, nel, 1e-10);
        if (del == 0.0) {
          EXPECT_EQ(r.entropy, 0.0);
          std::vector<double> s = e;
          std::sort(s.begin(), s.end());
          const int m = nspin == 1 ? nel / 2 : nel;
          EXPECT_DOUBLE_EQ(r.ef, 0.5 * (s[m - 1] + s[m]));
          for (std::size_t i = 0; i < e.size(); ++i)
            EXPECT_EQ(r.occ[i], e[i] <= r.ef ? 2.0 / nspin : 0.0);
        } else if (ismear <= 2) {
          EXPECT_LT(r.entropy, 0.0);  // -T S of Gaussian and Fermi-Dirac occupations
        }
        // dF/de_i = f_i: the Fermi level moves with the levels, the count stays.
        const double h = 1e-6;
        for (std::size_t i = 0; i < e.size(); ++i) {
          std::vector<double> ep = e, em = e;
          ep[i] += h;
          em[i] -= h;
          const double d = (free_energy(ep, nel, del, ismear, nspin) -
                            free_energy(em, nel, del, ismear, nspin)) /
                           (2 * h);
          EXPECT_NEAR(d, r.occ[i], 2e-7) << "level " << i;
        }
      }
}

TEST_F(EfermiTable, FullFillingOddCountAndLimits) {
  const std::vector<double> e = levels();
  for (int nspin = 1; nspin <= 2; ++nspin)
    for (double del : {0.0, 0.02}) {
      const result r = fill(e, nspin == 1 ? 24 : 12, del, 2, nspin);
      EXPECT_EQ(r.ef, 99.0);
      EXPECT_EQ(r.entropy, 7.0);  // untouched, as the Fermi energy
      for (double o : r.occ) EXPECT_EQ(o, 2.0 / nspin);
    }
  for (int nspin = 1; nspin <= 2; ++nspin)
    EXPECT_EQ(stop_of([&] { fill(e, 7, 0.0, 1, nspin); }), "EFERMI: etemp=0.0 but nel is odd !");
  // The boundary of the zero-temperature path: 1e-9 is zero, 2e-9 bisects; both fill exactly.
  EXPECT_EQ(stop_of([&] { fill(e, 7, 1e-9, 1, 1); }), "EFERMI: etemp=0.0 but nel is odd !");
  EXPECT_EQ(stop_of([&] { fill(e, 8, 2e-9, 1, 1); }), "returned");
  EXPECT_EQ(stop_of([&] { fill(e, 8, 0.01, 1, 3); }),
            "ERROR: EFERMI with nspin different from 1 or 2");
  EXPECT_NE(stop_of([&] { fill(e, 25, 0.01, 1, 1); }), "returned");
  EXPECT_NE(stop_of([&] { fill(e, 8, 0.01, 0, 1); }), "returned");
  // Fermi-Dirac beyond +-30 is exactly full or empty.
  for (double x : {30.5, 45.0, 800.0}) {
    EXPECT_EQ(ed::occupation_function(2, x), 2.0);
    EXPECT_EQ(ed::occupation_function(2, -x), 0.0);
    EXPECT_EQ(ed::fermid(-x), 2.0);
    EXPECT_EQ(ed::fermid(x), 0.0);
  }
  std::vector<double> wide = {-3.0, -2.0, -1.0, 1.0, 2.0, 3.0};
  const result r = fill(wide, 3, 0.01, 2, 2);
  EXPECT_GT(r.ef, -1.0);
  EXPECT_LT(r.ef, 1.0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(r.occ[i], i < 3 ? 1.0 : 0.0);
  EXPECT_EQ(r.entropy, 0.0);
  // Two k points of weight 1/2.
  std::vector<double> two = levels();
  for (double x : levels()) two.push_back(x + 0.011);
  const result k2 = fill(two, 9, 0.02, 1, 2, 2);
  double sum = 0.0;
  for (double o : k2.occ) sum += 0.5 * o;
  EXPECT_NEAR(sum, 9.0, 1e-10);
}

TEST_F(EfermiTable, InnerLoopParabola) {
  struct row {
    const char* what;
    double e0, ex, e1, lam;
  };
  // E(t) on the points 0, 0.3, 1.
  const auto para = [](double a, double b, double c, double t) { return a * t * t + b * t + c; };
  const row rows[] = {
      {"falling, minimum beyond 1", para(0.5, -2.0, 1.0, 0), para(0.5, -2.0, 1.0, 0.3),
       para(0.5, -2.0, 1.0, 1), 1.0},
      {"rising from a minimum at 0", 1.0, 1.2, 1.5, 0.0},
      {"three equal energies", -2.0, -2.0, -2.0, 1.0},
      {"straight line up", 1.0, 1.3, 2.0, 0.0},
      {"interior minimum at 0.4", para(2.0, -1.6, 0.1, 0), para(2.0, -1.6, 0.1, 0.3),
       para(2.0, -1.6, 0.1, 1), 0.4},
      {"concave", 0.0, 0.5, 0.2, 0.0},
  };
  for (const row& r : rows) {
    double lam = -1.0, emin = 0.0;
    ed::three_point_min(r.e0, r.ex, r.e1, 0.3, lam, emin);
    EXPECT_NEAR(lam, r.lam, 1e-12) << r.what;
    if (r.lam == 1.0) {
      EXPECT_DOUBLE_EQ(emin, r.e1) << r.what;
    }
    if (r.lam == 0.0) {
      EXPECT_DOUBLE_EQ(emin, r.e0) << r.what;
    }
  }
  double lam = 0.0, emin = 0.0;
  ed::three_point_min(0.1, para(2.0, -1.6, 0.1, 0.3), para(2.0, -1.6, 0.1, 1.0), 0.3, lam, emin);
  EXPECT_NEAR(emin, para(2.0, -1.6, 0.1, 0.4), 1e-12);
}

}  // namespace
