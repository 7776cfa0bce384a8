// The exchange-correlation and Hartree matrix elements of the states of one spin at the Gamma
// point, <psi_i| v |psi_i>, from the states on the real-space grid ("real_whole"); the band
// energies recomputed as expectation values of H (with the scissor shift of the input); the file
// ".dft_xc" the GW program reads, and its reader.
#pragma once

#include <complex>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

// e_xc(1..m), e_h(1..m) (Ry) of the m states psi (npw plane waves of leading dimension lda) of
// spin is; band_set::et(:, is) <- <psi_i|H|psi_i> (+ scissor). With a hybrid functional the
// exact-exchange element is added to e_xc, with DFT+U the Hubbard element. "real_whole" must
// hold these states. A run that is not Gamma-only and a meta-GGA functional (whose potential is
// not formed) are fatal stops. Collective over the pool.
void energies_xc(int lda, int npw, int m, fview<const std::complex<double>, 2> psi,
                 fview<double, 1> e_xc, fview<double, 1> e_h, int is);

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
