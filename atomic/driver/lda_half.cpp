// The half-occupation (LDA-1/2) run: the self-energy potential of a partly removed electron,
// the difference of the screened all-electron potentials of two configurations, trimmed to a
// sphere and subtracted from the local pseudopotential read for the run.
#include <cmath>

#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/transferability/pseudo_tests.hpp"

namespace sorvane {

void run_lda_half() {
  using namespace atomic_state;
  farray<double, 2> delta(ndmx, 2);
  for (int c = 1; c <= nconf; ++c) {
    nwf_test = nwfts(c);
    set_conf(c);
    all_electron(true, c);
    if (c == 1) {
      for (int s = 1; s <= 2; ++s)
        for (int i = 1; i <= ndmx; ++i) delta(i, s) = vpot(i, s);
    } else if (c == 2) {
      for (int s = 1; s <= 2; ++s)
        for (int i = 1; i <= ndmx; ++i) delta(i, s) -= vpot(i, s);
    }
  }
  // Trimmed by (1 - (r/rcutv)^8)^3, which is 1 at the origin and 0 at rcutv.
  for (int i = 1; i <= grid.mesh; ++i) {
    if (grid.r(i) > rcutv) continue;
    const double x = grid.r(i) / rcutv;
    const double theta = std::pow(1.0 - std::pow(x, 8), 3);
    delta(i, 1) *= theta;
    vloc_ps(i) -= delta(i, 1);
  }
  set_conf(1);
}

}  // namespace sorvane
