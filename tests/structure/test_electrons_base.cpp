/*
 * Checks how an electron count, a number of spins and an occupation method become blocks of states
 * with occupations and spin labels, and how these are dealt out to band groups. The results live
 * in namespace-level variables that stay set between tests, so init() frees the arrays before
 * calling electrons_base_initval, which stops if f is still allocated. distribute_bands needs that
 * initialization first. Refused input is caught as an exception, and its routine, message and code
 * are compared exactly, blanks included.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/electrons_base.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using namespace sorvane::electrons_base;

namespace {

void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  // The handler turns a fatal stop into an exception. It stays installed after this helper
  // returns.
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


const farray<double, 2> no_f(1, 2);

// One species of valence zv with na atoms.
void init(double zv, int na, int nbnd_, int nspin_, const std::string& occ, double charge = 0,
          double mag = -1, const farray<double, 2>& f_inp = no_f) {
  // Also works when nothing is allocated, as several tests free the arrays themselves just before
  // calling init.
  deallocate_elct();
  const double z[1] = {zv};
  const int n[1] = {na};
  electrons_base_initval(z, n, 1, nbnd_, nspin_, occ, f_inp.view(), charge, mag);
}

// Copies the whole array, padding included, so the expected lists show the allocated length and
// not just the states in use.
std::vector<double> occupations() { return std::vector<double>(f.begin(), f.end()); }
std::vector<int> spins() { return std::vector<int>(ispin.begin(), ispin.end()); }

}  // namespace

// Fixed occupations with one spin: full states, a partly filled last state, padding to even.
TEST(ElectronsBase, FixedOneSpin) {
  // There are 4 * 2 = 8 electrons, and nbnd = 0 leaves the number of states to the routine: 8 / 2
  // = 4.
  init(4, 2, 0, 1, "fixed");
  EXPECT_EQ(nbnd, 4);
  EXPECT_EQ(nbspx, 4);
  EXPECT_EQ(occupations(), (std::vector<double>{2, 2, 2, 2}));
  EXPECT_EQ(spins(), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(nbsp, 4);
  EXPECT_EQ(nel_total, 8);
  EXPECT_TRUE(initval_done);

  // Trailing blanks in the method are accepted. The charge is subtracted, so 7 electrons fill
  // three states and leave one in the fourth.
  init(4, 2, 0, 1, "fixed  ", 1.0);
  EXPECT_EQ(nbnd, 4);
  EXPECT_EQ(occupations(), (std::vector<double>{2, 2, 2, 1}));
  init(4, 2, 5, 1, "fixed", 1.0);
  EXPECT_EQ(nbspx, 6);
  EXPECT_EQ(occupations(), (std::vector<double>{2, 2, 2, 1, 0, 0}));
  // The fifth state is empty but real and has spin 1; the sixth only pads the length to an even
  // number and has spin 0.
  EXPECT_EQ(spins(), (std::vector<int>{1, 1, 1, 1, 1, 0}));
}

// Fixed occupations with two spins and a magnetization.
TEST(ElectronsBase, FixedTwoSpins) {
  init(4, 2, 0, 2, "fixed", 0, 2);
  // With 8 electrons and magnetization 2, spin up gets (8 + 2) / 2 = 5 and spin down 3, so the
  // second block starts at state 6.
  EXPECT_EQ(nupdwn, (std::array<int, 2>{5, 3}));
  EXPECT_EQ(first_updwn, (std::array<int, 2>{1, 6}));
  EXPECT_EQ(nel_updwn, (std::array<int, 2>{5, 3}));
  const auto occ = occupations();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(occ[i], 1.0);
  EXPECT_EQ(spins()[4], 1);
  EXPECT_EQ(spins()[5], 2);
  // A count whole only within rounding is split as the whole count, without a false alarm.
  init(7.0 + 1e-12, 1, 0, 2, "fixed", 0, 1);
  EXPECT_EQ(nupdwn, (std::array<int, 2>{4, 3}));
  init(7.0 + 1e-12, 1, 4, 2, "ensemble", 0, 1);
  EXPECT_EQ(nel_updwn, (std::array<int, 2>{4, 3}));
  deallocate_elct();
  expect_fatal([] { init(4, 2, 4, 2, "fixed", 0, 2); }, " electrons_base_initval ",
               " inconsistent nbnd, should be .GE. than  nupdwn(1) ", 1);
}

// Ensemble, input and bogus occupations.
TEST(ElectronsBase, OtherMethods) {
  init(4, 2, 6, 1, "ensemble");
  // The ensemble method spreads the electrons evenly over the states, 8 over 6. With two spins and
  // the default magnetization, each spin has 4 electrons for its 6 states.
  for (double x : occupations()) EXPECT_DOUBLE_EQ(x, 8.0 / 6);
  init(4, 2, 6, 2, "edft");
  EXPECT_EQ(nel_updwn, (std::array<int, 2>{4, 4}));
  EXPECT_EQ(first_updwn[1], 7);
  for (double x : occupations()) EXPECT_DOUBLE_EQ(x, 4.0 / 6);

  farray<double, 2> fin(3, 2);
  // The first index is the state and the second the spin. Element (3, 2) is not assigned, and the
  // second block is expected to have 2 states.
  fin(1, 1) = 1, fin(2, 1) = 1, fin(3, 1) = 1, fin(1, 2) = 1, fin(2, 2) = 1;
  // zv na = 5 electrons from the species; the input occupations say 5 as well.
  init(5, 1, 3, 2, "from_input", 0, -1, fin);
  EXPECT_EQ(nupdwn, (std::array<int, 2>{3, 2}));
  EXPECT_EQ(first_updwn[1], 4);
  EXPECT_EQ(nel_updwn, (std::array<int, 2>{3, 2}));
  EXPECT_EQ(occupations(), (std::vector<double>{1, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(spins(), (std::vector<int>{1, 1, 1, 2, 2, 0, 0, 0}));

  // The flag is cleared first, so the check below proves that this call sets it. It is cleared
  // again afterwards because it outlives the test.
  bogus_occ = false;
  init(4, 2, 4, 1, "bogus");
  EXPECT_TRUE(bogus_occ);
  EXPECT_EQ(nbspx, 4);
  EXPECT_EQ(nupdwn[0], 4);
  for (double x : occupations()) EXPECT_DOUBLE_EQ(x, 2.0);
  bogus_occ = false;

  farray<double, 2> gap(3, 1);
  // State 2 is left out between two occupied ones. The sum is 4, the same as the species give, so
  // the stop comes from the hole and not from the electron count.
  gap(1, 1) = 2, gap(3, 1) = 2;
  deallocate_elct();
  expect_fatal([&] { init(4, 1, 3, 1, "from_input", 0, -1, gap); }, " electrons_base_initval ",
               " Zero or negative occupation are not allowed ", 1);
  deallocate_elct();
  expect_fatal([] { init(4, 2, 0, 1, "smearing"); }, " electrons_base_initval ",
               " occupation method not implemented", 1);
}

// Checks on the counts.
TEST(ElectronsBase, Failures) {
  deallocate_elct();
  expect_fatal([] { init(4, 2, 0, 1, "fixed", 0.5); }, " electrons_base_initval ",
               " nelec must be integer", 2);
  deallocate_elct();
  // Two states hold at most 4 of the 8 electrons.
  expect_fatal([] { init(4, 2, 2, 1, "fixed"); }, " electrons_base_initval ", " too few states ",
               1);
  deallocate_elct();
  // The count is 1 - 0.5 = 0.5, which is not whole either; the expected message shows that the
  // lower limit is checked first.
  expect_fatal([] { init(1, 1, 0, 1, "fixed", 0.5); }, " electrons_base_initval ",
               " nelec less than 1 ", 1);
  deallocate_elct();
  {
    capture_unit6 cap("electrons_base_nspin.txt");
    expect_fatal([] { init(4, 2, 0, 3, "fixed"); }, " electrons_base_initval ",
                 " nspin out of range ", 1);
    EXPECT_NE(cap.text().find("nspin = "), std::string::npos);
  }
  init(4, 2, 0, 1, "fixed");
  // Calls the routine directly, since init would free the arrays that have to be still allocated
  // here.
  expect_fatal(
      [] {
        const double z[1] = {4};
        const int n[1] = {2};
        electrons_base_initval(z, n, 1, 0, 1, "fixed", no_f.view(), 0, -1);
      },
      " electrons_base_initval ", "Attempting to allocate already allocated variable 'f'", 1);
}

// Splitting the electron count.
TEST(SetNelupNeldw, Splits) {
  double up, dw;
  // set_nelup_neldw takes the number of spins from this shared variable, so it has to be set
  // before the calls.
  nspin = 1;
  set_nelup_neldw(-1, 7, up, dw);
  EXPECT_EQ(up, 4.0);
  EXPECT_EQ(dw, 3.0);
  // A count that is whole only within rounding still puts the odd electron up.
  set_nelup_neldw(-1, 7.0 - 1e-12, up, dw);
  EXPECT_EQ(up, 4.0);
  EXPECT_NEAR(dw, 3.0, 1e-11);
  // A count that is clearly not whole is halved, without giving the extra part to spin up.
  set_nelup_neldw(-1, 7.5, up, dw);
  EXPECT_EQ(up, 3.75);
  EXPECT_EQ(dw, 3.75);
  expect_fatal(
      [] {
        double a, b;
        set_nelup_neldw(2, 8, a, b);
      },
      " set_nelup_neldw  ", "tot_magnetization is inconsistent with nspin=1 ", 2);

  nspin = 2;
  {
    capture_unit6 cap("electrons_base_beware.txt");
    // (8 + 1) / 2 = 4.5 is not whole, which leads to a printed warning and not to a stop.
    set_nelup_neldw(1, 8, up, dw);
    EXPECT_NE(cap.text().find("BEWARE: non-integer number of up and down electrons!"),
              std::string::npos);
  }
  EXPECT_EQ(up, 4.5);
  EXPECT_EQ(dw, 3.5);
  // Just below a whole count: the split is that of the whole count.
  set_nelup_neldw(1, 7.0 - 1e-12, up, dw);
  EXPECT_EQ(up, 4.0);
  EXPECT_EQ(dw, 3.0);
  set_nelup_neldw(0.5, 8, up, dw);
  EXPECT_EQ(up, 4.25);
  EXPECT_EQ(dw, 3.75);
  // Puts the shared variable back to the one-spin value.
  nspin = 1;
}

// Band groups: 10 states over 3 groups are held 4, 3, 3 from global states 1, 5, 8.
TEST(DistributeBands, BlocksOverGroups) {
  deallocate_elct();
  expect_fatal([] { distribute_bands(3, 0); }, " distribute_bands ",
               " electrons_base_initval not yet called ", 1);
  init(2, 10, 10, 1, "fixed");
  // The one state left over from 10 / 3 goes to the first group.
  const int held[3] = {4, 3, 3}, first[3] = {1, 5, 8};
  for (int g = 0; g < 3; ++g) {
    distribute_bands(3, g);
    EXPECT_EQ(nupdwn_bgrp[0], held[g]);
    EXPECT_EQ(first_global_bgrp[0], first[g]);
    // The local length is rounded up to an even number, so 3 states take 4 places.
    EXPECT_EQ(nbspx_bgrp, held[g] + held[g] % 2);
    for (int i = 1; i <= 10; ++i) {
      const bool mine = i >= first[g] && i < first[g] + held[g];
      // Gives the local index, or 0 for a state held by another group: for group 1, global state 6
      // becomes 6 - 5 + 1 = 2.
      EXPECT_EQ(ibgrp_g2l(i), mine ? i - first[g] + 1 : 0) << g << " " << i;
    }
    for (int l = 1; l <= held[g]; ++l) EXPECT_EQ(f_bgrp(l), 2.0);
  }
  // Two spins: each block is dealt out by itself.
  init(4, 2, 0, 2, "fixed", 0, 2);  // blocks of 5 and 3
  distribute_bands(2, 1);
  // Groups count from 0, so this is the second of two: it gets 2 of the 5 states and 1 of the 3.
  // The global starts 4 and 3 count within each spin block, while first_updwn_bgrp gives local
  // positions.
  EXPECT_EQ(nupdwn_bgrp, (std::array<int, 2>{2, 1}));
  EXPECT_EQ(first_global_bgrp, (std::array<int, 2>{4, 3}));
  EXPECT_EQ(first_updwn_bgrp, (std::array<int, 2>{1, 3}));
  EXPECT_EQ(ibgrp_g2l(4), 1);
  EXPECT_EQ(ibgrp_g2l(8), 3);  // spin-2 state 3 is global state 6 + 2
  EXPECT_EQ(ispin_bgrp(3), 2);
  // Group 2 of 2 is already out of range, and the stop comes from ldim_block.
  expect_fatal([] { distribute_bands(2, 2); }, "ldim_block",
               " ** ldim_block: arg no. 3 out of range ", 1);

  deallocate_elct();
  EXPECT_FALSE(initval_done);
  EXPECT_FALSE(f.allocated() || ispin.allocated() || f_bgrp.allocated() || ibgrp_g2l.allocated());
}

// The second call checks that freeing arrays that are no longer allocated does nothing.
TEST(NoncollinModule, DeallocateNoncol) {
  noncollin_module::m_loc.allocate(3, 2);
  noncollin_module::pointlist.allocate(5);
  noncollin_module::deallocate_noncol();
  noncollin_module::deallocate_noncol();  // nothing left to free
  EXPECT_FALSE(noncollin_module::m_loc.allocated());
  EXPECT_FALSE(noncollin_module::pointlist.allocated());
}
