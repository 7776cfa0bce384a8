/*
 * Looks for one axis shared by the starting moments: the first moment that is not negligible
 * becomes the reference, and later atoms are compared with it by is_parallel until one fails. The
 * outcome goes to the caller's ux and to the shared flag noncollin_module::lsign, both reset on
 * entry.
 */
#include "groundstate/density/compute_ux.hpp"

#include <cmath>

#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/point_group.hpp"

namespace sorvane {

void compute_ux(fview<const double, 2> m_loc, std::array<double, 3>& ux, int nat) {
  bool& lsign = noncollin_module::lsign;
  ux = {0.0, 0.0, 0.0};
  lsign = false;
  if (nat < 1) return;
  auto moment = [&](int na) {
    return std::array<double, 3>{m_loc(1, na), m_loc(2, na), m_loc(3, na)};
  };
  int first = 0;
  for (int na = 1; na <= nat && first == 0; ++na) {
    const auto m = moment(na);
    // The limit applies to the squared length, so moments shorter than 1e-6 count as zero.
    if (m[0] * m[0] + m[1] * m[1] + m[2] * m[2] > 1.0e-12) first = na;
  }
  if (first == 0) return;

  ux = moment(first);
  lsign = true;
  for (int na = first + 1; na <= nat && lsign; ++na) {
    const auto m = moment(na);
    lsign = is_parallel(ux, m);
  }
  if (!lsign) return;
  const double uxmod2 = ux[0] * ux[0] + ux[1] * ux[1] + ux[2] * ux[2];
  if (uxmod2 < 1.0e-12) errore("compute_ux", "strange uxmod", 1);
  const double uxmod = std::sqrt(uxmod2);
  // The sign follows the first magnetized atom: a moment (0, 0, -2) gives the axis (0, 0, -1).
  for (double& u : ux) u /= uxmod;
  if (io_roles.image_io)
    edit::writef(io_roles.out_unit, "(/,5x,'Fixed quantization axis for GGA: ', 3f12.6)", ux[0],
                 ux[1], ux[2]);
}

}  // namespace sorvane
