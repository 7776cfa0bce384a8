// The Fermi-surface tool's pieces: the BXSF file read back by an independent reader
// (bxsf_reader.py), the unfolding of irreducible k points onto the periodic grid (identity,
// time reversal, the spin-up half), its refusals, and the band window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "postproc/bands/surfacer.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/plot_reader.hpp"

using namespace sorvane;

namespace {
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

std::string unique(const std::string& stem) { return stem + "_" + std::to_string(getpid()); }

// Facts of bxsf_reader.py (mode facts or values) on a file.
std::vector<std::vector<std::string>> reader(const std::string& mode, const std::string& path) {
  const std::string script = std::string(SORVANE_TEST_DATA) + "/../postproc/bxsf_reader.py";
  const std::string out = path + "." + mode;
  const int rc = std::system((test_python() + " '" + script + "' " + mode + " '" + path + "' > '" +
                              out + "' 2> '" + out + ".err'")
                                 .c_str());
  EXPECT_EQ(rc, 0) << "the reader refused " << path;
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::vector<std::string> t;
    std::string w;
    while (ss >> w) t.push_back(w);
    if (line.rfind("grid_line", 0) == 0) t = {"grid_line", line.substr(line.find('"'))};
    lines.push_back(t);
  }
  std::remove(out.c_str());
  std::remove((out + ".err").c_str());
  return lines;
}

std::vector<std::string> fact(const std::vector<std::vector<std::string>>& f,
                              const std::string& key, int n = 0) {
  for (const auto& l : f)
    if (!l.empty() && l[0] == key && n-- == 0) return l;
  ADD_FAILURE() << "no fact " << key;
  return {};
}

// A simple cubic cell (at = bg = identity), the automatic grid nk (offsets o) and the k list in
// crystal (= Cartesian) coordinates; the operations given as integer matrices.
void set_run(int nk1, int nk2, int nk3, int o, const std::vector<std::array<double, 3>>& ks,
             int nspin = 1) {
  cell_base::at.fill(0.0);
  cell_base::bg.fill(0.0);
  for (int i = 1; i <= 3; ++i) cell_base::at(i, i) = cell_base::bg(i, i) = 1.0;
  start_k::nk1 = nk1, start_k::nk2 = nk2, start_k::nk3 = nk3;
  start_k::k1 = start_k::k2 = start_k::k3 = o;
  const int n = static_cast<int>(ks.size());
  const int total = nspin == 2 ? 2 * n : n;
  kpoint_set::nkstot = kpoint_set::nks = total;
  for (int ik = 1; ik <= total; ++ik)
    for (int i = 1; i <= 3; ++i) kpoint_set::xk(i, ik) = ks[(ik - 1) % n][i - 1];
  spin_layout::nspin = nspin;
  symm_base::nsym = 1;
  symm_base::s.fill(0);
  for (int i = 1; i <= 3; ++i) symm_base::s(i, i, 1) = 1;
  symm_base::t_rev.fill(0);
  pw_restart::saved_time_reversal = false;
}

// The crystal coordinates of grid point n (k fastest).
std::array<int, 3> grid_indices(int n, int nk2, int nk3) {
  const int m = n - 1;
  return {m / ((nk2 + 1) * (nk3 + 1)), (m / (nk3 + 1)) % (nk2 + 1), m % (nk3 + 1)};
}

bool same_mod_1(double a, double b) { return std::abs((a - b) - std::round(a - b)) < 1e-9; }

}  // namespace

TEST(SurfacerFile, BxsfLayoutReadBackIndependently) {
  const std::string file = unique("fs_layout") + ".bxsf";
  const int nk = 2, first = 3, last = 4, npts = 27;
  farray<double, 2> e({first, last}, {1, npts});
  for (int n = 1; n <= npts; ++n) {
    const auto ijk = grid_indices(n, nk, nk);
    for (int b = first; b <= last; ++b)
      e(b, n) = b + 0.1 * (ijk[0] % nk) + 0.01 * (ijk[1] % nk) + 0.001 * (ijk[2] % nk);
  }
  farray<double, 2> bg(3, 3);
  const double vec[9] = {-1, -1, 1, 1, 1, 1, -1, 1, -1};
  for (int i = 0; i < 9; ++i) bg(i % 3 + 1, i / 3 + 1) = vec[i];
  surfacer::xsf_fs(file, 6.5432, first, last, nk, nk, nk, bg.view(), e.view());

  // The literal head of the file.
  std::ifstream in(file);
  std::vector<std::string> head(15);
  for (auto& l : head) std::getline(in, l);
  const std::vector<std::string> expected = {" BEGIN_INFO",
                                             "   #",
                                             "   # this is a Band-XCRYSDEN-Structure-File",
                                             "   # aimed at Visualization of Fermi Surface",
                                             "   #",
                                             "   # Case:   " + file,
                                             "   #",
                                             " Fermi Energy:          6.5432",
                                             " END_INFO",
                                             " BEGIN_BLOCK_BANDGRID_3D",
                                             " band_energies",
                                             " BANDGRID_3D_BANDS",
                                             "    2",
                                             "    3    3    3",
                                             "  0.000000  0.000000  0.000000"};
  EXPECT_EQ(head, expected);

  const auto f = reader("facts", file);
  EXPECT_EQ(fact(f, "ok").size(), 1u);
  EXPECT_EQ(std::stod(fact(f, "fermi")[1]), 6.5432);
  EXPECT_EQ(fact(f, "nbands")[1], "2");
  EXPECT_EQ(fact(f, "grid_line")[1], "\"    3    3    3\"");
  for (int i = 1; i <= 3; ++i)
    for (int c = 1; c <= 3; ++c) EXPECT_EQ(std::stod(fact(f, "vector", i - 1)[c + 1]), bg(c, i));
  EXPECT_EQ(fact(f, "band", 0)[1], "3");
  EXPECT_EQ(fact(f, "band", 0)[2], "27");
  EXPECT_EQ(fact(f, "band", 1)[1], "4");
  EXPECT_LT(std::stod(fact(f, "faces")[1]), 1e-12);
  // Every value at its grid point, in the reader's own indexing.
  int seen = 0;
  for (const auto& v : reader("values", file)) {
    const int b = std::stoi(v[0]), i = std::stoi(v[1]), j = std::stoi(v[2]), k = std::stoi(v[3]);
    const double want = b + 0.1 * (i % nk) + 0.01 * (j % nk) + 0.001 * (k % nk);
    EXPECT_NEAR(std::stod(v[4]), want, 5e-5) << b << ' ' << i << ' ' << j << ' ' << k;
    ++seen;
  }
  EXPECT_EQ(seen, 2 * npts);
  std::remove(file.c_str());
}

TEST(SurfacerGrid, IdentityMapsEveryGridPointToItsOwnPoint) {
  // All eight points of the 2 x 2 x 2 grid in a scrambled order, the identity alone.
  std::vector<std::array<double, 3>> ks;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) ks.push_back({0.5 * i, 0.5 * j, 0.5 * k});
  std::shuffle(ks.begin(), ks.end(), std::mt19937(7));
  for (int nspin : {1, 2}) {
    set_run(2, 2, 2, 0, ks, nspin);
    surfacer::fill_fs_grid();
    ASSERT_EQ(surfacer::grid_points, 27);
    for (int n = 1; n <= 27; ++n) {
      const auto ijk = grid_indices(n, 2, 2);
      const int ik = surfacer::equivalent_kpoint(n);
      ASSERT_GE(ik, 1);
      ASSERT_LE(ik, 8) << "only the spin-up half is searched";
      for (int c = 0; c < 3; ++c) EXPECT_TRUE(same_mod_1(ks[ik - 1][c], ijk[c] / 2.0)) << n;
    }
    // Opposite faces map to the same point.
    for (int j = 0; j <= 2; ++j)
      for (int k = 0; k <= 2; ++k)
        EXPECT_EQ(surfacer::equivalent_kpoint(1 + k + 3 * j),
                  surfacer::equivalent_kpoint(1 + k + 3 * j + 18));
  }
}

TEST(SurfacerGrid, TimeReversalFindsMinusK) {
  // One point of every pair (k, -k) of the 3 x 3 x 3 grid: 14 points.
  std::vector<std::array<double, 3>> ks;
  std::vector<std::array<int, 3>> taken;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        const std::array<int, 3> minus = {(3 - i) % 3, (3 - j) % 3, (3 - k) % 3};
        if (std::find(taken.begin(), taken.end(), minus) != taken.end()) continue;
        taken.push_back({i, j, k});
        ks.push_back({i / 3.0, j / 3.0, k / 3.0});
      }
  ASSERT_EQ(ks.size(), 14u);
  set_run(3, 3, 3, 0, ks);
  // Without time reversal half of the grid has no partner.
  const auto missing = stop_of([] { surfacer::fill_fs_grid(); });
  EXPECT_EQ(missing.routine, "fill_fs_grid");
  EXPECT_EQ(missing.message, "cannot locate  k point");
  pw_restart::saved_time_reversal = true;
  set_run(3, 3, 3, 0, ks);
  pw_restart::saved_time_reversal = true;
  surfacer::fill_fs_grid();
  for (int n = 1; n <= 64; ++n) {
    const auto ijk = grid_indices(n, 3, 3);
    const auto& k = ks[surfacer::equivalent_kpoint(n) - 1];
    bool plus = true, minus = true;
    for (int c = 0; c < 3; ++c) {
      plus = plus && same_mod_1(k[c], ijk[c] / 3.0);
      minus = minus && same_mod_1(-k[c], ijk[c] / 3.0);
    }
    EXPECT_TRUE(plus || minus) << "grid point " << n;
  }
  // An operation carrying time reversal maps k to -S k: with the identity so flagged and time
  // reversal otherwise off, the points are found through -k (or k itself when k = -k).
  set_run(3, 3, 3, 0, ks);
  symm_base::nsym = 2;
  for (int i = 1; i <= 3; ++i) symm_base::s(i, i, 2) = 1;
  symm_base::t_rev(2) = 1;
  surfacer::fill_fs_grid();
  EXPECT_EQ(surfacer::grid_points, 64);
}

TEST(SurfacerGrid, Refusals) {
  struct row {
    const char* what;
    int nk3, offset;
    bool extra_point, drop_point;
    const char* message;
    int code;
  };
  const row rows[] = {
      {"shifted grid", 2, 1, false, false, "uniform unshifted k-point grid expected", 1},
      {"no automatic grid", 0, 0, false, false, "uniform unshifted k-point grid expected", 1},
      {"a grid point without its k point", 2, 0, false, true, "cannot locate  k point", 14},
      {"a k point off the grid", 2, 0, true, false, "cannot remap grid on k-point list", 9},
  };
  for (const auto& r : rows) {
    std::vector<std::array<double, 3>> ks;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k) ks.push_back({0.5 * i, 0.5 * j, 0.5 * k});
    if (r.drop_point)
      ks.pop_back();  // (1/2, 1/2, 1/2): grid point 14 = (1, 1, 1) is its first image
    if (r.extra_point) ks.push_back({0.25, 0.0, 0.0});
    set_run(2, 2, r.nk3, r.offset, ks);
    const auto s = stop_of([] { surfacer::fill_fs_grid(); });
    EXPECT_EQ(s.routine, "fill_fs_grid") << r.what;
    EXPECT_EQ(s.message, r.message) << r.what;
    EXPECT_EQ(s.code, r.code) << r.what;
  }
}

TEST(SurfacerWindow, BandsNearTheFermiEnergyAndTheOnesBetween) {
  // Five bands on the 2 x 2 x 2 grid (identity only); E_F = 0 eV, deltae 1 eV. Band 1 lies
  // far below, band 2 crosses, band 3 lies 1.5 eV below (outside), band 4 has its minimum 0.8 eV
  // above E_F (inside), band 5 far above: bands 2..4 are written, band 3 with them.
  std::vector<std::array<double, 3>> ks;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) ks.push_back({0.5 * i, 0.5 * j, 0.5 * k});
  set_run(2, 2, 2, 0, ks);
  const double rytoev = 13.605691930242388;
  band_set::nbnd = 5;
  band_set::et = farray<double, 2>(5, 8);
  for (int ik = 1; ik <= 8; ++ik) {
    const double w = 0.1 * ik;
    const double ev[5] = {-10.0 + w, -0.5 + w, -2.5 + w, 0.7 + w, 10.0 + w};
    for (int b = 1; b <= 5; ++b) band_set::et(b, ik) = ev[b - 1] / rytoev;
  }
  scf_state::energy_terms.fermi = 0.0;
  surfacer::deltae = 1.0;
  surfacer::file_fs = unique("fs_window");
  surfacer::fill_fs_grid();
  std::string text;
  {
    capture_unit6 cap;
    surfacer::write_xcrysden_fs();
    text = cap.text();
  }
  EXPECT_NE(text.find("        3 bands found crossing Ef =    0.000000"), std::string::npos)
      << text;
  const std::string file = surfacer::file_fs + ".bxsf";
  const auto f = reader("facts", file);
  EXPECT_EQ(fact(f, "nbands")[1], "3");
  EXPECT_EQ(fact(f, "band", 0)[1], "2");
  EXPECT_EQ(fact(f, "band", 2)[1], "4");
  // Band 4 at grid point (i, j, k) is its energy at the k point there.
  for (const auto& v : reader("values", file)) {
    if (v[0] != "4") continue;
    const int i = std::stoi(v[1]) % 2, j = std::stoi(v[2]) % 2, k = std::stoi(v[3]) % 2;
    const int ik = 1 + k + 2 * j + 4 * i;  // the order of ks
    EXPECT_NEAR(std::stod(v[4]), 0.7 + 0.1 * ik, 1e-4);
  }
  std::remove(file.c_str());
  EXPECT_EQ(surfacer::equivalent_kpoint.size(), 0u);
}
