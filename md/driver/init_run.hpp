// The initialisation of a swirl run, between the input and the first step: the grids, G vectors
// and band distribution of the cell (init_dimensions), the cell and positions (init_geometry,
// newinit_x after every change of the cell), the ortho grid, the pseudopotential tables, the main
// arrays and their starting values, then the start from scratch or from a restart (init_run,
// declared with the run loop in cpr_loop.hpp).
#pragma once

#include <array>
#include <string_view>

#include "platform/farray.hpp"
#include "structure/boxdimensions.hpp"

namespace sorvane::swirl_cell {

// The cell records of the molecular-dynamics step: the current and previous step (ht0, htm),
// the previous cell matrix hold, the next one hnew, and det h.
inline cell_base::boxdimensions ht0, htm;
inline farray<double, 2> hold(3, 3), hnew(3, 3);
inline double deth = 0.0;

}  // namespace sorvane::swirl_cell

namespace sorvane::swirl {

// The running sums of the averages: over the whole simulation and over this run.
inline std::array<double, 10> acc{}, acc_this_run{};
// The centre of mass of the scaled starting positions, weighted by the species masses.
inline std::array<double, 3> cdm_reference{};
// Steps between two step reports on standard output (iprint scaled by the verbosity).
inline int iprint_stdout = 100;

// The step-report period for iprint and the verbosity: iprint for "high" and "debug", 100 iprint
// for "minimal", 10 iprint otherwise.
int step_report_period(int iprint, std::string_view verbosity);

// Grids, G vectors (wave, smooth, dense, box), structure-factor tables and the band
// distribution; timer "init_dim". Collective.
void init_dimensions();
// The cell records, the positions (sorted, scaled), the box positions, the cell matrix from the
// input (or the restart), newinit_x and the inverse cell.
void init_geometry();
// Everything that follows the cell h (bohr, vectors as columns): lattice, G vectors, kinetic
// factors and the box vectors.
void newinit_x(fview<const double, 2> h, int iprint);
// The start of a run without a saved state: random orthonormal states in cm_bgrp, one first
// electronic step into c0_bgrp, velocities at rest (or the input's ion velocities, kept as
// given) and thermostats reset. Timer "from_scratch". Collective.
void from_scratch();
// After readfile_x: the input's overrides of the saved state (positions, random displacements,
// zero velocities, perturbed states, a changed time step) and everything that depends on the
// positions and the cell. Timer "from_restart". Collective.
void from_restart();
// The legend of the step table, on the I/O process.
void print_legend();

}  // namespace sorvane::swirl

namespace sorvane::cp_electronic_mass {

// ema0bg(g) = 1 / max(1, tpiba2 g2kin(g) / emass_cutoff), g = 1 .. ng (Fourier acceleration).
void emass_precond(fview<double, 1> ema0bg, fview<const double, 1> g2kin, int ng, double tpiba2,
                   double emass_cutoff);

}  // namespace sorvane::cp_electronic_mass
