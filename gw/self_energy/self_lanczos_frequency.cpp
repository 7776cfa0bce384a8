/*
 * Computes the correlation self-energy on imaginary frequency by convolving a propagator,
 * assembled from Lanczos chains, with the reducible polarizability. The chain resolvents are
 * solved first and cached in files, and a barrier then lets every process read back the ones its
 * share of the work needs. States are handled in sets and propagator frequencies in blocks, with
 * one pass over the polarizability frequencies for each block. Each process adds its own terms to
 * the storage, and a final sum over the processes completes it. A separate routine writes the
 * compact matrices of the same basis.
 */
#include "gw/self_energy/self_lanczos_frequency.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "gw/grids/timefreq_blocks.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "gw/screening/lanczos_matrices.hpp"
#include "gw/screening/lanczos_resolvent.hpp"
#include "gw/screening/polaw.hpp"
#include "gw/self_energy/self_lanczos_time.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"

namespace sorvane::quasiel {

using gw_run::io_node;
using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::say;

namespace {

using dmat = farray<double, 2>;

// Rounds up for positive b: 7 over 3 gives 2, and 2 * 3 < 7 raises it to 3, while 6 over 3 stays
// 2. With block widths rounded up, the last processes may get a short block or none.
int ceil_div(int a, int b) {
  int q = a / b;
  if (q * b < a) ++q;
  return q;
}

double dot(const double* a, const double* b, long count) {
  double s = 0.0;
  for (long k = 0; k < count; ++k) s += a[k] * b[k];
  return s;
}

// out := a b (a: m x k, b: k x n), or a^T b / a b^T by the flags.
void gemm(bool ta, bool tb, int m, int n, int k, const double* a, int lda, const double* b, int ldb,
          double* out) {
  // m, n and k are the sizes after the transposes, and out is packed with leading dimension m.
  // Beta 0 overwrites out, so the caller can reuse its work arrays.
  cblas_dgemm(CblasColMajor, ta ? CblasTrans : CblasNoTrans, tb ? CblasTrans : CblasNoTrans, m, n,
              k, 1.0, a, lda, b, ldb, 0.0, out, m);
}

}  // namespace

// On grid 5, n = 50, second_grid_i = 1 and second_grid_n = 4 give c = 12 and 12 + 19 = 31, against
// 25 on the other grids. With c above n the result can exceed n (c = 12, n = 10 gives 11), which
// is why do_self_lanczos caps it at n.
int convolution_pola_count(const times_freqs& tf) {
  if (tf.grid_freq == 5) {
    const int c = (2 * tf.second_grid_i + 1) * tf.second_grid_n;
    return c + (tf.n - c) / 2;
  }
  return tf.n / 2;
}

void do_self_lanczos(self_storage& s, const times_freqs& tf, const input_options& o) {
  constexpr const char* routine = "do_self_lanczos";
  const MPI_Comm comm = gw_run::world();
  const int nproc = n_procs(), rank = my_rank();
  const int n = tf.n, nf = tf.n_grid_fit;
  const bool analytic = o.l_lanczos_conv;
  const double pi = std::numbers::pi;
  const prepared_names pn{o.outdir, o.prefix};

  // What this route cannot do is refused before any file is read. The analytic convolution
  // adds its terms on the grids 3 and 5 only; on any other grid Sigma stays zero.
  if (analytic && tf.grid_freq == 3 && nf != n)
    errore(routine,
           "the analytic convolution stores Sigma on the frequency grid itself: n_grid_fit " +
               std::to_string(nf) + " must equal n " + std::to_string(n),
           1);
  // n_set and n_set_ii are divisors and n_set_self is a loop step, so a zero would divide by zero
  // or never advance.
  if (o.n_set < 1 || o.n_set_ii < 1 || o.n_set_self < 1)
    errore(routine,
           "n_set " + std::to_string(o.n_set) + ", n_set_ii " + std::to_string(o.n_set_ii) +
               " and n_set_self " + std::to_string(o.n_set_self) + " must all be at least 1",
           1);
  check_self_states(routine, o);

  // Chemical potential (spin channel 1).
  double mu = 0.0;
  {
    wannier_u wu;
    read_data_pw_u(wu, pn);
    const int v = wu.nums_occ[0];
    if (v < 1 || v > wu.nums)
      errore(routine,
             std::to_string(v) + " occupied states of " + std::to_string(wu.nums) + " in the data",
             1);
    check_max_i(routine, o.max_i, wu.nums);
    // mu lies halfway between the highest occupied and the lowest empty state: -0.2 and 0.1 give
    // -0.05. Without an empty state in the data, ene(v + 1, 1) would lie past the end, so the
    // highest occupied energy is taken.
    mu = v < wu.nums ? (wu.ene(v, 1) + wu.ene(v + 1, 1)) / 2.0 : wu.ene(v, 1);
    free_wannier_u(wu);
  }

  // The storage: Sigma on the fit grid, spin channel 1.
  free_memory_self_storage(s);
  s.ontime = false;
  s.whole_s = o.whole_s;
  s.n = nf;
  s.n_grid_fit = nf;
  s.max_i = o.max_i;
  s.i_min = o.i_min;
  s.i_max = o.i_max;
  s.tau = o.tau;
  s.nspin = 1;
  s.diag.allocate(o.max_i, 2 * nf + 1, 1);
  s.diag->fill(cplx{});
  s.diag_freq_fit.allocate(o.max_i, 2 * nf + 1, 1);
  s.diag_freq_fit->fill(cplx{});
  s.ene_remainder.allocate(o.max_i, 1);
  s.ene_remainder->fill(0.0);
  if (o.whole_s) {
    say("Whole s not implemented YET");
    plain_stop(routine, "Whole s not implemented YET");
  }

  lanczos_chain lc;
  read_data_pw_lanczos_chain(lc, 1, pn, false, 1);
  const int nt = lc.numt, ks = lc.num_steps;
  say("Lanczos dimensions", nt, ks);
  say("Lanczos first diagonal", lc.diag(1, 1), lc.diag(ks, 1));
  say("Lanczos last diagonal", lc.diag(1, nt), lc.diag(ks, nt));
  if (ks > 1) {
    say("Lanczos first tri", lc.offdiag(1, 1), lc.offdiag(ks - 1, 1));
    say("Lanczos last tri", lc.offdiag(1, nt), lc.offdiag(ks - 1, nt));
  }

  // Numerical convolution: the time-integration kernel of this process's fit points,
  //   exp_tab(j2, j1, p) = w_j1 w_j2 sum_t w_t exp(i (w_j1 + w_j2 - w^fit_p) tau_t),
  // with the weights of the whole frequency axis (point 0 counted once with its full weight).
  const int l_e = ceil_div(2 * nf + 1, nproc);
  // Each process takes l_e consecutive fit points. With nf = 5 on 4 processes l_e is 3 and the
  // blocks start at -5, -2, 1 and 4; the last would run to 6, which the test p <= nf cuts off.
  const int p_first = rank * l_e - nf;
  // The table depends on the grids alone, so it is built once and serves every state. Each fit
  // point holds (2n + 1)^2 complex values, 40401 for n = 100.
  std::vector<farray<cplx, 2>> exp_tab;
  if (!analytic) {
    farray<cplx, 2> et(fbounds(-n, n), fbounds(-n, n));  // exp(i w_j tau_t) (j, t)
    for (int t = -n; t <= n; ++t)
      for (int j = -n; j <= n; ++j) et(j, t) = std::polar(1.0, tf.freq_nodes(j) * tf.time_nodes(t));
    std::vector<double> wf(2 * n + 1);
    for (int j = -n; j <= n; ++j) wf[j + n] = whole_axis_frequency_weight(tf, j);
    std::vector<cplx> kern(2 * n + 1);
    for (int p = p_first; p < p_first + l_e && p <= nf; ++p) {
      say("Exp table:", p);
      farray<cplx, 2> tab(fbounds(-n, n), fbounds(-n, n));
      for (int t = -n; t <= n; ++t)
        kern[t + n] = tf.time_weights(t) * std::polar(1.0, -tf.fit_nodes(p) * tf.time_nodes(t));
      for (int j1 = -n; j1 <= n; ++j1)
        for (int j2 = -n; j2 <= n; ++j2) {
          cplx x{};
          for (int t = -n; t <= n; ++t) x += kern[t + n] * et(j1, t) * et(j2, t);
          tab(j2, j1) = wf[j1 + n] * wf[j2 + n] * x;
        }
      exp_tab.push_back(std::move(tab));
    }
  }

  // The resolvent cache: E(-mu - i w_j) of this process's indices, n_set_self shifts a call.
  {
    const int l_g = ceil_div(2 * n + 1, nproc);
    const int f_r = rank * l_g - n;
    lanczos_matrix lm;
    initialize_lanczos_matrix(lm);
    lm.numt = nt;
    // l_g is the same on every process, so all run the same number of passes, and each pass makes
    // exactly one call: to the solver, or to its fake counterpart when all the indices lie above
    // n.
    for (int j = f_r; j < f_r + l_g; j += o.n_set_self) {
      std::vector<cplx> z;
      for (int q = j; q < std::min(j + o.n_set_self, f_r + l_g); ++q)
        if (q <= n) z.push_back(cplx(-mu, -tf.freq_nodes(q)));
      if (z.empty()) {
        solve_lanczos_fake_complex(lc);
        continue;
      }
      say("Doing solve_lanczos_complex", j);
      farray<cplx, 3> block;
      solve_lanczos_complex(static_cast<int>(z.size()), z.data(), block, lc);
      say("Done");
      lm.emat.allocate(nt, nt);
      for (int q = 1; q <= static_cast<int>(z.size()); ++q) {
        for (int b = 1; b <= nt; ++b)
          for (int a = 1; a <= nt; ++a) lm.emat(a, b) = block(a, b, q);
        lm.ii = j + q - 1;
        write_lanczos_matrix(lm);
      }
    }
    free_memory_lanczos_matrix(lm);
  }
  // Every cache file is written before any process reads one.
  MPI_Barrier(comm);

  // P~ of this process's block of P~ frequencies (reduced I/O).
  const int kp = std::min(convolution_pola_count(tf), n);
  const int l_w = ceil_div(kp + 1, nproc);
  std::vector<dmat> polaw_store;
  int np = 0;
  cplx factor{};
  polaw pw;
  if (o.l_reduce_io) {
    for (int k = rank * l_w; k < rank * l_w + l_w && k <= kp; ++k) {
      read_polaw(k, pw, o.debug, o.l_verbose, reducible_on_frequency);
      polaw_store.push_back(*pw.matrix);
      np = pw.numpw;
      factor = pw.factor;
    }
    // A process whose block starts above K_p has read nothing and still has np = 0: 5 labels on 4
    // processes give l_w = 2 and leave process 3 empty. Process 0 always owns label 0, so it can
    // supply both values.
    mp::mp_bcast(np, 0, comm);
    mp::mp_bcast(factor, 0, comm);
    for (const dmat& m : polaw_store)
      if (m.extent(1) != np) errore(routine, "the polaw files of P~ have different orders", 1);
  }

  const int nsets = ceil_div(o.i_max - o.i_min + 1, o.n_set_ii);
  const int nblocks = ceil_div(2 * n + 1, o.n_set);
  lanczos_matrix lm;
  initialize_lanczos_matrix(lm);
  dmat re_e(nt, nt), im_e(nt, nt), pk;
  for (int b = 1; b <= nsets; ++b) {
    const int first = o.i_min + (b - 1) * o.n_set_ii;
    const int last = std::min(first + o.n_set_ii - 1, o.i_max);
    const int nq = last - first + 1;
    std::vector<vt_mat_lanczos> vt(nq);
    std::vector<tt_mat_lanczos> tt(nq);
    int nl = 0, np_v = 0;
    for (int st = first; st <= last; ++st) {
      say("KS STATE", st);
      say("Call read_compact_q_lanczos");
      read_data_pw_vt_mat_lanczos(vt[st - first], st, pn, false, 1);
      read_data_pw_tt_mat_lanczos(tt[st - first], st, pn, false, 1);
      say("Done");
      const vt_mat_lanczos& v = vt[st - first];
      const tt_mat_lanczos& t = tt[st - first];
      if (st == first) {
        nl = t.numl;
        np_v = v.numpw;
      }
      // The products below hand bare pointers and these sizes to BLAS, which cannot detect a
      // mismatch with the stored matrices. The first state of the set fixes nl and np_v because
      // the whole set shares the work arrays c1, c2 and c3.
      if (t.numt != nt || t.numl != nl || v.numl != nl || v.numpw != np_v ||
          (o.l_reduce_io && v.numpw != np))
        errore(routine,
               "state " + std::to_string(st) + ": T has " + std::to_string(t.numt) + " x " +
                   std::to_string(t.numl) + ", V " + std::to_string(v.numpw) + " x " +
                   std::to_string(v.numl) + "; the chains have " + std::to_string(nt) + " vectors" +
                   (o.l_reduce_io ? ", P~ order " + std::to_string(np) : ""),
               1);
    }
    const long np2 = static_cast<long>(np_v) * np_v;
    // A larger n_set means fewer passes over P~ but more memory: each frequency a process owns
    // keeps two real np_v x np_v matrices per state of the set.
    for (int blk = 1; blk <= nblocks; ++blk) {
      say("Solve");
      const int b_first = (blk - 1) * o.n_set - n;
      const int b_last = std::min(b_first + o.n_set - 1, n);
      const int l_f = ceil_div(b_last - b_first + 1, nproc);
      const int j_first = b_first + rank * l_f;
      // A short block can leave a process idle: for 6..10 on 4 processes l_f is 2, process 3 would
      // start at 12, and nj becomes 0. It still runs the loop over k, because the broadcasts and
      // sums involve all processes.
      const int j_last = std::min(j_first + l_f - 1, b_last);
      const int nj = std::max(0, j_last - j_first + 1);
      // Re G_s(j) and Im G_s(j) of the set's states and this process's j.
      std::vector<dmat> re_c(static_cast<std::size_t>(nq) * nj), im_c(re_c.size());
      std::vector<farray<cplx, 2>> gw_tab;
      if (!analytic)
        for (int q = 0; q < nq; ++q) {
          // Rows outside the current block and columns beyond K_p stay zero, so each block adds
          // just its own part of the double sum over j and k.
          gw_tab.emplace_back(fbounds(-n, n), fbounds(-n, n));
          gw_tab.back().fill(cplx{});
        }
      dmat c1(nl, nt), c2(nl, nl), c3(np_v, nl);
      for (int j = j_first; j <= j_last; ++j) {
        say("Reading lanczos matrix", j);
        lm.emat.allocate(nt, nt);
        read_lanczos_matrix(lm, j);
        say("Done");
        for (int bb = 1; bb <= nt; ++bb)
          for (int a = 1; a <= nt; ++a) {
            re_e(a, bb) = lm.emat(a, bb).real();
            im_e(a, bb) = lm.emat(a, bb).imag();
          }
        say("Doing dgemms", nl, nt, np_v, nq, nj);
        for (int q = 0; q < nq; ++q) {
          const dmat& tm = *tt[q].tt_mat;
          const dmat& vm = *vt[q].vt_mat;
          const int slot_j = j - j_first + 1;
          say("CHECKPOINT1", nl, nt, q + 1, slot_j);
          // V and T are real, so Re G and Im G follow separately from Re E and Im E: c1 = T^T E,
          // c2 = c1 T, c3 = V c2, out = c3 V^T. Contracting with T first turns the nt x nt matrix
          // into an nl x nl one before V enters.
          for (int part = 0; part < 2; ++part) {
            const dmat& e = part == 0 ? re_e : im_e;
            const int mark = 4 * part + 1;  // CHECKPOINT1..5 for Re E, 5..9 for Im E
            dmat out(np_v, np_v);
            gemm(true, false, nl, nt, nt, tm.data(), nt, e.data(), nt, c1.data());
            say("CHECKPOINT" + std::to_string(mark + 1), nl, nt, nt);
            gemm(false, false, nl, nl, nt, c1.data(), nl, tm.data(), nt, c2.data());
            say("CHECKPOINT" + std::to_string(mark + 2), nl, nl, nt);
            gemm(false, false, np_v, nl, nl, vm.data(), np_v, c2.data(), nl, c3.data());
            say("CHECKPOINT" + std::to_string(mark + 3), np_v, nl, nl);
            gemm(false, true, np_v, np_v, nl, c3.data(), np_v, vm.data(), np_v, out.data());
            say("CHECKPOINT" + std::to_string(mark + 4), np_v, np_v, q + 1, slot_j);
            (part == 0 ? re_c : im_c)[static_cast<std::size_t>(q) * nj + (j - j_first)] =
                std::move(out);
          }
        }
      }
      for (int k = 0; k <= kp; ++k) {
        say("FREQ", k);
        // P~_k: from the store of its owner, or read by every process.
        cplx fk = factor;
        if (o.l_reduce_io) {
          const int owner = k / l_w;
          // This gives pk the size the broadcast needs on processes that do not own k. With l_w =
          // 2, k = 5 belongs to process 2 as its slot 1.
          pk = dmat(np, np);
          if (owner == rank)
            pk = polaw_store[k - owner * l_w];
          else
            pk.fill(0.0);
          mp::mp_bcast(pk, owner, comm);
        } else {
          read_polaw(k, pw, o.debug, o.l_verbose, reducible_on_frequency);
          if (pw.numpw != np_v)
            errore(routine,
                   "\"" + polaw_header_name(k) + "\" has order " + std::to_string(pw.numpw) +
                       ", V of the states " + std::to_string(np_v),
                   1);
          pk = *pw.matrix;
          fk = pw.factor;
        }
        for (int j = j_first; j <= j_last; ++j)
          for (int q = 0; q < nq; ++q) {
            const std::size_t slot = static_cast<std::size_t>(q) * nj + (j - j_first);
            const double a = dot(re_c[slot].data(), pk.data(), np2);
            const double bi = dot(im_c[slot].data(), pk.data(), np2);
            const int st = first + q;
            if (!analytic) {
              gw_tab[q](j, k) += fk * cplx(a, bi);
              // The polarizability is taken as even in frequency, so the same value fills the
              // mirrored column; k = 0 has no mirror and must enter once.
              if (k > 0) gw_tab[q](j, -k) += fk * cplx(a, bi);
            } else if (tf.grid_freq == 3) {
              const double w1 = tf.freq_weights(1);
              // With n = 10, j = 8 and k = 3 the targets are 11, off the grid and dropped, and 5,
              // stored in column 16. For k = 0 both targets coincide, and the break keeps the term
              // from being added twice.
              for (int m : {j + k, j - k}) {
                if (m >= -n && m <= n) s.diag(st, n + 1 + m, 1) += fk * w1 * cplx(a, bi);
                if (k == 0) break;
              }
            } else if (tf.grid_freq == 5) {  // the double grid
              for (int k2 : {k, -k}) {
                const int m = tf.coarse_index(j) + tf.coarse_index(k2);
                if (m >= -nf && m <= nf)
                  s.diag(st, nf + 1 + m, 1) += fk * tf.freq_weights(k2) * tf.coarse_fraction(j) *
                                               tf.coarse_fraction(k2) * cplx(a, bi);
                if (k == 0) break;
              }
            }
          }
      }
      if (!analytic)
        for (int q = 0; q < nq; ++q) {
          // Each process has filled only the rows j it owns, so the table must be summed before it
          // is convolved for the process's own fit points.
          mp::mp_sum(gw_tab[q], comm);
          for (int p = p_first; p < p_first + l_e && p <= nf; ++p) {
            const farray<cplx, 2>& tab = exp_tab[p - p_first];
            cplx x{};
            for (int k2 = -n; k2 <= n; ++k2)
              for (int j = -n; j <= n; ++j) x += gw_tab[q](j, k2) * tab(j, k2);
            s.diag(first + q, nf + 1 + p, 1) += x;
          }
        }
    }
    for (int q = 0; q < nq; ++q) {
      free_memory_vt_mat_lanczos(vt[q]);
      free_memory_tt_mat_lanczos(tt[q]);
    }
  }
  // In the analytic branch a process has added the terms of its own j, in the numerical one its
  // own fit points, so either way this sum counts each contribution once.
  mp::mp_sum(*s.diag, comm);
  // The time integral of the exponential gives 2 pi times a delta function, which the analytic
  // route has already used, so one factor 2 pi of 1 / (4 pi^2) cancels there.
  const double scale = analytic ? 1.0 / (2.0 * pi) : 1.0 / (4.0 * pi * pi);
  for (cplx& x : *s.diag) x *= scale;
  *s.diag_freq_fit = *s.diag;
  free_memory_lanczos_matrix(lm);
  free_memory_polaw(pw);
  free_memory_lanczos_chain(lc);
}

// Every process reads V and T and takes part in the product for each state, while only the I/O
// node writes. The matrix is allocated anew from each state's own sizes.
void calculate_compact_self_lanczos(const input_options& o) {
  const prepared_names pn{o.outdir, o.prefix};
  wannier_u wu;
  read_data_pw_u(wu, pn);
  compact_q_lanczos cq;
  initialize_compact_q_lanczos(cq);
  for (int i = 1; i <= o.max_i; ++i) {
    vt_mat_lanczos vt;
    tt_mat_lanczos tt;
    read_data_pw_vt_mat_lanczos(vt, i, pn, false, 1);
    read_data_pw_tt_mat_lanczos(tt, i, pn, false, 1);
    cq.numpw = vt.numpw;
    cq.numt = tt.numt;
    cq.qlm.allocate(vt.numpw, tt.numt);
    cq.qlm->fill(0.0);
    do_compact_q_lanczos(vt, tt, cq, 1.0);
    cq.ii = i;
    if (io_node()) write_compact_q_lanczos(cq);
    cq.qlm.release();
    free_memory_vt_mat_lanczos(vt);
    free_memory_tt_mat_lanczos(tt);
  }
  free_memory_compact_q_lanczos(cq);
  free_wannier_u(wu);
}

}  // namespace sorvane::quasiel
