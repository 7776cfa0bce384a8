// The absorption save file (x_save_file): the Lanczos chains of STEP 1 of every run and k point
// with what STEP 2 needs (spin layout, multipole, k-point count, core-level and Fermi energies,
// polarization), gathered from and scattered to the pools; and the broadening table gamma_tab
// on the energy grid of the spectrum, from a broadening file or two points.
//
// Layout (version 2, the one written): six header records "# save_file_version=", "#
// save_file_kind   =", "# date=", "# number of lanczos stored=", "#", "#"; then list-directed
// records: lsda and nspin; xang_mom, nkstot and xnitermax; ncalcv_max; the core-level energy
// and ef (eV); xkvec; xepsilon; then per run the calculated flags (kind "unfinished" only),
// xnorm, ncalcv, and the blocks a and b (ncalcv_max x nkstot, the step index fastest). Version 1
// holds no ef; version 0 has no header, one run and the kind "xanes_old".
#pragma once

#include <string>

#include "platform/farray.hpp"

namespace sorvane::absorbix {

// Collective: gathers the pools' chains and writes the file on the I/O process into a
// temporary file beside it, every write checked, then renamed into place; then the report lines.
// core_energy: the core-level energy of the edge, eV.
void write_save_file(const farray<double, 3>& lanczos_a, const farray<double, 3>& lanczos_b,
                     const farray<double, 2>& xnorm, const farray<int, 2>& ncalcv,
                     const std::string& file_name, double core_energy);

// Every process: the header of an existing file. Sets save_file_version, save_file_kind,
// n_lanczos, the spin layout (lsda, nspin) and the total number of k points.
void read_header_save_file(const std::string& file_name);

// Every process reads the whole file (after read_header_save_file) and keeps its pool's k
// points; returns the stored core-level energy (eV); version 2 sets ef (eV). Fatal when the
// file does not fit the arrays (runs, k points, steps) or is damaged.
void read_save_file(farray<double, 3>& lanczos_a, farray<double, 3>& lanczos_b,
                    farray<double, 2>& xnorm, farray<int, 2>& ncalcv, const std::string& file_name,
                    double& core_energy);

// The integer counterpart of poolscatter: this pool's columns of full (length x nkstot).
void ipoolscatter(int length, int nkstot, fview<const int, 2> full, int nks, fview<int, 2> local);

// gamma_file into gamma_points (energy and broadening, eV, ascending energies) and
// n_gamma_points.
void read_gamma_file();

// gamma_tab(i), Ry, on the grid xemin + (i-1) (xemax - xemin)/(xnepoint - 1) of the spectrum:
// the first point's broadening below it, the last's above, linear between neighbours.
void initialize_gamma_tab();

}  // namespace sorvane::absorbix
