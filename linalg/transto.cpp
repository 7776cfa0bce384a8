#include "linalg/transto.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "linalg/la_error.hpp"
#include "linalg/ptoolkit_util.hpp"
#include "platform/file_units.hpp"

namespace sorvane {

namespace {

using namespace ptoolkit_util;

struct transpose_kind {
  const char* routine;
  const char* ldx_message;  // n > ldx
  const char* ldy_message;  // m > ldy
  bool with_values;         // the message carries the two values
};

std::string dimension_message(const char* text, bool with_values, int ld, int extent) {
  std::string s = text;
  if (with_values) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%6d%6d", ld, extent);
    s += buf;
  }
  return s;
}

// The dimension line goes to standard output; then, since copying past the end of either array
// would corrupt memory, the run stops.
void dimension_stop(const char* routine, const std::string& line) {
  file_units::write_formatted(6, line);
  file_units::flush(6);
  lax_error(routine, line, 1);
}

template <int Tile, class T>
void transpose(const transpose_kind& kind, const T* x, int ldx, T* y, int ldy, int n, int m) {
  if (n > ldx)
    dimension_stop(kind.routine, dimension_message(kind.ldx_message, kind.with_values, ldx, n));
  if (m > ldy)
    dimension_stop(kind.routine, dimension_message(kind.ldy_message, kind.with_values, ldy, m));
  if (n <= 0 || m <= 0) return;

  if (n <= 2 * Tile - 1 && m <= 2 * Tile - 1) {
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= m; ++j) at(y, ldy, j, i) = at(x, ldx, i, j);
    return;
  }

  // One tile at a time, so that both the strided read and the strided write stay in cache.
  T buf[Tile * Tile];
  for (int jb = 0; jb < m; jb += Tile) {
    const int mb = std::min(Tile, m - jb);
    for (int ib = 0; ib < n; ib += Tile) {
      const int nb = std::min(Tile, n - ib);
      for (int j = 0; j < mb; ++j)
        for (int i = 0; i < nb; ++i) buf[i + j * Tile] = at(x, ldx, ib + i + 1, jb + j + 1);
      for (int j = 1; j < Tile; ++j)
        for (int i = 0; i < j; ++i) std::swap(buf[i + j * Tile], buf[j + i * Tile]);
      for (int i = 0; i < nb; ++i)
        for (int j = 0; j < mb; ++j) at(y, ldy, jb + j + 1, ib + i + 1) = buf[j + i * Tile];
    }
  }
}

}  // namespace

void mytranspose(const double* x, int ldx, double* y, int ldy, int n, int m) {
  static const transpose_kind kind{" mytranspose ", "trasponi: inconsistent ldx and n: ",
                                   "trasponi: inconsistent ldy and m: ", true};
  transpose<35>(kind, x, ldx, y, ldy, n, m);
}

void mytransposez(const std::complex<double>* x, int ldx, std::complex<double>* y, int ldy, int n,
                  int m) {
  static const transpose_kind kind{" mytransposez ", "trasponi: inconsistent ldx and n",
                                   "trasponi: inconsistent ldy and m", false};
  transpose<17>(kind, x, ldx, y, ldy, n, m);
}

}  // namespace sorvane

namespace sorvane::parallel_toolkit {

namespace {

using namespace ptoolkit_util;

bool is_op_letter(char c) {
  return c == 'N' || c == 'n' || c == 'T' || c == 't' || c == 'C' || c == 'c';
}

template <class T>
void rep_matmul(const char* routine, char transa, char transb, int m, int n, int k, T alpha,
                const T* a, int lda, const T* b, int ldb, T beta, T* c, int ldc, MPI_Comm comm) {
  // An unknown letter would make the local product return without computing anything.
  if (!is_op_letter(transb)) lax_error(routine, " wrong value for transb ", 1);
  if (m < 0 || n < 0 || k < 0) lax_error(routine, " negative matrix dimension ", 1);
  if (m == 0 || n == 0) return;

  const bool plain_a = transa == 'N' || transa == 'n';
  int P = 1, p = 0;
  MPI_Comm_size(comm, &P);
  MPI_Comm_rank(comm, &p);

  if (P == 1) {
    // Any letter but 'N' means the (conjugate) transpose, on one process as on many.
    const char op_a = plain_a ? 'N' : (is_complex<T> ? 'C' : 'T');
    gemm(op_a, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }

  // Rows of C: the first m mod P ranks get m / P + 1, the others m / P.
  const int q = m / P, r = m % P;
  const int ldx = q + 1;
  auto first_row = [&](int s) { return s < r ? s * (q + 1) + 1 : s * q + r + 1; };
  auto row_count = [&](int s) { return s < r ? q + 1 : q; };
  const int ir = first_row(p), nr = row_count(p);

  std::vector<T> aslice(static_cast<std::size_t>(ldx) * std::max(n, k));
  std::vector<T> cslice(static_cast<std::size_t>(ldx) * n);
  for (int j = 1; j <= k; ++j)
    for (int i = 1; i <= nr; ++i)
      at(aslice.data(), ldx, i, j) =
          plain_a ? at(a, lda, ir + i - 1, j) : conj_if(at(a, lda, j, ir + i - 1));
  if (beta != T(0))
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= nr; ++i) at(cslice.data(), ldx, i, j) = at(c, ldc, ir + i - 1, j);
  gemm('N', transb, nr, n, k, alpha, aslice.data(), ldx, b, ldb, beta, cslice.data(), ldx);

  // The A slice is no longer needed: it carries the broadcasts.
  T* buf = aslice.data();
  for (int s = 0; s < P; ++s) {
    if (s == p) std::copy(cslice.begin(), cslice.end(), buf);
    check_mpi(routine, " in MPI_BCAST ", MPI_Bcast(buf, ldx * n, mpi_type<T>(), s, comm));
    const int is = first_row(s), ns = row_count(s);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= ns; ++i) at(c, ldc, is + i - 1, j) = at(buf, ldx, i, j);
  }
}

}  // namespace

void rep_matmul_drv(char transa, char transb, int m, int n, int k, double alpha, const double* a,
                    int lda, const double* b, int ldb, double beta, double* c, int ldc,
                    MPI_Comm comm) {
  rep_matmul(" rep_matmul_drv ", transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc,
             comm);
}

void zrep_matmul_drv(char transa, char transb, int m, int n, int k, std::complex<double> alpha,
                     const std::complex<double>* a, int lda, const std::complex<double>* b, int ldb,
                     std::complex<double> beta, std::complex<double>* c, int ldc, MPI_Comm comm) {
  rep_matmul(" zrep_matmul_drv ", transa, transb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc,
             comm);
}

}  // namespace sorvane::parallel_toolkit
