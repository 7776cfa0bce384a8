// Troullier-Martins pseudization: phi = +-r^(l+1) exp(p(r)) inside rc with an even polynomial p
// of degree 12 whose coefficients join the all-electron function with four continuous
// derivatives, conserve the norm and make the screened potential flat at the origin.
#include <lapacke.h>

#include <cmath>
#include <string>

#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "numeric/random_numbers.hpp"
#include "platform/edit_format.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using namespace atomic_state;

// c[0] to c[5] go with these powers; the coefficient of r^2 is kept apart as c2, the unknown left
// over for the norm.
constexpr int powers[6] = {0, 4, 6, 8, 10, 12};

// The 6x6 system in the unknowns (c0, c4, ..., c12): five derivatives at rc, and the
// zero-curvature condition (2l+5) c4 + c2^2 = 0.
void fill_matrix(double (&a)[36], double rc, int l) {
  // Row k, column j holds the k-th derivative of r^powers[j] at rc, stored by columns for LAPACK.
  // For r^4 the factors are 1, 4, 12, 24, 24; for the constant they are 1 and then 0.
  for (int j = 0; j < 6; ++j) {
    double coef = 1.0;
    int pw = powers[j];
    for (int k = 0; k < 5; ++k) {
      a[k + 6 * j] = coef == 0.0 ? 0.0 : coef * std::pow(rc, pw);
      coef *= pw;
      pw = std::max(pw - 1, 0);
    }
    a[5 + 6 * j] = j == 1 ? 2 * l + 5 : 0.0;
  }
}

// ln(norm_ps / norm_ae) for the trial c2; c receives the coefficients.
double funz(const double (&lu)[36], const int (&ipiv)[6], const double (&t)[5], double rc, int ik,
            double norm_ae, double c2, double (&c)[6], int l, fview<const double, 1> r, double dx) {
  // The r^2 term and its derivatives go to the right-hand side, so the matrix does not depend on
  // c2 and one LU factorization serves every trial.
  double b[6] = {t[0] - c2 * rc * rc, t[1] - 2.0 * c2 * rc, t[2] - 2.0 * c2, t[3], t[4], -c2 * c2};
  double a[36];
  std::copy(lu, lu + 36, a);
  int piv[6];
  std::copy(ipiv, ipiv + 6, piv);
  LAPACKE_dgetrs_work(LAPACK_COL_MAJOR, 'N', 6, 1, a, 6, piv, b, 6);
  std::copy(b, b + 6, c);
  // Simpson's rule needs an even number of intervals, so an even ik starts at point 2: ik = 7 sums
  // points 1 to 7 and ik = 8 sums 2 to 8. The factor r in each term comes from dr = r dx.
  const int s = ik % 2 == 1 ? 1 : 2;
  double sum = 0.0;
  for (int n = s + 1; n <= ik - 1; n += 2)
    sum += r(n - 1) * chip2(c, c2, l, r(n - 1)) + 4.0 * r(n) * chip2(c, c2, l, r(n)) +
           r(n + 1) * chip2(c, c2, l, r(n + 1));
  const double norm_ps = std::pow(r(1), 2 * l + 3) / (2 * l + 3) + dx / 3.0 * sum;
  return std::log(norm_ps / norm_ae);
}

}  // namespace

double pr(const double (&c)[6], double c2, double r) {
  const double x = r * r;
  return c[0] + x * (c2 + x * (c[1] + x * (c[2] + x * (c[3] + x * (c[4] + x * c[5])))));
}

double dpr(const double (&c)[6], double c2, double r) {
  const double x = r * r;
  return r * (2.0 * c2 +
              x * (4.0 * c[1] +
                   x * (6.0 * c[2] + x * (8.0 * c[3] + x * (10.0 * c[4] + x * 12.0 * c[5])))));
}

double d2pr(const double (&c)[6], double c2, double r) {
  const double x = r * r;
  return 2.0 * c2 +
         x * (12.0 * c[1] +
              x * (30.0 * c[2] + x * (56.0 * c[3] + x * (90.0 * c[4] + x * 132.0 * c[5]))));
}

double chip2(const double (&c)[6], double c2, int l, double r) {
  return std::pow(r * r, l + 1) * std::exp(2.0 * pr(c, c2, r));
}

// The first derivative of chir is the only one taken by finite differences. The higher derivatives
// of p = ln(|chir| / r^(l+1)) follow from chir'' = (l(l+1)/r^2 + v - e) chir, so v must be the
// potential that chir solves at energy e.
void eval_coeff(fview<const double, 1> r, fview<const double, 1> chir, int ik, int l, double e,
                double dx, fview<const double, 1> v, double (&t)[5]) {
  const double rc = r(ik);
  const int m = l + 1;
  const double ld = deriv_7pts(chir, ik, rc, dx) / chir(ik);
  const double vv = v(ik), vp = deriv_7pts(v, ik, rc, dx), vpp = deriv2_7pts(v, ik, rc, dx);
  const double m2 = double(m) * m;
  t[0] = std::log(std::abs(chir(ik)) / std::pow(rc, m));
  t[1] = ld - m / rc;
  t[2] = m2 / (rc * rc) + (vv - e) - ld * ld;
  // bb is chir''/chir, so ld' = bb - ld^2; differentiating t[2] with this rule gives t[3] and then
  // t[4].
  const double bb = l * m / (rc * rc) + (vv - e);
  t[3] = vp - 2.0 * ld * bb + 2.0 * std::pow(ld, 3) - 2.0 * m2 / std::pow(rc, 3);
  t[4] = -2.0 * (bb - 3.0 * ld * ld) * (bb - ld * ld) -
         2.0 * ld * (vp - 2.0 * l * m / std::pow(rc, 3)) + vpp + 6.0 * m2 / std::pow(rc, 4);
}

void find_coefficients(int ik, fview<const double, 1> chir, double e, fview<const double, 1> r,
                       double dx, double norm_ae, fview<const double, 1> v, double (&c)[6],
                       double& c2, int l) {
  for (double& x : c) x = 0.0;
  const double rc = r(ik);
  double lu[36];
  int ipiv[6];
  fill_matrix(lu, rc, l);
  LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, 6, 6, lu, 6, ipiv);
  double t[5];
  eval_coeff(r, chir, ik, l, e, dx, v, t);
  auto err_of = [&](double x) {
    const double f = funz(lu, ipiv, t, rc, ik, norm_ae, x, c, l, r, dx);
    return f * f;
  };
  // Random search around the best c2 so far; after more than 200 failures in a row the window h
  // shrinks tenfold. Every call of err_of overwrites c with the coefficients of its trial.
  double best = 0.0, err_best = err_of(0.0);
  double h = 0.1;
  int counter = 0;
  while (h >= 1e-12) {
    const double trial = best + h * (0.5 - random_numbers::randy());
    const double err = err_of(trial);
    // The error is the square of ln(norm_ps / norm_ae), so 7e-10 means a relative norm error of
    // about 2.6e-5. c already belongs to this trial and needs no further solve.
    if (err < 7e-10) {
      c2 = trial;
      return;
    }
    if (err < err_best) {
      best = trial, err_best = err, counter = 0;
    } else if (++counter > 200) {
      h /= 10.0;
      counter = 0;
    }
  }
  // No trial conserves the norm: the best one is kept, and the result is not a sound one.
  c2 = best;
  // c still holds the last trial, so the system is solved again for the best c2.
  const double f = funz(lu, ipiv, t, rc, ik, norm_ae, best, c, l, r, dx);
  mark_unsound("find_coeff",
               "giving up minimization, the error is still " + edit::sformat("(e10.4)", f * f));
}

void compute_phi_tm(int l, int ik, fview<const double, 1> chir, fview<double, 1> phi_out, int iflag,
                    fview<double, 1> xc, double e, const std::string& els) {
  const int nst = 2 * (l + 1);
  farray<double, 1> work(ndmx);
  for (int n = 1; n <= ik; ++n) work(n) = chir(n) * chir(n);
  const double norm_ae = int_0_inf_dr(work.view(), grid, ik, nst);
  double c[6], c2 = 0.0;
  find_coefficients(ik, chir, e, grid.r.view(), grid.dx, norm_ae, vpot.column(1), c, c2, l);
  // p was fitted to |chir|, so the sign at r(ik) is put back here to join phi to chir.
  const double sigma = chir(ik) < 0.0 ? -1.0 : 1.0;
  for (int n = 1; n <= ik; ++n)
    phi_out(n) = sigma * std::abs(std::pow(grid.r(n), l + 1) * std::exp(pr(c, c2, grid.r(n))));
  for (int n = ik + 1; n <= grid.mesh; ++n) phi_out(n) = chir(n);
  for (int k = 0; k < 6; ++k) xc(k + 1) = c[k];
  xc(7) = c2;
  if (iflag == 1)
    edit::writef(io_roles.out_unit,
                 "(/ /5x, ' Wfc  ',a3,'  rcut=',f6.3, '  Using Troullier-Martins method ')", els,
                 grid.r(ik));
}

void compute_chi_tm(int l, int ik, int ikk, fview<const double, 1> phi, fview<double, 1> chi,
                    fview<const double, 1> xc, double e) {
  (void)ikk;
  const double c[6] = {xc(1), xc(2), xc(3), xc(4), xc(5), xc(6)};
  const double c2 = xc(7);
  for (int n = 1; n <= ik; ++n) {
    const double r = grid.r(n), p1 = dpr(c, c2, r), p2 = d2pr(c, c2, r);
    // For phi = r^(l+1) exp(p), phi''/phi is l(l+1)/r^2 + 2(l+1) p'/r + p'' + p'^2. The
    // centrifugal part cancels, which leaves this form without finite differences.
    chi(n) = (e + 2.0 * (l + 1) / r * p1 + p2 + p1 * p1 - vloc_ps(n)) * phi(n);
  }
  // Outside r(ik) phi is chir itself, which solves the equation with vpot, so the energy and
  // kinetic terms cancel and the difference of the potentials remains.
  for (int n = ik + 1; n <= grid.mesh; ++n) chi(n) = (vpot(n, 1) - vloc_ps(n)) * phi(n);
}

}  // namespace sorvane
