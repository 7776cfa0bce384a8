// Character tables of the double-valued (spinor) representations of the 32 double point groups.
#pragma once

#include <complex>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// For group code_group: n_classes_table columns and n_reps rows of characters_so (12 x 24;
// column 1 the class of E, column 2 that of -E; entries outside the table 1, -1 in column 2),
// rep_names_so (15 characters), class_names_so and class_names_so_2 (5 characters, the second
// line blank unless the class holds both R and -R; all 24 of the second lines set). Names beyond
// the group's counts keep their contents. A code outside 1..32 is fatal ("set_irr_rap_so",
// "code number not allowed") once the characters and the first two column names are set.
void set_irr_rap_so(int code_group, int& n_classes_table, int& n_reps,
                    fview<std::complex<double>, 2> characters_so,
                    fview<std::string, 1> rep_names_so, fview<std::string, 1> class_names_so,
                    fview<std::string, 1> class_names_so_2);

// Whether the double-group table of the code has non-real characters.
bool is_complex_so(int code_group);

}  // namespace sorvane
