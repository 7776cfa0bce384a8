/*
 * Reads the cards after the namelists, one header at a time, until the input ends. Each header
 * line is matched by its first word and handed to that card's reader, which takes its further
 * lines through the same parser unit and leaves its results in input_parameters. The namelists
 * must have been read before, because nspin sizes an array here and the values reset at the start
 * would otherwise be missing their context.
 */
#include "input/read_cards.hpp"

#include <algorithm>
#include <string>

#include "input/autopilot.hpp"
#include "input/card_readers.hpp"
#include "input/input_parameters.hpp"
#include "input/parser.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::read_cards_module {

namespace ip = input_parameters;

namespace {

// One line on the I/O process: the card (its upper-cased header) is passed over.
void ignored(const std::string& header) {
  if (io_roles.image_io)
    edit::writef(6, "(a)", "Warning: card " + std::string(trim_trailing(header)) + " ignored");
}

}  // namespace

void read_cards(std::string_view prog_in, std::optional<int> unit) {
  const std::string_view prog = prog_in.substr(0, 2);
  // Shared with the card readers, and left set after the return.
  parser::line_unit = unit.value_or(5);

  // The values every reading starts from, whether or not a card sets them.
  ip::allocate_input_iprnks(0, ip::nspin);
  ip::cell_vectors_given = false;
  ip::iprnks_count.fill(0);
  ip::cell_vectors.fill(0.0);
  ip::has_ref_cell_parameters = false;
  ip::ref_cell_vectors.fill(0.0);
  ip::nconstr_inp = 0;
  ip::constr_tol_inp = 1.0e-6;
  ip::species_mass.fill(0.0);
  ip::k_points = fixed_text("gamma", 80);
  ip::nk1 = ip::nk2 = ip::nk3 = 0;
  ip::k1 = ip::k2 = ip::k3 = 0;
  ip::k_points_given = ip::occupations_given = ip::velocities_given = false;
  // Together with "gamma" above, this makes an input without K_POINTS a calculation with one k
  // point.
  ip::k_count = 1;
  autopilot::init_autopilot();

  // 256 is the shortest line parser::read_line accepts; a shorter buffer would stop the run.
  std::string line(256, ' ');
  for (;;) {
    bool end_of_file = false, error = false;
    // Both flags are requested, so the end of the input is the normal way out of the loop and
    // gives no notice.
    parser::read_line(line, {.end_of_file = &end_of_file, .error = &error});
    if (end_of_file) return;
    if (error) errore("read_cards", "read error in the input cards", 1);
    // A line of blanks and tabs only is a blank line.
    const std::size_t from = line.find_first_not_of(" \t\r\v\f");
    if (from == std::string::npos || line[0] == '!' || line[0] == '#') continue;

    // The card's name: its first word, ended by a blank, a comma or a slash, as typed.
    const std::size_t to = std::min(line.find_first_of(" \t,/", from), line.size());
    // "K_POINTS,automatic" and "K_POINTS automatic" both give "K_POINTS".
    const std::string name = line.substr(from, std::min<std::size_t>(to - from, 80));
    // The name was taken before this, so card names must be typed in capitals: "k_points" matches
    // no branch and is ignored. The readers see the header in capitals.
    line = upper_case(line);

    if (name == "AUTOPILOT") {
      const std::string header = line;  // the reader reuses the buffer
      // PW has no use for this card, yet it is read, so that its lines are not met by this loop as
      // headers; the same holds for KSOUT.
      autopilot::card_autopilot(line);
      if (prog == "PW") ignored(header);
    } else if (name == "ATOMIC_SPECIES") {
      card_atomic_species(line);
    } else if (name == "ATOMIC_POSITIONS") {
      card_atomic_positions(line, prog);
    } else if (name == "ATOMIC_FORCES") {
      card_atomic_forces(line);
    } else if (name == "CONSTRAINTS") {
      card_constraints(line);
    } else if (name == "DIPOLE" || name == "ESR") {
      errore("read_cards", "card " + name + " no longer existing", 1);
    } else if (name == "K_POINTS") {
      // Only the header is passed over. The lines under it come round the loop next and are each
      // reported as ignored cards, unless one begins with a card's name.
      if (prog == "CP")
        ignored(line);
      else
        card_kpoints(line);
    } else if (name == "OCCUPATIONS") {
      card_occupations(line);
    } else if (name == "CELL_PARAMETERS") {
      card_cell_parameters(line);
    } else if (name == "REF_CELL_PARAMETERS") {
      card_reference_cell_parameters(line);
    } else if (name == "ATOMIC_VELOCITIES") {
      card_atomic_velocities(line);
    } else if (name == "KSOUT") {
      const std::string header = line;
      card_ksout(line);
      if (prog == "PW") ignored(header);
    } else if (name == "PLOT_WANNIER") {
      card_plot_wannier(line);
    } else if (name == "WANNIER_AC") {
      if (prog == "WA")
        card_wannier_ac(line);
      else
        ignored(line);
    } else {
      ignored(line);
    }
  }
}

}  // namespace sorvane::read_cards_module
