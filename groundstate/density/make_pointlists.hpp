// The atomic spheres of the dense grid: every grid point of this process is given to the first
// atom (over the nearest periodic images) whose sphere holds it, with weight 1 inside the radius
// r_m of the atom's species and falling linearly to 0 in the shell out to 1.2 r_m. The lists
// serve the integration of charge and magnetization around each atom.
#pragma once

namespace sorvane {

// Fills noncollin_module::pointlist (atom index, 0 for none) and factlist (weight) at the local
// points of fft_base::dfft_dense (both allocated by the caller, nnr long). A radius not given
// (r_m < 1e-8) or one whose 1.2 r_m exceeds half the shortest distance from an atom of the
// species to another atom or image is set to 0.99 of that bound, with a line on the output.
void make_pointlists();

}  // namespace sorvane
