// The exciton plots of the default route: for exciton i the electron density with the hole held
// at r_hole, |psi_i(r)|^2 with psi_i(r) = sum_v phi_v(r_h) a_v(r) on the reduced grid, written as
// an XSF file (the structure and the periodic grid); over a range of excitons the mean density.
#pragma once

#include "gw/excitor/bse_states.hpp"
#include "numeric/fft_custom.hpp"

namespace sorvane::bse {

// The grid point (0-based) of r_hole on fc: nint(nr_k r_hole . bg_k). Fatal (plot_excwfn) for a
// hole outside the cell, a point not in 0 .. nr_k - 1.
void hole_point(const fft_custom::fft_cus& fc, int& i_h, int& j_h, int& k_h);

// Excitons nmin .. nmax of bse_spectrum (none when nmin > nmax: an all-zero grid): the mean
// density into "exc_average.xsf" in the working directory with l_plotaverage, otherwise into
// tmp_dir + prefix + ".exc.xsf" + nmin in five digits. Timer "plot_excwfn". Collective; the I/O
// process writes.
void plot_excwfn(int nmin, int nmax, const v_state_r& v_r, fft_custom::fft_cus& fc);

}  // namespace sorvane::bse
