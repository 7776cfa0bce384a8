/*
 * Solves dense Hermitian and real symmetric eigenproblems with LAPACK on the root of the band
 * group, then broadcasts eigenvalues and eigenvectors to the group. The generalized solvers
 * compute the whole spectrum or the lowest m pairs, and save diagonals beforehand so that rebuild
 * can undo what the driver overwrote. Every process of the band group must make the same call,
 * since each solver ends in two broadcasts. Matrices are column-major with leading dimension ldh.
 */
#include "groundstate/cdiaghg.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "linalg/lapack_aux.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

bool band_group_root() { return mp::mp_rank(mp_bands::bgrp_comm) == mp_bands::bgrp_root; }

// Zero-based offset of the 1-based element (i, j): at(2, 3, 10) is 1 + 2 * 10 = 21. at(1, n + 1,
// ld) is n * ld, the length of n full columns, as the copies and broadcasts below use it.
std::size_t at(int i, int j, int ld) {
  return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * ld;
}

// The matrix rebuilt from its strictly lower triangle and its saved real diagonal; rows
// n+1..ldh of the first n columns cleared.
void rebuild(int n, cplx* a, int ldh, const std::vector<double>& diagonal) {
  // LAPACK called with 'U' overwrites the diagonal and the upper triangle and leaves the strictly
  // lower one, which is the source here. Both triangles must therefore be filled on entry,
  // although the drivers read the upper one.
  for (int i = 1; i <= n; ++i) {
    a[at(i, i, ldh)] = cplx(diagonal[i - 1], 0.0);
    for (int j = i + 1; j <= n; ++j) a[at(i, j, ldh)] = std::conj(a[at(j, i, ldh)]);
    for (int j = n + 1; j <= ldh; ++j) a[at(j, i, ldh)] = 0.0;
  }
}
void rebuild(int n, double* a, int ldh, const std::vector<double>& diagonal) {
  for (int i = 1; i <= n; ++i) {
    a[at(i, i, ldh)] = diagonal[i - 1];
    for (int j = i + 1; j <= n; ++j) a[at(i, j, ldh)] = a[at(j, i, ldh)];
    for (int j = n + 1; j <= ldh; ++j) a[at(j, i, ldh)] = 0.0;
  }
}

template <class T>
std::vector<double> real_diagonal(int n, const T* a, int ldh) {
  std::vector<double> d(n);
  for (int i = 1; i <= n; ++i) d[i - 1] = std::real(a[at(i, i, ldh)]);
  return d;
}

// The statuses of the generalized drivers, checked in this order.
void check_status(const char* routine, const char* call, int n, int info) {
  // LAPACK returns n + i when the leading minor of order i of S is not positive definite, so this
  // test must precede info > 0, which would match too: with n = 10, info 13 means minor 3.
  if (info > n) errore(routine, "S matrix not positive definite", std::abs(info));
  if (info > 0) errore(routine, "eigenvectors failed to converge", info);
  if (info < 0) errore(routine, call, -info);
}

}  // namespace

void cdiaghg(int n, int m, cplx* h, cplx* s, int ldh, double* e, cplx* v) {
  cdiaghg_compute(n, m, h, s, ldh, e, v);
}

void cdiaghg_compute(int n, int m, cplx* h, cplx* s, int ldh, double* e, cplx* v) {
  start_clock("cdiaghg");
  if (band_group_root()) {
    const std::vector<double> sdiag = real_diagonal(n, s, ldh);
    const int nb = lapack::ilaenv(1, "ZHETRD", "U", n, -1, -1, -1);
    // nb = 32 gives 3300 for n = 100, but the unblocked 40 for n = 20.
    const int lwork = (nb > 0 && nb < n) ? (nb + 1) * n : 2 * n;
    std::vector<cplx> work(std::max(lwork, 1));
    int info = 0;
    if (m == n) {
      std::vector<double> rwork(std::max(3 * n - 2, 1));
      std::copy(h, h + at(1, n + 1, ldh), v);
      info = lapack::zhegv(1, 'V', 'U', n, v, ldh, s, ldh, e, work.data(), lwork, rwork.data());
    } else {
      std::vector<double> rwork(7 * n);
      const std::vector<double> hdiag = real_diagonal(n, h, ldh);
      std::vector<int> iwork(5 * n), ifail(n);
      int found = 0;
      // Range 'I' from 1 to m selects the m lowest eigenvalues, so m must lie in 1..n.
      info = lapack::zhegvx(1, 'V', 'I', 'U', n, h, ldh, s, ldh, 0.0, 0.0, 1, m, 0.0, found, e, v,
                            ldh, work.data(), lwork, rwork.data(), iwork.data(), ifail.data());
      rebuild(n, h, ldh, hdiag);
    }
    check_status("cdiaghg", "incorrect call to ZHEGV*", n, info);
    rebuild(n, s, ldh, sdiag);
  }
  // All n entries travel even when m < n, so e needs room for n on each process; of v the first m
  // columns are sent.
  mp::mp_bcast(std::span<double>(e, n), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  mp::mp_bcast(std::span<cplx>(v, at(1, m + 1, ldh)), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  stop_clock("cdiaghg");
}

void rdiaghg(int n, int m, double* h, double* s, int ldh, double* e, double* v) {
  rdiaghg_compute(n, m, h, s, ldh, e, v);
}

void rdiaghg_compute(int n, int m, double* h, double* s, int ldh, double* e, double* v) {
  start_clock("rdiaghg");
  if (band_group_root()) {
    const std::vector<double> sdiag = real_diagonal(n, s, ldh);
    const int nb = lapack::ilaenv(1, "DSYTRD", "U", n, -1, -1, -1);
    // DSYGVX needs at least 8 * n, and nb > 4 keeps the blocked size from falling below that: nb =
    // 5 gives exactly 8 * n.
    const int lwork = (nb > 4 && nb < n) ? (nb + 3) * n : 8 * n;
    std::vector<double> work(std::max(lwork, 1));
    int info = 0;
    if (m == n) {
      std::copy(h, h + at(1, n + 1, ldh), v);
      info = lapack::dsygv(1, 'V', 'U', n, v, ldh, s, ldh, e, work.data(), lwork);
    } else {
      const std::vector<double> hdiag = real_diagonal(n, h, ldh);
      std::vector<int> iwork(5 * n), ifail(n);
      int found = 0;
      info = lapack::dsygvx(1, 'V', 'I', 'U', n, h, ldh, s, ldh, 0.0, 0.0, 1, m, 0.0, found, e, v,
                            ldh, work.data(), lwork, iwork.data(), ifail.data());
      rebuild(n, h, ldh, hdiag);
    }
    check_status("rdiaghg", "incorrect call to DSYGV*", n, info);
    rebuild(n, s, ldh, sdiag);
  }
  mp::mp_bcast(std::span<double>(e, n), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  mp::mp_bcast(std::span<double>(v, at(1, m + 1, ldh)), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  stop_clock("rdiaghg");
}

void cdiagh(int n, const cplx* h, int ldh, double* e, cplx* v) {
  start_clock("diagh");
  const int nb = lapack::ilaenv(1, "ZHETRD", "U", n, -1, -1, -1);
  const int lwork = (nb > 0 && nb < n) ? (nb + 1) * n : 2 * n;
  if (band_group_root()) {
    // ZHEEV replaces its input by the eigenvectors, so it works on a copy and h stays intact.
    std::copy(h, h + at(1, n + 1, ldh), v);
    std::vector<cplx> work(std::max(lwork, 1));
    std::vector<double> rwork(std::max(3 * n - 2, 1));
    const int info = lapack::zheev('V', 'U', n, v, ldh, e, work.data(), lwork, rwork.data());
    // Reached with 0 on success, so this relies on errore returning for a zero code.
    errore("cdiagh", "diagonalization (ZHEEV) failed", std::abs(info));
  }
  mp::mp_bcast(std::span<double>(e, n), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  mp::mp_bcast(std::span<cplx>(v, at(1, n + 1, ldh)), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  stop_clock("diagh");
}

}  // namespace sorvane
