// The restart files of a Davidson run stopped softly: the four counters
// (prefix.restart_davidson_basis), per process the basis and its images
// (prefix.restart_davidson_vec_b.<process>) and the reduced matrices
// (prefix.restart_davidson_M_C_and_M_D.<process>), in tmp_dir.
#pragma once

#include <string>

namespace sorvane {

// The counters file as read back: status 0 read, 1 missing, 3 damaged (a line that is no
// integer, or a count outside what the basis holds); `message` says which line.
struct davidson_counters {
  int status = 0;
  std::string message;
  int dav_iter = 0, num_basis = 0, num_basis_old = 0, num_basis_tot = 0;
};

// Reads the counters file `name` of a run whose basis holds num_basis_max vectors.
davidson_counters read_davidson_counters(const std::string& name, int num_basis_max);

void lr_write_restart_dav();
// With restart: reads the files back. The files hold no sizes: a basis or matrix file that is
// no whole number of this run's records (another num_basis_max, process count or plane-wave
// share) is refused, and so is a basis file of one record when this run keeps the images D b
// and C b (poor_of_ram2 false).
void lr_restart_dav();

}  // namespace sorvane
