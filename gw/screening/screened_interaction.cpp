/*
 * Turns the P matrices of this process's frequencies into W matrices. go_dressed_w prepares V
 * once, then for each owned frequency reads P, hands it to one of three calculate routines chosen
 * by w_divergence, and writes W. The three share one path: check_p, start_w, dielectric_product, a
 * unit added to the diagonal, invert_epsilon, and the closing products with V. In the symmetric
 * form they use P's matrix as scratch, so P has to be read afresh for each call.
 */
#include "gw/screening/screened_interaction.hpp"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gw/preparation/run_world.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "gw/screening/basis_operations.hpp"
#include "gw/screening/w_divergence.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"

namespace sorvane::quasiel {

namespace {

using gw_run::say;
using mat = std::vector<double>;  // column-major n x n

constexpr const char* routine_w = "calculate_w";

// c = a b (n x n, all column-major).
void mul(int n, const double* a, const double* b, double* c) {
  if (n > 0)
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a, n, b, n, 0.0, c, n);
}

// The checks every variant makes on P against V.
void check_p(const v_pot& v, const polaw& p) {
  if (p.ontime) {
    say("Routine calculate_w: frequencies required");
    plain_stop(routine_w, "Routine calculate_w: frequencies required");
  }
  // The product is formed in long so that a large order does not overflow int. The size test also
  // turns away a record from a range read that holds fewer than numpw columns.
  if (p.numpw != v.numpw || !p.matrix.present() || p.matrix.size() != long(p.numpw) * p.numpw) {
    say("Routine calculate_w: basis set does not correspond", p.numpw, v.numpw);
    plain_stop(routine_w, "Routine calculate_w: basis set does not correspond " +
                              std::to_string(p.numpw) + " " + std::to_string(v.numpw));
  }
}

// eps^-1 in place (order n), by LU; a singular eps stops every process.
// eps^-1 in place by LU factorization and inversion. Variant 0 prints, with verbose, only the work
// length; the extended forms (steps) print "Before inversion2", the work length with n and the
// query's code, and "Out of dgetri".
void invert_epsilon(int n, double* a, bool verbose, bool steps = false) {
  if (n == 0) return;
  std::vector<lapack_int> ipiv(n);
  lapack_int info = LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, n, n, a, n, ipiv.data());
  // A positive info from dgetrf means an exactly zero pivot, a negative one a bad argument. A
  // nearly singular eps gives 0 and goes on to the inversion.
  if (info != 0) {
    say("Routine calculate_w: problem with dgetrf :", static_cast<int>(info));
    plain_stop(routine_w, "Routine calculate_w: problem with dgetrf : " + std::to_string(info));
  }
  if (steps) say("Before inversion2");
  double query = 0.0;
  // With a work length of -1 dgetri only reports its preferred length in query and leaves the
  // factors in a alone. The result is raised to n, the least length dgetri accepts.
  info = LAPACKE_dgetri_work(LAPACK_COL_MAJOR, n, a, n, ipiv.data(), &query, -1);
  const int lwork = std::max(n, static_cast<int>(query));
  if (steps)
    say("Dimension", query, n, static_cast<int>(info));
  else if (verbose)
    say("Dimension", static_cast<double>(lwork));
  std::vector<double> work(lwork);
  info = LAPACKE_dgetri_work(LAPACK_COL_MAJOR, n, a, n, ipiv.data(), work.data(), lwork);
  if (steps) say("Out of dgetri");
  if (info != 0) {
    say("Routine calculate_w: problem with zgetri :", static_cast<int>(info));
    plain_stop(routine_w, "Routine calculate_w: problem with zgetri : " + std::to_string(info));
  }
}

// W's header from P: label and time copied, W(iw) with factor (1, 0), a new n x n matrix.
void start_w(const polaw& p, polaw& w, int n) {
  w.label = p.label;
  w.time = p.time;
  w.ontime = false;
  w.numpw = n;
  w.factor = cplx(1.0, 0.0);
  w.kind = polaw_kind::screened;
  w.matrix.allocate(n, n);
  w.matrix->fill(0.0);
}

// X = -f V P; in the symmetric form P := X and M = X V, else M = X.
mat dielectric_product(const v_pot& v, polaw& p, bool symmetric) {
  const int n = p.numpw;
  const double f = p.factor.real();
  mat x(static_cast<std::size_t>(n) * n), m(x.size());
  // Only the real part of P's factor enters. For n = 1 with V = 2, P = -3 and f = 1, x is 6 and
  // eps becomes 7 once the caller adds the unit. In the symmetric form V^1/2 = 1.414 gives x =
  // 4.243 and then m = 6 again.
  mul(n, v.vmat.data(), p.matrix.data(), x.data());
  for (double& e : x) e *= -f;
  if (!symmetric) return x;
  // P's matrix is lost from here on in the symmetric form; a caller that needs it again has to
  // keep a copy, as calculate_w_g_l does.
  std::copy(x.begin(), x.end(), p.matrix.data());
  mul(n, x.data(), v.vmat.data(), m.data());
  return m;
}

// W = R V (non-symmetric), or P := V R, W = P V (symmetric, V = V^1/2).
void finish_w(const v_pot& v, polaw& p, polaw& w, const double* r, bool symmetric) {
  const int n = p.numpw;
  if (!symmetric) {
    mul(n, r, v.vmat.data(), w.matrix.data());
    return;
  }
  // mul cannot work in place, so the half product goes into P's matrix. Continuing the n = 1
  // example, eps^-1 - 1 = 1/7 - 1 = -0.857 gives W = -1.714, which is V/7 - V.
  mul(n, v.vmat.data(), r, p.matrix.data());
  mul(n, p.matrix.data(), v.vmat.data(), w.matrix.data());
}

std::pair<double, double> extremes(const double* a, std::size_t n) {
  if (n == 0) return {0.0, 0.0};
  const auto [lo, hi] = std::minmax_element(a, a + n);
  return {*hi, *lo};
}

// y = O x (numpw values).
void times_o(const ortho_polaw& o, const double* x, double* y) {
  const int n = o.numpw;
  if (n > 0)
    cblas_dgemv(CblasColMajor, CblasNoTrans, n, n, 1.0, o.on_mat.data(), n, x, 1, 0.0, y, 1);
}

}  // namespace

// Diagonalizes A = Z L Z^T and writes Z L^1/2 Z^T back over a. Only the upper triangle of a is
// used, so the matrix has to be symmetric. For A = (5 4; 4 5) the eigenvalues 1 and 9 become 1 and
// 3, and the result is (2 1; 1 2), whose square is A again.
void square_root_polaw(double* a, int n) {
  constexpr const char* routine = "square_root_polaw";
  if (n < 1) return;
  // LAPACK works on a copy with a spare column, so a matrix that ends a mapping is never read past
  // its end.
  std::vector<double> z(static_cast<std::size_t>(n) * (n + 1), 0.0), lambda(n);
  std::copy(a, a + static_cast<std::size_t>(n) * n, z.begin());
  const char jobz = 'V', uplo = 'U';
  int lwork = -1, info = 0;
  double query = 0.0;
  LAPACK_dsyev(&jobz, &uplo, &n, z.data(), &n, lambda.data(), &query, &lwork, &info);
  if (info == 0) {
    lwork = std::max(1, static_cast<int>(query));
    std::vector<double> work(lwork + n);
    LAPACK_dsyev(&jobz, &uplo, &n, z.data(), &n, lambda.data(), work.data(), &lwork, &info);
  }
  if (info != 0) {
    say("Problem with dsyev", info);
    plain_stop(routine, "Problem with dsyev " + std::to_string(info));
  }
  for (int i = 1; i <= n; ++i) {
    // There is no tolerance: a value one rounding error below zero stops the run as well, while
    // exactly zero passes. dsyev returns the eigenvalues in ascending order, so a negative one
    // shows up at i = 1.
    if (lambda[i - 1] < 0.0) {
      say("Problem with eigenvalue", i);
      plain_stop(routine, "Problem with eigenvalue " + std::to_string(i));
    }
    lambda[i - 1] = std::sqrt(lambda[i - 1]);
  }
  std::vector<double> zl(static_cast<std::size_t>(n) * n);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i)
      zl[static_cast<std::size_t>(k) * n + i] = z[static_cast<std::size_t>(k) * n + i] * lambda[k];
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, n, n, n, 1.0, zl.data(), n, z.data(), n, 0.0,
              a, n);
}

// Works in the basis as it is, without an extra vector for G = 0. d is written only with
// l_divergence; otherwise it keeps the caller's value.
void calculate_w(const v_pot& v, polaw& p, polaw& w, bool xc_together, bool l_symm_epsilon,
                 bool l_head_epsilon, const double* a, double h, bool l_divergence, double& d,
                 bool l_wing_epsilon, const double* b, bool verbose) {
  check_p(v, p);
  const int n = p.numpw;
  start_w(p, w, n);
  mat e = dielectric_product(v, p, l_symm_epsilon);
  auto at = [&](int i, int j) -> double& { return e[static_cast<std::size_t>(j - 1) * n + i - 1]; };
  for (int i = 1; i <= n; ++i) at(i, i) += 1.0;
  if (l_symm_epsilon) {
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        // The head is h times a a^T and the wing b a^T + a b^T, so both keep eps symmetric.
        // go_dressed_w passes h = -1 here.
        if (l_head_epsilon) at(i, j) += h * a[i - 1] * a[j - 1];
        if (l_wing_epsilon) at(i, j) += b[i - 1] * a[j - 1] + a[i - 1] * b[j - 1];
      }
  }
  invert_epsilon(n, e.data(), verbose);
  if (!xc_together)
    for (int i = 1; i <= n; ++i) at(i, i) -= 1.0;
  if (l_divergence) {
    double s = 0.0;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) s += a[i - 1] * at(i, j) * a[j - 1];
    d = s;
    for (int i = 1; i <= n; ++i) at(i, i) -= d;
  }
  if (verbose) say("INV EPSI G=0,G=0", d);
  finish_w(v, p, w, e.data(), l_symm_epsilon);
}

// Adds a vector n+1 to the basis, the normalized part of G = 0 that the n basis vectors miss, so
// that G = 0 has the components (a, 1/alpha). eps is built and inverted at order n+1, and the
// leading n x n block goes on to W.
void calculate_w_g(const v_pot& v, polaw& p, polaw& w, bool xc_together, bool l_symm_epsilon,
                   bool l_head_epsilon, const double* a, double h, bool l_divergence, double& d,
                   bool l_wing_epsilon, const double* b, const double* c) {
  check_p(v, p);
  const int n = p.numpw, n1 = n + 1;
  start_w(p, w, n);
  const mat m = dielectric_product(v, p, l_symm_epsilon);
  auto mm = [&](int i, int j) { return m[static_cast<std::size_t>(j - 1) * n + i - 1]; };
  mat ext(static_cast<std::size_t>(n1) * n1, 0.0);
  auto at = [&](int i, int j) -> double& {
    return ext[static_cast<std::size_t>(j - 1) * n1 + i - 1];
  };
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) at(i, j) = mm(i, j);
  // 1 - |a|^2 is the squared length of G = 0 outside the basis and must be positive for alpha to
  // exist; the negated test also catches a NaN. With n = 1 and a = 0.6, s = 0.64 and alpha = 1.25.
  double s = 1.0;
  for (int i = 0; i < n; ++i) s -= a[i] * a[i];
  if (n >= 1 && !(s > 0.0))
    errore(routine_w,
           "the G=0 vector has a norm of 1 or more (1 - |a|^2 = " + std::to_string(s) + ")", 1);
  const double alpha = n < 1 ? 1.0 : 1.0 / std::sqrt(s);
  say("ALPHA :", alpha);
  double ama = 0.0;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) ama += a[i - 1] * mm(i, j) * a[j - 1];
  // The new row and column follow from the product giving zero on G = 0 before head and wings are
  // added. With a = 0.6 and a 1 x 1 product of 6, at(2, 2) = 1.5625 * 2.16 = 3.375 and at(1, 2) =
  // -1.25 * 3.6 = -4.5; row 1 times (0.6, 0.8) is then 3.6 - 3.6 = 0.
  at(n1, n1) = alpha * alpha * ama;
  for (int j = 1; j <= n; ++j) {
    double x = 0.0;
    for (int k = 1; k <= n; ++k) x += a[k - 1] * mm(k, j);
    at(n1, j) = at(j, n1) = -alpha * x;
  }
  if (l_symm_epsilon && l_head_epsilon)
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) at(i, j) += h * a[i - 1] * a[j - 1];
  // These are the parts of the head in the new row and column, h times the products of (a,
  // 1/alpha). They have no flag test, so h must be 0 without a head, which is what go_dressed_w
  // passes.
  at(n1, n1) += h / (alpha * alpha);
  for (int i = 1; i <= n; ++i) {
    at(n1, i) += h * a[i - 1] / alpha;
    at(i, n1) += h * a[i - 1] / alpha;
  }
  if (l_symm_epsilon && l_wing_epsilon && n > 0) {
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) at(i, j) += c[i - 1] * a[j - 1] + a[i - 1] * c[j - 1];
    double ac = 0.0;
    for (int i = 0; i < n; ++i) ac += a[i] * c[i];
    at(n1, n1) -= 2.0 * ac;
    for (int i = 1; i <= n; ++i) {
      // at(n1, i) already holds the product and head terms, so this step has to follow them.
      // Storing t on both sides keeps the matrix symmetric.
      const double t = b[i - 1] / alpha + at(n1, i) - alpha * a[i - 1] * ac;
      at(n1, i) = at(i, n1) = t;
    }
  }
  for (int i = 1; i <= n1; ++i) at(i, i) += 1.0;
  say("Before inversion");
  invert_epsilon(n1, ext.data(), true, true);
  if (!xc_together)
    for (int i = 1; i <= n1; ++i) at(i, i) -= 1.0;
  if (l_divergence) {
    // d is the element between G = 0 and itself, from the components (a, 1/alpha); the factor 2
    // counts row and column n+1 as equal. For a symmetric product without wings, and with the unit
    // taken off, a head h = 3 gives d = 1/(1 + 3) - 1 = -0.75.
    double x = 0.0, y = 0.0;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) x += a[i - 1] * at(i, j) * a[j - 1];
    for (int i = 1; i <= n; ++i) y += a[i - 1] * at(n1, i);
    d = x + at(n1, n1) / (alpha * alpha) + (2.0 / alpha) * y;
    for (int i = 1; i <= n1; ++i) at(i, i) -= d;
  }
  say("INV EPSI G=0,G=0", d, at(n1, n1));
  // ext has leading dimension n+1 while finish_w expects n x n values without gaps, so the block
  // is copied out and row and column n+1 are dropped.
  mat r(static_cast<std::size_t>(n) * n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) r[static_cast<std::size_t>(j - 1) * n + i - 1] = at(i, j);
  if (l_symm_epsilon && l_head_epsilon) {
    say("Extract G=0,G=0 term");
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i)
        r[static_cast<std::size_t>(j - 1) * n + i - 1] -= a[i - 1] * a[j - 1] * d;
  }
  finish_w(v, p, w, r.data(), l_symm_epsilon);
}

// Averages W over three directions of the head and wings. The products take the symmetric form
// without a flag, so v is expected to hold V^1/2. Each pass restores P from a copy, since the
// products overwrite it, and adds its result to the zeros left by start_w.
void calculate_w_g_l(const v_pot& v, polaw& p, polaw& w, bool xc_together, bool l_head_epsilon,
                     const double* head, double& d, bool l_wing_epsilon,
                     const farray<double, 2>& wings, const farray<double, 2>& /*wings_c*/,
                     bool verbose) {
  check_p(v, p);
  const int n = p.numpw;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  if (l_wing_epsilon && n > 1 && (wings.extent(1) < n || wings.extent(2) < 3))
    errore(routine_w, "the wings are not " + std::to_string(n) + " x 3", 1);
  start_w(p, w, n);
  mat saved(p.matrix.data(), p.matrix.data() + nn);
  auto pm = [&](int i, int j) -> double& { return p.matrix(i, j); };
  for (int k = 1; k <= 3; ++k) {
    if (verbose) {
      const auto [hi, lo] = extremes(p.matrix.data(), nn);
      say("MAX P:", hi);
      say("MIN P:", lo);
    }
    if (k > 1) std::copy(saved.begin(), saved.end(), p.matrix.data());
    if (verbose) {
      say("IRR POLA HEAD", n > 0 ? pm(n, n) : 0.0);
      say("IRR POLA FIRST", n > 0 ? pm(1, 1) : 0.0, l_wing_epsilon);
    }
    if (n < 1) continue;
    // What P holds for G = 0 is cleared, corner included, before the wings of direction k go in.
    // The wings enter P itself, so the products below also multiply them by -f and V^1/2.
    for (int j = 1; j <= n; ++j) pm(n, j) = pm(j, n) = 0.0;
    if (l_wing_epsilon && n > 1)
      for (int j = 1; j < n; ++j) pm(n, j) = pm(j, n) = wings(j, k);
    mat dm = dielectric_product(v, p, true);
    auto at = [&](int i, int j) -> double& {
      return dm[static_cast<std::size_t>(j - 1) * n + i - 1];
    };
    if (l_head_epsilon) {
      // The head replaces the corner instead of adding to it, and must come after the product,
      // which writes that element too. A head of 3 gives eps(n, n) = 4 after the unit is added.
      at(n, n) = head[k - 1];
      if (verbose) say("APPLYING HEAD", head[0], head[1], head[2]);
    }
    for (int i = 1; i <= n; ++i) at(i, i) += 1.0;
    if (verbose) {
      const auto [hi, lo] = extremes(dm.data(), nn);
      say("MAX D:", hi);
      say("MIN D", lo);
      say("Before inversion");
    }
    invert_epsilon(n, dm.data(), verbose, verbose);
    if (verbose) {
      const auto [hi, lo] = extremes(dm.data(), nn);
      say("MAX D1:", hi);
      say("MIN D1:", lo);
    }
    if (!xc_together)
      for (int i = 1; i <= n; ++i) at(i, i) -= 1.0;
    d = at(n, n);
    say("INV EPSI G=0,G=0", d, v.vmat(n, n));
    // The wings have acted on the other elements through the inversion. Clearing them now leaves
    // no coupling between the (n, n) element and the rest before V^1/2 is applied.
    if (n > 1)
      for (int j = 1; j < n; ++j) at(n, j) = at(j, n) = 0.0;
    if (verbose) {
      const auto [hi, lo] = extremes(dm.data(), nn);
      say("MAX D2:", hi);
      say("MIN D2:", lo);
    }
    mul(n, v.vmat.data(), dm.data(), p.matrix.data());
    mat wk(nn);
    mul(n, p.matrix.data(), v.vmat.data(), wk.data());
    for (std::size_t q = 0; q < nn; ++q) w.matrix.data()[q] += wk[q];
    if (verbose) {
      const auto [hi, lo] = extremes(w.matrix.data(), nn);
      say("MAX W:", hi);
      say("MIN W:", lo);
    }
  }
  for (std::size_t q = 0; q < nn; ++q) w.matrix.data()[q] /= 3.0;
  if (verbose) {
    const auto [hi, lo] = extremes(w.matrix.data(), nn);
    say("MAX:", hi);
    say("MIN:", lo);
  }
}

cplx control_polarization(const input_options& o) {
  constexpr const char* routine = "control_polarization";
  constexpr int label = 15;
  if (!para.set) errore(routine, "the work distribution is not set", 1);
  ortho_polaw on;
  if (o.lnonorthogonal) read_data_pw_ortho_polaw(on, prepared_names{o.outdir, o.prefix});
  cplx trace(0.0, 0.0);
  // The bound is tested first, so a grid that ends before 15 does not index is_my_time out of
  // range and the trace stays 0.
  if (label <= para.is_my_time.ubound(1) && para.is_my_time(label)) {
    say(label);
    polaw p;
    read_polaw(label, p, o.debug, o.l_verbose, p_on_frequency);
    if (o.lnonorthogonal) orthonormalize(on, p);
    for (int i = 1; i <= p.numpw; ++i) trace += p.matrix(i, i);
    say("SUM VCVC:", trace);
    free_memory_polaw(p);
  }
  mp::mp_barrier(gw_run::world());
  free_memory_ortho_polaw(on);
  return trace;
}

void go_dressed_w(const input_options& o) {
  constexpr const char* routine = "go_dressed_w";
  if (!para.set) errore(routine, "the work distribution is not set", 1);
  const int n_freq = static_cast<int>(para.is_my_pola.ubound(1));
  const bool verbose = o.l_verbose;
  const prepared_names pn{o.outdir, o.prefix};
  std::vector<double> inv_epsi(n_freq + 1, 0.0);
  if (verbose) say("CHECKPOINT1");
  v_pot v;
  read_data_pw_v(v, pn, o.debug, 0, false);
  const int n = v.numpw;
  if (verbose) say("CHECKPOINT2");
  ortho_polaw on;
  if (o.lnonorthogonal) {
    read_data_pw_ortho_polaw(on, pn);
    if (on.numpw != n)
      errore(routine,
             "the orthonormalization matrix has order " + std::to_string(on.numpw) +
                 ", the Coulomb matrix " + std::to_string(n),
             1);
    // This has to come before the square root below, because the root of a transformed matrix is
    // in general not the transform of the root.
    orthonormalize_vpot_para(on, v);
    if (verbose) say("CHECKPOINT2.5");
  }
  if (o.l_symm_epsilon) {
    square_root_polaw(v.vmat.data(), n);
    if (verbose) say("CHECKPOINT3");
  }
  // agz stays zero unless the symmetric form is used with the head. calculate_w_g then finds alpha
  // = 1 and an extra row that holds nothing but its diagonal unit.
  std::vector<double> agz(n, 0.0), tmp(n);
  farray<double, 2> wing_row(std::max(n, 1), 3), wing_col(std::max(n, 1), 3);
  head_epsilon he;
  const bool with_head = o.l_symm_epsilon && o.l_head_epsilon;
  if (with_head) {
    read_data_pw_head_epsilon(he, pn, !o.l_pola_lanczos);
    if (he.numpw != n)
      errore(routine,
             "the wings of \".wing\" have " + std::to_string(he.numpw) +
                 " basis vectors, the Coulomb matrix " + std::to_string(n),
             1);
    // Fewer frequencies than the run would be read past the end of the head's arrays.
    if (he.n < n_freq)
      errore(routine,
             "the head has n " + std::to_string(he.n) + "; the run " + std::to_string(n_freq), 1);
    if (verbose) say("CHECKPOINT4");
  }
  polaw p, w;
  for (int iw = 0; iw <= n_freq; ++iw) {
    if (!para.is_my_pola(iw)) continue;
    say(iw);
    read_polaw(iw, p, o.debug, verbose, p_on_frequency);
    if (o.lnonorthogonal) orthonormalize(on, p);
    say("call calculate_w", iw);
    if (o.l_symm_epsilon) {
      if (o.l_head_epsilon) {
        if (o.lnonorthogonal)
          times_o(on, he.gzero.data(), agz.data());
        else
          std::copy(he.gzero.data(), he.gzero.data() + n, agz.begin());
      }
      for (int k = 1; k <= 3; ++k)
        for (int i = 1; i <= n; ++i) {
          wing_row(i, k) = o.l_wing_epsilon && with_head ? he.wing(i, iw + 1, k) : 0.0;
          wing_col(i, k) = o.l_wing_epsilon && with_head ? he.wing_c(i, iw + 1, k) : 0.0;
        }
      if (o.l_wing_epsilon && with_head && o.lnonorthogonal)
        for (int k = 1; k <= 3; ++k) {
          times_o(on, &wing_row(1, k), tmp.data());
          std::copy(tmp.begin(), tmp.end(), &wing_row(1, k));
          times_o(on, &wing_col(1, k), tmp.data());
          std::copy(tmp.begin(), tmp.end(), &wing_col(1, k));
        }
    } else {
      wing_row.fill(0.0);
      wing_col.fill(0.0);
    }
    if (verbose) say("call calculate_w2");
    // A reference into inv_epsi: a routine that sets d fills this frequency's slot directly. Slots
    // not set here stay 0, so the sum over processes after the loop gathers the list, given one
    // owner per frequency.
    double& d = inv_epsi[iw];
    switch (o.w_divergence) {
      case 0:
        calculate_w(v, p, w, o.xc_together, o.l_symm_epsilon, o.l_head_epsilon, agz.data(), -1.0,
                    false, d, o.l_wing_epsilon, &wing_row(1, 1), verbose);
        break;
      case 3: {
        double head_dir[3] = {0.0, 0.0, 0.0};
        if (o.l_head_epsilon && with_head)
          for (int k = 1; k <= 3; ++k) head_dir[k - 1] = he.head(iw + 1, k);
        calculate_w_g_l(v, p, w, o.xc_together, o.l_head_epsilon, head_dir, d, o.l_wing_epsilon,
                        wing_row, wing_col, verbose);
        break;
      }
      case 1:
      case 2:
        calculate_w_g(v, p, w, o.xc_together, o.l_symm_epsilon, o.l_head_epsilon, agz.data(),
                      with_head ? he.head(iw + 1, 1) : 0.0, o.w_divergence == 2, d,
                      o.l_wing_epsilon, &wing_row(1, 1), &wing_col(1, 1));
        break;
      default:
        errore(routine, "w_divergence " + std::to_string(o.w_divergence) + " is not 0 to 3", 1);
    }
    if (verbose) say("calculated w");
    // W was computed in the orthonormal basis and is taken back before it is written. It carries
    // P's label, so it takes P's place in the files.
    if (o.lnonorthogonal) orthonormalize_inverse(on, w);
    write_polaw(w, o.debug);
  }
  mp::mp_sum(inv_epsi, gw_run::world());
  free_v_pot(v);
  free_memory_polaw(p);
  free_memory_polaw(w);
  free_memory_ortho_polaw(on);
  free_memory_head_epsilon(he);
  if (o.w_divergence == 2) {
    gv_time g;
    initialize_gv_time(g);
    read_data_pw_gv_time(g, pn);
    g.omega = o.omega;
    g.ontime = false;
    if (g.n != n_freq)
      errore(routine,
             "\".gv_time\" has n " + std::to_string(g.n) + ", the run " + std::to_string(n_freq),
             1);
    // The values for 0 to n are mirrored onto 2n + 1 points, the element being taken as even in
    // frequency. For n = 2, j = 1 to 5 reads slots 2, 1, 0, 1, 2.
    for (int j = 1; j <= 2 * g.n + 1; ++j)
      g.eps_head(j) = cplx(inv_epsi[std::abs(j - g.n - 1)], 0.0);
    write_gv_time(g);
    free_memory_gv_time(g);
  }
}

}  // namespace sorvane::quasiel
