// The head program's Lanczos chains at one k point on a dense complex Hermitian model of 14
// plane waves, the rows spread over the processes (1 and 3), against direct linear algebra:
//   - at full chain length, sum_n omat(n, j) b(n) from the tridiagonal solve equals
//     <d_j|(H - e + i w)^-1|psi> by LU inversion of the whole matrix (1e-8), for a table of
//     frequencies, band energies and scissor shifts (H then corrected by the scissor terms);
//   - below full length the chain reproduces the Krylov moments <d_j|H^m|psi>, m < nsteps;
//   - the shortest chain (nsteps 2): d, f, omat and the two basis vectors against their
//     definitions, no third vector;
//   - a start vector inside a three-dimensional invariant subspace ends its chain after three
//     steps (zero vectors and coefficients after), and the resolvent is still exact;
//   - a zero start vector gives a zero chain, whose unshifted tridiagonal solve reports failure;
//   - the scissor terms against P_v built from the whole vectors.
#include <gtest/gtest.h>
#include <lapacke.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "gw/head/head_lanczos.hpp"
#include "gw/head/head_wings.hpp"
#include "linalg/lapack_aux.hpp"
#include "numeric/constants.hpp"
#include "platform/farray.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::head;

namespace {

constexpr int N = 14;
using cvec = std::vector<cplx>;

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size() {
  int s = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

// A Hermitian matrix with a spread spectrum, its eigenvectors, and the rows of this process.
struct model {
  std::vector<cplx> h;  // N x N, column major
  std::vector<double> eig;
  std::vector<cplx> vec;  // eigenvectors, columns, ascending
  int first = 0, count = 0;
  std::vector<int> counts, offsets;
  model() {
    std::mt19937 gen(77);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    h.assign(N * N, cplx{});
    for (int a = 0; a < N; ++a)
      for (int b = 0; b <= a; ++b) {
        const cplx x = a == b ? cplx(0.5 * a + 0.3 * u(gen), 0.0) : 0.2 * cplx(u(gen), u(gen));
        h[a + b * N] = x;
        h[b + a * N] = std::conj(x);
      }
    vec = h;
    eig.assign(N, 0.0);
    std::vector<double> w(N);
    EXPECT_EQ(lapack::zheev('V', 'U', N, vec.data(), N, w.data()), 0);
    for (int i = 0; i < N; ++i) eig[i] = w[i];
    const int p = size(), r = rank();
    for (int q = 0; q < p; ++q) {
      const int c = N / p + (q < N % p ? 1 : 0);
      offsets.push_back(counts.empty() ? 0 : offsets.back() + counts.back());
      counts.push_back(c);
    }
    first = offsets[r], count = counts[r];
  }
  cvec whole(fview<const cplx, 2> x, int col) const {
    cvec all(N);
    MPI_Allgatherv(&x(1, col), count, MPI_C_DOUBLE_COMPLEX, all.data(), counts.data(),
                   offsets.data(), MPI_C_DOUBLE_COMPLEX, MPI_COMM_WORLD);
    return all;
  }
  head_operator op() const {
    return [this](int, int n, int m, fview<const cplx, 2> x, fview<cplx, 2> hx) {
      for (int j = 1; j <= m; ++j) {
        const cvec all = whole(x, j);
        for (int r = 1; r <= n; ++r) {
          cplx s{};
          for (int c = 0; c < N; ++c) s += h[(first + r - 1) + c * N] * all[c];
          hx(r, j) = s;
        }
      }
    };
  }
  // The first nocc eigenvectors, this process's rows.
  farray<cplx, 2> bands(int nocc) const {
    farray<cplx, 2> e(std::max(count, 1), nocc);
    for (int b = 1; b <= nocc; ++b)
      for (int r = 1; r <= count; ++r) e(r, b) = vec[(first + r - 1) + (b - 1) * N];
    return e;
  }
};

cvec random_whole(unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  cvec v(N);
  for (auto& x : v) x = cplx(u(gen), u(gen));
  return v;
}

cplx dot(const cvec& a, const cvec& b) {
  cplx s{};
  for (int i = 0; i < N; ++i) s += std::conj(a[i]) * b[i];
  return s;
}

cvec matvec(const std::vector<cplx>& m, const cvec& x) {
  cvec y(N);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) y[r] += m[r + c * N] * x[c];
  return y;
}

// The operator the chains see: H, or H + s_c + (s_v - s_c) P_v with the scissor.
std::vector<cplx> effective(const model& md, int nocc, bool scissor, const double sc[2]) {
  std::vector<cplx> m = md.h;
  if (!scissor) return m;
  const double sv = sc[0] / rytoev, s_c = sc[1] / rytoev;
  for (int i = 0; i < N; ++i) m[i + i * N] += s_c;
  for (int b = 0; b < nocc; ++b)
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c)
        m[r + c * N] += (sv - s_c) * md.vec[r + b * N] * std::conj(md.vec[c + b * N]);
  return m;
}

// <d|(M + z)^-1|psi> by LU of the whole matrix.
cplx direct(std::vector<cplx> m, cplx z, const cvec& d, const cvec& psi) {
  for (int i = 0; i < N; ++i) m[i + i * N] += z;
  cvec x = psi;
  std::vector<lapack_int> piv(N);
  const lapack_int info =
      LAPACKE_zgesv(LAPACK_COL_MAJOR, N, 1, reinterpret_cast<lapack_complex_double*>(m.data()), N,
                    piv.data(), reinterpret_cast<lapack_complex_double*>(x.data()), N);
  EXPECT_EQ(info, 0);
  return dot(d, x);
}

// The chains of nb = 2 bands, every band with its own start and directions (whole vectors).
struct chain_run {
  int nsteps;
  farray<cplx, 2> d, f, psi;
  farray<cplx, 3> omat, dirs, basis;
  chain_run(const model& md, const head_operator& h, int nsteps_, const std::vector<cvec>& starts,
            const std::vector<std::array<cvec, 3>>& directions)
      : nsteps(nsteps_) {
    const int nb = static_cast<int>(starts.size());
    const int lda = std::max(md.count, 1);
    d = farray<cplx, 2>(nsteps, nb), f = farray<cplx, 2>(nsteps, nb);
    psi = farray<cplx, 2>(lda, nb);
    omat = farray<cplx, 3>(nsteps, 3, nb), dirs = farray<cplx, 3>(lda, nb, 3);
    basis = farray<cplx, 3>(lda, nsteps, nb);
    psi.fill(cplx{}), dirs.fill(cplx{});
    for (int v = 1; v <= nb; ++v)
      for (int r = 1; r <= md.count; ++r) {
        psi(r, v) = starts[v - 1][md.first + r - 1];
        for (int i = 1; i <= 3; ++i) dirs(r, v, i) = directions[v - 1][i - 1][md.first + r - 1];
      }
    lanczos_chains_k(h, MPI_COMM_WORLD, md.count, nb, nsteps, psi.view(), d.view(), f.view(),
                     omat.view(), dirs.view(), basis.view(), false);
  }
  // sum_n omat(n, j, v) b(n) for the shift z.
  cplx resolvent(int v, int j, cplx z, double norm) {
    std::vector<cplx> b(nsteps);
    EXPECT_EQ(chain_resolvent(nsteps, &d(1, v), &f(1, v), z, norm, b.data()), 0);
    cplx s{};
    for (int n = 1; n <= nsteps; ++n) s += omat(n, j, v) * b[n - 1];
    return s;
  }
};

struct resolvent_case {
  const char* name;
  bool scissor;
  double sc[2];  // eV
  double e;      // band energy
  double w;      // imaginary frequency
};

}  // namespace

TEST(head_lanczos_dense, full_chain_resolvent_against_inversion) {
  const model md;
  const int nocc = 4;
  const resolvent_case cases[] = {
      {"plain, static", false, {0, 0}, -1.0, 0.0},
      {"plain, w = 0.7", false, {0, 0}, -1.0, 0.7},
      {"plain, w = 25", false, {0, 0}, -0.5, 25.0},
      {"inside the spectrum, w = 0.3", false, {0, 0}, 2.6, 0.3},
      {"scissor -1, +2 eV, static", true, {-1.0, 2.0}, -1.0, 0.0},
      {"scissor +3, 0.5 eV, w = 1.1", true, {3.0, 0.5}, -0.8, 1.1},
      {"scissor set but zero", true, {0.0, 0.0}, -1.0, 0.4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const farray<cplx, 2> ev = md.bands(nocc);
    head_operator h = md.op();
    if (c.scissor) {
      const auto base = md.op();
      h = [&, base](int lda, int n, int m, fview<const cplx, 2> x, fview<cplx, 2> hx) {
        base(lda, n, m, x, hx);
        h_psi_scissor_k(nocc, fview<const cplx, 2>(ev.data(), ev.extent(1), nocc), MPI_COMM_WORLD,
                        c.sc, lda, n, m, x, hx);
      };
    }
    std::vector<cvec> starts{random_whole(1), random_whole(2)};
    std::vector<std::array<cvec, 3>> dirs(2);
    for (int v = 0; v < 2; ++v) dirs[v] = {random_whole(10 + v), starts[v], random_whole(20 + v)};
    chain_run run(md, h, N, starts, dirs);
    const auto m = effective(md, nocc, c.scissor, c.sc);
    const double sv = c.scissor ? c.sc[0] / rytoev : 0.0;
    const cplx z(-c.e - sv, c.w);
    for (int v = 1; v <= 2; ++v) {
      const double norm = std::sqrt(dot(starts[v - 1], starts[v - 1]).real());
      EXPECT_NEAR(run.omat(1, 2, v).real(), norm, 1e-12);
      for (int j = 1; j <= 3; ++j) {
        const cplx want = direct(m, z, dirs[v - 1][j - 1], starts[v - 1]);
        const cplx got = run.resolvent(v, j, z, run.omat(1, 2, v).real());
        EXPECT_NEAR(std::abs(got - want), 0.0, 1e-8 * std::max(1.0, std::abs(want)))
            << "band " << v << " direction " << j << ": " << got << " against " << want;
      }
    }
  }
}

TEST(head_lanczos_dense, krylov_moments_below_full_length) {
  const model md;
  const int nsteps = 6;
  std::vector<cvec> starts{random_whole(3)};
  std::vector<std::array<cvec, 3>> dirs{{random_whole(4), random_whole(5), starts[0]}};
  chain_run run(md, md.op(), nsteps, starts, dirs);
  // T of the chain.
  std::vector<cplx> T(nsteps * nsteps);
  for (int n = 0; n < nsteps; ++n) {
    T[n + n * nsteps] = run.d(n + 1, 1);
    if (n + 1 < nsteps) {
      T[(n + 1) + n * nsteps] = run.f(n + 1, 1);
      T[n + (n + 1) * nsteps] = std::conj(run.f(n + 1, 1));
    }
  }
  const double norm = std::sqrt(dot(starts[0], starts[0]).real());
  std::vector<cplx> e(nsteps, cplx{});  // T^m e_1
  e[0] = 1.0;
  cvec hm = starts[0];
  for (int m = 0; m < nsteps; ++m) {
    for (int j = 1; j <= 3; ++j) {
      cplx s{};
      for (int n = 0; n < nsteps; ++n) s += run.omat(n + 1, j, 1) * e[n];
      s *= norm;
      const cplx want = dot(dirs[0][j - 1], hm);
      EXPECT_NEAR(std::abs(s - want), 0.0, 1e-9 * std::max(1.0, std::abs(want)))
          << "m " << m << " direction " << j;
    }
    std::vector<cplx> next(nsteps, cplx{});
    for (int r = 0; r < nsteps; ++r)
      for (int c = 0; c < nsteps; ++c) next[r] += T[r + c * nsteps] * e[c];
    e = next;
    hm = matvec(md.h, hm);
  }
  // The diagonal is real and the basis orthonormal.
  for (int n = 1; n <= nsteps; ++n)
    EXPECT_EQ(run.d(n, 1).imag(), n == 1 ? run.d(1, 1).imag() : 0.0);
  for (int a = 1; a <= nsteps; ++a)
    for (int b = 1; b <= nsteps; ++b) {
      cplx s{};
      for (int r = 1; r <= md.count; ++r) s += std::conj(run.basis(r, a, 1)) * run.basis(r, b, 1);
      MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_C_DOUBLE_COMPLEX, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_NEAR(std::abs(s - (a == b ? 1.0 : 0.0)), 0.0, 1e-10) << a << "," << b;
    }
}

TEST(head_lanczos_dense, shortest_chain) {
  const model md;
  std::vector<cvec> starts{random_whole(6)};
  std::vector<std::array<cvec, 3>> dirs{{random_whole(7), random_whole(8), random_whole(9)}};
  chain_run run(md, md.op(), 2, starts, dirs);
  const double norm = std::sqrt(dot(starts[0], starts[0]).real());
  cvec q1 = starts[0];
  for (auto& x : q1) x /= norm;
  const cvec h1 = matvec(md.h, q1);
  cvec r = h1;
  const cplx a = dot(q1, h1);
  for (int i = 0; i < N; ++i) r[i] -= a * q1[i];
  const double beta = std::sqrt(dot(r, r).real());
  cvec q2 = r;
  for (auto& x : q2) x /= beta;
  EXPECT_NEAR(std::abs(run.d(1, 1) - a), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(run.f(1, 1) - dot(q2, h1)), 0.0, 1e-12);
  EXPECT_NEAR(run.f(1, 1).real(), beta, 1e-12);
  EXPECT_NEAR(std::abs(run.d(2, 1) - dot(q2, matvec(md.h, q2)).real()), 0.0, 1e-12);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NEAR(std::abs(run.omat(1, i, 1) - dot(dirs[0][i - 1], q1)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(run.omat(2, i, 1) - dot(dirs[0][i - 1], q2)), 0.0, 1e-12);
  }
  for (int rr = 1; rr <= md.count; ++rr) {
    EXPECT_NEAR(std::abs(run.basis(rr, 1, 1) - q1[md.first + rr - 1]), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(run.basis(rr, 2, 1) - q2[md.first + rr - 1]), 0.0, 1e-12);
  }
  // Fewer than two steps are refused.
  farray<cplx, 2> d1(1, 1), f1(1, 1), p(std::max(md.count, 1), 1);
  farray<cplx, 3> o1(1, 3, 1), dr(std::max(md.count, 1), 1, 3), b1(std::max(md.count, 1), 1, 1);
  const auto stop = stop_of([&] {
    lanczos_chains_k(md.op(), MPI_COMM_WORLD, md.count, 1, 1, p.view(), d1.view(), f1.view(),
                     o1.view(), dr.view(), b1.view(), false);
  });
  EXPECT_NE(stop.message.find("at least two steps"), std::string::npos) << stop.message;
}

TEST(head_lanczos_dense, invariant_subspace_and_zero_start) {
  const model md;
  // psi in the span of eigenvectors 2, 5 and 9.
  cvec psi(N, cplx{});
  const int picks[] = {1, 4, 8};
  const cplx coef[] = {{0.6, 0.1}, {-0.3, 0.5}, {0.2, -0.4}};
  for (int k = 0; k < 3; ++k)
    for (int r = 0; r < N; ++r) psi[r] += coef[k] * md.vec[r + picks[k] * N];
  std::vector<cvec> starts{psi, cvec(N, cplx{})};
  std::vector<std::array<cvec, 3>> dirs{{random_whole(11), psi, random_whole(12)},
                                        {random_whole(13), random_whole(14), random_whole(15)}};
  const int nsteps = 8;
  chain_run run(md, md.op(), nsteps, starts, dirs);
  for (int n = 4; n <= nsteps; ++n) {
    EXPECT_EQ(run.d(n, 1), cplx{}) << n;
    for (int r = 1; r <= md.count; ++r) EXPECT_EQ(run.basis(r, n, 1), cplx{}) << n;
  }
  EXPECT_NEAR(std::abs(run.f(3, 1)), 0.0, 1e-9);
  const double norm = std::sqrt(dot(psi, psi).real());
  for (const double w : {0.0, 0.9}) {
    const cplx z(1.3, w);
    for (int j = 1; j <= 3; ++j) {
      const cplx want = direct(md.h, z, dirs[0][j - 1], psi);
      EXPECT_NEAR(std::abs(run.resolvent(1, j, z, norm) - want), 0.0, 1e-9) << j;
    }
  }
  // The zero start: every coefficient and vector zero, a zero response.
  for (int n = 1; n <= nsteps; ++n) {
    EXPECT_EQ(run.d(n, 2), cplx{});
    EXPECT_EQ(run.f(n, 2), cplx{});
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(run.omat(n, i, 2), cplx{});
  }
  EXPECT_EQ(run.resolvent(2, 1, cplx(1.0, 0.2), 0.0), cplx{});
  // Its tridiagonal matrix is zero: without a shift the system is singular, and the solve says so
  // (solve_head then stops every process together).
  std::vector<cplx> b(nsteps);
  EXPECT_NE(chain_resolvent(nsteps, &run.d(1, 2), &run.f(1, 2), cplx{}, 1.0, b.data()), 0);
}

TEST(head_lanczos_dense, scissor_terms_against_projector) {
  const model md;
  const int nocc = 3;
  const farray<cplx, 2> ev = md.bands(nocc);
  const double cases[][2] = {{-1.0, 2.0}, {0.0, 1.5}, {2.5, 0.0}};
  for (const auto& sc : cases) {
    const auto m = effective(md, nocc, true, sc);
    const cvec x = random_whole(30);
    farray<cplx, 2> xl(std::max(md.count, 1), 1), hx(std::max(md.count, 1), 1);
    for (int r = 1; r <= md.count; ++r) xl(r, 1) = x[md.first + r - 1];
    md.op()(md.count, md.count, 1, xl.view(), hx.view());
    h_psi_scissor_k(nocc, fview<const cplx, 2>(ev.data(), ev.extent(1), nocc), MPI_COMM_WORLD, sc,
                    md.count, md.count, 1, xl.view(), hx.view());
    const cvec want = matvec(m, x);
    for (int r = 1; r <= md.count; ++r)
      EXPECT_NEAR(std::abs(hx(r, 1) - want[md.first + r - 1]), 0.0, 1e-12) << sc[0] << " " << sc[1];
  }
}
