/*
 * Evaluates a field given by its Fourier coefficients on a line, a spherical average, a plane or a
 * sphere, and writes it in several text layouts. Each plot routine adds up the terms of the G
 * vectors it is given, and complete_and_report then sums these partial results over the band
 * group. That sum is collective, so every process of the group must reach it with the same number
 * of points, and the return for processes that do not write comes only afterwards. write_plane is
 * kept apart from the summation, so planes computed in another way can use the same layouts.
 */
#include "postproc/plots/fourier_plots.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/plots/xsf.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
// G vectors are in units of 2 pi/alat and positions in alat, so a phase is tpi times their dot
// product.
constexpr double tpi = 2.0 * std::numbers::pi;

// Spacing of n points over a length: one point sits at the start.
double spacing(double length, int n) { return n > 1 ? length / (n - 1) : 0.0; }

// Leaves out the factor 2 pi, which the callers supply. ig counts from 1, and r points to three
// consecutive components.
double gdot(fview<const double, 2> g, int ig, const double* r) {
  return g(1, ig) * r[0] + g(2, ig) * r[1] + g(3, ig) * r[2];
}

// ngm = 0 passes even with empty arrays: such a process adds nothing but still joins the group
// sum.
void check_gvectors(std::string_view routine, int ngm, fview<const double, 2> g,
                    std::span<const cplx> rhog) {
  if (ngm < 0 || (ngm > 0 && (g.extent(2) < ngm || rhog.size() < static_cast<std::size_t>(ngm))))
    errore(routine, "fewer G vectors or coefficients than ngm", 1);
}

// Sum over the group, then the report line of every process.
void complete_and_report(std::vector<cplx>& carica) {
  // The extremes are meaningful only after this sum, since before it each process holds just the
  // terms of its own G vectors.
  mp::mp_sum(carica, mp_bands::bgrp_comm);
  double rhomin = 1e10, rhomax = -1e10, rhoim = 0.0;
  for (const cplx& c : carica) {
    rhomin = std::min(rhomin, c.real());
    rhomax = std::max(rhomax, c.real());
    rhoim += std::abs(c.imag());
  }
  // Mean absolute imaginary part, which is near zero when the coefficients describe a real field.
  // carica must not be empty.
  rhoim /= static_cast<double>(carica.size());
  edit::writef(io_roles.out_unit, "(5x,\"Min, Max, imaginary charge: \",3f12.6)", rhomin, rhomax,
               rhoim);
}

}  // namespace

namespace plot_layouts {

// Expects nx * ny values with x fastest, and uses only their real parts. An unknown output_format
// falls through the switch and writes nothing, so callers test it first.
void write_plane(int nx, int ny, double m1, double m2, std::span<const double, 3> x0,
                 std::span<const double, 3> e1, std::span<const double, 3> e2,
                 std::span<const cplx> carica, double alat, fview<const double, 2> at, int nat,
                 fview<const double, 2> tau, std::span<const std::string> atm,
                 std::span<const int> ityp, int output_format, int plot_unit) {
  const double deltax = spacing(m1, nx), deltay = spacing(m2, ny);
  auto value = [&](int i, int j) {
    return carica[(i - 1) + static_cast<std::size_t>(nx) * (j - 1)].real();
  };
  switch (output_format) {
    case 0:
      // y runs fastest in this layout, against the storage order, and an empty record closes the
      // block of each x.
      for (int i = 1; i <= nx; ++i) {
        for (int j = 1; j <= ny; ++j) edit::writef(plot_unit, "(e25.14)", value(i, j));
        file_units::write_formatted(plot_unit, "");
      }
      break;
    // Values without coordinates: the header carries the sizes and spacings from which a reader
    // rebuilds them. The data are reordered so that y runs fastest.
    case 1: {
      edit::writef(plot_unit, "(3i5,2e25.14)", nx, ny, 1, deltax, deltay);
      std::vector<double> v;
      v.reserve(carica.size());
      for (int i = 1; i <= nx; ++i)
        for (int j = 1; j <= ny; ++j) v.push_back(value(i, j));
      edit::writef(plot_unit, "(4e25.14)", std::span<const double>(v));
      break;
    }
    case 2: {
      // The header counts intervals, not points: a 5 x 3 plane is announced as 4 2, followed by 5
      // and 3 coordinates.
      edit::writef(plot_unit, "(2i4)", nx - 1, ny - 1);
      std::vector<double> xs(nx), ys(ny), v;
      for (int i = 1; i <= nx; ++i) xs[i - 1] = (i - 1) * deltax;
      for (int j = 1; j <= ny; ++j) ys[j - 1] = (j - 1) * deltay;
      edit::writef(plot_unit, "(8f8.4)", std::span<const double>(xs));
      edit::writef(plot_unit, "(8f8.4)", std::span<const double>(ys));
      v.reserve(carica.size());
      // Here the storage order is kept, with x fastest, so no reordering through value is needed.
      for (const cplx& c : carica) v.push_back(c.real());
      edit::writef(plot_unit, "(6e12.4)", std::span<const double>(v));
      // The origin and the two full edges, in alat units, place the plane in space.
      edit::writef(plot_unit, "(3f8.4)", x0[0], x0[1], x0[2]);
      edit::writef(plot_unit, "(3f8.4)", m1 * e1[0], m1 * e1[1], m1 * e1[2]);
      edit::writef(plot_unit, "(3f8.4)", m2 * e2[0], m2 * e2[1], m2 * e2[2]);
      break;
    }
    case 3:
      // The structure goes ahead of the data grid in the same file.
      xsf_struct(alat, at, nat, tau, atm, ityp, plot_unit);
      xsf_datagrid_2d(carica, nx, ny, m1, m2, x0, e1, e2, alat, plot_unit);
      break;
    case 7:
      // Each record carries its own coordinates, scaled by alat; an empty record separates the
      // blocks of constant x.
      for (int i = 1; i <= nx; ++i) {
        for (int j = 1; j <= ny; ++j)
          edit::writef(plot_unit, "(3e20.8)", deltax * alat * (i - 1), deltay * alat * (j - 1),
                       value(i, j));
        file_units::write_formatted(plot_unit, "");
      }
      break;
  }
}

}  // namespace plot_layouts

// With iflag 1 this samples the line from x0 along e. With iflag 0 it gives the spherical average
// around x0 times 4 pi, as a function of the radius, and e is not used.
void plot_1d(int nx, double m1, std::span<const double, 3> x0, std::span<const double, 3> e,
             int ngm, fview<const double, 2> g, std::span<const cplx> rhog, double alat, int iflag,
             int plot_unit) {
  if (iflag != 0 && iflag != 1) errore("plot_1d", " bad type of plot", 1);
  if (nx < 1) errore("plot_1d", "wrong nx", 1);
  check_gvectors("plot_1d", ngm, g, rhog);
  const double deltax = spacing(m1, nx);
  std::vector<cplx> carica(nx, cplx(0.0));
  if (iflag == 1) {
    for (int ig = 1; ig <= ngm; ++ig)
      for (int i = 1; i <= nx; ++i) {
        double r[3];
        for (int k = 0; k < 3; ++k) r[k] = x0[k] + (i - 1) * deltax * e[k];
        const double arg = tpi * gdot(g, ig, r);
        carica[i - 1] += rhog[ig - 1] * cplx(std::cos(arg), std::sin(arg));
      }
  } else {
    const double fpi = 4.0 * std::numbers::pi;
    for (int ig = 1; ig <= ngm; ++ig) {
      const double gnorm =
          std::sqrt(g(1, ig) * g(1, ig) + g(2, ig) * g(2, ig) + g(3, ig) * g(3, ig));
      // For G = 0 the plane wave is constant, so it adds the same amount at every radius; the
      // general formula would divide by zero.
      if (gnorm < 1e-10) {
        for (cplx& c : carica) c += fpi * rhog[ig - 1];
        continue;
      }
      // The average of a plane wave over a sphere around x0 is its value at x0 times sin(Gr)/(Gr),
      // so the phase is needed once per G vector.
      const double arg = tpi * gdot(g, ig, x0.data());
      const cplx rho0 = rhog[ig - 1] * cplx(std::cos(arg), std::sin(arg));
      // The first point has radius 0, where sin(kr)/kr tends to 1; the loop therefore starts at 2.
      carica[0] += fpi * rho0;
      for (int i = 2; i <= nx; ++i) {
        const double kr = tpi * gnorm * (i - 1) * deltax;
        carica[i - 1] += fpi * rho0 * std::sin(kr) / kr;
      }
    }
  }
  complete_and_report(carica);
  if (!io_roles.image_io) return;
  if (iflag == 1) {
    for (int i = 1; i <= nx; ++i)
      edit::writef(plot_unit, "(2f20.10)", (i - 1) * deltax, carica[i - 1].real());
  } else {
    // q is the running integral of r^2 dr times the value; the 4 pi is already in carica. With
    // deltax * alat = 0.1, the point i = 3 has weight 0.001 * 4 = 0.004, which is 0.2^2 * 0.1.
    const double dr3 = std::pow(deltax * alat, 3);
    double q = 0.0;
    for (int i = 1; i <= nx; ++i) {
      q += dr3 * static_cast<double>(i - 1) * (i - 1) * carica[i - 1].real();
      edit::writef(plot_unit, "(3f20.10)", (i - 1) * deltax, carica[i - 1].real(), q);
    }
  }
}

void plot_2d(int nx, int ny, double m1, double m2, std::span<const double, 3> x0,
             std::span<const double, 3> e1, std::span<const double, 3> e2, int ngm,
             fview<const double, 2> g, std::span<const cplx> rhog, double alat,
             fview<const double, 2> at, int nat, fview<const double, 2> tau,
             std::span<const std::string> atm, std::span<const int> ityp, int output_format,
             int plot_unit) {
  if (nx < 1 || ny < 1) errore("plot_2d", "wrong nx/ny", 2);
  check_gvectors("plot_2d", ngm, g, rhog);
  const double deltax = spacing(m1, nx), deltay = spacing(m2, ny);
  std::vector<cplx> carica(static_cast<std::size_t>(nx) * ny, cplx(0.0));
  // The phase at x0 + x e1 + y e2 splits into a factor for x and one for y. A 100 x 100 plane then
  // needs 200 sines and cosines per G vector of each kind instead of 10000.
  std::vector<cplx> eigx(nx), eigy(ny);
  for (int ig = 1; ig <= ngm; ++ig) {
    for (int i = 1; i <= nx; ++i) {
      double r[3];
      for (int k = 0; k < 3; ++k) r[k] = x0[k] + (i - 1) * deltax * e1[k];
      const double arg = tpi * gdot(g, ig, r);
      // The coefficient and the phase of x0 belong to this factor alone; putting them in eigy as
      // well would count them twice.
      eigx[i - 1] = rhog[ig - 1] * cplx(std::cos(arg), std::sin(arg));
    }
    for (int j = 1; j <= ny; ++j) {
      double r[3];
      for (int k = 0; k < 3; ++k) r[k] = (j - 1) * deltay * e2[k];
      const double arg = tpi * gdot(g, ig, r);
      eigy[j - 1] = cplx(std::cos(arg), std::sin(arg));
    }
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        carica[i + static_cast<std::size_t>(nx) * j] += eigx[i] * eigy[j];
  }
  complete_and_report(carica);
  // The layout is asked for when the plane is written, after its report line.
  if (output_format != 0 && output_format != 1 && output_format != 2 && output_format != 3 &&
      output_format != 7)
    errore("plot_2d", "wrong output_format", 1);
  if (!io_roles.image_io) return;
  plot_layouts::write_plane(nx, ny, m1, m2, x0, e1, e2, carica, alat, at, nat, tau, atm, ityp,
                            output_format, plot_unit);
}

// Samples a sphere around the origin, with radius in alat units, at nx longitudes and ny polar
// angles.
void plot_2ds(int nx, int ny, double radius, int ngm, fview<const double, 2> g,
              std::span<const cplx> rhog, int output_format, int plot_unit) {
  if (nx < 1 || ny < 1) errore("plot_2ds", "wrong nx/ny", 4);
  check_gvectors("plot_2ds", ngm, g, rhog);
  const double pi = std::numbers::pi;
  // Both ends are included: nx = 5 gives steps of pi/2, and the last longitude, 2 pi, repeats the
  // first. In theta the first and last rows are the two poles.
  const double dphi = spacing(tpi, nx), dtheta = spacing(pi, ny);
  std::vector<cplx> carica(static_cast<std::size_t>(nx) * ny, cplx(0.0));
  // The positions do not depend on G, so they are computed once, three numbers per point in the
  // order of carica.
  std::vector<double> points(3 * carica.size());
  for (int j = 1; j <= ny; ++j)
    for (int i = 1; i <= nx; ++i) {
      const double phi = (i - 1) * dphi, theta = (j - 1) * dtheta;
      double* p = &points[3 * ((i - 1) + static_cast<std::size_t>(nx) * (j - 1))];
      p[0] = radius * std::sin(theta) * std::cos(phi);
      p[1] = radius * std::sin(theta) * std::sin(phi);
      p[2] = radius * std::cos(theta);
    }
  for (int ig = 1; ig <= ngm; ++ig)
    for (std::size_t ip = 0; ip < carica.size(); ++ip) {
      const double arg = tpi * gdot(g, ig, &points[3 * ip]);
      carica[ip] += rhog[ig - 1] * cplx(std::cos(arg), std::sin(arg));
    }
  complete_and_report(carica);
  // The layout is asked for when the sphere is written, after its report line.
  if (output_format != 0 && output_format != 1) errore("plot_2ds", "not implemented plot", 1);
  if (!io_roles.image_io) return;
  // Both layouts write theta fastest, whereas carica has phi fastest, so the values are picked
  // through this index function.
  auto value = [&](int i, int j) {
    return carica[(i - 1) + static_cast<std::size_t>(nx) * (j - 1)].real();
  };
  if (output_format == 0) {
    edit::writef(plot_unit, "(2i8)", nx, ny);
    for (int i = 1; i <= nx; ++i)
      for (int j = 1; j <= ny; ++j) edit::writef(plot_unit, "(e25.14)", value(i, j));
  } else {
    // The spacings in the header are angles in radians; the radius is not written.
    edit::writef(plot_unit, "(3i5,2e25.14)", nx, ny, 1, dphi, dtheta);
    std::vector<double> v;
    v.reserve(carica.size());
    for (int i = 1; i <= nx; ++i)
      for (int j = 1; j <= ny; ++j) v.push_back(value(i, j));
    edit::writef(plot_unit, "(4e25.14)", std::span<const double>(v));
  }
}

}  // namespace sorvane
