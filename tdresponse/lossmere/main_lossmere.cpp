// lossmere: the electron-energy-loss (and inelastic X-ray scattering) spectrum of a periodic
// crystal at one transferred momentum q, by the Lanczos recursion of the Liouvillian of
// time-dependent density-functional perturbation theory at finite q. The ground state at every
// k and k+q comes from a band calculation at the potential of the saved run, in the scratch
// directory outdir/tmp_eels/; the coefficients go to prefix.beta_gamma_z.dat there, which
// echoplot (eels) turns into the loss function. restart = .true. resumes a softly stopped
// chain on the same process layout without redoing the band calculation.
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/wrappers.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_apply_liouvillian_eels.hpp"
#include "tdresponse/library/lr_init_nfo.hpp"
#include "tdresponse/library/lr_lanczos.hpp"
#include "tdresponse/library/lr_readin.hpp"
#include "tdresponse/library/lr_restart.hpp"
#include "tdresponse/library/lr_solve_e.hpp"
#include "tdresponse/library/lr_stop.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "tdresponse/lossmere/lr_run_nscf.hpp"
#include "tdresponse/lossmere/lr_summary.hpp"

namespace {

using namespace sorvane;
namespace ls = lr_state;

void say(std::string_view format, const auto&... args) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, format, args...);
}

void preamble() {
  say("(/,5x,a)", "----------------------------------------------------------------------");
  say("(5x,a)", "Please cite the publications that describe the method of this program:");
  say("(5x,a)", "the Lanczos recursion of time-dependent density-functional perturbation");
  say("(5x,a)", "theory for optical absorption, its extension to finite transferred");
  say("(5x,a)", "momentum for electron-energy-loss spectra, and the pseudo-Hermitian form");
  say("(5x,a)", "of the recursion; and the ground-state suite this program is part of.");
  say("(5x,a)", "----------------------------------------------------------------------");
  say("(/,5x,a,a,a)", "Using the ", std::string(trim_trailing(ls::approximation)),
      " approximation.");
  if (ls::pseudo_hermitian)
    say("(/,5x,a)", "Using the pseudo-Hermitian Lanczos algorithm.");
  else
    say("(/,5x,a)", "Using the non-Hermitian Lanczos algorithm.");
  if (uspp::okvan) say("(/,5x,a)", "Ultrasoft (Vanderbilt) Pseudopotentials");
}

[[noreturn]] void finish(bool full_end) {
  if (full_end) say("(5x,a)", "End of Lanczos iterations");
  clean_pw(false);
  if (full_end) say("(5x,a)", "Finished linear response calculation...");
  stop_clock("lr_eels_main");
  print_clock_lr();
  stop_lr(full_end);
}

void lr_eels_main() {
  mp_global::mp_startup();
  environment::environment_start("lossmere");
  start_clock("lr_eels_main");
  if (ls::lr_verbosity > 5) say("(a)", "<lr_eels_main>");
  ls::eels = true;
  ls::davidson = false;
  ls::td_response_run = true;
  lr_readin();
  check_stop::check_stop_init(ls::max_seconds);
  preamble();
  if (!ls::restart) {
    say("(/,5x,a)", "------------ Nscf calculation ---------------");
    lr_run_nscf();
  }
  lr_init_nfo();
  lr_summary();
  lr_alloc_init();
  int kilobytes = 0;
  memstat(kilobytes);
  if (kilobytes > 0)
    say("(5x,a,f7.1,a)", "lr_eels_main,  per-process dynamical memory:", kilobytes / 1000.0, "Mb");
  if (mp_bands::ntask_groups > 1) say("(5x,a)", "Task groups is activated...");
  int ibnd_start = 1, ibnd_end = 0;
  mp_bands::set_bgrp_indices(band_set::nbnd, ibnd_start, ibnd_end);

  const bool kept_tg = fft_base::dffts.use_tg;
  bool from_files = test_restart(1);
  if (from_files) {
    lr_read_d0psi();
    // The Liouvillian of a single pair works on the orbitals in memory; the perturbation set-up
    // that leaves them there did not run.
    if (qpoint::nksq == 1) lr_load_pair_orbitals(1);
  } else {
    lr_solve_e();
  }
  fft_base::dffts.use_tg = kept_tg;

  // The band calculation leaves psic allocated; a restarted run, which skips it, has none.
  if (wavefunctions_module::psic.allocated()) wavefunctions_module::psic.deallocate();
  lr_dv_setup();

  say("(/,5x,a,/,6x,/,5x,a,i6)", "LANCZOS LINEAR-RESPONSE SPECTRUM CALCULATION",
      "Number of Lanczos iterations = ", ls::itermax);

  for (int p = 1; p <= ls::n_ipol; ++p) {
    if (ls::n_ipol != 1) ls::current_pol = p;
    const int slice = ls::n_ipol != 1 ? p : 1;
    lr_read_d0psi();
    int first = 1;
    bool missing = !test_restart(2);
    if (!missing) {
      lr_restart(first, missing);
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
    }
    ls::chain_steps[p - 1] = first - 1;
    for (int n = first; n <= ls::itermax; ++n) {
      ls::current_iter = n;
      say("(/,5x,'Lanczos iteration:',1x,i6)", n);
      if (!one_lanczos_step()) {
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
  }
  finish(true);
}

}  // namespace

int main() {
  lr_eels_main();
  return 0;
}
