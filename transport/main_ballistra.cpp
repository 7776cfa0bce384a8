// ballistra: ballistic transmission through a scattering region between two leads, and the
// complex band structure of a lead, for lists of in-plane k points and energies.
#include "runtime/mp_global.hpp"
#include "transport/do_cond.hpp"

int main() {
  bool done = false;
  sorvane::cond_driver::do_cond(done);
  sorvane::mp_global::mp_global_end();
  return 0;
}
