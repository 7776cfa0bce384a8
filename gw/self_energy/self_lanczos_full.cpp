/*
 * Computes the correlation self-energy in imaginary time from complex matrices with two components
 * per state and the resolvents of Lanczos chains. For each spin channel the polarizability is
 * obtained on the times a process owns, and the resolvents of a chain set are solved once and
 * reused for all its states. The propagator is formed on each process's own frequencies, reduced
 * onto the owner of each time, and contracted there with the polarizability. Exact bands and
 * semicore states then correct the diagonal.
 */
#include "gw/self_energy/self_lanczos_full.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "gw/preparation/run_world.hpp"
#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "gw/screening/lanczos_resolvent.hpp"
#include "gw/screening/polaw.hpp"
#include "gw/self_energy/self_lanczos_time.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::quasiel {

using gw_run::io_node;
using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::say;

namespace {

constexpr const char* routine = "do_self_lanczos_full";
using dmat = farray<double, 2>;
using zmat = farray<cplx, 2>;

// The callers pass f_mat to BLAS as np x nt blocks through bare pointers, so a record of another
// shape has to stop the run here.
void read_full(mat_lanczos_full& f, int state, const prepared_names& pn, int nt, int np) {
  read_data_pw_mat_lanczos_full(f, state, pn);
  if (f.nums != nt || f.numpw != np)
    errore(routine,
           "state " + std::to_string(state) + ": the full matrix is " + std::to_string(f.numpw) +
               " x " + std::to_string(f.nums) + ", the basis of P~ has " + std::to_string(np) +
               " vectors and the chains " + std::to_string(nt),
           1);
}

}  // namespace

void do_self_lanczos_full(self_storage& s, const times_freqs& tf, const input_options& o,
                          bool real_axis, double energy) {
  say("Routine do_self_lanczos_time");
  const bool whole = o.whole_s;
  // Without the whole matrix the range 1..0 is empty, and the loop over kp below runs over the
  // diagonal element alone.
  const int w_lo = whole ? o.i_min_whole : 1, w_hi = whole ? o.i_max_whole : 0;
  check_self_rows(routine, o, whole, w_lo, w_hi);
  const MPI_Comm comm = gw_run::world();
  const int nproc = n_procs(), rank = my_rank();
  const int n = tf.n, ng = tf.n_g;
  const prepared_names pn{o.outdir, o.prefix};
  const double pi = std::numbers::pi;

  wannier_u wu;
  read_data_pw_u(wu, pn);
  const int nspin = wu.nspin;
  check_max_i(routine, o.max_i, wu.nums);
  const auto lists = read_self_state_lists(routine, o.l_list, nspin);

  start_self_storage_ontime(s, tf, o, nspin, whole, w_lo, w_hi);

  const point_blocks tb = blocks_of(n + 1, nproc, rank);
  const point_blocks gb = blocks_of(ng + 1, nproc, rank);

  for (int is = 1; is <= nspin; ++is) {
    semicore sc;
    if (o.l_semicore) read_data_pw_semicore(sc, pn, is);
    const int v = wu.nums_occ[is - 1];
    check_occupied(routine, v, is, wu.nums);
    const double sh = chemical_shift(wu, v, is, real_axis, energy);

    int np = 0;
    const std::vector<dmat> pw_mat_t = pgreek_on_times(routine, tf, o, tb, sc, np);
    const long np2 = static_cast<long>(np) * np;

    // The bands treated exactly.
    full_prods fp;
    int n_occ = 0;
    if (o.n_full > 0) {
      read_data_pw_full_prods(fp, pn);
      n_occ = fp.n_aux;
      // h_of indexes the record directly by state and runs over np basis vectors, so the file must
      // reach i_max and share the order of P~.
      if (o.n_full > fp.nbnd || n_occ < 0 || n_occ > fp.nbnd || fp.numpw != np || fp.nums < o.i_max)
        errore(routine,
               "\".prod_full\" holds " + std::to_string(fp.nbnd) + " bands (" +
                   std::to_string(n_occ) + " occupied) of " + std::to_string(fp.nums) +
                   " states on " + std::to_string(fp.numpw) + " basis vectors; the run asks " +
                   std::to_string(o.n_full) + " bands, states to " + std::to_string(o.i_max) +
                   " and P~ has order " + std::to_string(np),
               1);
    }

    // One chain file serves the states cs.first..cs.last, so its resolvents are solved once,
    // before the loop over those states.
    for (const self_chain_set& cs : self_chain_sets(o, lists[is - 1])) {
      lanczos_chain lc;
      read_data_pw_lanczos_chain(lc, cs.file, pn, false, is);
      say("Lanczos dimensions", lc.numt, lc.num_steps, is);
      const int nt = lc.numt;
      std::vector<zmat> e_mat;
      for (int j = gb.first; j < gb.first + gb.width; ++j) {
        // An index past ng has no resolvent to keep, but its slot still makes one call, to the
        // solver's fake counterpart. e_mat therefore holds only real frequencies and may be
        // shorter than the block.
        if (j <= ng) {
          const cplx z(sh, -tf.freq_nodes_g(j));
          farray<cplx, 3> e;
          solve_lanczos_complex(1, &z, e, lc);
          zmat m(nt, nt);
          std::copy(e.begin(), e.end(), m.begin());
          e_mat.push_back(std::move(m));
        } else {
          solve_lanczos_fake_complex(lc);
        }
      }
      if (o.l_verbose) say("Done");
      for (int i = cs.first; i <= cs.last; ++i) {
        say("Loop on KS:", i, is);
        mat_lanczos_full fi;
        read_full(fi, i, pn, nt, np);
        const int k_lo = whole ? w_lo : i, k_hi = whole ? w_hi : i;
        for (int kp = k_lo; kp <= k_hi; ++kp) {
          mat_lanczos_full fk_rec;
          if (kp != i) read_full(fk_rec, kp, pn, nt, np);
          const farray<cplx, 3>& f_i = *fi.f_mat;
          const farray<cplx, 3>& f_k = kp == i ? *fi.f_mat : *fk_rec.f_mat;
          // g_c(j) = F_i(:, :, c) E_j F_k(:, :, c)^H of the own G frequencies.
          const cplx one{1.0, 0.0}, zero{};
          std::vector<zmat> g_mat;  // index 2 * jj + (c - 1)
          zmat fe(np, nt);
          for (const zmat& e : e_mat)
            for (int c = 1; c <= 2; ++c) {
              zmat g(np, np);
              cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, np, nt, nt, &one,
                          &f_i(1, 1, c), np, e.data(), nt, &zero, fe.data(), np);
              cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, np, np, nt, &one, fe.data(),
                          np, &f_k(1, 1, c), np, &zero, g.data(), np);
              g_mat.push_back(std::move(g));
            }
          say("Fourier trasform:");
          // g_t,c = A_c + i B_c on the owner of each time.
          std::vector<dmat> re_t(2 * tb.width, dmat(np, np)), im_t(2 * tb.width, dmat(np, np));
          dmat pa(np, np), sa(np, np);
          for (int c = 2; c >= 1; --c)
            for (int t = 0; t <= n; ++t) {
              const int root = tb.owner(t);
              const double tau_t = tf.time_nodes(t);
              // The slot has a meaning only on the owner of t. Elsewhere t - tb.first can be
              // negative and wrap to a huge unsigned value, and it is then not used.
              const std::size_t slot = 2 * static_cast<std::size_t>(t - tb.first) + (c - 1);
              for (int part = 0; part < 2; ++part) {
                pa.fill(0.0);
                for (std::size_t jj = 0; jj < e_mat.size(); ++jj) {
                  const int j = gb.first + static_cast<int>(jj);
                  // Only frequencies from 0 up are stored. Folding in the negative half turns 1 /
                  // (2 pi) into 1 / pi and leaves Re[g exp(i w tau)], so the cosine acts on Re g
                  // and minus the sine on Im g.
                  const double w = tf.freq_weights_g(j) / pi;
                  const double a = part == 0 ? w * std::cos(tf.freqs_coarse_g(j) * tau_t)
                                             : -w * std::sin(tf.freqs_coarse_g(j) * tau_t);
                  const cplx* g = g_mat[2 * jj + (c - 1)].data();
                  double* out = pa.data();
                  for (long x = 0; x < np2; ++x)
                    out[x] += a * (part == 0 ? g[x].real() : g[x].imag());
                }
                // MPI reads the receive buffer on the root alone, so the other processes pass the
                // scratch matrix sa. A process without frequencies must still join the reduction,
                // contributing the zeros in pa.
                double* into = root == rank ? (part == 0 ? re_t : im_t)[slot].data() : sa.data();
                MPI_Reduce(pa.data(), into, static_cast<int>(np2), MPI_DOUBLE, MPI_SUM, root, comm);
              }
            }
          say("Products in imaginary time:");
          std::vector<cplx> y(np), xc(np);
          std::vector<double> yr(np);
          for (int t = tb.first; t < tb.first + tb.width && t <= n; ++t) {
            const dmat& pt = pw_mat_t[t - tb.first];
            const double tau_t = tf.time_nodes(t);
            double plus = 0.0, minus = 0.0;
            for (int c = 1; c <= 2; ++c) {
              const std::size_t slot = 2 * static_cast<std::size_t>(t - tb.first) + (c - 1);
              const double a = sum_of_products(re_t[slot].data(), pt.data(), np2);
              const double b = sum_of_products(im_t[slot].data(), pt.data(), np2);
              // The cosine part is even in tau and the sine part odd, so one transform serves both
              // signs: a = 3 and b = 1 give 4 at +tau and 2 at -tau.
              plus += a + b;
              minus += a - b;
            }
            // At tau = 0 both sides meet: the average of the two limits is stored.
            const cplx vp(t == 0 ? (plus + minus) / 2.0 : plus, 0.0);
            const cplx vm(t == 0 ? (plus + minus) / 2.0 : minus, 0.0);
            if (whole) {
              s.whole(kp, i, n + 1 + t, is) = vp;
              s.whole(kp, i, n + 1 - t, is) = vm;
            }
            // The exact-band terms below go into diag alone; whole has already received the
            // products without them, also for kp equal to i.
            if (kp != i) continue;
            s.diag(i, n + 1 + t, is) = vp;
            s.diag(i, n + 1 - t, is) = vm;
            // The exact bands: h = x^H P~(tau) x for each component.
            if (o.n_full > 0) {
              auto h_of = [&](int c, int m) {
                for (int p = 1; p <= np; ++p) xc[p - 1] = fp.gf(p, c, m, i);
                for (int p = 0; p < np; ++p) {
                  cplx acc{};
                  for (int q = 0; q < np; ++q)
                    acc += pt.data()[p + static_cast<long>(q) * np] * xc[q];
                  y[p] = acc;
                }
                cplx h{};
                for (int p = 0; p < np; ++p) h += std::conj(xc[p]) * y[p];
                return h;
              };
              for (int m = 1; m <= n_occ; ++m) {
                // Occupied bands enter at +tau with a minus sign, empty ones at -tau with a plus
                // sign. For ene + sh = -0.5 and tau = 2 the factor is exp(-1), about 0.368. At t =
                // 0 both kinds fall into column n + 1, so each is halved to match the average
                // stored there.
                double f = std::exp((fp.ene(m) + sh) * tau_t);
                if (t == 0) f /= 2.0;
                for (int c = 1; c <= 2; ++c) s.diag(i, n + 1 + t, is) -= f * h_of(c, m);
              }
              for (int m = n_occ + 1; m <= o.n_full; ++m) {
                double f = std::exp(-(fp.ene(m) + sh) * tau_t);
                if (t == 0) f /= 2.0;
                for (int c = 1; c <= 2; ++c) s.diag(i, n + 1 - t, is) += f * h_of(c, m);
              }
            }
            if (o.l_semicore) subtract_semicore(s, sc, pt, i, t, is, sh, tau_t, yr);
          }
          if (o.l_verbose) say("done");
          // Up to this point a process has filled only the times of its own block for the pair i,
          // kp.
          sum_self_rows(s, i, kp, is);
          free_memory_mat_lanczos_full(fk_rec);
        }
        free_memory_mat_lanczos_full(fi);
      }
      free_memory_lanczos_chain(lc);
    }
    // Called once per channel, after the last chain set, because the products and the exact-band
    // corrections are accumulated without this factor.
    times_i(s, is);
    free_memory_full_prods(fp);
    free_memory_semicore(sc);
  }
  free_wannier_u(wu);
}

}  // namespace sorvane::quasiel
