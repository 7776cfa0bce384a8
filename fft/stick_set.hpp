// Building the FFT layouts of a run from the reciprocal lattice and the cutoffs: the dense and
// smooth layouts (with the task groups of the smooth one), an optional one-process layout whose
// columns run along x, and the custom layout whose columns follow the dense distribution.
#pragma once

#include <mpi.h>

#include "fft/fft_types.hpp"
#include "platform/farray.hpp"

namespace sorvane::stick_set {

// Collective over comm. bg(:, i) is the i-th reciprocal vector; the cutoffs are squared moduli
// of G in its units (the wave cutoff already enlarged for the k points). The layouts' sizes
// nr1 ... nr3x must be set; they are allocated and filled here (release them first with
// fft_dlay_deallocate, which also frees the task-group communicators built here). ngw, ngm, ngs
// are the wave-function, dense and smooth G vectors of this process (gamma-only: of the stored
// half). The process with ionode true writes the distribution summary on stdout_unit.
void pstickset(bool gamma_only, const farray<double, 2>& bg, double gcut, double gkcut,
               double gcuts, fft_types::fft_dlay_descriptor& dfftp,
               fft_types::fft_dlay_descriptor& dffts, int& ngw, int& ngm, int& ngs, int me,
               int root, int nproc, MPI_Comm comm, int nogrp, bool ionode, int stdout_unit,
               fft_types::fft_dlay_descriptor* dfft3d = nullptr);

// The custom layout, with the custom cutoff gcutc for its own G vectors; each column lives on
// the process that owns the same column of the dense layout of the last pstickset. Only the
// sizes of dfftp are read.
void pstickset_custom(bool gamma_only, const farray<double, 2>& bg, double gcut, double gkcut,
                      double gcutc, const fft_types::fft_dlay_descriptor& dfftp,
                      fft_types::fft_dlay_descriptor& dfftc, int& ngw, int& ngm, int& ngs, int me,
                      int root, int nproc, MPI_Comm comm, int nogrp);

}  // namespace sorvane::stick_set
