// The SCF density minus the superposition of atomic densities, written to a file.
#pragma once

#include <functional>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// With io_files::output_drho not blank: rho minus atomic_rho written under that name inside
// the scratch directory (a name that climbs out of it is refused). Fatal for nspin > 1.
void remove_atomic_rho();

// Test seam: the writer of the difference (nnr, nspin) to the file of the given path; by default
// one density column in the density data-file format (the ".dat" of the name is the one the
// format adds). Tests put the default back with `remove_atomic_rho_seam = {}`.
struct remove_atomic_rho_operations {
  remove_atomic_rho_operations();
  std::function<void(fview<const double, 2> rho, int nspin, std::string_view path)> write_rho;
};
extern remove_atomic_rho_operations remove_atomic_rho_seam;

}  // namespace sorvane
