// The spherical-Bessel basis test: the pseudo-atom's Hamiltonian in a box, in a basis of
// spherical Bessel functions, for a series of cut-offs.
#include "atomic/transferability/bessel_test.hpp"

#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "numeric/sph_bes.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using namespace atomic_state;

constexpr double pi = 3.14159265358979323846;
constexpr double pi2 = 9.869604401089358;
// Also the smallest usable basis: both solvers stop with an error when a channel has fewer
// functions than this.
constexpr int neig = 3;  // eigenvalues computed and printed per channel

template <class... A>
void out(std::string_view format, const A&... args) {
  edit::writef(io_roles.out_unit, format, args...);
}

// Evaluates j_l(x) by passing sph_bes a one-point grid at r = x with q = 1.
double jl_at(int l, double x) {
  double r = x, j = 0.0;
  sph_bes(1, fview<const double, 1>(&r, 1), 1.0, l, fview<double, 1>(&j, 1));
  return j;
}

}  // namespace

// Bisection for a zero of j_l between x1 and x2, given in either order. Ends of equal sign set
// ierr to 1 and return 0; otherwise the result is within tol of a sign change.
double find_root(int l, double x1, double x2, double tol, int& ierr) {
  double xa = std::min(x1, x2), xb = std::max(x1, x2);
  double ja = jl_at(l, xa);
  const double jb = jl_at(l, xb);
  if (ja == std::copysign(std::abs(ja), jb)) {
    ierr = 1;
    return 0.0;
  }
  ierr = 0;
  double xm = 0.5 * (xa + xb);
  while (std::abs(xb - xa) > tol) {
    xm = 0.5 * (xa + xb);
    const double jm = jl_at(l, xm);
    // An unchanged sign puts the zero in the upper half.
    if (jm == std::copysign(std::abs(jm), ja)) {
      xa = xm;
      ja = jm;
    } else {
      xb = xm;
    }
  }
  return xm;
}

// Fills q(i, l) with the wave vectors at which j_l(q r) vanishes at the box radius, and nq(l) with
// how many satisfy q^2 <= ecut. The zeros of j_0 are i*pi, and each zero of j_l lies between two
// neighbouring zeros of j_(l-1), so every step in l has one root fewer.
void q_fill(int nsw, int lmax_, double rm_, double ecut, fview<int, 1> nq, fview<double, 2> q) {
  for (int i = 1; i <= nsw; ++i) q(i, 0) = i * pi;
  for (int l = 1; l <= lmax_; ++l)
    for (int i = 1; i <= nsw - l; ++i) {
      int ierr = 0;
      q(i, l) = find_root(l, q(i, l - 1), q(i + 1, l - 1), 1e-10, ierr);
      if (ierr != 0) errore("q_fill", "root not found", l);
    }
  // Scaling waits until all roots are known, because the brackets above need the unscaled zeros. A
  // root beyond ecut must turn up for each l, as only that shows the set below it is complete.
  for (int l = 0; l <= lmax_; ++l) {
    nq(l) = -1;
    for (int i = 1; i <= nsw - l; ++i) {
      q(i, l) /= rm_;
      if (q(i, l) * q(i, l) > ecut) {
        nq(l) = i - 1;
        break;
      }
    }
    if (nq(l) < 0) errore("q_fill", "nswx is too small", nsw);
  }
}

// Finds the lowest m eigenpairs of the symmetric matrix h with dsyevx, which reads the upper
// triangle and destroys it.
void rdiagd(int n, fview<double, 2> h, int ldh, int m, fview<double, 1> e, fview<double, 2> v,
            int ldv) {
  // dsyevx refuses an upper index above the order (its 10th argument).
  if (m > n || n < 1) errore("rdiagd", "illegal arguments", 10);
  for (auto& x : v) x = 0.0;
  std::vector<double> work(8 * static_cast<std::size_t>(n));
  std::vector<lapack_int> iwork(5 * static_cast<std::size_t>(n)), ifail(n);
  const char jobz = 'V', range = 'I', uplo = 'U';
  const lapack_int il = 1, iu = m, lwork = 8 * n;
  const double vl = 0.0, vu = 0.0, abstol = 0.0;
  lapack_int found = 0, info = 0, nn = n, lh = ldh, lv = ldv;
  LAPACK_dsyevx(&jobz, &range, &uplo, &nn, h.data(), &lh, &vl, &vu, &il, &iu, &abstol, &found,
                e.data(), v.data(), &lv, work.data(), &lwork, iwork.data(), ifail.data(), &info);
  if (info > 0) errore("rdiagd", "failed to converge", info);
  if (info < 0) errore("rdiagd", "illegal arguments", -info);
}

// Solves h v = e s v for the lowest m eigenpairs. s must be positive definite, and both h and s
// are overwritten.
void rdiags(int n, fview<double, 2> h, fview<double, 2> s, int ldh, int m, fview<double, 1> e,
            fview<double, 2> v, int ldv) {
  // dsygvx refuses an upper index above the order (its 13th argument).
  if (m > n || n < 1) errore("rdiags", "illegal arguments", 13);
  for (auto& x : v) x = 0.0;
  std::vector<double> work(8 * static_cast<std::size_t>(n));
  std::vector<lapack_int> iwork(5 * static_cast<std::size_t>(n)), ifail(n);
  const char jobz = 'V', range = 'I', uplo = 'U';
  const lapack_int itype = 1, il = 1, iu = m, lwork = 8 * n;
  const double vl = 0.0, vu = 0.0, abstol = 0.0;
  lapack_int found = 0, info = 0, nn = n, lh = ldh, lv = ldv;
  LAPACK_dsygvx(&itype, &jobz, &range, &uplo, &nn, h.data(), &lh, s.data(), &lh, &vl, &vu, &il, &iu,
                &abstol, &found, e.data(), v.data(), &lv, work.data(), &lwork, iwork.data(),
                ifail.data(), &info);
  // Above n, info - n is the order of the leading minor of s at which the Cholesky factorization
  // failed.
  if (info > n) errore("rdiags", "failed to converge (factorization)", info - n);
  if (info > 0) errore("rdiags", "failed to converge: ", info);
  if (info < 0) errore("rdiags", "illegal arguments", -info);
}

// For each l, builds the Hamiltonian in normalized Bessel functions for every spin and j channel,
// diagonalizes it and prints the lowest neig eigenvalues. ik is the last grid point of the
// integrals.
void h_diag(int ik, int nsw, fview<const int, 1> nq, int lmax_, fview<const double, 2> q) {
  out("( 20x,3(7x,'N = ',i1) )", 1, 2, 3);
  const int nst_max = std::max(nsw, 1);
  farray<double, 2> b(ik, nst_max);
  farray<double, 1> norm(nst_max), f(ik), v(ik);
  for (int l = 0; l <= lmax_; ++l) {
    const int n = nq(l);
    // The power of r with which r^2 j_l^2 starts at the origin.
    const int nst = 2 * (l + 1);
    // The basis r j_l(q r) / norm over the box.
    for (int i = 1; i <= n; ++i) {
      sph_bes(ik, fview<const double, 1>(grid.r.data(), ik), q(i, l), l, b.column(i));
      for (int k = 1; k <= ik; ++k) f(k) = b(k, i) * b(k, i) * grid.r2(k);
      norm(i) = std::sqrt(int_0_inf_dr(f.view(), grid, ik, nst));
    }
    const int nj = rel == 2 && l > 0 ? 2 : 1;
    for (int is = 1; is <= nspin; ++is)
      for (int kj = 1; kj <= nj; ++kj) {
        // For l = 1 the two channels have j = 0.5 and 1.5; without spin-orbit coupling j is 0.
        const double j = rel == 2 ? (l == 0 ? 0.5 : l - 1.5 + kj) : 0.0;
        for (int k = 1; k <= ik; ++k)
          v(k) = vtot_ps(k, is) + (pseudotype == 1 ? vsemilocal(k, l, kj) : 0.0);
        const int ld = std::max(n, 1);
        farray<double, 2> h(ld, ld), s(ld, ld), vec(ld, neig);
        // Never shorter than neig, since that many values are copied out below.
        farray<double, 1> e(std::max(n, neig));
        for (int i = 1; i <= n; ++i)
          for (int i2 = i; i2 <= n; ++i2) {
            for (int k = 1; k <= ik; ++k) f(k) = b(k, i) * b(k, i2) * v(k) * grid.r2(k);
            h(i, i2) = int_0_inf_dr(f.view(), grid, ik, nst) / (norm(i) * norm(i2));
            h(i2, i) = h(i, i2);
          }
        for (int i = 1; i <= n; ++i) {
          // The Bessel functions are eigenfunctions of the radial kinetic operator, so in Ry it
          // adds just q^2 on the diagonal.
          h(i, i) += q(i, l) * q(i, l);
          s(i, i) = 1.0;
        }
        if (pseudotype > 1) {
          // Only projectors of this l and j act on the channel. With j = 0 that means those whose
          // jjs is 0 as well.
          std::vector<int> proj;
          for (int p = 1; p <= nproj; ++p)
            if (lls(p) == l && std::abs(jjs(p) - j) < 0.001) proj.push_back(p);
          const int np = static_cast<int>(proj.size());
          farray<double, 2> pb(std::max(np, 1), std::max(n, 1));
          for (int a = 1; a <= np; ++a)
            for (int i = 1; i <= n; ++i) {
              // The weight is r here, not r^2 as above, so beta_ps has to carry the other factor
              // r.
              for (int k = 1; k <= ik; ++k) f(k) = beta_ps(k, proj[a - 1]) * b(k, i) * grid.r(k);
              pb(a, i) = int_0_inf_dr(f.view(), grid, ik, nst) / norm(i);
            }
          for (int i = 1; i <= n; ++i)
            for (int i2 = 1; i2 <= n; ++i2)
              for (int a = 1; a <= np; ++a)
                for (int a2 = 1; a2 <= np; ++a2) {
                  const int p = proj[a - 1], p2 = proj[a2 - 1];
                  h(i, i2) += pb(a, i) * dcoef(p, p2, is) * pb(a2, i2);
                  // The overlap departs from the identity only for pseudotype 3, which is why that
                  // case alone needs the generalized solver.
                  if (pseudotype == 3) s(i, i2) += pb(a, i) * qq(p, p2) * pb(a2, i2);
                }
        }
        if (pseudotype == 3)
          rdiags(n, h.view(), s.view(), ld, neig, e.view(), vec.view(), ld);
        else
          rdiagd(n, h.view(), ld, neig, e.view(), vec.view(), ld);
        const std::vector<double> ev(e.data(), e.data() + neig);
        if (nspin == 2)
          out("( 5x,'E(L=',i1,',spin ',a2,') =',4(f10.4,' Ry') )", l,
              std::string(is == 1 ? "up" : "dw"), ev);
        else if (rel == 2)
          out("( 5x,'E(L=',i1,',J=',f3.1,') =',4(f10.4,' Ry') )", l, j, ev);
        else
          out("( 5x,'E(L=',i1,') =',5x,4(f10.4,' Ry') )", l, ev);
      }
  }
}

void test_bessel() {
  // Without a cut-off range and a box there is no test.
  if (ecutmin < 1e-4 || ecutmax < 1e-4 || ecutmin + 1e-4 > ecutmax || decut < 1e-4 || rm < 5.0)
    return;
  if (lmax > lmaxx) errore("test_bessel", "lmax above " + std::to_string(lmaxx), lmax);
  out("(/,5x,14('-'), ' Test with a basis set of Bessel functions ', 10('-'),/)");
  out("(5x,'Box size (a.u.) : ',f6.1)", rm);
  // The number of steps is rounded: 20 to 60 by 10 gives 4 steps and five cut-offs, while 20 to 56
  // also gives 4 and ends at 60.
  const long nc = std::lround((ecutmax - ecutmin) / decut);
  for (long k = 0; k <= nc; ++k) {
    const double ecut = ecutmin + k * decut;
    // Enough roots for every l to pass the cut-off. With rm = 20, ecut = 10 and lmax = 2 the root
    // is 20.1, so nsw = 20 + 2 + 1 = 23; l = 2 keeps 21 of them, and its last lies beyond 21*pi.
    const int nsw = static_cast<int>(std::sqrt(rm * rm * ecut / pi2)) + lmax + 1;
    int ik = 0;
    if (grid.r(1) >= rm) {
      ik = 1;
    } else {
      for (int i = 2; i <= grid.mesh; ++i)
        if (grid.r(i) >= rm) {
          // Makes ik odd: the first point at or beyond rm is kept if its index is odd, so 101
          // stays 101, while 100 becomes 99.
          ik = (i - 1) | 1;
          break;
        }
      if (ik == 0) errore("test_bessel", "r(mesh) < Rmax", 1);
    }
    farray<int, 1> nq(fbounds(0, lmax));
    farray<double, 2> q(nsw, fbounds(0, lmax));
    q_fill(nsw, lmax, rm, ecut, nq.view(), q.view());
    out("(/5x,'Cutoff (Ry) : ',f6.1)", ecut);
    h_diag(ik, nsw, nq.view(), lmax, q.view());
  }
  out("(/,5x,14('-'), ' End of Bessel function test ',24('-'),/)");
}

}  // namespace sorvane
