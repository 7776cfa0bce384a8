// The checks of the namelist groups at their boundary values, and the fix-ups of fixval: each
// fatal check stops with its routine, message and code, each notice prints once, and values
// just inside the limits pass.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "input/input_parameters.hpp"
#include "input/read_namelists_module.hpp"
#include "input_test_util.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
namespace ip = sorvane::input_parameters;
namespace rn = sorvane::read_namelists_module;
using input_test::stop_of;

namespace {

// Assigns as to a fixed-width field: the text is padded to the width v already has, so a shorter
// value leaves no remains and the field keeps its size.
void t(std::string& v, std::string_view s) { v = fixed_text(s, v.size()); }

// The defaults of a program, with a lattice given and the initial exchange settings restored.
void baseline(std::string_view prog) {
  // The defaults come first because the assignments below correct what they leave or do not touch.
  rn::control_defaults(prog);
  rn::system_defaults(prog);
  rn::electrons_defaults(prog);
  rn::ions_defaults(prog);
  rn::cell_defaults(prog);
  rn::wannier_defaults(prog);
  rn::wannier_ac_defaults(prog);
  // The default ibrav is -1, which system_checkin refuses; without this line every system case
  // would stop on the lattice before reaching its own check.
  ip::ibrav = 0;
  // The default operations do not write exxdiv_treatment, so a case that selects vcut_ws or yukawa
  // would carry over into the next one unless it is put back here. The same care is taken with the
  // settings that go with it.
  t(ip::exxdiv_treatment, "gygi-baldereschi");
  ip::x_gamma_extrapolation = true;
  ip::yukawa = ip::ecutvcut = 0.0;
}

// One enumerator for each check operation, so a table row can name its check as plain data.
enum class which { control, system, electrons, ions, cell, wannier, wannier_ac };

// prog is passed on because the same value can be accepted, noted or fatal depending on the
// program. There is no default branch, which lets compilers warn when an enumerator has no case.
void run_checkin(which w, std::string_view prog) {
  switch (w) {
    case which::control:
      return rn::control_checkin(prog);
    case which::system:
      return rn::system_checkin(prog);
    case which::electrons:
      return rn::electrons_checkin(prog);
    case which::ions:
      return rn::ions_checkin(prog);
    case which::cell:
      return rn::cell_checkin(prog);
    case which::wannier:
      return rn::wannier_checkin(prog);
    case which::wannier_ac:
      return rn::wannier_ac_checkin(prog);
  }
}

// One row describes one of three outcomes. A routine other than "none" means a fatal stop with
// that message and code; "none" with a message means a notice and a normal return; both left at
// their defaults means the check passes without a notice.
struct check_case {
  which group;
  std::string prog;
  // Called after baseline, so a row states only what differs from the defaults.
  std::function<void()> set;
  std::string routine = "none";  // "none": no fatal stop
  std::string message = "";      // the fatal message, or the notice when routine is "none"
  // Compared only for fatal rows; notices and passes ignore it.
  int code = 0;
};

class NamelistChecks : public testing::Test {
 protected:
  input_test::scratch_dir dir;  // errore writes "CRASH" here
  // With a handler that throws, a fatal stop comes back to stop_of as an exception and the next
  // case can run, instead of the whole test program ending.
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  // An empty handler removes the throwing one, also after a failed test, because TearDown still
  // runs then.
  void TearDown() override { set_fatal_stop_handler({}); }

  // Runs the rows in order, each from a fresh baseline, and compares stop and output with the row.
  // Expectations are non-fatal, so one bad row does not hide those after it.
  void run(const std::vector<check_case>& cases) {
    int n = 0;
    for (const check_case& c : cases) {
      ++n;
      // Must come before set: rows change global variables, and without the reset a bad value from
      // one row would trigger its stop again in the next.
      baseline(c.prog);
      c.set();
      std::string printed;
      input_test::stop s;
      {
        // Lives in its own block so that capturing has ended before the expectations run. The case
        // number gives each capture its own name.
        input_test::capture_unit6 out("unit6_" + std::to_string(n));
        s = stop_of([&] { run_checkin(c.group, c.prog); });
        // Taken while the capture still exists; printed is declared outside the block to outlive
        // it.
        printed = out.text();
      }
      // Adds the row's position, counted from 1, and its program to any failure below, since the
      // row itself has no name.
      SCOPED_TRACE("case " + std::to_string(n) + " (" + c.prog + ")");
      EXPECT_EQ(s.routine, c.routine);
      // The stop's routine has already been compared, so the row's own kind decides what else is
      // checked. For a fatal row the printed text is not looked at.
      if (c.routine != "none") {
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(s.code, c.code);
      } else if (c.message.empty()) {
        // Only the heading of a notice is ruled out; other output does not fail the row.
        EXPECT_EQ(printed.find("Message from routine"), std::string::npos) << printed;
      } else {
        // The notice, exactly once.
        const std::string notice = "\n     " + c.message + "\n";
        // The leading newline, the five blanks and the closing newline are part of the search, so
        // the notice has to fill a line by itself.
        const std::size_t at = printed.find(notice);
        EXPECT_NE(at, std::string::npos) << printed;
        // The second search begins one character after the first hit. If there was no hit, at is
        // npos and at + 1 wraps to 0; the search then finds nothing again, and only the
        // expectation above fails.
        EXPECT_EQ(printed.find(notice, at + 1), std::string::npos) << printed;
      }
    }
  }
};

// The leading blank belongs to the routine name and is compared. The two wannier checks report
// names without one, so their rows spell the name out.
const char* cc = " control_checkin";
const char* sc = " system_checkin";
const char* ec = " electrons_checkin";
const char* ic = " ions_checkin";
const char* lc = " cell_checkin";

}  // namespace

// Rows come in pairs around a limit where there is one: ndr stops at 49 and passes at 50, iprint
// stops at 0 and passes at 1. Names are matched by case and from the first character, so 'SCF' and
// ' scf' are refused, while trailing blanks as in "relax " do no harm.
TEST_F(NamelistChecks, Control) {
  using W = which;
  const W C = W::control;
  // The program changes the outcome in several rows. isave = 0 is the PW default and passes there
  // but stops CP; a negative ekin_conv_thr is only noted in PW but fatal in CP. The row with
  // memory small stops in CP without touching wf_collect, because that is true by default there
  // and false in PW. For ndw, 0 and negative values pass, 1 and 49 stop, and 1000000 stops for its
  // seventh digit.
  std::vector<check_case> cases = {
      {C, "PW", [] {}},
      {C, "CP", [] {}},
      {C, "PW", [] { t(ip::calculation, "SCF"); }, cc, " calculation 'SCF' not allowed ", 1},
      {C, "CP", [] { t(ip::calculation, "relax "); }},
      {C, "PW", [] { t(ip::calculation, " scf"); }, cc, " calculation ' scf' not allowed ", 1},
      {C, "PW", [] { ip::ndr = 49; }, cc, " ndr out of range ", 1},
      {C, "PW", [] { ip::ndr = 50; }},
      {C, "PW", [] { ip::ndw = 49; }, cc, " ndw out of range ", 1},
      {C, "PW", [] { ip::ndw = 1; }, cc, " ndw out of range ", 1},
      {C, "PW", [] { ip::ndw = 0; }},
      {C, "PW", [] { ip::ndw = -1; }},
      {C, "CP", [] { ip::ndw = -100000; }},  // no restart is written
      {C, "CP", [] { ip::ndw = 1000000; }, cc,
       " ndw out of range: a slot number has at most 6 digits ", 1},
      {C, "PW", [] { ip::nstep = -1; }, cc, " nstep out of range ", 1},
      {C, "PW", [] { ip::nstep = 0; }},
      {C, "PW", [] { ip::iprint = 0; }, cc, " iprint out of range ", 1},
      {C, "PW", [] { ip::iprint = 1; }},
      {C, "PW", [] { ip::isave = 5; }, "none", " isave not used in PW "},
      {C, "CP", [] { ip::isave = 0; }, cc, " isave out of range ", 1},
      {C, "CP", [] { ip::isave = 1; }},
      {C, "PW", [] { ip::dt = -1.0e-12; }, cc, " dt out of range ", 1},
      {C, "PW", [] { ip::dt = 0.0; }},
      {C, "PW", [] { ip::max_seconds = -1.0; }, cc, " max_seconds out of range ", 1},
      {C, "PW", [] { ip::ekin_conv_thr = -1.0; }, "none", " ekin_conv_thr not used in PW "},
      {C, "CP", [] { ip::ekin_conv_thr = -1.0; }, cc, " ekin_conv_thr out of range ", 1},
      {C, "CP", [] { ip::ekin_conv_thr = 0.0; }},
      {C, "PW", [] { ip::etot_conv_thr = -1.0; }, cc, " etot_conv_thr out of range ", 1},
      {C, "PW", [] { ip::forc_conv_thr = -1.0; }, cc, " forc_conv_thr out of range ", 1},
      {C, "CP", [] { ip::dipfield = true; }, "none", " dipfield not yet implemented "},
      {C, "PW", [] { ip::dipfield = true; }},
      {C, "CP", [] { ip::lberry = true; }, "none", " lberry not implemented yet "},
      {C, "CP", [] { ip::lcalc_z2 = true; }, "none", " lcalc_z2 incompatible with CP "},
      {C, "CP", [] { ip::gdir = 3; }, "none", " gdir not used "},
      {C, "CP", [] { ip::nppstr = 7; }, "none", " nppstr not used "},
      {C, "PW", [] { ip::gdir = 3; }},
      {C, "PW", [] { t(ip::restart_mode, "reset_counters"); }, "none",
       " restart_mode == reset_counters not implemented in PW "},
      {C, "PW", [] { ip::refg = -0.01; }, cc, " wrong table interval refg ", 1},
      {C, "PW", [] { ip::refg = 0.0; }},
      {C, "CP", [] { t(ip::memory, "small"); }, cc,
       " wf_collect = .true. is not allowed with memory = small ", 1},
      {C, "CP", [] { t(ip::memory, "small"), ip::wf_collect = false; }},
      {C, "PW", [] { t(ip::memory, "small"), ip::wf_collect = true; }},
      {C, "PW", [] { t(ip::memory, "large"); }},
      {C, "PW", [] { t(ip::memory, "medium"); }, cc, " memory 'medium' not allowed ", 1},
      // The first failing test decides.
      {C, "PW", [] { ip::nstep = -1, ip::ndr = 0; }, cc, " ndr out of range ", 1},
  };
  // All of these pass the check, even neb and smd, which fixval refuses later: passing here means
  // only that the name is known. The lambda copies calc because it is called after the loop has
  // ended; the view stays valid as it refers to a string literal.
  for (std::string_view calc : {"scf", "nscf", "relax", "md", "cp", "vc-relax", "vc-md", "vc-cp",
                                "bands", "neb", "smd", "cp-wf", "vc-cp-wf", "cp-wf-nscf"})
    cases.push_back({C, "PW", [calc] { t(ip::calculation, calc); }});
  // Called last, once the generated rows have joined the table; they run after the written ones.
  run(cases);
}

// Besides the limits, these rows pin the codes: ntyp = 11 and nspin = 3 or 5 stop with the value
// itself as code, whereas nspin = 0 or -2 gives 1, so the code stays positive.
TEST_F(NamelistChecks, System) {
  const which S = which::system;
  // The lattice rows need celldm(1) or a once ibrav is not 0; celldm(2) alone does not count. The
  // sic rows climb one step at a time: each adds the setting the previous one stopped on, so their
  // order shows that pairing is tested before nspin and nspin before the magnetization. Two
  // entries are set for starting_magnetization and hubbard_alpha to show that one notice covers
  // the whole array.
  run({
      {S, "PW", [] { ip::ibrav = -1; }, " iosys ", " invalid lattice parameters ( celldm or a )",
       1},
      {S, "PW", [] { ip::ibrav = 2, ip::celldm(1) = 10.2; }},
      {S, "PW", [] { ip::ibrav = 1, ip::a = 5.43; }},
      {S, "PW", [] { ip::ibrav = 1, ip::celldm(2) = 1.0; }, " iosys ",
       " invalid lattice parameters ( celldm or a )", 1},
      {S, "PW", [] { ip::nat = -1; }, sc, " nat less than zero ", 1},
      {S, "PW", [] { ip::ntyp = -1; }, sc, " ntyp less than zero ", 1},
      {S, "PW", [] { ip::ntyp = 10; }},
      {S, "PW", [] { ip::ntyp = 11; }, sc, " ntyp too large, increase NSX ", 11},
      {S, "PW", [] { ip::nspin = 3; }, sc, " nspin out of range ", 3},
      {S, "PW", [] { ip::nspin = 0; }, sc, " nspin out of range ", 1},
      {S, "PW", [] { ip::nspin = -2; }, sc, " nspin out of range ", 1},
      {S, "PW", [] { ip::nspin = 5; }, sc, " nspin out of range ", 5},
      {S, "PW", [] { ip::nspin = 2; }},
      {S, "PW", [] { ip::nspin = 4; }},
      {S, "PW", [] { ip::ecutwfc = -1.0; }, sc, " ecutwfc out of range ", 1},
      {S, "PW", [] { ip::ecutrho = -1.0; }, sc, " ecutrho out of range ", 1},
      {S, "CP", [] { ip::degauss = 0.01; }, "none", " degauss is not used in CP "},
      {S, "PW", [] { ip::degauss = 0.01; }},
      {S, "PW", [] { ip::ecfixed = -1.0; }, sc, " ecfixed out of range ", 1},
      {S, "PW", [] { ip::qcutz = -1.0; }, sc, " qcutz out of range ", 1},
      {S, "PW", [] { ip::q2sigma = -1.0; }, sc, " q2sigma out of range ", 1},
      {S, "PW", [] { ip::q2sigma = 0.0; }},
      {S, "CP", [] { ip::starting_magnetization(1) = 0.5, ip::starting_magnetization(2) = -0.5; },
       "none", " starting_magnetization is not used in CP "},
      {S, "PW", [] { ip::starting_magnetization(1) = 0.5; }},
      {S, "CP", [] { ip::la2f = true; }, "none", " la2F is not used in CP "},
      {S, "CP", [] { ip::hubbard_alpha(3) = 0.1, ip::hubbard_alpha(4) = 0.2; }, "none",
       " Hubbard_alpha is not used in CP "},
      {S, "CP", [] { ip::nosym = true; }, "none", " nosym not implemented in CP "},
      {S, "CP", [] { ip::nosym_evc = true; }, "none", " nosym_evc not implemented in CP "},
      {S, "CP", [] { ip::noinv = true; }, "none", " noinv not implemented in CP "},
      // Self-interaction: with sic active the run needs pairing, two spins and one unpaired
      // electron.
      {S, "CP", [] { t(ip::sic, "sic_pz"), ip::sic_epsilon = 1.5; }, sc,
       " invalid sic_epsilon, greater than 1.", 1},
      {S, "CP", [] { t(ip::sic, "sic_pz"), ip::sic_epsilon = -0.1; }, sc,
       " invalid sic_epsilon, less than 0 ", 1},
      {S, "CP", [] { t(ip::sic, "sic_pz"), ip::sic_alpha = 1.5; }, sc,
       " invalid sic_alpha, greater than 1.", 1},
      {S, "CP", [] { t(ip::sic, "sic_pz"), ip::sic_alpha = -0.1; }, sc,
       " invalid sic_alpha, less than 0 ", 1},
      {S, "CP", [] { t(ip::sic, "sic_pz"); }, sc, " invalid force_pairing with sic activated", 1},
      {S, "CP", [] { t(ip::sic, "sic_pz"), ip::force_pairing = true; }, sc,
       " invalid nspin with sic activated", 1},
      {S, "CP", [] { t(ip::sic, "sic_pz"), ip::force_pairing = true, ip::nspin = 2; }, sc,
       " invalid tot_magnetization_ with sic activated", 1},
      {S, "CP",
       [] {
         // The first three conditions for an active sic, joined by the comma operator so that they
         // read as one step.
         t(ip::sic, "sic_pz"), ip::force_pairing = true, ip::nspin = 2;
         // The last condition, one unpaired electron, together with sic_epsilon and sic_alpha at
         // exactly 1: the upper limits are inclusive, as 1.5 stops and 1.0 passes.
         ip::tot_magnetization = 1.0, ip::sic_epsilon = 1.0, ip::sic_alpha = 1.0;
       }},
      {S, "PW", [] { ip::sic_epsilon = 5.0, ip::nspin = 1; }},  // sic "none": not tested
      {S, "PW", [] { t(ip::exxdiv_treatment, "yukawa"); }, sc, " invalid value for yukawa", 1},
      {S, "PW", [] { t(ip::exxdiv_treatment, "yukawa"), ip::yukawa = 0.1; }},
      {S, "PW", [] { t(ip::exxdiv_treatment, "vcut_ws"); }, sc, " invalid value for ecutvcut", 1},
      {S, "PW", [] { t(ip::exxdiv_treatment, "vcut_ws"), ip::ecutvcut = 1.0; }, sc,
       " x_gamma_extrapolation cannot be used with vcut", 1},
      {S, "PW", [] { t(ip::exxdiv_treatment, "vcut_spherical"); }, sc,
       " x_gamma_extrapolation cannot be used with vcut", 1},
      {S, "PW",
       [] {
         // With vcut_ws the cutoff is tested before the extrapolation, so a missing ecutvcut is
         // reported first. vcut_spherical with ecutvcut still 0 goes straight to the extrapolation
         // stop, so it has no such cutoff test.
         t(ip::exxdiv_treatment, "vcut_ws"), ip::ecutvcut = 1.0;
         // The baseline sets this to true, so it must be switched off explicitly for a truncated
         // potential to pass.
         ip::x_gamma_extrapolation = false;
       }},
  });
}

// Most limits here exclude zero, as for emass, tempw and ion_nstepe, but ion_maxstep = 0 passes
// and only -1 stops.
TEST_F(NamelistChecks, ElectronsIonsCell) {
  const which E = which::electrons, I = which::ions, L = which::cell;
  // Only the first fnosep entry is tested: 0 stops in fnosep(1) and passes in fnosep(2), which
  // fits the default of 1,-1,-1,-1. An nhpcl of 5 or -1 gives a notice and the run goes on, while
  // 4 passes silently.
  run({
      {E, "PW", [] {}},
      {E, "PW", [] { t(ip::electron_dynamics, "cp-bo"); }},
      {E, "PW", [] { t(ip::electron_dynamics, "CP-BO"); }, ec,
       " electron_dynamics 'CP-BO' not allowed ", 1},
      {E, "PW", [] { ip::emass = 0.0; }, ec, " emass less or equal 0 ", 1},
      {E, "PW", [] { ip::emass_cutoff = 0.0; }, ec, " emass_cutoff less or equal 0 ", 1},
      {E, "PW", [] { ip::ortho_eps = 0.0; }, ec, " ortho_eps less or equal 0 ", 1},
      {E, "PW", [] { ip::ortho_max = 0; }, ec, " ortho_max less than 1 ", 1},
      {E, "PW", [] { ip::ortho_max = 1; }},
      {E, "PW", [] { ip::fnosee = -1.0; }, ec, " fnosee less or equal 0 ", 1},
      {E, "PW", [] { ip::ekincw = 0.0; }, ec, " ekincw less or equal 0 ", 1},
      {E, "CP", [] { ip::occupation_constraints = true; }, ec,
       " occupation_constraints not yet implemented ", 1},

      {I, "PW", [] {}},
      {I, "CP", [] { t(ip::ion_dynamics, "langevin-smc"); }},
      {I, "PW", [] { t(ip::ion_dynamics, "BFGS"); }, ic, " ion_dynamics 'BFGS' not allowed ", 1},
      {I, "PW", [] { ip::tempw = 0.0; }, ic, " tempw out of range ", 1},
      {I, "PW", [] { ip::fnosep(1) = 0.0; }, ic, " fnosep out of range ", 1},
      {I, "PW", [] { ip::fnosep(2) = 0.0; }},
      {I, "PW", [] { ip::nhpcl = 5; }, "none", " nhpcl should be less than nhclm"},
      {I, "PW", [] { ip::nhpcl = 4; }},
      {I, "PW", [] { ip::nhpcl = -1; }, "none", " nhpcl out of range "},
      {I, "PW", [] { ip::ion_nstepe = 0; }, ic, " ion_nstepe out of range ", 1},
      {I, "PW", [] { ip::ion_maxstep = 0; }},
      {I, "PW", [] { ip::ion_maxstep = -1; }, ic, " ion_maxstep out of range ", 1},
      // The ionic Gaussian widths of swirl: at most 1e150 bohr (beyond, their squares overflow).
      {I, "CP",
       [] {
         // ntyp has to be set because widths are tested only for the species in use. The expected
         // code, 2, is the index of the offending species.
         ip::ntyp = 2;
         // A finite double, so a test for infinity would not catch it, but its square is beyond
         // the range of about 1.8e308.
         ip::ion_radius(2) = 1e308;
       },
       ic,
       " ion_radius(2) = 1.000e+308 out of range: the Gaussian width must be at most 1e150 bohr",
       2},
      // Not positive: not tested here (the ions set-up stops on it).
      {I, "CP",
       [] {
         // Both species are in use, so the zero and the negative width are really within the
         // tested range and still pass.
         ip::ntyp = 2;
         ip::ion_radius(1) = 0.0;
         ip::ion_radius(2) = -1.0;
       }},
      {I, "CP",
       [] {
         ip::ntyp = 1;
         // The limit itself is accepted: squared it gives 1e300, which a double can hold.
         ip::ion_radius(1) = 1e150;
         ip::ion_radius(2) = -1.0;  // beyond ntyp
       }},
      {I, "PW",
       [] {
         ip::ntyp = 1;
         // The same width that stops CP above. In PW it passes without even a notice, so the width
         // test depends on the program.
         ip::ion_radius(1) = 1e308;  // not used by tarvel
       }},

      {L, "PW", [] {}},
      {L, "PW", [] { t(ip::cell_dynamics, "damp-w"); }},
      {L, "PW", [] { t(ip::cell_dynamics, "damp"); }, lc, " cell_dynamics 'damp' not allowed ", 1},
      {L, "PW", [] { ip::wmass = -1.0; }, lc, " wmass out of range ", 1},
      {L, "CP", [] { ip::cell_factor = 2.0; }, "none", " cell_factor not used in CP "},
      {L, "PW", [] { ip::cell_factor = 2.0; }},
      {L, "PW", [] { ip::cell_nstepe = 0; }, lc, " cell_nstepe out of range ", 1},
  });
}

// Ranges are closed at both ends: calwf passes at 5 and stops at 0 and 6, wfsd passes at 3 and
// stops at 0 and 4, plot_wan_spin passes at 0 and 2 and stops at -1 and 3.
TEST_F(NamelistChecks, WannierGroups) {
  const which W = which::wannier, A = which::wannier_ac;
  // The upper limit of plot_wan_num is not a constant but nwan: with nwan = 4, a value of 4 passes
  // and 5 stops. The wannier_ac check reports itself as wannier_new_checkin, so the expected
  // routine differs from the name of the operation called.
  run({
      {W, "CP", [] {}},
      {W, "CP", [] { ip::calwf = 5; }},
      {W, "CP", [] { ip::calwf = 6; }, "wannier_checkin", " calwf out of range ", 1},
      {W, "CP", [] { ip::calwf = 0; }, "wannier_checkin", " calwf out of range ", 1},
      {W, "CP", [] { ip::wfsd = 3; }},
      {W, "CP", [] { ip::wfsd = 4; }, "wannier_checkin", " wfsd out of range ", 1},
      {W, "CP", [] { ip::wfsd = 0; }, "wannier_checkin", " wfsd out of range ", 1},
      {A, "PW", [] {}},
      {A, "PW", [] { ip::nwan = 50; }},
      {A, "PW", [] { ip::nwan = 51; }, "wannier_new_checkin", " nwan out of range ", 1},
      {A, "PW", [] { ip::nwan = 4, ip::plot_wan_num = 4; }},
      {A, "PW", [] { ip::nwan = 4, ip::plot_wan_num = 5; }, "wannier_new_checkin",
       " plot_wan_num out of range ", 1},
      {A, "PW", [] { ip::plot_wan_num = -1; }, "wannier_new_checkin", " plot_wan_num out of range ",
       1},
      {A, "PW", [] { ip::plot_wan_spin = 0; }},
      {A, "PW", [] { ip::plot_wan_spin = 2; }},
      {A, "PW", [] { ip::plot_wan_spin = -1; }, "wannier_new_checkin",
       " plot_wan_spin out of range ", 1},
      {A, "PW", [] { ip::plot_wan_spin = 3; }, "wannier_new_checkin",
       " plot_wan_spin out of range ", 1},
  });
}

// What fixval leaves in the dynamics, the occupations and the starting guesses.
TEST_F(NamelistChecks, Fixval) {
  // One calculation for one program. An empty restart keeps the restart_mode that baseline has
  // set.
  struct fix_case {
    std::string prog, calc, restart = "";
    // ion, cell, electron dynamics, occupations, startingwfc, startingpot; "fatal" for a stop
    std::vector<std::string> expect;
  };
  // A marker, not a result: with one element it can never equal a row of six values.
  const std::vector<std::string> fatal = {"fatal"};
  // Each row starts from the same baseline, so differences come from program, calculation and
  // restart alone. In PW a restart turns the scf guesses from atomic+random and atomic into file
  // and file, while nscf takes the potential from file without a restart. In CP startingwfc is
  // random although its default restart_mode is restart. The cell moves by itself only in PW
  // vc-relax and in the CP vc- calculations.
  const std::vector<fix_case> cases = {
      {"PW", "scf", "", {"none", "none", "none", "fixed", "atomic+random", "atomic"}},
      {"PW", "scf", "restart", {"none", "none", "none", "fixed", "file", "file"}},
      {"PW", "nscf", "", {"none", "none", "none", "fixed", "atomic+random", "file"}},
      {"PW", "bands", "restart", {"none", "none", "none", "fixed", "atomic+random", "file"}},
      {"PW", "relax", "", {"bfgs", "none", "none", "fixed", "atomic+random", "atomic"}},
      {"PW", "md", "", {"verlet", "none", "none", "fixed", "atomic+random", "atomic"}},
      {"PW", "cp", "", {"verlet", "none", "none", "fixed", "atomic+random", "atomic"}},
      {"PW", "vc-relax", "", {"bfgs", "bfgs", "none", "fixed", "atomic+random", "atomic"}},
      {"PW", "vc-md", "", {"beeman", "none", "none", "fixed", "atomic+random", "atomic"}},
      {"PW", "vc-cp", "", {"beeman", "none", "none", "fixed", "atomic+random", "atomic"}},
      {"PW", "vc-cp-wf", "", fatal},
      {"PW", "cp-wf", "", fatal},
      {"PW", "cp-wf-nscf", "", fatal},
      {"PW", "neb", "", fatal},
      {"PW", "smd", "", fatal},
      {"CP", "scf", "", {"none", "none", "damp", "fixed", "random", ""}},
      {"CP", "nscf", "", {"none", "none", "damp", "bogus", "random", ""}},
      {"CP", "bands", "", {"none", "none", "damp", "bogus", "random", ""}},
      {"CP", "relax", "", {"damp", "none", "damp", "fixed", "random", ""}},
      {"CP", "md", "", {"verlet", "none", "verlet", "fixed", "random", ""}},
      {"CP", "cp", "", {"verlet", "none", "verlet", "fixed", "random", ""}},
      {"CP", "vc-relax", "", {"damp", "damp-pr", "damp", "fixed", "random", ""}},
      {"CP", "vc-md", "", {"verlet", "pr", "verlet", "fixed", "random", ""}},
      {"CP", "vc-cp", "", {"verlet", "pr", "verlet", "fixed", "random", ""}},
      {"CP", "vc-cp-wf", "", {"verlet", "pr", "verlet", "fixed", "random", ""}},
      {"CP", "cp-wf", "", {"damp", "none", "damp", "fixed", "random", ""}},
      {"CP", "cp-wf-nscf", "", {"damp", "none", "damp", "fixed", "random", ""}},
      {"CP", "neb", "", fatal},
      {"CP", "smd", "", fatal},
  };
  for (const fix_case& c : cases) {
    SCOPED_TRACE(c.prog + " " + c.calc);
    // fixval rewrites the variables compared below, so without a new baseline a row could pass on
    // the results of the one before.
    baseline(c.prog);
    // A known starting value makes the effect visible: it stays fixed in most rows and turns into
    // bogus for nscf and bands in CP.
    ip::occupations = fixed_text("fixed", 80);
    t(ip::calculation, c.calc);
    if (!c.restart.empty()) t(ip::restart_mode, c.restart);
    // Called directly, without the checks before it, so the result shows fixval's own work. The
    // fixture's handler turns its fatal stop into a value that can be compared.
    const input_test::stop s = stop_of([&] { rn::fixval(c.prog); });
    if (c.expect == fatal) {
      EXPECT_EQ(s.routine, " fixval");
      EXPECT_EQ(s.message, " calculation " + c.calc + " not implemented ");
      EXPECT_EQ(s.code, 1);
      // After a stop the row holds no values to compare, and expect has a single element, so the
      // loop below must not be reached.
      continue;
    }
    EXPECT_EQ(s.routine, "none");
    // The order has to match the columns of expect, since the two are paired by index only.
    const std::string* got[] = {&ip::ion_dynamics, &ip::cell_dynamics, &ip::electron_dynamics,
                                &ip::occupations,  &ip::startingwfc,   &ip::startingpot};
    // Expected values are padded to 80, so the width of each field is checked with its text; the
    // empty startingpot of the CP rows stands for 80 blanks.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(*got[i], fixed_text(c.expect[i], 80)) << i;
  }
}
