/*
 * Each lattice vector in a box around the origin is folded onto one grid point of frc, where the
 * term of every atom pair at that separation is added. Since frc is only ever incremented, it must
 * hold valid values on entry, and a second call adds the terms again.
 */
#include "postproc/forceconst/dipole_ifc.hpp"

#include <cmath>

#include "runtime/error_handler.hpp"

namespace sorvane {

void add_dipole_ifc(int nr1, int nr2, int nr3, int nat, double alat, fview<const double, 2> at,
                    fview<const double, 2> tau, fview<const double, 2> e,
                    fview<const double, 3> zeu, fview<double, 7> frc) {
  // z divides by epsil(1, 1): a zero one (no dielectric data) would fill frc with NaN.
  if (e(1, 1) == 0.0) errore("add_dipole_ifc", "epsil(1,1) is zero", 1);
  const int nr[3] = {nr1, nr2, nr3};
  for (int t3 = -2 * nr[2]; t3 <= 2 * nr[2]; ++t3)
    for (int t2 = -2 * nr[1]; t2 <= 2 * nr[1]; ++t2)
      for (int t1 = -2 * nr[0]; t1 <= 2 * nr[0]; ++t1) {
        const int t[3] = {t1, t2, t3};
        int m[3];
        // C++ % keeps the sign of t, so a result below 1 is shifted up: with nr = 4, t = -3 gives
        // -3 + 1 = -2, then 2.
        for (int p = 0; p < 3; ++p) {
          m[p] = t[p] % nr[p] + 1;
          if (m[p] < 1) m[p] += nr[p];
        }
        for (int b = 1; b <= nat; ++b)
          for (int a = 1; a <= nat; ++a) {
            double d[3];
            for (int c = 0; c < 3; ++c)
              d[c] = (t1 * at(c + 1, 1) + t2 * at(c + 1, 2) + t3 * at(c + 1, 3) - tau(c + 1, a) +
                      tau(c + 1, b)) *
                     alat;
            // An atom with itself at t = 0 gives exactly zero here; its periodic images still
            // count.
            if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) continue;
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            const double r3 = r * r * r, r5 = r3 * r * r;
            const double z = zeu(1, 1, a) * zeu(1, 1, b) / e(1, 1);
            // With z = 1 and d = (2, 0, 0), xx gets 2/8 - 24/32 = -0.5 and yy gets 0.25.
            for (int j = 1; j <= 3; ++j)
              for (int i = 1; i <= 3; ++i)
                frc(m[0], m[1], m[2], i, j, a, b) +=
                    2.0 * z / r3 * (i == j ? 1.0 : 0.0) - 6.0 * z * d[i - 1] * d[j - 1] / r5;
          }
      }
}

}  // namespace sorvane
