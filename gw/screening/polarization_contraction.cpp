/*
 * Builds the polarizability matrix P(tau) at the points of a time grid, mostly as sums over
 * occupied and empty states weighted by exp((e_v - e_c) tau). go_polarization picks the stored
 * products, the contractions or the beta form, loads what that form needs, and has one record
 * written per point. The builders that start from an empty matrix accumulate the bare sum and
 * double it once at the end. create_polarization_upper has to run last, because it reads finished
 * records back, adds the upper states and writes them again.
 */
#include "gw/screening/polarization_contraction.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gw/preparation/run_world.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"

namespace sorvane::quasiel {

namespace {

using gw_run::say;
using dmat = farray<double, 2>;

std::string str(long v) { return std::to_string(v); }

// The matrices built here are real; this prefactor is stored beside them in pw.factor and is not
// multiplied in.
const cplx minus_i{0.0, -1.0};

// The energies of the states: the Hartree-Fock ones when asked, else those of u (spin 1).
std::vector<double> state_energies(const wannier_u& u, bool use_hf, const double* hf) {
  // hf is read only when use_hf is set and must then hold u.nums values, with state 1 at hf[0];
  // otherwise it may be null.
  std::vector<double> e(static_cast<std::size_t>(u.nums));
  for (int s = 1; s <= u.nums; ++s) e[s - 1] = use_hf ? hf[s - 1] : u.ene(s, 1);
  return e;
}

// The reference energy of the contraction builders: mid-gap, or the highest occupied energy.
double reference(const std::vector<double>& e, int nocc, int nst) {
  if (nocc < 1 || nocc > nst)
    errore("create_polarization", str(nocc) + " occupied states of " + str(nst), 1);
  // With energies -0.5 and 0.3 on either side of the gap the reference is -0.1. When all nst
  // states are occupied there is no level above to average with, so the highest occupied energy is
  // used.
  return nocc < nst ? (e[nocc - 1] + e[nocc]) / 2.0 : e[nocc - 1];
}

// Releases the previous matrix first, so one polaw can serve successive time points, and leaves a
// zeroed matrix ready for accumulation.
void start(polaw& pw, double tau, int numpw) {
  free_memory_polaw(pw);
  pw.ontime = true;
  pw.time = tau;
  pw.numpw = numpw;
  pw.factor = minus_i;
  pw.kind = polaw_kind::polarizability;
  pw.matrix.allocate(numpw, numpw);
  pw.matrix->fill(0.0);
}

// Upper triangle := lower triangle, then P := 2 P.
void symmetrize_double(polaw& pw, bool from_lower) {
  const int n = pw.numpw;
  // The flag names the source triangle. create_polarization_contraction fills just i <= j and
  // passes false, so there the upper triangle is copied down instead.
  for (int j = 1; j <= n; ++j)
    for (int i = j + 1; i <= n; ++i) {
      if (from_lower)
        pw.matrix(j, i) = pw.matrix(i, j);
      else
        pw.matrix(i, j) = pw.matrix(j, i);
    }
  // The doubling runs over the whole storage after the copy, so both triangles are scaled exactly
  // once.
  for (long k = 0; k < pw.matrix.size(); ++k) pw.matrix.data()[k] *= 2.0;
}

// P += B diag(f) B^T, B (numpw x ncol, leading dimension lda).
void add_weighted(polaw& pw, const cprim_prod& b, const std::vector<double>& f) {
  // The number of weights decides how many columns of B are used. The scaled copy t is packed with
  // np rows while cpmat keeps its own b.lda, so the product takes separate leading dimensions.
  const int np = pw.numpw, nc = static_cast<int>(f.size());
  if (nc == 0) return;
  std::vector<double> t(static_cast<std::size_t>(np) * nc);
  for (int c = 1; c <= nc; ++c)
    for (int p = 1; p <= np; ++p) t[(c - 1) * np + (p - 1)] = b.cpmat(p, c) * f[c - 1];
  // The last factor 1.0 adds to P, which lets the callers sum over the occupied states one call at
  // a time.
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, np, np, nc, 1.0, b.cpmat.data(), b.lda,
              t.data(), np, 1.0, pw.matrix.data(), np);
}

// The time of point i: the grid time, or i tau / n on the uniform grid of l_fft_timefreq.
double point_time(const times_freqs& tf, const input_options& o, int i) {
  // On the uniform grid with tau = 10 and n = 20, point 3 lies at 3 * 10 / 20 = 1.5.
  return o.l_fft_timefreq ? i * o.tau / o.n : tf.time_nodes(i);
}

}  // namespace

void create_polarization_contraction(double tau, polaw& pw, const contraction_pola& cp,
                                     const wannier_u& u, bool use_hf, const double* hf) {
  const int nocc = cp.nums_occ, nst = cp.nums, np = cp.numpw;
  // The energies are sized by u.nums, so a contraction with more states would index past their
  // end.
  if (nst > u.nums)
    errore("create_polarization_contraction",
           "the contraction holds " + str(nst) + " states, the data " + str(u.nums), 1);
  start(pw, tau, np);
  const std::vector<double> e = state_energies(u, use_hf, hf);
  const double ef = reference(e, nocc, nst);
  // w(v, c) = a_v b_c; P(i, j) = sum_vc w Re(conj C(i, v, c) C(j, v, c)).
  const int nc = nst - nocc;
  // The reference cancels in the product, but with ordered levels and tau >= 0 it keeps both
  // exponents at or below zero. For e_v = -0.5, e_c = 0.3, ef = -0.1 and tau = 2 each factor is
  // exp(-0.8) and w = exp(-1.6), about 0.20. Without empty states w is empty and P stays zero.
  std::vector<double> w(static_cast<std::size_t>(nocc) * std::max(nc, 0));
  for (int c = 1; c <= nc; ++c)
    for (int v = 1; v <= nocc; ++v)
      w[(c - 1) * nocc + (v - 1)] =
          std::exp((e[v - 1] - ef) * tau) * std::exp(-(e[nocc + c - 1] - ef) * tau);
  // Exchanging i and j only conjugates each term and leaves its real part unchanged, so half of
  // the matrix is enough.
  for (int j = 1; j <= np; ++j)
    for (int i = 1; i <= j; ++i) {
      double s = 0.0;
      for (int c = 1; c <= nc; ++c)
        for (int v = 1; v <= nocc; ++v)
          s +=
              w[(c - 1) * nocc + (v - 1)] * (std::conj(cp.cmat(i, v, c)) * cp.cmat(j, v, c)).real();
      pw.matrix(i, j) = s;
    }
  symmetrize_double(pw, false);
}

void create_polarization_contraction_state(double tau, polaw& pw, const wannier_u& u, bool use_hf,
                                           const double* hf, const input_options& o) {
  constexpr const char* routine = "create_polarization_contraction_state";
  const int nocc = u.nums_occ[0], nst = u.nums;
  const std::vector<double> e = state_energies(u, use_hf, hf);
  const double ef = reference(e, nocc, nst);
  contraction_pola_state cs;
  // State 1 is read ahead of the loop because the basis size used to allocate P comes from its
  // record.
  cs.state = 1;
  read_contraction_pola_state(cs, o);
  const int np = cs.numpw, nc = nst - nocc;
  if (cs.nums != nst || cs.nums_occ != nocc)
    errore(routine,
           "the contractions hold " + str(cs.nums) + " states (" + str(cs.nums_occ) +
               " occupied), the data " + str(nst) + " (" + str(nocc) + ")",
           1);
  start(pw, tau, np);
  // Here cmat has the empty states as rows and the basis vectors as columns. t takes the same nc x
  // np shape, and the product cmat^T t below sums over the empty states.
  std::vector<double> t(static_cast<std::size_t>(std::max(nc, 0)) * np);
  for (int v = 1; v <= cs.nums_occ; ++v) {
    say("read_contraction_pola_state");
    say("read_contraction_pola_state", v);
    const double av = std::exp((e[v - 1] - ef) * tau);
    for (int p = 1; p <= np; ++p)
      for (int c = 1; c <= nc; ++c)
        t[(p - 1) * nc + (c - 1)] = cs.cmat(c, p) * av * std::exp(-(e[nocc + c - 1] - ef) * tau);
    say("calculus1");
    if (nc > 0)
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, np, np, nc, 1.0, cs.cmat.data(), nc,
                  t.data(), nc, 1.0, pw.matrix.data(), np);
    // Released before the next state is read, so the contractions of one state are held at a time.
    free_memory_contraction_pola_state(cs);
    if (v < nocc) {
      cs.state = v + 1;
      read_contraction_pola_state(cs, o);
    }
  }
  // The product has filled both triangles; copying one onto the other removes differences due to
  // rounding.
  symmetrize_double(pw, true);
}

void create_polarization_beta(double tau, polaw& pw, const wannier_u& u, const q_mat& q) {
  constexpr const char* routine = "create_polarization_beta";
  say("Routine create_polarization_beta");
  const int nocc = u.nums_occ[0], nst = u.nums, nc = nst - nocc, np = q.numpw;
  if (nocc < 1 || nocc >= nst)
    errore(routine,
           "the beta form needs occupied and empty states (" + str(nocc) + " of " + str(nst) + ")",
           1);
  start(pw, tau, np);
  // The weights use |tau|, so tau and -tau give the same matrix, while pw.time keeps the sign.
  const double at = std::abs(tau);
  const double ef = (u.ene(nocc, 1) + u.ene(nocc + 1, 1)) / 2.0;
  // Gv(w, w') over the valence Wannier functions, Gc(c, c') over the conduction ones.
  dmat gv(nocc, nocc), gc(std::max(nc, 1), std::max(nc, 1));
  gv.fill(0.0);
  gc.fill(0.0);
  for (int v = 1; v <= nocc; ++v) {
    // Gv(a, b) is the sum over v of U(v, a) f U(v, b), with the real parts of U. In Gc below the
    // energy difference is reversed, so that the weights of the empty states decay with |tau| as
    // well.
    const double f = std::exp((u.ene(v, 1) - ef) * at);
    for (int b = 1; b <= nocc; ++b)
      for (int a = 1; a <= nocc; ++a)
        gv(a, b) += u.umat(v, a, 1).real() * f * u.umat(v, b, 1).real();
  }
  for (int s = nocc + 1; s <= nst; ++s) {
    const double f = std::exp((ef - u.ene(s, 1)) * at);
    for (int b = 1; b <= nc; ++b)
      for (int a = 1; a <= nc; ++a)
        gc(a, b) += u.umat(s, nocc + a, 1).real() * f * u.umat(s, nocc + b, 1).real();
  }
  dmat a(nocc, std::max(nc, 1)), bm(nocc, std::max(nc, 1));
  std::vector<std::vector<double>> x(static_cast<std::size_t>(np));
  // The double sum over pairs is split up: a collects the overlaps of vector i with Gv, bm = a Gc,
  // and x_i(k) is the element of bm at pair k. P(i, j) then needs a single sum over pairs instead
  // of a sum over pairs of pairs for each i and j.
  for (int i = 1; i <= np; ++i) {
    const wannier_p& wp = q.wp[i - 1];
    a.fill(0.0);
    for (int k = 1; k <= wp.numij; ++k) {
      const int w1 = wp.ij(1, k), w2 = wp.ij(2, k);
      // The first index addresses Gv, so it must be a valence function. A pair whose second index
      // is valence too adds nothing and leaves its x at 0. With nocc = 4, the pair (2, 7)
      // contributes to column 7 - 4 = 3 of a.
      if (w1 > nocc) {
        listio::writel(6, "create_polarization_beta ERROR");
        plain_stop(routine, "create_polarization_beta ERROR");
      }
      if (w2 > nocc)
        for (int r = 1; r <= nocc; ++r) a(r, w2 - nocc) += wp.overlap(k) * gv(w1, r);
    }
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nocc, nc, nc, 1.0, a.data(), nocc,
                gc.data(), std::max(nc, 1), 0.0, bm.data(), nocc);
    x[i - 1].assign(static_cast<std::size_t>(wp.numij), 0.0);
    for (int k = 1; k <= wp.numij; ++k)
      if (wp.ij(2, k) > nocc) x[i - 1][k - 1] = bm(wp.ij(1, k), wp.ij(2, k) - nocc);
  }
  for (int i = 1; i <= np; ++i)
    for (int j = i; j <= np; ++j) {
      // Entry k of x_i is combined with overlap k of vector j, so the basis vectors must list the
      // same pairs in the same order; this test compares the lengths of the lists.
      const wannier_p& wj = q.wp[j - 1];
      if (wj.numij != q.wp[i - 1].numij)
        errore(routine, "the basis vectors hold different pair lists", 1);
      double s = 0.0;
      for (int k = 1; k <= wj.numij; ++k) s += wj.overlap(k) * x[i - 1][k - 1];
      pw.matrix(i, j) = s;
      pw.matrix(j, i) = s;
    }
  for (long k = 0; k < pw.matrix.size(); ++k) pw.matrix.data()[k] *= 2.0;
}

void create_polarization(double tau, polaw& pw, const green& gp, const green& gm, const q_mat& q) {
  constexpr const char* routine = "create_polarization";
  free_memory_polaw(pw);
  // gp must be given at tau and gm at -tau; the tolerance leaves room for rounding in the stored
  // times.
  if (std::abs(gp.time - tau) >= 1e-8 || std::abs(gm.time + tau) >= 1e-8) {
    listio::writel(6, "Subroutine polarization: times are wrong", gp.time, gm.time);
    plain_stop(routine, "Subroutine polarization: times are wrong");
  }
  if (gp.nums != gm.nums) errore(routine, "the two Green's functions differ in order", 1);
  // The complex matrices of spin 1: fG gf_p of the real form, gf of the complex form.
  const auto element = [](const green& g, int a, int b) -> cplx {
    // With l_part set the function is kept as a real matrix, which has to be multiplied by its
    // complex factor; otherwise gf already holds the complex elements.
    if (g.l_part) return g.factor * g.gf_p(a, b, 1);
    return g.gf(a, b, 1);
  };
  start(pw, tau, q.numpw);
  pw.factor = minus_i;
  for (int i = 1; i <= q.numpw; ++i)
    for (int j = i; j <= q.numpw; ++j) {
      const wannier_p& wi = q.wp[i - 1];
      const wannier_p& wj = q.wp[j - 1];
      double s = 0.0;
      for (int p = 1; p <= wi.numij; ++p) {
        const int a = wi.ij(1, p), b = wi.ij(2, p);
        for (int r = 1; r <= wj.numij; ++r) {
          const int c = wj.ij(1, r), d = wj.ij(2, r);
          const double oo = wi.overlap(p) * wj.overlap(r);
          // The swapped order of each pair is added explicitly, so a list should hold (a, b) or
          // (b, a) but not both. A pair with equal indices has no distinct swap and would
          // otherwise be counted twice: a = b with c != d gives two terms, two unequal pairs give
          // four.
          double t = (element(gp, a, c) * element(gm, b, d)).real();
          if (a != b) t += (element(gp, b, c) * element(gm, a, d)).real();
          if (c != d) {
            t += (element(gp, a, d) * element(gm, b, c)).real();
            if (a != b) t += (element(gp, b, d) * element(gm, a, c)).real();
          }
          s += oo * t;
        }
      }
      pw.matrix(i, j) = s;
      pw.matrix(j, i) = s;
    }
  for (long k = 0; k < pw.matrix.size(); ++k) pw.matrix.data()[k] *= 2.0;
}

void create_polarization_file(const wannier_u& u, const times_freqs& tf, const input_options& o) {
  say("Routine create_polarization_file");
  const prepared_names pn{o.outdir, o.prefix};
  const int n = tf.n, nproc = gw_run::n_procs(), rank = gw_run::my_rank();
  const int nocc = u.nums_occ[0], nst = u.nums;
  // The n + 1 points, counted from 0, are split into blocks rounded up. With n = 10 and 4
  // processes blk = 14 / 4 = 3, and the last rank gets points 9, 10 and 11, of which 11 lies past
  // the grid.
  const int blk = (n + 1 + nproc - 1) / nproc;
  cprim_prod b;
  polaw pw;
  for (int i = rank * blk; i < rank * blk + blk; ++i) {
    // A point past the grid still goes through the barrier and the read for each state, so all
    // processes make the same sequence of calls whatever their share of real points.
    const bool real = i <= n;
    const double tau = real ? tf.time_nodes(i) : 0.0;
    for (int v = 1; v <= nocc; ++v) {
      if (real) say("STATE", v);
      mp::mp_barrier(gw_run::world());
      bool found = true;
      b.cstate = v;
      read_data_pw_cprim_prod(b, pn, true, found, true, false);
      if (!real) continue;
      // The basis size is known only after the first products are read, so the matrix is started
      // here and not before the loop.
      if (v == 1) start(pw, tau, b.numpw);
      if (b.numpw != pw.numpw || b.nums_cond != nst - nocc)
        errore("create_polarization_file",
               "the products of state " + str(v) + " do not fit those of state 1", 1);
      std::vector<double> f(static_cast<std::size_t>(nst - nocc));
      // The energy difference is used directly, without a reference energy; for tau >= 0 the
      // weight does not exceed 1 as long as the empty level lies above the occupied one.
      for (int c = nocc + 1; c <= nst; ++c)
        f[c - nocc - 1] = std::exp((u.ene(v, 1) - u.ene(c, 1)) * tau);
      add_weighted(pw, b, f);
      free_cprim_prod(b);
    }
    // Without occupied states the matrix was never started, so there is nothing to write.
    if (!real || nocc < 1) continue;
    pw.label = i;
    for (long k = 0; k < pw.matrix.size(); ++k) pw.matrix.data()[k] *= 2.0;
    write_polaw(pw, false);
    free_memory_polaw(pw);
  }
  // Releases the products left by a point past the grid, for which the loop moves on before
  // reaching its own release.
  free_cprim_prod(b);
}

void create_polarization_upper(const wannier_u& u, const times_freqs& tf, const input_options& o) {
  say("Routine create_polarization_upper");
  const prepared_names pn{o.outdir, o.prefix};
  upper_states up;
  read_data_pw_upper_states(up, pn);
  const int n = tf.n, nproc = gw_run::n_procs(), rank = gw_run::my_rank();
  const int nocc = u.nums_occ[0];
  // These are the same blocks as in create_polarization_file, so after that routine each process
  // takes up the points it has just written.
  const int blk = (n + 1 + nproc - 1) / nproc;
  cprim_prod b;
  polaw pw;
  for (int i = rank * blk; i < rank * blk + blk; ++i) {
    const bool real = i <= n;
    // The record already contains the doubled sum over the ordinary empty states, and its stored
    // time supplies tau for the weights below. Points past the grid have no record and only join
    // the reads of the products.
    if (real) read_polaw(i, pw, false, false, p_on_time);
    for (int v = 1; v <= nocc; ++v) {
      if (real) say("STATE", v);
      b.cstate = v;
      bool found = true;
      read_data_pw_cprim_prod(b, pn, true, found, true, true);
      if (!real) continue;
      check_upper_products(b, static_cast<int>(b.cpmat->extent(2)), up);
      if (b.numpw != pw.numpw)
        errore("create_polarization_upper",
               "the upper products of state " + str(v) + " have " + str(b.numpw) +
                   " basis vectors, P " + str(pw.numpw),
               1);
      std::vector<double> f(static_cast<std::size_t>(up.nums_reduced));
      // The factor 2 goes into the weights because doubling the matrix afterwards would also
      // double the part read from the file: 2 A + 2 B is wanted, not 2 (2 A + B).
      for (int c = 1; c <= up.nums_reduced; ++c)
        f[c - 1] = 2.0 * std::exp((u.ene(v, 1) - up.ene(c)) * pw.time);
      add_weighted(pw, b, f);
      free_cprim_prod(b);
    }
    if (!real) continue;
    write_polaw(pw, false);
    free_memory_polaw(pw);
  }
  free_cprim_prod(b);
  free_memory_upper_states(up);
}

void go_polarization(const times_freqs& tf, const input_options& o, const quasi_particles& qp) {
  constexpr const char* routine = "go_polarization";
  say("GO POLARIZATION");
  const prepared_names pn{o.outdir, o.prefix};
  wannier_u u;
  // The route through stored products needs just the states, so the basis overlaps are not loaded
  // and no work distribution is required.
  if (o.lpola_file) {
    read_data_pw_u(u, pn);
    create_polarization_file(u, tf, o);
  } else {
    if (!para.set) errore(routine, "the work distribution is not set", 1);
    q_mat q;
    read_data_pw_q(q, pn, false);
    say("GO POLARIZATION1");
    contraction_pola cp;
    if (o.use_contractions || o.l_pola_beta) read_data_pw_u(u, pn);
    // The first variant keeps the contractions of all states in cp for the whole loop. The second
    // leaves cp empty, and create_polarization_contraction_state reads one state at a time for
    // each time point.
    if (o.use_contractions && !o.l_pola_beta) {
      say("Calculates contraction of polarization");
      if (!o.l_contraction_single_state)
        do_contraction_pola(q, u, cp);
      else
        do_contraction_pola_state(q, u, o);
    }
    // Stays null unless a contraction form runs with these energies, since the beta form takes its
    // levels from u. The extent is tested before the address is taken because the builders read
    // u.nums consecutive values from it.
    const double* hf = nullptr;
    if (o.l_hf_energies && o.use_contractions && !o.l_pola_beta) {
      if (!qp.e_hf_pert.present() || qp.e_hf_pert->extent(1) < u.nums)
        errore(routine,
               "l_hf_energies: the quasi-particle record holds no Hartree-Fock energies of the " +
                   str(u.nums) + " states",
               1);
      hf = &qp.e_hf_pert(1, 1);
    }
    polaw pw;
    for (int i = 0; i <= tf.n; ++i) {
      if (!para.is_my_pola(i)) continue;
      say("Calculate Polarization:", i);
      const double tau = point_time(tf, o, i);
      // The beta form has precedence when the contractions are requested as well, which matches
      // the conditions under which cp and hf were prepared above.
      if (o.l_pola_beta)
        create_polarization_beta(tau, pw, u, q);
      else if (o.use_contractions && !o.l_contraction_single_state)
        create_polarization_contraction(tau, pw, cp, u, o.l_hf_energies, hf);
      else if (o.use_contractions)
        create_polarization_contraction_state(tau, pw, u, o.l_hf_energies, hf, o);
      else {
        listio::writel(6, "CREATE POLARIZATION AND NO CONTRACTIONS");
        plain_stop(routine, "CREATE POLARIZATION AND NO CONTRACTIONS");
      }
      pw.label = i;
      write_polaw(pw, o.debug);
    }
    // The upper stage divides the points by its own blocks, not by is_my_pola, so a process may
    // need a record that another one wrote; all writes must be over before it starts.
    mp::mp_barrier(gw_run::world());
    free_q_mat(q);
    free_memory_polaw(pw);
    free_memory_contraction_pola(cp);
  }
  // u has to remain loaded until here, because the upper states are weighted against the occupied
  // energies it holds.
  if (o.l_pola_upper) create_polarization_upper(u, tf, o);
  free_wannier_u(u);
}

}  // namespace sorvane::quasiel
