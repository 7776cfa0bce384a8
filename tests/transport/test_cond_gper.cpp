// The two-dimensional plane waves of a k point against a numpy enumeration (square and oblique
// cells, k = 0, the zone boundary, a general k), the position codes of the orbital crossing
// tables, and the orbitals of a lead: groups, order, crossing slabs, coefficients within one
// copy of an atom, and the refusals (a sphere covering the region, unequal crossing groups).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../support/fatal_capture.hpp"
#include "../support/plot_reader.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "transport/cond_state.hpp"
#include "transport/init_gper.hpp"
#include "transport/init_orbitals.hpp"

namespace {

using namespace sorvane;
namespace cs = cond_state;

const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

struct shell {
  double energy;
  std::vector<std::pair<double, double>> q;
};

std::vector<shell> numpy_shells(double b1x, double b1y, double b2x, double b2y, double k1,
                                double k2, double tpiba2, double ecut) {
  const std::string script = std::string(SORVANE_TEST_DATA) + "/../transport/cond_gper_shells.py";
  std::ostringstream cmd;
  cmd.precision(17);
  cmd << test_python() << " '" << script << "' " << cs::nrx << ' ' << cs::nry << ' ' << b1x << ' '
      << b1y << ' ' << b2x << ' ' << b2y << ' ' << k1 << ' ' << k2 << ' ' << tpiba2 << ' ' << ecut;
  FILE* p = popen(cmd.str().c_str(), "r");
  std::vector<shell> out;
  if (!p) return out;
  char buf[1 << 16];
  std::string text;
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << "python3 with numpy is needed for the reference";
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    shell s;
    in >> s.energy;
    double x, y;
    while (in >> x >> y) s.q.emplace_back(x, y);
    out.push_back(s);
  }
  return out;
}

struct gper_case {
  const char* name;
  double b1x, b1y, b2x, b2y, k1, k2, ecut;
};

class CondGper : public testing::TestWithParam<gper_case> {};

TEST_P(CondGper, ShellsEqualNumpy) {
  const auto c = GetParam();
  cs::nrx = 12;
  cs::nry = 10;
  cell_base::alat = 10.0;
  cell_base::tpiba = 2 * 3.14159265358979323846 / cell_base::alat;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  cell_base::bg(1, 1) = c.b1x, cell_base::bg(2, 1) = c.b1y;
  cell_base::bg(1, 2) = c.b2x, cell_base::bg(2, 2) = c.b2y;
  cs::xyk.allocate(2, 1);
  cs::xyk(1, 1) = c.k1, cs::xyk(2, 1) = c.k2;
  cs::ecut2d = c.ecut;
  cs::lorb = false;
  cond_gper::init_gper(1);
  const auto ref = numpy_shells(c.b1x, c.b1y, c.b2x, c.b2y, c.k1, c.k2, cell_base::tpiba2, c.ecut);
  ASSERT_EQ(cs::ngpsh, static_cast<int>(ref.size()));
  int ig = 0;
  for (int s = 1; s <= cs::ngpsh; ++s) {
    const auto& r = ref[s - 1];
    ASSERT_EQ(cs::ninsh(s), static_cast<int>(r.q.size())) << "shell " << s;
    EXPECT_NEAR(cs::gnsh(s), cell_base::tpiba * std::hypot(r.q.back().first, r.q.back().second),
                1e-13);
    for (const auto& [x, y] : r.q) {
      ++ig;
      EXPECT_NEAR(cs::gper(1, ig), x, 1e-14) << "shell " << s << " vector " << ig;
      EXPECT_NEAR(cs::gper(2, ig), y, 1e-14) << "shell " << s << " vector " << ig;
    }
  }
  EXPECT_EQ(cs::ngper, ig);
  cs::gper.deallocate(), cs::ninsh.deallocate(), cs::gnsh.deallocate(), cs::xyk.deallocate();
}

INSTANTIATE_TEST_SUITE_P(Cells, CondGper,
                         testing::Values(gper_case{"square_gamma", 1, 0, 0, 1, 0, 0, 8.0},
                                         gper_case{"square_zone_boundary", 1, 0, 0, 1, 0.5, 0, 8.0},
                                         gper_case{"oblique_general_k", 1, 0.57735026918962573, 0,
                                                   1.1547005383792515, 0.13, 0.31, 6.0},
                                         gper_case{"only_g0", 1, 0, 0, 1, 0.4, 0.4, 0.01}),
                         [](const testing::TestParamInfo<gper_case>& i) {
                           return std::string(i.param.name);
                         });

// The facts the numpy comparison rests on, stated once: at k = 0 of a square cell the shells hold
// 1, 4, 4 vectors; at k = b1/2 the vector -b1 has the energy of G = 0 and joins shell 1 after it.
TEST(CondGperShells, SquareCellFacts) {
  cs::nrx = cs::nry = 12;
  cell_base::tpiba = 2 * 3.14159265358979323846 / 10.0;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  cell_base::bg(1, 1) = 1, cell_base::bg(2, 1) = 0, cell_base::bg(1, 2) = 0,
                   cell_base::bg(2, 2) = 1;
  cs::ecut2d = 8.0;
  cs::lorb = false;
  cs::xyk.allocate(2, 2);
  cs::xyk(1, 1) = 0, cs::xyk(2, 1) = 0, cs::xyk(1, 2) = 0.5, cs::xyk(2, 2) = 0;
  cond_gper::init_gper(1);
  ASSERT_GE(cs::ngpsh, 3);
  EXPECT_EQ(cs::ninsh(1), 1);
  EXPECT_EQ(cs::ninsh(2), 4);
  EXPECT_EQ(cs::ninsh(3), 4);
  // A second k point before the arrays are freed is refused.
  const auto again = stop_of([] { cond_gper::init_gper(2); });
  EXPECT_NE(again.message.find("already allocated"), std::string::npos);
  cs::gper.deallocate(), cs::ninsh.deallocate(), cs::gnsh.deallocate();
  cond_gper::init_gper(2);
  EXPECT_EQ(cs::ninsh(1), 2);
  EXPECT_NEAR(cs::gper(1, 1), 0.5, 1e-15);   // G = 0: k itself
  EXPECT_NEAR(cs::gper(1, 2), -0.5, 1e-15);  // G = -b1
  cs::gper.deallocate(), cs::ninsh.deallocate(), cs::gnsh.deallocate(), cs::xyk.deallocate();
}

// Position codes of a sphere [c - r, c + r] in the region [0.2, 0.8] of a cell of length 1.
TEST(CondOrbitalCodes, Table) {
  struct row {
    double c, r, zlo, zhi;
    int code;
  };
  const row rows[] = {
      {0.5, 0.1, 0.2, 0.8, 0},    // inside
      {0.25, 0.1, 0.2, 0.8, 1},   // crosses the left boundary only
      {0.1, 0.15, 0.0, 1.0, 2},   // crosses 0, its image at +1 crosses 1
      {-0.15, 0.1, 0.2, 0.8, 3},  // only the image at +1 crosses 0.8
      {0.75, 0.1, 0.2, 0.8, 4},   // crosses the right boundary only
      {0.9, 0.15, 0.0, 1.0, 5},   // crosses 1, its image at -1 crosses 0
      {1.25, 0.1, 0.2, 0.8, 6},   // only the image at -1 crosses 0.2
      {0.1, 0.05, 0.2, 0.8, -1},  // misses the region
      {0.3, 0.1, 0.2, 0.8, 1},    // zmin = zlo counts as crossing
      {0.1, 0.1, 0.2, 0.8, -1},   // zmax = zlo does not
      {0.5, 0.4, 0.2, 0.8, cond_orbitals::covers_region},
  };
  for (const auto& r : rows)
    EXPECT_EQ(cond_orbitals::position_code(r.c - r.r, r.c + r.r, r.zlo, r.zhi, 1.0), r.code)
        << "c = " << r.c << ", r = " << r.r;
}

// One atom of one species with an s projector (l = 0) and a p projector (l = 1).
void one_atom(double z) {
  ions_base::nat = 1;
  ions_base::nsp = 1;
  ions_base::ityp.allocate(1);
  ions_base::ityp(1) = 1;
  ions_base::tau.allocate(3, 1);
  ions_base::tau(1, 1) = 0.1, ions_base::tau(2, 1) = 0.2, ions_base::tau(3, 1) = z;
  uspp_param::upf.allocate(1);
  auto& u = uspp_param::upf(1);
  u.number_of_proj = 2;
  u.lll.allocate(2);
  u.lll(1) = 0, u.lll(2) = 1;
  u.is_ultrasoft = false;
  read_pseudo_mod::rgrid.allocate(1);
  spin_layout::nspin = 1;
  noncollin_module::noncolin = false;
  noncollin_module::lspinorb = false;
  uspp::deeq.allocate(4, 4, 1, 1);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) uspp::deeq(i, j, 1, 1) = 10.0 * i + j;
  cs::iofspin = 1;
  cs::ikind = 0;
}

void release_lead() {
  for (auto* a : {&cs::taunewl}) a->deallocate();
  cs::tblml.deallocate(), cs::crosl.deallocate(), cs::zpseul.deallocate();
  cs::tblms.deallocate(), cs::cross.deallocate(), cs::zpseus.deallocate(), cs::taunews.deallocate();
}

farray<double, 1> even_slabs(int n) {
  farray<double, 1> z(n + 1);
  for (int k = 1; k <= n + 1; ++k) z(k) = (k - 1) / static_cast<double>(n);
  return z;
}

// The s sphere lies inside, the p sphere crosses the right end of a lead of length 1: the p
// orbitals appear at z - 1 (left group) and at z (right group), the s orbital in between. D
// couples the s orbital with the p orbitals of the same copy only.
TEST(CondOrbitals, LeadGroupsOrderAndCoupling) {
  one_atom(0.9);
  farray<double, 2> rsph(2, 1);
  rsph(1, 1) = 0.05, rsph(2, 1) = 0.2;
  const auto z = even_slabs(10);
  cond_orbitals::init_orbitals(1.0, 0.0, 1.0, z.view(), 10, rsph, 1);
  ASSERT_EQ(cs::norbl, 7);
  EXPECT_EQ(cs::nocrosl, 3);
  EXPECT_EQ(cs::noinsl, 1);
  const double zc[7] = {-0.1, -0.1, -0.1, 0.9, 0.9, 0.9, 0.9};
  const int l[7] = {1, 1, 1, 0, 1, 1, 1}, m[7] = {1, 2, 3, 1, 1, 2, 3};
  for (int i = 1; i <= 7; ++i) {
    EXPECT_NEAR(cs::taunewl(3, i), zc[i - 1], 1e-15) << i;
    EXPECT_EQ(cs::tblml(3, i), l[i - 1]) << i;
    EXPECT_EQ(cs::tblml(4, i), m[i - 1]) << i;
  }
  // Crossing slabs: the image at -0.1 with radius 0.2 reaches [0, 0.1]: slab 1 only, touching
  // slab 2 at 0.1 (closed intervals).
  EXPECT_EQ(cs::crosl(1, 1), 1);
  EXPECT_EQ(cs::crosl(1, 2), 1);
  EXPECT_EQ(cs::crosl(1, 3), 0);
  // ih of the s orbital is 1, of the p orbitals 2, 3, 4.
  EXPECT_DOUBLE_EQ(cs::zpseul(1, 4, 5), 12.0);  // s with p (m = 1), both at 0.9
  EXPECT_DOUBLE_EQ(cs::zpseul(1, 6, 4), 31.0);
  EXPECT_DOUBLE_EQ(cs::zpseul(1, 4, 1), 0.0);   // s with the image of p: another copy
  EXPECT_DOUBLE_EQ(cs::zpseul(1, 1, 2), 23.0);  // within the image
  EXPECT_DOUBLE_EQ(cs::zpseul(1, 1, 5), 0.0);   // image and atom are not coupled
  release_lead();
}

TEST(CondOrbitals, Refusals) {
  one_atom(0.5);
  farray<double, 2> rsph(2, 1);
  rsph(1, 1) = 0.1, rsph(2, 1) = 0.6;
  const auto z = even_slabs(10);
  const auto big =
      stop_of([&] { cond_orbitals::init_orbitals(1.0, 0.0, 1.0, z.view(), 10, rsph, 1); });
  EXPECT_EQ(big.message, "Too big atomic spheres");
  EXPECT_EQ(big.routine, "init_orbitals");
  // A lead shorter than the cell: the p sphere crosses its right end without an image at its left
  // end, so the crossing groups would not pair.
  one_atom(0.75);
  rsph(1, 1) = 0.01, rsph(2, 1) = 0.1;
  const auto z8 = even_slabs(8);
  const auto unequal =
      stop_of([&] { cond_orbitals::init_orbitals(1.0, 0.0, 0.8, z8.view(), 8, rsph, 1); });
  EXPECT_NE(unequal.message.find("differ in number"), std::string::npos);
  // The scattering region keeps no crossing counts: the same geometry is accepted there.
  cond_orbitals::init_orbitals(1.0, 0.0, 0.8, z8.view(), 8, rsph, 2);
  EXPECT_EQ(cs::norbs, 4);
  EXPECT_EQ(cs::noinss, 1);
  release_lead();
  // A species whose mesh does not fit the fixed radial tables (3500 points) is refused.
  one_atom(0.5);
  rsph(1, 1) = 0.01, rsph(2, 1) = 0.1;
  read_pseudo_mod::rgrid(1).mesh = cs::ndmx + 1;
  const auto mesh =
      stop_of([&] { cond_orbitals::init_orbitals(1.0, 0.0, 1.0, z.view(), 10, rsph, 2); });
  EXPECT_NE(mesh.message.find("too many radial mesh points"), std::string::npos) << mesh.message;
  read_pseudo_mod::rgrid(1).mesh = -1;
  release_lead();
}

TEST(CondOrbitals, Indexr) {
  const auto z = even_slabs(4);
  EXPECT_EQ(cond_orbitals::indexr(0.3, 4, z.view()), 3);   // 0.3 lies in slab 2
  EXPECT_EQ(cond_orbitals::indexr(-0.3, 4, z.view()), 3);  // |zz|
  EXPECT_EQ(cond_orbitals::indexr(2.0, 4, z.view()), 6);   // beyond the last boundary
}

TEST(CondOrbitals, ExchangeSwapsTwoRecords) {
  const int a1_0[2] = {1, 2}, t1_0[4] = {1, 1, 0, 1}, a2_0[2] = {3, 7}, t2_0[4] = {2, 3, 1, 2};
  const double p1_0[4] = {0.1, 0.2, 0.3, 0.4}, p2_0[4] = {0.5, 0.6, 0.7, 0.8};
  int a1[2], t1[4], a2[2], t2[4];
  double p1[4], p2[4];
  std::copy(a1_0, a1_0 + 2, a1);
  std::copy(a2_0, a2_0 + 2, a2);
  std::copy(t1_0, t1_0 + 4, t1);
  std::copy(t2_0, t2_0 + 4, t2);
  std::copy(p1_0, p1_0 + 4, p1);
  std::copy(p2_0, p2_0 + 4, p2);
  cond_orbitals::exchange(a1, t1, p1, a2, t2, p2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(a1[i], a2_0[i]);
    EXPECT_EQ(a2[i], a1_0[i]);
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t1[i], t2_0[i]);
    EXPECT_EQ(t2[i], t1_0[i]);
    EXPECT_EQ(p1[i], p2_0[i]);
    EXPECT_EQ(p2[i], p1_0[i]);
  }
}

}  // namespace
