// Eigensolvers of matrices in la_descriptor blocks on the run's square grid (ScaLAPACK, and our
// own solvers behind the cyclic conversions), against LAPACK on the whole matrix.
#include <gtest/gtest.h>

#include "linalg/dspev_module.hpp"
#include "linalg/zhpev_module.hpp"
#include "linalg_mpi_util.hpp"

using namespace sorvane;
using namespace linalg_test;

namespace {

// A whole matrix from cases() goes through one path: grid_descriptor lays it out, block_of cuts
// the process's own block, a solver works on the blocks, and from_blocks puts the eigenvectors
// together again for expect_eigensystem. Processes outside the grid (d.active <= 0) still join the
// reassembly but do not judge its result; where the solver is called on them too, their eigenvalue
// array must keep its filler. The last test passes bad arguments and compares the stop that each
// call raises.
struct test_case {
  std::string what;
  // With 5 and order 37 the descriptor is made for order 42, so the local arrays may be larger
  // than the part of the matrix they hold.
  int nx_extra;  // blocks cut from order n + nx_extra
};

// The same spectra for real and complex elements. Repeated eigenvalues leave the choice of vectors
// inside an eigenspace open, so the results are judged by residual and orthogonality and not
// vector by vector.
template <class T>
std::vector<std::pair<test_case, matrix<T>>> cases() {
  return {
      {{"random 37", 0}, random_hermitian<T>(37, 31)},
      {{"random 37 cut from 42", 5}, random_hermitian<T>(37, 35)},
      {{"order 1", 0}, random_hermitian<T>(1, 32)},
      {{"order 2", 0}, random_hermitian<T>(2, 33)},
      {{"diagonal", 0}, diagonal<T>({3.0, -1.0, 2.5, -1.0, 0.0, 7.0, -4.0, 1.0, 1.0})},
      {{"degenerate", 0}, with_spectrum<T>({-2, -2, -2, 0.5, 1, 1, 4, 4, 4, 4, 7, 7, 7, 9}, 34)}};
}

template <class T>
void expect_eigensystem(const std::string& what, const matrix<T>& a, const std::vector<double>& w,
                        const matrix<T>& z) {
  // The vectors go in by pointer because the values-only callers of measure pass null there.
  const eigen_errors err = measure(a, w, &z);
  EXPECT_LT(err.values, 1e-12) << what;
  EXPECT_LT(err.residual, 1e-11) << what;
  EXPECT_LT(err.orthogonality, 1e-11) << what;
}

TEST(BlockEigensolvers, RealScalapackDriverMatchesLapack) {
  for (const auto& [c, a] : cases<double>()) {
    const la_descriptor d = grid_descriptor(a.n, a.n + c.nx_extra);
    const std::vector<double> block = block_of(a, d);
    // The filler -99 shows whether the driver wrote to w on a process outside the grid.
    std::vector<double> w(a.n, -99.0);
    farray<double, 2> rhos(d.nrcx, d.nrcx), s(d.nrcx, d.nrcx);
    std::copy(block.begin(), block.end(), rhos.data());
    dspev_module::diagonalize_parallel(a.n, rhos.view(), w.data(), s.view(), d);
    const matrix<double> z = from_blocks(std::vector<double>(s.begin(), s.end()), d.nrcx, d);
    // The driver and from_blocks run on every process; only the checks depend on membership.
    if (d.active > 0) {
      EXPECT_TRUE(std::equal(block.begin(), block.end(), rhos.data())) << "rhos is kept";
      expect_eigensystem(c.what, a, w, z);
    } else {
      EXPECT_EQ(w, std::vector<double>(a.n, -99.0)) << "outside the grid nothing is done";
    }
  }
}

TEST(BlockEigensolvers, ComplexScalapackDriverMatchesLapack) {
  for (const auto& [c, a] : cases<cplx>()) {
    const la_descriptor d = grid_descriptor(a.n, a.n + c.nx_extra);
    farray<cplx, 2> h(d.nrcx, d.nrcx);
    const std::vector<cplx> block = block_of(a, d);
    std::copy(block.begin(), block.end(), h.data());
    std::vector<double> w(a.n);
    if (d.active > 0)
      zhpev_module::pzheevd_drv(true, a.n, d.nrcx, h.view(), w.data(), d.blacs_context);
    // The driver has overwritten h with the eigenvectors, so the matrix itself survives only in
    // block and a.
    const matrix<cplx> z = from_blocks(std::vector<cplx>(h.begin(), h.end()), d.nrcx, d);
    if (d.active > 0) expect_eigensystem(c.what, a, w, z);
  }
}

template <class T>
void sv_solver(bool tv, int n, const la_descriptor& d, T* hh, int ldh, double* e) {
  // if constexpr drops the branch for the other element type, which would not compile with this
  // hh.
  if constexpr (std::is_same_v<T, double>)
    sv_pdsyevd(tv, n, d, hh, ldh, e);
  else
    sv_pzheevd(tv, n, d, hh, ldh, e);
}

// Runs each case twice on the same blocks, first for values only and then with vectors. The second
// run is valid only because the first must leave hh unchanged.
template <class T>
void own_solver_cases() {
  for (const auto& [c, a] : cases<T>()) {
    const la_descriptor d = grid_descriptor(a.n, a.n + c.nx_extra);
    std::vector<T> hh = block_of(a, d);
    std::vector<double> w(a.n, -99.0);
    // On a 2 x 2 grid orders 1 and 2 are below 4 and take this branch, while the diagonal matrix
    // of order 9 is solved; on a 4 x 4 grid the orders 9 and 14 are refused as well.
    if (a.n < d.grid_rows * d.grid_cols) {
      // Fewer rows than grid processes: the conversion to cyclic rows refuses.
      if (d.active > 0) {
        const fatal_stop_info info =
            stop_of([&] { sv_solver(true, a.n, d, hh.data(), d.nrcx, w.data()); });
        EXPECT_EQ(info.message, " nb less than the number of proc ") << c.what;
      }
      continue;
    }
    // Values only: the blocks stay as they were.
    const std::vector<T> kept = hh;
    sv_solver(false, a.n, d, hh.data(), d.nrcx, w.data());
    // Exact equality, since nothing may be written back, not even rounded values.
    EXPECT_EQ(hh, kept) << c.what;
    if (d.active > 0)
      EXPECT_LT(measure(a, w, static_cast<const matrix<T>*>(nullptr)).values, 1e-12) << c.what;
    else
      EXPECT_EQ(w, std::vector<double>(a.n, -99.0)) << "outside the grid nothing is done";

    // From here on hh holds eigenvectors in blocks instead of the matrix.
    sv_solver(true, a.n, d, hh.data(), d.nrcx, w.data());
    const matrix<T> z = from_blocks(hh, d.nrcx, d);
    if (d.active > 0) expect_eigensystem(c.what, a, w, z);
  }
}

TEST(BlockEigensolvers, OwnRealSolverMatchesLapack) { own_solver_cases<double>(); }
TEST(BlockEigensolvers, OwnComplexSolverMatchesLapack) { own_solver_cases<cplx>(); }

TEST(BlockEigensolvers, ArgumentErrors) {
  const la_descriptor d = grid_descriptor(8, 8);
  const int L = d.nrcx;
  // wide has one column more than s, so the two arguments disagree. tall is passed as both
  // arguments: the pair agrees with itself but not with the block edge L, which leads to the
  // second dimension message.
  farray<double, 2> s(L, L), wide(L, L + 1), tall(L + 1, L + 1);
  farray<cplx, 2> h(L, L);
  std::vector<double> w(8);
  // Checked before the process's membership.
  const fatal_stop_info extents =
      stop_of([&] { dspev_module::diagonalize_parallel(8, wide.view(), w.data(), s.view(), d); });
  EXPECT_EQ(extents.routine, " diagonalize_parallel ");
  EXPECT_EQ(extents.message, " inconsistent dimension for s and rhos ");
  // The remaining calls are made by grid members alone.
  if (d.active <= 0) return;
  struct {
    std::function<void()> call;
    const char* routine;
    const char* message;
  } const cases[] = {
      {[&] { dspev_module::diagonalize_parallel(8, tall.view(), w.data(), tall.view(), d); },
       " diagonalize_parallel ", " inconsistent dimension "},
      {[&] {
         // The leading dimension L + 1 disagrees with the block edge L given just before it.
         dspev_module::pdsyevd_drv(true, 8, L, s.view(), L + 1, w.data(), d.blacs_context,
                                   d.grid_comm);
       },
       " pdsyevd_drv ", " wrong matrix leading dimension "},
      {[&] {
         dspev_module::pdsyevd_drv(false, 8, L, s.view(), L, w.data(), d.blacs_context,
                                   d.grid_comm);
       },
       "pdsyevd_drv", "PDSYEVD does not compute eigenvalue only"},
      {[&] { zhpev_module::pzheevd_drv(false, 8, L, h.view(), w.data(), d.blacs_context); },
       "pzheevd_drv", "pzheevd does not compute eigenvalue only"},
  };
  for (const auto& c : cases) {
    const fatal_stop_info info = stop_of(c.call);
    // The strings are compared with their blanks: the two values-only refusals name the routine
    // without the blanks that the other stops put around it.
    EXPECT_EQ(info.routine, c.routine);
    EXPECT_EQ(info.message, c.message);
    EXPECT_EQ(info.code, 1);
  }
  // A block edge of 0 makes no ScaLAPACK descriptor.
  const fatal_stop_info desc = stop_of([&] {
    dspev_module::pdsyevd_drv(true, 8, 0, s.view(), L, w.data(), d.blacs_context, d.grid_comm);
  });
  EXPECT_EQ(desc.routine, " pdsyevd_drv ");
  EXPECT_EQ(desc.message, " desckinit ");
  // Only the sign of this code is fixed, unlike the exact 1 of the table above.
  EXPECT_GT(desc.code, 0);
}

}  // namespace
