// The augmentation charge of the states of a region on the dense grid of the loaded ground
// state. Each atom's augmentation sphere is a list of grid points (realus::qpointlist); a point
// reached through the periodic image of the atom along z, one cell further, is marked, so that
// it takes the projections of the orbital's image across the region's boundary rather than the
// atom's own.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::realus_scatt {

// in_cell_mark(p, na): 1 when point p of atom na's list lies with the atom itself in the cell
// along z, 0 when its nearest image of the atom is one period away. Sized from the lists.
inline farray<int, 2> in_cell_mark;

// Builds the point lists of every augmented atom on the dense grid and their marks; nothing
// without augmentation charges.
void realus_scatt_0();

// Adds to rho(:, c) (nr1*nr2*nr3 points, x fastest; every process holds the whole grid,
// collective over the dense grid's processes) the augmentation charge sum_ij Q_ij(r) b_ij(c) of
// every component c at each point: b = b0 at the points in the cell, b = bimage at the marked
// ones. b0, bimage: (nh(nh+1)/2, nat, components) packed pairs ih <= jh, ih outer, as
// qpointlist packs Q_ij.
void realus_scatt_1(const farray<double, 3>& b0, const farray<double, 3>& bimage,
                    farray<double, 2>& rho);

// Frees the lists and marks.
void realus_scatt_free();

}  // namespace sorvane::realus_scatt
