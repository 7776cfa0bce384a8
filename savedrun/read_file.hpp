// The loader of a saved ground state (tmp_dir + prefix + ".save"): turns the data directory of
// a finished run back into the in-memory model, as if the SCF had just ended. Every file access
// goes through pw_restart::pw_readfile; every array is built by the set-up operations of the
// ground-state code, in the order they rely on.
//
// Preconditions: the process layout and the pools are set up, io_files::tmp_dir ends with "/",
// io_files::prefix names the saved run, and the model is empty (the arrays the loader
// allocates, tau, ityp, et, wg, ..., are unallocated). Collective over the image. Failures stop
// the run. A DFT+U run gets its Hubbard shells and offsets (init_lda_plus_u), a run under the
// effective screening medium its medium (esm_init), a hybrid run its exact-exchange settings.
#pragma once

#include <string_view>

namespace sorvane {

// The full load: prints where it reads from, loads the model with the band structure, stores
// the wavefunctions of this pool's k points in the work buffer (unit work_buffers::wfc.unit,
// extension "wfc", a file in tmp_dir, one record per k point), builds the non-local tables and
// the screened coefficients, and closes the buffer keeping its file.
void read_file();

// The model with the band structure (et, wg of every k point of the pool), without
// wavefunctions and without the final set-up of read_file.
void read_xml_file();

// The model without the band structure: et and wg are allocated and split over the pools but
// get no values from the file.
void read_xml_file_nobs();

// The common sequence of the three; with_bands reads the energies and occupations.
void read_xml_file_internal(bool with_bands);

// Its reading of the data file, before the set-up: the header, the dimensions, the record files
// the load needs (refused when missing), the arrays sized by the dimensions, and the cell, plane
// waves, ions, spin, occupations, Brillouin zone, band structure (with_bands) and symmetries.
void read_saved_data_file(bool with_bands);

// True when path, resolved through every symbolic link as opening it would (dangling links and
// chains of links included; relative paths from the working directory), is the directory dir,
// resolved the same way, or lies inside it.
bool resolves_inside(std::string_view path, std::string_view dir);

// A program never writes over the run it reads: stops (routine) when the output file `file`,
// resolved as for resolves_inside, lies inside the saved run's directory tmp_dir + prefix +
// ".save", or is an existing file that is one of the files of that directory (a hard link: the
// same device and inode). Call before the file is opened; a blank name passes.
void refuse_output_in_save(std::string_view file, std::string_view routine);

// The same against the saved run's directory save_dir, for a program that reads several runs.
void refuse_output_in_save(std::string_view file, std::string_view routine,
                           std::string_view save_dir);

// After read_file, for a program that reads the wavefunction buffer: a saved run without
// collected wavefunctions left them in the scratch files of its own run, one per process, which
// only a run of as many processes (and as many per pool) can read, and only when this process's
// file is there. Otherwise stops (routine) saying so, after removing the empty buffer file the
// load opened for this process. Collective over the image.
void require_readable_wavefunctions(std::string_view routine);

// Steps of the common sequence, on their own for the tests of their tables.
namespace read_file_steps {
// nspin, the spinor components and the current spin from lsda and noncolin.
void set_spin_layout();
// The magnetization, collinear-channel and gradient counts from nspin and domag.
void set_spin_counts();
}  // namespace read_file_steps

}  // namespace sorvane
