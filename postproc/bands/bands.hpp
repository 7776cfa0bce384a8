// The band tool bands: loads a finished band run and writes its band file (bands followed by
// the overlap of neighbouring points' states) and the plottable file, or the two-dimensional
// band maps of a plane grid of k points.
#pragma once

namespace sorvane::bands {

// The whole program: start-up, namelist &bands, the load of the saved run, the checks on it,
// the band files, the end (stop_pp, which does not return).
[[noreturn]] void bands_main();

}  // namespace sorvane::bands
