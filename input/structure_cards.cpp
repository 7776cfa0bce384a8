// The cards of structure and state: ATOMIC_SPECIES, ATOMIC_POSITIONS, ATOMIC_FORCES,
// ATOMIC_VELOCITIES, CELL_PARAMETERS, REF_CELL_PARAMETERS and OCCUPATIONS.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "crystal/wy_pos.hpp"
#include "input/card_readers.hpp"
#include "input/input_parameters.hpp"
#include "input/parser.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/eval_infix.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::read_cards_module {

namespace ip = input_parameters;

namespace detail {

// Replaces line with the next input line and treats both end of input and a read error as fatal,
// so callers can parse the result without checking a status.
void read_card_line(std::string& line, std::string_view routine, std::string_view card, int index) {
  bool end_of_file = false, error = false;
  parser::read_line(line, {.end_of_file = &end_of_file, .error = &error});
  // The error code must be positive for errore to stop the run, so an index of zero or below
  // becomes 1; otherwise the code tells which line of the card failed.
  const int code = index > 0 ? index : 1;
  if (end_of_file) errore(routine, "end of input inside card " + std::string(card), code);
  if (error) errore(routine, "read error inside card " + std::string(card), code);
}

}  // namespace detail

namespace {

using detail::read_card_line;

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// The species whose 3-character label, blank-padded, equals the 4-character label field; 0
// when none of the ntyp species does.
int species_of(const std::string& label4) {
  // The upper bound keeps the index inside the label table even when ntyp exceeds nsx. Stored
  // labels have three characters, so a label field whose fourth character is not blank finds no
  // species.
  for (int is = 1; is <= std::min(ip::ntyp, ip::nsx); ++is)
    if (fixed_text(ip::species_label[is - 1], 4) == label4) return is;
  return 0;
}

// Three reals of one line into row i of a 3 x 3 array.
void read_vector_row(const std::string& line, farray<double, 2>& rows, int i,
                     std::string_view routine) {
  // The reals go straight into the row; on failure the row number serves as the error code, which
  // is positive because callers count from 1.
  if (listio::sreadl(line, rows(i, 1), rows(i, 2), rows(i, 3)) != 0)
    errore(routine, "cannot read a cell vector from: " + trimmed(line), i);
}

}  // namespace

// Reads one line per species, holding label, mass and pseudopotential file, and fills the table
// that species_of searches for the later cards. ntyp must be set beforehand.
void card_atomic_species(std::string& line) {
  if (ip::has_atomic_species) errore(" card_atomic_species  ", " two occurrences", 2);
  // Checked before the loop, since is indexes the species arrays up to ntyp.
  if (ip::ntyp > ip::nsx) errore(" card_atomic_species ", " nsp out of range ", ip::ntyp);
  for (int is = 1; is <= ip::ntyp; ++is) {
    read_card_line(line, " card_atomic_species ", "ATOMIC_SPECIES", is);
    std::string label, psfile;
    double mass = 0.0;
    // List-directed reading, so the three items may be spaced freely. The status can be negative
    // when the line ends early, hence the absolute value in the error code.
    const int ios = listio::sreadl(line, label, mass, psfile);
    if (ios != 0)
      errore(" card_atomic_species ", "cannot read atomic specie from: " + trimmed(line),
             std::abs(ios));
    // Cut to four characters first, then shifted left, then cut to three: " Fe1" is stored as
    // "Fe1". A blank label becomes empty here and is padded again when stored.
    label = fixed_text(label, 4);
    label.erase(0, label.find_first_not_of(' '));  // left-adjusted
    ip::species_pseudofile[is - 1] = fixed_text(fixed_text(psfile, 256), 80);
    ip::species_mass(is) = mass;
    ip::species_label[is - 1] = fixed_text(label, 3);
    // The comparison uses the stored three characters, so "Fe11" and "Fe12" both become "Fe1" and
    // stop the run at the second.
    for (int js = 1; js < is; ++js)
      if (ip::species_label[js - 1] == ip::species_label[is - 1])
        errore(" card_atomic_species ", " two occurrences of the same atomic label ", is);
  }
  ip::has_atomic_species = true;
}

// On entry line is the card's title line with its units; afterwards it is the buffer for the atom
// lines. The units must therefore be settled before the loop over atoms starts.
void card_atomic_positions(std::string& line, std::string_view prog) {
  constexpr const char* routine = "card_atomic_positions";
  if (ip::has_atomic_positions) errore(routine, "two occurrences", 2);
  if (!ip::has_atomic_species) errore(routine, "ATOMIC_SPECIES must be present before", 2);
  if (ip::ntyp > ip::nsx) errore(routine, "nsp out of range", ip::ntyp);
  if (ip::nat < 1) errore(routine, "nat out of range", 1);

  // Allocation comes before the fills and takes its sizes from ntyp and nat, which is why both
  // were checked above.
  ip::allocate_input_ions(ip::ntyp, ip::nat);
  // An atom line without fixing flags leaves its three entries at 1.
  ip::if_pos.fill(1);
  ip::sp_pos.fill(0);
  ip::rd_pos.fill(0.0);
  ip::na_inp.fill(0);
  ip::positions_by_space_group = false;

  // CRYSTAL_SG has to be tested before CRYSTAL, because the shorter word is also found in the
  // longer one and would hide the space-group form.
  if (matches("CRYSTAL_SG", line)) {
    ip::atomic_positions = fixed_text("crystal", 80);
    ip::positions_by_space_group = true;
  } else if (matches("CRYSTAL", line)) {
    ip::atomic_positions = fixed_text("crystal", 80);
  } else if (matches("BOHR", line)) {
    ip::atomic_positions = fixed_text("bohr", 80);
  } else if (matches("ANGSTROM", line)) {
    ip::atomic_positions = fixed_text("angstrom", 80);
  } else if (matches("ALAT", line)) {
    ip::atomic_positions = fixed_text("alat", 80);
  } else {
    // Only a bare card name may omit the units; any other leftover text is an unknown option and
    // fatal.
    const std::size_t from = line.find_first_not_of(' ');
    if (trim_trailing(std::string_view(line).substr(from)) != "ATOMIC_POSITIONS")
      errore("read_cards ", "unknown option for ATOMIC_POSITION: " + line, 1);
    infomsg("read_cards ", "DEPRECATED: no units specified in ATOMIC_POSITIONS card");
    // The default depends on the program: bohr for CP, alat for PW. For another program name the
    // earlier value of atomic_positions stays.
    if (prog == "CP") ip::atomic_positions = fixed_text("bohr", 80);
    if (prog == "PW") ip::atomic_positions = fixed_text("alat", 80);
    infomsg("read_cards ", "ATOMIC_POSITIONS: units set to " + trimmed(ip::atomic_positions));
  }

  // The label is handed to species_of without further padding, so it has to keep the
  // four-character width that the comparison expects.
  std::string label(4, ' '), field(256, ' ');
  for (int ia = 1; ia <= ip::nat; ++ia) {
    bool end_of_file = false, error = false;
    parser::read_line(line, {.end_of_file = &end_of_file, .error = &error});
    if (end_of_file) errore("read_cards", "end of file reading atomic positions", ia);
    if (error) errore("read_cards", "read error inside card ATOMIC_POSITIONS", ia);
    const int nfield = parser::field_count(line);
    parser::get_field(1, label, line);
    parser::get_field(2, field, line);
    // This is a view into field, not a copy, so it must not be used once evaluate has overwritten
    // field.
    const std::string_view second = trim_trailing(field);

    auto evaluate = [&](int k) {
      parser::get_field(k, field, line);
      int ierr = 0;
      // Coordinates may be written as arithmetic expressions, such as 1/3, and not only as plain
      // numbers.
      const double v = feval_infix(ierr, field);
      if (ierr != 0) errore(routine, "Error while parsing atomic position card.", ierr);
      return v;
    };

    // Column 1 is the label and columns 2 to 4 are the coordinates; the Wyckoff form below works
    // out its own value.
    int first = 5;  // the fixing flags follow the three coordinates
    if (ip::positions_by_space_group && !second.empty() && second.size() <= 3 &&
        second.back() >= 'A' && second.back() <= 'z') {
      // A Wyckoff letter (with its multiplicity, or bare) and up to three free parameters; the
      // parameters the position used are those equal to one of its coordinates.
      const std::string wyckoff(second);  // field is reused for the parameters
      // A parameter that is not given keeps 1.0e5, a value no ordinary coordinate equals, so the
      // count below does not take it as used.
      std::array<double, 3> p{1.0e5, 1.0e5, 1.0e5}, tau{};
      // Column 3 goes to p[0]; the limit of 5 keeps the index within the three elements.
      for (int k = 3; k <= std::min(nfield, 5); ++k) p[k - 3] = evaluate(k);
      wy_pos::wypos(tau, wyckoff, p, ip::space_group, ip::uniqueb, ip::rhombohedral,
                    ip::origin_choice);
      for (int k = 1; k <= 3; ++k) ip::rd_pos(k, ia) = tau[k - 1];
      // Each parameter found among the coordinates moves the flags one column on. With three
      // columns, p[0] = 0.1 and tau = (0.1, 0, 0.25), first becomes 4 and no flags remain. The
      // exact comparison works only for coordinates that carry a parameter over unchanged.
      first = 3;
      if (p[0] == tau[0] || p[0] == tau[1] || p[0] == tau[2]) ++first;
      if (p[1] == tau[1] || p[1] == tau[2]) ++first;
      if (p[2] == tau[2]) ++first;
    } else {
      // Either label and coordinates, or these followed by three fixing flags.
      if (nfield != 4 && nfield != 7)
        errore("read_cards", "wrong number of columns in ATOMIC_POSITIONS", ia);
      for (int k = 1; k <= 3; ++k) ip::rd_pos(k, ia) = evaluate(k + 1);
    }

    // Flags come all three or not at all: seven columns with first = 5 leave 3, four columns leave
    // 0.
    const int remaining = nfield - first + 1;
    if (remaining != 0 && remaining != 3)
      errore("read_cards", "unexpected number of columns in ATOMIC_POSITIONS", ia);
    // The first flag column maps to component 1, so with first = 5 columns 5, 6 and 7 set
    // components 1, 2 and 3. Without flags the loop does not run.
    for (int k = first; k <= nfield; ++k) {
      parser::get_field(k, field, line);
      if (listio::sreadl(field, ip::if_pos(k - first + 1, ia)) != 0)
        errore("read_cards",
               "cannot read the fixing flag " + trimmed(field) + " in ATOMIC_POSITIONS", ia);
    }

    const int is = species_of(label);
    if (is < 1 || is > ip::ntyp)
      errore("read_cards", "species " + trimmed(label) + " in ATOMIC_POSITIONS is nonexistent", ia);
    ip::sp_pos(ia) = is;
    // Counts the atoms of each species; it relies on na_inp having been zeroed above.
    ip::na_inp(is) += 1;
  }
  ip::has_atomic_positions = true;
}

// Line ia belongs to atom ia in the order of the positions card, which must have been read first.
void card_atomic_forces(std::string& line) {
  constexpr const char* routine = " card_atomic_forces ";
  if (ip::has_atomic_forces) errore(routine, " two occurrences ", 2);
  if (!ip::has_atomic_positions) errore(routine, " ATOMIC_SPECIES must be present before ", 2);
  ip::rd_for.fill(0.0);
  for (int ia = 1; ia <= ip::nat; ++ia) {
    read_card_line(line, routine, "ATOMIC_FORCES", ia);
    const int nfield = parser::field_count(line);
    int ios = 0;
    // With four columns the first is a label, read only to step over it; it is not compared with
    // the atom's species.
    if (nfield == 4) {
      std::string label;
      ios = listio::sreadl(line, label, ip::rd_for(1, ia), ip::rd_for(2, ia), ip::rd_for(3, ia));
    } else if (nfield == 3) {
      ios = listio::sreadl(line, ip::rd_for(1, ia), ip::rd_for(2, ia), ip::rd_for(3, ia));
    } else {
      errore(" iosys ", " wrong entries in ATOMIC_FORCES ", ia);
    }
    if (ios != 0) errore(routine, "cannot read atomic forces from: " + trimmed(line), ia);
  }
  ip::has_atomic_forces = true;
}

// Takes velocities in atom order after the positions card, and records the species named on each
// line in sp_vel.
void card_atomic_velocities(std::string& line) {
  constexpr const char* routine = " card_ion_velocities ";
  if (ip::has_atomic_velocities) errore(routine, " two occurrences", 2);
  if (!ip::has_atomic_positions) errore(routine, " ATOMIC_SPECIES must be present before ", 2);
  ip::rd_vel.fill(0.0);
  ip::sp_vel.fill(0);
  // For any other setting no velocity line is consumed here, and the velocities and their species
  // stay zero, though the card still counts as present.
  if (trim_trailing(ip::ion_velocities) == "from_input") {
    ip::velocities_given = true;
    for (int ia = 1; ia <= ip::nat; ++ia) {
      read_card_line(line, routine, "ATOMIC_VELOCITIES", ia);
      if (parser::field_count(line) != 4)
        errore(" iosys ", " wrong entries in ION_VELOCITIES ", ia);
      std::string label;
      if (listio::sreadl(line, label, ip::rd_vel(1, ia), ip::rd_vel(2, ia), ip::rd_vel(3, ia)) != 0)
        errore(routine, "cannot read atomic velocities from: " + trimmed(line), ia);
      // The label is padded to four characters because species_of compares whole fields of that
      // width.
      const int is = species_of(fixed_text(label, 4));
      if (is < 1 || is > ip::ntyp) errore(" iosys ", " wrong LABEL in ION_VELOCITIES ", ia);
      ip::sp_vel(ia) = is;
    }
  }
  ip::has_atomic_velocities = true;
}

// Takes the units from the title line, then overwrites line with the three vectors, the i-th line
// becoming row i of cell_vectors.
void card_cell_parameters(std::string& line) {
  constexpr const char* routine = " card_cell_parameters ";
  if (ip::has_cell_parameters) errore(routine, " two occurrences", 2);
  if (matches("BOHR", line)) {
    ip::cell_units = fixed_text("bohr", 80);
  } else if (matches("ANGSTROM", line)) {
    ip::cell_units = fixed_text("angstrom", 80);
  } else if (matches("ALAT", line)) {
    ip::cell_units = fixed_text("alat", 80);
  } else {
    // Missing units are recorded as "none" rather than replaced by a default, so later code can
    // tell them from an explicit choice.
    ip::cell_units = fixed_text("none", 80);
    infomsg("read_cards ", "DEPRECATED: no units specified in CELL_PARAMETERS card");
  }
  for (int i = 1; i <= 3; ++i) {
    read_card_line(line, routine, "CELL_PARAMETERS", i);
    read_vector_row(line, ip::cell_vectors, i, routine);
  }
  ip::has_cell_parameters = true;
  ip::cell_vectors_given = true;
}

void card_reference_cell_parameters(std::string& line) {
  constexpr const char* routine = " card_reference_cell_parameters ";
  if (ip::has_ref_cell_parameters) errore(routine, " two occurrences", 2);
  // Unlike CELL_PARAMETERS, anything other than bohr or angstrom means alat here, without a
  // message.
  if (matches("BOHR", line))
    ip::ref_cell_units = fixed_text("bohr", 80);
  else if (matches("ANGSTROM", line))
    ip::ref_cell_units = fixed_text("angstrom", 80);
  else
    ip::ref_cell_units = fixed_text("alat", 80);
  for (int i = 1; i <= 3; ++i) {
    read_card_line(line, routine, "REF_CELL_PARAMETERS", i);
    read_vector_row(line, ip::ref_cell_vectors, i, routine);
  }
  ip::has_ref_cell_parameters = true;
}

// Fills f_inp with nbnd occupations per spin column, so nbnd and nspin must already hold their
// final values.
void card_occupations(std::string& line) {
  if (ip::has_occupations) errore(" card_occupations ", " two occurrences", 2);
  // nspin = 4 uses a single column; otherwise there is one column for each spin, so nspin = 2
  // gives two.
  const int columns = ip::nspin == 4 ? 1 : ip::nspin;
  // Releases the array of an earlier reading first, since its size may differ.
  ip::f_inp.deallocate();
  ip::f_inp.allocate(ip::nbnd, columns);
  std::string field(256, ' ');
  for (int s = 1; s <= columns; ++s) {
    int n = 0;
    // Values may be spread over several lines: nbnd = 10 with four per line takes three lines, the
    // last giving two. Surplus values on the final line are ignored, and the next spin column
    // starts on a new line.
    while (n < ip::nbnd) {
      bool end_of_file = false, error = false;
      parser::read_line(line, {.end_of_file = &end_of_file, .error = &error});
      if (end_of_file) errore("card_occupations", "Missing occupations, end of file reached", 1);
      if (error) errore("card_occupations", "read error inside card OCCUPATIONS", 1);
      const int nfield = parser::field_count(line);
      for (int j = 1; j <= nfield && n < ip::nbnd; ++j) {
        ++n;
        parser::get_field(j, field, line);
        int ierr = 0;
        // Each entry may be an expression; when it cannot be evaluated the run stops with the band
        // index n as code.
        ip::f_inp(n, s) = feval_infix(ierr, field);
        if (ierr != 0) errore("card_occupations", "Error parsing occupation: " + trimmed(field), n);
      }
    }
  }
  ip::occupations_given = true;
  ip::has_occupations = true;
}

}  // namespace sorvane::read_cards_module
