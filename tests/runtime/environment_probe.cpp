// A whole program's frame: start-up from its own command line, the run environment, a few
// timers, the timer report and the closing lines. Every process also writes what its unit 6
// is connected to and BLAS's thread count to "probe.<rank>".
#include <fstream>
#include <string>

#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"

extern "C" int openblas_get_num_threads() __attribute__((weak));

using namespace sorvane;

int main() {
  mp_global::startup_options options;
  options.start_images = true;
  mp_global::mp_startup(options);
  environment::environment_start("PROBE");

  start_clock("init_run");
  stop_clock("init_run");
  start_clock("electrons");
  stop_clock("electrons");
  start_clock("electrons");
  stop_clock("electrons");
  print_clock(" ");

  std::ofstream out("probe." + std::to_string(mp_world::world_rank));
  out << "unit6 " << file_units::inquire(6).name << "\n"
      << "suffix " << io_files::proc_suffix << "\n"
      << "blas_threads " << (openblas_get_num_threads ? openblas_get_num_threads() : -1) << "\n";
  out.close();

  environment::environment_end("PROBE");
  mp_global::mp_global_end();
  return 0;
}
