// Shells of a given gg, the kinetic factors, the clean-up of the basis modules and the argument
// checks of ggen (the collective parts are in mpi_test_ggen.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {

// stop_of with the throwing handler installed first (nothing else here installs it).
fatal_stop_info handled_stop_of(auto&& call) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  return stop_of(call);
}

void set_gg(const std::vector<double>& v) {
  gvect::ngm = static_cast<int>(v.size());
  gvect::gg.allocate(gvect::ngm);
  gvect::igtongl.allocate(gvect::ngm);
  for (int n = 1; n <= gvect::ngm; ++n) gvect::gg(n) = v[n - 1];
  gvect::gshell_sq_own.deallocate();
}

}  // namespace

// A new shell starts only where gg rises by more than 1e-8 over its predecessor, so a chain of
// small steps stays one shell; each shell carries the gg of its first vector.
TEST(Gshells, SmallStepsStayInOneShell) {
  set_gg({0.0, 1.0, 1.0 + 0.6e-8, 1.0 + 1.2e-8, 1.0 + 1.8e-8, 1.5, 1.5, 2.0});
  gvect::gshells(false);
  EXPECT_EQ(gvect::ngl, 4);
  const std::vector<int> shell_of = {1, 2, 2, 2, 2, 3, 3, 4};
  for (int n = 1; n <= gvect::ngm; ++n) EXPECT_EQ(gvect::igtongl(n), shell_of[n - 1]);
  const std::vector<double> first = {0.0, 1.0, 1.5, 2.0};
  for (int s = 1; s <= gvect::ngl; ++s) EXPECT_EQ(gvect::gshell_sq(s), first[s - 1]);
  EXPECT_NE(gvect::gshell_sq.data(), gvect::gg.data());
  // A process without vectors has no shells.
  set_gg({});
  gvect::gshells(false);
  EXPECT_EQ(gvect::ngl, 0);
}

// g2kin is |G|^2 without the step, and |G|^2 + (qcutz/tpiba2)(1 + erf((tpiba2 |G|^2 - ecfixed)
// / q2sigma)) with it.
TEST(Gvecw, KineticFactors) {
  gvecw::deallocate_gvecw();
  gvecw::ngw = 4;
  gvecw::g2kin.allocate(4);
  const std::vector<double> sq = {0.0, 0.5, 2.0, 7.5};
  fview<const double, 1> squares(sq.data(), 4);
  const double tpiba2 = 1.7;
  gvecw::qcutz = 0.0;
  gvecw::g2kin_init(squares, tpiba2);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(gvecw::g2kin(n), sq[n - 1]);
  gvecw::qcutz = 150.0;
  gvecw::ecfixed = 3.0;
  gvecw::q2sigma = 2.0;
  gvecw::g2kin_init(squares, tpiba2);
  for (int n = 1; n <= 4; ++n)
    EXPECT_NEAR(gvecw::g2kin(n),
                sq[n - 1] + 150.0 / tpiba2 * (1 + std::erf((tpiba2 * sq[n - 1] - 3.0) / 2.0)),
                1e-12);
  // A zero width is a sharp step at ecfixed, its middle on the step.
  gvecw::q2sigma = 0.0;
  gvecw::g2kin_init(squares, tpiba2);
  for (int n = 1; n <= 4; ++n)
    EXPECT_NEAR(gvecw::g2kin(n), sq[n - 1] + (tpiba2 * sq[n - 1] > 3.0 ? 2 * 150.0 / tpiba2 : 0.0),
                1e-12);
  gvecw::ecfixed = 0.0;
  gvecw::g2kin_init(squares, tpiba2);
  EXPECT_NEAR(gvecw::g2kin(1), 150.0 / tpiba2, 1e-12);
  gvecw::qcutz = 0.0;
  gvecw::ngw = 5;
  EXPECT_EQ(handled_stop_of([&] { gvecw::g2kin_init(squares, tpiba2); }).message,
            "arrays shorter than ngw");
  gvecw::deallocate_gvecw();
  EXPECT_FALSE(gvecw::g2kin.allocated());
}

// The clean-up frees what is allocated, skips the rest, and leaves no view on a freed gg.
TEST(Gvect, DeallocationFreesEverything) {
  set_gg({0.0, 1.0});
  gvect::mill.allocate(3, 2);
  gvect::eigts1.allocate({-2, 2}, 3);
  gvect::gshells(true);
  gvect::deallocate_gvect();
  EXPECT_FALSE(gvect::gg.allocated());
  EXPECT_FALSE(gvect::mill.allocated());
  EXPECT_FALSE(gvect::eigts1.allocated());
  EXPECT_FALSE(gvect::igtongl.allocated());
  EXPECT_EQ(gvect::gshell_sq.data(), nullptr);
  gvect::deallocate_gvect();  // nothing left: still fine
  gvecs::nls.allocate(3);
  gvecs::deallocate_gvecs();
  EXPECT_FALSE(gvecs::nls.allocated());

  using namespace wavefunctions_module;
  evc.allocate(4, 2);
  psic.allocate(8);
  cv0.allocate(2, 2);
  deallocate_wavefunctions();
  EXPECT_FALSE(evc.allocated() || psic.allocated() || cv0.allocated());
}

// The optional communicator and sort switch come together.
TEST(Ggen, CommunicatorAndSortSwitchComeTogether) {
  farray<double, 2> at(3, 3), bg(3, 3);
  auto info = handled_stop_of([&] { ggen(false, at.view(), bg.view(), std::nullopt, true); });
  EXPECT_EQ(info.routine, "ggen");
  EXPECT_EQ(info.message, " wrong subroutine arguments, communicator is missing ");
  EXPECT_EQ(info.code, 1);
  info = handled_stop_of([&] { ggen(false, at.view(), bg.view(), MPI_COMM_WORLD); });
  EXPECT_EQ(info.message, " wrong subroutine arguments, parameter no_global_sort is missing ");
  EXPECT_EQ(info.code, 1);
}
