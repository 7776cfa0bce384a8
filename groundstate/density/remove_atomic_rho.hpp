// The SCF density minus the superposition of atomic densities, written to a file.
#pragma once

#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// With io_files::output_drho not blank: rho minus atomic_rho written under that name inside
// the scratch directory (a name that climbs out of it is refused). Fatal for nspin > 1.
void remove_atomic_rho();

}  // namespace sorvane
