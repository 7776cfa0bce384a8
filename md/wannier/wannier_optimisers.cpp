// The spread optimisers of the Wannier localisation (wannier_optimisers.hpp).
#include "md/wannier/wannier_optimisers.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "linalg/lapack_aux.hpp"
#include "md/step/printout_base.hpp"
#include "md/wannier/wannier_base.hpp"
#include "md/wannier/wannier_grids.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"

namespace sorvane::wannier_optimisers {

namespace {

namespace wb = wannier_base;
// Raw spreads carry units of (2 pi / alat)^2, so alat / tpi turns the root of a spread into a
// length in bohr.
constexpr double tpi = 2.0 * std::numbers::pi;

// The most doublings of the trial length in one conjugate-gradient line search.
constexpr int max_doublings = 40;

using dmat = std::vector<double>;  // column-major m x m
// Indices run from 1 and each column is contiguous, the layout the BLAS calls expect: for m = 4
// element (2, 3) sits at offset 2 * 4 + 1 = 9. The cast widens the product before it could
// overflow an int.
inline double& at(dmat& a, int m, int i, int j) { return a[(j - 1) * std::size_t(m) + (i - 1)]; }
inline double at(const dmat& a, int m, int i, int j) {
  return a[(j - 1) * std::size_t(m) + (i - 1)];
}

dmat identity(int m) {
  dmat a(std::size_t(m) * m, 0.0);
  for (int i = 1; i <= m; ++i) at(a, m, i, i) = 1.0;
  return a;
}

// c = op(a) b, op the transpose when ta.
dmat product(const dmat& a, const dmat& b, int m, bool ta = false) {
  // The result is a fresh buffer, so a caller may assign it back to one of the factors, as ddyn_u
  // does with ul.
  dmat c(std::size_t(m) * m, 0.0);
  // BLAS requires a leading dimension of at least 1, so an empty problem skips the call and
  // returns the empty matrix.
  if (m > 0)
    cblas_dgemm(CblasColMajor, ta ? CblasTrans : CblasNoTrans, CblasNoTrans, m, m, m, 1.0, a.data(),
                m, b.data(), m, 0.0, c.data(), m);
  return c;
}

void to_view(const dmat& a, fview<double, 2> u, int m) {
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= m; ++i) u(i, j) = at(a, m, i, j);
}

// x = u^T o0 u for every direction: the real and imaginary parts by two real products each.
void rotate(fview<const cplx, 3> o0, const dmat& u, int m, int nw, farray<cplx, 3>& x) {
  // Because u is real the two parts never mix and real products suffice. One pair of work matrices
  // serves every direction; x must already have room for (nw, m, m).
  dmat re(std::size_t(m) * m), im(re.size());
  for (int inw = 1; inw <= nw; ++inw) {
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= m; ++i) {
        at(re, m, i, j) = o0(inw, i, j).real();
        at(im, m, i, j) = o0(inw, i, j).imag();
      }
    const dmat xr = product(u, product(re, u, m), m, true);
    const dmat xi = product(u, product(im, u, m), m, true);
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= m; ++i) x(inw, i, j) = cplx(at(xr, m, i, j), at(xi, m, i, j));
  }
}

bool io_here() { return io_roles.image_io; }

void ensure_open(int unit) {
  // A connected unit is left as it is, so later records follow the earlier ones; the replace
  // status acts just when the unit is opened here.
  if (!file_units::is_connected(unit)) file_units::open(unit, {.status = "replace"});
}

// The spreads in square angstrom: the ".spr" record on the printing steps (in a
// Born-Oppenheimer-like run only when the driver prints the step; the file is opened and closed
// on every printing step), and with averages the average to fort.24 and fort.27. A negative
// spread stops the run.
void report_spreads(fview<const cplx, 3> o, int m, bool averages) {
  // The factor is squared because a spread is an area: with alat = 10 bohr a raw spread of 1
  // becomes (5.29177 / 6.28319)^2, about 0.709 square angstrom.
  const double conv = std::pow(cell_base::alat * bohr_radius_angs / tpi, 2);
  const std::vector<double> s = raw_spreads(o, m);
  const auto& st = current_step;
  // The test iprint > 0 has to come before the remainder, which would divide by zero for iprint =
  // 0. With iprint = 10 the steps 0, 10 and 20 qualify.
  const bool spr = st.write_files && st.iprint > 0 && st.nfi % st.iprint == 0 && io_here();
  const bool records = spr && (!st.cpbo || st.print_step);
  int unit = 0;
  if (spr) {
    unit = printout_base::printout_base_unit("spr");
    printout_base::printout_base_open("spr");
  }
  if (records) edit::writef(unit, "(I8,f16.8)", st.nfi, st.tps);
  double avg = 0.0;
  for (int i = 0; i < m; ++i) {
    const double sigma = s[i] * conv;
    if (records) edit::writef(unit, "(f20.14)", sigma);
    // The test stands outside the write conditions, so a negative spread is caught on steps and
    // processes that write nothing too.
    if (sigma < 0.0) errore("cp-wf", "Something wrong WF Spread negative", 1);
    avg += sigma;
  }
  if (spr) printout_base::printout_base_close("spr");
  // Without states the average stays 0 instead of becoming 0 / 0.
  if (m > 0) avg /= m;
  if (averages && st.write_files && io_here()) {
    ensure_open(24);
    ensure_open(27);
    edit::writef(24, "(f10.7)", avg);
    listio::writel(27, "Average spread = ", avg);
    file_units::flush(24);
    file_units::flush(27);
  }
}

// The per-state lines of the Jacobi optimiser on fort.24 (spread in bohr).
void jacobi_spreads(fview<const cplx, 3> o, int m, const char* heading) {
  const std::vector<double> s = raw_spreads(o, m);
  const bool w = current_step.write_files && io_here();
  if (w) {
    ensure_open(24);
    listio::writel(24, heading);
  }
  for (int i = 0; i < m; ++i) {
    // The root of a negative spread would be NaN and never test negative.
    if (s[i] < 0.0) errore("cp-wf", "Something is wrong, WannierF spread negative", 1);
    if (w)
      listio::writel(24, "Spread of the ", i + 1, "-th wannier function is ",
                     cell_base::alat / tpi * std::sqrt(s[i]));
  }
}

// The functional without weights, which the steepest-descent convergence test and line search
// watch.
double plain_functional(const farray<cplx, 3>& x, int m, int nw) {
  double f = 0.0;
  for (int inw = 1; inw <= nw; ++inw)
    for (int i = 1; i <= m; ++i) f += std::norm(x(inw, i, i));
  return f;
}

}  // namespace

// With weight 1, |O(i, i)|^2 = 0.9 adds 0.1 to the spread of state i. A diagonal element above 1
// in modulus makes its term negative under a positive weight, which is why both reporting
// functions test the sign. A negative m gives an empty vector.
std::vector<double> raw_spreads(fview<const cplx, 3> o, int m) {
  std::vector<double> s(std::size_t(std::max(m, 0)), 0.0);
  for (int i = 1; i <= m; ++i)
    for (int inw = 1; inw <= wb::nw; ++inw)
      s[i - 1] += wb::weight(inw) * (1.0 - std::norm(o(inw, i, i)));
  return s;
}

// Putting x' = x + q lambda into x'^T x' = r gives a quadratic equation for lambda, rearranged
// here for iteration from a / 2. In the scalar case x = 0.9, q = r = 1: a = 0.19, b = 0.1, lambda
// starts at 0.095, the first pass gives 0.0999875, and the passes approach the exact 0.1. The
// arguments are copied first, and xv is written once, at the end.
double ortho_u(fview<double, 2> xv, fview<const double, 2> qv, fview<const double, 2> rv,
               double tol, int maxit, int n) {
  start_clock("ortho_u");
  dmat x(std::size_t(n) * n), q(x.size()), r(x.size());
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      at(x, n, i, j) = xv(i, j);
      at(q, n, i, j) = qv(i, j);
      at(r, n, i, j) = rv(i, j);
    }
  const dmat xtx = product(x, x, n, true), xtq = product(x, q, n, true);
  dmat a(x.size()), b(x.size()), lambda(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    // a measures how far x is from the constraint and b how far x^T q is from r. Both vanish when
    // x equals q, and lambda is then 0.
    a[k] = r[k] - xtx[k];
    b[k] = r[k] - xtq[k];
    lambda[k] = 0.5 * a[k];
  }
  dmat xnew = x;
  double err = 0.0;
  for (int it = 1; it <= std::max(maxit, 3); ++it) {
    const dmat t1 = product(b, lambda, n);
    // lambda^T lambda is the quadratic term for q^T q = 1, the case ddyn_u passes. t1 and t2 are
    // complete before the loop below overwrites lambda in place, and adding t1 to its transpose
    // keeps lambda symmetric.
    const dmat t2 = product(lambda, lambda, n, true);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i)
        at(lambda, n, i, j) =
            0.5 * (at(a, n, i, j) + at(t1, n, i, j) + at(t1, n, j, i) - at(t2, n, i, j));
    // Two passes refine lambda before the first error test. The loop bound of at least 3 makes
    // sure that xnew and err are computed even for a smaller maxit.
    if (it < 3) continue;
    const dmat ql = product(q, lambda, n);
    for (std::size_t k = 0; k < x.size(); ++k) xnew[k] = x[k] + ql[k];
    const dmat e = product(xnew, xnew, n, true);
    err = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k) err = std::max(err, std::abs(e[k] - r[k]));
    if (err <= tol) break;
  }
  // The last iterate is stored even when the passes run out; the returned err then tells how far
  // it is from the constraint.
  to_view(xnew, xv, n);
  stop_clock("ortho_u");
  return err;
}

// Each step moves a trial rotation from the identity along the force, makes it orthogonal with
// ortho_u, multiplies it into the accumulated ul and rotates the original overlaps by ul. With
// nsteps = 0 the overlaps stay as they came and u is the identity.
void ddyn_u(int m, fview<cplx, 3> o, fview<double, 2> u, int /*spin*/) {
  start_clock("ddyn_u");
  const auto& opt = wb::options;
  const int nw = wb::nw, out = io_roles.out_unit;
  farray<cplx, 3> o0(std::max(nw, 1), std::max(m, 1), std::max(m, 1));
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= m; ++i)
      for (int inw = 1; inw <= nw; ++inw) o0(inw, i, j) = o(inw, i, j);
  farray<cplx, 3> d = o0, p = o0;
  const dmat id = identity(m);
  dmat ul = id;
  farray<double, 2> up(std::max(m, 1), std::max(m, 1)), eye(std::max(m, 1), std::max(m, 1));
  to_view(id, eye.view(), m);
  double f = opt.wf_friction, s_old = 0.0;
  for (int k = 1; k <= opt.nsteps; ++k) {
    // These are damped Verlet coefficients. c1 - c2 is 1 whatever g is (g = 0.5 gives 4/3 - 1/3),
    // and since both earlier rotations are the identity, the friction acts through c3 alone.
    const double g = f / (2.0 * opt.wfdt);
    const double c1 = 2.0 / (1.0 + g), c2 = (1.0 - g) / (1.0 + g);
    const double c3 = opt.wfdt * opt.wfdt / (opt.wf_q * (1.0 + g));
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= m; ++i) {
        double force = 0.0;
        for (int inw = 1; inw <= nw; ++inw) {
          const double w2 = 2.0 * wb::weight(inw);
          force += w2 * (d(inw, j, j).real() * (p(inw, j, i).real() + p(inw, i, j).real()) +
                         d(inw, j, j).imag() * (p(inw, j, i).imag() + p(inw, i, j).imag()));
        }
        // u0 and um are both the identity: every step starts again from the current states.
        const double e = i == j ? 1.0 : 0.0;
        up(i, j) = c1 * e - c2 * e + c3 * force;
      }
    ortho_u(up.view(), eye.view(), eye.view(), 1.0e-13, 50, m);
    dmat upm(std::size_t(m) * m);
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= m; ++i) at(upm, m, i, j) = up(i, j);
    // The new rotation goes on the right because it acts on states that ul has already rotated.
    ul = product(ul, upm, m);
    // p has to take d before rotate renews it, since the next force combines both.
    p = d;
    // Rotating the untouched o0 by the full ul, rather than d by the latest step, keeps rounding
    // errors from piling up in the overlaps.
    rotate(o0.view(), ul, m, nw, d);
    double s = 0.0;
    for (int inw = 1; inw <= nw; ++inw)
      for (int i = 1; i <= m; ++i) s += std::norm(d(inw, i, i));
    const double change = std::abs(s - s_old);
    if (change < opt.tolw) {
      edit::writef(out, "(3X,\"MLWF step\",I5,\"  Convergence = \",ES10.3,\"  Generated\")", k,
                   change);
      break;
    }
    if (k >= opt.nsteps)
      edit::writef(out, "(3X,\"MLWF step\",I5,\"  Convergence = \",ES10.3,\"  Not Generated\")", k,
                   change);
    if (s_old > s) f *= 0.5;
    s_old = s;
  }
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= m; ++i)
      for (int inw = 1; inw <= nw; ++inw) o(inw, i, j) = d(inw, i, j);
  to_view(ul, u, m);
  report_spreads(o, m, false);
  stop_clock("ddyn_u");
}

// The second derivative of the weighted functional along exp(t w) at t = 0:
// sum_inw weight sum_{k,l,j} 2 w(k,l) w(j,k) (Re[conj(x_lj)(x_jj + x_ll - 2 x_kk)]
// - 4 Re[conj(x_kj) x_kl]), the sums over j as four real products per direction.
double curvature(const farray<cplx, 3>& x, const dmat& w, int m, int nw) {
  // Factors that depend on l and j alone are folded into p and q before the products. x_kk depends
  // on k, so it can multiply the finished products of the real and imaginary parts afterwards.
  const std::size_t mm = std::size_t(m) * m;
  dmat p(mm), q(mm), re(mm), im(mm);
  double curv = 0.0;
  for (int inw = 1; inw <= nw; ++inw) {
    for (int j = 1; j <= m; ++j)
      for (int l = 1; l <= m; ++l) {
        const cplx xl = std::conj(x(inw, l, j));
        at(p, m, l, j) = (xl * x(inw, j, j)).real();
        at(q, m, l, j) = (xl * x(inw, l, l)).real();
        at(re, m, l, j) = x(inw, l, j).real();
        at(im, m, l, j) = x(inw, l, j).imag();
      }
    // (a w)(l, k) = sum_j a(l, j) w(j, k).
    const dmat pw = product(p, w, m), qw = product(q, w, m), rw = product(re, w, m),
               iw = product(im, w, m);
    double t = 0.0;
    for (int l = 1; l <= m; ++l)
      for (int k = 1; k <= m; ++k) {
        const double wkl = at(w, m, k, l);
        // w is antisymmetric, so its diagonal is zero and the terms with k = l drop out here.
        if (wkl == 0.0) continue;
        const cplx xkk = x(inw, k, k), xkl = x(inw, k, l);
        // The parts are, in order, the x_jj, x_ll and x_kk terms and the last term of the formula.
        // In that last one conj(x_kj) does not contain l, so its sum over j is the diagonal
        // element (k, k) of the product.
        const double a = at(pw, m, l, k) + at(qw, m, l, k) -
                         2.0 * (xkk.real() * at(rw, m, l, k) + xkk.imag() * at(iw, m, l, k)) -
                         4.0 * (xkl.real() * at(rw, m, k, k) + xkl.imag() * at(iw, m, k, k));
        t += 2.0 * wkl * a;
      }
    curv += wb::weight(inw) * t;
  }
  return curv;
}

// The same by the triple sum, for the check of the products.
double curvature_sum(const farray<cplx, 3>& x, const dmat& w, int m, int nw) {
  // This follows the formula term by term. A change to the formula has to be made here and in
  // curvature together, or comparing the two results means nothing.
  double curv = 0.0;
  for (int inw = 1; inw <= nw; ++inw) {
    double t = 0.0;
    for (int kk = 1; kk <= m; ++kk)
      for (int l = 1; l <= m; ++l) {
        const double wkl = at(w, m, kk, l);
        if (wkl == 0.0) continue;
        for (int j = 1; j <= m; ++j)
          t += 2.0 * wkl * at(w, m, j, kk) *
               ((std::conj(x(inw, l, j)) * (x(inw, j, j) + x(inw, l, l) - 2.0 * x(inw, kk, kk)))
                    .real() -
                4.0 * (std::conj(x(inw, kk, j)) * x(inw, kk, l)).real());
      }
    curv += wb::weight(inw) * t;
  }
  return curv;
}

// Each iteration builds the antisymmetric gradient w, chooses a direction dir from it,
// diagonalises i dir, fixes a length tau and multiplies exp(-tau dir) into u. The overlaps x are
// then rotated afresh from o0, so u and x describe the same states at the end of an iteration.
void wfsteep(int m, fview<cplx, 3> o, fview<double, 2> uv) {
  auto& opt = wb::options;
  const int nw = wb::nw, out = io_roles.out_unit;
  const bool root = io_here();
  farray<cplx, 3> o0(std::max(nw, 1), std::max(m, 1), std::max(m, 1));
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= m; ++i)
      for (int inw = 1; inw <= nw; ++inw) o0(inw, i, j) = o(inw, i, j);
  farray<cplx, 3> x = o0, xt = o0;
  dmat u = identity(m), w(std::size_t(m) * m, 0.0), w_old = w, dir = w;
  double f_prev = 0.0;
  const std::size_t mm = std::size_t(m) * m;
  std::vector<cplx> h(mm);
  std::vector<double> lam(std::size_t(std::max(m, 1)));

  // exp(-tau d) = Re(V diag(exp(i tau lambda)) V^H) from the eigenpairs of the Hermitian i d.
  std::vector<cplx> vp(mm), rc(mm);
  // h and lam must hold the eigenvectors and eigenvalues of the current direction, so this may be
  // called only after the zheev call of the iteration. That one diagonalisation serves every trial
  // length. For a real d the result is real in exact arithmetic, and taking the real part drops
  // rounding alone.
  const auto rotation = [&](double tau) {
    for (int k = 1; k <= m; ++k) {
      const cplx e = std::exp(cplx(0.0, tau * lam[k - 1]));
      for (int i = 1; i <= m; ++i)
        vp[(k - 1) * std::size_t(m) + (i - 1)] = h[(k - 1) * std::size_t(m) + (i - 1)] * e;
    }
    const cplx one(1.0, 0.0), zero(0.0, 0.0);
    if (m > 0)
      cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, m, m, m, &one, vp.data(), m,
                  h.data(), m, &zero, rc.data(), m);
    dmat r(mm, 0.0);
    for (std::size_t e = 0; e < mm; ++e) r[e] = rc[e].real();
    return r;
  };

  for (int k = 1; k <= opt.nit; ++k) {
    const double fcur = plain_functional(x, m, nw);
    // The test comes before anything changes in this iteration, so a stop keeps u and x of the
    // last accepted step. f_prev starts at 0, which makes the first difference the whole
    // functional.
    if (std::abs(f_prev - fcur) < opt.tolw) {
      if (root) {
        listio::writel(out, "MLWF Generated at Step", k);
        if (control_flags::iverbosity > 2) listio::writel(out, "MLWF Generated at Step", k);
      }
      break;
    }
    // The old gradient is saved before w is cleared, because the Polak-Ribiere ratio below needs
    // both.
    w_old = w;
    std::fill(w.begin(), w.end(), 0.0);
    for (int kk = 1; kk <= m; ++kk)
      for (int l = kk + 1; l <= m; ++l) {
        // The gradient for turning states kk and l into each other. With weight 1, diagonals 0.8
        // and 0.3 and both off-diagonals 0.1, one direction adds 0.5 * 0.2 = 0.1. The opposite
        // sign at (l, kk) keeps w antisymmetric, without which the exponential would not be a
        // rotation.
        double s = 0.0;
        for (int inw = 1; inw <= nw; ++inw)
          s += wb::weight(inw) *
               (std::conj(x(inw, kk, kk) - x(inw, l, l)) * (x(inw, kk, l) + x(inw, l, kk))).real();
        at(w, m, kk, l) = s;
        at(w, m, l, kk) = -s;
      }
    double g2 = 0.0;
    for (double v : w) g2 += v * v;
    const double curv = curvature(x, w, m, nw);
    // A negative curvature means the functional bends down along w, and it sets a new length: g2 =
    // 4 and curv = -2 give 0.5. Otherwise the previous length stays. opt refers to the shared
    // options, so a changed wfdt carries over to later iterations and calls.
    if (2.0 * curv < 0.0) opt.wfdt = -0.5 * g2 / (2.0 * curv);
    // A maxwfdt of zero or less switches this cap off.
    if (opt.maxwfdt > 0.0 && opt.maxwfdt < opt.wfdt) opt.wfdt = opt.maxwfdt;

    // Iterations 1 to nsd - 1 follow the gradient with the length wfdt; from nsd on the direction
    // is conjugate and the length comes from the line search.
    const bool sd = k < opt.nsd;
    if (sd) {
      dir = w;
    } else {
      double s_old = 0.0, s_new = 0.0;
      for (std::size_t e = 0; e < mm; ++e) {
        s_old += w_old[e] * w_old[e];
        s_new += w[e] * (w[e] - w_old[e]);
      }
      // There is no previous gradient in the first iteration, where w_old is still zero, so the
      // ratio would divide by zero; the direction restarts from the gradient.
      if (s_old == 0.0)
        dir = w;
      else
        for (std::size_t e = 0; e < mm; ++e) dir[e] = dir[e] * (s_new / s_old) + w[e];
    }
    double d2 = 0.0;
    for (double v : dir) d2 += v * v;
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= m; ++i)
        h[(j - 1) * std::size_t(m) + (i - 1)] = cplx(0.0, at(dir, m, i, j));
    // i times a real antisymmetric matrix is Hermitian, so the eigenvalues are real. zheev
    // replaces h by the eigenvectors, which rotation reads.
    if (m > 0 && lapack::zheev('V', 'U', m, h.data(), m, lam.data()) != 0) {
      // The run ends on its own line, without an error frame; the status stays non-zero.
      if (root) listio::writel(out, "failed to diagonalize W!");
      plain_stop("wfsteep", "failed to diagonalize W!");
    }

    double tau = opt.wfdt;
    if (!sd) {
      // Parabola through F, its slope D2 and F at the trial length a; the trial length is
      // doubled until the fitted maximum lies inside it, at most max_doublings times.
      const double maxwfdt_saved = opt.maxwfdt;
      const double f_here = plain_functional(x, m, nw);
      double a = opt.maxwfdt;
      bool found = false;
      // Counting from 0 allows 41 trial lengths, the last 2^40 times the first. A maxwfdt of zero
      // or less skips the loop and counts as a failed search.
      for (int n = 0; n <= max_doublings && a > 0.0; ++n) {
        const dmat trial = product(u, rotation(a), m);
        rotate(o0.view(), trial, m, nw, xt);
        const double fa = plain_functional(xt, m, nw);
        // The fit is f_here + d2 t + c2 t^2. With f_here = 1, d2 = 2, a = 1 and fa = 2, c2 is -1
        // and the maximum lies at t = 1, accepted because it is not beyond a. For c2 >= 0 the fit
        // has no maximum and the trial length grows.
        const double c2 = (fa - f_here - d2 * a) / (a * a);
        if (c2 < 0.0) {
          const double tstar = -d2 / (2.0 * c2);
          opt.wfdt = tstar;
          if (tstar <= a) {
            found = true;
            tau = tstar;
            break;
          }
        }
        a *= 2.0;
        opt.maxwfdt = a;
      }
      opt.maxwfdt = maxwfdt_saved;
      // Leaving here, before u and x are updated, returns the result of the last accepted step.
      if (!found) {
        if (root) listio::writel(out, "MLWF line search failed at step", k);
        break;
      }
    }
    u = product(u, rotation(tau), m);
    rotate(o0.view(), u, m, nw, x);
    if (k == opt.nit) {
      if (root) {
        listio::writel(out, "MLWF Not generated after", k, "Steps.");
        if (control_flags::iverbosity > 2)
          listio::writel(out, "MLWF Not generated after", k, "Steps.");
      }
    } else {
      f_prev = fcur;
    }
  }
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i <= m; ++i)
      for (int inw = 1; inw <= nw; ++inw) o(inw, i, j) = x(inw, i, j);
  to_view(u, uv, m);
  report_spreads(o, m, true);
}

// Each sweep visits every pair p < q once and turns the two states by the angle that makes their
// diagonal elements as large as possible in the sum of squares over all matrices. The matrices a
// are rotated in place and u collects the same rotations, so a stays equal to U^T O U.
void jacobi_rotation(int m, fview<cplx, 3> o, fview<double, 2> uv) {
  const auto& opt = wb::options;
  const int nw = wb::nw, out = io_roles.out_unit;
  const bool io = io_here();
  jacobi_spreads(o, m, "Spreads before optimization");
  dmat u = identity(m);
  if (io)
    for (int i = 1; i <= m; ++i) {
      std::vector<double> row(static_cast<std::size_t>(m));
      for (int j = 1; j <= m; ++j) row[j - 1] = at(u, m, i, j);
      listio::writel(out, row);
    }
  // The real and imaginary parts as 2 nw real matrices, all of the same weight.
  const int nmat = 2 * nw;
  // Direction inw has its real part at index 2 inw - 2 and its imaginary part at 2 inw - 1; the
  // copy back into o relies on the same pairing.
  std::vector<dmat> a(static_cast<std::size_t>(nmat), dmat(static_cast<std::size_t>(m) * m));
  std::vector<double> wt(static_cast<std::size_t>(nmat));
  for (int inw = 1; inw <= nw; ++inw) {
    wt[2 * inw - 2] = wt[2 * inw - 1] = 1.0;
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= m; ++i) {
        at(a[2 * inw - 2], m, i, j) = o(inw, i, j).real();
        at(a[2 * inw - 1], m, i, j) = o(inw, i, j).imag();
      }
  }
  // The upper triangle suffices because the matrices are symmetric. A rotation keeps the sum of
  // all squared elements, so lowering this value raises the squared diagonal by the same total.
  const auto off_diagonal = [&] {
    double d = 0.0;
    for (int n = 0; n < nmat; ++n)
      for (int j = 2; j <= m; ++j)
        for (int i = 1; i < j; ++i) d += wt[n] * at(a[n], m, i, j) * at(a[n], m, i, j);
    return d;
  };
  double d_prev = off_diagonal();
  if (io) listio::writel(out, "Initial spread : ", d_prev);
  for (int sweep = 1; sweep <= opt.nit; ++sweep) {
    if (io) listio::writel(out, "Tour number : ", sweep);
    for (int p = 1; p < m; ++p)
      for (int q = p + 1; q <= m; ++q) {
        // Under a turn by theta the difference of the two diagonals becomes l cos(2 theta) + mm
        // sin(2 theta). The three sums are the coefficients of its square, the quantity to
        // maximise.
        double sI = 0.0, sJ = 0.0, sM2 = 0.0;
        for (int n = 0; n < nmat; ++n) {
          const double l = at(a[n], m, p, p) - at(a[n], m, q, q);
          const double mm = at(a[n], m, p, q) + at(a[n], m, q, p);
          sI += wt[n] * l * l;
          sJ += wt[n] * l * mm;
          sM2 += wt[n] * mm * mm;
        }
        const double sK = sM2 - sI;
        double c, s;
        if (std::abs(sJ) > 1.0e-10) {
          // t is tan(2 theta) at the maximum, and c and s follow from half-angle formulas. With sI
          // = sM2 = sJ = 1, sK is 0 and t is 1, so theta is 22.5 degrees, c about 0.924 and s
          // about 0.383.
          const double t = (sK + std::sqrt(sK * sK + 4.0 * sJ * sJ)) / (2.0 * sJ);
          const double r = std::sqrt(1.0 + t * t);
          c = std::sqrt((1.0 + r) / (2.0 * r));
          s = t / std::sqrt(2.0 * r * (1.0 + r));
        } else if (sK < 0.0) {
          // Without a cross term the maximum is at one end: a negative sK says the present
          // diagonals are already the better choice.
          c = 1.0;
          s = 0.0;
        } else {
          // A turn by 45 degrees moves the off-diagonal part onto the diagonal. The tie sK = 0
          // comes here too.
          c = 0.7071067811865476;
          s = 0.7071067811865475;
        }
        for (int n = 0; n < nmat; ++n) {
          dmat& x = a[n];
          // All three elements are read before the update, since each new one depends on the old
          // values of the others.
          const double app = at(x, m, p, p), aqq = at(x, m, q, q), apq = at(x, m, p, q);
          for (int j = 1; j <= m; ++j) {
            if (j == p || j == q) continue;
            const double ajp = at(x, m, j, p), ajq = at(x, m, j, q);
            // Both triangles are written, because later pairs read either one and the formulas
            // assume symmetry.
            at(x, m, j, p) = at(x, m, p, j) = c * ajp + s * ajq;
            at(x, m, j, q) = at(x, m, q, j) = c * ajq - s * ajp;
          }
          at(x, m, p, p) = c * c * app + s * s * aqq + 2.0 * c * s * apq;
          at(x, m, q, q) = s * s * app + c * c * aqq - 2.0 * c * s * apq;
          at(x, m, p, q) = at(x, m, q, p) = c * s * (aqq - app) + (c * c - s * s) * apq;
        }
        for (int i = 1; i <= m; ++i) {
          const double uip = at(u, m, i, p), uiq = at(u, m, i, q);
          at(u, m, i, p) = c * uip + s * uiq;
          at(u, m, i, q) = c * uiq - s * uip;
        }
      }
    const double d = off_diagonal();
    if (io) listio::writel(out, sweep, d);
    // A sweep that lowers the off-diagonal sum by less than tolw ends the loop, with its rotations
    // kept.
    if (d_prev - d < opt.tolw) {
      if (io) listio::writel(out, "Arret : ", sweep, d);
      break;
    }
    d_prev = d;
  }
  for (int inw = 1; inw <= nw; ++inw)
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= m; ++i)
        o(inw, i, j) = cplx(at(a[2 * inw - 2], m, i, j), at(a[2 * inw - 1], m, i, j));
  to_view(u, uv, m);
  jacobi_spreads(o, m, "Spreads after optimization");
}

// For 1..10 over 4 processes the chunks are 1-3, 4-6, 7-8 and 9-10. With more processes than items
// the surplus chunks are empty, their end one below their start: 1..2 over 3 gives the last one
// start 3 and end 2. The check comes first because the split divides by nprocs.
void para_range(int first, int last, int nprocs, std::span<int> start, std::span<int> end) {
  if (nprocs < 1 || start.size() < std::size_t(nprocs) || end.size() < std::size_t(nprocs))
    errore("para_range", "one start and one end per process are needed", 1);
  const int n = last - first + 1, q = n / nprocs, r = n % nprocs;
  for (int i = 0; i < nprocs; ++i) {
    start[i] = first + i * q + std::min(i, r);
    end[i] = start[i] + q - 1 + (i < r ? 1 : 0);
  }
}

}  // namespace sorvane::wannier_optimisers
