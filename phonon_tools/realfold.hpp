// realfold: interatomic force constants in real space from the dynamical matrices of a uniform
// q grid (one file per star of q), written as the force-constant file (text, or XML when the
// matrices are XML files). The dipole-dipole part is removed first when the first file carries
// a dielectric tensor and effective charges; zasr imposes a sum rule on those charges.
//
// C(R) = (1/N) sum_q Phi(q) exp(+2 pi i q.R) with R = (m1-1) a1 + (m2-1) a2 + (m3-1) a3, so that
// Phi(q) = sum_R C(R) exp(-2 pi i q.R) over the nr1 x nr2 x nr3 cells.
#pragma once

#include <string>

namespace sorvane {

struct realfold_input {
  std::string fildyn;       // base name; a ".xml"/".XML" ending selects XML files
  std::string flfrc;        // the force-constant file to write
  std::string zasr = "no";  // "no", "simple", "crystal", "one-dim", "zero-dim"
  bool la2f = false;        // also the electron-phonon linewidths (gamma_grid_to_r)
};

// The run after the namelist (every process, identical input): grid, files, transform, file.
void realfold(realfold_input in);

// The program: start-up, namelist `input` (standard input or the file after "-i"), realfold.
void realfold_main();

}  // namespace sorvane
