/*
 * Evaluates a periodic real-space field at chosen points through an interpolating B-spline and
 * writes the values along a line, on a plane or in a box. Each plot routine lays out Cartesian
 * points, lets bspline_interpolation fill the values, then passes them to a writer. The spline is
 * rebuilt on each interpolation call from the dense grid in fft_base, and the points are converted
 * with the vectors of cell_base, so both must be set first. Every process that calls a plot
 * routine interpolates; only those with io_roles.image_io set go on to write.
 */
#include "postproc/plots/bspline_plots.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "fft/fft_base.hpp"
#include "platform/edit_format.hpp"
#include "postproc/plots/bspline.hpp"
#include "postproc/plots/cube.hpp"
#include "postproc/plots/fourier_plots.hpp"
#include "postproc/plots/openmol.hpp"
#include "postproc/plots/xsf.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"

namespace sorvane {

namespace {

constexpr int order = 5;
constexpr int extra = 5;  // grid points added on each side of each direction

// The interpolating spline of the periodic field on the extended grid.
struct field_spline {
  // Sizes of the extended grid: nr1 = 20 gives nx = 30. The sites xs, ys, zs are in crystal units,
  // and each knot vector is longer than its sites by the order, here 35.
  int nx = 0, ny = 0, nz = 0;
  std::vector<double> xs, ys, zs, tx, ty, tz, coef;
};

// Copies the field with its periodic margins, places the knots and fits the coefficients. The
// margins keep folded coordinates away from the ends of the fitted range, because the spline
// itself knows nothing of periodicity.
field_spline build_spline(std::span<const double> rhor) {
  const auto& grid = fft_base::dfft_dense;
  const int nr1 = grid.nr1, nr2 = grid.nr2, nr3 = grid.nr3, nr1x = grid.nr1x, nr2x = grid.nr2x;
  // The whole dense grid must be present, since wrapping reads from every side of it. Only nr1 and
  // nr2 have padded sizes here: nr3 is the slowest index, so it does not enter the offset.
  if (nr1 < 1 || nr2 < 1 || nr3 < 1 || nr1x < nr1 || nr2x < nr2 ||
      rhor.size() < static_cast<std::size_t>(nr1x) * nr2x * nr3)
    errore("bspline_interpolation", "the field does not fit the dense grid", 1);
  field_spline s;
  s.nx = nr1 + 2 * extra;
  s.ny = nr2 + 2 * extra;
  s.nz = nr3 + 2 * extra;
  std::vector<double> extended(static_cast<std::size_t>(s.nx) * s.ny * s.nz);
  // The remainder in C++ takes the sign of the dividend, hence the added n and the second
  // remainder. With n = 20, i = -4 gives -5 and then 15, and i = 21 gives 0. It also holds when
  // the margin is wider than the grid: n = 3, i = -4 gives 1.
  auto wrap = [](int i, int n) { return ((i - 1) % n + n) % n; };  // index from 1 -> 0..n-1
  std::size_t p = 0;
  // Grid point (i, j, k), from 1 - extra to nr + extra, at crystal ((i - 1)/nr1, ...).
  for (int k = 1 - extra; k <= nr3 + extra; ++k)
    for (int j = 1 - extra; j <= nr2 + extra; ++j)
      for (int i = 1 - extra; i <= nr1 + extra; ++i)
        extended[p++] =
            rhor[wrap(i, nr1) + static_cast<std::size_t>(nr1x) *
                                    (wrap(j, nr2) + static_cast<std::size_t>(nr2x) * wrap(k, nr3))];
  // Must follow the order of the copy loop above, where m = 1 is grid index -4. For nr = 20 the
  // sites run from -5/20 = -0.25 to 24/20 = 1.2.
  auto sites = [](int n, int nr) {
    std::vector<double> v(n);
    for (int m = 1; m <= n; ++m) v[m - 1] = static_cast<double>(m - 1 - extra) / nr;
    return v;
  };
  s.xs = sites(s.nx, nr1);
  s.ys = sites(s.ny, nr2);
  s.zs = sites(s.nz, nr3);
  s.tx.resize(s.nx + order);
  s.ty.resize(s.ny + order);
  s.tz.resize(s.nz + order);
  int status = 0;
  // The knots come first because dbs3in takes them as input. errore is called each time and
  // returns when status is 0.
  bspline::dbsnak(s.nx, s.xs, order, s.tx, status);
  errore("bspline_interpolation", "error in dbsnak/x", status);
  bspline::dbsnak(s.ny, s.ys, order, s.ty, status);
  errore("bspline_interpolation", "error in dbsnak/y", status);
  bspline::dbsnak(s.nz, s.zs, order, s.tz, status);
  errore("bspline_interpolation", "error in dbsnak/z", status);
  s.coef.resize(extended.size());
  // s.nx and s.ny are passed twice, as point counts and as leading dimensions, because the
  // extended array has no padding.
  bspline::dbs3in(s.nx, s.xs, s.ny, s.ys, s.nz, s.zs, extended, s.nx, s.ny, order, order, order,
                  s.tx, s.ty, s.tz, s.coef, status);
  errore("bspline_interpolation", "error in dbs3in", status);
  return s;
}

// A crystal coordinate into [0, 1); a coordinate that is not a number stays as it is.
double fold(double c) {
  // trunc rounds toward zero, so the remainder keeps the sign of c: 1.25 leaves 0.25, while -0.25
  // leaves -0.25 and becomes 0.75 below.
  const double r = c - std::trunc(c);
  // Without this case a negative whole number such as -2.0 would come out as 1.0.
  if (r == 0.0) return 0.0;
  return c < 0.0 ? r + 1.0 : r;
}

// Prints only when p is a whole percentage of n: for n = 1000 every tenth point, for n = 7 the
// last one alone. n must not be 0, and the 64-bit type keeps 100 * p from overflowing.
void progress(std::int64_t p, std::int64_t n) {
  if ((100 * p) % n == 0)
    edit::writef(io_roles.out_unit, "(5X,I3,'% done...')", static_cast<int>(100 * p / n));
}

// Needs at least one value, because both iterators are dereferenced.
void report_extremes(std::span<const double> values) {
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  edit::writef(io_roles.out_unit, "(5x,\"Min, Max charge: \",2f12.6)", *lo, *hi);
}

// Crystal coordinates (b_i . r) of a Cartesian vector.
std::array<double, 3> crystal(const double* r) {
  // bg is in units of 2 pi/alat and r in alat, so the plain dot products are crystal coordinates
  // without a factor of 2 pi.
  const auto& bg = cell_base::bg;
  std::array<double, 3> c{};
  for (int i = 1; i <= 3; ++i) c[i - 1] = bg(1, i) * r[0] + bg(2, i) * r[1] + bg(3, i) * r[2];
  return c;
}

// Spacing that puts n points on both ends of a length: m = 2, n = 5 gives 0.5. A single point gets
// 0 and stays at the start.
double step(double m, int n) { return n > 1 ? m / (n - 1) : 0.0; }

}  // namespace

void bspline_interpolation(int n, fview<double, 2> points, std::span<const double> rhor,
                           std::span<double> values) {
  const int out = io_roles.out_unit;
  edit::writef(out, "(5X,\"Interpolation by B-splines\")");
  const field_spline s = build_spline(rhor);
  for (int p = 1; p <= n; ++p) {
    progress(p, n);
    // crystal reads three consecutive numbers from this address, so the components of a point must
    // be adjacent in memory.
    const std::array<double, 3> c = crystal(&points(1, p));
    for (int k = 0; k < 3; ++k) points(k + 1, p) = fold(c[k]);
    int status = 0;
    values[p - 1] = bspline::dbs3vl(points(1, p), points(2, p), points(3, p), order, order, order,
                                    s.tx, s.ty, s.tz, s.nx, s.ny, s.nz, s.coef, status);
    if (status != 0) {
      edit::writef(out, "(5X,'BSPLINE ERROR MESSAGE:',A)", bspline::get_error_message());
      // A status that is not positive would let errore return.
      errore("bspline_interpolation", "error in dbs3vl", std::max(status, 1));
    }
  }
  if (n > 0) report_extremes(values.first(n));
}

// The direction e is used as given: distances along the line equal i * deltax only if e has unit
// length.
void plot_1d_bspline(int nx, double m1, std::span<const double, 3> x0, std::span<const double, 3> e,
                     std::span<const double> rhor, double /*alat*/, int iflag, int plot_unit) {
  if (iflag == 0) errore("plot_1d_bsplint", "spherical average incompatible with B-splines", 1);
  if (nx < 1) errore("plot_1d_bsplint", "wrong nx", 1);
  const double deltax = step(m1, nx);
  farray<double, 2> points(3, nx);
  for (int i = 0; i < nx; ++i)
    for (int k = 0; k < 3; ++k) points(k + 1, i + 1) = x0[k] + i * deltax * e[k];
  std::vector<double> values(nx);
  bspline_interpolation(nx, points.view(), rhor, values);
  if (!io_roles.image_io) return;
  // The distance is computed again because the interpolation has overwritten the points with
  // crystal coordinates.
  for (int i = 0; i < nx; ++i) edit::writef(plot_unit, "(2f20.10)", i * deltax, values[i]);
}

void plot_2d_bspline(int nx, int ny, double m1, double m2, std::span<const double, 3> x0,
                     std::span<const double, 3> e1, std::span<const double, 3> e2,
                     std::span<const double> rhor, double alat, fview<const double, 2> at, int nat,
                     fview<const double, 2> tau, std::span<const std::string> atm,
                     std::span<const int> ityp, int output_format, int plot_unit) {
  if (nx < 1 || ny < 1) errore("plot_2d", "wrong nx/ny", 2);
  const double deltax = step(m1, nx), deltay = step(m2, ny);
  const int n = nx * ny;
  farray<double, 2> points(3, n);
  // i runs fastest, the order in which write_plane reads the values: with nx = 3, i = 2 and j = 1
  // land on point 6.
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i)
      for (int k = 0; k < 3; ++k)
        points(k + 1, 1 + i + nx * j) = x0[k] + i * deltax * e1[k] + j * deltay * e2[k];
  std::vector<double> values(n);
  bspline_interpolation(n, points.view(), rhor, values);
  // Tested before the image_io return, so a wrong format stops the processes that write nothing
  // too.
  if (output_format != 0 && output_format != 1 && output_format != 2 && output_format != 3 &&
      output_format != 7)
    errore("plot_2d", "wrong output_format", 1);
  if (!io_roles.image_io) return;
  // write_plane takes complex data, as the Fourier plots produce it; the imaginary parts are zero
  // here.
  std::vector<std::complex<double>> plane(values.begin(), values.end());
  plot_layouts::write_plane(nx, ny, m1, m2, x0, e1, e2, plane, alat, at, nat, tau, atm, ityp,
                            output_format, plot_unit);
}

void plot_3d_bspline(double alat, fview<const double, 2> at, int nat, fview<const double, 2> tau,
                     std::span<const std::string> atm, std::span<const int> ityp,
                     std::span<const double> rhor, int nx, int ny, int nz, double m1, double m2,
                     double m3, std::span<const double, 3> x0, std::span<const double, 3> e1,
                     std::span<const double, 3> e2, std::span<const double, 3> e3,
                     int output_format, int plot_unit, double& /*total*/) {
  if (nx < 1 || ny < 1 || nz < 1) errore("plot_3d_bspline", "nx,ny,nz, required", 1);
  const double d[3] = {step(m1, nx), step(m2, ny), step(m3, nz)};
  const std::size_t n = static_cast<std::size_t>(nx) * ny * nz;
  std::vector<double> values(n);
  {
    // The inner scope releases the points, three numbers for each value, before the file is
    // written.
    farray<double, 2> points(3, static_cast<long>(n));
    std::size_t p = 1;
    for (int l = 0; l < nz; ++l)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i, ++p)
          for (int k = 0; k < 3; ++k)
            points(k + 1, static_cast<long>(p)) =
                x0[k] + i * d[0] * e1[k] + j * d[1] * e2[k] + l * d[2] * e3[k];
    bspline_interpolation(static_cast<int>(n), points.view(), rhor, values);
  }
  // The size check above guarantees at least one value. Only the gOpenMol writer uses this
  // maximum.
  const double rhomax = *std::max_element(values.begin(), values.end());
  if (!io_roles.image_io) return;
  if (output_format == 4) {
    write_openmol_file(alat, at, nat, tau, atm, ityp, x0, m1, m2, m3, nx, ny, nz, rhomax, values,
                       plot_unit);
  } else if (output_format == 6) {
    write_cubefile_new(alat, at, nat, tau, atm, ityp, x0, m1, m2, m3, e1, e2, e3, nx, ny, nz,
                       values, plot_unit);
  } else {
    xsf_struct(alat, at, nat, tau, atm, ityp, plot_unit);
    xsf_datagrid_3d(values, nx, ny, nz, m1, m2, m3, x0, e1, e2, e3, alat, plot_unit);
  }
}

}  // namespace sorvane
