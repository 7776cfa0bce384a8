// The dipole-dipole force constants of point charges in a dielectric, in real space: the
// effective charges Z (full tensors) screened by the dielectric tensor epsil, summed over the
// lattice vectors t = t1 a1 + t2 a2 + t3 a3 with |t_p| <= 2 nr_p and added at their grid points
// ((t_p mod nr_p) + 1):
//   Phi_ij(a, b) += e2 sum_kl Z_a(k, i) Z_b(l, j) [einv_kl / D^3 - 3 De_k De_l / D^5] / sqrt(det),
// d = (t + tau_b - tau_a) alat (bohr), De = einv d, D^2 = d.einv.d, e2 = 2 (Rydberg units).
// It is -e2 Z_a^T grad grad g(d) Z_b for g = 1 / (sqrt(det epsil) D), the potential of a unit
// charge in the medium. Pairs at zero separation are left out.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// at (3, 3) and tau (3, nat) in alat; epsil (3, 3); zeu (3, 3, nat) as zeu(k, i, a) with k the
// field and i the displacement; frc (nr1, nr2, nr3, 3, 3, nat, nat). Fatal: epsil not positive
// definite (determinant not above zero).
void add_dipole_ifc(int nr1, int nr2, int nr3, int nat, double alat, fview<const double, 2> at,
                    fview<const double, 2> tau, fview<const double, 2> epsil,
                    fview<const double, 3> zeu, fview<double, 7> frc);

}  // namespace sorvane
