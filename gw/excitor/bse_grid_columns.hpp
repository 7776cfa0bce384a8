// Columns of Gamma-point plane-wave coefficients on the reduced grid fc of the Bethe-Salpeter
// program: their move between the run's plane waves (kpoint_basis::npw rows, global indices
// ig_l2g(igk)) and the wave sphere of fc (npw_custom rows, ig_l2g_custom), and the transforms
// of real functions between those coefficients and fc's local points, two functions per complex
// transform (the first in the real part, the second in the imaginary part). All collective over
// the run.
#pragma once

#include <complex>

#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"

namespace sorvane::bse {

using cplx = std::complex<double>;

// True when the columns are copied rather than reordered: dual_custom exactly 4 and, on every
// process, the run's plane waves are fc's wave sphere in the same order (otherwise a copy would
// mix up coefficients, so the reordering is taken). Collective.
bool copy_columns(const fft_custom::fft_cus& fc);

// to(1:npw_custom, j) = the coefficients of from(1:npw, j) on fc's wave sphere, j = 1..ncol.
void run_to_grid(const fft_custom::fft_cus& fc, int ncol, fview<const cplx, 2> from,
                 fview<cplx, 2> to);
// The way back: to(1:npw, j) from from(1:npw_custom, j).
void grid_to_run(const fft_custom::fft_cus& fc, int ncol, fview<const cplx, 2> from,
                 fview<cplx, 2> to);

// r(1:nlocal, j) = the real function of the coefficients t(1:npw_custom, j) on fc's points
// (+G gets t(G), -G conj(t(G)); cft3t sign +2), columns paired; an unpaired last column keeps
// the real part only.
void columns_to_real(fft_custom::fft_cus& fc, int ncol, fview<const cplx, 2> t, fview<double, 2> r);

// The inverse: t(1:npw_custom, j) from r(1:nlocal, j) (cft3t sign -2; with f+ and f- the values
// at +G and -G, t_i = (f+ + conj f-)/2, t_i+1 = -i (f+ - conj f-)/2; an unpaired column f+).
void real_to_columns(fft_custom::fft_cus& fc, int ncol, fview<const double, 2> r, fview<cplx, 2> t);

}  // namespace sorvane::bse
