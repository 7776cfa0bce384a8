// Model eigenproblems for the band solvers: a dense Hermitian H with a kinetic-like growing
// diagonal and a small random coupling, an overlap S = I + a small positive part (or I), and
// the diagonal preconditioner of the solvers, all applied through the solvers' operator
// interface to blocks of bands. The plane waves (rows) are divided over the processes of the
// band group (MPI_COMM_WORLD here); the operators gather the columns, apply the whole
// matrix and keep their own rows.
//
// The Gamma-point model is a full sphere of 2n - 1 plane waves (G = 0, n - 1 vectors G and their
// -G) whose H and S map a vector with c(-G) = conj(c(G)) to another one: the solvers see the n
// coefficients of the half sphere, the reference the whole sphere.
#pragma once

#include <cblas.h>
#include <gtest/gtest.h>
#include <lapacke.h>
#include <mpi.h>

#include <algorithm>
#include <complex>
#include <random>
#include <vector>

#include "groundstate/hamiltonian/solver_operators.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_diag.hpp"
#include "tests/support/world.hpp"

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace model {

using cplx = std::complex<double>;

inline const bool blas_single_thread = [] {
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  return true;
}();

using ::world_rank;
using ::world_size;

// One band group holding every process; the diagonalization grid asked for nd processes.
inline void band_group_of_world() {
  static const bool done = [] {
    sorvane::mp_bands::mp_start_bands(1, std::nullopt, MPI_COMM_WORLD);
    return true;
  }();
  (void)done;
}
inline void use_diag_grid(int nd) {
  band_group_of_world();
  sorvane::mp_diag::mp_start_diag(nd, MPI_COMM_WORLD, 1, 0);
}

// Column-major dense matrix.
struct dense {
  int n = 0;
  std::vector<cplx> a;
  explicit dense(int order = 0) : n(order), a(static_cast<std::size_t>(order) * order) {}
  cplx& operator()(int i, int j) { return a[(i - 1) + static_cast<std::size_t>(j - 1) * n]; }
  cplx operator()(int i, int j) const { return a[(i - 1) + static_cast<std::size_t>(j - 1) * n]; }
};

// Hermitian: diagonal base + scale * i^(2/3), coupling of size `coupling`.
inline dense hamiltonian(int n, double coupling, unsigned seed, double base = -1.0) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  dense h(n);
  for (int j = 1; j <= n; ++j) {
    h(j, j) = base + 0.3 * std::pow(static_cast<double>(j), 2.0 / 3.0) + 0.05 * u(gen);
    for (int i = j + 1; i <= n; ++i) {
      h(i, j) = coupling * cplx(u(gen), u(gen));
      h(j, i) = std::conj(h(i, j));
    }
  }
  return h;
}

// I + amount * B B^H / n with B random: positive definite.
inline dense overlap(int n, double amount, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  dense b(n), s(n);
  for (auto& x : b.a) x = cplx(u(gen), u(gen));
  const cplx alpha = amount / n, zero = 0.0;
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, n, n, n, &alpha, b.a.data(), n,
              b.a.data(), n, &zero, s.a.data(), n);
  for (int j = 1; j <= n; ++j) {
    s(j, j) = s(j, j).real() + 1.0;
    for (int i = j + 1; i <= n; ++i) s(j, i) = std::conj(s(i, j));
  }
  return s;
}

inline dense identity(int n) {
  dense s(n);
  for (int i = 1; i <= n; ++i) s(i, i) = 1.0;
  return s;
}

// Lowest eigenvalues of (h, s) by LAPACK on the whole matrices.
inline std::vector<double> reference_eigenvalues(const dense& h, const dense& s) {
  // Slack after the matrices: some OpenBLAS kernels read a little past the last column.
  const std::size_t slack = 512;
  std::vector<cplx> hh(h.a.size() + slack), ss(s.a.size() + slack);
  std::copy(h.a.begin(), h.a.end(), hh.begin());
  std::copy(s.a.begin(), s.a.end(), ss.begin());
  std::vector<double> w(h.n + slack);
  const int info = LAPACKE_zhegv(
      LAPACK_COL_MAJOR, 1, 'N', 'U', h.n, reinterpret_cast<lapack_complex_double*>(hh.data()), h.n,
      reinterpret_cast<lapack_complex_double*>(ss.data()), h.n, w.data());
  if (info != 0) ADD_FAILURE() << "reference zhegv failed";
  w.resize(h.n);
  return w;
}

// This process's rows of n: [first, first + count - 1], the block layout.
struct row_slice {
  int first = 1, count = 0, max_count = 0;
  explicit row_slice(int n, int procs = world_size(), int rank = world_rank()) {
    const int q = n / procs, r = n % procs;
    count = rank < r ? q + 1 : q;
    first = rank < r ? rank * (q + 1) + 1 : r * (q + 1) + (rank - r) * q + 1;
    max_count = r > 0 ? q + 1 : q;
  }
};

// A general k point: npol blocks of npw_total plane waves, the whole matrices over the
// npol * npw_total coefficients (spinor block c, plane wave g at global index (c-1) npw_total + g).
struct kpoint_model {
  int npw_total = 0, npol = 1;
  dense h, s;
  row_slice rows;
  int npw = 0, npwx = 0;
  kpoint_model(dense hh, dense ss, int npol_, int pad = 3)
      : npw_total(hh.n / npol_), npol(npol_), h(std::move(hh)), s(std::move(ss)), rows(npw_total) {
    npw = rows.count;
    npwx = rows.max_count + pad;
  }
  int ld() const { return npwx * npol; }
  int global(int c, int i) const { return (c - 1) * npw_total + rows.first + i - 1; }

  // out(:, 1..m) = A psi(:, 1..m) on this process's rows; rows beyond npw stay zero.
  void apply(const dense& a, int m, const cplx* psi, cplx* out) const {
    const int n = a.n;
    std::vector<cplx> full(static_cast<std::size_t>(n) * m), res(full.size());
    for (int j = 0; j < m; ++j)
      for (int c = 1; c <= npol; ++c)
        for (int i = 1; i <= npw; ++i)
          full[global(c, i) - 1 + static_cast<std::size_t>(j) * n] =
              psi[(c - 1) * npwx + i - 1 + static_cast<std::size_t>(j) * ld()];
    MPI_Allreduce(MPI_IN_PLACE, full.data(), 2 * static_cast<int>(full.size()), MPI_DOUBLE, MPI_SUM,
                  sorvane::mp_bands::bgrp_comm);
    const cplx one = 1.0, zero = 0.0;
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, m, n, &one, a.a.data(), n,
                full.data(), n, &zero, res.data(), n);
    for (int j = 0; j < m; ++j) {
      cplx* o = out + static_cast<std::size_t>(j) * ld();
      std::fill(o, o + ld(), 0.0);
      for (int c = 1; c <= npol; ++c)
        for (int i = 1; i <= npw; ++i)
          o[(c - 1) * npwx + i - 1] = res[global(c, i) - 1 + static_cast<std::size_t>(j) * n];
    }
  }
  sorvane::band_operator h_psi() const {
    return [this](int lda, int n, int m, const cplx* psi, cplx* hpsi) {
      EXPECT_EQ(lda, npwx);
      EXPECT_EQ(n, npw);
      apply(h, m, psi, hpsi);
    };
  }
  sorvane::band_operator s_psi() const {
    return [this](int, int, int m, const cplx* psi, cplx* spsi) { apply(s, m, psi, spsi); };
  }
  sorvane::single_band_hs h_1psi() const {
    return [this](int, int, const cplx* psi, cplx* hpsi, cplx* spsi) {
      apply(h, 1, psi, hpsi);
      apply(s, 1, psi, spsi);
    };
  }
  sorvane::single_band_s s_1psi() const {
    return [this](int, int, const cplx* psi, cplx* spsi) { apply(s, 1, psi, spsi); };
  }
  // The smooth diagonal preconditioner of the Davidson solvers.
  sorvane::band_preconditioner g_psi() const {
    return [this](int lda, int n, int m, int np, cplx* psi, const double* e) {
      EXPECT_EQ(np, npol);
      for (int c = 1; c <= np; ++c)
        for (int k = 0; k < m; ++k)
          for (int i = 1; i <= n; ++i) {
            const int gi = global(c, i);
            const double x = h(gi, gi).real() - e[k] * s(gi, gi).real();
            const double d = ((x + 1.0) + std::sqrt((x - 1.0) * (x - 1.0) + 1.0)) * 0.5;
            psi[(c - 1) * lda + i - 1 + static_cast<std::size_t>(k) * lda * np] /= d;
          }
    };
  }
  // The CG preconditioner: 1 + the kinetic-like diagonal, positive everywhere.
  std::vector<double> precondition() const {
    std::vector<double> p(ld(), 1.0);
    for (int c = 1; c <= npol; ++c)
      for (int i = 1; i <= npw; ++i)
        p[(c - 1) * npwx + i - 1] = 1.0 + std::max(h(global(c, i), global(c, i)).real(), 0.0);
    return p;
  }
  // Random vectors (the same global vectors on every process layout), rows beyond npw zero.
  std::vector<cplx> random_vectors(int m, unsigned seed) const {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cplx> full(static_cast<std::size_t>(h.n) * m);
    for (auto& x : full) x = cplx(u(gen), u(gen));
    return local_rows(full, m);
  }
  std::vector<cplx> local_rows(const std::vector<cplx>& full, int m) const {
    std::vector<cplx> v(static_cast<std::size_t>(ld()) * m);
    for (int j = 0; j < m; ++j)
      for (int c = 1; c <= npol; ++c)
        for (int i = 1; i <= npw; ++i)
          v[(c - 1) * npwx + i - 1 + static_cast<std::size_t>(j) * ld()] =
              full[global(c, i) - 1 + static_cast<std::size_t>(j) * h.n];
    return v;
  }
  // The whole vectors from every process's rows.
  std::vector<cplx> gather(const cplx* v, int m) const {
    std::vector<cplx> full(static_cast<std::size_t>(h.n) * m);
    for (int j = 0; j < m; ++j)
      for (int c = 1; c <= npol; ++c)
        for (int i = 1; i <= npw; ++i)
          full[global(c, i) - 1 + static_cast<std::size_t>(j) * h.n] =
              v[(c - 1) * npwx + i - 1 + static_cast<std::size_t>(j) * ld()];
    MPI_Allreduce(MPI_IN_PLACE, full.data(), 2 * static_cast<int>(full.size()), MPI_DOUBLE, MPI_SUM,
                  MPI_COMM_WORLD);
    return full;
  }
};

// a^H A b for whole vectors of order a.n.
inline dense projected(const dense& a, const std::vector<cplx>& v, const std::vector<cplx>& w,
                       int m) {
  const int n = a.n;
  std::vector<cplx> aw(static_cast<std::size_t>(n) * m);
  const cplx one = 1.0, zero = 0.0;
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, m, n, &one, a.a.data(), n, w.data(), n,
              &zero, aw.data(), n);
  dense p(m);
  cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, m, m, n, &one, v.data(), n, aw.data(), n,
              &zero, p.a.data(), m);
  return p;
}

// The Gamma point: n coefficients of the half sphere (row 1 = G = 0), whole sphere of 2n - 1
// in the order G = 0, G_2..G_n, -G_2..-G_n.
struct gamma_model {
  int n = 0;
  dense p_h, q_h, p_s, q_s;  // half-sphere blocks: A c = P c + Q conj(c) (column 1 of Q unused)
  row_slice rows;
  int npw = 0, npwx = 0, gfirst = 1;

  // P Hermitian, Q complex symmetric with Q(G, 0) = Q(0, G) = P(G, 0).
  static void blocks(const dense& p, double coupling, unsigned seed, dense& q) {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int n = p.n;
    q = dense(n);
    for (int j = 1; j <= n; ++j)
      for (int i = j; i <= n; ++i) {
        q(i, j) = coupling * cplx(u(gen), u(gen));
        q(j, i) = q(i, j);
      }
    for (int g = 1; g <= n; ++g) {
      q(g, 1) = p(g, 1);
      q(1, g) = p(g, 1);
    }
    q(1, 1) = p(1, 1).real();
  }
  gamma_model(dense ph, dense ps, double coupling, unsigned seed, int pad = 2)
      : n(ph.n), p_h(std::move(ph)), p_s(std::move(ps)), rows(n) {
    p_h(1, 1) = p_h(1, 1).real();
    p_s(1, 1) = p_s(1, 1).real();
    blocks(p_h, coupling, seed, q_h);
    blocks(p_s, coupling * 0.1, seed + 1, q_s);
    npw = rows.count;
    npwx = rows.max_count + pad;
    gfirst = rows.first == 1 && npw > 0 ? 2 : 1;
  }
  int full_n() const { return 2 * n - 1; }
  int plus(int g) const { return g; }           // position of G_g (g >= 1) in the sphere
  int minus(int g) const { return n + g - 1; }  // position of -G_g (g >= 2)

  // The whole-sphere matrix of (P, Q).
  dense full(const dense& p, const dense& q) const {
    dense f(full_n());
    for (int g = 1; g <= n; ++g)
      for (int h = 1; h <= n; ++h) {
        f(plus(g), plus(h)) = p(g, h);
        if (h >= 2) f(plus(g), minus(h)) = q(g, h);
        if (g >= 2) f(minus(g), plus(h)) = std::conj(q(g, h));
        if (g >= 2 && h >= 2) f(minus(g), minus(h)) = std::conj(p(g, h));
      }
    return f;
  }
  dense full_h() const { return full(p_h, q_h); }
  dense full_s() const { return full(p_s, q_s); }

  // The whole sphere of half-sphere vectors.
  std::vector<cplx> sphere(const std::vector<cplx>& half, int m) const {
    std::vector<cplx> f(static_cast<std::size_t>(full_n()) * m);
    for (int j = 0; j < m; ++j) {
      const cplx* c = half.data() + static_cast<std::size_t>(j) * n;
      cplx* o = f.data() + static_cast<std::size_t>(j) * full_n();
      for (int g = 1; g <= n; ++g) o[plus(g) - 1] = c[g - 1];
      for (int g = 2; g <= n; ++g) o[minus(g) - 1] = std::conj(c[g - 1]);
    }
    return f;
  }
  std::vector<cplx> gather(const cplx* v, int m) const {
    std::vector<cplx> half(static_cast<std::size_t>(n) * m);
    for (int j = 0; j < m; ++j)
      for (int i = 1; i <= npw; ++i)
        half[rows.first + i - 2 + static_cast<std::size_t>(j) * n] =
            v[i - 1 + static_cast<std::size_t>(j) * npwx];
    MPI_Allreduce(MPI_IN_PLACE, half.data(), 2 * static_cast<int>(half.size()), MPI_DOUBLE, MPI_SUM,
                  MPI_COMM_WORLD);
    return half;
  }
  std::vector<cplx> local_rows(const std::vector<cplx>& half, int m) const {
    std::vector<cplx> v(static_cast<std::size_t>(npwx) * m);
    for (int j = 0; j < m; ++j)
      for (int i = 1; i <= npw; ++i)
        v[i - 1 + static_cast<std::size_t>(j) * npwx] =
            half[rows.first + i - 2 + static_cast<std::size_t>(j) * n];
    return v;
  }
  // Random real-in-real-space vectors: G = 0 coefficients real.
  std::vector<cplx> random_vectors(int m, unsigned seed) const {
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cplx> half(static_cast<std::size_t>(n) * m);
    for (auto& x : half) x = cplx(u(gen), u(gen));
    for (int j = 0; j < m; ++j) half[static_cast<std::size_t>(j) * n].imag(0.0);
    return local_rows(half, m);
  }
  void apply(const dense& p, const dense& q, int m, const cplx* psi, cplx* out) const {
    const std::vector<cplx> half = gather_band_group(psi, m);
    for (int j = 0; j < m; ++j) {
      const cplx* c = half.data() + static_cast<std::size_t>(j) * n;
      cplx* o = out + static_cast<std::size_t>(j) * npwx;
      std::fill(o, o + npwx, 0.0);
      for (int i = 1; i <= npw; ++i) {
        const int g = rows.first + i - 1;
        cplx sum = 0.0;
        for (int h = 1; h <= n; ++h) sum += p(g, h) * c[h - 1];
        for (int h = 2; h <= n; ++h) sum += q(g, h) * std::conj(c[h - 1]);
        o[i - 1] = sum;
      }
    }
  }
  std::vector<cplx> gather_band_group(const cplx* v, int m) const {
    std::vector<cplx> half(static_cast<std::size_t>(n) * m);
    for (int j = 0; j < m; ++j)
      for (int i = 1; i <= npw; ++i)
        half[rows.first + i - 2 + static_cast<std::size_t>(j) * n] =
            v[i - 1 + static_cast<std::size_t>(j) * npwx];
    MPI_Allreduce(MPI_IN_PLACE, half.data(), 2 * static_cast<int>(half.size()), MPI_DOUBLE, MPI_SUM,
                  sorvane::mp_bands::bgrp_comm);
    return half;
  }
  sorvane::band_operator h_psi() const {
    return [this](int, int, int m, const cplx* psi, cplx* hpsi) { apply(p_h, q_h, m, psi, hpsi); };
  }
  sorvane::band_operator s_psi() const {
    return [this](int, int, int m, const cplx* psi, cplx* spsi) { apply(p_s, q_s, m, psi, spsi); };
  }
  sorvane::single_band_hs h_1psi() const {
    return [this](int, int, const cplx* psi, cplx* hpsi, cplx* spsi) {
      apply(p_h, q_h, 1, psi, hpsi);
      apply(p_s, q_s, 1, psi, spsi);
    };
  }
  sorvane::single_band_s s_1psi() const {
    return [this](int, int, const cplx* psi, cplx* spsi) { apply(p_s, q_s, 1, psi, spsi); };
  }
  sorvane::band_preconditioner g_psi() const {
    return [this](int lda, int nn, int m, int np, cplx* psi, const double* e) {
      EXPECT_EQ(np, 1);
      for (int k = 0; k < m; ++k)
        for (int i = 1; i <= nn; ++i) {
          const int g = rows.first + i - 1;
          const double x = p_h(g, g).real() - e[k] * p_s(g, g).real();
          const double d = ((x + 1.0) + std::sqrt((x - 1.0) * (x - 1.0) + 1.0)) * 0.5;
          psi[i - 1 + static_cast<std::size_t>(k) * lda] /= d;
        }
    };
  }
  std::vector<double> precondition() const {
    std::vector<double> pr(npwx, 1.0);
    for (int i = 1; i <= npw; ++i) {
      const int g = rows.first + i - 1;
      pr[i - 1] = 1.0 + std::max(p_h(g, g).real(), 0.0);
    }
    return pr;
  }
};

}  // namespace model
