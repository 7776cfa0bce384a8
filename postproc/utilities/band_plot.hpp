// dispdraw: a band structure along a path of k points, from the band file of `bands` and, when
// they are next to it, its ".rap" (representations) and ".proj" (projections) companions, drawn
// as xmgr/gnuplot data files and a one-page PostScript figure.
//
// The run is one pass over the state below: read_band_files, then (projections in use)
// read_projections, then classify_path, band_window, path_lines, then write_data_files and
// write_figure. Reals are single precision as in the band file, projections double.
#pragma once

#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::dispdraw {

inline constexpr int max_lines = 99;
inline constexpr int max_rap = 12;
inline constexpr int max_proj_wfc = 99;

struct band_plot_state {
  int nks = 0, nbnd = 0;
  farray<float, 2> k;               // k(3, nks), Cartesian, 2 pi / a
  farray<float, 2> e;               // e(nbnd, nks), eV
  std::vector<bool> high_symmetry;  // (1:nks) at index n-1
  std::vector<float> kx;            // path coordinate, index n-1
  float emin = 1.0e10f, emax = -1.0e10f;
  std::vector<bool> is_in_range;  // (1:nbnd) at index ib-1
  int nlines = 0;
  std::vector<int> npoints;   // npoints(l) at index l, l = 1 .. nlines
  std::vector<int> point;     // point(l) at index l, l = 1 .. nlines+1
  bool use_rap = false;       // representations in use
  bool use_proj = false;      // projections in use
  farray<int, 2> rap;         // rap(nbnd, nks)
  farray<double, 2> sumproj;  // sumproj(nbnd, nks)
  int natomwfc = 0;
  int proj_unit = 0;  // the open ".proj" file while projections are in use
};

// The band file and its companions: header, compatibility of ".rap" and ".proj", the k points,
// energies and representations. Prints the "Reading ..." line. Stops on unreadable input.
void read_band_files(const std::string& filband, band_plot_state& s);

// Asks for the atomic wavefunctions and sums their projections (projections in use only).
void read_projections(band_plot_state& s);

// High-symmetry flags (adding to those of the ".rap" file) and the path coordinate kx.
void classify_path(band_plot_state& s);

// The energy range of the bands, the "Range:" question and the bands inside the window.
void band_window(band_plot_state& s);

// The lines of the path between high-symmetry points; prints each high-symmetry point.
void path_lines(band_plot_state& s);

// The "output file (xmgr) > " question and the data files.
void write_data_files(const band_plot_state& s);

// The "output file (ps) > " question, the Fermi level and ticks, and the figure.
void write_figure(const band_plot_state& s);

// Second derivatives of the cubic spline through (x, y) whose first derivative is yp1 at the
// first knot and ypn at the last; and the values of that spline at increasing abscissas xfit.
void spline(const std::vector<float>& x, const std::vector<float>& y, float yp1, float ypn,
            std::vector<float>& y2);
void splint(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& y2,
            const std::vector<float>& xfit, std::vector<float>& yfit);

}  // namespace sorvane::dispdraw
