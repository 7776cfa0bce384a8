// The steps of the Raman step after the finite-difference term: the electro-optic tensor
// (el_opt, summarize_elopt), the second-order field response (dvpsi_e2, solve_e2, with the
// symmetrization psyme2 / syme2) and the Raman tensor (raman_mat, write_ramtns).
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// The electro-optic tensor from the "dwf" and "cwf" records and the xc kernel d2mxc: printed,
// stored in ramanm::eloptns (Cartesian, (i, j, k) column-major), ramanm::done_elop set and the
// tensors saved.
void el_opt();
// Prints the stored electro-optic tensor when it is done; else nothing.
void summarize_elopt();

// The right-hand sides of the second-order equations ("ba2" records).
void dvpsi_e2();
// The self-consistent second-order response ("d2w" records); control_ph::scf_converged tells
// whether it converged.
void solve_e2();
// Symmetrizes the six pair components of dense-grid functions distributed over the pool
// (psyme2) or on the full grid (syme2, nr1x nr2x nr3x x 6).
void psyme2(fview<std::complex<double>, 2> dvtosym);
void syme2(fview<std::complex<double>, 2> dvsym);

// The Raman tensor (ramanm::ramtns, 3 x 3 x 3 x nat, bohr^-1): computed, printed, then written
// in Angstrom^2 on standard output by write_ramtns.
void raman_mat();
// The "Raman tensor (A^2)" section on an open text unit (nothing for XML dynamical matrices).
void write_ramtns(int unit, fview<const double, 4> ramtns);

// The Hamiltonian and the Sternheimer operator keep the projections of the bands they act on
// in becp: held for nbnd bands while the Raman steps run (allocated here when it is smaller,
// freed again when the guard ends).
struct raman_becp {
  bool own = false;
  raman_becp();
  ~raman_becp();
  raman_becp(const raman_becp&) = delete;
  raman_becp& operator=(const raman_becp&) = delete;
};

}  // namespace sorvane
