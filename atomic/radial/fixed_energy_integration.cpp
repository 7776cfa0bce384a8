// Numerov integration at a given energy: the homogeneous equation outward over the grid, and
// the inhomogeneous recurrence outward to or inward from a matching point.
#include <cmath>
#include <vector>

#include "atomic/radial/radial_solvers.hpp"
#include "atomic/state/atomic_state.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

// Returns an unnormalised solution. While the recurrence runs, chi is held divided by sqrt(r); the
// last loop restores the factor.
void intref(int l, double e, int mesh, const radial_grids::radial_grid_type& grid,
            fview<const double, 1> v, double ze2, fview<double, 1> chi) {
  if (mesh > grid.mesh) errore("intref", "mesh dimension is too large", 1);
  farray<double, 1> vreg(4), b(4);
  // The Coulomb part ze2 / r is removed first, because the polynomial fit can represent just the
  // regular remainder.
  for (int i = 1; i <= 4; ++i) vreg(i) = v(i) - ze2 / grid.r(i);
  radial_grids::series(vreg.view(), grid.r.view(), grid.r2.view(), b.view());
  start_scheq(l, e, b.view(), grid, ze2, chi);
  const double dx2 = grid.dx * grid.dx;
  const double lh2 = (l + 0.5) * (l + 0.5);
  std::vector<double> fw(mesh);
  auto f = [&](int i) -> double& { return fw[i - 1]; };
  for (int i = 1; i <= mesh; ++i) f(i) = 1.0 - dx2 * ((v(i) - e) * grid.r2(i) + lh2) / 12.0;
  for (int i = 2; i <= mesh - 1; ++i)
    chi(i + 1) = ((12.0 - 10.0 * f(i)) * chi(i) - f(i - 1) * chi(i - 1)) / f(i + 1);
  for (int i = 1; i <= mesh; ++i) chi(i) *= grid.sqr(i);
}

// The caller must have set y(1) and y(2). Values are filled up to imatch, and a very large
// solution is reported but not rescaled.
void outward(fview<double, 1> y, fview<const double, 1> f, fview<const double, 1> g, int mesh,
             int imatch, int& ncross) {
  if (mesh > atomic_state::ndmx) errore("outward", " outward : ndmx .lt. mesh !!!!", 1);
  ncross = 0;
  if (imatch <= 2) return;
  double ymx = 0.0;
  for (int i = 2; i <= imatch - 1; ++i) {
    y(i + 1) = ((12.0 - 10.0 * f(i)) * y(i) - f(i - 1) * y(i - 1) + g(i)) / f(i + 1);
    if (y(i) * y(i + 1) < 0.0) ++ncross;
    ymx = std::max(ymx, std::abs(y(i)));
  }
  if (ymx >= 1.0e10 && io_roles.run_io)
    edit::writef(io_roles.out_unit, "(a)", std::string(" ******** ymx.ge.1.0e10 ********"));
}

// y(imatch) must hold the outward value and is kept. The points beyond it solve a tridiagonal
// system, eliminated upward and substituted back downward; imatch may be at most mesh - 2.
void inward(fview<double, 1> y, fview<const double, 1> f, fview<const double, 1> g, int mesh,
            int imatch) {
  if (mesh > atomic_state::ndmx) errore("inward", " inward : ndmx .lt. mesh !!!!", 1);
  std::vector<double> elw(atomic_state::ndmx + 1), cw(atomic_state::ndmx + 1);
  elw[imatch + 1] = 10.0 * f(imatch + 1) - 12.0;
  cw[imatch + 1] = g(imatch + 1) - f(imatch) * y(imatch);
  for (int i = imatch + 2; i <= mesh - 1; ++i) {
    cw[i] = g(i) - f(i - 1) * cw[i - 1] / elw[i - 1];
    elw[i] = 10.0 * f(i) - 12.0 - f(i) * f(i - 1) / elw[i - 1];
  }
  const double t = 12.0 * std::abs(1.0 - f(mesh - 1));
  const double x = std::exp(-std::sqrt(t));
  // Closes the system by assuming exponential decay over the last step, plus a term for the source
  // g. With g(mesh - 1) = 0 it reduces to y(mesh) = x * y(mesh - 1).
  y(mesh) = (cw[mesh - 1] * x + elw[mesh - 1] * g(mesh - 1) * (x - 1.0) / t) /
            (f(mesh) * x + elw[mesh - 1]);
  for (int i = mesh - 1; i >= imatch + 1; --i) y(i) = (cw[i] - f(i + 1) * y(i + 1)) / elw[i];
}

}  // namespace sorvane
