// Plots of the band-limited field from its plane-wave coefficients, the G vectors shared among
// the processes: lines, spherical averages, planes, spheres and boxes at arbitrary points
// against the formula, the layouts through the independent reader, and the grid-cut box.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <sstream>

#include "platform/file_units.hpp"
#include "postproc/plots/box_plots.hpp"
#include "postproc/plots/fourier_plots.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "tests/postproc/band_limited_field.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/plot_reader.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using span3 = std::span<const double, 3>;

namespace {

constexpr int plot_unit = 1;
const double pi = std::numbers::pi;

// The band group is the world; rank 0 writes the plots; each rank holds every nproc-th G.
struct group {
  group() {
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
    io_roles.image_io = world_rank() == 0;
  }
  ~group() {
    mp_bands::bgrp_comm = MPI_COMM_NULL;
    io_roles.image_io = true;
  }
};

struct coefficients {
  farray<double, 2> g;
  std::vector<std::complex<double>> rhog;
  int ngm = 0;
  coefficients(const band_limited_field& f, bool only_g0 = false) {
    f.coefficients(g, rhog, world_rank(), world_size(), only_g0);
    ngm = static_cast<int>(rhog.size());
  }
};

void open_plot(const std::string& name, int unit = plot_unit) {
  if (world_rank() != 0) return;
  file_units::open_spec s;
  s.file = name;
  s.status = "replace";
  s.form = "formatted";
  ASSERT_EQ(file_units::open(unit, s), 0);
}
void close_plot(int unit = plot_unit) {
  if (world_rank() == 0) file_units::close(unit);
  MPI_Barrier(MPI_COMM_WORLD);
}

std::vector<std::vector<double>> rows_of(const std::string& path, std::size_t skip = 0) {
  std::vector<std::vector<double>> rows;
  const auto lines = split_lines(slurp(path));
  for (std::size_t i = skip; i < lines.size(); ++i) {
    std::istringstream ss(lines[i]);
    std::vector<double> r;
    double v;
    while (ss >> v) r.push_back(v);
    rows.push_back(r);
  }
  return rows;
}

std::vector<double> numbers_after(const std::string& path, std::size_t skip) {
  std::vector<double> all;
  for (const auto& r : rows_of(path, skip)) all.insert(all.end(), r.begin(), r.end());
  return all;
}

// Gauss-Legendre nodes and weights on [-1, 1].
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.resize(n);
  w.resize(n);
  for (int i = 0; i < n; ++i) {
    double z = std::cos(pi * (i + 0.75) / (n + 0.5)), dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = z;
      for (int l = 2; l <= n; ++l) {
        const double p2 = ((2 * l - 1) * z * p1 - (l - 1) * p0) / l;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (z * p1 - p0) / (z * z - 1);
      const double dz = p1 / dp;
      z -= dz;
      if (std::abs(dz) < 1e-15) break;
    }
    x[i] = z;
    w[i] = 2 / ((1 - z * z) * dp * dp);
  }
}

// The average of f over the sphere of radius r about c, by product quadrature (exact to
// rounding for a field of a few plane waves).
double sphere_average(const band_limited_field& f, const double* c, double r) {
  std::vector<double> x, w;
  gauss_legendre(40, x, w);
  const int nphi = 80;
  double s = 0;
  for (int i = 0; i < 40; ++i)
    for (int k = 0; k < nphi; ++k) {
      const double phi = 2 * pi * k / nphi, st = std::sqrt(1 - x[i] * x[i]);
      const double p[3] = {c[0] + r * st * std::cos(phi), c[1] + r * st * std::sin(phi),
                           c[2] + r * x[i]};
      s += w[i] * f(p);
    }
  return s / (2 * nphi);
}

}  // namespace

TEST(FourierLine, ValuesOnTheLineAreTheFormula) {
  group grp;
  band_limited_field f;
  coefficients c(f);
  const double x0[3] = {0.13, -0.41, 0.77}, e[3] = {2.0 / 7, 3.0 / 7, 6.0 / 7};
  for (int nx : {37, 1}) {
    SCOPED_TRACE(nx);
    capture_unit6 cap;
    open_plot("line.dat");
    plot_1d(nx, 1.7, span3(x0, 3), span3(e, 3), c.ngm, c.g.view(), c.rhog, f.alat, 1, plot_unit);
    close_plot();
    if (world_rank() != 0) continue;
    const auto rows = rows_of("line.dat");
    ASSERT_EQ(rows.size(), std::size_t(nx));
    for (int i = 0; i < nx; ++i) {
      const double d = rows[i][0];
      EXPECT_NEAR(d, nx > 1 ? 1.7 * i / (nx - 1) : 0.0, 1e-10);
      EXPECT_NEAR(rows[i][1], f.at_point(x0[0] + d * e[0], x0[1] + d * e[1], x0[2] + d * e[2]),
                  1e-9);
    }
  }
}

TEST(FourierLine, AConstantFieldAndItsSphericalAverage) {
  group grp;
  band_limited_field f;
  coefficients c(f, true);
  const double x0[3] = {0.3, 0.2, 0.1}, e[3] = {1, 0, 0};
  {
    capture_unit6 cap;
    open_plot("flat.dat");
    plot_1d(11, 1.0, span3(x0, 3), span3(e, 3), c.ngm, c.g.view(), c.rhog, f.alat, 1, plot_unit);
    close_plot();
    EXPECT_NE(
        cap.text().find("     Min, Max, imaginary charge:     0.800000    0.800000    0.000000"),
        std::string::npos)
        << cap.text();
    if (world_rank() == 0) {
      for (const auto& r : rows_of("flat.dat")) EXPECT_NEAR(r[1], f.c0, 1e-12);
    }
  }
  // Spherical average of c: 4 pi c at every radius; the running charge is the rectangle rule of
  // 4 pi c r^2, which tends to 4 pi c R^3 / 3.
  const int nx = 201;
  const double radius = 0.9;
  capture_unit6 cap;
  open_plot("avg.dat");
  plot_1d(nx, radius, span3(x0, 3), span3(e, 3), c.ngm, c.g.view(), c.rhog, f.alat, 0, plot_unit);
  close_plot();
  if (world_rank() != 0) return;
  const auto rows = rows_of("avg.dat");
  ASSERT_EQ(rows.size(), std::size_t(nx));
  const double dr = radius / (nx - 1) * f.alat;
  for (int i = 0; i < nx; ++i) {
    EXPECT_NEAR(rows[i][1], 4 * pi * f.c0, 1e-9);
    const double n = i;  // sum of k^2 for k < i+1
    EXPECT_NEAR(rows[i][2], 4 * pi * f.c0 * dr * dr * dr * n * (n + 1) * (2 * n + 1) / 6,
                1e-9 + 1e-9 * rows[i][2]);
  }
  const double sphere = 4 * pi * f.c0 * std::pow(radius * f.alat, 3) / 3;
  EXPECT_NEAR(rows.back()[2], sphere, 2.0 / nx * sphere);
}

TEST(FourierLine, TheSphericalAverageOfTheBandLimitedField) {
  group grp;
  band_limited_field f;
  coefficients c(f);
  const double x0[3] = {0.21, -0.33, 0.45}, e[3] = {0, 1, 0};
  const int nx = 9;
  capture_unit6 cap;
  open_plot("avg.dat");
  plot_1d(nx, 0.8, span3(x0, 3), span3(e, 3), c.ngm, c.g.view(), c.rhog, f.alat, 0, plot_unit);
  close_plot();
  if (world_rank() != 0) return;
  const auto rows = rows_of("avg.dat");
  ASSERT_EQ(rows.size(), std::size_t(nx));
  EXPECT_NEAR(rows[0][1], 4 * pi * f(x0), 1e-9);
  for (int i = 0; i < nx; ++i)
    EXPECT_NEAR(rows[i][1], 4 * pi * sphere_average(f, x0, 0.8 * i / (nx - 1)), 1e-9) << i;
}

TEST(FourierPlane, EveryLayoutHoldsTheFormula) {
  group grp;
  band_limited_field f;
  coefficients c(f);
  const double x0[3] = {-0.2, 0.35, 0.05}, e1[3] = {0.6, 0.0, 0.8}, e2[3] = {0.0, 1.0, 0.0};
  const double m1 = 1.3, m2 = 0.9;
  const int nx = 6, ny = 5;
  farray<double, 2> tau(3, 1);
  const std::vector<std::string> atm = {"Si "};
  const std::vector<int> ityp = {1};
  auto truth = [&](int i, int j) {  // from 1
    const double s = m1 * (i - 1) / (nx - 1), t = m2 * (j - 1) / (ny - 1);
    return f.at_point(x0[0] + s * e1[0] + t * e2[0], x0[1] + s * e1[1] + t * e2[1],
                      x0[2] + s * e1[2] + t * e2[2]);
  };
  for (int layout : {0, 1, 2, 3, 7}) {
    SCOPED_TRACE(layout);
    capture_unit6 cap;
    open_plot("plane.dat");
    plot_2d(nx, ny, m1, m2, span3(x0, 3), span3(e1, 3), span3(e2, 3), c.ngm, c.g.view(), c.rhog,
            f.alat, f.at.view(), 1, tau.view(), atm, ityp, layout, plot_unit);
    close_plot();
    if (world_rank() != 0) continue;
    if (layout == 0 || layout == 7) {
      // Blocks of ny lines, one per i, separated by an empty line.
      const plot_facts b = read_plot_file("blocks", "plane.dat");
      const auto blocks = b.all("block");
      ASSERT_EQ(blocks.size(), std::size_t(nx));
      for (const auto& bl : blocks) EXPECT_EQ(bl[0], std::to_string(ny));
      const auto rows = b.all("row");
      for (int i = 1; i <= nx; ++i)
        for (int j = 1; j <= ny; ++j) {
          const auto& r = rows[(i - 1) * ny + (j - 1)];
          if (layout == 0) {
            ASSERT_EQ(r.size(), 1u);
            EXPECT_NEAR(std::stod(r[0]), truth(i, j), 1e-12);
          } else {
            EXPECT_NEAR(std::stod(r[0]), f.alat * m1 * (i - 1) / (nx - 1), 1e-6);
            EXPECT_NEAR(std::stod(r[1]), f.alat * m2 * (j - 1) / (ny - 1), 1e-6);
            EXPECT_NEAR(std::stod(r[2]), truth(i, j), 1e-7);
          }
        }
    } else if (layout == 1) {
      const auto head = rows_of("plane.dat")[0];
      EXPECT_EQ(head[0], nx);
      EXPECT_EQ(head[1], ny);
      EXPECT_NEAR(head[3], m1 / (nx - 1), 1e-13);
      const auto v = numbers_after("plane.dat", 1);
      ASSERT_EQ(v.size(), std::size_t(nx * ny));
      for (int i = 1; i <= nx; ++i)
        for (int j = 1; j <= ny; ++j) EXPECT_NEAR(v[(i - 1) * ny + (j - 1)], truth(i, j), 1e-12);
    } else if (layout == 2) {
      // Counts, abscissae (one line of 6), ordinates (one line of 5), values i fastest, box.
      const auto rows = rows_of("plane.dat");
      EXPECT_EQ(rows[0], (std::vector<double>{nx - 1.0, ny - 1.0}));
      EXPECT_NEAR(rows[1].back(), m1, 1e-4);
      EXPECT_NEAR(rows[2].back(), m2, 1e-4);
      std::vector<double> v;
      for (std::size_t k = 3; k < rows.size() - 3; ++k)
        v.insert(v.end(), rows[k].begin(), rows[k].end());
      ASSERT_EQ(v.size(), std::size_t(nx * ny));
      for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
          EXPECT_NEAR(v[(i - 1) + nx * (j - 1)], truth(i, j),
                      5e-4 * std::max(1.0, std::abs(truth(i, j))));  // four digits
      EXPECT_NEAR(rows[rows.size() - 2][2], m1 * e1[2], 1e-4);
    } else {
      const plot_facts x = read_plot_file("xsf", "plane.dat");
      const double angs = f.alat * 0.52917720859;
      const auto pts = x.all("point");
      ASSERT_EQ(pts.size(), std::size_t(nx * ny));
      for (const auto& p : pts)
        EXPECT_NEAR(
            std::stod(p[5]),
            f.at_point(std::stod(p[2]) / angs, std::stod(p[3]) / angs, std::stod(p[4]) / angs),
            1e-4);
    }
  }
  const auto s = stop_of([&] {
    plot_2d(nx, ny, m1, m2, span3(x0, 3), span3(e1, 3), span3(e2, 3), c.ngm, c.g.view(), c.rhog,
            f.alat, f.at.view(), 1, tau.view(), atm, ityp, 4, plot_unit);
  });
  EXPECT_EQ(s.routine, "plot_2d");
  EXPECT_EQ(s.message, "wrong output_format");
}

TEST(FourierSphere, BothLayoutsHoldTheFormula) {
  group grp;
  band_limited_field f;
  coefficients c(f);
  const int nx = 7, ny = 5;
  const double radius = 0.35;
  auto truth = [&](int i, int j) {
    const double phi = 2 * pi * (i - 1) / (nx - 1), theta = pi * (j - 1) / (ny - 1);
    return f.at_point(radius * std::sin(theta) * std::cos(phi),
                      radius * std::sin(theta) * std::sin(phi), radius * std::cos(theta));
  };
  for (int layout : {0, 1}) {
    capture_unit6 cap;
    open_plot("sphere.dat");
    plot_2ds(nx, ny, radius, c.ngm, c.g.view(), c.rhog, layout, plot_unit);
    close_plot();
    if (world_rank() != 0) continue;
    const auto text = slurp("sphere.dat");
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    const auto head = rows_of("sphere.dat")[0];
    EXPECT_EQ(head[0], nx);
    EXPECT_EQ(head[1], ny);
    const auto v = numbers_after("sphere.dat", 1);
    ASSERT_EQ(v.size(), std::size_t(nx * ny));
    for (int i = 1; i <= nx; ++i)
      for (int j = 1; j <= ny; ++j) EXPECT_NEAR(v[(i - 1) * ny + (j - 1)], truth(i, j), 1e-12);
  }
  const auto s =
      stop_of([&] { plot_2ds(nx, ny, radius, c.ngm, c.g.view(), c.rhog, 7, plot_unit); });
  EXPECT_EQ(s.routine, "plot_2ds");
  EXPECT_EQ(s.message, "not implemented plot");
}

namespace {

// A cell along the axes with edges a, b, c (alat units); the field's waves keep their indices.
void set_cell(band_limited_field& f, double a, double b, double c) {
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) f.at(k, i) = 0.0;
  f.at(1, 1) = a;
  f.at(2, 2) = b;
  f.at(3, 3) = c;
  recips(span3(&f.at(1, 1), 3), span3(&f.at(1, 2), 3), span3(&f.at(1, 3), 3),
         std::span<double, 3>(&f.bg(1, 1), 3), std::span<double, 3>(&f.bg(1, 2), 3),
         std::span<double, 3>(&f.bg(1, 3), 3));
}

// The numbers of a report line "     <label>..." read by columns: each width takes a field, a
// negative width skips blanks. The line must end after the last field.
std::vector<double> report_fields(const std::string& out, const std::string& label,
                                  std::initializer_list<int> widths) {
  const std::string key = "     " + label;
  std::size_t at = out.find(key);
  while (at != std::string::npos && at > 0 && out[at - 1] != '\n') at = out.find(key, at + 1);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no line \"" << label << "\" in\n" << out;
    return {};
  }
  std::size_t pos = at + key.size();
  std::vector<double> v;
  for (int w : widths) {
    if (w < 0) {
      EXPECT_EQ(out.substr(pos, -w), std::string(-w, ' ')) << label;
      pos += -w;
      continue;
    }
    const std::string field = out.substr(pos, w);
    EXPECT_EQ(field.find('\n'), std::string::npos) << "line \"" << label << "\" too short";
    v.push_back(std::stod(field));
    pos += w;
  }
  EXPECT_TRUE(pos == out.size() || out[pos] == '\n') << "line \"" << label << "\" runs on";
  return v;
}

double stod_of(const std::vector<std::string>& r, std::size_t i) { return std::stod(r[i]); }

constexpr double angs_per_bohr = 0.52917720859;

}  // namespace

// The series in a box: n points an edge, m/n apart from x0 (the far faces not sampled), the
// file declaring the edge those points span; the report line with its minimum floored; the
// total of a whole cell against the integral c0 * omega.
TEST(FourierBox, PointsStepTheEdgeByTheirCountAndTheFilesSayWhere) {
  group grp;
  struct box_case {
    const char* name;
    bool orthorhombic;
    double c0;
    std::array<int, 3> n;
    std::array<double, 3> x0, m;  // m[0] < 0: the cell's edges
    bool tilted;                  // e1, e2 turned about z
    int layout;
    bool whole_cell;
  };
  // clang-format off
  const box_case cases[] = {
      {"whole cell, XSF, negative field", true, -0.2, {5, 4, 7}, {0.1, -0.2, 0.3}, {-1, 0, 0},
       false, 3, true},
      {"whole cell, gOpenMol", true, 0.8, {5, 4, 7}, {0.1, -0.2, 0.3}, {-1, 0, 0}, false, 4, true},
      {"tilted box, skew cell, XSF", false, 0.8, {6, 5, 4}, {0.13, -0.41, 0.77}, {0.9, 0.7, 1.1},
       true, 3, false},
      {"one point, XSF", false, 0.8, {1, 1, 1}, {0.13, -0.41, 0.77}, {0.9, 0.7, 1.1}, true, 3,
       false},
      {"one point, gOpenMol", false, -0.2, {1, 1, 1}, {0.13, -0.41, 0.77}, {0.9, 0.7, 1.1}, false,
       4, false},
  };
  // clang-format on
  farray<double, 2> tau(3, 1);
  tau(1, 1) = 0.5;
  const std::vector<std::string> atm = {"Si "};
  const std::vector<int> ityp = {1};
  for (const box_case& bc : cases) {
    SCOPED_TRACE(bc.name);
    band_limited_field f(bc.orthorhombic);
    f.c0 = bc.c0;
    coefficients c(f);
    const double ct = bc.tilted ? 0.6 : 1.0, st = bc.tilted ? 0.8 : 0.0;
    const double e[3][3] = {{ct, st, 0}, {-st, ct, 0}, {0, 0, 1}};
    const double m[3] = {bc.m[0] < 0 ? f.at(1, 1) : bc.m[0], bc.m[0] < 0 ? f.at(2, 2) : bc.m[1],
                         bc.m[0] < 0 ? f.at(3, 3) : bc.m[2]};
    const auto& n = bc.n;
    // The field where the box's points are: x0 + (i - 1) m/n e, i = 1 .. n.
    auto point = [&](int i, int j, int k, int x) {
      return bc.x0[x] + i * m[0] / n[0] * e[0][x] + j * m[1] / n[1] * e[1][x] +
             k * m[2] / n[2] * e[2][x];
    };
    double fmin = 1e300, fmax = -1e300;
    for (int k = 0; k < n[2]; ++k)
      for (int j = 0; j < n[1]; ++j)
        for (int i = 0; i < n[0]; ++i) {
          const double v = f.at_point(point(i, j, k, 0), point(i, j, k, 1), point(i, j, k, 2));
          fmin = std::min(fmin, v);
          fmax = std::max(fmax, v);
        }
    double total = 0;
    capture_unit6 cap;
    open_plot("box.out");
    open_plot("box.xyz", plot_unit + 1);
    plot_3d(f.alat, f.at.view(), 1, tau.view(), atm, ityp, c.ngm, c.g.view(), c.rhog, n[0], n[1],
            n[2], m[0], m[1], m[2], span3(bc.x0.data(), 3), span3(e[0], 3), span3(e[1], 3),
            span3(e[2], 3), bc.layout, plot_unit, total);
    close_plot(plot_unit + 1);
    close_plot();
    // The rectangle rule over whole periods is exact for the band-limited field: every wave
    // has an index that the point count does not divide.
    if (bc.whole_cell) {
      EXPECT_NEAR(total, f.c0 * f.volume(), 1e-9 * f.volume());
    }
    if (n == std::array<int, 3>{1, 1, 1}) {  // the box volume times the field at x0
      EXPECT_NEAR(
          total,
          std::pow(f.alat, 3) * m[0] * m[1] * m[2] * f.at_point(bc.x0[0], bc.x0[1], bc.x0[2]),
          1e-12 * std::pow(f.alat, 3));
    }
    // Min and max in f10.6 (the minimum never below 1e-10), total and abs in f10.4.
    const auto r = report_fields(cap.text(), "Min, Max, Total, Abs charge: ", {10, 10, -2, 10, 10});
    ASSERT_EQ(r.size(), 4u);
    EXPECT_NEAR(r[0], std::max(fmin, 1e-10), 1e-6);
    if (fmin < 0) {
      EXPECT_EQ(r[0], 0.0);
    }
    EXPECT_NEAR(r[1], fmax, 1e-6);
    EXPECT_NEAR(r[2], total, 1e-4);
    EXPECT_GE(r[3], std::abs(r[2]) - 1e-4);
    if (world_rank() != 0) continue;

    const double angs = f.alat * angs_per_bohr;
    double worst = 0;
    if (bc.layout == 3) {
      const plot_facts x = read_plot_file("xsf", "box.out");
      EXPECT_EQ(x.numbers("counts"),
                (std::vector<double>{double(n[0]), double(n[1]), double(n[2])}));
      const auto pts = x.all("point");
      ASSERT_EQ(pts.size(), std::size_t(n[0] * n[1] * n[2]));
      for (const auto& p : pts) {
        const int i = std::stoi(p[0]), j = std::stoi(p[1]), k = std::stoi(p[2]);
        // Where the reader places the point is where the value was taken (f10.6 Angstrom).
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(stod_of(p, 3 + a), angs * point(i, j, k, a), 5e-6);
        worst = std::max(
            worst, std::abs(stod_of(p, 6) - f.at_point(stod_of(p, 3) / angs, stod_of(p, 4) / angs,
                                                       stod_of(p, 5) / angs)));
      }
      EXPECT_LT(worst, 1e-4);  // five digits of e13.5
    } else {
      const plot_facts x = read_plot_file("plt", "box.out");
      EXPECT_EQ(x.numbers("counts"),
                (std::vector<double>{double(n[0]), double(n[1]), double(n[2])}));
      const auto pts = x.all("point");
      ASSERT_EQ(pts.size(), std::size_t(n[0] * n[1] * n[2]));
      for (const auto& p : pts) {
        const int i = std::stoi(p[0]), j = std::stoi(p[1]), k = std::stoi(p[2]);
        // The grid's coordinates are relative to the box origin (f10.4 Angstrom extents).
        double r[3];
        for (int a = 0; a < 3; ++a) {
          r[a] = bc.x0[a] + stod_of(p, 3 + a) / angs;
          EXPECT_NEAR(stod_of(p, 3 + a), angs * (point(i, j, k, a) - bc.x0[a]), 1e-4);
        }
        worst = std::max(worst, std::abs(stod_of(p, 6) - f(r)));
      }
      // The extents' last digit (5e-5 Angstrom) times the field's slope, about 2.3 per Angstrom.
      EXPECT_LT(worst, 5e-4);
    }
  }
}

// The box cut from the grid: moved onto grid planes with both boxes printed, the planes i0 ..
// i1 - 1 (and i1 for XSF) taken periodically, the files declaring the planes they hold, and the
// total: omega times the steps in alat units times the sum of the values written (for whole
// periods c0 omega |a1| |a2| |a3|).
TEST(FastBox, GridPlanesOfTheBoxWithTheirIntegral) {
  group grp;
  if (world_rank() != 0) return;  // the fast box runs on the root alone
  // Edges and steps in powers of two, so that the halfway origin is exactly half a step.
  const int nr = 16, n1x = 17;
  struct fast_case {
    const char* name;
    std::array<double, 3> cell;
    double c0;
    int layout;
    std::array<double, 3> x0, m;          // units of the grid steps
    std::array<double, 3> x0_new, m_new;  // the box written, grid steps
    double periods;                       // whole periods in the box, or 0
    int atoms;                            // gOpenMol: images of the atom in the box
  };
  // clang-format off
  const fast_case cases[] = {
      // The unit cell of a cubic cell: requested and redefined sides agree.
      {"cubic cell, XSF", {1, 1, 1}, 1.5, 3, {0, 0, 0}, {16, 16, 16}, {0, 0, 0}, {16, 16, 16}, 1,
       0},
      {"cubic cell, gOpenMol, negative field", {1, 1, 1}, -0.6, 4, {0, 0, 0}, {16, 16, 16},
       {0, 0, 0}, {16, 16, 16}, 1, 1},
      // Origin halfway between planes: halves go away from zero.
      {"orthorhombic, origin halfway, XSF", {1, 2, 0.75}, 1.5, 3, {0.5, -0.5, 0},
       {16, 15.75, 16}, {1, -1, 0}, {16, 16, 16}, 1, 0},
      // Past the cell, taken periodically (negative indices too).
      {"orthorhombic, past the cell, gOpenMol", {1, 2, 0.75}, 1.5, 4, {12, 4, -4}, {32, 16, 16},
       {12, 4, -4}, {32, 16, 16}, 2, 2},
      {"orthorhombic, part of the cell, XSF, negative field", {1, 2, 0.75}, -0.6, 3, {3, 2, 1},
       {10.2, 7, 5}, {3, 2, 1}, {10, 7, 5}, 0, 0},
  };
  // clang-format on
  const double e1[3] = {1, 0, 0}, e2[3] = {0, 1, 0}, e3[3] = {0, 0, 1};
  farray<double, 2> tau(3, 1);
  const std::vector<std::string> atm = {"Si "};
  const std::vector<int> ityp = {1};
  for (const fast_case& fc : cases) {
    SCOPED_TRACE(fc.name);
    band_limited_field f(true, true);
    f.alat = 5.0;  // totals within f10.6
    f.c0 = fc.c0;
    set_cell(f, fc.cell[0], fc.cell[1], fc.cell[2]);
    const auto rho = f.grid(nr, nr, nr, n1x, nr, nr);
    double step[3], x0[3], m[3];
    for (int a = 0; a < 3; ++a) {
      step[a] = fc.cell[a] / nr;
      x0[a] = fc.x0[a] * step[a];
      m[a] = fc.m[a] * step[a];
    }
    const double x0_req[3] = {x0[0], x0[1], x0[2]}, m_req[3] = {m[0], m[1], m[2]};
    double total = 0;
    capture_unit6 cap;
    open_plot("fast.out");
    open_plot("fast.xyz", plot_unit + 1);
    plot_fast(f.alat, f.at.view(), 1, tau.view(), atm, ityp, n1x, nr, nr, nr, nr, nr, rho,
              f.bg.view(), m[0], m[1], m[2], std::span<double, 3>(x0, 3), span3(e1, 3),
              span3(e2, 3), span3(e3, 3), fc.layout, plot_unit, total);
    file_units::close(plot_unit);
    file_units::close(plot_unit + 1);
    const std::string out = cap.text();
    int planes[3];
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(x0[a], fc.x0_new[a] * step[a], 1e-14);
      EXPECT_NEAR(m[a], fc.m_new[a] * step[a], 1e-14);
      planes[a] = static_cast<int>(fc.m_new[a]) + (fc.layout == 3 ? 1 : 0);
    }
    // Both boxes printed, 3f8.4 (one unit of the last digit).
    const auto rs = report_fields(out, "Requested parallelepiped sides : ", {8, 8, 8});
    const auto ds = report_fields(out, "Redefined parallelepiped sides : ", {8, 8, 8});
    const auto ro = report_fields(out, "Requested parallelepiped origin: ", {8, 8, 8});
    const auto dor = report_fields(out, "Redefined parallelepiped origin: ", {8, 8, 8});
    ASSERT_EQ(rs.size() + ds.size() + ro.size() + dor.size(), 12u);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(rs[a], m_req[a], 1e-4);
      EXPECT_NEAR(ds[a], m[a], 1e-4);
      EXPECT_NEAR(ro[a], x0_req[a], 1e-4);
      EXPECT_NEAR(dor[a], x0[a], 1e-4);
    }
    // The grid values the box holds, at the positions of the box's planes.
    const double angs = f.alat * angs_per_bohr;
    double fmin = 1e300, fmax = -1e300, fsum = 0;
    for (int k = 0; k < planes[2]; ++k)
      for (int j = 0; j < planes[1]; ++j)
        for (int i = 0; i < planes[0]; ++i) {
          const double v =
              f.at_point(x0[0] + i * step[0], x0[1] + j * step[1], x0[2] + k * step[2]);
          fmin = std::min(fmin, v);
          fmax = std::max(fmax, v);
          fsum += v;
        }
    // The total is omega (m1 / (i1 - i0)) (m2 / (j1 - j0)) (m3 / (k1 - k0)) times the sum of
    // every value written, the XSF closing faces included: the steps |a| / nr in alat units.
    const double lengths = fc.cell[0] * fc.cell[1] * fc.cell[2];
    EXPECT_NEAR(total, f.volume() * lengths / (double(nr) * nr * nr) * fsum, 1e-10 * f.volume());
    // Whole periods without closing faces: the grid sum is exact, c0 omega per period, times
    // |a1| |a2| |a3|.
    if (fc.periods > 0 && fc.layout == 4) {
      EXPECT_NEAR(total, fc.periods * f.c0 * f.volume() * lengths, 1e-10 * f.volume());
    }
    const auto r = report_fields(out, "Min, Max, Total, Abs charge: ", {10, 10, 10, 10});
    ASSERT_EQ(r.size(), 4u);
    EXPECT_NEAR(r[0], std::max(fmin, 1e-10), 1e-6);
    if (fmin < 0) {
      EXPECT_EQ(r[0], 0.0);
    }
    EXPECT_NEAR(r[1], fmax, 1e-6);
    EXPECT_NEAR(r[2], total, 1e-6);
    EXPECT_GE(r[3], std::abs(r[2]) - 1e-6);

    double worst = 0;
    if (fc.layout == 3) {
      const plot_facts x = read_plot_file("xsf", "fast.out");
      EXPECT_EQ(x.numbers("counts"),
                (std::vector<double>{double(planes[0]), double(planes[1]), double(planes[2])}));
      const auto pts = x.all("point");
      ASSERT_EQ(pts.size(), std::size_t(planes[0]) * planes[1] * planes[2]);
      std::map<std::array<int, 3>, std::string> value;
      for (const auto& p : pts) {
        const std::array<int, 3> ijk = {std::stoi(p[0]), std::stoi(p[1]), std::stoi(p[2])};
        value[ijk] = p[6];
        for (int a = 0; a < 3; ++a)
          EXPECT_NEAR(stod_of(p, 3 + a), angs * (x0[a] + ijk[a] * step[a]), 5e-6);
        worst = std::max(
            worst, std::abs(stod_of(p, 6) - f.at_point(stod_of(p, 3) / angs, stod_of(p, 4) / angs,
                                                       stod_of(p, 5) / angs)));
      }
      EXPECT_LT(worst, 1e-4);  // five digits of e13.5
      if (fc.periods == 1) {
        // The closed grid of the cell: the last plane of each direction repeats the first.
        int differ = 0;
        for (const auto& [ijk, v] : value)
          for (int a = 0; a < 3; ++a)
            if (ijk[a] == nr) {
              auto first = ijk;
              first[a] = 0;
              differ += value.at(first) != v;
            }
        EXPECT_EQ(differ, 0);
      }
    } else {
      const plot_facts x = read_plot_file("plt", "fast.out");
      EXPECT_EQ(x.numbers("counts"),
                (std::vector<double>{double(planes[0]), double(planes[1]), double(planes[2])}));
      for (int a = 0; a < 3; ++a) {
        const auto range = x.numbers("range", a);
        EXPECT_EQ(range[0], 0.0);
        EXPECT_NEAR(range[1], angs * (planes[a] - 1) * step[a], 5e-5);  // f10.4
      }
      const auto pts = x.all("point");
      ASSERT_EQ(pts.size(), std::size_t(planes[0]) * planes[1] * planes[2]);
      for (const auto& p : pts) {
        const double r[3] = {x0[0] + stod_of(p, 3) / angs, x0[1] + stod_of(p, 4) / angs,
                             x0[2] + stod_of(p, 5) / angs};
        worst = std::max(worst, std::abs(stod_of(p, 6) - f(r)));
      }
      // The extents' last digit (5e-5 Angstrom) times the field's slope, below 25 per Angstrom.
      EXPECT_LT(worst, 2e-3);
      // The atom's images inside the declared box, relative to its origin.
      const plot_facts a = read_plot_file("xyz", "fast.xyz");
      EXPECT_EQ(a.numbers("natoms"), std::vector<double>{double(fc.atoms)});
      for (const auto& at : a.all("atom")) {
        for (int c = 0; c < 3; ++c) {
          const double p = std::stod(at[1 + c]);
          EXPECT_GT(p, -1e-4);
          EXPECT_LT(p, angs * (planes[c] - 1) * step[c] + 1e-4);
          const double cells = (p / angs + x0[c] - tau(c + 1, 1)) / fc.cell[c];
          EXPECT_NEAR(cells, std::round(cells), 1e-4);
        }
      }
    }
  }
  // Refusals: a box not along the axes; a gOpenMol box with no plane along an edge.
  band_limited_field f(true, true);
  const auto rho = f.grid(nr, nr, nr, n1x, nr, nr);
  const double tilted[3] = {0.6, 0.8, 0};
  double m[3] = {1, 1, 1}, x0[3] = {0, 0, 0}, total = 0;
  capture_unit6 cap;
  auto s = stop_of([&] {
    plot_fast(f.alat, f.at.view(), 1, tau.view(), atm, ityp, n1x, nr, nr, nr, nr, nr, rho,
              f.bg.view(), m[0], m[1], m[2], std::span<double, 3>(x0, 3), span3(tilted, 3),
              span3(e2, 3), span3(e3, 3), 3, plot_unit, total);
  });
  EXPECT_EQ(s.routine, "plot_fast");
  EXPECT_EQ(s.message, "need vectors along x,y,z");
  m[1] = 0.01;  // less than half a step
  s = stop_of([&] {
    plot_fast(f.alat, f.at.view(), 1, tau.view(), atm, ityp, n1x, nr, nr, nr, nr, nr, rho,
              f.bg.view(), m[0], m[1], m[2], std::span<double, 3>(x0, 3), span3(e1, 3),
              span3(e2, 3), span3(e3, 3), 4, plot_unit, total);
  });
  EXPECT_EQ(s.routine, "plot_fast");
  EXPECT_EQ(s.message, "the box holds no grid plane");
}
