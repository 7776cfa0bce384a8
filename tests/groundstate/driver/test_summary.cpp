// The run summary on a small hand-made model: the blocks that appear by kind of run, the k-point
// count and list of spin-polarized and of large runs, the input occupations, the largest Hubbard
// l of the LDA+U block; and the projector counts of pre_init.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/run_summary.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) v.push_back(l);
  return v;
}
int count_starting(const std::string& text, const std::string& head) {
  int n = 0;
  // rfind with position 0 can match only at the start of the line, so this is a prefix test that
  // does not search the rest.
  for (const auto& l : lines_of(text)) n += l.rfind(head, 0) == 0;
  return n;
}
int count_containing(const std::string& text, const std::string& part) {
  int n = 0;
  for (const auto& l : lines_of(text)) n += l.find(part) != std::string::npos;
  return n;
}

// One hydrogen atom in a simple cubic cell of 5 bohr, one k point, one band, no symmetry.
class Summary : public testing::Test {
 protected:
  // This runs before every test of the fixture and sets the globals that summary reads, so a test
  // states just what differs. Values such as nkstot, nbnd, scf_run, verbose_level and the title
  // are restored here rather than in TearDown.
  void SetUp() override {
    cell_base::ibrav = 1;
    cell_base::alat = 5.0;
    // The volume must agree with the cell: 5 x 5 x 5 = 125.
    cell_base::omega = 125.0;
    cell_base::celldm = {5.0, 0, 0, 0, 0, 0};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) cell_base::at(i, j) = cell_base::bg(i, j) = i == j ? 1.0 : 0.0;
    ions_base::nat = ions_base::nsp = 1;
    ions_base::ityp.allocate(1);
    ions_base::ityp(1) = 1;
    ions_base::tau.allocate(3, 1);
    ions_base::atm[0] = "H  ";
    ions_base::zv[0] = 1.0;
    ions_base::amass[0] = 1.008;
    uspp_param::upf.allocate(1);
    uspp_param::upf(1).element = "H ";
    read_pseudo_mod::rgrid.allocate(1);
    read_pseudo_mod::rgrid(1).mesh = 101;
    // The identity is written by hand, with its name, both matrices and a zero translation, so no
    // symmetry search is needed.
    symm_base::nsym = 1;
    symm_base::nsym_na = 0;
    symm_base::op_name[0] = fixed_text("identity", 45);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        symm_base::s(i, j, 1) = i == j ? 1 : 0;
        symm_base::s_cart(i, j, 1) = i == j ? 1.0 : 0.0;
      }
    for (int i = 1; i <= 3; ++i) symm_base::frac_tr_grid(i, 1) = 0;
    kpoint_set::nkstot = 1;
    // The weights add up to 2, and the tests with more points keep that sum: 20 x 0.1 and 120 x
    // 1/60.
    kpoint_set::wk(1) = 2.0;
    gvect::ngm_g = 1000;
    fft_base::dfft_dense.nr1 = fft_base::dfft_dense.nr2 = fft_base::dfft_dense.nr3 = 16;
    band_set::nbnd = 1;
    kpoint_set::nelec = 1.0;
    control_flags::scf_run = true;
    control_flags::verbose_level = 0;
    // A title of blanks counts as no title, and the summary then leaves out its "Title: " block.
    io_files::title = std::string(75, ' ');
  }
  // Releases the arrays allocated in SetUp, so that the next test can allocate them again, and
  // switches off what single tests turn on. f_inp is allocated by one test but released after
  // each, so deallocate is also called on an unallocated array.
  void TearDown() override {
    ions_base::ityp.deallocate();
    ions_base::tau.deallocate();
    uspp_param::upf.deallocate();
    read_pseudo_mod::rgrid.deallocate();
    band_set::f_inp.deallocate();
    band_set::fixed_occupations = false;
    spin_layout::lsda = false;
    noncollin_module::noncolin = false;
    gvecw::qcutz = 0.0;
  }
  // The change is applied before the capture begins, so anything printed by a set-up call inside
  // it stays out of the returned text. Without an argument the model of SetUp is used as it is.
  std::string run(const std::function<void()>& change = [] {}) {
    change();
    capture_unit6 cap;
    summary();
    return cap.text();
  }
};

}  // namespace

TEST_F(Summary, BlocksByKindOfRun) {
  std::string text = run();
  EXPECT_EQ(count_containing(text, "Title: "), 0);
  EXPECT_EQ(count_starting(text, "     convergence threshold     = "), 1);
  EXPECT_EQ(count_starting(text, "     number of electrons       =         1.00"), 1) << text;
  EXPECT_EQ(count_starting(text, "     No symmetry found"), 1);
  EXPECT_EQ(count_containing(text, "smooth step-function"), 0);

  // SetUp is not repeated between two runs of one test, so these changes are added to the state
  // the first run left.
  text = run([] {
    control_flags::scf_run = false;
    io_files::title = fixed_text("a hydrogen atom", 75);
    // A positive qcutz brings in the lines on the smooth step-function; with the 0 of the first
    // run they are absent.
    gvecw::qcutz = 150.0;
  });
  EXPECT_EQ(count_containing(text, "convergence threshold"), 0);
  const auto lines = lines_of(text);
  const auto t = std::find(lines.begin(), lines.end(), "     Title: ");
  // The search must have succeeded before the line after it is read through t + 1.
  ASSERT_NE(t, lines.end());
  // The title is printed at its full stored width: 15 characters and 60 blanks make 75.
  EXPECT_EQ(*(t + 1), "     a hydrogen atom" + std::string(60, ' '));
  EXPECT_EQ(count_containing(text, "smooth step-function"), 2);
  EXPECT_EQ(count_starting(text, "     A smooth kinetic-energy cutoff is imposed at "), 1);
}

TEST_F(Summary, NoncollinearWithoutSpinOrbitPrintsOneSpinLine) {
  const std::string text = run([] {
    noncollin_module::noncolin = true;
    magnetic_settings::lspinorb = false;
  });
  EXPECT_EQ(count_starting(text, "     Noncollinear calculation without spin-orbit"), 1);
  // "without spin-orbit" does not contain "with spin-orbit", so the line expected above is not
  // counted here.
  EXPECT_EQ(count_containing(text, "with spin-orbit"), 0);
}

TEST_F(Summary, SpinPolarizedListHoldsEveryPointTwice) {
  const std::string text = run([] {
    spin_layout::lsda = true;
    // In a spin-polarized run the set holds every point once for each spin, so 20 entries stand
    // for 10 points.
    kpoint_set::nkstot = 20;
    for (int ik = 1; ik <= 20; ++ik) {
      // The remainder makes entries 11 to 20 repeat entries 1 to 10. Point 10 gets 0.05 x 9 =
      // 0.45, the coordinate looked for in the list below.
      kpoint_set::xk(1, ik) = 0.05 * ((ik - 1) % 10);
      kpoint_set::wk(ik) = 0.1;
    }
  });
  EXPECT_EQ(count_starting(text, "     number of k points=    10"), 1) << text;
  // Without high verbosity the points are listed once, in cartesian form, hence 10 lines and not
  // 20.
  EXPECT_EQ(count_starting(text, "        k("), 10);
  EXPECT_EQ(count_starting(text, "        k(   10) = (   0.4500000"), 1) << text;
  EXPECT_EQ(count_starting(text, "     Starting magnetic structure "), 1);
}

TEST_F(Summary, AHundredPointsOrMoreAreListedOnlyAtHighVerbosity) {
  auto many = [] {
    // 120 is above the limit of 100, and the run is not spin-polarized, so every entry is a point
    // of its own.
    kpoint_set::nkstot = 120;
    for (int ik = 1; ik <= 120; ++ik) kpoint_set::wk(ik) = 1.0 / 60.0;
  };
  std::string text = run(many);
  EXPECT_EQ(
      count_starting(text, "     Number of k-points >= 100: set verbosity='high' to print them."),
      1);
  EXPECT_EQ(count_starting(text, "        k("), 0);
  text = run([&] {
    many();
    control_flags::verbose_level = 1;
  });
  EXPECT_EQ(count_containing(text, "Number of k-points >= 100"), 0);
  // At high verbosity the list is printed although it is long, and twice, in cartesian and in
  // crystal coordinates: 2 x 120 = 240 lines.
  EXPECT_EQ(count_starting(text, "        k("), 240);
  EXPECT_EQ(count_starting(text, "                       cryst. coord."), 1);
  EXPECT_EQ(count_starting(text, "   Crystallographic axes"), 1);
  // The identity alone: the point group C_1 with its one class.
  EXPECT_EQ(count_starting(text, "     point group C_1"), 1) << text;
}

TEST_F(Summary, InputOccupationsEightToALine) {
  const std::string text = run([] {
    // Ten bands are more than the eight that fit on a line, so the output has to break into 8 + 2
    // values.
    band_set::nbnd = 10;
    band_set::fixed_occupations = true;
    band_set::f_inp.allocate(10, 1);
    // The change from 2.0 to 0.0 after the fifth band shows that the values come out in band
    // order.
    for (int ib = 1; ib <= 10; ++ib) band_set::f_inp(ib, 1) = ib <= 5 ? 2.0 : 0.0;
  });
  const auto lines = lines_of(text);
  const auto o = std::find(lines.begin(), lines.end(), "     Occupations read from input ");
  // This must hold before the three lines that follow the heading are read through o.
  ASSERT_NE(o, lines.end()) << text;
  EXPECT_EQ(*(o + 1), "");
  EXPECT_EQ(*(o + 2),
            "        2.0000   2.0000   2.0000   2.0000   2.0000   0.0000   0.0000   0.0000");
  EXPECT_EQ(*(o + 3), "        0.0000   0.0000");
}

TEST_F(Summary, FullLdaPlusUPrintsTheLargestHubbardLOfTheSetUp) {
  // A second species, iron (its element gives l = 2), with J0 alone: the full form does not
  // make it a Hubbard species, so the largest Hubbard l is the hydrogen one, 0.
  const std::string text = run([] {
    ions_base::nsp = 2;
    // The fixture has allocated the species tables for one species, so they are released before
    // being allocated for two.
    uspp_param::upf.deallocate();
    uspp_param::upf.allocate(2);
    uspp_param::upf(1).element = "H ";
    uspp_param::upf(2).element = "Fe";
    auto& h = uspp_param::upf(1);
    // Hydrogen gets one atomic wavefunction, l = 0 with occupation 1, which matches natomwfc = 1
    // below. Iron gets none, and no atom of its kind is in the cell, since nat stays 1.
    h.number_of_wfc = 1;
    h.lchi.allocate(1);
    h.oc.allocate(1);
    h.lchi(1) = 0;
    h.oc(1) = 1.0;
    read_pseudo_mod::rgrid.deallocate();
    read_pseudo_mod::rgrid.allocate(2);
    read_pseudo_mod::rgrid(1).mesh = read_pseudo_mod::rgrid(2).mesh = 101;
    ions_base::atm[1] = "Fe ";
    ions_base::zv[1] = 8.0;
    ions_base::amass[1] = 55.845;
    band_set::natomwfc = 1;
    ldaU::lda_plus_u = true;
    ldaU::lda_plus_u_kind = 1;
    ldaU::u_projection = fixed_text("atomic", 30);
    // U and J0 are cleared before one entry of each is set: U for species 1 at index 0, J0 for
    // species 2 at index 1.
    ldaU::hubbard_u = {};
    ldaU::hubbard_j0 = {};
    ldaU::hubbard_u[0] = 0.2;
    ldaU::hubbard_j0[1] = 0.05;
    ldaU::hubbard_j.fill(0.0);
    const std::vector<std::string> psd = {"H", "Fe"};
    // This comes last because it works from the inputs set above. It determines the largest
    // Hubbard l that the summary prints.
    init_lda_plus_u(psd, false);
  });
  // If J0 alone made iron a Hubbard species, l_max would be 2 here.
  EXPECT_EQ(count_starting(text, "     Full LDA+U calculation (l_max = 0) with parameters (eV):"),
            1)
      << text;
  // TearDown does not touch the ldaU globals, so they are put back here. The check above is an
  // EXPECT, which lets the test go on to this point even when it fails.
  ldaU::lda_plus_u = false;
  ldaU::lda_plus_u_kind = 0;
  ldaU::hubbard_u = {};
  ldaU::hubbard_j0 = {};
  ldaU::has_hubbard.fill(false);
  ldaU::hubbard_lmax = 0;
  ldaU::u_projection = std::string(30, ' ');
  ldaU::atwfc_offset.deallocate();
  ldaU::hubwfc_offset.deallocate();
  band_set::natomwfc = 0;
  ions_base::nsp = 1;
}

TEST(PreInit, ProjectorCountsOfTheSpeciesAndAtoms) {
  // Species 1: ultrasoft, l = 0, 1, 2; species 2: norm-conserving, l = 1; species 3: bare
  // Coulomb with a projector on file that does not count.
  ions_base::nsp = 3;
  // This test does not use the fixture and so sets up and releases its own tables. The atoms are
  // one of species 1, two of species 2 and one of species 3.
  ions_base::nat = 4;
  ions_base::ityp.allocate(4);
  const int types[4] = {1, 2, 2, 3};
  for (int na = 1; na <= 4; ++na) ions_base::ityp(na) = types[na - 1];
  uspp_param::upf.allocate(3);
  const std::vector<std::vector<int>> ls = {{0, 1, 2}, {1}, {3}};
  for (int nt = 1; nt <= 3; ++nt) {
    auto& u = uspp_param::upf(nt);
    // The record is reset first, so the two kind flags set after the loop are the only ones that
    // differ from the defaults.
    u = {};
    u.number_of_proj = static_cast<int>(ls[nt - 1].size());
    u.lll.allocate(u.number_of_proj);
    for (int nb = 1; nb <= u.number_of_proj; ++nb) u.lll(nb) = ls[nt - 1][nb - 1];
  }
  uspp_param::upf(1).is_ultrasoft = true;
  uspp_param::upf(3).is_coulomb = true;
  pre_init();
  // A projector of angular momentum l counts 2l + 1 times: 1 + 3 + 5 = 9 for species 1 and 3 for
  // species 2. The l = 3 projector of the Coulomb species would give 7 but is left out.
  EXPECT_EQ(uspp_param::nh(1), 9);
  EXPECT_EQ(uspp_param::nh(2), 3);
  EXPECT_EQ(uspp_param::nh(3), 0);
  EXPECT_EQ(uspp_param::nh_max, 9);
  // The Coulomb species is left out of the maximum as well, otherwise it would be 3.
  EXPECT_EQ(uspp_param::l_max_beta, 2);
  EXPECT_EQ(uspp_param::nbeta_max, 3);
  // This is a sum over atoms, not species, so species 2 enters twice: 9 + 3 + 3 + 0 = 15.
  EXPECT_EQ(uspp::nkb, 9 + 3 + 3 + 0);
  // The ultrasoft count takes in just the one atom of species 1.
  EXPECT_EQ(uspp::nkb_ultrasoft, 9);

  // Norm-conserving only, no projector at all: no ultrasoft part, l_max_beta -1.
  uspp_param::upf(1).is_ultrasoft = false;
  for (int nt = 1; nt <= 3; ++nt) uspp_param::upf(nt).number_of_proj = 0;
  // The second call has to compute the totals and maxima afresh; values kept from the first call
  // would show up as 15, 9 or 2 below.
  pre_init();
  EXPECT_EQ(uspp::nkb, 0);
  EXPECT_EQ(uspp::nkb_ultrasoft, 0);
  // -1 stands for no projector at all, since 0 would already mean that one with l = 0 exists.
  EXPECT_EQ(uspp_param::l_max_beta, -1);
  EXPECT_EQ(uspp_param::nh_max, 0);
  uspp_param::upf.deallocate();
  ions_base::ityp.deallocate();
}
