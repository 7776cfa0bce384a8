// swirlloc: a serial program that localises the Wannier functions of a swirl run from the
// overlap matrices swirl stored ("fort.38"). It reads three records of run parameters, the
// overlap file and, on request, a starting rotation ("fort.39"), localises each spin block by
// damped dynamics or a conjugate-gradient search, and writes the rotation ("fort.39"), the
// spreads ("fort.24", average spreads on "fort.51") and the centres ("fort.26").
#pragma once

namespace sorvane::swirlloc {

// The whole program, run in the working directory with the run parameters on unit `input`.
// Returns the exit status (0); read errors and a malformed overlap file are fatal (errore), a
// failed diagonalisation a plain stop; both end with a non-zero status and leave "fort.39"
// unchanged.
int run_swirlloc(int input = 5);

}  // namespace sorvane::swirlloc
