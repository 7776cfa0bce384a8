// The contouring of densdraw: segments of single triangles against linear interpolation, the
// polylines of findcontours against the circles of exp(-r^2), hatching, the fills of conrec at
// a level met exactly, and the line-contour page.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "platform/file_units.hpp"
#include "postproc/utilities/contour.hpp"
#include "postproc/utilities/density_page.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::densdraw;

namespace {
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

std::vector<double> axis(int n, double h) {
  std::vector<double> v(n + 1);
  for (int i = 0; i <= n; ++i) v[i] = i * h;
  return v;
}

grid sample(int n, double h, double cx, double cy) {
  grid d({0, n}, {0, n});
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      d(i, j) = std::exp(-(std::pow(i * h - cx, 2) + std::pow(j * h - cy, 2)));
  return d;
}

int open_page(const std::string& name) {
  file_units::open_spec s;
  s.file = name;
  s.status = "replace";
  EXPECT_EQ(file_units::open(40, s), 0);
  return 40;
}

std::vector<std::string> lines_of(const std::string& name) {
  std::ifstream f(name);
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

std::vector<double> numbers(const std::string& line) {
  std::vector<double> v;
  std::istringstream is(line);
  for (double x; is >> x;) v.push_back(x);
  return v;
}
}  // namespace

// Every segment found in a triangle joins two points of its sides at which the linear
// interpolation of the vertex values equals the level (random cells and levels, levels at
// vertex values included).
TEST(PlotContours, TriangleSegmentsLieOnTheLevel) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> pick(0, 4);
  const std::vector<double> x{0.0, 1.5}, y{0.0, 0.8};
  int found_count = 0;
  for (int trial = 0; trial < 400; ++trial) {
    grid d({0, 1}, {0, 1});
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= 1; ++i) d(i, j) = pick(gen);  // small integers: many exact ties
    const double zk = pick(gen) + (trial % 3 == 0 ? 0.5 : 0.0);
    const double px[5] = {0.75, 0.0, 1.5, 1.5, 0.0}, py[5] = {0.4, 0.0, 0.0, 0.8, 0.8};
    const double val[5] = {0.25 * (d(0, 0) + d(1, 0) + d(1, 1) + d(0, 1)), d(0, 0), d(1, 0),
                           d(1, 1), d(0, 1)};
    for (int m = 1; m <= 4; ++m) {
      std::array<double, 4> s{};
      if (!triangle(d, x, y, zk, 0, 0, m, s)) continue;
      ++found_count;
      const int v[3] = {m, 0, m % 4 + 1};
      for (int e = 0; e < 2; ++e) {
        const double qx = s[2 * e], qy = s[2 * e + 1];
        // On some side a-b of the triangle, at parameter t, with the interpolated value zk.
        bool on = false;
        for (int a = 0; a < 3 && !on; ++a) {
          const int p = v[a], q = v[(a + 1) % 3];
          const double dx = px[q] - px[p], dy = py[q] - py[p];
          const double t = std::abs(dx) > std::abs(dy) ? (qx - px[p]) / dx : (qy - py[p]) / dy;
          if (t < -1e-12 || t > 1 + 1e-12) continue;
          if (std::abs(px[p] + t * dx - qx) > 1e-12 || std::abs(py[p] + t * dy - qy) > 1e-12)
            continue;
          on = std::abs(val[p] + t * (val[q] - val[p]) - zk) < 1e-12;
        }
        EXPECT_TRUE(on) << "trial " << trial << " triangle " << m << " point " << qx << " " << qy;
      }
    }
  }
  EXPECT_GT(found_count, 200);
}

// A cell whose corners all equal the level: each triangle gives its cell edge (corner m+1 to m).
TEST(PlotContours, CellOnTheLevelGivesItsEdges) {
  grid d({0, 1}, {0, 1});
  d.fill(2.0);
  const std::vector<double> x{0.0, 1.0}, y{0.0, 2.0};
  const double cx[5] = {0, 0, 1, 1, 0}, cy[5] = {0, 0, 0, 2, 2};
  for (int m = 1; m <= 4; ++m) {
    std::array<double, 4> s{};
    ASSERT_TRUE(triangle(d, x, y, 2.0, 0, 0, m, s));
    const int b = m % 4 + 1;
    EXPECT_EQ(s, (std::array<double, 4>{cx[b], cy[b], cx[m], cy[m]})) << m;
  }
  std::array<double, 4> s{};
  EXPECT_FALSE(triangle(d, x, y, 2.5, 0, 0, 1, s));
}

// The conrec page of that cell at its level: painted with the band below, the four edges drawn,
// nothing painted above; the legend of one level has two boxes.
TEST(PlotContours, ConrecAtALevelMetExactly) {
  grid d({0, 1}, {0, 1});
  d.fill(2.0);
  const int u = open_page("exact.ps");
  conrec(u, 1, 1, {0.0, 1.0}, {0.0, 1.0}, d, 1, {2.0});
  file_units::close(u);
  const auto page = lines_of("exact.ps");
  std::vector<std::string> cells;
  bool after = false;
  for (const auto& l : page) {
    if (l == "% End of Color Code")
      after = true;
    else if (after)
      cells.push_back(l);
  }
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[0], "   0.0   0.0  28.5   0.0  28.5  28.5   0.0  28.5 s0 ");
  EXPECT_EQ(cells[1], "  28.5   0.0   0.0   0.0 p");
  EXPECT_EQ(cells[2], "  28.5  28.5  28.5   0.0 p");
  EXPECT_EQ(cells[3], "   0.0  28.5  28.5  28.5 p");
  EXPECT_EQ(cells[4], "   0.0   0.0   0.0  28.5 p");
  int texts = 0;
  for (const auto& l : page) texts += l == "(z<2.00000) show" || l == "(z>2.00000) show";
  EXPECT_EQ(texts, 2);
}

// Levels out of order stop after the legend.
TEST(PlotContours, LevelsOutOfOrderStop) {
  const grid d = sample(4, 0.25, 0.5, 0.5);
  const int u = open_page("order.ps");
  try {
    conrec(u, 4, 4, axis(4, 1.0), axis(4, 1.0), d, 3, {0.2, 0.5, 0.5});
    FAIL() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.message, "zk order");
  }
  file_units::close(u);
  const auto page = lines_of("order.ps");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page.back(), "% End of Color Code");
}

// Hatching of a 1 cm square: 5 pairs of lines 0.2 cm apart, clipped to the square.
TEST(PlotContours, HatchOfASquare) {
  const int u = open_page("hatch.ps");
  hatch(u, 1.0, 2.0, 3.0, 4.0);
  file_units::close(u);
  const auto page = lines_of("hatch.ps");
  std::vector<std::vector<double>> seg;
  for (const auto& l : page)
    if (l.size() > 2 && l.substr(l.size() - 2) == " p")
      seg.push_back(numbers(l.substr(0, l.size() - 2)));
  ASSERT_EQ(seg.size(), 10u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(seg[2 * i][0], (1.0 + 0.2 * i) * cm, 0.05);
    EXPECT_NEAR(seg[2 * i][1], 3.0 * cm, 0.05);
    EXPECT_NEAR(seg[2 * i + 1][0], 1.0 * cm, 0.05);
    EXPECT_NEAR(seg[2 * i + 1][1], (3.0 + 0.2 * i) * cm, 0.05);
    // At 45 degrees.
    EXPECT_NEAR(seg[2 * i][2] - seg[2 * i][0], seg[2 * i][3] - seg[2 * i][1], 0.15);
  }
  EXPECT_EQ(page.front(), "% Beginning of hatching");
  EXPECT_EQ(page.back(), "% End of hatching");
}

// The closed contours of exp(-r^2) lie on the circles r = sqrt(-ln z) within one grid step;
// centred off the grid, the contour is open and runs from boundary to boundary.
TEST(PlotContours, FindcontoursTracesCircles) {
  const int n = 40;
  const double h = 0.1;
  const std::vector<double> x = axis(n, h), y = axis(n, h);
  struct case_t {
    double cx, cy, z;
    bool closed;
  };
  const case_t cases[] = {{2.0, 2.0, 0.2, true},    {2.0, 2.0, 0.5, true},  {2.0, 2.0, 0.9, true},
                          {1.93, 2.07, 0.35, true}, {0.0, 0.0, 0.5, false}, {4.0, 1.7, 0.3, false}};
  for (const case_t& c : cases) {
    const grid d = sample(n, h, c.cx, c.cy);
    const auto contours = findcontours(d, n, n, x, y, c.z, 500, 100);
    ASSERT_EQ(contours.size(), 1u) << c.cx << " " << c.z;
    const polyline& p = contours[0];
    const double r = std::sqrt(-std::log(c.z));
    EXPECT_GT(p.size(), 8u);
    for (const auto& q : p) EXPECT_NEAR(std::hypot(q[0] - c.cx, q[1] - c.cy), r, h);
    const bool closes =
        std::abs(p.front()[0] - p.back()[0]) < 1e-9 && std::abs(p.front()[1] - p.back()[1]) < 1e-9;
    EXPECT_EQ(closes, c.closed) << c.cx << " " << c.z;
    if (!c.closed) {
      auto on_edge = [&](const std::array<double, 2>& q) {
        return std::abs(q[0]) < 1e-9 || std::abs(q[0] - 4.0) < 1e-9 || std::abs(q[1]) < 1e-9 ||
               std::abs(q[1] - 4.0) < 1e-9;
      };
      EXPECT_TRUE(on_edge(p.front()) && on_edge(p.back()));
    }
    // Consecutive points are neighbours: no jump across the plane.
    for (std::size_t i = 1; i < p.size(); ++i)
      EXPECT_LT(std::hypot(p[i][0] - p[i - 1][0], p[i][1] - p[i - 1][1]), 1.5 * h);
  }
  // Two separate bumps give two closed contours; a level above the data none.
  grid two({0, n}, {0, n});
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      two(i, j) = std::exp(-4 * (std::pow(i * h - 1, 2) + std::pow(j * h - 2, 2))) +
                  std::exp(-4 * (std::pow(i * h - 3, 2) + std::pow(j * h - 2, 2)));
  EXPECT_EQ(findcontours(two, n, n, x, y, 0.5, 500, 100).size(), 2u);
  EXPECT_TRUE(findcontours(two, n, n, x, y, 5.0, 500, 100).empty());
}

// The limits of the tracer stop with their messages.
TEST(PlotContours, FindcontoursLimits) {
  const int n = 40;
  const std::vector<double> x = axis(n, 0.1), y = axis(n, 0.1);
  const grid d = sample(n, 0.1, 2.0, 2.0);
  struct case_t {
    int npmax, ncmax;
    const char* said;
  };
  for (const case_t c : {case_t{10, 100, " too many (   11) points"},
                         case_t{5, 10, " Erore: nsegments, nsegmax "}}) {
    capture_unit6 out;
    EXPECT_THROW(findcontours(d, n, n, x, y, 0.5, c.npmax, c.ncmax), fatal_stop_error);
    EXPECT_NE(out.text().find(c.said), std::string::npos) << out.text();
  }
  grid two({0, n}, {0, n});
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      two(i, j) = std::exp(-4 * (std::pow(i * 0.1 - 1, 2) + std::pow(j * 0.1 - 2, 2))) +
                  std::exp(-4 * (std::pow(i * 0.1 - 3, 2) + std::pow(j * 0.1 - 2, 2)));
  capture_unit6 out;
  EXPECT_THROW(findcontours(two, n, n, x, y, 0.5, 500, 1), fatal_stop_error);
  EXPECT_NE(out.text().find(" too many (   2) contours"), std::string::npos) << out.text();
}

// The line-contour page: one dashed polyline per contour, points from the last, each on its
// circle; one level has a legend and no number that is not one.
TEST(PlotContours, PsplotPage) {
  const int n = 40;
  std::vector<double> x = axis(n, 0.1), y = axis(n, 0.1);
  const grid d = sample(n, 0.1, 2.0, 2.0);
  for (const std::vector<double>& z : {std::vector<double>{0.3, 0.6}, std::vector<double>{0.5}}) {
    const int u = psplot(d, n, x, n, y, n, static_cast<int>(z.size()), z, 10.0, 10.0, 4.0, 3.0,
                         "lines(1).ps");
    file_units::close(u);
    const auto page = lines_of("lines(1).ps");
    EXPECT_NE(std::find(page.begin(), page.end(), "/title {(lines\\(1\\).ps)} def"), page.end());
    // The preamble of the density page: its box of the plot area (4 cm, 3 cm, 10 x 10 cm).
    ASSERT_GE(page.size(), 2u);
    EXPECT_EQ(page[1], "%%BoundingBox: 113.8  85.4 398.3 369.9");
    std::vector<double> buf;
    int polylines = 0;
    std::size_t level = 0;
    for (const auto& l : page) {
      if (l.rfind("%% This is level ", 0) == 0) level = std::stoul(l.substr(17));
      if (l.find("nan") != std::string::npos || l.find("*") != std::string::npos)
        ADD_FAILURE() << l;
      if (l.rfind("nm", 0) == 0 && l.size() > 6 && l.substr(l.size() - 4) == " lrs") {
        const int segs = std::stoi(l.substr(2, 4));
        ASSERT_EQ(static_cast<int>(buf.size()), 2 * (segs + 1));
        const double r = std::sqrt(-std::log(z[level]));
        for (std::size_t i = 0; i < buf.size(); i += 2)
          EXPECT_NEAR(std::hypot(buf[i] / cm / 2.5 - 2.0, buf[i + 1] / cm / 2.5 - 2.0), r, 0.12);
        ++polylines;
        buf.clear();
      } else if (!l.empty() && l.find_first_not_of("0123456789.- ") == std::string::npos) {
        auto v = numbers(l);
        buf.insert(buf.end(), v.begin(), v.end());
      } else {
        buf.clear();
      }
    }
    EXPECT_EQ(polylines, static_cast<int>(z.size()));
    EXPECT_EQ(page.back(), " closepath stroke");
  }
}
