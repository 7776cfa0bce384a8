// Fermi energy of the linear tetrahedron method: bisection on the electron count of the full
// k list, on one process.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "groundstate/density/weights.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {
constexpr double eps = 1.0e-10;
constexpr int maxiter = 300;
}  // namespace

// Insertion sort, ascending and in place; cheap for the four corner energies it is used on.
void piksort(int n, fview<double, 1> a) {
  for (int j = 2; j <= n; ++j) {
    const double v = a(j);
    int i = j - 1;
    for (; i >= 1 && a(i) > v; --i) a(i + 1) = a(i);
    a(i + 1) = v;
  }
}

// Sums the occupied fraction of every band in every tetrahedron, each tetrahedron weighing 1 /
// ntetra. Nothing is reduced over processes, so et must hold the full k list.
double sumkt(fview<const double, 2> et, int nbnd, int nks, int nspin, int ntetra,
             fview<const int, 2> tetra, double e, int is, fview<const int, 1> /*isk*/) {
  const int nspin_lsda = nspin == 2 ? 2 : 1;
  std::array<double, 4> store{};
  fview<double, 1> etetra(store.data(), 4);
  double sum = 0.0;
  for (int ns = 1; ns <= nspin_lsda; ++ns) {
    if (is != 0 && ns != is) continue;
    // tetra numbers the k points of one spin only; those of the second spin fill the upper half of
    // the list. With nks = 20, corner 3 of spin 2 is column 13.
    const int offset = ns == 1 ? 0 : nks / 2;
    for (int nt = 1; nt <= ntetra; ++nt)
      for (int b = 1; b <= nbnd; ++b) {
        for (int i = 1; i <= 4; ++i) etetra(i) = et(b, tetra(i, nt) + offset);
        piksort(4, etetra);
        const double e1 = etetra(1), e2 = etetra(2), e3 = etetra(3), e4 = etetra(4);
        // Testing from the top down also keeps the denominators nonzero: e3 <= e < e4, for
        // instance, implies that e4 lies above the three other corners, even if those coincide.
        // The pieces join continuously: for corners 0, 1, 2, 3 the fraction is 1/6 at e = 1 and
        // 5/6 at e = 2 from either side.
        if (e >= e4) {
          sum += 1.0 / ntetra;
        } else if (e >= e3) {
          sum += 1.0 / ntetra * (1.0 - std::pow(e4 - e, 3) / ((e4 - e1) * (e4 - e2) * (e4 - e3)));
        } else if (e >= e2) {
          sum += 1.0 / ntetra / ((e3 - e1) * (e4 - e1)) *
                 ((e2 - e1) * (e2 - e1) + 3.0 * (e2 - e1) * (e - e2) + 3.0 * (e - e2) * (e - e2) -
                  (e3 - e1 + e4 - e2) / ((e3 - e2) * (e4 - e2)) * std::pow(e - e2, 3));
        } else if (e >= e1) {
          sum += 1.0 / ntetra * std::pow(e - e1, 3) / ((e2 - e1) * (e3 - e1) * (e4 - e1));
        }
      }
  }
  // Without spin polarization each band holds two electrons; for other nspin values it counts
  // once.
  if (nspin == 1) sum *= 2.0;
  return sum;
}

double efermit(fview<const double, 2> et, int nbnd, int nks, double nelec, int nspin, int ntetra,
               fview<const int, 2> tetra, int is, fview<const int, 1> isk) {
  // Bands far below the Fermi level need not bound the search; never beyond the bands there are.
  const int nlw = std::min(nbnd, std::max(1, static_cast<int>(std::lround(nelec / 2.0 - 5.0))));
  double elw = std::numeric_limits<double>::max();
  double eup = std::numeric_limits<double>::lowest();
  for (int k = 1; k <= nks; ++k) {
    // nlw is band nelec/2 - 5 kept within 1..nbnd: 40 electrons give band 15, while 8 electrons
    // give -1 and therefore band 1.
    elw = std::min(elw, et(nlw, k));
    eup = std::max(eup, et(nbnd, k));
  }
  const double sumkup = sumkt(et, nbnd, nks, nspin, ntetra, tetra, eup, is, isk);
  const double sumklw = sumkt(et, nbnd, nks, nspin, ntetra, tetra, elw, is, isk);
  // A failed bracket is reported and marked by the return value 1e10, which a caller has to tell
  // apart from a real energy.
  if (sumkup - nelec < -eps || sumklw - nelec > eps) {
    infomsg("efermit", "internal error, cannot bracket Ef");
    return 1.0e10;
  }

  const int out = io_roles.out_unit;
  double best = 1.0e10, ef_best = 0.0, ef = 0.0;
  bool converged = false;
  for (int i = 1; i <= maxiter; ++i) {
    ef = (eup + elw) * 0.5;
    const double s = sumkt(et, nbnd, nks, nspin, ntetra, tetra, ef, is, isk);
    const double miss = std::abs(s - nelec);
    // The midpoint with the smallest miss is remembered, because the last one need not be the best
    // if the search runs out of steps.
    if (miss < best) {
      best = miss;
      ef_best = ef;
    }
    if (miss < eps) {
      converged = true;
      break;
    }
    if (s - nelec < -eps)
      elw = ef;
    else
      eup = ef;
  }
  if (!converged) {
    // The count is evaluated again so that the printed sum belongs to the energy returned.
    ef = ef_best;
    const double s = sumkt(et, nbnd, nks, nspin, ntetra, tetra, ef, is, isk);
    if (is != 0) edit::writef(out, "(5x,\"Spin Component #\",i3)", is);
    edit::writef(out,
                 "(/5x,'Warning: too many iterations in bisection'/           5x,'ef = ',f10.6,"
                 "' sumk = ',f10.6,' electrons')",
                 ef * rytoev, s);
  }
  for (int k = 1; k <= nks; ++k) {
    if (is != 0 && isk(k) != is) continue;
    // A level above the highest band by more than 1e-4 suggests too few bands at this k point; the
    // result is not changed.
    if (et(nbnd, k) + 1.0e-4 < ef)
      edit::writef(out,
                   "(/5x,'Warning: ef =',f10.6,      ' is above the highest band at k-point',i4,"
                   "/5x,9x,      'e  = ',f10.6)",
                   ef * rytoev, k, et(nbnd, k) * rytoev);
  }
  return ef;
}

}  // namespace sorvane
