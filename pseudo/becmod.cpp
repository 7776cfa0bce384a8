/*
 * Computes projections as one BLAS product over this process's plane waves followed by an MPI sum,
 * so a result is complete only once the whole communicator has made the same call. The calbec
 * overloads settle the band count and hand over to calbec_gamma, calbec_k or calbec_nc; the
 * bec_type overload picks among these from the run's flags, read anew at each call. Those flags
 * must therefore be the same when allocate_bec_type creates the array and when calbec, beccopy or
 * becscal use it. allocate_bec_type also fixes the division of bands that the gamma-only branch of
 * calbec follows.
 */
#include "pseudo/becmod.hpp"

#include <cblas.h>

#include <algorithm>
#include <new>

#include "linalg/distools.hpp"
#include "numeric/gvect.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::becmod {

namespace {

using control_flags::gamma_only;
using noncollin_module::noncolin;
using noncollin_module::npol;

// The timer of one projection, stopped however the call ends.
struct calbec_clock {
  calbec_clock() { start_clock("calbec"); }
  ~calbec_clock() { stop_clock("calbec"); }
  // A copy would stop the timer a second time for one start.
  calbec_clock(const calbec_clock&) = delete;
  calbec_clock& operator=(const calbec_clock&) = delete;
};

void mismatch(int code) { errore("calbec", "size mismatch", code); }

// The shape checks shared by every form: rows of B against W (W holds components of L rows
// each), n within them, P's rows and band columns, and enough bands in W.
void check_shapes(int n, long L, long w_rows, long components, long p_rows, long p_bands, long nkb,
                  long w_cols, int m) {
  // The code handed to errore tells which check failed: 1 for the rows of W, 2 for n beyond the
  // stored rows, 3 for the shape of P, 4 for too few bands in W.
  if (w_rows != components * L) mismatch(1);
  if (L < n) mismatch(2);
  if (p_rows != nkb || p_bands < m) mismatch(3);
  if (w_cols < m) mismatch(4);
}

void calbec_k(int n, fview<const cplx, 2> beta, fview<const cplx, 2> psi, fview<cplx, 2> betapsi,
              int m) {
  const int nkb = static_cast<int>(beta.extent(2));
  // Returns before the collective sum, so K has to be zero on all processes of the communicator or
  // on none.
  if (nkb == 0) return;
  calbec_clock clock;
  // BLAS is skipped when n = 0, yet the sum below still takes this process's array; without the
  // fill it would add stale numbers to the others' results.
  if (n == 0) betapsi.fill(cplx{});
  const int L = static_cast<int>(beta.extent(1));
  check_shapes(n, L, psi.extent(1), 1, betapsi.extent(1), betapsi.extent(2), nkb, psi.extent(2), m);
  const cplx one{1.0, 0.0}, zero{};
  // One band goes through the matrix-vector routine. With beta = 0 BLAS ignores the old contents
  // of P, so it needs no clearing when n > 0.
  if (n > 0 && m == 1) {
    cblas_zgemv(CblasColMajor, CblasConjTrans, n, nkb, &one, beta.data(), L, psi.data(), 1, &zero,
                betapsi.data(), 1);
  } else if (n > 0 && m > 1) {
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nkb, m, n, &one, beta.data(), L,
                psi.data(), L, &zero, betapsi.data(), nkb);
  }
  // Entered also with n = 0, since the other processes wait for this one. Columns beyond m take no
  // part.
  mp::mp_sum(betapsi.columns(1, m), mp_bands::bgrp_comm);
}

void calbec_nc(int n, fview<const cplx, 2> beta, fview<const cplx, 2> psi, fview<cplx, 3> betapsi,
               int m) {
  const int nkb = static_cast<int>(beta.extent(2));
  if (nkb == 0) return;
  calbec_clock clock;
  if (n == 0) betapsi.fill(cplx{});
  const int L = static_cast<int>(beta.extent(1));
  check_shapes(n, L, psi.extent(1), 2, betapsi.extent(1), betapsi.extent(3), nkb, psi.extent(2), m);
  if (betapsi.extent(2) != 2) mismatch(3);
  // W as a matrix of L rows and 2 m columns: column 2 (j - 1) + s is component s of band j.
  const cplx one{1.0, 0.0}, zero{};
  // P in storage order is itself a K by 2m matrix with the same column numbering, so one product
  // fills both components: band 2, component 1 is column 3 on both sides. This needs W to have
  // exactly 2L rows, which check_shapes has enforced.
  if (n > 0 && m > 0)
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nkb, 2 * m, n, &one, beta.data(), L,
                psi.data(), L, &zero, betapsi.data(), nkb);
  mp::mp_sum(betapsi.columns(1, m), mp_bands::bgrp_comm);
}

}  // namespace

// Re(conj(b) w) is the dot product of the (re, im) pairs, so a real transposed product gives the
// projection without complex arithmetic. For b = 1+2i and w = 3+4i it is 1*3 + 2*4 = 11, the real
// part of 11-2i.
void calbec_gamma(int n, fview<const cplx, 2> beta, fview<const cplx, 2> psi,
                  fview<double, 2> betapsi, int nbnd, MPI_Comm comm) {
  const int nkb = static_cast<int>(beta.extent(2));
  if (nkb == 0) return;
  calbec_clock clock;
  const int m = nbnd;
  if (n == 0) betapsi.fill(0.0);
  const int L = static_cast<int>(beta.extent(1));
  check_shapes(n, L, psi.extent(1), 1, betapsi.extent(1), betapsi.extent(2), nkb, psi.extent(2), m);
  // Complex coefficients as real pairs: 2 n real rows, leading dimension 2 L.
  const auto* b = reinterpret_cast<const double*>(beta.data());
  const auto* w = reinterpret_cast<const double*>(psi.data());
  if (n > 0 && m > 0) {
    if (m == 1)
      cblas_dgemv(CblasColMajor, CblasTrans, 2 * n, nkb, 2.0, b, 2 * L, w, 1, 0.0, betapsi.data(),
                  1);
    else
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, nkb, m, 2 * n, 2.0, b, 2 * L, w, 2 * L,
                  0.0, betapsi.data(), nkb);
    // G = 0 was counted twice: take Re(conj(B) W) there once, for one band as for several.
    if (gvect::first_nonzero_g == 2) {
      // The first two real rows are the G = 0 coefficient, present when first_nonzero_g is 2.
      // Factor -1 with beta = 1 subtracts it from the result in place: a G = 0 term of 11 and a
      // rest of 5 give 2*16 - 11 = 21 = 11 + 2*5.
      if (m == 1)
        cblas_dgemv(CblasColMajor, CblasTrans, 2, nkb, -1.0, b, 2 * L, w, 1, 1.0, betapsi.data(),
                    1);
      else
        cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, nkb, m, 2, -1.0, b, 2 * L, w, 2 * L,
                    1.0, betapsi.data(), nkb);
    }
  }
  mp::mp_sum(betapsi.columns(1, m), comm);
}

void calbec(int n, fview<const cplx, 2> beta, fview<const cplx, 2> psi, fview<double, 2> betapsi,
            std::optional<int> nbnd) {
  calbec_gamma(n, beta, psi, betapsi, nbnd.value_or(static_cast<int>(psi.extent(2))),
               mp_bands::bgrp_comm);
}

void calbec(int n, fview<const cplx, 2> beta, fview<const cplx, 2> psi, fview<cplx, 2> betapsi,
            std::optional<int> nbnd) {
  calbec_k(n, beta, psi, betapsi, nbnd.value_or(static_cast<int>(psi.extent(2))));
}

void calbec(int n, fview<const cplx, 2> beta, fview<const cplx, 2> psi, fview<cplx, 3> betapsi,
            std::optional<int> nbnd) {
  calbec_nc(n, beta, psi, betapsi, nbnd.value_or(static_cast<int>(psi.extent(2))));
}

void calbec(int n, fview<const cplx, 2> beta, fview<const cplx, 2> psi, bec_type& betapsi,
            std::optional<int> nbnd) {
  const int m = nbnd.value_or(static_cast<int>(psi.extent(2)));
  if (gamma_only && betapsi.comm == MPI_COMM_NULL) {
    calbec_gamma(n, beta, psi, betapsi.r.view(), m, mp_bands::bgrp_comm);
  } else if (gamma_only) {
    // Bands divided over the record's comm: every process computes every block (the plane
    // waves of a band are spread over all of them), only the owner keeps it.
    if (beta.extent(2) == 0) return;
    if (psi.extent(2) < m) mismatch(4);
    // Holds the block of any process, because allocate_bec_type gives r the same column count
    // everywhere.
    farray<double, 2> work(betapsi.r.extent(1), betapsi.r.extent(2));
    for (int p = 0; p < betapsi.nproc; ++p) {
      int c = ldim_block(betapsi.nbnd, betapsi.nproc, p);
      const int f = gind_block(1, betapsi.nbnd, betapsi.nproc, p);
      // Trims the block to the m bands asked for: bands 7 to 9 with m = 8 leave c = 2, and with m
      // = 5 give c = -1, so the block is skipped.
      if (f + c - 1 > m) c = m - f + 1;
      if (c <= 0) continue;
      // Each pass ends in a sum over the record's comm, so all its processes must go through the
      // same blocks in the same order, with the same m.
      calbec_gamma(n, beta, psi.columns(f, f + c - 1), work.view(), c, betapsi.comm);
      if (p == betapsi.rank) std::copy_n(work.data(), work.extent(1) * c, betapsi.r.data());
    }
  } else if (noncolin) {
    calbec_nc(n, beta, psi, betapsi.nc.view(), m);
  } else {
    calbec_k(n, beta, psi, betapsi.k.view(), m);
  }
}

void allocate_bec_type(int nkb, int nbnd, bec_type& bec, std::optional<MPI_Comm> comm) {
  const char* routine = " allocate_bec_type ";
  const char* message = gamma_only ? " cannot allocate bec%r "
                        : noncolin ? " cannot allocate bec%nc "
                                   : " cannot allocate bec%k ";
  // A record that already holds an array is refused; deallocate_bec_type has to come first.
  if (bec.held != bec_type::held_array::none) errore(routine, message, 1);
  bec.nbnd = nbnd;
  bec.nbnd_local = nbnd;
  bec.comm = mp::mp_get_comm_null();
  bec.nproc = 1;
  bec.rank = 0;
  bec.first_band = 1;
  int columns = nbnd;
  // In any other kind of run comm is ignored and the record stays undivided, with a null comm that
  // sends calbec down the ordinary path.
  if (comm && gamma_only && control_flags::small_memory) {
    bec.comm = *comm;
    bec.nproc = mp::mp_size(*comm);
    if (bec.nproc > 1) {
      // Rounded up, so 10 bands over 4 processes give 3 columns on each of them, also where
      // nbnd_local is smaller.
      columns = nbnd / bec.nproc + (nbnd % bec.nproc != 0 ? 1 : 0);
      bec.rank = mp::mp_rank(*comm);
      bec.nbnd_local = ldim_block(bec.nbnd, bec.nproc, bec.rank);
      bec.first_band = gind_block(1, bec.nbnd, bec.nproc, bec.rank);
    }
  }
  try {
    if (gamma_only) {
      bec.r.allocate(nkb, columns);
      // Set after the allocation has succeeded, so a failed one does not mark the record as in
      // use.
      bec.held = bec_type::held_array::r;
    } else if (noncolin) {
      bec.nc.allocate(nkb, npol, nbnd);
      bec.held = bec_type::held_array::nc;
    } else {
      bec.k.allocate(nkb, nbnd);
      bec.held = bec_type::held_array::k;
    }
  } catch (const std::bad_alloc&) {
    errore(routine, message, 1);
  }
}

void deallocate_bec_type(bec_type& bec) {
  bec.r.deallocate();
  bec.k.deallocate();
  bec.nc.deallocate();
  bec.held = bec_type::held_array::none;
  bec.comm = mp::mp_get_comm_null();
  bec.nbnd = 0;
}

bool is_allocated_bec_type(const bec_type& bec) { return bec.held != bec_type::held_array::none; }

namespace {

template <class T, int R>
void copy_first(const farray<T, R>& from, farray<T, R>& to, long count) {
  if (count <= 0) return;
  // Only the total size is checked. The first count elements are whole columns of the bands wanted
  // only if both arrays have K rows: K = 4 and m = 3 copy 12 elements.
  if (static_cast<long>(from.size()) < count || static_cast<long>(to.size()) < count)
    errore("beccopy", "size mismatch", 1);
  std::copy_n(from.data(), count, to.data());
}

template <class T, class A, int R>
void scale_first(const char* routine, farray<A, R>& a, T alpha, long count) {
  if (count <= 0) return;
  if (static_cast<long>(a.size()) < count) errore(routine, "size mismatch", 1);
  for (long i = 0; i < count; ++i) a.data()[i] *= alpha;
}

}  // namespace

void beccopy(const bec_type& bec, bec_type& bec1, int nkb, int nbnd) {
  // The leading 1L makes the product long, so large K times m does not overflow int.
  const long count = 1L * nkb * nbnd;
  if (gamma_only)
    copy_first(bec.r, bec1.r, count);
  else if (noncolin)
    copy_first(bec.nc, bec1.nc, count * npol);
  else
    copy_first(bec.k, bec1.k, count);
}

void becscal(double alpha, bec_type& bec, int nkb, int nbnd) {
  // The overload is chosen by the type of alpha, so a real factor in a complex run ends here
  // instead of scaling an array that is not in use.
  if (!gamma_only) errore("becscal_gamma", "called in the wrong case", 1);
  scale_first("becscal_gamma", bec.r, alpha, 1L * nkb * nbnd);
}

void becscal(cplx alpha, bec_type& bec, int nkb, int nbnd) {
  if (gamma_only) errore("becscal_nck", "called in the wrong case", 1);
  if (noncolin)
    scale_first("becscal_nck", bec.nc, alpha, 1L * nkb * nbnd * npol);
  else
    scale_first("becscal_nck", bec.k, alpha, 1L * nkb * nbnd);
}

}  // namespace sorvane::becmod
