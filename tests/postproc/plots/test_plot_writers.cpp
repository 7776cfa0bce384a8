// Cube, XSF and gOpenMol files, judged by an independent reader of the formats (and, for
// gOpenMol, by golden files written from the format's description).
#include <gtest/gtest.h>

#include <cmath>

#include "platform/file_units.hpp"
#include "postproc/plots/cube.hpp"
#include "postproc/plots/openmol.hpp"
#include "postproc/plots/xsf.hpp"
#include "tests/postproc/band_limited_field.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/plot_reader.hpp"

using namespace sorvane;

namespace {
// Writes grids and atoms through the cube, XSF and gOpenMol writers onto numbered file units, then
// judges the files by their contents. A test opens a unit with open_plot, calls the writers, and
// closes the unit before reading, so that the whole text is on disk. For cube and XSF,
// read_plot_file turns the text into named lists of facts, and each value compared with
// band_limited_field is checked at the position the file itself declares. Positions in the tests
// are in units of alat, while cube files hold bohr and XSF files Angstrom, which is why the
// coordinates read are divided by a scale first.
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

constexpr int plot_unit = 1;

// Status "replace" discards an earlier file of the same name. ASSERT_EQ returns from this helper
// alone, so after a failed open the calling test runs on with the failure recorded.
void open_plot(const std::string& name, int unit = plot_unit) {
  file_units::open_spec s;
  s.file = name;
  s.status = "replace";
  s.form = "formatted";
  ASSERT_EQ(file_units::open(unit, s), 0);
}

// Turns crystal coordinates into Cartesian ones in units of alat: the columns of f.at are the
// lattice vectors, and farray indices start at 1.
std::array<double, 3> cart(const band_limited_field& f, double c1, double c2, double c3) {
  std::array<double, 3> r{};
  for (int x = 0; x < 3; ++x)
    r[x] = c1 * f.at(x + 1, 1) + c2 * f.at(x + 1, 2) + c3 * f.at(x + 1, 3);
  return r;
}

// ityp counts from 1 into atm, so the three atoms are Si, O and Si.
struct structure {
  int nat = 3;
  farray<double, 2> tau{3, 3};
  std::vector<std::string> atm = {"Si ", "O  "};
  std::vector<int> ityp = {1, 2, 1};
};

// An atom at the origin, one at crystal (0.5, 0.5, 0.5), one at (-0.25, 0.5, 0).
structure atoms_of(const band_limited_field& f) {
  structure s;
  const double crys[3][3] = {{0, 0, 0}, {0.5, 0.5, 0.5}, {-0.25, 0.5, 0}};
  for (int a = 0; a < 3; ++a) {
    const auto r = cart(f, crys[a][0], crys[a][1], crys[a][2]);
    for (int x = 0; x < 3; ++x) s.tau(x + 1, a + 1) = r[x];
  }
  return s;
}

// The signed triple product a . (b x c). It is negative for a left-handed set, so a caller that
// wants a volume takes the absolute value.
double det3(const std::vector<double>& a, const std::vector<double>& b,
            const std::vector<double>& c) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
         a[2] * (b[0] * c[1] - b[1] * c[0]);
}
}  // namespace

TEST(CubeFile, TheGridItselfWithItsDeclaredPointsAtomsAndIntegral) {
  struct row {
    int n1, n2, n3, n1x, n2x, n3x;
  };
  // 24^3 with padding; a 7-point third axis (two lines per column).
  for (const row r : {row{24, 24, 24, 25, 24, 26}, row{3, 2, 7, 4, 2, 7}}) {
    SCOPED_TRACE(r.n3);
    band_limited_field f(false, r.n1 == 24);
    const structure s = atoms_of(f);
    const auto rho = f.grid(r.n1, r.n2, r.n3, r.n1x, r.n2x, r.n3x);
    open_plot("rho.cube");
    write_cubefile(f.alat, f.at.view(), f.bg.view(), s.nat, s.tau.view(), s.atm, s.ityp, rho, r.n1,
                   r.n2, r.n3, r.n1x, r.n2x, r.n3x, plot_unit);
    file_units::close(plot_unit);
    const auto lines = split_lines(slurp("rho.cube"));
    // Both title lines are compared with their leading blanks.
    EXPECT_EQ(lines[0], " Cubfile created from TARVEL calculation");
    EXPECT_EQ(lines[1], "  Total SCF Density");

    const plot_facts c = read_plot_file("cube", "rho.cube");
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.numbers("counts"), (std::vector<double>{double(r.n1), double(r.n2), double(r.n3)}));
    for (double v : c.numbers("origin")) EXPECT_EQ(v, 0.0);
    const int n[3] = {r.n1, r.n2, r.n3};
    // The step is the lattice vector over n, not n - 1: the grid is periodic, and with 24 points
    // the last one sits at 23/24 of the edge.
    for (int a = 0; a < 3; ++a)
      for (int x = 0; x < 3; ++x)
        EXPECT_NEAR(c.numbers("step", a)[x], f.alat * f.at(x + 1, a + 1) / n[a], 1e-6);
    // Atoms folded into (0, 1]: the origin goes to the far corner, -0.25 to 0.75.
    const auto atoms = c.all("atom");
    ASSERT_EQ(atoms.size(), 3u);
    const double folded[3][3] = {{1, 1, 1}, {0.5, 0.5, 0.5}, {0.75, 0.5, 1.0}};
    // Atomic numbers found from the labels, Si 14 and O 8. The charge column repeats the same
    // number.
    const int z[3] = {14, 8, 14};
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(std::stoi(atoms[a][0]), z[a]);
      EXPECT_EQ(std::stod(atoms[a][1]), z[a]);
      const auto want = cart(f, folded[a][0], folded[a][1], folded[a][2]);
      for (int x = 0; x < 3; ++x) EXPECT_NEAR(std::stod(atoms[a][2 + x]), f.alat * want[x], 1e-6);
    }
    // The 3 x 2 x 7 grid checks the header and the atoms only; the point values and the integral
    // are left to the fine grid.
    if (r.n1 != 24) continue;
    // The values at their declared points are the field's, and sum to c0 times the volume.
    const auto points = c.all("point");
    ASSERT_EQ(points.size(), 24u * 24 * 24);
    // The volume of one grid cell, taken from the steps declared in the file rather than from f,
    // so a wrong step also spoils the integral.
    const double dv =
        std::abs(det3(c.numbers("step", 0), c.numbers("step", 1), c.numbers("step", 2)));
    double sum = 0.0, worst = 0.0;
    for (const auto& p : points) {
      const double v = std::stod(p[3]);
      sum += v * dv;
      // The field takes positions in units of alat, so the bohr coordinates are scaled back.
      worst = std::max(worst,
                       std::abs(v - f.at_point(std::stod(p[0]) / f.alat, std::stod(p[1]) / f.alat,
                                               std::stod(p[2]) / f.alat)));
    }
    EXPECT_LT(worst, 1e-9);
    EXPECT_NEAR(sum, f.c0 * f.volume(), 1e-10 * f.volume());
  }
}

TEST(CubeFile, ABoxDeclaresTheSpacingOfItsPoints) {
  band_limited_field f;
  const structure s = atoms_of(f);
  const std::array<double, 3> x0 = {0.1, -0.2, 0.3};
  // Orthonormal axes, with the first two turned about z: 0.6 * -0.8 + 0.8 * 0.6 = 0. The box is
  // therefore not aligned with x and y.
  const double ex[3] = {0.6, 0.8, 0.0}, ey[3] = {-0.8, 0.6, 0.0}, ez[3] = {0.0, 0.0, 1.0};
  const double m[3] = {0.9, 0.7, 1.1};
  const int nx = 4, ny = 3, nz = 5;
  std::vector<double> box;
  // The first index runs fastest, the order in which the writer is given the box. Dividing by n -
  // 1 puts points on both ends: along ex the step is 0.9 / 3 = 0.3, not 0.9 / 4.
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        double r[3];
        for (int x = 0; x < 3; ++x)
          r[x] = x0[x] + m[0] * ex[x] * i / (nx - 1) + m[1] * ey[x] * j / (ny - 1) +
                 m[2] * ez[x] * k / (nz - 1);
        box.push_back(f(r));
      }
  capture_unit6 cap;
  open_plot("box.cube");
  write_cubefile_new(f.alat, f.at.view(), s.nat, s.tau.view(), s.atm, s.ityp, x0, m[0], m[1], m[2],
                     std::span<const double, 3>(ex, 3), std::span<const double, 3>(ey, 3),
                     std::span<const double, 3>(ez, 3), nx, ny, nz, box, plot_unit);
  file_units::close(plot_unit);
  EXPECT_NE(cap.text().find("atoms inside bounding box"), std::string::npos);
  const plot_facts c = read_plot_file("cube", "box.cube");
  ASSERT_TRUE(c.ok);
  const auto lines = split_lines(slurp("box.cube"));
  EXPECT_EQ(lines[0], " cubfile created from tarvel calculation");
  EXPECT_EQ(lines[1], " total scf density");
  const auto points = c.all("point");
  ASSERT_EQ(points.size(), std::size_t(nx * ny * nz));
  // Every point at the place its value was taken from, the last one at the far corner.
  for (const auto& p : points) {
    const double r[3] = {std::stod(p[0]) / f.alat, std::stod(p[1]) / f.alat,
                         std::stod(p[2]) / f.alat};
    EXPECT_NEAR(std::stod(p[3]), f(r), 1e-4);  // five digits of value, six decimals of place
  }
  // With these numbers the far corner is (0.08, 0.94, 1.4) in units of alat. A step of m / n would
  // fall short of it.
  for (int x = 0; x < 3; ++x)
    EXPECT_NEAR(std::stod(points.back()[x]),
                f.alat * (x0[x] + m[0] * ex[x] + m[1] * ey[x] + m[2] * ez[x]), 1e-5);
  // The atom images listed lie in the box's bounding box.
  for (const auto& a : c.all("atom")) {
    // An atom's fields are number, charge, x, y, z. Since ez lies along z, the box covers exactly
    // 0.3 to 1.4 in that direction, so the limits need no corner search.
    const double zc = std::stod(a[4]) / f.alat;
    EXPECT_GE(zc, x0[2] - 1e-6);
    EXPECT_LE(zc, x0[2] + m[2] + 1e-6);
  }
  // Without this, an empty atom list would pass the loop above.
  EXPECT_FALSE(c.all("atom").empty());
}

TEST(XsfFile, ThePeriodicGridIsClosedInEveryDirection) {
  // 2 x 2 x 2 inside padded arrays.
  std::vector<double> rho(3 * 2 * 3, 99.0);
  // The eight true points get the values 1 to 8, and the other ten of the 18 slots keep 99, so a
  // wrong stride shows up as a 99 in the file.
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) rho[i + 3 * (j + 2 * k)] = 1 + i + 2 * j + 4 * k;
  band_limited_field f;
  open_plot("small.xsf");
  xsf_fast_datagrid_3d(rho, 2, 2, 2, 3, 2, 3, f.at.view(), f.alat, plot_unit);
  file_units::close(plot_unit);
  const plot_facts x = read_plot_file("xsf", "small.xsf");
  ASSERT_TRUE(x.ok);
  EXPECT_EQ(x.all("grid")[0],
            (std::vector<std::string>{"3", "3D_TARVEL", "BEGIN_DATAGRID_3D_UNKNOWN"}));
  EXPECT_EQ(x.numbers("counts"), (std::vector<double>{3, 3, 3}));
  // Closing the grid makes 3 * 3 * 3 = 27 values, six to a line with three left over.
  EXPECT_EQ(x.numbers("per_line"), (std::vector<double>{6, 6, 6, 6, 3}));
  const auto points = x.all("point");
  ASSERT_EQ(points.size(), 27u);
  // A point holds three indices, three coordinates and then the value, hence field 6. Index 2 on
  // an axis is the periodic copy of index 0.
  auto value = [&](int i, int j, int k) { return std::stod(points[i + 3 * (j + 3 * k)][6]); };
  EXPECT_EQ(value(2, 0, 0), value(0, 0, 0));
  EXPECT_EQ(value(2, 2, 2), value(0, 0, 0));
  EXPECT_EQ(value(1, 2, 1), value(1, 0, 1));
  // The far true point: 1 + 1 + 2 + 4 = 8.
  EXPECT_EQ(value(1, 1, 1), 8.0);
  for (const auto& p : points) EXPECT_NE(std::stod(p[6]), 99.0);
}

TEST(XsfFile, StructureAndGridAtTheirDeclaredPoints) {
  band_limited_field f(false, true);
  structure s = atoms_of(f);
  const auto rho = f.grid(24, 24, 24, 25, 24, 26);
  open_plot("rho.xsf");
  // The structure goes to the same unit ahead of the grid, and the line positions checked below
  // depend on that order.
  xsf_struct(f.alat, f.at.view(), s.nat, s.tau.view(), s.atm, s.ityp, plot_unit);
  xsf_fast_datagrid_3d(rho, 24, 24, 24, 25, 24, 26, f.at.view(), f.alat, plot_unit);
  file_units::close(plot_unit);
  const auto lines = split_lines(slurp("rho.xsf"));
  EXPECT_EQ(lines[0], " CRYSTAL");
  EXPECT_EQ(lines[6 + 2].substr(0, 6), "O     ");  // a one-letter label, then three blanks
  const plot_facts x = read_plot_file("xsf", "rho.xsf");
  ASSERT_TRUE(x.ok);
  // Angstrom per unit of alat: alat in bohr times the length of one bohr.
  const double angs = f.alat * 0.52917720859;
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(x.numbers("primvec", a)[k], angs * f.at(k + 1, a + 1), 1e-9);
      // The span is the full lattice vector, because the closed grid repeats its first point at
      // the far end.
      EXPECT_NEAR(x.numbers("span", a)[k], angs * f.at(k + 1, a + 1), 1e-6);
    }
  const auto atoms = x.all("atom");
  ASSERT_EQ(atoms.size(), 3u);
  EXPECT_EQ(atoms[1][0], "O");
  // Unlike in the cube file, the atom is expected where tau puts it.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::stod(atoms[1][1 + k]), angs * s.tau(k + 1, 2), 1e-9);
  const auto points = x.all("point");
  // Each axis gains one closing point, 24 + 1.
  ASSERT_EQ(points.size(), 25u * 25 * 25);
  double worst = 0.0;
  for (const auto& p : points)
    worst = std::max(
        worst, std::abs(std::stod(p[6]) - f.at_point(std::stod(p[3]) / angs, std::stod(p[4]) / angs,
                                                     std::stod(p[5]) / angs)));
  EXPECT_LT(worst, 1e-5);  // the points are declared with six decimals of Angstrom
}

TEST(XsfFile, GeneralGridsSpanTheirBoxWithBothEnds) {
  band_limited_field f;
  const std::array<double, 3> x0 = {0.2, 0.1, -0.3};
  const double e1[3] = {1, 0, 0}, e2[3] = {0, 0.6, 0.8}, e3[3] = {0, -0.8, 0.6};
  const double m[3] = {0.8, 0.5, 0.4};
  const int nx = 5, ny = 4, nz = 3;
  std::vector<double> box;
  std::vector<std::complex<double>> plane;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        double r[3];
        for (int x = 0; x < 3; ++x)
          r[x] = x0[x] + m[0] * e1[x] * i / (nx - 1) + m[1] * e2[x] * j / (ny - 1) +
                 m[2] * e3[x] * k / (nz - 1);
        box.push_back(f(r));
        // The 2-D plane is the k = 0 layer of the box. Its imaginary part of 7 must not reach the
        // file.
        if (k == 0) plane.emplace_back(f(r), 7.0);
      }
  open_plot("box.xsf");
  xsf_datagrid_3d(box, nx, ny, nz, m[0], m[1], m[2], x0, std::span<const double, 3>(e1, 3),
                  std::span<const double, 3>(e2, 3), std::span<const double, 3>(e3, 3), f.alat,
                  plot_unit);
  xsf_datagrid_2d(plane, nx, ny, m[0], m[1], x0, std::span<const double, 3>(e1, 3),
                  std::span<const double, 3>(e2, 3), f.alat, plot_unit);
  file_units::close(plot_unit);
  const plot_facts x = read_plot_file("xsf", "box.xsf");
  ASSERT_TRUE(x.ok);
  const auto grids = x.all("grid");
  ASSERT_EQ(grids.size(), 2u);
  EXPECT_EQ(grids[1], (std::vector<std::string>{"2", "2D_TARVEL", "BEGIN_DATAGRID_2D_UNKNOWN"}));
  const double angs = f.alat * 0.52917720859;
  const auto points = x.all("point");
  // 60 points of the 3-D grid come first and then 20 of the plane, in the order the two grids were
  // written.
  ASSERT_EQ(points.size(), std::size_t(nx * ny * nz + nx * ny));
  for (std::size_t p = 0; p < points.size(); ++p) {
    const bool two_d = p >= std::size_t(nx * ny * nz);
    const auto& q = points[p];
    // A 2-D point has only two indices, so its coordinates start at field 2 and its value is field
    // 5; for a 3-D point these are 3 and 6.
    const std::size_t c = two_d ? 2 : 3;  // coordinates follow the indices
    const double r[3] = {std::stod(q[c]) / angs, std::stod(q[c + 1]) / angs,
                         std::stod(q[c + 2]) / angs};
    // The tolerance leaves room for the rounding of both the printed value and the printed
    // coordinates.
    EXPECT_NEAR(std::stod(q[c + 3]), f(r), 1e-4) << p;
  }
  // The 2-D values are real parts only: nine values of a 3 x 3 plane fill lines of 6 and 3.
  std::vector<std::complex<double>> nine(9, {1.0, 5.0});
  open_plot("nine.xsf");
  xsf_datagrid_2d(nine, 3, 3, 1.0, 1.0, x0, std::span<const double, 3>(e1, 3),
                  std::span<const double, 3>(e2, 3), f.alat, plot_unit);
  file_units::close(plot_unit);
  const plot_facts n = read_plot_file("xsf", "nine.xsf");
  EXPECT_EQ(n.numbers("per_line"), (std::vector<double>{6, 3}));
  // A 5 here would mean that the imaginary part had been written.
  for (const auto& q : n.all("point")) EXPECT_EQ(std::stod(q[5]), 1.0);
}

TEST(OpenMolFile, MatchesTheGoldenFiles) {
  const double alat = 1.0 / 0.52917720859;  // one bohr-to-Angstrom factor: lengths read as given
  farray<double, 2> at(3, 3);
  for (int i = 1; i <= 3; ++i) at(i, i) = 10.0;
  const std::array<double, 3> x0 = {1.0, 1.0, 1.0};
  // Inside, on the x = 0 face, 2e-4 outside it, and far away.
  const int nat = 4;
  farray<double, 2> tau(3, nat);
  // The box runs from 1 to 2, 2.5 and 3 along x, y and z. The first two atoms count, the one at x
  // = 0.9998 does not, and neither does the one at 5, hence the two atoms reported.
  const double pos[nat][3] = {
      {1.5, 1.75, 2.25}, {1.0, 1.7, 1.7}, {1.0 - 2e-4, 1.7, 1.7}, {5, 5, 5}};
  for (int a = 0; a < nat; ++a)
    for (int x = 0; x < 3; ++x) tau(x + 1, a + 1) = pos[a][x];
  const std::vector<std::string> atm = {"Si ", "Oxy"};
  const std::vector<int> ityp = {1, 2, 2, 1};
  std::vector<double> carica;
  // 24 = 2 * 3 * 4 values from -1 to 1.875. Multiples of 1/8 are exact in binary, so the printed
  // digits do not depend on rounding in the input.
  for (int i = 0; i < 24; ++i) carica.push_back(i * 0.125 - 1.0);
  capture_unit6 cap;
  // The writer is passed unit 7 only, yet the atoms are expected in the file on unit 8, so both
  // must be open before the call.
  open_plot("box.grd", 7);
  open_plot("box.xyz", 8);
  write_openmol_file(alat, at.view(), nat, tau.view(), atm, ityp, x0, 1.0, 1.5, 2.0, 2, 3, 4, 2.0,
                     carica, 7);
  file_units::close(7);
  file_units::close(8);
  EXPECT_NE(cap.text().find("     Found    2 atoms in the box"), std::string::npos) << cap.text();
  const std::string golden = std::string(SORVANE_TEST_DATA) + "/postproc/openmol_2x3x4";
  EXPECT_EQ(slurp("box.grd"), slurp(golden + ".grd"));
  EXPECT_EQ(slurp("box.xyz"), slurp(golden + ".xyz"));
  // The sizes appear in reverse order, third axis first, in five columns each.
  EXPECT_EQ(split_lines(slurp("box.grd"))[1], "    4    3    2");
}
