// The functional registry: names to indices, conflicts, the lock, derived flags, printing.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/capture_unit6.hpp"
#include "xc/dftname_cp.hpp"
#include "xc/funct.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

using six = std::array<int, 6>;
// The order is meta before non-local. The printed line and dft_name put non-local before meta, so
// the last two numbers must be swapped when comparing: VDW-DF2-B86R is {1, 4, 26, 0, 0, 2} here
// and ( 1  4 26  0 2 0) in print.
six indices() {
  return {funct::iexch, funct::icorr, funct::igcx, funct::igcc, funct::imeta, funct::inlc};
}

// This works only while the throwing handler of the fixture is installed, since a fatal stop then
// arrives as an exception. Other exception types pass through to the test framework. If f returns
// normally, a non-fatal failure is recorded and an empty info is returned, so the caller's own
// checks on it run too.
fatal_stop_info fatal_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return e.info;
  }
  ADD_FAILURE() << "no fatal stop";
  return {};
}

// The registry lives in namespace-level variables that outlast a test, so each case has to start
// from the unset state. Tests with several cases call SetUp again in their body, because a second
// functional would otherwise be checked against the first.
class Funct : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_fatal_stop_handler(throwing_fatal_stop_handler);
    // A fresh registry, as at the start of a run.
    funct::dft = "not set";
    // Unset is -1 and differs from 0, which is a definite choice of no such term. A first
    // definition can replace -1 freely, while a set 0 conflicts with a later non-zero value.
    funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
    funct::isgradient = funct::ismeta = funct::isnonlocc = funct::ishybrid = false;
    funct::has_finite_size_correction = false;
    funct::exx_fraction = funct::screening_parameter = funct::gau_parameter = 0.0;
    funct::exx_started = false;
    funct::finite_size_cell_volume = -1.0;
    funct::finite_size_cell_volume_set = false;
    // This is the lock taken by enforce_input_dft. Left true, it would make the registry discard
    // the names set by the next case.
    funct::discard_input_dft = false;
    funct::dft_defined = false;
  }
  void TearDown() override { set_fatal_stop_handler(previous_); }
  fatal_stop_handler previous_;
};

}  // namespace

TEST_F(Funct, EveryFullNameGivesItsIndices) {
  // The indices follow the order of indices(): exchange, correlation, gradient exchange, gradient
  // correlation, meta, non-local. So TPSS has its 1 in the fifth place and VDW-DF in the sixth.
  const std::vector<std::pair<std::string, six>> table = {
      {"PZ", {1, 1, 0, 0, 0, 0}},
      {"LDA", {1, 1, 0, 0, 0, 0}},
      {"VWN-RPA", {1, 11, 0, 0, 0, 0}},
      {"OEP", {4, 0, 0, 0, 0, 0}},
      {"HF", {5, 0, 0, 0, 0, 0}},
      {"PBE", {1, 4, 3, 4, 0, 0}},
      {"BP", {1, 1, 1, 1, 0, 0}},
      {"PW91", {1, 4, 2, 2, 0, 0}},
      {"REVPBE", {1, 4, 4, 4, 0, 0}},
      {"PBESOL", {1, 4, 10, 8, 0, 0}},
      {"BLYP", {1, 3, 1, 3, 0, 0}},
      {"OPTBK88", {1, 4, 23, 1, 0, 0}},
      {"OPTB86B", {1, 4, 24, 1, 0, 0}},
      {"PBC", {1, 4, 0, 4, 0, 0}},
      {"HCTH", {0, 0, 5, 5, 0, 0}},
      {"OLYP", {0, 3, 6, 3, 0, 0}},
      {"WC", {1, 4, 11, 4, 0, 0}},
      {"PW86PBE", {1, 4, 21, 4, 0, 0}},
      {"B86BPBE", {1, 4, 22, 4, 0, 0}},
      {"PBEQ2D", {1, 4, 19, 12, 0, 0}},
      {"Q2D", {1, 4, 19, 12, 0, 0}},
      {"SOGGA", {1, 4, 17, 4, 0, 0}},
      {"EV93", {1, 4, 25, 0, 0, 0}},
      {"PBE0", {6, 4, 8, 4, 0, 0}},
      {"HSE", {1, 4, 12, 4, 0, 0}},
      {"GAUP", {1, 4, 20, 4, 0, 0}},
      {"GAUPBE", {1, 4, 20, 4, 0, 0}},
      {"VDW-DF", {1, 4, 4, 0, 0, 1}},
      {"VDW-DF-CX", {1, 4, 27, 0, 0, 1}},
      {"VDW-DF-C09", {1, 4, 16, 0, 0, 1}},
      {"VDW-DF-OBK8", {1, 4, 23, 0, 0, 1}},
      {"VDW-DF-OB86", {1, 4, 24, 0, 0, 1}},
      {"VDW-DF2-C09", {1, 4, 16, 0, 0, 2}},
      {"VDW-DF2", {1, 4, 13, 0, 0, 2}},
      {"VDW-DF2-B86R", {1, 4, 26, 0, 0, 2}},
      {"RVV10", {1, 4, 13, 4, 0, 3}},
      {"B3LYP", {7, 12, 9, 7, 0, 0}},
      {"B3LYP-V1R", {7, 13, 9, 7, 0, 0}},
      {"X3LYP", {9, 14, 28, 13, 0, 0}},
      {"TPSS", {1, 4, 7, 6, 1, 0}},
      {"M06L", {0, 0, 0, 0, 2, 0}},
      {"TB09", {0, 0, 0, 0, 3, 0}},
  };
  for (const auto& [name, idx] : table) {
    // Case and trailing blanks do not matter.
    std::string lower;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // PBE is tried as "PBE", "pbe" and "pbe   ", and all three must give the same indices and the
    // same stored name.
    for (const std::string& spelled : {name, lower, lower + "   "}) {
      // Without the reset the second functional would stop the test: VWN-RPA has icorr 11 where PZ
      // before it left 1.
      SetUp();
      funct::set_dft_from_name(spelled);
      EXPECT_EQ(indices(), idx) << "'" << spelled << "'";
      // The name comes back in upper case without trailing blanks. Aliases are not merged: LDA and
      // PZ share their indices, but each reads back as itself.
      EXPECT_EQ(funct::get_dft_name(), name);
      EXPECT_TRUE(funct::dft_defined);
    }
  }
}

TEST_F(Funct, RefusedFullNamesAreFatal) {
  // A label can be refused although it contains a valid short name. RPBE contains PBE, which the
  // short-name search would accept for both gradient terms, so the refusal has to win over that
  // search.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"RPBE", "RPBE (Hammer-Hansen-Norskov) not implemented (revPBE is)"},
      {"VDW-DF-X", "functional not yet implemented"},
      {"VDW-DF-Y", "functional not yet implemented"},
      {"VDW-DF-Z", "functional not yet implemented"},
      {"VDW-DF3", "obsolete XC label, use VDW-DF-OBK8"},
      {"VDW-DF4", "obsolete XC label, use VDW-DF-OB86"},
      {"OPTB86B-VDW", "obsolete XC label, use VDW-DF-OB86"},
      {"REV-VDW-DF2", "obsolete XC label, use VDW-DF2-B86R"},
  };
  for (const auto& [name, message] : table) {
    SetUp();
    // The reset just before matters here too, as the stop must come from the label itself and not
    // from a clash with earlier indices.
    const auto info = fatal_of([&] { funct::set_dft_from_name(name); });
    EXPECT_EQ(info.routine, "set_dft_from_name") << name;
    EXPECT_EQ(info.message, message) << name;
    EXPECT_EQ(info.code, 1);
  }
}

TEST_F(Funct, ShortNamesAreFoundAnywhereInTheName) {
  // A table in which no short name matches gives 0. SLA-PW-TPSS therefore sets only exchange 1,
  // correlation 4 and meta 1, whereas the full name TPSS also sets the gradient pair 7 and 6.
  const std::vector<std::pair<std::string, six>> table = {
      {"SLA-PW-PBX-PBC", {1, 4, 3, 4, 0, 0}},
      {"SLA PW PBE PBE", {1, 4, 3, 4, 0, 0}},  // PBE stands for PBX and for PBC
      {"   sla-pw-pbx-pbc", {1, 4, 3, 4, 0, 0}},
      {"SLA-PZ-NOGX-NOGC", {1, 1, 0, 0, 0, 0}},  // NOX and NOC do not occur in NOGX, NOGC
      {"NOX-NOC", {0, 0, 0, 0, 0, 0}},
      {"SL1-OBW", {2, 8, 0, 0, 0, 0}},
      {"RXC-HL", {3, 6, 0, 0, 0, 0}},
      {"SLA-PW-B86R-VDW2", {1, 4, 26, 0, 0, 2}},
      {"SLA-PW-TPSS", {1, 4, 0, 0, 1, 0}},
  };
  for (const auto& [name, idx] : table) {
    SetUp();
    funct::set_dft_from_name(name);
    EXPECT_EQ(indices(), idx) << name;
    // The flag is raised by a full name only, so a valid functional spelled in short names leaves
    // it false.
    EXPECT_FALSE(funct::dft_defined) << name;
  }
  SetUp();
  funct::set_dft_from_name("SLA-PW-PBX-PBC");
  EXPECT_EQ(funct::get_dft_name(), "SLA-PW-PBX-PBC");
}

TEST_F(Funct, LeadingBlanksAreKept) {
  // A full name after a blank is no longer the full name: only its short names count.
  const std::vector<std::pair<std::string, six>> table = {
      {" PBE", {0, 0, 3, 4, 0, 0}},  // PBE in both gradient tables
      {" pz", {0, 1, 0, 0, 0, 0}},
      {" SLA  PW   PBX  PBC", {1, 4, 3, 4, 0, 0}},  // a functional field of an older file
  };
  for (const auto& [name, idx] : table) {
    SetUp();
    funct::set_dft_from_name(name);
    EXPECT_EQ(indices(), idx) << "'" << name << "'";
    EXPECT_FALSE(funct::dft_defined) << "'" << name << "'";
  }
  // The name keeps its leading blanks in `dft`, in the printed line and in the messages.
  SetUp();
  // Trailing blanks are cut and letters raised, but the leading blank stays, so the stored name is
  // " SLA PZ".
  funct::set_dft_from_name(" sla pz  ");
  EXPECT_EQ(funct::get_dft_name(), " SLA PZ");
  {
    capture_unit6 out;
    funct::write_dft_name();
    // Of the two blanks after the equals sign, one belongs to the format and the other to the
    // name.
    EXPECT_EQ(out.text(), "     Exchange-correlation      =  SLA PZ ( 1  1  0  0 0 0)\n");
  }
  SetUp();
  const auto info = fatal_of([] { funct::set_dft_from_name("  foo "); });
  EXPECT_EQ(info.message, "  FOO: unrecognized dft");
}

TEST_F(Funct, UnrecognisedAndAmbiguousNamesAreFatal) {
  auto info = fatal_of([] { funct::set_dft_from_name("foo"); });
  EXPECT_EQ(info.routine, "set_dft_from_name");
  EXPECT_EQ(info.message, "FOO: unrecognized dft");
  EXPECT_EQ(info.code, 1);

  // VDW1 and VDW2 match a non-local term and nothing else, and the registry refuses that
  // combination. By contrast " PBE", which also lacks exchange and correlation, is accepted
  // because it sets gradient terms.
  for (int k : {1, 2}) {
    SetUp();
    const std::string name = "VDW" + std::to_string(k);
    info = fatal_of([&] { funct::set_dft_from_name(name); });
    EXPECT_EQ(info.message, name + ": strange dft, please check");
    EXPECT_EQ(info.code, k);  // the non-local index
  }

  SetUp();
  // The message does not say which names clash. The pair is written to unit 6 instead, so the
  // capture must be in place before the call.
  capture_unit6 out;
  // B88 is index 1 and GGX index 2 of the same gradient exchange table, and one name may select
  // only one entry per table. This stop carries the routine name set_dft.
  info = fatal_of([] { funct::set_dft_from_name("SLA-PW-B88-GGX"); });
  EXPECT_EQ(info.routine, "set_dft");
  EXPECT_EQ(info.message, "two conflicting matching values");
  EXPECT_NE(out.text().find("   1  B88   2  GGX\n"), std::string::npos) << out.text();
}

TEST_F(Funct, LaterNamesMustAgreeWithTheFirst) {
  // There is no reset between these three calls on purpose. Agreement is judged on the indices and
  // not on the spelling, so a different name for {1, 4, 3, 4, 0, 0} passes.
  funct::set_dft_from_name("PBE");
  funct::set_dft_from_name("pbe");
  funct::set_dft_from_name("SLA-PW-PBX-PBC");  // the same functional in short names
  EXPECT_EQ(indices(), (six{1, 4, 3, 4, 0, 0}));

  {
    capture_unit6 out;
    const auto info = fatal_of([] { funct::set_dft_from_name("BLYP"); });
    EXPECT_EQ(info.routine, "set_dft_from_name");
    // BLYP is {1, 3, 1, 3, 0, 0} against {1, 4, 3, 4, 0, 0}. Exchange agrees, and correlation is
    // the first index to differ, so it is the one reported although both gradient indices differ
    // as well.
    EXPECT_EQ(info.message, " conflicting values for icorr");
    EXPECT_EQ(info.code, 1);
    std::istringstream line(out.text());
    int now = 0, before = 0;
    // The written line starts with the new value, followed by the one already set.
    line >> now >> before;
    EXPECT_EQ(now, 3);
    EXPECT_EQ(before, 4);
  }

  // Short names after a full name are checked against it, not ignored.
  SetUp();
  funct::set_dft_from_name("PBE");
  auto info = fatal_of([] { funct::set_dft_from_name("SLA-PZ"); });
  EXPECT_EQ(info.message, " conflicting values for icorr");
  SetUp();
  funct::set_dft_from_name("PBE");
  // The first four indices agree with PBE. Only the non-local one differs, 1 against 0, which
  // shows that the 0 left by a full name counts as set.
  info = fatal_of([] { funct::set_dft_from_name("SLA-PW-PBX-PBC-VDW1"); });
  EXPECT_EQ(info.message, " conflicting values for inlc");
}

TEST_F(Funct, IndicesFromOlderFiles) {
  // The five arguments are exchange, correlation, gradient exchange, gradient correlation and
  // non-local; there is none for meta.
  funct::set_dft_from_indices(1, 4, 3, 4, 0);
  // The name is assembled from the short labels, each padded to four characters and joined by
  // dashes, hence the blanks before some dashes.
  EXPECT_EQ(funct::get_dft_name(), "SLA -PW  -PBX -PBC -NONE");
  // With no meta argument the meta index keeps its unset value -1, unlike after a name, which sets
  // it to 0.
  EXPECT_EQ(indices(), (six{1, 4, 3, 4, -1, 0}));
  EXPECT_TRUE(funct::dft_is_gradient());
  funct::set_dft_from_indices(1, 4, 3, 4, 0);  // the same again is accepted

  auto info = fatal_of([] { funct::set_dft_from_indices(1, 1, 3, 4, 0); });
  EXPECT_EQ(info.routine, "set_dft");
  EXPECT_EQ(info.message, " conflicting values for icorr");

  // A value that no functional uses would silently drop its term.
  for (const auto& [args, label] :
       std::vector<std::pair<std::array<int, 5>, std::string>>{{{10, 1, 0, 0, 0}, "iexch"},
                                                               {{1, 15, 0, 0, 0}, "icorr"},
                                                               {{1, 1, 29, 0, 0}, "igcx"},
                                                               {{1, 1, 0, -2, 0}, "igcc"},
                                                               {{1, 1, 0, 0, 7}, "inlc"}}) {
    // A fresh registry makes the range check the only possible cause of the stop. Exchange 9,
    // correlation 14 and gradient exchange 28 are accepted below, so 10, 15 and 29 lie just past
    // the end, and -2 tries the lower side.
    SetUp();
    info =
        fatal_of([&] { funct::set_dft_from_indices(args[0], args[1], args[2], args[3], args[4]); });
    EXPECT_EQ(info.message, " invalid value for " + label);
  }

  // Hybrid indices beyond the short-name tables are valid.
  SetUp();
  funct::set_dft_from_indices(9, 14, 28, 13, 0);
  EXPECT_TRUE(funct::dft_is_hybrid());
  // The fraction follows from the indices alone: these are the ones of X3LYP, and no name was
  // given.
  EXPECT_DOUBLE_EQ(funct::get_exx_fraction(), 0.218);
}

TEST_F(Funct, InputLocksTheFunctional) {
  {
    capture_unit6 out;
    funct::enforce_input_dft("blyp");
    EXPECT_EQ(out.text(),
              "\n     IMPORTANT: XC functional enforced from input :\n"
              "     Exchange-correlation      = BLYP ( 1  3  1  3 0 0)\n"
              "     Any further DFT definition will be discarded\n"
              "     Please, verify this is what you really want\n\n");
  }
  // Without the lock this would stop with a conflict in icorr, 4 against 3. Locked, both calls
  // return quietly and the indices of BLYP stay.
  funct::set_dft_from_name("PBE");
  funct::set_dft_from_indices(1, 4, 3, 4, 0);
  EXPECT_EQ(indices(), (six{1, 3, 1, 3, 0, 0}));
  EXPECT_TRUE(funct::igcc_is_lyp());

  SetUp();
  {
    capture_unit6 out;
    funct::enforce_input_dft("PBE", false);  // the flag's presence alone silences it
    EXPECT_EQ(out.text(), "");
  }
  // Silencing the notice does not weaken the lock.
  EXPECT_TRUE(funct::discard_input_dft);

  SetUp();
  {
    capture_unit6 out;
    funct::enforce_dft_exxrpa();
  }
  // PBE was accepted on a fresh registry just above. After enforce_dft_exxrpa the same request is
  // fatal, so the two ways of enforcing a functional cannot follow each other in this order.
  const auto info = fatal_of([] { funct::enforce_input_dft("PBE"); });
  EXPECT_EQ(info.routine, "enforce_input_dft");
  EXPECT_EQ(info.message, "cannot fix unset dft");
}

TEST_F(Funct, DerivedFlagsAndHybridParameters) {
  struct row {
    std::string name;
    bool hybrid, gradient, meta, nonlocal;
    double fraction, screening, gau;
  };
  // The columns are hybrid, gradient, meta and non-local, then fraction, screening and Gaussian
  // parameter. HF and OEP are hybrids without a gradient part and with full exact exchange; TPSS
  // and VDW-DF count as gradient functionals as well.
  const std::vector<row> rows = {
      {"PZ", false, false, false, false, 0, 0, 0},
      {"PBE", false, true, false, false, 0, 0, 0},
      {"PBE0", true, true, false, false, 0.25, 0, 0},
      {"HSE", true, true, false, false, 0.25, 0.106, 0},
      {"GAUPBE", true, true, false, false, 0.24, 0, 0.15},
      {"B3LYP", true, true, false, false, 0.2, 0, 0},
      {"X3LYP", true, true, false, false, 0.218, 0, 0},
      {"HF", true, false, false, false, 1.0, 0, 0},
      {"OEP", true, false, false, false, 1.0, 0, 0},
      {"TPSS", false, true, true, false, 0, 0, 0},
      {"VDW-DF", false, true, false, true, 0, 0, 0},
  };
  for (const row& r : rows) {
    SetUp();
    funct::set_dft_from_name(r.name);
    EXPECT_EQ(funct::dft_is_hybrid(), r.hybrid) << r.name;
    EXPECT_EQ(funct::dft_is_gradient(), r.gradient) << r.name;
    EXPECT_EQ(funct::dft_is_meta(), r.meta) << r.name;
    EXPECT_EQ(funct::dft_is_nonlocc(), r.nonlocal) << r.name;
    EXPECT_DOUBLE_EQ(funct::get_exx_fraction(), r.fraction) << r.name;
    EXPECT_DOUBLE_EQ(funct::get_screening_parameter(), r.screening) << r.name;
    EXPECT_DOUBLE_EQ(funct::get_gau_parameter(), r.gau) << r.name;
  }
  SetUp();
  funct::set_dft_from_name("B3LYP");
  // B3LYP has gradient correlation 7, not the 3 of BLYP, so the query has to recognise both.
  EXPECT_TRUE(funct::igcc_is_lyp());
  SetUp();
  funct::set_dft_from_name("PBE");
  EXPECT_FALSE(funct::igcc_is_lyp());
}

TEST_F(Funct, ExactExchangeSwitch) {
  funct::set_dft_from_name("PBE");
  auto info = fatal_of([] { funct::start_exx(); });
  EXPECT_EQ(info.routine, "start_exx");
  EXPECT_EQ(info.message, "dft is not hybrid, wrong call");
  // Stopping is refused for a non-hybrid just as starting is, even though exact exchange was never
  // started.
  info = fatal_of([] { funct::stop_exx(); });
  EXPECT_EQ(info.routine, "stop_exx");

  SetUp();
  funct::set_dft_from_name("PBE0");
  // Choosing a hybrid only sets the parameters. Exact exchange stays off until start_exx is
  // called.
  EXPECT_FALSE(funct::exx_is_active());
  funct::start_exx();
  EXPECT_TRUE(funct::exx_is_active());
  funct::stop_exx();
  EXPECT_FALSE(funct::exx_is_active());

  capture_unit6 out;
  // The setters replace the values that came with the functional, here 0.25 by 0.3, and report
  // each change on unit 6, the fraction with two decimals and the others with seven.
  funct::set_exx_fraction(0.3);
  funct::set_screening_parameter(0.2);
  funct::set_gau_parameter(0.125);
  EXPECT_EQ(out.text(),
            "     EXX fraction changed:   0.30\n"
            "     EXX Screening parameter changed:    0.2000000\n"
            "     EXX Gau parameter changed:    0.1250000\n");
  EXPECT_DOUBLE_EQ(funct::get_exx_fraction(), 0.3);
}

TEST_F(Funct, FiniteSizeVolume) {
  funct::set_dft_from_name("PBE");
  auto info = fatal_of([] { funct::set_finite_size_volume(100.0f); });
  EXPECT_EQ(info.routine, "set_finite_size_volume");
  EXPECT_EQ(info.message, "dft w/o finite_size_correction, wrong call");

  SetUp();
  // KZK is the name used here for a functional with the finite-size correction; PBE above lacks it
  // and is refused before any volume is taken.
  funct::set_dft_from_name("KZK");
  EXPECT_EQ(funct::iexch, 8);
  EXPECT_EQ(funct::icorr, 10);
  EXPECT_TRUE(funct::dft_has_finite_size_correction());
  info = fatal_of([] { funct::set_finite_size_volume(0.0f); });
  EXPECT_EQ(info.message, "volume is not positive, check omega and/or nk1,nk2,nk3");
  // A refused volume must not leave the flag raised, or later code would take the volume as given.
  EXPECT_FALSE(funct::finite_size_cell_volume_set);
  funct::set_finite_size_volume(123.4f);
  // 123.4 has no exact binary value, so the expected number is the float widened to double.
  // Comparing with the double literal 123.4 would fail.
  EXPECT_EQ(funct::finite_size_cell_volume, static_cast<double>(123.4f));
  EXPECT_TRUE(funct::finite_size_cell_volume_set);
}

TEST_F(Funct, FunctionalLine) {
  funct::set_dft_from_name("PBE0");
  {
    capture_unit6 out;
    funct::write_dft_name();
    // The second line appears because PBE0 has a non-zero exact-exchange fraction; the functional
    // below prints only the first.
    EXPECT_EQ(out.text(),
              "     Exchange-correlation      = PBE0 ( 6  4  8  4 0 0)\n"
              "     EXX-fraction              =        0.25\n");
  }
  SetUp();
  funct::set_dft_from_name("vdw-df2-b86r");
  capture_unit6 out;
  funct::write_dft_name();
  // The first four indices take two columns each, which 26 fills, and the last two take one. The 2
  // is the non-local index, printed before meta.
  EXPECT_EQ(out.text(), "     Exchange-correlation      = VDW-DF2-B86R ( 1  4 26  0 2 0)\n");
}

TEST_F(Funct, NamesFromIndices) {
  struct row {
    six idx;  // iexch, icorr, igcx, igcc, inlc, imeta
    std::string longname, shortname;
  };
  const std::vector<row> rows = {
      {{1, 4, 3, 4, 0, 0}, "PBE", " SLA  PW   PBX  PBC"},
      {{1, 1, 0, 0, 0, 0}, "PZ", " SLA  PZ   NOGX NOGC"},
      {{0, 3, 6, 3, 0, 0}, "OLYP", " NOX  LYP  OPTX BLYP"},
      {{6, 4, 8, 4, 0, 0}, "PBE0", " PB0X PW   PB0X PBC"},
      {{1, 4, 7, 6, 0, 1}, "TPSS", " SLA  PW   xxxx NONETPSS"},
      {{1, 4, 4, 0, 1, 0}, "VDW-DF", " SLA  PW   RPB  NOGCVDW1"},
      {{1, 4, 13, 0, 2, 0}, "VDW-DF2", " SLA  PW   RW86 NOGCVDW2"},
      {{1, 4, 13, 5, 0, 0}, "", " SLA  PW   RW86 HCTH"},
  };
  for (const row& r : rows) {
    std::string ln, sn;
    // The arguments are passed in the order of the row, non-local before meta, so TPSS ends in 0,
    // 1 here and not in 1, 0 as in the table of full names.
    funct::dft_name(r.idx[0], r.idx[1], r.idx[2], r.idx[3], r.idx[4], r.idx[5], ln, sn);
    EXPECT_EQ(ln, r.longname);
    // The first four labels each follow a blank and are padded to four characters. The fifth is
    // appended directly, so NOGC and VDW1 run together as NOGCVDW1.
    EXPECT_EQ(sn, r.shortname);
  }
}

TEST_F(Funct, VanderbiltCodes) {
  // Several codes share a functional: 3 and -5 give one set of indices, 4 and -6 another.
  const std::vector<std::pair<int, six>> table = {
      {0, {1, 1, 0, 0, 0, 0}},  {1, {1, 3, 1, 3, 0, 0}},  {2, {1, 1, 1, 0, 0, 0}},
      {3, {1, 1, 1, 1, 0, 0}},  {-5, {1, 1, 1, 1, 0, 0}}, {4, {1, 4, 2, 2, 0, 0}},
      {-6, {1, 4, 2, 2, 0, 0}}, {5, {1, 4, 3, 4, 0, 0}},  {6, {1, 4, 7, 6, 1, 0}},
      {-1, {1, 5, 0, 0, 0, 0}}, {-2, {1, 6, 0, 0, 0, 0}}, {-3, {1, 9, 0, 0, 0, 0}},
  };
  // Every code gives a name the registry reads, with local exchange.
  for (const auto& [code, idx] : table) {
    SetUp();
    std::string name;
    dftname_cp(code, name);
    // The name is passed through the registry, so the test covers the spelling chosen by
    // dftname_cp and not just the code table.
    funct::set_dft_from_name(name);
    EXPECT_EQ(indices(), idx) << code << " " << name;
  }
  // The preset text makes it visible whether the call below writes to its output argument.
  std::string name = "unchanged";
  dftname_cp(-4, name);  // a non-positive code is only a notice
  EXPECT_EQ(name, "unchanged");
  // An unknown positive code is fatal, unlike -4 above, and the code itself becomes the code of
  // the stop.
  const auto info = fatal_of([&] { dftname_cp(7, name); });
  EXPECT_EQ(info.routine, "dftname");
  EXPECT_EQ(info.message, "unknown exch-corr functional");
  EXPECT_EQ(info.code, 7);
}
