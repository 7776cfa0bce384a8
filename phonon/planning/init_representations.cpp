/*
 * Finds the displacement patterns of every q point, saves them, and on a later pass reads them
 * back to fill the tables that say which representations are computed. init_representations has to
 * come first, because initialize_grid_variables stops the run when a "data_u" file cannot be read.
 * Both work through shared module state: the pattern arrays in modes are allocated at the start,
 * overwritten for each q and freed at the end, so only the files and the disp tables outlast them.
 * check_if_partial_dyn turns the input choices into one flag per representation, and
 * find_irrep_sym serves the single q that the modules currently describe.
 */
#include "phonon/planning/init_representations.hpp"

#include <cmath>
#include <cstdlib>
#include <string>

#include "groundstate/driver/stop_run.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "phonon/driver/allocate_phq.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/symmetry/mode_symmetry.hpp"
#include "phonon/symmetry/set_irr.hpp"
#include "phonon/symmetry/set_irr_sym.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "response/lr_setup.hpp"
#include "response/small_group_q.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

namespace cp = control_ph;
namespace dp = disp;
namespace qp = qpoint;
using cplx = std::complex<double>;

// The symmetry of the current q as the pattern construction reads it.
q_symmetry current_q_symmetry(int minus_q_op) {
  // The arrays go in as views of module storage, so the record is usable only while rtau and the
  // symmetry tables stay allocated.
  q_symmetry q;
  q.xq = qp::xq;
  q.lgamma = qp::lgamma;
  q.nsym = symm_base::nsym;
  q.nsymq = modes::nsymq;
  q.minus_q = modes::minus_q;
  q.minus_q_op = minus_q_op;
  q.nat = ions_base::nat;
  q.s = symm_base::s.view();
  q.invs = symm_base::inv_op.view();
  q.irt = symm_base::atom_map.view();
  q.sr = symm_base::s_cart.view();
  q.rtau = modes::rtau.view();
  q.at = cell_base::at.view();
  q.bg = cell_base::bg.view();
  return q;
}

// The small group of qpoint::xq (symm_base reordered), with minus_q and rtau.
void small_group_of_current_q() {
  // Time reversal is handed on only when the saved ground state had it and no single mode is asked
  // for (modenum 0). The inversion flag is an output that nothing here uses.
  bool inversion_in_q = false;
  const bool time_reversal = pw_restart::saved_time_reversal && cp::modenum == 0;
  set_small_group_of_q(qp::xq, cp::modenum, ions_base::nat, ions_base::tau.view(),
                       cell_base::at.view(), cell_base::bg.view(), time_reversal, false,
                       modes::nsymq, inversion_in_q, modes::minus_q);
}

// Everything is sized by 3 nat, the largest possible number of representations, reached when each
// has a single mode: 2 atoms give 6 modes and at most 6 entries of npert.
void allocate_pattern_arrays(bool with_rtau) {
  const int n = 3 * ions_base::nat;
  if (with_rtau) modes::rtau.allocate({1, 3}, {1, 48}, {1, ions_base::nat});
  modes::u.allocate({1, n}, {1, n});
  modes::name_rap_mode.allocate({1, n});
  modes::num_rap_mode.allocate({1, n});
  modes::npert.allocate({1, n});
}

// rtau is tested first because the reading pass allocates the other arrays without it.
void free_pattern_arrays() {
  if (modes::rtau.allocated()) modes::rtau.deallocate();
  modes::u.deallocate();
  modes::name_rap_mode.deallocate();
  modes::num_rap_mode.deallocate();
  modes::npert.deallocate();
}

}  // namespace

void init_representations() {
  start_clock("init_rep");
  allocate_pattern_arrays(true);
  // Stays false until the file of the last q has been written.
  cp::patterns_on_file = false;
  const int nat = ions_base::nat;
  modes::nmodes = 3 * nat;
  // The loop overwrites the module switch for each q, so the input value is kept to start every q
  // afresh and to be restored at the end.
  const bool search_sym_input = cp::search_sym;
  farray<double, 1> eigen(3 * nat);
  for (int iq = 1; iq <= dp::nqs; ++iq) {
    for (int i = 0; i < 3; ++i) qp::xq[i] = dp::x_q(i + 1, iq);
    qp::lgamma = dp::lgamma_iq(iq);
    small_group_of_current_q();
    // Follows the small group, which reorders symm_base: rtau has to be built from the operations
    // in their new order.
    sgam_ph_new(cell_base::at.view(), cell_base::bg.view(), symm_base::nsym, symm_base::s.view(),
                symm_base::atom_map.view(), ions_base::tau.view(), modes::rtau.view(), nat);
    farray<double, 2> g_shift(3, symm_base::max_sym);
    std::array<double, 3> g_shift_minus_q{};
    int isym_minus_q = 0;
    // Supplies the g_shift that the next test reads and the isym_minus_q that goes into the
    // symmetry record.
    set_giq(qp::xq, symm_base::s.view(), modes::nsymq, symm_base::nsym, isym_minus_q,
            modes::minus_q, g_shift.view(), g_shift_minus_q);

    cp::search_sym =
        search_sym_input &&
        symmorphic_or_nzb(modes::nsymq, symm_base::frac_tr_grid.view(), g_shift.view());
    // Clears the labels of the previous q, which would otherwise remain where the analysis is
    // skipped.
    modes::num_rap_mode.fill(-1);
    for (std::string& s : modes::name_rap_mode) s = std::string(ph_lengths::rap_name, ' ');
    if (cp::search_sym)
      prepare_sym_analysis(modes::nsymq, symm_base::s_cart.view(), symm_base::t_rev.view(),
                           cp::noncolin_magnetic);

    const q_symmetry q = current_q_symmetry(isym_minus_q);
    pattern_options opt;
    opt.tau = ions_base::tau.view();
    // A 1-based copy of the masses, whose module array counts from 0. It must live until
    // find_irrep returns, since opt holds only a view of it.
    farray<double, 1> amass(ions_base::nsp);
    for (int nt = 1; nt <= ions_base::nsp; ++nt) amass(nt) = ions_base::amass[nt - 1];
    opt.amass = amass.view();
    opt.ityp = ions_base::ityp.view();
    opt.ntyp = ions_base::nsp;
    opt.search_sym = cp::search_sym;
    opt.iverbosity = cp::iverbosity;
    pattern_views out{modes::u.view(), modes::npert.view(), &modes::nirr,
                      modes::num_rap_mode.view(), modes::name_rap_mode.view()};
    find_irrep(q, opt, out, cp::lgamma_gamma, cp::modenum, mp_world::run_comm,
               mp_world::world_root);

    // Every process of every image holds the patterns of the first process of the run.
    const MPI_Comm run = mp_world::run_comm;
    mp::mp_bcast(modes::u, mp_world::world_root, run);
    mp::mp_bcast(modes::nsymq, mp_world::world_root, run);
    mp::mp_bcast(modes::minus_q, mp_world::world_root, run);
    mp::mp_bcast(modes::npert, mp_world::world_root, run);
    mp::mp_bcast(modes::nirr, mp_world::world_root, run);
    for (std::string& s : modes::name_rap_mode) mp::mp_bcast(s, mp_world::world_root, run);
    mp::mp_bcast(modes::num_rap_mode, mp_world::world_root, run);

    int ierr = 0;
    ph_restart::ph_writefile("data_u", iq, 0, ierr);
  }
  cp::patterns_on_file = true;
  cp::search_sym = search_sym_input;
  free_pattern_arrays();
  stop_clock("init_rep");
}

void initialize_grid_variables() {
  const int nat = ions_base::nat, n = 3 * nat;
  allocate_pattern_arrays(false);
  farray<bool, 1> comp_irr({0, n});
  for (int iq = 1; iq <= dp::nqs; ++iq) {
    int ierr = 0;
    ph_restart::ph_readfile("data_u", iq, 0, ierr);
    if (ierr != 0) errore("initialize_grid_variables", "problems reading u", 1);
    dp::nsymq_iq(iq) = modes::nsymq;
    dp::irr_iq(iq) = modes::nirr;
    for (int irr = 1; irr <= modes::nirr; ++irr) dp::npert_irr_iq(irr, iq) = modes::npert(irr);
    // The images of the atoms to displace need the small group of this q in symm_base.
    if (partial::nat_todo > 0 && cp::modenum == 0) {
      for (int i = 0; i < 3; ++i) qp::xq[i] = dp::x_q(i + 1, iq);
      qp::lgamma = dp::lgamma_iq(iq);
      // small_group_of_current_q overwrites modes::nsymq, so the value from the file is set aside
      // for the comparison. The saved patterns belong to the saved group and cannot be used with
      // another one.
      int nsymq_file = modes::nsymq;
      small_group_of_current_q();
      if (modes::nsymq != nsymq_file)
        errore("initialize_grid_variables", "the small group of q differs from the saved one", iq);
    }
    check_if_partial_dyn(modes::u.view(), modes::nirr, modes::npert.view(), comp_irr.view());
    for (int irr = 0; irr <= n; ++irr) dp::comp_irr_iq(irr, iq) = comp_irr(irr);
  }
  dp::comp_iq.fill(false);
  bool anything = false;
  for (int iq = 1; iq <= dp::nqs; ++iq) {
    // A q outside start_q..last_q loses all its flags, entry 0 included: with 4 points, start_q =
    // 2 and last_q = 3, points 1 and 4 are cleared.
    if (iq < cp::start_q || iq > cp::last_q) {
      for (int irr = 0; irr <= n; ++irr) dp::comp_irr_iq(irr, iq) = false;
      continue;
    }
    // Entry 0 counts too, so a q with only that entry selected is still computed.
    for (int irr = 0; irr <= dp::irr_iq(iq); ++irr)
      if (dp::comp_irr_iq(irr, iq)) dp::comp_iq(iq) = true;
    anything = anything || dp::comp_iq(iq);
  }
  free_pattern_arrays();
  if (!anything && !cp::epsil && !cp::zeu && !el_phon::elph) {
    // std::exit does not destroy the local objects of the calling functions, so files, environment
    // and message passing are closed explicitly first.
    edit::writef(io_roles.out_unit, "(/,5x, \"The code stops because there is nothing to do\")");
    clean_pw(false);
    close_files(false);
    environment::environment_end("VIBRAX   ");
    mp_global::mp_global_end();
    file_units::flush(6);
    std::exit(0);
  }
}

void check_if_partial_dyn(fview<const cplx, 2> u, int nirr, fview<const int, 1> npert,
                          fview<bool, 1> comp_irr) {
  const int nat = ions_base::nat, n = 3 * nat;
  for (int irr = 0; irr <= n; ++irr) comp_irr(irr) = false;
  comp_irr(0) = true;
  // A single-mode run returns here, so start_irr, last_irr and ldiag have no effect on it.
  if (cp::modenum != 0) {
    comp_irr(cp::modenum) = true;
    return;
  }
  if (partial::nat_todo <= 0) {
    for (int irr = 0; irr <= n; ++irr) comp_irr(irr) = true;
  } else {
    farray<bool, 1> marked(nat);
    marked.fill(false);
    for (int i = 1; i <= partial::nat_todo; ++i) {
      const int na = partial::atomo(i);
      if (na < 1 || na > nat)
        errore("phq_setup", "one of atoms to do (nat_todo) is < 0 or > nat", 1);
      marked(na) = true;
      // Only the first nsymq operations are used, which are those of the small group once
      // symm_base has been reordered for this q.
      for (int isym = 1; isym <= modes::nsymq; ++isym) marked(symm_base::atom_map(isym, na)) = true;
    }
    // Number of modes in the representations before irr. With npert = 3, 3 the second one covers
    // columns 4 to 6 of u; atom 2 sits in rows 4 to 6 of each column.
    int imode0 = 0;
    for (int irr = 1; irr <= nirr; ++irr) {
      for (int ipert = 1; ipert <= npert(irr) && !comp_irr(irr); ++ipert) {
        const int mu = imode0 + ipert;
        for (int na = 1; na <= nat && !comp_irr(irr); ++na) {
          if (!marked(na)) continue;
          for (int ipol = 1; ipol <= 3; ++ipol)
            if (std::abs(u(3 * (na - 1) + ipol, mu)) > 1.0e-6) comp_irr(irr) = true;
        }
      }
      imode0 += npert(irr);
    }
  }
  // start_irr above 1 also clears entry 0, and a negative last_irr sets no upper limit. With nirr
  // = 6, start_irr = 3 and last_irr = 4, only entries 3 and 4 can stay set.
  if (cp::start_irr > 1)
    for (int irr = 0; irr <= cp::start_irr - 1 && irr <= n; ++irr) comp_irr(irr) = false;
  if (cp::last_irr >= 0 && cp::last_irr <= nirr - 1)
    for (int irr = cp::last_irr + 1; irr <= nirr; ++irr) comp_irr(irr) = false;
  // Has to follow the range cuts, since start_irr may just have cleared entry 0.
  if (cp::ldiag) comp_irr(0) = true;
}

void find_irrep_sym() {
  if (cp::lgamma_gamma) return;
  // npertx must be known before allocate_pert, which sizes the representation matrices with it.
  modes::npertx = max_irrep_dim_of(modes::npert.view(), modes::nirr);
  allocate_pert();
  farray<double, 2> g_shift(3, symm_base::max_sym);
  std::array<double, 3> g_shift_minus_q{};
  int isym_minus_q = 0;
  set_giq(qp::xq, symm_base::s.view(), modes::nsymq, symm_base::nsym, isym_minus_q, modes::minus_q,
          g_shift.view(), g_shift_minus_q);
  set_irr_sym_new(current_q_symmetry(isym_minus_q), modes::u.view(), modes::npert.view(),
                  modes::nirr, cp::modenum, modes::rep_sym.view(), modes::rep_sym_minus_q.view(),
                  modes::npertx, mp_images::image_comm, mp_images::image_root);
}

}  // namespace sorvane
