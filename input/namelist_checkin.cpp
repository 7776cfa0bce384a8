// The checks of the namelist groups: fatal through errore, notices through infomsg, in the
// order of each group's list; the first fatal failure ends the run.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "input/read_namelists_module.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::read_namelists_module {

namespace ip = input_parameters;

namespace {

// Input texts are blank-padded, so trailing blanks are dropped before the comparison: "scf"
// followed by 77 blanks matches "scf". Nothing else is normalised here: a leading blank or another
// case, such as "SCF", fails the test.
bool is_one_of(const std::string& text, std::initializer_list<std::string_view> words) {
  const std::string_view t = trim_trailing(text);
  return std::find(words.begin(), words.end(), t) != words.end();
}
std::string trimmed(const std::string& s) { return std::string(trim_trailing(s)); }
// Only the first two characters count, and substr accepts a shorter text without throwing. For a
// prog that starts with neither "CP" nor "PW" both tests are false, so the checks tied to one
// program are skipped.
bool is_cp(std::string_view prog) { return prog.substr(0, 2) == "CP"; }
bool is_pw(std::string_view prog) { return prog.substr(0, 2) == "PW"; }

// The comparison is exact because v stands for the value an untouched element holds, not for a
// physical quantity. One differing element is enough, and a NaN differs from every v.
template <class A>
bool any_differs(const A& a, double v) {
  return std::any_of(a.begin(), a.end(), [v](double x) { return x != v; });
}

}  // namespace

// read_namelists calls this after the broadcast of the control group and before fixval, so every
// process judges the same values and calculation is still as the input gave it. A notice changes
// no variable; the run goes on with the value as read.
void control_checkin(std::string_view prog) {
  const char* r = " control_checkin";
  const bool pw = is_pw(prog), cp = is_cp(prog);
  // Passing this list does not mean that a calculation can run: "neb" and "smd" are accepted here,
  // but fixval has no branch for them and stops with "not implemented".
  if (!is_one_of(ip::calculation, {"scf", "nscf", "relax", "md", "cp", "vc-relax", "vc-md", "vc-cp",
                                   "bands", "neb", "smd", "cp-wf", "vc-cp-wf", "cp-wf-nscf"}))
    errore(r, " calculation '" + trimmed(ip::calculation) + "' not allowed ", 1);
  if (ip::ndr < 50) errore(r, " ndr out of range ", 1);
  // Unlike ndr, which must be at least 50, ndw may be zero or negative. Only 1 to 49 is refused:
  // ndw = -1 passes, ndw = 49 stops the run, ndw = 50 passes.
  if (ip::ndw > 0 && ip::ndw < 50) errore(r, " ndw out of range ", 1);
  // A slot is named by its number in at most six characters ("prefix_N.save"); larger numbers
  // would all share one name. A negative ndw writes no restart.
  if (cp && (ip::ndr > 999999 || ip::ndw > 999999))
    errore(r,
           ip::ndr > 999999 ? " ndr out of range: a slot number has at most 6 digits "
                            : " ndw out of range: a slot number has at most 6 digits ",
           1);
  if (ip::nstep < 0) errore(r, " nstep out of range ", 1);
  if (ip::iprint < 1) errore(r, " iprint out of range ", 1);
  // The same variable has two rules. PW merely reports a positive isave, while CP needs at least
  // 1, so isave = 0 is silent in PW and fatal in CP.
  if (pw && ip::isave > 0) infomsg(r, " isave not used in PW ");
  if (cp && ip::isave < 1) errore(r, " isave out of range ", 1);
  if (ip::dt < 0.0) errore(r, " dt out of range ", 1);
  if (ip::max_seconds < 0.0) errore(r, " max_seconds out of range ", 1);
  // A negative threshold matters only where it is used: CP stops, PW prints a notice and
  // continues. The two thresholds after it are fatal for both programs.
  if (ip::ekin_conv_thr < 0.0) {
    if (pw) infomsg(r, " ekin_conv_thr not used in PW ");
    if (cp) errore(r, " ekin_conv_thr out of range ", 1);
  }
  if (ip::etot_conv_thr < 0.0) errore(r, " etot_conv_thr out of range ", 1);
  if (ip::forc_conv_thr < 0.0) errore(r, " forc_conv_thr out of range ", 1);
  // Settings that CP does not act on. They are reported and left as they are, so an input shared
  // with PW still runs.
  if (cp) {
    if (ip::dipfield) infomsg(r, " dipfield not yet implemented ");
    if (ip::lberry) infomsg(r, " lberry not implemented yet ");
    if (ip::lcalc_z2) infomsg(r, " lcalc_z2 incompatible with CP ");
    if (ip::gdir != 0) infomsg(r, " gdir not used ");
    if (ip::nppstr != 0) infomsg(r, " nppstr not used ");
  }
  if (pw && trim_trailing(ip::restart_mode) == "reset_counters")
    infomsg(r, " restart_mode == reset_counters not implemented in PW ");
  if (ip::refg < 0.0) errore(r, " wrong table interval refg ", 1);
  // The conflict exists for CP alone and is tested before the word itself is checked below; an
  // unknown memory word fails the comparison here and is caught there.
  if (cp && trim_trailing(ip::memory) == "small" && ip::wf_collect)
    errore(r, " wf_collect = .true. is not allowed with memory = small ", 1);
  if (!is_one_of(ip::memory, {"small", "default", "large"}))
    errore(r, " memory '" + trimmed(ip::memory) + "' not allowed ", 1);
}

// Needs the control group already read, and runs before the electrons, ions and cell groups are.
// The species limit set here on ntyp is the one ions_checkin relies on when it walks the species.
void system_checkin(std::string_view prog) {
  const char* r = " system_checkin";
  const bool cp = is_cp(prog);
  // A lattice chosen by a nonzero ibrav needs its length from celldm(1) or from a; either is
  // enough, and the run stops only when both are exactly zero. With ibrav = 0 neither is asked for
  // here.
  if (ip::ibrav != 0 && ip::celldm(1) == 0.0 && ip::a == 0.0)
    errore(" iosys ", " invalid lattice parameters ( celldm or a )", 1);
  if (ip::nat < 0) errore(r, " nat less than zero ", 1);
  if (ip::ntyp < 0) errore(r, " ntyp less than zero ", 1);
  // nsx is the highest species index. The error code is ntyp itself, so the report carries the
  // number of species asked for.
  if (ip::ntyp > ip::nsx) errore(r, " ntyp too large, increase NSX ", ip::ntyp);
  // The code passed on is the offending value, raised to at least 1: nspin = 3 gives 3, while
  // nspin = 0 or -2 gives 1.
  if (ip::nspin != 1 && ip::nspin != 2 && ip::nspin != 4)
    errore(r, " nspin out of range ", std::max(ip::nspin, 1));
  if (ip::ecutwfc < 0.0) errore(r, " ecutwfc out of range ", 1);
  if (ip::ecutrho < 0.0) errore(r, " ecutrho out of range ", 1);
  if (cp && ip::degauss != 0.0) infomsg(r, " degauss is not used in CP ");
  if (ip::ecfixed < 0.0) errore(r, " ecfixed out of range ", 1);
  if (ip::qcutz < 0.0) errore(r, " qcutz out of range ", 1);
  if (ip::q2sigma < 0.0) errore(r, " q2sigma out of range ", 1);
  if (cp) {
    // Here -20 is what counts as "not given", so an input that sets one element to 0.0 brings the
    // notice. For Hubbard_alpha below, 0.0 plays that part.
    if (any_differs(ip::starting_magnetization, -20.0))
      infomsg(r, " starting_magnetization is not used in CP ");
    if (ip::la2f) infomsg(r, " la2F is not used in CP ");
    if (any_differs(ip::hubbard_alpha, 0.0)) infomsg(r, " Hubbard_alpha is not used in CP ");
    if (ip::nosym) infomsg(r, " nosym not implemented in CP ");
    if (ip::nosym_evc) infomsg(r, " nosym_evc not implemented in CP ");
    if (ip::noinv) infomsg(r, " noinv not implemented in CP ");
  }
  // Any word other than "none" switches these demands on, a blank one included. Both sic factors
  // may take the end values 0 and 1, and the correction is accepted only together with
  // force_pairing, two spin components and a total magnetization of exactly 1.
  if (trim_trailing(ip::sic) != "none") {
    if (ip::sic_epsilon > 1.0) errore(r, " invalid sic_epsilon, greater than 1.", 1);
    if (ip::sic_epsilon < 0.0) errore(r, " invalid sic_epsilon, less than 0 ", 1);
    if (ip::sic_alpha > 1.0) errore(r, " invalid sic_alpha, greater than 1.", 1);
    if (ip::sic_alpha < 0.0) errore(r, " invalid sic_alpha, less than 0 ", 1);
    if (!ip::force_pairing) errore(r, " invalid force_pairing with sic activated", 1);
    if (ip::nspin != 2) errore(r, " invalid nspin with sic activated", 1);
    if (ip::tot_magnetization != 1.0)
      errore(r, " invalid tot_magnetization_ with sic activated", 1);
  }
  const std::string_view exxdiv = trim_trailing(ip::exxdiv_treatment);
  // yukawa and ecutvcut are judged only when the chosen treatment uses them, and there zero is
  // refused as well as a negative value. With another treatment an unset parameter does no harm.
  if (exxdiv == "yukawa" && ip::yukawa <= 0.0) errore(r, " invalid value for yukawa", 1);
  if (exxdiv == "vcut_ws" && ip::ecutvcut <= 0.0) errore(r, " invalid value for ecutvcut", 1);
  if (ip::x_gamma_extrapolation && (exxdiv == "vcut_ws" || exxdiv == "vcut_spherical"))
    errore(r, " x_gamma_extrapolation cannot be used with vcut", 1);
}

// The rules are the same for both programs, hence the unnamed argument. By now fixval has set
// electron_dynamics from calculation and the electrons group may have replaced it, so the word
// checked is the final one.
void electrons_checkin(std::string_view) {
  const char* r = " electrons_checkin";
  if (!is_one_of(ip::electron_dynamics, {"default", "sd", "cg", "damp", "verlet", "none", "cp-bo"}))
    errore(r, " electron_dynamics '" + trimmed(ip::electron_dynamics) + "' not allowed ", 1);
  // These limits are strict: zero is refused, whereas the cutoffs in system_checkin accept it.
  if (ip::emass <= 0.0) errore(r, " emass less or equal 0 ", 1);
  if (ip::emass_cutoff <= 0.0) errore(r, " emass_cutoff less or equal 0 ", 1);
  if (ip::ortho_eps <= 0.0) errore(r, " ortho_eps less or equal 0 ", 1);
  if (ip::ortho_max < 1) errore(r, " ortho_max less than 1 ", 1);
  if (ip::fnosee <= 0.0) errore(r, " fnosee less or equal 0 ", 1);
  if (ip::ekincw <= 0.0) errore(r, " ekincw less or equal 0 ", 1);
  if (ip::occupation_constraints) errore(r, " occupation_constraints not yet implemented ", 1);
}

// Called even when the ions group was not read, as for "scf"; the defaults and the choices of
// fixval are then what must pass.
void ions_checkin(std::string_view prog) {
  const char* r = " ions_checkin";
  if (!is_one_of(ip::ion_dynamics, {"none", "sd", "cg", "langevin", "damp", "verlet", "bfgs",
                                    "beeman", "langevin-smc"}))
    errore(r, " ion_dynamics '" + trimmed(ip::ion_dynamics) + "' not allowed ", 1);
  if (ip::tempw <= 0.0) errore(r, " tempw out of range ", 1);
  if (ip::fnosep(1) <= 0.0) errore(r, " fnosep out of range ", 1);
  if (ip::nhpcl > ip::nhclm) infomsg(r, " nhpcl should be less than nhclm");
  if (ip::nhpcl < 0) infomsg(r, " nhpcl out of range ");
  if (ip::ion_nstepe <= 0) errore(r, " ion_nstepe out of range ", 1);
  if (ip::ion_maxstep < 0) errore(r, " ion_maxstep out of range ", 1);
  // The Gaussian width of each species' ionic charge: squared in the pseudo-charge and Ewald
  // terms, so beyond 1e150 bohr those overflow. A width that is not positive is stopped by the
  // ions set-up.
  if (is_cp(prog))
    for (int is = 1; is <= ip::ntyp && is <= ip::nsx; ++is) {
      const double w = ip::ion_radius(is);
      // The limit itself is allowed. An infinite width is larger and stops here too.
      if (w > 1e150) {
        char value[32];
        // The exponent form keeps the number short: 2e150 prints as "2.000e+150", while
        // std::to_string would write out all of its more than 150 digits.
        std::snprintf(value, sizeof value, "%.3e", w);
        errore(r,
               " ion_radius(" + std::to_string(is) + ") = " + value +
                   " out of range: the Gaussian width must be at most 1e150 bohr",
               is);
      }
    }
}

// Like ions_checkin, this also runs for a fixed cell, on the defaults. wmass may be zero; only a
// negative mass is refused.
void cell_checkin(std::string_view prog) {
  const char* r = " cell_checkin";
  if (!is_one_of(ip::cell_dynamics, {"sd", "pr", "none", "w", "damp-pr", "damp-w", "bfgs"}))
    errore(r, " cell_dynamics '" + trimmed(ip::cell_dynamics) + "' not allowed ", 1);
  if (ip::wmass < 0.0) errore(r, " wmass out of range ", 1);
  if (is_cp(prog) && ip::cell_factor != 0.0) infomsg(r, " cell_factor not used in CP ");
  if (ip::cell_nstepe <= 0) errore(r, " cell_nstepe out of range ", 1);
}

// Both selectors are inclusive ranges, 1 to 5 and 1 to 3. Their defaults must lie inside them,
// because the check follows even when the wannier group is not read.
void wannier_checkin(std::string_view) {
  if (ip::calwf < 1 || ip::calwf > 5) errore("wannier_checkin", " calwf out of range ", 1);
  if (ip::wfsd < 1 || ip::wfsd > 3) errore("wannier_checkin", " wfsd out of range ", 1);
}

void wannier_ac_checkin(std::string_view) {
  const char* r = "wannier_new_checkin";
  if (ip::nwan > ip::natx) errore(r, " nwan out of range ", 1);
  // nwan is bounded first because it is the upper limit here: nwan = 4 allows 0 to 4. A negative
  // nwan leaves no valid plot_wan_num, since each value is then either below 0 or above nwan.
  if (ip::plot_wan_num < 0 || ip::plot_wan_num > ip::nwan)
    errore(r, " plot_wan_num out of range ", 1);
  if (ip::plot_wan_spin < 0 || ip::plot_wan_spin > 2) errore(r, " plot_wan_spin out of range ", 1);
}

}  // namespace sorvane::read_namelists_module
