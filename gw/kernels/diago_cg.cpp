/*
 * Finds the lowest eigenpairs of real symmetric operators by conjugate gradients, one vector at a
 * time. cg_band holds the scheme and sees vectors as columns of reals, while a cg_space supplies
 * the scalar product, the operator and a clean-up. dense_cg runs it on replicated vectors with a
 * random start rotated by a subspace diagonalization, behind diago_cg and diago_cg_operator.
 * o_rcgdiagg runs it on plane-wave vectors at Gamma, for which o_rinitcgg can prepare the start.
 * Vectors are treated in order, because each one is kept orthogonal to those before it, and
 * reorder_band restores the order of the eigenvalues.
 */
#include "gw/kernels/diago_cg.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gvect.hpp"
#include "numeric/random_numbers.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::wannier_gw {

namespace {

using gw_run::say;

// The vectors the scheme works on: columns of len reals, a local scalar product summed over
// comm (double(const double*, const double*)), the operator (void(const double*, double*)), and
// a clean-up of a vector (void(double*): the G = 0 imaginary part, or nothing).
template <class Dot, class Apply, class Clean>
struct cg_space {
  // Reals per column and also the distance between columns; for plane waves this is 2 npwx.
  int len = 0;
  Dot local_dot;
  Apply apply;
  Clean clean;
  MPI_Comm comm = MPI_COMM_WORLD;
  const char* routine = "";
};

// Collective over comm, so the processes must make the same calls. cg_band keeps to this by basing
// its exits on reduced numbers.
template <class Space>
void sum(std::span<double> v, const Space& s) {
  mp::mp_sum(v, s.comm);
}

// y = a x + b y over len entries.
void combine(int len, double a, const double* x, double b, double* y) {
  for (int i = 0; i < len; ++i) y[i] = a * x[i] + b * y[i];
}

// The scheme for vector m (from 1) of psi (columns len apart): returns the final iteration
// counter (maxter + 1 when the iterations ran out; 1 when maxter < 1) and sets e[m - 1].
template <class Space>
int cg_band(const Space& s, double* psi, int m, double* e, int maxter, double ethr) {
  const int len = s.len;
  std::vector<double> spsi(len), hpsi(len), g(len), scg(len), cg(len), g0(len), pcg(len), lambda(m);
  double* pm = psi + static_cast<std::size_t>(m - 1) * len;
  // 1. orthonormalization to the vectors done, one classical Gram-Schmidt pass.
  for (int i = 0; i < m; ++i) lambda[i] = s.local_dot(psi + static_cast<std::size_t>(i) * len, pm);
  sum(lambda, s);
  double nu = lambda[m - 1];
  for (int i = 0; i < m - 1; ++i) nu -= lambda[i] * lambda[i];
  if (m > 1)
    cblas_dgemv(CblasColMajor, CblasNoTrans, len, m - 1, -1.0, psi, len, lambda.data(), 1, 1.0, pm,
                1);
  for (int i = 0; i < len; ++i) pm[i] /= std::sqrt(nu);
  s.clean(pm);
  // 2.
  s.apply(pm, hpsi.data());
  // The overlap is one in this scheme, so spsi starts as a copy of pm and stays equal to it until
  // the last rotation.
  std::copy_n(pm, len, spsi.data());
  double em = s.local_dot(pm, hpsi.data());
  mp::mp_sum(em, s.comm);
  // 3.
  double gg0 = 0.0, c0 = 0.0, theta = 0.0;
  int iter = 1;
  for (iter = 1; iter <= maxter; ++iter) {
    double es[2] = {s.local_dot(spsi.data(), hpsi.data()), s.local_dot(spsi.data(), spsi.data())};
    sum(es, s);
    std::copy_n(hpsi.data(), len, g.data());
    // Subtracting this quotient times spsi makes the gradient orthogonal to the current vector.
    combine(len, -es[0] / es[1], spsi.data(), 1.0, g.data());
    std::copy_n(g.data(), len, scg.data());
    if (m > 1) {
      // scg serves here as a second copy of the gradient; further down it is reused for the search
      // direction. The overlaps are taken once, before either copy changes, and then remove the
      // earlier vectors from both.
      for (int i = 0; i < m - 1; ++i)
        lambda[i] = s.local_dot(psi + static_cast<std::size_t>(i) * len, scg.data());
      sum(std::span<double>(lambda.data(), m - 1), s);
      cblas_dgemv(CblasColMajor, CblasNoTrans, len, m - 1, -1.0, psi, len, lambda.data(), 1, 1.0,
                  g.data(), 1);
      cblas_dgemv(CblasColMajor, CblasNoTrans, len, m - 1, -1.0, psi, len, lambda.data(), 1, 1.0,
                  scg.data(), 1);
    }
    // The product with the previous gradient must be taken before g0 is overwritten below. It
    // enters gamma as in the Polak-Ribiere formula: gg = {0.1, 0.5} after a gg0 of 2 gives gamma =
    // 0.2.
    double gg[2] = {iter > 1 ? s.local_dot(g.data(), g0.data()) : 0.0,
                    s.local_dot(g.data(), scg.data())};
    sum(gg, s);
    std::copy_n(scg.data(), len, g0.data());
    if (iter == 1) {
      std::copy_n(g.data(), len, cg.data());
      gg0 = gg[1];
    } else {
      const double gamma = (gg[1] - gg[0]) / gg0;
      gg0 = gg[1];
      combine(len, 1.0, g.data(), gamma, cg.data());
      // The last rotation mixed the old direction into pm, so the two now overlap by c0
      // sin(theta). This line takes that part out again, which is why c0 and theta are carried
      // from one iteration to the next.
      combine(len, -gamma * c0 * std::sin(theta), pm, 1.0, cg.data());
    }
    s.clean(cg.data());
    s.apply(cg.data(), pcg.data());
    std::copy_n(cg.data(), len, scg.data());
    double cc = s.local_dot(cg.data(), scg.data());
    mp::mp_sum(cc, s.comm);
    // A search direction of zero length: nothing is left to improve.
    if (!(cc > 0.0)) break;
    c0 = std::sqrt(cc);
    // Along cos(t) pm + sin(t) cg / c0 the energy is (e0 + b0 + (e0 - b0) cos 2t + a0 sin 2t) / 2,
    // so these two numbers and e0 fix the minimum without another use of the operator.
    double ab[2] = {2.0 * s.local_dot(pm, pcg.data()) / c0,
                    s.local_dot(cg.data(), pcg.data()) / (c0 * c0)};
    sum(ab, s);
    const double a0 = ab[0], b0 = ab[1], e0 = em;
    const double d = e0 - b0;
    // Equal diagonal energies would divide by zero; the limit is a quarter of pi with the sign of
    // a0, or no rotation when a0 is zero as well.
    theta = d != 0.0 ? 0.5 * std::atan(a0 / d)
                     : (a0 == 0.0 ? 0.0 : std::copysign(0.25 * std::numbers::pi, a0));
    const double cos2 = std::cos(theta) * std::cos(theta) - std::sin(theta) * std::sin(theta),
                 sin2 = 2.0 * std::cos(theta) * std::sin(theta);
    const double eps1 = 0.5 * (d * cos2 + a0 * sin2 + e0 + b0),
                 eps2 = 0.5 * (-d * cos2 - a0 * sin2 + e0 + b0);
    // The arctangent finds a stationary angle, which may be the maximum; the other one lies half
    // of pi further. For e0 = b0 = 2 and a0 = 2, theta is pi / 4, eps1 = 3 and eps2 = 1, so the
    // angle moves to 3 pi / 4 and em becomes 1.
    if (eps2 < eps1) {
      theta += 1.5707963267948966;
      em = eps2;
    } else {
      em = eps1;
    }
    // cg is not normalized, so its length c0 is divided out here.
    const double ct = std::cos(theta), st = std::sin(theta) / c0;
    combine(len, st, cg.data(), ct, pm);
    // pm and em already belong together at this point. spsi and hpsi are still those of the old
    // vector, but they are not needed after the loop.
    if (std::abs(em - e0) < ethr) break;
    combine(len, st, scg.data(), ct, spsi.data());
    combine(len, st, pcg.data(), ct, hpsi.data());
  }
  if (maxter < 1) iter = 1;
  e[m - 1] = em;
  return iter;
}

// Moves vector m down to its place when it ended below an earlier one by more than 2 ethr.
// Returns true when it moved.
bool reorder_band(int len, double* psi, double* e, int m, double ethr) {
  // The margin of 2 ethr keeps nearly equal eigenvalues, which are converged to about ethr, from
  // being swapped back and forth.
  if (m < 2 || !(e[m - 1] - e[m - 2] < -2.0 * ethr)) return false;
  int target = 1;
  // Looks downwards for the first earlier value that is clearly lower and takes the place after
  // it, or place 1 if there is none. With e = {1, 3, 4, 2} and m = 4 the target is 2, and the
  // shift below gives {1, 2, 3, 4}.
  for (int i = m - 2; i >= 1; --i)
    if (e[m - 1] - e[i - 1] > 2.0 * ethr) {
      target = i + 1;
      break;
    }
  const double em = e[m - 1];
  std::vector<double> v(psi + static_cast<std::size_t>(m - 1) * len,
                        psi + static_cast<std::size_t>(m) * len);
  // Runs from the top down so that a column is copied before it is overwritten; the moved vector
  // waits in v.
  for (int k = m - 1; k >= target; --k) {
    e[k] = e[k - 1];
    std::copy_n(psi + static_cast<std::size_t>(k - 1) * len, len,
                psi + static_cast<std::size_t>(k) * len);
  }
  e[target - 1] = em;
  std::copy(v.begin(), v.end(), psi + static_cast<std::size_t>(target - 1) * len);
  return true;
}

// diago_cg with the operator op, the row block b and the prints of the dense solver.
void dense_cg(int ndim, const real_operator& op, const column_block& b, int maxter, int max_state,
              fview<double, 1> e, fview<double, 2> ovec, double eig_cutoff, double ethr,
              int& found_state) {
  const char* routine = "diago_cg";
  if (ndim < 1 || max_state < 1 || max_state > ndim)
    errore(routine, "wrong number of states sought", std::max(std::abs(max_state), 1));
  if (e.extent(1) < max_state || ovec.extent(1) != ndim || ovec.extent(2) < max_state)
    errore(routine, "wrong dimensions of e or ovec", 1);
  const MPI_Comm comm = mp_world::run_comm;
  if (mp_bands::bgrp_comm == MPI_COMM_NULL)
    errore(routine, "the band group of the subspace solver is not set up", 1);
  start_clock("diago_cg");
  say("CHECKPOINT1");
  double* psi = ovec.data();
  const std::size_t whole = static_cast<std::size_t>(ndim) * max_state;
  // The random start is drawn once and shared, so the result does not depend on the layout.
  if (mp_world::world_rank == mp_world::world_root)
    for (std::size_t i = 0; i < whole; ++i) psi[i] = random_numbers::randy();
  mp::mp_bcast(std::span<double>(psi, whole), mp_world::world_root, comm);
  // Each process holds whole vectors but multiplies its own rows, so summing the local products
  // counts every row once. Processes beyond the last row have rows = 0 and add zero.
  const int lo = b.nbegin - 1, rows = std::max(b.nsize, 0);
  auto local_dot = [lo, rows](const double* x, const double* y) {
    return rows > 0 ? cblas_ddot(rows, x + lo, 1, y + lo, 1) : 0.0;
  };
  // Subspace start.
  const int n = max_state;
  // The random vectors are not orthonormal, so the subspace problem needs their overlap matrix s
  // beside h.
  std::vector<double> h(static_cast<std::size_t>(n) * n, 0.0), s(h.size(), 0.0), v(h.size(), 0.0),
      eig(n), w1(ndim);
  for (int j = 0; j < n; ++j) {
    const double* pj = psi + static_cast<std::size_t>(j) * ndim;
    op(pj, w1.data());
    for (int i = j; i < n; ++i) {
      const double* pi = psi + static_cast<std::size_t>(i) * ndim;
      // The lower triangle is computed and mirrored, which relies on op being symmetric.
      h[i + static_cast<std::size_t>(j) * n] = h[j + static_cast<std::size_t>(i) * n] =
          local_dot(pi, w1.data());
      s[i + static_cast<std::size_t>(j) * n] = s[j + static_cast<std::size_t>(i) * n] =
          local_dot(pi, pj);
    }
  }
  say("CHECKPOINT2");
  mp::mp_sum(h, comm);
  mp::mp_sum(s, comm);
  say("Call rdiaghg");
  rdiaghg(n, n, h.data(), s.data(), n, eig.data(), v.data());
  say("Done");
  for (int k = 1; k <= n; ++k) e(k) = eig[k - 1];
  {
    // The rotation reads the old vectors while it writes the new ones, hence the copy. Other
    // processes' rows stay zero until the sum puts the full vectors back on every process.
    const std::vector<double> copy(psi, psi + whole);
    std::fill(psi, psi + whole, 0.0);
    if (rows > 0)
      cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, rows, n, n, 1.0, copy.data() + lo,
                  ndim, v.data(), n, 0.0, psi + lo, ndim);
    mp::mp_sum(std::span<double>(psi, whole), comm);
  }
  say("CHECKPOINT3");
  auto keep = [](double*) {};
  const cg_space<decltype(local_dot), const real_operator&, decltype(keep)> space{
      ndim, local_dot, op, keep, comm, routine};
  found_state = n;
  for (int m = 1; m <= n; ++m) {
    say("CHECKPOINT4", m);
    const int iter = cg_band(space, psi, m, e.data(), maxter, ethr);
    if (iter <= maxter) say("State:", m, "Iterations:", iter, e(m));
    if (reorder_band(ndim, psi, e.data(), m, ethr)) say("DO REORDER:", m);
    // Tested after the reordering, so e(m) is the value now in place m. found_state counts this
    // state as well: values -5, -2, -1e-6 with a cutoff of 1e-3 give 3. Later columns then keep
    // their subspace start.
    if (std::abs(e(m)) < eig_cutoff) {
      found_state = m;
      break;
    }
  }
  stop_clock("diago_cg");
}

}  // namespace

// For n = 10 on 4 processes the blocks are 1-3, 4-6, 7-9 and 10. With n = 5, rank 3 gets nbegin =
// 7 and nend = 5, so nsize is -1 and callers clip it to zero.
column_block block_of(int n, int rank, int nproc) {
  column_block b;
  b.l_blk = nproc > 0 ? (n + nproc - 1) / nproc : n;
  b.nbegin = rank * b.l_blk + 1;
  b.nend = std::min(b.nbegin + b.l_blk - 1, n);
  b.nsize = b.nend - b.nbegin + 1;
  return b;
}

// Works on -omat, so the largest eigenvalues of omat come first and e holds them with the sign
// reversed. omat must be symmetric, because its columns are used as rows. With l_para it contains
// just the columns of this process.
void diago_cg(int ndim, fview<const double, 2> omat, int maxter, int max_state, fview<double, 1> e,
              fview<double, 2> ovec, double eig_cutoff, double ethr, int& found_state,
              bool l_para) {
  const column_block b = block_of(ndim, mp_world::world_rank, mp_world::nproc);
  const int cols = std::max(b.nsize, 0);
  if (omat.extent(1) != ndim || omat.extent(2) < (l_para ? cols : ndim))
    errore("diago_cg", "wrong dimensions of omat", 1);
  // gradient: y(nbegin .. nend) = -(columns nbegin .. nend of omat)^T x, summed.
  const double* first =
      omat.data() + (l_para || cols == 0 ? 0 : static_cast<std::size_t>(b.nbegin - 1) * ndim);
  const MPI_Comm comm = mp_world::run_comm;
  auto gradient = [=](const double* x, double* y) {
    std::fill_n(y, ndim, 0.0);
    if (cols > 0)
      cblas_dgemv(CblasColMajor, CblasTrans, ndim, cols, -1.0, first, ndim, x, 1, 0.0,
                  y + b.nbegin - 1, 1);
    mp::mp_sum(std::span<double>(y, ndim), comm);
  };
  dense_cg(ndim, gradient, b, maxter, max_state, e, ovec, eig_cutoff, ethr, found_state);
}

// op must fill all ndim entries of its result on every process: the scalar products read local
// rows, but the vector updates and the next call of op use whole columns.
void diago_cg_operator(int ndim, const real_operator& op, int maxter, int max_state,
                       fview<double, 1> e, fview<double, 2> ovec, double eig_cutoff, double ethr,
                       int& found_state) {
  dense_cg(ndim, op, block_of(ndim, mp_world::world_rank, mp_world::nproc), maxter, max_state, e,
           ovec, eig_cutoff, ethr, found_state);
}

namespace {

// Complex coefficients are treated as pairs of reals. op is captured by reference, so it has to
// outlive the space.
auto pw_space(int npwx, int npw, const pw_operator& op, double lin_thr, const char* routine) {
  const int gstart = gvect::first_nonzero_g;
  auto local_dot = [npw, gstart](const double* a, const double* b) {
    return gamma_vectors::local_dot(npw, reinterpret_cast<const cplx*>(a),
                                    reinterpret_cast<const cplx*>(b), gstart);
  };
  auto apply = [npwx, &op, lin_thr](const double* x, double* y) {
    op(fview<const cplx, 1>(reinterpret_cast<const cplx*>(x), fbounds(npwx)),
       fview<cplx, 1>(reinterpret_cast<cplx*>(y), fbounds(npwx)), lin_thr);
  };
  // With gstart = 2 the G = 0 coefficient is the first one here, and v[1] is its imaginary part.
  // It must vanish for a function that is real in space.
  auto clean = [g0 = gstart == 2 && npw > 0](double* v) {
    if (g0) v[1] = 0.0;
  };
  return cg_space<decltype(local_dot), decltype(apply), decltype(clean)>{
      2 * npwx, local_dot, apply, clean, mp_world::run_comm, routine};
}

}  // namespace

void o_rcgdiagg(int npwx, int npw, int nbnd, fview<cplx, 2> psi, fview<double, 1> e,
                fview<const double, 1> /*precondition*/, double ethr, int maxter, bool reorder,
                int& notconv, double& avg_iter, const pw_operator& op) {
  const char* routine = "o_rcgdiagg";
  if (npw < 0 || npwx < std::max(npw, 1) || psi.extent(1) != npwx || psi.extent(2) < nbnd ||
      e.extent(1) < nbnd)
    errore(routine, "wrong dimensions", 1);
  start_clock("rcgdiagg");
  notconv = 0;
  avg_iter = 0.0;
  // ethr plays two parts: it is handed to op as its threshold and ends the iterations of a band on
  // the change of its energy.
  const auto s = pw_space(npwx, npw, op, ethr, routine);
  double* p = reinterpret_cast<double*>(psi.data());
  for (int m = 1; m <= nbnd; ++m) {
    const int iter = cg_band(s, p, m, e.data(), maxter, ethr);
    if (iter >= maxter) ++notconv;
    // For a band that stops by itself, iter + 1 is the number of operator calls: one before the
    // loop and one per iteration.
    avg_iter += iter + 1;
    if (reorder) reorder_band(s.len, p, e.data(), m, ethr);
  }
  if (nbnd > 0) avg_iter /= nbnd;
  stop_clock("rcgdiagg");
}

// Diagonalizes the operator among nstart given vectors and returns the nbnd lowest combinations.
// The vectors may overlap, as sr accounts for it, but they must be linearly independent.
void o_rinitcgg(int npwx, int npw, int nstart, int nbnd, fview<const cplx, 2> psi,
                fview<cplx, 2> evc, fview<double, 1> e, const pw_operator& op, double lin_thr) {
  const char* routine = "o_rinitcgg";
  if (npw < 0 || npwx < std::max(npw, 1) || nstart < 1 || nbnd < 1 || nbnd > nstart ||
      psi.extent(1) != npwx || psi.extent(2) < nstart || evc.extent(1) != npwx ||
      evc.extent(2) < nbnd || e.extent(1) < nbnd)
    errore(routine, "wrong dimensions", 1);
  if (mp_bands::bgrp_comm == MPI_COMM_NULL)
    errore(routine, "the band group of the subspace solver is not set up", 1);
  start_clock("wfcrot1");
  const int n = nstart, gstart = gvect::first_nonzero_g;
  std::vector<double> hr(static_cast<std::size_t>(n) * n, 0.0), sr(hr.size(), 0.0),
      vr(static_cast<std::size_t>(n) * nbnd, 0.0), eig(n);
  std::vector<cplx> aux(npwx);
  const cplx* p = psi.data();
  // The operator is applied once per start vector; the pairs with k >= m suffice because both
  // matrices are symmetric.
  for (int m = 1; m <= n; ++m) {
    say("Call o_1psi_gamma", m, n);
    const cplx* pm = p + static_cast<std::size_t>(m - 1) * npwx;
    op(fview<const cplx, 1>(pm, fbounds(npwx)), fview<cplx, 1>(aux.data(), fbounds(npwx)), lin_thr);
    say("Done");
    for (int k = m; k <= n; ++k) {
      const cplx* pk = p + static_cast<std::size_t>(k - 1) * npwx;
      const double hv = gamma_vectors::local_dot(npw, aux.data(), pk, gstart),
                   sv = gamma_vectors::local_dot(npw, pm, pk, gstart);
      hr[k - 1 + static_cast<std::size_t>(m - 1) * n] =
          hr[m - 1 + static_cast<std::size_t>(k - 1) * n] = hv;
      sr[k - 1 + static_cast<std::size_t>(m - 1) * n] =
          sr[m - 1 + static_cast<std::size_t>(k - 1) * n] = sv;
    }
  }
  mp::mp_sum(hr, mp_world::run_comm);
  mp::mp_sum(sr, mp_world::run_comm);
  say("Call rdiaghg");
  rdiaghg(n, nbnd, hr.data(), sr.data(), n, eig.data(), vr.data());
  say("Done");
  for (int k = 1; k <= nbnd; ++k) e(k) = eig[k - 1];
  // Row by row: a whole row is read before it is written, so evc may be psi.
  std::vector<cplx> t(nbnd);
  cplx* out = evc.data();
  // Covers the npw rows in use, so padding rows of evc up to npwx keep what they held.
  for (int i = 0; i < npw; ++i) {
    for (int k = 0; k < nbnd; ++k) {
      cplx acc{};
      for (int j = 0; j < n; ++j)
        acc += vr[j + static_cast<std::size_t>(k) * n] * p[i + static_cast<std::size_t>(j) * npwx];
      t[k] = acc;
    }
    for (int k = 0; k < nbnd; ++k) out[i + static_cast<std::size_t>(k) * npwx] = t[k];
  }
  stop_clock("wfcrot1");
}

}  // namespace sorvane::wannier_gw
