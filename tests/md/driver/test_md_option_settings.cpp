// The option settings of swirl one by one: the occupation and smearing tables of ensemble DFT
// with its summary, the Wannier options and plot list with their checks, the Berry-phase
// fields (summaries, tables of field 1, field 2 or both, direction checks), the self-interaction
// mode with its banner and the cluster-pressure settings with their unit conversion and checks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "md/cg/ensemble_dft.hpp"
#include "md/corrections/sic_pres_settings.hpp"
#include "md/efield/efield_module.hpp"
#include "md/electrons/electron_forces.hpp"
#include "md/wannier/wannier_base.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace ed = sorvane::ensemble_dft;
namespace wb = sorvane::wannier_base;
namespace ef = sorvane::efield_module;

namespace {

// Drives the option-setting routines with chosen inputs and reads the results back from the
// namespace variables they fill, from captured unit 6 text, or from the message of a fatal stop.
// Those variables outlive a test, so the fixture installs the throwing stop handler beforehand and
// puts flags and arrays back afterwards. Without that handler in place the helper stop_of would
// have no exception to turn into a string. The local helpers initval and winit fix the arguments
// that a test does not vary, and both report through stop_of.
class OptionSettings : public testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    ed::edft_on = ed::grand_canonical_on = false;
    ed::tensemble = false;
    ed::ismear = 2;
    // These calls also run after tests that allocated nothing, so each of the four deallocation
    // routines has to accept arrays that are already gone.
    wb::deallocate_wannier_base();
    wannier_module::deallocate_wannier();
    ef::deallocate_efield();
    ef::deallocate_efield2();
    ef::tefield = ef::tefield2 = false;
  }
};

// The message of the fatal stop of f, or "returned".
template <class F>
std::string stop_of(F&& f) {
  // Only fatal_stop_error is turned into text; another exception type passes through and fails the
  // test under its own name.
  try {
    f();
  } catch (const fatal_stop_error& e) {
    // The blanks around the routine name are kept, which is why expected strings differ in form: "
    // ensemble_initval | ..." but "wannier_init |..." and "efield_init|...".
    return e.info.routine + "|" + e.info.message;
  }
  return "returned";
}

// Occupations, smearing and the cold-restart period vary; the rest is fixed. The table test reads
// some of the fixed values back: -0.25 as fermi_energy, 0.04 as lambda_cold and 0.02 as etemp.
std::string initval(const std::string& occupations, const std::string& smearing,
                    int niter_cold_restart = 1) {
  return stop_of([&] {
    ed::ensemble_initval(occupations, 3, -0.25, niter_cold_restart, 0.04, 1, 2, 3, 4, "a", "b",
                         0.02, smearing);
  });
}

TEST_F(OptionSettings, EnsembleOccupationsAndSmearings) {
  struct row {
    std::string occupations, smearing;
    int ismear;  // -9: refused
    std::string stop;
  };
  // Names match by case and with trailing blanks ignored: "ensemble-dft  " is accepted, "Gaussian"
  // is not. The smearing is not looked at unless an ensemble method is chosen, so "fixed" with
  // "nonsense" returns and ismear keeps its preset 2.
  const std::vector<row> rows = {
      {"fixed", "nonsense", 2, "returned"},
      {"from_input  ", "", 2, "returned"},
      {"bogus", "g", 2, "returned"},
      {"ensemble", "gaussian", 1, "returned"},
      {"edft", "g", 1, "returned"},
      {"ensemble-dft  ", "fd", 2, "returned"},
      {"ensemble", "hermite-delta", 3, "returned"},
      {"ensemble", "gs", 4, "returned"},
      {"ensemble", "cs1", 5, "returned"},
      {"ensemble", "cs2", 6, "returned"},
      {"ensemble", "marzari-vanderbilt", 6, "returned"},
      {"ensemble", "Gaussian", -9, " ensemble_initval | smearing not implemented"},
      {"ensemble", "0", -9, " ensemble_initval | smearing 0 has no occupation function"},
      {"ensemble", "-1", -9, " ensemble_initval | smearing -1 has no occupation function"},
      {"g-c", "fd", -9, " ensemble_initval |grand-canonical not yet implemented "},
      {"grand-canonical", "fd", -9, " ensemble_initval |grand-canonical not yet implemented "},
      {"Ensemble", "fd", -9, " ensemble_initval | occupation method not implemented"},
  };
  for (const row& r : rows) {
    // Each row starts from the same flags, because a row can leave them set even when it stops.
    // "Ensemble" expects all three off right after "grand-canonical" has turned two of them on.
    ed::edft_on = ed::grand_canonical_on = false;
    ed::tensemble = false;
    ed::ismear = 2;
    capture_unit6 out;
    EXPECT_EQ(initval(r.occupations, r.smearing), r.stop) << r.occupations << " " << r.smearing;
    // True only for an accepted ensemble row. The prefix test is case-sensitive, so "Ensemble"
    // counts as neither an "e" nor a "g" row.
    const bool on = r.occupations.starts_with("e") && r.stop == "returned";
    // edft_on is expected even after a refused smearing or a grand-canonical stop. For "ensemble"
    // with "Gaussian", on is false but the last term is true: edft_on is set before the stop while
    // tensemble stays false.
    EXPECT_EQ(ed::edft_on, on || r.occupations.starts_with("g") ||
                               (r.occupations.starts_with("e") && r.ismear == -9))
        << r.occupations;
    // After a refusal the value of ismear is left open, so only accepted or ignored smearings are
    // compared.
    if (r.ismear != -9) {
      EXPECT_EQ(ed::ismear, r.ismear) << r.smearing;
    }
    EXPECT_EQ(ed::tensemble, on);
    if (on) {
      EXPECT_EQ(ed::ninner, 3);
      EXPECT_EQ(ed::etemp, 0.02);
      EXPECT_EQ(ed::fermi_energy, -0.25);
      EXPECT_EQ(ed::lambda_cold, 0.04);
      EXPECT_NE(out.text().find("|      ensemble-DFT parameters      |"), std::string::npos);
    } else {
      EXPECT_EQ(out.text().find("ensemble-DFT parameters"), std::string::npos) << r.occupations;
    }
    EXPECT_EQ(ed::grand_canonical_on, r.occupations.starts_with("g"));
  }
  ed::edft_on = false;
  // The period is checked for "fd" as well, although the summary prints it only in the "mv" case
  // tested below.
  EXPECT_EQ(initval("ensemble", "fd", 0), " ensemble_initval | niter_cold_restart must not be 0");
  // A negative period is a multiple like any other.
  ed::edft_on = false;
  EXPECT_EQ(initval("ensemble", "fd", -3), "returned");
}

TEST_F(OptionSettings, EnsembleSummary) {
  capture_unit6 out("edft_summary_1.txt");
  ASSERT_EQ(initval("ensemble", "fermi-dirac"), "returned");
  EXPECT_EQ(out.text(),
            "      ensemble-DFT calculation     =    T\n"
            "      grand-canonical calculation  =    F\n"
            "\n"
            "    =====================================\n"
            "    |      ensemble-DFT parameters      |\n"
            "    =====================================\n"
            "    | ninner       =         3          |\n"
            "    | etemp        =   0.02000 a.u.     |\n"
            "    | ismear       =         2          |\n"
            "    | fermi energy =  -0.25000 a.u.     |\n"
            "    =====================================\n");
  ed::edft_on = false;
  // The first capture is still in scope here, so the second one gets a file name of its own.
  capture_unit6 out2("edft_summary_2.txt");
  ASSERT_EQ(initval("ensemble", "mv"), "returned");
  const std::string t = out2.text();
  // "mv" gives ismear 6, which adds the inner-cycle and step lines to the summary. The 1 printed
  // is the default niter_cold_restart of initval. The exact comparison above shows that ismear 2
  // prints neither line.
  EXPECT_NE(t.find("| ismear       =         6          |"), std::string::npos);
  EXPECT_NE(t.find(" Full inner-cycle every:            1  Iterations\n"), std::string::npos) << t;
  EXPECT_NE(t.find(" With step :"), std::string::npos);
}

// The old list is dropped before the call and not after it, so that a test can inspect iplot once
// winit returns. The list is padded with zeros to 1000 entries; since 0 is not a state, a mode
// that checks the plot entries must look no further than nwf. nbsp is the highest state accepted.
std::string winit(const wb::wannier_options& o, std::vector<int> list, const std::string& mode,
                  int nbsp = 16) {
  wb::deallocate_wannier_base();
  list.resize(1000, 0);
  return stop_of([&] { wb::wannier_init(o, list, mode, nbsp); });
}

TEST_F(OptionSettings, WannierOptionsAndPlotList) {
  wb::wannier_options o;
  EXPECT_EQ(winit(o, {}, "from_scratch"), "returned");  // the defaults: mode 3, no list
  EXPECT_FALSE(wb::iplot.allocated());
  o.calwf = 1;
  // nwf still has its default here, which mode 1 refuses.
  EXPECT_EQ(winit(o, {}, "restart"), "wannier_init |when calwf = 1, nwf must be larger that 0");
  o.nwf = -2;  // a negative count passes and leaves the list empty
  EXPECT_EQ(winit(o, {}, "restart"), "returned");
  EXPECT_FALSE(wb::iplot.allocated());
  o.nwf = 3;
  o.wffort = 40;
  // Five entries are given but nwf is 3, so 4, 9 and 16 are kept and 2 and 5 are ignored. 16
  // equals nbsp and shows that the upper bound is included.
  EXPECT_EQ(winit(o, {4, 9, 16, 2, 5}, "restart"), "returned");
  ASSERT_TRUE(wb::iplot.allocated());
  ASSERT_EQ(wb::iplot.extent(1), 3);
  EXPECT_EQ(wb::iplot(1), 4);
  EXPECT_EQ(wb::iplot(2), 9);
  EXPECT_EQ(wb::iplot(3), 16);
  EXPECT_EQ(wb::options.wffort, 40);
  EXPECT_EQ(winit(o, {4, 17, 1}, "restart"), "wannier_init |plot entry 17 is not a state (1..16)");
  EXPECT_EQ(winit(o, {4, 0, 1}, "restart"), "wannier_init |plot entry 0 is not a state (1..16)");
  // Mode 1 writes state i on unit wffort + i - 1: the run's own units are refused.
  struct unit_row {
    int wffort, nwf;
    std::string stop;
  };
  // The units run from wffort to wffort + nwf - 1, and the message names the one that clashes with
  // its offset. With 22 and 3 they are 22, 23 and 24: the first two pass and 24 stops at offset 2.
  // With 29 and 8 the last unit is 36, which is free, while the row 36 and 2 stops at 37.
  for (const unit_row& u : std::vector<unit_row>{
           {22, 3, "wannier_init |density file unit 24 (wffort + 2) is a unit the run uses itself"},
           {27, 1, "wannier_init |density file unit 27 (wffort + 0) is a unit the run uses itself"},
           {25, 3, "wannier_init |density file unit 27 (wffort + 2) is a unit the run uses itself"},
           {36, 2, "wannier_init |density file unit 37 (wffort + 1) is a unit the run uses itself"},
           {5, 1, "wannier_init |density file unit 5 (wffort + 0) is a unit the run uses itself"},
           {29, 8, "returned"},
           {39, 16, "returned"}}) {
    o.wffort = u.wffort;
    o.nwf = u.nwf;
    std::vector<int> list;
    // The entries 1..nwf are valid states for each row, the longest being 16, so a stop can come
    // only from the units.
    for (int i = 1; i <= u.nwf; ++i) list.push_back(i);
    EXPECT_EQ(winit(o, list, "restart"), u.stop) << u.wffort << " " << u.nwf;
  }
  // The units matter only in mode 1.
  o.calwf = 3;
  // In mode 1 this same unit is refused, as the row starting at 22 shows.
  o.wffort = 24;
  o.nwf = 1;
  EXPECT_EQ(winit(o, {1}, "restart"), "returned");
  // The plot entries are states only in the modes that read them: mode 5 its first entry.
  o.nwf = 3;
  EXPECT_EQ(winit(o, {4, 17, 0}, "restart"), "returned");
  o.calwf = 5;
  // The entries 17 and 0 lie within nwf but are not the first, so they pass; moving 17 to the
  // front on the next line stops.
  EXPECT_EQ(winit(o, {7, 17, 0}, "restart"), "returned");
  EXPECT_EQ(winit(o, {17, 7, 1}, "restart"), "wannier_init |plot entry 17 is not a state (1..16)");
  o.nwf = 0;
  EXPECT_EQ(winit(o, {}, "restart"), "wannier_init |when calwf = 5, nwf must be larger than 0");
  o.nwf = 1;
  EXPECT_EQ(winit(o, {7}, "restart"), "returned");
  o.wf_efield = true;
  // The start mode is compared without its trailing blanks. "from_scratch" itself was accepted at
  // the top of this test, so the stop comes from combining it with wf_efield.
  EXPECT_EQ(winit(o, {7}, "from_scratch        "),
            "wannier_init|electric field not allowed when starting from scratch");
  EXPECT_EQ(winit(o, {7}, "reset_counters"), "returned");
}

TEST_F(OptionSettings, WannierWorkArrays) {
  // Three different sizes are used so that swapped extents would show: 6 fixes both sides of utwf
  // and the second of wfc, 37 and 2 fix rhogdum.
  wannier_module::allocate_wannier(6, 2, 37);
  EXPECT_EQ(wannier_module::utwf.extent(1), 6);
  EXPECT_EQ(wannier_module::utwf.extent(2), 6);
  EXPECT_EQ(wannier_module::wfc.extent(1), 3);
  EXPECT_EQ(wannier_module::wfc.extent(2), 6);
  EXPECT_EQ(wannier_module::rhogdum.extent(1), 37);
  EXPECT_EQ(wannier_module::rhogdum.extent(2), 2);
  // Allocating twice without a deallocation in between is a fatal stop, not a silent resize.
  EXPECT_NE(stop_of([] { wannier_module::allocate_wannier(6, 2, 37); }), "returned");
  wannier_module::deallocate_wannier();
  wannier_module::deallocate_wannier();  // nothing left: nothing happens
  // Zero states and a negative vector count give empty arrays and no stop.
  wannier_module::allocate_wannier(0, 1, -1);
  EXPECT_EQ(wannier_module::utwf.size(), 0);
  EXPECT_EQ(wannier_module::rhogdum.size(), 0);
}

TEST_F(OptionSettings, BerryFieldSummariesAndTables) {
  {
    capture_unit6 out;
    ef::tefield = true;
    ef::efield_init(2, 0.00123);
    ef::efield_info();
    // Field 2 is switched on only after efield_init, because that routine also checks epol2 when
    // tefield2 is set, as the loop below shows.
    ef::tefield2 = true;
    ef::epol2 = 3;
    ef::efield2 = -0.5;
    ef::efield_info2();
    EXPECT_EQ(out.text(),
              "\n    =====================================\n"
              "    |  BERRY PHASE ELECTRIC FIELD 1        \n"
              "    =====================================\n"
              "    | direction    =         2            \n"
              "    | intensity    =   0.00123 a.u.     \n"
              "    =====================================\n"
              "\n    =====================================\n"
              "    |  BERRY PHASE ELECTRIC FIELD 2        \n"
              "    =====================================\n"
              "    | direction    =         3            \n"
              "    | intensity    =  -0.50000 a.u.     \n"
              "    =====================================\n");
  }
  // Directions outside 1..3 are refused for a field that is on, whichever it is.
  for (int bad : {0, 4, -1}) {
    ef::tefield = true;
    ef::tefield2 = false;
    EXPECT_EQ(stop_of([&] { ef::efield_init(bad, 0.1); }),
              "efield_init|epol must be 1, 2 or 3 with the field on");
    ef::tefield = false;
    // With both fields off the direction is not checked, so the same bad value passes.
    EXPECT_EQ(stop_of([&] { ef::efield_init(bad, 0.1); }), "returned");
    ef::tefield2 = true;
    ef::epol2 = bad;
    // Field 1 is off and its direction 3 is valid, so the stop comes from epol2 alone.
    // efield_init2 reports under the routine name efield_init too.
    EXPECT_EQ(stop_of([&] { ef::efield_init(3, 0.1); }),
              "efield_init|epol2 must be 1, 2 or 3 with the field on");
    EXPECT_EQ(stop_of([&] { ef::efield_init2(bad, 0.1); }),
              "efield_init|epol2 must be 1, 2 or 3 with the field on");
  }
  // The fixture resets the two field flags but not epol2, so a valid direction is put back here.
  ef::epol2 = 1;
  ef::tefield = ef::tefield2 = false;

  // Field 2 alone still gets the shared work vector and owner table.
  ef::allocate_efield2(13, 40, 8, 4, 3, 2);
  // The sizes passed are all different, so each extent identifies its argument: 13 leads ctable2
  // and df, 40 is the length of whose_is_g, and the last two arguments appear in ctable2 as 2,
  // then 3.
  EXPECT_EQ(ef::ctable2.extent(1), 13);
  EXPECT_EQ(ef::ctable2.extent(2), 2);
  EXPECT_EQ(ef::ctable2.extent(3), 3);
  EXPECT_EQ(ef::qmat2.extent(1), 8);
  EXPECT_EQ(ef::gqq2.extent(4), 2);
  EXPECT_EQ(ef::gqqm02.extent(3), 3);
  EXPECT_EQ(ef::df.extent(1), 13);
  EXPECT_EQ(ef::whose_is_g.extent(1), 40);
  EXPECT_FALSE(ef::ctable.allocated());
  EXPECT_NE(stop_of([] { ef::allocate_efield2(13, 40, 8, 4, 3, 2); }), "returned");
  ef::deallocate_efield2();
  EXPECT_FALSE(ef::ctable2.allocated());
  // Field 1 was never allocated, yet its deallocation is what must leave the shared df released
  // when field 2 ran alone.
  ef::deallocate_efield();
  EXPECT_FALSE(ef::df.allocated());
  // Both fields: field 1 makes the shared tables, field 2 keeps them.
  ef::allocate_efield(13, 40, 8, 4, 3, 2);
  // A marker value: it would be lost if allocating field 2 made the shared vector again.
  ef::df(5) = {1.0, 2.0};
  ef::allocate_efield2(13, 40, 8, 4, 3, 2);
  EXPECT_EQ(ef::df(5), std::complex<double>(1.0, 2.0));
  EXPECT_EQ(ef::ctabin.extent(1), 13);
  EXPECT_EQ(ef::gqqm0.extent(1), 4);
  EXPECT_NE(stop_of([] { ef::allocate_efield(13, 40, 8, 4, 3, 2); }), "returned");
}

TEST_F(OptionSettings, SelfInteractionMode) {
  struct row {
    std::string sic;
    int mode;
  };
  // Trailing blanks are ignored, but a leading blank or capitals give mode 0. An unknown name is
  // not an error, and the two parameters are stored whatever the mode.
  for (const row& r : std::vector<row>{{"sic_mac", 2},
                                       {"sic_mac      ", 2},
                                       {"SIC_MAC", 0},
                                       {" sic_mac", 0},
                                       {"none", 0},
                                       {"sic", 0}}) {
    sic_module::sic_initval(8, r.sic, 0.3, 0.4);
    EXPECT_EQ(sic_module::sic_mode, r.mode) << "'" << r.sic << "'";
    EXPECT_EQ(sic_module::sic_epsilon, 0.3);
    EXPECT_EQ(sic_module::sic_alpha, 0.4);
  }
  // sic_info: the banner with the mode, the two parameters and the two formula lines; nothing
  // with the mode 0.
  {
    capture_unit6 out("sic_info_on.txt");
    sic_module::sic_initval(8, "sic_mac", 0.3, 0.4);
    sic_module::sic_info();
    // The whole banner is compared, spelling included, so a change to its wording has to be made
    // here as well.
    EXPECT_EQ(out.text(),
              "\n"
              "   Self-interaction correction: sic_mode =  2\n"
              "   sic_epsilon =   0.3000,  sic_alpha =   0.4000\n"
              "  E_USIC_EHTE = U_hartree[rho_up + rho_dw]- sic_espilon * "
              "U_hartree[rho_up-rhp_down]\n"
              "  E_USIC_XC   = E_xc[rho_up,rho_dw] - sic_alpha( E_xc[rho_up,rho_dw] + "
              "E_xc[rho_dw, rho_dw]) \n");
  }
  {
    capture_unit6 out("sic_info_off.txt");
    sic_module::sic_initval(8, "none", 0.0, 0.0);
    sic_module::sic_info();
    EXPECT_EQ(out.text(), "");
  }
}

TEST_F(OptionSettings, ClusterPressureSettings) {
  // Input pressures are divided by this factor on the way in: 5.0 is stored as about 1.7e-4, and
  // multiplying back recovers the input.
  const double gpa = 29421.010803719048;
  pres_ai_mod::press_ai_input in;
  in.abivol = true;
  in.p_ext = 5.0;
  in.p_in = 1.5;
  in.p_fin = 7.0;
  in.rho_thr = 0.002;
  in.jellium = true;
  in.step_rad[9] = 2.5;
  in.axis = 2;
  EXPECT_EQ(stop_of([&] { pres_ai_mod::pres_ai_init(in); }), "returned");
  EXPECT_NEAR(pres_ai_mod::P_ext * gpa, 5.0, 1e-12);
  EXPECT_NEAR(pres_ai_mod::P_in * gpa, 1.5, 1e-12);
  EXPECT_NEAR(pres_ai_mod::P_fin * gpa, 7.0, 1e-12);
  // The input asks for jellium, yet with these settings the module flag ends up off.
  EXPECT_FALSE(pres_ai_mod::jellium);
  EXPECT_EQ(pres_ai_mod::step_rad[9], 2.5);
  EXPECT_EQ(pres_ai_mod::axis, 2);
  // With the ramp the pressure starts at p_in, whatever p_ext says.
  in.pvar = true;
  pres_ai_mod::pres_ai_init(in);
  EXPECT_EQ(pres_ai_mod::P_ext, 1.5 / gpa);
  // The thresholds that the volume and surface divide by.
  struct row {
    bool abivol, abisur;
    double rho_thr, dthr;
    std::string stop;
  };
  // rho_thr is checked with either flag, dthr only with abisur, so a zero dthr passes for the
  // volume alone. Only an exact zero is refused: negative values pass, and NaN does too because it
  // does not compare equal to 0.
  for (const row& r : std::vector<row>{
           {true, false, 0.0, 0.0, "pres_ai_init|rho_thr must not be 0 with abivol or abisur"},
           {true, false, std::nan(""), 0.0, "returned"},  // a NaN threshold is taken as read
           {false, true, -1e-3, 0.1, "returned"},         // a negative threshold runs
           {false, true, 1e-3, 0.0, "pres_ai_init|dthr must not be 0 with abisur"},
           {true, true, 1e-3, -0.1, "returned"},  // the shell below the threshold
           {true, false, 1e-3, 0.0, "returned"},
           {false, false, 0.0, 0.0, "returned"},
           {false, true, 1e-3, 1e-4, "returned"}}) {
    in.abivol = r.abivol;
    in.abisur = r.abisur;
    in.rho_thr = r.rho_thr;
    in.dthr = r.dthr;
    EXPECT_EQ(stop_of([&] { pres_ai_mod::pres_ai_init(in); }), r.stop)
        << r.abivol << r.abisur << " " << r.rho_thr << " " << r.dthr;
  }
  // The fixture does not touch pres_ai_mod, so a default input replaces the settings of the last
  // row.
  pres_ai_mod::pres_ai_init({});
}

}  // namespace
