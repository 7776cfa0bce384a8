// The exchange energies of the states at the Gamma point: the expectation value of the bare
// (Fock) exchange operator of the occupied states in each state, from the pair densities of real
// states on the dense grid, with the periodic Coulomb kernel vg_q or the spherically truncated
// interaction of radius truncation_radius; the file ".exchange" that the GW program reads; and
// the augmentation of a pair density by the ultrasoft charges.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

// The Coulomb factor of every dense-grid G vector of this process (Ry, divided by the cell
// volume): with l_truncated_coulomb 8 pi/G^2 (1 - cos(|G| R)), 8 pi R^2/2 at G = 0; otherwise
// vg_q on the plane waves of the wavefunction basis and 0 beyond them.
farray<double, 1> exchange_coulomb_factor();

// e_x(i, s), i = 1 .. num_nbnds, for every spin s (entries above num_nbnds zero), in Ry:
// e_x(i, s) = - sum_v (w_v nspin/2) sum_G fac(G) |rho_vi(G)|^2 over the full sphere, v the
// num_nbndv(s) valence states, the states taken nset at a time in real space. Prints "Exchange
// energy" i, s, e_x and writes ".exchange" on the I/O process (zeros with l_selfconsistent, also
// in e_x). With l_whole_s also the whole matrix e_x_off(j, i, s) = - sum_v sum_G fac(G)
// rho_vi(G) conj(rho_vj(G)) (each valence state of weight 1, so its diagonal is e_x when
// w_v nspin/2 = 1), "Call complete X operator part" v for every pair (v, i), "Exchange energy
// off" i, e_x_off(i, i, 1) on the I/O process and ".exchange_off" (the count, then column j of
// every spin, j = 1 .. num_nbnds); l_selfconsistent leaves it as computed.
// ks_wfcs (npwx, nbnd, nspin) holds the stored half sphere of the states. Collective
// over the dense FFT layout; fatal for a run that is not Gamma-only, nset < 1, or counts beyond
// the arrays.
void dft_exchange(const farray<int, 1>& num_nbndv, int num_nbnds, int nset, fview<double, 2> e_x,
                  fview<const std::complex<double>, 3> ks_wfcs);

// rho (dense grid, real space) += the augmentation charge of the pair (i, j) whose projections
// on all projectors of all atoms are becp_i, becp_j: sum over the ultrasoft atoms a and their
// pairs (i', j') of Q_i'j'(r - tau_a) conj(becp_i(i')) becp_j(j'). Nothing without ultrasoft
// species. Collective over the dense FFT layout.
void addus_charge(fview<std::complex<double>, 1> rho, fview<const std::complex<double>, 1> becp_i,
                  fview<const std::complex<double>, 1> becp_j);

// The contents of an ".exchange" file: the state count and one vector per spin.
struct exchange_file {
  int num_nbnds = 0;
  std::vector<std::vector<double>> e_x;
  int records = 0;
};
// Reads an ".exchange" file with nspin value records; a short, long or unreadable file is fatal.
// With skip_extra, longer records (their rest skipped) and records after the last are accepted.
exchange_file read_exchange_file(const std::string& path, int nspin, bool skip_extra = false);

// The contents of an ".exchange_off" file: the state count and e_x_off(i, j, s).
struct exchange_off_file {
  int num_nbnds = 0;
  farray<double, 3> e_x_off;
  int records = 0;
};
// Reads an ".exchange_off" file of nspin matrices; a short, long or unreadable file is fatal.
exchange_off_file read_exchange_off_file(const std::string& path, int nspin);

}  // namespace sorvane::wannier_gw
