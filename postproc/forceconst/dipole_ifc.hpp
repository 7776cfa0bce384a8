// The dipole-dipole force constants of point charges in a dielectric, in real space, in the
// isotropic form: only zeu(1, 1, a) and epsil(1, 1) enter. Summed over the lattice vectors
// t = t1 a1 + t2 a2 + t3 a3 with |t_p| <= 2 nr_p and added at their grid points
// ((t_p mod nr_p) + 1):
//   Phi_ij(a, b) += 2 z / |d|^3 delta_ij - 6 z d_i d_j / |d|^5,  z = zeu(1,1,a) zeu(1,1,b) /
//   epsil(1,1),
// d = (t + tau_b - tau_a) alat (bohr). Pairs at zero separation are left out.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// at (3, 3) and tau (3, nat) in alat; epsil (3, 3); zeu (3, 3, nat) as zeu(k, i, a) with k the
// field and i the displacement; frc (nr1, nr2, nr3, 3, 3, nat, nat). Fatal: epsil(1, 1) zero.
void add_dipole_ifc(int nr1, int nr2, int nr3, int nat, double alat, fview<const double, 2> at,
                    fview<const double, 2> tau, fview<const double, 2> epsil,
                    fview<const double, 3> zeu, fview<double, 7> frc);

}  // namespace sorvane
