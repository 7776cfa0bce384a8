#include <algorithm>
#include <cmath>

#include "fft/sphere_cutoff.hpp"
#include "groundstate/driver/allocate_pw.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"

namespace sorvane {

int n_plane_waves(double gcut_wave, int nks, fview<const double, 2> xk, fview<const double, 2> g,
                  int ngm, fview<int, 1> ngk) {
  const double kcut = std::sqrt(gcut_wave);
  int npwx = 0;
  for (int ik = 1; ik <= nks; ++ik) {
    const double k1 = xk(1, ik), k2 = xk(2, ik), k3 = xk(3, ik);
    const double kmod = std::sqrt(k1 * k1 + k2 * k2 + k3 * k3);
    int count = 0;
    for (int ig = 1; ig <= ngm; ++ig) {
      const double q1 = k1 + g(1, ig), q2 = k2 + g(2, ig), q3 = k3 + g(3, ig);
      if (fft_support::inside_cutoff(q1 * q1 + q2 * q2 + q3 * q3, gcut_wave)) {
        ++count;
      } else {
        // The G vectors come by increasing length: beyond |k| + kcut none can fit any more.
        const double gmod =
            std::sqrt(g(1, ig) * g(1, ig) + g(2, ig) * g(2, ig) + g(3, ig) * g(3, ig));
        if (gmod > kmod + kcut) break;
      }
    }
    ngk(ik) = count;
    npwx = std::max(npwx, count);
  }
  // A pool without k points takes its size from the others.
  if (nks > 0 && npwx == 0)
    errore("n_plane_waves", "No plane waves found: running on too many processors?", 1);
  mp::mp_max(npwx, mp_pools::pool_cross_comm);
  return npwx;
}

}  // namespace sorvane
