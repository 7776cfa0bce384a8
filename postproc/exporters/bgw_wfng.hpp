// The BerkeleyGW wavefunction file (WFN) of exportria: header with energies and occupations,
// the plane-wave list of every k point and the coefficients of every band, gathered one band at
// a time onto the I/O process in the global plane-wave order of the k point. The real flavour
// turns each group of degenerate bands into real vectors first (real_wfng).
#pragma once

#include <mpi.h>

#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::bgw {

struct wfng_options {
  int real_or_complex = 2;  // 1 real, 2 complex
  std::string symm_type = "cubic";
  bool kgrid = false;  // write the grid below instead of the run's
  int nk[3] = {0, 0, 0};
  double dk[3] = {0.0, 0.0, 0.0};
  bool occupation = false;  // occupations 1 on bands nvmin..nvmax, 0 elsewhere
  int nvmin = 0, nvmax = 0;
};

// Writes the file at path (I/O process only); collective over the world communicator.
void write_wfng(const std::string& path, const wfng_options& opt);

// Tests the run's symmetry operations for inversion (translation: record H7, radians, 3 x nsym);
// warns; stops for the real flavour with two spin components.
void check_inversion(int real_or_complex, fview<const double, 2> translation);

// Replaces the coefficients of every band of one k point by real ones (imaginary parts zero):
// Gram-Schmidt over the real and imaginary parts of each group of degenerate bands. wfng_dist
// (slice_len, nbnd, ns) holds this process's slice of every band; energy (nbnd, ns) in Ry.
// Collective over the world communicator (every reduction is a sum over it).
void real_wfng(int ik, int slice_len, int nbnd, int ns, fview<const double, 2> energy,
               fview<std::complex<double>, 3> wfng_dist);

namespace wfng_detail {
// The pool's first and last k point (1-based, inclusive) of nkt, with granularity kunit.
void pool_range(int nkt, int kunit, int npool, int pool, int& first, int& last);
// File position i (1..nkt, spin fastest) to spin and run index (all spin-1 points first).
void file_position(int i, int nkt, int ns, int& spin, int& run_index);
// Lowest and highest band whose occupation exceeds 0.5 (0, 0 when none).
void occupied_range(std::span<const double> occ, int& lowest, int& highest);
// Degenerate groups of energies (ascending band order): the last band of each group.
std::vector<int> degenerate_group_ends(std::span<const double> energy);

// The whole k list as the files hold it, for a pool whose first k point is iks: weights (1, nkt)
// and coordinates (3, nkt) of every k point, the global G index of each local plane wave
// (npwx, nks), the plane-wave count of every k point, the largest global G index and the largest
// count. Collective over comm.
struct kpoint_lists {
  farray<double, 2> wk, xk;
  farray<std::int32_t, 2> igk_l2g;
  std::vector<std::int32_t> ngk;
  int gmax_index = 0, npwx = 0;
};
kpoint_lists collect_kpoint_lists(int iks, MPI_Comm comm);
}  // namespace wfng_detail

}  // namespace sorvane::bgw
