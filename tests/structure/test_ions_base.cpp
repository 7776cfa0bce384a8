/*
 * Exercises the setup of the ion data: sorting atoms by species, converting position units,
 * counting fixed degrees of freedom, and stopping on bad input. A test edits a valid ions_input
 * and calls init, which hands it to ions_base_init, and then reads the results from the globals of
 * ions_base. Names such as tau, vel and extfor without a prefix are therefore the module's
 * results, while in.tau is the input. Sorting and the position range check are also called
 * directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "runtime/fatal_stop.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;
using namespace sorvane::ions_base;

namespace {

// The throwing handler turns a fatal stop into an exception whose routine, message and code can be
// compared. If f returns normally, ADD_FAILURE reports the missing stop.
void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    f();
    ADD_FAILURE() << "no fatal stop for " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

// The arguments of ions_base_init, filled with a valid default and edited by each case.
struct ions_input {
  int nsp = 2;
  int nat = 4;
  // Atoms per species: the entries must add up to nat and agree with the counts found in ityp.
  std::vector<int> na = {2, 2};
  farray<int, 1> ityp{4};
  farray<double, 2> tau{3, 4}, vel{3, 4}, extfor{3, 4};
  std::vector<double> amass = {1.0, 3.0};
  // The first label has four characters to show that labels are cut to three, and the second is
  // short to show the padding with blanks.
  std::vector<std::string> atm = {"Abcd", "B"};
  farray<int, 2> if_pos{3, 4};
  std::string unit = "bohr";
  double alat = 10.0;
  farray<double, 2> at{3, 3};
  std::vector<double> rcmax = {0.5, 0.5};

  ions_input() {
    const int sp[] = {1, 2, 1, 2};  // species A B A B
    for (int ia = 1; ia <= 4; ++ia) {
      ityp(ia) = sp[ia - 1];
      for (int k = 1; k <= 3; ++k) {
        // Each value encodes its atom and component, so a wrong permutation shows up at once:
        // tau(2, 3) is 32 and extfor(2, 3) is 302.
        tau(k, ia) = 10.0 * ia + k;
        vel(k, ia) = -0.1 * ia - 0.01 * k;
        extfor(k, ia) = 100.0 * ia + k;
        if_pos(k, ia) = 1;
      }
    }
    for (int k = 1; k <= 3; ++k) at(k, k) = 1.0;
  }
  // nsp and nat are passed apart from the arrays, so a case can make them disagree with the array
  // lengths.
  void init() {
    ions_base_init(nsp, nat, na, ityp.view(), tau.view(), vel.view(), amass, atm, if_pos.view(),
                   unit, alat, at.view(), rcmax, extfor.view());
  }
};

}  // namespace

TEST(IonsBase, SortsBySpeciesWithItsMaps) {
  ions_input in;
  in.if_pos(1, 2) = in.if_pos(2, 2) = in.if_pos(3, 2) = 0;  // atom 2 fixed
  in.if_pos(2, 3) = 0;                                      // atom 3: (1, 0, 1)
  in.init();
  // With species 1 2 1 2, the atoms of species 1 (1 and 3) come first, then 2 and 4. ind_srt gives
  // the input index of a sorted atom.
  const int srt[] = {1, 3, 2, 4};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(ind_srt(i), srt[i - 1]);
    // ind_bck is the inverse map: input atom 3 is in sorted place 2, so ind_bck(3) is 2.
    EXPECT_EQ(ind_bck(ind_srt(i)), i);
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(tau_srt(k, i), in.tau(k, srt[i - 1]));
      EXPECT_EQ(vel_srt(k, i), in.vel(k, srt[i - 1]));
      EXPECT_EQ(iforce(k, i), in.if_pos(k, srt[i - 1]));
      EXPECT_EQ(extfor(k, i), in.extfor(k, srt[i - 1]));
    }
  }
  EXPECT_EQ(label_srt(1), "Abc");
  EXPECT_EQ(label_srt(2), "Abc");
  EXPECT_EQ(label_srt(3), "B  ");
  EXPECT_EQ(atm[0], "Abc");
  EXPECT_EQ(nax, 2);
  EXPECT_EQ(tau_format.size(), 80u);
  // Only atom 2 has all three components fixed. Atom 3 has one fixed component, which counts in
  // ndof_frozen (3 + 1 = 4) but does not make it a fixed atom.
  EXPECT_EQ(nat_fixed, 1);
  EXPECT_EQ(ndof_free, 12 - 3 - 1);
  EXPECT_EQ(ndof_frozen, 4);
  EXPECT_TRUE(ions_initialized);

  // Centre of mass with masses 1 (species 1) and 3 (species 2); taui is mass-balanced.
  for (int k = 1; k <= 3; ++k) {
    const double com =
        (1.0 * (in.tau(k, 1) + in.tau(k, 3)) + 3.0 * (in.tau(k, 2) + in.tau(k, 4))) / 8.0;
    EXPECT_NEAR(com_init[k - 1], com, 1e-12);
    // taui is in sorted order, so the first two atoms have mass 1 and the last two mass 3.
    const double moment = taui(k, 1) + taui(k, 2) + 3.0 * (taui(k, 3) + taui(k, 4));
    EXPECT_NEAR(moment, 0.0, 1e-12);
  }

  deallocate_ions_base();
  EXPECT_FALSE(ions_initialized);
  EXPECT_FALSE(tau_srt.allocated());
  deallocate_ions_base();  // nothing allocated: still fine
}

TEST(IonsBase, PositionUnits) {
  struct c {
    std::string unit;
    double in, out;  // x of atom 1, before and after
  };
  // With alat 10 and a unit cell matrix, 0.5 in alat or crystal units becomes 5 bohr.
  // 0.52917720859 angstrom is one bohr, and trailing blanks in the unit name do not matter.
  for (const c& k : std::vector<c>{{"bohr", 1.5, 1.5},
                                   {"alat", 0.5, 5.0},
                                   {"angstrom", 0.52917720859, 1.0},
                                   {"crystal", 0.5, 5.0},
                                   {"crystal  ", 0.5, 5.0}}) {
    ions_input in;
    in.unit = k.unit;
    in.tau(1, 1) = k.in;
    in.tau(2, 1) = in.tau(3, 1) = 0.0;
    // Velocities go through the same unit conversion as positions.
    in.vel(1, 1) = k.in;
    in.init();
    EXPECT_NEAR(tau(1, 1), k.out, 1e-14) << k.unit;
    EXPECT_NEAR(vel(1, 1), k.out, 1e-14) << k.unit;
    EXPECT_EQ(tau(2, 1), 0.0);
  }
  // Crystal coordinates use the lattice vectors as columns: x_cart = alat * at * x.
  ions_input in;
  in.unit = "crystal";
  in.at.fill(0.0);
  in.at(1, 1) = 1.0;  // a1 = (1, 0, 0)
  in.at(1, 2) = 0.5;  // a2 = (0.5, 1, 0)
  in.at(2, 2) = 1.0;
  in.at(3, 3) = 2.0;  // a3 = (0, 0, 2)
  in.tau(1, 1) = 0.0;
  in.tau(2, 1) = 1.0;
  in.tau(3, 1) = 0.25;
  in.init();
  // x = 10 * (0 * 1 + 1 * 0.5) = 5, y = 10 * 1 * 1 = 10 and z = 10 * 0.25 * 2 = 5. Using the rows
  // of at instead would give x = 0.
  EXPECT_NEAR(tau(1, 1), 5.0, 1e-14);
  EXPECT_NEAR(tau(2, 1), 10.0, 1e-14);
  EXPECT_NEAR(tau(3, 1), 5.0, 1e-14);
}

TEST(IonsBase, UnsortOfSortIsTheIdentity) {
  const int nat_ = 7, nsp_ = 3;
  farray<double, 2> t(3, nat_), s(3, nat_), back(3, nat_);
  farray<int, 1> sp(nat_), map(nat_);
  const int species[] = {3, 1, 2, 3, 3, 1, 2};
  for (int ia = 1; ia <= nat_; ++ia) {
    sp(ia) = species[ia - 1];
    for (int k = 1; k <= 3; ++k) t(k, ia) = ia + 0.1 * k;
  }
  sort_tau(s.view(), map.view(), t.view(), sp.view(), nat_, nsp_);
  // Species 1 holds atoms 2 and 6, species 2 holds 3 and 7, and species 3 holds 1, 4 and 5.
  const int expect[] = {2, 6, 3, 7, 1, 4, 5};  // stable within each species
  for (int i = 1; i <= nat_; ++i) EXPECT_EQ(map(i), expect[i - 1]);
  unsort_tau(back.view(), s.view(), map.view(), nat_);
  for (int ia = 1; ia <= nat_; ++ia)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(back(k, ia), t(k, ia));
}

TEST(IonsBase, InvalidInputIsFatal) {
  const std::string r = "ions_base_init";
  struct c {
    std::function<void(ions_input&)> edit;
    std::string routine, message;
    int code;
  };
  // Each case breaks the valid input in one respect. The expected code is not always 1: for a bad
  // species index or position it is the atom, and for a bad rcmax the species.
  const std::vector<c> cases = {
      {[](ions_input& i) { i.nat = 0; }, r, "nax out of range", 1},
      {[](ions_input& i) { i.nsp = 0; }, r, "nsp out of range", 1},
      {[](ions_input& i) { i.nsp = 11; }, r, "nsp too large, increase ntypx parameter ", 1},
      {[](ions_input& i) {
         // Adds up to 3 while nat is 4.
         i.na = {2, 1};
       },
       r, "inconsistent nat and na ", 1},
      {[](ions_input& i) { i.rcmax[1] = 0.0; }, r, "invalid rcmax", 2},
      {[](ions_input& i) { i.unit = "Bohr"; }, r, " tau_format = Bohr not implemented ", 1},
      {[](ions_input& i) { i.amass[0] = -1.0; }, r, "invalid  mass", 1},
      {[](ions_input& i) { i.ityp(3) = 3; }, " sorttau ", " wrong species index for positions ", 3},
      {[](ions_input& i) { i.ityp(2) = i.ityp(4) = 1; }, "sort_atoms",
       "some atomic species have no atoms", 1},
      {[](ions_input& i) {
         // The edits give species 2 2 1 1, two atoms each, against na = 3 and 1. The sum is still
         // 4, so the check against nat passes and the count per species must catch it.
         i.ityp(4) = 1;
         i.na = {3, 1};
         i.ityp(2) = 2;
         i.ityp(1) = 2;
       },
       r, "inconsistent ityp and na ", 1},
      {[](ions_input& i) { i.amass.resize(1); }, r, "argument arrays too short for nat and nsp", 1},
      // A crystal coordinate beyond 2^31 cells (10 bohr each), or a position that overflows
      // to no finite place in bohr.
      {[](ions_input& i) { i.tau(3, 2) = 2.2e10; }, r,
       "ATOMIC_POSITIONS: atom 2 lies more than 2^31 cells from the origin, or at no finite place",
       2},
      {[](ions_input& i) {
         // Times alat = 10 this exceeds the largest double and becomes infinite.
         i.unit = "crystal";
         i.tau(1, 3) = 1e308;
       },
       r,
       "ATOMIC_POSITIONS: atom 3 lies more than 2^31 cells from the origin, or at no finite place",
       3},
  };
  for (const c& k : cases) {
    // A fresh input for each case keeps the edits from adding up.
    ions_input in;
    k.edit(in);
    expect_fatal([&] { in.init(); }, k.routine, k.message, k.code);
  }
}

// The range of positions in the crystal axes of a slanted cell: 2^31 cells along the third
// vector pass, twice that does not, whatever the Cartesian length; the scale takes bohr to alat.
TEST(IonsBase, PositionsWithinTheRangeOfTheCell) {
  farray<double, 2> at(3, 3), tau(3, 2);
  at(1, 1) = 1.0;
  at(1, 2) = 0.5;
  at(2, 2) = 0.8;
  at(1, 3) = 0.3;
  at(2, 3) = -0.2;
  at(3, 3) = 2.0;
  const double far = 2147483648.0;
  for (int k = 1; k <= 3; ++k) {
    tau(k, 1) = 0.1 * k;
    tau(k, 2) = 10.0 * far * at(k, 3);  // 2^31 cells along a3, in bohr with alat 10
  }
  // The limit itself is accepted: atom 2 lies at exactly 2^31 cells. The scale 0.1 is 1 / alat.
  check_positions_range("here", 2, tau.view(), 0.1, at.view());
  for (int k = 1; k <= 3; ++k) tau(k, 2) *= 2.0;
  expect_fatal([&] { check_positions_range("here", 2, tau.view(), 0.1, at.view()); }, "here",
               "ATOMIC_POSITIONS: atom 2 lies more than 2^31 cells from the origin, or at no "
               "finite place",
               2);
  // A long Cartesian vector along a1 of a cell long in that direction passes.
  at(1, 1) = 1e12;
  // 1e20 over a cell vector of 1e12 is 1e8 cells, well below 2^31, although the Cartesian length
  // is far greater than the one refused above.
  tau(1, 2) = 1e20;
  tau(2, 2) = tau(3, 2) = 0.0;
  check_positions_range("here", 2, tau.view(), 1.0, at.view());
  tau(1, 1) = std::numeric_limits<double>::infinity();
  expect_fatal([&] { check_positions_range("here", 2, tau.view(), 1.0, at.view()); }, "here",
               "ATOMIC_POSITIONS: atom 1 lies more than 2^31 cells from the origin, or at no "
               "finite place",
               1);
}

TEST(IonsBase, TenSpeciesFit) {
  ions_input in;
  // Ten species is the largest number accepted, as the case with 11 above stops.
  in.nsp = in.nat = 10;
  in.na.assign(10, 1);
  in.amass.assign(10, 2.0);
  in.rcmax.assign(10, 1.0);
  in.atm.assign(10, "X");
  in.ityp.allocate(10);
  in.tau.allocate(3, 10);
  in.vel.allocate(3, 10);
  in.extfor.allocate(3, 10);
  // The new array is not filled with ones as in the constructor. Its zeros fix every component,
  // hence no free degrees of freedom and ten fixed atoms below.
  in.if_pos.allocate(3, 10);
  // The species run backwards, so sorting has to reverse the atoms: sorted atom 1 is input atom
  // 10.
  for (int ia = 1; ia <= 10; ++ia) in.ityp(ia) = 11 - ia;
  in.init();
  EXPECT_EQ(nsp, 10);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(ind_srt(i), 11 - i);
  EXPECT_EQ(ndof_free, 0);
  EXPECT_EQ(nat_fixed, 10);
}
