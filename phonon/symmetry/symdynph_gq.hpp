// Symmetrization of a dynamical matrix in 3 x 3 blocks by the small group of q, and the change of
// axes of one block.
//
// phi(3, 3, nat, nat) complex: phi(i, j, na, nb) couples direction i of atom na with direction j
// of atom nb. In crystal axes phi_cryst(i, j) = sum_kl at(k, i) at(l, j) phi_cart(k, l).
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// iflg > 0: crystal to Cartesian axes; iflg <= 0: Cartesian to crystal axes. phi3(3, 3).
void trntnsc(fview<std::complex<double>, 2> phi3, fview<const double, 2> at,
             fview<const double, 2> bg, int iflg);

// phi in crystal axes made Hermitian, invariant under the operation minus_q_op that sends q to -q
// (with time reversal) when minus_q, and averaged over the small group, operations 1..nsymq, with
// the Bloch phases exp(i 2 pi q . rtau). s(3, 3, 48) crystal rotations, invs(48) their inverses,
// rtau(3, 48, nat), irt(48, nat).
void symdynph_gq_new(std::span<const double, 3> xq, fview<std::complex<double>, 4> phi,
                     fview<const int, 3> s, fview<const int, 1> invs, fview<const double, 3> rtau,
                     fview<const int, 2> irt, int nsymq, int nat, int minus_q_op, bool minus_q);

// The same with the small group given as the index list small_group_ops(1..nsymq).
void symdynph_gq(std::span<const double, 3> xq, fview<std::complex<double>, 4> phi,
                 fview<const int, 3> s, fview<const int, 1> invs, fview<const double, 3> rtau,
                 fview<const int, 2> irt, fview<const int, 1> small_group_ops, int nsymq, int nat,
                 int minus_q_op, bool minus_q);

}  // namespace sorvane
