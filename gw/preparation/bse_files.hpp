// The files of the Bethe-Salpeter program, per spin channel s (digit "1" or "2" after the
// suffix): the overlaps of the localized valence orbitals' densities, the pairs of orbitals that
// overlap enough, and for those pairs their Coulomb elements with the polarizability basis and
// their Coulomb potentials in plane waves. The pair products are formed on a custom grid of
// density cut-off dual_bse times the wavefunction cut-off.
//
// Pair order: i = 1..n_v outer, j = 1..n_v inner, the pairs with o_mat(i, j) >= s_bse (both
// orders and the diagonal). Sequential files (first process, 4-byte markers, 4-byte integers,
// 8-byte reals):
//   ".wbse<s>":   n_v, s_bse, then o_mat(1..n_v, j) for j = 1..n_v;
//   ".iwwbse<s>": n_v, s_bse, P (the most partners of any orbital), then for each i the P
//                 partners j with o_mat(j, i) >= s_bse, ascending, padded with zeros;
//   ".zbse<s>":   n_v, s_bse, P, K, then per pair the K reals Z_k(i, j) = <v w_k | rho_ij>.
// "vww_bse<s>." (through io_files::diropn, every process its own file, records of 2 npw words):
// record n the n-th pair's v rho_ij(G) on this process's plane waves. "vww_quasiprep.dat" (the
// working directory, formatted): per pair the root's plane-wave count, then one value per line.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

// The file names of spin channel is (1 or 2): scratch directory + prefix + suffix + digit, and
// this process's "vww_bse" file.
std::string bse_file_name(const std::string& suffix, int is);
std::string vww_bse_file_name(int is);

// Writes the files of channel is (1 or 2) from the localized orbitals orbitals(:, 1..n_v),
// n_v = num_nbndv(is), into o_mat(n_v, n_v) and the files; the basis vectors are read from
// "wiwjwfc_red" with the max_ngm coefficients they were written with. Prints
// "Call initialize_fft_custom", the table "iv,jv,o_mat", "bse ii found=", "max_ngm=" and
// "npw=". Collective over the run; fatal for a run that is not Gamma-only, a channel other than
// 1 or 2, arrays smaller than n_v, dual_bse below 1, and the faults of the basis file.
void wannier_bse(int is, fview<const std::complex<double>, 2> orbitals, fview<double, 2> o_mat);

struct wbse_file {
  int n_v = 0;
  double s_bse = 0.0;
  std::vector<std::vector<double>> o_mat;  // o_mat[j][i] = o_mat(i + 1, j + 1)
  int records = 0;
};
struct iwwbse_file {
  int n_v = 0, p = 0;
  double s_bse = 0.0;
  std::vector<std::vector<int>> partners;  // partners[i]: P entries
  int records = 0;
};
struct zbse_file {
  int n_v = 0, p = 0, k = 0;
  double s_bse = 0.0;
  std::vector<std::vector<double>> z;  // z[pair]: K values
  int records = 0;
};
// Whole files by name; a missing, short, long or unreadable file is fatal.
wbse_file read_wbse_file(const std::string& path);
iwwbse_file read_iwwbse_file(const std::string& path);
zbse_file read_zbse_file(const std::string& path);
// A "vww_bse" file of one process whose records hold npw coefficients: records[n][g]. A size
// that is not a whole number of records is fatal.
std::vector<std::vector<std::complex<double>>> read_vww_bse_file(const std::string& path, int npw);

}  // namespace sorvane::wannier_gw
