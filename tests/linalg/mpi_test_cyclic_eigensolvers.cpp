// Our parallel eigensolvers on cyclic rows over all processes of the run, against LAPACK on the
// whole matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "linalg/dspev_module.hpp"
#include "linalg/zhpev_module.hpp"
#include "linalg_mpi_util.hpp"

using namespace sorvane;
using namespace linalg_test;

namespace {

// solve_cyclic deals the rows of a whole matrix out to all processes in turn, runs the real or
// complex driver through cyclic_solver, and gathers the eigenvector rows into a whole matrix
// again. expect_solves then measures that result, and most accuracy tests are just different
// matrices passed to it. The other tests call the drivers or the tridiagonal solver pzsteqr
// directly, to look at skipped vectors, failure to converge and bad arguments. Every process of
// the run takes part in each solve, including one that holds no rows because the order is below
// the process count.
template <class T>
void cyclic_solver(char jobz, T* a, int lda, double* w, T* z, int ldz, int nrl, int n, int P,
                   int me, MPI_Comm comm) {
  if constexpr (std::is_same_v<T, double>)
    dspev_module::pdspev_drv(jobz, a, lda, w, z, ldz, nrl, n, P, me, comm);
  else
    zhpev_module::pzhpev_drv(jobz, a, lda, w, z, ldz, nrl, n, P, me, comm);
}

// Solves a over MPI_COMM_WORLD; returns the eigenvalues and the whole eigenvector matrix.
template <class T>
std::pair<std::vector<double>, matrix<T>> solve_cyclic(const matrix<T>& a, char jobz = 'V') {
  const int P = world_size(), me = world_rank(), n = a.n;
  const int nrl = ldim_cyclic(n, P, me);
  // Never below nrl: order 37 on 4 processes gives rank 0 ten rows and the others nine, and ld is
  // 37 / 4 + 1 = 10. With order 36 each process has nine rows and one spare. It stays at least 1
  // when a process has no rows.
  const int ld = n / P + 1;
  std::vector<T> rows = cyclic_rows_of(a, P, me, ld);
  std::vector<T> z(static_cast<std::size_t>(ld) * n);
  std::vector<double> w(n);
  cyclic_solver<T>(jobz, rows.data(), ld, w.data(), z.data(), ld, nrl, n, P, me, MPI_COMM_WORLD);
  // z holds only this process's rows, so the gathering needs all processes; each of them then gets
  // the whole matrix to check.
  return {w, from_cyclic_rows(z, n, P, me, ld, MPI_COMM_WORLD)};
}

template <class T>
std::vector<std::pair<std::string, matrix<T>>> cases() {
  // Tiny entries: the tridiagonal solver scales its blocks, and near the underflow threshold the
  // complex reflectors are rescaled too.
  matrix<T> tiny = random_hermitian<T>(37, 5), tinier = random_hermitian<T>(20, 7);
  // The square of 1e-150 is 1e-300, which a double still holds as a normal number; the square of
  // 1e-300 in the next line underflows to zero. The two scalings therefore test different ranges.
  for (T& x : tiny.v) x *= 1e-150;
  for (T& x : tinier.v) x *= 1e-300;
  // Orders 1 to 3 leave some processes without rows as soon as the run has more processes than
  // that. The diagonal and degenerate matrices bring repeated eigenvalues.
  return {{"random 37", random_hermitian<T>(37, 1)},
          {"order 1", random_hermitian<T>(1, 2)},
          {"order 2", random_hermitian<T>(2, 3)},
          {"order 3", random_hermitian<T>(3, 4)},
          {"diagonal", diagonal<T>({3.0, -1.0, 2.5, -1.0, 0.0, 7.0, -4.0})},
          {"degenerate", with_spectrum<T>({-2, -2, -2, 0.5, 1, 1, 4, 4, 4, 4, 7, 7, 7, 9}, 6)},
          {"tiny", tiny},
          {"tinier", tinier}};
}

template <class T>
void expect_solves(const std::string& what, const matrix<T>& a) {
  const auto [w, z] = solve_cyclic(a);
  const eigen_errors err = measure(a, w, &z);
  EXPECT_LT(err.values, 1e-12) << what;
  EXPECT_LT(err.residual, 1e-11) << what;
  EXPECT_LT(err.orthogonality, 1e-11) << what;
  // The drivers have to return ascending values, and repeated ones are allowed.
  EXPECT_TRUE(std::is_sorted(w.begin(), w.end())) << what;
}

TEST(CyclicEigensolvers, RealSymmetricMatchesLapack) {
  for (const auto& [what, a] : cases<double>()) expect_solves(what, a);
}

TEST(CyclicEigensolvers, ComplexHermitianMatchesLapack) {
  for (const auto& [what, a] : cases<cplx>()) expect_solves(what, a);
}

// A tridiagonal matrix of tiny entries with one coupling of 2: the second QL sweep meets a
// rotation of radius 0 after rotations that the eigenvectors need, on every process.
TEST(CyclicEigensolvers, SweepStoppedByAZeroRadius) {
  // Products of two such entries vanish: 3e-170 * 3e-170 would be 9e-340, below the smallest
  // positive double of about 4.9e-324.
  const double d[] = {1e-170, 1e-170, 3e-170, 3e-170, -2e-170};
  const double e[] = {3e-170, 3e-170, 2.0, 1e-170};
  matrix<double> a(5);
  for (int i = 1; i <= 5; ++i) {
    a(i, i) = d[i - 1];
    // e has one entry fewer than d, so the last row has no coupling to a next one. The coupling of
    // 2 joins rows 3 and 4.
    if (i < 5) a(i, i + 1) = a(i + 1, i) = e[i - 1];
  }
  expect_solves("zero radius", a);
}

TEST(CyclicEigensolvers, ValuesOnlyLeaveTheVectorsAlone) {
  const matrix<double> a = random_hermitian<double>(23, 8);
  const matrix<cplx> b = random_hermitian<cplx>(23, 9);
  const int P = world_size(), me = world_rank(), ld = 23 / P + 1;
  const int nrl = ldim_cyclic(23, P, me);
  // z starts with a filler that must survive the call. The lower-case 'n' here and the 'N' of the
  // complex call check that both letters are accepted.
  std::vector<double> rows = cyclic_rows_of(a, P, me, ld), z(ld * 23, 5.0), w(23);
  dspev_module::pdspev_drv('n', rows.data(), ld, w.data(), z.data(), ld, nrl, 23, P, me,
                           MPI_COMM_WORLD);
  EXPECT_LT(measure(a, w, static_cast<const matrix<double>*>(nullptr)).values, 1e-12);
  EXPECT_EQ(z, std::vector<double>(z.size(), 5.0));
  std::vector<cplx> zrows = cyclic_rows_of(b, P, me, ld), zz(ld * 23, cplx(5, 1));
  zhpev_module::pzhpev_drv('N', zrows.data(), ld, w.data(), zz.data(), ld, nrl, 23, P, me,
                           MPI_COMM_WORLD);
  // w is used again from the real call, so it must have been overwritten with the values of b for
  // this to hold.
  EXPECT_LT(measure(b, w, static_cast<const matrix<cplx>*>(nullptr)).values, 1e-12);
  EXPECT_EQ(zz, std::vector<cplx>(zz.size(), cplx(5, 1)));
}

// Ties in the sort: the real solver takes the last of equal values, the complex one the first.
TEST(CyclicEigensolvers, TiesInTheSort) {
  // Both unit vectors 2 and 3 belong to the value 1. Taking the last first swaps positions 1 and 3
  // and gives the columns e3, e2, e1. The complex solver takes position 2 first, giving e2, e1,
  // e3, and then swaps the last two for e2, e3, e1.
  const auto [w, z] = solve_cyclic(diagonal<double>({2, 1, 1}));
  EXPECT_EQ(w, (std::vector<double>{1, 1, 2}));
  EXPECT_EQ(z(3, 1), 1.0);
  EXPECT_EQ(z(2, 2), 1.0);
  EXPECT_EQ(z(1, 3), 1.0);
  const auto [wc, zc] = solve_cyclic(diagonal<cplx>({2, 1, 1}));
  EXPECT_EQ(wc, (std::vector<double>{1, 1, 2}));
  EXPECT_EQ(zc(2, 1), 1.0);
  EXPECT_EQ(zc(3, 2), 1.0);
  EXPECT_EQ(zc(1, 3), 1.0);
}

// The tridiagonal solver alone: an order-37 matrix, vectors from the identity.
TEST(CyclicEigensolvers, TridiagonalSolver) {
  const int n = 37, P = world_size(), me = world_rank(), ld = n / P + 1;
  const int nrl = ldim_cyclic(n, P, me);
  matrix<double> t(n);
  std::vector<double> d(n), e(n - 1);
  const matrix<double> r = random_hermitian<double>(n, 17);
  for (int i = 1; i <= n; ++i) {
    // Only the diagonal and the first subdiagonal of r are taken; t keeps them as a full matrix
    // for the comparison.
    d[i - 1] = t(i, i) = r(i, i);
    if (i < n) e[i - 1] = t(i + 1, i) = t(i, i + 1) = r(i + 1, i);
  }
  for (char compz : {'I', 'i'}) {
    // Copies, because the solver replaces the diagonal with the eigenvalues and each pass needs
    // the original matrix.
    std::vector<double> dd = d, ee = e;
    // The 3 + 3i must not reach the result: with compz 'I' the solver has to set up the identity
    // itself.
    std::vector<cplx> z(static_cast<std::size_t>(ld) * n, cplx(3, 3));
    zhpev_module::pzsteqr(compz, n, nrl, dd.data(), ee.data(), z.data(), ld, P, me, MPI_COMM_WORLD);
    matrix<cplx> zc = from_cyclic_rows(z, n, P, me, ld, MPI_COMM_WORLD);
    matrix<double> zr(n);
    for (std::size_t k = 0; k < zr.v.size(); ++k) {
      // Starting from the identity, a real tridiagonal matrix needs only real rotations, so the
      // imaginary parts must be exactly zero and can be dropped for measure.
      EXPECT_EQ(zc.v[k].imag(), 0.0);
      zr.v[k] = zc.v[k].real();
    }
    const eigen_errors err = measure(t, dd, &zr);
    EXPECT_LT(err.values, 1e-12) << compz;
    EXPECT_LT(err.residual, 1e-11) << compz;
    EXPECT_LT(err.orthogonality, 1e-11) << compz;
  }
  std::vector<double> dd = d, ee = e;
  // Without vectors no array is needed, so z is null with a leading dimension of 1.
  zhpev_module::pzsteqr('N', n, nrl, dd.data(), ee.data(), nullptr, 1, P, me, MPI_COMM_WORLD);
  EXPECT_LT(measure(t, dd, static_cast<const matrix<double>*>(nullptr)).values, 1e-12);
}

// A value that can never converge: the tridiagonal solver warns with the number of
// off-diagonals left and returns; the QL solver of the real matrices stops.
TEST(CyclicEigensolvers, NonConvergence) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int P = world_size(), me = world_rank();
  // Comparisons with NaN are false, so a test for a negligible coupling cannot succeed on values
  // that the NaN has reached.
  std::vector<double> d = {nan, 1, 2}, e = {1, 1};
  testing::internal::CaptureStdout();
  zhpev_module::pzsteqr('N', 3, ldim_cyclic(3, P, me), d.data(), e.data(), nullptr, 1, P, me,
                        MPI_COMM_WORLD);
  // Each process captures its own output, so the warning has to appear on all of them.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string warning = "WARNING pzsteqr, convergence not achieved INFO = ";
  const std::size_t at = out.find(warning);
  ASSERT_NE(at, std::string::npos) << out;
  // The number follows the text directly; 2 means that both off-diagonals of the order-3 matrix
  // are left.
  EXPECT_EQ(std::stoi(out.substr(at + warning.size())), 2) << out;

  matrix<double> a = random_hermitian<double>(5, 4);
  a(1, 1) = nan;
  const fatal_stop_info ql = stop_of([&] { solve_cyclic(a); });
  EXPECT_EQ(ql.routine, " tqli ");
  EXPECT_EQ(ql.message, " too many iterations ");
  EXPECT_EQ(ql.code, 200);
}

TEST(CyclicEigensolvers, InconsistentArgumentsStop) {
  // ld is 7, so even the overstated row count nrl + 1 fits the arrays, also when one process holds
  // all 6 rows.
  const int P = world_size(), me = world_rank(), n = 6, ld = n + 1;
  const int nrl = ldim_cyclic(n, P, me);
  std::vector<cplx> a(ld * n), z(ld * n);
  std::vector<double> w(n), d(n), e(n);
  const fatal_stop_info rows = stop_of([&] {
    zhpev_module::pzhpev_drv('V', a.data(), ld, w.data(), z.data(), ld, nrl + 1, n, P, me,
                             MPI_COMM_WORLD);
  });
  // The stop carries the name of the inner routine that compares the dimensions, not that of the
  // driver, and its code is the row count that was passed.
  EXPECT_EQ(rows.routine, " pzupgtr ");
  EXPECT_EQ(rows.message, " inconsistent dimensions ");
  EXPECT_EQ(rows.code, nrl + 1);
  const fatal_stop_info compz = stop_of([&] {
    zhpev_module::pzsteqr('X', n, nrl, d.data(), e.data(), z.data(), ld, P, me, MPI_COMM_WORLD);
  });
  EXPECT_EQ(compz.routine, " pzsteqr ");
  EXPECT_EQ(compz.code, 1);
  std::vector<double> ra(ld * n), rz(ld * n);
  const fatal_stop_info real_rows = stop_of([&] {
    dspev_module::pdspev_drv('V', ra.data(), ld, w.data(), rz.data(), ld, nrl + 1, n, P, me,
                             MPI_COMM_WORLD);
  });
  EXPECT_EQ(real_rows.message, " inconsistent dimensions ");
}

}  // namespace
