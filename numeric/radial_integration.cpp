/*
 * Integrates and differentiates functions given on a radial mesh, and fits polynomials by least
 * squares. The integrators take the mesh step at each point (rab or step), so the mesh need not be
 * uniform, and herman_skillman_int also replaces its input by the running integral.
 * radial_gradient uses the parabola through three points, and in its second mode calls fit_pol to
 * extrapolate towards the first points. The routines count from 1 through the shifted pointers of
 * from_one.
 */
#include "numeric/radial_integration.hpp"

#include <complex>
// Needed before lapacke.h, which otherwise chooses its own complex type.
#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <lapacke.h>

#include <cstdlib>
#include <vector>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

// Raw pointer shifted so that p[i] is element i counted from 1, after checking the length.
template <class T>
T* from_one(const char* routine, fview<T, 1> a, long n) {
  if (static_cast<long>(a.size()) < n) errore(routine, "arrays shorter than the mesh", 1);
  return a.data() - 1;
}

// Derivative at r0 of the parabola through (rm, fm), (r0, f0), (rp, fp).
double three_point(double fm, double f0, double fp, double rm, double r0, double rp) {
  const double hp = rp - r0;
  const double hm = rm - r0;
  // Exact for parabolas and defined only for three distinct abscissas: r^2 at -1, 0 and 2 gives (1
  // * 4 - 4 * 1) / -6 = 0.
  return ((fm - f0) * hp * hp - (fp - f0) * hm * hm) / (hp * hm * (rp - rm));
}

}  // namespace

void simpson(int mesh, fview<const double, 1> func_v, fview<const double, 1> rab_v, double& asum) {
  asum = 0.0;
  if (mesh <= 2) return;
  const double* func = from_one("simpson", func_v, mesh);
  const double* rab = from_one("simpson", rab_v, mesh);
  auto g = [&](int i) { return func[i] * rab[i] / 3.0; };
  // Each pass covers two intervals, so mesh 5 gets the weights 1, 4, 2, 4, 1 over 3. The mesh
  // should be odd: with 6 points the sixth takes no part.
  for (int i = 2; i + 1 <= mesh; i += 2) asum += g(i - 1) + 4.0 * g(i) + g(i + 1);
}

void simpson_swirl90(int mesh, fview<const double, 1> func_v, fview<const double, 1> rab_v,
                     double& asum) {
  if (mesh < 8) errore("simpson_swirl90", "few mesh points", 8);
  const double* func = from_one("simpson_swirl90", func_v, mesh);
  const double* rab = from_one("simpson_swirl90", rab_v, mesh);
  auto g = [&](int i) { return func[i] * rab[i]; };
  const double a1 = g(1) + g(mesh), a2 = g(2) + g(mesh - 1), a3 = g(3) + g(mesh - 2),
               a4 = g(4) + g(mesh - 3);
  // An open formula that reaches one step beyond both ends: for g = 1 on 8 points the weights add
  // up to 9, not 7. Four points at each end have special weights, hence the minimum of 8.
  asum = 109.0 / 48.0 * a1 - 5.0 / 48.0 * a2 + 63.0 / 48.0 * a3 + 49.0 / 48.0 * a4;
  for (int i = 5; i <= mesh - 4; ++i) asum += g(i);
}

void herman_skillman_int(int mesh, fview<double, 1> func_v, fview<const double, 1> step_v,
                         double& asum) {
  asum = 0.0;
  if (mesh < 1) return;
  double* func = from_one("herman_skillman_int", func_v, mesh);
  const double* step = from_one("herman_skillman_int", step_v, mesh);
  func[1] = 0.0;
  // Whole blocks only: block b ends on point 40 b + 1, which must lie on the mesh.
  const int nb = (mesh - 1) / 40;
  double base = 0.0;
  double prev = 0.0;
  for (int b = 1; b <= nb; ++b) {
    double acc = 0.0;
    for (int p = 40 * (b - 1) + 2; p <= 40 * b; p += 2) {
      // Both values are read before either is overwritten, as func is input and output at once.
      const double u = func[p] / 12.0;
      const double v = func[p + 1] / 12.0;
      // The integral over the first half of the pair, h/12 * (5 f0 + 8 f1 - f2); the division by
      // 12 is already in prev, u and v. The next line adds the full pair by Simpson's rule.
      func[p] = base + step[p] * (acc + 5.0 * prev + 8.0 * u - v);
      acc += 4.0 * prev + 16.0 * u + 4.0 * v;
      func[p + 1] = base + step[p + 1] * acc;
      prev = v;
    }
    // acc holds no step factor, so it restarts with each block and base carries the integral on,
    // which lets the step change between blocks. With mesh 50 only points 1 to 41 are integrated;
    // 42 to 50 keep their input values.
    base = func[40 * b + 1];
  }
  asum = base;
}

void radial_gradient(fview<const double, 1> f_v, fview<double, 1> gf_v, fview<const double, 1> r_v,
                     int mesh, int iflag) {
  if (mesh < 3) errore("radial_gradient", "at least three mesh points are needed", 1);
  const double* f = from_one("radial_gradient", f_v, mesh);
  double* gf = from_one("radial_gradient", gf_v, mesh);
  const double* r = from_one("radial_gradient", r_v, mesh);

  if (iflag == 0) {
    for (int i = 2; i <= mesh - 1; ++i)
      gf[i] = three_point(f[i - 1], f[i], f[i + 1], r[i - 1], r[i], r[i + 1]);
    gf[mesh] = 0.0;
    // Linear extrapolation from points 2 and 3. It must follow the line above, because with mesh 3
    // gf[3] is the zero set there.
    gf[1] = gf[2] + (gf[3] - gf[2]) * (r[1] - r[2]) / (r[3] - r[2]);
    return;
  }

  constexpr double delta = 1e-5;
  int imin = 1;
  for (int i = 2; i <= mesh - 1; ++i) {
    int jr = 0;
    // Takes the nearest later point that is larger by more than delta, so that nearly equal radii
    // never enter the denominator of three_point.
    for (int j = i + 1; j <= mesh && jr == 0; ++j)
      if (r[j] > r[i] + delta) jr = j;
    if (jr == 0) {
      gf[i] = 0.0;
      continue;
    }
    int jl = 0;
    for (int j = i - 1; j >= 1 && jl == 0; --j)
      if (r[j] < r[i] - delta) jl = j;
    if (jl == 0) {
      // No usable point on the left: i belongs to the leading cluster, whose gradients the cubic
      // supplies at the end.
      imin = i;
      continue;
    }
    gf[i] = three_point(f[jl], f[i], f[jr], r[jl], r[i], r[jr]);
  }
  gf[mesh] = 0.0;

  // Cubic through the gradients of five distinct points after imin, for the points up to imin.
  std::vector<double> xfit(5, 0.0), yfit(5, 0.0);
  const int a = imin + 1;
  xfit[0] = r[a];
  yfit[0] = gf[a];
  int s = a;
  for (int j = 1; j <= 4; ++j) {
    if (s >= mesh) continue;
    for (int k = s; k <= mesh - 1; ++k) {
      // The threshold grows with j and the search resumes after the last point taken, so no point
      // is used twice. It stops at mesh - 1 because gf[mesh] is a set zero, not a computed
      // gradient.
      if (r[k] > r[a] + j * delta) {
        xfit[j] = r[k];
        yfit[j] = gf[k];
        s = k + 1;
        break;
      }
    }
  }
  std::vector<double> c(4);
  fit_pol(fview<const double, 1>(xfit.data(), 5), fview<const double, 1>(yfit.data(), 5), 5, 3,
          fview<double, 1>(c.data(), 4));
  for (int i = 1; i <= imin; ++i) gf[i] = c[0] + r[i] * (c[1] + r[i] * (c[2] + r[i] * c[3]));
}

void fit_pol(fview<const double, 1> x_v, fview<const double, 1> y_v, int n, int degree,
             fview<double, 1> coeff_v) {
  if (n < 0 || degree < 0) errore("pol_fit", "negative number of points or degree", 1);
  const double* x = from_one("pol_fit", x_v, n);
  const double* y = from_one("pol_fit", y_v, n);
  const int m = degree + 1;
  if (static_cast<long>(coeff_v.size()) < m) errore("pol_fit", "coefficient array too short", 1);
  // Powers P(i, k) = x(i)^k, k = 0 .. degree.
  farray<double, 2> p(n, {0, degree});
  for (int i = 1; i <= n; ++i) {
    p(i, 0) = 1.0;
    for (int k = 1; k <= degree; ++k) p(i, k) = p(i, k - 1) * x[i];
  }
  farray<double, 2> nmat(m, m);
  double* b = coeff_v.data();
  for (int k = 0; k <= degree; ++k) {
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) sum += y[i] * p(i, k);
    // The right-hand side of the normal equations is built in the caller's coefficient array,
    // which dgesv overwrites with the solution. For points (0, 1) and (1, 3) with degree 1, b is
    // (4, 3), the matrix is (2, 1; 1, 1) and the result is 1 + 2x.
    b[k] = sum;
    for (int l = 0; l <= degree; ++l) {
      double s = 0.0;
      for (int i = 1; i <= n; ++i) s += p(i, k) * p(i, l);
      nmat(k + 1, l + 1) = s;
    }
  }
  std::vector<lapack_int> ipiv(static_cast<std::size_t>(m));
  const lapack_int info =
      LAPACKE_dgesv_work(LAPACK_COL_MAJOR, m, 1, nmat.data(), m, ipiv.data(), b, m);
  // A positive info means an exactly zero pivot, which can happen when there are fewer distinct x
  // values than coefficients.
  errore("pol_fit", "problems with the linear system", std::abs(info));
}

}  // namespace sorvane
