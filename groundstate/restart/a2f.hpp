// The electron-phonon save file "<prefix>.a2Fsave" of the scratch directory: band energies,
// k points and weights of all k points, the k grid, the crystal rotations and the atom map, as
// free-format text records for the electron-phonon code of the phonon program.
#pragma once

namespace sorvane::a2f {

// Writes the file on the image's I/O process (band_set::et and kpoint_set::xk, wk of all
// nkstot points must be there); every other process returns at once.
void a2fsave();

}  // namespace sorvane::a2f
