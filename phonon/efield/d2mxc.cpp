/*
 * Evaluates a closed formula in the radius rs: a correlation term with one branch on each side of
 * rs = 1, plus an exchange term, summed in Hartree and doubled to Rydberg.
 */
#include "phonon/efield/d2mxc.hpp"

#include <cmath>

namespace sorvane {

double d2mxc(double rho) {
  constexpr double pi34 = 0.6203504908994;    // (3 / 4 pi)^(1/3)
  constexpr double fpi3 = 1.61199195401647;   // (4 pi / 3)^(1/3)
  constexpr double cx = 0.21883222707615554;  // (2/9) (3/pi)^(1/3)
  const double rs = pi34 * std::pow(1.0 / rho, 1.0 / 3.0);
  double c;
  // rs < 1 means rho above 3 / (4 pi) = 0.2387; rho = 1 gives rs = 0.62 and takes this branch.
  if (rs < 1.0) {
    c = (0.016 * rs * std::log(rs) - 0.0808 * rs + 0.2799) / (rho * rho) / 27.0;
  } else {
    const double x = std::sqrt(rs);
    const double d = 1.0 + 1.0529 * x + 0.3334 * x * x;
    const double x2 = x * x, x3 = x2 * x, x4 = x3 * x, x5 = x4 * x, x6 = x5 * x;
    c = 0.1423 *
        (2.371792877056 * x6 + 20.4812455967 * x5 + 71.30831794516 * x4 + 122.996139546115 * x3 +
         105.59107916 * x2 + 36.8515 * x) /
        (216.0 * d * d * d * d * rho * rho);
  }
  const double t = fpi3 * rs;  // rho^(-1/3)
  const double ex = cx * std::pow(t, 5);
  return 2.0 * (ex + c);
}

}  // namespace sorvane
