// The ends of a cubrix run as a process: the chain of steps with computation steps that do
// nothing, the real istop stop and the real end. Arguments: istop, recv (0 or 1).
#include <cstdlib>
#include <string>

#include "phonon_tools/cubrix/cubrix.hpp"
#include "phonon_tools/cubrix/d3_files.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "platform/edit_format.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;

int main(int argc, char** argv) {
  mp_global::mp_startup();
  environment::environment_start("CUBRIX");
  namespace dc = d3com;
  io_files::tmp_dir = fixed_text("./", io_files::name_length);
  io_files::prefix = fixed_text("si", io_files::name_length);
  dc::nmodes = 6;
  dc::d3dyn = farray<std::complex<double>, 3>(6, 6, 6);
  dc::d3dyn.fill(0.0);
  for (int nu = 1; nu <= 6; ++nu) dc::q0mode(nu) = true;
  dc::istop = argc > 1 ? std::atoi(argv[1]) : 0;
  dc::recv = argc > 2 && std::atoi(argv[2]) != 0;
  cubrix_chain([](cubrix_step step, int arg) {
    if (step == cubrix_step::stop_at_request) cubrix_run_step(step, arg);
  });
  if (io_roles.image_io) edit::writef(io_roles.out_unit, "(a)", "PROBE chain complete");
  stop_d3(true);
}
