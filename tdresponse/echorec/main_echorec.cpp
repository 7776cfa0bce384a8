// echorec: the optical absorption of a saved ground state by the Lanczos recursion of the
// Liouvillian of time-dependent density-functional perturbation theory. One chain per
// polarization, started from the dipole perturbation; its coefficients go to
// prefix.beta_gamma_z.<polarization>, which echoplot turns into spectra. A chain can be stopped
// softly (prefix.EXIT) and resumed with restart = .true. on the same process layout. A second
// run with charge_response = 1 reads the first run's coefficients, weighs its own chain with them
// at the frequency omeg and writes the summed response density (and, with project, the
// participation of the occupied-virtual pairs); its coefficient files carry "-stage2", and its
// restart data also hold the summed density and the projections.
#include <string>

#include "fft/fft_base.hpp"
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
#include "structure/ions_base.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_charg_resp.hpp"
#include "tdresponse/library/lr_dump_rho.hpp"
#include "tdresponse/library/lr_init_nfo.hpp"
#include "tdresponse/library/lr_lanczos.hpp"
#include "tdresponse/library/lr_read_wf.hpp"
#include "tdresponse/library/lr_readin.hpp"
#include "tdresponse/library/lr_restart.hpp"
#include "tdresponse/library/lr_solve_e.hpp"
#include "tdresponse/library/lr_stop.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "xc/funct.hpp"

namespace {

using namespace sorvane;
namespace ls = lr_state;

void say(std::string_view format, const auto&... args) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format, args...);
}

void report_set_up() {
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
    say("(5x,a)", "You can try to use the variable d0psi_rs=.true. (see the documentation).");
  }
  if (mp_bands::ntask_groups > 1) say("(5x,a)", "Task groups is activated...");
}

// The end of a run: the timers, then stop_lr (which never returns).
[[noreturn]] void finish(bool full_end) {
  clean_pw(false);
  if (full_end) say("(5x,a)", "Finished linear response calculation...");
  stop_clock("lr_main");
  print_clock_lr();
  if (full_end && ls::lr_verbosity > 5) say("(a)", "<end of lr_main>");
  stop_lr(full_end);
}

void lr_main() {
  mp_global::mp_startup();
  environment::environment_start("echotide");
  start_clock("lr_main");
  ls::td_response_run = true;
  ls::davidson = false;
  ls::eels = false;
  lr_readin();
  check_stop::check_stop_init(ls::max_seconds);
  lr_init_nfo();
  lr_alloc_init();
  report_set_up();
  lr_read_wf();
  const bool kept_tg = fft_base::dffts.use_tg;
  if (test_restart(1))
    lr_read_d0psi();
  else
    lr_solve_e();
  fft_base::dffts.use_tg = kept_tg;
  if (!wavefunctions_module::psic.allocated())
    errore("lr_main", "Attempt to DEALLOCATE unallocated 'psic'", 1);
  wavefunctions_module::psic.deallocate();
  if (ls::project) lr_project_init();
  lr_dv_setup();

  if (ls::lr_verbosity > 1) {
    say("(/,5x,a)", "Positions of atoms in internal coordinates");
    for (int na = 1; na <= ions_base::nat; ++na)
      say("(5x,a3,2x,3f15.8)", ions_base::atm[ions_base::ityp(na) - 1], ions_base::tau(1, na),
          ions_base::tau(2, na), ions_base::tau(3, na));
  }
  say("(/,5x,a,/,6x,/,5x,a,i6)", "LANCZOS LINEAR-RESPONSE SPECTRUM CALCULATION",
      "Number of Lanczos iterations = ", ls::itermax);

  for (int p = 1; p <= ls::n_ipol; ++p) {
    if (ls::n_ipol != 1) ls::current_pol = p;
    const int slice = ls::n_ipol != 1 ? p : 1;
    if (ls::charge_response == 1) {
      read_wt_beta_gamma_z();
      lr_calc_w_t();
    }
    lr_read_d0psi();
    int first = 1;
    bool missing = !test_restart(2);
    if (!missing) {
      lr_restart(first, missing);
      // A coefficient file gone since the test: the chain starts afresh.
      if (!missing) say("(/,5x,a,1x,i8)", "Restarting Lanczos loop", ls::current_pol);
    }
    if (missing) {
      const auto& e = ls::d0psi.shape().ext;
      const long block = e[0] * e[1] * e[2];
      for (long i = 0; i < block; ++i) {
        const auto v = ls::d0psi.data()[(slice - 1) * block + i];
        ls::evc1.data()[i] = v;
        ls::evc1.data()[block + i] = v;
        ls::evc1_old.data()[i] = 0.0;
        ls::evc1_old.data()[block + i] = 0.0;
      }
      first = 1;
      say("(/,5x,a,1x,i8)", "Starting Lanczos loop", ls::current_pol);
    }
    ls::chain_steps[p - 1] = first - 1;
    sd0psi();
    for (int n = first; n <= ls::itermax; ++n) {
      ls::current_iter = n;
      say("(/,5x,'Lanczos iteration:',1x,i6,3x,'Pol:',i1)", n, p);
      if (!one_lanczos_step()) {
        // The chain keeps the steps it completed; the run ends with what it has.
        ls::chain_breakdown = true;
        clean_pw(false);
        stop_lr(true);
      }
      ls::chain_steps[p - 1] = n;
      if (ls::disk_io_level > 0 && (n % ls::restart_step == 0 || n == ls::itermax || n == 1))
        lr_write_restart();
      if (check_stop::check_stop_now()) {
        lr_write_restart();
        finish(false);
      }
    }
    if (ls::charge_response == 1) charg_resp::lr_dump_rho(ls::plot_type);
    if (ls::project) lr_calc_project(p);
  }
  say("(5x,a)", "End of Lanczos iterations");
  if (ls::project && ls::n_ipol == 3) lr_calc_project(4);
  finish(true);
}

}  // namespace

int main() {
  lr_main();
  return 0;
}
