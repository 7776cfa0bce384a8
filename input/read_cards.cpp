#include "input/read_cards.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "input/input_parameters.hpp"
#include "input/parser.hpp"
#include "platform/units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::read_cards_module {

namespace ip = input_parameters;

namespace {
const std::string_view card_names[] = {
    "AUTOPILOT", "ATOMIC_SPECIES", "ATOMIC_POSITIONS", "ATOMIC_FORCES",       "CONSTRAINTS",
    "K_POINTS",  "OCCUPATIONS",    "CELL_PARAMETERS",  "REF_CELL_PARAMETERS", "ATOMIC_VELOCITIES",
    "KSOUT",     "PLOT_WANNIER",   "WANNIER_AC"};
}  // namespace

void read_cards(std::string_view prog, std::optional<int> unit) {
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
  ip::k_count = 1;

  // The card loop. The readers of the cards' data lines are not part of the suite yet: a card
  // that needs one stops the run rather than let it go on without the card.
  std::string line(256, ' ');
  for (;;) {
    bool end_of_file = false;
    parser::read_line(line, {.end_of_file = &end_of_file});
    if (end_of_file) return;
    if (trim_trailing(line).empty() || line[0] == '!' || line[0] == '#') continue;
    // The card's name: its first word, ended by a blank, a comma or a slash, as typed.
    const std::size_t from = line.find_first_not_of(' ');
    const std::string name =
        line.substr(from, std::min(line.find_first_of(" ,/", from), line.size()) - from)
            .substr(0, 80);
    std::string header(trim_trailing(line));
    for (char& ch : header)
      if (ch >= 'a' && ch <= 'z') ch = capital(ch);
    if (name == "DIPOLE" || name == "ESR")
      errore("read_cards", "card " + name + " no longer existing", 1);
    const bool ignored =
        (name == "K_POINTS" && prog.substr(0, 2) == "CP") ||
        (name == "WANNIER_AC" && prog.substr(0, 2) != "WA") ||
        std::find(std::begin(card_names), std::end(card_names), name) == std::end(card_names);
    if (ignored) {
      if (io_roles.image_io) units::write_formatted(6, "Warning: card " + header + " ignored");
      continue;
    }
    errore("read_cards", "reading the card " + name + " is not yet available", 1);
  }
}

}  // namespace sorvane::read_cards_module
