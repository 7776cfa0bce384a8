/*
 * Computes exchange energies, and on request Hartree energies, and combines them with the DFT
 * energies into perturbative Hartree-Fock values. go_exchange_main prepares the input on disk, the
 * Green's function at time 0 and the contractions, and waits at a barrier before create_hf starts.
 * create_hf calls go_exchange, which reads those files back, contracts them with the Coulomb
 * matrix for the states its process owns, and sums over the run. The data thus pass between the
 * steps through files, not through shared objects.
 */
#include "gw/self_energy/exchange_self_energy.hpp"

#include <string>
#include <vector>

#include "gw/quasiel/prepared_readers.hpp"
#include "gw/quasiel/work_distribution.hpp"
#include "gw/screening/basis_operations.hpp"
#include "gw/self_energy/compact_product.hpp"
#include "gw/self_energy/green_function.hpp"
#include "numeric/constants.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::quasiel {

namespace {

using listio::writel;

MPI_Comm comm() { return mp_world::run_comm; }

prepared_names names(const input_options& o) { return {o.outdir, o.prefix}; }

// The states whose exchange energies stage 1 forms.
int exchange_states(const input_options& o, const wannier_u& u) {
  if (o.max_i < 0 || o.max_i > u.nums)
    errore("go_exchange_main",
           "max_i " + std::to_string(o.max_i) + " outside the " + std::to_string(u.nums) +
               " states of the data",
           1);
  // This count sizes both the contractions and the exchange arrays, so go_exchange_main and
  // create_hf must both take it from here. With 200 states in the data and max_i 20 it is 200 with
  // l_hf_energies and 20 without.
  return o.l_hf_energies ? u.nums : o.max_i;
}

// The Hartree energies on the basis work only on this road.
void refuse_hartree_road(const input_options& o, int nspin) {
  // The basis route in go_exchange takes its basis size from the contraction index, transforms
  // with the ortho matrix, and uses only spin 1 with a factor 2 for double occupation; each option
  // required here supplies one of these.
  if (o.l_lda_hartree) return;
  if (!o.use_contractions || !o.l_contraction_single_state || !o.lnonorthogonal || nspin != 1)
    errore("go_exchange",
           "the Hartree energies on the basis (l_lda_hartree false) need use_contractions, "
           "l_contraction_single_state, lnonorthogonal and one spin channel",
           1);
}

// The stop's line on standard output, then a plain stop (no error frame).
template <typename... A>
[[noreturn]] void stop_with(const char* routine, const std::string& text, const A&... values) {
  writel(6, text, values...);
  plain_stop(routine, text);
}

}  // namespace

void go_exchange_main(const input_options& o, quasi_particles& qp) {
  const prepared_names p = names(o);
  green g;
  initialize_green(g);
  file_units::flush(6);
  if (o.l_verbose) writel(6, "Routine go_exchange main1");
  wannier_u u;
  read_data_pw_u(u, p);
  if (o.l_verbose) writel(6, "Routine go_exchange main2");
  const int count = exchange_states(o, u);
  // Only the owner of time 0 builds and writes G. The others get it from the file in go_exchange,
  // which is why the record can be freed right after.
  if (para.is_my_time(0)) {
    create_green_part(g, u, 0.0, o.debug, false, false, nullptr);
    g.label = 0;
    write_green(g, o.debug);
  }
  free_memory_green(g);
  if (o.use_contractions) {
    q_mat q;
    read_data_pw_q(q, p, o.l_self_from_pola);
    if (o.l_contraction_single_state) {
      for (int s = 1; s <= u.nspin; ++s) do_contraction_index_state(q, u, count, o, s);
      free_wannier_u(u);
      free_q_mat(q);
      // No process may go on to create_hf, which reads the contraction files, before all have
      // finished writing theirs. The other branches wait for the same reason, the last one for the
      // file of G alone.
      mp::mp_barrier(comm());
    } else {
      contraction c;
      // One spin is held in memory at a time: formed, written and freed before the next.
      for (int s = 1; s <= u.nspin; ++s) {
        do_contraction(q, u, c, count, s);
        write_contraction(c, o, s);
        free_memory_contraction(c);
      }
      if (o.l_verbose) writel(6, "Routine go_exchange main2.2");
      free_wannier_u(u);
      free_q_mat(q);
      if (o.l_verbose) writel(6, "Routine go_exchange main2.3");
      mp::mp_barrier(comm());
    }
  } else {
    mp::mp_barrier(comm());
    free_wannier_u(u);
  }
  if (o.l_verbose) writel(6, "Routine go_exchange main3");
  create_hf(o, qp);
  // The line prints state 2, so it needs at least two states in the array.
  if (o.l_verbose && qp.e_hf_pert->shape().ext[0] >= 2)
    writel(6, "go_exchange main hf_ene", qp.e_hf_pert(2, 1) * rytoev);
}

void create_hf(const input_options& o, quasi_particles& qp) {
  const prepared_names p = names(o);
  wannier_u u;
  read_data_pw_u(u, p);
  const int count = exchange_states(o, u);
  const int mi = o.max_i, ns = u.nspin, nums = u.nums;
  free_memory_quasi_particles(qp);
  qp.max_i = mi;
  qp.nspin = ns;
  qp.whole_s = false;
  qp.e_dft.allocate(mi, ns);
  qp.e_dft_xc.allocate(mi, ns);
  qp.e_dft_hartree.allocate(mi, ns);
  qp.e_gw.allocate(mi, ns);
  qp.e_gw_pert.allocate(mi, ns);
  qp.e_hartree.allocate(mi, ns);
  // Sized for all states of the data, unlike its neighbours. Without l_hf_energies only the first
  // max_i rows are filled and the rest stay 0.
  qp.e_hf_pert.allocate(nums, ns);
  qp.e_exchange.allocate(count, ns);
  for (auto* a : {&qp.e_gw, &qp.e_gw_pert, &qp.e_hartree, &qp.e_exchange})
    (*a)->fill(cplx(0.0, 0.0));
  qp.e_hf_pert->fill(0.0);
  farray<double, 2> x(count, ns), h(count, ns);
  x.fill(0.0);
  h.fill(0.0);
  for (int s = 1; s <= ns; ++s)
    for (int i = 1; i <= mi; ++i) {
      qp.e_dft(i, s) = u.ene(i, s);
      qp.e_dft_xc(i, s) = u.ene_xc(i, s);
      qp.e_dft_hartree(i, s) = u.ene_hartree(i, s);
      // With l_lda_hartree the DFT Hartree energy is the final one; otherwise it stays 0 here
      // until the computed value replaces it below.
      if (o.l_lda_hartree) qp.e_hartree(i, s) = cplx(u.ene_hartree(i, s), 0.0);
    }
  if (o.l_hf_energies) {
    go_exchange(o, x, h, nums);
    for (int s = 1; s <= ns; ++s)
      for (int i = 1; i <= nums; ++i) {
        qp.e_exchange(i, s) = cplx(x(i, s), 0.0);
        // Exchange takes the place of the DFT exchange-correlation energy: e = -0.5, e_xc = -0.9
        // and x = -1.2 give -0.8.
        qp.e_hf_pert(i, s) = u.ene(i, s) - u.ene_xc(i, s) + x(i, s);
        if (ns == 1)
          writel(6, "ENE HF", i, qp.e_hf_pert(i, s) * rytoev);
        else
          writel(6, "ENE HF", i, s, qp.e_hf_pert(i, s) * rytoev);
      }
  } else {
    std::vector<cplx> all(qp.e_hartree.data(), qp.e_hartree.data() + qp.e_hartree.size());
    writel(6, "ENE H", all);
    if (o.l_lda_exchange) {
      read_data_pw_exchange(x.view(), mi, p, ns);
      // The DFT Hartree energies are put in h so that the exchange of Hartree terms below cancels
      // when no new ones are computed.
      for (int s = 1; s <= ns; ++s)
        for (int i = 1; i <= mi; ++i) h(i, s) = u.ene_hartree(i, s);
    } else {
      go_exchange(o, x, h, mi);
    }
    for (int s = 1; s <= ns; ++s)
      for (int i = 1; i <= mi; ++i) {
        qp.e_exchange(i, s) = cplx(x(i, s), 0.0);
        const double base = u.ene(i, s) - u.ene_xc(i, s) + x(i, s);
        if (o.l_lda_hartree) {
          qp.e_hf_pert(i, s) = base;
        } else {
          qp.e_hartree(i, s) = cplx(h(i, s), 0.0);
          // The DFT Hartree part is also swapped for the computed one: with base -0.8, an old
          // value of 3.0 and a new one of 3.1 the result is -0.7.
          qp.e_hf_pert(i, s) = base - u.ene_hartree(i, s) + h(i, s);
        }
      }
  }
  free_wannier_u(u);
}

void go_exchange(const input_options& o, farray<double, 2>& x, farray<double, 2>& h, int n) {
  constexpr const char* routine = "go_exchange";
  const prepared_names p = names(o);
  green g;
  initialize_green(g);
  read_green(0, g, o.debug, false);
  writel(6, "GF PART", g.l_part);
  // The sums below use the real matrix gf_p and its separate complex factor, so a file with any
  // other form of G cannot serve.
  if (!g.l_part || !g.gf_p.present())
    errore(routine, "\"" + green_file_name(0, false) + "\" does not hold the real form of G", 1);
  const int ns = g.nspin;
  refuse_hartree_road(o, ns);
  // x and h may have more rows than n, but not fewer; rows past n are left untouched.
  if (x.shape().ext[0] < n || h.shape().ext[0] < n || x.shape().ext[1] < ns ||
      h.shape().ext[1] < ns)
    errore(routine,
           "the result arrays do not hold " + std::to_string(n) + " states and " +
               std::to_string(ns) + " spin channels",
           1);
  v_pot v;
  read_data_pw_v(v, p, o.debug, 0, false);
  // The contractions of spin 1 are read here, those of a second spin in its turn below.
  const bool single = o.l_contraction_single_state;
  contraction c;
  contraction_index ci;
  if (o.use_contractions) {
    if (single)
      read_contraction_index(ci, o, 1);
    else
      read_contraction(c, o, 1);
    writel(6, "contraction read");
  } else {
    // Read only to compare their sizes with G and the Coulomb matrix, then freed.
    wannier_u u;
    q_mat q;
    read_data_pw_u(u, p);
    read_data_pw_q(q, p, false);
    if (g.nums != u.nums) stop_with(routine, "Routine self_energy: same nums required");
    if (q.numpw != v.numpw)
      stop_with(routine, "Routine self_energy: same numpw required", q.numpw, v.numpw);
    free_q_mat(q);
    free_wannier_u(u);
  }
  writel(6, "invert potential");
  ortho_polaw op;
  if (o.lnonorthogonal) {
    // op is applied to v here and once more to an identity matrix in the Hartree part, so it is
    // freed only after both.
    read_data_pw_ortho_polaw(op, p);
    orthonormalize_vpot_para(op, v);
    orthonormalize_vpot_inverse_para(op, v);
  }
  writel(6, "invert potential inverted");
  // States owned by other processes must stay 0 for the sums at the end of each spin.
  for (int s = 1; s <= ns; ++s)
    for (int i = 1; i <= n; ++i) x(i, s) = h(i, s) = 0.0;

  // The valence density on the basis and its transform, for the Hartree energies.
  wannier_u u;
  wannier_u_prim up;
  v_pot_prim vp;
  std::vector<double> qu, ju;
  if (!o.l_lda_hartree) {
    read_data_pw_u(u, p);
    read_data_pw_v_pot_prim(vp, p, false);
    read_data_pw_u_prim(up, p);
    // ci is filled here because refuse_hartree_road has already demanded single-state
    // contractions.
    const int np = ci.numpw;
    if (np != v.numpw || vp.numpw != np)
      errore(routine,
             "same numpw required: contractions " + std::to_string(np) + ", Coulomb matrix " +
                 std::to_string(v.numpw) + ", primed terms " + std::to_string(vp.numpw),
             1);
    qu.assign(static_cast<std::size_t>(np), 0.0);
    // qu(P) = 2 sum over v and k of U(v, l(k, P)) c_v(P, k), the factor 2 standing for the two
    // electrons of an occupied state. Every process runs over all occupied states, so qu is
    // complete everywhere and must not be summed over the run.
    for (int vv = 1; vv <= u.nums_occ[0]; ++vv) {
      contraction_state cs;
      cs.state = vv;
      read_contraction_state(ci, cs, o, 1);
      for (int pp = 1; pp <= np; ++pp)
        for (int k = 1; k <= ci.numl(pp); ++k)
          qu[pp - 1] += 2.0 * u.umat(vv, ci.l(k, pp), 1).real() * cs.cmat(pp, k);
      free_memory_contraction_state(cs);
    }
    // Transforming the identity yields the matrix of the inverse transformation itself, which then
    // turns qu into ju. The primed terms below need ju, while the terms with v use qu.
    v_pot m;
    m.numpw = np;
    m.vmat.allocate(np, np);
    m.vmat->fill(0.0);
    for (int k = 1; k <= np; ++k) m.vmat(k, k) = 1.0;
    orthonormalize_vpot_inverse_para(op, m);
    ju.assign(static_cast<std::size_t>(np), 0.0);
    for (int a = 1; a <= np; ++a) {
      double s = 0.0;
      for (int q = 1; q <= np; ++q) s += m.vmat(a, q) * qu[q - 1];
      ju[a - 1] = s;
      writel(6, "JU", s);
    }
    free_v_pot(m);
  }
  free_memory_ortho_polaw(op);
  if (o.whole_s) stop_with(routine, "Routine go_exchange: whole_s not implemented yet");

  const int np = v.numpw;
  for (int s = 1; s <= ns; ++s) {
    if (o.use_contractions) {
      // Spin 1 was read before the loop. Each later spin replaces it, and its sizes are checked
      // again below.
      if (s > 1) {
        if (single)
          read_contraction_index(ci, o, s);
        else
          read_contraction(c, o, s);
      }
      const int cn = single ? ci.nums : c.nums, cp = single ? ci.numpw : c.numpw;
      const int cm = single ? ci.max_i : c.max_i;
      if (cn != g.nums) stop_with(routine, "Routine self_energy: same nums required");
      if (cp != np) stop_with(routine, "Routine self_energy: same numpw required", cp, np);
      if (cm < n)
        errore(routine,
               "the contractions of spin " + std::to_string(s) + " hold " + std::to_string(cm) +
                   " states, not the " + std::to_string(n) + " asked for",
               1);
    }
    // Both names refer to whichever record is in use, without a copy. l(k, P) is the k-th state
    // paired with basis vector P, and only the first numl(P) entries count.
    const record_array<int, 1>& numl = single ? ci.numl : c.numl;
    const record_array<int, 2>& l = single ? ci.l : c.l;
    const int nums = g.nums;
    farray<double, 2> cc(std::max(np, 1), nums), t(std::max(np, 1), nums);
    for (int i = 1; i <= n; ++i) {
      // States are shared among the processes; a skipped one keeps its 0 and gets its value from
      // the owner through the sum.
      if (!owns_contracted_state(i, n)) continue;
      if (!o.use_contractions) {
        stop_with(routine, "ONLY CONTRACTIONS IMPLEMENTED");
      }
      contraction_state cs;
      if (single) {
        writel(6, "read state", i);
        cs.state = i;
        read_contraction_state(ci, cs, o, s);
        writel(6, "Interno state", ci.numpw, ci.nums);
        // Both kinds of contraction are brought into one dense real array, so the sums that follow
        // need not know which was read.
        for (int k = 1; k <= nums; ++k)
          for (int pp = 1; pp <= np; ++pp) cc(pp, k) = cs.cmat(pp, k);
      } else {
        writel(6, "Interno", c.numpw, c.nums);
        for (int k = 1; k <= nums; ++k)
          for (int pp = 1; pp <= np; ++pp) cc(pp, k) = c.cmat(pp, k, i).real();
      }
      // T(P, m) = sum_k c(P, k) G(l(k, P), m)
      for (int m = 1; m <= nums; ++m)
        for (int pp = 1; pp <= np; ++pp) {
          double sum = 0.0;
          for (int k = 1; k <= numl(pp); ++k) sum += cc(pp, k) * g.gf_p(l(k, pp), m, s);
          t(pp, m) = sum;
        }
      double sene = 0.0;
      // sene = sum over P and Q of V(P, Q) times sum_k T(P, l(k, Q)) c(Q, k), the trace of V with
      // the contracted G.
      for (int q = 1; q <= np; ++q) {
        for (int pp = 1; pp <= np; ++pp) {
          double y = 0.0;
          for (int k = 1; k <= numl(q); ++k) y += t(pp, l(k, q)) * cc(q, k);
          sene += v.vmat(pp, q) * y;
        }
      }
      if (single && !o.l_lda_hartree) {
        double hh = 0.0;
        // An occupied state is expanded in its own contraction, so its density on the basis is
        // multiplied by V qu.
        if (i <= u.nums_occ[0]) {
          for (int pp = 1; pp <= np; ++pp) {
            double vq = 0.0;
            for (int q = 1; q <= np; ++q) vq += v.vmat(pp, q) * qu[q - 1];
            for (int k = 1; k <= numl(pp); ++k)
              hh += cc(pp, k) * u.umat(i, l(k, pp), 1).real() * vq;
          }
        } else {
          // Empty states are numbered from the first one above the occupied set: with 4 occupied
          // states, state 6 is row 2. Their density comes from the primed products, each weighted
          // by its own row of vmat times ju.
          const int row = i - up.nums_occ;
          if (row < 1 || row > up.nums_prim)
            errore(routine,
                   "state " + std::to_string(i) + " is not in the primed set of " +
                       std::to_string(up.nums_prim) + " states above " +
                       std::to_string(up.nums_occ),
                   1);
          for (int pr = 1; pr <= vp.numpw_prim; ++pr) {
            const int a = vp.ij(1, pr), b = vp.ij(2, pr);
            if (a < 1 || a > up.nums_prim || b < 1 || b > u.nums)
              errore(routine,
                     "primed product " + std::to_string(pr) + " names the states " +
                         std::to_string(a) + " " + std::to_string(b),
                     1);
            double vj = 0.0;
            for (int q = 1; q <= np; ++q) vj += vp.vmat(pr, q) * ju[q - 1];
            hh += (up.umat(row, a) * u.umat(i, b, 1)).real() * vj;
          }
        }
        h(i, s) = hh;
        writel(6, "Hartree Energy (ryd) :", i, hh);
      }
      free_memory_contraction_state(cs);
      writel(6, "SENE :", sene, g.factor);
      // gf_p is real and the phase of G sits in its factor; a factor (0, 1) and sene 1.2 give an
      // exchange energy of -1.2.
      x(i, s) = -g.factor.imag() * sene;
      if (ns == 1)
        writel(6, "Exchange  energies", i, x(i, s));
      else
        writel(6, "Exchange  energies", i, s, x(i, s));
    }
    free_memory_contraction(c);
    // The first n rows of this spin are copied to plain vectors for the sum, since x and h may be
    // longer than n. The Hartree column is summed only when it was computed here.
    std::vector<double> xs(static_cast<std::size_t>(n)), hs(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
      xs[i - 1] = x(i, s);
      hs[i - 1] = h(i, s);
    }
    mp::mp_sum(xs, comm());
    if (!o.l_lda_hartree) mp::mp_sum(hs, comm());
    for (int i = 1; i <= n; ++i) {
      x(i, s) = xs[i - 1];
      h(i, s) = hs[i - 1];
    }
  }
  // The index serves all states and spins, so it is released only after the spin loop, unlike c,
  // which is freed at the end of each turn.
  free_memory_contraction_index(ci);
  if (!o.l_lda_hartree) {
    free_wannier_u(u);
    free_memory_wannier_u_prim(up);
    free_memory_v_pot_prim(vp);
  }
  free_v_pot(v);
  free_memory_green(g);
}

}  // namespace sorvane::quasiel
