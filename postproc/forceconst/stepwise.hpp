// stepwise: the inputs of the displaced-supercell runs of a saved unit cell, and header.txt.
#pragma once

#include <string>

#include "postproc/forceconst/fd_symmetry.hpp"

namespace sorvane::forceconst {

struct stepwise_inputs {
  std::string fd_prefix, fd_outfile, fd_outdir, fd_outfile_dir;
  double de = 0.0;  // angstrom
  bool disp_only = false;
  int innx = 2;
  fd_settings set;
  std::string control, electrons, system2, kpoints;  // the verbatim texts
};

// Every "*" among the first 300 characters (up to the last non-blank) becomes a line feed.
std::string replace_cr(std::string text);

// On the loaded unit cell: the report, header.txt, the analysis and the generated inputs.
void stepwise_run(const stepwise_inputs& in);

// The program: input, load, stepwise_run on the I/O process, stop_pp.
[[noreturn]] void stepwise_main();

}  // namespace sorvane::forceconst
