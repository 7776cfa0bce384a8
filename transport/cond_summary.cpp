/*
 * Writes the results of a run as text: the complex bands of the leads to five files and to unit 6,
 * the transmission per energy, and the transmission per k point on the reduced list, the full grid
 * and a repeated Cartesian grid. All values come from cond_state, so summary_band must follow the
 * band calculation of the current pair, and summary_tran_k the whole k loop of one energy. The
 * band files stay open from the first pair written to the pair of last_k and last_e; the other
 * files are opened and closed within one call.
 */
#include <cmath>
#include <string>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/symm_base.hpp"
#include "transport/cond_reports.hpp"
#include "transport/cond_state.hpp"

namespace sorvane::cond_reports {

namespace cs = cond_state;
using cplx = std::complex<double>;

namespace {

// The band files: .re, .im, .co_re, .co_im, .3d, each on a unit of its own.
int band_units[5] = {0, 0, 0, 0, 0};
// Carries over from one summary_band call to the next, so the headers are written once and later
// pairs append to the same five units.
bool band_open = false;

void open_text(int unit, const std::string& name, const char* status) {
  file_units::open_spec opening;
  opening.file = name;
  opening.status = status;
  opening.form = "formatted";
  const int ios = file_units::open(unit, opening);
  if (ios != 0) errore("cond_reports", "cannot open " + name, std::abs(ios));
}

void open_band_files() {
  const std::string stem(trim_trailing(cs::band_file));
  const char* ext[5] = {".re", ".im", ".co_re", ".co_im", ".3d"};
  const char* head[5] = {"(\"# Re(k), E-Ef\")", "(\"# Im(k), E-Ef\")", "(\"# Re(k), E-Ef\")",
                         "(\"# Im(k), E-Ef\")", "(\"# Re(k), Im(k), E-Ef\")"};
  for (int f = 0; f < 5; ++f) {
    // The next free unit is asked for after the previous one has been opened, so the five numbers
    // differ.
    band_units[f] = find_free_unit();
    open_text(band_units[f], stem + ext[f], "unknown");
    edit::writef(band_units[f], head[f]);
  }
  band_open = true;
}

// kvall holds two halves of length half, and the first nchanl entries of each half are the
// propagating states. With n2d = 20, npol = 1, nocrosl = 4 and nchanl = 3, half is 24: entries 1-3
// and 25-27 go through prop, 4-24 and 28-48 through other.
void band_lines(int ik, int ie) {
  const int re = band_units[0], im = band_units[1], co_re = band_units[2], co_im = band_units[3],
            d3 = band_units[4];
  const int ml = noncollin_module::npol * cs::nocrosl, half = cs::n2d + ml;
  const double e = cs::earr(ie);
  if (ie == cs::start_e)
    for (int u : band_units) edit::writef(u, "(\"# k-point\", i5)", ik);
  auto prop = [&](cplx k) {
    edit::writef(re, "(2f10.4)", k.real(), e);
    edit::writef(d3, "(3f10.4)", k.real(), k.imag(), e);
  };
  for (int n = 1; n <= cs::nchanl; ++n) {
    prop(cs::kvall(n));
    prop(cs::kvall(half + n));
  }
  auto other = [&](cplx k) {
    // The negated <= also drops a state whose imaginary part is NaN, which a plain > test would
    // let through.
    if (!(std::abs(k.imag()) <= cs::cutplot)) return;
    // Decaying states are shifted so that they join the real bands at the ends of the range 0 to
    // 0.5. Re k near 0 is drawn at -|Im k|, Re k near 0.5 or -0.5 at 0.5 + |Im k|: k = 0.5 + 0.2i
    // lands at 0.7.
    if (std::abs(k.real()) <= 0.001)
      edit::writef(im, "(2f10.4)", -std::abs(k.imag()), e);
    else if (std::abs(k.real() - 0.5) <= 0.001 || std::abs(k.real() + 0.5) <= 0.001)
      edit::writef(im, "(2f10.4)", std::abs(k.imag()) + 0.5, e);
    else {
      // A state with any other real part needs both numbers, so it takes one line in each .co
      // file: k = 0.3 + 0.2i gives 0.3 and -0.7.
      edit::writef(co_re, "(2f10.4)", k.real(), e);
      edit::writef(co_im, "(2f10.4)", -0.5 - std::abs(k.imag()), e);
    }
    edit::writef(d3, "(3f10.4)", k.real(), k.imag(), e);
  };
  for (int n = cs::nchanl + 1; n <= half; ++n) {
    other(cs::kvall(n));
    other(cs::kvall(half + n));
  }
}

// Prints the nchan propagating states of one lead from both halves of kval; half is the offset of
// the second half and must match the length used when kval was filled.
void tip(const char* label, int nchan, const farray<cplx, 1>& kval, int half, double e) {
  listio::writel(6, label, nchan);
  auto states = [&](const char* title, int offset) {
    listio::writel(6, title);
    edit::writef(6, "(2x, a10, 2x, a10, 2x, a10)", std::string("k1(2pi/a)"),
                 std::string("k2(2pi/a)"), std::string("E-Ef (eV)"));
    for (int n = 1; n <= nchan; ++n)
      edit::writef(6, "(3f12.7)", kval(offset + n).real(), kval(offset + n).imag(), e);
  };
  states("Right moving states:", 0);
  states("Left moving states:", half);
  edit::writef(6, "(a)", std::string());
}

// c - nint(c), halves rounded away from zero.
double fold(double c) { return c - std::round(c); }
// The shift moves the jump of the rounding slightly below 0.5, so noise there cannot change the
// side: 0.499999999 and 0.5 both fold to about -0.5, while fold would leave the first at
// 0.499999999. An input of -0.5 stays -0.5, the value fold gives for a grid coordinate of 0.5.
double fold_shifted(double c) { return (c + 1.0e-8) - std::round(c + 1.0e-8) - 1.0e-8; }

}  // namespace

void summary_band(int ik, int ie) {
  const int npol = noncollin_module::npol;
  // The band files are written by the I/O process alone.
  if (!blank(cs::band_file) && cs::ikind == 0 && io_roles.image_io) {
    if (!band_open) open_band_files();
    band_lines(ik, ie);
    // The pair (last_k, last_e) comes last in either loop order, so the units are released there.
    const bool last = cs::loop_ek ? (ie == cs::last_e && ik == cs::last_k)
                                  : (ik == cs::last_k && ie == cs::last_e);
    if (last) {
      for (int& u : band_units) file_units::close(u), u = 0;
      band_open = false;
    }
  }
  const double e = cs::earr(ie);
  tip("Nchannels of the left tip = ", cs::nchanl, cs::kvall, cs::n2d + npol * cs::nocrosl, e);
  if (cs::ikind == 2)
    tip("Nchannels of the right tip = ", cs::nchanr, cs::kvalr, cs::n2d + npol * cs::nocrosr, e);
}

// tran_tot(ie) is a running sum over the k points, so this must wait until both loops have ended.
// Unit 6 gets the table even when tran_file is blank.
void summary_tran_tot() {
  if (!blank(cs::tran_file)) {
    const int u = find_free_unit();
    open_text(u, std::string(trim_trailing(cs::tran_file)), "unknown");
    edit::writef(u, "(\"# E-Ef, T\")");
    for (int ie = cs::start_e; ie <= cs::last_e; ++ie)
      edit::writef(u, "(F12.5,3X,E14.5)", cs::earr(ie), cs::tran_tot(ie));
    file_units::close(u);
  }
  for (int ie = cs::start_e; ie <= cs::last_e; ++ie)
    edit::writef(6, "(a8,F12.5,3X,E14.5)", std::string("T_tot"), cs::earr(ie), cs::tran_tot(ie));
}

// With prefix "bz_cart_", tran_file "t.dat" and ie = 7 the name is "bz_cart_t.dat_e7". do_cond
// also calls this with last_e, the index with the most digits, so that a name that is too long
// stops the run before any pair is computed.
std::string tran_k_name(std::string_view prefix, int ie) {
  if (ie > 999) errore("summary_tran_k", "energy index above 999: no room in the file name", ie);
  std::string name =
      std::string(prefix) + std::string(trim_trailing(cs::tran_file)) + "_e" + std::to_string(ie);
  if (name.size() > 50)
    errore("summary_tran_k", "the T(k) file name " + name + " is longer than 50 characters", 1);
  return name;
}

// na and nb are the divisions of the k grid, and sa and sb shift it by half a step when they are
// 1. They must be the values the k list was made with, or a grid point finds no listed image and
// the run stops.
void summary_tran_k(int ie, int na, int nb, int sa, int sb) {
  if (blank(cs::tran_file)) return;
  auto open_file = [&](const char* prefix) {
    const int u = find_free_unit();
    open_text(u, tran_k_name(prefix, ie), "replace");
    return u;
  };
  int u = open_file("ibz_cryst_");
  listio::writel(u, "# T(k) in IBZ, [k in cryst. coor.]");
  listio::writel(u, "# kx ", "     ky ", "     T");
  for (int ik = 1; ik <= cs::nkpts; ++ik)
    edit::writef(u, "(3E16.5)", cs::xyk(1, ik), cs::xyk(2, ik), cs::tran_k(ik));
  file_units::close(u);

  // The full grid and the listed point each grid point is an image of. Without a loaded ground
  // state (regions from their files) the k points were reduced by the identity alone.
  namespace sym = symm_base;
  const int nrot = cs::lread_cond ? 1 : sym::nsym;
  const int npts = na * nb;
  std::vector<double> px(npts), py(npts);
  std::vector<int> source(npts);
  for (int i1 = 0; i1 < na; ++i1)
    for (int i2 = 0; i2 < nb; ++i2) {
      const int p = i1 * nb + i2;
      // With na = 4 and sa = 1, i1 = 0 gives 0.125 and i1 = 2 gives 0.625, which folds to -0.375.
      px[p] = fold(static_cast<double>(i1) / na + 0.5 * sa / na);
      py[p] = fold(static_cast<double>(i2) / nb + 0.5 * sb / nb);
      const double tol = 9.999999747e-6;
      int found = 0;
      for (int ik = 1; ik <= cs::nkpts && found == 0; ++ik)
        for (int r = 1; r <= nrot && found == 0; ++r) {
          const double x = cs::xyk(1, ik), y = cs::xyk(2, ik);
          double qx = x, qy = y, sigma = 1.0;
          if (!cs::lread_cond) {
            // The listed points have two coordinates, so the in-plane 2x2 block of the rotation is
            // enough. An operation combined with time reversal also turns k into -k, hence the
            // sign.
            qx = sym::s(1, 1, r) * x + sym::s(1, 2, r) * y;
            qy = sym::s(2, 1, r) * x + sym::s(2, 2, r) * y;
            if (sym::t_rev(r) == 1) sigma = -1.0;
          }
          qx = fold_shifted(sigma * qx), qy = fold_shifted(sigma * qy);
          if (std::abs(qx - px[p]) < tol && std::abs(qy - py[p]) < tol) {
            found = ik;
          } else if (sym::use_time_rev) {
            // With time reversal k and -k share one transmission, so the opposite point counts as
            // an image too.
            const double mx = fold_shifted(-qx), my = fold_shifted(-qy);
            if (std::abs(mx - px[p]) < tol && std::abs(my - py[p]) < tol) found = ik;
          }
        }
      if (found == 0) errore("summary_tran_k", "k in IBZ not found", 1);
      // Keeping the list index lets both full-grid files look up tran_k without a second table of
      // values.
      source[p] = found;
    }
  u = open_file("bz_cryst_");
  listio::writel(u, "# T(k) in full BZ, [k in cryst. coor.]");
  listio::writel(u, "# kx ", "     ky ", "     T");
  for (int p = 0; p < npts; ++p) edit::writef(u, "(3E16.5)", px[p], py[p], cs::tran_k(source[p]));
  file_units::close(u);

  const auto& bg = cell_base::bg;
  std::vector<double> cx(npts), cy(npts);
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  for (int p = 0; p < npts; ++p) {
    cx[p] = bg(1, 1) * px[p] + bg(1, 2) * py[p];
    cy[p] = bg(2, 1) * px[p] + bg(2, 2) * py[p];
    // The first point sets all four bounds; without the p == 0 test the zeros above would stretch
    // the box to the origin.
    if (p == 0 || cx[p] < xmin) xmin = cx[p];
    if (p == 0 || cx[p] > xmax) xmax = cx[p];
    if (p == 0 || cy[p] < ymin) ymin = cy[p];
    if (p == 0 || cy[p] > ymax) ymax = cy[p];
  }
  u = open_file("bz_cart_");
  listio::writel(u, "# T(k) in full BZ, [k in cart. coor.]");
  listio::writel(u, "# kx(2pi/a_0)", "    ky(2pi/a_0)", "    T");
  // Each point is repeated by lattice shifts from -m to m in both directions, and the test below
  // keeps the images inside a window tk_plot spans wide that starts at (xmin, ymin). With tk_plot
  // = 2 there are 9 x 9 = 81 candidates per grid point.
  const int m = 2 * cs::tk_plot;
  for (int p = 0; p < npts; ++p)
    for (int i1 = -m; i1 <= m; ++i1)
      for (int i2 = -m; i2 <= m; ++i2) {
        const double x = cx[p] + i1 * bg(1, 1) + i2 * bg(1, 2);
        const double y = cy[p] + i1 * bg(2, 1) + i2 * bg(2, 2);
        if (x >= xmin && x <= xmin + cs::tk_plot * (xmax - xmin) && y >= ymin &&
            y <= ymin + cs::tk_plot * (ymax - ymin))
          edit::writef(u, "(3E16.5)", x, y, cs::tran_k(source[p]));
      }
  file_units::close(u);
}

}  // namespace sorvane::cond_reports
