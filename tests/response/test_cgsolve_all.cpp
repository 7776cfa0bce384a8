// The conjugate-gradient solver on dense operators given as procedures: the solutions against
// LAPACK (zposv for complex blocks, dposv for the half-sphere storage of gamma_only), and the
// bookkeeping of the iteration count, convergence flag and residual norm.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "numeric/gvect.hpp"
#include "platform/farray.hpp"
#include "response/cgsolve_all.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

// Puts the global switches into a collinear state without a band-group communicator for one test.
// With first_nonzero_g = 2, row 1 is the G = 0 row. The destructor resets gamma_only alone, so the
// other values outlive the scope and every test here builds its own.
struct serial_scope {
  serial_scope(bool gamma) {
    mp_bands::bgrp_comm = MPI_COMM_NULL;
    control_flags::gamma_only = gamma;
    noncollin_module::noncolin = false;
    gvect::first_nonzero_g = 2;
  }
  ~serial_scope() { control_flags::gamma_only = false; }
};

// A random Hermitian positive-definite n x n matrix B (column-major), smallest eigenvalue >= 1.
std::vector<cplx> hpd(int n, std::mt19937& rng) {
  // B = 1 + X^H X with random X: the product is positive semidefinite, so adding the identity puts
  // the lower bound of 1 on the spectrum and keeps every diagonal element at 1 or more.
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cplx> x(n * n), b(n * n);
  for (auto& z : x) z = cplx(u(rng), u(rng));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      cplx s = i == j ? cplx(1.0) : cplx(0.0);
      for (int k = 0; k < n; ++k) s += std::conj(x[k + i * n]) * x[k + j * n];
      b[i + j * n] = s;
    }
  return b;
}

// The dense problem A_v = B + e(v) with its LAPACK solution.
struct complex_problem {
  // Rows n + 1..ld are padding: they belong to no equation, and the tests watch that they stay
  // zero.
  int n, ld, nbnd;
  std::vector<cplx> b;
  farray<double, 1> e;
  farray<cplx, 2> rhs;
  farray<double, 2> h_diag;
  int calls = 0;
  std::vector<int> sizes;

  complex_problem(int n_, int spare, int nb, unsigned seed) : n(n_), ld(n_ + spare), nbnd(nb) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    b = hpd(n, rng);
    // At least one column is allocated, so that the views passed on are valid even for the problem
    // with no bands.
    e.allocate(std::max(nb, 1));
    rhs.allocate(ld, std::max(nb, 1));
    h_diag.allocate(ld, std::max(nb, 1));
    for (int v = 1; v <= nb; ++v) {
      e(v) = 0.5 * v;
      for (int i = 1; i <= n; ++i) {
        rhs(i, v) = cplx(u(rng), u(rng));
        // Inverse diagonal of A_v. The step n + 1 walks down the diagonal of column-major B: for n
        // = 40, i = 2 reads element 41, which is row 1, column 1 counted from 0. No division by
        // zero can occur, since that element is at least 1 and e(v) is positive.
        h_diag(i, v) = 1.0 / (b[(i - 1) * (n + 1)].real() + e(v));
      }
    }
  }
  // The returned procedure captures this, so the problem must outlive it. Each application is
  // logged in calls and sizes, which the bookkeeping test reads back.
  lr_operator op() {
    return
        [this](int nn, fview<cplx, 2> x, fview<cplx, 2> ax, fview<const double, 1> ee, int, int m) {
          ++calls;
          sizes.push_back(m);
          for (int j = 1; j <= m; ++j) {
            for (int i = 1; i <= ld; ++i) ax(i, j) = 0.0;
            for (int i = 1; i <= nn; ++i) {
              // The shift is taken from the argument ee and not from the member e, because the
              // solver may pass only the bands still being iterated; column j is then not band j.
              cplx s = ee(j) * x(i, j);
              for (int k = 1; k <= nn; ++k) s += b[(i - 1) + (k - 1) * n] * x(k, j);
              ax(i, j) = s;
            }
          }
        };
  }
  // zposv on each band's system.
  farray<cplx, 2> reference() const {
    farray<cplx, 2> x(ld, nbnd);
    for (int v = 1; v <= nbnd; ++v) {
      // zposv overwrites the matrix with its Cholesky factor and the right-hand side with the
      // solution, so each band works on fresh copies.
      std::vector<cplx> a = b;
      for (int i = 0; i < n; ++i) a[i * (n + 1)] += e(v);
      std::vector<cplx> rr(n);
      for (int i = 0; i < n; ++i) rr[i] = rhs(i + 1, v);
      EXPECT_EQ(LAPACKE_zposv(LAPACK_COL_MAJOR, 'U', n, 1,
                              reinterpret_cast<lapack_complex_double*>(a.data()), n,
                              reinterpret_cast<lapack_complex_double*>(rr.data()), n),
                0);
      for (int i = 0; i < n; ++i) x(i + 1, v) = rr[i];
    }
    return x;
  }
};

lr_preconditioner precond() {
  return [](int ld, int n, int m, fview<cplx, 2> x, fview<const double, 2> d) {
    cg_psi(ld, n, m, x, d);
  };
}

double max_diff(const farray<cplx, 2>& a, const farray<cplx, 2>& b, int rows, int cols) {
  double w = 0.0;
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i) w = std::max(w, std::abs(a(i, j) - b(i, j)));
  return w;
}

}  // namespace

TEST(CgsolveAll, ComplexBlocksAgreeWithZposv) {
  serial_scope s(false);
  complex_problem p(40, 3, 5, 11);
  farray<cplx, 2> x(p.ld, p.nbnd);
  int kter = 0;
  bool conv = false;
  double anorm = -1.0;
  cgsolve_all(p.op(), precond(), p.e.view(), p.rhs.view(), x.view(), p.h_diag.view(), p.ld, p.n,
              1.0e-13, 1, kter, conv, anorm, p.nbnd, 1);
  EXPECT_TRUE(conv);
  EXPECT_LT(anorm, 1.0e-13);
  EXPECT_GT(kter, 1);
  // The comparison runs over all ld rows, padding included; reference() fills only the first n, so
  // it counts on a new farray being zero.
  EXPECT_LT(max_diff(x, p.reference(), p.ld, p.nbnd), 1.0e-10);
  for (int v = 1; v <= p.nbnd; ++v)
    for (int i = p.n + 1; i <= p.ld; ++i) EXPECT_EQ(x(i, v), cplx(0.0)) << "spare row " << i;
}

// gamma_only: the stored half sphere with the scalar product 2 Re <x|y> - x_0 y_0. An operator
// self-adjoint for it is A = D^-1 M on the 2n reals (D the weights of that product, M
// symmetric positive definite); LAPACK dposv solves M x = D b.
TEST(CgsolveAll, GammaStorageAgreesWithDposv) {
  serial_scope s(true);
  const int n = 30, ld = 32, nbnd = 3, nr = 2 * n;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Weights of the scalar product on the interleaved (re, im) reals. A stored G also stands for -G
  // and weighs 2; d[1], the imaginary part of G = 0, keeps 2 because only the real parts are
  // subtracted.
  std::vector<double> xm(nr * nr), m(nr * nr), d(nr, 2.0);
  d[0] = 1.0;  // the real part of G = 0 counts once
  for (auto& z : xm) z = u(rng);
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nr; ++j) {
      double acc = i == j ? 1.0 : 0.0;
      for (int k = 0; k < nr; ++k) acc += xm[k + i * nr] * xm[k + j * nr];
      m[i + j * nr] = acc;
    }
  farray<double, 1> e(nbnd);
  farray<cplx, 2> rhs(ld, nbnd), x(ld, nbnd);
  farray<double, 2> hd(ld, nbnd);
  for (int v = 1; v <= nbnd; ++v) {
    e(v) = 0.3 * v;
    for (int i = 1; i <= n; ++i) {
      rhs(i, v) = cplx(u(rng), u(rng));
      hd(i, v) = 1.0;
    }
  }
  lr_operator op = [&](int nn, fview<cplx, 2> xx, fview<cplx, 2> ax, fview<const double, 1> ee, int,
                       int mm) {
    for (int j = 1; j <= mm; ++j) {
      // std::complex<double> is laid out as two adjacent doubles, so a column of ld complex
      // numbers can be read as 2 ld reals.
      const double* xr = reinterpret_cast<const double*>(&xx(1, j));
      double* yr = reinterpret_cast<double*>(&ax(1, j));
      for (int i = 0; i < 2 * ld; ++i) yr[i] = 0.0;
      for (int i = 0; i < 2 * nn; ++i) {
        double acc = 0.0;
        for (int k = 0; k < 2 * nn; ++k) acc += m[i + k * nr] * xr[k];
        // With the weights D, x^T D (D^-1 M + e) y = x^T (M + e D) y, which is symmetric; without
        // the division by d the operator would not be self-adjoint and conjugate gradients would
        // not apply.
        yr[i] = acc / d[i] + ee(j) * xr[i];
      }
    }
  };
  int kter = 0;
  bool conv = false;
  double anorm = 0.0;
  cgsolve_all(op, precond(), e.view(), rhs.view(), x.view(), hd.view(), ld, n, 1.0e-13, 1, kter,
              conv, anorm, nbnd, 1);
  ASSERT_TRUE(conv);
  for (int v = 1; v <= nbnd; ++v) {
    std::vector<double> a = m, b(nr);
    const double* rr = reinterpret_cast<const double*>(&rhs(1, v));
    for (int i = 0; i < nr; ++i) {
      // Multiplying (D^-1 M + e) x = rhs by D gives the symmetric system (M + e D) x = D rhs. For
      // band 2, e = 0.6 adds 0.6 to the first diagonal element and 1.2 to the others.
      a[i * (nr + 1)] += e(v) * d[i];
      b[i] = d[i] * rr[i];
    }
    ASSERT_EQ(LAPACKE_dposv(LAPACK_COL_MAJOR, 'U', nr, 1, a.data(), nr, b.data(), nr), 0);
    const double* xr = reinterpret_cast<const double*>(&x(1, v));
    for (int i = 0; i < nr; ++i) EXPECT_NEAR(xr[i], b[i], 1.0e-10) << "band " << v << " " << i;
  }
}

// The bookkeeping of one solve: (start, bands, ethr) -> operator calls, count, flag.
TEST(CgsolveAll, IterationBookkeeping) {
  serial_scope s(false);
  struct row {
    const char* what;
    int nbnd;
    int exact_bands;  // bands started at the solution
    // A negative threshold can never be met, since a residual norm is not below zero; that forces
    // the run to the iteration limit.
    double ethr;
  };
  const row rows[] = {
      {"solved start", 3, 3, 1.0e-8},
      {"one of four bands solved", 4, 1, 1.0e-12},
      {"never converges", 2, 0, -1.0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    complex_problem p(12, 2, r.nbnd, 3);
    // Bands 2..nbnd carry the same system, so that they converge together.
    for (int v = 2; v <= r.nbnd; ++v) {
      // Shift, right-hand side and preconditioner must all be copied; any difference would let the
      // bands converge at different iterations and spoil the fixed block size checked below.
      p.e(v) = p.e(2);
      for (int i = 1; i <= p.ld; ++i) {
        p.rhs(i, v) = p.rhs(i, 2);
        p.h_diag(i, v) = p.h_diag(i, 2);
      }
    }
    farray<cplx, 2> x(p.ld, r.nbnd);
    const farray<cplx, 2> ref = p.reference();
    for (int v = 1; v <= r.exact_bands; ++v)
      for (int i = 1; i <= p.ld; ++i) x(i, v) = ref(i, v);
    int kter = -1;
    bool conv = false;
    double anorm = -1.0;
    cgsolve_all(p.op(), precond(), p.e.view(), p.rhs.view(), x.view(), p.h_diag.view(), p.ld, p.n,
                r.ethr, 1, kter, conv, anorm, r.nbnd, 1);
    if (r.exact_bands == r.nbnd) {
      EXPECT_TRUE(conv);
      // One application gives the residual of the starting vectors, which is already below the
      // threshold, so no search direction is tried.
      EXPECT_EQ(p.calls, 1);
      EXPECT_EQ(kter, 1);
      EXPECT_LT(max_diff(x, ref, p.ld, r.nbnd), 1.0e-14);
    } else if (r.ethr > 0) {
      ASSERT_TRUE(conv);
      // Iterations: the first (4 bands) and one per later operator call (3 bands each).
      const int iterations = p.calls;
      ASSERT_GT(iterations, 2);
      for (std::size_t c = 1; c < p.sizes.size(); ++c) EXPECT_EQ(p.sizes[c], 3);
      // kter is the average over bands, cut to an integer: (4 + 3 (iterations - 1)) / 4. With 11
      // iterations it is 1 + 7.5 = 8.5, stored as 8.
      EXPECT_EQ(kter, static_cast<int>(1.0 + 0.75 * (iterations - 1)));
      // Band 1 kept its starting solution.
      for (int i = 1; i <= p.ld; ++i) EXPECT_EQ(x(i, 1), ref(i, 1));
      EXPECT_LT(max_diff(x, ref, p.ld, r.nbnd), 1.0e-10);
    } else {
      EXPECT_FALSE(conv);
      EXPECT_EQ(kter, 200);
      // One application for the starting residual and one in each of the 200 iterations. A
      // converging solve skips the one in its last iteration, which is why calls equals iterations
      // in the branch above.
      EXPECT_EQ(p.calls, 201);
    }
  }
}

TEST(CgsolveAll, NoBandReturnsAtOnce) {
  serial_scope s(false);
  complex_problem p(5, 0, 0, 1);
  farray<cplx, 2> x(p.ld, 1);
  // A recognisable value, together with kter = -5 and conv = false, shows that the outputs are set
  // while the solution is left untouched.
  x(1, 1) = cplx(7.0, 1.0);
  int kter = -5;
  bool conv = false;
  double anorm = 3.0;
  cgsolve_all(p.op(), precond(), p.e.view(), p.rhs.view(), x.view(), p.h_diag.view(), p.ld, p.n,
              1.0e-8, 1, kter, conv, anorm, 0, 1);
  EXPECT_TRUE(conv);
  EXPECT_EQ(kter, 0);
  EXPECT_EQ(p.calls, 0);
  EXPECT_EQ(x(1, 1), cplx(7.0, 1.0));
}
