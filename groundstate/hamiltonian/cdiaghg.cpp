#include "groundstate/hamiltonian/cdiaghg.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "linalg/lapack_aux.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

bool band_group_root() { return mp::mp_rank(mp_bands::bgrp_comm) == mp_bands::bgrp_root; }

std::size_t at(int i, int j, int ld) {
  return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * ld;
}

// The matrix rebuilt from its strictly lower triangle and its saved real diagonal; rows
// n+1..ldh of the first n columns cleared.
void rebuild(int n, cplx* a, int ldh, const std::vector<double>& diagonal) {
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

// The vectorized matrix-vector kernels of the installed OpenBLAS, called by the tridiagonal
// reduction, read up to one column past the last column of their matrix: of the matrix being
// reduced and of the panel it keeps at the end of the work array. That faults when the array
// ends at an unmapped page, as exactly sized subspace matrices may (next to the guard page of
// a thread stack). So the LAPACK calls work on copies with one spare column, and their work
// arrays carry one spare column beyond the lwork they are given.
int spare(int n, int ldh) { return std::max(n, ldh); }

// A copy of the first `cols` columns of a (leading dimension ldh) and a spare column.
template <class T>
std::vector<T> padded_copy(int cols, const T* a, int ldh) {
  std::vector<T> c(at(1, cols + 2, ldh), T(0));
  if (a) std::copy(a, a + at(1, cols + 1, ldh), c.data());
  return c;
}

// The statuses of the generalized drivers, checked in this order.
void check_status(const char* routine, const char* call, int n, int info) {
  if (info > n) errore(routine, "S matrix not positive definite", std::abs(info));
  if (info > 0) errore(routine, "eigenvectors failed to converge", info);
  if (info < 0) errore(routine, call, -info);
}

}  // namespace

void cdiaghg(int n, int m, cplx* h, cplx* s, int ldh, double* e, cplx* v) {
  cdiaghg_compute(n, m, h, s, ldh, e, v);
}

void cdiaghg_compute(int n, int m, cplx* h, cplx* s, int ldh, double* e, cplx* v) try {
  start_clock("cdiaghg");
  if (band_group_root()) {
    const std::vector<double> sdiag = real_diagonal(n, s, ldh);
    const int nb = lapack::ilaenv(1, "ZHETRD", "U", n, -1, -1, -1);
    const int lwork = (nb > 0 && nb < n) ? (nb + 1) * n : 2 * n;
    std::vector<cplx> work(std::max(lwork, 1) + spare(n, ldh));
    int info = 0;
    std::vector<cplx> a = padded_copy(n, h, ldh), b = padded_copy(n, s, ldh);
    if (m == n) {
      std::vector<double> rwork(std::max(3 * n - 2, 1));
      info = lapack::zhegv(1, 'V', 'U', n, a.data(), ldh, b.data(), ldh, e, work.data(), lwork,
                           rwork.data());
      std::copy(a.data(), a.data() + at(1, n + 1, ldh), v);
    } else {
      std::vector<double> rwork(7 * n);
      std::vector<cplx> z = padded_copy<cplx>(m, nullptr, ldh);
      std::vector<int> iwork(5 * n), ifail(n);
      int found = 0;
      info = lapack::zhegvx(1, 'V', 'I', 'U', n, a.data(), ldh, b.data(), ldh, 0.0, 0.0, 1, m, 0.0,
                            found, e, z.data(), ldh, work.data(), lwork, rwork.data(), iwork.data(),
                            ifail.data());
      std::copy(z.data(), z.data() + at(1, m + 1, ldh), v);
      rebuild(n, h, ldh, real_diagonal(n, h, ldh));
    }
    check_status("cdiaghg", "incorrect call to ZHEGV*", n, info);
    rebuild(n, s, ldh, sdiag);
  }
  mp::mp_bcast(std::span<double>(e, n), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  mp::mp_bcast(std::span<cplx>(v, at(1, m + 1, ldh)), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  stop_clock("cdiaghg");
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void rdiaghg(int n, int m, double* h, double* s, int ldh, double* e, double* v) {
  rdiaghg_compute(n, m, h, s, ldh, e, v);
}

void rdiaghg_compute(int n, int m, double* h, double* s, int ldh, double* e, double* v) try {
  start_clock("rdiaghg");
  if (band_group_root()) {
    const std::vector<double> sdiag = real_diagonal(n, s, ldh);
    const int nb = lapack::ilaenv(1, "DSYTRD", "U", n, -1, -1, -1);
    const int lwork = (nb > 4 && nb < n) ? (nb + 3) * n : 8 * n;
    std::vector<double> work(std::max(lwork, 1) + spare(n, ldh));
    int info = 0;
    std::vector<double> a = padded_copy(n, h, ldh), b = padded_copy(n, s, ldh);
    if (m == n) {
      info = lapack::dsygv(1, 'V', 'U', n, a.data(), ldh, b.data(), ldh, e, work.data(), lwork);
      std::copy(a.data(), a.data() + at(1, n + 1, ldh), v);
    } else {
      std::vector<double> z = padded_copy<double>(m, nullptr, ldh);
      std::vector<int> iwork(5 * n), ifail(n);
      int found = 0;
      info =
          lapack::dsygvx(1, 'V', 'I', 'U', n, a.data(), ldh, b.data(), ldh, 0.0, 0.0, 1, m, 0.0,
                         found, e, z.data(), ldh, work.data(), lwork, iwork.data(), ifail.data());
      std::copy(z.data(), z.data() + at(1, m + 1, ldh), v);
      rebuild(n, h, ldh, real_diagonal(n, h, ldh));
    }
    check_status("rdiaghg", "incorrect call to DSYGV*", n, info);
    rebuild(n, s, ldh, sdiag);
  }
  mp::mp_bcast(std::span<double>(e, n), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  mp::mp_bcast(std::span<double>(v, at(1, m + 1, ldh)), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  stop_clock("rdiaghg");
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void cdiagh(int n, const cplx* h, int ldh, double* e, cplx* v) try {
  start_clock("diagh");
  const int nb = lapack::ilaenv(1, "ZHETRD", "U", n, -1, -1, -1);
  const int lwork = (nb > 0 && nb < n) ? (nb + 1) * n : 2 * n;
  if (band_group_root()) {
    std::vector<cplx> a = padded_copy(n, h, ldh);
    std::vector<cplx> work(std::max(lwork, 1) + spare(n, ldh));
    std::vector<double> rwork(std::max(3 * n - 2, 1));
    const int info = lapack::zheev('V', 'U', n, a.data(), ldh, e, work.data(), lwork, rwork.data());
    std::copy(a.data(), a.data() + at(1, n + 1, ldh), v);
    errore("cdiagh", "diagonalization (ZHEEV) failed", std::abs(info));
  }
  mp::mp_bcast(std::span<double>(e, n), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  mp::mp_bcast(std::span<cplx>(v, at(1, n + 1, ldh)), mp_bands::bgrp_root, mp_bands::bgrp_comm);
  stop_clock("diagh");
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
