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

// The k grid and its shift of the header: the options' own when given, else the run's.
void header_kgrid(bool given, const int (&nk)[3], const double (&dk)[3], int (&kgrid)[3],
                  double (&kshift)[3]);
// Stops (collectively over comm) when a spin-polarized run's local k point iks..ike does not
// hold the spin its file position says.
void check_spin_map(int nkt, int ns, int iks, int ike, MPI_Comm comm, const char* routine);

// One k point's plane waves as the files hold them, with the work arrays of the loop over k.
// `gather` forms the union of the holding pool's global G indices in ascending order (kplist),
// writes their Miller indices to unit on the I/O process for the first spin, maps each local
// plane wave to its position in that list (igwf_l2g), and finds the process the merged columns
// come from (the holding pool's root); it stops when the list is not the file's count.
// `merge` puts one local column in list order on the I/O process. Both collective over comm.
struct kpoint_gvectors {
  std::vector<std::int32_t> itmp, kplist, igwf_l2g;
  std::vector<int> mask;
  int list_len = 0, source = 0, npw_local = 0;
  bool holds = false;
  kpoint_gvectors(int gmax_index, int npwx, MPI_Comm comm);
  void gather(int ik, int ikl, int is, bool holds_k, const kpoint_lists& lists,
              const farray<std::int32_t, 2>& g_g, int unit, int io_rank, const std::string& path,
              const char* routine);
  void merge(std::span<const std::complex<double>> column, std::vector<std::complex<double>>& out,
             int io_rank, int tag) const;

 private:
  MPI_Comm comm_;
  int me_ = 0, nproc_ = 1;
};
}  // namespace wfng_detail

}  // namespace sorvane::bgw
