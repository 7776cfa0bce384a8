// The excitonic Hamiltonian as a dense matrix over single transitions (a valence state v of spin
// channel 1 to a conduction band c) and its eigenvalues: the transition tables, the
// diagonalization of the upper triangle on the root and the printout of the excitation energies.
// Transition order: valence outer, conduction inner, m(v, c) = (v - 1)(nbnd - n_val) + c - n_val.
#pragma once

#include <vector>

#include "gw/excitor/bse_states.hpp"
#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"

namespace sorvane::bse {

// The tables of the route, alive while it runs.
inline farray<int, 2> ttab;     // (nbnd, n_val): transition of the pair (c, v)
inline farray<int, 1> itiv;     // (nt): valence state of each transition
inline farray<int, 1> itic;     // (nt): conduction band of each transition
inline farray<double, 2> exch;  // (nt, nt): the Hamiltonian, upper triangle

// Number of transitions n_val (nbnd - n_val), 0 when either factor is not positive.
int transition_count(int n_val, int nbnd);

// Fills ttab, itiv, itic (allocated by the caller, ttab at least nbnd x n_val, the other two at
// least nt) for n_val valence states and nbnd bands; the root prints "ttab built, number of
// transitions found:", "total number of bands" and "number of valence bands". Fatal
// (build_ttab) for tables too small.
void build_ttab(int n_val, int nbnd);

// The eigenvalues (ascending, Ry) of the symmetric nt x nt matrix whose upper triangle is in
// exch (the lower one is not read), computed on the root and broadcast. A non-finite element of
// the upper triangle or a failure of the eigensolver stops every process (tspace_diago).
// Collective.
std::vector<double> tspace_eigenvalues(int nt, fview<const double, 2> exch);

// On the root: "Eigenvalue number", index from 1 and the value in eV, one line per eigenvalue.
void print_tspace_eigenvalues(const std::vector<double>& e_ry);

// The upper triangle of exch: exch(m(v, c), m(v', c')) = <y|H x> for m(v', c') >= m(v, c), x the
// normalized amplitude of band c in column v, y that of c' in v' (H of exc_h_a), the bands read
// from the wavefunction file. exch must hold nt x nt. Timer "build_exch". Collective.
void build_exch(const v_state& v, const v_state_r& v_r, const c_state& c, const c_state& c_corr,
                fft_custom::fft_cus& fc);

// The route: "number of transitions nt:", the tables, the matrix, its eigenvalues printed in eV
// (with l_contraction the contracted interaction is built for the route and released after it).
// Timer "tspace_diago". Collective.
void tspace_diago(v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr, fft_custom::fft_cus& fc);

}  // namespace sorvane::bse
