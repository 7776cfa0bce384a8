// The frequency grid and the occupation table of the dielectric tool.
#include <cmath>
#include <new>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "postproc/epsilon/epsilon.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::grid_module {

// The input checks come before the first allocation. The band count must exceed half the electron
// count: with 8 electrons, 4 bands stop the run and 5 pass.
void grid_build(int nw, double wmax, double wmin) {
  const int nbnd = band_set::nbnd, nks = kpoint_set::nks, nspin = spin_layout::nspin;
  if (static_cast<double>(nbnd) <= kpoint_set::nelec / 2.0) errore("epsilon", "bad band number", 1);
  if (nspin > 2) errore("grid_build", "Non collinear spin  calculation not implemented", 1);
  if (uspp::okvan) errore("grid_build", "USPP are not implemented", 1);
  if (nw < 2)
    errore("epsilon", "nw = " + std::to_string(nw) + ": the frequency grid needs at least 2 points",
           1);
  const auto& wk = kpoint_set::wk;
  for (int ik = 2; ik <= nks; ++ik)
    if (std::abs(wk(1) - wk(ik)) > 1e-8) errore("grid_build", "non unifrom kpt grid", ik);
  try {
    focc = farray<double, 2>(nbnd, nks);
  } catch (const std::bad_alloc&) {
    errore("grid_build", "allocating focc", 1);
  }
  try {
    wgrid = farray<double, 1>(nw);
  } catch (const std::bad_alloc&) {
    errore("grid_build", "allocating wgrid", 1);
  }
  const double full = nspin == 1 ? 2.0 : 1.0;
  // Dividing by the k weight leaves the occupation alone: a band with wg equal to wk gets 2 for
  // one spin component and 1 for two.
  for (int ik = 1; ik <= nks; ++ik)
    for (int n = 1; n <= nbnd; ++n) focc(n, ik) = full * band_set::wg(n, ik) / wk(ik);
  // Both ends belong to the grid, and nw >= 2 keeps the divisor nonzero. For wmin 0, wmax 2 and nw
  // 5 the step is 0.5 and the points are 0, 0.5, 1, 1.5, 2.
  wgrid_step = (wmax - wmin) / (nw - 1);
  for (int i = 1; i <= nw; ++i) wgrid(i) = wmin + (i - 1) * wgrid_step;
}

// Assigning empty arrays drops the storage; wgrid_step keeps its last value.
void grid_destroy() {
  if (!focc.allocated()) return;
  focc = farray<double, 2>();
  wgrid = farray<double, 1>();
}

}  // namespace sorvane::grid_module
