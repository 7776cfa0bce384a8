/*
 * Writes volumetric data with its atoms as Gaussian cube text, converting lengths from alat units
 * by the factor alat. One writer takes the periodic dense grid and shifts each atom by whole
 * lattice vectors; the other takes a free box and lists the atom images found in its bounding box.
 * Both write two title lines, the atom count with the origin, three axis lines, the atoms and then
 * the values, and readers depend on that order. The values are stored with x fastest but written
 * with z fastest, so each column is gathered before it is printed.
 */
#include "postproc/plots/cube.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/elements.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

// Upper limit on the atom images that write_cubefile_new lists.
constexpr int natomsmax = 10000;

// Atom and species indices count from 1. On a bad species the atom index na is passed as the error
// code, which tells which atom is at fault.
int species_number(std::span<const std::string> atm, std::span<const int> ityp, int na,
                   std::string_view routine) {
  const int nt = ityp[na - 1];
  if (nt < 1 || nt > static_cast<int>(atm.size()))
    errore(routine, "species index out of range", na);
  return atomic_number(trim_trailing(atm[nt - 1]));
}

// One record per (i, j) column: the n3 values of axis 3, six to a line.
void write_columns(int unit, const std::vector<double>& column) {
  edit::writef(unit, "(6E13.5)", std::span<const double>(column));
}

}  // namespace

// Only widens the bounds, so the caller must start from an inverted box, such as 1e30 for the
// minimum and -1e30 for the maximum.
void bbox(std::span<const double, 3> r, std::span<double, 3> bbmin, std::span<double, 3> bbmax) {
  for (int k = 0; k < 3; ++k) {
    bbmin[k] = std::min(bbmin[k], r[k]);
    bbmax[k] = std::max(bbmax[k], r[k]);
  }
}

void write_cubefile(double alat, fview<const double, 2> at, fview<const double, 2> bg, int nat,
                    fview<const double, 2> tau, std::span<const std::string> atm,
                    std::span<const int> ityp, std::span<const double> rho, int nr1, int nr2,
                    int nr3, int nr1x, int nr2x, int nr3x, int plot_unit) {
  // nr3x is checked for consistency only; the offsets below use just nr1x and nr2x.
  if (nr1 < 1 || nr2 < 1 || nr3 < 1 || nr1x < nr1 || nr2x < nr2 || nr3x < nr3 ||
      rho.size() < static_cast<std::size_t>(nr1x) * nr2x * nr3)
    errore("write_cubefile", "grid sizes and array do not agree", 1);
  listio::writel(plot_unit, "Cubfile created from TARVEL calculation");
  listio::writel(plot_unit, " Total SCF Density");
  edit::writef(plot_unit, "(I5,3F12.6)", nat, 0.0, 0.0, 0.0);
  const int n[3] = {nr1, nr2, nr3};
  // The grid is periodic and does not repeat its far face, so a step is the cell vector divided by
  // n, not by n - 1: 20 points on a length of 10 are 0.5 apart.
  for (int a = 1; a <= 3; ++a)
    edit::writef(plot_unit, "(I5,3F12.6)", n[a - 1], alat * at(1, a) / n[a - 1],
                 alat * at(2, a) / n[a - 1], alat * at(3, a) / n[a - 1]);
  for (int na = 1; na <= nat; ++na) {
    double c[3];
    for (int k = 1; k <= 3; ++k) {
      // Projection on the reciprocal vector k gives the crystal coordinate directly, since tau is
      // in alat and bg in 2 pi/alat.
      const double v = bg(1, k) * tau(1, na) + bg(2, k) * tau(2, na) + bg(3, k) * tau(3, na);
      // Into (0, 1]: a coordinate of 0 goes to the far face.
      c[k - 1] = v - static_cast<double>(std::lround(v - 0.5));
    }
    // Back to Cartesian coordinates, as a sum of the cell vectors, which are the columns of at.
    double r[3];
    for (int x = 1; x <= 3; ++x)
      r[x - 1] = alat * (c[0] * at(x, 1) + c[1] * at(x, 2) + c[2] * at(x, 3));
    const int z = species_number(atm, ityp, na, "write_cubefile");
    // The atomic number is written twice, as the integer label and as the real nuclear charge.
    edit::writef(plot_unit, "(I5,5F12.6)", z, static_cast<double>(z), r[0], r[1], r[2]);
  }
  std::vector<double> column(nr3);
  // k is the innermost loop although it has the largest stride in rho: with nr1x = 4 and nr2x = 5,
  // neighbours in a column are 20 elements apart.
  for (int i = 0; i < nr1; ++i)
    for (int j = 0; j < nr2; ++j) {
      for (int k = 0; k < nr3; ++k)
        column[k] =
            rho[i + static_cast<std::size_t>(nr1x) * (j + static_cast<std::size_t>(nr2x) * k)];
      write_columns(plot_unit, column);
    }
}

void write_cubefile_new(double alat, fview<const double, 2> at, int nat, fview<const double, 2> tau,
                        std::span<const std::string> atm, std::span<const int> ityp,
                        std::span<const double, 3> x0, double m1, double m2, double m3,
                        std::span<const double, 3> e1, std::span<const double, 3> e2,
                        std::span<const double, 3> e3, int nx, int ny, int nz,
                        std::span<const double> carica, int plot_unit) {
  if (nx < 1 || ny < 1 || nz < 1 || carica.size() < static_cast<std::size_t>(nx) * ny * nz)
    errore("write_cubefile_new", "box sizes and array do not agree", 1);
  double bbmin[3] = {1e30, 1e30, 1e30}, bbmax[3] = {-1e30, -1e30, -1e30};
  // The eight corners suffice, because the extremes of a skewed box lie at its corners. The result
  // is aligned with the Cartesian axes, so it can enclose atoms outside the skewed box itself.
  for (int s1 = 0; s1 <= 1; ++s1)
    for (int s2 = 0; s2 <= 1; ++s2)
      for (int s3 = 0; s3 <= 1; ++s3) {
        double r[3];
        for (int k = 0; k < 3; ++k)
          r[k] = x0[k] + s1 * m1 * e1[k] + s2 * m2 * e2[k] + s3 * m3 * e3[k];
        bbox(r, bbmin, bbmax);
      }
  const int out = io_roles.out_unit;
  edit::writef(out, "(5X,'Bounding box= [',F12.4,',',F12.4,']')", alat * bbmin[0], alat * bbmax[0]);
  edit::writef(out, "(5X,'              [',F12.4,',',F12.4,']')", alat * bbmin[1], alat * bbmax[1]);
  edit::writef(out, "(5X,'              [',F12.4,',',F12.4,']')", alat * bbmin[2], alat * bbmax[2]);

  // Position of one periodic copy in alat units, with the index (from 1) of its atom, needed later
  // to look up the species.
  struct image {
    double r[3];
    int na;
  };
  // The images are collected before anything goes to the plot file, because their number stands
  // ahead of the axes and atoms.
  std::vector<image> inside;
  // Each atom is tried at 11 * 11 * 11 = 1331 lattice shifts. The bounds are inclusive, so copies
  // of an atom on two opposite faces are both listed.
  for (int na = 1; na <= nat; ++na)
    for (int i = -5; i <= 5; ++i)
      for (int j = -5; j <= 5; ++j)
        for (int k = -5; k <= 5; ++k) {
          image im{{}, na};
          bool in = true;
          for (int x = 1; x <= 3; ++x) {
            im.r[x - 1] = tau(x, na) + i * at(x, 1) + j * at(x, 2) + k * at(x, 3);
            in = in && im.r[x - 1] >= bbmin[x - 1] && im.r[x - 1] <= bbmax[x - 1];
          }
          if (!in) continue;
          // Tested before the insertion: 10000 images are accepted and the next one is an error.
          if (static_cast<int>(inside.size()) == natomsmax)
            errore("write_cubefile_new", "increase natomsmax", natomsmax + 1);
          inside.push_back(im);
        }
  edit::writef(out, "(5X,I6,' atoms inside bounding box')", static_cast<int>(inside.size()));

  listio::writel(plot_unit, "cubfile created from tarvel calculation");
  listio::writel(plot_unit, "total scf density");
  edit::writef(plot_unit, "(I5,3F12.6)", static_cast<int>(inside.size()), alat * x0[0],
               alat * x0[1], alat * x0[2]);
  // The points include both faces of the box: n points, n - 1 steps.
  auto axis = [&](int n, double m, std::span<const double, 3> e) {
    // A single point takes the full edge as its step, so the axis vector does not vanish: m = 2
    // gives 2 alat for n = 1 and 0.5 alat for n = 5.
    const double step = n > 1 ? alat * m / (n - 1) : alat * m;
    edit::writef(plot_unit, "(I5,3F12.6)", n, step * e[0], step * e[1], step * e[2]);
  };
  axis(nx, m1, e1);
  axis(ny, m2, e2);
  axis(nz, m3, e3);
  for (const image& im : inside) {
    const int z = species_number(atm, ityp, im.na, "write_cubefile_new");
    edit::writef(plot_unit, "(I5,5F12.6)", z, static_cast<double>(z), alat * im.r[0],
                 alat * im.r[1], alat * im.r[2]);
  }
  // One buffer serves all columns; the inner loop overwrites every element before it is written.
  std::vector<double> column(nz);
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      for (int k = 0; k < nz; ++k)
        column[k] =
            carica[i + static_cast<std::size_t>(nx) * (j + static_cast<std::size_t>(ny) * k)];
      write_columns(plot_unit, column);
    }
}

}  // namespace sorvane
