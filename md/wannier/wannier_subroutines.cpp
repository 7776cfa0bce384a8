// The Wannier modes of a swirl run (wannier_subroutines.hpp).
#include "md/wannier/wannier_subroutines.hpp"

#include <string>

#include "input/input_parameters.hpp"
#include "md/density/charge_density.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/energy/stress_terms.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/step/printout_base.hpp"
#include "md/wannier/wannier_base.hpp"
#include "md/wannier/wannier_localisation.hpp"
#include "md/wannier/wannier_optimisers.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"

namespace sorvane::wannier_subroutines {

namespace {

namespace wb = wannier_base;
namespace wm = wannier_module;
namespace mv = cp_main_variables;

// Strips trailing blanks from its own copy; leading and inner blanks stay, and a name of blanks
// alone becomes empty.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Writes without testing for the output process itself, so the caller has to; wannier_startup
// does. The parameters printed follow wfsd, and a value other than 1 or 2 gets the Jacobi text.
void banner(int out) {
  const auto& o = wb::options;
  listio::writel(out,
                 "------------------------DYNAMICS IN THE WANNIER BASIS--------------------------");
  listio::writel(out, "                             DYNAMICS PARAMETERS ");
  if (o.wfsd == 1) {
    edit::writef(out,
                 "(' FICTITIOUS MASS PARAMETER USED FOR SPREAD OPTIMIZATION            = ',f7.1)",
                 o.wf_q);
    edit::writef(out,
                 "(' TIME STEP USED FOR DAMPED DYNAMICS                                = ',f10.7)",
                 o.wfdt);
    edit::writef(out,
                 "(' DAMPING COEFFICIENT USED FOR WANNIER FUNCTION SPREAD OPTIMIZATION = ',f10.7)",
                 o.wf_friction);
    listio::writel(out, o.nsteps,
                   "STEPS OF DAMPED MOLECULAR DYNAMICS FOR OPTIMIZATION OF THE SPREAD");
  } else if (o.wfsd == 2) {
    edit::writef(out,
                 "(' SMALLEST TIMESTEP IN THE SD / CG DIRECTION FOR SPREAD OPTIMIZATION= ',f10.7)",
                 o.wfdt);
    edit::writef(out,
                 "(' LARGEST TIMESTEP IN THE SD / CG DIRECTION FOR SPREAD OPTIMIZATION = ',f10.7)",
                 o.maxwfdt);
    listio::writel(out, o.nsd, "STEPS OF STEEPEST DESCENT FOR OPTIMIZATION OF THE SPREAD");
    listio::writel(out, o.nit - o.nsd,
                   "STEPS OF CONJUGATE GRADIENT FOR OPTIMIZATION OF THE SPREAD");
  } else {
    listio::writel(out, "USING JACOBI ROTATIONS FOR OPTIMIZATION OF THE SPREAD");
  }
  listio::writel(out, "AVERAGE WANNIER FUNCTION SPREAD WRITTEN TO     FORT.24");
  listio::writel(out, "INDIVIDUAL WANNIER FUNCTION SPREAD WRITTEN TO  " +
                          trimmed(printout_base::printout_base_name("spr")));
  listio::writel(out, "WANNIER CENTERS WRITTEN TO                     " +
                          trimmed(printout_base::printout_base_name("wfc")));
  listio::writel(out, "SOME PERTINENT RUN-TIME INFORMATION WRITTEN TO FORT.27");
  listio::writel(out, std::string(79, '-'));
  listio::writel(out);
}

// One call of the localisation with the run's boxes and the start-up's reciprocal vectors.
void localise(int mode, fview<cplx, 2> c, fview<double, 2> bec) {
  // Besides its arguments this depends on shared state that callers set beforehand: wf_b1 to wf_b3
  // from wannier_startup, wb::wf_select, and wm::centres_only. wm::utwf is handed over as well,
  // and wf_closing_options applies it to the previous states after the call.
  wannier_localisation::wf(mode, c, bec, mv::eigrb.view(), mv::irb.view(), wf_b1, wf_b2, wf_b3,
                           wm::utwf.view(), wm::centres_only, wm::wfc.view(), wb::wf_select,
                           cell_base::ibrav);
}

void set_step(int nfi) {
  // The optimisers read this record when they report spreads, so it has to be filled before the
  // localisation starts, or the lines would carry the number and time of an earlier step.
  wannier_optimisers::current_step = {.nfi = nfi,
                                      .tps = time_step::simulation_time_ps,
                                      .iprint = control_flags::iprint,
                                      .write_files = true,
                                      .cpbo = input_parameters::tcpbo,
                                      .print_step = control_flags::tprint};
}

}  // namespace

// Prepares what the other entry points rely on, so it runs before them. The vectors b1 to b3 are
// written only for calwf above 1; otherwise they and the stored copies keep their values.
void wannier_startup(int ibrav, double alat, const vec3& a1, const vec3& a2, const vec3& a3,
                     vec3& b1, vec3& b2, vec3& b3) {
  const auto& o = wb::options;
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;
  start_clock("wf_start");
  if (o.calwf > 1) {
    if (o.calwf == 3 && io) banner(out);
    listio::writel(out, "wannier_startup IBRAV SELECTED:", ibrav);
    recips(a1, a2, a3, b1, b2, b3);
    // The scaling comes before the copies and before wfunc_init, so that both work with the same
    // vectors in units that contain alat.
    for (vec3* b : {&b1, &b2, &b3})
      for (double& v : *b) v *= alat;
    wf_b1 = b1;
    wf_b2 = b2;
    wf_b3 = b3;
    wb::wfunc_init(o.calwf, b1, b2, b3, ibrav);
    if (io) listio::writel(out);
  }
  // The identity in every mode: the centre-only call of a field run applies it.
  wm::utwf.fill(0.0);
  // The fill above clears the whole matrix first, so that setting the diagonal is enough to make
  // it the identity.
  for (int i = 1; i <= static_cast<int>(wm::utwf.extent(1)); ++i) wm::utwf(i, i) = 1.0;
  // The field setup is independent of calwf. grid_map runs on every process, while the report
  // below is left to the output process.
  if (o.wf_efield) {
    wb::grid_map();
    if (io) {
      listio::writel(out, "GRID MAPPING DONE");
      listio::writel(out, "DYNAMICS IN THE PRESENCE OF AN EXTERNAL ELECTRIC FIELD");
      listio::writel(out);
      listio::writel(out, "POLARIZATION CONTRIBUTION OUTPUT TO FORT.28 IN THE FOLLOWING FORMAT");
      listio::writel(out);
      listio::writel(out, "EFX, EFY, EFZ, ELECTRIC ENTHALPY(ELECTRONIC), ELECTRIC ENTHALPY(IONIC)");
      listio::writel(out);
      edit::writef(out, "(\" E0(x) = \",F10.7)", o.efx0);
      edit::writef(out, "(\" E0(y) = \",F10.7)", o.efy0);
      edit::writef(out, "(\" E0(z) = \",F10.7)", o.efz0);
      edit::writef(out, "(\" E1(x) = \",F10.7)", o.efx1);
      edit::writef(out, "(\" E1(y) = \",F10.7)", o.efy1);
      edit::writef(out, "(\" E1(z) = \",F10.7)", o.efz1);
      if (o.wf_switch)
        edit::writef(out, "(' FIELD WILL BE TURNED ON ADIBATICALLY OVER ',i5,' STEPS')", o.sw_len);
      listio::writel(out);
    }
  }
  stop_clock("wf_start");
}

// Acts just on the first step of a run with a field. centres_only is raised for this one call and
// lowered straight after; left set, it would turn the later localisations into centre-only ones.
void get_wannier_center(bool first_step, fview<cplx, 2> c, fview<double, 2> bec) {
  if (!(wb::options.wf_efield && first_step)) return;
  wm::centres_only = true;
  wb::wf_select = 1;
  localise(wb::options.calwf, c, bec);
  wm::centres_only = false;
}

// Handles the modes 1, 2 and 5; modes 3 and 4 fall through to the default and are served by
// wf_closing_options.
void wf_options(int nfi, fview<cplx, 2> c, fview<double, 2> bec) {
  const auto& o = wb::options;
  wb::wf_select = 1;
  switch (o.calwf) {
    case 1: {
      // The call needs somewhere to put these two energies; they are dropped at the end of the
      // case.
      double enl = 0.0, ekin = 0.0;
      // Each chosen state goes to a unit of its own: wffort = 30 and nwf = 3 use units 30, 31 and
      // 32. finish_run follows once, after the last state, and also when nwf is 0.
      for (int i = 1; i <= o.nwf; ++i) {
        wb::wf_plot_state = wb::iplot(i);
        rhoofr_cp(nfi, c, mv::irb.view(), mv::eigrb.view(), bec, mv::dbec.view(),
                  uspp::becsum.view(), mv::rhor.view(), mv::drhor.view(), mv::rhog.view(),
                  mv::drhog.view(), mv::rhos.view(), enl, stress_pieces::denl.view(), ekin,
                  stress_pieces::dekin, false,
                  single_state_density{.unit = o.wffort + i - 1, .state = wb::wf_plot_state});
      }
      wannier_localisation::finish_run();
    }
    case 2:
      localise(2, c, bec);
      break;
    case 5:
      // Mode 5 works on the first state of the plot list, so the default selection of 1 set above
      // is replaced before the call.
      wb::wf_select = wb::iplot(1);
      localise(5, c, bec);
      break;
    default:
      break;
  }
}

// Mode 3 localises the current states and turns the previous ones by the same rotation, then
// returns so that the run goes on. Mode 4 localises, settles the previous states, writes the file
// and finishes the run. Other modes leave before the clock starts.
void wf_closing_options(int nfi, fview<cplx, 2> c0, fview<cplx, 2> cm, fview<double, 2> bec,
                        const std::function<void()>& writefile) {
  const auto& o = wb::options;
  if (o.calwf != 3 && o.calwf != 4) return;
  start_clock("wf_close_opt");
  set_step(nfi);
  wb::wf_select = 1;
  localise(o.calwf, c0, bec);
  if (o.calwf == 3) {
    // The previous states turn with the current ones, so that the step of the electron
    // dynamics (which combines both) stays the same step in the new basis.
    farray<double, 2> none(1, 1);
    // This has to follow localise, which is given utwf for the rotation. The 1 x 1 matrix fills
    // the place of the projections, since none are kept for the previous states.
    wannier_localisation::rotate_columns(cm, none.view(), wm::utwf.view(), electrons_base::nbsp);
    // The early return needs its own stop, or the clock would still be running at the next start.
    stop_clock("wf_close_opt");
    return;
  }
  if (uspp_param::n_ultrasoft == 0) {
    // The previous states are localised on their own; their projections are not kept.
    farray<double, 2> becm(std::max<long>(bec.extent(1), 1), std::max<long>(bec.extent(2), 1));
    for (int j = 1; j <= static_cast<int>(bec.extent(2)); ++j)
      for (int i = 1; i <= static_cast<int>(bec.extent(1)); ++i) becm(i, j) = bec(i, j);
    localise(4, cm, becm.view());
  } else {
    // With ultrasoft species the previous states become a copy of the localised current ones, so
    // the difference between the two sets, from which the electron dynamics takes its velocity, is
    // zero.
    for (int j = 1; j <= static_cast<int>(c0.extent(2)); ++j)
      for (int i = 1; i <= static_cast<int>(c0.extent(1)); ++i) cm(i, j) = c0(i, j);
  }
  // The file is written once both sets of states are final, and before finish_run is called.
  writefile();
  stop_clock("wf_close_opt");
  wannier_localisation::finish_run();
}

}  // namespace sorvane::wannier_subroutines
