// gridspill: every band of every k point of a saved run on the whole smooth FFT grid, one
// direct-access record per band and k point in tmp_dir + prefix + ".wfc_r" + the processor
// suffix. Record (ik - 1) * nbnd + ibnd holds nr1x*nr2x*nr3x complex values (first index
// fastest) of each spinor component, component 1 first: the inverse transform of the band's
// coefficients with no further scaling. One pool only.
#pragma once

#include <string>

namespace sorvane::gridspill {

// The namelist &inputpp.
struct input {
  std::string outdir;  // SORVANE_TMPDIR, or "./"
  std::string prefix = "tarvel";
};

// Record length of the file in 8-byte words: two reals per point of the padded grid per spinor
// component.
long record_words(int nr1x, int nr2x, int nr3x, int ncomp);

void gridspill_main();

}  // namespace sorvane::gridspill
