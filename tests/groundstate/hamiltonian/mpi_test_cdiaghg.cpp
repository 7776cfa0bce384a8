// The dense subspace eigensolvers against LAPACK on the whole matrices: S-orthonormal
// eigenvectors, eigenvalues, what comes back in h and s, the failure codes, and the
// distributed solvers on the diagonalization grid against the serial ones.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "linalg/distools.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_diag.hpp"
#include "tests/groundstate/subspace_model.hpp"

using namespace sorvane;
using model::cplx;
using model::dense;

namespace {

// Small Hermitian problems go to the solvers as column-major arrays, and the eigenpairs that come
// back are put into the defining equations again. The checks are templates over the element type;
// the overload sets conj_if, solve and psolve pick the complex or the real routine, so one body
// serves both. Serial checks first set up the band group; distributed ones choose a grid, describe
// it, cut each process's block out of the whole matrix and later sum the blocks back together. The
// communicator mp_bands::bgrp_comm is shared global state: code that replaces it puts the saved
// one back.
double conj_if(double x) { return x; }
cplx conj_if(cplx x) { return std::conj(x); }

// h, s of order n in arrays of leading dimension ldh, padding rows holding `pad`.
template <class T>
std::vector<T> padded(const dense& a, int ldh, T pad) {
  // Element (i, j), counted from 1, lands at i - 1 + (j - 1) * ldh. With ldh = 21, element (2, 3)
  // is at 1 + 2 * 21 = 43, and rows 18 to 21 of a matrix of order 17 keep the pad.
  std::vector<T> v(static_cast<std::size_t>(ldh) * a.n, pad);
  for (int j = 1; j <= a.n; ++j)
    for (int i = 1; i <= a.n; ++i) {
      // The branch must be chosen at compile time: a complex value does not convert to double, so
      // the other branch would not compile for real T.
      if constexpr (std::is_same_v<T, double>)
        v[i - 1 + static_cast<std::size_t>(j - 1) * ldh] = a(i, j).real();
      else
        v[i - 1 + static_cast<std::size_t>(j - 1) * ldh] = a(i, j);
    }
  return v;
}

// Real matrices: the real parts (still symmetric and, for S, positive definite).
dense real_part(const dense& a) {
  // For a real vector x, x^T Re(S) x equals x^H S x, which is why positive definiteness survives.
  // The result is still a dense of complex elements, so the same reference solver takes it.
  dense r(a.n);
  for (std::size_t k = 0; k < a.a.size(); ++k) r.a[k] = a.a[k].real();
  return r;
}

// One ldh serves h, s and v alike, so callers size v as ldh * m and not n * m.
void solve(int n, int m, std::vector<cplx>& h, std::vector<cplx>& s, int ldh,
           std::vector<double>& e, std::vector<cplx>& v) {
  cdiaghg(n, m, h.data(), s.data(), ldh, e.data(), v.data());
}
void solve(int n, int m, std::vector<double>& h, std::vector<double>& s, int ldh,
           std::vector<double>& e, std::vector<double>& v) {
  rdiaghg(n, m, h.data(), s.data(), ldh, e.data(), v.data());
}

struct serial_case {
  const char* what;
  // m == n and m < n are separate situations for the caller, because h is left in a different
  // state after each.
  int n, m, extra;  // ldh = n + extra
};

template <class T>
void check_serial_solver() {
  model::band_group_of_world();
  const serial_case cases[] = {{"all pairs", 24, 24, 0},
                               {"lowest 7", 24, 7, 0},
                               {"all, ldh > n", 17, 17, 4},
                               {"lowest 5, ldh > n", 17, 5, 3},
                               {"order 1", 1, 1, 0}};
  for (const auto& c : cases) {
    // The seeds depend on n alone, so the two cases of order 17 use the same matrices (seeds 28
    // and 24) and differ just in m and ldh.
    dense h0 = model::hamiltonian(c.n, 0.3, 11 + c.n), s0 = model::overlap(c.n, 0.5, 7 + c.n);
    // The imaginary parts go before the arrays and the reference are built, so that both describe
    // the same real problem.
    if constexpr (std::is_same_v<T, double>) {
      h0 = real_part(h0);
      s0 = real_part(s0);
    }
    const int ldh = c.n + c.extra;
    // Two different non-zero pads let the later checks tell a cleared row from an untouched one,
    // and h from s.
    std::vector<T> h = padded<T>(h0, ldh, T(5)), s = padded<T>(s0, ldh, T(7));
    // Off the root the triangles disagree: the solver must not write there.
    if (model::world_rank() != 0) h[static_cast<std::size_t>(ldh) * (c.n - 1)] += T(1);
    // The copies are taken after the change to element (1, n), so off the root they include it.
    // The eigenpairs are checked on every process against the unchanged h0 and s0, hence a solver
    // that used a local h off the root would fail.
    const std::vector<T> h_in = h, s_in = s;
    // The -99 marks entries that were never set; the array has n entries even when m < n, and the
    // first m are compared.
    std::vector<double> e(c.n, -99.0);
    std::vector<T> v(static_cast<std::size_t>(ldh) * c.m);
    solve(c.n, c.m, h, s, ldh, e, v);

    const std::vector<double> ref = model::reference_eigenvalues(h0, s0);
    for (int k = 0; k < c.m; ++k) EXPECT_NEAR(e[k], ref[k], 1e-12) << c.what << " " << k;
    // V^H S V = I and H V = S V diag(e), with the input matrices.
    double orth = 0, resid = 0;
    for (int a = 1; a <= c.m; ++a)
      for (int b = 1; b <= c.m; ++b) {
        // vsv and vhv are elements (a, b) of V^H S V and V^H H V. The second must be diag(e),
        // which is the eigenvalue equation multiplied from the left by V^H, given that V is
        // S-orthonormal.
        T vsv = 0, vhv = 0;
        for (int i = 1; i <= c.n; ++i)
          for (int j = 1; j <= c.n; ++j) {
            const T va = conj_if(v[i - 1 + static_cast<std::size_t>(a - 1) * ldh]);
            const T vb = v[j - 1 + static_cast<std::size_t>(b - 1) * ldh];
            T sij, hij;
            if constexpr (std::is_same_v<T, double>) {
              sij = s0(i, j).real();
              hij = h0(i, j).real();
            } else {
              sij = s0(i, j);
              hij = h0(i, j);
            }
            vsv += va * sij * vb;
            vhv += va * hij * vb;
          }
        // Keeping the largest deviation means a single bad element fails the case, without one
        // assertion per element.
        orth = std::max(orth, std::abs(vsv - T(a == b ? 1.0 : 0.0)));
        resid = std::max(resid, std::abs(vhv - T(a == b ? e[a - 1] : 0.0)));
      }
    EXPECT_LT(orth, 1e-12) << c.what;
    EXPECT_LT(resid, 1e-11) << c.what;

    if (model::world_rank() == 0) {
      // Both come back as the input (exactly Hermitian), padding rows cleared; h is untouched
      // when all pairs are asked for.
      for (int j = 1; j <= c.n; ++j)
        for (int i = 1; i <= ldh; ++i) {
          const std::size_t k = i - 1 + static_cast<std::size_t>(j - 1) * ldh;
          // The padding of s is expected to be zero whatever m is, whereas that of h depends on m.
          // For n = 17, ldh = 21, m = 17, rows 18 to 21 of h still hold 5 while those of s hold 0;
          // with m = 5 and ldh = 20, rows 18 to 20 are 0 in both.
          const T want_s = i <= c.n ? s_in[k] : T(0);
          EXPECT_EQ(s[k], want_s) << c.what << " s(" << i << "," << j << ")";
          const T want_h = (i <= c.n || c.m == c.n) ? h_in[k] : T(0);
          EXPECT_EQ(h[k], want_h) << c.what << " h(" << i << "," << j << ")";
        }
    } else {
      // Off the root the whole arrays are compared, pads of 5 and 7 included.
      EXPECT_EQ(h, h_in) << c.what;
      EXPECT_EQ(s, s_in) << c.what;
    }
  }
}

TEST(DenseSubspaceSolvers, ComplexSerialSolverMatchesLapack) { check_serial_solver<cplx>(); }
TEST(DenseSubspaceSolvers, RealSerialSolverMatchesLapack) { check_serial_solver<double>(); }

// A leading minor of order k that is not positive definite: code n + k. Each process is its
// own band group, so that every process stops.
template <class T>
void check_not_positive_definite(const char* routine) {
  model::band_group_of_world();
  const MPI_Comm saved = mp_bands::bgrp_comm;
  // With a communicator of one process, each process is the root of its own group and meets the
  // failure itself, so none is left waiting in a collective call.
  mp_bands::bgrp_comm = MPI_COMM_SELF;
  const int n = 9;
  for (int k : {1, 4, n}) {
    dense s0 = model::identity(n);
    // The rest of the matrix is the identity, so the minors below order k are positive and k is
    // the first that fails. For n = 9 and k = 4 the code is 13.
    s0(k, k) = -0.5;
    std::vector<T> h = padded<T>(model::hamiltonian(n, 0.1, 3), n, T(0));
    std::vector<T> s = padded<T>(s0, n, T(0));
    std::vector<double> e(n);
    std::vector<T> v(static_cast<std::size_t>(n) * n);
    for (int m : {n, 3}) {
      // Fresh copies for each m, since a solve may write into its arrays before it stops.
      std::vector<T> hh = h, ss = s;
      try {
        solve(n, m, hh, ss, n, e, v);
        ADD_FAILURE() << "no stop for k = " << k;
      } catch (const fatal_stop_error& err) {
        EXPECT_EQ(err.info.routine, routine);
        EXPECT_EQ(err.info.message, "S matrix not positive definite");
        EXPECT_EQ(err.info.code, n + k) << "m = " << m;
      }
    }
  }
  // Later tests in the same program read this global, so the group has to be whole again here.
  mp_bands::bgrp_comm = saved;
}

TEST(DenseSubspaceSolvers, NonPositiveDefiniteOverlapStops) {
  testing::internal::CaptureStdout();
  check_not_positive_definite<cplx>("cdiaghg");
  check_not_positive_definite<double>("rdiaghg");
  testing::internal::GetCapturedStdout();
}

TEST(DenseSubspaceSolvers, StandardSolverMatchesLapack) {
  model::band_group_of_world();
  const int n = 21, ldh = 23;
  const dense h0 = model::hamiltonian(n, 0.4, 5);
  const std::vector<cplx> h = padded<cplx>(h0, ldh, cplx(3.0));
  std::vector<double> e(n);
  std::vector<cplx> v(static_cast<std::size_t>(ldh) * n);
  cdiagh(n, h.data(), ldh, e.data(), v.data());
  // The comparison takes in the two padding rows, which must still hold 3.
  EXPECT_EQ(h, padded<cplx>(h0, ldh, cplx(3.0)));
  // The standard problem is the generalized one with S = I, so the same reference routine serves.
  const std::vector<double> ref = model::reference_eigenvalues(h0, model::identity(n));
  for (int k = 0; k < n; ++k) EXPECT_NEAR(e[k], ref[k], 1e-12);
  // Here the full residual H v - e v is formed row by row, not a projection on the vectors.
  for (int k = 1; k <= n; ++k) {
    double r = 0;
    for (int i = 1; i <= n; ++i) {
      cplx hv = 0;
      for (int j = 1; j <= n; ++j)
        hv += h0(i, j) * v[j - 1 + static_cast<std::size_t>(k - 1) * ldh];
      r = std::max(r, std::abs(hv - e[k - 1] * v[i - 1 + static_cast<std::size_t>(k - 1) * ldh]));
    }
    EXPECT_LT(r, 1e-12);
  }
}

// ---- distributed ----

template <class T>
std::vector<T> block_of(const dense& a, const la_descriptor& d) {
  // Every process gets an array of nrcx * nrcx, even when its block is smaller or it is outside
  // the grid; what is not filled stays zero.
  std::vector<T> b(static_cast<std::size_t>(d.nrcx) * d.nrcx);
  if (d.active > 0)
    for (int j = 1; j <= d.nc; ++j)
      for (int i = 1; i <= d.nr; ++i) {
        // Local indices are shifted by the block's first row and column: with first_row = 5, local
        // row 2 is global row 6.
        const cplx x = a(d.first_row + i - 1, d.first_col + j - 1);
        if constexpr (std::is_same_v<T, double>)
          b[i - 1 + static_cast<std::size_t>(j - 1) * d.nrcx] = x.real();
        else
          b[i - 1 + static_cast<std::size_t>(j - 1) * d.nrcx] = x;
      }
  return b;
}

template <class T>
dense from_blocks(const std::vector<T>& b, const la_descriptor& d) {
  dense a(d.n);
  if (d.active > 0)
    for (int j = 1; j <= d.nc; ++j)
      for (int i = 1; i <= d.nr; ++i)
        a(d.first_row + i - 1, d.first_col + j - 1) =
            b[i - 1 + static_cast<std::size_t>(j - 1) * d.nrcx];
  // Each element is supplied by one process and is zero on the others, so the sum assembles the
  // matrix. A complex number counts as two doubles: order 30 gives 900 elements and a count of
  // 1800. Processes outside the grid must call this too, as the reduction runs over the world.
  MPI_Allreduce(MPI_IN_PLACE, a.a.data(), 2 * static_cast<int>(a.a.size()), MPI_DOUBLE, MPI_SUM,
                MPI_COMM_WORLD);
  return a;
}

void psolve(int n, const std::vector<cplx>& h, const std::vector<cplx>& s, int ldh,
            std::vector<double>& e, std::vector<cplx>& v, const la_descriptor& d) {
  pcdiaghg(n, h.data(), s.data(), ldh, e.data(), v.data(), d);
}
void psolve(int n, const std::vector<double>& h, const std::vector<double>& s, int ldh,
            std::vector<double>& e, std::vector<double>& v, const la_descriptor& d) {
  prdiaghg(n, h.data(), s.data(), ldh, e.data(), v.data(), d);
}

template <class T>
void check_distributed_solver() {
  // Order 1 on four processes leaves at least three of them without an element, the extreme case
  // of an empty block.
  for (int nd : {1, 4}) {
    model::use_diag_grid(nd);
    for (int n : {1, 7, 30}) {
      dense h0 = model::hamiltonian(n, 0.3, 40 + n), s0 = model::overlap(n, 0.5, 50 + n);
      if constexpr (std::is_same_v<T, double>) {
        h0 = real_part(h0);
        s0 = real_part(s0);
      }
      la_descriptor d;
      // The descriptor copies the current grid, so it has to be built after use_diag_grid and
      // again for each nd.
      descla_init(d, n, n, mp_diag::grid_dims, mp_diag::grid_coords, mp_diag::grid_comm,
                  mp_diag::grid_context, mp_diag::in_grid);
      const std::vector<T> h = block_of<T>(h0, d), s = block_of<T>(s0, d);
      std::vector<double> e(n, -99.0);
      std::vector<T> v(h.size(), T(-3));
      const std::vector<T> v_in = v;
      psolve(n, h, s, d.nrcx, e, v, d);
      EXPECT_EQ(h, block_of<T>(h0, d));
      EXPECT_EQ(s, block_of<T>(s0, d));
      const std::vector<double> ref = model::reference_eigenvalues(h0, s0);
      // This runs on processes outside the grid as well, so the eigenvalues must reach them
      // although the vectors do not.
      for (int k = 0; k < n; ++k) EXPECT_NEAR(e[k], ref[k], 1e-10) << "nd " << nd << " n " << n;
      if (d.active <= 0) {
        EXPECT_EQ(v, v_in) << "outside the grid v is not written";
      }
      // Blocks of inactive processes are skipped, so their -3 fill cannot enter the sum.
      const dense vv = from_blocks(v, d);
      double orth = 0;
      for (int a = 1; a <= n; ++a)
        for (int b = 1; b <= n; ++b) {
          cplx x = 0;
          for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) x += std::conj(vv(i, a)) * s0(i, j) * vv(j, b);
          orth = std::max(orth, std::abs(x - (a == b ? 1.0 : 0.0)));
        }
      EXPECT_LT(orth, 1e-11) << "nd " << nd << " n " << n;
    }
  }
}

TEST(DenseSubspaceSolvers, ComplexDistributedSolverMatchesLapack) {
  check_distributed_solver<cplx>();
}
TEST(DenseSubspaceSolvers, RealDistributedSolverMatchesLapack) {
  check_distributed_solver<double>();
}

TEST(DenseSubspaceSolvers, DistributedSolverChecksLeadingDimension) {
  model::band_group_of_world();
  const MPI_Comm saved = mp_bands::bgrp_comm;
  mp_bands::bgrp_comm = MPI_COMM_SELF;
  la_descriptor d;
  descla_init(d, 4, 4, {1, 1}, {0, 0}, MPI_COMM_SELF, -1, 1);
  // 36 = 6 * 6 elements hold any matrix of order 4 at the leading dimensions passed below. One
  // array can stand for h, s and v because the stop is expected before anything is computed.
  std::vector<cplx> zb(36);
  std::vector<double> db(36), e(4);
  testing::internal::CaptureStdout();
  try {
    pcdiaghg(4, zb.data(), zb.data(), 6, e.data(), zb.data(), d);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& err) {
    EXPECT_EQ(err.info.routine, " pcdiaghg ");
    EXPECT_EQ(err.info.message, " inconsistent leading dimension ");
    // The code is the leading dimension that was passed, 6 here and 5 below, neither of which fits
    // a block of order 4.
    EXPECT_EQ(err.info.code, 6);
  }
  try {
    prdiaghg(4, db.data(), db.data(), 5, e.data(), db.data(), d);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& err) {
    EXPECT_EQ(err.info.routine, " prdiaghg ");
    EXPECT_EQ(err.info.code, 5);
  }
  testing::internal::GetCapturedStdout();
  mp_bands::bgrp_comm = saved;
}

}  // namespace
