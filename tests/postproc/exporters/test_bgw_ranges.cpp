// The pieces of the matrix-element writer and of importria that need no saved run: the band
// ranges of the matrix elements and the inversion
// count of importria (operations set by hand: the symmetry finder keeps at most one inversion
// per cell, so two only come from a run built otherwise).
#include <gtest/gtest.h>

#include <string>

#include "../../support/fatal_capture.hpp"
#include "postproc/exporters/bgw_vxc.hpp"
#include "postproc/exporters/importria.hpp"
#include "structure/symm_base.hpp"

namespace {

using namespace sorvane;

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

TEST(BgwVxcRanges, Narrowed) {
  struct row {
    int nmin, nmax, nbnd;
    int want_min, want_max, count;
  };
  const row table[] = {
      {0, 0, 8, 1, 0, 0},    // the defaults: empty
      {1, 8, 8, 1, 8, 8},    // all bands
      {2, 12, 8, 2, 8, 7},   // nmax cut to the bands
      {-3, 4, 8, 1, 4, 4},   // nmin below 1 becomes 1
      {0, -2, 8, 1, -2, 0},  // nmin 0 above nmax: empty, no stop
      {3, 3, 8, 3, 3, 1},    // one band
      {8, 9, 8, 8, 8, 1},    // the last band
      {9, 12, 8, 9, 8, 0},   // above the bands: cut, empty
      {10, 10, 8, 10, 8, 0},
  };
  for (const row& r : table) {
    int nmin = r.nmin, nmax = r.nmax;
    const int n = bgw::narrow_band_range("write_vxc_g", "diag", nmin, nmax, r.nbnd);
    EXPECT_EQ(nmin, r.want_min) << r.nmin << " " << r.nmax;
    EXPECT_EQ(nmax, r.want_max) << r.nmin << " " << r.nmax;
    EXPECT_EQ(n, r.count) << r.nmin << " " << r.nmax;
  }
}

TEST(BgwVxcRanges, ReversedStops) {
  struct row {
    const char* routine;
    const char* which;
    int nmin, nmax;
    const char* message;
  };
  const row table[] = {
      {"write_vxc_r", "diag", 5, 3, "diag_nmin > diag_nmax"},
      {"write_vxc_g", "offdiag", 4, 2, "offdiag_nmin > offdiag_nmax"},
  };
  for (const row& r : table) {
    int nmin = r.nmin, nmax = r.nmax;
    const auto info = stop_of([&] { bgw::narrow_band_range(r.routine, r.which, nmin, nmax, 8); });
    EXPECT_EQ(info.routine, r.routine);
    EXPECT_EQ(info.message, r.message);
    EXPECT_EQ(info.code, r.nmin);
  }
}

TEST(ImportriaInversion, TwoAreFatal) {
  namespace sb = symm_base;
  const auto set = [](int k, int sign) {
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) sb::s(i, j, k) = i == j ? sign : 0;
  };
  // identity, inversion, a rotation with -1 on the diagonal (not an inversion), inversion again
  set(1, 1), set(2, -1), set(4, -1);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) sb::s(i, j, 3) = i == j ? -1 : 0;
  sb::s(3, 3, 3) = 1;
  for (const int nsym : {1, 2, 3}) {
    sb::nsym = nsym;
    for (const int flavour : {1, 2})
      EXPECT_EQ(stop_or_none([&] { importria::check_inversion(flavour); }).message, "")
          << nsym << " operations";
  }
  sb::nsym = 4;
  const auto info = stop_of([] { importria::check_inversion(2); });
  EXPECT_EQ(info.routine, "check_inversion");
  EXPECT_EQ(info.message, "More than one inversion symmetry operation is present.");
  EXPECT_EQ(info.code, 2);
  sb::nsym = 1;
}

}  // namespace
