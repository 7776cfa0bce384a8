// The exchange-correlation and Hartree matrix elements of the states of one spin,
// <psi_i| v |psi_i>: at the Gamma point from the states on the real-space grid ("real_whole"),
// with the band energies recomputed as expectation values of H (with the scissor shift of the
// input); at a k point by transforms of the plane-wave states. The file ".dft_xc" the GW program
// reads, and its reader.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

// e_xc(1..m), e_h(1..m) (Ry) of the m states psi (npw plane waves of leading dimension lda) of
// spin is. In a Gamma-only run: band_set::et(:, is) <- <psi_i|H|psi_i> (+ scissor); with a
// hybrid functional the exact-exchange element is added to e_xc, with DFT+U the Hubbard element;
// "real_whole" must hold these states. Otherwise energies_xc_k. A meta-GGA functional (whose
// potential is not formed) and noncollinear states are fatal stops. Collective over the pool.
void energies_xc(int lda, int npw, int m, fview<const std::complex<double>, 2> psi,
                 fview<double, 1> e_xc, fview<double, 1> e_h, int is);

// The variant for runs with k points: the local exchange-correlation and Hartree elements only
// (no band energies, scissor, Hubbard or exact-exchange terms), each state transformed to the
// smooth grid and back per potential; vr (dense grid, nspin) is the work potential and ends
// holding the Hartree potential. Prints "energies_xc :" and "energies_h :" lines (eV).
void energies_xc_k(int lda, int npw, int m, fview<const std::complex<double>, 2> psi,
                   fview<double, 1> e_xc, fview<double, 1> e_h, int is, fview<double, 2> vr);

// out(i) = <psi_i| v |psi_i> = sum_g Re conj(psi(g, i)) (v psi_i)(g) over the npw plane waves of
// the current k point (all stored), summed over the pool; v the potential on this process's
// dense-grid points, brought to the smooth grid in a copy.
void local_elements_k(int lda, int npw, int m, fview<const std::complex<double>, 2> psi,
                      fview<const double, 1> v, fview<double, 1> out);

// On the whole run's root: ".dft_xc" from e_xc(nbnd, nspin) (Ry).
void write_energies_xc(fview<const double, 2> e_xc);

// The content of a ".dft_xc" file: the band count and the elements of each spin (Ry).
struct dft_xc_file {
  int nbnd = 0;
  std::vector<std::vector<double>> e_xc;  // one vector of nbnd values per spin
  int records = 0;
};

// Reads the file at path with nspin spins (fatal on a missing file, a short or malformed record,
// or data after the last record).
dft_xc_file read_dft_xc_file(const std::string& path, int nspin);

}  // namespace sorvane::wannier_gw
