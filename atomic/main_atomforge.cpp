// atomforge: the all-electron atom, and the generation, tests and files of its
// pseudopotentials.
#include "atomic/driver/atomforge_runs.hpp"
#include "runtime/command_line_options.hpp"
#include "runtime/environment.hpp"
#include "runtime/mp_global.hpp"

int main() {
  using namespace sorvane;
  mp_global::mp_startup();
  environment::environment_start("ATOMFORGE");
  const int status = atomforge_main(command_line_options::cmd_input_file);
  // No timer report and no closing lines: the report ends with the run's last line.
  mp_global::mp_global_end();
  return status;
}
