// The dense conjugate-gradient eigensolver of the GW preparation on 1, 3 and 4 processes, on
// seeded positive semi-definite matrices Q diag(lambda) Q^T (Q orthogonal from Gram-Schmidt of
// seeded vectors, the leading eigenvalues apart, the rest in [0, 1)), one table of orders; the
// small orders leave one process without a column on 3 and 4 processes:
//   - e(k) is minus the k-th largest eigenvalue of LAPACK dsyev to 1e-8, the vectors orthonormal
//     and eigenvectors of the matrix, the same on every process;
//   - the whole matrix (l_para false) and the column blocks (l_para true) agree, and so does the
//     operator seam bound to the dense matrix; the start does not depend on the generators of
//     the other processes;
//   - eig_cutoff above |e(1)| stops at found_state 1, eig_cutoff 0 runs to max_state.
// The plane-wave solvers: o_rinitcgg then o_rcgdiagg on a dense symmetric operator of the real
// functions find its lowest eigenvalues, with a real G = 0 coefficient; with maxter 1 converged
// vectors are all counted in notconv and avg_iter is 2.
#include <gtest/gtest.h>
#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "gw/kernels/diago_cg.hpp"
#include "numeric/random_numbers.hpp"
#include "runtime/mp_bands.hpp"
#include "tests/gw/gwprep_fixture.hpp"

using namespace sorvane;
using namespace gwprep;

namespace {

struct dense {
  int n = 0;
  std::vector<double> a;  // column-major n x n
  double operator()(int i, int j) const { return a[(i - 1) + static_cast<std::size_t>(j - 1) * n]; }
};

// Q diag(lambda) Q^T with the given leading eigenvalues, the others in [0, 1).
dense psd(int n, const std::vector<double>& leading, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), low(0.0, 0.9);
  std::vector<std::vector<double>> q(n, std::vector<double>(n));
  for (auto& v : q)
    for (double& x : v) x = u(gen);
  for (int k = 0; k < n; ++k)
    for (int pass = 0; pass < 2; ++pass) {
      for (int j = 0; j < k; ++j) {
        double p = 0.0;
        for (int i = 0; i < n; ++i) p += q[j][i] * q[k][i];
        for (int i = 0; i < n; ++i) q[k][i] -= p * q[j][i];
      }
      double nrm = 0.0;
      for (double x : q[k]) nrm += x * x;
      for (double& x : q[k]) x /= std::sqrt(nrm);
    }
  std::vector<double> lambda(n);
  for (int k = 0; k < n; ++k) lambda[k] = k < int(leading.size()) ? leading[k] : low(gen);
  dense m{n, std::vector<double>(static_cast<std::size_t>(n) * n, 0.0)};
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        m.a[i + static_cast<std::size_t>(j) * n] += lambda[k] * q[k][i] * q[k][j];
  return m;
}

// Eigenvalues (descending) and eigenvectors of LAPACK dsyev.
void lapack_eigen(const dense& m, std::vector<double>& w, std::vector<double>& z) {
  int n = m.n, lwork = 64 * n, info = 0;
  z.assign(m.a.begin(), m.a.end());
  z.resize(z.size() + n);
  w.assign(n, 0.0);
  std::vector<double> work(lwork);
  const char jobz = 'V', uplo = 'U';
  LAPACK_dsyev(&jobz, &uplo, &n, z.data(), &n, w.data(), work.data(), &lwork, &info);
  ASSERT_EQ(info, 0);
}

double max_over_ranks(double v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return v;
}

// The worst departures of (e, ovec) from the reference for the first k states: eigenvalues,
// |<v|u>| from 1, the orthonormality, the residual |A v + e v|, and from rank 0's values.
struct check {
  double value = 0, vector = 0, ortho = 0, residual = 0, spread = 0;
};
check judge(const dense& m, const std::vector<double>& w, const std::vector<double>& z, int k,
            const farray<double, 1>& e, const farray<double, 2>& v) {
  const int n = m.n;
  check c;
  for (int s = 1; s <= k; ++s) {
    c.value = std::max(c.value, std::abs(e(s) + w[n - s]));
    double p = 0.0;
    for (int i = 1; i <= n; ++i) p += v(i, s) * z[(i - 1) + static_cast<std::size_t>(n - s) * n];
    c.vector = std::max(c.vector, 1.0 - std::abs(p));
    for (int t = 1; t <= k; ++t) {
      double o = 0.0;
      for (int i = 1; i <= n; ++i) o += v(i, s) * v(i, t);
      c.ortho = std::max(c.ortho, std::abs(o - (s == t ? 1.0 : 0.0)));
    }
    for (int i = 1; i <= n; ++i) {
      double r = e(s) * v(i, s);
      for (int j = 1; j <= n; ++j) r += m(i, j) * v(j, s);
      c.residual = std::max(c.residual, std::abs(r));
    }
  }
  std::vector<double> root(v.begin(), v.end());
  MPI_Bcast(root.data(), static_cast<int>(root.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  for (std::size_t i = 0; i < root.size(); ++i)
    c.spread = std::max(c.spread, std::abs(root[i] - v.data()[i]));
  c.spread = max_over_ranks(c.spread);
  return c;
}

}  // namespace

TEST(GwprepDiagoCg, LargestEigenpairsTable) {
  mp_bands::bgrp_comm = MPI_COMM_WORLD;
  struct row {
    int n, max_state;
    std::vector<double> leading;
  };
  const row table[] = {
      {80, 6, {10.0, 8.0, 6.5, 5.0, 4.0, 3.0}},
      {9, 3, {5.0, 3.0, 2.0}},  // 4 processes: the last holds no column
      {4, 2, {3.0, 2.0}},       // 3 processes: the last holds no column
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.n);
    const dense m = psd(r.n, r.leading, 17 + r.n);
    std::vector<double> w, z;
    lapack_eigen(m, w, z);
    const int p = size(), me = rank();
    const int l_blk = (r.n + p - 1) / p, first = me * l_blk + 1,
              last = std::min(first + l_blk - 1, r.n);
    const int cols = std::max(last - first + 1, 0);
    farray<double, 2> whole(r.n, r.n), block(r.n, std::max(cols, 1));
    for (int j = 1; j <= r.n; ++j)
      for (int i = 1; i <= r.n; ++i) whole(i, j) = m(i, j);
    for (int j = 1; j <= cols; ++j)
      for (int i = 1; i <= r.n; ++i) block(i, j) = m(i, first + j - 1);
    farray<double, 1> e1(r.max_state), e2(r.max_state), e3(r.max_state);
    farray<double, 2> v1(r.n, r.max_state), v2(r.n, r.max_state), v3(r.n, r.max_state);
    int found1 = 0, found2 = 0, found3 = 0;
    random_numbers::randy(4711);
    wannier_gw::diago_cg(r.n, whole.view(), 300, r.max_state, e1.view(), v1.view(), 0.0, 1e-13,
                         found1, false);
    // Every process's own generator in another state: the start drawn on the root is shared.
    random_numbers::randy(4711 + 13 * me);
    wannier_gw::diago_cg(r.n, block.view(), 300, r.max_state, e2.view(), v2.view(), 0.0, 1e-13,
                         found2, true);
    // The seam bound to minus the dense matrix, applied whole on every process.
    random_numbers::randy(4711);
    wannier_gw::diago_cg_operator(
        r.n,
        [&](const double* x, double* y) {
          for (int i = 1; i <= r.n; ++i) {
            y[i - 1] = 0.0;
            for (int j = 1; j <= r.n; ++j) y[i - 1] -= m(i, j) * x[j - 1];
          }
        },
        300, r.max_state, e3.view(), v3.view(), 0.0, 1e-13, found3);
    EXPECT_EQ(found1, r.max_state);
    EXPECT_EQ(found2, r.max_state);
    EXPECT_EQ(found3, r.max_state);
    for (const auto* pair : {&v1, &v2, &v3}) {
      const farray<double, 1>& e = pair == &v1 ? e1 : pair == &v2 ? e2 : e3;
      const check c = judge(m, w, z, r.max_state, e, *pair);
      EXPECT_LT(c.value, 1e-8);
      EXPECT_LT(c.vector, 1e-8);
      EXPECT_LT(c.ortho, 1e-8);
      EXPECT_LT(c.residual,
                1e-4);  // the stop is on the eigenvalue change: vectors to its square root
      EXPECT_EQ(c.spread, 0.0);
    }
    for (int s = 1; s <= r.max_state; ++s) {
      EXPECT_NEAR(e1(s), e2(s), 1e-9);
      EXPECT_NEAR(e1(s), e3(s), 1e-9);
    }
    // A cutoff above |e(1)| stops at the first vector.
    int found = 0;
    wannier_gw::diago_cg(r.n, block.view(), 300, r.max_state, e2.view(), v2.view(),
                         std::abs(e1(1)) + 1.0, 1e-13, found, true);
    EXPECT_EQ(found, 1);
  }
}

TEST(GwprepDiagoCg, PlaneWaveSolversFindTheLowestEigenpairs) {
  mp_bands::bgrp_comm = MPI_COMM_WORLD;
  // The operator of the real functions on 23 coefficients: O x = sum_k mu_k f_k <f_k|x> with
  // f_k orthonormal, mu = 1 .. 23 scaled; its lowest eigenvalues are the smallest mu.
  constexpr int n_g = 23, nbnd = 3, nstart = 6;
  const std::vector<int> mine = deal(n_g);
  const int npw = static_cast<int>(mine.size()), npwx = npw + 2;
  set_basis(mine, npwx);
  std::mt19937 gen(3);
  std::vector<vec> f;
  for (int k = 0; k < 2 * n_g - 1; ++k) f.push_back(random_vector(n_g, gen));
  // 2 n_g - 1 real degrees of freedom; the first 2 n_g - 1 seeded vectors span them.
  f = orthonormal(f);
  std::vector<double> mu(f.size());
  for (std::size_t k = 0; k < mu.size(); ++k) mu[k] = 0.5 + 0.75 * double((k * 7) % mu.size());
  auto op = [&](fview<const cplx, 1> psi, fview<cplx, 1> opsi, double) {
    const vec x = gather(psi.data(), mine, n_g);
    vec y(n_g);
    for (std::size_t k = 0; k < f.size(); ++k) axpy(mu[k] * ref_dot(f[k], x), f[k], y);
    const vec s = slice(y, mine);
    for (int i = 1; i <= npwx; ++i) opsi(i) = i <= npw ? s[i - 1] : cplx{};
  };
  farray<cplx, 2> psi(npwx, nstart);
  for (int j = 1; j <= nstart; ++j) {
    const vec s = slice(random_vector(n_g, gen), mine);
    for (int i = 1; i <= npw; ++i) psi(i, j) = s[i - 1];
  }
  farray<double, 1> e(nstart), pre(npwx);
  wannier_gw::o_rinitcgg(npwx, npw, nstart, nbnd, psi.view(), psi.view(), e.view(), op, 1e-6);
  int notconv = 1, rounds = 0;
  double avg = 0.0;
  while (notconv > 0 && rounds++ < 20)
    wannier_gw::o_rcgdiagg(npwx, npw, nbnd, psi.view(), e.view(), pre.view(), 1e-13, 100, true,
                           notconv, avg, op);
  EXPECT_EQ(notconv, 0);
  std::vector<double> sorted = mu;
  std::sort(sorted.begin(), sorted.end());
  for (int k = 1; k <= nbnd; ++k) EXPECT_NEAR(e(k), sorted[k - 1], 1e-8) << k;
  // Converged vectors with maxter 1: each stops in its first iteration and is still counted.
  wannier_gw::o_rcgdiagg(npwx, npw, nbnd, psi.view(), e.view(), pre.view(), 1e-6, 1, false, notconv,
                         avg, op);
  EXPECT_EQ(notconv, nbnd);
  EXPECT_EQ(avg, 2.0);
  for (int k = 1; k <= nbnd; ++k) {
    const vec v = gather(psi.column(k).data(), mine, n_g);
    EXPECT_NEAR(v[0].imag(), 0.0, 1e-15);
    EXPECT_NEAR(ref_dot(v, v), 1.0, 1e-10);
  }
}
