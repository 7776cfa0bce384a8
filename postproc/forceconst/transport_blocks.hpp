// The two real-space blocks of a chain of principal layers that the transport tools hand to a
// ballistic-transport code, and the file that carries them.
//
// A principal layer is L = n/2 + 1 cells along the lattice direction idir (n = nr(idir)); its
// degrees of freedom are numbered 3 nat (I - 1) + 3 (a - 1) + c (cell I, atom a, component c).
// H00 couples the layer with itself, H01 the layer at the origin (rows) with the next one along
// +idir (columns); both are force constants (Ry/bohr^2) times 911.3672539656402 / sqrt(M_a M_b),
// the masses in Rydberg mass units. The lattice coordinates perpendicular to idir are summed.
#pragma once

#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

struct transport_layer {
  int ncell = 0;  // L
  int dim = 0;    // 3 nat L
  farray<double, 2> h00, h01;
};

// phi (3, 3, nat, nat, nr1, nr2, nr3): component i of atom a in the cell at the origin with
// component j of atom b in cell (m1, m2, m3); mass (number of species), ityp (nat). The farthest
// cell of the chain (index n/2 + 1) is subtracted from every cell, and what the layered chain
// loses by that goes onto the on-site term, so that the blocks keep the acoustic sum rule of phi.
// With report, the shifted chain force constants of atom 1 are printed ("(4I3,1x,1F12.6)": b, i,
// j, m, value). onedim selects
// nothing of its own: every perpendicular cell is counted once. Fatal: idir not 1, 2 or 3.
transport_layer transport_blocks(fview<const double, 7> phi, int idir, bool onedim,
                                 fview<const int, 1> ityp, fview<const double, 1> mass,
                                 bool report);

// Writes the Hamiltonian-block file fileout (trailing blanks removed): HAMILTONIAN with DATA
// (dimwann, nkpts, nk, nrtot, nr, have_overlap, fermi_energy), IVR (R = 0 and one step along
// idir, crystal units), WR and RHAM with VR.1 = H00 and VR.2 = H01 in single precision.
void write_transport_file(std::string_view fileout, int idir, const transport_layer& t);

}  // namespace sorvane
