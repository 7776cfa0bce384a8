// The end of a response run: the coefficient file of each Lanczos chain, the timer report
// grouped by kind of work, and stop_lr, which writes the files, frees the state, closes the
// environment and ends the process.
//
// Coefficient file (text, list-directed, one value per record; I/O process only):
//   N; norm0; spin degeneracy; alat; omega; electrons; q1; q2; q3;
//   for k = 2..N: beta(k), gamma(k), zeta(1..n_ipol, k-1); then beta(N), gamma(N), zeta(.., N).
#pragma once

#include <string>
#include <string_view>

namespace sorvane {

// tmp_dir + prefix + coef_suffix + the polarization number.
std::string coefficient_file_name(int number);

// Writes row `row` of the coefficient stores with `steps` steps as the file of polarization
// `number`, opened with `status` ("unknown" or "replace"). I/O process only.
void write_coefficient_file(int row, int number, int steps, std::string_view status);

// Never returns. With full_end the coefficient file of every chain that ran; a chain that
// broke down keeps its own length, a chain not run gets no file (and is named), and the run
// then ends with status 2 instead of 0.
[[noreturn]] void stop_lr(bool full_end);

void print_clock_lr();

}  // namespace sorvane
