// The small group of the transferred momentum q of a loss run: the crystal operations S with
// S q = q, the ones that leave the perturbation exp(i q.r) unchanged (those with S q = q + G,
// G not zero, carry it to exp(i (q + G).r) and are not kept). lr_smallgq reorders the
// operations of symm_base so that those of the group come first and records, per operation,
// the vector S q - q (zero for the kept ones); the loss response density is symmetrized with
// them (lr_calc_dens_eels.hpp).
//
// The group lives in the shared response state: its order qsym_count is lr_symm_base::nsymq,
// the vectors qsym_gvec (3, 48; Cartesian, 2 pi/a; zero beyond the order) are
// lr_symm_base::g_shift, qsym_minus_q is lr_symm_base::minus_q; qsym_inversion below.
#pragma once

#include <array>

namespace sorvane::lr_state {
inline bool qsym_inversion = false;  // the small group of q holds the inversion
}  // namespace sorvane::lr_state

namespace sorvane {

// xq Cartesian, units of 2 pi/a. A crystal with a single operation: order 1, nothing else
// touched. Fatal ("lr_smalgq") when an operation of the group also sends q to -q + G (2q a
// reciprocal-lattice vector, q = 0 included). Every process of the image calls it; the result
// is broadcast from the image's I/O process.
void lr_smallgq(const std::array<double, 3>& xq);

}  // namespace sorvane
