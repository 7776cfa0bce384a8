// The set-up and report of the Nose thermostats: the ionic chains (assignment of atoms, number of
// thermostats, degrees of freedom, targets and masses against their closed forms) and the single
// thermostats of the electrons and the cell.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "md/dynamics/ions_nose.hpp"
#include "md/dynamics/thermostats.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace in = sorvane::ions_nose;

namespace {

constexpr double kb = 3.1668153428295153e-06;       // Hartree per kelvin
constexpr double au_time = 2.4188843261555723e-05;  // ps per atomic time unit
// One THz is one cycle per picosecond, so the factor au_time turns it into cycles per atomic time
// unit and 2 pi into an angular frequency. For 10 THz the result is about 1.52e-3, the value
// squared in the mass formulas below.
double omega(double thz) { return 2.0 * std::numbers::pi * thz * au_time; }

// ions_base with na(is) atoms of species is (masses 10 is amu); atom ia fixed in x when listed.
void atoms(const std::vector<int>& na, const std::vector<int>& fixed_x = {}) {
  int nat = 0;
  for (int n : na) nat += n;
  const int nsp = static_cast<int>(na.size());
  farray<int, 1> ityp(nat);
  farray<double, 2> tau(3, nat), vel(3, nat), extfor(3, nat), at(3, 3);
  farray<int, 2> if_pos(3, nat);
  if_pos.fill(1);
  for (int ia : fixed_x) if_pos(1, ia) = 0;
  int ia = 0;
  for (int is = 1; is <= nsp; ++is)
    for (int k = 0; k < na[is - 1]; ++k) {
      // Atoms are numbered consecutively, species after species: na = {2, 1, 3} gives the types 1
      // 1 2 3 3 3. The expected atom maps rely on this order.
      ityp(++ia) = is;
      for (int c = 1; c <= 3; ++c) tau(c, ia) = 0.1 * ia + c;
    }
  for (int c = 1; c <= 3; ++c) at(c, c) = 1.0;
  std::vector<double> amass, rcmax(nsp, 0.5);
  std::vector<std::string> atm;
  for (int is = 1; is <= nsp; ++is) {
    amass.push_back(10.0 * is);
    atm.push_back("X" + std::to_string(is));
  }
  // A test may call this helper twice, so the earlier atoms are released before new ones are set.
  ions_base::deallocate_ions_base();
  ions_base::ions_base_init(nsp, nat, na, ityp.view(), tau.view(), vel.view(), amass, atm,
                            if_pos.view(), "bohr", 10.0, at.view(), rcmax, extfor.view());
}

// The module as a program starts it, thermostat switched on.
void fresh_chains() {
  // Tests repeat the set-up with changed input, so the chains of the previous run are dropped and
  // the scalars put back before each new init.
  in::ions_nose_deallocate();
  in::nhpcl = in::nhpdim = 1;
  in::nhptyp = in::nhp_global = in::nhp_skip = 0;
  // TearDown leaves this flag off, and a test that wants it off must clear it after this call.
  control_flags::tnosep = true;
}

// The arguments of ions_nose_init with defaults for a plain run at 300 K: one thermostat with one
// member at 10 THz. A test overrides just the fields it is about. An fnosep entry of -1 means no
// frequency for that member, and -1 in fnhscl no scale for that species.
struct chain_input {
  double tempw = 300.0;
  std::vector<double> fnosep = {10.0, -1.0, -1.0, -1.0};
  int nhpcl = 1, nhptyp = 0, ndega = 0;
  std::vector<int> nhgrp = std::vector<int>(10, 0);
  std::vector<double> fnhscl = std::vector<double>(10, -1.0);
  // Being const, it leaves the fields as they are, so one object can serve several runs with a
  // single field changed in between.
  void init() const { in::ions_nose_init(tempw, fnosep, nhpcl, nhptyp, ndega, nhgrp, fnhscl); }
};

// Reads the thermostat number of each atom in atom order, so a whole assignment is compared at
// once.
std::vector<int> atom_map() {
  std::vector<int> m;
  for (int ia = 1; ia <= ions_base::nat; ++ia) m.push_back(in::nhp_of_atom(ia));
  return m;
}

class Chains : public testing::Test {
 protected:
  void SetUp() override {
    // With this handler a fatal stop arrives as a fatal_stop_error that a test can catch and
    // inspect, instead of ending the program.
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    fresh_chains();
  }
  void TearDown() override {
    // The flags are globals shared by all tests in the program; one left on would make a later
    // report print or stop.
    control_flags::tnosep = false;
    control_flags::electron_thermostat = false;
    control_flags::cell_nose = false;
  }
};

}  // namespace

TEST_F(Chains, TypeZeroIsOneThermostatForAllAtomsWithTheWholeTarget) {
  atoms({3, 2});
  chain_input c;
  c.init();
  EXPECT_EQ(in::nhpdim, 1);
  EXPECT_EQ(in::nhp_global, 0);
  EXPECT_EQ(atom_map(), std::vector<int>(5, 1));
  EXPECT_EQ(in::ndega, 15);  // all 3 x 5 coordinates free
  const double gkt = 15 * kb * 300.0;
  EXPECT_NEAR(in::gkt_ions, gkt, 1e-15 * gkt);
  EXPECT_NEAR(in::nhp_gkt(1), gkt, 1e-15 * gkt);
  // The closed form is 2 g kT / omega^2 with all g = 15 degrees on the one thermostat, about
  // 1.23e4 here.
  const double mass = 2.0 * gkt / std::pow(omega(10.0), 2);
  EXPECT_NEAR(in::nhp_mass(1, 1), mass, 1e-13 * mass);
}

TEST_F(Chains, OnePerSpeciesAddsAGlobalThermostatOnlyForAPositiveType) {
  atoms({2, 1, 3});
  chain_input c;
  c.nhptyp = 1;
  c.nhpcl = 2;
  c.fnosep = {10.0, 20.0, -1.0, -1.0};
  c.init();
  // Three species and the extra thermostat that the positive type adds.
  EXPECT_EQ(in::nhpdim, 4);
  EXPECT_EQ(in::nhp_global, 1);
  EXPECT_EQ(atom_map(), (std::vector<int>{1, 1, 2, 3, 3, 3}));
  EXPECT_EQ(in::nhp_ndof(1), 6);
  EXPECT_EQ(in::nhp_ndof(2), 3);
  EXPECT_EQ(in::nhp_ndof(3), 9);
  EXPECT_EQ(in::nhp_ndof(4), 3);  // the three thermostats it acts on
  // Without a per-species scale every target is scaled by ndega / (3 nat) = 1 here.
  const double kt = kb * 300.0, gkt_ions = 18 * kt;
  // The reference mass of the first member carries all 18 degrees; that of the second, just below,
  // a single kT.
  const double ref1 = 2.0 * gkt_ions / std::pow(omega(10.0), 2);
  const double ref2 = 2.0 * kt / std::pow(omega(20.0), 2);
  for (int j = 1; j <= 3; ++j) {
    // Each thermostat gets its share of the reference, weighted by its atomic mass: species 1 has
    // 6 of 18 degrees and mass 10, so 10 x ref1 / 3.
    const double a = 10.0 * j, want = a * ref1 * in::nhp_ndof(j) * kt / gkt_ions;
    EXPECT_NEAR(in::nhp_mass(1, j), want, 1e-12 * want) << j;
    EXPECT_NEAR(in::nhp_mass(2, j), a * ref2, 1e-12 * a * ref2) << j;
  }
  // The mean runs over atoms, not species: (20 + 20 + 90) / 6 = 21.67, whereas the plain species
  // mean would be 20.
  const double mean = (2 * 10.0 + 20.0 + 3 * 30.0) / 6.0;  // the extra thermostat
  EXPECT_NEAR(in::nhp_mass(2, 4), mean * ref2, 1e-12 * mean * ref2);

  fresh_chains();
  // The sign alone changes: the same one-per-species grouping, without the extra thermostat.
  c.nhptyp = -1;
  c.init();
  EXPECT_EQ(in::nhpdim, 3);
  EXPECT_EQ(in::nhp_global, 0);
}

TEST_F(Chains, UserGroupsSkipTheUnthermostattedSpecies) {
  atoms({2, 2, 2});
  chain_input c;
  // Species 1 asks for group 2, species 2 opts out with -1, and species 3 keeps 0, which under
  // this type gives each of its atoms a thermostat of its own.
  c.nhgrp = {2, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  c.nhptyp = -3;
  c.init();
  EXPECT_EQ(in::nhp_skip, 1);
  EXPECT_EQ(in::nhpdim, 4);
  // The opted-out atoms 3 and 4 share number 1, the one counted by nhp_skip. It still has its 6
  // degrees of freedom below, but the extra thermostat of the second run does not act on it.
  EXPECT_EQ(atom_map(), (std::vector<int>{2, 2, 1, 1, 3, 4}));
  EXPECT_EQ(in::nhp_ndof(1), 6);
  EXPECT_EQ(in::nhp_ndof(3), 3);

  fresh_chains();
  c.nhptyp = 3;
  c.init();
  EXPECT_EQ(in::nhpdim, 5);
  EXPECT_EQ(in::nhp_global, 1);
  EXPECT_EQ(atom_map(), (std::vector<int>{2, 2, 1, 1, 3, 4}));
  EXPECT_EQ(in::nhp_ndof(5), 3);  // thermostats 2 to 4
}

TEST_F(Chains, ActiveDegreesOfFreedomCountTheFreeCoordinates) {
  atoms({10});
  chain_input c;
  // A negative value is taken off the free coordinates: 3 x 10 - 3 = 27.
  c.ndega = -3;
  c.init();
  EXPECT_EQ(in::ndega, 27);
  fresh_chains();
  atoms({10}, {1, 4});  // two x coordinates fixed: 28 free
  c.ndega = 0;
  c.init();
  EXPECT_EQ(in::ndega, 28);
  fresh_chains();
  c.ndega = 7;  // a positive count is taken as given
  c.init();
  EXPECT_EQ(in::ndega, 7);
  // With the thermostat off the count is still made (the summary prints it).
  fresh_chains();
  control_flags::tnosep = false;
  // The atoms with two fixed coordinates are still in place, so the count is 28 - 1 = 27, not 30 -
  // 1.
  c.ndega = -1;
  c.init();
  EXPECT_EQ(in::ndega, 27);
  EXPECT_EQ(in::nhpdim, 1);
}

TEST_F(Chains, LaterMembersWithoutFrequencyShareTheFirstMassPerDegree) {
  atoms({4});
  chain_input c;
  c.nhpcl = 3;
  // Zero and negative entries are both treated as no frequency.
  c.fnosep = {5.0, 0.0, -2.0, -1.0};
  c.init();
  const double first = in::nhp_mass_ref(1);
  EXPECT_NEAR(first, 2.0 * 12 * kb * 300.0 / std::pow(omega(5.0), 2), 1e-13 * first);
  // The first mass carries 3 x 4 = 12 degrees of freedom, so a later member, which gets the mass
  // of one, has a twelfth of it.
  EXPECT_DOUBLE_EQ(in::nhp_mass_ref(2), first / 12);
  EXPECT_DOUBLE_EQ(in::nhp_mass_ref(3), first / 12);
}

TEST_F(Chains, SetUpRefusesWhatWouldLeaveAZeroMass) {
  atoms({4});
  struct bad {
    std::vector<double> fnosep;
    int ndega;
    double tempw;
    std::string message;
  };
  // With fixed ions (the chain still runs): a first member without frequency; no degree of
  // freedom; no temperature.
  const std::vector<bad> cases = {
      {{0.0, -1, -1, -1}, 0, 300.0, " fnosep(1) must be positive "},
      {{-3.0, -1, -1, -1}, 0, 300.0, " fnosep(1) must be positive "},
      {{10.0, -1, -1, -1}, -12, 300.0, " no active ionic degrees of freedom (ndega) "},
      {{10.0, -1, -1, -1}, 0, 0.0, " tempw must be positive with a Nose thermostat "},
  };
  // The flag decides where a bad first frequency is caught: with fixed ions in the set-up itself,
  // with moving ions only in the report.
  control_flags::ions_in_motion = false;
  for (const bad& b : cases) {
    fresh_chains();
    chain_input c;
    c.fnosep = b.fnosep;
    // For the four atoms here, -12 leaves 12 - 12 = 0 degrees of freedom.
    c.ndega = b.ndega;
    c.tempw = b.tempw;
    try {
      c.init();
      // Reached only when init returns, so a missing stop fails the test instead of passing
      // unnoticed.
      ADD_FAILURE() << "no stop for" << b.message;
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, " ions_nose_init ");
      EXPECT_EQ(e.info.message, b.message);
    }
  }
  // A negative temperature gives finite (negative) masses: taken.
  {
    fresh_chains();
    chain_input neg;
    neg.tempw = -300.0;
    EXPECT_NO_THROW(neg.init());
  }
  // With moving ions a first member without frequency passes the set-up and stops in the
  // report, before any step.
  {
    fresh_chains();
    control_flags::ions_in_motion = true;
    chain_input moving;
    moving.fnosep = {-3.0, -1, -1, -1};
    EXPECT_NO_THROW(moving.init());
    try {
      in::ions_nose_info(5.0);
      ADD_FAILURE() << "no stop in ions_nose_info";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, " ions_nose_info ");
      EXPECT_EQ(e.info.message, " fnosep less than zero ");
    }
    // Put back by hand, because TearDown does not reset this flag.
    control_flags::ions_in_motion = false;
  }
  // Chains longer than the four frequencies of the input.
  fresh_chains();
  chain_input c;
  c.nhpcl = 5;
  try {
    c.init();
    ADD_FAILURE();
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.message, " fnosep size too small ");
    EXPECT_EQ(e.info.code, 5);
  }
}

TEST_F(Chains, ReportsGiveStepsPerOscillationAndTheAssignment) {
  // 10 THz at dt = 5: 1 / (10 x 2.4188843261555723e-05 x 5) = 826.8...
  const int steps = static_cast<int>(1.0 / (10.0 * au_time * 5.0));
  // The cast cuts 826.8 down to 826. The expected texts below contain that number literally, so
  // the test ends here if the constants no longer give it.
  ASSERT_EQ(steps, 826);
  atoms({2, 1, 3});
  chain_input c;
  c.nhptyp = 2;
  c.init();
  std::string text;
  {
    capture_unit6 out;
    in::ions_nose_info(5.0);
    text = out.text();
  }
  EXPECT_NE(text.find("time steps per nose osc.  =    826"), std::string::npos) << text;
  EXPECT_NE(text.find("*** default NH masses are multiplied by atomic masses ***"),
            std::string::npos);
  EXPECT_NE(text.find("total number of thermostats used     6 1 0"), std::string::npos) << text;
  // The newlines on both sides require the assignment to fill a line by itself.
  EXPECT_NE(text.find("\n   1   2   3   4   5   6\n"), std::string::npos) << text;

  electrons_nose::electrons_nose_init(0.05, 10.0);
  cell_nose::cell_nose_init(300.0, 10.0);
  control_flags::electron_thermostat = control_flags::cell_nose = true;
  {
    capture_unit6 out;
    electrons_nose::electrons_nose_info(5.0);
    cell_nose::cell_nose_info(5.0);
    text = out.text();
  }
  // Electrons and cell print one blank fewer before the number than the ions do. Both were set to
  // 10 THz, so the same line must appear exactly twice.
  const std::regex osc("time steps per nose osc\\.  =   826");
  const auto n =
      std::distance(std::sregex_iterator(text.begin(), text.end(), osc), std::sregex_iterator());
  EXPECT_EQ(n, 2) << text;
  // Thermostats that do not act print nothing.
  control_flags::electron_thermostat = control_flags::cell_nose = control_flags::tnosep = false;
  {
    capture_unit6 out;
    in::ions_nose_info(5.0);
    electrons_nose::electrons_nose_info(5.0);
    cell_nose::cell_nose_info(5.0);
    EXPECT_EQ(out.text(), "");
  }
}

TEST_F(Chains, ElectronAndCellMassesAndTheirZeroFrequencyStop) {
  electrons_nose::electrons_nose_init(0.02, 60.0);
  // The electron mass is 4 times the target energy over omega^2, here 0.08 / 8.32e-5, about 962.
  const double me = 4.0 * 0.02 / std::pow(omega(60.0), 2);
  EXPECT_NEAR(electrons_nose::nhe_mass, me, 1e-13 * me);
  EXPECT_EQ(electrons_nose::vnhe, 0.0);
  cell_nose::cell_nose_init(500.0, 3.0);
  // This is the ionic form 2 g kT / omega^2 with g = 9.
  const double mh = 18.0 * kb * 500.0 / std::pow(omega(3.0), 2);
  EXPECT_NEAR(cell_nose::nhh_mass, mh, 1e-13 * mh);

  // A zero frequency does not stop the set-up; the mass becomes exactly 0 instead of the result of
  // a division by zero.
  electrons_nose::electrons_nose_init(0.02, 0.0);
  EXPECT_EQ(electrons_nose::nhe_mass, 0.0);
  // The report does nothing while its thermostat is off, so the flag must be on for the stop to be
  // reached.
  control_flags::electron_thermostat = true;
  try {
    electrons_nose::electrons_nose_info(5.0);
    ADD_FAILURE();
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, " electrons_nose_info ");
    EXPECT_EQ(e.info.message, " fnosee less than zero ");
  }
  // A negative frequency is handled like zero: mass 0 now, and a stop only in the report.
  cell_nose::cell_nose_init(500.0, -1.0);
  EXPECT_EQ(cell_nose::nhh_mass, 0.0);
  control_flags::cell_nose = true;
  try {
    cell_nose::cell_nose_info(5.0);
    ADD_FAILURE();
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.message, " fnoseh less than zero ");
  }
}
