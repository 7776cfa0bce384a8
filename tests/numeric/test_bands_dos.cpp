// Densities of states: the tetrahedron formulas against the exact volume below E of a clipped
// tetrahedron (tetra_oracle.py, scipy), their sum rule, the empty lattice's sqrt(E), the corner
// energies, the spin channels; the broadened density against its sum rule and its channels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/bands_dos.hpp"
#include "tests/support/plot_reader.hpp"

using namespace sorvane;

namespace {

// D of one tetrahedron (corners 1..4 at k points 1..4) for one band with these corner energies.
double one_tetra(const std::vector<double>& e, double energy, int nspin = 1) {
  const int nks = nspin == 2 ? 8 : 4;
  farray<double, 2> et(1, nks);
  for (int k = 1; k <= nks; ++k) et(1, k) = e[(k - 1) % 4] + (k > 4 ? 0.5 : 0.0);
  farray<int, 2> tetra(4, 1);
  for (int i = 1; i <= 4; ++i) tetra(i, 1) = i;
  double d[2] = {-1.0, -1.0};
  dos_t(et.view(), nspin, 1, nks, 1, tetra.view(), energy, std::span<double, 2>(d));
  return d[0];
}

// Simpson's rule of f over [a, b] in n (even) steps.
template <class F>
double simpson(F f, double a, double b, int n) {
  const double h = (b - a) / n;
  double s = f(a) + f(b);
  for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) * f(a + i * h);
  return s * h / 3.0;
}

}  // namespace

TEST(DosT, AgreesWithTheClippedTetrahedronVolume) {
  // Corner energies in any order, energies in every interval and on the corners.
  const std::vector<std::vector<double>> corners = {
      {0.0, 1.0, 2.0, 3.0}, {0.3, -0.2, 1.7, 0.9}, {2.0, 0.1, 0.15, 1.2}, {-1.0, 0.0, 0.0, 2.0}};
  std::vector<std::vector<double>> cases;
  for (const auto& c : corners)
    for (double f : {0.07, 0.2, 0.35, 0.5, 0.63, 0.8, 0.95}) {
      const double lo = *std::min_element(c.begin(), c.end());
      const double hi = *std::max_element(c.begin(), c.end());
      std::vector<double> row = c;
      row.push_back(lo + f * (hi - lo));
      cases.push_back(row);
    }
  const std::string in = "tetra_cases_" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream f(in);
    f.precision(17);
    for (const auto& r : cases)
      f << r[0] << ' ' << r[1] << ' ' << r[2] << ' ' << r[3] << ' ' << r[4] << '\n';
  }
  const std::string script = std::string(SORVANE_TEST_DATA) + "/../numeric/tetra_oracle.py";
  const std::string out = in + ".out";
  ASSERT_EQ(std::system((test_python() + " '" + script + "' '" + in + "' > '" + out + "'").c_str()),
            0);
  std::ifstream r(out);
  for (const auto& c : cases) {
    double energy = 0, d_oracle = 0;
    ASSERT_TRUE(r >> energy >> d_oracle);
    // One spin channel of unit weight in the oracle, two (spin degeneracy) in dos_t.
    EXPECT_NEAR(one_tetra({c[0], c[1], c[2], c[3]}, c[4]), 2.0 * d_oracle, 1e-5 * (1.0 + d_oracle))
        << "corners " << c[0] << ' ' << c[1] << ' ' << c[2] << ' ' << c[3] << " E " << c[4];
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

TEST(DosT, OneTetrahedronHoldsTwoStatesPerBand) {
  for (const std::vector<double>& e :
       {std::vector<double>{0.0, 1.0, 2.0, 3.0}, {0.5, 0.4, 2.5, 0.1}, {0.0, 0.0, 1.0, 1.0}}) {
    // Breakpoints at the corners, Simpson on each interval: exact for the piecewise quadratic.
    std::vector<double> s = e;
    std::sort(s.begin(), s.end());
    double total = 0.0;
    for (int i = 0; i < 3; ++i)
      if (s[i + 1] > s[i])
        total += simpson([&](double x) { return one_tetra(e, x); }, s[i], s[i + 1], 200);
    EXPECT_NEAR(total, 2.0, 1e-6);
    // Collinear spin: one state per channel, channel 2 on the shifted corners.
    double up = 0.0;
    for (int i = 0; i < 3; ++i)
      if (s[i + 1] > s[i])
        up += simpson([&](double x) { return one_tetra(e, x, 2); }, s[i], s[i + 1], 200);
    EXPECT_NEAR(up, 1.0, 1e-6);
  }
}

TEST(DosT, CornerEnergiesTakeTheIntervalThatBeginsThere) {
  const std::vector<double> e = {0.0, 1.0, 2.0, 4.0};
  // E = e1 and E = e4: nothing; E = e2: the middle formula 3 (e2 - e1) / (e3 - e1) / (e4 - e1);
  // E = e3: the upper formula 3 (e4 - e3) / (e4 - e1) / (e4 - e2).
  EXPECT_EQ(one_tetra(e, 0.0), 0.0);
  EXPECT_EQ(one_tetra(e, 4.0), 0.0);
  EXPECT_NEAR(one_tetra(e, 1.0), 2.0 * 3.0 * 1.0 / 2.0 / 4.0, 1e-14);
  EXPECT_NEAR(one_tetra(e, 2.0), 2.0 * 3.0 * 2.0 / 4.0 / 3.0, 1e-14);
  // Equal corners: every corner energy gives a finite value, never a division by zero.
  for (const std::vector<double>& c : {std::vector<double>{1.0, 1.0, 1.0, 1.0},
                                       {0.0, 0.0, 0.0, 1.0},
                                       {0.0, 1.0, 1.0, 1.0},
                                       {0.0, 0.0, 1.0, 1.0},
                                       {0.0, 1.0, 1.0, 2.0}})
    for (double x : c) {
      const double d = one_tetra(c, x);
      EXPECT_TRUE(std::isfinite(d)) << "E " << x;
      EXPECT_GE(d, 0.0);
    }
}

TEST(DosT, EmptyLatticeGivesSqrtE) {
  // E = |k|^2 on the cube [-1, 1]^3 cut into n^3 small cubes of six tetrahedra each; below E = 1
  // the occupied region is the ball of radius sqrt(E), so D(E) = 2 (2 pi sqrt(E)) / 8.
  const int n = 24, np = n + 1;
  auto index = [&](int i, int j, int k) { return 1 + i + np * (j + np * k); };
  farray<double, 2> et(1, np * np * np);
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const double x = -1.0 + 2.0 * i / n, y = -1.0 + 2.0 * j / n, z = -1.0 + 2.0 * k / n;
        et(1, index(i, j, k)) = x * x + y * y + z * z;
      }
  farray<int, 2> tetra(4, 6 * n * n * n);
  // The six tetrahedra around the main diagonal of each small cube.
  const int paths[6][2][3] = {{{1, 0, 0}, {1, 1, 0}}, {{1, 0, 0}, {1, 0, 1}},
                              {{0, 1, 0}, {1, 1, 0}}, {{0, 1, 0}, {0, 1, 1}},
                              {{0, 0, 1}, {1, 0, 1}}, {{0, 0, 1}, {0, 1, 1}}};
  int nt = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (const auto& p : paths) {
          ++nt;
          tetra(1, nt) = index(i, j, k);
          tetra(2, nt) = index(i + p[0][0], j + p[0][1], k + p[0][2]);
          tetra(3, nt) = index(i + p[1][0], j + p[1][1], k + p[1][2]);
          tetra(4, nt) = index(i + 1, j + 1, k + 1);
        }
  for (double energy : {0.3, 0.45, 0.6, 0.75}) {
    double d[2] = {0, 0};
    dos_t(et.view(), 1, 1, np * np * np, nt, tetra.view(), energy, std::span<double, 2>(d));
    const double exact = 2.0 * 2.0 * M_PI * std::sqrt(energy) / 8.0;
    EXPECT_NEAR(d[0] / exact, 1.0, 0.02) << "E " << energy;
  }
}

TEST(DosT, ChannelsAndUntouchedResults) {
  const std::vector<double> e = {0.0, 1.0, 2.0, 3.0};
  // nspin 2: channel 2 sees the corners shifted by 0.5 (k points 5..8 of one_tetra).
  farray<double, 2> et(1, 8);
  for (int k = 1; k <= 8; ++k) et(1, k) = e[(k - 1) % 4] + (k > 4 ? 0.5 : 0.0);
  farray<int, 2> tetra(4, 1);
  for (int i = 1; i <= 4; ++i) tetra(i, 1) = i;
  double d[2] = {0, 0};
  dos_t(et.view(), 2, 1, 8, 1, tetra.view(), 1.2, std::span<double, 2>(d));
  EXPECT_NEAR(d[0], one_tetra(e, 1.2) / 2.0, 1e-14);
  EXPECT_NEAR(d[1], one_tetra(e, 0.7) / 2.0, 1e-14);
  // nspin 4 is one channel, not doubled; nspin 0 leaves the result alone.
  double n4[2] = {7.0, 7.0}, n0[2] = {7.0, 7.0};
  dos_t(et.view(), 4, 1, 4, 1, tetra.view(), 1.2, std::span<double, 2>(n4));
  EXPECT_NEAR(n4[0], one_tetra(e, 1.2) / 2.0, 1e-14);
  EXPECT_EQ(n4[1], 7.0);
  dos_t(et.view(), 0, 1, 4, 1, tetra.view(), 1.2, std::span<double, 2>(n0));
  EXPECT_EQ(n0[0], 7.0);
}

TEST(DosG, IntegratesToTheWeightsPerChannel) {
  // Three bands at four k points; weights 0.25 each in channel 1 (nspin 1: total weight 1 x
  // the factor 2 carried by the weights), channel 2 of nspin 2 on the second half.
  farray<double, 2> et(3, 4);
  farray<double, 1> wk(4);
  for (int k = 1; k <= 4; ++k) {
    wk(k) = 0.5;
    for (int b = 1; b <= 3; ++b) et(b, k) = 0.3 * b + 0.05 * k;
  }
  for (int ngauss : {0, 1, -1, -99}) {
    const double width = 0.02;
    auto d1 = [&](double x) {
      double d[2] = {0, 0};
      dos_g(et.view(), 1, 3, 4, wk.view(), width, ngauss, x, std::span<double, 2>(d));
      return d[0];
    };
    EXPECT_NEAR(simpson(d1, -1.0, 2.5, 7000), 3.0 * 2.0, 1e-6) << "ngauss " << ngauss;
    // nspin 2: each channel is the one-channel density of its half of the k list.
    double d[2] = {0, 0}, up[2] = {0, 0}, dw[2] = {0, 0};
    dos_g(et.view(), 2, 3, 4, wk.view(), width, ngauss, 0.4, std::span<double, 2>(d));
    farray<double, 2> et_up(3, 2), et_dw(3, 2);
    for (int k = 1; k <= 2; ++k)
      for (int b = 1; b <= 3; ++b) et_up(b, k) = et(b, k), et_dw(b, k) = et(b, k + 2);
    dos_g(et_up.view(), 1, 3, 2, wk.view(), width, ngauss, 0.4, std::span<double, 2>(up));
    dos_g(et_dw.view(), 1, 3, 2, wk.view(), width, ngauss, 0.4, std::span<double, 2>(dw));
    EXPECT_NEAR(d[0], up[0], 1e-12);
    EXPECT_NEAR(d[1], dw[0], 1e-12);
  }
  // The Gaussian itself: sum of wk exp(-((E - e) / w)^2) / (sqrt(pi) w).
  double d[2] = {0, 0};
  dos_g(et.view(), 1, 3, 4, wk.view(), 0.05, 0, 0.62, std::span<double, 2>(d));
  double exact = 0.0;
  for (int k = 1; k <= 4; ++k)
    for (int b = 1; b <= 3; ++b) {
      const double x = (0.62 - et(b, k)) / 0.05;
      exact += wk(k) * std::exp(-x * x) / std::sqrt(M_PI) / 0.05;
    }
  EXPECT_NEAR(d[0], exact, 1e-12 * exact);
}
