// Projection of the spinor bands of a noncollinear run (with or without spin-orbit coupling) on
// Lowdin-orthonormalized spinor atomic orbitals, and the force-theorem band energies.
#pragma once

#include <string_view>

namespace sorvane {

// m_j of the spin-orbit label (l, j, m): m + 1/2 for j = l + 1/2, m - 1/2 for j = l - 1/2.
// Fatal "l and j not compatible" (routine "compute_mj") otherwise.
double compute_mj(double j, int l, int m);

// For every k point of the pool: the spinor orbitals, O = <phi|S|phi>, S phi O^-1/2, the
// projections of the bands (projections::proj_aux) and their squares (projections::proj,
// averaged over the crystal operations with the spinor rotations when lsym). Then on the I/O
// process: filproj (blank: none), atomic_proj in the data directory, the orbital list with the
// spinor labels, the band compositions, the Lowdin charges and the spilling parameter.
// lforcet: the band energy projected on pure spin-up and spin-down orbitals, relative to ef_0
// (eV), written to the text file filproj instead (lsym must be off). Collective over the image.
// Fatal (routine "projwave_nc"): "called in the wrong case" (collinear run), "gamma_only not
// yet implemented", "Force Theorem    implemented only with lsym=.false.", "cannot symmetrize",
// "Force Theorem not implemented for l > 2".
void projwave_nc(std::string_view filproj, bool lsym, bool lwrite_overlaps, bool lbinary_data,
                 double ef_0, bool lforcet);

}  // namespace sorvane
