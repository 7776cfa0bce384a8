// One step of the Lanczos recursion of the Liouvillian started from the perturbation d0psi:
// apply the Liouvillian to the current vector (with and without interaction on alternate
// steps), the coefficients beta and gamma from the product of the two sides, zeta (the
// projections of the normalized vector on every perturbation, on even steps), and the next
// vector, projected on the unoccupied manifold. The pseudo-Hermitian form carries one vector
// (component 1), the non-Hermitian form a right and a left one (components 1 and 2).
#pragma once

namespace sorvane {

// Step lr_state::current_iter of the chain of lr_state::current_pol. False when the chain
// cannot go on (a negative product in the pseudo-Hermitian form, or a product below 1e-12: the
// vectors are orthogonal); the stores then hold current_iter - 1 steps and nothing was divided.
bool one_lanczos_step();

}  // namespace sorvane
