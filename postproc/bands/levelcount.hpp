// The density-of-states tool levelcount: reads the band energies of a saved run and writes the
// density of states on a uniform energy grid, with its running integral, to one text file.
#pragma once

namespace sorvane::levelcount {

// The whole program: start-up, namelist &levelcount, the load of the saved run, the density of
// states on the I/O process, the end (stop_pp, which does not return).
[[noreturn]] void levelcount_main();

}  // namespace sorvane::levelcount
