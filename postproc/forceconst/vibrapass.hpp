// vibrapass: the force constants of a uniform q grid of dynamical matrices (realfold's reading
// and transform), optionally with the dipole-dipole part treated in real space, the acoustic sum
// rule, the force-constant text file flfrc, and the principal-layer blocks of the chain along
// idir written as the Hamiltonian-block file fileout.
#pragma once

#include <string>

namespace sorvane {

struct vibrapass_input {
  std::string fildyn, flfrc, zasr = "no", fileout;
  bool la2f = false, onedim = false, nona = true;
  int idir = 1;
};

// The run after the namelist (every process, identical input).
void vibrapass(const vibrapass_input& in);

// The program: start-up, namelist `input` (read on the I/O process and shared), vibrapass.
void vibrapass_main();

}  // namespace sorvane
