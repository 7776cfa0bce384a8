// The Davidson method on the Liouvillian: the state's allocation and memory estimate, the
// starting basis (the electron-hole pairs nearest the reference energy, or preconditioned random
// vectors), one pass of the loop (the images of the new basis vectors, the reduced matrices
// M_D and M_C, the eigenpairs of M = M_D M_C whose eigenvalues are the squared transition
// energies), the residues of the wanted eigenpairs with the discharge of a full basis, and the
// expansion of the basis by the preconditioned, orthonormalised residues.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Prints the memory estimate and allocates the state; caps p_nbnd_occ and p_nbnd_virt and
// switches to the random start when too few electron-hole pairs exist. Refuses num_init or
// 2 num_eign above num_basis_max.
void lr_dav_alloc_init();
void estimate_ram();

// The starting basis of num_init vectors (pairs or random), the counters; dav_conv false.
void lr_dav_set_init();

// vc_couple, energy_dif and energy_dif_order: the pairs of the p_nbnd_occ highest occupied and
// p_nbnd_virt lowest virtual bands ordered by the distance of their energy to reference +
// vccouple_shift.
void lr_dav_cvcouple();

// The Hartree-xc kernel element between the pair densities (occ1, vir1) and (occ2, vir2)
// (virtual bands counted over all bands); norm-conserving, the dense grid equal to the smooth
// one. wfc_dot: the Gamma product of two orbitals of the first k point.
double calc_inter(int occ1, int vir1, int occ2, int vir2);
double wfc_dot(fview<const std::complex<double>, 1> x, fview<const std::complex<double>, 1> y);

// The random start: num_init random vectors divided by the kinetic energy less the band energy
// and the reference (at least 0.001 in magnitude), projected on the empty states, orthonormal.
void random_init();

// x /= sqrt(Re <x|S|x>).
void lr_norm(fview<std::complex<double>, 3> x);
// x -= (<x|S|y> / <y|S|y>) y.
void lr_1to1orth(fview<std::complex<double>, 3> x, fview<const std::complex<double>, 3> y);
// x -= (<sb|x> / <sb|b>) b, sb = S b.
void lr_bi_1to1orth(fview<std::complex<double>, 3> x, fview<const std::complex<double>, 3> b,
                    fview<const std::complex<double>, 3> sb);

// order(1..n): the indices of values(1..n) by increasing distance to reference + vccouple_shift.
void xc_sort_array_get_order(const double* values, int n, int* order);

// One pass: the images of the new basis vectors and their rows of M_D and M_C, then solve_m_dc.
void one_dav_step();
// The eigenpairs of M_D M_C on the I/O process (broadcast), tr_energy, eign_value_order and the
// wanted eigenvectors expanded in the basis.
void solve_m_dc();
// The residues C x_R and D x_L of the wanted eigenpairs, their squared norms and convergence;
// a basis that would overflow num_basis_max is discharged once.
void dav_calc_residue();
// The basis reduced to the orthonormalised span of the wanted left and right eigenvectors.
void lr_discharge();
// Appends the live residues, preconditioned and orthonormalised, to the basis.
void dav_expan_basis();
// x(g, b) /= (g2kin(g) - et(b) - reference), the divisor at least 0.001 in magnitude.
void treat_residue(fview<std::complex<double>, 3> x);
void lr_mgs_orth();
void lr_mgs_orth_pp();

}  // namespace sorvane
