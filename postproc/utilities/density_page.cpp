/*
 * Reads a plot file, asks for the contour levels and writes a one-page PostScript figure, either
 * in grey bands or as dashed contour lines. `cplot` and `psplot` each open a page, write its
 * definitions, move the origin and draw, then return the unit with the page still open and one
 * gsave pending. `atomi` adds the atoms, undoes that gsave, writes the trailer and closes the
 * unit, so it has to come last. The coordinate vectors x and y are filled by the page routines
 * from the plot size, not from the file.
 */
#include "postproc/utilities/density_page.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/utilities/plot_stop.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::densdraw {

namespace {

constexpr std::string_view routine = "densdraw";
constexpr int in_unit = 5;
constexpr int out_unit = 6;
// The fill operators have a one-digit number under two letters each, enough for bands 0 to 19, and
// nc levels make nc + 1 bands.
constexpr int max_levels = 19;

void say(std::string_view text) { file_units::write_formatted(out_unit, text); }

// The flush brings the question out before the program waits for an answer.
void prompt(std::string_view text) {
  file_units::write_formatted(out_unit, text, false);
  file_units::flush(out_unit);
}

void line(int u, std::string_view text) { file_units::write_formatted(u, text); }

void point_line(int u, double x, double y, std::string_view op) {
  edit::writef(u, "(2f6.1,a)", x * cm, y * cm, op);
}

// Leaves the path open: the callers add closepath and then stroke it or clip with it.
void frame_path(int u, double xdim, double ydim) {
  point_line(u, 0.0, 0.0, " moveto");
  point_line(u, xdim, 0.0, " lineto");
  point_line(u, xdim, ydim, " lineto");
  point_line(u, 0.0, ydim, " lineto");
}

double length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// An existing file of that name is replaced. The unit returned stays open, and `atomi` closes it.
int open_page(const std::string& filename) {
  const int u = find_free_unit();
  file_units::open_spec spec;
  spec.file = std::string(trim_trailing(filename));
  spec.status = "replace";
  spec.form = "formatted";
  if (file_units::open(u, spec) != 0)
    plot_stop(routine, "Error opening output file " + std::string(trim_trailing(filename)));
  return u;
}

// The preamble shared by both pages, up to the definition of cshow.
void preamble_head(int u, const std::string& title, const char* bbox) {
  line(u, "%! PS-Adobe-1.0");
  if (bbox) line(u, bbox);
  line(u, "/localdict 100 dict def");
  line(u, "localdict begin");
  line(u, "/cm {28.453 mul} def");
  // The name without its trailing blanks: cshow centres the whole string, blanks included.
  line(u, "/title {(" + ps_escape(trim_trailing(title)) + ")} def");
  line(u, "/Times-Roman findfont 12 scalefont setfont");
  line(u, "% cshow prints a centered string at current position");
  line(u, "/cshow {gsave dup stringwidth pop 2 div neg 0");
  line(u, " rmoveto show grestore} def");
}

// The box of the plot area, in points: the legend to its right and the title above lie outside.
std::string bounding_box(double xdim, double ydim, double xs, double ys) {
  return edit::sformat("('%%BoundingBox:',4f6.1)", xs * cm, ys * cm, (xs + xdim) * cm,
                       (ys + ydim) * cm);
}

// The limits are in centimetres. The offsets may be negative, as only their size is tested.
void size_checks(double xdim, double ydim, double xs, double ys) {
  if (xdim < 3.0 || ydim < 3.0) plot_stop(routine, " really too small!");
  if (xdim > 20.0 || ydim > 30.0) plot_stop(routine, " really too big!");
  if (std::abs(xs) > 20.0 || std::abs(ys) > 30.0) plot_stop(routine, " xs or ys are weird");
}

void page_origin_and_title(int u, double xdim, double ydim, double xs, double ys, bool width) {
  // After this translate, drawing coordinates count from the lower left corner of the plot. The
  // `cm` written here is the PostScript operator from `preamble_head`, so these numbers stay in
  // centimetres, whereas `point_line` converts to points itself.
  edit::writef(u, "(1x,f6.2,' cm ',f6.2,' cm translate')", xs, ys);
  if (width) {
    line(u, "% Uncomment next line if you want a big picture");
    line(u, "% 1.8 1.8 scale");
    edit::writef(u, "(f7.3,' setlinewidth')", 0.5);
  }
  line(u, "% Comment the next line to remove the title");
  // The title is centred over the plot, 1.5 cm above its top edge.
  edit::writef(u, "(1x,f6.2,' cm ',f6.2,' cm moveto title cshow')", xdim / 2.0, ydim + 1.5);
}

// Spaces the grid points evenly over the page: iub = 4 and xdim = 12 give 0, 3, 6, 9, 12. Both
// counts must be positive, which the callers check first, since they are divisors.
void plotting_coordinates(std::vector<double>& x, int iub, std::vector<double>& y, int jub,
                          double xdim, double ydim) {
  x.resize(iub + 1);
  y.resize(jub + 1);
  for (int i = 0; i <= iub; ++i) x[i] = i * xdim / iub;
  for (int j = 0; j <= jub; ++j) y[j] = j * ydim / jub;
}

}  // namespace

// A bare parenthesis or backslash has a meaning inside a PostScript string, so each gets a
// backslash in front; an unbalanced ")" would otherwise end the string early.
std::string ps_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

void read_plot_2d(const std::string& name, plot_2d& p) {
  const std::string file(trim_trailing(name));
  const int u = find_free_unit();
  file_units::open_spec spec;
  spec.file = file;
  spec.status = "old";
  spec.form = "formatted";
  spec.action = "read";
  if (file_units::open(u, spec) != 0) plot_stop(routine, "Error opening plot file " + file);
  auto check = [&](int ios) {
    if (ios != 0) plot_stop(routine, "Error reading plot file " + file);
  };
  // The reads below follow the order of the file and cannot be rearranged: grid size, coordinates,
  // values, plane origin and its two edge vectors, atoms, then lattice data.
  check(listio::readl(u, p.nx, p.ny));
  // Checked before the arrays are sized from these numbers. At least one interval is needed in
  // each direction.
  if (p.nx < 1 || p.ny < 1) plot_stop(routine, "Error reading plot file " + file + ": grid size");
  p.x.assign(p.nx + 1, 0.0);
  p.y.assign(p.ny + 1, 0.0);
  check(listio::readl(u, p.x));
  check(listio::readl(u, p.y));
  p.d = grid({0, p.nx}, {0, p.ny});
  check(listio::readl(u, p.d));
  check(listio::readl(u, std::span<double>(p.r0)));
  check(listio::readl(u, std::span<double>(p.tau1)));
  check(listio::readl(u, std::span<double>(p.tau2)));
  check(listio::readl(u, p.nat));
  // Bounds the count before it sizes the atom arrays. Zero is accepted and simply leaves them
  // empty.
  if (p.nat < 0 || p.nat > 1000000) {
    edit::writef(out_unit, "('Error: unlikely number of atoms ',i4)", p.nat);
    plot_stop(routine, "");
  }
  p.tau.assign(p.nat, {});
  p.ityp.assign(p.nat, 0);
  for (int na = 0; na < p.nat; ++na)
    check(listio::readl(u, std::span<double>(p.tau[na]), p.ityp[na]));
  check(listio::readl(u, p.alat));
  // The nine numbers are three lattice vectors in turn, three components each, so at[3 * i + c] is
  // component c of vector i. `atomi` relies on that row order when it shifts atoms.
  double at[9];
  check(listio::readl(u, std::span<double>(at)));
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) p.at[i][c] = at[3 * i + c];
  file_units::close(u);
}

// Scales the plot to a diagonal of 15 cm with its proportions kept: a range of 4 by 3 has diagonal
// 5 and becomes 12 by 9 cm. The two ranges must not both be zero.
void plot_size(const plot_2d& p, double& xdim, double& ydim) {
  const double dx = p.x[p.nx] - p.x[0], dy = p.y[p.ny] - p.y[0];
  const double diag = std::sqrt(dx * dx + dy * dy);
  xdim = 15.0 * dx / diag;
  ydim = 15.0 * dy / diag;
}

void ask_levels(const plot_2d& p, std::vector<double>& z) {
  // The range of the values; values that are not numbers take no part in it.
  double dmin = std::numeric_limits<double>::infinity(), dmax = -dmin;
  for (double v : p.d) {
    if (v < dmin) dmin = v;
    if (v > dmax) dmax = v;
  }
  // If no value was a number the bounds are still infinity and minus infinity, and this test
  // fails.
  if (!(dmin <= dmax)) plot_stop(routine, "No numbers in the plot file");
  bool logscale = false;
  // A logarithmic scale is offered only when all the numbers are positive.
  if (dmin > 0.0) {
    prompt("Logarithmic scale (y/n)? > ");
    std::string answer;
    if (file_units::read_line(in_unit, answer) != 0) plot_stop(routine, "End of input");
    const char c = answer.empty() ? ' ' : answer[0];
    // Anything but a leading n or N means yes, including an empty line.
    logscale = !(c == 'n' || c == 'N');
  }
  double z0 = 0.0, z1 = 0.0;
  int n = 0;
  for (;;) {
    edit::writef(out_unit, "('Bounds: ',2f12.6)", dmin, dmax);
    prompt("min, max, # of levels > ");
    const int ios = listio::readl(in_unit, z0, z1, n);
    // End of input and unreadable input both stop the run; only readable but unusable bounds lead
    // to another question, so the loop cannot spin on a closed input.
    if (ios < 0) plot_stop(routine, "End of input");
    if (ios > 0) plot_stop(routine, "Error reading min, max, # of levels");
    // The interval must be increasing and overlap the range of the data. The negated comparisons
    // also turn away bounds that are not numbers.
    if (!(z1 > z0) || !(z0 < dmax) || !(z1 > dmin)) {
      say("Out of Bounds! try again");
      continue;
    }
    if (logscale && !(z0 > 0.0)) {
      say("The minimum must be positive on a logarithmic scale! try again");
      continue;
    }
    break;
  }
  if (n > 1000) edit::writef(out_unit, "('Are you sure you really need ',i8,' levels?')", n);
  if (n <= 0) {
    say("Too few levels! assuming 1 level");
    n = 1;
  }
  z.assign(n, z0);  // a single level is drawn at the minimum given
  // Both ends are included, hence n - 1 steps; the single level is kept out because it would
  // divide by zero. From 0.01 to 1 with three levels, the logarithmic scale gives 0.01, 0.1, 1 and
  // the linear one 0.01, 0.505, 1.
  for (int k = 1; k < n && n > 1; ++k) {
    if (logscale)
      z[k] = std::exp(std::log(z0) + k * (std::log(z1) - std::log(z0)) / (n - 1));
    else
      z[k] = z0 + k * (z1 - z0) / (n - 1);
  }
}

// Sizes and fills x and y for the caller. The definitions must precede the drawing, as `hatch` and
// `conrec` use p and the fill operators.
int cplot(const grid& d, int imax, int jmax, std::vector<double>& x, int iub,
          std::vector<double>& y, int jub, int nc, const std::vector<double>& z, double xdim,
          double ydim, double xs, double ys, const std::string& title,
          const std::string& filename) {
  const int u = open_page(filename);
  if (nc < 1 || nc > max_levels) plot_stop(routine, "  nc too big or wrong");
  if (iub > imax || iub <= 0) plot_stop(routine, " iub too big or wrong");
  if (jub > jmax || jub <= 0) plot_stop(routine, " jub too big or wrong");
  size_checks(xdim, ydim, xs, ys);

  const std::string bbox = bounding_box(xdim, ydim, xs, ys);
  preamble_head(u, title, bbox.c_str());
  line(u, "% x1 y1 x2 y2 p :  draws a segment from point 1 to point 2");
  line(u, "/p {0 setgray newpath moveto lineto stroke} def");
  line(u, "% x1 y1 x2 y2 x3 y3 x4 y4 sn :");
  line(u, "% fills the region bounded by points 1 to 4");
  line(u, "% with greyscale n");
  // Band 0 is white and band nc has grey 0.30, in equal steps: nc = 7 gives 1.00, 0.90 and so on
  // down to 0.30. Letters and digits must agree with the labels that `fill` writes.
  for (int i = 0; i <= nc; ++i) {
    const std::string grey = edit::sformat("(f4.2)", 1.0 - 0.7 * i / nc);
    const std::string digit = std::to_string(i < 10 ? i : i - 10);
    line(u, std::string(i < 10 ? "/s" : "/u") + digit + " {" + grey + " setgray newpath " +
                "moveto lineto lineto lineto fill} def");
    line(u, std::string(i < 10 ? "/t" : "/v") + digit + " {" + grey + " setgray newpath " +
                "moveto lineto lineto fill} def");
  }
  line(u, "%%EndPreamble");
  line(u, "gsave");
  page_origin_and_title(u, xdim, ydim, xs, ys, true);
  // The hatching goes down first, so the fills of `conrec` are painted over it.
  hatch(u, 0.0, xdim, 0.0, ydim);
  plotting_coordinates(x, iub, y, jub, xdim, ydim);
  conrec(u, iub, jub, x, y, d, nc, z);
  // The frame comes after the fills so that they do not cover its inner half.
  line(u, "1 setlinewidth 0 setgray newpath");
  frame_path(u, xdim, ydim);
  line(u, "closepath stroke");
  return u;
}

void atomi(int page, const plot_2d& p, double xdim, double ydim) {
  line(page, "gsave newpath");
  frame_path(page, xdim, ydim);
  line(page, "closepath clip stroke");
  // Atoms have radius 1 in the unit of alat; dividing by alat puts it in the unit of the
  // positions. With alat = 10, rmax is 0.1.
  const double rmax = 1.0 / p.alat;
  const double l1 = length(p.tau1), l2 = length(p.tau2);
  // Tries the atoms shifted by -3 to 3 of each lattice vector, 343 images per atom. Images further
  // out are not drawn.
  for (int k1 = -3; k1 <= 3; ++k1)
    for (int k2 = -3; k2 <= 3; ++k2)
      for (int k3 = -3; k3 <= 3; ++k3)
        for (int na = 0; na < p.nat; ++na) {
          double dv[3];
          for (int c = 0; c < 3; ++c)
            dv[c] = p.tau[na][c] + k1 * p.at[0][c] + k2 * p.at[1][c] + k3 * p.at[2][c] - p.r0[c];
          // The projection on the first edge of the plane, as a length from r0. An atom centred
          // just outside the plot is kept if its disc may reach in, and the clip trims it.
          const double p1 = (dv[0] * p.tau1[0] + dv[1] * p.tau1[1] + dv[2] * p.tau1[2]) / l1;
          // The negated test also drops images whose projection is not a number, as with an edge
          // vector of zero length.
          if (!(p1 > -rmax && p1 < rmax + l1)) continue;
          const double p2 = (dv[0] * p.tau2[0] + dv[1] * p.tau2[1] + dv[2] * p.tau2[2]) / l2;
          if (!(p2 > -rmax && p2 < rmax + l2)) continue;
          double off[3];
          // Removing both in-plane parts leaves the offset from the plane. This holds when tau1
          // and tau2 are perpendicular.
          for (int c = 0; c < 3; ++c) off[c] = dv[c] - p1 * p.tau1[c] / l1 - p2 * p.tau2[c] / l2;
          const double dist = length(off);
          if (!(dist < rmax)) continue;
          // With l1 = 2, xdim = 12, p1 = 0.5 and rmax = 0.1 the disc lies at 3 cm (85.4 points)
          // with radius 0.6 cm (17.1 points). Grey runs from black for an atom in the plane to
          // nearly white at distance rmax. The inner gsave keeps the path, so the outline can be
          // stroked after the fill.
          edit::writef(page, "(3f6.1,' 0 360 arc gsave ',f4.2,' setgray fill grestore stroke')",
                       p1 / l1 * xdim * cm, p2 / l2 * ydim * cm, rmax / l1 * xdim * cm,
                       dist / rmax);
        }
  line(page, "grestore");
  // The second grestore matches the gsave that `cplot` or `psplot` left pending.
  line(page, "grestore");
  line(page, "%%Trailer");
  line(page, "showpage");
  file_units::close(page);
}

int psplot(const grid& d, int imax, std::vector<double>& x, int iub, std::vector<double>& y,
           int jub, int nlevels, const std::vector<double>& z, double xdim, double ydim, double xs,
           double ys, const std::string& filename) {
  // Only entries 0 and 4 set a line width, and the entries after them inherit it, so the order
  // matters: levels 0 to 3 are thin, 4 to 7 thick, and level 8 starts again.
  static const char* dash[8] = {"[1 2    ] 0 setdash 0.5 setlinewidth",
                                "[1 2 4 2] 0 setdash",
                                "[4 2    ] 0 setdash",
                                "[       ] 0 setdash",
                                "[1 2   ] 0 setdash 1.0 setlinewidth",
                                "[1 2 4 2] 0 setdash",
                                "[4 2    ] 0 setdash",
                                "[       ] 0 setdash"};
  const int u = open_page(filename);
  if (nlevels <= 0) plot_stop(routine, "  nunmber of levels is wrong");
  if (iub > imax || iub <= 0) plot_stop(routine, " iub too big or wrong");
  if (jub <= 0) plot_stop(routine, " jub or wrong");
  size_checks(xdim, ydim, xs, ys);

  const std::string bbox = bounding_box(xdim, ydim, xs, ys);
  // The file name doubles as the title of the page.
  preamble_head(u, filename, bbox.c_str());
  line(u, "% x1 y1 nm x2 y2 ...xn yn n-1 lrs :");
  line(u, "% draws a line from point 1 to point n");
  line(u, "/nm  {newpath moveto} def");
  line(u, "/lrs {{lineto} repeat stroke} def");
  line(u, "%%EndPreamble");
  line(u, "gsave");
  line(u, "0 setgray");
  page_origin_and_title(u, xdim, ydim, xs, ys, false);
  plotting_coordinates(x, iub, y, jub, xdim, ydim);
  for (int k = 1; k < nlevels; ++k)
    if (z[k] <= z[k - 1]) plot_stop(routine, " order of levels");

  // The legend entries run from 0.75 to 0.25 of the height: three levels on a 10 cm plot sit at
  // 7.5, 5.0 and 2.5 cm.
  double yl = 0.75 * y[jub];
  // One level has no spacing: its legend entry is the only one.
  const double step = nlevels > 1 ? (y[jub] - y[0]) / (nlevels - 1) : 0.0;
  std::vector<double> coords;
  for (int k = 0; k < nlevels; ++k) {
    edit::writef(u, "('%% This is level ',i3)", k);
    // The dash pattern stays in force for the legend sample and for the contours of this level
    // that follow it.
    line(u, fixed_text(dash[k % 8], 256));
    line(u, "  newpath ");
    point_line(u, x[iub] + 1.0, yl, " moveto");
    point_line(u, x[iub] + 1.8, yl, " lineto");
    line(u, " closepath stroke");
    point_line(u, x[iub] + 2.0, yl, " moveto");
    edit::writef(u, "('( z = ',f6.3,') show')", z[k]);
    yl -= 0.5 * step;
    const std::vector<polyline> lines = findcontours(d, iub, jub, x, y, z[k], 500, 100);
    for (const polyline& c : lines) {
      coords.clear();
      // Points are pushed last to first, because the operators pop from the top of the stack. For
      // three points, nm moves to the first one and "2 lrs" draws to the second and third.
      for (auto it = c.rbegin(); it != c.rend(); ++it) {
        coords.push_back((*it)[0] * cm);
        coords.push_back((*it)[1] * cm);
      }
      edit::writef(u, "(12f6.1)", coords);
      edit::writef(u, "('nm',i4,' lrs')", static_cast<int>(c.size()) - 1);
    }
  }
  // Restores a solid line of width 1, since the last level's dashes would otherwise carry over to
  // the frame.
  line(u, " [] 0 setdash 1 setlinewidth 0 setgray newpath");
  frame_path(u, xdim, ydim);
  line(u, " closepath stroke");
  return u;
}

}  // namespace sorvane::densdraw
