/*
 * Samples a field on a box of points, reports its extrema and sums, and writes it with the atoms
 * to a plot file. One routine sums a plane-wave series at freely placed points; the other copies
 * values from the periodic real-space grid and first moves the caller's box onto grid planes. Both
 * fill carica with the first edge running fastest and hand it to write_box, which picks the file
 * format. The plane-wave routine contains a sum over the band group, so each process of the group
 * must call it, while the grid routine works on one process.
 */
#include "postproc/plots/box_plots.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "postproc/plots/openmol.hpp"
#include "postproc/plots/xsf.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
// G is in units of 2 pi/alat and positions in units of alat, so G.r counts turns and this factor
// makes it radians.
constexpr double tpi = 2.0 * std::numbers::pi;

// The XSF and gOpenMol grids place n points over the declared edge with n - 1 steps, first and
// last on its ends: declare the edge the points span, (n - 1) steps. A single point sits at the
// origin whatever the edge says; it keeps the box's own edge so the frame stays non-degenerate.
double spanned(int n, double step, double edge) { return n > 1 ? (n - 1) * step : edge; }

void write_box(double alat, fview<const double, 2> at, int nat, fview<const double, 2> tau,
               std::span<const std::string> atm, std::span<const int> ityp,
               std::span<const double> carica, int nx, int ny, int nz, double s1, double s2,
               double s3, std::span<const double, 3> x0, std::span<const double, 3> e1,
               std::span<const double, 3> e2, std::span<const double, 3> e3, double rhomax,
               int output_format, int plot_unit) {
  // The gOpenMol call gets the origin and three lengths but no edge directions. Any value other
  // than 4 takes the XSF branch, where the structure goes ahead of the grid on the same unit.
  if (output_format == 4) {
    write_openmol_file(alat, at, nat, tau, atm, ityp, x0, s1, s2, s3, nx, ny, nz, rhomax, carica,
                       plot_unit);
  } else {
    xsf_struct(alat, at, nat, tau, atm, ityp, plot_unit);
    xsf_datagrid_3d(carica, nx, ny, nz, s1, s2, s3, x0, e1, e2, e3, alat, plot_unit);
  }
}

// The printed minimum is floored at 1e-10 (the sums are not).
constexpr double rhomin_floor = 1e-10;

}  // namespace

void plot_3d(double alat, fview<const double, 2> at, int nat, fview<const double, 2> tau,
             std::span<const std::string> atm, std::span<const int> ityp, int ngm,
             fview<const double, 2> g, std::span<const cplx> rhog, int nx, int ny, int nz,
             double m1, double m2, double m3, std::span<const double, 3> x0,
             std::span<const double, 3> e1, std::span<const double, 3> e2,
             std::span<const double, 3> e3, int output_format, int plot_unit, double& total) {
  if (nx < 1 || ny < 1 || nz < 1) errore("plot_3d", "nx,ny,nz, required", 1);
  // ngm = 0 is valid: such a process adds nothing but still has to join the sum over the band
  // group.
  if (ngm < 0 || (ngm > 0 && (g.extent(2) < ngm || rhog.size() < static_cast<std::size_t>(ngm))))
    errore("plot_3d", "fewer G vectors or coefficients than ngm", 1);
  // n points an edge, m/n apart: the far faces are not sampled (for a whole cell, the periodic
  // images of the near ones).
  const double deltax = m1 / nx, deltay = m2 / ny, deltaz = m3 / nz;
  // The cast on the first factor keeps the product out of int range limits; the zeros matter
  // because the points are accumulated.
  std::vector<double> carica(static_cast<std::size_t>(nx) * ny * nz, 0.0);
  std::vector<cplx> eigx(nx), eigy(ny), eigz(nz);
  // The phase of G.r splits into one factor per edge, so each G needs nx + ny + nz sines and
  // cosines instead of nx * ny * nz. x0 enters through the first edge alone; in all three factors
  // it would count three times.
  auto phases = [&](std::vector<cplx>& eig, int ig, int n, double delta,
                    std::span<const double, 3> e, bool origin) {
    for (int i = 1; i <= n; ++i) {
      double arg = 0.0;
      for (int k = 0; k < 3; ++k)
        arg += g(k + 1, ig) * ((origin ? x0[k] : 0.0) + (i - 1) * delta * e[k]);
      eig[i - 1] = cplx(std::cos(tpi * arg), std::sin(tpi * arg));
    }
  };
  for (int ig = 1; ig <= ngm; ++ig) {
    phases(eigx, ig, nx, deltax, e1, true);
    phases(eigy, ig, ny, deltay, e2, false);
    phases(eigz, ig, nz, deltaz, e3, false);
    // Folding the coefficient into the first factor applies it once to each point and leaves one
    // complex product in the innermost loop.
    for (cplx& c : eigx) c *= rhog[ig - 1];
    double* p = carica.data();
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j) {
        const cplx zy = eigz[k] * eigy[j];
        for (int i = 0; i < nx; ++i) *p++ += (zy * eigx[i]).real();
      }
  }
  // Until this sum carica holds the part from the local G vectors, so the extrema and totals have
  // to follow it.
  mp::mp_sum(carica, mp_bands::bgrp_comm);

  double omega = 0.0;
  volume(alat, e1, e2, e3, omega);
  double rhomin = std::numeric_limits<double>::infinity();
  double rhomax = -std::numeric_limits<double>::infinity();
  double sum = 0.0, sum_abs = 0.0;
  for (const double v : carica) {
    rhomin = std::min(rhomin, v);
    rhomax = std::max(rhomax, v);
    sum += v;
    sum_abs += std::abs(v);
  }
  rhomin = std::max(rhomin, rhomin_floor);
  // Each point stands for the cell of the box it opens.
  const double dv = omega * deltax * deltay * deltaz;
  // With m = 2, 1, 1 and 4, 2, 2 points the steps are 0.5 and dv = omega / 8; 16 points of value 1
  // then give 2 omega, the box volume.
  total = dv * sum;
  edit::writef(io_roles.out_unit, "(/5x,\"Min, Max, Total, Abs charge: \",2f10.6,2x, 2f10.4)",
               rhomin, rhomax, total, dv * sum_abs);
  // The return stands after the collective sum and after total is set, so the other processes get
  // total too.
  if (!io_roles.image_io) return;
  write_box(alat, at, nat, tau, atm, ityp, carica, nx, ny, nz, spanned(nx, deltax, m1),
            spanned(ny, deltay, m2), spanned(nz, deltaz, m3), x0, e1, e2, e3, rhomax, output_format,
            plot_unit);
}

void plot_fast(double alat, fview<const double, 2> at, int nat, fview<const double, 2> tau,
               std::span<const std::string> atm, std::span<const int> ityp, int nr1x, int nr2x,
               int nr3x, int nr1, int nr2, int nr3, std::span<const double> rhor,
               fview<const double, 2> bg, double& m1, double& m2, double& m3,
               std::span<double, 3> x0, std::span<const double, 3> e1,
               std::span<const double, 3> e2, std::span<const double, 3> e3, int output_format,
               int plot_unit, double& total) {
  // The third dimension needs just nr3 planes in rhor, since the offsets along it stop at nr3 - 1;
  // the first two need their full leading sizes because they act as strides.
  if (nr1 < 1 || nr2 < 1 || nr3 < 1 || nr1x < nr1 || nr2x < nr2 || nr3x < nr3 ||
      rhor.size() < static_cast<std::size_t>(nr1x) * nr2x * nr3)
    errore("plot_fast", "grid sizes and array do not agree", 1);
  // Component of r along lattice vector a, as a fraction of that vector; times the grid size it
  // becomes a plane index.
  auto dotb = [&](const double* r, int a) {
    return r[0] * bg(1, a) + r[1] * bg(2, a) + r[2] * bg(3, a);
  };
  auto nint = [](double v) { return static_cast<int>(std::lround(v)); };
  // In a cubic cell of edge 1 with nr1 = 20, x0[0] = 0.1 gives i0 = 2; m1 = 0.52 puts the far end
  // at 0.62, so 12.4 rounds to i1 = 12.
  const int i0 = nint(nr1 * dotb(x0.data(), 1));
  const int j0 = nint(nr2 * dotb(x0.data(), 2));
  const int k0 = nint(nr3 * dotb(x0.data(), 3));
  const double far1[3] = {x0[0] + m1, x0[1], x0[2]};
  const double far2[3] = {x0[0], x0[1] + m2, x0[2]};
  const double far3[3] = {x0[0], x0[1], x0[2] + m3};
  const int i1 = nint(nr1 * dotb(far1, 1));
  const int j1 = nint(nr2 * dotb(far2, 2));
  const int k1 = nint(nr3 * dotb(far3, 3));
  if (e1[1] != 0.0 || e1[2] != 0.0 || e2[0] != 0.0 || e2[2] != 0.0 || e3[0] != 0.0 || e3[1] != 0.0)
    errore("plot_fast", "need vectors along x,y,z", 1);
  if (i1 < i0 || j1 < j0 || k1 < k0) errore("plot_fast", "box sides must not be negative", 1);
  // One grid plane per step of the box; XSF adds the closing face.
  const int closing = output_format == 3 ? 1 : 0;
  const int nx = i1 - i0 + closing, ny = j1 - j0 + closing, nz = k1 - k0 + closing;
  // The total divides by the plane counts i1 - i0, j1 - j0, k1 - k0.
  if (i1 == i0 || j1 == j0 || k1 == k0) errore("plot_fast", "the box holds no grid plane", 1);
  // The second modulo is needed because % keeps the sign of a negative index: with n = 10, i = 0
  // gives -1, then 9, and i = 11 gives 0.
  auto wrap = [](int i, int n) {
    return ((i - 1) % n + n) % n;
  };  // grid index 1.. -> offset 0..n-1
  std::vector<double> carica(static_cast<std::size_t>(nx) * ny * nz);
  double rhomin = std::numeric_limits<double>::infinity();
  double rhomax = -std::numeric_limits<double>::infinity();
  double sum = 0.0, sum_abs = 0.0;
  std::size_t p = 0;
  for (int k = 1; k <= nz; ++k)
    for (int j = 1; j <= ny; ++j)
      for (int i = 1; i <= nx; ++i) {
        // The loops count from 1, so the first point is index i0 + 1, which wraps to offset i0.
        // Wrapping uses nr1 while the stride is nr1x, so padding is never read.
        const double v =
            rhor[wrap(i0 + i, nr1) +
                 static_cast<std::size_t>(nr1x) *
                     (wrap(j0 + j, nr2) + static_cast<std::size_t>(nr2x) * wrap(k0 + k, nr3))];
        carica[p++] = v;
        rhomin = std::min(rhomin, v);
        rhomax = std::max(rhomax, v);
        sum += v;
        sum_abs += std::abs(v);
      }
  rhomin = std::max(rhomin, rhomin_floor);
  const int out = io_roles.out_unit;
  edit::writef(out, "(5x,\"Requested parallelepiped sides : \",3f8.4)", m1, m2, m3);
  auto length = [&](int a) {
    return std::sqrt(at(1, a) * at(1, a) + at(2, a) * at(2, a) + at(3, a) * at(3, a));
  };
  const double step1 = length(1) / nr1, step2 = length(2) / nr2, step3 = length(3) / nr3;
  // The sides become whole numbers of steps: 10 planes of 0.05 turn a requested 0.52 into 0.5. The
  // request is printed first because this overwrites it.
  m1 = (i1 - i0) * step1;
  m2 = (j1 - j0) * step2;
  m3 = (k1 - k0) * step3;
  edit::writef(out, "(5x,\"Redefined parallelepiped sides : \",3f8.4)", m1, m2, m3);
  edit::writef(out, "(5x,\"Requested parallelepiped origin: \",3f8.4)", x0[0], x0[1], x0[2]);
  // Uses the unwrapped plane indices, so a box that starts outside the cell keeps its place. The
  // far corners were taken from the old x0 and must be computed before this.
  for (int x = 1; x <= 3; ++x)
    x0[x - 1] = (static_cast<double>(i0) / nr1) * at(x, 1) +
                (static_cast<double>(j0) / nr2) * at(x, 2) +
                (static_cast<double>(k0) / nr3) * at(x, 3);
  edit::writef(out, "(5x,\"Redefined parallelepiped origin: \",3f8.4)", x0[0], x0[1], x0[2]);

  double omega = 0.0;
  volume(alat, std::span<const double, 3>(&at(1, 1), 3), std::span<const double, 3>(&at(1, 2), 3),
         std::span<const double, 3>(&at(1, 3), 3), omega);
  const double dv = omega * (m1 / (i1 - i0)) * (m2 / (j1 - j0)) * (m3 / (k1 - k0));
  total = dv * sum;
  edit::writef(out, "(/5x,\"Min, Max, Total, Abs charge: \",4f10.6)", rhomin, rhomax, total,
               dv * sum_abs);
  const double e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Ten steps of 0.05 are declared as 0.5 for XSF, which has 11 points, and as 0.45 for gOpenMol,
  // which has 10. The unit axes suffice because edges off x, y, z were refused above.
  write_box(alat, at, nat, tau, atm, ityp, carica, nx, ny, nz, spanned(nx, step1, m1),
            spanned(ny, step2, m2), spanned(nz, step3, m3), x0, std::span<const double, 3>(e[0], 3),
            std::span<const double, 3>(e[1], 3), std::span<const double, 3>(e[2], 3), rhomax,
            output_format, plot_unit);
}

}  // namespace sorvane
