// vibrastep: the principal-layer blocks of vibrapass from finite-difference force constants,
// read from a file made of header.txt (stepwise) followed by the force-constant file of
// finiforce (file_ifc + ".fc"). No transform and no sum rule; the masses come from the namelist
// in atomic mass units.
#pragma once

#include <array>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

struct vibrastep_input {
  std::string fildyn, flfrc, zasr = "no", fileout, file_ifc;
  bool la2f = false, onedim = false, nona = true, readifc = false;
  int idir = 1, nr1 = 0, nr2 = 0, nr3 = 0, nat = 0;
  std::array<double, 10> amass{};  // per species of the file, atomic mass units
};

// Reads the header and force constants of `name` (on the I/O process; shared): ityp (nat) and
// phi (3, 3, nat, nat, nr1, nr2, nr3). Fatal ("vibrastep"): a missing file, an atom count or a
// grid other than the namelist's, a block header out of order, a short or unreadable file.
void read_stepwise_fc(const std::string& name, int nat, int nr1, int nr2, int nr3,
                      farray<int, 1>& ityp, farray<double, 7>& phi, int& ntyp);

void vibrastep(const vibrastep_input& in);
void vibrastep_main();

}  // namespace sorvane
