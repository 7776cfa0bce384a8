// Set-up of a response calculation: the occupied-band counts, the shift alpha_pv, the G shifts
// of the small group of q and the vectors q + G.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {

// Registered during static initialization, hence in force before the first test; GoogleTest takes
// ownership of the pointer. The stop_of checks below rely on fatal stops throwing.
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// Two k points of three bands; the occupation switches off.
struct bands_scope {
  // The list must hold six energies, the three bands of k point 1 first; its length is not
  // checked. The counts are zeroed so that none is carried over from an earlier case.
  explicit bands_scope(std::initializer_list<double> e) {
    mp_pools::pool_cross_comm = MPI_COMM_NULL;
    band_set::nbnd = 3;
    kpoint_set::nks = 2;
    band_set::et.allocate(3, 2);
    auto it = e.begin();
    for (int k = 1; k <= 2; ++k)
      for (int b = 1; b <= 3; ++b) band_set::et(b, k) = *it++;
    control_lr::nbnd_occ.fill(0);
  }
  // Switches go back to off, but degauss, the smearing kind, the Fermi energy and nelec keep their
  // last values, so a test must set those it depends on.
  ~bands_scope() {
    band_set::et.deallocate();
    band_set::smearing_on = band_set::tetrahedra_on = band_set::two_fermi = false;
    noncollin_module::noncolin = false;
    spin_layout::lsda = false;
  }
};

}  // namespace

TEST(SetupNbndOcc, CountsOfEachKind) {
  // With smearing, bands strictly below an edge are counted. For the kinds 0 and 1 the edge is ef
  // + 3 degauss: 0.15 in the gaussian row, which leaves out 0.2 at k1 and takes 0.1 at k2.
  // Fermi-Dirac reaches about 9.57 degauss, here 0.479, between 0.45 and 0.5.
  struct row {
    const char* what;
    bool smearing;
    int ngauss;
    // Without smearing the count comes from nelec alone: half of it rounded down, 9 giving 4, or
    // all of it when noncollinear. It may therefore exceed the three bands.
    double degauss, ef, nelec;
    bool noncolin;
    int occ1, occ2;
  };
  // Bands: k1 = (-1, 0.2, 0.5), k2 = (-0.8, 0.1, 0.45).
  const row rows[] = {
      {"insulator, 9 electrons", false, 0, 0, 0, 9.0, false, 4, 4},
      {"insulator, 8 electrons", false, 0, 0, 0, 8.0, false, 4, 4},
      {"noncollinear insulator", false, 0, 0, 0, 9.0, true, 9, 9},
      {"gaussian smearing", true, 0, 0.05, 0.0, 0, false, 1, 2},
      {"window edge just above a band", true, 1, 0.1, 0.2 - 0.3 + 1e-9, 0, false, 2, 2},
      {"window edge on a band", true, 1, 0.1, 0.2 - 0.3, 0, false, 1, 2},
      {"Fermi-Dirac window", true, -99, 0.05, 0.0, 0, false, 2, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    bands_scope b({-1.0, 0.2, 0.5, -0.8, 0.1, 0.45});
    band_set::smearing_on = r.smearing;
    band_set::smearing_kind = r.ngauss;
    band_set::degauss = r.degauss;
    scf_state::energy_terms.fermi = r.ef;
    kpoint_set::nelec = r.nelec;
    noncollin_module::noncolin = r.noncolin;
    capture_unit6 out;
    setup_nbnd_occ();
    EXPECT_EQ(control_lr::nbnd_occ(1), r.occ1);
    EXPECT_EQ(control_lr::nbnd_occ(2), r.occ2);
    // The noncollinear count is written to the whole array up to npk, not just to the nks points
    // in use.
    if (r.noncolin) EXPECT_EQ(control_lr::nbnd_occ(kpoint_set::npk), r.occ1);
    const bool warned = out.text().find("Possibly too few bands at point") != std::string::npos;
    // The warning belongs to a smeared count that reaches nbnd = 3; the insulating rows, with 4 or
    // 9, print nothing.
    EXPECT_EQ(warned, r.occ1 == 3 || r.occ2 == 3);
  }
}

TEST(SetupNbndOcc, TooFewBandsLineAndTetrahedra) {
  bands_scope b({-1.0, 0.2, 0.5, -0.8, 0.1, 0.45});
  band_set::smearing_on = true;
  band_set::smearing_kind = 0;
  // The edge is 0.47 + 3 * 0.02 = 0.53, above the top band of both k points; only the line for the
  // second is checked.
  band_set::degauss = 0.02;
  scf_state::energy_terms.fermi = 0.47;  // above every band of k2, below band 3 of k1 + 0.06
  kpoint_set::xk(1, 2) = 0.5;
  kpoint_set::xk(2, 2) = -0.25;
  kpoint_set::xk(3, 2) = 0.125;
  {
    capture_unit6 out;
    setup_nbnd_occ();
    EXPECT_EQ(control_lr::nbnd_occ(2), 3);
    EXPECT_NE(out.text().find("Possibly too few bands at point    2   0.50000  -0.25000   0.12500"),
              std::string::npos)
        << out.text();
  }
  band_set::smearing_on = false;
  band_set::tetrahedra_on = true;
  const auto st = stop_of([] { setup_nbnd_occ(); });
  EXPECT_EQ(st.routine, "setup_nbnd_occ");
  EXPECT_EQ(st.message, "Tetrahedra not implemented");
}

TEST(SetupAlphaPv, ShiftOfEachKind) {
  {
    bands_scope b({-1.0, 0.2, 0.5, -0.8, 0.1, 0.45});
    kpoint_set::nelec = 4.0;
    setup_nbnd_occ();
    setup_alpha_pv();
    // Twice the width of the occupied bands over both k points: 4 electrons fill two bands, from
    // -1.0 to 0.2, giving 2.4.
    EXPECT_DOUBLE_EQ(control_lr::alpha_pv, 2.0 * (0.2 - (-1.0)));
  }
  {
    bands_scope b({-1.0, 0.2, 0.5, -0.8, 0.1, 0.45});
    band_set::smearing_on = true;
    band_set::smearing_kind = -99;
    band_set::degauss = 0.01;
    scf_state::energy_terms.fermi = 0.1;
    // setup_nbnd_occ is not needed first: the smeared shift is the window edge minus the lowest
    // band, about 0.196 + 1.0, with no factor of two.
    setup_alpha_pv();
    EXPECT_DOUBLE_EQ(control_lr::alpha_pv, 0.1 + 9.572225675326942 * 0.01 + 1.0);
  }
  {
    bands_scope b({0.3, 0.3, 0.3, 0.3, 0.3, 0.3});  // one flat occupied band
    kpoint_set::nelec = 2.0;
    setup_nbnd_occ();
    setup_alpha_pv();
    // The width is zero here, so the lower limit of 0.01 takes over and keeps the shift positive.
    EXPECT_DOUBLE_EQ(control_lr::alpha_pv, 0.01);
  }
}

namespace {

// With both bases equal to the identity, crystal and Cartesian components coincide, so the
// expected shifts can be read directly from q.
struct cubic_cell {
  cubic_cell() {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) cell_base::at(i, j) = cell_base::bg(i, j) = i == j ? 1.0 : 0.0;
  }
};

// Only diagonals are written, so the rest counts on a new farray being zero; at most 48 operations
// fit.
farray<int, 3> ops(std::initializer_list<std::array<int, 3>> diagonals) {
  farray<int, 3> s(3, 3, 48);
  int k = 0;
  for (const auto& d : diagonals) {
    ++k;
    for (int i = 1; i <= 3; ++i) s(i, i, k) = d[i - 1];
  }
  return s;
}

}  // namespace

TEST(SetGiq, ShiftsOfTheSmallGroup) {
  cubic_cell c;
  farray<double, 2> gs(3, 48);
  std::array<double, 3> gm{};
  int isym = -1;
  const auto s = ops({{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}});

  qpoint::lgamma = true;
  gs.fill(5.0);
  // The array was filled with 5.0 beforehand, so the zeros below show that the q = 0 case clears
  // all 48 columns.
  set_giq({0, 0, 0}, s.view(), 3, 3, isym, false, gs.view(), gm);
  EXPECT_EQ(isym, 1);
  for (double x : gs) EXPECT_EQ(x, 0.0);
  qpoint::lgamma = false;

  // q = X: the mirror x -> -x sends q to q - (1, 0, 0); already the identity sends q to -q + G.
  set_giq({0.5, 0.0, 0.0}, s.view(), 3, 3, isym, true, gs.view(), gm);
  EXPECT_EQ(isym, 1);
  // The shift is S q - q: -0.5 - 0.5 = -1 for the x mirror, and 0 for the y mirror. For -q the
  // identity needs 0.5 = -0.5 + G, hence gm = 1.
  EXPECT_DOUBLE_EQ(gs(1, 2), -1.0);
  EXPECT_DOUBLE_EQ(gs(1, 3), 0.0);
  EXPECT_DOUBLE_EQ(gs(1, 1), 0.0);
  EXPECT_DOUBLE_EQ(gm[0], 1.0);

  // A general q: the mirror y -> -y keeps it, the mirror x -> -x (outside the small group)
  // sends it to -q.
  const auto s2 = ops({{1, 1, 1}, {1, -1, 1}, {-1, 1, 1}});
  set_giq({0.3, 0.0, 0.0}, s2.view(), 2, 3, isym, true, gs.view(), gm);
  EXPECT_EQ(isym, 3);
  EXPECT_DOUBLE_EQ(gm[0], 0.0);

  // Errors: an operation that does not keep q; no operation for -q.
  auto st = stop_of([&] { set_giq({0.3, 0.0, 0.0}, s.view(), 2, 3, isym, true, gs.view(), gm); });
  // The second operation turns 0.3 into -0.3, and the difference of -0.6 is no lattice vector.
  EXPECT_EQ(st.routine, "set_giq");
  EXPECT_EQ(st.message, "problems with the input group");
  st = stop_of([&] { set_giq({0.3, 0.1, 0.0}, s.view(), 1, 1, isym, true, gs.view(), gm); });
  // With the identity alone, q = -q + G would need 2q = (0.6, 0.2, 0) to be integer.
  EXPECT_EQ(st.message, "problem with minus_q");
}

TEST(Setqmod, SquaredLengths) {
  farray<double, 2> g(3, 2), qpg(3, 2);
  farray<double, 1> qmod(2);
  g(1, 1) = 1.0;
  g(2, 2) = -2.0;
  setqmod(2, {0.0, 0.0, 0.0}, g.view(), qmod.view(), qpg.view());
  EXPECT_DOUBLE_EQ(qmod(1), 1.0);
  EXPECT_DOUBLE_EQ(qmod(2), 4.0);
  setqmod(2, {0.5, 0.5, 0.0}, g.view(), qmod.view(), qpg.view());
  // q + G is (1.5, 0.5, 0), so 2.25 + 0.25.
  EXPECT_DOUBLE_EQ(qmod(1), 2.5);
  EXPECT_DOUBLE_EQ(qmod(2), 0.25 + 2.25);
  EXPECT_DOUBLE_EQ(qpg(2, 2), -1.5);
}

TEST(QdipolCryst, CartesianToCrystalComponents) {
  const double a[3][3] = {{0.0, 0.5, 0.5}, {0.5, 0.0, 0.5}, {0.5, 0.5, 0.0}};  // fcc
  // The rows of a are the lattice vectors, while cell_base::at holds them as columns, hence the
  // swapped indices.
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= 3; ++i) cell_base::at(i, k) = a[k - 1][i - 1];
  ions_base::nsp = 1;
  uspp_param::nh(1) = 2;
  phus::dpqq.allocate(2, 2, 3, 1);
  for (int ih = 1; ih <= 2; ++ih)
    for (int jh = 1; jh <= 2; ++jh)
      for (int i = 1; i <= 3; ++i) phus::dpqq(ih, jh, i, 1) = ih + 2.0 * jh + 0.5 * i * i;
  // A separate copy is needed because qdipol_cryst overwrites phus::dpqq in place. For ih = jh = 1
  // the Cartesian values 3.5, 5, 7.5 become 6.25 along the first lattice vector.
  const farray<double, 4> cart = phus::dpqq;
  qdipol_cryst();
  // Component k along lattice vector k: d . a_k.
  for (int ih = 1; ih <= 2; ++ih)
    for (int jh = 1; jh <= 2; ++jh)
      for (int k = 1; k <= 3; ++k) {
        double dot = 0;
        for (int i = 1; i <= 3; ++i) dot += cart(ih, jh, i, 1) * a[k - 1][i - 1];
        EXPECT_DOUBLE_EQ(phus::dpqq(ih, jh, k, 1), dot);
      }
  phus::dpqq.deallocate();
  ions_base::nsp = 0;
  uspp_param::nh(1) = 0;
}
