/*
 * Prints the timing report of a run, grouped under headings by calling routine. One function takes
 * a snapshot of the settings that decide which groups apply, and the printing overload works from
 * that snapshot, so a report can also be made for settings built by hand. Clocks are looked up by
 * label, which means a label must match the name under which the routine started its clock. The
 * plug-in hook comes last.
 */
#include "groundstate/driver/print_clock_pw.hpp"

#include <initializer_list>
#include <string_view>

#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/plugin_hooks.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "platform/file_units.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

// Prints the clocks in the order given. A label may appear in several groups, such as vhpsi under
// h_psi and under Hubbard U; it is the same clock each time, so the groups must not be added up.
void timers(std::initializer_list<std::string_view> labels) {
  for (std::string_view label : labels) print_clock(label);
}

// An empty line, then the heading indented by five blanks.
void heading(std::string_view text) {
  std::string line = "\n     ";
  line += text;
  file_units::write_formatted(io_roles.out_unit, line);
}

}  // namespace

// Reads the module state at the moment of the call, so it belongs after the set-up of the
// functional and the pseudopotentials. okpaw becomes true as soon as one species is PAW; with no
// species table allocated the loop is skipped.
clock_report_settings current_clock_report_settings() {
  clock_report_settings s;
  s.verbose_level = control_flags::verbose_level;
  s.gamma_only = control_flags::gamma_only;
  s.diag_kind = electronic_algorithms::diag_kind;
  s.real_space = run_switches::real_space;
  s.lda_plus_u = ldaU::lda_plus_u;
  s.hybrid = funct::dft_is_hybrid();
  s.okvan = uspp::okvan;
  // Some species is PAW: the set-up's test, made on the species' records themselves.
  if (uspp_param::upf.allocated())
    for (long nt = 1; nt <= uspp_param::upf.extent(1); ++nt) s.okpaw |= uspp_param::upf(nt).is_paw;
  s.lelfield = berry_settings::lelfield;
  return s;
}

void print_clock_pw() { print_clock_pw(current_clock_report_settings()); }

void print_clock_pw(const clock_report_settings& s) {
  const bool verbose = s.verbose_level > 0;
  // Any level above zero adds the detailed clocks, here and in the groups below.
  const bool davidson = s.diag_kind == 0;

  file_units::write_formatted(io_roles.out_unit, "");
  timers({"init_run", "electrons", "update_pot", "forces", "stress"});

  heading("Called by init_run:");
  timers({"wfcinit", "potinit", "realus"});
  if (verbose) timers({"realus:boxes", "realus:spher", "realus:tabp"});

  heading("Called by electrons:");
  timers({"c_bands", "sum_band", "v_of_rho"});
  if (verbose) timers({"v_h", "v_xc", "v_xc_meta"});
  timers({"newd", "PAW_pot", "mix_rho", "vdW_energy", "vdW_ffts", "vdW_v"});

  heading("Called by c_bands:");
  timers({"init_us_2"});
  if (davidson) {
    // The solver's label follows both settings: Davidson gives regterg at Gamma and cegterg
    // otherwise, conjugate gradient gives rcgdiagg or ccgdiagg.
    timers({s.gamma_only ? "regterg" : "cegterg"});
  } else {
    timers({s.gamma_only ? "rcgdiagg" : "ccgdiagg"});
  }
  timers({"wfcrot"});

  heading("Called by sum_band:");
  timers({"sum_band:becsum", "addusdens"});

  heading(davidson ? "Called by *egterg:" : "Called by *cgdiagg:");
  // The real-space clocks replace the h_psi, s_psi and g_psi lines rather than adding to them.
  if (s.real_space) {
    heading("Called by real space routines:");
    timers({"realus", "betapointlist", "addusdens", "calbec_rs", "s_psir", "add_vuspsir",
            "invfft_orbital", "fwfft_orbital", "v_loc_psir"});
  } else {
    timers({"h_psi", "s_psi", "g_psi"});
  }
  if (s.gamma_only) {
    timers({"rdiaghg"});
    if (verbose)
      timers({"regterg:overlap", "regterg:update", "regterg:last", "rdiaghg:choldc",
              "rdiaghg:inversion", "rdiaghg:paragemm"});
  } else {
    timers({"cdiaghg"});
    if (verbose)
      timers({"cegterg:overlap", "cegterg:update", "cegterg:last", "cdiaghg:choldc",
              "cdiaghg:inversion", "cdiaghg:paragemm"});
  }

  heading("Called by h_psi:");
  if (verbose) timers({"h_psi:init", "h_psi:vloc", "h_psi:vnl"});
  timers({"add_vuspsi", "vhpsi", "h_psi_meta", "h_1psi"});

  heading("General routines");
  timers({"calbec", "fft", "ffts", "fftw", "fftc", "fftcw", "interpolate", "davcio"});

  heading("Parallel routines");
  timers({"reduce", "fft_scatter", "ALLTOALL"});

  if (s.lda_plus_u) {
    heading("Hubbard U routines");
    timers({"new_ns", "vhpsi", "force_hub", "stres_hub"});
  }

  // The ultrasoft and PAW exchange groups are nested here, so they appear only with a hybrid
  // functional. Both can be printed in one report, since the two flags are tested separately.
  if (s.hybrid) {
    heading("EXX routines");
    timers({"exx_grid", "exxinit", "vexx", "exxenergy"});
    if (s.okvan) {
      heading("EXX+US  routines");
      timers({"becxx", "addusxx", "newdxx", "qvan_init", "nlxx_pot"});
    }
    if (s.okpaw) {
      heading("EXX+PAW routines");
      timers({"PAW_newdxx", "PAW_xx_nrg", "PAW_keeq"});
    }
  }

  // Needs a PAW species and the verbose level; otherwise PAW shows only through the PAW_pot line
  // under electrons and, for hybrids, the exchange group above.
  if (s.okpaw && verbose) {
    heading("PAW routines");
    timers({"PAW_pot", "PAW_newd", "PAW_int", "PAW_ddot", "PAW_rad_init", "PAW_energy", "PAW_symme",
            "PAW_rho_lm", "PAW_h_pot", "PAW_xc_pot", "PAW_lm2rad", "PAW_rad2lm", "PAW_rad2lm3",
            "PAW_gcxc_v", "PAW_div", "PAW_grad"});
  }

  if (s.lelfield) {
    heading("Electric-field routines");
    timers({"h_epsi_set", "h_epsi_apply", "c_phase_field"});
  }

  plugin_clock();
}

}  // namespace sorvane
