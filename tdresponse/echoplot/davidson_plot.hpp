// The Davidson branch of echoplot: the excitations of an eigenvalue file broadened into a
// spectrum.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tdresponse/echoplot/echoplot_input.hpp"

namespace sorvane::echoplot {

// One excitation: energy (Ry) and oscillator strengths total, x, y, z.
struct excitation {
  double energy = 0.0;
  std::array<double, 4> strength{};
};

// The excitations of an eigenvalue file (its first line is a header). Fatal for a missing file
// or a line that is not five numbers.
std::vector<excitation> read_eigenvalues(const std::string& name);

// Number of grid points from start by increment: int((end - start) / increment + 1), at least 0.
long davidson_points(const echoplot_input& in);

// Row i (1-based) of the spectrum: x_i, then x_i times the Lorentzian sums of the total, x, y
// and z strengths, the Lorentzian being epsil / ((x_i - E)^2 + epsil^2); x_i is start with the
// increment added i - 1 times.
std::array<double, 5> davidson_row(const echoplot_input& in, double x,
                                   const std::vector<excitation>& ex);

// prefix.plot in the current directory, from the eigenvalue file eign_file.
void davidson_plot(const echoplot_input& in);

}  // namespace sorvane::echoplot
