// The k points of the absorption spectrum and the polarization: the uniform grid read after the
// namelists, which replaces the loaded run's k points before a non-self-consistent
// re-initialization, and the polarization and wave vector brought to Cartesian, normalized form.
#pragma once

namespace sorvane::absorbix {

// The line after the namelists: nk1 nk2 nk3 and three offsets (0 or 1); the grid's points in
// Cartesian coordinates, weights 2/N (spin halves in a spin-polarized run). Fatal: offsets other
// than 0 or 1, a division below 1, a noncollinear ground state, more points than the arrays hold.
void read_k_points();

// The loaded run's work data freed (pseudopotential records kept), the absorption grid shared
// among the pools and the ground state re-initialized on it from the saved potential.
void reset_k_points_and_reinit_nscf();

// xepsilon (and for the quadrupole xkvec) to Cartesian, normalized; in a quadrupole calculation
// non-orthogonal vectors stop the run (status 1).
void check_orthogonality_k_epsilon(bool xcoordcrys, int xang_mom);

}  // namespace sorvane::absorbix
