// Block gather and scatter of distributed plane-wave vectors: mergewfv collects the nvec columns
// that every process holds a slice of (its ngwl coefficients, global indices ig_l2g from 1) into
// whole vectors of ld_glob rows on the root; splitwfv hands every process its slice back. One
// process at a time talks to the root (indices with tag ip, coefficients with tag nproc + ip), a
// barrier after each. A global index above ld_glob stops the run (" mergewf " or " splitwf ",
// " wrong size for pwt ", code ld_glob times the process count, or the index when that is 0).
// Collective over comm.
#pragma once

#include <mpi.h>

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

// Root: vec_glob(ig_l2g_p(i), j) = vec_loc(i, j) of process p; entries no process supplies keep
// their values. vec_loc is ngwl x nvec (leading dimension its first extent).
void mergewfv(int nvec, int ld_glob, fview<const std::complex<double>, 2> vec_loc,
              fview<std::complex<double>, 2> vec_glob, int ngwl, fview<const int, 1> ig_l2g,
              int mpime, int nproc, int root, MPI_Comm comm);

// vec_loc(i, j) = vec_glob(ig_l2g(i), j) of the root; vec_glob is read on the root only.
void splitwfv(int nvec, int ld_glob, fview<std::complex<double>, 2> vec_loc,
              fview<const std::complex<double>, 2> vec_glob, int ngwl, fview<const int, 1> ig_l2g,
              int mpime, int nproc, int root, MPI_Comm comm);

}  // namespace sorvane::wannier_gw
