// Square process grids of every side that fits in the run, and the test matrices cut into their
// blocks by code independent of the routines under test. World ranks 0 .. side^2 - 1 form the
// grid (row by row); the other processes get an inactive descriptor.
#pragma once

#include <cblas.h>
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "linalg/distools.hpp"
#include "runtime/scalapack_api.hpp"
#include "tests/support/world.hpp"

namespace sorvane::test {

using dcomplex = std::complex<double>;

using ::world_rank;
using ::world_size;

// Grid sides 1, 2, 3 that the run can hold.
inline std::vector<int> grid_sides() {
  std::vector<int> sides;
  for (int s = 1; s <= 3; ++s)
    if (s * s <= world_size()) sides.push_back(s);
  return sides;
}

struct test_grid {
  int side = 1;
  bool member = false;
  int row = 0, col = 0;
  MPI_Comm comm = MPI_COMM_NULL;  // the members; on the others, the non-members
  int context = -1;               // BLACS context of the members

  explicit test_grid(int s, bool with_blacs = false) : side(s) {
    const int rank = world_rank();
    member = rank < s * s;
    MPI_Comm_split(MPI_COMM_WORLD, member ? 0 : 1, rank, &comm);
    if (member) {
      grid2d_coords('R', rank, s, s, row, col);
      if (with_blacs) {
        context = MPI_Comm_c2f(comm);
        blacs::blacs_gridinit(context, "Row", s, s);
      }
    }
  }
  ~test_grid() {
    if (context != -1) blacs::blacs_gridexit(context);
    MPI_Comm_free(&comm);
  }
  test_grid(const test_grid&) = delete;
  test_grid& operator=(const test_grid&) = delete;

  la_descriptor descriptor(int n, int nx) const {
    la_descriptor d;
    descla_init(d, n, nx, {side, side}, {member ? row : 0, member ? col : 0}, comm, context,
                member ? 1 : 0);
    return d;
  }
};

// A full n x n column-major matrix, the same on every process.
template <class T>
struct full_matrix {
  int n = 0;
  std::vector<T> v;
  explicit full_matrix(int order) : n(order), v(static_cast<std::size_t>(order) * order, T(0)) {}
  T& operator()(int i, int j) { return v[(i - 1) + static_cast<std::size_t>(j - 1) * n]; }
  const T& operator()(int i, int j) const {
    return v[(i - 1) + static_cast<std::size_t>(j - 1) * n];
  }
};

// Reproducible entries in [-1, 1).
inline double hashed(std::uint64_t i, std::uint64_t j, std::uint64_t seed) {
  std::uint64_t x = i * 0x9E3779B97F4A7C15ull ^
                    (j + 0x7F4A7C159E3779B9ull) * 0xBF58476D1CE4E5B9ull ^
                    seed * 0x94D049BB133111EBull;
  x ^= x >> 31;
  x *= 0xD6E8FEB86659FD93ull;
  x ^= x >> 32;
  return static_cast<double>(x >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

template <class T>
full_matrix<T> random_matrix(int n, int seed) {
  full_matrix<T> m(n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      if constexpr (std::is_same_v<T, dcomplex>)
        m(i, j) = dcomplex(hashed(i, j, seed), hashed(i, j, seed + 1000));
      else
        m(i, j) = hashed(i, j, seed);
    }
  return m;
}

// M M^H + n I: Hermitian positive definite.
template <class T>
full_matrix<T> positive_definite(int n, int seed) {
  const full_matrix<T> m = random_matrix<T>(n, seed);
  full_matrix<T> a(n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      T s(0);
      for (int k = 1; k <= n; ++k) {
        if constexpr (std::is_same_v<T, dcomplex>)
          s += m(i, k) * std::conj(m(j, k));
        else
          s += m(i, k) * m(j, k);
      }
      a(i, j) = s + (i == j ? T(n) : T(0));
    }
  return a;
}

// This process's block of a full matrix in an ld x ld array (ld >= nrcx), zero elsewhere; an
// inactive process gets all zeros.
template <class T>
std::vector<T> local_block(const full_matrix<T>& m, const la_descriptor& d, int ld = 0) {
  if (ld == 0) ld = d.nrcx;
  std::vector<T> a(static_cast<std::size_t>(ld) * std::max(ld, d.nrcx), T(0));
  for (int j = 1; j <= d.nc; ++j)
    for (int i = 1; i <= d.nr; ++i)
      a[(i - 1) + static_cast<std::size_t>(j - 1) * ld] =
          m(d.first_row + i - 1, d.first_col + j - 1);
  return a;
}

// The full matrix assembled from the nr x nc blocks of every active process, on every process.
template <class T>
full_matrix<T> assemble(const std::vector<T>& a, int ld, const la_descriptor& d) {
  full_matrix<T> m(d.n);
  if (d.active > 0)
    for (int j = 1; j <= d.nc; ++j)
      for (int i = 1; i <= d.nr; ++i)
        m(d.first_row + i - 1, d.first_col + j - 1) =
            a[(i - 1) + static_cast<std::size_t>(j - 1) * ld];
  const MPI_Datatype type = std::is_same_v<T, dcomplex> ? MPI_C_DOUBLE_COMPLEX : MPI_DOUBLE;
  MPI_Allreduce(MPI_IN_PLACE, m.v.data(), static_cast<int>(m.v.size()), type, MPI_SUM,
                MPI_COMM_WORLD);
  return m;
}

template <class T>
double max_diff(const full_matrix<T>& a, const full_matrix<T>& b) {
  double d = 0;
  for (std::size_t k = 0; k < a.v.size(); ++k) d = std::max(d, std::abs(a.v[k] - b.v[k]));
  return d;
}

// C = alpha op(A) op(B) + beta C on the full matrices, through BLAS.
inline CBLAS_TRANSPOSE op_of(char t) {
  return t == 'N' || t == 'n' ? CblasNoTrans : (t == 'T' || t == 't' ? CblasTrans : CblasConjTrans);
}
inline void full_gemm(char ta, char tb, double alpha, const full_matrix<double>& a,
                      const full_matrix<double>& b, double beta, full_matrix<double>& c) {
  const int n = a.n;
  cblas_dgemm(CblasColMajor, op_of(ta), op_of(tb), n, n, n, alpha, a.v.data(), n, b.v.data(), n,
              beta, c.v.data(), n);
}
inline void full_gemm(char ta, char tb, dcomplex alpha, const full_matrix<dcomplex>& a,
                      const full_matrix<dcomplex>& b, dcomplex beta, full_matrix<dcomplex>& c) {
  const int n = a.n;
  cblas_zgemm(CblasColMajor, op_of(ta), op_of(tb), n, n, n, &alpha, a.v.data(), n, b.v.data(), n,
              &beta, c.v.data(), n);
}

// Every process agrees that the condition held everywhere.
inline bool everywhere(bool ok) {
  int v = ok ? 1 : 0, all = 0;
  MPI_Allreduce(&v, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return all == 1;
}

}  // namespace sorvane::test
