// Plots by B-spline interpolation of the band-limited field on its 24^3 grid: exact at the grid
// nodes, close to the formula between them, periodic; progress lines; layouts through the
// independent reader; the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "fft/fft_base.hpp"
#include "platform/file_units.hpp"
#include "postproc/plots/bspline_plots.hpp"
#include "structure/cell_base.hpp"
#include "tests/postproc/band_limited_field.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/plot_reader.hpp"

using namespace sorvane;
using span3 = std::span<const double, 3>;

namespace {
// Registered while the program's statics are initialised, so it is in place before a test runs.
// GoogleTest owns the environment afterwards, so the pointer must not be deleted. The Refusals
// test relies on it together with stop_of, which hands back the routine, message and code of a
// stop.
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);
constexpr int plot_unit = 1;
constexpr int n = 24;

// Building one overwrites the global grid sizes and cell vectors, and nothing restores them, so
// each test constructs its own before calling a plot routine. Those routines are not passed the
// grid sizes and must get them from this shared state.
struct bspline_setup {
  band_limited_field f;
  std::vector<double> rho;
  farray<double, 2> tau{3, 1};
  std::vector<std::string> atm = {"Si "};
  std::vector<int> ityp = {1};
  bspline_setup() {
    auto& g = fft_base::dfft_dense;
    g.nr1 = g.nr2 = g.nr3 = n;
    // Axes 1 and 3 are padded to 25 and 26 while the grid stays 24, so code that strides by nr1
    // instead of nr1x picks up wrong nodes.
    g.nr1x = n + 1;
    g.nr2x = n;
    g.nr3x = n + 2;
    cell_base::at = f.at;
    cell_base::bg = f.bg;
    // The six extents must equal those stored in the globals above, or rho would be read with
    // another layout than it was filled with.
    rho = f.grid(n, n, n, n + 1, n, n + 2);
  }
  // Crystal to Cartesian: the cell vectors are the columns of at, whose indices start at 1, so
  // cart(1, 0, 0) is the first cell vector.
  std::array<double, 3> cart(double c1, double c2, double c3) const {
    std::array<double, 3> r{};
    for (int x = 0; x < 3; ++x)
      r[x] = c1 * f.at(x + 1, 1) + c2 * f.at(x + 1, 2) + c3 * f.at(x + 1, 3);
    return r;
  }
};

// "replace" lets the loops below reuse one file name without reading an earlier round's data.
// ASSERT_EQ needs a void function, and on failure it leaves only this helper, not the calling
// test.
void open_plot(const std::string& name) {
  file_units::open_spec s;
  s.file = name;
  s.status = "replace";
  s.form = "formatted";
  ASSERT_EQ(file_units::open(plot_unit, s), 0);
}

int count(const std::string& text, const std::string& what) {
  int c = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++c;
  return c;
}
}  // namespace

TEST(BsplinePlots, ExactAtNodesCloseBetweenAndPeriodic) {
  bspline_setup b;
  std::mt19937 gen(5);
  // The range reaches outside the cell on both sides: -30/24 = -1.25 and 53/24 = 2.21, so nodes
  // have to be folded back as well.
  std::uniform_int_distribution<int> node(-30, 53);
  std::uniform_real_distribution<double> u(-1.3, 2.2);
  const int m = 60;
  // Three groups of 60 share the array: nodes from 0, free points from 60, and from 120 the free
  // points moved by whole cells. Point 60 + p therefore pairs with 120 + p.
  farray<double, 2> pts(3, 3 * m);
  std::vector<std::array<double, 3>> crys(3 * m);
  for (int p = 0; p < m; ++p) {
    crys[p] = {node(gen) / double(n), node(gen) / double(n), node(gen) / double(n)};  // grid nodes
    crys[m + p] = {u(gen), u(gen), u(gen)};                                           // anywhere
    crys[2 * m + p] = {crys[m + p][0] + 1, crys[m + p][1] - 2, crys[m + p][2] + 1};   // translates
  }
  for (int p = 0; p < 3 * m; ++p) {
    const auto r = b.cart(crys[p][0], crys[p][1], crys[p][2]);
    for (int x = 0; x < 3; ++x) pts(x + 1, p + 1) = r[x];
  }
  // Kept from before the call, because bspline_interpolation leaves pts holding coordinates in [0,
  // 1), as checked below, while the formula is evaluated at the Cartesian ones.
  const farray<double, 2> cartesian = pts;
  std::vector<double> v(3 * m);
  capture_unit6 cap;
  bspline_interpolation(3 * m, pts.view(), b.rho, v);
  double worst = 0;
  for (int p = 0; p < m; ++p) {
    EXPECT_NEAR(v[p], b.f(&cartesian(1, p + 1)), 1e-12) << p;
    worst = std::max(worst, std::abs(v[m + p] - b.f(&cartesian(1, m + p + 1))));
    EXPECT_NEAR(v[2 * m + p], v[m + p], 1e-13);
    for (int x = 1; x <= 3; ++x) {
      EXPECT_GE(pts(x, m + p + 1), 0.0);
      EXPECT_LT(pts(x, m + p + 1), 1.0);
    }
  }
  // worst is the largest error over the free points, so the lower bound below asks only that at
  // least one of them differs from the formula.
  EXPECT_LT(worst, 1e-4);
  EXPECT_GT(worst, 1e-9);  // between the nodes it is an interpolation, not the formula
  // Points on cell faces (crystal coordinates 1 and -1) take the value of the opposite face.
  farray<double, 2> face(3, 2);
  // The two points differ by whole cell vectors. Since 0.5 is node 12 of 24, r0 is itself a grid
  // node, which is why its value can be held to 1e-12.
  const auto r = b.cart(1.0, 0.5, -1.0), r0 = b.cart(0.0, 0.5, 0.0);
  for (int x = 0; x < 3; ++x) {
    face(x + 1, 1) = r[x];
    face(x + 1, 2) = r0[x];
  }
  std::vector<double> fv(2);
  bspline_interpolation(2, face.view(), b.rho, fv);
  EXPECT_NEAR(fv[0], fv[1], 1e-12);
  EXPECT_NEAR(fv[1], b.f(r0.data()), 1e-12);
}

TEST(BsplinePlots, LinesWithTheirProgressLines) {
  bspline_setup b;
  // e has unit length (0.36 + 0.64 = 1), so the distance printed in the file can be multiplied by
  // it directly to recover the point.
  const double x0[3] = {0.1, -0.3, 0.45}, e[3] = {0.0, 0.6, 0.8};
  struct row {
    int nx, lines;
  };
  // Short lines report once, at 100%; 200 and 300 points are both held to 100 reports, one for
  // every 2 or 3 points on average.
  for (const row r : {row{7, 1}, row{200, 100}, row{300, 100}, row{1, 1}}) {
    SCOPED_TRACE(r.nx);
    capture_unit6 cap;
    open_plot("line.dat");
    plot_1d_bspline(r.nx, 1.3, span3(x0, 3), span3(e, 3), b.rho, b.f.alat, 1, plot_unit);
    file_units::close(plot_unit);
    const std::string out = cap.text();
    EXPECT_EQ(count(out, "     Interpolation by B-splines\n"), 1);
    EXPECT_EQ(count(out, "% done..."), r.lines);
    EXPECT_NE(out.find("    100% done...\n"), std::string::npos);
    if (r.nx == 200) {
      // The six leading blanks matter: without them the search would also match 11% or 21%.
      EXPECT_NE(out.find("      1% done...\n"), std::string::npos);
    }
    if (r.nx == 300) {
      EXPECT_NE(out.find("      3% done...\n"), std::string::npos);
    }
    EXPECT_NE(out.find("     Min, Max charge: "), std::string::npos);
    const auto lines = split_lines(slurp("line.dat"));
    ASSERT_EQ(lines.size(), std::size_t(r.nx));
    for (const auto& l : lines) {
      std::istringstream ss(l);
      double d, v;
      ss >> d >> v;
      // The point is rebuilt from the printed distance, so a wrong distance column fails here just
      // as a wrong value does.
      EXPECT_NEAR(v, b.f.at_point(x0[0] + d * e[0], x0[1] + d * e[1], x0[2] + d * e[2]), 1e-4);
    }
    // With one point, nx - 1 is 0 and there is no spacing to compute; the distance must still
    // print as zero.
    if (r.nx == 1) {
      EXPECT_EQ(lines[0].substr(0, 20), "        0.0000000000");
    }
  }
}

TEST(BsplinePlots, PlanesAndTheirLayouts) {
  bspline_setup b;
  const double x0[3] = {-0.2, 0.1, 0.3}, e1[3] = {0.8, 0.6, 0.0}, e2[3] = {0.0, 0.0, 1.0};
  const int nx = 6, ny = 5;
  for (int layout : {0, 3}) {
    capture_unit6 cap;
    open_plot("plane.dat");
    plot_2d_bspline(nx, ny, 1.1, 0.7, span3(x0, 3), span3(e1, 3), span3(e2, 3), b.rho, b.f.alat,
                    b.f.at.view(), 1, b.tau.view(), b.atm, b.ityp, layout, plot_unit);
    file_units::close(plot_unit);
    if (layout == 0) {
      const plot_facts p = read_plot_file("blocks", "plane.dat");
      ASSERT_EQ(p.all("block").size(), std::size_t(nx));
      const auto rows = p.all("row");
      // One block per i with j running fastest. For i = 2, j = 3 the row is 2 * 5 + 3 = 13, at s =
      // 1.1 * 2/5 = 0.44 and t = 0.7 * 3/4 = 0.525.
      for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j) {
          const double s = 1.1 * i / (nx - 1), t = 0.7 * j / (ny - 1);
          EXPECT_NEAR(std::stod(rows[i * ny + j][0]),
                      b.f.at_point(x0[0] + s * e1[0] + t * e2[0], x0[1] + s * e1[1] + t * e2[1],
                                   x0[2] + s * e1[2] + t * e2[2]),
                      1e-4);
        }
    } else {
      const plot_facts x = read_plot_file("xsf", "plane.dat");
      // Dividing the XSF coordinates by this brings them back to the units at_point takes.
      const double angs = b.f.alat * 0.52917720859;
      const auto pts = x.all("point");
      ASSERT_EQ(pts.size(), std::size_t(nx * ny));
      // Each value is compared at the coordinates declared beside it, so this checks the declared
      // geometry but not the order of the points.
      for (const auto& q : pts)
        EXPECT_NEAR(
            std::stod(q[5]),
            b.f.at_point(std::stod(q[2]) / angs, std::stod(q[3]) / angs, std::stod(q[4]) / angs),
            1e-4);
    }
  }
}

TEST(BsplinePlots, ASinglePointAlongAnEdgeIsTheStartPoint) {
  bspline_setup b;
  const double x0[3] = {0.3, 0.2, -0.1}, e1[3] = {1, 0, 0}, e2[3] = {0, 0.6, 0.8};
  capture_unit6 cap;
  open_plot("one.dat");
  // nx = 1 makes nx - 1 zero along e1; the length 0.9 must then have no effect and the three rows
  // stay on the line through x0.
  plot_2d_bspline(1, 3, 0.9, 0.5, span3(x0, 3), span3(e1, 3), span3(e2, 3), b.rho, b.f.alat,
                  b.f.at.view(), 1, b.tau.view(), b.atm, b.ityp, 0, plot_unit);
  file_units::close(plot_unit);
  const plot_facts p = read_plot_file("blocks", "one.dat");
  ASSERT_EQ(p.all("block").size(), 1u);
  const auto rows = p.all("row");
  ASSERT_EQ(rows.size(), 3u);
  for (int j = 0; j < 3; ++j) {
    // The divisor 2 is ny - 1, giving t = 0, 0.25 and 0.5.
    const double t = 0.5 * j / 2;
    EXPECT_NEAR(std::stod(rows[j][0]), b.f.at_point(x0[0], x0[1] + t * e2[1], x0[2] + t * e2[2]),
                1e-4);
  }
}

TEST(BsplinePlots, BoxesDeclareTheSpacingOfTheirPoints) {
  bspline_setup b;
  const double angs = b.f.alat * 0.52917720859;
  struct row {
    const char* what;
    bool along_cell;
    int layout;
  };
  for (const row r : {row{"skewed box as cube", false, 6}, row{"the cell as XSF", true, 3},
                      row{"the cell as cube", true, 6}}) {
    SCOPED_TRACE(r.what);
    double e[3][3], m[3];
    double x0[3] = {0.05, -0.1, 0.2};
    const int cnt[3] = {7, 6, 5};
    for (int a = 0; a < 3; ++a) {
      double len = 0;
      for (int x = 0; x < 3; ++x) len += b.f.at(x + 1, a + 1) * b.f.at(x + 1, a + 1);
      len = std::sqrt(len);
      // Along the cell, the edges are normalised cell vectors with their lengths in m, so the box
      // is the full cell. Otherwise the edges are the Cartesian axes with lengths 0.6, 0.7 and
      // 0.8.
      for (int x = 0; x < 3; ++x)
        e[a][x] = r.along_cell ? b.f.at(x + 1, a + 1) / len : (a == x ? 1.0 : 0.0);
      m[a] = r.along_cell ? len : 0.6 + 0.1 * a;
    }
    capture_unit6 cap;
    open_plot("box.out");
    // An arbitrary marker: the check after the call shows that plot_3d_bspline leaves total
    // untouched here.
    double total = 123.0;
    plot_3d_bspline(b.f.alat, b.f.at.view(), 1, b.tau.view(), b.atm, b.ityp, b.rho, cnt[0], cnt[1],
                    cnt[2], m[0], m[1], m[2], span3(x0, 3), span3(e[0], 3), span3(e[1], 3),
                    span3(e[2], 3), r.layout, plot_unit, total);
    file_units::close(plot_unit);
    EXPECT_EQ(total, 123.0);
    EXPECT_NE(cap.text().find("Interpolation by B-splines"), std::string::npos);
    // The same points through the point evaluation.
    const int np = cnt[0] * cnt[1] * cnt[2];
    farray<double, 2> pts(3, np);
    int p = 1;
    // Axis 1 runs fastest, so point (i, j, l) lands in direct[i + 7 * (j + 6 * l)]; (2, 1, 3)
    // gives 135, which is column 136 of pts.
    for (int l = 0; l < cnt[2]; ++l)
      for (int j = 0; j < cnt[1]; ++j)
        for (int i = 0; i < cnt[0]; ++i, ++p)
          for (int x = 0; x < 3; ++x)
            pts(x + 1, p) = x0[x] + m[0] * e[0][x] * i / (cnt[0] - 1) +
                            m[1] * e[1][x] * j / (cnt[1] - 1) + m[2] * e[2][x] * l / (cnt[2] - 1);
    std::vector<double> direct(np);
    bspline_interpolation(np, pts.view(), b.rho, direct);
    const bool cube = r.layout == 6;
    const plot_facts f = read_plot_file(cube ? "cube" : "xsf", "box.out");
    const auto points = f.all("point");
    ASSERT_EQ(points.size(), std::size_t(np));
    const double unit = cube ? b.f.alat : angs;
    // Column where the coordinates start in a point record; the value follows three columns later.
    const std::size_t c = cube ? 0 : 3;
    for (std::size_t q = 0; q < points.size(); ++q) {
      const auto& pt = points[q];
      const double x = std::stod(pt[c]) / unit, y = std::stod(pt[c + 1]) / unit,
                   z = std::stod(pt[c + 2]) / unit;
      EXPECT_NEAR(std::stod(pt[c + 3]), b.f.at_point(x, y, z), 2e-4) << q;
      // The cube lists axis 3 fastest, XSF axis 1.
      const int i = cube ? int(q / (cnt[1] * cnt[2])) : int(q % cnt[0]);
      // For q = 33 the cube order gives (i, j, l) = (1, 0, 3), from 1 * 30 + 0 * 5 + 3, and the
      // XSF order gives (5, 4, 0), from 5 + 7 * 4.
      const int j = cube ? int(q / cnt[2] % cnt[1]) : int(q / cnt[0] % cnt[1]);
      const int l = cube ? int(q % cnt[2]) : int(q / (cnt[0] * cnt[1]));
      EXPECT_NEAR(
          std::stod(pt[c + 3]), direct[i + cnt[0] * (j + cnt[1] * l)],
          5e-5 * std::max(1.0, std::abs(direct[i + cnt[0] * (j + cnt[1] * l)])));  // five digits
    }
    // The far corner is declared where its value was taken.
    const auto& last = points.back();
    // The last record is (6, 5, 4) in either order, so all three fractions are 1 and the full
    // edges add up.
    for (int x = 0; x < 3; ++x)
      EXPECT_NEAR(std::stod(last[c + x]) / unit,
                  x0[x] + m[0] * e[0][x] + m[1] * e[1][x] + m[2] * e[2][x], 1e-5);
  }
}

TEST(BsplinePlots, Refusals) {
  bspline_setup b;
  const double x0[3] = {0, 0, 0}, e1[3] = {1, 0, 0}, e2[3] = {0, 1, 0};
  {
    capture_unit6 cap;
    // No file is opened first: the refusal must come before any output, which the missing banner
    // confirms.
    const auto s = stop_of([&] {
      plot_1d_bspline(10, 1.0, span3(x0, 3), span3(e1, 3), b.rho, b.f.alat, 0, plot_unit);
    });
    EXPECT_EQ(s.routine, "plot_1d_bsplint");
    EXPECT_EQ(s.message, "spherical average incompatible with B-splines");
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(cap.text().find("Interpolation by B-splines"), std::string::npos);
  }
  capture_unit6 cap;
  const auto s = stop_of([&] {
    plot_2d_bspline(4, 3, 1.0, 1.0, span3(x0, 3), span3(e1, 3), span3(e2, 3), b.rho, b.f.alat,
                    b.f.at.view(), 1, b.tau.view(), b.atm, b.ityp, 4, plot_unit);
  });
  EXPECT_EQ(s.routine, "plot_2d");
  EXPECT_EQ(s.message, "wrong output_format");
  EXPECT_NE(cap.text().find("100% done..."), std::string::npos);  // after the interpolation
  {
    // A box along the cell vectors whose origin is not a number fails in the point evaluation.
    double e[3][3], m[3];
    for (int a = 0; a < 3; ++a) {
      double len = 0;
      for (int x = 0; x < 3; ++x) len += b.f.at(x + 1, a + 1) * b.f.at(x + 1, a + 1);
      m[a] = std::sqrt(len);
      for (int x = 0; x < 3; ++x) e[a][x] = b.f.at(x + 1, a + 1) / m[a];
    }
    // Folding by whole cells cannot bring a NaN into [0, 1), whereas a finite origin outside the
    // cell would simply be mapped back.
    const double nan_x0[3] = {std::numeric_limits<double>::quiet_NaN(), 0, 0};
    capture_unit6 cap3;
    double total = 0.0;
    const auto s3 = stop_of([&] {
      plot_3d_bspline(b.f.alat, b.f.at.view(), 1, b.tau.view(), b.atm, b.ityp, b.rho, 3, 3, 3, m[0],
                      m[1], m[2], span3(nan_x0, 3), span3(e[0], 3), span3(e[1], 3), span3(e[2], 3),
                      3, plot_unit, total);
    });
    EXPECT_EQ(s3.routine, "bspline_interpolation");
    EXPECT_EQ(s3.message, "error in dbs3vl");
    EXPECT_NE(cap3.text().find("BSPLINE ERROR MESSAGE:"), std::string::npos);
  }
}
