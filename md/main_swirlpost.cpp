// swirlpost: viewer files (XSF, XYZ, GRD, PDB) from the data file, trajectories and densities of
// a swirl run. One process: every process would write the same files.
#include "md/tools/swirlpost_program.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"

int main() {
  using namespace sorvane;
  mp_global::mp_startup();
  if (mp_world::nproc > 1) errore("swirlpost", "run on a single process", 1);
  swirlpost::run_swirlpost(swirlpost::read_inputpp());
  mp_global::mp_global_end();
  return 0;
}
