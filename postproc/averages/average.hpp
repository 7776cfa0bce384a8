// The averaging tool `average`: the planar average of a weighted sum of plot files along one
// cell axis, its Fourier interpolation on a finer line and its macroscopic (window) average.
#pragma once

#include <vector>

namespace sorvane::average_tool {

inline constexpr int max_files = 7;   // plot files summed
inline constexpr int max_npt = 5000;  // points of the output line

// The mean of the real field (nr1x x nr2x x nr3 values, first index fastest) over each grid plane
// perpendicular to axis idir (1, 2 or 3): nr_idir values.
std::vector<double> planar_average(const std::vector<double>& field, int nr1x, int nr2x, int nr1,
                                   int nr2, int nr3, int idir);

// The periodic nfft-point series u resampled on npt >= nfft equally spaced points of the same
// period by zero filling its high frequencies (the Nyquist term of an even nfft split between
// its two frequencies). Stops in cft for lengths it cannot transform.
std::vector<double> fourier_interpolate(const std::vector<double>& u, int npt);

// The running average of the periodic series p over nmacro points (an even nmacro takes
// nmacro + 1 points, the two ends with half weight); nmacro >= 1.
std::vector<double> macroscopic_average(const std::vector<double>& p, int nmacro);

// The whole program: input lines on unit 5 of the I/O process, the table on unit 6, then
// stop_pp. Never returns.
[[noreturn]] void average_main();

}  // namespace sorvane::average_tool
