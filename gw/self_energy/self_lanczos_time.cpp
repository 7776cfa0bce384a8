/*
 * Carries out two stages of a GW calculation over MPI. The first replaces W by V^-1 W V^-1 in the
 * polaw files of the frequencies a process owns; the second reads those files back, so it depends
 * on the first having run on them. For a spin, the second stage carries P~ to imaginary time once,
 * then takes the chain sets in turn: resolvents at the G frequencies, their transform to time, and
 * element-wise contractions per state. A process computes just its own block of times, so a row of
 * the self-energy is complete only after the sum over processes, and the factor i comes last.
 */
#include "gw/self_energy/self_lanczos_time.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "gw/preparation/run_world.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "gw/screening/basis_operations.hpp"
#include "gw/screening/lanczos_resolvent.hpp"
#include "gw/screening/polaw.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::quasiel {

using gw_run::io_node;
using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::say;

void do_reducible_pola(const times_freqs& tf, const input_options& o) {
  constexpr const char* routine = "do_reducible_pola";
  if (!para.set) errore(routine, "the work distribution is not set", 1);
  say("Transform W to P");
  const int n_freq = tf.n;
  // The ownership table is indexed by frequency label up to n_freq in the loop below, so a table
  // made for a smaller grid has to stop here.
  if (static_cast<int>(para.is_my_pola.ubound(1)) < n_freq)
    errore(routine,
           "the work distribution covers " + std::to_string(para.is_my_pola.ubound(1)) +
               " frequencies, the grids " + std::to_string(n_freq),
           1);
  const prepared_names pn{o.outdir, o.prefix};
  v_pot v, vi;
  read_data_pw_v(v, pn, o.debug, 0, o.w_divergence == 2);
  invert_v_pot(v, vi);
  free_v_pot(v);
  const int n = vi.numpw;
  std::vector<double> tmp(static_cast<std::size_t>(n) * n);
  polaw w;
  for (int iw = 0; iw <= n_freq; ++iw) {
    if (!para.is_my_pola(iw)) continue;
    // The last argument names the kind of matrix expected, W on frequency. Stage 6 asks for
    // reducible_on_frequency instead, so the two stages read the same file labels in different
    // states.
    read_polaw(iw, w, o.debug, o.l_verbose, w_on_frequency);
    if (w.numpw != n)
      errore(routine,
             "\"" + polaw_header_name(iw) + "\" has order " + std::to_string(w.numpw) +
                 ", the Coulomb matrix " + std::to_string(n),
             1);
    // The product takes two steps, tmp = V^-1 W and then W = tmp V^-1. BLAS does not allow the
    // output of dgemm to overlap an input, hence the separate n x n buffer, which is reused for
    // all frequencies.
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, vi.vmat.data(), n,
                w.matrix.data(), n, 0.0, tmp.data(), n);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, tmp.data(), n,
                vi.vmat.data(), n, 0.0, w.matrix.data(), n);
    // The kind has to change before the write, because it is what tells later readers that this
    // file now holds P~ and no longer W.
    w.kind = polaw_kind::reducible;
    write_polaw(w, o.debug);
  }
  free_v_pot(vi);
  free_memory_polaw(w);
  say("Done");
}

namespace {

using dmat = farray<double, 2>;

// c := a^T b (a: k x m, b: k x n).
void gemm_tn(const dmat& a, const double* b, int n, double* c) {
  // The raw pointer b carries no shape, so its row count is taken to be that of a; the caller must
  // pass k x n contiguous column-major data and room for m x n values in c.
  const int k = static_cast<int>(a.extent(1)), m = static_cast<int>(a.extent(2));
  cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, m, n, k, 1.0, a.data(), k, b, k, 0.0, c, m);
}

// The root reads a state list: the count, then one state per read; a count below 1 reads no
// state.
std::vector<int> read_state_list(const char* routine, const std::string& path) {
  std::ifstream f(path);
  if (!f) errore(routine, "cannot open \"" + path + "\"", 1);
  int count = 0;
  if (!(f >> count)) errore(routine, "\"" + path + "\": no count of states", 1);
  std::vector<int> states(std::max(count, 0));
  for (int& k : states)
    if (!(f >> k)) errore(routine, "\"" + path + "\": fewer states than counted", 1);
  return states;
}

}  // namespace

void do_self_lanczos_time(self_storage& s, const times_freqs& tf, const input_options& o,
                          bool real_axis, double energy) {
  constexpr const char* routine = "do_self_lanczos_time";
  say("Routine do_self_lanczos_time");
  // Single-precision resolvents until a call asks for the whole matrix; from then on double.
  static bool l_single = true;
  const bool whole = o.whole_s;
  // The whole-matrix branch below reads just the double-precision vectors re_e and im_e, so the
  // flag must be cleared before any resolvent is computed.
  if (whole) l_single = false;
  // Without the whole matrix the rows are the empty range 1..0, which check_self_rows does not
  // test in that case.
  const int w_lo = whole ? o.i_min_whole : 1, w_hi = whole ? o.i_max_whole : 0;
  check_self_rows(routine, o, whole, w_lo, w_hi);
  const MPI_Comm comm = gw_run::world();
  const int nproc = n_procs(), rank = my_rank();
  const int n = tf.n, ng = tf.n_g;
  const prepared_names pn{o.outdir, o.prefix};

  wannier_u wu;
  read_data_pw_u(wu, pn);
  const int nspin = wu.nspin;
  const auto lists = read_self_state_lists(routine, o.l_list, nspin);
  start_self_storage_ontime(s, tf, o, nspin, whole, w_lo, w_hi);

  // P~ frequencies and times both run over 0..n, so one block layout serves both; the G
  // frequencies 0..ng have their own. With n = 10 and 4 processes the 11 points give blocks of
  // width 3 starting at 0, 3, 6 and 9, and the last block has one slot past the end.
  const point_blocks tb = blocks_of(n + 1, nproc, rank);
  const point_blocks gb = blocks_of(ng + 1, nproc, rank);
  const double pi = std::numbers::pi;
  // The weights of the transforms of the G grid to time t: a for the real, b for the imaginary
  // parts.
  auto a_weight = [&](int j, double tau_t) {
    // The phase uses freqs_coarse_g, while the resolvent of the same index j is evaluated at
    // freq_nodes_g; the two arrays must not be swapped. The real part of g pairs with the cosine
    // and the imaginary part with the sine, so both transforms stay real.
    return tf.freq_weights_g(j) * std::cos(tf.freqs_coarse_g(j) * tau_t) / pi;
  };
  auto b_weight = [&](int j, double tau_t) {
    return -tf.freq_weights_g(j) * std::sin(tf.freqs_coarse_g(j) * tau_t) / pi;
  };
  // out(t) on the owner of t = sum over the own G frequencies k of weight(j_k, tau_t) in[k].
  auto to_time = [&](const std::vector<dmat>& in, auto weight, std::vector<dmat>& out, int rows,
                     int cols) {
    const long size = static_cast<long>(rows) * cols;
    dmat part(rows, cols), scratch(rows, cols);
    // Every process walks through all times in the same order, since MPI_Reduce is collective. A
    // process that owns no G frequency still takes part and contributes a zero matrix.
    for (int t = 0; t <= n; ++t) {
      const int root = tb.owner(t);
      const double tau_t = tf.time_nodes(t);
      part.fill(0.0);
      for (std::size_t k = 0; k < in.size(); ++k) {
        const int j = gb.first + static_cast<int>(k);
        cblas_daxpy(size, weight(j, tau_t), in[k].data(), 1, part.data(), 1);
      }
      // The index t - tb.first is valid on the owner alone, so the other processes pass scratch as
      // a receive buffer that MPI ignores.
      MPI_Reduce(part.data(), root == rank ? out[t - tb.first].data() : scratch.data(),
                 static_cast<int>(size), MPI_DOUBLE, MPI_SUM, root, comm);
    }
  };
  auto check_state = [&](int i, const vt_mat_lanczos& vt, const tt_mat_lanczos& tt, int nt, int nl,
                         int np) {
    // The BLAS calls that follow take nt, nl and np as given and do not look at the arrays' real
    // extents, so a mismatch must stop here.
    if (tt.numt != nt || tt.numl != nl || vt.numl != nl || vt.numpw != np)
      errore(routine,
             "state " + std::to_string(i) + ": T has " + std::to_string(tt.numt) + " x " +
                 std::to_string(tt.numl) + ", V " + std::to_string(vt.numpw) + " x " +
                 std::to_string(vt.numl) + "; the chains have " + std::to_string(nt) +
                 " vectors, the states " + std::to_string(nl) + " and P~ order " +
                 std::to_string(np),
             1);
  };

  for (int is = 1; is <= nspin; ++is) {
    semicore sc;
    if (o.l_semicore) read_data_pw_semicore(sc, pn, is);
    // The order matters: check_occupied makes sure that v is a valid state index before
    // chemical_shift reads the energy of state v.
    const int v = wu.nums_occ[is - 1];
    check_occupied(routine, v, is, wu.nums);
    check_max_i(routine, o.max_i, wu.nums);
    const double sh = chemical_shift(wu, v, is, real_axis, energy);

    int np = 0;
    // This call also sets np, which check_state and the sizes of the V products rely on; the
    // semicore data must be loaded first because they are checked against np inside.
    const std::vector<dmat> pw_mat_t = pgreek_on_times(routine, tf, o, tb, sc, np);

    for (const self_chain_set& cs : self_chain_sets(o, lists[is - 1])) {
      lanczos_chain lc;
      read_data_pw_lanczos_chain(lc, cs.file, pn, false, is);
      say("Lanczos dimensions", lc.numt, lc.num_steps, is);
      const int nt = lc.numt;
      // Resolvents of the own G frequencies: single precision (re_e_single, im_e_single), or
      // double (re_e, im_e).
      std::vector<farray<float, 2>> re_e_single, im_e_single;
      std::vector<dmat> re_e, im_e;
      // The loop covers the full block width, which is the same on all processes, so each makes
      // the same number of solver calls. Slots past ng go to the fake solvers and store nothing,
      // which leaves entry k of the vectors at frequency gb.first + k.
      for (int j = gb.first; j < gb.first + gb.width; ++j) {
        if (j > ng) {
          if (l_single)
            solve_lanczos_fake_single(lc);
          else
            solve_lanczos_fake_complex(lc);
        } else if (l_single) {
          farray<float, 2> re, im;
          solve_lanczos_single(cplx(sh, -tf.freq_nodes_g(j)), re, im, lc);
          re_e_single.push_back(std::move(re));
          im_e_single.push_back(std::move(im));
        } else {
          const cplx z(sh, -tf.freq_nodes_g(j));
          farray<cplx, 3> e;
          solve_lanczos_complex(1, &z, e, lc);
          dmat r(nt, nt), m(nt, nt);
          // The third index of e is the one frequency asked for. Real and imaginary parts are
          // split because they get different weights on the way to time and enter real matrix
          // products.
          for (int b = 1; b <= nt; ++b)
            for (int a = 1; a <= nt; ++a) {
              r(a, b) = e(a, b, 1).real();
              m(a, b) = e(a, b, 1).imag();
            }
          re_e.push_back(std::move(r));
          im_e.push_back(std::move(m));
        }
      }
      if (o.l_verbose) say("Done");
      // This counts stored resolvents, not slots, and can be 0 on a process whose block lies past
      // ng.
      const int n_own_g = static_cast<int>(l_single ? re_e_single.size() : re_e.size());

      if (!whole) {
        // One state at a time: g(j) = T_i^T E_j T_i, A and B on time, then <V_i A V_i^T, P~>.
        dmat e_mat_double(nt, nt);
        for (int i = cs.first; i <= cs.last; ++i) {
          say("Loop on KS:", i, is);
          vt_mat_lanczos vt;
          tt_mat_lanczos tt;
          read_data_pw_vt_mat_lanczos(vt, i, pn, false, is);
          read_data_pw_tt_mat_lanczos(tt, i, pn, false, is);
          const int nl = tt.numl;
          check_state(i, vt, tt, nt, nl, np);
          const dmat& tm = *tt.tt_mat;
          const dmat& vm = *vt.vt_mat;
          std::vector<dmat> re_g, im_g;
          dmat et(nt, nl);
          // Forms T^T (E T) from right to left: nt x nt times nt x nl gives et, then nl x nt times
          // nt x nl gives the nl x nl result. The buffer et is overwritten by each call.
          auto product = [&](const double* e, dmat& g) {
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nt, nl, nt, 1.0, e, nt,
                        tm.data(), nt, 0.0, et.data(), nt);
            gemm_tn(tm, et.data(), nl, g.data());
          };
          for (int k = 0; k < n_own_g; ++k) {
            if (o.l_verbose) say("Doing dgemms", nl, nt, np, tb.width, gb.first + k);
            dmat gr(nl, nl), gi(nl, nl);
            if (l_single) {
              // The single-precision resolvents are widened because the products use dgemm. One nt
              // x nt buffer serves both parts, so the real product must be finished before the
              // imaginary part is copied in.
              std::copy(re_e_single[k].begin(), re_e_single[k].end(), e_mat_double.begin());
              product(e_mat_double.data(), gr);
              std::copy(im_e_single[k].begin(), im_e_single[k].end(), e_mat_double.begin());
              product(e_mat_double.data(), gi);
            } else {
              product(re_e[k].data(), gr);
              product(im_e[k].data(), gi);
            }
            re_g.push_back(std::move(gr));
            im_g.push_back(std::move(gi));
          }
          say("Fourier trasform:");
          const long nl2 = static_cast<long>(nl) * nl;
          std::vector<dmat> a_t(tb.width, dmat(nl, nl)), b_t(tb.width, dmat(nl, nl));
          // Both calls are collective and must come in the same order on all processes, including
          // those with no resolvents or times of their own.
          to_time(re_g, a_weight, a_t, nl, nl);
          to_time(im_g, b_weight, b_t, nl, nl);
          say("Products in imaginary time:");
          // <V_i X V_i^T, P~> = sum(X .* (V_i^T P~ V_i)) for the own times.
          dmat pv(np, nl), q(nl, nl);
          std::vector<double> y(np);
          for (int t = tb.first; t < tb.first + tb.width && t <= n; ++t) {
            const dmat& pt = pw_mat_t[t - tb.first];
            // Moving V onto P~ avoids ever forming the np x np matrix V A V^T. For np = 2000 and
            // nl = 100 the final sum runs over 10,000 elements instead of 4,000,000.
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, np, nl, np, 1.0, pt.data(), np,
                        vm.data(), np, 0.0, pv.data(), np);
            gemm_tn(vm, pv.data(), nl, q.data());
            const double a = sum_of_products(a_t[t - tb.first].data(), q.data(), nl2);
            const double b = sum_of_products(b_t[t - tb.first].data(), q.data(), nl2);
            // Column n + 1 is time zero, with positive times to its right and negative ones to its
            // left. For t = 0 both assignments hit that column and the second one stays; where the
            // time node is 0 the sine weights vanish, so b = 0 and the two values agree.
            s.diag(i, n + 1 + t, is) = cplx(a + b, 0.0);
            s.diag(i, n + 1 - t, is) = cplx(a - b, 0.0);
            // This has to follow the assignments above, which would otherwise overwrite the
            // subtraction; it changes the column n + 1 + t alone.
            if (o.l_semicore) subtract_semicore(s, sc, pt, i, t, is, sh, tf.time_nodes(t), y);
          }
          if (o.l_verbose) say("done");
          sum_self_rows(s, i, i, is);
          free_memory_vt_mat_lanczos(vt);
          free_memory_tt_mat_lanczos(tt);
        }
      } else {
        // The whole matrix: E on time once per set, E T_i and P~ V_i once per state, so that
        // each partner k costs T_k^T (E T_i), V_k^T (P~ V_i) and two element-wise sums.
        // The V and T of this process's block of states 1..max_i (sl_save, st_save).
        int block = o.max_i / nproc;
        // Rounds the block up. With max_i = 10 and 4 processes it is 3, giving states 1..3, 4..6,
        // 7..9 and 10. When there are more processes than states, own_last falls below own_first
        // on the surplus ones and they keep nothing.
        if (block * nproc < o.max_i) ++block;
        const int own_first = rank * block + 1, own_last = std::min(rank * block + block, o.max_i);
        std::vector<dmat> sl_save, st_save;
        int nl = 0;
        for (int k = 1; k <= o.max_i; ++k) {
          vt_mat_lanczos vt;
          tt_mat_lanczos tt;
          read_data_pw_vt_mat_lanczos(vt, k, pn, false, is);
          read_data_pw_tt_mat_lanczos(tt, k, pn, false, is);
          // State 1 fixes nl for the whole set, and check_state then holds the others to it. The
          // buffers and broadcasts of the partners below rely on this common size.
          if (k == 1) nl = tt.numl;
          check_state(k, vt, tt, nt, nl, np);
          if (k >= own_first && k <= own_last) {
            sl_save.push_back(*vt.vt_mat);
            st_save.push_back(*tt.tt_mat);
          }
          free_memory_vt_mat_lanczos(vt);
          free_memory_tt_mat_lanczos(tt);
        }
        if (o.l_verbose) say("before allocate", nt, tb.width);
        std::vector<dmat> re_e_mat_t(tb.width, dmat(nt, nt)), im_e_mat_t(tb.width, dmat(nt, nt));
        if (o.l_verbose) say("after ");
        say("Fourier trasform:");
        if (o.l_verbose) say("ATT1");
        // The transform is linear, so T_k^T E T_i can be formed after it as well as before.
        // Transforming E itself costs one pass per chain set instead of one for each pair of
        // states.
        to_time(re_e, a_weight, re_e_mat_t, nt, nt);
        if (o.l_verbose) say("ATT2");
        to_time(im_e, b_weight, im_e_mat_t, nt, nt);
        if (o.l_verbose) say("ATT3");
        const long nl2 = static_cast<long>(nl) * nl;
        std::vector<dmat> re_e_mat_part(tb.width, dmat(nt, nl)),
            im_e_mat_part(tb.width, dmat(nt, nl)), pw_part_t(tb.width, dmat(np, nl));
        dmat vk(np, nl), tk(nt, nl), am(nl, nl), bm(nl, nl), xm(nl, nl);
        for (int i = cs.first; i <= cs.last; ++i) {
          say("Loop on KS:", i, is);
          vt_mat_lanczos vt;
          tt_mat_lanczos tt;
          read_data_pw_vt_mat_lanczos(vt, i, pn, false, is);
          read_data_pw_tt_mat_lanczos(tt, i, pn, false, is);
          check_state(i, vt, tt, nt, nl, np);
          const dmat& tm = *tt.tt_mat;
          const dmat& vm = *vt.vt_mat;
          for (int t = tb.first; t < tb.first + tb.width && t <= n; ++t) {
            const int slot = t - tb.first;
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nt, nl, nt, 1.0,
                        re_e_mat_t[slot].data(), nt, tm.data(), nt, 0.0, re_e_mat_part[slot].data(),
                        nt);
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nt, nl, nt, 1.0,
                        im_e_mat_t[slot].data(), nt, tm.data(), nt, 0.0, im_e_mat_part[slot].data(),
                        nt);
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, np, nl, np, 1.0,
                        pw_mat_t[slot].data(), np, vm.data(), np, 0.0, pw_part_t[slot].data(), np);
          }
          say("Products in imaginary time:");
          for (int kp = w_lo; kp <= w_hi; ++kp) {
            // The partner's V and T from the block of its owner.
            const int owner = (kp - 1) / block;
            // Owners count from 0 and states from 1: with a block of 3, state 7 belongs to process
            // (7 - 1) / 3 = 2, where it is entry 7 - 7 = 0 of the saved block.
            if (owner == rank) {
              vk = sl_save[kp - own_first];
              tk = st_save[kp - own_first];
            }
            // Both buffers already have the same shape on all processes. Processes without times
            // must still run through the kp loop, because they may own a partner and have to join
            // the broadcasts and sums.
            mp::mp_bcast(vk, owner, comm);
            mp::mp_bcast(tk, owner, comm);
            for (int t = tb.first; t < tb.first + tb.width && t <= n; ++t) {
              const int slot = t - tb.first;
              // The partner kp stands on the left in both factors, T_k^T A T_i and V_k^T P~ V_i,
              // which is why it is the row index of s.whole and i the column.
              gemm_tn(tk, re_e_mat_part[slot].data(), nl, am.data());
              gemm_tn(tk, im_e_mat_part[slot].data(), nl, bm.data());
              gemm_tn(vk, pw_part_t[slot].data(), nl, xm.data());
              const double a = sum_of_products(am.data(), xm.data(), nl2);
              const double b = sum_of_products(bm.data(), xm.data(), nl2);
              s.whole(kp, i, n + 1 + t, is) = cplx(a + b, 0.0);
              s.whole(kp, i, n + 1 - t, is) = cplx(a - b, 0.0);
              if (kp == i) {
                s.diag(i, n + 1 + t, is) = cplx(a + b, 0.0);
                s.diag(i, n + 1 - t, is) = cplx(a - b, 0.0);
              }
            }
            if (o.l_verbose) say("done");
            sum_self_rows(s, i, kp, is);
          }
          free_memory_vt_mat_lanczos(vt);
          free_memory_tt_mat_lanczos(tt);
        }
      }
      free_memory_lanczos_chain(lc);
    }
    // Comes after all chain sets of the spin, since the contractions and sums above store values
    // that do not yet carry the factor i.
    times_i(s, is);
    free_memory_semicore(sc);
  }
  free_wannier_u(wu);
}

std::array<std::vector<int>, 2> read_self_state_lists(const char* routine, bool l_list, int nspin) {
  std::array<std::vector<int>, 2> lists;
  // Returns before any communication, so l_list must have the same value on all processes or the
  // broadcasts below would not match.
  if (!l_list) return lists;
  const MPI_Comm comm = gw_run::world();
  std::vector<int> n_list(2, 0);
  if (io_node()) {
    lists[0] = read_state_list(routine, work_file_name("list_1.dat"));
    if (nspin == 2) lists[1] = read_state_list(routine, work_file_name("list_2.dat"));
    n_list[0] = static_cast<int>(lists[0].size());
    n_list[1] = static_cast<int>(lists[1].size());
  }
  // The lengths go first so that the other processes can size their vectors before the entries
  // arrive. An empty list, such as the second one when nspin is 1, is not broadcast.
  mp::mp_bcast(n_list, 0, comm);
  for (int k = 0; k < 2; ++k) {
    lists[k].resize(n_list[k]);
    if (n_list[k] > 0) mp::mp_bcast(lists[k], 0, comm);
  }
  return lists;
}

void start_self_storage_ontime(self_storage& s, const times_freqs& tf, const input_options& o,
                               int nspin, bool whole, int w_lo, int w_hi) {
  const int n = tf.n;
  free_memory_self_storage(s);
  s.ontime = true;
  s.whole_s = whole;
  s.n = n;
  s.n_grid_fit = tf.n_grid_fit;
  s.max_i = o.max_i;
  s.i_min = o.i_min;
  s.i_max = o.i_max;
  s.tau = o.tau;
  s.nspin = nspin;
  // The 2n + 1 columns hold times -n..n with zero in the middle: for n = 3, column 4 is time zero,
  // 5..7 are positive and 3..1 negative. The zero fill matters, because sum_self_rows adds up
  // columns a process has not computed too.
  s.diag.allocate(o.max_i, 2 * n + 1, nspin);
  s.diag->fill(cplx{});
  s.diag_freq_fit.allocate(o.max_i, 2 * tf.n_grid_fit + 1, nspin);
  s.diag_freq_fit->fill(cplx{});
  if (whole) {
    s.i_min_whole = w_lo;
    s.i_max_whole = w_hi;
    s.whole.allocate(fbounds(w_lo, w_hi), o.max_i, 2 * n + 1, nspin);
    s.whole->fill(cplx{});
    s.whole_freq_fit.allocate(fbounds(w_lo, w_hi), o.max_i, 2 * tf.n_grid_fit + 1, nspin);
    s.whole_freq_fit->fill(cplx{});
  }
  s.ene_remainder.allocate(o.max_i, 1);
  s.ene_remainder->fill(0.0);
}

point_blocks blocks_of(int count, int nproc, int rank) {
  point_blocks b;
  b.count = count;
  b.width = count / nproc;
  if (b.width * nproc < count) ++b.width;
  // With count = 0 the width would be 0 and point_blocks::owner would divide by it. With more
  // processes than points the width is 1 and the surplus processes start past the last point, so
  // loops over a block also need an upper bound on the point.
  b.width = std::max(b.width, 1);
  b.first = rank * b.width;
  return b;
}

double sum_of_products(const double* a, const double* b, long count) {
  double s = 0.0;
  for (long k = 0; k < count; ++k) s += a[k] * b[k];
  return s;
}

void check_self_rows(const char* routine, const input_options& o, bool whole, int w_lo, int w_hi) {
  // Partners of the whole matrix are fetched from blocks that cover the states 1..max_i, so a row
  // outside that range would have no owner.
  if (whole && (w_lo < 1 || w_hi > o.max_i || w_lo > w_hi))
    errore(routine,
           "the rows " + std::to_string(w_lo) + ".." + std::to_string(w_hi) +
               " of the whole Sigma are not within 1.." + std::to_string(o.max_i),
           1);
  check_self_states(routine, o);
}

void check_self_states(const char* routine, const input_options& o) {
  // An empty range (i_min > i_max) gives no states; only indices outside the storage stop.
  if (o.i_min < 1 || o.i_max > o.max_i)
    errore(routine,
           "the states " + std::to_string(o.i_min) + ".." + std::to_string(o.i_max) +
               " are not within 1.." + std::to_string(o.max_i),
           1);
}

void check_occupied(const char* routine, int v, int is, int nums) {
  if (v < 1 || v > nums)
    errore(routine,
           "spin " + std::to_string(is) + ": " + std::to_string(v) + " occupied states of " +
               std::to_string(nums),
           1);
}

void check_max_i(const char* routine, int max_i, int nums) {
  if (max_i > nums)
    errore(routine,
           "max_i " + std::to_string(max_i) + " exceeds the " + std::to_string(nums) +
               " states of the data",
           1);
}

double chemical_shift(const wannier_u& wu, int v, int is, bool real_axis, double energy) {
  if (real_axis) return -energy;
  // For example, with energies -0.2 for state v and 0.1 for state v + 1, the shift is -(-0.2 +
  // 0.1) / 2 = 0.05. The test on nums keeps the read of state v + 1 within the data.
  if (wu.nums > v) return -(wu.ene(v, is) + wu.ene(v + 1, is)) / 2.0;
  return -wu.ene(v, is);
}

std::vector<farray<double, 2>> pgreek_on_times(const char* routine, const times_freqs& tf,
                                               const input_options& o, const point_blocks& tb,
                                               const semicore& sc, int& np) {
  const MPI_Comm comm = gw_run::world();
  const int n = tf.n, rank = my_rank();
  const double pi = std::numbers::pi;
  // P~ of the own frequencies, then on the own times.
  if (o.l_verbose) say("Read Pgreek");
  std::vector<dmat> pw_mat;
  polaw pw;
  // The last blocks can reach past n, hence the second condition. A process with nothing to read
  // leaves np untouched until the broadcast.
  for (int w = tb.first; w < tb.first + tb.width && w <= n; ++w) {
    read_polaw(w, pw, o.debug, o.l_verbose, reducible_on_frequency);
    pw_mat.push_back(*pw.matrix);
    np = pw.numpw;
  }
  free_memory_polaw(pw);
  // Process 0 is a sound root because its block starts at 0 and is at least one wide, so it has
  // read a matrix. The check that follows compares each process's own matrices with that order.
  mp::mp_bcast(np, 0, comm);
  for (const dmat& m : pw_mat)
    if (m.extent(1) != np) errore(routine, "the polaw files of P~ have different orders", 1);
  if (o.l_semicore && (sc.numpw != np || sc.nums < o.i_max))
    errore(routine,
           "the semicore products have " + std::to_string(sc.numpw) + " basis vectors and " +
               std::to_string(sc.nums) + " states; P~ has order " + std::to_string(np) +
               " and the states run to " + std::to_string(o.i_max),
           1);
  say("Fourier trasform Pgreek");
  const long np2 = static_cast<long>(np) * np;
  std::vector<dmat> pw_mat_t(tb.width, dmat(np, np));
  dmat part(np, np), scratch(np, np);
  for (int t = 0; t <= n; ++t) {
    part.fill(0.0);
    for (std::size_t k = 0; k < pw_mat.size(); ++k) {
      const int w = tb.first + static_cast<int>(k);
      // Only the cosine appears, so P~ on time is the same for +tau and -tau and one matrix serves
      // both columns of the self-energy.
      const double c = tf.freq_weights(w) * std::cos(tf.freqs_coarse(w) * tf.time_nodes(t)) / pi;
      cblas_daxpy(np2, c, pw_mat[k].data(), 1, part.data(), 1);
    }
    const int root = tb.owner(t);
    double* into = root == rank ? pw_mat_t[t - tb.first].data() : scratch.data();
    MPI_Reduce(part.data(), into, static_cast<int>(np2), MPI_DOUBLE, MPI_SUM, root, comm);
  }
  return pw_mat_t;
}

std::vector<self_chain_set> self_chain_sets(const input_options& o, const std::vector<int>& list) {
  std::vector<self_chain_set> sets;
  if (o.l_list) {
    // The list takes precedence over the plain numbering. An entry 12 gives the set {12, 12, 12}
    // with l_big_system, and otherwise chain file 12 applied to the full range i_min..i_max.
    for (int k : list)
      sets.push_back(o.l_big_system ? self_chain_set{k, k, k}
                                    : self_chain_set{k, o.i_min, o.i_max});
  } else if (o.l_big_system) {
    // quasiprep numbers the chain files of the states from 1 (state i_min).
    for (int k = o.i_min; k <= o.i_max; ++k) sets.push_back({k - o.i_min + 1, k, k});
  } else {
    sets.push_back({1, o.i_min, o.i_max});
  }
  return sets;
}

void subtract_semicore(self_storage& s, const semicore& sc, const farray<double, 2>& pt, int i,
                       int t, int is, double sh, double tau_t, std::vector<double>& y) {
  const int n = s.n, np = static_cast<int>(pt.extent(1));
  for (int c = 1; c <= sc.n_semicore; ++c) {
    // The address of the first basis element is used as a vector of np values, which relies on the
    // basis index being the fastest one in ppw.
    const double* gci = &sc.ppw(1, c, i);
    cblas_dgemv(CblasColMajor, CblasNoTrans, np, np, 1.0, pt.data(), np, gci, 1, 0.0, y.data(), 1);
    // With a semicore energy of -2, a shift of 0.5 and time 1 the exponent is -1.5 and the factor
    // about 0.22. A positive exponent grows with time; it prints the warning and the term is still
    // subtracted.
    const double ex = (sc.en_sc(c) + sh) * tau_t;
    if (ex > 0.0) say("CAUTION!!!");
    if (t == 0) say("SEMICORE PRIMA", c, i, s.diag(i, n + 1 + t, is));
    s.diag(i, n + 1 + t, is) -= std::exp(ex) * sum_of_products(gci, y.data(), np);
    if (t == 0) say("SEMICORE", c, i, s.diag(i, n + 1 + t, is));
  }
}

void sum_self_rows(self_storage& s, int i, int kp, int is) {
  const MPI_Comm comm = gw_run::world();
  const int n = s.n;
  std::vector<cplx> row(2 * n + 1);
  // A time column is computed by the process that owns it, and the sum merges these pieces,
  // relying on zeros in the other processes' copies. In blocks of 3 with n = 10, process 0 brings
  // columns 9..13. Afterwards all processes hold the same full row.
  if (kp == i) {
    for (int k = 1; k <= 2 * n + 1; ++k) row[k - 1] = s.diag(i, k, is);
    mp::mp_sum(row, comm);
    for (int k = 1; k <= 2 * n + 1; ++k) s.diag(i, k, is) = row[k - 1];
  }
  if (s.whole_s) {
    for (int k = 1; k <= 2 * n + 1; ++k) row[k - 1] = s.whole(kp, i, k, is);
    mp::mp_sum(row, comm);
    for (int k = 1; k <= 2 * n + 1; ++k) s.whole(kp, i, k, is) = row[k - 1];
  }
}

void times_i(self_storage& s, int is) {
  const int n = s.n;
  // Runs over all max_i states; those never computed are zero and stay so. It must be applied once
  // per spin, since a second pass would turn the factor i into -1.
  for (int i = 1; i <= s.max_i; ++i)
    for (int k = 1; k <= 2 * n + 1; ++k) s.diag(i, k, is) *= cplx(0.0, 1.0);
  if (s.whole_s)
    for (int i = 1; i <= s.max_i; ++i)
      for (int k = 1; k <= 2 * n + 1; ++k)
        for (int r = s.i_min_whole; r <= s.i_max_whole; ++r) s.whole(r, i, k, is) *= cplx(0.0, 1.0);
}

}  // namespace sorvane::quasiel
