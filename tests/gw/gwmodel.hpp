// The exact model of gwmodel: N states with energies eps and a random orthogonal U, an SPD Coulomb
// matrix V on a few basis vectors, random products <P|ij> of states with the basis, and the
// Lanczos chains of H = diag(eps) tridiagonalised exactly (so complete) from the t vectors.
// Every file derived from these (Wannier overlaps, exchange energies, per-state Lanczos bases,
// chains) is consistent with them, so a Lanczos result on the files equals its direct sum over
// states. write_model writes every prepared layout quasiel reads; the model arrays are the truth
// the readers are checked against.
#pragma once

#include <cmath>
#include <complex>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gw/head/head_files.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"

namespace gwmodel {

using sorvane::farray;
using cplx = std::complex<double>;
namespace fu = sorvane::file_units;

// Lanczos of diag(eps) from the start vector q1: Q (n, steps), a (steps), b (steps; b(k) couples
// vectors k and k+1, the last one the residual norm).
struct chain {
  farray<double, 2> q;
  std::vector<double> a, b;
};

inline chain lanczos_diag(const std::vector<double>& eps, std::vector<double> v) {
  const int n = static_cast<int>(eps.size());
  chain c;
  c.q = farray<double, 2>(n, n);
  double nv = 0;
  for (double x : v) nv += x * x;
  for (double& x : v) x /= std::sqrt(nv);
  std::vector<double> prev(n, 0.0);
  double beta = 0;
  for (int k = 1; k <= n; ++k) {
    for (int i = 1; i <= n; ++i) c.q(i, k) = v[i - 1];
    std::vector<double> w(n);
    for (int i = 0; i < n; ++i) w[i] = eps[i] * v[i] - beta * prev[i];
    double alpha = 0;
    for (int i = 0; i < n; ++i) alpha += w[i] * v[i];
    for (int i = 0; i < n; ++i) w[i] -= alpha * v[i];
    // full reorthogonalization keeps the exact chain exact in floating point
    for (int j = 1; j <= k; ++j) {
      double d = 0;
      for (int i = 1; i <= n; ++i) d += w[i - 1] * c.q(i, j);
      for (int i = 1; i <= n; ++i) w[i - 1] -= d * c.q(i, j);
    }
    beta = 0;
    for (double x : w) beta += x * x;
    beta = std::sqrt(beta);
    c.a.push_back(alpha);
    c.b.push_back(beta);
    prev = v;
    if (k < n)
      for (int i = 0; i < n; ++i) v[i] = w[i] / beta;
  }
  return c;
}

struct model {
  // numt: the polarizability t vectors, one per conduction state; numt_s: the self-energy t
  // vectors, one per state; numl: the vectors of every per-state Lanczos basis.
  int nspin = 1, nums = 6, nums_occ = 3, numpw = 8, numl = 7, numt = 3, numt_s = 6, nfreq = 4;
  double omega = 20.0;
  std::vector<std::vector<double>> eps, exc, eh, ex;  // [spin][state]
  std::vector<farray<double, 2>> u;                   // [spin] (nums, nums) orthogonal, blocks
  std::vector<farray<double, 2>> ex_off;              // [spin] (nums, nums)
  farray<double, 2> v, on, exc_off;                   // (numpw, numpw), exc_off (nums, nums)
  farray<double, 3> prods;                            // <P|ij> of the states (numpw, nums, nums)
  farray<double, 2> wov;                  // <P|ab> of Wannier pairs a <= b (pairs, numpw)
  farray<double, 2> xp, xs;               // t vectors on the states (numt, numt), (numt_s, nums)
  std::vector<farray<double, 2>> hp, hs;  // [spin] H on the t vectors
  std::vector<std::vector<farray<double, 2>>> vt, tt;    // [spin][Wannier valence] pola bases
  std::vector<std::vector<farray<double, 2>>> svt, stt;  // [spin][state] self-energy bases
  std::vector<std::vector<chain>> pchains, schains;      // [spin][t] complete chains
  std::vector<double> freqs, gzero;
  farray<double, 2> head;   // (nfreq+1, 3)
  farray<double, 3> wing;   // (numpw, nfreq+1, 3)
  farray<double, 2> cmat;   // (numt_s, nums)
  farray<double, 2> cprim;  // (numpw, nums)
  std::vector<double> upper_ene;
  std::vector<double> f_occ;
  farray<double, 3> ppw;     // (numpw, 2, nums)
  farray<cplx, 3> f_mat;     // (numpw, numt_s, 2)
  farray<cplx, 2> u_prim;    // (3, 3)
  farray<double, 2> uterms;  // (4, numpw)
};

inline farray<double, 2> random_orthogonal(int n, std::mt19937& g) {
  std::uniform_real_distribution<double> d(-1, 1);
  farray<double, 2> q(n, n);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) q(i, j) = d(g);
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 1; k < j; ++k) {
        double s = 0;
        for (int i = 1; i <= n; ++i) s += q(i, k) * q(i, j);
        for (int i = 1; i <= n; ++i) q(i, j) -= s * q(i, k);
      }
    double s = 0;
    for (int i = 1; i <= n; ++i) s += q(i, j) * q(i, j);
    for (int i = 1; i <= n; ++i) q(i, j) /= std::sqrt(s);
  }
  return q;
}

// The chain of H = sum_c |c> e_c <c| started from t vector t: Lanczos of diag(e) from row t of
// x (the t vector on the states), its vectors then written on the t vectors (x q).
inline chain chain_on_t_vectors(const std::vector<double>& e, const farray<double, 2>& x, int t) {
  const int n = static_cast<int>(e.size());
  std::vector<double> start(n);
  for (int c = 1; c <= n; ++c) start[c - 1] = x(t, c);
  chain c = lanczos_diag(e, start);
  farray<double, 2> q(n, n);
  for (int k = 1; k <= n; ++k)
    for (int i = 1; i <= n; ++i) {
      double s = 0;
      for (int m = 1; m <= n; ++m) s += x(i, m) * c.q(m, k);
      q(i, k) = s;
    }
  c.q = std::move(q);
  return c;
}

// x diag(e) x^T.
inline farray<double, 2> on_t_vectors(const std::vector<double>& e, const farray<double, 2>& x) {
  const int n = static_cast<int>(e.size());
  farray<double, 2> h(n, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0;
      for (int m = 1; m <= n; ++m) s += x(i, m) * e[m - 1] * x(j, m);
      h(i, j) = s;
    }
  return h;
}

// A Lanczos basis of products b (numpw, r): V = b Y and T = Y with Y (r, numl) of orthonormal
// rows, so that V T^T = b.
inline void lanczos_basis(const farray<double, 2>& b, int numl, std::mt19937& g,
                          farray<double, 2>& vt, farray<double, 2>& tt) {
  const int np = static_cast<int>(b.shape().ext[0]), r = static_cast<int>(b.shape().ext[1]);
  const farray<double, 2> y = random_orthogonal(numl, g);  // rows 1..r are orthonormal
  vt = farray<double, 2>(np, numl);
  tt = farray<double, 2>(r, numl);
  for (int l = 1; l <= numl; ++l) {
    for (int t = 1; t <= r; ++t) tt(t, l) = y(t, l);
    for (int p = 1; p <= np; ++p) {
      double s = 0;
      for (int t = 1; t <= r; ++t) s += b(p, t) * y(t, l);
      vt(p, l) = s;
    }
  }
}

// sum_PQ a(P) V(P, Q) b(Q) for the products <P|i j> and <P|k l>.
inline double coulomb_pair(const model& m, int i, int j, int k, int l) {
  double s = 0;
  for (int p = 1; p <= m.numpw; ++p)
    for (int q = 1; q <= m.numpw; ++q) s += m.prods(p, i, j) * m.v(p, q) * m.prods(q, k, l);
  return s;
}

// An orthogonal matrix made of an orthogonal block on the first k indices and another on the rest.
inline farray<double, 2> block_orthogonal(int n, int k, std::mt19937& g) {
  farray<double, 2> u(n, n);
  u.fill(0.0);
  const farray<double, 2> a = random_orthogonal(k, g), b = random_orthogonal(n - k, g);
  for (int i = 1; i <= k; ++i)
    for (int j = 1; j <= k; ++j) u(i, j) = a(i, j);
  for (int i = 1; i <= n - k; ++i)
    for (int j = 1; j <= n - k; ++j) u(k + i, k + j) = b(i, j);
  return u;
}

// The model: the energies, U (state i = sum_a U(i, a) w_a, valence and conduction Wannier
// functions apart), V and the products <P|ij> of the states are drawn; everything else follows
// from them: the Wannier overlaps, the exchange energies, the t vectors with their Hamiltonians
// and complete chains, and the per-state Lanczos bases whose products V T^T are <P|w t>.
inline model make_model(int nspin, unsigned seed = 7, int numpw = 8) {
  model m;
  m.nspin = nspin;
  m.numpw = numpw;
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  for (int s = 0; s < nspin; ++s) {
    std::vector<double> e(m.nums), x(m.nums), h(m.nums);
    for (int i = 0; i < m.nums; ++i) {
      e[i] = -1.0 + 0.35 * i + 0.05 * d(g) + 0.01 * s;
      x[i] = d(g);
      h[i] = 1 + d(g);
    }
    m.eps.push_back(e);
    m.exc.push_back(x);
    m.eh.push_back(h);
    m.u.push_back(block_orthogonal(m.nums, m.nums_occ, g));
  }
  m.v = farray<double, 2>(m.numpw, m.numpw);
  farray<double, 2> a(m.numpw, m.numpw);
  for (int i = 1; i <= m.numpw; ++i)
    for (int j = 1; j <= m.numpw; ++j) a(i, j) = d(g);
  for (int i = 1; i <= m.numpw; ++i)
    for (int j = 1; j <= m.numpw; ++j) {
      double s = i == j ? m.numpw : 0.0;
      for (int k = 1; k <= m.numpw; ++k) s += a(i, k) * a(j, k);
      m.v(i, j) = s / m.numpw;
    }
  m.on = random_orthogonal(m.numpw, g);
  m.exc_off = farray<double, 2>(m.nums, m.nums);
  for (int i = 1; i <= m.nums; ++i)
    for (int k = 1; k <= m.nums; ++k) m.exc_off(i, k) = d(g);
  m.prods = farray<double, 3>(m.numpw, m.nums, m.nums);
  for (int i = 1; i <= m.nums; ++i)
    for (int j = 1; j <= i; ++j)
      for (int p = 1; p <= m.numpw; ++p) m.prods(p, i, j) = m.prods(p, j, i) = 0.3 * d(g);
  // <P|ab> = sum_ij U(i, a) U(j, b) <P|ij> (spin 1), one column per basis vector.
  m.wov = farray<double, 2>(m.nums * (m.nums + 1) / 2, m.numpw);
  for (int p = 1; p <= m.numpw; ++p) {
    int n = 0;
    for (int ia = 1; ia <= m.nums; ++ia)
      for (int ib = ia; ib <= m.nums; ++ib) {
        double s = 0;
        for (int i = 1; i <= m.nums; ++i)
          for (int j = 1; j <= m.nums; ++j) s += m.u[0](i, ia) * m.u[0](j, ib) * m.prods(p, i, j);
        m.wov(++n, p) = s;
      }
  }
  // Sigma_x(k, i) = -sum_v <kv|V|iv>. The products of spin s are those the Wannier overlaps give
  // with U of spin s, sum_ab U_s(i, a) U_s(j, b) <P|ab>: <P|ij> itself for spin 1, the states
  // rotated by R = U_2 U_1^T for spin 2.
  for (int s = 0; s < nspin; ++s) {
    model ms;
    const model* pm = &m;
    if (s > 0) {
      ms.numpw = m.numpw;
      ms.v = m.v;
      ms.prods = farray<double, 3>(m.numpw, m.nums, m.nums);
      farray<double, 2> r(m.nums, m.nums);
      for (int i = 1; i <= m.nums; ++i)
        for (int k = 1; k <= m.nums; ++k) {
          double x = 0;
          for (int a = 1; a <= m.nums; ++a) x += m.u[s](i, a) * m.u[0](k, a);
          r(i, k) = x;
        }
      for (int p = 1; p <= m.numpw; ++p)
        for (int i = 1; i <= m.nums; ++i)
          for (int j = 1; j <= m.nums; ++j) {
            double x = 0;
            for (int k = 1; k <= m.nums; ++k)
              for (int l = 1; l <= m.nums; ++l) x += r(i, k) * r(j, l) * m.prods(p, k, l);
            ms.prods(p, i, j) = x;
          }
      pm = &ms;
    }
    farray<double, 2> o(m.nums, m.nums);
    std::vector<double> xx(m.nums);
    for (int i = 1; i <= m.nums; ++i)
      for (int k = 1; k <= m.nums; ++k) {
        double x = 0;
        for (int vv = 1; vv <= m.nums_occ; ++vv) x -= coulomb_pair(*pm, k, vv, i, vv);
        o(k, i) = x;
      }
    for (int i = 1; i <= m.nums; ++i) xx[i - 1] = o(i, i);
    m.ex.push_back(xx);
    m.ex_off.push_back(std::move(o));
  }
  // The t vectors: t = sum_c xp(t, c) c over the conduction states, and t = sum_m xs(t, m) m
  // over all states for the self-energy.
  m.xp = random_orthogonal(m.numt, g);
  m.xs = random_orthogonal(m.numt_s, g);
  for (int s = 0; s < nspin; ++s) {
    const std::vector<double> ec(m.eps[s].begin() + m.nums_occ, m.eps[s].end());
    m.hp.push_back(on_t_vectors(ec, m.xp));
    m.hs.push_back(on_t_vectors(m.eps[s], m.xs));
    std::vector<chain> pc, sc;
    for (int t = 1; t <= m.numt; ++t) pc.push_back(chain_on_t_vectors(ec, m.xp, t));
    for (int t = 1; t <= m.numt_s; ++t) sc.push_back(chain_on_t_vectors(m.eps[s], m.xs, t));
    m.pchains.push_back(std::move(pc));
    m.schains.push_back(std::move(sc));
    // <P|w t> of the valence Wannier functions: sum_c xp(t, c) sum_v U(v, w) <P|vc>.
    std::vector<farray<double, 2>> vt, tt, svt, stt;
    for (int w = 1; w <= m.nums_occ; ++w) {
      farray<double, 2> b(m.numpw, m.numt);
      for (int t = 1; t <= m.numt; ++t)
        for (int p = 1; p <= m.numpw; ++p) {
          double x = 0;
          for (int c = 1; c <= m.numt; ++c)
            for (int vv = 1; vv <= m.nums_occ; ++vv)
              x += m.xp(t, c) * m.u[s](vv, w) * m.prods(p, vv, m.nums_occ + c);
          b(p, t) = x;
        }
      farray<double, 2> bv, bt;
      lanczos_basis(b, m.numl, g, bv, bt);
      vt.push_back(std::move(bv));
      tt.push_back(std::move(bt));
    }
    // <P|i t> of every state for the self-energy: sum_m xs(t, m) <P|im>.
    for (int i = 1; i <= m.nums; ++i) {
      farray<double, 2> b(m.numpw, m.numt_s);
      for (int t = 1; t <= m.numt_s; ++t)
        for (int p = 1; p <= m.numpw; ++p) {
          double x = 0;
          for (int mm = 1; mm <= m.nums; ++mm) x += m.xs(t, mm) * m.prods(p, i, mm);
          b(p, t) = x;
        }
      farray<double, 2> bv, bt;
      lanczos_basis(b, m.numl, g, bv, bt);
      svt.push_back(std::move(bv));
      stt.push_back(std::move(bt));
    }
    m.vt.push_back(std::move(vt));
    m.tt.push_back(std::move(tt));
    m.svt.push_back(std::move(svt));
    m.stt.push_back(std::move(stt));
  }
  for (int i = 0; i <= m.nfreq; ++i) m.freqs.push_back(m.omega * i / m.nfreq);
  m.head = farray<double, 2>(m.nfreq + 1, 3);
  m.wing = farray<double, 3>(m.numpw, m.nfreq + 1, 3);
  for (int k = 1; k <= 3; ++k)
    for (int i = 1; i <= m.nfreq + 1; ++i) {
      m.head(i, k) = 1 + std::abs(d(g));
      for (int p = 1; p <= m.numpw; ++p) m.wing(p, i, k) = d(g);
    }
  for (int p = 0; p < m.numpw; ++p) m.gzero.push_back(d(g));
  m.cmat = farray<double, 2>(m.numt_s, m.nums);
  for (int i = 1; i <= m.nums; ++i)
    for (int t = 1; t <= m.numt_s; ++t) m.cmat(t, i) = d(g);
  m.cprim = farray<double, 2>(m.numpw, m.nums);
  for (int i = 1; i <= m.nums; ++i)
    for (int p = 1; p <= m.numpw; ++p) m.cprim(p, i) = d(g);
  for (int i = 0; i < 5; ++i) m.upper_ene.push_back(2 + i + d(g) * 0.1);
  for (int i = 0; i < m.nums; ++i)
    m.f_occ.push_back(i < m.nums_occ - 1 ? 1.0 : 0.5 * std::abs(d(g)));
  m.ppw = farray<double, 3>(m.numpw, 2, m.nums);
  for (long k = 0; k < long(m.ppw.size()); ++k) m.ppw.data()[k] = d(g);
  m.f_mat = farray<cplx, 3>(m.numpw, m.numt_s, 2);
  for (long k = 0; k < long(m.f_mat.size()); ++k) m.f_mat.data()[k] = cplx(d(g), d(g));
  m.u_prim = farray<cplx, 2>(3, 3);
  for (long k = 0; k < long(m.u_prim.size()); ++k) m.u_prim.data()[k] = cplx(d(g), d(g));
  m.uterms = farray<double, 2>(4, m.numpw);
  for (long k = 0; k < long(m.uterms.size()); ++k) m.uterms.data()[k] = d(g);
  return m;
}

// An unformatted sequential file written record by record.
class writer {
 public:
  explicit writer(const std::string& path) : path_(path) {
    unit_ = sorvane::find_free_unit();
    fu::open_spec s;
    s.file = path;
    s.form = "unformatted";
    s.status = "replace";
    s.action = "write";
    if (fu::open(unit_, s)) sorvane::errore("gwmodel", "cannot write \"" + path + "\"", 1);
  }
  ~writer() { fu::close(unit_); }
  template <class... T>
  void rec(const T&... items) {
    if (fu::write_items(unit_, items...))
      sorvane::errore("gwmodel", "error writing \"" + path_ + "\"", 1);
  }
  // One record per column of a.
  template <class T>
  void columns(const farray<T, 2>& a) {
    const long rows = a.shape().ext[0], cols = a.shape().ext[1];
    for (long j = 1; j <= cols; ++j) {
      std::vector<T> c(rows);
      for (long i = 1; i <= rows; ++i) c[i - 1] = a(i, j);
      rec(c);
    }
  }

 private:
  std::string path_;
  int unit_;
};

inline std::string digits(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d", i);
  return b;
}

// Every prepared layout, under dir with prefix (dir ends in "/").
inline void write_model(const model& m, const std::string& dir, const std::string& prefix) {
  const std::string base = dir + prefix;
  const auto sp = [](int s) { return s == 1 ? std::string() : std::string("2"); };
  {
    writer w(base + ".wannier");
    w.rec(m.nspin);
    w.rec(m.nums);
    for (int s = 0; s < m.nspin; ++s) {
      w.rec(m.nums_occ);
      w.rec(m.eps[s]);
      w.rec(m.exc[s]);
      w.rec(m.eh[s]);
      for (int j = 1; j <= m.nums; ++j) {
        std::vector<cplx> c(m.nums);
        for (int i = 1; i <= m.nums; ++i) c[i - 1] = m.u[s](i, j);
        w.rec(c);
      }
    }
  }
  {
    writer w(base + ".exchange");
    w.rec(m.nums);
    for (int s = 0; s < m.nspin; ++s) w.rec(m.ex[s]);
  }
  {
    writer w(base + ".exchange_off");
    w.rec(m.nums);
    for (int s = 0; s < m.nspin; ++s) w.columns(m.ex_off[s]);
  }
  {
    writer w(base + ".dft_xc");
    w.rec(m.nums);
    for (int s = 0; s < m.nspin; ++s)
      for (double x : m.exc[s]) w.rec(x);
  }
  {
    writer w(base + ".exc_off");
    w.rec(m.nums);
    w.columns(m.exc_off);
  }
  for (const char* suf : {".vpot", ".vpot_no", ".vpot_no_zero", ".vpot_no_sym"}) {
    writer w(base + suf);
    w.rec(m.numpw);
    w.columns(m.v);
  }
  {
    writer w(base + ".orthonorm");
    w.rec(m.numpw);
    w.columns(m.on);
  }
  {
    writer w(base + ".wp");
    w.rec(m.numpw);
    std::vector<int> i1, i2;
    for (int i = 1; i <= m.nums; ++i)
      for (int j = i; j <= m.nums; ++j) {
        i1.push_back(i);
        i2.push_back(j);
      }
    for (int p = 0; p < m.numpw; ++p) {
      w.rec(int(i1.size()));
      w.rec(i1);
      w.rec(i2);
      std::vector<double> o(i1.size());
      for (std::size_t k = 0; k < o.size(); ++k) o[k] = m.wov(long(k) + 1, p + 1);
      w.rec(o);
    }
  }
  {
    writer w(base + ".wannier_prim");
    w.rec(3);
    w.rec(m.nums_occ);
    w.rec(m.nums);
    w.columns(m.u_prim);
  }
  {
    writer w(base + ".uterms_prim");
    w.rec(4);
    w.rec(m.numpw);
    for (int i = 1; i <= 4; ++i) {
      std::vector<double> row(m.numpw);
      for (int j = 1; j <= m.numpw; ++j) row[j - 1] = m.uterms(i, j);
      w.rec(row);
    }
    writer x(base + ".ij_prim");
    for (int i = 1; i <= 4; ++i) x.rec(i % 3 + 1, i + 1);
  }
  {
    writer w(base + ".wpwp_psi");
    w.rec(m.numpw);
    w.rec(2);
    for (int s = 1; s <= 2; ++s)
      for (int k = 1; k <= m.numpw; ++k) {
        std::vector<double> row(k);
        for (int j = 1; j <= k; ++j) row[j - 1] = s * m.v(k, j);
        w.rec(row);
      }
    writer x(base + ".wpwp_psi_index");
    x.rec(m.numpw);
    x.rec(2);
    x.rec(3);
    for (int i = 1; i <= 3; ++i) x.rec(i, i + 1);
  }
  for (int s = 1; s <= m.nspin; ++s)
    for (int i = 1; i <= m.nums; ++i)
      for (bool pola : {true, false}) {
        if (pola && i > m.nums_occ) continue;
        {
          writer w(base + (pola ? ".p_mat_lanczos" : ".s_mat_lanczos") + sp(s) + digits(i));
          w.rec(i);
          w.rec(m.nums);
          w.rec(m.numpw);
          w.rec(m.numl);
          w.columns(pola ? m.vt[s - 1][i - 1] : m.svt[s - 1][i - 1]);
        }
        writer w(base + (pola ? ".pt_mat_lanczos" : ".st_mat_lanczos") + sp(s) + digits(i));
        w.rec(pola ? m.numt : m.numt_s);
        w.rec(m.numl);
        w.rec(i);
        w.columns(pola ? m.tt[s - 1][i - 1] : m.stt[s - 1][i - 1]);
      }
  const auto chains = [&](const std::string& path, int state, const std::vector<chain>& set) {
    writer w(path);
    const int nt = static_cast<int>(set.size());
    w.rec(nt);
    w.rec(state);
    w.rec(nt);  // complete chains: num_steps = numt
    for (int it = 1; it <= nt; ++it)
      for (int c = 0; c < nt; ++c) {
        std::vector<double> v(nt);
        for (int k = 1; k <= nt; ++k) v[k - 1] = set[c].q(k, it);
        w.rec(v);
      }
    for (int c = 0; c < nt; ++c) w.rec(set[c].a);
    for (int c = 0; c < nt; ++c) w.rec(set[c].b);
  };
  for (int s = 1; s <= m.nspin; ++s) {
    chains(base + ".p_iter_lanczos" + sp(s), 0, m.pchains[s - 1]);
    for (int i = 1; i <= m.nums; ++i)
      chains(base + ".s_iter_lanczos" + sp(s) + "_" + digits(i), i, m.schains[s - 1]);
  }
  std::filesystem::create_directories(dir + "_ph0");
  {
    // Through the head program's writer.
    sorvane::head::head_file h;
    h.grid.n_gauss = m.nfreq;
    h.grid.omega_gauss = m.omega;
    h.grid.head_freq.assign(m.freqs.begin(), m.freqs.end());
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= m.nfreq + 1; ++i) h.diag[k - 1].push_back(m.head(i, k));
    sorvane::head::write_head_file(dir + "_ph0/" + prefix + ".head", h);
  }
  {
    writer w(base + ".wing");
    w.rec(m.nfreq);
    w.rec(m.omega);
    w.rec(m.numpw);
    for (int k = 1; k <= 3; ++k)
      for (int i = 1; i <= m.nfreq + 1; ++i) {
        std::vector<double> c(m.numpw);
        for (int p = 1; p <= m.numpw; ++p) c[p - 1] = m.wing(p, i, k);
        w.rec(c);
      }
  }
  {
    writer w(base + ".gzero");
    w.rec(m.numpw);
    for (double g : m.gzero) w.rec(g);
  }
  for (int s = 1; s <= m.nspin; ++s)
    for (int i = 1; i <= m.nums; ++i) {
      writer w(base + ".s_contour" + sp(s) + digits(i));
      w.rec(m.nums);
      w.rec(m.numt_s);
      w.columns(m.cmat);
    }
  for (const char* suf : {".cprim.", ".vcprim.", ".vcw_overlap."}) {
    writer w(base + suf + digits(4));
    w.rec(4);
    w.rec(m.nums_occ);
    w.rec(m.nums);
    w.rec(m.numpw);
    const int ncol = std::string(suf) == ".vcprim." ? m.nums : m.nums - m.nums_occ;
    for (int i = 1; i <= ncol; ++i) {
      std::vector<double> c(m.numpw);
      for (int p = 1; p <= m.numpw; ++p) c[p - 1] = m.cprim(p, i);
      w.rec(c);
    }
  }
  {
    writer w(base + ".upper");
    w.rec(20);
    w.rec(m.nums);
    w.rec(m.nums_occ);
    w.rec(int(m.upper_ene.size()));
    for (double e : m.upper_ene) w.rec(e);
  }
  for (int s = 1; s <= m.nspin; ++s) {
    writer w(base + ".occ_mat" + sp(s));
    w.rec(m.nums_occ - 1);
    w.rec(m.nums);
    w.rec(m.numpw);
    w.rec(m.f_occ);
    for (int i = m.nums_occ; i <= m.nums; ++i)
      for (int j = 1; j <= m.nums; ++j) {
        std::vector<double> c(m.numpw);
        for (int p = 1; p <= m.numpw; ++p) c[p - 1] = m.prods(p, j, i);
        w.rec(c);
      }
    writer x(base + ".sc_gvphi" + sp(s));
    x.rec(2);
    x.rec(std::vector<double>{-10.0, -9.5});
    x.rec(m.nums);
    x.rec(m.numpw);
    for (int p = 1; p <= m.numpw; ++p)
      for (int j = 1; j <= m.nums; ++j) x.rec(std::vector<double>{m.ppw(p, 1, j), m.ppw(p, 2, j)});
  }
  for (int i = 1; i <= m.nums; ++i) {
    writer w(base + ".s_mat_lanczos_full" + digits(i));
    w.rec(i);
    w.rec(m.numpw);
    w.rec(m.numt_s);
    for (int c = 1; c <= 2; ++c)
      for (int t = 1; t <= m.numt_s; ++t) {
        std::vector<cplx> col(m.numpw);
        for (int p = 1; p <= m.numpw; ++p) col[p - 1] = m.f_mat(p, t, c);
        w.rec(col);
      }
  }
  {
    writer w(base + ".prod_full");
    w.rec(2);
    w.rec(m.nums);
    w.rec(m.numpw);
    w.rec(m.nums_occ);
    w.rec(m.eps[0]);
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= m.nums; ++j)
        for (int v = 1; v <= 2; ++v) {
          std::vector<cplx> col(m.numpw);
          for (int p = 1; p <= m.numpw; ++p) col[p - 1] = cplx(m.prods(p, i, j), v);
          w.rec(col);
        }
  }
}

}  // namespace gwmodel
