// The GW preparation program quasiprep: start-up, the input, the load of the saved Gamma-point
// run, the plane-wave index pass, the set-up before the driver, the driver, and the end through
// stop_pp; with the two operator routines the polarizability basis hands to its linear solver.
#pragma once

#include <complex>

#include "gw/preparation/gw_run_options.hpp"
#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

using cplx = std::complex<double>;

// MPI and the process groups, the banner "QUASIPREP".
void start_quasiprep();

// Opens this process's wavefunction file "wfc" of the loaded run on pp_wfc::iunwfc (kept at the
// end), and "satwfc" on unit 14 in a DFT+U run; a missing file is fatal.
void openfil_quasiprep();

// What follows the set-up of the loaded run: allocate_wannier; with l_verbose the band
// energies; with l_exchange in a Gamma-only run the exchange energies of the states (the
// Coulomb kernel computed, or read in a restarted run, before them); the driver.
void quasiprep_after_load(gw_run_options& o);

// The program. Does not return.
[[noreturn]] void quasiprep_main();

// (P H P - e_i) on the m vectors of psi (leading dimension ndim), P the projector on the
// complement of the valence states of spin 1: psi is projected in place, H applied over npw
// plane waves, e_i psi_i subtracted and the result projected. m < 1: H only. ik is not used.
void hpsi_quasiprep(int ndim, fview<cplx, 2> psi, fview<cplx, 2> hpsi, fview<const double, 1> e,
                    int ik, int m);

// The preconditioner: psi(j, i) / (1 + h_diag(j, i)) for j <= n, i <= m.
void cg_psi_quasiprep(int lda, int n, int m, fview<cplx, 2> psi, fview<const double, 2> h_diag);

}  // namespace sorvane::wannier_gw
