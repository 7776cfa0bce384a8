// Wyckoff positions of the 230 space groups: the first point of a position named by its label
// ("4e") and free parameters, in the conventional cell of the group's setting.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace sorvane::wy_pos {

// Writes into tau the first point of the Wyckoff position wyckoff_label (trailing blanks
// ignored, letters in lower case) of space_group_number. The free parameters fill the varying
// coordinates in the order x, y, z; 100000 marks one not given. Setting: uniqueb (monoclinic
// groups), rhombohedral (rhombohedral axes of the R groups), origin_choice 1 or 2 (groups with
// two origins; another value matches no label). Coordinates are never folded into the cell.
// A label of no entry (a typo, the general position's label, a bare letter) with all three
// parameters given warns "wyckoff position not found, assuming x y z" and returns the
// parameters. Fatal: a group without special positions or outside 2-230 ("group not
// recognized"); a label of no entry without three parameters, or a parameter the position needs
// not given ("wyckoff position not found").
void wypos(std::array<double, 3>& tau, std::string_view wyckoff_label,
           const std::array<double, 3>& free_parameters, int space_group_number, bool uniqueb,
           bool rhombohedral, int origin_choice);

// The tables, for checks and the probe. setting: '0' a group's only table; '1' unique axis c,
// origin choice 1 or rhombohedral axes; '2' unique axis b, origin choice 2 or hexagonal axes.
// Number of entries (0 when there is no such table) and the label and triplet text of entry k.
int entry_count(int space_group_number, char setting);
std::string_view entry_label(int space_group_number, char setting, int k);
std::string entry_triplet(int space_group_number, char setting, int k);

}  // namespace sorvane::wy_pos
