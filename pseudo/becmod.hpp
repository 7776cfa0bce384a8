// Projections of wavefunctions on the projectors of the pseudopotentials: the bec_type record
// (real in gamma-only runs, complex otherwise, with a spinor index in noncollinear runs) and
// calbec, one dense product summed over the processes that share the plane waves.
//
// B (L x K) holds the plane-wave coefficients of K projectors, W (L x m, or 2L x m with the two
// spinor components one after the other) those of the bands; only the first n rows of each
// component, this process's plane waves, are used. Gamma-only runs store half the G sphere, so
// a projection is Re of the full-sphere sum: 2 Re(sum over the stored G of conj(B) W) minus the
// G = 0 term once. The kind of run comes from control_flags::gamma_only and
// noncollin_module::noncolin, npol; the small-memory division of bands from
// control_flags::small_memory.
#pragma once

#include <mpi.h>

#include <complex>
#include <optional>

#include "platform/farray.hpp"

namespace sorvane::becmod {

using cplx = std::complex<double>;

struct bec_type {
  farray<double, 2> r;            // (K, band columns) gamma-only runs
  farray<cplx, 2> k;              // (K, bands) collinear runs with complex wavefunctions
  farray<cplx, 3> nc;             // (K, npol, bands) noncollinear runs
  MPI_Comm comm = MPI_COMM_NULL;  // bands divided over it (small memory, gamma-only), else null
  int nbnd = 0;                   // bands of the record
  int nproc = 1;                  // processes of comm (1 when not divided)
  int rank = 0;                   // rank in comm (0 when not divided)
  int nbnd_local = 0;             // band columns held here
  int first_band = 1;             // global index of the first of them
  // Which array is allocated (an array with no projectors has no storage but is in use).
  enum class held_array { none, r, k, nc } held = held_array::none;
};

// Projections of the bands last passed to h_psi, h_1psi, s_1psi or calbec; the overlap and
// non-local operators read them and never compute them.
inline bec_type becp;

// Creates the array the run's kind selects, for K projectors and m bands, zeroed. With comm in
// a gamma-only small-memory run the band columns are divided over comm in blocks.
void allocate_bec_type(int nkb, int nbnd, bec_type& bec, std::optional<MPI_Comm> comm = {});
void deallocate_bec_type(bec_type& bec);
bool is_allocated_bec_type(const bec_type& bec);

// The first K * m (K * npol * m in noncollinear runs) projections of the run's kind, in storage
// order.
void beccopy(const bec_type& bec, bec_type& bec1, int nkb, int nbnd);

// Scales the first K * m projections: a real factor in gamma-only runs only, a complex one in
// the other runs only (K * npol * m in noncollinear runs).
void becscal(double alpha, bec_type& bec, int nkb, int nbnd);
void becscal(cplx alpha, bec_type& bec, int nkb, int nbnd);

// P = projections of the first m bands of W (all its columns when m is absent) on the K
// projectors of B, summed over the band group's plane-wave communicator (mp_bands). Every
// process of that communicator calls together, also with n = 0. Variants by P:
//   bec_type: the run's kind; a gamma-only record divided over its comm sums over that comm;
//   real (K, >= m): the gamma-only form;  complex (K, >= m): complex wavefunctions;
//   complex (K, npol, >= m): spinors.
void calbec(int n, fview<const cplx, 2> beta, fview<const cplx, 2> psi, bec_type& betapsi,
            std::optional<int> nbnd = {});
void calbec(int n, fview<const cplx, 2> beta, fview<const cplx, 2> psi, fview<double, 2> betapsi,
            std::optional<int> nbnd = {});
void calbec(int n, fview<const cplx, 2> beta, fview<const cplx, 2> psi, fview<cplx, 2> betapsi,
            std::optional<int> nbnd = {});
void calbec(int n, fview<const cplx, 2> beta, fview<const cplx, 2> psi, fview<cplx, 3> betapsi,
            std::optional<int> nbnd = {});

// The gamma-only form with the band count and the communicator of the sum given.
void calbec_gamma(int n, fview<const cplx, 2> beta, fview<const cplx, 2> psi,
                  fview<double, 2> betapsi, int nbnd, MPI_Comm comm);

}  // namespace sorvane::becmod
