// locorb: the Hamiltonian of a saved run in a basis of generalized Wannier functions, each a
// combination of Loewdin-orthonormalized atomic orbitals (the WANNIER_AC card) projected on the
// Bloch states of a window of bands and orthonormalized again. The descriptions, the projection
// table and the buffers "wproj", "wwf", "satwfc" are those of groundstate/hubbard/wannier_new.hpp;
// this tool fills them. Single process only: the projections are complete plane-wave sums.
#pragma once

#include <complex>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::locorb_input {

inline std::string prefix = "tarvel";
inline std::string form = "default";  // "amulet": hamilt.am and system.am; else hamilt
inline bool plot_bands = false;       // the band plot files from the eigenvalues of every H_k

}  // namespace sorvane::locorb_input

namespace sorvane {

// The whole computation after the set-up: projections, H_k of every k point, occupations and
// energies and their report, the output files, the k-averaged Hamiltonian and its eigenvalues.
// Fatal (routine "locorb"): "Hamiltonian is not hermitian" (code: the k point), an ingredient
// without an atomic state, a noncollinear run.
void new_hamiltonian(std::string_view form, bool plot_bands);

// Projections of the bands of k point ik on the functions (windowed, orthonormalized) into
// wannier_new::band_proj and record ik of "wproj"; the functions in plane waves into wan_func
// (npwx, nwan) and record ik of "wwf". Reads the bands (wavefunction file) and S phi ("satwfc").
void wannier_proj(int ik, fview<std::complex<double>, 2> wan_func);

// Loewdin orthonormalization of the n rows of the n x m matrix wfc (leading dimension n) in
// place; ierr 1 (wfc unchanged) when an eigenvalue of wfc wfc^H is below 1e-10 in modulus.
void ortho_wfc(int n, int m, fview<std::complex<double>, 2> wfc, int& ierr);

// Prints the real part of wfc wfc^H (a diagnostic).
void check_ortho(int n, int m, fview<const std::complex<double>, 2> wfc);

// occ(i, j, s) = sum over k of spin s and all bands of wg Re(P(i, n) conj(P(j, n))); halved
// without spin polarization. Reads the projections of every k point from "wproj".
void wannier_occupancies(fview<double, 3> occ);
// enrg(i, s) = sum over k and bands of wk et |P(i, n)|^2 (Ry); halved without spin polarization.
void wannier_enrg(fview<double, 2> enrg);

}  // namespace sorvane
