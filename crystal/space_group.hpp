// General positions of the 230 space groups: the images of one atom under one operation per
// coset of the lattice and centring translations, and the order and Bravais lattice of each
// group. Coordinates are fractions of the conventional cell of the setting chosen; images are
// never folded into the cell and never carry a centring translation.
#pragma once

#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::space_group {

// Writes equivalent_positions(1:3, 1:n, atom_index), n the group's image count, from column
// atom_index of positions. setting_choice "1" or "2" (first character read) selects unique axis
// c or b (groups 3-15), origin choice 1 or 2, rhombohedral or hexagonal axes (146, 148, 155, 160,
// 161, 166, 167); other groups ignore it. Any other character writes only image 1 in groups
// 3-15 and nothing in the other groups with two settings; a group outside 1-230 writes nothing.
void find_equivalent_tau(int space_group_number, fview<const double, 2> positions,
                         fview<double, 3> equivalent_positions, int atom_index,
                         std::string_view setting_choice);

// Image count (order of the crystal class) and Bravais-lattice index of a group (12 and 13 for
// the monoclinic ones, the unique-axis-c codes). Outside 1-230 both are left untouched.
void sym_brav(int space_group_number, int& equivalent_count, int& ibrav);

// The triplet text of image k (1-based) of a table, as "x,-y+1/2,z" (for checks);
// empty when the group, setting or image does not exist. setting '0' names a group's single
// table.
std::string_view image_text(int space_group_number, char setting, int k);

// Number of images of a table, 0 when there is no such table.
int table_count(int space_group_number, char setting);

}  // namespace sorvane::space_group
