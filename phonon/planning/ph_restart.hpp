// The restart directory of the phonon program: one directory per image (phonon_dir + prefix +
// ".phsave") of small textual toolkit files, one per item, and the status tables of the q grid.
//
//   "init"          control_ph.xml            the switches and the q points of the run
//   "status_ph"     status_run.xml            where the run stopped (stopped_in, recover_code),
//                                             and the process layout of the run (LAYOUT)
//   "data_u"        patterns.<iq>.xml         the representations of q point iq
//   "data_dyn"      dynmat.<iq>.<irr>.xml     the partial dynamical matrix of a representation
//   "tensors"       tensors.xml               the electric-field tensors
//   "polarization"  polarization.<iu>.xml     the polarizability at frequency iu (with fpol)
//   "el_phon"       elph.<iq>.<irr>.xml       the electron-phonon elements of a representation
//
// Every process of the image calls these operations together: the image's I/O process alone
// touches the files and broadcasts what it read (mp_images::image_comm). A file is written
// under a temporary name and renamed when complete, so that a stop while writing leaves the
// previous version. The "data_dyn" and "el_phon" files always carry their done item
// (DONE_IRR, DONE_ELPH); a file without it counts as not done.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::ph_restart {

inline int restart_unit = 0;  // toolkit unit of the file being written or read

// The restart directory of this image: trimmed phonon_dir, trimmed prefix, ".phsave".
std::string restart_directory();
// The file of a mode inside the restart directory; empty for an unknown mode or for
// "polarization" without fpol. irr is the frequency index for "polarization".
std::string restart_file_name(std::string_view what, int iq, int irr);

// Writes the file of the mode; ierr 0.
void ph_writefile(std::string_view what, int iq, int irr, int& ierr);
// Reads the file of the mode into the run's state and broadcasts it: ierr 0, or 100 when the
// file does not exist (no message). "init" returns 1, after a message naming the switch, when
// the file was written with other switches than the current run's. "status_ph" stops (errore
// "read_status") when a run stopped inside a self-consistent cycle recorded a layout
// (processes, pools, band groups) other than the current run's: the per-process work files of
// the stopped run only fit its own layout.
void ph_readfile(std::string_view what, int iq, int irr, int& ierr);
// Picks restart_unit, makes sure of the directory and opens the file of the mode for writing
// (iflag 1) or reading (iflag -1); ierr 100 when a file to read does not exist.
void ph_restart_set_filename(std::string_view what, int irr, int iq, int iflag, int& ierr);

// The readers behind "init" (its q-point part), "tensors" and "el_phon".
void read_qu(int& ierr);
void read_tensors(int& ierr);
void read_el_phon(int irr, int& ierr);

// The status tables of the q grid (disp), sized by nqs, nat and nfreq.
void allocate_grid_variables();
void destroy_status_run();
// done_irr_iq, done_elph_iq and done_iq from the files an earlier run left.
void check_directory_phsave();
// done_bands: the q points whose bands are already saved.
void check_available_bands();

}  // namespace sorvane::ph_restart
