// ballistra: ballistic transmission through a scattering region between two leads, and the
// complex band structure of a lead, for lists of in-plane k points and energies.
#include "platform/list_io.hpp"
#include "runtime/mp_global.hpp"
#include "transport/do_cond.hpp"

int main() {
  bool done = true;  // stays true when the run ends after writing the region files
  sorvane::cond_driver::do_cond(done);
  if (!done)
    sorvane::listio::writel(6, "ballistra stopped before its end: run again with recover = .true.");
  sorvane::mp_global::mp_global_end();
  // A soft stop leaves pairs to compute: the run has not reached its end.
  if (!done) return 2;
  return 0;
}
