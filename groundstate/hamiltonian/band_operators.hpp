// The Kohn-Sham operators of the current k point (h_psi, s_psi, g_psi, h_1psi, s_1psi) in the
// form the band solvers and the subspace rotation take them (solver_operators.hpp), and the
// loading of a k point into the Hamiltonian that the band driver and the starting bands share.
#pragma once

#include "groundstate/hamiltonian/solver_operators.hpp"

namespace sorvane::band_operators {

extern const band_operator h_psi;
extern const band_operator s_psi;
extern const band_preconditioner g_psi;
extern const single_band_hs h_1psi;
extern const single_band_s s_1psi;

// Loads local k point ik into the Hamiltonian: current_kpoint, the spin (lsda), npw and igk from
// ngk and igk_k, the projectors vkb (when there are any) and g2kin.
void load_kpoint(int ik);

// Reads the Hubbard projectors of local k point ik from their buffer when the pool has several
// k points and DFT+U projects on other than "pseudo" functions (one k point: they stay loaded).
void load_hubbard_projectors(int ik);

}  // namespace sorvane::band_operators
