// The scratch directory and work buffers of a ground-state run, and the end of the run: the
// restart files kept or removed by the exit status, the buffers closed, the timing report, the
// model freed, the closing banner and the end of the process layout.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sorvane {

// Record-oriented scratch stores, one record per k point, named from the prefix.
namespace work_buffers {
struct buffer {
  std::string extension;
  int unit = 0;
  long nword = 0;  // record length, complex words
  bool opened = false;
};
inline buffer wfc{"wfc", 21};  // opened by the starting-wavefunction code
inline buffer hub{"hub", 22};
inline buffer satwfc{"satwfc", 23};
inline buffer ewfc{"ewfc", 24};
inline buffer ewfcm{"ewfcm", 25};
inline buffer ewfcp{"ewfcp", 26};
}  // namespace work_buffers

// Makes sure the scratch directory exists (collective over the image). existed: it was there
// for the I/O process; shared: every process saw it already, so it is on a shared file system.
// Fatal "tmp_dir cannot be opened" when the I/O process cannot create or use it.
void check_tempdir(std::string_view tmp_dir, bool& existed, bool& shared);

// Removes the ionic-history files (".update", ".md", ".bfgs") of an earlier run with the same
// prefix from directory, on the I/O process, each with a warning.
void clean_tempdir(std::string_view directory);

// What openfil needs of the run: sizes and the switches that ask for each buffer.
struct openfil_inputs {
  long npwx = 0;                // largest number of plane waves of a k point
  long nbnd = 0;                // bands
  long npol = 1;                // spinor components
  long natomwfc = 0;            // atomic wavefunctions of all atoms
  long nwfcU = 0;               // Hubbard wavefunctions of all atoms
  bool hubbard_buffer = false;  // DFT+U with a projection other than "pseudo"
  bool atomic_buffer = false;   // Wannier projection or one_atom_occupations
  bool efield_buffers = false;  // finite electric field
};
// Sets the record lengths of every buffer and opens those the run asks for, at the disk-I/O
// level control_flags::disk_level.
void openfil(const openfil_inputs& in);

// Closes the opened buffers. The wavefunctions are deleted after a successful run when they
// were collected into the data directory or no disk I/O is wanted; the other buffers are
// deleted only without disk I/O. Ends with a barrier over the image.
void close_files(bool success);

// Frees the model (with all: also the species, ions, symmetry and input data); only what is
// allocated, so it may run on a partly built model.
void clean_pw(bool all);

// The end of the run before the closing banner: after status 0 the "restart" files (every
// process) and the "update" and "para" files (I/O process) are removed, any other status keeps
// them; then the buffers are closed, the timing report printed and the model freed.
void finish_run(int exit_status);
// finish_run, then the closing banner and the end of the process layout: nothing of the
// message-passing layer may run afterwards.
void stop_run(int exit_status);

// Emergency stop on a signal: a notice, then stop_run with status 255 (restart files kept).
void closefile();

}  // namespace sorvane
