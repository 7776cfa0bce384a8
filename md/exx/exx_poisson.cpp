// Finite-difference Poisson solve with a multipole boundary on a sphere of grid points
// (exx_poisson.hpp).
#include "md/exx/exx_poisson.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <vector>

#include "md/exx/exx_module.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::exx_poisson {

namespace {

namespace xm = exx_module;
using cplx = std::complex<double>;
constexpr int nord = xm::nord;
constexpr int lmax = xm::lmax;

// The states of the iteration kept in ipar(10).
enum cg_state : int { fresh = 0, residual_ready = 1, product_ready = 2 };

// A local sum without reduction over tasks.
double dot(std::span<const double> a, std::span<const double> b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// The m = 1 cross weight vanishes when the two directions are orthogonal, so an orthorhombic cell
// skips the mixed loops and uses 18 neighbours. Each mixed pair that is on adds 12.
bool mixed_on(int a, int b) { return std::abs(xm::coeke(1, a, b)) > 1.0e-12; }

constexpr int mixed_pairs[3][2] = {{1, 2}, {1, 3}, {2, 3}};

// The stencil of interior point p: calls f(K, weight) for every neighbour (sphere number K,
// 0 when not a sphere point) with its weight.
template <class F>
void for_neighbours(int p, F&& f) {
  // The centre point is left to the caller: lapmvs adds its weight itself, and geterho has no use
  // for it because its points are interior.
  const int i = xm::sp_ijk(1, p), j = xm::sp_ijk(2, p), k = xm::sp_ijk(3, p);
  for (int m = 1; m <= nord; ++m) {
    f(xm::sphere_point_at(i - m, j, k), xm::coeke(m, 1, 1));
    f(xm::sphere_point_at(i + m, j, k), xm::coeke(m, 1, 1));
    f(xm::sphere_point_at(i, j - m, k), xm::coeke(m, 2, 2));
    f(xm::sphere_point_at(i, j + m, k), xm::coeke(m, 2, 2));
    f(xm::sphere_point_at(i, j, k - m), xm::coeke(m, 3, 3));
    f(xm::sphere_point_at(i, j, k + m), xm::coeke(m, 3, 3));
  }
  for (const auto& ab : mixed_pairs) {
    const int a = ab[0], b = ab[1];
    if (!mixed_on(a, b)) continue;
    // The four diagonal neighbours carry the signs ++, --, +-, -+ of a cross derivative. The pair
    // (a, b) is visited once, since the factor 2 for (b, a) is already in coeke.
    for (int m = 1; m <= nord; ++m) {
      const double c = xm::coeke(m, a, b);
      for (int sa : {1, -1})
        for (int sb : {1, -1}) {
          // Element 0 is a filler, so that the axis numbers 1..3 index s directly.
          int s[4] = {0, 0, 0, 0};
          s[a] = sa * m;
          s[b] = sb * m;
          f(xm::sphere_point_at(i + s[1], j + s[2], k + s[3]), sa * sb * c);
        }
    }
  }
}

// Checks the request and resets the state of a new solve. On false, ipar(1) holds the error code
// and the solve must not go on.
bool bisinit(ipar_t& ipar, fpar_t& fpar, int wksize, int dsc, bool& lp, bool& rp,
             std::span<double> w) {
  if (ipar[4] < wksize) {
    // The size needed replaces the size given, and hpotcg prints it.
    ipar[4] = wksize;
    ipar[1] = -2;
    return false;
  }
  lp = rp = false;  // only ipar(2) = 0 (no preconditioning) is served
  if (ipar[3] == 0) ipar[3] = dsc;
  for (int i = 7; i <= 13; ++i) ipar[i] = 0;
  // The relative tolerance must lie in [0, 1) and the absolute one must not be negative; both zero
  // could ask for an unreachable residual. A start with ipar(1) = 0 is refused with -4, while a
  // negative start code gets default tolerances.
  const bool invalid =
      fpar[1] < 0.0 || fpar[1] >= 1.0 || fpar[2] < 0.0 || (fpar[1] == 0.0 && fpar[2] == 0.0);
  if (invalid) {
    if (ipar[1] == 0) {
      ipar[1] = -4;
      return false;
    }
    fpar[1] = 1.0e-6;
    fpar[2] = 1.0e-16;
  }
  for (int i = 3; i <= 10; ++i) fpar[i] = 0.0;
  // The correction dx is accumulated from this zero, so it must be cleared before a new solve.
  std::fill(w.begin(), w.begin() + wksize, 0.0);
  return true;
}

// Returns true when the iteration must end. It also leaves the new residual norm in fpar(5), from
// which cg computes beta, so it has to run after r is updated and before the next direction is
// formed.
bool stopbis(int n, ipar_t& ipar, int mvpi, fpar_t& fpar, std::span<const double> r,
             std::span<const double> delx, double sx) {
  // The product limit comes first: a solve that reaches it ends with -1 and keeps the norms of the
  // step before.
  if (ipar[6] > 0 && ipar[7] >= ipar[6]) {
    ipar[1] = -1;
    return true;
  }
  if (ipar[11] == 1) return true;
  fpar[5] = std::sqrt(dot(r, r, n));
  // A non-negative ipar(3) tests the residual, as hpotcg requests; a negative one tests a scaled
  // correction.
  if (ipar[3] >= 0) {
    fpar[6] = fpar[5];
  } else {
    fpar[6] = std::abs(sx) * std::sqrt(dot(delx, delx, n));
    if (ipar[7] <= 2 * mvpi) {
      fpar[3] = fpar[6];
      if (ipar[3] == -1) fpar[4] = fpar[1] * fpar[3] + fpar[2];
    }
  }
  ipar[11] = fpar[6] <= fpar[4] ? 1 : 0;
  return ipar[11] == 1;
}

// Sets the final code and adds the correction to the starting guess, also when the iteration ended
// early. Codes already negative, from a break-down or the product limit, are kept unless ipar(12)
// is set.
void tidycg(int n, ipar_t& ipar, fpar_t& fpar, std::span<double> sol,
            std::span<const double> delx) {
  if (ipar[12] != 0) {
    ipar[1] = -3;
  } else if (ipar[1] > 0) {
    if (fpar[6] <= fpar[4])
      ipar[1] = 0;
    else
      ipar[1] = (ipar[6] <= 0 || ipar[7] < ipar[6]) ? -10 : -1;
  }
  // Mean number of decades gained per product: from 1e-1 to 1e-6 over 10 products after the first
  // gives 0.5. This replaces the squared residual that fpar(7) held during the iteration.
  fpar[7] = (fpar[3] > 0.0 && fpar[6] > 0.0 && ipar[7] > ipar[13])
                ? std::log10(fpar[3] / fpar[6]) / (ipar[7] - ipar[13])
                : 0.0;
  for (int i = 0; i < n; ++i) sol[i] += delx[i];
}

// Exact rational weights: numerator and denominator of (n!)^2 / (m (n - m)! (n + m)!) times the
// extra factor.
double weight(int n, int m, int extra_num, int extra_den) {
  using u128 = unsigned __int128;
  // 64 bits are too few: for n = m = 10 the denominator already contains 10 * 20!, about 2.4e19.
  auto fact = [](int k) {
    u128 f = 1;
    for (int i = 2; i <= k; ++i) f *= static_cast<u128>(i);
    return f;
  };
  u128 num = fact(n) * fact(n) * static_cast<u128>(extra_num);
  u128 den = static_cast<u128>(m) * fact(n - m) * fact(n + m) * static_cast<u128>(extra_den);
  auto gcd = [](u128 a, u128 b) {
    while (b != 0) {
      const u128 t = a % b;
      a = b;
      b = t;
    }
    return a;
  };
  // Reducing the fraction keeps both parts small before the conversion to double. For n = 3 and no
  // extra factor, m = 1 gives 36/48 = 3/4, m = 2 gives -36/240 = -3/20 and m = 3 gives 36/2160 =
  // 1/60.
  const u128 g = gcd(num, den);
  num /= g;
  den /= g;
  const double sign = (m % 2 == 1) ? 1.0 : -1.0;
  return sign * (static_cast<double>(num) / static_cast<double>(den));
}

}  // namespace

// Guards the division by p.Ap in cg: zero ends the solve with code -3, infinity or NaN with -9.
bool brkdn(double alpha, ipar_t& ipar) {
  if (alpha == 0.0) {
    ipar[1] = -3;
    return true;
  }
  if (!std::isfinite(alpha)) {
    ipar[1] = -9;
    return true;
  }
  return false;
}

// Conjugate gradients that do not know the matrix. When a product is needed, cg returns with
// ipar(1) = 1; the caller multiplies the vector at w(ipar(8)), stores the result at w(ipar(9)),
// both counted from 1, and calls again. ipar(10) remembers where to resume, so w, ipar and fpar
// must stay untouched in between.
void cg(int n, std::span<const double> rhs, std::span<double> sol, ipar_t& ipar, fpar_t& fpar,
        std::span<double> w) {
  static bool lp = false, rp = false;
  static double alpha = 0.0;
  // w is cut into blocks of n: residual, direction, product, one block not used here, and
  // correction.
  auto r = w.subspan(0, n);
  auto p = w.subspan(static_cast<std::size_t>(n), n);
  auto ap = w.subspan(2 * static_cast<std::size_t>(n), n);
  auto dx = w.subspan(4 * static_cast<std::size_t>(n), n);
  // A code of zero or below starts a new solve, whatever state the last one left.
  if (ipar[1] <= 0) ipar[10] = fresh;
  switch (ipar[10]) {
    case fresh: {
      if (!bisinit(ipar, fpar, 5 * n, 1, lp, rp, w)) return;
      // The first product is that of the starting guess, so the first residual is rhs - A sol.
      std::copy(sol.begin(), sol.begin() + n, p.begin());
      ipar[1] = 1;
      ipar[8] = n + 1;
      ipar[9] = 2 * n + 1;
      ipar[10] = residual_ready;
      return;
    }
    case residual_ready: {
      ipar[7] += 1;
      ipar[13] = 1;
      for (int i = 0; i < n; ++i) {
        r[i] = rhs[i] - ap[i];
        p[i] = r[i];
      }
      fpar[7] = dot(r, r, n);
      fpar[3] = fpar[5] = std::sqrt(fpar[7]);
      // The threshold is relative to the right-hand side for |ipar(3)| = 2, otherwise to the first
      // residual. With both tolerances 1e-6, as hpotcg sets them by default, a first residual of
      // 0.5 gives 1.5e-6.
      if (std::abs(ipar[3]) == 2)
        fpar[4] = fpar[1] * std::sqrt(dot(rhs, rhs, n)) + fpar[2];
      else
        fpar[4] = fpar[1] * fpar[3] + fpar[2];
      ipar[1] = 1;
      ipar[8] = n + 1;
      ipar[9] = 2 * n + 1;
      ipar[10] = product_ready;
      return;
    }
    case product_ready: {
      ipar[7] += 1;
      const double d = dot(p, ap, n);
      bool finished = brkdn(d, ipar);
      if (!finished) {
        alpha = fpar[7] / d;
        for (int i = 0; i < n; ++i) {
          dx[i] += alpha * p[i];
          r[i] -= alpha * ap[i];
        }
        finished = stopbis(n, ipar, 1, fpar, r, dx, alpha);
      }
      if (!finished) {
        // fpar(5) is the new residual norm set by stopbis, fpar(7) still the squared norm of the
        // step before; beta must be taken before fpar(7) is overwritten.
        const double beta = fpar[5] * fpar[5] / fpar[7];
        fpar[7] = fpar[5] * fpar[5];
        for (int i = 0; i < n; ++i) p[i] = r[i] + beta * p[i];
        ipar[1] = 1;
        ipar[8] = n + 1;
        ipar[9] = 2 * n + 1;
        ipar[10] = product_ready;
        return;
      }
      // Back to the fresh state first, then tidycg settles the code and the solution.
      ipar[10] = fresh;
      tidycg(n, ipar, fpar, sol, dx);
      return;
    }
    default:
      ipar[1] = -10;
      return;
  }
}

// Drives cg for the n interior points, supplying each product through lapmvs. On entry sol is the
// starting guess, on return the solution. cgsteps counts the products, including the one for the
// first residual.
void hpotcg(int np_total, int n, std::span<const double> rhs, std::span<double> sol, bool apply,
            int& cgsteps) {
  std::vector<double> w(5 * static_cast<std::size_t>(std::max(n, 0)));
  // Longer than the direction vector, because lapmvs reads stencil neighbours up to np_total.
  std::vector<double> t(static_cast<std::size_t>(std::max(np_total, 0)));
  ipar_t ipar{};
  fpar_t fpar{};
  ipar[1] = 0;
  ipar[2] = 0;
  ipar[3] = 1;
  ipar[4] = 5 * n;
  ipar[5] = 5;
  // At most 500 products; reaching this ends the solve with code -1.
  ipar[6] = 500;
  fpar[1] = fpar[2] = xm::params.exx_poisson_eps;
  cgsteps = 0;
  for (;;) {
    cg(n, rhs, sol, ipar, fpar, w);
    if (ipar[1] != 1) break;
    std::copy(w.begin() + (ipar[8] - 1), w.begin() + (ipar[8] - 1) + n, t.begin());
    start_clock("lapmv");
    if (apply) lapmvs(np_total, n, t, std::span<double>(w).subspan(ipar[9] - 1, n));
    stop_clock("lapmv");
    ++cgsteps;
  }
  const int out = io_roles.out_unit;
  // These cases are printed but do not stop the run; the caller continues with sol as it stands.
  if (ipar[1] == -1) {
    listio::writel(out, "Iterative potver has iterated too many times.");
  } else if (ipar[1] == -2) {
    listio::writel(out, "Iterative potver was not given enough work space.");
    listio::writel(out, "The work space should at least have ", ipar[4], " elements.");
  } else if (ipar[1] == -3) {
    listio::writel(out, "Iterative sovler is facing a break-down.");
    listio::writel(out, "ipar(12) =", ipar[12]);
  }
}

// y = A x, with A the stencil of -lap/(4 pi) restricted to the interior points. The shell beyond n
// is set to zero because geterho has already moved its known values to the right-hand side;
// keeping them here would count them twice.
void lapmvs(int np_total, int n, std::span<double> x, std::span<double> y) {
  for (int q = n; q < np_total; ++q) x[q] = 0.0;
  // The cross weights are zero at the centre, so the three diagonal ones suffice.
  const double c0 = xm::coeke(0, 1, 1) + xm::coeke(0, 2, 2) + xm::coeke(0, 3, 3);
  const std::span<const double> xs(x.data(), static_cast<std::size_t>(np_total));
  for (int p = 1; p <= n; ++p) {
    double s = c0 * x[p - 1];
    for_neighbours(p, [&](int q, double wgt) {
      // Number 0 means that the neighbour is not a sphere point.
      if (q > 0 && q <= np_total) s += wgt * xs[q - 1];
    });
    y[p - 1] = s;
  }
}

// Central-difference weights for unit grid step; fill_stencil divides by the steps.
void fornberg(int nord1, int nord2, farray<double, 1>& coe1, farray<double, 1>& coe2,
              farray<double, 1>& coemix, int& ierr) {
  ierr = 0;
  if (nord1 < 1 || nord1 > 10 || nord2 < 1 || nord2 > 10)
    errore("fornberg", "half-width of the finite differences outside 1..10", 1);
  if (nord2 > 3) errore("fornberg", "cross derivative not yet implemented for this nord2", 3);
  coe1 = farray<double, 1>({-nord1, nord1});
  coe2 = farray<double, 1>({-nord2, nord2});
  coemix = farray<double, 1>({-nord2, nord2});
  for (int m = 1; m <= nord1; ++m) {
    // For half-width 3 the weights are 3/4, -3/20, 1/60, with opposite sign on the other side.
    coe1(m) = weight(nord1, m, 1, 1);
    coe1(-m) = -coe1(m);
  }
  coe1(0) = 0.0;
  double sum = 0.0;
  for (int m = 1; m <= nord2; ++m) {
    // For half-width 3: 3/2, -3/20, 1/90.
    coe2(m) = weight(nord2, m, 2, m);  // 2 coe1(m) / m
    coe2(-m) = coe2(m);
    sum += coe2(m);
    // For half-width 3: 3/8, -3/80, 1/360. Applied to f = x y with the four signed corners they
    // give 4 (3/8 - 4 * 3/80 + 9/360) = 1, the exact cross derivative.
    coemix(m) = weight(nord2, m, 2, 4 * m);  // coe2(m) / 4
    coemix(-m) = coemix(m);
  }
  // Makes the weights sum to zero, so that a constant has no second derivative; for half-width 3
  // this is -49/18.
  coe2(0) = -2.0 * sum;
  coemix(0) = 0.0;
}

// x is the cosine and y the sine of the polar angle. The sign (-1)^m enters both the moments and
// the boundary values and cancels there, so the two must keep using the same table.
void setplm(double x, double y, int lmax_, farray<double, 2>& plm) {
  if (plm.size() == 0 || plm.extent(1) < lmax_ + 1) plm = farray<double, 2>({0, lmax_}, {0, lmax_});
  plm(0, 0) = 1.0;
  const int top = std::min(lmax_, 9);
  // P_m^m = (-1)^m (2m - 1)!! y^m, P_{m+1}^m = (2m + 1) x P_m^m, then the recursion in l.
  double pmm = 1.0;
  for (int m = 0; m <= top; ++m) {
    if (m > 0) pmm *= -(2.0 * m - 1.0) * y;
    plm(m, m) = pmm;
    if (m + 1 <= top) plm(m + 1, m) = (2.0 * m + 1.0) * x * pmm;
    for (int l = m + 2; l <= top; ++l)
      plm(l, m) = ((2.0 * l - 1.0) * x * plm(l - 1, m) - (l + m - 1.0) * plm(l - 2, m)) / (l - m);
  }
}

// Moments of rho about the sphere centre: sums of rho r^l P_l^m e^(i m phi), scaled by clm and the
// volume element. Only m >= 0 is stored.
void getqlm(int n, double dv, std::span<const double> rho, farray<cplx, 2>& qlm) {
  qlm = farray<cplx, 2>({0, lmax}, {0, lmax});
  farray<double, 2> plm({0, lmax}, {0, lmax});
  for (int p = 1; p <= n; ++p) {
    const double x = xm::sp_x(p), y = xm::sp_y(p), z = xm::sp_z(p);
    const double r = std::sqrt(x * x + y * y + z * z), rho_p = rho[p - 1];
    qlm(0, 0) += rho_p;
    // At the centre r^l vanishes for l > 0, so the point counts in the monopole alone and the
    // angles, which would divide by zero, are skipped.
    if (r <= 1.0e-10) continue;
    const double rxy = std::sqrt(x * x + y * y);
    setplm(z / r, rxy / r, lmax, plm);
    double rl = 1.0;
    std::array<double, lmax + 1> rpow{};
    for (int l = 1; l <= lmax; ++l) {
      rl *= r;
      rpow[l] = rl;
      qlm(l, 0) += rho_p * rl * plm(l, 0);
    }
    // On the z axis P_l^m is zero for m > 0 and the azimuth is undefined.
    if (rxy <= 1.0e-10) continue;
    const cplx e(x / rxy, y / rxy);
    cplx em = 1.0;
    for (int m = 1; m <= lmax; ++m) {
      em *= e;
      for (int l = m; l <= lmax; ++l) qlm(l, m) += rho_p * rpow[l] * plm(l, m) * em;
    }
  }
  for (int l = 0; l <= lmax; ++l) {
    qlm(l, 0) *= dv * xm::clm(l, 0);
    // The factor 2 stands for the terms with -m, the complex conjugates of those with +m for a
    // real density.
    for (int m = 1; m <= l; ++m) qlm(l, m) *= 2.0 * dv * xm::clm(l, m);
  }
}

// Evaluates the expansion on the shell n+1..np_total; v on the interior points is left alone. The
// lowest term is the total charge divided by r.
void exx_boundaryv(int np_total, int n, std::span<double> v, const farray<cplx, 2>& qlm) {
  farray<double, 2> plm({0, lmax}, {0, lmax});
  for (int p = n + 1; p <= np_total; ++p) {
    const double x = xm::sp_x(p), y = xm::sp_y(p), z = xm::sp_z(p);
    const double r = std::sqrt(x * x + y * y + z * z);
    if (r < 1.0e-6) {
      listio::writel(io_roles.out_unit, "i =", p, r);
      continue;
    }
    const double rxy = std::sqrt(x * x + y * y);
    setplm(z / r, rxy / r, lmax, plm);
    double value = 0.0;
    double rinv = 1.0 / r, rl1 = rinv;  // 1 / r^(l+1)
    std::array<double, lmax + 1> rpow{};
    for (int l = 0; l <= lmax; ++l) {
      rpow[l] = rl1;
      value += qlm(l, 0).real() * plm(l, 0) * rl1;
      rl1 *= rinv;
    }
    if (rxy > 0.0) {
      // The conjugate phase: together with the phase stored in qlm it gives e^(i m (phi' - phi)),
      // whose real part is summed.
      const cplx e(x / rxy, -y / rxy);
      cplx em = 1.0;
      for (int m = 1; m <= lmax; ++m) {
        em *= e;
        for (int l = m; l <= lmax; ++l) value += (qlm(l, m) * em).real() * plm(l, m) * rpow[l];
      }
    }
    v[p - 1] = value;
  }
}

// Moves the known shell values to the right-hand side, so that lapmvs can treat the shell as zero.
// rhs is changed in place.
void geterho(int np_total, int n, std::span<double> rhs, std::span<const double> v) {
  for (int p = 1; p <= n; ++p) {
    double s = 0.0;
    for_neighbours(p, [&](int q, double wgt) {
      if (q > n && q <= np_total) s += wgt * v[q - 1];
    });
    rhs[p - 1] -= s;
  }
}

// Takes the moments of rho, sets the shell potential from them, guesses the interior from earlier
// solutions, then solves and stores the result in the history. The moments must come first,
// because geterho overwrites rho with the right-hand side.
void getvofr(int np_total, int n, double dv, std::span<double> rho, std::span<double> v,
             std::span<double> v_1, std::span<double> v_2, std::span<double> v_3, bool is_self,
             double d, double& d_1, double& d_2, double& d_3, int& cg_steps) {
  const int step = xm::n_exx;
  farray<cplx, 2> qlm;
  start_clock("getvofr_qlm");
  getqlm(n, dv, rho, qlm);
  stop_clock("getvofr_qlm");
  std::vector<double> u(static_cast<std::size_t>(np_total), 0.0);
  start_clock("getvofr_bound");
  exx_boundaryv(np_total, n, u, qlm);
  stop_clock("getvofr_bound");
  for (int q = n; q < np_total; ++q) v[q] = u[q];

  // Fills the interior guess only, leaving the shell values in u. The guess affects how many
  // products the solver needs, not the equation it solves.
  auto combine = [&](double a1, double a2, double a3) {
    for (int q = 0; q < n; ++q) u[q] = a1 * v_1[q] + a2 * v_2[q] + a3 * v_3[q];
  };
  if (step <= 1) {
    // u(1..n) stays zero
  } else if (is_self) {
    if (step == 2)
      combine(2.0, -1.0, 0.0);
    else
      combine(3.0, -3.0, 1.0);
  } else if (step == 2) {
    double a1 = 2.0, a2 = -1.0;
    if (std::abs(d_1 - d_2) > 1.0e-8) {
      a1 = (d - d_2) / (d_1 - d_2);
      a2 = (d - d_1) / (d_2 - d_1);
      if (std::abs(a1) > 3.0 || std::abs(a2) > 2.0) a1 = 2.0, a2 = -1.0;
    }
    combine(0.5 * (a1 + 2.0), 0.5 * (a2 - 1.0), 0.0);
  } else {
    // For pairs, the step extrapolation is averaged with a Lagrange interpolation in d. With d_1,
    // d_2, d_3 = 5, 6, 7 and d = 4 the latter gives 3, -3, 1 as well. If two values of d nearly
    // coincide, or the weights grow too large, the step weights stand in for it and the average
    // reduces to them.
    double a1 = 3.0, a2 = -3.0, a3 = 1.0;
    const bool close = std::abs(d_1 - d_2) <= 1.0e-8 || std::abs(d_1 - d_3) <= 1.0e-8 ||
                       std::abs(d_2 - d_3) <= 1.0e-8;
    if (!close) {
      a1 = (d - d_3) * (d - d_2) / ((d_1 - d_3) * (d_1 - d_2));
      a2 = (d - d_3) * (d - d_1) / ((d_2 - d_3) * (d_2 - d_1));
      a3 = (d - d_2) * (d - d_1) / ((d_3 - d_2) * (d_3 - d_1));
      if (std::abs(a1) > 5.0 || std::abs(a2) > 5.0 || std::abs(a3) > 3.0)
        a1 = 3.0, a2 = -3.0, a3 = 1.0;
    }
    combine(0.5 * (a1 + 3.0), 0.5 * (a2 - 3.0), 0.5 * (a3 + 1.0));
  }
  start_clock("getvofr_geterho");
  geterho(np_total, n, rho, u);
  stop_clock("getvofr_geterho");
  start_clock("getvofr_hpotcg");
  hpotcg(np_total, n, rho, u, true, cg_steps);
  stop_clock("getvofr_hpotcg");

  const auto solved = std::span<const double>(u.data(), static_cast<std::size_t>(n));
  if (step == 1) {
    std::copy(solved.begin(), solved.end(), v_1.begin());
    std::copy(solved.begin(), solved.end(), v_2.begin());
    if (!is_self) d_1 = d_2 = d;
  } else if (step == 2) {
    std::copy(v_1.begin(), v_1.begin() + n, v_2.begin());
    std::copy(solved.begin(), solved.end(), v_1.begin());
    if (!is_self) d_2 = d_1, d_1 = d;
  } else {
    // The oldest solution is replaced first; in another order a newer one would be overwritten
    // before it is copied.
    std::copy(v_2.begin(), v_2.begin() + n, v_3.begin());
    std::copy(v_1.begin(), v_1.begin() + n, v_2.begin());
    std::copy(solved.begin(), solved.end(), v_1.begin());
    if (!is_self) d_3 = d_2, d_2 = d_1, d_1 = d;
  }
  for (int q = 0; q < n; ++q) v[q] = u[q];
}

// Fills the derivative tables for the given grid steps and cell. The arrays are allocated on the
// first call and refilled on later ones, so it can be called again when the cell changes.
void fill_stencil(double ha, double hb, double hc, const std::array<double, 3>& hlen,
                  const std::array<std::array<double, 3>, 3>& ainv) {
  farray<double, 1> w1, w2, wx;
  int ierr = 0;
  fornberg(nord, nord, w1, w2, wx, ierr);
  if (xm::coe_1st_derv.size() == 0) xm::coe_1st_derv = farray<double, 2>({-nord, nord}, {1, 3});
  if (xm::coeke.size() == 0) xm::coeke = farray<double, 3>({-nord, nord}, {1, 3}, {1, 3});
  const double hs[3] = {ha, hb, hc};
  const double fpi = 4.0 * std::numbers::pi;
  std::array<std::array<double, 3>, 3> c{};
  // Row a is the gradient of the distance along cell vector a. By the chain rule the Laplacian is
  // the sum over a and b of c_a.c_b times the derivatives along a and b; with orthogonal axes just
  // the three diagonal terms remain.
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k) c[a][k] = hlen[a] * ainv[a][k];
  auto cdot = [&](int a, int b) {
    return c[a][0] * c[b][0] + c[a][1] * c[b][1] + c[a][2] * c[b][2];
  };
  for (int m = -nord; m <= nord; ++m) {
    for (int a = 1; a <= 3; ++a) xm::coe_1st_derv(m, a) = w1(m) / hs[a - 1];
    // The minus sign makes the operator -lap/(4 pi), so the equation reads A v = rho with the
    // positive operator that conjugate gradients need.
    for (int a = 1; a <= 3; ++a)
      xm::coeke(m, a, a) = -w2(m) / (hs[a - 1] * hs[a - 1] * fpi) * cdot(a - 1, a - 1);
    for (const auto& ab : mixed_pairs) {
      const int a = ab[0], b = ab[1];
      // The factor 2 covers (a, b) and (b, a) together, since for_neighbours visits the pair once.
      xm::coeke(m, a, b) = -wx(m) / (hs[a - 1] * hs[b - 1] * fpi) * 2.0 * cdot(a - 1, b - 1);
      xm::coeke(m, b, a) = xm::coeke(m, a, b);
    }
  }
}

}  // namespace sorvane::exx_poisson
