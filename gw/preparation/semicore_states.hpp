// Semicore states for the GW program, from two co-operating runs of the preparation program on
// one cell and one cut-off. The run whose pseudopotential keeps the semicore states writes
// ".sc_states" (".sc_states2" for the second spin channel): its band energies, the pair
// densities of its n_semicore lowest states with every higher state, and the higher states. The
// ordinary run reads it, matches each of its own states to the semicore run's state of largest
// overlap, and writes ".sc_gvphi" (".sc_gvphi2"): the Coulomb elements between the matched pair
// densities and every vector of the polarizability basis.
//
// Plane-wave vectors in both files are global vectors of P complex entries, indexed by the
// global position of the dense G vector (ordered by length, so the wave sphere comes first);
// P is the plane-wave counts of the writing run summed over its processes. Both files are
// sequential unformatted (4-byte record markers, 4-byte integers, 8-byte reals), written by the
// first process of the run.
//
// ".sc_states": N, M, P, the N band energies (Ry), then for j = M+1..N and i = 1..M the pair
// density rho_ij(G) = FT[phi_i psi_j] (G = 0 entry zero), then for j = M+1..N the state psi_j.
// ".sc_gvphi": M, the M semicore band energies, N (the reading run's states), K (basis
// vectors), then for k = 1..K and i = 1..N the M reals V_s(i, k) = sum_r R_s,a(i)(r) (v w_k)(r)
// / (N1 N2 N3), a(i) the matched state and R its pair density in real space.
#pragma once

#include <complex>
#include <string>
#include <vector>

namespace sorvane::wannier_gw {

// The file names of spin channel is: scratch directory + prefix + ".sc_states" or ".sc_gvphi",
// with "2" appended for any channel other than 1.
std::string semicore_states_name(int is);
std::string semicore_gvphi_name(int is);

// Writes ".sc_states" of channel is from the current states evc: M = n_semicore lowest states
// and the states up to num_nbnds. Prints "Putting to zero:" with the G = 0 value of each pair
// density (on the process holding G = 0). Collective over the run; fatal for a run that is not
// Gamma-only or for counts outside 1 <= M < num_nbnds <= nbnd.
void semicore(int n_semicore, int num_nbnds, int is);

// Reads ".sc_states" of channel is, matches the num_nbnds current states evc to the semicore
// run's states, and writes ".sc_gvphi" with the numw_prod vectors of "wiwjwfc_red" (records of
// max_ngm coefficients). Refused with a fatal stop naming the cause: a missing file, num_nbnds
// above the semicore run's state count, another plane-wave count P (another cell or cut-off),
// an own state that overlaps no state of the semicore run (the runs do not match), and a file
// whose records are not as described. Collective over the run.
void semicore_read(int num_nbnds, int numw_prod, int is);

// The contents of a ".sc_states" file.
struct sc_states_file {
  int n = 0, m = 0, p = 0;
  std::vector<double> et;                              // n band energies
  std::vector<std::vector<std::complex<double>>> rho;  // (n - m) m pair densities, j outer
  std::vector<std::vector<std::complex<double>>> psi;  // n - m states
  int records = 0;
};
// Reads a whole ".sc_states" file; a missing, short, long or unreadable file is fatal.
sc_states_file read_sc_states_file(const std::string& path);

// The contents of a ".sc_gvphi" file: v[k][i][s] for k < K, i < N, s < M.
struct sc_gvphi_file {
  int m = 0, n = 0, k = 0;
  std::vector<double> et;
  std::vector<std::vector<std::vector<double>>> v;
  int records = 0;
};
// Reads a whole ".sc_gvphi" file; a missing, short, long or unreadable file is fatal.
sc_gvphi_file read_sc_gvphi_file(const std::string& path);

}  // namespace sorvane::wannier_gw
