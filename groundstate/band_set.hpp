// Occupations, bands and charge of a ground-state run as the input transfer leaves them for
// the set-up and the SCF cycle.
#pragma once

#include <string>

#include "platform/farray.hpp"

namespace sorvane::band_set {

inline bool smearing_on = false;                          // occupations by smearing
inline int smearing_kind = 0;                             // 0 gauss, 1 M-P, -1 M-V, -99 F-D
inline std::string smearing_name = std::string(32, ' ');  // blank-padded
inline bool tetrahedra_on = false;                        // tetrahedron method
inline bool fixed_occupations = false;                    // occupations from the input card
inline bool one_atom_occupations = false;                 // kept only with "from_input"
inline bool two_fermi = false;                            // a total magnetization is imposed
inline double degauss = 0.0;                              // smearing width (Ry)
inline double tot_charge = 0.0;                           // extra charge (electrons)
inline double tot_magnetization = -1.0;                   // Bohr magnetons; -1: not imposed
inline int nbnd = 0;                                      // bands; 0: chosen by the set-up
inline int natomwfc = 0;                                  // atomic wavefunctions of all atoms
inline farray<double, 2> f_inp;                           // (nbnd, nspin or 1) fixed occupations

}  // namespace sorvane::band_set
