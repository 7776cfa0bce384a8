// The analysis of the converged Davidson eigenpairs: normalised left and right eigenvectors, their
// X and Y components, the projections on the occupied-virtual pairs, the oscillator strengths
// 2 <d|X + Y>^2 / (3 pi) along x, y, z; the eigenvalue file prefix.eigen (prefix.eigen-quasi-conv)
// and the broadened spectrum prefix.plot (prefix.plot-quasi-conv); the spectrum of the bare
// Kohn-Sham transitions (prefix-dft.eigen).
#pragma once

#include <string_view>

namespace sorvane {

// mode "END" (the final analysis) or "10" (the quasi-converged one). Collective.
void interpret_eign(std::string_view mode);
// The files of the analysis, I/O process only.
void write_eigenvalues(std::string_view mode);
void write_spectrum(std::string_view mode);
// fx and fy of wanted pair k: the products of its X and Y with the analysed pairs.
void lr_calc_fxy(int k);
void print_principle_components();
// The dipole product of wanted pair k along d: flag "X" with its X component (left_res), "Y" with
// its Y component (right_res); only the first character counts.
double dav_calc_chi(std::string_view flag, int k, int d);
// The Lorentzian weight broadening / (x^2 + broadening^2) of the spectrum (no 1/pi).
double func_broadening(double x);
// The Kohn-Sham transitions and their strengths from r (lr_calc_r); ends the run.
[[noreturn]] void dft_spectrum();

}  // namespace sorvane
