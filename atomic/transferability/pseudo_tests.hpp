// Transferability tests of a pseudopotential: the driver's helpers, the self-consistent
// pseudo-atom of the configuration under test, its energies and the test report. run_test itself
// is declared with the runs (atomforge_runs.hpp). Energies in Ry, lengths in bohr.
#pragma once

#include <string_view>

#include "atomic/generation/atomic_paw.hpp"
#include "atomic/state/atomic_state.hpp"
#include "platform/farray.hpp"

namespace sorvane {

// ---- test driver ----

// The all-electron states saved after the first test configuration, so that every later one
// starts from them.
struct saved_ae_states {
  int nwf = 0, lsd = 0;
  farray<int, 1> nn = farray<int, 1>(atomic_state::nwf_max);
  farray<int, 1> ll = farray<int, 1>(atomic_state::nwf_max);
  farray<int, 1> isw = farray<int, 1>(atomic_state::nwf_max);
  farray<double, 1> jj = farray<double, 1>(atomic_state::nwf_max);
  farray<double, 1> enl = farray<double, 1>(atomic_state::nwf_max);
  farray<double, 1> oc = farray<double, 1>(atomic_state::nwf_max);
  farray<double, 3> psi = farray<double, 3>(atomic_state::ndmx, 2, atomic_state::nwf_max);
};
// mode 1: the all-electron nwf, lsd, nn, ll, jj, oc, isw, enl and psi into s; any other mode: s
// back into them. Labels and core_state are not touched.
void save_ae(saved_ae_states& s, int mode);
// Installs test configuration iconf: the spin layout, the valence (non-core) all-electron
// states with their occupations, and the configuration under test.
void set_conf(int iconf);

// ---- pseudo-atom self-consistency ----

// The pseudo-atom of the configuration under test, solved self-consistently in the frozen
// pseudopotential; leaves enl_test, phi_test, vtot_ps, rho_ps and the energies of elsdps.
void run_pseudo();
// Starting potential of a norm-conserving or ultrasoft pseudo-atom from the guessed functions.
void start_potps();
// Starting functions: the all-electron ones pseudized at the test radii.
void guess_initial_wfc();

// ---- pseudo-atom energies ----

// Energy terms and total etots of the norm-conserving or ultrasoft pseudo-atom.
void elsdps();
// Energy terms of the PAW pseudo-atom from paw_energy (etots is the one-centre Hamiltonian's).
void elsdps_paw();
// Exchange-correlation energy of the pseudized core alone (0 without nlcc).
double core_xc_energy();
// The screened coefficients dcoef of the current vtot_ps.
void newd_at();
// v (ndm x nspin) and d (nbx x nbx x nspin) into one vector vd ("PACK") or back ("UNDO"): per
// spin the mesh values of v, then d(i, j) for i = 1..nbeta, j = 1..nbeta.
void vdpack(int mesh, int ndm, int nbeta, int nbx, int nspin, fview<double, 2> v,
            fview<double, 3> d, fview<double, 1> vd, std::string_view flag);

// ---- test report ----

// The comparison of the configuration under test with its all-electron atom: standard output,
// unit 13 (the open test file) and the pseudo-wavefunction file.
void write_resultsps();
// The unit of the test file, open on the root during run_test.
inline constexpr int tests_unit = 13;

// Spherical-Bessel basis test (bessel_test.cpp); returns at once unless a cut-off range and a
// box are given.
void test_bessel();

// ---- logarithmic derivatives, partial waves and GIPAW reconstruction ----
// Pseudo logarithmic derivatives and partial-wave expansion; return at once without channels.
void lderivps();
void partial_wave_expansion();
void calculate_gipaw_orbitals();
void write_paw_recon();

}  // namespace sorvane
