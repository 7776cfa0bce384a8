// The CPMD reader, its conversion and the main of potconvb.
#include "converters/cpmd_converter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "converters/semilocal_input.hpp"
#include "numeric/elements.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/sph_bes.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::cpmd_data {

farray<std::string, 1> info_sect;
int info_lines = 0;
// Stays 0 until &ATOM names a known form; &POTENTIAL refuses to run while it is 0, because its
// layout depends on the form.
int pptype = 0;
double z = 0.0, zv = 0.0, alphaxc = 0.0;
int ixc = 0;
int mesh = 0;
double amesh = 0.0, xmin = 0.0, rmax = 0.0;
farray<double, 1> r;
int lmax = 0;
farray<double, 2> vnl;
int nwfc = 0;
farray<double, 2> chi;
bool nlcc = false;
farray<double, 1> rho_atc;
// Inverse square of the Car form's local radius, so that sqrt(alphaloc) * r is r over that radius
// in the error function.
double alphaloc = 0.0;
farray<double, 1> alpha({0, 3}), a({0, 3}), b({0, 3});
double rloc = 0.0;
int nc = 0;
farray<double, 1> c(4);
farray<double, 1> rcnl({0, 3});
farray<int, 1> nrpl({0, 3});
farray<double, 2> hij({0, 3}, 6);
// Sections opened, &END lines met and lines skipped; read_cpmd compares the first two at the end
// of the file.
int nfield = 0, nend = 0, nignored = 0;
// grid_read turns true only once r has passed check_radial_grid or has been generated, so later
// tables may rely on mesh, amesh and r.
bool grid_read = false, wfc_found = false;

}  // namespace sorvane::cpmd_data

namespace sorvane::cpmd {

using namespace cpmd_data;

namespace {

constexpr const char* reader = "read_cpmd";

bool contains(std::string_view line, std::string_view keyword) { return matches(keyword, line); }

// The next line; false at the end of the file or on a read error.
bool next_line(int unit, std::string& line) {
  if (file_units::read_line(unit, line) != 0) return false;
  // Text past column 256 is dropped, so a keyword or number beyond it is not seen. Table rows read
  // straight from the unit do not pass this cut.
  if (line.size() > 256) line.resize(256);
  return true;
}
std::string need_line(int unit, const char* what) {
  std::string line;
  if (!next_line(unit, line)) errore(reader, std::string("the file ends in ") + what, 1);
  return line;
}

// The part of an &ATOM line after its first '=' (all of it without one).
std::string after_equals(const std::string& line) {
  // locate counts from 1, so its result is also the zero-based offset of the character after '='.
  // For "Z = 14" it gives 3 and " 14" remains; without '=' it gives 0 and the whole line is kept.
  const int p = locate(line);
  return std::string(trim_trailing(std::string_view(line).substr(static_cast<std::size_t>(p))));
}

// mesh, and amesh when the line holds it (-1 otherwise).
void read_mesh_line(const std::string& line, int& n, double& step) {
  // Two values are tried first. A line with the count alone fails that read; the count is then
  // read by itself and step becomes -1, which tells check_radial_grid to derive the step from the
  // radii.
  if (listio::sreadl(line, n, step) != 0) {
    step = -1.0;
    if (listio::sreadl(line, n) != 0) errore(reader, "cannot read the number of grid points", 1);
  }
  // One point would make n - 1, the divisor of the mesh step, zero.
  if (n < 2) errore(reader, "a table needs at least two grid points", 1);
}

// The grid of a table: made by the first table, the same size for any later one.
void use_grid(int n) {
  // The first table allocates r but leaves grid_read false; the caller sets it once the rows are
  // in and checked. From then on a table of another size is refused, since the tables share one
  // mesh index.
  if (!grid_read) {
    mesh = n;
    r.allocate(mesh);
  } else if (n != mesh) {
    errore(reader,
           "a table of " + std::to_string(n) + " points on a grid of " + std::to_string(mesh), 1);
  }
}

// Rows 2..mesh: r(i) and `columns` values of table t (first column l0).
void read_rows(int unit, farray<double, 2>& t, long first, int columns, const char* what) {
  std::vector<double> row(static_cast<std::size_t>(columns));
  // Row 1 was already consumed as text by read_first_row to count the columns, so mesh - 1 rows
  // remain on the unit.
  for (int i = 2; i <= mesh; ++i) {
    double ri = 0.0;
    const io::in_item items[2] = {io::in(ri), io::in(row)};
    if (listio::read(unit, std::span<const io::in_item>(items, 2)) != 0)
      errore(reader, std::string("cannot read row ") + std::to_string(i) + " of " + what, 1);
    r(i) = ri;
    // row counts from 0, while the table's columns start at `first`: 0 for vnl, which is indexed
    // by l, and 1 for chi.
    for (int k = 0; k < columns; ++k) t(i, first + k) = row[k];
  }
}

// The first row: r(1) and as many values as it holds, from `most` down to 1.
int read_first_row(const std::string& line, int most, std::vector<double>& values) {
  // The column count is found by trial. With most = 4 and a row of four numbers, n = 4 asks for
  // five and fails; n = 3 succeeds, so the first number is r(1) and 3 is returned.
  for (int n = most; n >= 1; --n) {
    values.assign(static_cast<std::size_t>(n), 0.0);
    double r1 = 0.0;
    const io::in_item items[2] = {io::in(r1), io::in(values)};
    if (listio::read_string(line, std::span<const io::in_item>(items, 2)) == 0) {
      r(1) = r1;
      return n;
    }
  }
  return 0;
}

// Reads the body of &POTENTIAL in the layout pptype selects. The numeric branch leaves the
// section's &END to the loop in read_cpmd; the two analytic branches look for it while reading
// channels and, when they meet it, add it to nend themselves.
void read_potential(int unit) {
  // This line holds the mesh in the numeric form; the other two forms step over it.
  const std::string first = need_line(unit, "&POTENTIAL");
  if (pptype == 1) {
    int n = 0;
    double step = 0.0;
    read_mesh_line(first, n, step);
    const bool had_grid = grid_read;
    use_grid(n);
    std::vector<double> values;
    const int columns = read_first_row(need_line(unit, "&POTENTIAL"), 4, values);
    if (columns == 0) errore(reader, "the first row of &POTENTIAL holds no potential", 1);
    // A first row with three potentials means channels 0, 1 and 2, hence lmax = 2.
    lmax = columns - 1;
    if (vnl.size() > 0) errore(reader, "a second &POTENTIAL: vnl is already allocated", 1);
    vnl.allocate(mesh, {0, lmax});
    for (int l = 0; l <= lmax; ++l) vnl(1, l) = values[l];
    read_rows(unit, vnl, 0, columns, "&POTENTIAL");
    // The check needs r(mesh), so it waits for read_rows. It runs for the table that defines the
    // grid and turns the step of the file into the logarithmic step amesh.
    if (!had_grid) {
      amesh = check_radial_grid(step, mesh, r.view());
      grid_read = true;
    }
  } else if (pptype == 2) {
    double rc = 0.0;
    if (listio::readl(unit, rc) != 0 || rc == 0.0)
      errore(reader, "cannot read the local radius of the Car form", 1);
    // The file gives a radius: 0.5 becomes alphaloc = 4. The test above keeps zero out of the
    // division.
    alphaloc = 1.0 / (rc * rc);
    lmax = -1;
    // lmax grows with each channel line, so it ends as the highest l read. An &END before a fourth
    // channel is counted here; after four channels it is still unread and the main loop counts it.
    for (int k = 0; k < 4; ++k) {
      const std::string line = need_line(unit, "&POTENTIAL");
      if (contains(line, "&END")) {
        ++nend;
        return;
      }
      const int l = lmax + 1;
      if (listio::sreadl(line, alpha(l), a(l), b(l)) != 0 || alpha(l) == 0.0)
        errore(reader, "cannot read the Car parameters of l = " + std::to_string(l), 1);
      lmax = l;
      // Read as a radius, kept as the factor of r*r in the exponent: 0.5 becomes 4, giving exp(-4
      // r*r).
      alpha(l) = 1.0 / (alpha(l) * alpha(l));
    }
  } else {
    // convert_cpmd uses c(1) to c(4) whatever nc is, so coefficients the file does not give must
    // be zero.
    c.fill(0.0);
    nrpl.fill(0);
    rcnl.fill(0.0);
    hij.fill(0.0);
    int lvalue = 0;
    if (listio::readl(unit, lvalue) != 0)
      errore(reader, "cannot read LMAX of the Goedecker form", 1);
    // The file gives the number of channels, not the highest l: 2 becomes lmax = 1, and 0 becomes
    // -1, a purely local potential. The upper limit 3 is the last index of the channel arrays.
    lmax = lvalue - 1;
    if (lmax > 3 || lmax < -1) errore(reader, "incorrect parameter read", 1);
    if (listio::readl(unit, rloc) != 0 || rloc == 0.0)
      errore(reader, "cannot read the local radius of the Goedecker form", 1);
    const std::string cline = need_line(unit, "&POTENTIAL");
    if (listio::sreadl(cline, nc) != 0) errore(reader, "cannot read the local coefficients", 1);
    if (nc > 4) errore(reader, "incorrect parameter read", 2);
    {
      // The line is parsed a second time now that nc is known. A zero or negative count gives an
      // empty list, and the loop below copies nothing.
      std::vector<double> cs(static_cast<std::size_t>(std::max(nc, 0)));
      const io::in_item items[2] = {io::in(nc), io::in(cs)};
      if (listio::read_string(cline, std::span<const io::in_item>(items, 2)) != 0)
        errore(reader, "cannot read the local coefficients", 1);
      for (int k = 1; k <= nc; ++k) c(k) = cs[k - 1];
    }
    // One pass more than there are channels, to take the closing &END: with lmax = 1, l = 0 and l
    // = 1 are channels and l = 2 meets &END.
    for (int l = 0; l <= lmax + 1; ++l) {
      const std::string line = need_line(unit, "&POTENTIAL");
      if (contains(line, "&END")) {
        ++nend;
        return;
      }
      // With lmax = 3 the extra pass has l = 4, outside the arrays, so a line other than &END must
      // stop here before rcnl(l) is touched.
      if (l > 3) errore(reader, "incorrect parameter read", 4);
      if (listio::sreadl(line, rcnl(l), nrpl(l)) != 0)
        errore(reader, "cannot read the separable part of l = " + std::to_string(l), 1);
      if (nrpl(l) > 3 || nrpl(l) < 0) errore(reader, "incorrect parameter read", 3);
      if (nrpl(l) > 0) {
        // Size of the upper triangle of a symmetric matrix: 1, 3 or 6 values for one, two or three
        // projectors, 6 being the width of hij.
        const int nh = nrpl(l) * (nrpl(l) + 1) / 2;
        std::vector<double> h(static_cast<std::size_t>(nh));
        int idum = 0;
        // The same line is read again, now with the matrix; idum takes the projector count already
        // held in nrpl(l).
        const io::in_item items[3] = {io::in(rcnl(l)), io::in(idum), io::in(h)};
        if (listio::read_string(line, std::span<const io::in_item>(items, 3)) != 0)
          errore(reader, "cannot read the coupling matrix of l = " + std::to_string(l), 1);
        // The radius is raised to powers and divides the exponent in the projectors of
        // convert_cpmd, so zero has no meaning there.
        if (rcnl(l) <= 0.0)
          errore(reader, "the radius of l = " + std::to_string(l) + " is not positive", 1);
        for (int k = 1; k <= nh; ++k) hij(l, k) = h[k - 1];
      }
    }
  }
}

// Fills chi with the same first-row trial as the numeric potential. It may also define the grid,
// which is how a Car file can get its radii from the wavefunctions instead of the default grid.
void read_wavefunction(int unit) {
  wfc_found = true;
  int n = 0;
  double step = 0.0;
  read_mesh_line(need_line(unit, "&WAVEFUNCTION"), n, step);
  const bool had_grid = grid_read;
  use_grid(n);
  // The column limit comes from lmax, which &POTENTIAL sets. Before that section lmax is still 0,
  // and one column at most is taken.
  const int most = std::min(lmax + 1, 4);
  std::vector<double> values;
  nwfc = most >= 1 ? read_first_row(need_line(unit, "&WAVEFUNCTION"), most, values) : 0;
  // Also reached when lmax is -1, where no row is read at all.
  if (nwfc == 0) errore(reader, "at least one atomic wvfct should be present", 1);
  if (chi.size() > 0) errore(reader, "a second &WAVEFUNCTION: chi is already allocated", 1);
  chi.allocate(mesh, nwfc);
  for (int k = 1; k <= nwfc; ++k) chi(1, k) = values[k - 1];
  read_rows(unit, chi, 1, nwfc, "&WAVEFUNCTION");
  if (!had_grid) {
    amesh = check_radial_grid(step, mesh, r.view());
    grid_read = true;
  }
}

void read_nlcc(int unit) {
  const std::string method = need_line(unit, "&NLCC");
  int count = 0;
  if (listio::readl(unit, count) != 0) errore(reader, "cannot read the core-charge point count", 1);
  // The count is judged before the method, so a count of zero means no core charge whatever the
  // method line says.
  nlcc = count > 0;
  if (!nlcc) return;
  if (!contains(method, "NUMERIC")) errore(reader, " only NUMERIC core-correction supported", 1);
  if (!grid_read) errore(reader, "&NLCC before any radial grid", 1);
  if (count > mesh)
    errore(reader,
           "a core charge of " + std::to_string(count) + " points on a grid of " +
               std::to_string(mesh),
           1);
  if (rho_atc.size() > 0) errore(reader, "a second &NLCC: rho_atc is already allocated", 1);
  rho_atc.allocate(mesh);
  // count may be smaller than mesh; the points past it get no value from the file. The radii are
  // read into r itself, over those of the earlier table.
  for (int i = 1; i <= count; ++i)
    if (listio::readl(unit, r(i), rho_atc(i)) != 0)
      errore(reader, "cannot read row " + std::to_string(i) + " of &NLCC", 1);
}

}  // namespace

int locate(std::string_view line) {
  const std::string_view t = trim_trailing(line);
  const std::size_t p = t.find('=');
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

double mygamma(int n) {
  // Below n = 2 the argument 2n - 3 of the double factorial would be negative.
  if (n <= 1) errore("mygamma", "unexpected input argument", 1);
  // n = 2 gives 1 * sqrt(pi) / 2 = 0.886, and n = 3 gives 3 * sqrt(pi) / 4 = 1.329.
  return semifact(2 * n - 3) * std::sqrt(std::numbers::pi) / std::pow(2.0, n - 1);
}

// Derives the step from the two end radii, matches it against the file's value taken first as a
// step and then as a ratio, and finally tests each radius against the step chosen.
double check_radial_grid(double amesh_in, int n, fview<const double, 1> rr) {
  edit::writef(6, "('Radial grid r(i) has ',i4,' points')", n);
  edit::writef(6, "('Assuming log radial grid: r(i)=exp[(i-1)*amesh]*r(1), with:')");
  // The negated comparison also refuses a radius that is not a number, before the logarithm uses
  // it.
  if (!(rr(1) > 0.0) || !(rr(n) > 0.0)) errore("potconvb", "unknown real-space grid", 2);
  const double step = std::log(rr(n) / rr(1)) / (n - 1);
  double found = 0.0;
  if (amesh_in < 0.0) {
    found = step;
    edit::writef(6, "('amesh = log (r(mesh)/r(1))/(mesh-1) = ',f10.6)", found);
  } else if (std::abs(step - amesh_in) <= 1e-5) {
    // The file's own value is returned rather than the derived one; they differ by at most 1e-5.
    found = amesh_in;
    edit::writef(6, "('amesh = value read from file = ',f10.6)", found);
  } else if (amesh_in > 0.0 && std::abs(step - std::log(amesh_in)) < 1e-5) {
    // A file value of 1.0125 is accepted as a ratio when the derived step is close to ln 1.0125 =
    // 0.012423.
    found = std::log(amesh_in);
    edit::writef(6, "('amesh = log (value read from file) = ',f10.6)", found);
  } else {
    errore("potconvb", "unknown real-space grid", 2);
  }
  // Radii are compared to 1e-5 relative beyond 1 bohr: a file's radii carry a fixed number of
  // digits, which an absolute bound would refuse on the outer part of the grid.
  for (int i = 2; i <= n; ++i) {
    const double expected = std::exp((i - 1) * found) * rr(1);
    // The bound is 1e-5 at a radius of 0.01 and 5e-4 at a radius of 50.
    if (std::abs(rr(i) - expected) > 1e-5 * std::max(1.0, expected)) {
      edit::writef(6, "('grid point ',i4,': found ',f10.6,', expected ',f10.6)", i, rr(i),
                   expected);
      errore("potconvb", "unknown real-space grid", 1);
    }
  }
  return found;
}

// Scans for section keywords and hands the unit to the matching reader. Lines a reader leaves
// behind, including an &END it did not take, come back to this loop. &ATOM has to precede
// &POTENTIAL, and a grid has to precede a nonempty &NLCC. The counts are judged after the last
// line, then the grid is settled and the Car form tabulated.
void read_cpmd(int unit) {
  // The state of an earlier reading is dropped: every reading starts from zero.
  info_sect.deallocate();
  info_lines = pptype = ixc = mesh = lmax = nwfc = nc = nfield = nend = nignored = 0;
  z = zv = alphaxc = amesh = xmin = rmax = alphaloc = rloc = 0.0;
  r.deallocate();
  vnl.deallocate();
  chi.deallocate();
  rho_atc.deallocate();
  nlcc = grid_read = wfc_found = false;
  // These arrays keep their fixed bounds for the whole run, so they are cleared rather than
  // released.
  alpha.fill(0.0);
  a.fill(0.0);
  b.fill(0.0);
  c.fill(0.0);
  rcnl.fill(0.0);
  nrpl.fill(0);
  hij.fill(0.0);
  std::string line;
  while (next_line(unit, line)) {
    if (contains(line, "&ATOM")) {
      ++nfield;
      std::string l1, l2, l3, l4;
      // The four lines have fixed roles: z, zv, the functional code with alphaxc, and the type of
      // the potential.
      if (!next_line(unit, l1) || !next_line(unit, l2) || !next_line(unit, l3) ||
          !next_line(unit, l4))
        errore(reader, "error in reading file", 1);
      if (listio::sreadl(after_equals(l1), z) != 0 || listio::sreadl(after_equals(l2), zv) != 0 ||
          listio::sreadl(after_equals(l3), ixc, alphaxc) != 0)
        errore(reader, "error in reading file", 1);
      if (contains(l4, "NORMCONSERVING")) {
        if (contains(l4, "NUMERIC") || contains(l4, "LOGARITHMIC"))
          pptype = 1;
        else if (contains(l4, "CAR"))
          pptype = 2;
        else if (contains(l4, "GOEDECKER"))
          pptype = 3;
      }
      if (pptype == 0) errore(reader, "unknown type: " + fixed_text(l4, 256), 1);
    } else if (contains(line, "&INFO")) {
      ++nfield;
      if (info_sect.size() > 0) errore(reader, "a second &INFO: info_sect is already allocated", 1);
      info_sect.allocate(100);
      for (;;) {
        std::string text;
        if (!next_line(unit, text)) break;
        text = fixed_text(std::string_view(text).substr(0, std::min<std::size_t>(80, text.size())),
                          80);
        if (contains(text, "&END")) {
          ++nend;
          break;
        }
        info_sect(++info_lines) = text;
        // info_sect is full at 100 lines. Further text goes back to the main loop, where lines
        // without a keyword count as ignored and the &END is still counted.
        if (info_lines == 100) break;
      }
    } else if (contains(line, "&POTENTIAL")) {
      ++nfield;
      if (pptype == 0) errore(reader, "&POTENTIAL before &ATOM", 1);
      read_potential(unit);
    } else if (contains(line, "&WAVEFUNCTION")) {
      ++nfield;
      read_wavefunction(unit);
    } else if (contains(line, "&NLCC")) {
      ++nfield;
      read_nlcc(unit);
    } else if (contains(line, "&ATDENS")) {
      std::string skip;
      // Neither this section nor its &END enters the counts, so its presence does not disturb the
      // balance tested below.
      while (next_line(unit, skip))
        if (contains(skip, "&END")) break;
    } else if (contains(line, "&END")) {
      ++nend;
    } else {
      listio::writel(6, "line ignored: ", std::string(trim_trailing(line)));
      ++nignored;
    }
  }

  // &ATOM, &INFO and &POTENTIAL for the separable form; &WAVEFUNCTION and &NLCC besides for
  // the semilocal ones.
  const int expected = pptype == 3 ? 3 : nlcc ? 5 : 4;
  // max keeps the code passed to errore at 1 or more when nothing was counted.
  if (nfield != expected) errore(reader, "some &FIELD card missing", std::max(1, nfield));
  if (nend != nfield) errore(reader, "some &END card missing", std::max(1, nend));
  if (nignored > 0) edit::writef(6, "('WARNING: ',i3,' cards not read')", nignored);

  // Reached when no table gave radii, as with the Goedecker form or a Car form without
  // wavefunctions.
  if (!grid_read) {
    listio::writel(6, "A radial grid must be provided. We use the following one:");
    listio::writel(6, "r_i = e^{xmin+(i-1)*dx}/Z, i=1,mesh, with parameters:");
    xmin = -7.0;
    amesh = 0.0125;
    rmax = 100.0;
    edit::writef(6, "('Z=',f6.2,', xmin=',f6.2,' dx=',f8.4,' rmax=',f6.1)", z, xmin, amesh, rmax);
    if (!(z > 0.0)) errore(reader, "the nuclear charge must be positive", 1);
    // For z = 14: (ln 1400 + 7) / 0.0125 + 1 = 1140.5, so n = 1140. The next line makes the mesh
    // odd: 1140 becomes 1141, and 1141 would stay.
    const int n = static_cast<int>((std::log(z * rmax) - xmin) / amesh + 1.0);
    mesh = 2 * (n / 2) + 1;
    r.allocate(mesh);
    for (int i = 1; i <= mesh; ++i) r(i) = std::exp(xmin + (i - 1) * amesh) / z;
    edit::writef(6, "(i4,' grid points, rmax=',f8.4)", mesh, r(mesh));
    grid_read = true;
  }
  // Both are taken back from the radii, for read and generated grids alike, using r(1) = exp(xmin)
  // / z. On the default grid for z = 14, rmax becomes the last radius, 100.58, instead of 100.
  rmax = r(mesh);
  xmin = std::log(z * r(1));
  if (!wfc_found) listio::writel(6, "Notice: atomic wfcs not found");
  // The Car form is tabulated here because the grid is settled only now; convert_cpmd can then
  // treat forms 1 and 2 alike.
  if (pptype == 2) {
    vnl.allocate(mesh, {0, lmax});
    for (int l = 0; l <= lmax; ++l)
      for (int i = 1; i <= mesh; ++i) {
        const double x = r(i);
        // A Gaussian short-range part plus -zv erf(r / rc) / r, in Hartree like the numeric table.
        vnl(i, l) = (a(l) + b(l) * x * x) * std::exp(-alpha(l) * x * x) -
                    zv * sv_erf(std::sqrt(alphaloc) * x) / x;
      }
  }
  if (nlcc && !rho_atc.allocated()) rho_atc.allocate(mesh);
}

// Asks its questions in a fixed order: max L, local L with its radius, the functional if its code
// is unknown, then the wavefunctions. Moving one shifts the answers of a scripted input.
// Potentials are doubled on the way, from Hartree to Rydberg.
void convert_cpmd(pseudo_types::pseudo_upf& upf) {
  const char* conv = "convert_cpmd";
  for (int k = 1; k <= info_lines; ++k) edit::writef(6, "(a)", info_sect(k));

  // No channel has this number, and lmax is at least -1, so for the separable form the choice of
  // l_max below drops nothing.
  int lloc = -3;
  double rcloc = 0.0;
  if (pptype != 3) {
    edit::writef_noadvance(6, "(a,i1,a)", std::string("max L to use ( <= "), lmax,
                           std::string(" ) > "));
    int lnew = -1;
    if (listio::sreadl(semilocal_input::answer(conv), lnew) != 0)
      errore(conv, "cannot read max L", 1);
    // An answer outside 0..lmax, such as -1, keeps the channels as read.
    if (lnew >= 0 && lnew <= lmax) lmax = lnew;
    edit::writef_noadvance(6, "(a,i1,a)", std::string("local L ( <= "), lmax,
                           std::string(" ), Rc for local pot (au) > "));
    if (listio::sreadl(semilocal_input::answer(conv), lloc, rcloc) != 0)
      errore(conv, "cannot read local L and Rc", 1);
    // lloc indexes the columns of vnl below, and the bound is lmax as possibly lowered by the
    // first answer.
    if (lloc < 0 || lloc > lmax)
      errore(conv,
             "local L " + std::to_string(lloc) + " is not a channel 0.." + std::to_string(lmax), 1);
    // With lmax = 0 the single channel is the local one, no projector is built and no wavefunction
    // is needed.
    if (!wfc_found && lmax > 0)
      errore(conv, "no atomic wavefunctions (&WAVEFUNCTION) to build the projectors from", 1);
  }

  upf.version = fixed_text("2.0.1", 11);
  if (pptype == 3) {
    upf.generated = fixed_text("Generated in analytical, separable form", 80);
    upf.author = fixed_text("Goedecker/Teter/Hutter/Hartwigsen", 80);
    upf.date = fixed_text("Phys. Rev. B 54, 1703 (1996); Phys. Rev. B 58, 3641 (1998)", 80);
  } else {
    upf.generated = fixed_text("Generated using unknown code", 80);
    upf.author = fixed_text("unknown", 80);
    upf.date = fixed_text("unknown", 80);
  }
  upf.comment = fixed_text("Info: automatically converted from CPMD format", 80);
  const int iz = static_cast<int>(std::lround(z));
  upf.element = atom_name(iz);
  upf.relativistic = fixed_text(z <= 18.0 ? "scalar" : "no", 6);
  upf.pseudo_type = fixed_text(pptype == 3 ? "NC" : "SL", 20);
  upf.is_paw = upf.is_ultrasoft = upf.is_coulomb = false;
  upf.core_correction = nlcc;

  std::string dft;
  switch (ixc) {
    case 900:
      listio::writel(6, "Pade approx. not implemented! assuming Perdew-Zunger LDA");
      dft = "SLA-PZ-NOGX-NOGC";
      break;
    case 1100:
      dft = "SLA-PZ-NOGX-NOGC";
      break;
    case 1111:
      dft = "SLA-PZ-B86-P88";
      break;
    case 1134:
    case 1434:
      dft = "SLA-PW-PBX-PBC";
      break;
    case 1197:
      dft = "PBESOL";
      break;
    case 1312:
      dft = "BLYP";
      break;
    case 362:
      dft = "OLYP";
      break;
    case 1372:
      dft = "XLYP";
      break;
    case 55:
      dft = "HCTH";
      break;
    default:
      edit::writef_noadvance(6, "(a,i4,a)", std::string("Unknown DFT ixc="), ixc,
                             std::string(". Please provide a DFT name > "));
      dft = semilocal_input::answer(conv).substr(0, 25);
  }
  upf.functional = fixed_text(dft, 25);
  listio::writel(6, "Assuming DFT: " + std::string(trim_trailing(dft)) +
                        " . Please check this is what you want");

  upf.total_psenergy = upf.wfc_cutoff = upf.rho_cutoff = 0.0;
  upf.z_valence = zv;
  // A local channel at the top is left out of the semilocal range: lmax = 2 with local 2 gives 1,
  // while local 0 keeps 2.
  upf.l_max = lloc == lmax ? lmax - 1 : lmax;
  upf.l_local = lloc;
  upf.rcloc = rcloc;
  upf.l_max_rho = 0;

  // Must stay ahead of the projector loop and the density sum, which read lchi, chi_label and oc
  // from the record; this function sets none of them itself.
  semilocal_input::ask_wavefunctions(conv, upf, nwfc);

  upf.mesh_size = mesh;
  upf.dx = amesh;
  upf.xmin = xmin;
  upf.rmax = rmax;
  upf.zmesh = z;
  upf.r.allocate(mesh);
  upf.rab.allocate(mesh);
  for (int i = 1; i <= mesh; ++i) {
    upf.r(i) = r(i);
    // Derivative of r with respect to the point index: r(i) = r(1) exp((i-1) amesh) gives amesh *
    // r(i).
    upf.rab(i) = r(i) * amesh;
  }
  upf.core_charge.allocate(mesh);
  if (nlcc)
    for (int i = 1; i <= mesh; ++i) upf.core_charge(i) = rho_atc(i);

  upf.vloc.allocate(mesh);
  if (pptype != 3) {
    for (int i = 1; i <= mesh; ++i) upf.vloc(i) = 2.0 * vnl(i, lloc);
    upf.vnl.allocate(mesh, {0, upf.l_max}, 1);
    for (int l = 0; l <= upf.l_max; ++l)
      for (int i = 1; i <= mesh; ++i) upf.vnl(i, l, 1) = 2.0 * vnl(i, l);
  } else {
    for (int i = 1; i <= mesh; ++i) {
      const double x = r(i) / rloc, x2 = x * x;
      // A Gaussian times an even polynomial in r / rloc, less zv erf(r / (sqrt(2) rloc)) / r.
      // Coefficients past nc are zero and drop out.
      upf.vloc(i) =
          2.0 * (std::exp(-0.5 * x2) * (c(1) + c(2) * x2 + c(3) * x2 * x2 + c(4) * x2 * x2 * x2) -
                 zv * sv_erf(x / std::numbers::sqrt2) / r(i));
    }
  }

  int nproj = 0;
  if (pptype != 3) {
    // Of the lmax + 1 channels one is local: lmax = 2 leaves two projectors.
    nproj = lmax;
  } else {
    for (int l = 0; l <= upf.l_max; ++l) nproj += nrpl(l);
  }
  upf.number_of_proj = nproj;
  upf.beta.allocate(mesh, nproj);
  upf.dij.allocate(nproj, nproj);
  upf.lll.allocate(nproj);
  upf.beta_label.allocate(nproj);
  upf.cutoff_radius_index.allocate(nproj);
  upf.rcut.allocate(nproj);
  upf.rcut_us.allocate(nproj);
  upf.kkbeta = 0;
  if (pptype != 3 && nproj > 0) {
    semilocal_input::check_channels(conv, upf, lloc);
    int k = 0;
    farray<double, 1> vl(mesh), vlocal(mesh), u(mesh);
    // Runs over the wavefunctions and skips those of the local channel; k numbers the projectors
    // that remain.
    for (int i = 1; i <= nwfc; ++i) {
      const int l = upf.lchi(i);
      if (l == lloc) continue;
      if (l + 1 > nwfc)
        errore(conv,
               "no wavefunction column " + std::to_string(l + 1) + " for l = " + std::to_string(l),
               1);
      ++k;
      upf.beta_label(k) = upf.chi_label(i);
      for (int j = 1; j <= mesh; ++j) {
        vl(j) = 2.0 * vnl(j, l);
        vlocal(j) = 2.0 * vnl(j, lloc);
        // The column is chosen by l and not by i, so l = 1 reads column 2; the test above keeps l
        // + 1 inside chi.
        u(j) = chi(j, l + 1);
      }
      semilocal_input::kleinman_bylander(conv, upf, k, l, vl.view(), vlocal.view(), u.view(), 0.5);
    }
  } else if (pptype == 3) {
    const char* letters = "SPDF";
    int k = 0;
    for (int l = 0; l <= upf.l_max; ++l) {
      // hij keeps a triangle for each l, so packed restarts with the channel, while k runs on
      // across channels and first marks where this channel's block begins.
      int packed = 0;
      const int first = k + 1;
      for (int i = 1; i <= nrpl(l); ++i) {
        ++k;
        upf.lll(k) = l;
        upf.beta_label(k) = std::string(1, static_cast<char>('0' + i)) + letters[l];
        const double rl = rcnl(l);
        // The closed-form norm needs rl to the power l + 2i - 1/2; pow gives l + 2i, and the
        // sqrt(rl) in the numerator below takes off the half. The argument of mygamma is smallest
        // at l = 0, i = 1, where it is 2.
        const double norm = std::pow(rl, l + 2 * i) * std::sqrt(mygamma(l + 2 * i));
        for (int j = 1; j <= mesh; ++j) {
          const double x = r(j);
          // beta holds r times the projector, with an extra factor 2 that the D entries below
          // allow for.
          upf.beta(j, k) = 2.0 * x * std::sqrt(2.0 * rl) * std::pow(x, l + 2 * (i - 1)) *
                           std::exp(-x * x / (2.0 * rl * rl)) / norm;
        }
        int m = 0;
        // Searches inward for the last point where the projector still exceeds 1e-12.
        for (int j = mesh; j >= 1; --j)
          if (std::abs(upf.beta(j, k)) > 1e-12) {
            m = j;
            break;
          }
        if (m <= 1) errore("potconvb", "zero beta function?!?", k);
        // Rounds the extent up to an odd index, 800 becoming 801. When m is an even mesh size
        // there is no further point and it stays.
        const int extent = m % 2 == 1 ? m : std::min(m + 1, mesh);
        upf.cutoff_radius_index(k) = extent;
        upf.rcut(k) = r(extent);
        upf.rcut_us(k) = 0.0;
        upf.kkbeta = std::max(upf.kkbeta, extent);
      }
      // D entries of the channel: the packed upper triangle, halved into Ry.
      for (int i = 1; i <= nrpl(l); ++i)
        for (int j = i; j <= nrpl(l); ++j) {
          // For three projectors the packed order is 11, 12, 13, 22, 23, 33, so the increment
          // depends on this nesting of i and j.
          const double h = hij(l, ++packed);
          const int p = first + i - 1, q = first + j - 1;
          // Each of the two projectors carries a factor 2, so their product with h / 2 comes to
          // 2h, the Hartree coupling in Rydberg.
          upf.dij(p, q) = upf.dij(q, p) = h / 2.0;
        }
    }
  }

  upf.chi.allocate(mesh, nwfc);
  upf.rho_atom.allocate(mesh);
  for (int i = 1; i <= nwfc; ++i)
    for (int j = 1; j <= mesh; ++j) {
      upf.chi(j, i) = chi(j, i);
      // Adds occupation times chi squared onto the array as allocate left it, so the sum relies on
      // a zero start.
      upf.rho_atom(j) += upf.oc(i) * chi(j, i) * chi(j, i);
    }
  listio::writel(6, "Pseudopotential successfully converted");
}

int run_potconvb() {
  return semilocal_input::run_v2_converter("potconvb", read_cpmd, convert_cpmd);
}

}  // namespace sorvane::cpmd
