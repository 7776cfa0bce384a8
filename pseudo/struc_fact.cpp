/*
 * Sums atomic phases into one structure factor column per species, then tabulates for each atom
 * the phases of the integer multiples of the three reciprocal vectors. The two parts are
 * independent and overwrite their outputs, so nothing has to be cleared by the caller.
 */
#include "pseudo/struc_fact.hpp"

#include <cmath>

namespace sorvane {

void struc_fact(int nat, fview<const double, 2> tau, int ntyp, fview<const int, 1> ityp, int ngm,
                fview<const double, 2> g, fview<const double, 2> bg, int nr1, int nr2, int nr3,
                fview<std::complex<double>, 2> strf, fview<std::complex<double>, 2> eigts1,
                fview<std::complex<double>, 2> eigts2, fview<std::complex<double>, 2> eigts3) {
  constexpr double tpi = 6.283185307179586;
  for (int nt = 1; nt <= ntyp; ++nt)
    for (int ng = 1; ng <= ngm; ++ng) strf(ng, nt) = 0.0;
  for (int nt = 1; nt <= ntyp; ++nt) {
    for (int na = 1; na <= nat; ++na) {
      if (ityp(na) != nt) continue;
      for (int ng = 1; ng <= ngm; ++ng) {
        const double arg =
            tpi * (g(1, ng) * tau(1, na) + g(2, ng) * tau(2, na) + g(3, ng) * tau(3, na));
        strf(ng, nt) += std::complex<double>(std::cos(arg), -std::sin(arg));
      }
    }
  }
  const int nr[3] = {nr1, nr2, nr3};
  fview<std::complex<double>, 2>* eigts[3] = {&eigts1, &eigts2, &eigts3};
  for (int na = 1; na <= nat; ++na) {
    for (int k = 1; k <= 3; ++k) {
      const double c = bg(1, k) * tau(1, na) + bg(2, k) * tau(2, na) + bg(3, k) * tau(3, na);
      auto& e = *eigts[k - 1];
      // Negative multiples are stored too, 2 nr + 1 entries in all, so the view must start at -nr.
      // With c = 0.25 and n = 2 the argument is pi and the phase is -1.
      for (int n = -nr[k - 1]; n <= nr[k - 1]; ++n) {
        const double arg = tpi * n * c;
        e(n, na) = std::complex<double>(std::cos(arg), -std::sin(arg));
      }
    }
  }
}

}  // namespace sorvane
