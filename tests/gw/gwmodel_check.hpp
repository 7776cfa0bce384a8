// gwmodel check: the dense direct-sum references of the results of quasiel's default road, computed
// from the prepared files of a run (outdir and prefix of the inputquasiel namelist on standard
// input) and the run's own grids. The products of the states with the basis are rebuilt from the
// Wannier overlaps (".wp") and U (".wannier", spin 1; stage 1 takes U of each spin channel),
// <P|ij> = sum_ab U(i, a) U(j, b) <P|ab>, so the references never look at the Lanczos data. Stage
// 1 also gives G(tau) of every spin channel on the run's times. Formulas and line format:
// check_help(), the --help text of gwmodel.
#pragma once

#include <string>

namespace gwmodel {

// The lines of the references of stage 1, 3, 4, 5 or 6, written by the root to out ("-":
// standard output, between the lines "begin gwmodel references stage K" and "end gwmodel
// references"; otherwise the file, which then holds nothing else). Collective; a stage without a
// reference of its own, an option outside the road the references follow, or data that do not
// fit together is a fatal error naming the values.
void check_stage(int stage, const std::string& out);

// The formulas and the line format, as printed by gwmodel --help.
const char* check_help();

}  // namespace gwmodel
