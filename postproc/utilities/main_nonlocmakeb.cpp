// nonlocmakeb: writes the rVV10 kernel table "rVV10_kernel_table" in the working directory.
#include "postproc/utilities/kernel_tables.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"

int main() {
  sorvane::mp_global::mp_startup();
  sorvane::kernel_tables::nonlocmakeb_kernel_table(sorvane::mp_world::run_comm);
  sorvane::mp_global::mp_global_end();
  return 0;
}
