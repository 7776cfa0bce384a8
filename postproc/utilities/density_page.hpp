// densdraw: the contour page of a two-dimensional plot file (a plane cut through a crystal):
// grey-filled bands with their contour lines, a legend, a title, a frame and the atoms near the
// plane. `cplot` writes the filled page, `atomi` the atoms and the page end; `psplot` is the
// line-contour page (one dash style per level).
#pragma once

#include <string>
#include <vector>

#include "postproc/utilities/contour.hpp"

namespace sorvane::densdraw {

// The plot file as densdraw reads it: grid, plane and crystal structure (lattice-parameter units).
struct plot_2d {
  int nx = 0, ny = 0;        // grid intervals: the grid has nx+1 by ny+1 points
  std::vector<double> x, y;  // coordinates along the two directions (0 .. nx, 0 .. ny)
  grid d;                    // d(0:nx, 0:ny)
  double r0[3]{}, tau1[3]{}, tau2[3]{};
  int nat = 0;
  std::vector<std::array<double, 3>> tau;  // atomic positions
  std::vector<int> ityp;
  double alat = 0.0;
  double at[3][3]{};  // at[i] = lattice vector i+1
};

// Reads the plot file; an unreadable file stops the run.
void read_plot_2d(const std::string& name, plot_2d& p);

// The text as a PostScript string body: "(", ")" and "\" escaped.
std::string ps_escape(std::string_view text);

// Opens `filename` and writes the filled-contour page up to its frame (the file stays open on
// the returned unit). x and y receive the plotting coordinates.
int cplot(const grid& d, int imax, int jmax, std::vector<double>& x, int iub,
          std::vector<double>& y, int jub, int nc, const std::vector<double>& z, double xdim,
          double ydim, double xs, double ys, const std::string& title, const std::string& filename);

// The atom discs of the structure, then the end of the page; closes the unit.
void atomi(int page, const plot_2d& p, double xdim, double ydim);

// Opens `filename` and writes the line-contour page (without its end); returns the unit.
int psplot(const grid& d, int imax, std::vector<double>& x, int iub, std::vector<double>& y,
           int jub, int nlevels, const std::vector<double>& z, double xdim, double ydim, double xs,
           double ys, const std::string& filename);

// The plot size: the diagonal 15 cm, the sides in the ratio of the plane's.
void plot_size(const plot_2d& p, double& xdim, double& ydim);

// The dialogue of the levels: logarithmic question (positive data only), bounds, count; fills z.
void ask_levels(const plot_2d& p, std::vector<double>& z);

}  // namespace sorvane::densdraw
