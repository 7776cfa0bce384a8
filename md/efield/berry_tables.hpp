// The G-vector neighbour tables of the Berry-phase fields. The overlap matrix and the field force
// pair the coefficient of every stored plane wave G with those of G + b and b - G (or G - b),
// b the reciprocal vector of one cell axis. gtable and gtablein find these neighbours among the
// plane waves of this process (signed: -j names -G_j, whose coefficient is the conjugate of
// coefficient j; n_G + 1 names none). Plane waves are dealt to the processes in whole columns
// along b3, so only shifts along axes 1 and 2 leave the process: find_whose_is_g,
// gtable_missing and gtable_missing_inv build, for those two axes, the lists through which each
// band's neighbours held elsewhere arrive in one all-to-all. Collective over the band group.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::efield_module {

// Slice d of ctable: column 1 the signed local index of G + b, column 2 that of b - G. Prints
// the count of neighbours not found here on the I/O process.
void gtable(int d, fview<int, 2> table);
// Slice d of ctabin: column 1 the signed local index of G + b, column 2 that of G - b.
void gtablein(int d, fview<int, 2> table);
// whose_is_g (owner rank of each global wave-function plane wave, -1 for none) and
// gvect::mill_g (3, ngw_g). A global number beyond ngw_g on any process stops every process.
void find_whose_is_g();
// ctable_missing_1/2, ctable_missing_rev_1/2 and nmiss_ctable, after find_whose_is_g.
void gtable_missing();
// ctabin_missing_1/2, ctabin_missing_rev_1/2 and nmiss_ctabin; then frees mill_g.
void gtable_missing_inv();

}  // namespace sorvane::efield_module
