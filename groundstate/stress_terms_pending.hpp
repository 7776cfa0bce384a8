// Stress terms of options declared apart from their modules: DFT+U, exact exchange and the
// effective screening medium. The stress driver calls each only with its option on; the
// screening medium's term is not built and stops with "esm_stres: not yet available".
#pragma once

#include "platform/farray.hpp"

#include "groundstate/stres_hub.hpp"  // stres_hub

namespace sorvane::exx {
farray<double, 2> exx_stress();
}

namespace sorvane::esm {
// Stress terms of the screening medium with a boundary other than periodic.
void esm_stres(fview<double, 2> sigma);
}  // namespace sorvane::esm
