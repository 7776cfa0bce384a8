/*
 * Fits complex samples by a ratio of two polynomials held as their roots, moving zeros and poles
 * in turn by steepest descent. Each cycle of fit_polynomial first lowers the misfit of F with
 * zero_gradient, then the misfit of 1/F with pole_gradient, because in 1/F the poles play the part
 * of the zeros. Both phases update the caller's a and b in place and share one step length.
 */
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
  // Roots count from 1, so the default skip of 0 leaves none out. An empty product is 1.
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
      // The derivative of F with respect to a_q is minus the product without factor q over the
      // pole product. Leaving the factor out, rather than dividing F by (z - a_q), keeps it finite
      // when a zero falls on a sample. With m = 1, top is simply 1.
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
      // Both reciprocals must exist, so no zero may lie on a sample point.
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
  // n < 1 is tested first, so a negative count never reaches the unsigned conversion.
  if (n < 1 || z.size() < static_cast<std::size_t>(n) || s.size() < static_cast<std::size_t>(n))
    errore("fit_polynomial", "needs at least one point and n_points samples", 1);
  if (m > 0 && (a.size() < static_cast<std::size_t>(m) || b.size() < static_cast<std::size_t>(m)))
    errore("fit_polynomial", "fewer zeros or poles given than m", 1);
  // Views of the caller's storage, so func, chi_a and chi_b follow each update of a and b.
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
  // Shared by both phases and carried across cycles: from 0.1, two cuts leave 0.001 for all that
  // follows.
  double h = step;
  farray<cplx, 1> g(std::max(m, 1)), old(std::max(m, 1));
  for (int c = 1; c <= n_cycles; ++c) {
    double chi0 = chi_a();
    for (int k = 1; k <= max_iter; ++k) {
      zero_gradient(n, m, z, s, ca, cb, g.view(), k == 1);
      // All m gradients are ready before the first zero moves, so the zeros step together from one
      // point.
      for (int q = 1; q <= m; ++q) a(q) -= h * g(q);
      const double chi1 = chi_a();
      if (chi0 < chi1) {
        writel(6, "Routine fit_multipole: chi1 > chi0 ");
        h *= 0.1;
      }
      // Convergence, or a raised chi_A (the raised zeros kept), ends the whole fit.
      if (chi0 - chi1 <= threshold) return;
      writel(6, "chi0", chi1);
      chi0 = chi1;
    }
    // The reference is taken afresh because this phase measures 1/F, whose misfit cannot be
    // compared with the one above.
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
      // A rise from 4.0 to 4.5 restores the old poles, keeps chi0 at 4.0 and retries with a tenth
      // of the step. The threshold is not tested in this branch, so a failed step does not end the
      // fit.
      if (chi0 < chi1) {
        writel(6, "Routine fit_multipole: chi1 > chi0 ");
        for (int q = 1; q <= m; ++q) b(q) = old(q);
        h *= 0.1;
      } else {
        if (chi0 - chi1 <= threshold) return;
        chi0 = chi1;
      }
      writel(6, "chi0", chi0);
    }
  }
  // Reached only when every cycle runs out without a phase meeting the threshold.
  writel(6, "Routine fit_multipole: maxcycle reached ");
}

}  // namespace sorvane::quasiel
