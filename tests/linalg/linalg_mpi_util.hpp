// The diagonalization grid of the run for the parallel tests, and the cutting of a whole matrix
// into blocks or cyclic rows and back (written here from the layouts' definitions, so that the
// conversions under test are not their own judge).
#pragma once

#include <gtest/gtest.h>
#include <mpi.h>

#include <string>
#include <vector>

#include "linalg/distools.hpp"
#include "linalg_test_util.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_diag.hpp"
#include "tests/support/world.hpp"

namespace linalg_test {

using ::world_rank;
using ::world_size;

// A descriptor on the largest square grid the run holds (1 x 1 on 2 and 3 processes, 2 x 2 on
// 4 and 5, 3 x 3 on 9); the other processes are outside it.
inline sorvane::la_descriptor grid_descriptor(int n, int nx) {
  static const bool started = [] {
    sorvane::mp_diag::mp_start_diag(world_size(), MPI_COMM_WORLD, 1, 0);
    return true;
  }();
  (void)started;
  namespace md = sorvane::mp_diag;
  sorvane::la_descriptor d;
  sorvane::descla_init(d, n, nx, md::grid_dims, md::grid_coords, md::grid_comm, md::grid_context,
                       md::in_grid);
  return d;
}

// This process's block, in an nrcx x nrcx array with zeros outside it.
template <class T>
std::vector<T> block_of(const matrix<T>& a, const sorvane::la_descriptor& d) {
  std::vector<T> b(static_cast<std::size_t>(d.nrcx) * d.nrcx);
  for (int j = 1; j <= d.nc; ++j)
    for (int i = 1; i <= d.nr; ++i)
      b[(i - 1) + static_cast<std::size_t>(j - 1) * d.nrcx] =
          a(d.first_row + i - 1, d.first_col + j - 1);
  return b;
}

// The whole matrix from the blocks of every active process, on every process of the run.
template <class T>
matrix<T> from_blocks(const std::vector<T>& b, int ld, const sorvane::la_descriptor& d) {
  matrix<T> a(d.n);
  if (d.active > 0)
    for (int j = 1; j <= d.nc; ++j)
      for (int i = 1; i <= d.nr; ++i)
        a(d.first_row + i - 1, d.first_col + j - 1) =
            b[(i - 1) + static_cast<std::size_t>(j - 1) * ld];
  MPI_Allreduce(MPI_IN_PLACE, a.v.data(), static_cast<int>(a.v.size() * sizeof(T) / 8), MPI_DOUBLE,
                MPI_SUM, MPI_COMM_WORLD);
  return a;
}

// Rows (g - 1) mod P == p of the matrix, as local rows (g - 1) / P + 1 of an ld x n array.
template <class T>
std::vector<T> cyclic_rows_of(const matrix<T>& a, int P, int p, int ld) {
  std::vector<T> r(static_cast<std::size_t>(ld) * a.n);
  for (int g = p + 1; g <= a.n; g += P)
    for (int j = 1; j <= a.n; ++j) r[(g - 1) / P + static_cast<std::size_t>(j - 1) * ld] = a(g, j);
  return r;
}

// The whole matrix from the cyclic rows of every process of comm.
template <class T>
matrix<T> from_cyclic_rows(const std::vector<T>& r, int n, int P, int p, int ld, MPI_Comm comm) {
  matrix<T> a(n);
  for (int g = p + 1; g <= n; g += P)
    for (int j = 1; j <= n; ++j) a(g, j) = r[(g - 1) / P + static_cast<std::size_t>(j - 1) * ld];
  MPI_Allreduce(MPI_IN_PLACE, a.v.data(), static_cast<int>(a.v.size() * sizeof(T) / 8), MPI_DOUBLE,
                MPI_SUM, comm);
  return a;
}

// Runs f, which must stop through lax_error; returns what the stop carried.
template <class F>
sorvane::fatal_stop_info stop_of(F&& f) {
  // The frame goes to standard output (unit 6); nothing is expected on standard error.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  sorvane::fatal_stop_info info;
  bool stopped = false;
  try {
    f();
  } catch (const sorvane::fatal_stop_error& e) {
    info = e.info;
    stopped = true;
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  if (!stopped) ADD_FAILURE() << "no fatal stop";
  return info;
}

}  // namespace linalg_test
