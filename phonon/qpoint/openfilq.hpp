// The work files of one q point of the phonon program: their units and record lengths, their
// opening (openfilq) and closing (close_phq), and one record of a response density or potential
// moved between its distributed form and its file (davcio_drho).
//
//   unit  file                 record (complex words)            when
//   21    buffer "wfc"         nbnd npwx npol                    always (the ground-state unit)
//   20    buffer "bar"         nbnd npwx npol                    always
//   22    buffer "dwf"         nbnd npwx npol                    always
//   23    fildrho              nr1x nr2x nr3x nspin_mag          opened by the response solvers
//   24    "igk" (sequential)   npw, igk [, npwq, igkq] per k     nksq > 1
//   25    buffer "prd"         nnr nspin_mag                     ultrasoft species
//   26    fildyn (text)        -                                 see openfilq
//   27    fildvscf             as 23                             fildvscf given
//   34    fildvscf + "_paw"    nhm^2 nat nspin_mag                fildvscf given, PAW
//   28    buffer "com"         nbnd npwx npol                    ultrasoft and (epsil or zue)
//   29    "dvkb3"              3 npwx nkb (direct access)        ultrasoft and (epsil or zue)
//   30    buffer "ebar"        nbnd npwx npol                    epsil or zue
//   31-33 "cwf", "d2w", "ba2"  nbnd npwx npol (direct access)    lraman or elop
//   733   "wfc_r"              nr1x nr2x nr3x (smooth) npol      Wannier electron-phonon mode
//
// The wavefunction buffer keeps the unit the ground-state code wrote it under
// (work_buffers::wfc.unit), so the bare-perturbation buffer takes unit 20. Record lengths named
// lr* are in complex words for buffers and in 8-byte words for direct-access files.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::units_ph {

inline int iuwfc = 21, lrwfc = 0;
inline int iubar = 20, lrbar = 0;
inline int iudwf = 22, lrdwf = 0;
inline int iudrho = 23, lrdrho = 0;  // lrdrho: 8-byte words of one record of units 23 and 27
inline int iuigkq = 24;
inline int iudrhous = 25, lrdrhous = 0;
inline int iudyn = 26;
inline int iudvscf = 27;
inline int iuint3paw = 34, lint3paw = 0;
inline int iucom = 28, lrcom = 0;
inline int iudvkb3 = 29, lrdvkb3 = 0;
inline int iuebar = 30, lrebar = 0;
inline int iuchf = 31, lrchf = 0;
inline int iud2w = 32, lrd2w = 0;
inline int iuba2 = 33, lrba2 = 0;
inline int iunwfcwann = 733, lrwfcr = 0;
inline int iunrec = 99;  // the recover record file

// Which of the buffers above are open (set by openfilq, cleared by close_phq).
struct open_buffers {
  bool wfc = false, bar = false, dwf = false, prd = false, com = false, ebar = false;
};
inline open_buffers opened;

}  // namespace sorvane::units_ph

namespace sorvane {

// Opens the work files of the current q point (collective over the image). Fatal (routine
// "openfilq"): "wrong prefix"; "file <prefix>.wfc not found" unless control_ph::q_all_done;
// on a resumed run (recover_file_found) a missing "bar", "dwf", "prd", "com", "dvkb3" or
// "ebar"; "opening file<fildyn>" with the open status as code.
void openfilq();

// Closes the work files: flag true deletes the buffers of the q point and its recover file (end
// of a q point), false keeps them (orderly stop of an interrupted run). The wavefunction buffer
// goes when the saved run collected its wavefunctions, "igk" always. With only_wfc nothing is
// closed.
void close_phq(bool flag);

// The pair through which the phonon driver (initialize_ph, clean_pw_ph) and its orderly stop
// open and close the work files of a q point: openfilq and close_phq, unless a program built on
// the driver (head) installs its own.
struct q_work_files {
  void (*open)() = openfilq;
  void (*close)(bool flag) = close_phq;
};
inline q_work_files q_files;

// isw +1: writes the distributed drho (nnr dense, nspin_mag) as record nrec (lrec 8-byte words)
// of unit; isw -1 reads it back into every pool; isw 0 moves nothing. Nothing happens when unit
// is not open on the image's I/O process. Collective over the image.
void davcio_drho(fview<std::complex<double>, 2> drho, int lrec, int unit, int nrec, int isw);

}  // namespace sorvane
