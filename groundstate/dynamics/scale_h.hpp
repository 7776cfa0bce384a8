// Everything computed for the old cell brought to the new one after a variable-cell step: the
// G vectors and k points keep their crystal coordinates and follow the deformed reciprocal
// lattice, the radial tables are rescaled by the volume ratio and the local potential rebuilt.
#pragma once

namespace sorvane {

// The old cell is ions_mover::start_at / start_omega, the new one cell_base::bg / omega.
// Stops ("Not enough space allocated for radial FFT: ...") when a |G| falls beyond the tables.
// Collective over the band group. The caller recomputes the structure factors afterwards.
void scale_h();

}  // namespace sorvane
