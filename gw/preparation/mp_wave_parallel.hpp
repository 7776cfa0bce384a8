// Blocks of plane-wave vectors between two distributions over a communicator, many vectors at a
// time: mergewfp turns the P slices each process holds of P vectors into P whole global vectors,
// one on each process, and splitwfp turns them back, both by a ring of point-to-point exchanges
// (step k sends to rank + k and receives from rank - k, tag k); reorderwfp moves a block of
// vectors from one distribution to another by mergewfp then splitwfp, every process handling one
// vector of each group of P. No root gathers the vectors. Global indices count from 1, ranks
// from 0. All calls are collective over the communicator.
#pragma once

#include <mpi.h>

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::mp_wave_parallel {

using cplx = std::complex<double>;

// Process j's pwt(ig_l2g(i)) = pw(i, j + 1) of every process, i = 1 .. that process's ngwl; other
// entries of pwt are left as they are. pw is npwx x nproc. root is not used. A pwt shorter than
// the largest global index of any process stops the run (" mergewf ", " wrong size for pwt ",
// its length as code).
void mergewfp(int npwx, fview<const cplx, 2> pw, fview<cplx, 1> pwt, int ngwl,
              fview<const int, 1> ig_l2g, int mpime, int nproc, int root, MPI_Comm comm);

// pw(i, j + 1) = process j's pwt(ig_l2g(i)), i = 1 .. ngwl; rows above ngwl are not touched. The
// same stop (" splitwf ").
void splitwfp(int npwx, fview<cplx, 2> pw, fview<const cplx, 1> pwt, int ngwl,
              fview<const int, 1> ig_l2g, int mpime, int nproc, int root, MPI_Comm comm);

}  // namespace sorvane::mp_wave_parallel

namespace sorvane::wannier_gw {

// pwt2(i, b) = the coefficient at global index ig_l2g2(i) of vector b, whose coefficients in the
// first distribution are pwt1(1 .. npw1, b) at ig_l2g1, for b = 1 .. nbands; rows npw2 + 1 ..
// npwx2 of the output are zero. The global vector of n_g_tot entries is cleared for every group
// of nproc vectors, so an index of map 2 held by no process in map 1 gives 0. root is not used.
void reorderwfp(int nbands, int npwx1, int npwx2, fview<const std::complex<double>, 2> pwt1,
                fview<std::complex<double>, 2> pwt2, int npw1, int npw2,
                fview<const int, 1> ig_l2g1, fview<const int, 1> ig_l2g2, int n_g_tot, int mpime,
                int nproc, int root, MPI_Comm comm);

}  // namespace sorvane::wannier_gw
