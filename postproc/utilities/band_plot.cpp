/*
 * Turns a file of band energies along a k-point path into column files for plotting and a
 * PostScript figure, asking its questions on unit 5/6 as it goes. The steps share one
 * band_plot_state: read_band_files sizes and fills it, read_projections sums chosen projections
 * from the unit left open there, classify_path marks special points and builds the abscissa,
 * band_window sets the energy window, and path_lines cuts the path into lines. write_data_files
 * and write_figure just read that state, so they need the abscissa, window flags and lines to be
 * set first. The farray members count from 1, while kx, high_symmetry and is_in_range count from
 * 0, hence the n - 1 and ib - 1 throughout.
 */
#include "postproc/utilities/band_plot.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <span>

#include "input/parser.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "postproc/utilities/plot_stop.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::dispdraw {

namespace {

// Units 5 and 6 are standard input and output by Fortran custom.
constexpr int in_unit = 5;
constexpr int out_unit = 6;
constexpr std::string_view routine = "dispdraw";

// Opens an existing file for reading. Failure is reported as 0 rather than by stopping, so that
// the caller decides: a missing band file is fatal, a missing ".rap" file just leaves the
// representations out.
int open_old(const std::string& name) {
  const int u = find_free_unit();
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "old";
  spec.form = "formatted";
  spec.action = "read";
  return file_units::open(u, spec) == 0 ? u : 0;
}

// A new or replaced formatted file; 0 when it cannot be opened.
int open_replace(const std::string& name) {
  const int u = find_free_unit();
  file_units::open_spec spec;
  spec.file = name;
  spec.status = "replace";
  spec.form = "formatted";
  return file_units::open(u, spec) == 0 ? u : 0;
}

void say(std::string_view text) { file_units::write_formatted(out_unit, text); }

// The flush brings the question to the screen before the program waits for the answer.
void prompt(std::string_view text) {
  file_units::write_formatted(out_unit, text, false);
  file_units::flush(out_unit);
}

// A line of free-format output: one blank, then the text.
void free_line(int u, std::string_view text) {
  file_units::write_formatted(u, " " + std::string(text));
}

float norm3(float a, float b, float c) { return std::sqrt(a * a + b * b + c * c); }

}  // namespace

// An unreadable band file stops the run. A missing or mismatched ".rap" or ".proj" file leaves
// use_rap or use_proj unset and the run goes on, but a ".proj" file that exists and cannot be
// opened, or whose header gives a read error, is fatal.
void read_band_files(const std::string& filband, band_plot_state& s) {
  const std::string name(trim_trailing(filband));
  const int iunit = open_old(name);
  if (iunit == 0) plot_stop(routine, "Error opening band file " + name);
  {
    namelist::group plot("plot");
    plot.add("nks", s.nks).add("nbnd", s.nbnd);
    const namelist::result r = namelist::read(iunit, plot);
    // The sizes must be positive because every array below is dimensioned with them.
    if (r.iostat != 0 || s.nks <= 0 || s.nbnd <= 0) plot_stop(routine, "Error reading file header");
    file_units::end_input_record(iunit);
  }
  edit::writef(out_unit, "('Reading ',i4,' bands at ',i6,' k-points')", s.nbnd, s.nks);

  // The representations, when a compatible ".rap" file is there.
  int irap = open_old(name + ".rap");
  if (irap != 0) {
    // The counts go into locals so that a mismatched file cannot disturb the sizes taken from the
    // band file.
    int nks_rap = 0, nbnd_rap = 0;
    namelist::group plot_rap("plot_rap");
    plot_rap.add("nks_rap", nks_rap).add("nbnd_rap", nbnd_rap);
    const namelist::result r = namelist::read(irap, plot_rap);
    file_units::end_input_record(irap);
    if (r.iostat == 0 && nks_rap == s.nks && nbnd_rap == s.nbnd) {
      s.use_rap = true;
    } else {
      say("file with representations not compatible with bands");
      file_units::close(irap);
      irap = 0;
    }
  }

  // The projections, when a compatible ".proj" file is there.
  const std::string filproj = name + ".proj";
  std::error_code ec;
  if (std::filesystem::exists(filproj, ec)) {
    const int iproj = open_old(filproj);
    if (iproj == 0) plot_stop(routine, "Error opening projection file ");
    int ios = 0;
    // A positive status stops the run here. Any other is kept in ios, which holds the status of
    // the latest read, and the compatibility test below rejects the file if that one is not zero.
    auto check = [&](int status) {
      ios = status;
      if (ios > 0) {
        say("Error reading projection file header");
        plot_stop(routine, "");
      }
    };
    auto skip = [&](int lines) {
      std::string line;
      for (int i = 0; i < lines; ++i) check(file_units::read_line(iproj, line));
    };
    std::array<int, 8> head{};
    int ibrav = 0, nks_rap = 0, nbnd_rap = 0;
    std::array<float, 6> celldm{};
    skip(1);
    check(edit::readf(iproj, "(8i8)", std::span<int>(head)));
    check(edit::readf(iproj, "(i6,6f12.8)", ibrav, std::span<float>(celldm)));
    if (ibrav == 0) skip(3);
    // The length of this block comes from the header just read: with 5 and 2 in the last two
    // entries of head, 5 + 2 + 1 = 8 lines are passed over. The max keeps the count from going
    // negative.
    skip(std::max(0, head[6] + head[7] + 1));
    check(edit::readf(iproj, "(3i8)", s.natomwfc, nks_rap, nbnd_rap));
    skip(1);
    if (nks_rap != s.nks || nbnd_rap != s.nbnd || ios != 0) {
      say("file with projections not compatible with bands");
      file_units::close(iproj);
    } else {
      s.use_proj = true;
      // The unit stays open, positioned at the first projection record; read_projections continues
      // from there and closes it.
      s.proj_unit = iproj;
      s.sumproj = farray<double, 2>(s.nbnd, s.nks);
    }
  }

  // The k points, their energies and, with representations, their symmetry records.
  s.k = farray<float, 2>(3, s.nks);
  s.e = farray<float, 2>(s.nbnd, s.nks);
  s.high_symmetry.assign(s.nks, false);
  if (s.use_rap) s.rap = farray<int, 2>(s.nbnd, s.nks);
  std::array<float, 3> kp{}, kr{};
  std::vector<float> en(s.nbnd);
  std::vector<int> rp(s.nbnd);
  // The band file and the ".rap" file are read in step, one k point from each per turn, so the
  // representation records must follow the same order of k points.
  for (int n = 1; n <= s.nks; ++n) {
    auto fail = [&] {
      edit::writef(out_unit, "('Error reading k-point # ',i4)", n);
      plot_stop(routine, "");
    };
    if (listio::readl(iunit, std::span<float>(kp)) != 0) fail();
    if (listio::readl(iunit, std::span<float>(en)) != 0) fail();
    for (int i = 0; i < 3; ++i) s.k(i + 1, n) = kp[i];
    for (int ib = 0; ib < s.nbnd; ++ib) s.e(ib + 1, n) = en[ib];
    if (!s.use_rap) continue;
    bool flag = false;
    if (listio::readl(irap, std::span<float>(kr), flag) != 0) fail();
    if (listio::readl(irap, std::span<int>(rp)) != 0) fail();
    // The tolerance applies to the sum of the three differences: 0.2500 against 0.2502 in one
    // component gives 0.0002 and counts as another point.
    if (std::abs(kp[0] - kr[0]) + std::abs(kp[1] - kr[1]) + std::abs(kp[2] - kr[2]) > 1.0e-4f) {
      // The flag of this point comes from a k point that is not this one: it is not kept.
      say("Incompatible k points in rap file");
      // One mismatch drops the representations of the whole path, not just of this point. The
      // energies of the remaining points are still read, and the flags already stored for earlier
      // points stay.
      s.use_rap = false;
      s.rap = farray<int, 2>();
      file_units::close(irap);
      irap = 0;
      continue;
    }
    // A flag set here survives: classify_path adds marks of its own but clears none.
    s.high_symmetry[n - 1] = flag;
    for (int ib = 0; ib < s.nbnd; ++ib) s.rap(ib + 1, n) = rp[ib];
  }
  file_units::close(iunit);
  if (irap != 0) file_units::close(irap);
}

// Sums the projections on the atomic wavefunctions listed by the user into sumproj(band, k point).
// It uses up and closes the unit opened by read_band_files, so it can run once per state.
void read_projections(band_plot_state& s) {
  if (!s.use_proj) return;
  std::array<int, max_proj_wfc> proj_wfc;
  // Unused entries hold -1, which matches no wavefunction since the numbering below starts at 1.
  proj_wfc.fill(-1);
  prompt("List of atomic wavefunctions: ");
  std::string line;
  if (file_units::read_line(in_unit, line) != 0)
    plot_stop(routine, "Error reading the list of atomic wavefunctions");
  line = fixed_text(line, 256);
  const int nfield = parser::field_count(line);
  if (nfield > max_proj_wfc) plot_stop(routine, "Too many atomic wavefunctions (at most 99)");
  for (int i = 1; i <= nfield; ++i) {
    std::string field(256, ' ');
    parser::get_field(i, field, line);
    int value = 0;
    if (listio::sreadl(field, value) != 0)
      plot_stop(routine, "Error reading the list of atomic wavefunctions: " +
                             std::string(trim_trailing(field)));
    proj_wfc[i - 1] = value;
  }
  // As a set, a number typed twice is added once, and a number beyond natomwfc matches nothing.
  // With no field at all, every sum stays zero.
  const std::set<int> chosen(proj_wfc.begin(), proj_wfc.end());

  s.sumproj.fill(0.0);
  // An unreadable projection line: its message on standard output, then a silent stop.
  auto unreadable = [] {
    say("Error reading projections");
    plot_stop(routine, "");
  };
  std::string label;
  for (int iwfc = 1; iwfc <= s.natomwfc; ++iwfc) {
    // A truncated file is as unreadable as a damaged one: its missing projections are not zero.
    if (file_units::read_line(s.proj_unit, label) != 0) unreadable();
    // The records of wavefunctions that were not chosen must still be read to reach the next ones.
    // A value is placed by its position in the file; the two indices on its line are discarded.
    const bool take = chosen.count(iwfc) > 0;
    for (int ik = 1; ik <= s.nks; ++ik) {
      for (int ib = 1; ib <= s.nbnd; ++ib) {
        int kdum = 0, bdum = 0;
        double proj = 0.0;
        if (edit::readf(s.proj_unit, "(2i8,f20.10)", kdum, bdum, proj) != 0) unreadable();
        if (take) s.sumproj(ib, ik) += proj;
      }
    }
  }
  file_units::close(s.proj_unit);
}

// Works in two passes: the first marks path ends, corners and the origin as high-symmetry points,
// the second builds the abscissa kx as the accumulated length of the path.
void classify_path(band_plot_state& s) {
  const int nks = s.nks;
  // Component i of the step from point n - 1 to point n, so n must be at least 2.
  auto dk = [&](int n, int i) { return s.k(i, n) - s.k(i, n - 1); };
  for (int n = 1; n <= nks; ++n) {
    bool hs = (n == 1 || n == nks);
    if (!hs) {
      const float d1x = dk(n, 1), d1y = dk(n, 2), d1z = dk(n, 3);
      const float d2x = dk(n + 1, 1), d2y = dk(n + 1, 2), d2z = dk(n + 1, 3);
      // Cosine of the angle between the steps into and out of the point. It is 1 on a straight
      // line; a deviation above 1e-4, a bend of roughly 0.8 degrees, makes the point a corner. A
      // repeated k point gives 0/0, a NaN that fails the comparison and adds no mark.
      const float c =
          (d1x * d2x + d1y * d2y + d1z * d2z) / (norm3(d1x, d1y, d1z) * norm3(d2x, d2y, d2z));
      if (std::abs(c - 1.0f) > 1.0e-4f) hs = true;
    }
    // The origin is marked even when the path runs straight through it.
    const float k2 = s.k(1, n) * s.k(1, n) + s.k(2, n) * s.k(2, n) + s.k(3, n) * s.k(3, n);
    if (k2 < 1.0e-9f) hs = true;
    if (hs) s.high_symmetry[n - 1] = true;
  }

  s.kx.assign(nks, 0.0f);
  // The length of the last ordinary step, against which jumps are recognised; it starts as the
  // first step.
  float step_ref = nks > 1 ? norm3(dk(2, 1), dk(2, 2), dk(2, 3)) : 0.0f;
  for (int n = 2; n <= nks; ++n) {
    const float step = norm3(dk(n, 1), dk(n, 2), dk(n, 3));
    // A step over five times the reference adds no length. Steps of 0.1, 0.1, 0.7, 0.1 give the
    // abscissas 0, 0.1, 0.2, 0.2, 0.3, so the points on both sides of the jump share one abscissa.
    if (step > 5.0f * step_ref) {
      s.kx[n - 1] = s.kx[n - 2];  // a jump between disconnected pieces of the path
    } else {
      s.kx[n - 1] = s.kx[n - 2] + step;
      // A nearly zero step must not become the reference, or the next ordinary step would look
      // like a jump.
      if (step > 1.0e-5f) step_ref = step;
    }
  }
}

// Shows the full energy range of the bands, then replaces it with the window the user types and
// flags the bands to be drawn.
void band_window(band_plot_state& s) {
  s.emin = 1.0e10f;
  s.emax = -1.0e10f;
  for (int n = 1; n <= s.nks; ++n)
    for (int ib = 1; ib <= s.nbnd; ++ib) {
      s.emin = std::min(s.emin, s.e(ib, n));
      s.emax = std::max(s.emax, s.e(ib, n));
    }
  file_units::write_formatted(
      out_unit, edit::sformat("('Range:',2f10.4,'eV  Emin, Emax > ')", s.emin, s.emax), false);
  file_units::flush(out_unit);
  if (listio::readl(in_unit, s.emin, s.emax) != 0)
    plot_stop(routine, "Error reading the energy window");
  // A reversed window is taken as given (no band lies in it); an empty or NaN one would divide
  // the figure's scale by zero or spread NaN.
  if (!(s.emin != s.emax)) plot_stop(routine, "Emin must be below Emax");
  // One k point inside the window, limits included, selects the whole band. For a window from -2
  // to 3, a band with points at 2.5 and 6 is taken, while one with points at -3 and 4 alone is
  // not, though it crosses the window between them.
  s.is_in_range.assign(s.nbnd, false);
  for (int ib = 1; ib <= s.nbnd; ++ib)
    for (int n = 1; n <= s.nks; ++n)
      if (s.e(ib, n) >= s.emin && s.e(ib, n) <= s.emax) s.is_in_range[ib - 1] = true;
}

void path_lines(band_plot_state& s) {
  // Indices start at 1 and point needs one entry past the last line for its end, hence two more
  // than max_lines.
  s.npoints.assign(max_lines + 2, 0);
  s.point.assign(max_lines + 2, 0);
  s.nlines = 0;
  auto show = [&](int n) {
    edit::writef(out_unit, "('high-symmetry point: ',3f7.4,'   x coordinate',f9.4)", s.k(1, n),
                 s.k(2, n), s.k(3, n), s.kx[n - 1]);
  };
  for (int n = 1; n <= s.nks; ++n) {
    if (!s.high_symmetry[n - 1]) {
      ++s.npoints[s.nlines];
    } else if (n == 1) {
      s.nlines = 1;
      s.npoints[1] = 1;
      s.point[1] = 1;
      edit::writef(out_unit, "('high-symmetry point: ',3f7.4,'   x coordinate   0.0000')",
                   s.k(1, n), s.k(2, n), s.k(3, n));
    } else if (n == s.nks) {
      ++s.npoints[s.nlines];
      s.point[s.nlines + 1] = s.nks;
      show(n);
    } else {
      ++s.npoints[s.nlines];
      ++s.nlines;
      if (s.nlines > max_lines) errore(routine, "too many lines", 1);
      s.npoints[s.nlines] = 1;
      s.point[s.nlines] = n;
      show(n);
    }
  }
  // Every scale of the figure divides by the length of the path.
  if (!(s.kx[s.nks - 1] > 0.0f)) plot_stop(routine, "The path has zero length: nothing to plot");
}

namespace {

// Points n = first .. last (reversed for an even band), with or without the projection column.
void write_band(int u, const band_plot_state& s, int first, int last, bool reverse,
                const std::function<float(int)>& energy, const std::function<double(int)>* weight) {
  // Odd bands run forward and even ones backward, so that consecutive curves in one file meet at
  // the same side of the plot instead of being joined by a stroke across it. Reversed from 3 to 7,
  // the points come out as 7, 6, 5, 4, 3.
  for (int i = first; i <= last; ++i) {
    const int n = reverse ? last - (i - first) : i;
    if (weight)
      edit::writef(u, "(3f10.4)", s.kx[n - 1], energy(n), (*weight)(n));
    else
      edit::writef(u, "(2f10.4)", s.kx[n - 1], energy(n));
  }
}

std::string numbered(const std::string& name, int l) { return name + "." + std::to_string(l); }

void data_files_plain(const band_plot_state& s, const std::string& name) {
  const int u = open_replace(name);
  if (u == 0) errore(routine, "opening file" + name, 1);
  for (int ib = 1; ib <= s.nbnd; ++ib) {
    if (!s.is_in_range[ib - 1]) continue;
    write_band(
        u, s, 1, s.nks, ib % 2 == 0, [&](int n) { return s.e(ib, n); }, nullptr);
  }
  file_units::close(u);
}

// Writes one file per line and representation, named name.line.representation, or a single
// name.line for a line without representation numbers. Needs the lines set by path_lines.
void data_files_rap(const band_plot_state& s, const std::string& name) {
  const int nks = s.nks, nbnd = s.nbnd;
  std::vector<int> nrap(s.nlines + 1, 0);
  for (int l = 1; l <= s.nlines; ++l) {
    // Only interior points count, because the ends belong to a larger group with its own
    // numbering. A line without interior points therefore gets 0 and takes the plain branch below.
    for (int n = s.point[l] + 1; n <= s.point[l + 1] - 1; ++n)
      for (int ib = 1; ib <= nbnd; ++ib) nrap[l] = std::max(nrap[l], s.rap(ib, n));
    if (nrap[l] > max_rap) errore(routine, "Too many representations", 1);
  }

  std::vector<int> nbnd_rapk(nks + 1);
  farray<float, 2> e_rap(nbnd, nks);
  farray<double, 2> p_rap;
  if (s.use_proj) p_rap = farray<double, 2>(nbnd, nks);
  farray<bool, 2> todo(nbnd, 2);
  std::vector<bool> in_range_rap(nbnd);

  for (int l = 1; l <= s.nlines; ++l) {
    const int nfirst = s.point[l], nlast = s.point[l + 1];
    if (nrap[l] == 0) {
      const std::string file = numbered(name, l);
      const int u = open_replace(file);
      if (u == 0) errore(routine, "opening file" + file, 1);
      for (int ib = 1; ib <= nbnd; ++ib) {
        if (!s.is_in_range[ib - 1]) continue;
        const std::function<double(int)> wb = [&](int n) { return s.sumproj(ib, n); };
        write_band(
            u, s, nfirst, nlast, ib % 2 == 0, [&](int n) { return s.e(ib, n); },
            s.use_proj ? &wb : nullptr);
      }
      file_units::close(u);
      continue;
    }
    // Column 1 serves the first end of the line and column 2 the last. The marks are reset per
    // line, not per representation, so that all representations of a line share out the same end
    // bands.
    todo.fill(true);
    for (int irap = 1; irap <= nrap[l]; ++irap) {
      const std::string file = numbered(numbered(name, l), irap);
      const int u = open_replace(file);
      if (u == 0) errore(routine, "opening file" + file, 1);
      // The large filler keeps points outside this line, and its two ends, from lowering the
      // minimum taken over the whole vector below.
      std::fill(nbnd_rapk.begin(), nbnd_rapk.end(), 100000);
      for (int n = nfirst + 1; n <= nlast - 1; ++n) {
        int j = 0;
        // The j-th band of this representation at one point is joined to the j-th at the next, so
        // a curve follows the order of the bands within its representation.
        for (int ib = 1; ib <= nbnd; ++ib) {
          if (s.rap(ib, n) != irap) continue;
          ++j;
          e_rap(j, n) = s.e(ib, n);
          if (s.use_proj) p_rap(j, n) = s.sumproj(ib, n);
        }
        nbnd_rapk[n] = j;
      }
      // The bands at a line end belong to a larger group: each goes to the representation of
      // the line whose nearest energy at the adjacent interior point is closest, once.
      auto share_end = [&](int nend, int ninner, int column) {
        if (nbnd_rapk[ninner] <= 0) return;
        for (int j = 1; j <= nbnd_rapk[ninner]; ++j) {
          float best = 1.0e8f;
          int pick = 0;
          for (int ib = 1; ib <= nbnd; ++ib) {
            if (!todo(ib, column)) continue;
            const float d = std::abs(s.e(ib, nend) - e_rap(j, ninner));
            // The strict comparison gives a tie to the lower band. With end energies 1.0, 1.0, 3.0
            // and interior energies 1.2 and 2.9, the first curve takes band 1 and the second band
            // 3; band 2 is left for a later representation.
            if (d < best) {
              best = d;
              pick = ib;
            }
          }
          if (pick == 0) {  // no band left at this end: continue the curve flat
            e_rap(j, nend) = e_rap(j, ninner);
            if (s.use_proj) p_rap(j, nend) = p_rap(j, ninner);
            continue;
          }
          e_rap(j, nend) = s.e(pick, nend);
          if (s.use_proj) p_rap(j, nend) = s.sumproj(pick, nend);
          todo(pick, column) = false;
        }
      };
      share_end(nfirst, nfirst + 1, 1);
      share_end(nlast, nlast - 1, 2);
      // Curves are written as far as every interior point supplies a band: counts of 3, 3 and 2
      // give 2 curves. This branch has at least one interior point, so the filler is never the
      // result.
      const int m = *std::min_element(nbnd_rapk.begin() + 1, nbnd_rapk.end());
      for (int j = 1; j <= m; ++j) {
        in_range_rap[j - 1] = false;
        for (int n = nfirst; n <= nlast; ++n)
          if (e_rap(j, n) >= s.emin && e_rap(j, n) <= s.emax) in_range_rap[j - 1] = true;
      }
      for (int j = 1; j <= m; ++j) {
        if (!in_range_rap[j - 1]) continue;
        const std::function<double(int)> wj = [&](int n) { return p_rap(j, n); };
        write_band(
            u, s, nfirst, nlast, j % 2 == 0, [&](int n) { return e_rap(j, n); },
            s.use_proj ? &wj : nullptr);
      }
      // The file had to be opened before the number of curves was known; if some interior point
      // has no band of this representation, the file is removed again.
      file_units::close(u, m == 0 ? "delete" : "keep");
    }
  }
}

}  // namespace

// A blank answer skips the files with a message, and a failed read of the name returns silently;
// neither stops the run.
void write_data_files(const band_plot_state& s) {
  prompt("output file (xmgr) > ");
  std::string filename;
  if (file_units::read_line(in_unit, filename) != 0) return;
  const std::string name(trim_trailing(filename));
  if (name.find_first_not_of(" \t") == std::string::npos) {
    say("skipping ...");
    return;
  }
  if (s.use_rap)
    data_files_rap(s, name);
  else
    data_files_plain(s, name);
  say("bands in xmgr format written to file " + fixed_text(name, 256));
}

// Finds the second derivatives y2 of the cubic spline through the knots with end slopes yp1 and
// ypn, by solving a tridiagonal system. It needs at least two knots with strictly increasing x,
// since it divides by their differences; write_figure checks this before calling.
void spline(const std::vector<float>& x, const std::vector<float>& y, float yp1, float ypn,
            std::vector<float>& y2) {
  const std::size_t n = x.size();
  std::vector<float> u(n);
  y2.assign(n, 0.0f);
  // These two values impose the slope yp1 at the first knot. During the forward sweep y2 holds
  // elimination factors and u the reduced right-hand side; y2 becomes the second derivatives in
  // the last loop.
  y2[0] = -0.5f;
  u[0] = (3.0f / (x[1] - x[0])) * ((y[1] - y[0]) / (x[1] - x[0]) - yp1);
  for (std::size_t i = 1; i + 1 < n; ++i) {
    // The share of the left interval in the two around knot i: 0.5 for even spacing, which at i =
    // 1 gives p = 0.5 * (-0.5) + 2 = 1.75.
    const float sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const float p = sig * y2[i - 1] + 2.0f;
    y2[i] = (sig - 1.0f) / p;
    u[i] = (6.0f * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) /
                (x[i + 1] - x[i - 1]) -
            sig * u[i - 1]) /
           p;
  }
  const float qn = 0.5f;
  const float un =
      (3.0f / (x[n - 1] - x[n - 2])) * (ypn - (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]));
  y2[n - 1] = (un - qn * u[n - 2]) / (qn * y2[n - 2] + 1.0f);
  // Back substitution from knot n - 2 down to 0. Each value uses the finished one above it, so
  // y2[n - 1] must be set first; the decrement inside the test lets the unsigned index stop after
  // 0.
  for (std::size_t k = n - 1; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];
}

// Evaluates the spline of y2 at the abscissas xfit, which must be in ascending order: the bracket
// klo is carried from one abscissa to the next and moves forward only, so the knots are scanned
// once overall.
void splint(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& y2,
            const std::vector<float>& xfit, std::vector<float>& yfit) {
  const std::size_t n = x.size();
  yfit.assign(xfit.size(), 0.0f);
  std::size_t klo = 0;  // 0-based: knots klo and khi bracket the abscissa
  for (std::size_t i = 0; i < xfit.size(); ++i) {
    const float xf = xfit[i];
    std::size_t khi = klo + 1;
    while (khi < n && x[khi] < xf) ++khi;
    if (khi == n) {
      listio::writel(out_unit, "  SPLINT WARNING: xfit(i) > xspline(nspline)", xf, x[n - 1]);
      // Past the last knot, where rounding can put the final abscissa, the cubic of the last
      // bracket used is extended after the warning. klo + 1 is still a valid knot.
      khi = klo + 1;
    } else if (x[khi - 1] <= xf) {
      klo = khi - 1;
    } else if (klo == 0 && khi == 1) {
      // Before the first knot the first interval is extended in the same way.
      listio::writel(out_unit, "  SPLINT WARNING: xfit(i) < xspline(1)", xf, x[0]);
    } else {
      plot_stop(routine, "  SPLINT ERROR: xfit not properly ordered");
    }
    // The weights a and b add up to 1. At a knot one is 1 and the other 0, the cubic terms vanish
    // and the knot's own y results; midway both are 0.5 and each cubic factor is 0.125 - 0.5 =
    // -0.375.
    const float h = x[khi] - x[klo];
    const float a = (x[khi] - xf) / h;
    const float b = (xf - x[klo]) / h;
    yfit[i] = a * y[klo] + b * y[khi] +
              ((a * a * a - a) * y2[klo] + (b * b * b - b) * y2[khi]) * (h * h) / 6.0f;
  }
}

// Writes the figure from the window of band_window and the lines of path_lines, which guarantee
// that emin differs from emax and that the path has positive length, the two divisors of the
// scales below. The file is replaced as soon as its name is given, before the remaining questions.
void write_figure(const band_plot_state& s) {
  prompt("output file (ps) > ");
  std::string filename;
  if (file_units::read_line(in_unit, filename) != 0) return;
  const std::string name(trim_trailing(filename));
  if (name.find_first_not_of(" \t") == std::string::npos) {
    say("stopping ...");
    return;
  }
  const int u = open_replace(name);
  if (u == 0) errore(routine, "opening file" + name, 1);
  float ef = 0.0f, deltae = 0.0f, eref = 0.0f;
  prompt("Efermi > ");
  if (listio::readl(in_unit, ef) != 0) plot_stop(routine, "Error reading the Fermi energy");
  prompt("deltaE, reference E (for tics) ");
  if (listio::readl(in_unit, deltae, eref) != 0)
    plot_stop(routine, "Error reading the tick spacing and reference energy");
  // The tick range divides by deltaE; a negative one gives no ticks.
  if (!(deltae != 0.0f)) plot_stop(routine, "deltaE must not be zero");

  constexpr float xdim = 426.795f, ydim = 284.53f;
  const float kxmax = s.kx[s.nks - 1];
  auto xp = [&](float kx) { return kx * xdim / kxmax; };
  // Maps the window onto the frame height: for a window from -5 to 5, energy 0 lands at 142.265.
  // Energies outside it fall beyond the frame and are cut by the clip path.
  auto yp = [&](float en) { return (en - s.emin) * ydim / (s.emax - s.emin); };

  file_units::write_formatted(u, "%! PS-Adobe-1.0");
  for (std::string_view line :
       {"/localdict 100 dict def", "localdict begin",
        "% delete next line for insertion in a LaTeX file", " 0 0 moveto", "gsave",
        "/nm  {newpath moveto} def", "/riga {newpath moveto lineto stroke} def",
        "/banda {3 1 roll moveto {lineto} repeat stroke} def",
        "/dot {newpath  1 0 360 arc fill} def", "/Times-Roman findfont 12 scalefont setfont",
        "currentpoint translate", "% Landscape: uncomment next line",
        " 90 rotate 0 21 neg 28.451 mul translate 1.5 1.5 scale",
        "% Landscape:   comment next line", "% 1.2 1.2 scale"})
    free_line(u, line);
  edit::writef(u, "(2(f8.3,1x),' translate')", 56.906f, 56.906f);
  free_line(u, "0 setgray 0.5 setlinewidth");

  // Ticks every deltaE from the reference energy, labelled relative to it.
  const long ilo = -std::lround((eref - s.emin) / deltae) - 1;
  // The range has one spare tick on each side to absorb rounding, and the loop drops those outside
  // the window. For a window from -5 to 5, reference 1 and spacing 2, i runs from -4 to 3, t from
  // -7 to 7, and the ticks from -5 to 5 remain, labelled -6 to 4.
  const long ihi = std::lround((s.emax - eref) / deltae) + 1;
  for (long i = ilo; i <= ihi; ++i) {
    const float t = eref + static_cast<float>(i) * deltae;
    if (t < s.emin || t > s.emax) continue;
    edit::writef(u, "(2(f8.3,1x),' moveto -5 0 rlineto stroke')", 0.0f, yp(t));
    edit::writef(u, "(2(f8.3,1x),' moveto (',f5.1,') show')", -30.0f, yp(t), t - eref);
  }
  if (ef > s.emin && ef < s.emax) {
    edit::writef(u, "('[2 4] 0 setdash newpath ',2(f8.3,1x), ' moveto ')", 0.0f, yp(ef));
    edit::writef(u, "(2(f8.3,1x),' lineto stroke [] 0 setdash')", xdim, yp(ef));
  }
  free_line(u, "1 setlinewidth");
  // PostScript takes operands from the top of the stack, so the last pair is the starting corner
  // and the others follow backwards.
  edit::writef(u, "(8(f8.3,1x))", 0.0f, 0.0f, 0.0f, ydim, xdim, ydim, xdim, 0.0f);
  // The clip holds for everything drawn after it. The ticks and their labels lie left of the frame
  // at negative x, so they must be written before this line.
  free_line(u, "newpath moveto lineto lineto lineto closepath clip stroke");
  free_line(u, "0.5 setlinewidth");

  for (int n = 1; n <= s.nks; ++n) {
    if (s.high_symmetry[n - 1])
      edit::writef(u, "(4(f8.3,1x),' riga')", xp(s.kx[n - 1]), 0.0f, xp(s.kx[n - 1]), ydim);
    for (int ib = 1; ib <= s.nbnd; ++ib)
      if (s.is_in_range[ib - 1])
        edit::writef(u, "(2(f8.3,1x),' dot')", xp(s.kx[n - 1]), yp(s.e(ib, n)));
  }

  // Each band as a spline along each line of the path.
  std::vector<float> xs, ys, y2, xfit, yfit, pairs;
  for (int ib = 1; ib <= s.nbnd; ++ib) {
    if (!s.is_in_range[ib - 1]) continue;
    for (int l = 1; l <= s.nlines; ++l) {
      const int first = l == 1 ? 1 : s.point[l];
      const int nk = s.npoints[l];
      // One fitted point at each knot and one between neighbours if the knots are evenly spaced: 4
      // knots give 7. Lines of 3 knots or fewer get no curve and show their dots alone.
      const int m = 2 * nk - 1;
      if (m <= 6) continue;
      xs.resize(nk);
      ys.resize(nk);
      bool distinct = true;
      for (int j = 0; j < nk; ++j) {
        xs[j] = s.kx[first + j - 1];
        ys[j] = s.e(ib, first + j);
        if (j > 0 && !(xs[j] > xs[j - 1])) distinct = false;
      }
      // A jump inside a line repeats an abscissa: no spline passes through it.
      if (!distinct) continue;
      xfit.resize(m);
      for (int i = 0; i < m; ++i)
        xfit[i] = xs[0] + static_cast<float>(i) * (xs[nk - 1] - xs[0]) / static_cast<float>(m - 1);
      // The curve starts with the slope of its first interval and arrives flat at the end of the
      // line.
      spline(xs, ys, (ys[1] - ys[0]) / (xs[1] - xs[0]), 0.0f, y2);
      splint(xs, ys, y2, xfit, yfit);
      pairs.resize(2 * m);
      for (int i = 0; i < m; ++i) {
        // Pairs are pushed last point first because banda pops them from the top, so the curve is
        // drawn from left to right.
        pairs[2 * i] = xp(xfit[m - 1 - i]);
        pairs[2 * i + 1] = yp(yfit[m - 1 - i]);
      }
      edit::writef(u, "(9(f8.3,1x))", pairs);
      // The count is of segments, as banda uses the top pair for its moveto: 7 points need 6
      // lineto steps.
      edit::writef(u, "(i4,' banda')", m - 1);
    }
  }
  // Undoes the clip path and the coordinate changes made since the gsave in the header.
  free_line(u, "grestore");
  free_line(u, "% delete next lines for insertion in a tex file");
  file_units::write_formatted(u, "%%Page");
  free_line(u, "showpage");
  file_units::close(u);
  say("bands in PostScript format written to file " + fixed_text(name, 256));
}

}  // namespace sorvane::dispdraw
