// realfold: interatomic force constants in real space from the dynamical matrices of a uniform
// q grid (one file per star of q), written as the force-constant file (text, or XML when the
// matrices are XML files). The dipole-dipole part is removed first when the first file carries
// a dielectric tensor and effective charges; zasr imposes a sum rule on those charges.
//
// C(R) = (1/N) sum_q Phi(q) exp(+2 pi i q.R) with R = (m1-1) a1 + (m2-1) a2 + (m3-1) a3, so that
// Phi(q) = sum_R C(R) exp(-2 pi i q.R) over the nr1 x nr2 x nr3 cells.
#pragma once

#include <array>
#include <complex>
#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane {

struct realfold_input {
  std::string fildyn;       // base name; a ".xml"/".XML" ending selects XML files
  std::string flfrc;        // the force-constant file to write
  std::string zasr = "no";  // "no", "simple", "crystal", "one-dim", "zero-dim"
  bool la2f = false;        // also the electron-phonon linewidths (gamma_grid_to_r)
  bool bare_list = false;   // the grid list file is fildyn + "0" in both formats (vibrapass)
};

// What the dynamical-matrix files of the grid give: the geometry of the first file (at in
// alat, bg in 2 pi/alat, omega in bohr^3), its dielectric data (lrigid: epsil and zeu were
// read) and the real-space force constants phid (nr1 nr2 nr3, 3, 3, nat, nat) after the
// transform (imaginary parts kept for the check).
struct realfold_grid {
  bool xml = false, lrigid = false;
  int nr1 = 0, nr2 = 0, nr3 = 0, nfile = 0, ntyp = 0, nat = 0, ibrav = 0, nspin = 1, nqs = 0;
  std::array<double, 6> celldm{};
  double omega = 0.0;
  farray<double, 2> at, bg, epsil, tau, m_loc;
  std::vector<std::string> atm;
  farray<double, 1> amass;
  farray<int, 1> ityp;
  farray<double, 3> zeu;
  farray<std::complex<double>, 5> phid;
};

// Grid file, dynamical-matrix files, grid checks and the transform (every process). With
// remove_dipole the dipole part (rgd_blk) is taken off each matrix when the files carry the
// dielectric data; zasr is applied to the charges of the first file.
realfold_grid realfold_gather(const realfold_input& in, bool remove_dipole);

// The run after the namelist (every process, identical input): grid, files, transform, file.
void realfold(realfold_input in);

// The program: start-up, namelist `input` (standard input or the file after "-i"), realfold.
void realfold_main();

}  // namespace sorvane
