#include <gtest/gtest.h>

#include <random>

#include "structure/symme.hpp"
#include "symmetry_test_util.hpp"

using namespace sorvane;
using namespace sorvane::symme;
using namespace symtest;

namespace {

std::mt19937 rng(12345);

double uniform() { return std::uniform_real_distribution<double>(-1, 1)(rng); }

template <class A>
void randomize(A& a) {
  for (double& x : a) x = uniform();
}

template <class A>
double max_difference(const A& a, const A& b) {
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a.begin()[i] - b.begin()[i]));
  return d;
}

// R v with the Cartesian matrix of operation k.
vec3 cart_rotate(int k, const vec3& v) {
  vec3 r{};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) r[a] += symm_base::s_cart(a + 1, b + 1, k) * v[b];
  return r;
}

crystal triclinic(int atoms) {
  crystal c{"triclinic", {{{1, 0, 0}, {0.2, 1.1, 0}, {0.1, 0.3, 0.9}}}, {{0.1, 0.2, 0.3}}, {1}, {},
            {24, 24, 24}};
  if (atoms == 2) {
    c.frac.push_back({0.37, 0.61, 0.05});
    c.types.push_back(1);
  }
  return c;
}

}  // namespace

// One operation: nothing changes, bit for bit; the third-rank members only change axes.
TEST(Symme, OneOperationChangesNothing) {
  find_symmetry(triclinic(2));
  ASSERT_EQ(symm_base::nsym, 1);
  farray<double, 1> sc(2), v(3);
  farray<double, 2> f(3, 2), m(3, 3);
  farray<double, 3> t(3, 3, 2), m3(3, 3, 3), m3c(3, 3, 3);
  randomize(sc), randomize(v), randomize(f), randomize(m), randomize(t), randomize(m3);
  const auto sc0 = sc, v0 = v;
  const auto f0 = f, m0 = m;
  const auto t0 = t;
  symscalar(2, sc.view());
  symv(v.view());
  symvector(2, f.view());
  symmatrix(m.view());
  symtensor(2, t.view());
  EXPECT_EQ(max_difference(sc, sc0), 0.0);
  EXPECT_EQ(max_difference(v, v0), 0.0);
  EXPECT_EQ(max_difference(f, f0), 0.0);
  EXPECT_EQ(max_difference(m, m0), 0.0);
  EXPECT_EQ(max_difference(t, t0), 0.0);

  m3c = m3;
  symmatrix3(m3.view());
  crys_to_cart_mat3(m3c.view());
  EXPECT_EQ(max_difference(m3, m3c), 0.0);
  // The conversion itself: M(i,j,k) = sum bg(i,l) bg(j,m) bg(k,n) C(l,m,n).
  farray<double, 3> e(3, 3, 3);
  e(1, 2, 3) = 1.0;
  crys_to_cart_mat3(e.view());
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      for (int k = 1; k <= 3; ++k)
        EXPECT_NEAR(e(i, j, k), cell_base::bg(i, 1) * cell_base::bg(j, 2) * cell_base::bg(k, 3),
                    1e-15);
}

// Changes of axes: at^T M at and back.
TEST(Symme, CrystalCartesianRoundTrip) {
  set_cell(triclinic(1).a);
  farray<double, 2> m(3, 3);
  randomize(m);
  const auto m0 = m;
  cart_to_crys(m.view());
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double c = 0;
      for (int k = 1; k <= 3; ++k)
        for (int l = 1; l <= 3; ++l) c += m0(k, l) * cell_base::at(k, i) * cell_base::at(l, j);
      EXPECT_NEAR(m(i, j), c, 1e-14);
    }
  crys_to_cart(m.view());
  EXPECT_LT(max_difference(m, m0), 1e-14);
}

// The cubic group turns any tensor into a third of its trace times the identity, in diamond and
// for every atom of rock salt; forces vanish on atoms at inversion centres.
TEST(Symme, CubicCrystals) {
  find_symmetry(si_diamond());
  ASSERT_EQ(symm_base::nsym, 48);
  farray<double, 2> m(3, 3);
  randomize(m);
  const double tr = m(1, 1) + m(2, 2) + m(3, 3);
  symmatrix(m.view());
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(m(i, j), i == j ? tr / 3 : 0.0, 1e-14);
  farray<double, 3> m3(3, 3, 3);
  randomize(m3);
  symmatrix3(m3.view());  // odd under inversion
  for (double x : m3) EXPECT_NEAR(x, 0.0, 1e-14);

  const crystal nacl = crystal_table()[4];
  ASSERT_EQ(nacl.name, "rock salt");
  find_symmetry(nacl);
  farray<double, 2> f(3, 2);
  farray<double, 3> t(3, 3, 2);
  randomize(f), randomize(t);
  double trace[2];
  for (int na = 1; na <= 2; ++na) trace[na - 1] = t(1, 1, na) + t(2, 2, na) + t(3, 3, na);
  symvector(2, f.view());
  symtensor(2, t.view());
  for (double x : f) EXPECT_NEAR(x, 0.0, 1e-14);
  for (int na = 1; na <= 2; ++na)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(t(i, j, na), i == j ? trace[na - 1] / 3 : 0.0, 1e-14);
}

// Wurtzite: symmetrized quantities are invariant, F(atom_map(k, na)) = R_k F(na), and a second
// pass changes nothing; forces point along the six-fold axis; equivalent atoms share a scalar.
TEST(Symme, WurtziteInvariantAndIdempotent) {
  const crystal wz = crystal_table()[6];
  ASSERT_EQ(wz.name, "wurtzite");
  find_symmetry(wz);
  const int nat = 4, nsym = symm_base::nsym;
  ASSERT_EQ(nsym, 12);

  farray<double, 2> f(3, nat);
  randomize(f);
  symvector(nat, f.view());
  const auto f1 = f;
  symvector(nat, f.view());
  EXPECT_LT(max_difference(f, f1), 1e-14);
  for (int na = 1; na <= nat; ++na) {
    EXPECT_NEAR(f(1, na), 0.0, 1e-14);
    EXPECT_NEAR(f(2, na), 0.0, 1e-14);
    EXPECT_GT(std::abs(f(3, na)), 1e-6);
    for (int k = 1; k <= nsym; ++k) {
      const vec3 r = cart_rotate(k, {f(1, na), f(2, na), f(3, na)});
      const int nb = symm_base::atom_map(k, na);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(r[a], f(a + 1, nb), 1e-14);
    }
  }

  farray<double, 1> q(nat);
  randomize(q);
  const double sum = q(1) + q(2) + q(3) + q(4);
  symscalar(nat, q.view());
  EXPECT_NEAR(q(1), q(2), 1e-15);
  EXPECT_NEAR(q(3), q(4), 1e-15);
  EXPECT_NEAR(q(1) + q(2) + q(3) + q(4), sum, 1e-14);

  // A single tensor: invariant under every R, idempotent.
  farray<double, 2> m(3, 3);
  randomize(m);
  symmatrix(m.view());
  const auto m1 = m;
  symmatrix(m.view());
  EXPECT_LT(max_difference(m, m1), 1e-14);
  EXPECT_NEAR(m(1, 1), m(2, 2), 1e-14);
  EXPECT_NEAR(m(1, 2), 0.0, 1e-14);

  // Third-rank tensors (given in crystal axes), per atom and single: R (x) R (x) R T(na) equals
  // T(atom_map(k, na)) in Cartesian axes.
  farray<double, 4> t3(3, 3, 3, nat);
  randomize(t3);
  symtensor3(nat, t3.view());
  farray<double, 3> s3(3, 3, 3);
  randomize(s3);
  symmatrix3(s3.view());
  auto rotate3 = [&](int k, auto&& T, int i, int j, int p) {
    double v = 0;
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b)
        for (int c = 1; c <= 3; ++c)
          v += symm_base::s_cart(i, a, k) * symm_base::s_cart(j, b, k) *
               symm_base::s_cart(p, c, k) * T(a, b, c);
    return v;
  };
  double largest = 0;
  for (int k = 1; k <= nsym; ++k)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        for (int p = 1; p <= 3; ++p) {
          EXPECT_NEAR(rotate3(
                          k, [&](int a, int b, int c) { return s3(a, b, c); }, i, j, p),
                      s3(i, j, p), 1e-13);
          for (int na = 1; na <= nat; ++na) {
            const int nb = symm_base::atom_map(k, na);
            const double r = rotate3(
                k, [&](int a, int b, int c) { return t3(a, b, c, na); }, i, j, p);
            EXPECT_NEAR(r, t3(i, j, p, nb), 1e-13);
            largest = std::max(largest, std::abs(r));
          }
        }
  EXPECT_GT(largest, 1e-3);  // the allowed components survive
}

// The axial vector: inversion alone keeps it; a ferromagnet along z keeps m_z and loses the rest
// (operations that reverse z come with time reversal). A polar vector at an inversion centre
// vanishes.
TEST(Symme, AxialVector) {
  crystal one = triclinic(1);
  one.frac[0] = {0, 0, 0};
  find_symmetry(one);
  ASSERT_EQ(symm_base::nsym, 2);
  ASSERT_EQ(symm_base::op_name[1].substr(0, 9), "inversion");
  farray<double, 1> v(3);
  randomize(v);
  const auto v0 = v;
  symv(v.view());
  EXPECT_LT(max_difference(v, v0), 1e-14);
  farray<double, 2> f(3, 1);
  randomize(f);
  symvector(1, f.view());
  for (double x : f) EXPECT_NEAR(x, 0.0, 1e-15);

  const crystal fm = crystal_table()[11];
  ASSERT_EQ(fm.name, "ferromagnetic bcc, moment along z");
  find_symmetry(fm);
  v(1) = 0.3, v(2) = -0.7, v(3) = 1.9;
  symv(v.view());
  EXPECT_NEAR(v(1), 0.0, 1e-14);
  EXPECT_NEAR(v(2), 0.0, 1e-14);
  EXPECT_NEAR(v(3), 1.9, 1e-14);
}
