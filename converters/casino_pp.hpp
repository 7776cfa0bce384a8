// The CASINO tabulated pseudopotential (Trail & Needs tables) both ways: read_casino and
// convert_casino build a norm-conserving record from a table and CASINO atomic wavefunction
// files (potconvc); conv_potconva and write_casino_tab turn a norm-conserving record back into
// a table on standard output (potconva). The module state is shared by both directions.
#pragma once

#include <span>
#include <string>

#include "platform/farray.hpp"
#include "pseudo/pseudo_types.hpp"
#include "pseudo/radial_grids.hpp"

namespace sorvane::casino_pp {

// Options (potconvc's namelist reads into them before read_casino).
extern double xmin;       // start of the logarithmic grid in the record; 0: ln(zmesh r(2))
extern double dx;         // its step
extern bool tn_grid;      // the table's grid is the Trail & Needs grid
extern double tn_prefac;  // prefactor of the Trail & Needs grid

// The table as read: mesh_ radii, channels 0..lmax_ of V (Ry) in vnl(:, l + 1) (potconva: r V).
extern int mesh_, lmax_, lloc_;
extern farray<double, 1> r_;
extern farray<double, 2> vnl;
extern double zmesh_, zp_;
extern std::string psd_, dft_;
extern bool dirac_fock, nlcc_;
// The orbitals kept from the wavefunction files.
extern int nwfs_;
extern farray<std::string, 1> els_;
extern farray<int, 1> nns_, lchi_;
extern farray<double, 1> oc_;
extern farray<double, 2> chi_;

// Reads the table on `iunps` and the wavefunction files on `units` (all open); bad input stops
// through errore (routine "read_casino").
void read_casino(int iunps, std::span<const int> units);
// Fills the cleared record from the module state and frees the tables.
void convert_casino(pseudo_types::pseudo_upf& upf);

// vnl(:, l + 1) = r (V_loc + beta / chi) of each projector's channel, r V_loc for the others.
// A projector whose channel index l + 1 passes the wavefunctions or the projectors is refused.
void conv_potconva(const pseudo_types::pseudo_upf& upf, const radial_grids::radial_grid_type& grid);
// The table on standard output (unit 6).
void write_casino_tab(const pseudo_types::pseudo_upf& upf,
                      const radial_grids::radial_grid_type& grid);

}  // namespace sorvane::casino_pp
