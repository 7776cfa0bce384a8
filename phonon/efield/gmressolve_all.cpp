// Restarted GMRES for the field response at imaginary frequencies (see gmressolve_all.hpp).
#include "phonon/efield/gmressolve_all.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "platform/list_io.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/h_psiq.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// The solver's own stops: the line on standard output, then the run ends.
[[noreturn]] void stop_with_line(const char* routine, const char* text) {
  // The line is written first because plain_stop does not return.
  listio::writel(6, text);
  plain_stop(routine, text);
}

// <x|y> over the active rows of each spinor component (local part).
cplx dotc(int ndmx, int ndim, int npol, const cplx* x, const cplx* y) {
  // Gives only this process's share, conjugating x; callers sum it over the band group. Component
  // p starts at offset p * ndmx, so the spare rows between ndim and ndmx never enter.
  cplx s{};
  for (int p = 0; p < npol; ++p) {
    cplx t{};
    cblas_zdotc_sub(ndim, x + long(p) * ndmx, 1, y + long(p) * ndmx, 1, &t);
    s += t;
  }
  return s;
}

// A null communicator means there is nothing to sum, and the local value is already the full one.
void sum_group(std::span<double> x) {
  if (mp_bands::bgrp_comm != MPI_COMM_NULL) mp::mp_sum(x, mp_bands::bgrp_comm);
}

void sum_group(cplx& x) {
  if (mp_bands::bgrp_comm == MPI_COMM_NULL) return;
  // Sent as two doubles, since the sum used here works on real numbers.
  double v[2] = {x.real(), x.imag()};
  mp::mp_sum(std::span<double>(v, 2), mp_bands::bgrp_comm);
  x = cplx(v[0], v[1]);
}

}  // namespace

// Solves (A - e) x = d0psi band by band with left-preconditioned GMRES restarted every m steps.
// dpsi holds the starting guess on entry and the solution on return. Each cycle recomputes the
// true residuals, closes the bands below ethr and improves the others; the operators get one band
// at a time with its own complex shift.
void gmressolve_all(const lr_complex_operator& h_psi, const lr_complex_preconditioner& cg_psi,
                    fview<const cplx, 1> e, fview<const cplx, 2> d0psi, fview<cplx, 2> dpsi,
                    fview<const cplx, 2> h_diag, int ndmx, int ndim, double ethr, int ik, int& kter,
                    bool& conv_root, double& anorm, int nbnd, int m, int npol) {
  if (m < 1) stop_with_line("gmressolve_all", "# of basis vectors is less than 1. Stop");
  if (m > 30) stop_with_line("gmressolve_all", "# of basis vectors is too large. Stop");
  kter = 0;
  conv_root = true;
  anorm = 0.0;
  // With no bands the outputs already say converged; the return comes before start_clock so that
  // the clock is not left running.
  if (nbnd <= 0) return;
  start_clock("gmres_solve");
  const long rows = long(ndmx) * npol;
  const int max_cycles = 5000;
  // Step j creates basis vector j + 1, so v needs m + 1 columns and hm one row more than columns.
  farray<cplx, 2> v(rows, m + 1), res(rows, nbnd), w(rows, 1);
  farray<cplx, 2> hm(m + 1, m);
  std::vector<cplx> g(m + 1), sn(m), y(m);
  std::vector<double> cs(m), rnorm(nbnd);
  std::vector<int> conv(nbnd, 0), open;
  double kter_eff = 0.0;
  conv_root = false;
  auto colv = [rows](farray<cplx, 2>& a, int j) { return fview<cplx, 2>(&a(1, j), rows, 1); };
  auto diag = [rows, &h_diag](int b) { return fview<const cplx, 2>(&h_diag(1, b), rows, 1); };
  auto shift = [&e](int b) { return fview<const cplx, 1>(&e(b), 1); };
  // Zero spare rows so that the solver's vectors never carry anything outside the active block.
  auto clear_spare = [&](cplx* x) {
    for (int p = 0; p < npol; ++p)
      std::fill(x + long(p) * ndmx + ndim, x + long(p + 1) * ndmx, cplx{});
  };

  for (int cycle = 1; cycle <= max_cycles; ++cycle) {
    // Preconditioned residuals of the open bands.
    open.clear();
    for (int b = 1; b <= nbnd; ++b) {
      if (conv[b - 1]) continue;
      open.push_back(b);
      // The residual is formed afresh from dpsi in every cycle, so rounding errors of the previous
      // cycle's recurrences do not build up.
      h_psi(ndim, fview<cplx, 2>(&dpsi(1, b), rows, 1), colv(res, b), shift(b), ik, 1);
      for (int p = 0; p < npol; ++p)
        for (int i = 1; i <= ndim; ++i) {
          const long r = i + long(p) * ndmx;
          res(r, b) = d0psi(r, b) - res(r, b);
        }
      clear_spare(&res(1, b));
      // The preconditioner acts on the residual itself, so ethr and anorm refer to the
      // preconditioned norm, not to that of d0psi - A x.
      cg_psi(ndmx, ndim, 1, colv(res, b), diag(b), 1);
      rnorm[b - 1] = dotc(ndmx, ndim, npol, &res(1, b), &res(1, b)).real();
    }
    // The norms of all open bands are packed together and summed in one call. The list has the
    // same length on every process because the decisions below use summed values.
    std::vector<double> nrm(open.size());
    for (std::size_t k = 0; k < open.size(); ++k) nrm[k] = rnorm[open[k] - 1];
    sum_group(nrm);
    anorm = 0.0;
    for (std::size_t k = 0; k < open.size(); ++k) {
      const int b = open[k];
      rnorm[b - 1] = std::sqrt(std::max(nrm[k], 0.0));
      // Taken over all bands open at the start of the cycle, including those that converge just
      // below.
      anorm = std::max(anorm, rnorm[b - 1]);
      if (rnorm[b - 1] < ethr) conv[b - 1] = 1;
    }
    // Counts cycles averaged over bands, not operator calls: 10 bands open in cycle 1 and 5 in
    // cycle 2 give 1.5, which is returned as kter = 1.
    kter_eff += double(open.size()) / double(nbnd);
    conv_root = std::all_of(conv.begin(), conv.end(), [](int c) { return c == 1; });
    if (conv_root) break;

    for (const int b : open) {
      // Bands closed a moment ago are still in the list; skipping them also avoids dividing by a
      // vanishing beta.
      if (conv[b - 1]) continue;
      const double beta = rnorm[b - 1];
      for (long r = 1; r <= rows; ++r) v(r, 1) = res(r, b) / beta;
      std::fill(g.begin(), g.end(), cplx{});
      // The small least-squares problem starts with beta times the first unit vector, as the
      // residual is beta v_1.
      g[0] = beta;
      hm.fill(cplx{});
      int jdone = m;
      for (int j = 1; j <= m; ++j) {
        h_psi(ndim, colv(v, j), w.view(), shift(b), ik, 1);
        clear_spare(w.data());
        cg_psi(ndmx, ndim, 1, w.view(), diag(b), 1);
        // Squared norm before the orthogonalization, kept as the scale for the exhaustion test
        // below.
        double w0 = dotc(ndmx, ndim, npol, w.data(), w.data()).real();
        sum_group(std::span<double>(&w0, 1));
        // Modified Gram-Schmidt against the basis so far.
        for (int i = 1; i <= j; ++i) {
          // The projection uses w as already reduced by the earlier vectors, so these steps cannot
          // be merged into one product.
          cplx h = dotc(ndmx, ndim, npol, &v(1, i), w.data());
          sum_group(h);
          hm(i, j) = h;
          for (long r = 1; r <= rows; ++r) w(r, 1) -= h * v(r, i);
        }
        double hn = dotc(ndmx, ndim, npol, w.data(), w.data()).real();
        sum_group(std::span<double>(&hn, 1));
        hn = std::sqrt(std::max(hn, 0.0));
        hm(j + 1, j) = hn;
        // Earlier rotations on the new column, then the rotation that clears hm(j + 1, j).
        for (int i = 1; i < j; ++i) {
          // The old hm(i, j) is still needed for the next line, so the new value waits in t.
          const cplx t = cs[i - 1] * hm(i, j) + sn[i - 1] * hm(i + 1, j);
          hm(i + 1, j) = -std::conj(sn[i - 1]) * hm(i, j) + cs[i - 1] * hm(i + 1, j);
          hm(i, j) = t;
        }
        const cplx a = hm(j, j);
        // The rotation keeps the phase of a. For a = 3i and hn = 4: t = 5, cs = 0.6, sn = 0.8i,
        // and the new diagonal element is 1.8i + 3.2i = 5i.
        const double aa = std::abs(a), t = std::hypot(aa, hn);
        // With a zero diagonal the phase a / aa is undefined; cs = 0 and sn = 1 simply move hn
        // onto the diagonal.
        if (aa == 0.0) {
          cs[j - 1] = 0.0;
          sn[j - 1] = 1.0;
        } else {
          cs[j - 1] = aa / t;
          sn[j - 1] = (a / aa) * hn / t;
        }
        hm(j, j) = cs[j - 1] * a + sn[j - 1] * hn;
        hm(j + 1, j) = 0.0;
        const cplx gj = g[j - 1];
        // The same rotation acts on the right-hand side. Afterwards |g[j]| is the residual norm of
        // the small problem, but the loop does not stop on it; convergence is decided by the next
        // cycle's residual.
        g[j - 1] = cs[j - 1] * gj;
        g[j] = -std::conj(sn[j - 1]) * gj;
        // The Krylov space is exhausted: the solution in it is exact, no further direction.
        if (hn <= 1.0e-14 * std::sqrt(w0)) {
          jdone = j;
          break;
        }
        for (long r = 1; r <= rows; ++r) v(r, j + 1) = w(r, 1) / hn;
      }
      // Back substitution of the triangular system and the update of the solution.
      for (int i = jdone; i >= 1; --i) {
        cplx s = g[i - 1];
        for (int k = i + 1; k <= jdone; ++k) s -= hm(i, k) * y[k - 1];
        y[i - 1] = s / hm(i, i);
      }
      for (int i = 1; i <= jdone; ++i)
        for (int p = 0; p < npol; ++p)
          for (int r = 1; r <= ndim; ++r) {
            const long rr = r + long(p) * ndmx;
            dpsi(rr, b) += y[i - 1] * v(rr, i);
          }
    }
  }
  kter = static_cast<int>(kter_eff);
  stop_clock("gmres_solve");
}

// Multiplies psi in place by the complex diagonal; flag -1 takes its conjugate, as the adjoint
// system needs.
void ccg_psi(int lda, int n, int m, fview<cplx, 2> psi, fview<const cplx, 2> h_diag, int flag) {
  if (flag != 1 && flag != -1) stop_with_line("ccg_psi", "flag is neither 1 nor -1. Stop");
  const int npol = noncollin_module::noncolin ? 2 : 1;
  for (int b = 1; b <= m; ++b)
    for (int p = 0; p < npol; ++p)
      for (int i = 1; i <= n; ++i) {
        const long r = i + long(p) * lda;
        psi(r, b) *= flag == 1 ? h_diag(r, b) : std::conj(h_diag(r, b));
      }
}

// Computes ah = (H - e S + alpha_pv S P S) h with P the projector on the occupied bands at k+q and
// a complex e for each band. The last term shifts the occupied states, as in the usual
// linear-response operator.
void cch_psi_all(int n, fview<cplx, 2> h, fview<cplx, 2> ah, fview<const cplx, 1> e, int ik,
                 int m) {
  if (control_flags::gamma_only) errore("cch_psi_all", "gamma_only runs are not supported", 1);
  start_clock("ch_psi");
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncolin ? 2 : 1;
  const int ld = kpoint_basis::npwx;
  const long rows = long(ld) * npol;
  // H h and S h in work blocks kept between calls (no allocation in the band loop).
  static farray<cplx, 2> hx_store, sx_store;
  const int mcols = std::max(m, 1);
  // The blocks are replaced when the column length changes or more bands arrive, and are never
  // shrunk. Being static, they are shared by all calls, so their content lasts only until the next
  // one.
  if (hx_store.extent(1) != rows || hx_store.extent(2) < mcols) {
    hx_store = farray<cplx, 2>(rows, mcols);
    sx_store = farray<cplx, 2>(rows, mcols);
  }
  fview<cplx, 2> hx(hx_store.data(), rows, mcols), sx(sx_store.data(), rows, mcols);
  h_psiq(ld, n, m, h, hx, sx);

  start_clock("last");
  for (int j = 1; j <= m; ++j) {
    // Clears the whole column first, so the spare rows of the result are zero.
    std::fill(&ah(1, j), &ah(1, j) + rows, cplx{});
    for (int s = 0; s < npol; ++s)
      for (int i = 1; i <= n; ++i) ah(i + s * ld, j) = hx(i + s * ld, j) - e(j) * sx(i + s * ld, j);
  }
  const farray<cplx, 2>* evq = eqv::evc_kq;
  if (evq == nullptr) errore("cch_psi_all", "the bands at k+q are not set", 1);
  // The count belongs to the k+q point, whose bands evq holds, not to k.
  const int nocc = control_lr::nbnd_occ(qpoint::ikqs(ik));
  if (nocc > 0 && m > 0) {
    // p = alpha_pv <evq|S h>, then S evq p.
    const int lda_ev = static_cast<int>(evq->extent(1));
    // Spinor columns are contracted over their full length, including the gap between the
    // components, so the spare rows must hold zeros; otherwise the n active rows suffice.
    const int nr = noncolin ? static_cast<int>(rows) : n;
    farray<cplx, 2> p(nocc, m);
    const cplx one(1.0), zero(0.0), a(control_lr::alpha_pv);
    // alpha_pv is put in here, so the second product can use a factor of one.
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nocc, m, nr, &a, evq->data(), lda_ev,
                sx.data(), static_cast<int>(rows), &zero, p.data(), nocc);
    if (mp_bands::bgrp_comm != MPI_COMM_NULL) mp::mp_sum(p, mp_bands::bgrp_comm);
    // hx still holds H h, and the product below writes only nr rows; without this the spare rows
    // would keep old values.
    std::fill(hx.data(), hx.data() + rows * m, cplx{});
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nr, m, nocc, &one, evq->data(), lda_ev,
                p.data(), nocc, &zero, hx.data(), static_cast<int>(rows));
    fview<cplx, 2> sp = hx;
    if (uspp::okvan) {
      if (uspp::nkb > 0)
        becmod::calbec(n, uspp::vkb.view(), fview<const cplx, 2>(hx.data(), rows, m), becmod::becp,
                       m);
      // sx can be overwritten now because S h has already entered both ah and p. Without ultrasoft
      // terms S is the identity, and sp stays on hx.
      s_psi(ld, n, m, hx, sx);
      sp = sx;
    }
    for (int j = 1; j <= m; ++j)
      for (int s = 0; s < npol; ++s)
        for (int i = 1; i <= n; ++i) ah(i + s * ld, j) += sp(i + s * ld, j);
  }
  stop_clock("last");
  stop_clock("ch_psi");
}

}  // namespace sorvane
