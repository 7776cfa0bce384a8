// Occupations and Fermi energies on synthetic eigenvalue tables: insulator filling, every
// smearing kind against the electron count (also with the k points split over pools), the
// tetrahedron method on a real tetrahedron set, fixed occupations, and the failures of the
// Fermi searches.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "numeric/smearing.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/ktetra.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
namespace bs = band_set;
namespace os = occupation_set;
namespace kps = kpoint_set;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
double sum_wg(int nks) {
  double s = 0;
  for (int k = 1; k <= nks; ++k)
    for (int b = 1; b <= bs::nbnd; ++b) s += bs::wg(b, k);
  return s;
}

// A smooth, reproducible level table: nbnd bands at nks k points, ascending within each k.
double level(int b, int k) { return -0.6 + 0.35 * (b - 1) + 0.07 * std::sin(1.7 * k + 0.4 * b); }

struct Weights : testing::Test {
  fatal_stop_handler previous;
  io_roles_record roles;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    roles = io_roles;
    // One image of every process, one pool: the I/O process is rank 0.
    mp_images::image_comm = world;
    io_roles.image_io = world_rank() == 0;
    io_roles.image_io_rank = 0;
    mp_pools::npool = 1;
    mp_pools::pool_comm = world;
    mp_pools::pool_cross_comm = MPI_COMM_SELF;
    os::tfixed_occ = os::ltetra = os::lsmear = os::two_fermi_energies = false;
    noncollin_module::noncolin = false;
    spin_layout::nspin = 1;
  }
  void TearDown() override {
    set_fatal_stop_handler(previous);
    io_roles = roles;
    mp_images::image_comm = MPI_COMM_NULL;
    mp_pools::pool_comm = mp_pools::pool_cross_comm = MPI_COMM_NULL;
    os::tfixed_occ = os::ltetra = os::lsmear = os::two_fermi_energies = false;
    noncollin_module::noncolin = false;
    spin_layout::nspin = 1;
    os::tetra.deallocate();
    bs::et.deallocate();
    bs::wg.deallocate();
  }
  // nks k points of equal weight (summing to 2 without spin, to 1 per spin channel with it).
  void make_bands(int nbnd, int nks, int nspin = 1) {
    bs::nbnd = nbnd;
    kps::nks = kps::nkstot = nks;
    spin_layout::nspin = nspin;
    bs::et = farray<double, 2>(nbnd, nks);
    bs::wg = farray<double, 2>(nbnd, nks);
    for (int k = 1; k <= nks; ++k) {
      kps::wk(k) = 2.0 / nks;
      spin_layout::kpoint_spin(k) = nspin == 2 && k > nks / 2 ? 2 : 1;
      for (int b = 1; b <= nbnd; ++b) bs::et(b, k) = level(b, k);
    }
  }
};

TEST_F(Weights, InsulatorsFillTheLowestBands) {
  struct insulator_case {
    const char* name;
    double nelec;
    bool noncolin;
    int filled;  // bands of weight wk at every k point
  };
  const insulator_case cases[] = {
      {"4 electrons", 4.0, false, 2},
      {"5 electrons: the half-filled band stays empty", 5.0, false, 2},
      {"6 electrons", 6.0, false, 3},
      {"noncollinear, 5 electrons", 5.0, true, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_bands(6, 3);
    os::nelec = c.nelec;
    noncollin_module::noncolin = c.noncolin;
    weights();
    double top = -1e30;
    for (int k = 1; k <= 3; ++k)
      for (int b = 1; b <= 6; ++b) {
        EXPECT_EQ(bs::wg(b, k), b <= c.filled ? kps::wk(k) : 0.0) << b << " " << k;
        if (b <= c.filled) top = std::max(top, bs::et(b, k));
      }
    EXPECT_EQ(scf_state::energy_terms.fermi, top);
    EXPECT_EQ(scf_state::energy_terms.smearing, 0.0);
  }

  // Two spin channels, each filled to its own count; the Fermi level is their mean.
  make_bands(4, 4, 2);
  for (int k = 1; k <= 4; ++k) kps::wk(k) = 0.5;
  os::two_fermi_energies = true;
  os::nelup = 3.0;
  os::neldw = 1.0;
  weights();
  for (int k = 1; k <= 4; ++k) {
    const int filled = k <= 2 ? 3 : 1;
    for (int b = 1; b <= 4; ++b) EXPECT_EQ(bs::wg(b, k), b <= filled ? 0.5 : 0.0);
  }
  const double up = std::max(level(3, 1), level(3, 2)), down = std::max(level(1, 3), level(1, 4));
  EXPECT_EQ(scf_state::energy_terms.fermi_up, up);
  EXPECT_EQ(scf_state::energy_terms.fermi_down, down);
  EXPECT_DOUBLE_EQ(scf_state::energy_terms.fermi, 0.5 * (up + down));
}

TEST_F(Weights, OneElectronInOneGaussianLevelPutsTheFermiEnergyAtTheLevel) {
  make_bands(1, 1);
  kps::wk(1) = 2.0;
  bs::et(1, 1) = 0.37;
  os::lsmear = true;
  os::degauss = 0.01;
  os::ngauss = 0;
  os::nelec = 1.0;
  weights();
  EXPECT_NEAR(scf_state::energy_terms.fermi, 0.37, 1e-9);
  EXPECT_NEAR(bs::wg(1, 1), 1.0, 1e-10);
  // At x = 0 the Gaussian energy term is -1/(2 sqrt(pi)) per unit weight and width.
  EXPECT_NEAR(scf_state::energy_terms.smearing, -2.0 * 0.01 * 0.5 / std::sqrt(std::numbers::pi),
              1e-9);
}

// Every kind integrates to the electron count; Fermi-Dirac also gives -TS from the entropy of
// the occupations. With several processes the k points are split over pools and every pool
// finds the Fermi energy of the whole list.
TEST_F(Weights, EverySmearingKindIntegratesToTheElectronCount) {
  const int nbnd = 8, nk = 12;
  const int kinds[] = {0, 1, 2, -1, -99};
  for (double nelec : {3.0, 7.3, 11.9})
    for (int kind : kinds) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", " + std::to_string(nelec) + " electrons");
      os::lsmear = true;
      os::degauss = 0.02;
      os::ngauss = kind;
      os::nelec = nelec;

      // Whole list on every process.
      make_bands(nbnd, nk);
      mp_pools::pool_cross_comm = MPI_COMM_SELF;
      weights();
      const double ef_all = scf_state::energy_terms.fermi;
      EXPECT_NEAR(sum_wg(nk), nelec, 1e-9);
      if (kind == -99) {
        double ts = 0;
        for (int k = 1; k <= nk; ++k)
          for (int b = 1; b <= nbnd; ++b) {
            const double f = bs::wg(b, k) / kps::wk(k);
            if (f > 1e-300 && f < 1 - 1e-16)
              ts += kps::wk(k) * (f * std::log(f) + (1 - f) * std::log(1 - f));
          }
        EXPECT_NEAR(scf_state::energy_terms.smearing, os::degauss * ts, 1e-10);
      }

      // The same list dealt round-robin to one-process pools.
      const int np = world_size(), me = world_rank();
      std::vector<int> mine;
      for (int k = 1; k <= nk; ++k)
        if ((k - 1) % np == me) mine.push_back(k);
      const int nks = static_cast<int>(mine.size());
      bs::et = farray<double, 2>(nbnd, std::max(nks, 1));
      bs::wg = farray<double, 2>(nbnd, std::max(nks, 1));
      kps::nks = nks;
      for (int i = 1; i <= nks; ++i) {
        kps::wk(i) = 2.0 / nk;
        spin_layout::kpoint_spin(i) = 1;
        for (int b = 1; b <= nbnd; ++b) bs::et(b, i) = level(b, mine[i - 1]);
      }
      mp_pools::pool_cross_comm = world;
      mp_pools::pool_comm = MPI_COMM_SELF;
      weights();
      mp_pools::pool_comm = world;
      EXPECT_NEAR(scf_state::energy_terms.fermi, ef_all, 1e-9);
      double local = sum_wg(nks);
      MPI_Allreduce(MPI_IN_PLACE, &local, 1, MPI_DOUBLE, MPI_SUM, world);
      EXPECT_NEAR(local, nelec, 1e-9);
    }
}

// The full 4x4x4 grid of a cubic cell, its tetrahedra, and nbnd tight-binding bands.
struct tetra_grid {
  int nk = 64, ntetra = 6 * 64;
  void build(int nspin) {
    farray<double, 2> at(3, 3), bg(3, 3);
    for (int i = 1; i <= 3; ++i) at(i, i) = bg(i, i) = 1.0;
    farray<int, 3> s(3, 3, 1);
    for (int i = 1; i <= 3; ++i) s(i, i, 1) = 1;
    farray<int, 1> t_rev(1);
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 4; ++j)
        for (int l = 1; l <= 4; ++l) {
          const int n = (l - 1) + (j - 1) * 4 + (i - 1) * 16 + 1;
          kps::xk(1, n) = (i - 1) / 4.0;
          kps::xk(2, n) = (j - 1) / 4.0;
          kps::xk(3, n) = (l - 1) / 4.0;
        }
    os::ntetra = ntetra;
    os::tetra = farray<int, 2>(4, ntetra);
    tetrahedra(1, s.view(), false, t_rev.view(), at.view(), bg.view(), kps::npk, 0, 0, 0, 4, 4, 4,
               nk, kps::xk.view(), kps::wk.view(), ntetra, os::tetra.view());
    const int nbnd = 4, nkstot = nspin == 2 ? 2 * nk : nk;
    bs::nbnd = nbnd;
    kps::nks = kps::nkstot = nkstot;
    spin_layout::nspin = nspin;
    bs::et = farray<double, 2>(nbnd, nkstot);
    bs::wg = farray<double, 2>(nbnd, nkstot);
    for (int k = 1; k <= nkstot; ++k) {
      const int p = (k - 1) % nk + 1;
      const double tp = 2 * std::numbers::pi;
      const double band = -std::cos(tp * kps::xk(1, p)) - std::cos(tp * kps::xk(2, p)) -
                          std::cos(tp * kps::xk(3, p));
      spin_layout::kpoint_spin(k) = k > nk ? 2 : 1;
      kps::wk(k) = (nspin == 2 ? 1.0 : 2.0) / nk;
      for (int b = 1; b <= nbnd; ++b)
        bs::et(b, k) = 2.5 * (b - 1) + 0.8 * band + (k > nk ? 0.3 : 0.0);
    }
  }
};

TEST_F(Weights, TetrahedraSumToTheElectronCount) {
  tetra_grid g;
  for (double nelec : {1.0, 2.7, 5.2}) {
    SCOPED_TRACE(std::to_string(nelec) + " electrons");
    g.build(1);
    os::ltetra = true;
    os::nelec = nelec;
    weights();
    EXPECT_NEAR(sum_wg(g.nk), nelec, 1e-8);
    // sumkt at the Fermi energy found is the electron count, on every process.
    EXPECT_NEAR(sumkt(bs::et.view(), 4, g.nk, 1, g.ntetra, os::tetra.view(),
                      scf_state::energy_terms.fermi, 0, spin_layout::kpoint_spin.view()),
                nelec, 1e-8);
  }
}

// Equal corner energies: a tetrahedron wholly above the Fermi level adds nothing, one wholly
// below f/4 to each corner (doubled without spin).
TEST_F(Weights, FlatTetrahedraAddAllOrNothing) {
  farray<int, 2> tetra(4, 1);
  for (int i = 1; i <= 4; ++i) tetra(i, 1) = i;
  farray<double, 2> et(1, 4), wg(1, 4);
  farray<int, 1> isk(4);
  for (int k = 1; k <= 4; ++k) {
    et(1, k) = 0.5;
    isk(k) = 1;
  }
  tweights_only(4, 1, 0, isk.view(), 1, 0.0, 1, tetra.view(), et.view(), 0.2, wg.view());
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(wg(1, k), 0.0);
  tweights_only(4, 1, 0, isk.view(), 1, 0.0, 1, tetra.view(), et.view(), 0.7, wg.view());
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(wg(1, k), 0.5);
}

// One tetrahedron against geometry: without the correction, the weight of corner i is the
// integral of its barycentric coordinate over the occupied part of the tetrahedron (cut into
// sub-tetrahedra whose volumes are barycentric determinants); Bloechl's correction adds
// D (sum_j e_j - 4 e_i) / 40 with D the derivative of the occupied volume (finite difference).
using bary = std::array<double, 4>;
double det4(const std::array<bary, 4>& m) {
  auto det3 = [&](int skip_col) {
    std::array<std::array<double, 3>, 3> a{};
    for (int r = 1; r < 4; ++r)
      for (int c = 0, cc = 0; c < 4; ++c)
        if (c != skip_col) a[r - 1][cc++] = m[r][c];
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  double d = 0;
  for (int c = 0; c < 4; ++c) d += (c % 2 ? -1 : 1) * m[0][c] * det3(c);
  return d;
}

// Occupied fraction of the tetrahedron and the integral of each barycentric coordinate over the
// occupied part (relative to the tetrahedron's volume), for corner energies e (any order).
std::pair<double, bary> occupied(const bary& e, double ef) {
  std::array<int, 4> o{0, 1, 2, 3};
  std::sort(o.begin(), o.end(), [&](int a, int b) { return e[a] < e[b]; });
  auto corner = [&](int s) {
    bary p{};
    p[o[s]] = 1;
    return p;
  };
  auto cut = [&](int s, int t) {  // the point of edge s-t (sorted) where the energy is ef
    const double x = (ef - e[o[s]]) / (e[o[t]] - e[o[s]]);
    bary p{};
    p[o[s]] = 1 - x;
    p[o[t]] = x;
    return p;
  };
  double vol = 0;
  bary integral{};
  auto add = [&](std::array<bary, 4> t, double sign) {
    const double v = std::abs(det4(t));
    vol += sign * v;
    for (int i = 0; i < 4; ++i)
      integral[i] += sign * v * (t[0][i] + t[1][i] + t[2][i] + t[3][i]) / 4;
  };
  const double e1 = e[o[0]], e2 = e[o[1]], e3 = e[o[2]], e4 = e[o[3]];
  if (ef >= e4) {
    add({corner(0), corner(1), corner(2), corner(3)}, 1);
  } else if (ef >= e3) {
    add({corner(0), corner(1), corner(2), corner(3)}, 1);
    add({corner(3), cut(0, 3), cut(1, 3), cut(2, 3)}, -1);
  } else if (ef >= e2) {
    const bary p13 = cut(0, 2), p14 = cut(0, 3), p23 = cut(1, 2), p24 = cut(1, 3);
    add({corner(0), p13, p14, corner(1)}, 1);
    add({p13, p14, corner(1), p23}, 1);
    add({p14, corner(1), p23, p24}, 1);
  } else if (ef >= e1) {
    add({corner(0), cut(0, 1), cut(0, 2), cut(0, 3)}, 1);
  }
  return {vol, integral};
}

TEST_F(Weights, TetrahedronWeightsAreTheOccupiedVolumeWithBloechlsCorrection) {
  const bary e = {0.3, -0.2, 0.9, 0.5};
  farray<int, 2> tetra(4, 1);
  farray<double, 2> et(1, 4), wg(1, 4);
  farray<int, 1> isk(4);
  for (int k = 1; k <= 4; ++k) {
    tetra(k, 1) = k;
    et(1, k) = e[k - 1];
    isk(k) = 1;
  }
  for (double ef : {-0.5, -0.1, 0.1, 0.4, 0.7, 1.2}) {
    SCOPED_TRACE("ef " + std::to_string(ef));
    // nspin 4: one spin block and no doubling.
    tweights_only(4, 4, 0, isk.view(), 1, 0.0, 1, tetra.view(), et.view(), ef, wg.view());
    const auto [vol, integral] = occupied(e, ef);
    const double h = 1e-5;
    const double dos = (occupied(e, ef + h).first - occupied(e, ef - h).first) / (2 * h);
    const double sum_e = e[0] + e[1] + e[2] + e[3];
    double total = 0;
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(wg(1, i + 1), integral[i] + dos * (sum_e - 4 * e[i]) / 40, 1e-9) << i;
      total += wg(1, i + 1);
    }
    EXPECT_NEAR(total, vol, 1e-12);
    EXPECT_NEAR(sumkt(et.view(), 1, 4, 4, 1, tetra.view(), ef, 0, isk.view()), vol, 1e-12);
  }
}

// Two spin channels by tetrahedra: each sums to its own count on every process; the two Fermi
// energies are found on the I/O process and not broadcast.
TEST_F(Weights, TetrahedraWithTwoFermiEnergiesStayOnTheIoProcess) {
  tetra_grid g;
  g.build(2);
  os::ltetra = true;
  os::two_fermi_energies = true;
  os::nelup = 1.6;
  os::neldw = 0.9;
  const double before = -7.0 * (world_rank() + 1);
  scf_state::energy_terms.fermi_up = scf_state::energy_terms.fermi_down = before;
  weights();
  double up = 0, down = 0;
  for (int k = 1; k <= g.nk; ++k)
    for (int b = 1; b <= 4; ++b) {
      up += bs::wg(b, k);
      down += bs::wg(b, k + g.nk);
    }
  EXPECT_NEAR(up, 1.6, 1e-8);
  EXPECT_NEAR(down, 0.9, 1e-8);
  const double ef[2] = {scf_state::energy_terms.fermi_up, scf_state::energy_terms.fermi_down};
  if (io_roles.image_io) {
    EXPECT_NEAR(sumkt(bs::et.view(), 4, 2 * g.nk, 2, g.ntetra, os::tetra.view(), ef[0], 1,
                      spin_layout::kpoint_spin.view()),
                1.6, 1e-8);
    EXPECT_NEAR(sumkt(bs::et.view(), 4, 2 * g.nk, 2, g.ntetra, os::tetra.view(), ef[1], 2,
                      spin_layout::kpoint_spin.view()),
                0.9, 1e-8);
  } else {
    EXPECT_EQ(ef[0], before);
    EXPECT_EQ(ef[1], before);
  }
}

TEST_F(Weights, FixedOccupationsFollowTheInput) {
  make_bands(3, 2);
  os::tfixed_occ = true;
  os::f_inp = farray<double, 2>(3, 1);
  os::f_inp(1, 1) = 2.0;
  os::f_inp(2, 1) = 1.0;
  weights();
  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(bs::wg(1, k), kps::wk(k));
    EXPECT_EQ(bs::wg(2, k), 0.5 * kps::wk(k));
    EXPECT_EQ(bs::wg(3, k), 0.0);
  }
  EXPECT_EQ(scf_state::energy_terms.fermi, std::max(level(2, 1), level(2, 2)));
  os::f_inp = 0.0;
  weights();
  EXPECT_EQ(scf_state::energy_terms.fermi, -1.0e10);
  os::f_inp.deallocate();
}

TEST_F(Weights, FermiSearchesThatCannotBracketStop) {
  // Smearing: more electrons than the bands can hold.
  make_bands(2, 3);
  os::lsmear = true;
  os::degauss = 0.01;
  os::ngauss = 1;
  os::nelec = 5.0;
  fatal_stop_info s = stop_of([] { weights(); });
  EXPECT_EQ(s.routine, "efermig");
  EXPECT_EQ(s.message, "internal error, cannot bracket Ef");
  EXPECT_EQ(s.code, 1);

  // Tetrahedra: the warning, then the fatal stop of the caller. Each process is its own image
  // here, so that every one reaches the stop.
  os::lsmear = false;
  mp_images::image_comm = mp_pools::pool_comm = MPI_COMM_SELF;
  io_roles.image_io = true;
  tetra_grid g;
  g.build(1);
  os::ltetra = true;
  os::nelec = 9.0;  // four bands hold eight
  std::string text;
  {
    capture_unit6 out;
    s = stop_of([] { weights(); });
    text = out.text();
  }
  EXPECT_EQ(s.routine, "tweights");
  EXPECT_EQ(s.message, "bad Fermi energy ");
  EXPECT_EQ(s.code, 1);
  EXPECT_NE(text.find("Message from routine efermit:\n     internal error, cannot bracket Ef"),
            std::string::npos)
      << text;
}

}  // namespace
