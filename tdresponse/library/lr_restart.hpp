// Restart of a Lanczos chain and the stored perturbation. A chain of polarization p keeps, in
// tmp_dir, its coefficient file (with the steps done so far) and one direct-access file per
// process, prefix.restart_lanczos.p<process>: records 1 to 4 hold evc1 (right, left) and
// evc1_old (right, left) of this process, record 5 (and the next ones when a record is shorter
// than seven words) the sizes of the run that wrote it (process count, band groups, npwx, bands,
// k points, spinors, this process's plane waves), which a restart must match. A charge-response
// chain also keeps its projections F (prefix.projection.p, text, with project) and its summed
// density per process (prefix.restart_lanczos-rho_tot.p<process>; with sum_rule -2 also
// prefix.restart_lanczos-sum-2.p<process>, not read back), record 1 the density and the next
// its tags (density_file_tags), which a restart must match too.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

// What a restart takes from the coefficient file of a chain: its step count N, norm0 and the
// first min(N, keep) steps of beta, gamma and the n_ipol zeta values (beta(1) is norm0; gamma(1)
// is read only from a file of one step).
struct restart_coefficients {
  int steps = 0;
  double norm0 = 0.0;
  std::vector<double> beta, gamma;         // [k - 1], k = 1 .. kept steps
  std::vector<std::complex<double>> zeta;  // [(k - 1) * n_ipol + j - 1]
};

// Reads the coefficient file `name` (on one process) for a restart: the first `keep` steps and
// the block after them (the zeta of the last step kept), nothing further; the step count never
// sizes an allocation. A file that ends early or cannot be read is fatal.
restart_coefficients read_restart_coefficients(const std::string& name, int n_ipol, int keep);

// The shape of the restart vector file `file` for a run whose records have `words` words: 0 the
// run's own shape, 1 the file of a run of another layout (records of other lengths, its size
// record describing them), 2 neither (missing, truncated or damaged).
int restart_file_shape(const std::string& file, long words);

// The tags of a summed-density file of this run after `steps` steps: the layout (process count,
// band groups, local grid points, magnetization components), the inputs of the response weights
// (resonance_mode, sum_rule, omeg, epsil, itermax, itermax_int), the steps summed, then from
// density_ground_state_tag on the ground state: density_identity_mark, nat, alat, at(3, 3)
// and, per atom, its species and tau(3) (alat).
inline constexpr double density_identity_mark = 2.0;
inline constexpr std::size_t density_ground_state_tag = 12;  // 1-based position of the mark
std::vector<double> density_file_tags(int steps);

// Reads record 1 (`words` words) of this process's summed-density file prefix.extension into
// `record`, after checking its tags against `want` (density_file_tags of this run). Collective
// over the run: a file missing, of another layout, without the ground-state tags (written before
// they were recorded), of another ground state, other response weights or another step count,
// or a density holding a value that is not finite stops every process.
void read_restart_density(std::string_view extension, int words, const std::vector<double>& want,
                          std::span<double> record);

// kind 1: the d0psi files of the run are all present; kind 2: the restart vector file and the
// coefficient file of current_pol. False at once without restart. Collective.
bool test_restart(int kind);

// Saves the chain of current_pol after step current_iter.
void lr_write_restart();

// Restores the chain of current_pol: the stores, the vectors, and first_iter = N + 1 (N cut
// to itermax); in a charge-response run also F and the summed density (after lr_calc_w_t). A
// missing coefficient file sets missing and leaves first_iter.
void lr_restart(int& first_iter, bool& missing);

// d0psi from the d0psi files (wfc_dir when set, else tmp_dir).
void lr_read_d0psi();

}  // namespace sorvane
