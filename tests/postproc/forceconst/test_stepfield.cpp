// The finite-field tensors from synthetic cards: forces F(E) = F0 + sqrt2 Z E + E R E / 2 and
// dipoles P(E) = P0 + Omega (eps - 1) E / (4 pi) + a quadratic term, which the central and
// five-point differences must see through exactly.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "numeric/constants.hpp"
#include "numeric/lattice_vectors.hpp"
#include "postproc/forceconst/stepfield.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"

using namespace sorvane;
using namespace sorvane::forceconst;

namespace {

using vec3 = std::array<double, 3>;
constexpr int nat = 3;
// Handed to the model and to the tested functions alike, so it need not be the volume spanned by
// the vectors in set_cell.
constexpr double omega = 270.0;

// A polynomial of second degree in the field whose coefficients are the expected answers. With no
// higher terms, central differences have no truncation error and the tests can use tight
// tolerances.
struct model {
  double z[3][3][nat];     // z[d][c][a]: field direction, force component, atom
  double r[3][3][3][nat];  // r[i][j][c][a], symmetric in i, j
  double f0[3][nat];
  double eps[3][3], q[3][3][3];  // q: quadratic dipole term
  vec3 p0;
  explicit model(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (auto& d : z)
      for (auto& c : d) {
        // Each sum over the atoms is shifted to zero by taking off the mean, so a charge sum rule
        // imposed on the result would leave these values as they are.
        double s = 0;
        for (int a = 0; a < nat; ++a) s += (c[a] = u(gen));
        for (int a = 0; a < nat; ++a) c[a] -= s / nat;  // charges summing to zero
      }
    // Only j <= i is drawn and then mirrored, because the order of two field derivatives cannot
    // matter.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j)
        for (int c = 0; c < 3; ++c)
          for (int a = 0; a < nat; ++a) r[i][j][c][a] = r[j][i][c][a] = u(gen);
    for (auto& c : f0)
      for (double& x : c) x = 0.1 * u(gen);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // eps[i][j] and eps[j][i] are drawn separately, so a transposed result would be noticed.
        eps[i][j] = (i == j ? 10.0 : 0.0) + u(gen);
        for (double& x : q[i][j]) x = u(gen);
      }
    p0 = {u(gen), u(gen), 1e-9};
  }
  double force(int c, int a, const vec3& e) const {
    double f = f0[c][a];
    // The factor sqrt2 has to be divided out again by born_charges for z to come back.
    for (int d = 0; d < 3; ++d) f += std::sqrt(2.0) * z[d][c][a] * e[d];
    // Both orders of a mixed pair are summed, so the half leaves r_ij E_i E_j off the diagonal and
    // r_ii E_i^2 / 2 on it; the second derivative is r[i][j] in either case.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) f += 0.5 * r[i][j][c][a] * e[i] * e[j];
    return f;
  }
  double dipole(int c, const vec3& e) const {
    double p = p0[c];
    // Solving for eps gives delta + 4 pi / omega times dP_c/dE_d; the field direction is the first
    // index of eps.
    for (int d = 0; d < 3; ++d) p += omega * (eps[d][c] - (c == d)) * e[d] / (4 * M_PI);
    // There is no factor one half here, so a field e along d adds exactly q[c][d][d] e^2.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) p += q[c][i][j] * e[i] * e[j];
    return p;
  }
};

// A skewed cell, so that a wrong conversion between crystal and Cartesian axes would not go
// unnoticed as it could in a cubic one.
void set_cell() {
  const std::array<vec3, 3> a{{{1.0, 0.0, 0.0}, {0.3, 1.1, 0.0}, {0.2, -0.1, 0.9}}};
  for (int v = 0; v < 3; ++v)
    for (int i = 0; i < 3; ++i) cell_base::at(i + 1, v + 1) = a[v][i];
  std::array<double, 3> b1, b2, b3;
  recips(a[0], a[1], a[2], b1, b2, b3);
  for (int i = 0; i < 3; ++i) {
    cell_base::bg(i + 1, 1) = b1[i];
    cell_base::bg(i + 1, 2) = b2[i];
    cell_base::bg(i + 1, 3) = b3[i];
  }
  // The random tensors have no symmetry, and operations left in this shared state by another test
  // must not be applied to them.
  symm_base::nsym = 1;
}

vec3 unit(int d, double s) {
  vec3 e{};
  e[d] = s;
  return e;
}

}  // namespace

TEST(Stepfield, DielectricTensorFromCentralAndForwardDifferences) {
  set_cell();
  model m(3);
  m.p0 = {0.1, -0.2, 1e-9};  // small genuine dipoles stay in the forward difference
  const double e = 0.01;
  // With two polarities P0 and the quadratic term cancel in P(+e) - P(-e); with one they have to
  // be accounted for.
  for (int npol : {2, 1}) {
    farray<double, 3> p(3, 3, npol);
    for (int v = 1; v <= npol; ++v)
      for (int d = 1; d <= 3; ++d)
        for (int c = 1; c <= 3; ++c) p(c, d, v) = m.dipole(c - 1, unit(d - 1, v == 1 ? e : -e));
    farray<double, 2> eps = dielectric_tensor(m.p0, p, npol, e, omega);
    // The forward difference keeps the quadratic term: e q Omega-scaled, and p0(3) is dropped
    // as below the zero threshold.
    for (int d = 1; d <= 3; ++d)
      for (int c = 1; c <= 3; ++c) {
        // The first index is the field direction, as in the result eps(d, c).
        double want = m.eps[d - 1][c - 1];
        if (npol == 1)
          want += 4 * M_PI * (m.q[c - 1][d - 1][d - 1] * e + (c == 3 ? m.p0[2] / e : 0)) / omega;
        // The third dipole is not subtracted, so 1e-9 / 0.01 = 1e-7 remains, or about 4.7e-9 after
        // the factor 4 pi / 270. That is well above the tolerance, so the threshold is really
        // tested.
        EXPECT_NEAR(eps(d, c), want, 1e-10) << "npol " << npol << " d " << d << " c " << c;
      }
  }
}

TEST(Stepfield, BornChargesRecoverZ) {
  set_cell();
  const model m(5);
  const double e = 0.02;
  farray<double, 2> f0(3, nat);
  farray<double, 4> f(3, nat, 3, 2);
  for (int a = 1; a <= nat; ++a)
    for (int c = 1; c <= 3; ++c) {
      f0(c, a) = m.force(c - 1, a - 1, {0, 0, 0});
      for (int d = 1; d <= 3; ++d)
        for (int v = 1; v <= 2; ++v)
          f(c, a, d, v) = m.force(c - 1, a - 1, unit(d - 1, v == 1 ? e : -e));
    }
  // F(+e) - F(-e) = 2 sqrt2 z e, since F0 and the quadratic part are the same for both signs.
  farray<double, 3> z = born_charges(nat, f0, f, 2, e);
  for (int a = 1; a <= nat; ++a)
    for (int d = 1; d <= 3; ++d)
      for (int c = 1; c <= 3; ++c) EXPECT_NEAR(z(d, c, a), m.z[d - 1][c - 1][a - 1], 1e-10);
}

TEST(Stepfield, RamanTensorWithAndWithoutFivePointFormulas) {
  set_cell();
  const model m(9);
  const double h = 0.05;
  // Zero-based Cartesian pairs: p = 1, 2, 3 stand for xy, xz and yz.
  const int pi[3] = {0, 0, 1}, pj[3] = {1, 2, 2};
  for (bool lpuma : {false, true}) {
    SCOPED_TRACE(lpuma ? "lpuma" : "three-point");
    const int npol1 = lpuma ? 4 : 2;
    farray<double, 2> f0(3, nat);
    farray<double, 4> g(3, nat, npol1, 3), hp(3, nat, 4, 3);
    // Field values: three-point +h, -h; five-point +2h, +h, -h, -2h. Pairs: three-point
    // (+,+), (-,-), (+,-), (-,+); five-point the diagonal at +2h, +h, -h, -2h.
    const double diag3[2] = {h, -h}, diag5[4] = {2 * h, h, -h, -2 * h};
    for (int a = 1; a <= nat; ++a)
      for (int c = 1; c <= 3; ++c) {
        f0(c, a) = m.force(c - 1, a - 1, {0, 0, 0});
        for (int d = 1; d <= 3; ++d)
          for (int v = 1; v <= npol1; ++v)
            g(c, a, v, d) = m.force(c - 1, a - 1, unit(d - 1, lpuma ? diag5[v - 1] : diag3[v - 1]));
        for (int p = 1; p <= 3; ++p)
          for (int v = 1; v <= 4; ++v) {
            vec3 e{};
            if (lpuma) {
              // Along the diagonal the second derivative is r_ii + r_jj + 2 r_ij, so the mixed
              // element also needs the single-axis forces in g.
              e[pi[p - 1]] = e[pj[p - 1]] = diag5[v - 1];
            } else {
              // In this order F1 + F2 - F3 - F4 = 4 h^2 r_ij: the constant, linear and pure square
              // terms cancel.
              const double si[4] = {h, -h, h, -h}, sj[4] = {h, -h, -h, h};
              e[pi[p - 1]] = si[v - 1];
              e[pj[p - 1]] = sj[v - 1];
            }
            hp(c, a, v, p) = m.force(c - 1, a - 1, e);
          }
      }
    // The step passed is h in both modes, although the five-point fields reach 2h. Only pairs with
    // i < j were supplied, yet the loop below checks (i, j) and (j, i) alike.
    farray<double, 4> r = raman_tensor(nat, f0, g, hp, lpuma, h, omega, false);
    for (int a = 1; a <= nat; ++a)
      for (int c = 1; c <= 3; ++c)
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j)
            EXPECT_NEAR(r(i, j, c, a), m.r[i - 1][j - 1][c - 1][a - 1] * bohr2_angs2, 1e-10)
                << "atom " << a << " pol " << c << " (" << i << "," << j << ")";
  }
}
