// The card elements of the XML input: the structure (cell, atomic_species, atomic_list), the
// k points, occupations, constraints and the Wannier plot list, and the defaults and the
// broadcast that frame every card.
//
// The readers run on the image's I/O process with the XML input open on input_unit, and fill
// the same variables of input_parameters as the text cards; card_default and card_bcast run on
// every process, keyed by the card's name in capitals.
#pragma once

#include <string_view>

namespace sorvane::read_xml_cards_module {

// The "cell" element: "svcell" (ibrav, celldm), "abc" (ibrav, a .. cosbc) or "matrix"
// (cell_vectors, row i the i-th vector; units "alat" or "bohr").
void card_xml_cell();
// The "atomic_species" element: ntyp "specie" elements with their "property" children.
void card_xml_atomic_species();
// The "atomic_list" element: nat "atom" elements with positions, velocities, fixing flags.
void card_xml_atomic_list();

// The "k_points" element the caller entered, given its attribute text.
void card_xml_kpoints(std::string_view attr);
// The "occupations" element the caller entered.
void card_xml_occupations();
// The "constraints" element the caller entered, each constraint echoed as read.
void card_xml_constraints();
// The "plot_wannier" element the caller entered.
void card_xml_plot_wannier();

// The card's variables at their defaults, on every process.
void card_default(std::string_view card);
// The card's variables from the image's I/O process to every process.
void card_bcast(std::string_view card);

namespace detail {
// A toolkit failure as a fatal error: nothing when ierr is 0; otherwise the toolkit's record is
// released and the run stops with the message and `code`, or |ierr| when code is 0.
void stop_on(int& ierr, std::string_view routine, std::string_view message, int code = 0);
}  // namespace detail

}  // namespace sorvane::read_xml_cards_module
