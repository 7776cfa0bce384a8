// The functional name of the integer code in Vanderbilt-format pseudopotential files.
#pragma once

#include <string>

namespace sorvane {

// Sets `dft` from the code; an unknown positive code is fatal, an unknown code of zero or less
// leaves `dft` as it was.
void dftname_cp(int exfact, std::string& dft);

}  // namespace sorvane
