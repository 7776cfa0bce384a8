/*
 * Writes the run's messages to unit 6 through Fortran-style format strings, taking much of what it
 * prints from the shared input state. The parameter reports therefore belong after
 * read_input_and_bcast, which fills and checks that state. Only
 * calculate_and_write_homo_lumo_to_stdout does more than write: it converts the loaded levels from
 * Ry to eV, hands two of them back and sets the shared ef, so it has to run before ef is used. No
 * function here tests which process it is on.
 */
#include "xray/absorbix_reports.hpp"

#include <cmath>
#include <string>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "runtime/environment.hpp"
#include "runtime/text_helpers.hpp"
#include "xray/absorbix_input.hpp"

namespace sorvane::absorbix {

namespace {

constexpr int out = 6;
const std::string dashes73(73, '-');

// The text goes in as data and not as part of the format, so quotes, slashes and parentheses in it
// are printed, not interpreted. It must not be built from a null pointer.
void line(const char* format, const std::string& text) { edit::writef(out, format, text); }

}  // namespace

void banner_absorbix() {
  edit::writef(out, "(/,5x,a)", dashes73);
  // Each doubled backslash prints as one, so the printed rows are narrower than they look here.
  const char* art[6] = {
      "                        _    _                    _     _",
      "                       / \\  | |__  ___  ___  _ __| |__ (_)__  __",
      "                      / _ \\ | '_ \\/ __|/ _ \\| '__| '_ \\| |\\ \\/ /",
      "                     / ___ \\| |_) \\__ ( (_) | |  | |_) | | )  (",
      "                    /_/   \\_\\_.__/|___/\\___/|_|  |_.__/|_|/_/\\_\\",
      "                    ",
  };
  for (const char* l : art) line("(a)", l);
  line("(5x,a)", "In publications arising from the use of Absorbix, please cite:");
  const auto& c = environment::suite_citation;
  edit::writef(out, "(6x,a)", std::string(c.reference));
  edit::writef(out, "(8x,a)", std::string(c.web_address));
  line("(6x,a)", "The publications of the methods behind the absorption spectra");
  edit::writef(out, "(8x,a)", std::string(c.citation_page));
}

void write_sym_param_to_stdout() {
  // The type is taken from xang_mom because read_input_and_bcast has already reduced calculation
  // to "xanes", which no longer tells the two apart.
  edit::writef(out, "(5x,a,a,/)", std::string("calculation: "),
               std::string(xang_mom == 2 ? "xanes_qyadrupole" : "xanes_dipole"));
  edit::writef(out, "(5x,a,3(f10.6,1x),/)",
               std::string(xcoordcrys ? "xepsilon  [crystallographic coordinates]: "
                                      : "xepsilon  [cartesian coordinates]: "),
               xepsilon);
  if (xang_mom == 2)
    edit::writef(out, "(5x,a,3(f10.6,1x),/)",
                 std::string(xcoordcrys ? "xkvec  [crystallographic coordinates]: "
                                        : "xkvec [cartesian coordinates]: "),
                 xkvec);
  if (!xonly_plot) {
    line("(5x,a)", "xonly_plot: FALSE");
    line("(8x,a,/)", "=> complete calculation: Lanczos + spectrum plot");
    edit::writef(out, "(5x,a,a20)", std::string("filecore (core-wavefunction file): "),
                 fixed_text(filecore, 256));
  } else {
    line("(5x,a)", "xonly_plot: TRUE");
    line("(8x,a)", "=> only the spectrum plot");
  }
  edit::writef(out, "()");
  line("(5x,a)", "main plot parameters:");
  line("(8x,a)", cut_occ_states ? "cut_occ_states: TRUE" : "cut_occ_states: FALSE");
  edit::writef(out, "(8x,a,a8)", std::string("gamma_mode:  "), fixed_text(gamma_mode, 256));
  // Blanks must go before the comparison; a mode that matches none of the three names gets no
  // detail line.
  const std::string g = adjusted(gamma_mode);
  if (g == "constant") {
    edit::writef(out, "(8x,a,f5.2)", std::string("-> using xgamma [eV]: "), xgamma);
  } else if (g == "file") {
    edit::writef(out, "(8x,a,a50)", std::string("-> using gamma_file: "),
                 fixed_text(gamma_file, 256));
  } else if (g == "variable") {
    // The pairs are (energy, broadening). With (5, 0.5) and (15, 1.5) the text describes 0.5 eV up
    // to 5 eV, a straight line through 1.0 at 10 eV, and 1.5 from 15 eV on.
    edit::writef(out, "(8x,a,f5.2,a1,f5.2,a)", std::string("-> first, constant up to point ("),
                 gamma_energy(1), std::string(","), gamma_value(1), std::string(") [eV]"));
    edit::writef(out, "(8x,a,f5.2,a1,f5.2,a)", std::string("-> then, linear up to point ("),
                 gamma_energy(2), std::string(","), gamma_value(2), std::string(") [eV]"));
    line("(8x,a)", "-> finally, constant up to xemax");
  }
  edit::writef(out, "(8x,a,f6.2)", std::string("xemin [eV]: "), xemin);
  edit::writef(out, "(8x,a,f6.2)", std::string("xemax [eV]: "), xemax);
  edit::writef(out, "(8x,a,i4)", std::string("xnepoint: "), xnepoint);
  // With xe0 not given, a plot-only run takes the Fermi level from x_save_file and a full run from
  // the saved ground state. Only the text is chosen here; xe0 keeps its marker value.
  if (xe0_is_default()) {
    line("(8x,a,/)", "energy zero automatically set to the Fermi level");
    if (xonly_plot)
      line("(5x,a)", "Fermi level read in x_save_file");
    else
      edit::writef(out, "(5x,3a)", std::string("Fermi level determined from SCF save directory ("),
                   std::string(trim_trailing(prefix)) + ".save", std::string(")"));
    line("(5x,a)", "NB: For an insulator (SCF calculated with occupations=\"fixed\")");
    line("(5x,a)", "    the Fermi level will be placed at the position of HOMO");
  } else {
    edit::writef(out, "(8x,a,f10.6,3a)", std::string("xe0 [eV]: "), xe0,
                 std::string(" (energy zero read in "), std::string("input file"),
                 std::string(")"));
  }
  edit::writef(out, "()");
  line("(5x,a)", "WARNING: variable ef_r is obsolete");
  if (show_status) write_status_of_the_code();
}

void write_status_of_the_code() {
  // A null entry stands for a rule of dashes.
  const char* lines[] = {
      nullptr,
      "                      STATUS OF THE CODE ",
      nullptr,
      "Working features",
      "----------------",
      "- XANES works both in the electric-dipole and -quadrupole approximation,",
      "- Spin polarized works",
      "- DFT+U implemented, validated",
      "- Ultrasoft pseudo works",
      "- Cut occupied states working, improved",
      "- Terminator working",
      "- Multiprojectors TM+USPP working",
      "- New save file format, with version numbering",
      "- Time limit implemented, with restart, seems to work",
      "- DFT+U tested ONLY for non ortho wfc, but implemented",
      "",
      "TO DO",
      "-----",
      "- L2,3 edges",
      "- Generalization to all edges",
      "- XMCD",
      "- IXS",
      "- EELS",
      "- REXS",
      "- Bethe-Salpeter",
      "- RXES",
  };
  // The null test has to come before the conversion, because building a std::string from a null
  // pointer is undefined.
  for (const char* l : lines) line("(5x,a)", l ? std::string(l) : dashes73);
}

void calculate_and_write_homo_lumo_to_stdout(const loaded_levels& levels, double& ehomo,
                                             double& elumo) {
  // Converted whether or not the levels exist, so a caller must apply its own test before using
  // what comes back.
  ehomo = levels.ehomo * rytoev;
  elumo = levels.elumo * rytoev;
  // A level of 1e6 eV or more in size counts as absent. The test follows the conversion, so in Ry
  // the limit is about 73,500; an ehomo of 0.5 Ry is 6.80 eV and counts as present.
  const bool homo = std::abs(ehomo) < 1.0e6, lumo = std::abs(elumo) < 1.0e6;
  edit::writef(out, frame_top);
  line("(5x,a)", "                      Getting the Fermi energy ");
  edit::writef(out, frame_bottom);
  if (levels.lsda) {
    edit::writef(out, "(5x,a,a)", std::string("From SCF save directory"),
                 std::string(" (spin polarized work):"));
    if (homo) {
      edit::writef(out, "(8x,a,f9.4,a)", std::string("ehomo [eV]: "), ehomo,
                   std::string(" (highest occupied level:max of up and down)"));
      // The highest occupied level takes precedence over levels.ef and the two spin Fermi
      // energies, which are not looked at in this branch.
      ef = ehomo;
      if (lumo)
        edit::writef(out, "(8x,a,f9.4,a)", std::string("elumo [eV]: "), elumo,
                     std::string(" (lowest occupied level:min of up and down)"));
      else
        line("(8x,a)", "No LUMO values in SCF calculation");
    } else if (std::abs(static_cast<float>(levels.ef)) > 1.0e-4f) {
      // Reached without a HOMO. A levels.ef within 1e-4 Ry of zero, about 0.0014 eV, is treated as
      // not set, and the two spin channels then supply the value.
      ef = levels.ef * rytoev;
    } else {
      edit::writef(out, "(8x,a,f9.4)", std::string("ef_up [eV]: "), levels.ef_up * rytoev);
      edit::writef(out, "(8x,a,f9.4)", std::string("ef_dw [eV]: "), levels.ef_dw * rytoev);
      // With ef_up = 0.40 and ef_dw = 0.45 Ry this gives 0.45 x 13.6057, about 6.12 eV.
      ef = std::max(levels.ef_up, levels.ef_dw) * rytoev;
      line("(8x,a)", "-> ef set to the max of ef_up and ef_dw ");
    }
    edit::writef(out, "(8x,a,f9.4)", std::string("ef    [eV]: "), ef);
  } else {
    line("(5x,a)", "From SCF save directory:");
    // Set first, so that the loaded Fermi energy stands when there is no HOMO; otherwise ehomo
    // replaces it below.
    ef = levels.ef * rytoev;
    if (homo) {
      edit::writef(out, "(8x,a,f9.4,a)", std::string("ehomo [eV]: "), ehomo,
                   std::string(" (highest occupied level)"));
      ef = ehomo;
      if (lumo)
        edit::writef(out, "(8x,a,f9.4,a)", std::string("elumo [eV]: "), elumo,
                     std::string(" (lowest occupied level)"));
      else
        line("(8x,a)", "No LUMO value in SCF calculation");
    }
    edit::writef(out, "(8x,a,f9.4)", std::string("ef    [eV]: "), ef);
  }
  line("(/,5x,a)", "-> ef (in eV) will be written in x_save_file");
  edit::writef(out, frame_top);
  line("(5x,a)", "                      Energy zero of the spectrum ");
  edit::writef(out, frame_bottom);
  if (xe0_is_default())
    line("(5x,a)", "-> ef will be used as energy zero of the spectrum");
  else
    edit::writef(out, "(5x,a,/,7x,3a)",
                 std::string("-> ef will NOT be used as energy zero of the spectrum"),
                 std::string("(because xe0 read in "), std::string("input file"), std::string(")"));
}

void write_calculation_type(int xang_mom_in, const std::array<int, 2>& nl) {
  edit::writef(out, frame_top);
  line("(5x,a)", "                     Starting XANES calculation");
  // nl[1] is the l of the core state. For l = 0 xang_mom_in decides between the two texts; for l =
  // 1 the dipole text is fixed, because check_input stops a quadrupole run on the L2 and L3 edges.
  if (nl[1] == 0) {
    line("(5x,a)", xang_mom_in == 1 ? "                in the electric dipole approximation"
                                    : "              in the electric quadrupole approximation");
    edit::writef(out,
                 "(5x,'-------------------------------------------------------------------------',"
                 "           /)");
  } else if (nl[1] == 1) {
    line("(5x,a)", "                in the electric dipole approximation");
  }
  // The repeat count 7 matches the seven strings that follow, each ending its own line; the rule
  // of 62 dashes has the length of the title above it.
  edit::writef(out, "(7(5x,a,/))",
               std::string("Method of calculation based on the Lanczos recursion algorithm"),
               std::string(62, '-'),
               std::string("   - STEP 1: Construction of a kpoint-dependent Lanczos basis,"),
               std::string("     in which the Hamiltonian is tridiagonal (each 'iter' "),
               std::string("     corresponds to the calculation of one more Lanczos vector)"),
               std::string("   - STEP 2: Calculation of the cross-section as a continued fraction"),
               std::string("     averaged over the k-points."));
  edit::writef(out, "()");
  edit::writef(out, "(5x,\"... Begin STEP 1 ...\",/)");
}

// The window and the broadening come from the shared state, while cut and core_energy are the
// caller's; core_energy is printed as received, so it must already be in eV.
void write_report_cut_occ_states(bool cut, double core_energy) {
  line("(8x,a)", cut ? "the occupied states are elimintate from the spectrum"
                     : "the occupied states are NOT eliminated from the spectrum");
  edit::writef(out, "(8x,a,f6.2)", std::string("xemin [eV]: "), xemin);
  edit::writef(out, "(8x,a,f6.2)", std::string("xemax [eV]: "), xemax);
  edit::writef(out, "(8x,a,i4)", std::string("xnepoint: "), xnepoint);
  const std::string g = adjusted(gamma_mode);
  if (g == "constant") {
    edit::writef(out, "(8x,a,f8.3)", std::string("constant broadening parameter [eV]: "), xgamma);
  } else {
    line("(8x,a)", "energy-dependent broadening parameter:");
    if (g == "file") {
      edit::writef(out, "(8x,a,a30)", std::string(" -> using gamma_file: "),
                   fixed_text(gamma_file, 256));
    } else if (g == "variable") {
      edit::writef(out, "(8x,a,f5.2,a1,f5.2,a)", std::string(" -> first, constant up to point ("),
                   gamma_energy(1), std::string(","), gamma_value(1), std::string(") [eV]"));
      edit::writef(out, "(8x,a,f5.2,a1,f5.2,a)", std::string(" -> then, linear up to point ("),
                   gamma_energy(2), std::string(","), gamma_value(2), std::string(") [eV]"));
      line("(8x,a)", " -> finally, constant up to xemax");
    }
  }
  // g11.4 keeps four significant digits and picks the form by size: 7112.0 appears as 7112., while
  // 12345.6 is too large for that and becomes 0.1235E+05.
  edit::writef(out, "(8x,\"Core level energy [eV]:\",1x,g11.4)", core_energy);
  line("(8x,a,/)", " (from electron binding energy of neutral atoms in X-ray data booklet)");
}

}  // namespace sorvane::absorbix
