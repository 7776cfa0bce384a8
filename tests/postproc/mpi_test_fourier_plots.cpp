// Plots of the band-limited field from its plane-wave coefficients, the G vectors shared among
// the processes: lines, spherical averages, planes, spheres and boxes at arbitrary points
// against the formula, the layouts through the independent reader, and the grid-cut box.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "platform/units.hpp"
#include "postproc/box_plots.hpp"
#include "postproc/fourier_plots.hpp"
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
  // The communicator and the writer role are global state, so a test builds its group first,
  // before any plot call, and keeps it until the end.
  group() {
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
    io_roles.image_io = world_rank() == 0;
  }
  // Puts back fixed values, not the ones found on entry, so two groups must not overlap in
  // lifetime.
  ~group() {
    mp_bands::bgrp_comm = MPI_COMM_NULL;
    io_roles.image_io = true;
  }
};

// One process's share of the series. The ranks hold disjoint parts, so a plotted value is complete
// only when every rank makes the same plot call.
struct coefficients {
  farray<double, 2> g;
  std::vector<std::complex<double>> rhog;
  int ngm = 0;
  coefficients(const band_limited_field& f, bool only_g0 = false) {
    f.coefficients(g, rhog, world_rank(), world_size(), only_g0);
    // Taken from the array itself, so the count handed to the plot routines is the local one and
    // agrees with rhog.
    ngm = static_cast<int>(rhog.size());
  }
};

// All ranks may call this, but only rank 0 opens a file. A failed ASSERT_EQ leaves this function
// alone; the calling test goes on.
void open_plot(const std::string& name, int unit = plot_unit) {
  if (world_rank() != 0) return;
  units::open_spec s;
  s.file = name;
  // The loops below write the same file name once per layout or point count, so each pass must
  // start from a fresh file.
  s.status = "replace";
  s.form = "formatted";
  ASSERT_EQ(units::open(unit, s), 0);
}
// Every rank must call this because of the barrier. Rank 0 closes first, so the file is complete
// before any rank moves on to reading.
void close_plot(int unit = plot_unit) {
  if (world_rank() == 0) units::close(unit);
  MPI_Barrier(MPI_COMM_WORLD);
}

// One row for each line after the first skip lines. Reading a line stops at the first token that
// is not a number, and an empty line still gives an empty row, so row indices stay line indices.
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

// Drops the line structure, so a check on the values does not depend on how many of them the
// writer puts on a line.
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
    // Starting guess for the i-th root of the Legendre polynomial, from the largest down. For n =
    // 2, i = 0 it is cos(0.3 pi) = 0.588, near the root 0.577, and Newton's method does the rest.
    double z = std::cos(pi * (i + 0.75) / (n + 0.5)), dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = z;
      // Three-term recurrence: after the loop p1 is P_n(z) and p0 is P_(n-1)(z). For n = 2 the
      // single pass gives (3 z^2 - 1) / 2.
      for (int l = 2; l <= n; ++l) {
        const double p2 = ((2 * l - 1) * z * p1 - (l - 1) * p0) / l;
        p0 = p1;
        p1 = p2;
      }
      // The derivative P_n'(z) from the last two polynomials. The roots lie strictly inside (-1,
      // 1), so the divisor does not vanish there.
      dp = n * (z * p1 - p0) / (z * z - 1);
      const double dz = p1 / dp;
      z -= dz;
      if (std::abs(dz) < 1e-15) break;
    }
    x[i] = z;
    // For n = 2, z^2 = 1/3 and dp^2 = 3, which gives the weight 1 for both nodes. The weights of
    // any rule add up to 2, the length of the interval.
    w[i] = 2 / ((1 - z * z) * dp * dp);
  }
}

// The average of f over the sphere of radius r about c, by product quadrature (exact to
// rounding for a field of a few plane waves).
double sphere_average(const band_limited_field& f, const double* c, double r) {
  std::vector<double> x, w;
  gauss_legendre(40, x, w);
  // Equal steps of 4.5 degrees; k stops at 79 because 360 degrees would count the point at 0
  // twice.
  const int nphi = 80;
  double s = 0;
  for (int i = 0; i < 40; ++i)
    for (int k = 0; k < nphi; ++k) {
      // The node x[i] is the cosine of the polar angle, so st is its sine. Integrating over the
      // cosine already contains the area element, and no further sine factor belongs in the sum.
      const double phi = 2 * pi * k / nphi, st = std::sqrt(1 - x[i] * x[i]);
      const double p[3] = {c[0] + r * st * std::cos(phi), c[1] + r * st * std::sin(phi),
                           c[2] + r * x[i]};
      s += w[i] * f(p);
    }
  // The weights add up to 2 for each of the nphi angles, so a constant field returns exactly its
  // constant, up to rounding.
  return s / (2 * nphi);
}

}  // namespace

TEST(FourierLine, ValuesOnTheLineAreTheFormula) {
  group grp;
  band_limited_field f;
  coefficients c(f);
  // e has unit length, (4 + 9 + 36) / 49 = 1, so the first column of the file is the distance from
  // x0 in the units of x0.
  const double x0[3] = {0.13, -0.41, 0.77}, e[3] = {2.0 / 7, 3.0 / 7, 6.0 / 7};
  // A single point is the edge case: the step 1.7 / (nx - 1) does not exist, and the point must
  // sit at distance 0.
  for (int nx : {37, 1}) {
    SCOPED_TRACE(nx);
    capture_unit6 cap;
    open_plot("line.dat");
    plot_1d(nx, 1.7, span3(x0, 3), span3(e, 3), c.ngm, c.g.view(), c.rhog, f.alat, 1, plot_unit);
    close_plot();
    // Only rank 0 has a file to read. The others continue rather than return, since the next pass
    // needs their G vectors again.
    if (world_rank() != 0) continue;
    const auto rows = rows_of("line.dat");
    ASSERT_EQ(rows.size(), std::size_t(nx));
    for (int i = 0; i < nx; ++i) {
      // The formula is taken at the distance read from the file, which ties each value to the
      // position the file states for it.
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
  // With only G = 0 kept, the series is the constant c0 everywhere.
  coefficients c(f, true);
  const double x0[3] = {0.3, 0.2, 0.1}, e[3] = {1, 0, 0};
  {
    // The inner block ends this capture before the second one below begins.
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
  // The argument before the unit selects the plot: 0 for the spherical average with its running
  // charge, 1 for values along the line.
  plot_1d(nx, radius, span3(x0, 3), span3(e, 3), c.ngm, c.g.view(), c.rhog, f.alat, 0, plot_unit);
  close_plot();
  if (world_rank() != 0) return;
  const auto rows = rows_of("avg.dat");
  ASSERT_EQ(rows.size(), std::size_t(nx));
  // The radial step in absolute length: radius is in units of alat, and the charge scales with the
  // cube of this step.
  const double dr = radius / (nx - 1) * f.alat;
  for (int i = 0; i < nx; ++i) {
    EXPECT_NEAR(rows[i][1], 4 * pi * f.c0, 1e-9);
    const double n = i;  // sum of k^2 for k < i+1
    // For i = 2 the sum is 2 * 3 * 5 / 6 = 5 = 1 + 4, so row i includes its own radius. The
    // absolute part of the tolerance serves the first row, where the charge is zero.
    EXPECT_NEAR(rows[i][2], 4 * pi * f.c0 * dr * dr * dr * n * (n + 1) * (2 * n + 1) / 6,
                1e-9 + 1e-9 * rows[i][2]);
  }
  const double sphere = 4 * pi * f.c0 * std::pow(radius * f.alat, 3) / 3;
  // The rectangle rule overshoots: 200 * 201 * 401 / 6 = 2686700 against 200^3 / 3 = 2666667, or
  // 0.75 percent, inside the allowed 2 / 201.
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
  // At radius zero the sphere shrinks to x0, so this row is checked against the field itself,
  // without quadrature.
  EXPECT_NEAR(rows[0][1], 4 * pi * f(x0), 1e-9);
  for (int i = 0; i < nx; ++i)
    EXPECT_NEAR(rows[i][1], 4 * pi * sphere_average(f, x0, 0.8 * i / (nx - 1)), 1e-9) << i;
}

TEST(FourierPlane, EveryLayoutHoldsTheFormula) {
  group grp;
  band_limited_field f;
  coefficients c(f);
  // e1 and e2 are orthogonal unit vectors (0.36 + 0.64 = 1), so m1 and m2 are the true side
  // lengths of the plane.
  const double x0[3] = {-0.2, 0.35, 0.05}, e1[3] = {0.6, 0.0, 0.8}, e2[3] = {0.0, 1.0, 0.0};
  const double m1 = 1.3, m2 = 0.9;
  const int nx = 6, ny = 5;
  farray<double, 2> tau(3, 1);
  const std::vector<std::string> atm = {"Si "};
  const std::vector<int> ityp = {1};
  // Both ends of each side are sampled: i = 6 gives s = 1.3, the whole of m1.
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
          // j runs fastest in these layouts: point (2, 1) is row 5, right after the five rows of i
          // = 1.
          const auto& r = rows[(i - 1) * ny + (j - 1)];
          if (layout == 0) {
            ASSERT_EQ(r.size(), 1u);
            EXPECT_NEAR(std::stod(r[0]), truth(i, j), 1e-12);
          } else {
            // This layout writes the two in-plane coordinates before the value, multiplied by
            // alat. The wider tolerances follow the fewer digits compared here.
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
      // The header holds the numbers of intervals, 5 and 4, not of points.
      EXPECT_EQ(rows[0], (std::vector<double>{nx - 1.0, ny - 1.0}));
      EXPECT_NEAR(rows[1].back(), m1, 1e-4);
      EXPECT_NEAR(rows[2].back(), m2, 1e-4);
      std::vector<double> v;
      // The three leading rows and the three closing box rows are left out; whatever lies between
      // is values, however the lines break.
      for (std::size_t k = 3; k < rows.size() - 3; ++k)
        v.insert(v.end(), rows[k].begin(), rows[k].end());
      ASSERT_EQ(v.size(), std::size_t(nx * ny));
      for (int j = 1; j <= ny; ++j)
        for (int i = 1; i <= nx; ++i)
          EXPECT_NEAR(v[(i - 1) + nx * (j - 1)], truth(i, j),
                      5e-4 * std::max(1.0, std::abs(truth(i, j))));  // four digits
      // The z component of the first side of the plane, 1.3 * 0.8 = 1.04.
      EXPECT_NEAR(rows[rows.size() - 2][2], m1 * e1[2], 1e-4);
    } else {
      const plot_facts x = read_plot_file("xsf", "plane.dat");
      // Converts alat units to Angstrom through the Bohr radius. Dividing the file's coordinates
      // by it gives back the units that at_point takes.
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
  // Layout 4 is not among those accepted above; the call must stop with this routine name and
  // message.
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
    // The first and last phi are the same meridian and the first and last theta are the poles, so
    // the file repeats those points. Steps are 60 degrees in phi and 45 in theta.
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
    // Unlike the block layouts of the plane, the sphere has no empty line between successive phi.
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    const auto head = rows_of("sphere.dat")[0];
    EXPECT_EQ(head[0], nx);
    EXPECT_EQ(head[1], ny);
    const auto v = numbers_after("sphere.dat", 1);
    ASSERT_EQ(v.size(), std::size_t(nx * ny));
    for (int i = 1; i <= nx; ++i)
      for (int j = 1; j <= ny; ++j) EXPECT_NEAR(v[(i - 1) * ny + (j - 1)], truth(i, j), 1e-12);
  }
  // 7 is a valid layout for plot_2d but is refused here.
  const auto s =
      stop_of([&] { plot_2ds(nx, ny, radius, c.ngm, c.g.view(), c.rhog, 7, plot_unit); });
  EXPECT_EQ(s.routine, "plot_2ds");
  EXPECT_EQ(s.message, "not implemented plot");
}

TEST(FourierBox, DeclaredPointsValuesAndTheIntegralOfTheCell) {
  group grp;
  band_limited_field f(true);
  f.c0 = -0.2;  // a field with negative values: the reported minimum is the true one
  coefficients c(f);
  const double e1[3] = {1, 0, 0}, e2[3] = {0, 1, 0}, e3[3] = {0, 0, 1}, x0[3] = {0.1, -0.2, 0.3};
  farray<double, 2> tau(3, 1);
  tau(1, 1) = 0.5;
  const std::vector<std::string> atm = {"Si "};
  const std::vector<int> ityp = {1};
  // The whole cell with 9 points an edge: the trapezoidal rule is exact for the periodic field.
  const int nx = 9, ny = 9, nz = 9;
  double total = 0;
  capture_unit6 cap;
  open_plot("box.xsf");
  plot_3d(f.alat, f.at.view(), 1, tau.view(), atm, ityp, c.ngm, c.g.view(), c.rhog, nx, ny, nz,
          f.at(1, 1), f.at(2, 2), f.at(3, 3), span3(x0, 3), span3(e1, 3), span3(e2, 3),
          span3(e3, 3), 3, plot_unit, total);
  close_plot();
  // Every wave averages to zero over whole periods, so only c0 times the cell volume remains. The
  // total is checked on all ranks, not just the writer.
  EXPECT_NEAR(total, f.c0 * f.volume(), 1e-9 * f.volume());
  const std::string out = cap.text();
  const auto at = out.find("Min, Max, Total, Abs charge: ");
  ASSERT_NE(at, std::string::npos);
  // 29 is the length of the label with its final blank; the next ten characters hold the minimum.
  EXPECT_LT(std::stod(out.substr(at + 29, 10)), -0.5);
  if (world_rank() != 0) return;
  const plot_facts x = read_plot_file("xsf", "box.xsf");
  const double angs = f.alat * 0.52917720859;
  const auto pts = x.all("point");
  ASSERT_EQ(pts.size(), std::size_t(nx * ny * nz));
  for (const auto& p : pts)
    EXPECT_NEAR(std::stod(p[6]),
                f.at_point(std::stod(p[3]) / angs, std::stod(p[4]) / angs, std::stod(p[5]) / angs),
                1e-4);
  // The declared span ends at the far corner of the box, where the last value was taken.
  const auto& last = pts.back();
  EXPECT_NEAR(std::stod(last[3]), angs * (x0[0] + f.at(1, 1)), 1e-5);
  EXPECT_NEAR(std::stod(last[5]), angs * (x0[2] + f.at(3, 3)), 1e-5);
  EXPECT_NEAR(std::stod(last[6]),
              f.at_point(x0[0] + f.at(1, 1), x0[1] + f.at(2, 2), x0[2] + f.at(3, 3)), 1e-4);
}

TEST(FastBox, TheGridItselfClosedWithTheTrueIntegralAndMinimum) {
  group grp;
  band_limited_field f(true, true);
  f.c0 = -0.6;
  // The first dimension of the array is one larger than the grid, so code that strides by n
  // instead of n1x reads wrong values.
  const int n = 24, n1x = 25;
  const auto rho = f.grid(n, n, n, n1x, n, n);
  const double e1[3] = {1, 0, 0}, e2[3] = {0, 1, 0}, e3[3] = {0, 0, 1};
  farray<double, 2> tau(3, 1);
  const std::vector<std::string> atm = {"Si "};
  const std::vector<int> ityp = {1};
  if (world_rank() != 0) return;  // the fast box runs on the root alone
  for (int layout : {3, 4}) {
    SCOPED_TRACE(layout);
    // Set anew in each pass, because plot_fast takes the box by reference and moves its origin
    // onto a grid plane.
    double m1 = f.at(1, 1), m2 = f.at(2, 2), m3 = f.at(3, 3), total = 0;
    double x0[3] = {0.5 * f.at(1, 1) / n, 0, 0};  // halfway between planes 0 and 1 of x
    capture_unit6 cap;
    open_plot("fast.out");
    open_plot("fast.xyz", plot_unit + 1);
    plot_fast(f.alat, f.at.view(), 1, tau.view(), atm, ityp, n1x, n, n, n, n, n, rho, f.bg.view(),
              m1, m2, m3, std::span<double, 3>(x0, 3), span3(e1, 3), span3(e2, 3), span3(e3, 3),
              layout, plot_unit, total);
    // close_plot cannot be used here: the other ranks have already returned, and its barrier would
    // wait for them forever.
    units::close(plot_unit);
    units::close(plot_unit + 1);
    EXPECT_NEAR(total, f.c0 * f.volume(), 1e-10 * f.volume());
    EXPECT_DOUBLE_EQ(x0[0], f.at(1, 1) / n);  // half a step rounds away from zero
    EXPECT_DOUBLE_EQ(m1, f.at(1, 1));
    const std::string out = cap.text();
    EXPECT_NE(out.find("Redefined parallelepiped origin: "), std::string::npos);
    const auto at = out.find("Min, Max, Total, Abs charge: ");
    ASSERT_NE(at, std::string::npos);
    // The true minimum: -0.5, -0.25 and 0.5 cos(2 pi k/3) >= -0.25 below c0.
    EXPECT_NEAR(std::stod(out.substr(at + 29, 10)), f.c0 - 1.0, 1e-6);
    if (layout == 4) {
      // gOpenMol: 25 points an edge over the declared extent.
      const auto lines = split_lines(slurp("fast.out"));
      EXPECT_EQ(lines[1], "   25   25   25");
      continue;
    }
    const plot_facts x = read_plot_file("xsf", "fast.out");
    // 24 steps along an edge need 25 planes, the last one repeating the first by periodicity.
    EXPECT_EQ(x.numbers("counts"), (std::vector<double>{25, 25, 25}));
    const double angs = f.alat * 0.52917720859;
    // The largest error over all 25^3 = 15625 points is kept, so a failure is reported once
    // instead of point by point.
    double worst = 0;
    for (const auto& p : x.all("point"))
      worst = std::max(worst, std::abs(std::stod(p[6]) - f.at_point(std::stod(p[3]) / angs,
                                                                    std::stod(p[4]) / angs,
                                                                    std::stod(p[5]) / angs)));
    EXPECT_LT(worst, 1e-4);
  }
}
