// The tables of absorbix: edge energies, the core state and runs of each edge, the broadening
// table on the spectrum's grid (against the linear law of its points) and its file, and the checks
// of the input after reading.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "../support/fatal_capture.hpp"
#include "numeric/constants.hpp"
#include "platform/file_units.hpp"
#include "platform/namelist.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/absorbix_save_file.hpp"
#include "xray/edge_energy.hpp"
#include "xray/edge_setup.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::absorbix;

const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

TEST(EdgeEnergy, TableRowsInSinglePrecision) {
  const struct {
    const char *el, *edge;
    float value;
  } rows[] = {{"H", "K1", 13.6f},     {"C", "K1", 284.2f},   {"O", "K1", 543.1f},
              {"O", "L1", 41.6f},     {"O", "L2", 0.0f},     {"O", "L3", 0.0f},
              {"Fe", "K1", 7112.0f},  {"Fe", "L1", 844.6f},  {"Fe", "L2", 719.9f},
              {"Fe", "L3", 706.8f},   {"Cu", "L2", 952.3f},  {"Cu", "L3", 932.7f},
              {"U", "K1", 115606.0f}, {"U", "L3", 17166.0f}, {" Fe", "L3", 706.8f}};
  for (const auto& r : rows)
    EXPECT_EQ(edge_energy::gete(r.el, r.edge), static_cast<double>(r.value)) << r.el << r.edge;
  EXPECT_EQ(edge_energy::gete("Fe", "L3"), 706.7999877929688);
  EXPECT_EQ(edge_energy::mygetk("Cu"), 8979.0);
  EXPECT_EQ(stop_of([] { edge_energy::gete("fe", "L3"); }).routine, "gete");
  EXPECT_EQ(stop_of([] { edge_energy::gete("Fe", "M4"); }).routine, "gete");
}

TEST(EdgeSetup, CoreStateAndRuns) {
  const struct {
    const char *in, *out;
    int n, l, runs;
  } rows[] = {{"K", "K1", 1, 0, 1},
              {" K", "K1", 1, 0, 1},
              {"L1", "L1", 2, 0, 1},
              {"L2", "L2", 2, 1, 2},
              {"L3", "L3", 2, 1, 4}};
  for (const auto& r : rows) {
    std::string e = r.in;
    std::array<int, 2> nl{};
    int runs = 0;
    select_nl_init(e, nl, runs);
    EXPECT_EQ(e, r.out);
    EXPECT_EQ(nl[0], r.n);
    EXPECT_EQ(nl[1], r.l);
    EXPECT_EQ(runs, r.runs);
  }
}

TEST(EdgeSetup, SaveFileKindOfEveryRoute) {
  // The L2 and L3 edges (l = 1) take the general-edge dipole route: their kind is set too.
  EXPECT_EQ(save_file_kind_for({1, 0}, 1), "xanes_dipole");
  EXPECT_EQ(save_file_kind_for({2, 0}, 1), "xanes_dipole");
  EXPECT_EQ(save_file_kind_for({2, 1}, 1), "xanes_dipole");
  EXPECT_EQ(save_file_kind_for({1, 0}, 2), "xanes_quadrupole");
  EXPECT_EQ(save_file_kind_for({2, 1}, 2), "");
}

TEST(BroadeningTable, TwoPointsOnTheBroadeningGrid) {
  // Points (5, 0.5) and (15, 2.0) eV on a 0 to 20 eV table of 80 points in steps of
  // (xemax - xemin) / xnepoint: the table stops one step short of xemax.
  xemin = 0.0, xemax = 20.0, xnepoint = 80;
  gamma_points.deallocate();
  gamma_points.allocate(2, 2);
  gamma_points(1, 1) = 5.0, gamma_points(1, 2) = 0.5;
  gamma_points(2, 1) = 15.0, gamma_points(2, 2) = 2.0;
  n_gamma_points = 2;
  gamma_tab.deallocate();
  initialize_gamma_tab();
  ASSERT_EQ(gamma_tab.size(), 80u);
  for (int i = 1; i <= 80; ++i) {
    const double e = 0.25 * (i - 1);
    const double want = e <= 5.0 ? 0.5 : e >= 15.0 ? 2.0 : 0.5 + 1.5 * (e - 5.0) / 10.0;
    EXPECT_NEAR(gamma_tab(i) * rytoev, want, 1e-13) << "e = " << e;
  }
  gamma_points.deallocate();
  gamma_tab.deallocate();
}

TEST(BroadeningTable, FileReadAndRefused) {
  gamma_points.deallocate();
  { std::ofstream("g.dat") << "0.0 0.2\n3.0 0.5\n9.0 1.0\n"; }
  gamma_file = "g.dat";
  read_gamma_file();
  EXPECT_EQ(n_gamma_points, 3);
  EXPECT_EQ(gamma_points(3, 1), 9.0);
  EXPECT_EQ(gamma_points(2, 2), 0.5);
  gamma_points.deallocate();
  // Two equal energies make a step of the broadening; points in any order, and values that are
  // no numbers, are read as they stand.
  for (const char* text : {"0.0 0.2\n3.0 0.5\n3.0 0.9\n", "1.0 0.2\n0.5 0.3\nNaN 0.4\n"}) {
    { std::ofstream("g.dat") << text; }
    read_gamma_file();
    EXPECT_EQ(n_gamma_points, 3) << text;
    gamma_points.deallocate();
  }
  const struct {
    const char* text;
    const char* routine;
  } bad[] = {{"", "read_gamma_file"}, {"1.0 0.2\nwide\n", "read_gamma_file"}};
  for (const auto& b : bad) {
    { std::ofstream("bad.dat") << b.text; }
    gamma_file = "bad.dat";
    EXPECT_EQ(stop_of([] { read_gamma_file(); }).routine, b.routine) << b.text;
    gamma_points.deallocate();
  }
  gamma_file = "missing.dat";
  EXPECT_EQ(stop_of([] { read_gamma_file(); }).message, "gamma file missing.dat not found");
}

TEST(InputChecks, FourGroupsThenTheGridLine) {
  // The reader stops right after each "/": the k-point grid line that follows cut_occ stays
  // for the reader of the k points.
  {
    std::ofstream("in.txt")
        << "&input_absorbix\n  edge = ' K', xiabs = 2\n/\n&plot\n  xnepoint = 7\n/\n"
           "&pseudos\n  r_paw(1) = 1.2\n/\n&cut_occ\n/\n4 4 2 1 0 1\n";
  }
  set_absorbix_namelists_defaults();
  file_units::open_spec spec;
  spec.file = "in.txt";
  spec.status = "old";
  ASSERT_EQ(file_units::open(31, spec), 0);
  for (const namelist::group& g :
       {input_absorbix_group(), plot_group(), pseudos_group(), cut_occ_group()}) {
    const namelist::result r = namelist::read(31, g);
    EXPECT_EQ(r.iostat, 0) << g.name << ": " << r.message;
    EXPECT_FALSE(r.absent);
  }
  std::string rest, grid;
  EXPECT_EQ(file_units::read_line(31, rest), 0);
  EXPECT_EQ(adjusted(rest), "");
  EXPECT_EQ(file_units::read_line(31, grid), 0);
  EXPECT_EQ(grid, "4 4 2 1 0 1");
  file_units::close(31);
  EXPECT_EQ(adjusted(edge), "K");
  EXPECT_EQ(xiabs, 2);
  EXPECT_EQ(xnepoint, 7);
  EXPECT_EQ(r_paw(1), 1.2);
  EXPECT_EQ(r_paw(0), 0.0);
}

TEST(InputChecks, RefusalsAndTheLplusLminusRule) {
  set_absorbix_namelists_defaults();
  lplus = lminus = true;
  check_input();
  EXPECT_FALSE(lplus);
  EXPECT_FALSE(lminus);
  EXPECT_TRUE(xe0_is_default());
  xe0 = 10000.0005;
  EXPECT_TRUE(xe0_is_default());
  xe0 = 9999.9;
  EXPECT_FALSE(xe0_is_default());

  // Each change alone to the defaults, and the start of the message it must give.
  const struct {
    void (*change)();
    const char* message;
  } rows[] = {
      {[] { xnepoint = 1; }, "xnepoint = 1 leaves the energy grid without a step"},
      {[] { xemax = xemin; }, "the energy window needs xemin /= xemax"},
      {[] { xcheck_conv = 0; }, "xcheck_conv must be at least 1"},
      {[] { terminator = true, xcheck_conv = 1; }, "the terminator averages"},
      {[] { cut_occ_states = true, cut_stepl = 1.0; }, "cut_stepl must lie between 0 and 1"},
      {[] { cut_occ_states = true, cut_stepu = 0.0; }, "cut_stepu must be positive"},
      {[] { cut_occ_states = true, cut_startt = -1.0; }, "cut_startt must be positive"},
      {[] { cut_occ_states = true, cut_desmooth = 0.0; }, "cut_desmooth must not be zero"},
      {[] { xread_wf = wf_collect = true; }, "incompatibility xread_wf and wf_collect"},
  };
  for (const auto& r : rows) {
    set_absorbix_namelists_defaults();
    xread_wf = wf_collect = terminator = cut_occ_states = false;
    r.change();
    const fatal_stop_info info = stop_of([] { check_input(); });
    EXPECT_EQ(info.message.rfind(r.message, 0), 0u) << info.message;
  }
  set_absorbix_namelists_defaults();
  xread_wf = wf_collect = false;
  EXPECT_NO_THROW(check_input());
  // A broadening mode other than "file" and "variable" is the constant xgamma.
  gamma_mode = "wide";
  EXPECT_NO_THROW(check_input());
  // A window from high to low, variable points in either order and caches of no entry run.
  xemin = 10.0, xemax = 0.0;
  gamma_mode = "variable", gamma_energy(1) = 2, gamma_energy(2) = 1;
  cut_occ_states = true, cut_nmemu = 0, cut_nmeml = -1, cut_desmooth = -0.01;
  EXPECT_NO_THROW(check_input());
  // No energy point, and reals that are no numbers where nothing is sized by them, run.
  set_absorbix_namelists_defaults();
  xnepoint = 0, xgamma = std::nan(""), xe0 = std::nan(""), ef_r = HUGE_VAL;
  EXPECT_NO_THROW(check_input());
}

}  // namespace
