// The Raman step of vibrax at q = 0 for norm-conserving, unpolarized insulators with the
// Slater + Perdew-Zunger functional: the finite-difference term Pc [dH, drho] |psi> of the
// field responses (dhdrhopsi, written to the "d2w" and "cwf" work files), the check of the
// dielectric tensor from it (dielec_test), the projected linear solver shared with the
// second-order response (pcgreen), and the entry point raman.
//
// Work-file records: (p - 1) nksq + ik for component p = 1..6 (or direction p = 1..3) and
// response k point ik of the pool.
#pragma once

#include <array>
#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// The six symmetric pairs of field directions: 1 = (1,1), 2 = (2,2), 3 = (3,3), 4 = (1,2),
// 5 = (2,3), 6 = (1,3); pair_component(a, b) = pair_component(b, a).
inline int pair_component(int a, int b) {
  static constexpr int table[3][3] = {{1, 4, 6}, {4, 2, 5}, {6, 5, 3}};
  return table[a - 1][b - 1];
}
inline std::array<int, 2> component_pair(int p) {
  static constexpr int table[6][2] = {{1, 1}, {2, 2}, {3, 3}, {2, 1}, {3, 2}, {3, 1}};
  return {table[p - 1][0], table[p - 1][1]};
}

// Refuses (errore, routine "raman") what the Raman and electro-optic tensors do not handle:
// ultrasoft data, spin polarization, smearing, q != 0.
void check_raman_case();

// dvscf(:, ipol) = the Hartree + xc potential of the field density response ipol read from the
// fildrho file, on the smooth grid (nnrs x 3). Fatal "where is fildrho?" without fildrho.
void set_dvscf(fview<std::complex<double>, 2> dvscf);

// Diagonalizes H at the k point xk (units 2 pi/alat) of the current plane-wave list starting
// from evc (conjugate gradient, threshold eth_ns, up to six attempts with a subspace rotation
// before each retry); eigenvalues into et, bands into evc; adds the iterations to avg_iter.
void hdiag(int max_iter, double& avg_iter, const std::array<double, 3>& xk, double* et);

// The first-order field response of direction ipol at response k point ik for the current
// (shifted) evc, et and xk, with the self-consistent potential dvscf fixed: result in
// eqv::dpsi. auxr: smooth-grid work array (nnrs x 1).
void solve_e_nscf(double& avg_iter, double thresh, int ik, int ipol,
                  fview<const std::complex<double>, 2> dvscf, fview<std::complex<double>, 2> auxr);

// Solves (H - e_n + alpha P_v) dpsi_n = -Pc dvpsi_n for the occupied bands of response k point
// ik (eqv::dvpsi in, replaced by -Pc dvpsi; eqv::dpsi the starting guess in, the solution out);
// adds the solver iterations to avg_iter. Needs evc, vkb and g2kin of the k point current.
void pcgreen(double& avg_iter, double thresh, int ik, const double* e);

// Step 1 of the Raman step: the "d2w" (finite-difference term) and "cwf" (Pc [dH, drho] psi)
// records of every k point of the pool; then dielec_test.
void dhdrhopsi();

// The dielectric tensor from the finite-difference records of "d2w", printed; it replaces
// efield_mod::epsilon (done_epsil unchanged). Returns the tensor (Cartesian, column-major 3 x 3).
std::array<double, 9> dielec_test();

// Entry point of the Raman step (field stage of vibrax at q = 0).
void raman();

}  // namespace sorvane
