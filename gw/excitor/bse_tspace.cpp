/*
 * Sets up the excitonic Hamiltonian over single transitions and diagonalizes it densely.
 * tspace_diago drives the route: it allocates the shared tables, has build_ttab number the
 * transitions, has build_exch fill the upper triangle through exc_h_a, and passes the matrix to
 * tspace_eigenvalues before printing and releasing everything. The numbering in build_ttab and the
 * index formula in build_exch must agree. The matrix is computed by all processes together, but
 * only the root diagonalizes it and then broadcasts the outcome.
 */
#include "gw/excitor/bse_tspace.hpp"

#include <lapack.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <utility>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/excitor/bse_amplitude.hpp"
#include "gw/excitor/bse_contract.hpp"
#include "gw/excitor/bse_hamiltonian.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/constants.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::bse {

using cplx = std::complex<double>;

int transition_count(int n_val, int nbnd) {
  if (n_val < 1 || nbnd <= n_val) return 0;
  return n_val * (nbnd - n_val);
}

// Valence is the outer loop. With n_val = 2 and nbnd = 5 there are 6 transitions: valence 1 to
// bands 3, 4, 5 gets 1, 2, 3 and valence 2 gets 4, 5, 6. Without transitions the tables are
// neither checked nor touched.
void build_ttab(int n_val, int nbnd) {
  constexpr const char* routine = "build_ttab";
  const int nt = transition_count(n_val, nbnd);
  if (nt > 0 &&
      (!ttab.allocated() || ttab.extent(1) < nbnd || ttab.extent(2) < n_val || !itiv.allocated() ||
       itiv.extent(1) < nt || !itic.allocated() || itic.extent(1) < nt))
    errore(routine,
           "the transition tables are too small for " + std::to_string(nt) + " transitions", 1);
  int m = 0;
  for (int v = 1; v <= n_val && nt > 0; ++v)
    for (int c = n_val + 1; c <= nbnd; ++c) {
      ++m;
      itic(m) = c;
      itiv(m) = v;
      ttab(c, v) = m;
    }
  if (gw_run::io_node()) {
    gw_run::say("ttab built, number of transitions found:", m);
    gw_run::say("total number of bands", nbnd);
    gw_run::say("number of valence bands", n_val);
  }
}

std::vector<double> tspace_eigenvalues(int nt, fview<const double, 2> exch) {
  std::vector<double> w(std::max(nt, 0), 0.0);
  if (nt < 1) return w;
  int info = 0;
  if (gw_run::io_node()) {
    // LAPACK works on a copy with a spare column: the reduction must not read past the matrix.
    std::vector<double> a(static_cast<std::size_t>(nt) * (nt + 1), 0.0);
    // Column-major copy of the upper triangle only, which is what uplo = 'U' makes LAPACK read.
    // The solver overwrites its input, so exch itself stays intact.
    for (int j = 1; j <= nt; ++j)
      for (int i = 1; i <= j; ++i) a[(i - 1) + static_cast<std::size_t>(nt) * (j - 1)] = exch(i, j);
    const char jobz = 'V', uplo = 'U';
    // 3 nt - 1 is the smallest workspace dsyev accepts.
    int lwork = std::max(1, 3 * nt - 1);
    std::vector<double> work(lwork + nt);
    LAPACK_dsyev(&jobz, &uplo, &nt, a.data(), &nt, w.data(), work.data(), &lwork, &info);
  }
  // The status goes out before the values, so that a failure on the root stops all processes
  // instead of leaving the others waiting for w.
  mp::mp_bcast(info, 0, gw_run::world());
  if (info != 0) {
    errore("tspace_diago",
           "the eigensolver of the transition-space Hamiltonian failed (info " +
               std::to_string(info) + ")",
           1);
  }
  mp::mp_bcast(w, 0, gw_run::world());
  return w;
}

void print_tspace_eigenvalues(const std::vector<double>& e_ry) {
  if (!gw_run::io_node()) return;
  for (std::size_t i = 0; i < e_ry.size(); ++i)
    gw_run::say("Eigenvalue number", static_cast<int>(i + 1), e_ry[i] * rytoev);
}

// Applies H once to each transition and projects the result on that transition and all later ones.
// For 6 transitions this takes 6 applications and 21 scalar products.
void build_exch(const v_state& v, const v_state_r& v_r, const c_state& c, const c_state& c_corr,
                fft_custom::fft_cus& fc) {
  constexpr const char* routine = "build_exch";
  namespace kb = kpoint_basis;
  start_clock(routine);
  const int n_val = input.num_nbndv(1), nbnd = band_set::nbnd, npw = kb::npw;
  const int nt = transition_count(n_val, nbnd);
  if (nt > 0 && (!exch.allocated() || exch.extent(1) < nt || exch.extent(2) < nt))
    errore(routine, "the matrix is not allocated for " + std::to_string(nt) + " transitions", 1);
  exc x, hx, y;
  allocate_exc(x, npw, n_val);
  allocate_exc(hx, npw, n_val);
  allocate_exc(y, npw, n_val);
  auto& evc = wavefunctions_module::evc;
  if (evc.allocated())
    errore(routine, "Attempting to allocate already allocated variable 'evc'", 1);
  evc = farray<cplx, 2>(std::max(kb::npwx, 1), std::max(nbnd, 1));
  // Each read overwrites evc, so the bands used below are those of the last spin channel, the one
  // make_c_state keeps as well.
  for (int s = 1; s <= spin_layout::nspin; ++s)
    io_files::davcio(evc, static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, s, -1);
  const bool root = gw_run::io_node();
  if (root) gw_run::say("wfns read from disk");
  // The closed form of the numbering in build_ttab: with n_val = 2 and nbnd = 5, valence 2 and
  // band 4 give 1 * 3 + 2 = 5.
  auto m_of = [&](int iv, int ic) { return (iv - 1) * (nbnd - n_val) + (ic - n_val); };
  for (int iv = 1; iv <= n_val && nt > 0; ++iv)
    for (int ic = n_val + 1; ic <= nbnd; ++ic) {
      if (root) gw_run::say("iv ic", iv, ic);
      x.a.fill(cplx{});
      // A single transition is an amplitude with band ic in column iv and zeros in all other
      // columns, hence the clearing before each copy.
      for (int g = 1; g <= npw; ++g) x.a(g, iv) = evc(g, ic);
      normalize_exc(x);
      exc_h_a(x, hx, v, v_r, c, c_corr, fc);
      // Starting at iv, and at ic within the same valence state, visits just the pairs whose
      // second index is not below the first; the lower triangle keeps its initial zeros.
      for (int jv = iv; jv <= n_val; ++jv)
        for (int jc = (jv == iv ? ic : n_val + 1); jc <= nbnd; ++jc) {
          if (root) gw_run::say("ivp icp", jv, jc);
          y.a.fill(cplx{});
          for (int g = 1; g <= npw; ++g) y.a(g, jv) = evc(g, jc);
          normalize_exc(y);
          double s = 0.0;
          sproduct_exc(y, hx, s);
          exch(m_of(iv, ic), m_of(jv, jc)) = s;
          if (root)
            gw_run::say("Exc. Hamiltonian built for transition:", m_of(iv, ic), m_of(jv, jc));
        }
    }
  evc.deallocate();
  stop_clock(routine);
}

void tspace_diago(v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr,
                  fft_custom::fft_cus& fc) {
  constexpr const char* routine = "tspace_diago";
  start_clock(routine);
  const int n_val = input.num_nbndv(1), nbnd = band_set::nbnd;
  const int nt = transition_count(n_val, nbnd);
  if (gw_run::io_node()) gw_run::say("number of transitions nt:", nt);
  // The tables are globals, so one still allocated means that another user holds them; the route
  // stops rather than replace it.
  for (const auto& [held, name] :
       {std::pair{ttab.allocated(), "ttab"}, std::pair{itiv.allocated(), "itiv"},
        std::pair{itic.allocated(), "itic"}, std::pair{exch.allocated(), "exch"}})
    if (held)
      errore(routine,
             std::string("Attempting to allocate already allocated variable '") + name + "'", 1);
  ttab = farray<int, 2>(std::max(nbnd, 1), std::max(n_val, 1));
  ttab.fill(0);
  itiv = farray<int, 1>(std::max(nt, 1));
  itic = farray<int, 1>(std::max(nt, 1));
  build_ttab(n_val, nbnd);
  exch = farray<double, 2>(std::max(nt, 1), std::max(nt, 1));
  exch.fill(0.0);
  // The contracted interaction is built here for the route's applications and released after.
  const bool contracted = input.l_contraction && !input.l_rpa && !input.l_lf && nt > 0;
  if (contracted) {
    contract_w_build(fc);
    load_partner_table(partner_table);
    contract_v_build(fc);
  }
  mp::mp_barrier(gw_run::world());
  build_exch(v, v_r, c, c_corr, fc);
  mp::mp_barrier(gw_run::world());
  // Only build_exch applies the Hamiltonian, so the contracted arrays can go before the
  // diagonalization takes its own copy of the matrix.
  if (contracted) {
    free_memory_contrac_w();
    free_imat(partner_table);
  }
  const std::vector<double> e = tspace_eigenvalues(nt, exch.view());
  mp::mp_barrier(gw_run::world());
  print_tspace_eigenvalues(e);
  // Releasing all four lets a later call pass the allocation check at the top.
  ttab.deallocate();
  itic.deallocate();
  itiv.deallocate();
  exch.deallocate();
  stop_clock(routine);
}

}  // namespace sorvane::bse
