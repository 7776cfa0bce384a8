/*
 * Reads a pseudopotential file of kind KELDRIX, NUMERIC or ANALYTIC into one record and can print
 * a summary of it. The header comes first, because its local and non-local channels steer the
 * section readers. Those share a `reading` that carries the cursor, the current message and a
 * code; a nonzero code ends the work and is reported after the file is closed. Wavefunction and
 * core tables are compared with the mesh already set, or supply it when there is none. Each kind
 * ends with the potentials, the local part and the products (v_l - v_loc) * wavefunction on that
 * mesh.
 */
#include "converters/dravol_reader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "input/parser.hpp"
#include "numeric/error_functions.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/line_cursor.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::potconvf_module {

namespace {

// The state of one reading: the cursor, the message of the section being read and its code.
struct reading {
  line_cursor c;
  std::string message;
  // 0 means that the reading may go on; callers return as soon as it is set.
  int code = 0;
  // A failed read that the format does not capture ends the reading with the section's message
  // and where it failed.
  bool failed(int ios) {
    // True means failure here and in the two methods below, so a caller can write `if
    // (rd.failed(...)) return;`.
    if (ios == 0) return false;
    message = message + ": " + read_failure(c, ios);
    code = 1;
    return true;
  }
  // A read whose status the section keeps: the status is the code, the message the section's.
  bool recorded(int ios) {
    if (ios == 0) return false;
    code = ios;
    return true;
  }
  bool fail(int new_code, const std::string& new_message) {
    code = new_code;
    message = new_message;
    // The constant true lets a checking function fail and return in one statement.
    return true;
  }
};

// Codes the format leaves open.
constexpr int code_npotmesh = 7, code_rw = 8, code_channel = 9;

// Stores (v_l - v_loc) times the wavefunction for each non-local channel. Column l + 1 serves both
// vnl and atwf, so l = 1 uses column 2. vnl, vloc and atwf must be filled first.
void fill_dvnl(pseudo_ncpp& ap, int npts) {
  for (int j = 1; j <= ap.nnonloc; ++j) {
    const int c = ap.nonloc_l(j) + 1;
    for (int i = 1; i <= npts; ++i) ap.dvnl(i, j) = (ap.vnl(i, c) - ap.vloc(i)) * ap.atwf(i, c);
  }
}

// The local and non-local channels must be columns of the record (max_chan of them); a channel
// beyond the table's own columns reads zeros.
bool channels_in_table(reading& rd, const pseudo_ncpp& ap) {
  // local_comp is a column number from 1, while nonloc_l holds l from 0; hence the + 1 in the loop
  // below only.
  bool ok = ap.local_comp >= 1 && ap.local_comp <= max_chan;
  for (int j = 1; j <= ap.nnonloc; ++j)
    ok = ok && ap.nonloc_l(j) >= 0 && ap.nonloc_l(j) + 1 <= max_chan;
  // The comma operator discards the true that fail returns, because false is this function's sign
  // of failure.
  if (!ok)
    return rd.fail(code_channel, " channels of the header beyond the " + std::to_string(max_chan) +
                                     " of the record "),
           false;
  return true;
}

void read_head_pp(reading& rd, pseudo_ncpp& ap) {
  rd.code = 0;
  rd.message = " error while reading header pseudo ";
  ap.nonloc_l.fill(0);
  if (rd.failed(readl(rd.c, ap.core_corr, ap.mixed_ref))) return;
  std::string kind;
  if (rd.failed(readl(rd.c, kind, ap.local_comp, ap.nnonloc))) return;
  // The count has not been range-checked yet; the clamp keeps the view inside nonloc_l even for a
  // bad one.
  const int n = std::clamp(ap.nnonloc, 0, max_chan);
  if (n > 0) {
    // The length of the channel list is known only after the first read, so the same line is read
    // again with the list attached.
    reread_last(rd.c);
    fview<int, 1> l(ap.nonloc_l.data(), n);
    if (rd.failed(readl(rd.c, kind, ap.local_comp, ap.nnonloc, l))) return;
  }
  ap.pot_kind = fixed_text(kind, 20);
  // The file numbers channels from 1, the record by l from 0: 1 2 becomes 0 1. Entries the file
  // does not give go from 0 to -1.
  for (int j = 1; j <= max_chan; ++j) ap.nonloc_l(j) -= 1;

  if (ap.nnonloc < 0 || ap.nnonloc > 4) rd.fail(1, "LNL out of range");
  // Channel 0 names no column of the potentials.
  else if (ap.local_comp < 1 || ap.local_comp > 4)
    rd.fail(3, "LLOC out of range");
  else if (ap.mixed_ref && trim_trailing(ap.pot_kind) != "NUMERIC")
    rd.fail(4, "tmix not implemented for pseudo " + ap.pot_kind);
  else {
    // The comparison is strict, so a repeated channel is refused as well as a descending one.
    for (int j = 2; j <= ap.nnonloc; ++j)
      if (ap.nonloc_l(j) <= ap.nonloc_l(j - 1)) {
        rd.fail(5, " NONLOCAL COMPONENTS MUST BE GIVEN IN ASCENDING ORDER");
        return;
      }
    // The local channel may not also be non-local: local_comp = 3 clashes with l = 2.
    for (int j = 1; j <= ap.nnonloc; ++j)
      if (ap.local_comp == ap.nonloc_l(j) + 1) {
        rd.fail(6, " LLOC.EQ.L NON LOCAL!!");
        return;
      }
  }
}

// One mesh point of a section: the radius against the mesh, or the mesh itself when none is set.
bool mesh_point(reading& rd, pseudo_ncpp& ap, int i, double r, const char* mismatch) {
  // nmesh = 0 means that no section has set the mesh, so the radius is stored. Otherwise the
  // difference is measured against the sum of both radii: 1.00001 against 1 gives 5e-6 and passes,
  // 1.00003 gives 1.5e-5 and fails. A zero sum is refused before the division.
  if (ap.nmesh == 0) {
    ap.rw(i) = r;
  } else if (r + ap.rw(i) == 0.0 || std::abs(r - ap.rw(i)) / (r + ap.rw(i)) > 1.0e-5) {
    return rd.fail(5, mismatch);
  }
  return false;
}

void adopt_mesh(pseudo_ncpp& ap, int npts) {
  // Called after the last row, because nmesh must stay 0 while mesh_point is still storing radii.
  // A mesh that is already set is left alone.
  if (ap.nmesh != 0) return;
  ap.nmesh = npts;
  ap.dx = calculate_dx(ap.rw, ap.nmesh);
  for (int i = 1; i <= max_mesh; ++i) ap.rab(i) = ap.dx * ap.rw(i);
}

void read_atomic_wf(reading& rd, pseudo_ncpp& ap) {
  rd.code = 0;
  rd.message = " error while reading atomic wf ";
  ap.atwf.fill(0.0);
  ap.wf_occ.fill(0.0);
  ap.wf_l.fill(0);
  ap.nwf = 0;
  // A purely local potential has no use for wavefunctions: the section is not read, and the code
  // stays 0.
  if (ap.nnonloc == 0) return;
  std::string line;
  if (const int ios = next_line(rd.c, line)) {
    if (ios == file_units::ios_end)
      rd.code = 1;
    else
      rd.failed(ios);
    return;
  }
  line = fixed_text(line, 80);
  int npts = 0;
  // Two fields are the point count and the number of wavefunctions; a longer line also carries the
  // occupations, which otherwise stay zero.
  if (parser::field_count(line) == 2) {
    if (rd.failed(listio::sreadl(line, npts, ap.nwf))) return;
  } else {
    if (rd.failed(listio::sreadl(line, npts, ap.nwf))) return;
    // nwf is checked only further down, so the view is clamped to the record's size for this
    // second parse.
    fview<double, 1> occ(ap.wf_occ.data(), std::clamp(ap.nwf, 0, max_chan));
    if (rd.failed(listio::sreadl(line, npts, ap.nwf, occ))) return;
  }
  if (ap.nwf >= 5) {
    listio::writel(6, " nchan = (wf) ", ap.nwf);
    rd.fail(2, " NCHAN NOT PROGRAMMED ");
    return;
  }
  // A section that would set the mesh needs at least two points for its step.
  if (npts > max_mesh || npts < 0 || (ap.nmesh == 0 && npts < 2)) {
    rd.fail(4, " WAVMESH OUT OF RANGE ");
    return;
  }
  for (int i = 1; i <= npts; ++i) {
    double r = 0.0;
    farray<double, 1> row(std::max(ap.nwf, 1));
    // The row has at least one element, but the view covers nwf values, so with nwf = 0 only the
    // radius is asked for.
    fview<double, 1> vals(row.data(), ap.nwf);
    if (rd.recorded(readl(rd.c, r, vals))) return;
    for (int n = 1; n <= ap.nwf; ++n) ap.atwf(i, n) = row(n);
    if (mesh_point(rd, ap, i, r, " radial meshes do not match ")) return;
  }
  adopt_mesh(ap, npts);
}

// Follows the same mesh rules as read_atomic_wf. In a purely local analytic file, where no
// wavefunctions are read, this table is the one that sets the mesh.
void read_atomic_cc(reading& rd, pseudo_ncpp& ap) {
  rd.code = 0;
  rd.message = " error while reading atomic core pseudo ";
  // Points past npts keep this zero.
  ap.rho_core.fill(0.0);
  int npts = 0;
  if (rd.recorded(readl(rd.c, npts))) return;
  if (npts > max_mesh || npts < 0 || (ap.nmesh == 0 && npts < 2)) {
    rd.fail(17, "  CORE CORRECTION MESH OUT OF RANGE ");
    return;
  }
  for (int i = 1; i <= npts; ++i) {
    double r = 0.0;
    if (rd.recorded(readl(rd.c, r, ap.rho_core(i)))) return;
    if (mesh_point(rd, ap, i, r, " core cor. radial mesh does not match ")) return;
  }
  adopt_mesh(ap, npts);
}

void read_numeric_pp(reading& rd, pseudo_ncpp& ap) {
  rd.message = " error while reading atomic numeric pseudo ";
  if (ap.mixed_ref) {
    fview<double, 1> w(ap.mix_weight.data(), ap.nnonloc);
    if (rd.failed(readl(rd.c, w))) return;
  }
  if (rd.recorded(readl(rd.c, ap.zv))) return;
  if (rd.recorded(readl(rd.c, ap.nmesh, ap.ntab))) return;
  if (ap.ntab < 1 || ap.ntab > 4) {
    listio::writel(6, " nchan (pp) = ", ap.ntab);
    rd.fail(1, " NCHAN NOT PROGRAMMED ");
    return;
  }
  // Two points are the least that define a step. With nmesh set here, the wavefunction and core
  // tables are compared with this mesh and do not replace it.
  if (ap.nmesh > max_mesh || ap.nmesh < 2) {
    rd.fail(code_npotmesh, " NPOTMESH OUT OF RANGE ");
    return;
  }
  // Must precede the uses of local_comp and nonloc_l as column numbers below.
  if (!channels_in_table(rd, ap)) return;
  ap.rw.fill(0.0);
  ap.vnl.fill(0.0);
  ap.vloc.fill(0.0);
  ap.dvnl.fill(0.0);
  farray<double, 1> row(ap.ntab);
  for (int i = 1; i <= ap.nmesh; ++i) {
    if (rd.recorded(readl(rd.c, ap.rw(i), row))) return;
    for (int c = 1; c <= ap.ntab; ++c) ap.vnl(i, c) = row(c);
  }
  double rmin = ap.rw(1);
  for (int i = 2; i <= ap.nmesh; ++i) rmin = std::min(rmin, ap.rw(i));
  // The step takes a logarithm of a ratio of radii, so they have to be positive; the negated test
  // also catches a minimum that is not a number.
  if (!(rmin > 0.0)) {
    rd.fail(code_rw, " ap rw too small ");
    return;
  }
  // The local column is replaced by the weighted sum of the others: with three columns and
  // local_comp = 3, v3 = w1 v1 + w2 v2. It has to happen before vloc is copied from that column.
  if (ap.mixed_ref)
    for (int i = 1; i <= ap.nmesh; ++i) {
      double v = 0.0;
      for (int c = 1; c <= ap.ntab; ++c)
        if (c != ap.local_comp) v += ap.mix_weight(c) * ap.vnl(i, c);
      ap.vnl(i, ap.local_comp) = v;
    }
  for (int i = 1; i <= max_mesh; ++i) ap.vloc(i) = ap.vnl(i, ap.local_comp);
  ap.dx = calculate_dx(ap.rw, ap.nmesh);
  for (int i = 1; i <= max_mesh; ++i) ap.rab(i) = ap.dx * ap.rw(i);
  read_atomic_wf(rd, ap);
  if (rd.code != 0) return;
  // Waits for read_atomic_wf, since the products need atwf.
  fill_dvnl(ap, max_mesh);
  if (ap.core_corr) read_atomic_cc(rd, ap);
}

void read_analytic_pp(reading& rd, pseudo_ncpp& ap) {
  rd.message = " error while reading atomic analytic pseudo ";
  if (rd.recorded(readl(rd.c, ap.zv, ap.ngauss))) return;
  ap.ntab = 0;
  // Zero lets the wavefunction or core table set the mesh; if neither does, analytic_to_numeric
  // generates one.
  ap.nmesh = 0;
  ap.dx = 0.0;
  ap.rab.fill(0.0);
  ap.rw.fill(0.0);
  ap.vnl.fill(0.0);
  ap.vloc.fill(0.0);
  ap.dvnl.fill(0.0);
  if (ap.ngauss == 1) {
    if (rd.recorded(readl(rd.c, ap.core_alpha(1)))) return;
    // The second term is switched off: its coefficient is 0 and so is its error function, because
    // the exponent is 0.
    ap.core_c(1) = 1.0;
    ap.core_c(2) = 0.0;
    ap.core_alpha(2) = 0.0;
  } else if (ap.ngauss == 3) {
    if (rd.recorded(readl(rd.c, ap.core_c(1), ap.core_alpha(1), ap.core_c(2), ap.core_alpha(2))))
      return;
  } else {
    rd.fail(1, " IGAU NOT PROGRAMMED ");
    return;
  }
  for (int c = 1; c <= 3; ++c)
    for (int g = 1; g <= ap.ngauss; ++g)
      if (rd.recorded(readl(rd.c, ap.hsc_rc(g, c), ap.hsc_a(g, c), ap.hsc_b(g, c)))) return;
  // The form has the channels 0 to 2.
  {
    const int ntab = ap.ntab;
    ap.ntab = 3;
    const bool ok = channels_in_table(rd, ap);
    ap.ntab = ntab;
    if (!ok) return;
  }
  read_atomic_wf(rd, ap);
  if (rd.code != 0) return;
  if (ap.core_corr) {
    read_atomic_cc(rd, ap);
    if (rd.code != 0) return;
  }
  // Comes last because it needs the mesh the tables may have set and the wavefunctions for the
  // products.
  analytic_to_numeric(ap);
}

// Reads the whole file into local arrays first and fills the record only afterwards, so a failed
// read leaves the record as the header left it.
void read_keldrix(reading& rd, pseudo_ncpp& ap) {
  std::string title, s4, s2a, s2b, rest;
  int lmax = 0, idum1 = 0, idum2 = 0, idum3 = 0;
  bool flag = false;
  double zv = 0.0;
  if (rd.failed(readf(rd.c, 1, "(a)", title))) return;
  if (rd.failed(readf(rd.c, 1, "(a4,f5.1,3i2,a2,l1,a2,i2,a)", s4, zv, lmax, idum1, idum2, s2a, flag,
                      s2b, idum3, rest)))
    return;
  if (lmax > 3) {
    rd.code = 1;
    return;
  }
  // The core-correction flag stands in the header and again in this line; the two must agree,
  // since it decides whether a core block is read.
  if (flag != ap.core_corr) {
    rd.code = 2;
    return;
  }
  double z = 0.0, xmin = 0.0, step = 0.0;
  int npts = 0, nwfc = 0;
  if (rd.failed(readf(rd.c, 1, "(f8.2,f8.4,f10.6,2i6)", z, xmin, step, npts, nwfc))) return;
  // Fewer than two points leave the mesh step ln(r(n)/r(1))/(n - 1) undefined.
  if (npts > max_mesh || npts < 2) {
    rd.code = 3;
    return;
  }
  if (nwfc > 4) {
    rd.code = 4;
    return;
  }
  // Four values go on a line, so 401 points take 101 lines.
  const int nl = lines_for(npts, 4);
  farray<double, 2> v(npts, std::max(lmax + 1, 0));
  for (int l = 0; l <= lmax; ++l) {
    std::string label;
    int idum = 0;
    if (rd.failed(readf(rd.c, 1, "(A16,i1)", label, idum))) return;
    if (rd.failed(readf(rd.c, nl, "(4e16.8)", v.column(l + 1)))) return;
  }
  farray<double, 1> core(npts);
  // The core charge stands between the potentials and the wavefunctions and is read only when the
  // flag is set; otherwise the unit is already at the wavefunctions.
  if (flag && rd.failed(readf(rd.c, nl, "(4e16.8)", core))) return;
  farray<int, 1> wl(std::max(nwfc, 1));
  farray<double, 2> wf(npts, std::max(nwfc, 1));
  for (int n = 1; n <= nwfc; ++n) {
    std::string text, label;
    double occ = 0.0;
    if (rd.failed(readf(rd.c, 1, "(A16,a2)", text, label))) return;
    if (rd.failed(readf(rd.c, 1, "(i5,f6.2)", wl(n), occ))) return;
    if (rd.failed(readf(rd.c, nl, "(4e16.8)", wf.column(n)))) return;
  }

  ap.nmesh = npts;
  ap.ntab = lmax + 1;
  ap.zv = zv;
  if (!channels_in_table(rd, ap)) return;
  ap.rw.fill(0.0);
  ap.vnl.fill(0.0);
  for (int i = 1; i <= npts; ++i) {
    // The radii are not in the file: they follow from xmin, step and z, which is why a nonpositive
    // one is looked for afterwards.
    ap.rw(i) = std::exp(xmin + (i - 1) * step) / z;
    for (int l = 0; l <= lmax; ++l) ap.vnl(i, l + 1) = 0.5 * v(i, l + 1);  // Rydberg read
  }
  // The smallest radius (a radius that is not a number takes no part) must be positive.
  double smallest = std::numeric_limits<double>::infinity();
  for (int i = 1; i <= npts; ++i)
    if (!std::isnan(ap.rw(i))) smallest = std::min(smallest, ap.rw(i));
  if (smallest <= 0.0) {
    rd.code = 5;
    return;
  }
  // Taken from the file instead of calculate_dx, as the radii were built from this very step.
  ap.dx = step;
  for (int i = 1; i <= max_mesh; ++i) {
    ap.rab(i) = ap.dx * ap.rw(i);
    ap.vloc(i) = ap.vnl(i, ap.local_comp);
  }
  ap.nwf = nwfc;
  ap.wf_l.fill(0);
  ap.wf_occ.fill(0.0);
  ap.atwf.fill(0.0);
  for (int n = 1; n <= nwfc; ++n) {
    ap.wf_l(n) = wl(n);
    for (int i = 1; i <= npts; ++i) ap.atwf(i, n) = wf(i, n);
  }
  ap.dvnl.fill(0.0);
  fill_dvnl(ap, npts);
  ap.rho_core.fill(0.0);
  if (flag)
    for (int i = 1; i <= npts; ++i) ap.rho_core(i) = core(i);
}

}  // namespace

void read_pseudo_dravol(pseudo_ncpp& ap, const std::string& filename) {
  constexpr int unit = 11;
  file_units::open_spec spec;
  spec.file = std::string(trim_trailing(filename));
  spec.status = "old";
  spec.action = "read";
  spec.form = "formatted";
  // A file that cannot be opened stops here, before a cursor is made for the unit.
  if (const int ios = file_units::open(unit, spec))
    errore(" readpseudo ", "cannot open " + spec.file + ": " + file_units::iostat_message(ios), 1);
  reading rd{make_line_cursor(unit), {}, 0};
  read_head_pp(rd, ap);
  if (rd.code == 0) {
    const std::string_view kind = trim_trailing(ap.pot_kind);
    if (kind == "KELDRIX")
      read_keldrix(rd, ap);
    else if (kind == "NUMERIC")
      read_numeric_pp(rd, ap);
    else if (kind == "ANALYTIC")
      read_analytic_pp(rd, ap);
    else
      rd.fail(1, " Pseudopotential type " + std::string(kind) + " not implemented ");
  }
  // Closed before the code is looked at, so the unit is released on failure too.
  file_units::close(unit);
  // The code may be a raw read status rather than one of the section's own, hence the absolute
  // value.
  if (rd.code != 0) errore(" readpseudo ", rd.message, std::abs(rd.code));
}

double calculate_dx(const farray<double, 1>& r, int npts) {
  const int n = std::min(static_cast<int>(r.size()), npts);
  // Assumes a logarithmic mesh and uses its end points only: 0.001 to 10 in 401 points gives
  // ln(10000) / 400 = 0.02303. Fewer than two points give 0.
  const double dx = n >= 2 ? std::log(r(n) / r(1)) / (n - 1) : 0.0;
  listio::writel(6, "amesh (dx) = ", dx);
  return dx;
}

double simpson2(int n, fview<const double, 1> f, fview<const double, 1> w) {
  if (n < 3) return 0.0;
  double s = 0.0;
  // Simpson's rule with unit step in the index, w carrying the real spacing. Five points get the
  // weights 1, 4, 2, 4, 1 over 3. With an even n the last point is left out: n = 6 sums points 1
  // to 5.
  for (int k = 1; k <= (n - 1) / 2; ++k)
    s += f(2 * k - 1) * w(2 * k - 1) + 4.0 * f(2 * k) * w(2 * k) + f(2 * k + 1) * w(2 * k + 1);
  return s / 3.0;
}

void analytic_to_numeric(pseudo_ncpp& ap) {
  // Generates r(i) = exp(0.025 (i-1) - 5) / 6, starting at 0.00112, only when no table has set a
  // mesh. The loop ends at the first radius above 1000 or at max_mesh, so the last radius may lie
  // slightly beyond 1000.
  if (ap.nmesh == 0) {
    int n = 1;
    ap.rw(1) = std::exp(-5.0) / 6.0;
    while (ap.rw(n) <= 1000.0 && n < max_mesh) {
      ap.rw(n + 1) = std::exp(0.025 * n - 5.0) / 6.0;
      ++n;
    }
    ap.nmesh = n;
    ap.dx = 0.025;
    for (int i = 1; i <= max_mesh; ++i) ap.rab(i) = 0.025 * ap.rw(i);
  }
  ap.vnl.fill(0.0);
  ap.vloc.fill(0.0);
  ap.dvnl.fill(0.0);
  for (int c = 1; c <= 3; ++c)
    for (int i = 1; i <= ap.nmesh; ++i) {
      const double r = ap.rw(i), r2 = r * r;
      // The core part tends to -(c1 + c2) zv / r at large r; the loop adds the short-range
      // Gaussians of the channel.
      double v = -(ap.core_c(1) * sv_erf(std::sqrt(ap.core_alpha(1)) * r) +
                   ap.core_c(2) * sv_erf(std::sqrt(ap.core_alpha(2)) * r)) *
                 ap.zv / r;
      for (int g = 1; g <= ap.ngauss; ++g)
        v += (ap.hsc_a(g, c) + ap.hsc_b(g, c) * r2) * std::exp(-ap.hsc_rc(g, c) * r2);
      ap.vnl(i, c) = v;
    }
  for (int i = 1; i <= max_mesh; ++i) ap.vloc(i) = ap.vnl(i, ap.local_comp);
  fill_dvnl(ap, max_mesh);
}

namespace {

// The table rows at the points 1, n/4, n/2 and n (those that exist) of `ncol` columns.
void print_rows(const pseudo_ncpp& ap, const farray<double, 2>& t, int ncol) {
  const int n = ap.nmesh;
  farray<double, 1> row(std::max(ncol, 1));
  for (int i : {1, n / 4, n / 2, n}) {
    // On a very short mesh n / 4 or n / 2 is 0: nmesh = 3 prints the points 1, 1 and 3.
    if (i < 1 || i > max_mesh) continue;
    for (int c = 1; c <= ncol; ++c) row(c) = t(i, c);
    edit::writef(6, "(I8,F15.10,5F10.6)", i, ap.rw(i), fview<const double, 1>(row.data(), ncol));
  }
}

}  // namespace

void ap_info(const pseudo_ncpp& ap) {
  const std::string kind10 = fixed_text(ap.pot_kind, 10);
  if (ap.nnonloc == 0) {
    edit::writef(6, "(   3X,'Type is ',A10,' and LOCAL. ')", kind10);
    edit::writef(6, "(   3X,'Local component is ..... : ',I3)", ap.local_comp);
  } else {
    edit::writef(6, "(   3X,'Type is ',A10,' and NONLOCAL. ')", kind10);
    if (ap.mixed_ref) {
      edit::writef(6, "(   3X,'Mixed reference potential:')");
      edit::writef(6, "(   3X,'  L     :',3(9X,i1))",
                   fview<const int, 1>(ap.nonloc_l.data(), std::clamp(ap.nnonloc, 0, max_chan)));
      edit::writef(6, "(   3X,'  Weight:',3(2X,F8.5))", ap.mix_weight);
    } else {
      edit::writef(6, "(   3X,'Local component is ..... : ',I3)", ap.local_comp);
    }
    edit::writef(6, "(   3X,'Non local components are : ',4I3)", ap.nonloc_l);
  }
  edit::writef(6, "(   3X,'Pseudo charge : ',F8.3,', pseudo radius : ',F8.3)", ap.zv);
  // The analytic kind is described by its parameters; the other kinds by sample rows of their
  // potential table.
  if (trim_trailing(ap.pot_kind) != "ANALYTIC") {
    edit::writef(6,
                 "(/, 3X,'Pseudopotentials Grid    : Channels = ',I2,', Mesh = ',I5,/,30X,'dx   = "
                 "',F16.14)",
                 ap.ntab, ap.nmesh, ap.dx);
    edit::writef(6, "(   3X,'point      radius        pseudopotential')");
    print_rows(ap, ap.vnl, std::clamp(ap.ntab, 0, max_chan));
  } else {
    edit::writef(6, "(/, 3X,'Gaussians used : ',I2,'. Parameters are : ')", ap.ngauss);
    edit::writef(6, "(   3X,'C (core), Alfa(core) : ')");
    edit::writef(6, "(4(3X,F8.4))", ap.core_c(1), ap.core_alpha(1), ap.core_c(2), ap.core_alpha(2));
    edit::writef(6, "(   3X,'Hsc radii and coeff. A and B :')");
    for (int c = 1; c <= 3; ++c)
      for (int g = 1; g <= std::clamp(ap.ngauss, 0, 3); ++g)
        edit::writef(6, "(3X,F8.4,2(3X,F15.7))", ap.hsc_rc(g, c), ap.hsc_a(g, c), ap.hsc_b(g, c));
  }
  if (ap.nwf > 0 && ap.nmesh > 0) {
    edit::writef(6,
                 "(/, 3X,'Atomic wavefunction Grid : Channels = ',I2,', Mesh = ',I5,/,30X,'dx   = "
                 "',F16.14)",
                 ap.nwf, ap.nmesh, ap.dx);
    edit::writef(6, "(   3X,'Channels occupation number : ',5F10.4)",
                 fview<const double, 1>(ap.wf_occ.data(), std::min(ap.nwf, max_chan)));
    edit::writef(6, "(   3X,'point      radius        wavefunction')");
    print_rows(ap, ap.atwf, std::min(ap.nwf, max_chan));
  }
  if (ap.core_corr) {
    edit::writef(6, "(/, 3X,'Core correction Grid     : Mesh = ',I5, ', dx   = ',F16.14)", ap.nmesh,
                 ap.dx);
    edit::writef(6, "(   3X,'point      radius        rho core')");
    // print_rows takes a two-dimensional table, so the core charge is copied into a single column.
    farray<double, 2> core(max_mesh, 1);
    for (int i = 1; i <= max_mesh; ++i) core(i, 1) = ap.rho_core(i);
    print_rows(ap, core, 1);
  }
}

}  // namespace sorvane::potconvf_module
