// The run loop of swirl and its end report: the guard on the atoms, the operations that do not
// exist yet stopping by name, and the headers and clocks of the timing
// report for the kinds of run that change it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "input/input_parameters.hpp"
#include "md/driver/cpr_loop.hpp"
#include "md/driver/init_run.hpp"
#include "md/step/step_report.hpp"
#include "runtime/clocks.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace ip = sorvane::input_parameters;

namespace {

struct stop {
  std::string routine = "none", message;
};
stop stop_of(const std::function<void()>& f) {
  stop s;
  try {
    f();
  } catch (const fatal_stop_error& e) {
    s.routine = e.info.routine;
    s.message = e.info.message;
  }
  return s;
}

class RunLoop : public testing::Test {
 protected:
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    ip::orthogonalization = fixed_text("ortho", 80);
    ip::cell_dynamics = fixed_text("none", 80);
    ip::lda_plus_u = false;
    ip::tcg = false;
    control_flags::wannier_on = false;
    control_flags::tsvdw_on = false;
    init_clocks(true);
  }
  void TearDown() override { ions_base::nat = 0; }
  // The timing report of a run in which the timers `started` ran once.
  static std::string report(const std::vector<std::string>& started) {
    init_clocks(true);
    for (const auto& l : started) {
      start_clock(l);
      stop_clock(l);
    }
    capture_unit6 out;
    swirl::terminate_run();
    // The run averages come first; the timing report follows their last line.
    const std::string text = out.text();
    EXPECT_EQ(text.find("   Averaged Physical Quantities"), text.find_first_not_of('\n')) << text;
    const auto volume = text.find("   volume        :");
    EXPECT_NE(volume, std::string::npos) << text;
    return volume == std::string::npos ? text : text.substr(text.find('\n', volume) + 1);
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
};

}  // namespace

// The guard comes before the initialisation, whose first refusal (force pairing over band
// groups) would name init_run.
TEST_F(RunLoop, NoAtomsStopsBeforeTheInitialisation) {
  mp_bands::nbgrp = 2;
  control_flags::force_pairing = true;
  control_flags::start_mode = 1;
  for (int nat : {0, -2}) {
    ions_base::nat = nat;
    const stop s = stop_of([] { swirl::cpr_loop(1); });
    EXPECT_EQ(s.routine, " cpr_loop ");
    EXPECT_EQ(s.message, " nat less or equal 0 ");
  }
  mp_bands::nbgrp = 1;
  control_flags::force_pairing = false;
  control_flags::start_mode = -1;
}

TEST_F(RunLoop, OperationsStillToComeStopByName) {
  // The real initialisation: its first refusal, before anything is created.
  mp_bands::nbgrp = 2;
  control_flags::force_pairing = true;
  control_flags::start_mode = 1;
  const stop fp = stop_of([] { swirl::init_run(); });
  EXPECT_EQ(fp.routine, " init_run ");
  EXPECT_EQ(fp.message, " force_pairing with parallelization over bands not implemented yet ");
  // The averages before any step: zeros in both columns.
  swirl::acc = {};
  swirl::acc_this_run = {};
  swirl::nfi_run = 0;
  {
    capture_unit6 out;
    swirl::printacc();
    EXPECT_NE(out.text().find("   ekinc         :        0.00000       0.00000 (AU)\n"),
              std::string::npos)
        << out.text();
  }
  ions_base::nat = 8;
  EXPECT_EQ(stop_of([] { swirl::cpr_loop(1); }).message,
            " force_pairing with parallelization over bands not implemented yet ");
  mp_bands::nbgrp = 1;
  control_flags::force_pairing = false;
  control_flags::start_mode = -1;
}

TEST_F(RunLoop, TimingReportHeadersFollowTheKindOfRun) {
  std::string text = report({"main_loop", "gram", "dndtau"});
  EXPECT_EQ(text.rfind("\n     Called by MAIN_LOOP:\n", 0), 0u) << text;  // an empty line first
  EXPECT_NE(text.find("Called by ortho:"), std::string::npos);
  EXPECT_EQ(text.find("WANNIER_MODULES"), std::string::npos);
  EXPECT_EQ(text.find("wf_start"), std::string::npos);
  EXPECT_EQ(text.find("Called by new_ns:"), std::string::npos);
  EXPECT_EQ(count(text, "dndtau"), 1);  // asked for in every run
  EXPECT_EQ(count(text, "gram"), 1);    // among the low-level routines only
  EXPECT_EQ(text.find("Called by CELL_DYNAMICS:"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');

  ip::orthogonalization = fixed_text("Gram-Schmidt", 80);
  text = report({"gram"});
  EXPECT_EQ(text.find("Called by ortho:"), std::string::npos);
  EXPECT_EQ(count(text, "gram"), 2);
  EXPECT_LT(text.find("gram"), text.find("Small boxes:"));

  ip::orthogonalization = fixed_text("ortho", 80);
  ip::lda_plus_u = true;
  ip::cell_dynamics = fixed_text("damp-pr", 80);
  text = report({"formf"});
  EXPECT_NE(text.find("Called by new_ns:"), std::string::npos);
  EXPECT_NE(text.find("Called by CELL_DYNAMICS:"), std::string::npos);

  ip::lda_plus_u = false;
  ip::cell_dynamics = fixed_text("none", 80);
  control_flags::wannier_on = true;
  text = report({"wf_start", "wf_close_opt"});
  EXPECT_EQ(count(text, "wf_start"), 2);
  EXPECT_EQ(count(text, "wf_close_opt"), 2);
  EXPECT_NE(text.find("Called by WANNIER_MODULES:"), std::string::npos);
}
