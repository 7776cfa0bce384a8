// Reports of the conductance program printed outside the computing steps: the run summary, the
// lead report and complex-band files of a (k point, energy) pair, the transmission files and the
// timers.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::cond_reports {

// The run summary: run mode, spin treatment, grid, energies, k points and, per region, the
// orbital counts, the orbital table and (up to 80 orbitals) the slab table.
void cond_out();
// The timers of the program, on the root of the run (the other processes' output goes to
// /dev/null first).
void print_clock_ballistra();

// The propagating states of the lead(s) on standard output; with band_file in a complex-band run
// the lines of the five band files (.re, .im, .co_re, .co_im, .3d), opened by the first pair the
// run computes and closed after the last one.
void summary_band(int ik, int ie);
// T of every computed energy: the file tran_file (when given) and the lines "T_tot".
void summary_tran_tot();
// The T(k) files of energy ie over the IBZ, the full na x nb grid (crystal coordinates) and
// tk_plot copies of the zone (Cartesian); the grid shifted by half a step where sa, sb are 1.
void summary_tran_k(int ie, int na, int nb, int sa, int sb);
// The names of the T(k) files of energy ie ("ibz_cryst_", "bz_cryst_", "bz_cart_" + tran_file +
// "_e" + ie); a name longer than 50 characters or an index above 999 is refused.
std::string tran_k_name(std::string_view prefix, int ie);

}  // namespace sorvane::cond_reports
