// Character tables of the 32 crystallographic point groups.
#pragma once

#include <complex>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// For group code_group: the number of classes, characters (12 x 12, row = representation,
// column = class; entries outside the group's table set to 1), rep_names (15 characters),
// class_names (5 characters, by column) and rep_activity ("I+R", "I  ", "R  " or blanks, all 12
// set). Names beyond the group's count keep their contents. A code outside 1..32 is fatal
// ("set_irr_rap", "code number not allowed") once the characters, class_names(1) and the
// activities are reset.
void set_irr_rap(int code_group, int& n_classes, fview<std::complex<double>, 2> characters,
                 fview<std::string, 1> rep_names, fview<std::string, 1> class_names,
                 fview<std::string, 1> rep_activity);

}  // namespace sorvane
