// The restart files of a Davidson run stopped softly: the counters (prefix.restart_davidson_basis,
// with the basis capacity and the process layout of the run), per process the basis and its
// images (prefix.restart_davidson_vec_b.<process>, with this process's sizes in a last record)
// and the reduced matrices (prefix.restart_davidson_M_C_and_M_D.<process>), in tmp_dir.
#pragma once

#include <array>
#include <string>

namespace sorvane {

// The counters file as read back: status 0 read, 1 missing, 2 of another input or layout,
// 3 damaged (a line that is no integer, or a count outside what the basis holds), 4 written
// without the images of the basis that this run keeps; `message` says which line. images: the
// writing run kept D b and C b (poor_of_ram2 false), so its basis file holds them.
struct davidson_counters {
  int status = 0;
  std::string message;
  int dav_iter = 0, num_basis = 0, num_basis_old = 0, num_basis_tot = 0;
  bool images = false;
};

// Reads the counters file `name` and checks it against the run's layout (num_basis_max, process
// count, band groups) and poor_of_ram2: a run that keeps no images (poor_of_ram2 true) reads
// only the basis of either kind of file; one that keeps them needs a file that holds them.
davidson_counters read_davidson_counters(const std::string& name, const std::array<int, 3>& layout,
                                         bool poor_of_ram2);

void lr_write_restart_dav();
// With restart: reads the files back; files of another num_basis_max, process count, band
// layout or plane-wave share are refused, and so are files without the images D b and C b
// when this run keeps them (poor_of_ram2 false).
void lr_restart_dav();

}  // namespace sorvane
