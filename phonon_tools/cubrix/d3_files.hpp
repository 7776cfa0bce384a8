// The work files of cubrix (units and record lengths in units_d3, d3com.hpp), its restart file
// "recv_d3" and the end of a run.
//
// Files are named by io_files::diropn / seqopn after the prefix, the extension and the process
// number, in io_files::tmp_dir. The response densities of vibrax (fildrho and fild0rho, in the
// "_ph0/" directory) are opened on the I/O root, the only process that reads them; they must
// exist. d3_init rewrites them in place with their symmetrized form; their "_cc" companions
// (the core-corrected densities, cubrix's own) live on the I/O root too.
#pragma once

#include <complex>
#include <span>

namespace sorvane {

// Opens every work file of the run (fatal: "wrong prefix", "file <prefix>.wfc not found", a
// missing response-density file, "opening file<fildyn>" with the open status).
void openfild3();

// Closes, keeping, and reopens a group so that its records reach the disk: 1 "pdp" and "dqwf",
// 2 "d0wf", 3 "efs" (metals, I/O root), the q = 0 product file and "dwf", 4 the "pv" files of
// metals; other values nothing. 1 and 2 are fatal when q is zero.
void close_open(int isw);

// isw +1 records the label ilab (with the tensor d3com::d3dyn for labels above 4) in "recv_d3",
// written under a temporary name and renamed over the old one; isw -1 reads it back into ilab
// (and d3dyn) and broadcasts both. A missing, empty or short file reads as label 0: nothing done.
// Other values do nothing. Only the I/O root touches the file.
void d3_recover(int& ilab, int isw);

// The plane-wave count and index list of k (and of k+q when q is not zero) of every pair of the
// pool, in pair order, on "igk".
void write_igk();

// Record nrec of a response-density file for the whole dense grid: isw < 0 reads (on the I/O
// root, then shared over the pools and spread over the planes of the pool), isw 1 writes the
// gathered planes (I/O root); other values do nothing. drho holds this process's nnr points.
void davcio_drho2(std::span<std::complex<double>> drho, int lrec, int iunit, int nrec, int isw);

// ef_sh from "efs" (metals only); fatal ("d3_valence", "reading iuef", status) on a failed read.
void read_ef();

// Closes the work files (keeping them, "igk" deleted), prints the timers, ends MPI and the run
// with status 0. flag has no effect.
[[noreturn]] void stop_d3(bool flag);

// The stop asked for by istop after the step that recorded the label: says so, closes the work
// files keeping them (a later run with recv continues from "recv_d3"), ends MPI and the run with
// status 1, since no tensor file was written.
[[noreturn]] void stop_d3_at_request(int istop);

// The timers of a cubrix run.
void print_clock_d3();

}  // namespace sorvane
