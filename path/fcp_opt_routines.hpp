// Fictitious-charge optimisation: the number of electrons of every image is moved, image by
// image, until the image's Fermi energy equals the target fcp::fcp_mu (Ry). The first update of
// an image is a fixed step, the later ones secant steps through the last two (count, mismatch)
// pairs, every step cut to the charge of a plane capacitor of the cell at the mismatch.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::fcp_opt_routines {

inline farray<double, 1> fcp_neb_nelec;  // (N) electrons of every image
inline farray<double, 1> fcp_neb_ef;     // (N) Fermi energy of every image, Ry
inline farray<double, 1> force0;         // (N) fcp_mu - Fermi energy at the previous update
inline farray<double, 1> nelec0;         // (N) electron count at the previous update
inline farray<bool, 1> firstcall;        // (N) the next update is a fixed step
inline double fcp_tot_charge_first = 0.0, fcp_tot_charge_last = 0.0;  // extra end charges

// Allocates the arrays for num_of_images images. From scratch the counts go linearly from
// Z - Q - fcp_tot_charge_first (image 1) to Z - Q - fcp_tot_charge_last (image N), with Z the
// valence charge of all atoms and Q the engine's total charge. A restart takes them from the
// saved run of every image.
void fcp_opt_allocation();
// One update of the count of every image that is not frozen, on the root of the run, then
// broadcast.
void fcp_line_minimisation();
void fcp_opt_deallocation();

}  // namespace sorvane::fcp_opt_routines
