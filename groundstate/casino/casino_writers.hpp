// Writers of the CASINO wavefunction files: the header (text, or the four binary header records),
// the G-vector section and the orbitals of the plane-wave file "<prefix>.pwfn.data", and the
// text lines of the blip file "<prefix>.bwfn.data". Everything is in Hartree atomic units:
// energies in Ha, lengths in bohr, k and G vectors in 1/bohr. The output process alone calls
// these, on a unit already open (formatted for text, unformatted for the binary file).
#pragma once

#include <array>
#include <complex>
#include <span>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::casino_files {

using cplx = std::complex<double>;

// What the headers carry, gathered from the run (write_casino_wfn) or set by a test.
struct header_data {
  std::string title;  // the run's title, written as it stands (75 characters)
  double ecutwfc = 0.0;
  bool spin_polarized = false;
  bool smearing = false;  // a smearing width: the total-energy line also holds -TS
  double etot = 0.0, demet = 0.0;
  double ek = 0.0, eloc = 0.0, enl = 0.0, ehart = 0.0, ewald = 0.0;
  int nelec = 0;                    // electrons, rounded
  std::vector<int> atomic_numbers;  // per atom
  farray<double, 2> tau;            // (3, nat) positions
  farray<double, 2> at;             // (3, 3) lattice vectors a1, a2, a3 (columns)
  int n_gathered_g = 0;             // G vectors of the orbitals
  int nk = 0;                       // k points per spin
  int nspin = 1;
  int nbnd = 0;
  std::array<int, 3> blipgrid{};
  bool gamma_only = false;  // real orbitals
  farray<double, 2> xk;     // (3, nk) the k vectors
  farray<double, 2> et;     // (nbnd, nk*nspin) eigenvalues, spin 1 k points first
  bool single_blips = false;
};

// The header: text unless both blip and binary_blips (then the four binary records). file names
// the file in errors.
void write_header(int unit, const header_data& h, bool blip, bool binary_blips,
                  const std::string& file);

// " G VECTORS" section of the plane-wave file: g(3, n) in 1/bohr, listed in the order indx
// (1-based columns).
void write_gvecs(int unit, fview<const double, 2> g, std::span<const int> indx,
                 const std::string& file);

// G-vector and blip-grid block of the text blip file.
void write_blip_grid_block(int unit, const std::array<int, 3>& blipgrid, const std::string& file);

// " WAVE FUNCTION" block header of the text files.
void write_wavefunction_head(int unit, int nk, const std::string& file);

// One orbital (k point k, spin s, band b) of the plane-wave file: coefficients evc on the G
// vectors in the order indx (as in write_gvecs). The k-point lines come before spin 1, band 1.
void write_pwfn_data(int unit, const header_data& h, int k, int s, int b, std::span<const cplx> evc,
                     std::span<const int> indx, const std::string& file);

// The lines of the text blip file before an orbital's coefficients (k-point lines before spin 1,
// band 1; the band line; the real or complex coefficient label).
void write_bwfn_orbital_head(int unit, const header_data& h, int k, int s, int b, bool real_orbital,
                             const std::string& file);

}  // namespace sorvane::casino_files
