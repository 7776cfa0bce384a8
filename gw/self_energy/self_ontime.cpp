/*
 * Computes the correlation self-energy at the points -n..n of an imaginary-time grid.
 * create_self_ontime lays out the storage and fills the main term, and the additions then need its
 * diagonal to be there. Each process works on the slots slot_block_of gives it and leaves zeros
 * elsewhere, so a sum over the processes assembles the whole. An element comes either from
 * contracting G with W, or from product vectors weighted by energy exponentials around the matrix
 * of screened_kernel. Routes of the second kind end in add_into_diag, which sums and adds in one
 * step.
 */
#include "gw/self_energy/self_ontime.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gw/preparation/run_world.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/screening/basis_operations.hpp"
#include "gw/screening/polaw.hpp"
#include "gw/screening/w_divergence.hpp"
#include "gw/self_energy/compact_product.hpp"
#include "gw/self_energy/conduction_products.hpp"
#include "gw/self_energy/green_function.hpp"
#include "gw/self_energy/self_contraction.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"

namespace sorvane::quasiel {

namespace {

using gw_run::say;
using dmat = farray<double, 2>;

std::string str(long v) { return std::to_string(v); }

constexpr cplx imag_unit{0.0, 1.0};

// The check's line on standard output, then a plain stop (no error frame).
[[noreturn]] void stop_with(const char* routine, const std::string& text) {
  say(text);
  plain_stop(routine, text);
}

// C := A B (all n x n).
void gemm(int n, const double* a, const double* b, double* c) {
  cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a, n, b, n, 0.0, c, n);
}

// The range of states and its fit within the data; an empty range (i_min > i_max) gives no
// states.
void check_states(const input_options& o, int nums, const char* routine) {
  if (o.i_min < 1 || o.i_max > o.max_i)
    errore(
        routine,
        "the states " + str(o.i_min) + ".." + str(o.i_max) + " are not within 1.." + str(o.max_i),
        1);
  // A caller that has not read the states yet passes nums 0, which leaves just the test against
  // max_i above.
  if (nums > 0 && o.i_max > nums)
    errore(routine, "i_max " + str(o.i_max) + " exceeds the " + str(nums) + " states of the data",
           1);
}

// The mid-gap energy of spin 1 (the highest occupied one when no state is empty).
double mid_gap(const wannier_u& u, const char* routine) {
  // With 4 occupied states, ene(4) = -0.2 and ene(5) = 0.1 this gives -0.05. product_term measures
  // energies from here, so exp((E - mu) t) does not grow for states above mu at t <= 0, nor for
  // states below mu at t >= 0.
  const int v = u.nums_occ[0];
  if (v < 1 || v > u.nums)
    errore(routine, str(v) + " occupied states of " + str(u.nums) + ": no mid-gap energy", 1);
  return v < u.nums ? (u.ene(v, 1) + u.ene(v + 1, 1)) / 2.0 : u.ene(v, 1);
}

// Called by the routines that hand their result to add_into_diag: they compute diagonal elements
// only and have nothing to put into the off-diagonal part.
void refuse_whole(const input_options& o, const char* routine) {
  if (o.whole_s) stop_with(routine, "Whole s not implemented YET");
}
void refuse_hf(const input_options& o, const char* routine) {
  if (o.l_hf_energies) stop_with(routine, "HF energies to be implemented YET");
}

// The screened kernel M(t) = C W(t) C, with C = V^-1, in the orthonormal basis when asked.
class screened_kernel {
 public:
  // op_line: the "1_5 op" line is printed without orthonormalization as well.
  screened_kernel(const input_options& o, bool ortho, const char* lead, bool op_line = true)
      : o_(o), ortho_(ortho) {
    const prepared_names pn{o.outdir, o.prefix};
    v_pot v;
    read_data_pw_v(v, pn, o.debug, 0, o.w_divergence == 2);
    say(std::string(lead) + "1_45");
    // V must be brought to the orthonormal basis before it is inverted below, since build
    // multiplies c_ with a W already transformed to that basis. op_ and its inverse opd_ are both
    // kept because build needs one for the way in and the other for the way out.
    if (ortho_) {
      read_data_pw_ortho_polaw(op_, pn);
      say(std::string(lead) + "1_5 op", op_.numpw);
      orthonormalize_vpot(op_, v);
      invert_ortho_polaw(op_, opd_);
      // The upper-state form names this line without the "1".
      const bool upper = std::string(lead) == "addconduction_self_upper";
      say(std::string(lead) + (upper ? "_6 opd" : "1_6 opd"), opd_.numpw);
    } else if (op_line) {
      say(std::string(lead) + "1_5 op", v.numpw);
    }
    // n_ is taken from the inverse, and the sizes of every W and every product set are later
    // compared with it.
    invert_v_pot(v, c_);
    n_ = c_.numpw;
    free_v_pot(v);
    m_ = dmat(n_, n_);
  }
  ~screened_kernel() {
    free_v_pot(c_);
    free_memory_ortho_polaw(op_);
    free_memory_ortho_polaw(opd_);
  }
  int numpw() const { return n_; }
  bool orthonormal() const { return ortho_; }
  int ortho_order() const { return opd_.numpw; }
  double factor_re() const { return fw_.real(); }
  cplx factor() const { return fw_; }
  const dmat& m() const { return m_; }

  // M of the W(tau) of label.
  void build(int label, const char* routine) {
    // Turns one W file into m_ and fw_, which stay valid until the next build; product_term uses
    // whatever was built last, so build has to run first for each time slot.
    polaw w;
    read_polaw(label, w, o_.debug, o_.l_verbose, w_on_time);
    if (!w.ontime) stop_with(routine, "Routine create_self_ontime: imaginary time required");
    // The products below take n_ as the order of all their matrices, so a W of another order would
    // be read with the wrong stride or past its end.
    if (w.numpw != n_)
      errore(routine,
             "\"" + polaw_header_name(label) + "\" has order " + str(w.numpw) +
                 ", the Coulomb matrix " + str(n_),
             1);
    // The factor is saved because w is freed at the end of build, while product_term still
    // multiplies by it.
    fw_ = w.factor;
    time_ = w.time;
    if (ortho_) orthonormalize_inverse(opd_, w);
    // The scratch matrix t holds C W, because a dgemm result must not overlap its inputs.
    dmat t(n_, n_);
    gemm(n_, c_.vmat.data(), w.matrix.data(), t.data());
    gemm(n_, t.data(), c_.vmat.data(), m_.data());
    // orthonormalize_inverse works in place on a polaw, so the product travels through w.matrix:
    // copied in, transformed with op_ this time, and copied back. W itself is no longer needed at
    // this point.
    if (ortho_) {
      std::copy(m_.data(), m_.data() + m_.size(), w.matrix.data());
      orthonormalize_inverse(op_, w);
      std::copy(w.matrix.data(), w.matrix.data() + m_.size(), m_.data());
    }
    free_memory_polaw(w);
  }

  // fW sum_k exp((E_k - mu) t) p_k^T M p_k over the columns first..last of the products.
  cplx product_term(const cprim_prod& p, int first, int last, const auto& energy, double mu,
                    double t) const {
    if (p.numpw != n_)
      errore("product_term",
             "the products of state " + str(p.cstate) + " have " + str(p.numpw) +
                 " basis vectors, W " + str(n_),
             1);
    // An empty range, such as conduction states 5..4 when all 4 states are occupied, returns zero
    // before any array is sized with count or a column is addressed.
    const int count = last - first + 1;
    if (count <= 0) return {};
    // y = M P for all the columns in one matrix product, after which each p_k^T M p_k is a single
    // dot product. Column k of the products is column k - first of y.
    std::vector<double> y(static_cast<std::size_t>(n_) * count);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n_, count, n_, 1.0, m_.data(), n_,
                &p.cpmat(1, first), p.lda, 0.0, y.data(), n_);
    // The sum is real; the complex phase comes in only through fw_. For E_k - mu = 0.5 and t = -2
    // the weight of a state is exp(-1), about 0.368.
    double s = 0.0;
    for (int k = first; k <= last; ++k)
      s += std::exp((energy(k) - mu) * t) *
           cblas_ddot(n_, &p.cpmat(1, k), 1, &y[static_cast<std::size_t>(k - first) * n_], 1);
    return fw_ * s;
  }

 private:
  // Held by reference: the options must outlive the kernel, as build reads the debug and verbosity
  // flags from them at each call.
  const input_options& o_;
  bool ortho_;
  int n_ = 0;
  v_pot c_;
  ortho_polaw op_, opd_;
  dmat m_;
  cplx fw_{};
  double time_ = 0.0;
};

// sigma(-n..n or -n..0, i_min..i_max) summed over the processes, then added into diag.
void add_into_diag(self_storage& s, farray<cplx, 2>& sigma, int first_state) {
  // Collective, so all processes have to get here. Each slot was filled by one process and is zero
  // on the others, which makes the sum a gather. Since the summed sigma is then added on every
  // process, the diagonal must already be the same everywhere and must not be summed again.
  mp::mp_sum(sigma, gw_run::world());
  if (!s.diag.present()) errore("self_energy_storage", "the storage holds no diagonal of Sigma", 1);
  // Slot it goes to column it + s.n + 1: with n = 10, slot -10 is column 1, slot 0 column 11 and
  // slot 10 column 21. This needs s.n to equal the n that sigma was sized with. States below
  // first_state are left alone.
  for (int i = std::max(first_state, static_cast<int>(sigma.lbound(2)));
       i <= static_cast<int>(sigma.ubound(2)); ++i)
    for (int it = static_cast<int>(sigma.lbound(1)); it <= static_cast<int>(sigma.ubound(1)); ++it)
      s.diag(i, it + s.n + 1, 1) += sigma(it, i);
}

void check_time(const times_freqs& tf, const input_options& o, double t, double stored,
                const char* routine) {
  // The stored time is compared only for the evenly spaced grid of l_fft_timefreq, where it must
  // match to 1e-8; with other grids the files are taken by their label alone.
  if (tf.l_fft_timefreq && std::abs(t - stored) >= 1e-8)
    stop_with(routine, "Routine create_self_ontime: imaginary time does not correspond");
  (void)o;
}

}  // namespace

// Ceiling division gives all ranks the same width, so the last blocks can run past the end. For
// count 21, n = 10 and 4 processes the width is 24 / 4 = 6 and the blocks start at -10, -4, 2 and
// 8; the last one covers 8..13, and its slots 11..13 are padding. Callers must filter these, while
// the equal width lets them keep collective calls in step.
slot_block slot_block_of(int count, int n, int nproc, int rank) {
  slot_block b;
  b.width = (count + nproc - 1) / std::max(nproc, 1);
  b.first = rank * b.width - n;
  return b;
}

// Frees whatever the storage held, allocates it anew and fills the main term by one of two routes.
// On return every process holds the summed result. The additions rely on the n, max_i and diagonal
// set here.
void create_self_ontime(const times_freqs& tf, self_storage& s, const input_options& o) {
  constexpr const char* routine = "create_self_ontime";
  const int n = tf.n;
  // n divides tau to give the time step further down, so it must be at least 1.
  if (n < 1) errore(routine, "the time grid has no positive point", 1);
  // The states have not been read yet; the kernel route repeats this check with u.nums, and the
  // file route makes its own.
  check_states(o, 0, routine);
  const bool whole = o.whole_s;
  const bool file_route = o.lvcprim_file || o.l_self_beta;
  if (whole && !file_route && o.use_contractions && o.l_contraction_single_state)
    errore(routine,
           "whole_s with the per-state contractions: the off-diagonal elements need the whole "
           "contraction (l_contraction_single_state = .false.)",
           1);
  const prepared_names pn{o.outdir, o.prefix};

  // The storage on imaginary time. With whole_s the whole matrix has the rows 1..max_i, and the
  // diagonal is kept as well, a copy of the whole matrix's: the storage file and the fit read it.
  free_memory_self_storage(s);
  s.ontime = true;
  s.nspin = 1;
  s.i_min = o.i_min;
  s.i_max = o.i_max;
  s.whole_s = whole;
  s.max_i = o.max_i;
  s.tau = o.tau;
  s.n = n;
  // Without a separate fit grid the fit arrays get as many points as the time grid.
  s.n_grid_fit = tf.grid_fit != 0 ? tf.n_grid_fit : n;
  // The rows cover 1..max_i although only i_min..i_max are computed; the others stay zero. The
  // zero fill is also needed by the sum over processes, which adds the slots a process never
  // touched.
  s.diag.allocate(o.max_i, 2 * n + 1, 1);
  s.diag->fill(cplx{});
  s.diag_freq_fit.allocate(o.max_i, 2 * s.n_grid_fit + 1, 1);
  s.diag_freq_fit->fill(cplx{});
  if (whole) {
    s.i_min_whole = 1;
    s.i_max_whole = o.max_i;
    s.whole.allocate(o.max_i, o.max_i, 2 * n + 1, 1);
    s.whole->fill(cplx{});
    s.whole_freq_fit.allocate(o.max_i, o.max_i, 2 * s.n_grid_fit + 1, 1);
    s.whole_freq_fit->fill(cplx{});
  }
  s.ene_remainder.allocate(o.max_i, 1);
  s.ene_remainder->fill(0.0);

  // This route returns with its result already summed into the diagonal, so the mp_sum calls of
  // the other branch must not be applied to it.
  if (file_route) {
    selfenergy_ontime_file(s, tf, o);
  } else {
    v_pot c;
    // C = V^-1 is needed only when W has to be formed here as C times the stored matrix times C;
    // otherwise the stored matrix is used as read.
    if (o.l_self_from_pola) {
      v_pot v;
      read_data_pw_v(v, pn, o.debug, 0, o.w_divergence == 2);
      invert_v_pot(v, c);
      free_v_pot(v);
    }
    wannier_u u;
    read_data_pw_u(u, pn);
    check_states(o, u.nums, routine);
    q_mat q;
    read_data_pw_q(q, pn, o.l_self_from_pola);
    const double dt = o.tau / n;
    contraction con;
    contraction_index ci;
    const bool single = o.use_contractions && o.l_contraction_single_state;
    // Three ways to an element: directly from q and u, from a contraction held in memory for all
    // states, or from contractions read state by state through the index.
    if (o.use_contractions && !single) {
      say("call do_contraction");
      do_contraction(q, u, con, o.max_i);
      say("done do_contraction");
      write_contraction(con, o);
      say("done do_contraction");
    } else if (single) {
      read_contraction_index(ci, o);
    }
    // One element by the kernel the options select.
    contraction_state cs;
    // Evaluates <i|G W|j> for the G and W currently loaded. The time the kernels hand back is
    // dropped, as the slot already fixes it.
    const auto element = [&](int i, int j, const green& g, const polaw& w) {
      cplx sigma{};
      double time = 0.0;
      if (!o.use_contractions) {
        self_energy(i, j, sigma, time, q, u, g, w);
      } else if (!single) {
        self_energy_contraction(i, j, sigma, time, con, g, w);
      } else {
        // Only diagonal elements come this way, because whole_s together with per-state
        // contractions was refused at the top. The state's data are freed after each element, so
        // no more than one state is in memory.
        cs.state = i;
        read_contraction_state(ci, cs, o);
        self_energy_contraction_state(i, j, sigma, time, ci, cs, g, w);
        free_memory_contraction_state(cs);
      }
      return sigma;
    };
    const slot_block b = slot_block_of(2 * n + 1, n, gw_run::n_procs(), gw_run::my_rank());
    polaw w;
    green g;
    dmat tmp;
    for (int it = b.first; it < b.first + b.width; ++it) {
      // Padding slots at the end of the last blocks have no time point and no files.
      if (it > n) continue;
      say("Time :", it);
      const double t = it * dt;
      // W is read under |it|, so slots -3 and 3 share one file. G is read further down under the
      // signed label, as its two time directions differ.
      read_polaw(std::abs(it), w, o.debug, o.l_verbose, w_on_time);
      if (!w.ontime) stop_with(routine, "Routine create_self_ontime: imaginary time required");
      check_time(tf, o, std::abs(t), w.time, routine);
      if (o.l_self_from_pola) {
        if (w.numpw != c.numpw)
          errore(routine,
                 "\"" + polaw_header_name(std::abs(it)) + "\" has order " + str(w.numpw) +
                     ", the Coulomb matrix " + str(c.numpw),
                 1);
        const int np = w.numpw;
        // C W goes to tmp first, after which w.matrix can be overwritten with (C W) C. From here
        // on w holds the screened matrix the kernels expect, also for the second pass at time 0.
        tmp = dmat(np, np);
        gemm(np, c.vmat.data(), w.matrix.data(), tmp.data());
        gemm(np, tmp.data(), c.vmat.data(), w.matrix.data());
      }
      read_green(it, g, o.debug, false);
      if (!g.ontime) stop_with(routine, "Routine create_self_ontime: imaginary time required");
      check_time(tf, o, t, g.time, routine);
      const int p = it + n + 1;
      if (!whole) {
        for (int i = o.i_min; i <= o.i_max; ++i) {
          say("State:", i);
          s.diag(i, p, 1) = element(i, i, g, w);
        }
      } else {
        for (int i = o.i_min; i <= o.i_max; ++i)
          for (int j = o.i_min; j <= o.i_max; ++j) s.whole(i, j, p, 1) = element(i, j, g, w);
      }
      if (it == 0) {
        // Time 0 is the mean of its two sides: the occupied part read above and the empty part.
        for (int i = 1; i <= o.max_i; ++i) s.diag(i, n + 1, 1) *= 0.5;
        if (whole)
          for (int j = 1; j <= o.max_i; ++j)
            for (int i = 1; i <= o.max_i; ++i) s.whole(i, j, n + 1, 1) *= 0.5;
        // Replaces the G of the first pass, so that pass must be complete by now; w is reused as
        // it stands.
        read_green(0, g, o.debug, true);
        for (int i = o.i_min; i <= o.i_max; ++i) {
          say("State:", i);
          if (!whole)
            s.diag(i, n + 1, 1) += 0.5 * element(i, i, g, w);
          else
            for (int j = o.i_min; j <= o.i_max; ++j)
              s.whole(i, j, n + 1, 1) += 0.5 * element(i, j, g, w);
        }
      }
      // Must follow the time 0 block, otherwise the diagonal would miss the second half of slot 0.
      if (whole)
        for (int i = o.i_min; i <= o.i_max; ++i) s.diag(i, p, 1) = s.whole(i, i, p, 1);
    }
    free_v_pot(c);
    // Each slot was computed by one process. After these sums the storage is identical everywhere,
    // as the additions require.
    mp::mp_sum(*s.diag, gw_run::world());
    if (whole) mp::mp_sum(*s.whole, gw_run::world());
    free_wannier_u(u);
    free_q_mat(q);
    free_memory_polaw(w);
    free_memory_green(g);
    free_memory_contraction(con);
    free_memory_contraction_index(ci);
  }

  // Added after the sum over processes: every process adds the same terms to an already complete
  // storage, whereas adding them earlier would count them once per process. It applies to both
  // routes.
  if (o.w_divergence == 2) {
    gv_time gv;
    initialize_gv_time(gv);
    read_gv_time(gv);
    if (gv.max_i != o.max_i) stop_with(routine, "max_i not correct");
    setup_gv_time(gv);
    // The loop below uses gv.n for the columns of s.diag, so the two grids must have the same
    // number of points.
    if (gv.n != n)
      errore(routine, "the divergence terms hold " + str(gv.n) + " points, the grid " + str(n), 1);
    for (int j = 1; j <= 2 * gv.n + 1; ++j)
      for (int i = 1; i <= o.max_i; ++i) {
        s.diag(i, j, 1) += gv.g0_terms(i, j);
        if (whole) s.whole(i, i, j, 1) += gv.g0_terms(i, j);
      }
    free_memory_gv_time(gv);
  }
}

// Sums over product vectors instead of using a Green's function. The products are read per state,
// or built in memory with l_self_beta. Needs a storage already laid out, and adds to the diagonal
// only.
void selfenergy_ontime_file(self_storage& s, const times_freqs& tf, const input_options& o) {
  constexpr const char* routine = "selfenergy_ontime_file";
  const prepared_names pn{o.outdir, o.prefix};
  const int n = tf.n;
  wannier_u u;
  read_data_pw_u(u, pn);
  // The transformation matrix serves only create_vcprim and add_vcprim_conduction, so it is
  // dropped early when the products come from files.
  if (!o.l_self_beta) u.umat.release();
  refuse_hf(o, routine);
  check_states(o, u.nums, routine);
  const double mu = mid_gap(u, routine);
  say("addconduction_self_ontime1");
  refuse_whole(o, routine);
  screened_kernel k(o, o.lnonorthogonal, "addconduction_self_ontime");
  // Indexed directly by slot and state, with zeros where this process does no work; add_into_diag
  // shifts the slots to storage columns.
  farray<cplx, 2> sigma(fbounds(-n, n), fbounds(o.i_min, o.i_max));
  sigma.fill(cplx{});
  q_mat qb;
  v_pot_prim vb;
  wannier_u_prim up;
  const int occ = u.nums_occ[0];
  if (o.l_self_beta) {
    q_mat q;
    read_data_pw_q(q, pn, true);
    distribute_qmat(q, qb);
    free_q_mat(q);
    // The primed data are needed only for states above the occupied ones. If the range ends below,
    // vb and up stay empty and are never used.
    if (o.i_max > occ) {
      v_pot_prim v;
      read_data_pw_v_pot_prim(v, pn, o.w_divergence == 2);
      distribute_v_pot_prim(v, vb);
      free_memory_v_pot_prim(v);
      read_data_pw_u_prim(up, pn);
    }
  }
  const slot_block b = slot_block_of(2 * n + 1, n, gw_run::n_procs(), gw_run::my_rank());
  say("addconduction_self_ontime5", b.first, b.width);
  const auto ene = [&](int kk) { return u.ene(kk, 1); };
  cprim_prod cp, block;
  for (int it = b.first; it < b.first + b.width; ++it) {
    // Padding slots are not skipped here: they still run through the state loop, because the
    // barrier inside it must be reached equally often by all processes. Only the kernel and the
    // sum are left out.
    const bool real = it <= n;
    if (real) {
      say("addconduction_self_ontime time", it);
      k.build(std::abs(it), routine);
      say("addconduction_self_ontime6");
      if (k.orthonormal()) {
        say("addconduction_self_ontime6.1");
        say("addconduction_self_ontime6.2");
      }
    }
    const double t = real ? tf.time_nodes(it) : 0.0;
    for (int i = o.i_min; i <= o.i_max; ++i) {
      mp::mp_barrier(gw_run::world());
      // Stays true for products built in memory; only the file reader can clear it, and the state
      // then contributes nothing.
      bool found = true;
      if (!o.l_self_beta) {
        cp.cstate = i;
        read_data_pw_cprim_prod(cp, pn, true, found, false, false);
      } else {
        create_vcprim(block, i, u, qb);
        if (i > occ) add_vcprim_conduction(block, u, up, vb);
        collect_cprim_prod(cp, block);
        free_cprim_prod(block);
      }
      // Comes after the reading or collecting of the products, so padding slots take part in that
      // work before they drop out.
      if (!found || !real) continue;
      // The columns hold the occupied states first, 1..o_k, then the conduction states o_k +
      // 1..n_k, in the order of u.ene. More columns than energies would index past u.ene.
      const int o_k = cp.nums_occ, n_k = cp.nums;
      if (n_k > u.nums)
        errore(routine,
               "the products of state " + str(i) + " hold " + str(n_k) + " states, the data " +
                   str(u.nums),
               1);
      // Negative slots take just the conduction part, positive ones just the valence part with a
      // minus sign, and slot 0 runs through both. With 0.6 and 0.2 at slot 0 the result is (0.6 -
      // 0.2) / 2 = 0.2.
      if (it < 1) {
        sigma(it, i) = k.product_term(cp, o_k + 1, n_k, ene, mu, t);
        say("Conduction contribution", it, i, sigma(it, i));
      }
      if (it >= 0) {
        sigma(it, i) -= k.product_term(cp, 1, o_k, ene, mu, t);
        say("Conduction contribution", it, i, sigma(it, i));
      }
      if (it == 0) sigma(0, i) *= 0.5;
    }
    if (real) say("addconduction_self_ontime7");
  }
  say("addconduction_self_ontime8");
  free_cprim_prod(cp);
  free_q_mat(qb);
  free_memory_v_pot_prim(vb);
  free_memory_wannier_u_prim(up);
  free_wannier_u(u);
  add_into_diag(s, sigma, o.i_min);
}

// Unlike the routines that sum over products, this one has a Green's function matrix between the
// conduction states, so it needs a double sum over them and no mid-gap energy. The grid size comes
// from the storage, which must therefore be set up already.
void addconduction_self_ontime(self_storage& s, const input_options& o) {
  constexpr const char* routine = "addconduction_self_ontime";
  const prepared_names pn{o.outdir, o.prefix};
  const int n = s.n;
  say("addconduction_self_ontime OLD 1");
  refuse_whole(o, routine);
  check_states(o, 0, routine);
  wannier_u_prim up;
  read_data_pw_u_prim(up, pn);
  const int np_s = up.nums, op = up.nums_occ, nc = np_s - op;
  // Only conduction states receive this term, so the range starts at the first one inside
  // i_min..i_max and may be empty.
  const int i0 = std::max(op + 1, o.i_min);
  say("addconduction_self_ontime1_2");
  v_pot_prim v;
  read_data_pw_v_pot_prim(v, pn, o.w_divergence == 2);
  say("addconduction_self_ontime1_3");
  const int np = v.numpw;
  // U(mu, c, i) = sum over the primed products k = (a, s) of Re umat(a, i - o') vmat(k, mu).
  std::vector<dmat> prod;
  for (int i = i0; i <= o.i_max; ++i) {
    // The columns of up.umat count from the first conduction state: with op = 4, state 6 uses
    // column 2.
    if (i - op > up.nums_prim)
      errore(routine, "state " + str(i) + " is beyond the " + str(up.nums_prim) + " primed states",
             1);
    dmat x(np, std::max(nc, 0));
    x.fill(0.0);
    // Each primed product belongs to one conduction state sc and adds its row of v.vmat, weighted
    // by the matrix element, to column sc - op. Products with the same sc accumulate, hence the
    // zero fill.
    for (int kk = 1; kk <= v.numpw_prim; ++kk) {
      const int a = v.ij(1, kk), sc = v.ij(2, kk);
      if (a < 1 || a > up.nums_prim || sc <= op || sc > np_s)
        errore(routine,
               "primed product " + str(kk) + " (" + str(a) + ", " + str(sc) +
                   ") is not a primed function with a conduction state " + str(op + 1) + ".." +
                   str(np_s),
               1);
      const double ua = up.umat(a, i - op).real();
      for (int m = 1; m <= np; ++m) x(m, sc - op) += ua * v.vmat(kk, m);
    }
    prod.push_back(std::move(x));
  }
  free_memory_v_pot_prim(v);
  free_memory_wannier_u_prim(up);
  say("addconduction_self_ontime1_4");
  // Built after the primed data have been folded into prod and freed, so both are not held in
  // memory together.
  screened_kernel k(o, o.lnonorthogonal, "addconduction_self_ontime", false);
  if (k.numpw() != np)
    errore(routine,
           "the primed products have " + str(np) + " basis vectors, the Coulomb matrix " +
               str(k.numpw()),
           1);
  // The upper bound max(i0, i_max) keeps at least one column when no state qualifies; that column
  // stays zero and is not added at the end.
  farray<cplx, 2> sigma(fbounds(-n, 0), fbounds(i0, std::max(i0, o.i_max)));
  sigma.fill(cplx{});
  const slot_block b = slot_block_of(n + 1, n, gw_run::n_procs(), gw_run::my_rank());
  say("addconduction_self_ontime5", b.first, b.width);
  green g;
  std::vector<double> a(static_cast<std::size_t>(np) * std::max(nc, 1)),
      bb(static_cast<std::size_t>(np) * std::max(nc, 1)), gs(static_cast<std::size_t>(nc) * nc);
  for (int it = b.first; it < b.first + b.width; ++it) {
    // n + 1 slots end at 0, so padding starts at 1 here: n = 10 on 4 processes gives width 3, and
    // the last block is -1..1.
    if (it > 0) continue;
    say("addconduction_self_ontime time", it);
    k.build(-it, routine);
    say("addconduction_self_ontime6 ww", k.numpw());
    if (k.orthonormal()) say("dimensions", k.ortho_order(), k.numpw());
    read_green(it, g, o.debug, true);
    if (!g.l_part || !g.gf_p.present() || g.nums < np_s)
      errore(routine,
             "the Green's function of label " + str(it) + " holds no real matrix of the " +
                 str(np_s) + " primed states",
             1);
    // Copies the conduction block of G into a dense column-major array that dgemm can take with
    // leading dimension nc. The check above guarantees that index op + nc = np_s exists.
    for (int bq = 1; bq <= nc; ++bq)
      for (int aq = 1; aq <= nc; ++aq) gs[(bq - 1) * nc + (aq - 1)] = g.gf_p(op + aq, op + bq, 1);
    for (int i = i0; i <= o.i_max; ++i) {
      say("II", i);
      const dmat& ui = prod[i - i0];
      // With a = U G and bb = M U, the dot product over all np * nc entries is the sum over c', c
      // of G(c', c) (U^T M U)(c', c). This avoids forming the nc by nc matrix U^T M U.
      if (nc > 0) {
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, np, nc, nc, 1.0, ui.data(), np,
                    gs.data(), nc, 0.0, a.data(), np);
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, np, nc, np, 1.0, k.m().data(), np,
                    ui.data(), np, 0.0, bb.data(), np);
      }
      const double sum = nc > 0 ? cblas_ddot(np * nc, a.data(), 1, bb.data(), 1) : 0.0;
      // The time dependence is already inside G, so no exponential appears; the factors of G and W
      // and the imaginary unit supply the phase.
      sigma(it, i) = imag_unit * g.factor * k.factor() * sum;
      if (it == 0) sigma(0, i) *= 0.5;
      say("Conduction contribution", it, i, sigma(it, i));
    }
    say("addconduction_self_ontime7");
  }
  say("addconduction_self_ontime8");
  free_memory_green(g);
  // i0 and i_max are the same on all processes, so all take the same branch; without states there
  // is nothing to sum and they just meet at the barrier.
  if (i0 <= o.i_max)
    add_into_diag(s, sigma, i0);
  else
    mp::mp_barrier(gw_run::world());
}

void addconduction_self_ontime_file(self_storage& s, const times_freqs& tf,
                                    const input_options& o) {
  constexpr const char* routine = "addconduction_self_ontime_file";
  const prepared_names pn{o.outdir, o.prefix};
  const int n = tf.n;
  wannier_u u;
  read_data_pw_u(u, pn);
  u.umat.release();
  refuse_hf(o, routine);
  check_states(o, u.nums, routine);
  const double mu = mid_gap(u, routine);
  say("addconduction_self_ontime_file1");
  refuse_whole(o, routine);
  // The kernel goes through the orthonormal basis whatever lnonorthogonal says.
  screened_kernel k(o, true, "addconduction_self_ontime");
  const int occ = u.nums_occ[0];
  const int i0 = std::max(occ + 1, o.i_min);
  farray<cplx, 2> sigma(fbounds(-n, 0), fbounds(i0, std::max(i0, o.i_max)));
  sigma.fill(cplx{});
  const slot_block b = slot_block_of(n + 1, n, gw_run::n_procs(), gw_run::my_rank());
  say("addconduction_self_ontime5", b.first, b.width);
  // The products number the conduction states from 1 while u.ene counts from the lowest state:
  // with 4 occupied states, column 1 belongs to energy 5.
  const auto ene = [&](int kk) { return u.ene(occ + kk, 1); };
  cprim_prod cp;
  for (int it = b.first; it < b.first + b.width; ++it) {
    const bool real = it <= 0;
    if (real) {
      say("addconduction_self_ontime time", it);
      k.build(-it, routine);
      say("addconduction_self_ontime6");
      say("addconduction_self_ontime6.1");
      say("addconduction_self_ontime6.2");
    }
    const double t = real ? tf.time_nodes(it) : 0.0;
    for (int i = i0; i <= o.i_max; ++i) {
      bool found = false;
      cp.cstate = i;
      read_data_pw_cprim_prod(cp, pn, false, found, false, false);
      // Padding slots leave only after the read, so every process makes the same number of reads
      // per state. An absent file leaves the element at zero.
      if (!found || !real) continue;
      if (cp.nums_cond > u.nums - occ)
        errore(routine,
               "the products of state " + str(i) + " hold " + str(cp.nums_cond) +
                   " conduction states, the data " + str(u.nums - occ),
               1);
      // Conduction states enter at t <= 0 without a valence counterpart, so slot 0 just keeps half
      // of its value.
      sigma(it, i) = k.product_term(cp, 1, cp.nums_cond, ene, mu, t);
      if (it == 0) sigma(0, i) *= 0.5;
      say("Conduction contribution", it, i, sigma(it, i));
    }
    if (real) say("addconduction_self_ontime7");
  }
  say("addconduction_self_ontime8");
  free_cprim_prod(cp);
  free_wannier_u(u);
  if (i0 <= o.i_max)
    add_into_diag(s, sigma, i0);
  else
    mp::mp_barrier(gw_run::world());
}

void selfenergy_ontime_upper(self_storage& s, const times_freqs& tf, const input_options& o) {
  constexpr const char* routine = "selfenergy_ontime_upper";
  const prepared_names pn{o.outdir, o.prefix};
  const int n = tf.n;
  wannier_u u;
  read_data_pw_u(u, pn);
  u.umat.release();
  upper_states up;
  read_data_pw_upper_states(up, pn);
  refuse_hf(o, routine);
  check_states(o, u.nums, routine);
  const double mu = mid_gap(u, routine);
  say("addconduction_self_upper1");
  refuse_whole(o, routine);
  screened_kernel k(o, o.lnonorthogonal, "addconduction_self_upper");
  farray<cplx, 2> sigma(fbounds(-n, 0), fbounds(o.i_min, o.i_max));
  sigma.fill(cplx{});
  const slot_block b = slot_block_of(n + 1, n, gw_run::n_procs(), gw_run::my_rank());
  say("addconduction_self_upper5", b.first, b.width);
  // Energies come from the reduced upper states, but mu is still the mid-gap energy of the
  // ordinary ones, which keeps the exponentials on the same reference as the other terms.
  const auto ene = [&](int kk) { return up.ene(kk); };
  cprim_prod cp;
  for (int it = b.first; it < b.first + b.width; ++it) {
    // Slots 1..n of the last block build the kernel too; only it <= 0 enters Sigma.
    const bool real = it <= n;
    if (real) {
      say("addconduction_self_ontime time", it);
      k.build(std::abs(it), routine);
      say("addconduction_self_upper6");
      if (k.orthonormal()) {
        say("addconduction_self_ontime6.1");
        say("addconduction_self_ontime6.2");
      }
    }
    const double t = real ? tf.time_nodes(it) : 0.0;
    for (int i = o.i_min; i <= o.i_max; ++i) {
      bool found = false;
      cp.cstate = i;
      read_data_pw_cprim_prod(cp, pn, true, found, false, true);
      if (!found || it >= 1) continue;
      // Compares the number of product columns with the upper states before product_term walks
      // through columns 1..nums_reduced.
      check_upper_products(cp, static_cast<int>(cp.cpmat->extent(2)), up);
      sigma(it, i) = k.product_term(cp, 1, up.nums_reduced, ene, mu, t);
      say("Conduction contribution", it, i, sigma(it, i));
      if (it == 0) sigma(0, i) *= 0.5;
    }
    if (real) say("addconduction_self_upper7");
  }
  say("addconduction_self_ontime8");
  free_cprim_prod(cp);
  free_memory_upper_states(up);
  free_wannier_u(u);
  add_into_diag(s, sigma, o.i_min);
}

}  // namespace sorvane::quasiel
