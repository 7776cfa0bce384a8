// The exact model of gwmodel: N states with energies eps and a random orthogonal U, an SPD Coulomb
// matrix V on a few basis vectors, random products of states with the basis, and the Lanczos
// chains of H = diag(eps) tridiagonalised exactly (so complete). write_model writes every
// prepared layout quasiel reads; the model arrays are the truth the readers are checked against.
#pragma once

#include <cmath>
#include <complex>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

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
  int nspin = 1, nums = 6, nums_occ = 3, numpw = 8, numl = 4, numt = 3, nfreq = 4;
  double omega = 20.0;
  std::vector<std::vector<double>> eps, exc, eh, ex;  // [spin][state]
  std::vector<farray<double, 2>> u;                   // [spin] (nums, nums) orthogonal
  std::vector<farray<double, 2>> ex_off;              // [spin] (nums, nums)
  farray<double, 2> v, on, exc_off;                   // (numpw, numpw), exc_off (nums, nums)
  farray<double, 3> prods;                            // <P|ij> (numpw, nums, nums)
  std::vector<double> overlap;                        // pair overlaps of every basis vector
  std::vector<farray<double, 2>> vt, tt;              // per state (numpw, numl), (numt, numl)
  std::vector<chain> chains;                          // numt chains on diag(eps(1..numt))
  std::vector<double> freqs, gzero;
  farray<double, 2> head;   // (nfreq+1, 3)
  farray<double, 3> wing;   // (numpw, nfreq+1, 3)
  farray<double, 2> cmat;   // (numt, nums)
  farray<double, 2> cprim;  // (numpw, nums)
  std::vector<double> upper_ene;
  std::vector<double> f_occ;
  farray<double, 3> ppw;     // (numpw, 2, nums)
  farray<cplx, 3> f_mat;     // (numpw, numt, 2)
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

inline model make_model(int nspin, unsigned seed = 7) {
  model m;
  m.nspin = nspin;
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  for (int s = 0; s < nspin; ++s) {
    std::vector<double> e(m.nums), x(m.nums), h(m.nums), xx(m.nums);
    for (int i = 0; i < m.nums; ++i) {
      e[i] = -1.0 + 0.35 * i + 0.05 * d(g) + 0.01 * s;
      x[i] = d(g);
      h[i] = 1 + d(g);
      xx[i] = -0.5 + 0.1 * d(g);
    }
    m.eps.push_back(e);
    m.exc.push_back(x);
    m.eh.push_back(h);
    m.ex.push_back(xx);
    m.u.push_back(random_orthogonal(m.nums, g));
    farray<double, 2> o(m.nums, m.nums);
    for (int i = 1; i <= m.nums; ++i)
      for (int k = 1; k <= i; ++k) o(i, k) = o(k, i) = d(g);
    m.ex_off.push_back(std::move(o));
  }
  m.v = farray<double, 2>(m.numpw, m.numpw);
  farray<double, 2> a(m.numpw, m.numpw);
  for (int i = 1; i <= m.numpw; ++i)
    for (int j = 1; j <= m.numpw; ++j) a(i, j) = d(g);
  for (int i = 1; i <= m.numpw; ++i)
    for (int j = 1; j <= m.numpw; ++j) {
      double s = i == j ? m.numpw : 0.0;
      for (int k = 1; k <= m.numpw; ++k) s += a(i, k) * a(j, k);
      m.v(i, j) = s;
    }
  m.on = random_orthogonal(m.numpw, g);
  m.exc_off = farray<double, 2>(m.nums, m.nums);
  for (int i = 1; i <= m.nums; ++i)
    for (int k = 1; k <= m.nums; ++k) m.exc_off(i, k) = d(g);
  m.prods = farray<double, 3>(m.numpw, m.nums, m.nums);
  for (int i = 1; i <= m.nums; ++i)
    for (int j = 1; j <= i; ++j)
      for (int p = 1; p <= m.numpw; ++p) m.prods(p, i, j) = m.prods(p, j, i) = d(g);
  for (int k = 0; k < m.nums * (m.nums + 1) / 2; ++k) m.overlap.push_back(d(g));
  for (int i = 0; i < m.nums; ++i) {
    auto q = random_orthogonal(m.numpw, g);
    farray<double, 2> vt(m.numpw, m.numl), tt(m.numt, m.numl);
    for (int j = 1; j <= m.numl; ++j) {
      for (int p = 1; p <= m.numpw; ++p) vt(p, j) = q(p, j);
      for (int t = 1; t <= m.numt; ++t) tt(t, j) = d(g);
    }
    m.vt.push_back(std::move(vt));
    m.tt.push_back(std::move(tt));
  }
  const std::vector<double> h(m.eps[0].begin(), m.eps[0].begin() + m.numt);
  for (int c = 0; c < m.numt; ++c) {
    std::vector<double> start(m.numt);
    for (auto& x : start) x = 0.5 + 0.5 * std::abs(d(g));
    m.chains.push_back(lanczos_diag(h, start));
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
  m.cmat = farray<double, 2>(m.numt, m.nums);
  for (int i = 1; i <= m.nums; ++i)
    for (int t = 1; t <= m.numt; ++t) m.cmat(t, i) = d(g);
  m.cprim = farray<double, 2>(m.numpw, m.nums);
  for (int i = 1; i <= m.nums; ++i)
    for (int p = 1; p <= m.numpw; ++p) m.cprim(p, i) = d(g);
  for (int i = 0; i < 5; ++i) m.upper_ene.push_back(2 + i + d(g) * 0.1);
  for (int i = 0; i < m.nums; ++i)
    m.f_occ.push_back(i < m.nums_occ - 1 ? 1.0 : 0.5 * std::abs(d(g)));
  m.ppw = farray<double, 3>(m.numpw, 2, m.nums);
  for (long k = 0; k < long(m.ppw.size()); ++k) m.ppw.data()[k] = d(g);
  m.f_mat = farray<cplx, 3>(m.numpw, m.numt, 2);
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
      std::vector<double> o(m.overlap);
      for (auto& x : o) x *= (p + 1);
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
          w.columns(m.vt[i - 1]);
        }
        writer w(base + (pola ? ".pt_mat_lanczos" : ".st_mat_lanczos") + sp(s) + digits(i));
        w.rec(m.numt);
        w.rec(m.numl);
        w.rec(i);
        w.columns(m.tt[i - 1]);
      }
  const auto chains = [&](const std::string& path, int state) {
    writer w(path);
    w.rec(m.numt);
    w.rec(state);
    w.rec(m.numt);  // complete chains: num_steps = numt
    for (int it = 1; it <= m.numt; ++it)
      for (int c = 0; c < m.numt; ++c) {
        std::vector<double> v(m.numt);
        for (int k = 1; k <= m.numt; ++k) v[k - 1] = m.chains[c].q(k, it);
        w.rec(v);
      }
    for (int c = 0; c < m.numt; ++c) w.rec(m.chains[c].a);
    for (int c = 0; c < m.numt; ++c) w.rec(m.chains[c].b);
  };
  for (int s = 1; s <= m.nspin; ++s) {
    chains(base + ".p_iter_lanczos" + sp(s), 0);
    for (int i = 1; i <= m.nums; ++i) chains(base + ".s_iter_lanczos" + sp(s) + "_" + digits(i), i);
  }
  std::filesystem::create_directories(dir + "_ph0");
  {
    writer w(dir + "_ph0/" + prefix + ".head");
    w.rec(m.nfreq);
    w.rec(m.omega);
    w.rec(m.freqs);
    for (int k = 1; k <= 3; ++k) {
      std::vector<double> h(m.nfreq + 1);
      for (int i = 1; i <= m.nfreq + 1; ++i) h[i - 1] = m.head(i, k);
      w.rec(h);
    }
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
      w.rec(m.numt);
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
    w.rec(m.numt);
    for (int c = 1; c <= 2; ++c)
      for (int t = 1; t <= m.numt; ++t) {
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
