// The irreducible representations of every q point of the plan: computed once and saved in the
// restart directory (init_representations), read back into the grid tables of disp
// (initialize_grid_variables), and the choice of the representations of one q that the run
// computes (check_if_partial_dyn). Also the representation matrices of the current q
// (find_irrep_sym).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// For every q of disp::x_q: the small group, the patterns (find_irrep) and their labels, saved
// as "data_u". Sets the number of modes; patterns_on_file becomes true.
void init_representations();

// Reads the patterns of every q ("data_u"; fatal "problems reading u" when they cannot be read)
// into irr_iq, nsymq_iq, npert_irr_iq and, through check_if_partial_dyn, comp_irr_iq; comp_iq
// for start_q..last_q. With nothing to compute (and no field or electron-phonon task) the run
// stops here with exit status 0 after "The code stops because there is nothing to do".
void initialize_grid_variables();

// comp_irr(0:3nat): entry 0 and the representations the input asks for (modenum; the atoms of
// partial::atomo and their images under operations 1..modes::nsymq of symm_base; start_irr to
// last_irr; ldiag keeps entry 0). u(3nat, 3nat), npert(1..nirr).
void check_if_partial_dyn(fview<const std::complex<double>, 2> u, int nirr,
                          fview<const int, 1> npert, fview<bool, 1> comp_irr);

// rep_sym and rep_sym_minus_q of the current q (allocate_pert with npertx the largest
// representation), unless the Gamma tricks are in use.
void find_irrep_sym();

}  // namespace sorvane
