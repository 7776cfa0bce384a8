// Radial meshes: generation, check, copies, text transfer, and the radial Poisson solver against
// closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/file_units.hpp"
#include "pseudo/radial_grids.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using namespace sorvane::radial_grids;

namespace {

// Tests logarithmic radial meshes from generation through checking, copying and text transfer to
// their use in the Poisson solver. The fixture installs a handler that turns a fatal stop into an
// exception, which expect_fatal catches and compares by routine, message and code; TearDown takes
// the handler out again. Most tests start from silicon_mesh, whose 1141 points are the reference
// for the expected indices and radii. Meshes and their arrays count from 1, while the plain
// vectors given to the solver count from 0.
struct RadialGrids : testing::Test {
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override { set_fatal_stop_handler({}); }
};

// ADD_FAILURE records the missing stop without throwing, so the catch block is not entered by it.
// An exception of another type passes through and fails the calling test.
void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  try {
    f();
    ADD_FAILURE() << "no fatal stop, expected " << routine << ": " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

radial_grid_type silicon_mesh() {
  radial_grid_type g;
  // A variable and not a literal, because do_mesh takes xmin by reference and moves it when the
  // mesh is anchored at rmax.
  double xmin = -7.0;
  do_mesh(100.0, 14.0, xmin, 0.0125, 0, g);
  return g;
}

}  // namespace

TEST_F(RadialGrids, DoMeshGivesThePointsOfTheLogarithmicMesh) {
  radial_grid_type g = silicon_mesh();
  // (ln 1400 + 7) / 0.0125 + 1 = 1140.5..., truncated to 1140, made odd.
  EXPECT_EQ(g.mesh, 1141);
  EXPECT_EQ(g.r.size(), 1141u);
  EXPECT_DOUBLE_EQ(g.xmin, -7.0);
  EXPECT_DOUBLE_EQ(g.rmax, 100.0);
  EXPECT_DOUBLE_EQ(g.zmesh, 14.0);
  EXPECT_DOUBLE_EQ(g.dx, 0.0125);
  // Both ends, the second point and one near the middle; an index shifted by one would show as a
  // factor exp(0.0125) in r.
  for (int i : {1, 2, 570, 1141}) {
    const double r = std::exp(-7.0 + (i - 1) * 0.0125) / 14.0;
    EXPECT_DOUBLE_EQ(g.r(i), r);
    EXPECT_DOUBLE_EQ(g.rab(i), r * 0.0125);
    EXPECT_DOUBLE_EQ(g.r2(i), r * r);
    EXPECT_DOUBLE_EQ(g.sqr(i), std::sqrt(r));
    EXPECT_DOUBLE_EQ(g.inv_r(i), 1.0 / r);
    EXPECT_DOUBLE_EQ(g.inv_r2(i), 1.0 / (r * r));
    EXPECT_DOUBLE_EQ(g.inv_r3(i), 1.0 / (r * r * r));
  }
  EXPECT_NO_THROW(check_mesh(g));
}

// With the flag 1 the last point has to fall on rmax, so xmin gives way: xmin = ln(80 * 6) - (mesh
// - 1) dx. For 1055 points at dx = 0.0125 that is 6.1738 - 13.175 = -7.0012. The caller's variable
// and g.xmin must both carry the moved value.
TEST_F(RadialGrids, AnchoredMeshEndsAtRmaxAndMovesXmin) {
  for (double dx : {0.0125, 0.013, 0.02}) {
    radial_grid_type g;
    double xmin = -7.0;
    do_mesh(80.0, 6.0, xmin, dx, 1, g);
    EXPECT_EQ(g.mesh % 2, 1);
    EXPECT_NEAR(g.r(g.mesh), 80.0, 80.0 * 1e-14);
    EXPECT_NE(xmin, -7.0);
    EXPECT_DOUBLE_EQ(g.xmin, xmin);
    EXPECT_NEAR(g.r(1), std::exp(xmin) / 6.0, 1e-18);
  }
}

TEST_F(RadialGrids, SizeLimits) {
  radial_grid_type g;
  // The limit is inclusive: 3500 points are accepted and 3501 stop.
  EXPECT_NO_THROW(allocate_radial_grid(g, 3500));
  EXPECT_EQ(g.mesh, 3500);
  EXPECT_EQ(g.inv_r3.size(), 3500u);
  expect_fatal([&] { allocate_radial_grid(g, 3501); }, "allocate_radial_grid", "mesh>ndmx", 1);
  // With these values the formula asks for about 4103 points.
  double xmin = -9.0;
  // (ln(1000 * 100) + 9) / 0.005 + 1 > 3499.
  expect_fatal([&] { do_mesh(1000.0, 100.0, xmin, 0.005, 0, g); }, "do_mesh", "ndmx is too small",
               1);
}

TEST_F(RadialGrids, CheckMeshStopsAtTheFirstBadPoint) {
  struct bad_case {
    int which;  // 0 r2, 1 sqr, 2 rab
    int index;
    std::string message;
  };
  for (const bad_case& c :
       {bad_case{2, 7, " rab(i) is different "}, bad_case{0, 300, " r2(i) is different "},
        bad_case{1, 1141, " sqr(i) is different "}}) {
    radial_grid_type g;
    radial_grid_copy(silicon_mesh(), g);
    // A reference to the handle inside g, so the edits below land in the mesh that check_mesh
    // examines.
    shared_array<double, 1>& a = c.which == 0 ? g.r2 : c.which == 1 ? g.sqr : g.rab;
    a(c.index) *= 1.0 + 2.0e-8;
    // The neighbour is off by 1e-9 and must pass, while the 2e-8 error must be caught. For index
    // 1141 the neighbour is point 1140, so a tolerance that was too tight would report the wrong
    // index.
    a(c.index + (c.index < 1141 ? 1 : -1)) *= 1.0 + 1.0e-9;  // within the tolerance
    expect_fatal([&] { check_mesh(g); }, "check_mesh", c.message, c.index);
  }
  // A grid that was never allocated has a negative mesh and is refused before its arrays are
  // looked at.
  radial_grid_type g;
  expect_fatal([&] { check_mesh(g); }, "check_mesh", "grid%mesh < 0 ", 1);
}

TEST_F(RadialGrids, CopiesAndRelease) {
  radial_grid_type a = silicon_mesh();
  radial_grid_type shared = a;  // assignment shares the arrays
  EXPECT_TRUE(shared.r.shares(a.r));
  radial_grid_type deep;
  radial_grid_copy(a, deep);
  EXPECT_FALSE(deep.r.shares(a.r));
  // The sharing copy must see this write and the deep copy must keep the computed radius.
  a.r(5) = -1.0;
  EXPECT_EQ(shared.r(5), -1.0);
  EXPECT_DOUBLE_EQ(deep.r(5), std::exp(-7.0 + 4 * 0.0125) / 14.0);
  EXPECT_EQ(deep.mesh, 1141);
  EXPECT_DOUBLE_EQ(deep.rmax, 100.0);

  deallocate_radial_grid(a);
  EXPECT_EQ(a.mesh, -1);
  EXPECT_FALSE(a.r.allocated());
  EXPECT_FALSE(a.inv_r3.allocated());
  EXPECT_EQ(shared.r(5), -1.0);  // the other holder keeps its storage

  farray<radial_grid_type, 1> grids(2);
  grids(1) = silicon_mesh();
  allocate_radial_grid(grids(2), 10);
  deallocate_radial_grid(grids);
  // Releasing an array of grids leaves mesh at 0, whereas the single-grid release and nullify
  // leave -1.
  for (auto& g : grids) {
    EXPECT_EQ(g.mesh, 0);
    EXPECT_FALSE(g.rab.allocated());
  }
  nullify_radial_grid(grids(1));
  EXPECT_EQ(grids(1).mesh, -1);
}

TEST_F(RadialGrids, TextTransferRoundTrip) {
  radial_grid_type g = silicon_mesh();
  ASSERT_EQ(file_units::open(31, {.file = "grid.txt", .status = "replace"}), 0);
  write_grid_on_file(31, g);
  file_units::close(31);

  radial_grid_type back;
  // The reader fills arrays that already exist, so the grid must be allocated with enough room
  // first.
  allocate_radial_grid(back, g.mesh);
  ASSERT_EQ(file_units::open(31, {.file = "grid.txt", .status = "old"}), 0);
  read_grid_from_file(31, back);
  file_units::close(31);
  EXPECT_EQ(back.mesh, g.mesh);
  EXPECT_NEAR(back.dx, 0.0125, 1e-12);
  // Steps of 57 visit 21 points, including both ends, since 1 + 20 * 57 = 1141.
  for (int i = 1; i <= g.mesh; i += 57) {
    EXPECT_NEAR(back.r(i), g.r(i), 5e-10 * g.r(i));  // e20.10: 10 digits after "0."
    EXPECT_NEAR(back.sqr(i), g.sqr(i), 5e-10 * g.sqr(i));
    // The derived arrays must agree with the radii just read to full precision, beyond the ten
    // digits of the text.
    EXPECT_DOUBLE_EQ(back.rab(i), back.r(i) * back.dx);
    EXPECT_DOUBLE_EQ(back.inv_r2(i), 1.0 / back.r2(i));
    EXPECT_DOUBLE_EQ(back.inv_r3(i), 1.0 / std::pow(back.r(i), 3));
  }

  // A grid too small for the mesh in the file is refused, not overrun.
  radial_grid_type small;
  allocate_radial_grid(small, 100);
  ASSERT_EQ(file_units::open(31, {.file = "grid.txt", .status = "old"}), 0);
  expect_fatal([&] { read_grid_from_file(31, small); }, "read_grid_from_file",
               "mesh read does not fit the grid's arrays", 1);
  file_units::close(31);
}

TEST_F(RadialGrids, SeriesIsTheCubicThroughFourPoints) {
  const double r[] = {0.01, 0.013, 0.017, 0.022};
  const double b_true[] = {0.7, -1.3, 2.1, 5.5};
  double f[4], r2[2] = {r[0] * r[0], r[1] * r[1]}, b[4];
  for (int i = 0; i < 4; ++i)
    f[i] = b_true[0] + r[i] * (b_true[1] + r[i] * (b_true[2] + r[i] * b_true[3]));
  // The squares of the first two radii alone are passed, hence the view of length 2.
  series(fview<const double, 1>(f, 4), fview<const double, 1>(r, 4), fview<const double, 1>(r2, 2),
         fview<double, 1>(b, 4));
  // The tolerances loosen by a factor of 1000 per order because each higher coefficient divides
  // the rounding error by another radius difference, here 0.003 to 0.012.
  EXPECT_NEAR(b[0], b_true[0], 1e-12);
  EXPECT_NEAR(b[1], b_true[1], 1e-9);
  EXPECT_NEAR(b[2], b_true[2], 1e-6);
  EXPECT_NEAR(b[3], b_true[3], 1e-3);
}

// vh(r) = integral of f(r') r<^k / r>^(k+1) dr' for f = r^(k+2) exp(-r^2):
//   k = 0: sqrt(pi) erf(r) / (4 r)
//   k = 1: 3 sqrt(pi) erf(r) / (8 r^2) - 3 exp(-r^2) / (4 r)
//   k = 2: 15 sqrt(pi) erf(r) / (16 r^3) - exp(-r^2) (5/4 + 15 / (8 r^2))
TEST_F(RadialGrids, HartreeMatchesClosedForms) {
  const radial_grid_type g = silicon_mesh();
  const double sp = std::sqrt(std::numbers::pi);
  auto exact = [&](int k, double r) {
    const double e = std::exp(-r * r), erf = std::erf(r);
    if (k == 0) return sp * erf / (4 * r);
    if (k == 1) return 3 * sp * erf / (8 * r * r) - 3 * e / (4 * r);
    return 15 * sp * erf / (16 * r * r * r) - e * (1.25 + 15 / (8 * r * r));
  };
  for (int k = 0; k <= 2; ++k) {
    std::vector<double> f(g.mesh), vh(g.mesh);
    for (int i = 1; i <= g.mesh; ++i) f[i - 1] = std::pow(g.r(i), k + 2) * std::exp(-g.r2(i));
    // The second argument is the leading power of f at the origin. With nst = k + 2 the difference
    // nst - k - 1 is 1 for the three values of k, so the near-origin series is used.
    hartree(k, k + 2, g.mesh, g, fview<const double, 1>(f.data(), g.mesh),
            fview<double, 1>(vh.data(), g.mesh));
    double worst = 0.0;
    for (int i = 1; i <= g.mesh; ++i) {
      // The closed forms for k > 0 lose digits to cancellation close to the origin.
      if (k > 0 && g.r(i) < 0.02) continue;
      worst = std::max(worst, std::abs(vh[i - 1] - exact(k, g.r(i))));
    }
    EXPECT_LT(worst, 1e-8) << "k = " << k;
    // Beyond the charge the potential falls off as r^-(k+1), exactly so at the last point.
    const int m = g.mesh;
    EXPECT_NEAR(vh[m - 1] / vh[m - 2], std::pow(g.r(m - 1) / g.r(m), k + 1), 1e-14);
  }
}

TEST_F(RadialGrids, HartreeWithoutSeriesStart) {
  // nst - k - 1 = 3: no near-origin series. f = r^4 exp(-r^2), k = 0:
  // vh = 3 sqrt(pi) erf(r) / (8 r) - exp(-r^2) / 4.
  const radial_grid_type g = silicon_mesh();
  std::vector<double> f(g.mesh), vh(g.mesh);
  for (int i = 1; i <= g.mesh; ++i) f[i - 1] = std::pow(g.r(i), 4) * std::exp(-g.r2(i));
  hartree(0, 4, g.mesh, g, fview<const double, 1>(f.data(), g.mesh),
          fview<double, 1>(vh.data(), g.mesh));
  double worst = 0.0;
  for (int i = 1; i <= g.mesh; ++i) {
    const double r = g.r(i);
    const double v = 3 * std::sqrt(std::numbers::pi) * std::erf(r) / (8 * r) - std::exp(-r * r) / 4;
    worst = std::max(worst, std::abs(vh[i - 1] - v));
  }
  EXPECT_LT(worst, 1e-8);
}

TEST_F(RadialGrids, HartreeRefusesWhatItCannotSolve) {
  const radial_grid_type g = silicon_mesh();
  std::vector<double> f(g.mesh, 0.0), vh(g.mesh);
  auto call = [&](int k, int nst, int mesh) {
    hartree(k, nst, mesh, g, fview<const double, 1>(f.data(), g.mesh),
            fview<double, 1>(vh.data(), g.mesh));
  };
  {
    // A plain stop: the line on the report output, after five blanks, and no error report.
    capture_unit6 out;
    try {
      // Here nst - k - 1 = 2 - 1 - 1 = 0, which the solver refuses.
      call(1, 2, g.mesh);
      ADD_FAILURE() << "no stop";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.source, "stop");
      EXPECT_EQ(e.info.routine, "hartree");
    }
    EXPECT_EQ(out.text(), "     stop in \"hartree\": k=  1  nst=  2\n");
  }
  // A mesh of 1139 is still odd, so it is the disagreement with the grid's 1141 points that causes
  // the stop.
  expect_fatal([&] { call(0, 2, g.mesh - 2); }, "hartree", " grid dimension mismatch", 1);
}
