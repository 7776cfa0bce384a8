// Modified Broyden mixing of the SCF densities with the history in the mixing buffer, and the
// Thomas-Fermi preconditioners of the search direction.
#include "groundstate/density/mix_rho.hpp"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "numeric/gvect.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr int max_history = 25;

}  // namespace

// Bunch-Kaufman factorization, then the inverse from the factors.
void mix_rho_module::invert_symmetric(double* a, int n, int lda) {
  std::vector<lapack_int> ipiv(static_cast<std::size_t>(n));
  std::vector<double> work(static_cast<std::size_t>(std::max(n, 1)));
  // The factors and pivots written over a and ipiv are the input of the inversion below, so the
  // two calls must stay in this order. A nonzero info, as for a singular matrix, goes to errore.
  lapack_int info =
      LAPACKE_dsytrf_work(LAPACK_COL_MAJOR, 'U', n, a, lda, ipiv.data(), work.data(), n);
  if (info != 0) errore("broyden", "factorization", std::abs(static_cast<int>(info)));
  info = LAPACKE_dsytri_work(LAPACK_COL_MAJOR, 'U', n, a, lda, ipiv.data(), work.data());
  if (info != 0) errore("broyden", "DSYTRI", std::abs(static_cast<int>(info)));
  // LAPACK fills only the upper triangle; mirroring it lets callers index the inverse either way.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) a[j + static_cast<long>(i) * lda] = a[i + long(j) * lda];
}

namespace {

// History slot of iteration iter (>= 2): 1, 2, ..., n_iter, 1, 2, ...
int history_slot(int iter, int n_iter) { return (iter - 1) - ((iter - 2) / n_iter) * n_iter; }

// Owns the history pairs while mix_rho uses them. The destructor releases each mix_type, and
// copying is disabled so that no member is released twice.
struct history {
  std::vector<scf::mix_type> df, dv;
  explicit history(int n) : df(static_cast<std::size_t>(n)), dv(static_cast<std::size_t>(n)) {
    for (int i = 0; i < n; ++i) {
      scf::create_mix_type(df[i]);
      scf::create_mix_type(dv[i]);
    }
  }
  ~history() {
    for (auto& m : df) scf::destroy_mix_type(m);
    for (auto& m : dv) scf::destroy_mix_type(m);
  }
  history(const history&) = delete;
  history& operator=(const history&) = delete;
};

// Moves coefficients 1..n of the smooth sphere between a column and the smooth grid.
struct smooth_transform {
  std::vector<cplx> psic;
  int n;
  explicit smooth_transform(int n_) : psic(std::max(fft_base::dffts.nnr, 1)), n(n_) {}
  void to_real(const cplx* c) {
    // The sphere covers only part of the grid, so leftovers from the previous transform must be
    // cleared.
    std::fill(psic.begin(), psic.end(), cplx(0.0, 0.0));
    const bool gamma = control_flags::gamma_only;
    for (int ig = 1; ig <= n; ++ig) {
      psic[static_cast<std::size_t>(gvecs::nls(ig) - 1)] = c[ig - 1];
      // With gamma_only just one of G and -G is stored; the conjugate at -G makes the field real.
      if (gamma) psic[static_cast<std::size_t>(gvecs::nlsm(ig) - 1)] = std::conj(c[ig - 1]);
    }
    invfft_x("Smooth", std::span<cplx>(psic), fft_base::dffts);
  }
  void to_g(cplx* c) {
    fwfft_x("Smooth", std::span<cplx>(psic), fft_base::dffts);
    for (int ig = 1; ig <= n; ++ig) c[ig - 1] = psic[static_cast<std::size_t>(gvecs::nls(ig) - 1)];
  }
  // c(G) -> F(alpha F^-1 c)(G) into out.
  void apply_alpha(const cplx* c, const std::vector<double>& alpha, cplx* out) {
    to_real(c);
    const long npts = static_cast<long>(alpha.size());
    // Multiplying by alpha is local in real space, which saves a convolution over G.
    for (long r = 0; r < npts; ++r) psic[static_cast<std::size_t>(r)] *= alpha[r];
    to_g(out);
  }
};

}  // namespace

// Damps the long-wavelength part of the total density by gg / (gg + q0): the G = 0 term vanishes,
// a term with gg = q0 is halved, and large G pass almost unchanged. q0 comes from the mean
// electron density of the cell.
void approx_screening(scf::mix_type& drho) {
  const int ngm = mix_rho_module::ngm_mix;
  const double rs =
      std::cbrt(3.0 * cell_base::omega / (4.0 * std::numbers::pi * occupation_set::nelec));
  const double q0 = 2.4435482308434286 / (cell_base::tpiba2 * rs);
  auto& g = drho.g_space;
  if (spin_layout::nspin == 2) {
    for (int ig = 1; ig <= ngm; ++ig) {
      const double f = gvect::gg(ig) / (gvect::gg(ig) + q0);
      // Only the sum of both spins is damped, the difference is kept. Values 3 and 1 with f = 0.5
      // give t = 2 and d = 2, hence 2 and 0.
      const cplx t = (g(ig, 1) + g(ig, 2)) * f, d = g(ig, 1) - g(ig, 2);
      g(ig, 1) = 0.5 * (t + d);
      g(ig, 2) = 0.5 * (t - d);
    }
  } else {
    for (int ig = 1; ig <= ngm; ++ig) g(ig, 1) *= gvect::gg(ig) / (gvect::gg(ig) + q0);
  }
}

// Replaces the total-density residual by the solution of a linear screening equation whose local
// length follows rhobest. The solution is built by least squares in a subspace of at most mmx
// trial vectors V with images W: each pass adds one vector, solves for the coefficients and checks
// the remaining residual. The spin difference passes through unchanged.
void approx_screening2(scf::mix_type& drho, const scf::mix_type& rhobest) {
  constexpr int mmx = 12;
  constexpr double e2_fpi = 25.132741228718345;  // e^2 4 pi in Ry units
  const int ngm = mix_rho_module::ngm_mix, nspin = spin_layout::nspin;
  const double tpiba2 = cell_base::tpiba2;
  auto& g = drho.g_space;
  const auto& gg = gvect::gg;

  // Columns hold total and difference from here until the last loop turns them back; the solver
  // touches only the total.
  if (nspin == 2)
    for (int ig = 1; ig <= ngm; ++ig) {
      const cplx t = g(ig, 1) + g(ig, 2), d = g(ig, 1) - g(ig, 2);
      g(ig, 1) = t;
      g(ig, 2) = d;
    }
  // Only a process whose first vector is G = 0 does this; the mixing step then leaves the total
  // charge alone.
  if (ngm >= 1 && gg(1) < 1.0e-8) g(1, 1) = 0.0;

  const auto& ds = fft_base::dffts;
  const long npts = long(ds.nr1x) * ds.nr2x * ds.my_npp;
  smooth_transform ft(ngm);
  std::vector<double> alpha(static_cast<std::size_t>(std::max(npts, 0L)), 0.0);
  const std::size_t n = static_cast<std::size_t>(std::max(ngm, 1));
  std::vector<cplx> V(n * mmx), W(n * mmx), D(n), V_sol(n), W_res(n), q(n), b_tot(n);

  // The local screening length from the total density of rhobest.
  for (int ig = 1; ig <= ngm; ++ig)
    b_tot[ig - 1] =
        nspin == 2 ? rhobest.g_space(ig, 1) + rhobest.g_space(ig, 2) : rhobest.g_space(ig, 1);
  ft.to_real(b_tot.data());
  double s = 0.0;
  for (long r = 0; r < npts; ++r) {
    const double a = std::abs(ft.psic[static_cast<std::size_t>(r)].real());
    // The length grows as density to the power -1/3, so nearly empty points are kept out of the
    // division and of the mean.
    if (a > 1.0e-32) {
      const double rs = std::cbrt(0.238732414637843 / a);
      alpha[r] = rs;
      s += 1.0 / rs;
    } else {
      alpha[r] = a;
    }
    alpha[r] *= 10.285346903115306;
  }
  // Each process holds only some planes, while the count in the next line is that of the whole
  // grid; the sum must therefore be complete first. rs_mean is a harmonic mean: lengths 2 and 4
  // give 2 / 0.75 = 2.67.
  mp::mp_sum(s, mp_bands::bgrp_comm);
  const double rs_mean = (double(ds.nr1) * ds.nr2 * ds.nr3) / s;
  const double q0 = 2.4435482308434286 / (tpiba2 * rs_mean);

  auto col = [&](std::vector<cplx>& a, int m) { return a.data() + (m - 1) * n; };
  auto cview = [&](const cplx* p) { return fview<const cplx, 1>(p, static_cast<long>(n)); };

  ft.apply_alpha(g.data(), alpha, q.data());
  for (int ig = 1; ig <= ngm; ++ig) {
    // D is the right-hand side, and the same transformed field, scaled by 1 / (gg + q0), is the
    // first trial vector.
    D[ig - 1] = tpiba2 * gg(ig) * q[ig - 1];
    col(V, 1)[ig - 1] = gg(ig) * q[ig - 1] / (gg(ig) + q0);
  }

  double A[mmx * mmx] = {}, A_inv[mmx * mmx] = {}, bvec[mmx] = {}, c[mmx] = {};
  // A total-density residual of exactly zero has the zero direction: the subspace matrix would
  // be singular.
  const bool zero_residual = scf::local_tf_ddot(cview(D.data()), cview(D.data()), ngm) == 0.0;
  int m = 1, restarts = 0;
  double target = 0.0;
  // When the loop is skipped V_sol is still zero, so the total part of drho is returned as zero.
  while (!zero_residual) {
    cplx* Vm = col(V, m);
    cplx* Wm = col(W, m);
    ft.apply_alpha(Vm, alpha, q.data());
    for (int ig = 1; ig <= ngm; ++ig)
      Wm[ig - 1] = e2_fpi * Vm[ig - 1] + tpiba2 * gg(ig) * q[ig - 1];
    for (int i = 1; i <= m; ++i) {
      const double aim = scf::local_tf_ddot(cview(col(W, i)), cview(Wm), ngm);
      // Only the new row and column are computed; earlier entries stay valid because older W
      // vectors do not change.
      A[(i - 1) + (m - 1) * mmx] = A[(m - 1) + (i - 1) * mmx] = aim;
    }
    bvec[m - 1] = scf::local_tf_ddot(cview(Wm), cview(D.data()), ngm);

    // The inversion overwrites its input, and A is still needed when the next vector extends it.
    std::copy(A, A + mmx * mmx, A_inv);
    mix_rho_module::invert_symmetric(A_inv, m, mmx);
    for (int i = 0; i < m; ++i) {
      c[i] = 0.0;
      for (int j = 0; j < m; ++j) c[i] += A_inv[i + j * mmx] * bvec[j];
    }
    for (int ig = 0; ig < ngm; ++ig) {
      cplx v = 0.0, w = D[ig];
      for (int i = 1; i <= m; ++i) {
        v += c[i - 1] * col(V, i)[ig];
        // The operator is linear, so the residual of the combined solution follows from the stored
        // W without another transform.
        w -= c[i - 1] * col(W, i)[ig];
      }
      V_sol[ig] = v;
      W_res[ig] = w;
    }
    const double r2 = scf::local_tf_ddot(cview(W_res.data()), cview(W_res.data()), ngm);
    // Set on the first pass and kept through restarts: r2 = 1e-2 gives 1e-8, while r2 = 1e-8 gives
    // the floor 1e-12.
    if (target == 0.0) target = std::max(1.0e-6 * r2, 1.0e-12);
    if (r2 < target) break;
    if (m >= mmx) {
      if (restarts >= mix_rho_module::max_local_tf_restarts) {
        infomsg("approx_screening2", "local-TF screening not converged after " +
                                         std::to_string(restarts) +
                                         " restarts: the best solution is used");
        break;
      }
      ++restarts;
      m = 1;
      // The subspace is full, so it collapses to the current solution, which keeps the progress
      // made. A and bvec belong to the old vectors and are cleared.
      std::copy(V_sol.begin(), V_sol.end(), col(V, 1));
      std::fill(A, A + mmx * mmx, 0.0);
      std::fill(bvec, bvec + mmx, 0.0);
    } else {
      ++m;
      cplx* Vn = col(V, m);
      // The new direction is the remaining residual, scaled in the same way as the first trial
      // vector.
      for (int ig = 1; ig <= ngm; ++ig) Vn[ig - 1] = W_res[ig - 1] / (gg(ig) + q0);
    }
  }

  for (int ig = 1; ig <= ngm; ++ig) g(ig, 1) = V_sol[ig - 1];
  if (nspin == 2)
    for (int ig = 1; ig <= ngm; ++ig) {
      const cplx t = g(ig, 1), d = g(ig, 2);
      g(ig, 1) = 0.5 * (t + d);
      g(ig, 2) = 0.5 * (t - d);
    }
}

void mix_rho(const scf::scf_type& rho_out, scf::scf_type& rho_in, double beta_mix, double& dr2,
             double dr2_floor, int iter, int n_iter, int mix_unit, bool& conv) {
  if (n_iter > max_history) errore("mix_rho", "n_iter too big", 1);
  if (n_iter < 1) errore("mix_rho", "n_iter must be positive", 1);
  if (iter < 1) errore("mix_rho", "iteration number must be positive", 1);
  start_clock("mix_rho");
  mix_rho_module::mix_iter = iter;
  mix_rho_module::ngm_mix = gvecs::ngms;
  const int ngm_mix = mix_rho_module::ngm_mix;

  scf::mix_type R, I;
  scf::create_mix_type(R);
  scf::create_mix_type(I);
  scf::assign_scf_to_mix_type(rho_in, I);
  scf::assign_scf_to_mix_type(rho_out, R);
  scf::mix_type_axpy(-1.0, I, R);

  dr2 = scf::rho_ddot(R, R, gvecs::ngms);
  if (dr2 < 0.0) errore("mix_rho", "negative dr2", 1);
  conv = dr2 < electronic_algorithms::scf_thr;

  // Both exits go through this, so the work densities are released and the clock is stopped either
  // way.
  auto finish = [&] {
    scf::destroy_mix_type(R);
    scf::destroy_mix_type(I);
    stop_clock("mix_rho");
  };
  // Here rho_in and the mixing file stay untouched. Below dr2_floor conv can still be false, so
  // the caller must not take an unchanged density as convergence.
  if (conv || dr2 < dr2_floor) {
    finish();
    return;
  }

  {
    // The block ends the life of the history before the preconditioner allocates its own work
    // arrays.
    history h(n_iter);
    const int n_used = std::min(iter - 1, n_iter);
    // With n_iter = 4, iterations 2 to 5 use slots 1 to 4, and iteration 6 returns to slot 1,
    // replacing the oldest pair.
    const int pos = iter > 1 ? history_slot(iter, n_iter) : 0;
    auto& df = h.df;
    auto& dv = h.dv;
    if (iter > 1) {
      scf::davcio_mix_type(df[pos - 1], mix_unit, 1, -1);
      scf::davcio_mix_type(dv[pos - 1], mix_unit, 2, -1);
      scf::mix_type_axpy(-1.0, R, df[pos - 1]);
      scf::mix_type_axpy(-1.0, I, dv[pos - 1]);
    }
    for (int i = 1; i <= n_used; ++i) {
      // The file still has the outdated pair of this slot; the fresh one is already in memory.
      if (i == pos) continue;
      scf::davcio_mix_type(df[i - 1], mix_unit, 2 * i + 1, -1);
      scf::davcio_mix_type(dv[i - 1], mix_unit, 2 * i + 2, -1);
    }
    scf::davcio_mix_type(R, mix_unit, 1, 1);
    scf::davcio_mix_type(I, mix_unit, 2, 1);
    if (iter > 1) {
      scf::davcio_mix_type(df[pos - 1], mix_unit, 2 * pos + 1, 1);
      scf::davcio_mix_type(dv[pos - 1], mix_unit, 2 * pos + 2, 1);
    }

    if (n_used > 0) {
      const std::size_t nu = static_cast<std::size_t>(n_used);
      std::vector<double> beta(nu * nu, 0.0), work(nu);
      for (int i = 1; i <= n_used; ++i)
        for (int j = i; j <= n_used; ++j)
          beta[(i - 1) + (j - 1) * nu] = beta[(j - 1) + (i - 1) * nu] =
              scf::rho_ddot(df[j - 1], df[i - 1], ngm_mix);
      mix_rho_module::invert_symmetric(beta.data(), n_used, n_used);
      // All projections are taken before the next loop starts to modify R; merging the loops would
      // change the later coefficients.
      for (int i = 1; i <= n_used; ++i) work[i - 1] = scf::rho_ddot(df[i - 1], R, ngm_mix);
      for (int i = 1; i <= n_used; ++i) {
        double gamma = 0.0;
        for (int j = 1; j <= n_used; ++j) gamma += beta[(j - 1) + (i - 1) * nu] * work[j - 1];
        scf::mix_type_axpy(-gamma, dv[i - 1], I);
        scf::mix_type_axpy(-gamma, df[i - 1], R);
      }
    }
  }

  switch (electronic_algorithms::mix_kind) {
    case 1:
      approx_screening(R);
      break;
    case 2:
      approx_screening2(R, I);
      break;
    default:
      break;
  }
  scf::mix_type_axpy(beta_mix, R, I);
  // Called while rho_in still holds the old input density; the mixed components are copied into it
  // afterwards.
  scf::high_frequency_mixing(rho_in, rho_out, beta_mix);
  scf::assign_mix_to_scf_type(I, rho_in);
  finish();
}

}  // namespace sorvane
