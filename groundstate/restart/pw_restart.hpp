// The data directory of a ground-state run (tmp_dir + prefix + ".save"): the writer `punch` /
// `pw_writefile`, the reader `pw_readfile` with its cases, and the start from a saved
// configuration `read_config_from_file`.
//
// The writer puts "data-file.xml" (every section, energies in Hartree), the eigenvalue records,
// the k-point directories and, with "all", the wavefunctions (when collected) and the density
// (self-consistent runs) into the directory. The reader loads the sections a case names into
// the run's state, each section at most once until the case "reset"; values come back in the
// run's units (Rydberg, alat). Both are collective over the image; the image's I/O process
// alone touches "data-file.xml" and broadcasts what it read.
#pragma once

#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// Writes the data directory unless the run has no disk I/O; what: "all" or "config". Also
// keeps the wavefunctions of a one-k-point pool in the "wfc" file when they are not collected.
void punch(std::string_view what);

// Reads the positions (and, for a fixed cell, the cell) of the saved run into tau, at, bg and
// omega. For a variable cell the saved cell becomes the reference (at_old, omega_old) and the
// atoms keep their saved crystal coordinates in the input cell. Returns the reader's status:
// 0 read, otherwise nothing was changed and the input structure is used.
int read_config_from_file(int nat, fview<double, 2> at_old, double& omega_old, bool lmovecell,
                          fview<double, 2> at, fview<double, 2> bg, double& omega,
                          fview<double, 2> tau);

}  // namespace sorvane

namespace sorvane::pw_restart {

// Writes "data-file.xml" and the per-k-point files; what "all" or "config" (else fatal).
void pw_writefile(std::string_view what);

// Cases: "all", "config", "dim", "ef", "esm", "exx", "header", "nowave", "nowavenobs",
// "pseudo", "reset", "wave", and "fcpopt"/"fcpdyn" (the number of electrons and the Fermi energy).
// ierr 0 after a read; a positive status stops the run; a negative one (a file or element missing)
// returns.
void pw_readfile(std::string_view what, int& ierr);

// Sections already read (cleared by "reset"; the wavefunctions flag is only ever cleared).
struct sections_read {
  bool cell = false, pw = false, ions = false, spin = false, init_mag = false, xc = false,
       occ = false, bz = false, bs = false, wfc = false, symm = false, efield = false;
};
inline sections_read lread;

// Values of the saved run that have no other home: its pseudopotential directory, |q| of its
// k-point list, its largest k+G count and process layout.
inline std::string saved_pseudo_dir;
inline bool saved_time_reversal = true;
inline double saved_qnorm = 0.0;
inline int saved_npwx = 0;
inline int saved_kunit = 1, saved_nproc = 1, saved_nproc_pool = 1, saved_nproc_image = 1,
           saved_ntask_groups = 1, saved_nproc_bgrp = 1, saved_nproc_ortho = 1;

}  // namespace sorvane::pw_restart
