#pragma once
// The plot files of the summed response density of the charge-response analysis: columns of
// points and values (".xyzd"), XCrySDen (".xsf") and Gaussian cube (".cube") files, named
// <prefix>-<identifier>-pol<current_pol>.<extension> in the working directory.

#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::charg_resp {

// Writes the files that plot_type chooses (1 xyzd, 2 xsf, 3 cube, 5 all three; other values
// none) of the first spin component of the summed density: lr_state::rho_1_tot as
// "summed-rho", or, in the resonance mode, the imaginary part of rho_1_tot_im as "absorptive"
// and then its real part as "dispersive". Collective over the run.
void lr_dump_rho(int plot_type);

// One file of the density rho (dense-grid layout of this process: x fastest over nr1x, then
// y over nr2x, then this process's z planes), identifier of 10 characters. Collective over the
// run; only the I/O process of the run writes. The planes (xyzd, xsf) or z columns (cube) travel
// one at a time to the I/O process over its band group.
void lr_dump_rho_tot_xyzd(fview<const double, 1> rho, std::string_view identifier);
void lr_dump_rho_tot_xcrys(fview<const double, 1> rho, std::string_view identifier);
void lr_dump_rho_tot_cube(fview<const double, 1> rho, std::string_view identifier);

// Not called by the programs. The z-summed column file ".pxyd": the points (x, y) of the
// xyzd file's steps and the sum over the z planes, after the report of the sum of all values
// ("|rho|="). Needs the whole unpadded dense grid on one process (one process per band group;
// refused otherwise). Collective over the run.
void lr_dump_rho_tot_pxyd(fview<const double, 1> rho, std::string_view identifier);
// Not called by the programs. The line sums of the first spin component of rho_1_tot over the
// planes of each axis, one value a line, appended to <prefix>-summed-density-pol<current_pol>_x,
// _y and _z; the grid coordinates are set up when they are not (lr_set_boxes_density). The sums
// are those of the whole grid on any layout. Collective over the run.
void lr_dump_rho_tot_compat1();

}  // namespace sorvane::charg_resp
