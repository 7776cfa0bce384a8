// Symmetrization of the first-order PAW projection sums of linear response: by the small group
// of q with the patterns of a representation, by the operation that sends q to -q, and of the
// three directions of an electric field. The pairs rotate as in the ground-state symmetrization
// (groundstate/paw/paw_symmetry.hpp); every routine is collective over the image, each process
// rotating the atoms of its block, and atoms of non-PAW species come out zero (except when
// nothing is done for a single operation).
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::paw_symmetry {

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
