// finiforce: force constants of the supercell from the forces of the displaced runs.
#pragma once

#include <string>

#include "postproc/forceconst/fd_symmetry.hpp"

namespace sorvane::forceconst {

struct finiforce_inputs {
  double de = 0.0020000000949949026;  // angstrom: 0.002 in single precision
  int innx = 2;
  bool lforce0 = true;
  bool ld3 = false;
  std::string file_force, file_out;
  std::string outdir = "./";  // as given, for the verbose report
  fd_settings set;
};

// On the loaded unit cell: analysis, forces, rebuilt displacements, finite differences,
// symmetrisation and file_out.fc. Returns fc (3, 3, nat_sc, nat_sc) in Ry/bohr^2.
farray<double, 4> finiforce_run(const finiforce_inputs& in);

// The program: namelist input, load, finiforce_run on every process, environment_end.
void finiforce_main();

}  // namespace sorvane::forceconst
