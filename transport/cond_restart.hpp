// The restart directory of a transmission run: tmp_dir + tran_prefix + ".cond_save" holds the
// information file "data-file.xml" (header, the energy list and the k points of the run) and
// one file per computed (k point, energy) pair, transmission_k<ik>_e<ie>, with its
// transmission. A resumed run checks the information file against its own lists and takes each
// stored pair instead of computing it. Collective: only the I/O process touches the files, the
// statuses are broadcast.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::cond_restart {

// The restart directory of the run.
std::string restart_directory();
// Writes the information file of the run.
void cond_writefile_init();
// Writes the pair file of (ik, ie) holding tk.
void cond_writefile_tran(int ik, int ie, double tk);
// Checks the information file against the run's energies and k points; stops on a mismatch.
void cond_readfile_init();
// The stored transmission of (ik, ie): status 0 read, 1 the file cannot be opened, 2 the value
// cannot be read (tk then unchanged). tk is read on the I/O process only.
int cond_readfile_tran(int ik, int ie, double& tk);
// By the first four characters of what: "init" writes the information file, "tran" the pair
// file of (ik, ie) holding tk; any other what stops the run ("unknown what").
void cond_writefile(std::string_view what, int ik, int ie, double tk);
// By what: "init" checks the information file (ierr 0), "tran" reads the pair file of (ik, ie)
// into tk with ierr the status of cond_readfile_tran; any other what does nothing, ierr 0.
void cond_readfile(std::string_view what, int& ierr, int ik, int ie, double& tk);

}  // namespace sorvane::cond_restart
