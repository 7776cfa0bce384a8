#include "gw/grids/rational_fit.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::quasiel {

namespace {

using cplx = std::complex<double>;
using listio::writel;

// prod_j (z - r_j) over j = 1..m, j != skip.
cplx product(cplx z, int m, fview<const cplx, 1> r, int skip = 0) {
  cplx p = 1.0;
  for (int j = 1; j <= m; ++j)
    if (j != skip) p *= z - r(j);
  return p;
}

double chi_zeros(int n, int m, fview<const cplx, 1> z, fview<const cplx, 1> s,
                 fview<const cplx, 1> a, fview<const cplx, 1> b) {
  double c = 0.0;
  for (int i = 1; i <= n; ++i) c += std::norm(rational_value(z(i), m, a, b) - s(i));
  return c;
}

// Solves the dense system M x = r (order k, M column-major, overwritten) by Gaussian
// elimination with partial pivoting; false when a pivot vanishes.
bool solve_dense(int k, std::vector<cplx>& mat, std::vector<cplx>& r) {
  auto at = [&](int i, int j) -> cplx& { return mat[i + j * k]; };
  for (int c = 0; c < k; ++c) {
    int p = c;
    for (int i = c + 1; i < k; ++i)
      if (std::abs(at(i, c)) > std::abs(at(p, c))) p = i;
    if (at(p, c) == 0.0) return false;
    if (p != c) {
      for (int j = 0; j < k; ++j) std::swap(at(p, j), at(c, j));
      std::swap(r[p], r[c]);
    }
    for (int i = c + 1; i < k; ++i) {
      const cplx f = at(i, c) / at(c, c);
      for (int j = c; j < k; ++j) at(i, j) -= f * at(c, j);
      r[i] -= f * r[c];
    }
  }
  for (int i = k - 1; i >= 0; --i) {
    cplx t = r[i];
    for (int j = i + 1; j < k; ++j) t -= at(i, j) * r[j];
    r[i] = t / at(i, i);
  }
  return true;
}

// Joint refinement of zeros and poles on chi_A by damped Gauss-Newton (Levenberg-Marquardt).
// The alternating descent alone cannot finish the fit: each phase only moves its own roots,
// and the two objectives pull along a long, nearly flat valley in which the zeros follow the
// current poles; with one shared step (which only shrinks) the descent crawls or drifts and
// stalls orders of magnitude above an exact fit. F is holomorphic in every a_k and b_k, so the
// complex Jacobian dF(z_i)/da_k = -prod_{j!=k}(z_i - a_j) / prod_j(z_i - b_j),
// dF(z_i)/db_k = F(z_i) / (z_i - b_k) gives the Gauss-Newton step as a complex 2m x 2m system.
void refine_jointly(int n, int m, fview<const cplx, 1> z, fview<const cplx, 1> s, fview<cplx, 1> a,
                    fview<cplx, 1> b) {
  const fview<const cplx, 1> ca = a, cb = b;
  const int k = 2 * m;
  double chi = chi_zeros(n, m, z, s, ca, cb);
  const double chi_start = chi;
  if (m < 1 || !std::isfinite(chi)) {
    writel(6, "chi joint", chi_start, chi);
    return;
  }
  farray<cplx, 1> ta(m), tb(m);
  std::vector<cplx> jac(static_cast<std::size_t>(n) * k), dv(n), ata(k * k), mat, rhs;
  double lambda = 1e-3;
  for (int it = 1; it <= 200 && chi > 0.0; ++it) {
    for (int i = 1; i <= n; ++i) {
      const cplx q = product(z(i), m, cb), f = rational_value(z(i), m, ca, cb);
      dv[i - 1] = f - s(i);
      for (int c = 1; c <= m; ++c) {
        jac[(i - 1) + (c - 1) * n] = -product(z(i), m, ca, c) / q;
        jac[(i - 1) + (m + c - 1) * n] = f / (z(i) - cb(c));
      }
    }
    std::vector<cplx> grad(k, 0.0);
    double max_diag = 0.0;
    for (int p = 0; p < k; ++p) {
      for (int i = 0; i < n; ++i) grad[p] += std::conj(jac[i + p * n]) * dv[i];
      for (int q = 0; q < k; ++q) {
        cplx t = 0.0;
        for (int i = 0; i < n; ++i) t += std::conj(jac[i + p * n]) * jac[i + q * n];
        ata[p + q * k] = t;
      }
      max_diag = std::max(max_diag, ata[p + p * k].real());
    }
    bool accepted = false;
    double step_size = 0.0;
    while (lambda <= 1e12) {
      mat = ata;
      rhs.assign(k, 0.0);
      for (int p = 0; p < k; ++p) {
        mat[p + p * k] += lambda * (ata[p + p * k].real() + 1e-12 * max_diag);
        rhs[p] = -grad[p];
      }
      if (solve_dense(k, mat, rhs)) {
        for (int c = 1; c <= m; ++c) {
          ta(c) = a(c) + rhs[c - 1];
          tb(c) = b(c) + rhs[m + c - 1];
        }
        const double chi1 = chi_zeros(n, m, z, s, ta.view(), tb.view());
        if (std::isfinite(chi1) && chi1 < chi) {
          step_size = 0.0;
          double size = 1.0;
          for (int c = 1; c <= m; ++c) {
            step_size = std::max({step_size, std::abs(rhs[c - 1]), std::abs(rhs[m + c - 1])});
            size = std::max({size, std::abs(a(c)), std::abs(b(c))});
            a(c) = ta(c);
            b(c) = tb(c);
          }
          step_size /= size;
          chi = chi1;
          lambda = std::max(0.1 * lambda, 1e-12);
          accepted = true;
          break;
        }
      }
      lambda *= 10.0;
    }
    if (!accepted || step_size <= 1e-15) break;
  }
  writel(6, "chi joint", chi_start, chi);
}

}  // namespace

cplx rational_value(cplx z, int m, fview<const cplx, 1> a, fview<const cplx, 1> b) {
  if (m < 1) return 1.0;
  return product(z, m, a) / product(z, m, b);
}

void zero_gradient(int n_points, int m, fview<const cplx, 1> z, fview<const cplx, 1> s,
                   fview<const cplx, 1> a, fview<const cplx, 1> b, fview<cplx, 1> g, bool report) {
  for (int q = 1; q <= m; ++q) {
    cplx sum = 0.0;
    for (int i = 1; i <= n_points; ++i) {
      const cplx d = rational_value(z(i), m, a, b) - s(i);
      const cplx top = std::conj(product(z(i), m, a, q)), bottom = std::conj(product(z(i), m, b));
      if (report) writel(6, "Grad a", sum, top, bottom);
      sum += -d * top / bottom;
    }
    if (report) writel(6, "Grad a", sum);
    g(q) = sum;
  }
}

void pole_gradient(int n_points, int m, fview<const cplx, 1> z, fview<const cplx, 1> s,
                   fview<const cplx, 1> a, fview<const cplx, 1> b, fview<cplx, 1> g) {
  for (int q = 1; q <= m; ++q) {
    cplx sum = 0.0;
    for (int i = 1; i <= n_points; ++i) {
      const cplx e = 1.0 / rational_value(z(i), m, a, b) - 1.0 / s(i);
      sum += -e * std::conj(product(z(i), m, b, q)) / std::conj(product(z(i), m, a));
    }
    g(q) = sum;
  }
}

void fit_polynomial(int n_points, int m, fview<const cplx, 1> z, fview<const cplx, 1> s,
                    fview<cplx, 1> a, fview<cplx, 1> b, double step, double threshold, int max_iter,
                    int n_cycles) {
  const int n = n_points;
  if (n < 1 || z.size() < static_cast<std::size_t>(n) || s.size() < static_cast<std::size_t>(n))
    errore("fit_polynomial", "needs at least one point and n_points samples", 1);
  if (m > 0 && (a.size() < static_cast<std::size_t>(m) || b.size() < static_cast<std::size_t>(m)))
    errore("fit_polynomial", "fewer zeros or poles given than m", 1);
  const fview<const cplx, 1> ca = a, cb = b;
  auto func = [&](cplx x) { return rational_value(x, m, ca, cb); };
  auto chi_a = [&] { return chi_zeros(n, m, z, s, ca, cb); };
  auto chi_b = [&] {
    double c = 0.0;
    for (int i = 1; i <= n; ++i) c += std::norm(1.0 / func(z(i)) - 1.0 / s(i));
    return c;
  };
  auto values = [&](const char* label, fview<const cplx, 1> v) {
    std::vector<io::out_item> items{io::out(label)};
    for (int j = 1; j <= m; ++j) items.push_back(io::out(v(j)));
    listio::write(6, items);
  };
  values("a", ca);
  values("b", cb);
  writel(6, "z,s", z(1), s(1), func(z(1)));
  writel(6, "z,s", z(n), s(n), func(z(n)));
  double h = step;
  farray<cplx, 1> g(std::max(m, 1)), old(std::max(m, 1));
  // The descent finds the valley of the joint fit; the refinement then converges in it.
  const bool descended = n_cycles >= 1 && max_iter >= 1;
  for (int c = 1; c <= n_cycles; ++c) {
    double chi0 = chi_a();
    for (int k = 1; k <= max_iter; ++k) {
      zero_gradient(n, m, z, s, ca, cb, g.view(), k == 1);
      for (int q = 1; q <= m; ++q) a(q) -= h * g(q);
      const double chi1 = chi_a();
      if (chi0 < chi1) {
        writel(6, "Routine fit_multipole: chi1 > chi0 ");
        h *= 0.1;
        // A raised chi_A ends the fit with the raised zeros kept.
        if (chi0 - chi1 <= threshold) return;
      }
      if (chi0 - chi1 <= threshold) {
        refine_jointly(n, m, z, s, a, b);
        return;
      }
      writel(6, "chi0", chi1);
      chi0 = chi1;
    }
    chi0 = chi_b();
    for (int k = 1; k <= max_iter; ++k) {
      pole_gradient(n, m, z, s, ca, cb, g.view());
      if (k == 1)
        for (int q = 1; q <= m; ++q) writel(6, "Grad b", g(q));
      for (int q = 1; q <= m; ++q) {
        old(q) = b(q);
        b(q) -= h * g(q);
      }
      const double chi1 = chi_b();
      if (chi0 < chi1) {
        writel(6, "Routine fit_multipole: chi1 > chi0 ");
        for (int q = 1; q <= m; ++q) b(q) = old(q);
        h *= 0.1;
      } else {
        if (chi0 - chi1 <= threshold) {
          refine_jointly(n, m, z, s, a, b);
          return;
        }
        chi0 = chi1;
      }
      writel(6, "chi0", chi0);
    }
  }
  writel(6, "Routine fit_multipole: maxcycle reached ");
  if (descended) refine_jointly(n, m, z, s, a, b);
}

}  // namespace sorvane::quasiel
