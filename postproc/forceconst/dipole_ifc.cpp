#include "postproc/forceconst/dipole_ifc.hpp"

#include <cmath>

#include "runtime/error_handler.hpp"

namespace sorvane {

void add_dipole_ifc(int nr1, int nr2, int nr3, int nat, double alat, fview<const double, 2> at,
                    fview<const double, 2> tau, fview<const double, 2> e,
                    fview<const double, 3> zeu, fview<double, 7> frc) {
  const double det = e(1, 1) * (e(2, 2) * e(3, 3) - e(2, 3) * e(3, 2)) -
                     e(1, 2) * (e(2, 1) * e(3, 3) - e(2, 3) * e(3, 1)) +
                     e(1, 3) * (e(2, 1) * e(3, 2) - e(2, 2) * e(3, 1));
  if (!(det > 0.0)) errore("add_dipole_ifc", "dielectric tensor not positive definite", 1);
  double einv[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3 + 1, i2 = (j + 2) % 3 + 1, j1 = (i + 1) % 3 + 1,
                j2 = (i + 2) % 3 + 1;
      einv[i][j] = (e(i1, j1) * e(i2, j2) - e(i1, j2) * e(i2, j1)) / det;
    }
  const double sdet = std::sqrt(det);
  const int nr[3] = {nr1, nr2, nr3};
  for (int t3 = -2 * nr[2]; t3 <= 2 * nr[2]; ++t3)
    for (int t2 = -2 * nr[1]; t2 <= 2 * nr[1]; ++t2)
      for (int t1 = -2 * nr[0]; t1 <= 2 * nr[0]; ++t1) {
        const int t[3] = {t1, t2, t3};
        int m[3];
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
            if (d[0] == 0.0 && d[1] == 0.0 && d[2] == 0.0) continue;
            double de[3], dd = 0.0;
            for (int k = 0; k < 3; ++k) {
              de[k] = einv[k][0] * d[0] + einv[k][1] * d[1] + einv[k][2] * d[2];
              dd += d[k] * de[k];
            }
            const double r = std::sqrt(dd), r3 = r * dd, r5 = r3 * dd;
            double h[3][3];
            for (int k = 0; k < 3; ++k)
              for (int l = 0; l < 3; ++l) h[k][l] = einv[k][l] / r3 - 3.0 * de[k] * de[l] / r5;
            for (int j = 1; j <= 3; ++j)
              for (int i = 1; i <= 3; ++i) {
                double s = 0.0;
                for (int k = 1; k <= 3; ++k)
                  for (int l = 1; l <= 3; ++l) s += zeu(k, i, a) * zeu(l, j, b) * h[k - 1][l - 1];
                frc(m[0], m[1], m[2], i, j, a, b) += 2.0 * s / sdet;
              }
          }
      }
}

}  // namespace sorvane
