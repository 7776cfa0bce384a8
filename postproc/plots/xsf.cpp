/*
 * Writes a crystal structure and three kinds of data grid as XSF text. Each grid writer checks its
 * sizes, emits the opening keywords, the point counts, the origin and the spanning vectors, and
 * then passes its values to write_values before the closing keywords. Lengths are scaled from alat
 * units to Angstrom by a factor s computed in each function. The functions write at the unit's
 * current position, so the caller decides the order of the blocks.
 */
#include "postproc/plots/xsf.hpp"

#include <vector>

#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

// The format holds six fields and is reused until the values run out: 14 values give lines of 6, 6
// and 2.
void write_values(int unit, std::span<const double> values) {
  // Six to a line; format reversion ends each line and the last one holds what is left.
  if (!values.empty()) edit::writef(unit, "(6e13.5)", values);
}

// The length m applies to edges only; the origin is written with the default 1, since x0 is
// already a position and not a unit vector.
void write_vector(int unit, std::string_view format, double scale, std::span<const double, 3> v,
                  double m = 1.0) {
  edit::writef(unit, format, scale * m * v[0], scale * m * v[1], scale * m * v[2]);
}

}  // namespace

void xsf_struct(double alat, fview<const double, 2> at, int nat, fview<const double, 2> tau,
                std::span<const std::string> atm, std::span<const int> ityp, int plot_unit) {
  const double s = alat * bohr_radius_angs;
  listio::writel(plot_unit, "CRYSTAL");
  listio::writel(plot_unit, "PRIMVEC");
  double a[9];
  // Stores the vectors one after another, so each of the three lines written below holds one
  // lattice vector, not one Cartesian component.
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) a[(i - 1) * 3 + (k - 1)] = s * at(k, i);
  // The group in brackets ends its line with a slash and is used twice, and the last three numbers
  // fill the third line.
  edit::writef(plot_unit, "(2(3F15.9/),3f15.9)", std::span<const double>(a, 9));
  listio::writel(plot_unit, "PRIMCOORD");
  listio::writel(plot_unit, nat, 1);
  for (int na = 1; na <= nat; ++na) {
    const int nt = ityp[na - 1];
    // Species are numbered from 1 while atm is indexed from 0, so 0 or a number above atm.size()
    // would read outside the span. The structure lines before this atom have already been written
    // by then.
    if (nt < 1 || nt > static_cast<int>(atm.size()))
      errore("xsf_struct", "species index out of range", na);
    edit::writef(plot_unit, "(a3,3x,3f15.9)", atm[nt - 1], s * tau(1, na), s * tau(2, na),
                 s * tau(3, na));
  }
}

void xsf_fast_datagrid_3d(std::span<const double> rho, int nr1, int nr2, int nr3, int nr1x,
                          int nr2x, int nr3x, fview<const double, 2> at, double alat,
                          int plot_unit) {
  // Only nr3 planes are required of rho, since padding planes beyond nr3 are not read.
  if (nr1 < 1 || nr2 < 1 || nr3 < 1 || nr1x < nr1 || nr2x < nr2 || nr3x < nr3 ||
      rho.size() < static_cast<std::size_t>(nr1x) * nr2x * nr3)
    errore("xsf_fast_datagrid_3d", "grid sizes and array do not agree", 1);
  const double s = alat * bohr_radius_angs;
  edit::writef(plot_unit, "(a)", "BEGIN_BLOCK_DATAGRID_3D");
  edit::writef(plot_unit, "(a)", "3D_TARVEL");
  // The grid opens with BEGIN_: XSF readers refuse the form without it.
  edit::writef(plot_unit, "(a)", "BEGIN_DATAGRID_3D_UNKNOWN");
  listio::writel(plot_unit, nr1 + 1, nr2 + 1, nr3 + 1);
  edit::writef(plot_unit, "(3f10.6)", 0.0, 0.0, 0.0);
  // The full lattice vectors are the right span here because the added end points lie exactly one
  // period from the first ones.
  for (int i = 1; i <= 3; ++i)
    edit::writef(plot_unit, "(3f12.6)", s * at(1, i), s * at(2, i), s * at(3, i));
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(nr1 + 1) * (nr2 + 1) * (nr3 + 1));
  for (int k = 0; k <= nr3; ++k)
    for (int j = 0; j <= nr2; ++j)
      for (int i = 0; i <= nr1; ++i)
        values.push_back(
            rho[(i % nr1) + static_cast<std::size_t>(nr1x) *
                                ((j % nr2) + static_cast<std::size_t>(nr2x) * (k % nr3))]);
  write_values(plot_unit, values);
  edit::writef(plot_unit, "(a)", "END_DATAGRID_3D");
  edit::writef(plot_unit, "(a)", "END_BLOCK_DATAGRID_3D");
}

// Writes the values as given, with no repeated end points: the last value along each direction
// already belongs to the far end of its edge. Nothing is wrapped, so the box need not match the
// crystal's period.
void xsf_datagrid_3d(std::span<const double> rho, int nx, int ny, int nz, double m1, double m2,
                     double m3, std::span<const double, 3> x0, std::span<const double, 3> e1,
                     std::span<const double, 3> e2, std::span<const double, 3> e3, double alat,
                     int plot_unit) {
  if (nx < 1 || ny < 1 || nz < 1 || rho.size() < static_cast<std::size_t>(nx) * ny * nz)
    errore("xsf_datagrid_3d", "grid sizes and array do not agree", 1);
  const double s = alat * bohr_radius_angs;
  edit::writef(plot_unit, "(a)", "BEGIN_BLOCK_DATAGRID_3D");
  edit::writef(plot_unit, "(a)", "3D_TARVEL");
  edit::writef(plot_unit, "(a)", "BEGIN_DATAGRID_3D_UNKNOWN");
  listio::writel(plot_unit, nx, ny, nz);
  write_vector(plot_unit, "(3f10.6)", s, x0);
  // The edge is the unit vector times its length: m1 = 2 gives a vector two alat long, converted
  // to Angstrom by s.
  write_vector(plot_unit, "(3f10.6)", s, e1, m1);
  write_vector(plot_unit, "(3f10.6)", s, e2, m2);
  write_vector(plot_unit, "(3f10.6)", s, e3, m3);
  // A longer array is accepted, but exactly the announced number of points is written; any surplus
  // would disagree with the counts above.
  write_values(plot_unit, rho.first(static_cast<std::size_t>(nx) * ny * nz));
  edit::writef(plot_unit, "(a)", "END_DATAGRID_3D");
  edit::writef(plot_unit, "(a)", "END_BLOCK_DATAGRID_3D");
}

// The two-dimensional counterpart of xsf_datagrid_3d, with two spanning vectors and complex input.
void xsf_datagrid_2d(std::span<const std::complex<double>> rho, int nx, int ny, double m1,
                     double m2, std::span<const double, 3> x0, std::span<const double, 3> e1,
                     std::span<const double, 3> e2, double alat, int plot_unit) {
  if (nx < 1 || ny < 1 || rho.size() < static_cast<std::size_t>(nx) * ny)
    errore("xsf_datagrid_2d", "grid sizes and array do not agree", 1);
  const double s = alat * bohr_radius_angs;
  edit::writef(plot_unit, "(a)", "BEGIN_BLOCK_DATAGRID_2D");
  edit::writef(plot_unit, "(a)", "2D_TARVEL");
  edit::writef(plot_unit, "(a)", "BEGIN_DATAGRID_2D_UNKNOWN");
  listio::writel(plot_unit, nx, ny);
  write_vector(plot_unit, "(3f10.6)", s, x0);
  write_vector(plot_unit, "(3f10.6)", s, e1, m1);
  write_vector(plot_unit, "(3f10.6)", s, e2, m2);
  // Real parts are copied out because complex storage alternates real and imaginary parts and
  // write_values needs consecutive doubles. The vector has exactly nx * ny elements, so extra
  // input is ignored.
  std::vector<double> values(static_cast<std::size_t>(nx) * ny);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = rho[i].real();
  write_values(plot_unit, values);
  edit::writef(plot_unit, "(a)", "END_DATAGRID_2D");
  edit::writef(plot_unit, "(a)", "END_BLOCK_DATAGRID_2D");
}

}  // namespace sorvane
