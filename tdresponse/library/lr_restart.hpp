// Restart of a Lanczos chain and the stored perturbation. A chain of polarization p keeps, in
// tmp_dir, its coefficient file (with the steps done so far) and one direct-access file per
// process, prefix.restart_lanczos.p<process>: records 1 to 4 hold evc1 (right, left) and
// evc1_old (right, left) of this process, record 5 (and the next ones when a record is shorter
// than seven words) the sizes of the run that wrote it (process count, band groups, npwx, bands,
// k points, spinors, this process's plane waves), which a restart must match.
#pragma once

namespace sorvane {

// kind 1: the d0psi files of the run are all present; kind 2: the restart vector file and the
// coefficient file of current_pol. False at once without restart. Collective.
bool test_restart(int kind);

// Saves the chain of current_pol after step current_iter.
void lr_write_restart();

// Restores the chain of current_pol: the stores, the vectors, and first_iter = N + 1 (N cut
// to itermax). A missing coefficient file sets missing and leaves first_iter.
void lr_restart(int& first_iter, bool& missing);

// d0psi from the d0psi files (wfc_dir when set, else tmp_dir).
void lr_read_d0psi();

}  // namespace sorvane
