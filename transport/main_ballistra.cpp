// ballistra: ballistic transmission through a scattering region between two leads, and the
// complex band structure of a lead, for lists of in-plane k points and energies.
#include "runtime/mp_global.hpp"
#include "transport/do_cond.hpp"

int main() {
  // A soft stop (done false) is an orderly end: the pairs computed so far are in the restart
  // directory, and a run with recover = .true. takes them.
  bool done = true;
  sorvane::cond_driver::do_cond(done);
  sorvane::mp_global::mp_global_end();
  return 0;
}
