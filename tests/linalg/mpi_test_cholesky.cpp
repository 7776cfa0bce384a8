// Distributed Cholesky factorization and triangular inversion, against ScaLAPACK on the same
// blocks and against the defining identities on the whole matrices.
#include <gtest/gtest.h>

#include <complex>
#define lapack_complex_double std::complex<double>
#include <lapacke.h>

#include <string>

#include "block_matrix_fixture.hpp"
#include "linalg/ptoolkit.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane {
namespace {

using test::dcomplex;
using test::full_matrix;

struct layout_case {
  int side, n, nx;
};
// Padding (nx > n), uneven last blocks, and an empty last block (order 4 on 3 x 3).
const layout_case layouts[] = {{1, 10, 12}, {2, 10, 12}, {2, 7, 7}, {3, 37, 37}, {3, 4, 4}};

template <class T>
full_matrix<T> lower_part(const full_matrix<T>& m) {
  full_matrix<T> l = m;
  for (int j = 1; j <= m.n; ++j)
    for (int i = 1; i < j; ++i) l(i, j) = T(0);
  return l;
}

// Largest difference between the lower-triangle elements of two local blocks.
template <class T>
double lower_block_diff(const std::vector<T>& x, const std::vector<T>& y, const la_descriptor& d) {
  double diff = 0;
  for (int j = 1; j <= d.nc; ++j)
    for (int i = 1; i <= d.nr; ++i)
      if (d.first_row + i >= d.first_col + j) {
        const std::size_t k = (i - 1) + static_cast<std::size_t>(j - 1) * d.nrcx;
        diff = std::max(diff, std::abs(x[k] - y[k]));
      }
  return diff;
}

void scalapack_potrf(int n, double* a, const int* desc) {
  scalapack::pdpotrf('L', n, a, 1, 1, desc);
}
void scalapack_potrf(int n, dcomplex* a, const int* desc) {
  scalapack::pzpotrf('L', n, a, 1, 1, desc);
}
void scalapack_trtri(int n, double* a, const int* desc) {
  scalapack::pdtrtri('L', 'N', n, a, 1, 1, desc);
}
void scalapack_trtri(int n, dcomplex* a, const int* desc) {
  scalapack::pztrtri('L', 'N', n, a, 1, 1, desc);
}

void own_potrf(double* a, int ld, int n, const la_descriptor& d) { sv_pdpotrf(a, ld, n, d); }
void own_potrf(dcomplex* a, int ld, int n, const la_descriptor& d) { sv_pzpotrf(a, ld, n, d); }
void own_trtri(double* a, int ld, int n, const la_descriptor& d) { sv_pdtrtri(a, ld, n, d); }
void own_trtri(dcomplex* a, int ld, int n, const la_descriptor& d) { sv_pztrtri(a, ld, n, d); }

template <class T>
void check_factor_and_inverse() {
  for (const layout_case& lc : layouts) {
    if (lc.side * lc.side > test::world_size()) continue;
    SCOPED_TRACE("grid " + std::to_string(lc.side) + " n " + std::to_string(lc.n));
    test::test_grid grid(lc.side, true);
    const la_descriptor d = grid.descriptor(lc.n, lc.nx);
    const int n = lc.n, L = d.nrcx;
    const auto a = test::positive_definite<T>(n, 11);

    std::vector<T> mine = test::local_block(a, d);
    std::vector<T> ref = mine;
    int sdesc[scalapack::dlen] = {};
    if (d.active > 0) {
      EXPECT_EQ(scalapack::descinit(sdesc, n, n, L, L, 0, 0, grid.context, L), 0);
      scalapack_potrf(n, ref.data(), sdesc);
    }
    own_potrf(mine.data(), L, n, d);
    EXPECT_LT(lower_block_diff(mine, ref, d), 1e-12 * n) << "factor differs from ScaLAPACK's";

    // L L^H = A on the whole matrix.
    const auto l = lower_part(test::assemble(mine, L, d));
    full_matrix<T> llh(n);
    test::full_gemm('N', 'C', T(1), l, l, T(0), llh);
    EXPECT_LT(test::max_diff(llh, a), 1e-12 * n * n);

    // The factor goes into the inversion as it came out, with A's values above the diagonal.
    std::vector<T> xref = mine;
    if (d.active > 0) scalapack_trtri(n, xref.data(), sdesc);
    own_trtri(mine.data(), L, n, d);
    EXPECT_LT(lower_block_diff(mine, xref, d), 1e-12 * n) << "inverse differs from ScaLAPACK's";

    // X L = I, and nothing left above the diagonal.
    const auto x = test::assemble(mine, L, d);
    EXPECT_EQ(test::max_diff(x, lower_part(x)), 0.0);
    full_matrix<T> xl(n), id(n);
    test::full_gemm('N', 'N', T(1), x, l, T(0), xl);
    for (int i = 1; i <= n; ++i) id(i, i) = T(1);
    EXPECT_LT(test::max_diff(xl, id), 1e-12 * n);
  }
}

TEST(SvPotrfTrtri, RealFactorAndInverseMatchScalapack) { check_factor_and_inverse<double>(); }
TEST(SvPotrfTrtri, ComplexFactorAndInverseMatchScalapack) { check_factor_and_inverse<dcomplex>(); }

// The code of a failing diagonal block is LAPACK's status inside that block.
int local_status(int global_status, const la_descriptor& d) {
  for (int b = 0; b < d.grid_rows; ++b) {
    int first = 0, count = 0;
    descla_local_dims(first, count, d.n, d.nx, d.grid_rows, b);
    if (global_status >= first && global_status < first + count) return global_status - first + 1;
  }
  return -1;
}

template <class F>
void expect_stop_on_members(const la_descriptor& d, const char* routine, const char* message,
                            int code, F&& call) {
  if (d.active <= 0) {
    EXPECT_NO_THROW(call());
    return;
  }
  try {
    call();
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

// The process of the failing diagonal block stops alone (in a run its stop ends every process);
// so that no process of the test waits for it, the grid is the one process of a 1 x 1 grid.
TEST(SvPotrfTrtri, NotPositiveDefiniteStopsItsDiagonalProcess) {
  test::test_grid grid(1);
  const int n = 10;
  const la_descriptor d = grid.descriptor(n, 12);
  auto a = test::positive_definite<double>(n, 12);
  a(n - 1, n - 1) = -1e6;
  auto whole = a;
  const int global = LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'L', n, whole.v.data(), n);
  EXPECT_EQ(global, n - 1);
  std::vector<double> al = test::local_block(a, d);
  expect_stop_on_members(d, " pdpotrf ", " problems computing cholesky decomposition ",
                         local_status(global, d), [&] { sv_pdpotrf(al.data(), d.nrcx, n, d); });

  auto z = test::positive_definite<dcomplex>(n, 13);
  z(2, 2) = dcomplex(-1e6, 0.0);
  std::vector<dcomplex> zl = test::local_block(z, d);
  expect_stop_on_members(d, " pzpotrf ", " problems computing cholesky decomposition ",
                         local_status(2, d), [&] { sv_pzpotrf(zl.data(), d.nrcx, n, d); });
}

// The process of the singular diagonal block stops alone (in a run its stop ends every process);
// so that no process of the test waits for it, the grid is the one process of a 1 x 1 grid.
TEST(SvPotrfTrtri, SingularTriangleStopsItsDiagonalProcess) {
  {
    test::test_grid grid(1);
    const int n = 8;
    const la_descriptor d = grid.descriptor(n, n);
    auto l = lower_part(test::random_matrix<double>(n, 14));
    for (int i = 1; i <= n; ++i) l(i, i) = 2.0;
    l(n, n) = 0.0;
    std::vector<double> ll = test::local_block(l, d);
    expect_stop_on_members(d, " pdtrtri ", " problem in the local inversion ", local_status(n, d),
                           [&] { sv_pdtrtri(ll.data(), d.nrcx, n, d); });
  }
}

TEST(SvPotrfTrtri, WrongLeadingDimensionStops) {
  test::test_grid grid(1);
  const la_descriptor d = grid.descriptor(4, 4);
  std::vector<dcomplex> a(25);
  expect_stop_on_members(d, " pztrtri ", " wrong leading dimension ldx ", 5,
                         [&] { sv_pztrtri(a.data(), 5, 4, d); });
}

TEST(Shift, StepsAroundTheRing) {
  struct shift_case {
    int base, i, k, p;
    char direction;
    int want;
  };
  const shift_case cases[] = {
      {2, 5, 1, 4, 'E', 2},  // from the last position forward to the base
      {2, 2, 1, 4, 'W', 5},  // from the base backward to the last position
      {0, 1, 2, 5, 'S', 3}, {0, 1, 2, 5, 'N', 4},
      {1, 3, 0, 3, 'E', 3}, {0, 1, 1, 4, 'e', -1},  // lower case is not a direction
  };
  for (const shift_case& c : cases)
    EXPECT_EQ(shift(c.base, c.i, c.k, c.p, c.direction), c.want)
        << c.base << " " << c.i << " " << c.k << " " << c.p << " " << c.direction;
}

}  // namespace
}  // namespace sorvane
