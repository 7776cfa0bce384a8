// echoeig: the excitation energies of a saved ground state (Gamma point, insulator) by the
// Davidson method on the Liouvillian of time-dependent density-functional perturbation theory.
// A basis of response vectors grows by the preconditioned residues of the wanted eigenpairs of
// the reduced problem M_D M_C until the residues are small; the report lists the transition
// energies of every pass, the analysis of the eigenstates their strengths (prefix.eigen) and
// the broadened spectrum (prefix.plot). if_dft_spectrum gives the bare Kohn-Sham transitions
// instead. A soft stop writes restart files that restart = .true. continues from; lplot_drho
// writes the response density of each excitation as a plot file.
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/fields/martyna_tuckerman.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "tdresponse/echoeig/lr_dav_analysis.hpp"
#include "tdresponse/echoeig/lr_dav_debug.hpp"
#include "tdresponse/echoeig/lr_dav_plot.hpp"
#include "tdresponse/echoeig/lr_dav_restart.hpp"
#include "tdresponse/echoeig/lr_dav_routines.hpp"
#include "tdresponse/echoeig/lr_dav_variables.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_init_nfo.hpp"
#include "tdresponse/library/lr_read_wf.hpp"
#include "tdresponse/library/lr_readin.hpp"
#include "tdresponse/library/lr_solve_e.hpp"
#include "tdresponse/library/lr_stop.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "xc/funct.hpp"

namespace {

using namespace sorvane;
namespace ls = lr_state;
namespace ds = lr_dav_state;

void say(std::string_view format, const auto&... args) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format, args...);
}

void banner() {
  const std::string dashes(40, '-'), stars(41, '*');
  say("(/,5x,a)", dashes);
  say("(5x,a)", "Welcome to echoeig, the Davidson solver of the time-dependent response.");
  say("(5x,a)", "Please cite the publication of the Davidson method for the Liouvillian");
  say("(5x,a)", "in your work:");
  say("(5x,a)", stars);
  say("(5x,a)", "  Davidson-like algorithm for the linearized");
  say("(5x,a)", "  time-dependent density-functional equations");
  say("(5x,a)", stars);
  say("(5x,a,/)", dashes);
}

void notes() {
  if (uspp::okvan) say("(/,5x,a)", "Ultrasoft (Vanderbilt) Pseudopotentials");
  if (martyna_tuckerman::mt_correction_on) {
    say("(/,5x,a)", "Martyna-Tuckerman periodic-boundary correction is used");
  } else if (control_flags::do_makov_payne) {
    say("(/,5x,a)", "WARNING! Makov-Payne periodic-boundary correction was activated in TARVEL,");
    say("(5x,a)", "but it is of no use for TDDFPT. It just corrects the total energy in TARVEL");
    say("(5x,a)", "(post-processing correction) and nothing more, thus no effect on TDDFPT.");
    say("(5x,a)", "You can try to use the Martyna-Tuckerman correction scheme instead.");
  }
  if (ls::no_hxc) {
    say("(5x,a)", "No Hartree/Exchange/Correlation");
  } else if (funct::dft_is_hybrid()) {
    say("(/,5x,a)", "Use of exact-exchange enabled. Note the EXX correction to the [H,X]");
    say("(5x,a)", "commutator is NOT included hence the f-sum rule will be violated.");
  }
}

// Inputs refused before any work.
void check_input() {
  // The Davidson spectrum's grid: a zero step would divide by zero. The non-interacting
  // spectrum has no grid.
  if (!ls::if_dft_spectrum && ls::step == 0.0)
    errore("lr_dav_main", "the spectrum's step must not be zero", 1);
}

[[noreturn]] void finish() {
  clean_pw(false);
  say("(5x,a)", "Finished linear response calculation...");
  stop_clock("lr_dav_main");
  print_clock_lr();
  stop_lr(false);
}

void lr_dav_main() {
  mp_global::mp_startup();
  ls::td_response_run = true;
  ls::davidson = true;
  environment::environment_start("echotide");
  start_clock("lr_dav_main");
  lr_readin();
  check_stop::check_stop_init(ls::max_seconds);
  lr_init_nfo();
  check_input();
  ls::n_ipol = 3;
  lr_alloc_init();
  banner();
  notes();
  lr_read_wf();
  {
    int first = 0, last = 0;
    mp_bands::set_bgrp_indices(band_set::nbnd, first, last);
  }
  lr_solve_e();
  if (!wavefunctions_module::psic.allocated())
    errore("lr_dav_main", "Attempt to DEALLOCATE unallocated 'psic'", 1);
  wavefunctions_module::psic.deallocate();
  if (ls::if_dft_spectrum) dft_spectrum();
  lr_dav_alloc_init();
  // The kernel first: the single-pole start of the basis applies it.
  lr_dv_setup();
  lr_dav_set_init();
  if (ls::precondition) say("(/,5x,a)", "Precondition is used in the algorithm,");

  while (!ds::dav_conv && ds::dav_iter < ls::max_iter) {
    ++ds::dav_iter;
    if (ls::if_check_orth) check_orth();
    one_dav_step();
    dav_calc_residue();
    dav_expan_basis();
    if (check_stop::check_stop_now()) {
      lr_write_restart_dav();
      finish();
    }
  }
  if (ds::dav_iter == 0)
    errore("lr_dav_main", "max_iter 0: no reduced problem has been solved to analyse", 1);
  interpret_eign("END");
  if (ls::lplot_drho) plot_drho();
  finish();
}

}  // namespace

int main() {
  lr_dav_main();
  return 0;
}
