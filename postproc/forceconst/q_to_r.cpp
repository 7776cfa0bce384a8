/*
 * Averages one q point's matrix with its conjugate transpose, exchanging directions and atoms
 * together, and writes the result to a single linear grid slot.
 */
#include "postproc/forceconst/q_to_r.hpp"

namespace sorvane {

void trasl(fview<std::complex<double>, 5> phid, fview<const std::complex<double>, 5> phiq, int nq,
           int nr1, int nr2, int nr3, int nat, int m1, int m2, int m3) {
  (void)nr3;
  // With nr1 = nr2 = 4, point (2, 3, 1) gives 2 + 4 * 2 + 0 = 10.
  const int m = m1 + nr1 * (m2 - 1) + nr1 * nr2 * (m3 - 1);
  for (int na2 = 1; na2 <= nat; ++na2)
    for (int na1 = 1; na1 <= nat; ++na1)
      for (int j2 = 1; j2 <= 3; ++j2)
        for (int j1 = 1; j1 <= 3; ++j1)
          phid(m, j1, j2, na1, na2) =
              0.5 * (phiq(j1, j2, na1, na2, nq) + std::conj(phiq(j2, j1, na2, na1, nq)));
}

}  // namespace sorvane
