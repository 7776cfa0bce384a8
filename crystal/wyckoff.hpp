// Expansion of a space-group input (the inequivalent atoms, in crystal coordinates of the
// conventional cell of the group) into all atoms of the primitive cell of its Bravais lattice.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::wyckoff {

// The full cell, filled by sup_spacegroup and freed by clean_spacegroup: positions in crystal
// coordinates of latgen's primitive vectors for the returned ibrav, each component in [0, 1);
// species, external forces and fixed-coordinate flags of the inequivalent atom each came from.
inline farray<double, 2> tautot;
inline farray<int, 1> ityptot;
inline farray<double, 2> extfortot;
inline farray<int, 2> if_postot;
inline int nat_full = 0;

// Setting selector of the general positions for a group: "2" for unique axis b (groups 3-15,
// uniqueb), hexagonal axes (rhombohedral groups, rhombohedral false) or origin choice 2 (groups
// with two origins); "1" otherwise, whatever the variables that do not apply to the group say.
// Fatal: a group outside 1-230.
char setting_of(int space_group, bool uniqueb, bool rhombohedral, int origin_choice);

// Expands the nat atoms tau(1:3, 1:nat) (conventional crystal coordinates) of space_group with
// their species, external forces and flags into the module arrays; returns the group's ibrav
// (-12, -13 on unique axis b). Coinciding images merge (the last in generation order stays).
// Fatal: a second call without clean_spacegroup, and the errors of setting_of.
void sup_spacegroup(fview<const double, 2> tau, fview<const int, 1> ityp,
                    fview<const double, 2> extfor, fview<const int, 2> if_pos, int space_group,
                    int nat, bool uniqueb, bool rhombohedral, int origin_choice, int& ibrav);

// Frees the four arrays; fatal when one is not allocated.
void clean_spacegroup();

}  // namespace sorvane::wyckoff
