/*
 * Builds P(iw) for one spin channel by distributed linear algebra over states, frequencies and
 * Lanczos chains. calculate_compact_pola_lanczos must run first when l_t_wannier is set, because
 * do_polarization_lanczos then takes its compact matrices from file; otherwise the V and T bases
 * are kept in memory by their owners. do_polarization_lanczos walks its frequency block in step
 * with the other processes and hands sets of states to solve_lanczos_2, where the chains of all
 * processes contribute to one process's P at a time. The polaw files and the restart file together
 * carry the state of an interrupted run, and channel 2 adds to the polaw files left by channel 1.
 */
#include "gw/screening/polarization_lanczos.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gw/preparation/run_world.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "gw/screening/lanczos_matrices.hpp"
#include "gw/screening/lanczos_resolvent.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::quasiel {

namespace {

namespace fu = file_units;
using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::say;
using gw_run::world;

constexpr int root = 0;

// The data of stage 3 that every set of states uses.
struct set_context {
  int numpw = 0, numt = 0, nspin = 1;
  const lanczos_chain* chains = nullptr;
  bool l_t_wannier = true, verbose = false;
  // States per process: state u belongs to process (u - 1) / l_blk_s. With 10 states on 4
  // processes it is 3, so state 7 belongs to process 2. The driver fills vt and tt by the same
  // rule.
  int l_blk_s = 1;
  // Without l_t_wannier: the per-state bases of the states this process owns (index state - 1).
  std::vector<vt_mat_lanczos>* vt = nullptr;
  std::vector<tt_mat_lanczos>* tt = nullptr;
};

// Column-major product c(m, n) = alpha a(m, k) b(k, n) (+ beta c), transposes as given.
void gemm(bool ta, bool tb, int m, int n, int k, double alpha, const double* a, int lda,
          const double* b, int ldb, double beta, double* c, int ldc) {
  if (m == 0 || n == 0) return;
  // An empty inner dimension arises when a process has no chains (nloc = 0). The product is then
  // zero: c is cleared for beta 0 and left as it is for beta 1, the two values used here.
  if (k == 0) {
    if (beta == 0.0)
      for (int j = 0; j < n; ++j)
        std::fill(c + static_cast<long>(j) * ldc, c + static_cast<long>(j) * ldc + m, 0.0);
    return;
  }
  cblas_dgemm(CblasColMajor, ta ? CblasTrans : CblasNoTrans, tb ? CblasTrans : CblasNoTrans, m, n,
              k, alpha, a, lda, b, ldb, beta, c, ldc);
}

// Broadcast of one record array from owner (allocated on every process beforehand).
void bcast_array(record_array<double, 2>& a, int owner) {
  if (a.size() > 0)
    mp::detail::bcast_flat(a.data(), static_cast<std::size_t>(a.size()), owner, world());
}

// One set of states s..s+n_set-1 added to the P of every process's own frequency.
void solve_lanczos_2(const set_context& c, int n_own, const std::vector<cplx>& z, int s, polaw* p,
                     int n_set, const std::vector<double>& w) {
  // Collective: all processes must enter with the same s and n_set, even those without a frequency
  // of their own, which pass n_own = 0 and a null p. Their chains are still needed for the P of
  // the others.
  const lanczos_chain& lc = *c.chains;
  const int numpw = c.numpw, numt = c.numt, k = lc.num_steps, np = n_procs(), r = my_rank();
  const double f = c.nspin == 1 ? -4.0 : -2.0;
  // Own chains are tb..te, counted from 1. With numt = 7 and width 3, process 2 has chain 7 alone,
  // and process 3 gets tb = 10, te = 7 and so nloc = 0; it still joins the broadcasts and
  // reductions.
  const int width = chain_block_width(numt, np), tb = r * width + 1,
            te = std::min((r + 1) * width, numt), nloc = std::max(0, te - tb + 1);
  // The compact matrices of the set (single precision) and, per own chain, Q O_t.
  std::vector<std::vector<float>> q32(n_set);
  std::vector<std::vector<double>> qloc(n_set), qo(n_set);
  std::vector<vt_mat_lanczos> vts(n_set);
  std::vector<tt_mat_lanczos> tts(n_set);
  int numl = 0;
  if (c.l_t_wannier) {
    compact_q_lanczos cq;
    std::vector<double> qd(static_cast<std::size_t>(numpw) * numt);
    for (int j = 0; j < n_set; ++j) {
      read_compact_q_lanczos(cq, s + j);
      if (cq.numpw != numpw || cq.numt != numt)
        errore("solve_lanczos_2",
               "\"" + compact_q_lanczos_name(s + j) + "\" is " + std::to_string(cq.numpw) + " x " +
                   std::to_string(cq.numt) + ", state 1's " + std::to_string(numpw) + " x " +
                   std::to_string(numt),
               1);
      // Q goes through single precision before any product, so qo and qloc, the left and right
      // factors of P, carry the same rounding.
      q32[j].assign(cq.qlm.data(), cq.qlm.data() + cq.qlm.size());
      free_memory_compact_q_lanczos(cq);
      std::copy(q32[j].begin(), q32[j].end(), qd.begin());
      qloc[j].assign(static_cast<std::size_t>(numpw) * nloc, 0.0);
      if (nloc > 0)
        std::copy(qd.begin() + static_cast<long>(tb - 1) * numpw,
                  qd.begin() + static_cast<long>(te) * numpw, qloc[j].begin());
      // For each own chain t this stores the numpw x k product Q O_t. It does not depend on the
      // frequency, so it is formed once per set and reused for all target processes; each solve
      // then costs one numpw x k matrix-vector product.
      qo[j].assign(static_cast<std::size_t>(numpw) * k * nloc, 0.0);
      for (int t = tb; t <= te; ++t)
        gemm(false, false, numpw, k, numt, 1.0, qd.data(), numpw, &lc.o_mat(1, 1, t - tb + 1), numt,
             0.0, qo[j].data() + static_cast<std::size_t>(t - tb) * numpw * k, numpw);
    }
  } else {
    for (int j = 0; j < n_set; ++j) {
      const int u = s + j, owner = (u - 1) / c.l_blk_s;
      int dims[3] = {0, 0, 0};
      // Only the owner has this state's bases; the other slots of vt and tt are empty. The sizes
      // are broadcast first so that the other processes can check them and allocate before the
      // data arrive.
      if (r == owner) {
        const vt_mat_lanczos& v = (*c.vt)[u - 1];
        const tt_mat_lanczos& t = (*c.tt)[u - 1];
        dims[0] = v.numpw;
        dims[1] = v.numl;
        dims[2] = t.numt;
      }
      MPI_Bcast(dims, 3, MPI_INT, owner, world());
      if (dims[0] != numpw || dims[2] != numt)
        errore("solve_lanczos_2",
               "the Lanczos bases of state " + std::to_string(u) + " are " +
                   std::to_string(dims[0]) + " x " + std::to_string(dims[2]) + ", not " +
                   std::to_string(numpw) + " x " + std::to_string(numt),
               1);
      numl = dims[1];
      vts[j].vt_mat.allocate(numpw, numl);
      tts[j].tt_mat.allocate(numt, numl);
      if (r == owner) {
        const auto& v = (*c.vt)[u - 1].vt_mat;
        const auto& t = (*c.tt)[u - 1].tt_mat;
        std::copy(v.data(), v.data() + v.size(), vts[j].vt_mat.data());
        std::copy(t.data(), t.data() + t.size(), tts[j].tt_mat.data());
      }
      bcast_array(vts[j].vt_mat, owner);
      bcast_array(tts[j].tt_mat, owner);
      vts[j].numl = numl;
    }
  }
  std::vector<double> m(static_cast<std::size_t>(numpw) * numpw),
      y(static_cast<std::size_t>(numpw) * std::max(nloc, 1));
  std::vector<double> rc(static_cast<std::size_t>(numt) * std::max(nloc, 1));
  std::vector<double> recv;
  std::vector<cplx> x, zp;
  int last_error = 0;
  // Each round serves the frequency of one process pr. The states of the set are common to all
  // processes, but the shifts z contain pr's frequency, so z is broadcast while w is not.
  for (int pr = 0; pr < np; ++pr) {
    int n_p = r == pr ? n_own : 0;
    MPI_Bcast(&n_p, 1, MPI_INT, pr, world());
    // n_p came from the broadcast, so all processes skip this round together and no reduction is
    // left unmatched.
    if (n_p <= 0) continue;
    zp.assign(n_p, cplx(0.0, 0.0));
    if (r == pr) std::copy(z.begin(), z.begin() + n_p, zp.begin());
    MPI_Bcast(zp.data(), 2 * n_p, MPI_DOUBLE, pr, world());
    std::fill(m.begin(), m.end(), 0.0);
    std::vector<double> a(k);
    for (int j = 0; j < n_p; ++j) {
      const double fw = f * w[j];
      for (int t = tb; t <= te; ++t) {
        // x solves the k x k tridiagonal system of chain t at shift zp[j]. O_t times its real part
        // gives column t of R_v(w). The solver takes the global index t, while o_mat holds the own
        // chains and is indexed from 1 by t - tb + 1.
        solve_chain_tridiagonal("solve_lanczos_2", lc, t, zp[j], x);
        for (int i = 0; i < k; ++i) a[i] = x[i].real();
        if (c.l_t_wannier)
          cblas_dgemv(CblasColMajor, CblasNoTrans, numpw, k, 1.0,
                      qo[j].data() + static_cast<std::size_t>(t - tb) * numpw * k, numpw, a.data(),
                      1, 0.0, y.data() + static_cast<std::size_t>(t - tb) * numpw, 1);
        else
          cblas_dgemv(CblasColMajor, CblasNoTrans, numt, k, 1.0, &lc.o_mat(1, 1, t - tb + 1), numt,
                      a.data(), 1, 0.0, rc.data() + static_cast<std::size_t>(t - tb) * numt, 1);
      }
      if (c.verbose && r == pr) say("zgtsv done");
      if (c.verbose && r == pr) say("dgemv done", nloc);
      if (c.l_t_wannier) {
        // Column t of y is Q O_t a, so y times the transposed own columns of Q is this process's
        // share of Q R Q^T, added to m with weight f w. The sum over the remaining t comes from
        // the reduction.
        gemm(false, true, numpw, numpw, nloc, fw, y.data(), numpw, qloc[j].data(), numpw, 1.0,
             m.data(), numpw);
        if (c.verbose && r == pr) say("dgemm2 done", numpw, numpw, last_error);
      } else if (nloc > 0) {
        const double* vj = vts[j].vt_mat.data();
        const double* tj = tts[j].tt_mat.data();
        std::vector<double> am(static_cast<std::size_t>(numl) * nloc),
            bm(static_cast<std::size_t>(numl) * numl), cm(static_cast<std::size_t>(numpw) * numl);
        // The same product without a stored Q: am = T^T R, bm = am T, cm = V bm and finally cm
        // V^T. The sum over t is done in bm, where tj + (tb - 1) starts T at row tb so that its
        // rows match the own columns of R.
        gemm(true, false, numl, nloc, numt, 1.0, tj, numt, rc.data(), numt, 0.0, am.data(), numl);
        if (c.verbose && r == pr) say("dgemm1 done");
        gemm(false, false, numl, numl, nloc, 1.0, am.data(), numl, tj + (tb - 1), numt, 0.0,
             bm.data(), numl);
        if (c.verbose && r == pr) say("dgemm2 done");
        gemm(false, false, numpw, numl, numl, 1.0, vj, numpw, bm.data(), numl, 0.0, cm.data(),
             numpw);
        gemm(false, true, numpw, numpw, numl, fw, cm.data(), numpw, vj, numpw, 1.0, m.data(),
             numpw);
        if (c.verbose && r == pr) say("dgemm3 done");
      }
    }
    // The sum goes to p's P. Separate send and receive buffers on every process: the installed
    // MPI faults on an in-place reduction to a root other than 0 for longer messages.
    const int count = numpw * numpw;
    // Only pr puts the P accumulated so far into its buffer, so the sum over processes counts it
    // once. The result then replaces P instead of being added to it.
    if (r == pr)
      for (int i = 0; i < count; ++i) m[i] += p->matrix.data()[i];
    recv.resize(m.size());
    last_error = MPI_Reduce(m.data(), recv.data(), count, MPI_DOUBLE, MPI_SUM, pr, world());
    if (r == pr) {
      std::copy(recv.begin(), recv.end(), p->matrix.data());
      if (c.verbose) say("mpi_reduce done");
    }
  }
}

// Where stage 3 of a channel starts, as the root found it. Channel 2 never reads the file.
struct start_point {
  int position = 0, state = 1;
  bool restart = false;
};

start_point find_start(const input_options& o, int spin) {
  start_point sp;
  if (my_rank() == root && spin != 2) {
    pola_checkpoint c;
    // A stored state s means that the set starting at s is already in P, so work resumes one set
    // later: state 5 with n_set_pola 4 gives 9. The stored position counts within a process's
    // block. A resumed run therefore needs the same n_set_pola and number of processes. The final
    // -1, -1 gives position 0, state 1 and no restart.
    if (read_restart_polaw(c)) {
      sp.position = std::max(c.position, 0);
      if (c.state > 0) {
        sp.restart = true;
        sp.state = c.state + o.n_set_pola;
      }
    }
  }
  int v[3] = {sp.position, sp.state, sp.restart ? 1 : 0};
  MPI_Bcast(v, 3, MPI_INT, root, world());
  return {v[0], v[1], v[2] != 0};
}

// The root writes the checkpoint once every process has saved its own P of it.
void checkpoint(int position, int state) {
  MPI_Barrier(world());
  if (my_rank() == root) write_restart_polaw({position, state});
}

}  // namespace

std::string restart_polaw_name() { return work_file_name("restart_polaw"); }

void write_restart_polaw(const pola_checkpoint& c) {
  const std::string path = restart_polaw_name();
  work_unit f;
  int ios = f.open(path, "unknown");
  // ios keeps the first failure and stops later writes, so the error reported is that of the first
  // bad record.
  for (int v : {c.position, c.state})
    if (!ios) ios = fu::write_items(f.unit(), v);
  if (ios) errore("write_restart_polaw", io_failure("error writing", path, ios), 1);
}

bool read_restart_polaw(pola_checkpoint& c) {
  const std::string path = restart_polaw_name();
  // A missing file is a normal fresh start and leaves c unchanged; a file that exists but cannot
  // be read stops the run.
  if (!fu::inquire_file(path).exists) return false;
  work_unit f;
  int ios = f.open(path, "old");
  if (!ios) ios = fu::read_items(f.unit(), c.position);
  if (!ios) ios = fu::read_items(f.unit(), c.state);
  if (ios) errore("read_restart_polaw", io_failure("cannot read", path, ios), 1);
  return true;
}

void add_partial_pola(polaw& p, const partial_occ& po, const wannier_u& wu, cplx x, int nspin,
                      int spin) {
  constexpr const char* routine = "add_partial_pola";
  // Checked before the loops because ppp columns are used as vectors of length p.numpw, and the
  // energies are looked up up to state po.nums in channel spin.
  if (po.numpw != p.numpw || po.nums > wu.nums || spin < 1 || spin > wu.nspin)
    errore(routine,
           "the partial occupations have " + std::to_string(po.numpw) + " basis vectors and " +
               std::to_string(po.nums) + " states; P has " + std::to_string(p.numpw) +
               ", the states " + std::to_string(wu.nums),
           1);
  const int n = p.numpw;
  for (int i = po.nums_occ_min + 1; i <= po.nums; ++i)
    for (int j = 1; j < i; ++j) {
      const double de = wu.ene(i, spin) - wu.ene(j, spin);
      if (de == 0.0) continue;  // degenerate pair: no transition (0/0 at x = Re(i w) = 0)
      // With nspin 1, f_j = 1, f_i = 0.5, an energy difference of 0.2 and Re x = 0, c = -2 * 0.5 /
      // 0.2 = -5. The rank-one update fills both triangles of P.
      const double c = -(2.0 / nspin) * (po.f_occ(j) - po.f_occ(i)) / (de + x.real());
      cblas_dger(CblasColMajor, n, n, c, &po.ppp(1, j, i), 1, &po.ppp(1, j, i), 1, p.matrix.data(),
                 n);
    }
}

void calculate_compact_pola_lanczos(const input_options& o, int spin) {
  say("Routine calculate_compact_pola_lanczos");
  const prepared_names pn{o.outdir, o.prefix};
  wannier_u wu;
  read_data_pw_u(wu, pn);
  if (spin < 1 || spin > wu.nspin)
    errore("calculate_compact_pola_lanczos",
           "spin channel " + std::to_string(spin) + " of " + std::to_string(wu.nspin), 1);
  const int n_states = wu.nums_occ[spin - 1], np = n_procs(), r = my_rank();
  const int l_blk = (n_states + np - 1) / np;
  vt_mat_lanczos vt;
  tt_mat_lanczos tt;
  // The block is not cut at n_states, so all processes make the same number of collective reads.
  // With 10 states on 4 processes, process 3 runs v = 10..12 and for 11 and 12 reads the bases and
  // drops them.
  for (int v = r * l_blk + 1; v <= r * l_blk + l_blk; ++v) {
    compact_q_lanczos cq;
    for (int w = 1; w <= n_states; ++w) {
      read_data_pw_vt_mat_lanczos(vt, w, pn, true, spin);
      read_data_pw_tt_mat_lanczos(tt, w, pn, true, spin);
      if (v <= n_states) {
        // The size of Q is known only after the first bases are read; it starts at zero because
        // the terms over w are accumulated in it.
        if (w == 1) {
          cq.qlm.allocate(vt.numpw, tt.numt);
          cq.qlm->fill(0.0);
        }
        do_compact_q_lanczos(vt, tt, cq, wu.umat(v, w, spin).real());
      }
      free_memory_vt_mat_lanczos(vt);
      free_memory_tt_mat_lanczos(tt);
    }
    if (v <= n_states) {
      cq.ii = v;
      write_compact_q_lanczos(cq);
      free_memory_compact_q_lanczos(cq);
    }
  }
  free_wannier_u(wu);
}

void do_polarization_lanczos(const times_freqs& tf, const input_options& o, int spin) {
  constexpr const char* routine = "do_polarization_lanczos";
  say("Routine: do_polarization_lanczos");
  const prepared_names pn{o.outdir, o.prefix};
  wannier_u wu;
  read_data_pw_u(wu, pn);
  if (spin < 1 || spin > wu.nspin)
    errore(routine, "spin channel " + std::to_string(spin) + " of " + std::to_string(wu.nspin), 1);
  const int n_states = wu.nums_occ[spin - 1];
  // Returning here leaves the polaw files and the restart file untouched for a channel without
  // occupied states.
  if (n_states == 0) {
    free_wannier_u(wu);
    return;
  }
  // The set loops advance by n_set_pola, so zero or a negative value would keep them from ending.
  if (o.n_set_pola < 1)
    errore(routine, "n_set_pola " + std::to_string(o.n_set_pola) + " is below 1", 1);
  partial_occ po;
  if (o.l_frac_occ) read_data_pw_partial_occ(po, pn, spin);
  lanczos_chain lc;
  read_data_pw_lanczos_chain(lc, 1, pn, true, spin);
  say("Lanczos dimensions", lc.numt, lc.num_steps);
  for (int i = 1; i <= lc.numt; ++i) say(" Lanczos elemets:", i, lc.diag(1, i), lc.offdiag(1, i));
  const int n = tf.n, np = n_procs(), r = my_rank(), nsp = o.n_set_pola;
  // Positions run over the padded block on all processes. With n = 9 and 4 processes the block is
  // 3, and process 3 has i = 9, 10, 11, of which only 9 is a frequency.
  const int l_blk_f = (n + 1 + np - 1) / np, b = r * l_blk_f;
  const int l_blk_s = (n_states + np - 1) / np;
  set_context c;
  c.chains = &lc;
  c.nspin = wu.nspin;
  c.l_t_wannier = o.l_t_wannier;
  c.verbose = o.l_verbose;
  c.l_blk_s = l_blk_s;
  std::vector<vt_mat_lanczos> vts;
  std::vector<tt_mat_lanczos> tts;
  if (o.l_t_wannier) {
    compact_q_lanczos cq;
    // State 1 supplies the dimensions; solve_lanczos_2 compares the matrix of each later state
    // with them.
    read_compact_q_lanczos(cq, 1);
    c.numpw = cq.numpw;
    c.numt = cq.numt;
    free_memory_compact_q_lanczos(cq);
  } else {
    vts.resize(n_states);
    tts.resize(n_states);
    for (int s = 1; s <= n_states; ++s) {
      vt_mat_lanczos vt;
      tt_mat_lanczos tt;
      read_data_pw_vt_mat_lanczos(vt, s, pn, true, spin);
      read_data_pw_tt_mat_lanczos(tt, s, pn, true, spin);
      c.numpw = vt.numpw;
      c.numt = tt.numt;
      // All processes read all states, but each keeps just its own block, which spreads the
      // memory. solve_lanczos_2 broadcasts the bases from these owners.
      if ((s - 1) / l_blk_s == r) {
        vts[s - 1] = std::move(vt);
        tts[s - 1] = std::move(tt);
      }
    }
    c.vt = &vts;
    c.tt = &tts;
  }
  if (c.numt != lc.numt)
    errore(routine,
           "the compact matrices have " + std::to_string(c.numt) + " t vectors, the chains " +
               std::to_string(lc.numt),
           1);
  if (o.l_frac_occ && po.numpw != c.numpw)
    errore(routine,
           "the partial occupations have " + std::to_string(po.numpw) +
               " basis vectors, the compact matrices " + std::to_string(c.numpw),
           1);
  const start_point sp = find_start(o, spin);
  std::vector<cplx> z(nsp);
  std::vector<double> w(nsp, 1.0);
  polaw p;
  for (int pos = sp.position; pos < l_blk_f; ++pos) {
    const int i = b + pos;
    const int start = pos == sp.position ? sp.state : 1;
    bool restart = pos == sp.position && sp.restart;
    const bool real = i <= n;
    if (real) {
      say("do_polarization_lanczos1", i, restart);
      // Only a fresh frequency of channel 1 starts from zero. A resumed one continues from its
      // saved P, and channel 2 adds to the P that channel 1 stored.
      if (!restart && spin == 1) {
        free_memory_polaw(p);
        p.label = i;
        p.ontime = false;
        p.time = tf.freq_nodes(i);
        p.factor = cplx(1.0, 0.0);
        p.numpw = c.numpw;
        p.kind = polaw_kind::polarizability;
        p.matrix.allocate(c.numpw, c.numpw);
        p.matrix->fill(0.0);
      } else {
        read_polaw(i, p, o.debug, o.l_verbose, p_on_frequency);
        if (p.numpw != c.numpw)
          errore(routine,
                 "the stored P of frequency " + std::to_string(i) + " has order " +
                     std::to_string(p.numpw) + ", the basis " + std::to_string(c.numpw),
                 1);
      }
      restart = false;
    }
    for (int s = start; s <= n_states; s += nsp) {
      int n_set = 0;
      for (int j = 0; j < nsp && s + j <= n_states; ++j, ++n_set) {
        const int v = s + j;
        if (real) z[j] = cplx(-wu.ene(v, spin), tf.freq_nodes(i));
        // Filled also without an own frequency, since this process weights its share of the other
        // processes' P with it.
        w[j] = o.l_frac_occ ? po.f_occ(v) : 1.0;
      }
      if (real) {
        say("do_polarization_lanczos iv", s);
        // Added with the first set only, so once per frequency and channel. A resumed frequency
        // starts beyond state 1, and its saved P already contains these pairs.
        if (s == 1 && o.l_frac_occ)
          add_partial_pola(p, po, wu, cplx(0.0, tf.freq_nodes(i)), wu.nspin, spin);
        if (o.l_verbose) say("Call solve_lanczos");
      }
      solve_lanczos_2(c, real ? n_set : 0, z, s, real ? &p : nullptr, n_set, w);
      if (real && o.l_verbose) say("Done");
      // Sets of one state are saved every tenth state (1, 11, 21 from start 1), larger sets each
      // time. P is written before the checkpoint names the set, because a resumed run skips that
      // set. Processes without a frequency still call checkpoint for its barrier.
      if ((s - start) % 10 == 0 || nsp != 1) {
        if (real) write_polaw(p, o.debug);
        checkpoint(pos, s);
      }
    }
    if (real) write_polaw(p, o.debug);
    // The start of the set after the last one.
    int next = start;
    while (next <= n_states) next += nsp;
    // With start 1, sets of 4 and 10 states, next is 13. A resume from here begins at 17, finds no
    // states left, saves P again and moves on to the next position.
    checkpoint(pos, next);
    if (real) free_memory_polaw(p);
  }
  checkpoint(-1, -1);
  free_memory_lanczos_chain(lc);
  free_memory_partial_occ(po);
  free_wannier_u(wu);
}

}  // namespace sorvane::quasiel
