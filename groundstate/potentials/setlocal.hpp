// The local potentials the Hamiltonian applies: vltot (local pseudopotential and external
// terms, rebuilt when the ions move) and vrs (vltot plus the self-consistent potential per spin
// component, with its smooth-grid copy). Collective over the band group.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// local_potential::vltot and v_of_0 from vloc and strf (and the isolated-system, screening
// medium, sawtooth-field and QM/MM terms when those are on).
void setlocal();

// sum_vrs, then interpolate_vrs. kedtaur: the meta-GGA kinetic potential on the dense grid.
void set_vrs(fview<double, 2> vrs, fview<const double, 1> vltot, fview<const double, 2> vr,
             fview<double, 2> kedtau, fview<double, 2> kedtaur, int nrxx, int nspin,
             bool doublegrid);
// vrs = vltot + vr per spin component; with nspin 4 the magnetic components 2..4 are vr's.
void sum_vrs(int nrxx, int nspin, fview<const double, 1> vltot, fview<const double, 2> vr,
             fview<double, 2> vrs);
// vrs to the smooth grid in place (with doublegrid), and kedtaur into kedtau with a meta-GGA.
void interpolate_vrs(int nrxx, int nspin, bool doublegrid, fview<double, 2> kedtau,
                     fview<double, 2> kedtaur, fview<double, 2> vrs);

}  // namespace sorvane
