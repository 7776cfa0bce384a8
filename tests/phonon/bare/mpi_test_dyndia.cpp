// Frequencies and displacements (the diagonalization is collective over the band group) of spring
// models whose frequencies are known in closed form, and the acoustic sum rule on random Hermitian
// matrices.
//
// The model: a diatomic chain along x (masses m1 at 0, m2 at a/2, period a), nearest-neighbour
// springs kl along the chain and kt across it. For each direction with spring k the branches are
// w^2 = k s +- k sqrt(s^2 - 4 sin^2(q a/2)/(m1 m2)), s = 1/m1 + 1/m2 (masses in amu times the
// atomic mass unit in Ry units).
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "phonon/bare/dyndia.hpp"
#include "phonon/driver/phcom.hpp"
#include "platform/file_units.hpp"
#include "runtime/mp_bands.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr double amu_ry = 911.4442421322725;
constexpr double ry_cm = 109737.31570111268, ry_thz = 3289.8419608358563;
constexpr double pi = std::numbers::pi;

struct chain {
  double m1, m2, kl, kt, qa;  // masses (amu), springs (Ry/bohr^2), q a (radians)
};

// The Cartesian dynamical matrix of the chain at q (q a = qa), atoms 1 and 2.
farray<cplx, 2> chain_matrix(const chain& c) {
  farray<cplx, 2> d(6, 6);
  const double k[3] = {c.kl, c.kt, c.kt};
  // Bonds from atom 1 to atom 2 in the same cell and in the cell at -a.
  const cplx bond = -(1.0 + std::polar(1.0, -c.qa));
  for (int a = 1; a <= 3; ++a) {
    d(a, a) = 2 * k[a - 1];
    d(3 + a, 3 + a) = 2 * k[a - 1];
    d(a, 3 + a) = k[a - 1] * bond;
    d(3 + a, a) = k[a - 1] * std::conj(bond);
  }
  return d;
}

std::vector<double> chain_w2(const chain& c) {
  const double m1 = c.m1 * amu_ry, m2 = c.m2 * amu_ry, s = 1 / m1 + 1 / m2;
  const double sn = std::sin(c.qa / 2);
  std::vector<double> w2;
  for (double k : {c.kl, c.kt, c.kt}) {
    const double root = std::sqrt(std::max(0.0, s * s - 4 * sn * sn / (m1 * m2)));
    w2.push_back(k * (s + root));
    w2.push_back(k * (s - root));
  }
  std::sort(w2.begin(), w2.end());
  return w2;
}

double signed_root(double x) { return std::copysign(std::sqrt(std::abs(x)), x); }

struct run_result {
  farray<cplx, 2> dyn;
  farray<double, 1> w2;
  std::string text;
};

run_result run(const farray<cplx, 2>& d, const chain& c, int iudyn = 0) {
  mp_bands::bgrp_comm = MPI_COMM_WORLD;
  farray<int, 1> ityp(2);
  ityp(1) = 1, ityp(2) = 2;
  farray<double, 1> amass(2);
  amass(1) = c.m1, amass(2) = c.m2;
  run_result r{d, farray<double, 1>(6), {}};
  capture_unit6 out;
  dyndia({0.5, 0.0, 0.0}, 6, 2, 2, ityp.view(), amass.view(), iudyn, r.dyn.view(), r.w2.view());
  r.text = out.text();
  return r;
}

// The numbers of the "freq (" lines: (THz, cm-1) per mode.
std::vector<std::pair<double, double>> frequencies(const std::string& text) {
  std::vector<std::pair<double, double>> f;
  const std::regex line(R"(     freq \(\s*(\d+)\) =\s*(\S+) \[THz\] =\s*(\S+) \[cm-1\])");
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    f.emplace_back(std::stod((*it)[2]), std::stod((*it)[3]));
  return f;
}

}  // namespace

TEST(Dyndia, SpringChainsGiveTheirAnalyticFrequenciesAndModes) {
  const chain cases[] = {
      {28.0855, 28.0855, 0.12, 0.05, pi / 3},  // equal masses inside the zone
      {12.0, 30.0, 0.2, 0.07, pi},             // zone boundary, unequal masses
      {10.0, 40.0, 0.15, 0.15, 0.7},           // isotropic springs: degenerate pairs
  };
  output::dyn_xml = false;
  for (const chain& c : cases) {
    SCOPED_TRACE("m1 " + std::to_string(c.m1) + " qa " + std::to_string(c.qa));
    const farray<cplx, 2> d = chain_matrix(c);
    const run_result r = run(d, c);
    const std::vector<double> w2 = chain_w2(c);
    const std::string head =
        "     Diagonalizing the dynamical matrix\n\n"
        "     q = (    0.500000000   0.000000000   0.000000000 ) \n\n " +
        std::string(74, '*') + "\n";
    EXPECT_NE(r.text.find(head), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("\n " + std::string(74, '*') + "\n", r.text.find("freq")),
              std::string::npos);
    const auto f = frequencies(r.text);
    ASSERT_EQ(f.size(), 6u);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(r.w2(i + 1), w2[i], 1e-14 * std::abs(w2[5]));
      EXPECT_NEAR(f[i].second, signed_root(w2[i]) * ry_cm, 1e-6);
      EXPECT_NEAR(f[i].first, signed_root(w2[i]) * ry_thz, 1e-6);
    }
    // Each column solves phi e = w2 M e (M the masses in Ry units).
    for (int i = 1; i <= 6; ++i) {
      double res = 0, norm = 0;
      for (int mu = 1; mu <= 6; ++mu) {
        cplx s = 0;
        for (int nu = 1; nu <= 6; ++nu) s += d(mu, nu) * r.dyn(nu, i);
        const double m = (mu <= 3 ? c.m1 : c.m2) * amu_ry;
        res = std::max(res, std::abs(s - r.w2(i) * m * r.dyn(mu, i)));
        norm += m * std::norm(r.dyn(mu, i));
      }
      EXPECT_LT(res, 1e-12 * w2[5]);
      EXPECT_NEAR(norm, 1.0, 1e-12);  // z / sqrt(M) with z of unit length
    }
    // The eigenvalues of LAPACK on the mass-scaled matrix.
    std::vector<cplx> a(36);
    for (int j = 1; j <= 6; ++j)
      for (int i = 1; i <= 6; ++i)
        a[(i - 1) + 6 * (j - 1)] =
            d(i, j) / std::sqrt((i <= 3 ? c.m1 : c.m2) * (j <= 3 ? c.m1 : c.m2)) / amu_ry;
    std::vector<double> e(6);
    ASSERT_EQ(LAPACKE_zheev(LAPACK_COL_MAJOR, 'N', 'U', 6,
                            reinterpret_cast<lapack_complex_double*>(a.data()), 6, e.data()),
              0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.w2(i + 1), e[i], 1e-14 * std::abs(e[5]));
  }
}

TEST(Dyndia, UnstableModePrintsNegativeFrequenciesAndAnAntiHermitianPartIsDropped) {
  const chain c{20.0, 25.0, 0.1, -0.02, 2.0};
  farray<cplx, 2> d = chain_matrix(c);
  // An anti-Hermitian perturbation: dyndia keeps the Hermitian part only.
  farray<cplx, 2> noisy = d;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> x(-0.01, 0.01);
  for (int j = 1; j <= 6; ++j)
    for (int i = 1; i <= j; ++i) {
      const cplx v(x(gen), x(gen));
      noisy(i, j) += v;
      noisy(j, i) -= std::conj(v);
    }
  output::dyn_xml = false;
  const run_result r = run(noisy, c);
  const std::vector<double> w2 = chain_w2(c);
  const auto f = frequencies(r.text);
  ASSERT_EQ(f.size(), 6u);
  int negative = 0;
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(f[i].second, signed_root(w2[i]) * ry_cm, 1e-6);
    negative += f[i].second < 0 && f[i].first < 0;
  }
  EXPECT_EQ(negative, 4);  // both transverse branches, twice
}

TEST(Dyndia, TextFileGetsTheReportAndTheNormalizedDisplacements) {
  const chain c{12.0, 30.0, 0.2, 0.07, 1.1};
  const std::string path = "dyndia_" + std::to_string(::getpid()) + ".txt";
  file_units::open_spec s;
  s.file = path;
  s.status = "replace";
  s.form = "formatted";
  ASSERT_EQ(file_units::open(27, s), 0);
  output::dyn_xml = false;
  const run_result r = run(chain_matrix(c), c, 27);
  file_units::close(27);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  std::filesystem::remove(path);
  EXPECT_EQ(frequencies(text).size(), 6u);
  EXPECT_NE(text.find("Diagonalizing the dynamical matrix"), std::string::npos);
  // Six modes of two atoms: twelve displacement lines of three complex numbers, unit norm.
  const std::regex disp(R"( \( ((?:\s*-?\d+\.\d{6}){6}) \) )");
  std::vector<std::vector<double>> rows;
  for (std::sregex_iterator it(text.begin(), text.end(), disp), end; it != end; ++it) {
    std::istringstream v((*it)[1]);
    std::vector<double> row(6);
    for (double& x : row) v >> x;
    rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 12u);
  for (int i = 0; i < 6; ++i) {
    double n2 = 0, ref = 0;
    for (const auto& row : {rows[2 * i], rows[2 * i + 1]})
      for (double x : row) n2 += x * x;
    for (int mu = 1; mu <= 6; ++mu) ref += std::norm(r.dyn(mu, i + 1));
    EXPECT_NEAR(n2, 1.0, 1e-5);
    // The printed line is the column of dyn divided by its norm.
    EXPECT_NEAR(rows[2 * i][0], r.dyn(1, i + 1).real() / std::sqrt(ref), 1e-6);
  }
  // The standard output got the same report but no displacements.
  EXPECT_EQ(r.text.find("\n ( "), std::string::npos);
}

TEST(SetAsrC, TheRowsOfTheAtomMakeEveryColumnSumToZeroAndTheOthersAreKept) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> x(-1, 1);
  for (int nat : {1, 2, 4})
    for (int asr_atom = 1; asr_atom <= nat; ++asr_atom) {
      SCOPED_TRACE("nat " + std::to_string(nat) + " atom " + std::to_string(asr_atom));
      const int n = 3 * nat;
      farray<cplx, 2> d(n, n);
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) d(i, j) = cplx(x(gen), x(gen));
      const farray<cplx, 2> in = d;
      set_asr_c(nat, asr_atom, d.view());
      for (int m = 1; m <= n; ++m)
        for (int b = 1; b <= 3; ++b) {
          // Each column, direction by direction, sums to zero over the atoms ...
          cplx col = 0;
          for (int na = 1; na <= nat; ++na) col += d(3 * (na - 1) + b, m);
          EXPECT_LT(std::abs(col), 1e-13);
          // ... and only the three rows of asr_atom changed.
          for (int na = 1; na <= nat; ++na)
            if (na != asr_atom) {
              EXPECT_EQ(d(3 * (na - 1) + b, m), in(3 * (na - 1) + b, m));
            }
        }
      // A matrix that already obeys the rule is left as it is.
      const farray<cplx, 2> once = d;
      set_asr_c(nat, asr_atom, d.view());
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) EXPECT_LT(std::abs(d(i, j) - once(i, j)), 1e-13);
    }
}

TEST(SetAsrC, MissingRowsOfTheLastAtomAreRebuiltFromAHermitianMatrixThatObeysTheRule) {
  // A Hermitian matrix whose rows and columns sum to zero, the last atom's rows cleared as in
  // a run that does not compute them: the rule gives them back, and only they change.
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> x(-1, 1);
  const int nat = 3, n = 9;
  farray<cplx, 2> h(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) {
      h(i, j) = cplx(x(gen), i == j ? 0.0 : x(gen));
      h(j, i) = std::conj(h(i, j));
    }
  // P H P with P the projector off the three translations keeps H Hermitian and zeroes the sums.
  farray<cplx, 2> p(n, n), t(n, n), full(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      p(i, j) = (i == j ? 1.0 : 0.0) - ((i - j) % 3 == 0 ? 1.0 / nat : 0.0);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= n; ++k) t(i, j) += h(i, k) * p(k, j);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      for (int k = 1; k <= n; ++k) full(i, j) += p(i, k) * t(k, j);
  farray<cplx, 2> d = full;
  for (int j = 1; j <= n; ++j)
    for (int i = 7; i <= 9; ++i) d(i, j) = 0.0;
  set_asr_c(nat, nat, d.view());
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) EXPECT_LT(std::abs(d(i, j) - full(i, j)), 1e-13) << i << " " << j;
}

TEST(SetAsrC, AtomOutOfRangeLeavesTheMatrixUnchanged) {
  farray<cplx, 2> d(6, 6);
  for (int j = 1; j <= 6; ++j)
    for (int i = 1; i <= 6; ++i) d(i, j) = cplx(i, j);
  const farray<cplx, 2> keep = d;
  for (int atom : {0, -1, 3}) {
    set_asr_c(2, atom, d.view());
    for (int j = 1; j <= 6; ++j)
      for (int i = 1; i <= 6; ++i) EXPECT_EQ(d(i, j), keep(i, j));
  }
}
