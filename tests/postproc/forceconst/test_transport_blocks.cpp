// The principal-layer blocks of a chain of springs: the hand-built H00 and H01 of a 1x1x4 chain,
// the dispersion of the layered chain, (4 K f) sin^2((theta + 2 pi j) / 2L) for j = 0..L-1 with
// f = 911.3672539656402 / M (LAPACK), and the shifted blocks with the acoustic sum rule when
// the farthest cell of the grid carries a spring.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "postproc/forceconst/transport_blocks.hpp"

using namespace sorvane;

namespace {

constexpr double mscale = 911.3672539656402;

// A chain of one atom per cell along idir: springs k[s] between cells s apart (s = 1, 2),
// longitudinal (component idir) and kt times them transverse. The grid nr carries the chain
// along idir; the perpendicular cells split each value into equal parts, which the blocks sum.
farray<double, 7> chain(std::array<int, 3> nr, int idir, std::vector<double> k, double kt) {
  farray<double, 7> phi(3, 3, 1, 1, nr[0], nr[1], nr[2]);
  phi.fill(0.0);
  const int n = nr[idir - 1];
  const double parts = static_cast<double>(nr[0] * nr[1] * nr[2] / n);
  for (int m3 = 1; m3 <= nr[2]; ++m3)
    for (int m2 = 1; m2 <= nr[1]; ++m2)
      for (int m1 = 1; m1 <= nr[0]; ++m1) {
        const int m = idir == 1 ? m1 : idir == 2 ? m2 : m3;
        double v = 0.0;  // the periodic images of every spring land on the grid
        for (std::size_t s = 1; s <= k.size(); ++s) {
          if (m == 1) v += 2.0 * k[s - 1];
          if ((m - 1 - static_cast<int>(s)) % n == 0) v -= k[s - 1];
          if ((m - 1 + static_cast<int>(s)) % n == 0) v -= k[s - 1];
        }
        for (int c = 1; c <= 3; ++c)
          phi(c, c, 1, 1, m1, m2, m3) = v * (c == idir ? 1.0 : kt) / parts;
      }
  return phi;
}

// Eigenvalues of H00 + H01 e^{i theta} + H01^T e^{-i theta} restricted to component c.
std::vector<double> layer_bands(const transport_layer& t, int c, double theta) {
  const int l = t.ncell;
  std::vector<std::complex<double>> h(static_cast<std::size_t>(l * l));
  const std::complex<double> e(std::cos(theta), std::sin(theta));
  for (int q = 1; q <= l; ++q)
    for (int p = 1; p <= l; ++p) {
      const int r = 3 * (p - 1) + c, s = 3 * (q - 1) + c;
      h[static_cast<std::size_t>((p - 1) + l * (q - 1))] =
          t.h00(r, s) + t.h01(r, s) * e + t.h01(s, r) * std::conj(e);
    }
  std::vector<double> w(static_cast<std::size_t>(l));
  const int info = LAPACKE_zheev(LAPACK_COL_MAJOR, 'N', 'U', l,
                                 reinterpret_cast<lapack_complex_double*>(h.data()), l, w.data());
  EXPECT_EQ(info, 0);
  return w;
}

farray<int, 1> one_species() {
  farray<int, 1> ityp(1);
  ityp(1) = 1;
  return ityp;
}

}  // namespace

TEST(TransportBlocks, ChainOfFourHandBuilt) {
  const double k = 0.37, kt = 0.25, m = 2.0;
  const auto phi = chain({1, 1, 4}, 3, {k}, kt);
  farray<double, 1> mass(1);
  mass(1) = m;
  const auto t = transport_blocks(phi.view(), 3, false, one_species().view(), mass.view(), false);
  ASSERT_EQ(t.ncell, 3);
  ASSERT_EQ(t.dim, 9);
  // Cells 1-2-3 of the layer joined by springs; cell 3 joined to cell 1 of the next layer.
  for (int c = 1; c <= 3; ++c) {
    const double kc = (c == 3 ? k : k * kt) * mscale / m;
    for (int p = 1; p <= 3; ++p)
      for (int q = 1; q <= 3; ++q) {
        const double h00 = p == q ? 2.0 * kc : std::abs(p - q) == 1 ? -kc : 0.0;
        const double h01 = (p == 3 && q == 1) ? -kc : 0.0;
        EXPECT_NEAR(t.h00(3 * (p - 1) + c, 3 * (q - 1) + c), h00, 1e-7);
        EXPECT_NEAR(t.h01(3 * (p - 1) + c, 3 * (q - 1) + c), h01, 1e-7);
      }
  }
  // Nothing couples different components.
  for (int r = 1; r <= 9; ++r)
    for (int s = 1; s <= 9; ++s)
      if ((r - 1) % 3 != (s - 1) % 3) {
        EXPECT_EQ(t.h00(r, s), 0.0);
        EXPECT_EQ(t.h01(r, s), 0.0);
      }
}

TEST(TransportBlocks, FoldedDispersionOfNearestNeighbourChains) {
  struct layout {
    std::array<int, 3> nr;
    int idir;
  };
  // 1x1x6 gives the four-cell layer; the others three cells, summed over perpendicular cells.
  for (const layout& c : {layout{{1, 1, 4}, 3}, layout{{1, 1, 6}, 3}, layout{{4, 2, 1}, 1},
                          layout{{3, 5, 2}, 2}, layout{{2, 1, 7}, 3}}) {
    const double k = 0.61, m = 28.0855 * 911.4442421322725;
    const auto phi = chain(c.nr, c.idir, {k}, 0.5);
    farray<double, 1> mass(1);
    mass(1) = m;
    const auto t =
        transport_blocks(phi.view(), c.idir, false, one_species().view(), mass.view(), false);
    const int l = c.nr[c.idir - 1] / 2 + 1;
    ASSERT_EQ(t.ncell, l);
    const double scale = 4.0 * k * mscale / m;
    for (const double theta : {0.0, 0.3, 1.1, 2.0, std::numbers::pi}) {
      auto w = layer_bands(t, c.idir, theta);
      std::vector<double> want;
      for (int j = 0; j < l; ++j) {
        const double s = std::sin((theta + 2.0 * std::numbers::pi * j) / (2.0 * l));
        want.push_back(scale * s * s);
      }
      std::sort(want.begin(), want.end());
      for (int j = 0; j < l; ++j)
        EXPECT_NEAR(w[static_cast<std::size_t>(j)] / scale,
                    want[static_cast<std::size_t>(j)] / scale, 1e-8)
            << "n = " << c.nr[c.idir - 1] << " theta = " << theta;
      if (theta == 0.0) EXPECT_NEAR(w[0] / scale, 0.0, 1e-8);
    }
  }
}

TEST(TransportBlocks, FarthestCellKeepsTheSumRule) {
  // Second-neighbour springs reach the farthest cell of 4 (both images) and of 5 cells.
  for (const int n : {2, 4, 5}) {
    const auto phi = chain({1, n, 1}, 2, {0.4, 0.15}, 0.3);
    farray<double, 1> mass(1);
    mass(1) = 1.0;
    const auto t = transport_blocks(phi.view(), 2, false, one_species().view(), mass.view(), false);
    for (int c = 1; c <= 3; ++c) {
      const auto w = layer_bands(t, c, 0.0);
      EXPECT_NEAR(w[0], 0.0, 1e-9) << "n = " << n << " component " << c;
    }
    // The farthest block is zero, and the others are shifted by it: for n = 4 the coupling
    // block (3, 1) is -k1 (one cell) minus -2 k2 (two cells, both images).
    const int l = t.ncell, nd = 3;
    if (n % 2 == 0 && l >= 2)
      for (int p = 1; p <= nd; ++p)
        for (int q = 1; q <= nd; ++q) EXPECT_EQ(t.h00(p, nd * (l - 1) + q), 0.0);
    if (n == 4) {
      for (int c = 1; c <= 3; ++c)
        EXPECT_NEAR(t.h01(2 * nd + c, c), (-0.4 + 2 * 0.15) * (c == 2 ? 1.0 : 0.3) * mscale, 1e-9)
            << "component " << c;
    }
  }
}

TEST(TransportBlocks, OnedimSumsTheCellsAcrossTheChainAsWithout) {
  // A chain of four split over 2 x 3 perpendicular cells: the flag leaves the blocks as they are.
  const farray<double, 7> phi = chain({2, 3, 4}, 3, {0.37, 0.05}, 0.2);
  farray<double, 1> mass(1);
  mass(1) = 3.0;
  const transport_layer a =
      transport_blocks(phi.view(), 3, false, one_species().view(), mass.view(), false);
  const transport_layer b =
      transport_blocks(phi.view(), 3, true, one_species().view(), mass.view(), false);
  ASSERT_EQ(a.dim, b.dim);
  for (int q = 1; q <= a.dim; ++q)
    for (int p = 1; p <= a.dim; ++p) {
      EXPECT_EQ(a.h00(p, q), b.h00(p, q));
      EXPECT_EQ(a.h01(p, q), b.h01(p, q));
    }
}

TEST(TransportBlocks, OneCellTwoSpeciesSymmetricH00) {
  // n = 1: H00 is the mass-scaled sum over the grid with the upper triangle mirrored; H01 = 0.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  farray<double, 7> phi(3, 3, 2, 2, 2, 1, 3);
  for (double& v : phi) v = u(gen);
  farray<int, 1> ityp(2);
  ityp(1) = 2, ityp(2) = 1;
  farray<double, 1> mass(2);
  mass(1) = 3.0, mass(2) = 5.0;
  const auto t = transport_blocks(phi.view(), 2, false, ityp.view(), mass.view(), false);
  ASSERT_EQ(t.dim, 6);
  for (int q = 1; q <= 6; ++q)
    for (int p = 1; p <= 6; ++p) {
      const int a = (p - 1) / 3 + 1, b = (q - 1) / 3 + 1, i = p - 3 * (a - 1), j = q - 3 * (b - 1);
      const int r = std::min(p, q), s = std::max(p, q);  // the upper-triangle element
      const int ar = (r - 1) / 3 + 1, as = (s - 1) / 3 + 1;
      double sum = 0.0;
      for (int m1 = 1; m1 <= 2; ++m1)
        for (int m3 = 1; m3 <= 3; ++m3)
          sum += phi(r - 3 * (ar - 1), s - 3 * (as - 1), ar, as, m1, 1, m3);
      EXPECT_NEAR(t.h00(p, q), sum * mscale / std::sqrt(mass(ityp(a)) * mass(ityp(b))), 1e-12)
          << i << j;
      EXPECT_EQ(t.h01(p, q), 0.0);
    }
}
