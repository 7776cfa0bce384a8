// Symmetrization of the PAW projection sums and D coefficients over the crystal operations, and
// of the first-order projection sums of linear response.
//
// The (l,m) indices of each pair of projector functions are rotated with the rotation matrices
// of the real harmonics (symm_base::d1, d2, d3, l <= 3) and each atom is replaced by its image.
// Every routine is collective over the image: each process rotates the atoms of its block and
// the sum over the image completes the result; atoms of non-PAW species come out zero (except
// when nothing is done for a single operation).
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::paw_symmetry {

// Projection sums in the becsum layout (off-diagonal pairs carry both orderings), (nh_max
// (nh_max+1)/2, nat, nspin); with nspin 4 and magnetization the components 2..4 rotate as an
// axial vector, reversed by operations with time reversal. Nothing for nsym = 1.
void paw_symmetrize(farray<double, 3>& becsum);
// The same for D coefficients, which carry no factor on off-diagonal pairs.
void paw_symmetrize_ddd(farray<double, 3>& ddd);

// First-order sums dbecsum (pairs, nat, nspin_magn, perturbations) of the npe perturbations of
// representation irr over the nsym_small operations of the small group of q: patterns
// (max_npert, max_npert, 48, representations), rtau (3, 48, nat) the vectors between rotated
// atoms and their images, phases exp(i 2 pi q . rtau). Nothing for nsym_small = 1.
void paw_dusymmetrize(fview<std::complex<double>, 4> dbecsum, int npe, int irr, int max_npert,
                      int nsym_small, fview<const double, 3> rtau, std::span<const double, 3> q,
                      fview<const std::complex<double>, 4> patterns);
// Average with the image under the operation op_mq that sends q to -q, combined with time
// reversal; patterns_mq (max_npert, max_npert, representations).
void paw_dumqsymmetrize(fview<std::complex<double>, 4> dbecsum, int npe, int irr, int max_npert,
                        int op_mq, fview<const double, 3> rtau, std::span<const double, 3> q,
                        fview<const std::complex<double>, 3> patterns_mq);
// Three Cartesian field directions (last index), symmetrized over the crystal operations, the
// field index rotating as a Cartesian vector. Nothing for nsym = 1.
void paw_desymmetrize(fview<std::complex<double>, 4> dbecsum);

}  // namespace sorvane::paw_symmetry
