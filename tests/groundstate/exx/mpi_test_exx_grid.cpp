// Exact-exchange set-up: the q grid and the k+q list (checked by applying the operations by
// hand), the symmetry map of the exchange grid, and the Coulomb kernel with its divergence
// treatments against closed forms, the Madelung constant of the simple cubic lattice and the
// continuum limit of a model exchange energy.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "numeric/gvect.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace kp = kpoint_set;
namespace sb = symm_base;

namespace {

constexpr double pi = std::numbers::pi;
using vec3 = std::array<double, 3>;

// The cell (alat units) and its reciprocal vectors, with alat.
void set_cell(const std::array<vec3, 3>& a, double alat) {
  const auto l = basistest::lattice_of(a);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      cell_base::at(i, j) = l.at(i, j);
      cell_base::bg(i, j) = l.bg(i, j);
    }
  cell_base::alat = alat;
  cell_base::tpiba = 2 * pi / alat;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  const auto& A = l.at;
  const double det = A(1, 1) * (A(2, 2) * A(3, 3) - A(3, 2) * A(2, 3)) -
                     A(1, 2) * (A(2, 1) * A(3, 3) - A(3, 1) * A(2, 3)) +
                     A(1, 3) * (A(2, 1) * A(3, 2) - A(3, 1) * A(2, 2));
  cell_base::omega = std::abs(det) * alat * alat * alat;
}

const std::array<vec3, 3> sc{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
const std::array<vec3, 3> fcc{{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}};

// One pool and one band group over the world, made once.
void ensure_layout() {
  static bool made = false;
  if (made) return;
  made = true;
  mp_images::mp_init_image(MPI_COMM_WORLD);
  mp_pools::mp_start_pools(1, mp_images::image_comm);
  mp_bands::mp_start_bands(1, std::nullopt, mp_pools::pool_comm);
}

// A fresh exact-exchange state with the given settings.
void reset_exx() {
  ensure_layout();
  exx::deallocate_exx();
  exx::nkq = 0;
  exx::exx_grid_ready = false;
  exx::x_gamma_extrapolation = false;
  exx::nqx1 = exx::nqx2 = exx::nqx3 = 1;
  exx::exxdiv_treatment = std::string(32, ' ');
  exx::yukawa = exx::ecutvcut = 0.0;
  exx::erfc_screen = exx::gau_screen = exx::exxdiv_term = 0.0;
  exx::div_regularization = true;
  exx::use_vcut_ws = exx::use_vcut_spherical = false;
  exx::exx_vcut = {};
  spin_layout::lsda = false;
  noncollin_module::noncolin = noncollin_module::domag = false;
  band_set::nbnd = 4;
  control_flags::gamma_only = false;
}

// The lattice operations of the cell as the crystal's group, without translations.
void set_lattice_group() {
  sb::set_sym_bl();
  sb::nsym = sb::nrot;
  for (int k = 1; k <= sb::max_sym; ++k) {
    sb::t_rev(k) = 0;
    for (int i = 1; i <= 3; ++i) sb::frac_tr(i, k) = 0.0;
  }
}

// The irreducible points of an n^3 Gamma-centred grid, or the given list (no grid).
void set_kpoints(int n) {
  start_k::nk1 = start_k::nk2 = start_k::nk3 = n;
  int nks = 0;
  kpoint_grid(sb::nrot, true, false, sb::s.view(), sb::t_rev.view(), cell_base::bg.view(), kp::npk,
              0, 0, 0, n, n, n, nks, kp::xk.view(), kp::wk.view());
  kp::nks = kp::nkstot = nks;
}

void set_kpoint_list(const std::vector<vec3>& k) {
  start_k::nk1 = start_k::nk2 = start_k::nk3 = 0;
  kp::nks = kp::nkstot = static_cast<int>(k.size());
  for (int i = 0; i < kp::nks; ++i) {
    for (int c = 1; c <= 3; ++c) kp::xk(c, i + 1) = k[i][c - 1];
    kp::wk(i + 1) = 1.0 / kp::nks;
  }
}

vec3 crystal(const double* x) {
  vec3 c{};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) c[j - 1] += x[i - 1] * cell_base::at(i, j);
  return c;
}

bool integer_vector(const vec3& d, double tol = 1e-6) {
  for (double x : d)
    if (std::abs(x - std::round(x)) > tol) return false;
  return true;
}

// For every (k, q): the stored point applied by hand (rotation in crystal axes, then the sign)
// equals k + q modulo G, and equals xkq_collect.
void expect_table_consistent(int nk) {
  for (int ik = 1; ik <= nk; ++ik) {
    const vec3 xc = crystal(&kp::xk(1, ik));
    int iq = 0;
    for (int a = 0; a < exx::nqx1; ++a)
      for (int b = 0; b < exx::nqx2; ++b)
        for (int c = 0; c < exx::nqx3; ++c) {
          ++iq;
          const int j = exx::index_kq(ik, iq);
          ASSERT_GE(j, 1);
          ASSERT_LE(j, exx::nkq);
          const int isym = exx::index_sym(j);
          const vec3 src = crystal(&kp::xk(1, exx::index_xk(j)));
          vec3 rot{};
          for (int r = 1; r <= 3; ++r)
            for (int s = 1; s <= 3; ++s) rot[r - 1] += sb::s(r, s, std::abs(isym)) * src[s - 1];
          if (isym < 0)
            for (double& x : rot) x = -x;
          const vec3 target = {xc[0] + 1.0 * a / exx::nqx1, xc[1] + 1.0 * b / exx::nqx2,
                               xc[2] + 1.0 * c / exx::nqx3};
          const vec3 stored = crystal(&exx::xkq_collect(1, j));
          EXPECT_TRUE(integer_vector({rot[0] - target[0], rot[1] - target[1], rot[2] - target[2]}))
              << ik << " " << iq;
          EXPECT_TRUE(integer_vector({rot[0] - stored[0], rot[1] - stored[1], rot[2] - stored[2]}));
        }
  }
}

TEST(ExxGrid, AutomaticGridGivesTheFullQGridAndTheReport) {
  for (const auto& cell : {sc, fcc}) {
    reset_exx();
    set_cell(cell, 10.0);
    set_lattice_group();
    set_kpoints(4);
    ASSERT_GT(kp::nkstot, 1);
    exx::nqx1 = exx::nqx2 = exx::nqx3 = 0;
    std::string text;
    {
      capture_unit6 cap;
      exx::exx_grid_init();
      text = cap.text();
    }
    EXPECT_EQ(exx::nqx1, 4);
    EXPECT_EQ(exx::nqx3, 4);
    EXPECT_EQ(exx::nqx_total, 64);
    // The k+q points are the 64 points of the full grid, each once.
    EXPECT_EQ(exx::nkq, 64);
    std::set<std::array<long, 3>> seen;
    for (int j = 1; j <= exx::nkq; ++j) {
      const vec3 c = crystal(&exx::xkq_collect(1, j));
      std::array<long, 3> key{};
      for (int i = 0; i < 3; ++i) {
        const double x = 4 * c[i];
        EXPECT_NEAR(x, std::round(x), 1e-9);
        key[i] = ((std::lround(x) % 4) + 4) % 4;
      }
      seen.insert(key);
    }
    EXPECT_EQ(seen.size(), 64u);
    expect_table_consistent(kp::nkstot);
    EXPECT_NE(text.find("     EXX: setup a grid of 64 q-points centered on each k-point"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("     (k+q)-points:"), std::string::npos);
    // A second call without the rebuild stops; the rebuild gives the same list.
    EXPECT_EQ(stop_of([] { exx::exx_grid_init(); }).message, "grid already initialized");
    const farray<int, 2> before = exx::index_kq;
    {
      capture_unit6 cap;
      exx::exx_grid_reinit();
    }
    for (int ik = 1; ik <= kp::nkstot; ++ik)
      for (int iq = 1; iq <= 64; ++iq) EXPECT_EQ(exx::index_kq(ik, iq), before(ik, iq));
  }
}

TEST(ExxGrid, SinglePointListAndIncompatibleGrids) {
  reset_exx();
  set_cell(fcc, 10.0);
  set_lattice_group();
  set_kpoint_list({{0.0, 0.0, 0.0}});
  exx::nqx1 = exx::nqx2 = exx::nqx3 = 3;  // one k point: 1 x 1 x 1 whatever the input
  {
    capture_unit6 cap;
    exx::exx_grid_init();
    EXPECT_NE(cap.text().find("     EXX: grid of k+q points same as grid of k-points"),
              std::string::npos);
  }
  EXPECT_EQ(exx::nqx_total, 1);
  EXPECT_EQ(exx::nkq, 1);

  reset_exx();
  set_kpoint_list({{0, 0, 0}, {0.25, 0.25, 0.25}});
  exx::nqx1 = exx::nqx2 = exx::nqx3 = 0;
  auto info = stop_of([] { exx::exx_grid_init(); });
  EXPECT_EQ(info.message, "wrong EXX q grid");
  EXPECT_EQ(info.code, 1);

  reset_exx();
  set_kpoints(2);
  exx::nqx1 = exx::nqx2 = exx::nqx3 = 3;
  {
    capture_unit6 cap;
    info = stop_of([] { exx::exx_grid_init(); });
  }
  EXPECT_EQ(info.routine, "exx_grid_init");
  EXPECT_EQ(info.message, " k + q is not an S*k ");
  EXPECT_EQ(info.code, 2);  // k point 1, q point 2: the first q off the k grid
}

TEST(ExxGrid, SpinChannelsAndMagneticNoncollinearRuns) {
  reset_exx();
  set_cell(sc, 8.0);
  set_lattice_group();
  set_kpoints(2);
  const int n = kp::nkstot;
  // Spin doubling: the spin-down points repeat the spin-up ones.
  for (int ik = 1; ik <= n; ++ik)
    for (int c = 1; c <= 3; ++c) kp::xk(c, ik + n) = kp::xk(c, ik);
  kp::nks = kp::nkstot = 2 * n;
  spin_layout::lsda = true;
  exx::nqx1 = exx::nqx2 = exx::nqx3 = 2;
  {
    capture_unit6 cap;
    exx::exx_grid_init();
  }
  const int half = exx::nkq / 2;
  EXPECT_EQ(half, 8);
  for (int j = 1; j <= half; ++j) {
    EXPECT_EQ(exx::index_xk(j + half), exx::index_xk(j) + n);
    EXPECT_EQ(exx::index_sym(j + half), exx::index_sym(j));
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(exx::xkq_collect(c, j + half), exx::xkq_collect(c, j));
  }
  for (int ik = 1; ik <= n; ++ik)
    for (int iq = 1; iq <= 8; ++iq)
      EXPECT_EQ(exx::index_kq(ik + n, iq), exx::index_kq(ik, iq) + half);
  expect_table_consistent(2 * n);

  // Magnetic noncollinear: no point reached by time reversal.
  reset_exx();
  set_kpoints(2);
  noncollin_module::noncolin = noncollin_module::domag = true;
  exx::nqx1 = exx::nqx2 = exx::nqx3 = 2;
  {
    capture_unit6 cap;
    exx::exx_grid_init();
  }
  for (int j = 1; j <= exx::nkq; ++j) EXPECT_GT(exx::index_sym(j), 0);
  expect_table_consistent(kp::nkstot);
  reset_exx();
}

// ruotaijk maps the grid onto itself one to one for every operation of the cubic group; the
// identity fixes every point; a translation of one point moves i = 1 to nr1. rot_index of
// exx_set_symm is the same map, and a grid that an operation does not preserve stops.
TEST(ExxGrid, SymmetryMapIsABijection) {
  reset_exx();
  set_cell(fcc, 10.0);
  set_lattice_group();
  const int nr = 12;
  for (int isym = 1; isym <= sb::nsym; ++isym) {
    const auto op = fview<const int, 2>(&sb::s(1, 1, isym), 3, 3);
    const int f[3] = {isym % 3, 0, (isym / 3) % 2};
    std::vector<int> hits(nr * nr * nr, 0);
    for (int k = 1; k <= nr; ++k)
      for (int j = 1; j <= nr; ++j)
        for (int i = 1; i <= nr; ++i) {
          int ri = 0, rj = 0, rk = 0;
          exx::ruotaijk(op, f, i, j, k, nr, nr, nr, ri, rj, rk);
          ASSERT_TRUE(ri >= 1 && ri <= nr && rj >= 1 && rj <= nr && rk >= 1 && rk <= nr);
          ++hits[(ri - 1) + (rj - 1) * nr + (rk - 1) * nr * nr];
        }
    for (int h : hits) ASSERT_EQ(h, 1) << "operation " << isym;
  }
  const int none[3] = {0, 0, 0}, shift[3] = {1, 0, 0};
  const auto identity = fview<const int, 2>(&sb::s(1, 1, 1), 3, 3);
  for (int i = 1; i <= nr; ++i) {
    int ri = 0, rj = 0, rk = 0;
    exx::ruotaijk(identity, none, i, 3, 5, nr, nr, nr, ri, rj, rk);
    EXPECT_EQ(ri, i);
    EXPECT_EQ(rj, 3);
    EXPECT_EQ(rk, 5);
  }
  int ri = 0, rj = 0, rk = 0;
  exx::ruotaijk(identity, shift, 1, 1, 1, nr, nr, nr, ri, rj, rk);
  EXPECT_EQ(ri, nr);

  // rot_index on a padded box, for the operations of a 2 x 2 x 2 list.
  set_kpoints(2);
  exx::nqx1 = exx::nqx2 = exx::nqx3 = 2;
  {
    capture_unit6 cap;
    exx::exx_grid_init();
  }
  auto& d = exx::exx_fft_grid.grid_desc;
  d.nr1 = d.nr2 = d.nr3 = nr;
  d.nr1x = nr + 1;
  d.nr2x = nr;
  d.nr3x = nr;
  exx::exx_set_symm();
  std::set<int> used;
  for (int j = 1; j <= exx::nkq; ++j) used.insert(std::abs(exx::index_sym(j)));
  for (int isym : used) {
    std::vector<int> hits(d.nr1x * nr * nr, 0);
    for (int k = 1; k <= nr; ++k)
      for (int j = 1; j <= nr; ++j)
        for (int i = 1; i <= nr; ++i) {
          const int p = exx::rot_index(i + (j - 1) * d.nr1x + (k - 1) * d.nr1x * nr, isym);
          const int pi_ = (p - 1) % d.nr1x + 1;
          ASSERT_LE(pi_, nr);  // never the padding
          ++hits[p - 1];
        }
    int ones = 0;
    for (int h : hits) ones += h == 1;
    EXPECT_EQ(ones, nr * nr * nr) << isym;
  }
  // A 12 x 12 x 8 grid is not mapped onto itself by the operations mixing z with x or y.
  d.nr3 = d.nr3x = 8;
  const auto info = stop_of([] { exx::exx_set_symm(); });
  EXPECT_EQ(info.message, " EXX smooth grid is not compatible with  symmetry: change ecutfock");
  d = {};
  reset_exx();
}

// The simple cubic lattice of side L: the Gygi-Baldereschi correction is e2 Omega v_M, with
// v_M = -2.8372974794806 / L the Madelung potential of a point charge in a neutralizing
// background (Hartree units, e = 1); a 2 x 2 x 2 q grid is the same lattice of side 2 L.
TEST(ExxDivergence, GygiBaldereschiIsTheMadelungPotential) {
  reset_exx();
  const double L = 10.0;
  set_cell(sc, L);
  gvecw::ecutwfc = 30.0;
  gvecw::gcut_wave = 30.0 / cell_base::tpiba2;
  const double gcutm = 4 * gvecw::gcut_wave;
  basistest::basis b(basistest::lattice_of(sc), gcutm, gcutm, false, MPI_COMM_WORLD);
  exx::exxdiv_treatment = "gygi-baldereschi";
  exx::exx_div_check();
  constexpr double madelung = 2.8372974794806;
  for (int n : {1, 2}) {
    exx::nqx1 = exx::nqx2 = exx::nqx3 = n;
    exx::nqx_total = n * n * n;
    const double expected = 2.0 * cell_base::omega * n * n * n * (-madelung / (n * L));
    EXPECT_NEAR(exx::exx_divergence(), expected, 1e-7 * std::abs(expected)) << n;
  }
  exx::exxdiv_treatment = "none";
  exx::exx_div_check();
  EXPECT_EQ(exx::exx_divergence(), 0.0);
  reset_exx();
}

// A model pair density of a localized pair, rho(q) = exp(-q^2 s^2 / 4): its exchange integral
// (1/(2 pi)^3) int 8 pi/q^2 |rho(q)|^2 d^3q = (4/pi) sqrt(pi/2) / s, against the q-grid sum
// (1/(Omega Nq)) sum_{q,G} fac |rho|^2 with the Gygi-Baldereschi correction and with gamma
// extrapolation; the two differ by less than the discretization error of either.
TEST(ExxDivergence, ModelExchangeEnergyWithBothTreatments) {
  const double L = 10.0, sigma = 1.2;
  const double exact = 4.0 / pi * std::sqrt(pi / 2.0) / sigma;
  double energy[2] = {0, 0};
  for (int extrapolate : {0, 1}) {
    reset_exx();
    set_cell(sc, L);
    gvecw::ecutwfc = 30.0;
    gvecw::gcut_wave = 30.0 / cell_base::tpiba2;
    const double gcutm = 4 * gvecw::gcut_wave;
    basistest::basis b(basistest::lattice_of(sc), gcutm, gcutm, false, MPI_COMM_WORLD);
    exx::x_gamma_extrapolation = extrapolate;
    exx::exxdiv_treatment = "gb";
    exx::nqx1 = exx::nqx2 = exx::nqx3 = 2;
    exx::nqx_total = 8;
    exx::gamma_extrap_factor = extrapolate ? 8.0 / 7.0 : 1.0;
    exx::exx_div_check();
    exx::exxdiv_term = exx::exx_divergence();
    farray<double, 1> fac(gvect::ngm);
    double sum = 0.0;
    const double zero[3] = {0, 0, 0};
    for (int a = 0; a < 2; ++a)
      for (int bq = 0; bq < 2; ++bq)
        for (int c = 0; c < 2; ++c) {
          double xkq[3];
          for (int x = 1; x <= 3; ++x)
            xkq[x - 1] =
                -(cell_base::bg(x, 1) * a + cell_base::bg(x, 2) * bq + cell_base::bg(x, 3) * c) /
                2.0;
          exx::g2_convolution(gvect::ngm, gvect::g.view(), zero, xkq, fac.view());
          for (int ig = 1; ig <= gvect::ngm; ++ig) {
            double q2 = 0;
            for (int x = 1; x <= 3; ++x) {
              const double q = (gvect::g(x, ig) - xkq[x - 1]) * cell_base::tpiba;
              q2 += q * q;
            }
            sum += fac(ig) * std::exp(-q2 * sigma * sigma / 2.0);
          }
        }
    MPI_Allreduce(MPI_IN_PLACE, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    energy[extrapolate] = sum / (cell_base::omega * 8);
    // Gamma extrapolation removes the leading error of the grid.
    EXPECT_NEAR(energy[extrapolate], exact, (extrapolate ? 1e-6 : 3e-3) * exact) << extrapolate;
  }
  EXPECT_NEAR(energy[0], energy[1], 3e-3 * exact);
  reset_exx();
}

// The kernels at q + G, one vector per case, against their closed forms.
TEST(ExxKernel, ClosedFormsOfEveryKernel) {
  reset_exx();
  set_cell(sc, 10.0);
  const double t2 = cell_base::tpiba2;
  farray<double, 2> g(3, 3);
  // Three vectors: G = 0, a grid point of doubled spacing (1, 0, 0), and (0.5, 0, 0).
  g(1, 2) = 1.0;
  g(1, 3) = 0.5;
  const double zero[3] = {0, 0, 0};
  farray<double, 1> fac(3);
  struct kernel_case {
    const char* name;
    double erfc, gau, yuk;
  };
  const kernel_case cases[] = {
      {"bare", 0, 0, 0}, {"erfc", 0.106, 0, 0}, {"gaussian", 0, 0.15, 0}, {"yukawa", 0, 0, 0.3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exx::erfc_screen = c.erfc;
    exx::gau_screen = c.gau;
    exx::yukawa = c.yuk;
    exx::exxdiv_term = 1.75;
    exx::g2_convolution(3, g.view(), zero, zero, fac.view());
    for (int ig = 2; ig <= 3; ++ig) {
      const double qq = g(1, ig) * g(1, ig) * t2;
      double expected = 2 * 4 * pi / (qq + c.yuk);
      if (c.erfc > 0) expected = 2 * 4 * pi / qq * (1 - std::exp(-qq / (4 * c.erfc * c.erfc)));
      if (c.gau > 0) expected = 2 * std::pow(pi / c.gau, 1.5) * std::exp(-qq / (4 * c.gau));
      EXPECT_NEAR(fac(ig), expected, 1e-12 * expected);
    }
    double at_zero = -1.75;
    if (c.yuk > 0) at_zero += 2 * 4 * pi / c.yuk;
    if (c.erfc > 0) at_zero += 2 * pi / (c.erfc * c.erfc);
    if (c.gau > 0) at_zero = 2 * std::pow(pi / c.gau, 1.5);
    EXPECT_NEAR(fac(1), at_zero, 1e-12 * std::abs(at_zero));
  }
  exx::erfc_screen = exx::gau_screen = exx::yukawa = 0.0;

  // "none": no correction, the kernel at q + G = 0 is 0.
  exx::exxdiv_treatment = "none";
  exx::exx_div_check();
  exx::exxdiv_term = exx::exx_divergence();
  exx::g2_convolution(3, g.view(), zero, zero, fac.view());
  EXPECT_EQ(fac(1), 0.0);

  // Gamma extrapolation on a 2 x 2 x 2 q grid: 0 where the crystal coordinates of q + G are
  // all integers (the doubled spacing), else 8/7 of the bare kernel.
  exx::x_gamma_extrapolation = true;
  exx::gamma_extrap_factor = 8.0 / 7.0;
  exx::nqx1 = exx::nqx2 = exx::nqx3 = 2;
  exx::g2_convolution(3, g.view(), zero, zero, fac.view());
  EXPECT_EQ(fac(2), 0.0);
  EXPECT_NEAR(fac(3), 8.0 / 7.0 * 8 * pi / (0.25 * t2), 1e-12);
  const double xkq[3] = {0.0, 0.5, 0.0};  // q + G = (1, -0.5, 0): not on the doubled grid
  exx::g2_convolution(3, g.view(), zero, xkq, fac.view());
  EXPECT_NEAR(fac(2), 8.0 / 7.0 * 8 * pi / (1.25 * t2), 1e-12);
  reset_exx();
}

TEST(ExxKernel, TreatmentNamesAndTruncatedKernels) {
  reset_exx();
  set_cell(sc, 6.0);
  for (const char* name : {"gb", "g-b", "gygi-bald", "gygi-baldereschi"}) {
    exx::exxdiv_treatment = std::string(name) + "      ";
    exx::div_regularization = false;
    exx::exx_div_check();
    EXPECT_TRUE(exx::div_regularization) << name;
  }
  exx::exxdiv_treatment = "GB   ";
  auto info = stop_of([] { exx::exx_div_check(); });
  EXPECT_EQ(info.message, "invalid exxdiv_treatment: GB");
  EXPECT_EQ(info.code, 1);
  exx::x_gamma_extrapolation = true;
  exx::exxdiv_treatment = "vcut_spherical";
  EXPECT_EQ(stop_of([] { exx::exx_div_check(); }).message,
            "cannot USE x_gamm_extrap and vcut_spherical");
  exx::exxdiv_treatment = "vcut_ws";
  EXPECT_EQ(stop_of([] { exx::exx_div_check(); }).message, "cannot USE x_gamm_extrap and vcut_ws");

  // The Wigner-Seitz kernel of the 2 x 1 x 1 supercell, read through g2_convolution.
  reset_exx();
  set_cell(sc, 6.0);
  exx::nqx1 = 2;
  exx::ecutvcut = 1.5;
  exx::exxdiv_treatment = "vcut_ws";
  {
    capture_unit6 cap;
    exx::exx_div_check();
    // The summary comes from the root process only.
    EXPECT_EQ(cap.text().find("  Cutoff:   1.50      n grid:    3   2   2") != std::string::npos,
              io_roles.run_io);
  }
  farray<double, 2> g(3, 2);
  g(2, 2) = 1.0;
  farray<double, 1> fac(2);
  const double zero[3] = {0, 0, 0}, xkq[3] = {0.5, 0, 0};
  exx::g2_convolution(2, g.view(), zero, xkq, fac.view());
  const double t = cell_base::tpiba;
  EXPECT_EQ(fac(1), coulomb_vcut_module::vcut_get(exx::exx_vcut, {-0.5 * t, 0, 0}));
  EXPECT_EQ(fac(2), coulomb_vcut_module::vcut_get(exx::exx_vcut, {-0.5 * t, t, 0}));
  reset_exx();
  set_cell(sc, 6.0);
  exx::exxdiv_treatment = "vcut_spherical";
  {
    capture_unit6 cap;
    exx::exx_div_check();
  }
  exx::g2_convolution(2, g.view(), zero, zero, fac.view());
  const double r = 0.5 * 6.0 * (1 - 1.0 / 50);
  EXPECT_NEAR(fac(1), 4 * pi * r * r, 1e-12);
  EXPECT_NEAR(fac(2), 8 * pi / (t * t) * (1 - std::cos(r * t)), 1e-12);
  reset_exx();
}

}  // namespace
