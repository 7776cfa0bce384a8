// The default route (see bse_find_eig.hpp).
#include "gw/excitor/bse_find_eig.hpp"

#include <algorithm>
#include <complex>
#include <string>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/excitor/bse_absorption.hpp"
#include "gw/excitor/bse_amplitude.hpp"
#include "gw/excitor/bse_contract.hpp"
#include "gw/excitor/bse_dipole.hpp"
#include "gw/excitor/bse_eigen.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/excitor/bse_plot.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/constants.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::bse {

namespace {

using cplx = std::complex<double>;

void say_flushed(const char* text) {
  if (gw_run::io_node()) gw_run::say(text);
}

// Reloads state i into bse_spectrum(i); the file must be of this run's shape.
void reload(int i, double& e_ry) {
  // The expected shape is saved first because read_exc takes x as its output; once the file is in,
  // x.npw and x.n_val describe the file and no longer this run.
  exc& x = bse_spectrum[i - 1];
  const int npw = x.npw, n_val = x.n_val;
  read_exc(i, x);
  int bad = (x.npw != npw || x.n_val != n_val) ? 1 : 0;
  // npw is a count of each process, so a mismatch may show on one of them only; the maximum makes
  // all processes enter errore together.
  mp::mp_max(bad, gw_run::world());
  if (bad)
    errore("find_eig",
           "the file of exciton " + std::to_string(i) + " (" + exc_file_name(i) +
               ") was written for another run: its plane waves or valence states differ",
           1);
  x.label = i;
  // The energy kept with a state is in eV, the energies gathered by find_eig are in Ry: a stored
  // 13.6057 comes back as about 1.
  e_ry = x.ene / rytoev;
}

}  // namespace

// For n_eig = 10 and n_eig_start = 4, l_restart 0 gives 1, l_restart 1 gives 4 and l_restart 2
// gives 11, which leaves the solver loop of find_eig empty. n_eig_start is looked at for l_restart
// 1 only.
int find_eig_first_state() {
  constexpr const char* routine = "find_eig";
  const int n_eig = input.n_eig;
  // Values below 1 compute every state; above 2 nothing would be computed nor reloaded.
  if (input.l_restart > 2)
    errore(routine,
           "l_restart = " + std::to_string(input.l_restart) +
               ": 0 (compute), 1 (reload the states below n_eig_start) or 2 (reload all)",
           1);
  if (input.spectra_nstep < 2) errore(routine, "spectra_nstep must be at least 2", 1);
  // Written as a negation so that a NaN is refused too.
  if (!(input.spectra_broad > 0.0)) errore(routine, "spectra_broad must be positive", 1);
  // An inverted range such as 3 .. 2 passes unchecked; otherwise both ends must lie in 1 .. n_eig,
  // since they are used as state numbers.
  if (input.l_plotexc && input.plotn_min <= input.plotn_max &&
      (input.plotn_min < 1 || input.plotn_max > n_eig))
    errore(routine,
           "plotn_min .. plotn_max = " + std::to_string(input.plotn_min) + " .. " +
               std::to_string(input.plotn_max) +
               " are not all among the n_eig = " + std::to_string(n_eig) + " excitons",
           1);
  if (input.l_restart == 2) return n_eig + 1;
  if (input.l_restart < 1) return 1;
  const int start = std::max(input.n_eig_start, 1);  // the default 0 means the first state
  // n_eig_start = n_eig + 1 is accepted and reloads every state, as l_restart 2 does.
  if (start > n_eig + 1)
    errore(routine,
           "n_eig_start = " + std::to_string(input.n_eig_start) +
               " lies beyond n_eig + 1 = " + std::to_string(n_eig + 1),
           1);
  return start;
}

void find_eig(v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr, fft_custom::fft_cus& fc) {
  constexpr const char* routine = "find_eig";
  start_clock(routine);
  const MPI_Comm comm = gw_run::world();
  const int first = find_eig_first_state();
  if (input.l_plotexc) {
    int i_h = 0, j_h = 0, k_h = 0;
    hole_point(fc, i_h, j_h, k_h);  // a hole outside the cell is refused before the solvers run
  }
  say_flushed("Routine find_eig");
  const int n_eig = input.n_eig, n_val = input.num_nbndv(1), npw = v.npw;
  const bool contracted = input.l_contraction;
  if (contracted) {
    say_flushed("CALL contract_w_build");
    contract_w_build(fc);
  }
  spectrum sp;
  initialize_spectrum(sp);
  sp.n_found = n_eig;
  sp.ene = farray<double, 1>(n_eig);
  sp.ene.fill(0.0);
  sp.a = farray<double, 2>(n_eig, 3);
  sp.a.fill(0.0);
  // No states (n_eig 0 or below) is an empty run of every loop.
  bse_spectrum.assign(std::max(n_eig, 0), exc{});
  if (contracted) {
    load_partner_table(partner_table);
    say_flushed("CALL contract_v_build");
    contract_v_build(fc);
  }
  say_flushed("FIND_EIG 1");
  // All states get their shape before the first is reloaded or solved; reload compares each file
  // with the shape set here.
  for (int i = 1; i <= n_eig; ++i) allocate_exc(bse_spectrum[i - 1], npw, n_val, i);
  say_flushed("FIND_EIG 2");
  // With n_eig = 10 and first = 4, states 1 .. 3 are reloaded and 4 .. 10 computed, so the two
  // loops together cover each state once.
  const int reloaded = input.l_restart == 2 ? n_eig : first - 1;
  for (int i = 1; i <= reloaded; ++i) reload(i, sp.ene(i));
  say_flushed("FIND_EIG 3");
  // The order must be ascending and after the reloads: the search for state i is kept orthogonal
  // to states 1 .. i-1 of bse_spectrum. Writing each state at once lets a later run with l_restart
  // 1 continue behind the last one finished.
  for (int i = first; i <= n_eig; ++i) {
    double e = 0.0;
    if (input.l_cgrad)
      conjgrad(i, v, v_r, c, c_corr, fc, e);
    else
      sdescent(i, v, v_r, c, c_corr, fc, e);
    sp.ene(i) = e;
    bse_spectrum[i - 1].label = i;
    write_exc(bse_spectrum[i - 1]);
  }
  mp::mp_barrier(comm);

  // The dipole right-hand sides of x, y, z.
  farray<cplx, 2> dip[3];
  if (!input.l_finite) {
    // dvpsi_e gets a block of npwx rows, the largest plane-wave count; only the first npw rows are
    // carried over to dip.
    farray<cplx, 2> work(std::max(kpoint_basis::npwx, 1), n_val);
    for (int d = 1; d <= 3; ++d) {
      dvpsi_e(1, d, work.view());
      dip[d - 1] = farray<cplx, 2>(std::max(npw, 1), n_val);
      dip[d - 1].fill(cplx{});
      for (int j = 1; j <= n_val; ++j)
        for (int g = 1; g <= npw; ++g) dip[d - 1](g, j) = work(g, j);
    }
  }
  mp::mp_barrier(comm);
  // Fills sp.a(i, d) for every state and direction; build_spectrum below needs the full column of
  // a direction together with all energies in Ry.
  for (int d = 1; d <= 3; ++d)
    for (int i = 1; i <= n_eig; ++i)
      absorption(v_r, std::as_const(dip[d - 1]).view(), fc, i, sp.a(i, d), d);
  mp::mp_barrier(comm);
  for (int d = 1; d <= 3; ++d) {
    farray<double, 1> a(n_eig);
    for (int i = 1; i <= n_eig; ++i) a(i) = sp.a(i, d);
    build_spectrum(std::as_const(a).view(), std::as_const(sp.ene).view(), d);
  }
  mp::mp_barrier(comm);
  if (input.l_plotexc) {
    if (input.l_plotaverage)
      plot_excwfn(input.plotn_min, input.plotn_max, v_r, fc);
    else
      for (int i = input.plotn_min; i <= input.plotn_max; ++i) plot_excwfn(i, i, v_r, fc);
  }
  // absorption and plot_excwfn are given state numbers, not amplitudes, so bse_spectrum may be
  // emptied only after both are done.
  for (exc& x : bse_spectrum) free_memory_exc_a(x);
  bse_spectrum.clear();
  free_memory_spectrum(sp);
  if (contracted) {
    free_memory_contrac_w();
    free_imat(partner_table);
  }
  stop_clock(routine);
}

}  // namespace sorvane::bse
