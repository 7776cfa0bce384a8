// The symmetry rules shared by stepwise and finiforce: orbits, the direction test and the
// symmetrisation of force constants, judged by the transformation law of force constants.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "numeric/lattice_vectors.hpp"
#include "postproc/forceconst/fd_symmetry.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using namespace sorvane::forceconst;
namespace sb = sorvane::symm_base;

namespace {

using vec3 = std::array<double, 3>;

// Writes the vectors as the columns of at, with alat = 1 so that at and the Cartesian tau share
// one unit, and then fills bg with the matching reciprocal vectors. The input arrays count from 0
// and the farrays from 1, hence the shifts.
void set_cell(const std::array<vec3, 3>& a) {
  cell_base::alat = 1.0;
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 3; ++i) cell_base::at(i + 1, v + 1) = a[v][i];
  std::array<double, 3> b1, b2, b3;
  recips(a[0], a[1], a[2], b1, b2, b3);
  for (int i = 0; i < 3; ++i) {
    cell_base::bg(i + 1, 1) = b1[i];
    cell_base::bg(i + 1, 2) = b2[i];
    cell_base::bg(i + 1, 3) = b3[i];
  }
}

// Symmetry of the atoms at tau (Cartesian) in the cell a, all of one species.
void set_crystal(const std::array<vec3, 3>& a, const std::vector<vec3>& tau) {
  // The cell comes first: the symmetry routines below get no lattice as an argument and depend on
  // the shared cell_base state.
  set_cell(a);
  const int n = static_cast<int>(tau.size());
  farray<double, 2> t(3, n);
  farray<int, 1> ityp(n);
  for (int na = 1; na <= n; ++na) {
    for (int i = 1; i <= 3; ++i) t(i, na) = tau[na - 1][i - 1];
    ityp(na) = 1;
  }
  // The lattice operations have to exist before find_sym_ifc can pick out those that the atoms
  // allow.
  sb::set_sym_bl();
  // Sized for max_sym operations because nsym is known only after the search; afterwards
  // atom_map(isym, na) is the atom that operation isym carries na to.
  sb::atom_map = farray<int, 2>(sb::max_sym, n);
  sb::find_sym_ifc(n, t.view(), ityp.view());
}

// The entries are independent and obey no symmetry, so any symmetry found later is the work of
// symifc. The fixed seed makes a failure repeatable.
farray<double, 4> random_fc(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  farray<double, 4> fc(3, 3, n, n);
  for (double& x : fc) x = u(gen);
  return fc;
}

}  // namespace

TEST(FdSymmetry, EqdispIsStrictInEveryComponent) {
  struct c {
    vec3 a, b;
    bool want;
  } cases[] = {
      {{1, 0, 0}, {1, 0, 0}, true},
      {{1, 0, 0}, {1 + 0.5e-5, 0, 0}, true},
      {{0.5, 0.5, 0.5}, {0.5, 0.5, 0.5 + 0.25}, false},
      {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.25}, false},
      {{1, 0, 0}, {0, 1, 0}, false},
  };
  // One component out of tolerance is enough for a refusal: the third case agrees in two
  // components and differs by 0.25 in the last.
  for (const auto& k : cases) EXPECT_EQ(eqdisp(k.a, k.b, 1e-5), k.want);
  // A difference of exactly the tolerance (here a power of two, so it is exact) is refused.
  EXPECT_FALSE(eqdisp(vec3{0.0, 0.0, 0.0}, vec3{0.0, 0.25, 0.0}, 0.25));
  // Half the tolerance is accepted, so the refusal above is due to the limit itself.
  EXPECT_TRUE(eqdisp(vec3{0.0, 0.0, 0.0}, vec3{0.0, 0.125, 0.0}, 0.25));
}

// The entry map[isym - 1] is the image of atom na under operation isym. In the second case the
// images 2, 3, 3, 4, 2 give the orbit 2, 3, 4, first reached by operations 1, 2 and 4; the repeats
// under 3 and 5 add nothing.
TEST(FdSymmetry, EquivAtomsRecordsTheFirstOperationOfEachImage) {
  struct c {
    int na, nsym;
    std::vector<int> map, orbit, ops;
    std::string line;
  } cases[] = {
      {1, 4, {1, 1, 1, 1}, {1}, {1}, "Atom 1 has 1 equivalent(s):  1"},
      {2, 5, {2, 3, 3, 4, 2}, {2, 3, 4}, {1, 2, 4}, "Atom 2 has 3 equivalent(s):  2  3  4"},
      {3, 3, {3, 1, 3}, {3, 1}, {1, 2}, "Atom 3 has 2 equivalent(s):  3  1"},
  };
  for (const auto& k : cases) {
    // Larger than any orbit in the table; only the first count entries are compared.
    std::vector<int> orbit(48), ops(48);
    int count = 0;
    std::string text;
    {
      // The capture lives only in this inner block, so its text has to be copied out before the
      // block ends.
      capture_unit6 cap;
      equiv_atoms(k.na, k.nsym, k.map, orbit, ops, count);
      text = cap.text();
    }
    // Fatal on mismatch, since count bounds the iterator ranges that follow.
    ASSERT_EQ(count, static_cast<int>(k.orbit.size()));
    EXPECT_EQ(std::vector<int>(orbit.begin(), orbit.begin() + count), k.orbit);
    EXPECT_EQ(std::vector<int>(ops.begin(), ops.begin() + count), k.ops);
    // Runs of blanks shrink to one in both the printed and the expected line, so the width of the
    // number fields does not matter.
    std::string squeezed;
    for (char ch : text.substr(0, text.find('\n')))
      if (!(ch == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += ch;
    std::string want;
    for (char ch : k.line)
      if (!(ch == ' ' && !want.empty() && want.back() == ' ')) want += ch;
    EXPECT_EQ(squeezed, want);
    EXPECT_NE(text.find("for symmetry operation(s):"), std::string::npos);
  }
}

TEST(FdSymmetry, SymifcObeysTheTransformationLaw) {
  struct c {
    const char* name;
    std::array<vec3, 3> a;
    std::vector<vec3> tau;
    int nsym;
  } cases[] = {
      {"diamond",
       {{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}},
       {{0, 0, 0}, {0.25, 0.25, 0.25}},
       48},
      {"hexagonal, two atoms",
       {{{1, 0, 0}, {-0.5, 0.8660254037844386, 0}, {0, 0, 1.6}}},
       {{0, 0, 0}, {0.5, 0.28867513459481287, 0.8}},
       24},  // the hcp arrangement: P6_3/mmc
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    set_crystal(k.a, k.tau);
    // Without this check a search that found only the identity would make the law below hold
    // trivially.
    ASSERT_EQ(sb::nsym, k.nsym);
    const int n = static_cast<int>(k.tau.size());
    farray<double, 4> fc = random_fc(n, 7);
    symifc(n, fc.view(), sb::atom_map.view());
    double scale = 0.0;
    for (double x : fc) scale = std::max(scale, std::abs(x));
    // An array of zeros would satisfy the law too, so something of the original size must survive
    // the symmetrisation.
    ASSERT_GT(scale, 0.1);
    for (int isym = 1; isym <= sb::nsym; ++isym)
      for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= n; ++b)
          for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j) {
              // The block of the pair (a, b) is rotated as S fc S^T and must equal the block of
              // the pair of image atoms.
              double v = 0.0;
              for (int p = 1; p <= 3; ++p)
                for (int q = 1; q <= 3; ++q)
                  v += sb::s_cart(i, p, isym) * fc(p, q, a, b) * sb::s_cart(j, q, isym);
              EXPECT_NEAR(fc(i, j, sb::atom_map(isym, a), sb::atom_map(isym, b)), v, 1e-12)
                  << "operation " << isym;
            }
    // A symmetric array is left as it is.
    farray<double, 4> again = fc;
    // Symmetrising is a projection: a second pass may change the values only by rounding.
    symifc(n, again.view(), sb::atom_map.view());
    for (std::size_t e = 0; e < fc.size(); ++e) EXPECT_NEAR(again.data()[e], fc.data()[e], 1e-13);
  }
}

TEST(FdSymmetry, SymifcWithOneOperationChangesNothing) {
  // Three atoms of no symmetry in a triclinic cell.
  set_crystal({{{1.0, 0.1, 0.0}, {0.2, 1.1, 0.0}, {0.1, 0.3, 1.3}}},
              {{0, 0, 0}, {0.31, 0.12, 0.05}, {0.2, 0.61, 0.44}});
  // Only the identity may be left; with a further operation the comparison below would lose its
  // ground.
  ASSERT_EQ(sb::nsym, 1);
  // Declarators are initialised from left to right, so before copies the filled fc.
  farray<double, 4> fc = random_fc(3, 11), before = fc;
  symifc(3, fc.view(), sb::atom_map.view());
  // Exact equality on purpose: with one operation not even rounding is tolerated.
  for (std::size_t e = 0; e < fc.size(); ++e) EXPECT_EQ(fc.data()[e], before.data()[e]);
}
