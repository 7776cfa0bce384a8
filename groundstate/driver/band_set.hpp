// Occupations, bands and charge of a ground-state run as the input transfer leaves them for
// the set-up and the SCF cycle; the bands' eigenvalues and occupation weights (band_set), and
// the occupation settings under the names the occupation code uses (occupation_set).
#pragma once

#include <string>

#include "platform/farray.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/ktetra.hpp"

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

// Bands of every k point, allocated by the initialization as (nbnd, nkstot). Columns 1..nks
// are this pool's k points; after a gather the I/O process holds all nkstot.
inline farray<double, 2> et;  // eigenvalues, Ry, lowest first
inline farray<double, 2> wg;  // occupation weights: k weight times band occupation
inline farray<int, 2> btype;  // 1: converge tightly, 0: nearly empty band

}  // namespace sorvane::band_set

// The occupation settings read by the occupation and Fermi-energy code. Settings that the input
// transfer already holds are the same variables under these names.
namespace sorvane::occupation_set {

inline bool& tfixed_occ = band_set::fixed_occupations;
inline farray<double, 2>& f_inp = band_set::f_inp;
inline bool& ltetra = band_set::tetrahedra_on;
inline int& ntetra = ktetra::ntetra;
inline farray<int, 2>& tetra = ktetra::tetra;  // (4, ntetra) corner k points (first spin block)
inline bool& lsmear = band_set::smearing_on;
inline double& degauss = band_set::degauss;  // Ry
inline int& ngauss = band_set::smearing_kind;
inline double& nelec = kpoint_set::nelec;  // valence electrons
inline double& nelup = kpoint_set::nelup;  // spin up and down with two_fermi_energies
inline double& neldw = kpoint_set::neldw;
inline bool& two_fermi_energies = band_set::two_fermi;
inline bool& one_atom_occupations = band_set::one_atom_occupations;

}  // namespace sorvane::occupation_set
