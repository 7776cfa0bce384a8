// The start of a cubrix run: the input (d3_readin, bcast_d3_input), the saved ground state, the
// shared arrays (allocate_d3, allocate_pert_d3), the set-up of symmetry, patterns, k pairs,
// bands and modes (d3_setup) and the printed summary (d3_summary). State in d3com.hpp.
#pragma once

namespace sorvane {

// Title line, namelist inputph and xq on the run's root (standard input, or the file after
// "-i"); checks; the saved ground state from tmp_dir (outdir, followed by "_ph0/" when q is not
// zero) and its checks. Fatal errors under the routine "d3_readin".
void d3_readin();

// The input from the run's root to every process.
void bcast_d3_input();

// The phonon arrays (allocate_phq) and the shared arrays of cubrix; fatal when they exist.
void allocate_d3();

// The representation matrices (npert_max known).
void allocate_pert_d3();

// Potentials, xc kernel, occupied bands, alpha_pv, the small group of q, the patterns of q and
// of q = 0 read from the files of vibrax (fatal "Wrong drho for q" / "Wrong drho for Gamma"),
// their representation matrices, the k pairs, the core-correction flag, the pool's block of
// modes, q0mode and cart_todo. Timed as "d3_setup".
void d3_setup();

// The block first..last of the nmodes q = 0 modes that pool ipool (from 0) of npool handles:
// nmodes / npool each, one more for the first nmodes mod npool pools.
void d3_mode_block(int nmodes, int npool, int ipool, int& first, int& last);

// The summary of the run on unit 6 of the I/O root.
void d3_summary();

}  // namespace sorvane
