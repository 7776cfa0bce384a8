// Fermi energy of smeared occupations: bisection on the electron count summed over the pools.
#include <algorithm>
#include <cmath>
#include <limits>

#include "groundstate/density/weights.hpp"
#include "numeric/constants.hpp"
#include "numeric/smearing.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {
constexpr double eps = 1.0e-10;
constexpr int maxiter = 300;
}  // namespace

// Electron count at energy e, for spin is or for every k point when is = 0. It ends in a sum over
// the pools, so all pools must call it equally often. No spin factor is applied here; it has to be
// contained in wk.
double sumkg(fview<const double, 2> et, int nbnd, int nks, fview<const double, 1> wk,
             double degauss, int ngauss, double e, int is, fview<const int, 1> isk) {
  double sum = 0.0;
  for (int k = 1; k <= nks; ++k) {
    if (is != 0 && isk(k) != is) continue;
    double s = 0.0;
    for (int b = 1; b <= nbnd; ++b) s += wgauss((e - et(b, k)) / degauss, ngauss);
    sum += wk(k) * s;
  }
  mp::mp_sum(sum, mp_pools::pool_cross_comm);
  return sum;
}

double efermig(fview<const double, 2> et, int nbnd, int nks, double nelec,
               fview<const double, 1> wk, double degauss, int ngauss, int is,
               fview<const int, 1> isk) {
  // The bracket spans every local level, whatever the spin selection.
  double elw = std::numeric_limits<double>::max();
  double eup = std::numeric_limits<double>::lowest();
  for (int k = 1; k <= nks; ++k) {
    elw = std::min(elw, et(1, k));
    // Taking only the first and last band relies on the energies of each k point being in
    // ascending order.
    eup = std::max(eup, et(nbnd, k));
  }
  // Smeared levels fill gradually, so the bracket is widened by two smearing widths beyond the
  // outermost levels.
  eup += 2.0 * degauss;
  elw -= 2.0 * degauss;
  // All pools must share one bracket: they then take the same branch at every step and their
  // collective sums in sumkg stay matched.
  mp::mp_max(eup, mp_pools::pool_cross_comm);
  mp::mp_min(elw, mp_pools::pool_cross_comm);

  const double sumkup = sumkg(et, nbnd, nks, wk, degauss, ngauss, eup, is, isk);
  const double sumklw = sumkg(et, nbnd, nks, wk, degauss, ngauss, elw, is, isk);
  if (sumkup - nelec < -eps || sumklw - nelec > eps)
    errore("efermig", "internal error, cannot bracket Ef", 1);

  double ef = 0.0, sumkmid = 0.0;
  for (int i = 1; i <= maxiter; ++i) {
    ef = (eup + elw) * 0.5;
    sumkmid = sumkg(et, nbnd, nks, wk, degauss, ngauss, ef, is, isk);
    if (std::abs(sumkmid - nelec) < eps) return ef;
    // Too few electrons at the midpoint means the level lies higher, so the lower end moves up.
    // The tolerance is on the electron count, not on the energy.
    if (sumkmid - nelec < -eps)
      elw = ef;
    else
      eup = ef;
  }
  const int out = io_roles.out_unit;
  if (is != 0) edit::writef(out, "(5x,\"Spin Component #\",i3)", is);
  edit::writef(out,
               "(5x,\"Warning: too many iterations in bisection\"/       5x,\"Ef = \",f10.6,"
               "\" sumk = \",f10.6,\" electrons\")",
               ef * rytoev, sumkmid);
  // After 300 halvings the bracket has long reached the spacing of doubles; the last midpoint is
  // returned with the warning.
  return ef;
}

}  // namespace sorvane
