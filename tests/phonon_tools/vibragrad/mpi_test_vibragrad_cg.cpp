// vibragrad's conjugate-gradient solver and the Gamma-point vector utilities on a model: the
// plane waves of each process (process 0 holds G = 0) form the real space of the Gamma-point
// scalar product, a random symmetric positive-definite operator acts on it (with a coupling
// between the bands, as the response density couples them), and the solution restricted to the
// complement of random bands is compared with a dense solve of the same projected system.
#include <gtest/gtest.h>
#include <lapacke.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "numeric/gamma_vectors.hpp"
#include "numeric/gvect.hpp"
#include "phonon_tools/vibragrad/vibragrad_cgsolve.hpp"
#include "pseudo/becmod.hpp"
#include "runtime/mp_pools.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using namespace sorvane::vibragrad;
using cplx = std::complex<double>;

namespace {

// MPI must already be initialised when this is called, since MPI_Comm_rank is an error before
// MPI_Init.
int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int nprocs() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

// The model's layout: process p holds 6 + 2p plane waves (two spare rows each); its real
// coordinates are Re c(1) (weight 1, G = 0) and Re, Im of the others (weight 2) on process 0,
// Re, Im of every plane wave elsewhere. y = sqrt(weight) * coordinate is orthonormal for pw_dot.
struct layout {
  // npw and npwx count complex rows on this process, while dim counts real coordinates over all
  // processes and offset is where this process's block of them starts.
  int np = 1, me = 0, npw = 0, npwx = 0, dim = 0, offset = 0;
  std::vector<int> counts, displs;
  layout() {
    np = nprocs(), me = rank();
    counts.resize(np), displs.resize(np);
    for (int p = 0; p < np; ++p) {
      const int n = 6 + 2 * p;
      // Process 0 has one coordinate fewer because the imaginary part of its G = 0 coefficient is
      // not a degree of freedom. On two processes counts is 11, 16, displs is 0, 11 and dim is 27.
      counts[p] = p == 0 ? 2 * n - 1 : 2 * n;
      displs[p] = dim;
      dim += counts[p];
    }
    npw = 6 + 2 * me;
    npwx = npw + 2;
    offset = displs[me];
    // These two are globals, not members, so a layout has to exist before library code that reads
    // them is called. The index is 1-based: 2 makes process 0 start after its G = 0 row, and 1
    // makes the others start at their first row.
    mp_pools::pool_comm = MPI_COMM_WORLD;
    gvect::first_nonzero_g = me == 0 ? 2 : 1;
  }
  // Local coefficients of one band to its global y coordinates (collective).
  std::vector<double> gather(const cplx* c) const {
    std::vector<double> local;
    for (int j = 0; j < npw; ++j) {
      if (me == 0 && j == 0) {
        local.push_back(c[0].real());
        continue;
      }
      // The factor sqrt(2) on both sides of a product gives the weight 2, so a plain dot product
      // of two gathered vectors equals the Gamma-point scalar product.
      local.push_back(std::sqrt(2.0) * c[j].real());
      local.push_back(std::sqrt(2.0) * c[j].imag());
    }
    std::vector<double> y(dim);
    // The number of values pushed to local must equal counts[me]. Every process has to make the
    // same sequence of gather calls, or the exchange hangs or mixes bands.
    MPI_Allgatherv(local.data(), counts[me], MPI_DOUBLE, y.data(), counts.data(), displs.data(),
                   MPI_DOUBLE, MPI_COMM_WORLD);
    return y;
  }
  // This process's part of global y coordinates as coefficients (spare rows zero).
  void scatter(const std::vector<double>& y, cplx* c) const {
    // k walks the global vector in the order gather filled it, one entry for G = 0 and two for any
    // other plane wave, so scatter inverts gather.
    int k = offset;
    for (int j = 0; j < npw; ++j) {
      if (me == 0 && j == 0) {
        c[0] = cplx(y[k++], 0.0);
        continue;
      }
      // Each declarator is finished before the next begins, so the real part is read first and k
      // advances by two.
      const double re = y[k++] / std::sqrt(2.0), im = y[k++] / std::sqrt(2.0);
      c[j] = cplx(re, im);
    }
    for (int j = npw; j < npwx; ++j) c[j] = cplx{};
  }
};

// Random coefficients of real functions: the G = 0 coefficient is real. The generator is seeded
// per process so every layout has its own data.
farray<cplx, 2> random_bands(const layout& l, int nb, unsigned seed) {
  std::mt19937 gen(seed + 97u * static_cast<unsigned>(l.me));
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  farray<cplx, 2> a(l.npwx, nb);
  // The loops below stop at npw, so this fill is what keeps the spare rows at zero.
  a.fill(cplx{});
  for (int b = 1; b <= nb; ++b)
    for (int j = 1; j <= l.npw; ++j) a(j, b) = cplx(d(gen), (l.me == 0 && j == 1) ? 0.0 : d(gen));
  return a;
}

// The model operator: band j gets (M - e_j) y_j + c v (v . sum_k y_k).
struct model {
  // Held by reference: the layout must outlive the model.
  const layout& l;
  int dim;
  // m is a dim by dim matrix stored by columns, element (i, j) at i + j * dim. Every process holds
  // all of m and v.
  std::vector<double> m, v;
  double coupling;
  model(const layout& lay, double c) : l(lay), dim(lay.dim), coupling(c) {
    std::mt19937 gen(12345u);  // the same operator on every process
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> b(dim * dim);
    for (double& x : b) x = d(gen);
    m.assign(dim * dim, 0.0);
    for (int i = 0; i < dim; ++i)
      for (int j = 0; j < dim; ++j) {
        double s = 0.0;
        for (int k = 0; k < dim; ++k) s += b[i + k * dim] * b[j + k * dim];
        // B B^T / dim is only guaranteed to be positive semidefinite; the diagonal term of at
        // least 0.5 makes the matrix positive definite, as conjugate gradients require.
        m[i + j * dim] = s / dim + (i == j ? 0.5 + 0.1 * i : 0.0);
      }
    v.resize(dim);
    for (double& x : v) x = d(gen);
  }
  // Each band is gathered to its full coordinate vector, multiplied there, and only this process's
  // slice is written back. The call is collective, so all processes must pass the same number of
  // bands.
  void apply(fview<const double, 1> e, fview<cplx, 2> h, fview<cplx, 2> ah) const {
    const int nb = static_cast<int>(h.extent(2));
    // All bands are gathered before any output is formed, because the coupling term needs their
    // sum.
    std::vector<std::vector<double>> y(nb);
    std::vector<double> total(dim, 0.0);
    for (int b = 0; b < nb; ++b) {
      y[b] = l.gather(&h(1, b + 1));
      for (int i = 0; i < dim; ++i) total[i] += y[b][i];
    }
    double vt = 0.0;
    for (int i = 0; i < dim; ++i) vt += v[i] * total[i];
    for (int b = 0; b < nb; ++b) {
      std::vector<double> out(dim);
      for (int i = 0; i < dim; ++i) {
        // The tests use negative e, so -e adds a positive diagonal, and a coupling that is not
        // negative adds a positive semidefinite term. The whole operator therefore stays positive
        // definite.
        double s = -e(b + 1) * y[b][i] + coupling * v[i] * vt;
        for (int k = 0; k < dim; ++k) s += m[i + k * dim] * y[b][k];
        out[i] = s;
      }
      l.scatter(out, &ah(1, b + 1));
    }
  }
};

struct solve_case {
  int nbnd;
  bool precondition;
  double coupling;
};

class cg_model : public testing::TestWithParam<solve_case> {};

// The reference solution is built from gathered vectors with LAPACK, identically on every process,
// and then compared with the distributed result of cgsolve in the same coordinates.
TEST_P(cg_model, cgsolve_equals_the_dense_solve_of_the_projected_system) {
  const solve_case c = GetParam();
  const layout l;
  const model mdl(l, c.coupling);
  const int nb = c.nbnd, dim = l.dim;
  farray<cplx, 2> evc = random_bands(l, nb, 7u);
  farray<cplx, 2> b = random_bands(l, nb, 11u);
  farray<double, 1> e(nb), g2kin(l.npwx), precond(l.npwx);
  // The bands get different energies, -0.55, -0.70, -0.85 and so on, so mixing up the bands would
  // change the solution.
  for (int i = 1; i <= nb; ++i) e(i) = -0.4 - 0.15 * i;
  std::mt19937 gen(3u + static_cast<unsigned>(l.me));
  std::uniform_real_distribution<double> kin(0.2, 20.0);
  for (int j = 1; j <= l.npwx; ++j) g2kin(j) = kin(gen);
  farray<double, 2> overlap(nb, nb);
  cg_preconditioner("model", l.npw, g2kin.view(), evc.view(), nb, precond.view(), overlap.view());
  if (!c.precondition) {
    // The overlap without preconditioning: S = <evc|evc>.
    becmod::calbec_gamma(l.npw, evc.view(), evc.view(), overlap.view(), nb, MPI_COMM_WORLD);
    // The overlap is handed to cgsolve as its upper Cholesky factor, not as S itself. A nonzero
    // return would mean that the random bands are linearly dependent.
    ASSERT_EQ(LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'U', nb, overlap.data(), nb), 0);
  }
  // The dense truth before b is overwritten: (Q K Q + 1 - Q) y = Q b, Q the projector on the
  // complement of the bands (the same for every band).
  std::vector<std::vector<double>> vy(nb), by(nb);
  for (int i = 0; i < nb; ++i) {
    vy[i] = l.gather(&evc(1, i + 1));
    by[i] = l.gather(&b(1, i + 1));
  }
  for (int i = 0; i < nb; ++i) {  // Gram-Schmidt twice
    // The second pass removes the rounding error left by the first, so that the projector built
    // from these vectors is accurate enough for the tight tolerance at the end.
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < i; ++k) {
        double s = 0.0;
        for (int r = 0; r < dim; ++r) s += vy[k][r] * vy[i][r];
        for (int r = 0; r < dim; ++r) vy[i][r] -= s * vy[k][r];
      }
    double n = 0.0;
    for (int r = 0; r < dim; ++r) n += vy[i][r] * vy[i][r];
    for (int r = 0; r < dim; ++r) vy[i][r] /= std::sqrt(n);
  }
  std::vector<double> q(dim * dim);
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j < dim; ++j) {
      // Q = 1 - sum_k v_k v_k^T, which needs orthonormal v_k to be a projector.
      double s = i == j ? 1.0 : 0.0;
      for (int k = 0; k < nb; ++k) s -= vy[k][i] * vy[k][j];
      q[i + j * dim] = s;
    }
  // All bands form one system because the coupling links them. Coordinate i of band bi is unknown
  // bi * dim + i; with one process and three bands n is 11 * 3 = 33.
  const int n = dim * nb;
  std::vector<double> kmat(n * n, 0.0), big(n * n, 0.0), rhs(n, 0.0);
  for (int bi = 0; bi < nb; ++bi)
    for (int bj = 0; bj < nb; ++bj)
      for (int i = 0; i < dim; ++i)
        for (int j = 0; j < dim; ++j) {
          // The coupling enters every pair of bands, the diagonal blocks included, since the sum
          // over bands in apply contains the band itself. M - e appears only on the diagonal
          // blocks.
          double s = mdl.coupling * mdl.v[i] * mdl.v[j];
          if (bi == bj) s += mdl.m[i + j * dim] - (i == j ? e(bi + 1) : 0.0);
          kmat[(bi * dim + i) + (bj * dim + j) * n] = s;
        }
  for (int bi = 0; bi < nb; ++bi)
    for (int bj = 0; bj < nb; ++bj)
      for (int i = 0; i < dim; ++i)
        for (int j = 0; j < dim; ++j) {
          // This direct product costs nb^2 dim^4 terms: 234256 for four bands on one process, but
          // about 8.5 million on two, where dim is 27.
          double s = 0.0;
          for (int k = 0; k < dim; ++k)
            for (int l2 = 0; l2 < dim; ++l2)
              s += q[i + k * dim] * kmat[(bi * dim + k) + (bj * dim + l2) * n] * q[l2 + j * dim];
          // Q K Q alone is singular, as it vanishes on the bands. Adding 1 - Q puts the identity
          // there, which makes the system solvable and, with a projected right-hand side, gives a
          // solution without band components.
          if (bi == bj) s += (i == j ? 1.0 : 0.0) - q[i + j * dim];
          big[(bi * dim + i) + (bj * dim + j) * n] = s;
        }
  for (int bi = 0; bi < nb; ++bi)
    for (int i = 0; i < dim; ++i) {
      double s = 0.0;
      for (int k = 0; k < dim; ++k) s += q[i + k * dim] * by[bi][k];
      rhs[bi * dim + i] = s;
    }
  std::vector<int> ipiv(n);
  // dgesv overwrites its input: from here on rhs holds the solution and big the LU factors.
  ASSERT_EQ(LAPACKE_dgesv(LAPACK_COL_MAJOR, n, 1, big.data(), n, ipiv.data(), rhs.data(), n), 0);

  farray<cplx, 2> g(l.npwx, nb), h(l.npwx, nb), pu(l.npwx, nb), x(l.npwx, nb);
  x.fill(cplx{});
  // The lambda refers to mdl, so it must not be used after mdl is gone.
  const cg_operator op = [&](fview<const double, 1> ee, fview<cplx, 2> hh, fview<cplx, 2> ah) {
    mdl.apply(ee, hh, ah);
  };
  int iter = 0;
  // b is passed twice, as the right-hand side and again as a later array argument, so its contents
  // cannot be relied on after the call.
  cgsolve(op, l.npw, evc.view(), l.npwx, nb, overlap.view(), nb, false, c.precondition,
          precond.view(), true, e.view(), b.view(), g.view(), h.view(), b.view(), pu.view(), 500,
          1.0e-28, iter, x.view());
  // The bounds show that the solver really iterated and that it stopped before its limit of 500.
  EXPECT_GT(iter, 1);
  EXPECT_LT(iter, 500);
  double err = 0.0, size = 0.0;
  for (int bi = 0; bi < nb; ++bi) {
    const std::vector<double> xy = l.gather(&x(1, bi + 1));
    for (int i = 0; i < dim; ++i) {
      err = std::max(err, std::abs(xy[i] - rhs[bi * dim + i]));
      size = std::max(size, std::abs(rhs[bi * dim + i]));
    }
  }
  // Guards the relative check below, which would mean little if the reference solution were nearly
  // zero.
  EXPECT_GT(size, 1.0e-3);
  EXPECT_LT(err, 1.0e-10 * size) << "nbnd " << nb << " iterations " << iter;
}

// The last case has a single band and no coupling, which reduces the operator to M - e. The third
// leaves out the preconditioner and so takes the separate overlap branch.
INSTANTIATE_TEST_SUITE_P(bands, cg_model,
                         testing::Values(solve_case{3, true, 0.3}, solve_case{4, true, 0.3},
                                         solve_case{4, false, 0.3}, solve_case{1, true, 0.0}));

TEST(cg_project, preconditioned_gradient_is_orthogonal_to_every_band) {
  const layout l;
  for (const int nb : {1, 2, 5}) {
    farray<cplx, 2> evc = random_bands(l, nb, 21u), g = random_bands(l, nb, 22u);
    farray<cplx, 2> pu(l.npwx, nb);
    farray<double, 1> g2kin(l.npwx), precond(l.npwx);
    // The values differ by row and by process, for example 0.3 for row 1 of process 0 and 1.2 for
    // row 2 of process 1, so the preconditioner is not a mere constant.
    for (int j = 1; j <= l.npwx; ++j) g2kin(j) = 0.3 * j * (l.me + 1);
    farray<double, 2> overlap(nb, nb), before(nb, nb), after(nb, nb);
    cg_preconditioner("model", l.npw, g2kin.view(), evc.view(), nb, precond.view(), overlap.view());
    zvscal(l.npw, nb, precond.view(), g.view(), pu.view());
    becmod::calbec_gamma(l.npw, evc.view(), pu.view(), before.view(), nb, MPI_COMM_WORLD);
    cg_project(l.npw, evc.view(), nb, overlap.view(), false, true, precond.view(), g.view(),
               pu.view());
    // pu is computed afresh from the projected g, so the check tests g itself and not whatever
    // cg_project left in pu.
    zvscal(l.npw, nb, precond.view(), g.view(), pu.view());
    becmod::calbec_gamma(l.npw, evc.view(), pu.view(), after.view(), nb, MPI_COMM_WORLD);
    double big = 0.0, small = 0.0;
    for (int i = 1; i <= nb; ++i)
      for (int j = 1; j <= nb; ++j) {
        big = std::max(big, std::abs(before(i, j)));
        small = std::max(small, std::abs(after(i, j)));
      }
    // Without a sizeable overlap beforehand, the small one afterwards would prove nothing.
    EXPECT_GT(big, 1.0e-2);
    EXPECT_LT(small, 1.0e-13 * big) << nb << " bands";
  }
}

TEST(cgsolve, one_iteration_reports_one_when_not_converged) {
  const layout l;
  const model mdl(l, 0.2);
  const int nb = 2;
  farray<cplx, 2> evc = random_bands(l, nb, 31u), b = random_bands(l, nb, 32u);
  farray<double, 1> e(nb), g2kin(l.npwx), precond(l.npwx);
  e.fill(-0.5);
  g2kin.fill(2.0);
  farray<double, 2> overlap(nb, nb);
  cg_preconditioner("model", l.npw, g2kin.view(), evc.view(), nb, precond.view(), overlap.view());
  farray<cplx, 2> g(l.npwx, nb), h(l.npwx, nb), pu(l.npwx, nb), x(l.npwx, nb);
  x.fill(cplx{});
  const cg_operator op = [&](fview<const double, 1> ee, fview<cplx, 2> hh, fview<cplx, 2> ah) {
    mdl.apply(ee, hh, ah);
  };
  // Starts at a value the solver should not return, so the check for 1 shows that iter was
  // written.
  int iter = -1;
  std::string text;
  {
    // The inner scope ends the capture before the expectations run; the text is copied out first.
    capture_unit6 out;
    // A limit of one iteration with a threshold of 1e-30 forces the exit without convergence.
    cgsolve(op, l.npw, evc.view(), l.npwx, nb, overlap.view(), nb, false, true, precond.view(),
            true, e.view(), b.view(), g.view(), h.view(), b.view(), pu.view(), 1, 1.0e-30, iter,
            x.view());
    text = out.text();
  }
  EXPECT_EQ(iter, 1);
  EXPECT_NE(text.find("*** Conjugate Gradient minimization not converged after   1 iterations"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" residual norm |Ax-b|^2 : "), std::string::npos) << text;
  double moved = 0.0;
  for (long i = 0; i < x.size(); ++i) moved = std::max(moved, std::abs(x.data()[i]));
  EXPECT_GT(moved, 0.0);
}

TEST(cgsolve, right_hand_side_inside_the_bands_gives_zero) {
  const layout l;
  const model mdl(l, 0.2);
  const int nb = 3;
  farray<cplx, 2> evc = random_bands(l, nb, 41u);
  // b = evc times a matrix: no component in the complement.
  farray<cplx, 2> b(l.npwx, nb);
  b.fill(cplx{});
  // Spare rows may be included because they are zero in evc. The weight of band k in column j is
  // 0.5 + j - 0.3 k, for instance 1.2 for j = k = 1.
  for (int j = 1; j <= nb; ++j)
    for (int k = 1; k <= nb; ++k)
      for (int r = 1; r <= l.npwx; ++r) b(r, j) += (0.5 + j - 0.3 * k) * evc(r, k);
  farray<double, 1> e(nb), g2kin(l.npwx), precond(l.npwx);
  e.fill(-0.5);
  g2kin.fill(1.0);
  farray<double, 2> overlap(nb, nb);
  cg_preconditioner("model", l.npw, g2kin.view(), evc.view(), nb, precond.view(), overlap.view());
  farray<cplx, 2> g(l.npwx, nb), h(l.npwx, nb), pu(l.npwx, nb), x(l.npwx, nb);
  x.fill(cplx{});
  const cg_operator op = [&](fview<const double, 1> ee, fview<cplx, 2> hh, fview<cplx, 2> ah) {
    mdl.apply(ee, hh, ah);
  };
  int iter = -1;
  cgsolve(op, l.npw, evc.view(), l.npwx, nb, overlap.view(), nb, false, true, precond.view(), true,
          e.view(), b.view(), g.view(), h.view(), b.view(), pu.view(), 50, 1.0e-20, iter, x.view());
  double moved = 0.0;
  for (long i = 0; i < x.size(); ++i) moved = std::max(moved, std::abs(x.data()[i]));
  // The exact answer is zero, so the bound is absolute and leaves room only for rounding.
  EXPECT_LT(moved, 1.0e-12);
  EXPECT_LE(iter, 1);
}

TEST(pw_dot, gamma_products_and_the_pool_sum) {
  const layout l;
  // One plane wave per process, a = b = (x, y): 2 (x^2 + y^2), minus x^2 where G = 0 is held.
  const double x = 1.5, y = 0.25;
  farray<cplx, 2> a(1, 1);
  a(1, 1) = cplx(x, y);
  farray<double, 1> c(1);
  pw_dot('N', 1, 1, a.view(), a.view(), c.view());
  // 'N' gives the local part only: 2.25 + 0.125 = 2.375 on process 0 and 4.625 elsewhere.
  EXPECT_DOUBLE_EQ(c(1), l.me == 0 ? x * x + 2 * y * y : 2 * (x * x + y * y));
  pw_dot('y', 1, 1, a.view(), a.view(), c.view());
  // 'y' adds the parts of all processes, 2.375 + 4.625 = 7 on two of them.
  EXPECT_DOUBLE_EQ(c(1), x * x + 2 * y * y + (l.np - 1) * 2 * (x * x + y * y));
  // m = 0 is still collective: nothing computed, no hang.
  farray<double, 1> none(1);
  // A marker value: it must survive the call with no bands.
  none(1) = 7.0;
  pw_dot('Y', 1, 0, a.view(), a.view(), none.view());
  EXPECT_EQ(none(1), 7.0);
  // pw_dot against the y coordinates of the model.
  farray<cplx, 2> p = random_bands(l, 2, 51u), q = random_bands(l, 2, 52u);
  farray<double, 1> d(2);
  pw_dot('Y', l.npw, 2, p.view(), q.view(), d.view());
  for (int b = 1; b <= 2; ++b) {
    const std::vector<double> py = l.gather(&p(1, b)), qy = l.gather(&q(1, b));
    double s = 0.0;
    for (int i = 0; i < l.dim; ++i) s += py[i] * qy[i];
    // The absolute term covers products that nearly cancel, where a purely relative tolerance
    // would be too strict.
    EXPECT_NEAR(d(b), s, 1.0e-13 * std::abs(s) + 1.0e-14);
  }
}

TEST(zvscal, scales_real_and_imaginary_parts_in_place_or_not) {
  farray<cplx, 2> z(4, 2), out(4, 2);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 2; ++j) z(i, j) = cplx(i + j, i - j);
  // The factors have three entries for arrays of four rows, so the fourth row must be neither
  // scaled nor written.
  farray<double, 1> one(3), v(3);
  one.fill(1.0);
  v(1) = 2.0, v(2) = -1.0, v(3) = 0.5;
  out.fill(cplx(9.0, 9.0));
  zvscal(3, 2, one.view(), z.view(), out.view());
  for (int j = 1; j <= 2; ++j) {
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(out(i, j), z(i, j));
    EXPECT_EQ(out(4, j), cplx(9.0, 9.0));  // rows beyond n untouched
  }
  // Input and output are the same array here. The factors are powers of two up to sign, so the
  // results are exact: z(1, 2) = (3, -1) times 2 gives (6, -2).
  zvscal(3, 2, v.view(), z.view(), z.view());
  EXPECT_EQ(z(1, 2), cplx(6.0, -2.0));
  EXPECT_EQ(z(2, 1), cplx(-3.0, -1.0));
  EXPECT_EQ(z(3, 2), cplx(2.5, 0.5));
  EXPECT_EQ(z(4, 1), cplx(5.0, 3.0));
}

}  // namespace
