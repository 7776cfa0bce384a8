// The readers of the cards of a text run input, called by read_cards with the header line
// (upper-cased, 256 characters), which each reuses as the buffer for its own data lines.
// Every reader runs on every process of the image on the same broadcast lines and stores what
// the card says in input_parameters, as written.
#pragma once

#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::read_cards_module {

// Species labels (3 characters), masses and pseudopotential files, ntyp lines.
void card_atomic_species(std::string& line);
// nat position lines, in the units the header names: label, three coordinates (expressions
// allowed) and optionally three fixing flags; Wyckoff lines with the crystal_sg option.
void card_atomic_positions(std::string& line, std::string_view prog);
// nat force lines, with or without the label.
void card_atomic_forces(std::string& line);
// nat velocity lines when ion_velocities is "from_input"; otherwise nothing is read.
void card_atomic_velocities(std::string& line);
// Three cell vectors, row i = vector i, in the units the header names.
void card_cell_parameters(std::string& line);
// Three vectors of the reference cell.
void card_reference_cell_parameters(std::string& line);
// nbnd occupations per spin column (one column for nspin 4), expressions allowed.
void card_occupations(std::string& line);
// The sampling of the Brillouin zone: automatic grid, Gamma, a list, a path or a plane.
void card_kpoints(std::string& line);
// Constraints on the ionic positions, each echoed on the output as it is read.
void card_constraints(std::string& line);
// Kohn-Sham states to print: per spin (nspin 1 or 2) a line with the count, a line with the
// states, into iprnks_count and iprnks.
void card_ksout(std::string& line);
// One line of the indices (1 to 1000) of the Wannier functions to plot, when nwf > 0, into
// plot_wannier_list in increasing order.
void card_plot_wannier(std::string& line);
// The wannier_new::nwan projection functions of spin 1, and of spin 2 after a line
// "Spin#2:", into wannier_new::wannier_ac_table. The line after the first block is the card's
// whatever it holds.
void card_wannier_ac(std::string& line);

namespace detail {

// The next data line of a card; the end of the input or a read error inside the card is fatal,
// naming the card (routine, "CARD"), with `index` (the data line's number) as code.
void read_card_line(std::string& line, std::string_view routine, std::string_view card, int index);

// The points of a k path through the n corners corner_xk(1:3, 1:n) into k_count, xk and wk (all
// weights 1): count(i) points on the segment from corner i, its end corner included, or that
// corner alone for a count of 0 (a jump). A negative count stops the run in the generator.
void k_path_points(int n, const farray<double, 2>& corner_xk, const farray<int, 1>& count,
                   std::string_view routine);

}  // namespace detail

}  // namespace sorvane::read_cards_module
