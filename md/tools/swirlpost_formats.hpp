// The writers of swirlpost: an XSF frame, an XYZ frame, a density in the GRD layout and the PDB
// file. Lengths in angstrom; forces and densities as the caller holds them. The file-level lines
// of an XSF file (ANIMSTEPS, CRYSTAL) are the caller's.
#pragma once

#include <span>
#include <string>

#include "md/tools/swirlpost_transforms.hpp"

namespace sorvane::swirlpost {

// The two-character symbol of atomic numbers 1..103 (" H", "Sn"); any other number is " X".
std::string element_symbol(int z);

// The density written with a frame: ns[0] x ns[1] x ns[2] values, first index fastest.
struct grid_values {
  std::span<const double> values;
  std::array<int, 3> ns{};
};

// One XSF frame: PRIMVEC (with the frame number when animated), CONVVEC and PRIMCOORD, the atoms
// (atomic number, position, with lforces the force), and with lcharge the density as a grid
// over the cell of its ns values an axis (no far face repeated).
void write_xsf(int unit, bool ldynamics, bool lforces, bool lcharge, int frame,
               const written_structure& s, const grid_values& rho);
// One XYZ frame: atom count, the nine cell components, symbol and position (and force).
void write_xyz(int unit, bool lforces, const written_structure& s);
// The GRD layout: header, cell parameters, intervals, one value a line.
void write_grd(int unit, const mat3& cell, const grid_values& rho);
// The PDB file: header records, the CRYST1 record with lrotation, one ATOM record per atom,
// MASTER and END.
void write_pdb(int unit, const written_structure& s, bool lrotation);

}  // namespace sorvane::swirlpost
