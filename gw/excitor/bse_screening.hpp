// The screened interaction that the direct term of the Bethe-Salpeter program contracts with the
// pair products: the polarizability-basis matrix of quasiel's label 0, which after stage 4 holds
// W on imaginary frequency. A matrix of another basis cannot multiply the products of ".zbse":
// it is refused.
#pragma once

#include "gw/screening/polaw.hpp"

namespace sorvane::bse {

// Label 0 into w on every process, checked to be a matrix on a basis of numw_prod vectors (the
// basis of the pair products). Fatal (routine) otherwise: a missing record, another order.
// Collective.
void read_bse_screening(int numw_prod, quasiel::polaw& w, const char* routine);

}  // namespace sorvane::bse
