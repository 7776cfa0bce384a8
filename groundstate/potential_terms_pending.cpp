#include "groundstate/potential_terms_pending.hpp"

#include <string>

#include "groundstate/magnetic_settings.hpp"
#include "groundstate/physics_switches.hpp"
#include "runtime/error_handler.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {
[[noreturn]] void not_yet_available(std::string_view name) {
  errore(name, std::string(name) + ": not yet available", 1);
  __builtin_unreachable();
}
}  // namespace

void add_bfield(fview<double, 2>, fview<const double, 2>) {
  namespace ms = magnetic_settings;
  if (spin_layout::nspin == 1 || ms::i_cons == 0) return;
  const char* collinear = "this magnetic constraint only applies to non collinear calculations";
  switch (ms::i_cons) {
    case 1:  // moments in the atomic spheres
    case 3:  // total magnetization
    case 4:  // fixed external field
      break;
    case 2:  // directions of the atomic moments
      if (!noncollin_module::noncolin) errore("add_bfield", collinear, 2);
      break;
    case 6:  // polar angle of the total magnetization
      if (!noncollin_module::noncolin) errore("add_bfield", collinear, 6);
      break;
    default:
      errore("add_bfield", "i_cons not programmed", 1);
  }
  not_yet_available("add_bfield");
}

void hubbard_matrix(int, int, double, std::span<const double, 3>, farray<double, 4>&) {
  not_yet_available("hubbard_matrix");
}

}  // namespace sorvane
