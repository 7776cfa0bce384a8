// tarvel with the driver's transfer, initialization, electronic step and save scripted, so that a
// whole run (entry, banner, input, ionic loop, stop file, exit status, files kept or removed,
// timing report and closing lines) can be checked from outside the process. TARVEL_SCRIPT chooses
// the outcome: "converged", "scf-unconverged" or "relax-nstep0".
#include <cstdlib>
#include <string>

#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "input/input_parameters.hpp"
#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/groundstate/driver/tarvel_script.hpp"

using namespace sorvane;
namespace cf = control_flags;

namespace {

std::string script;

void report(const std::string& line) { file_units::write_formatted(io_roles.out_unit, line); }

// The work files a run leaves in its scratch directory: "restart" on every process, "update"
// and "para" on the I/O process.
void write_work_files() {
  auto make = [](std::string_view extension) {
    const int unit = find_free_unit();
    bool exists = false;
    io_files::seqopn(unit, extension, "UNFORMATTED", exists);
    file_units::close(unit, "keep");
  };
  make("restart");
  if (io_roles.image_io) {
    make("update");
    make("para");
  }
}

}  // namespace

int main() {
  const char* chosen = std::getenv("TARVEL_SCRIPT");
  script = chosen ? chosen : "converged";

  tarvel_seam.iosys = [] {
    io_files::prefix = fixed_text(trim_trailing(input_parameters::prefix), io_files::name_length);
    io_files::tmp_dir = trimcheck(input_parameters::outdir);
    bool existed = false, shared = false;
    check_tempdir(io_files::tmp_dir, existed, shared);
    cf::scf_run = true;
    cf::want_forces = cf::want_stress = false;
    cf::relax_run = script == "relax-nstep0";
    cf::nstep = cf::relax_run ? 0 : 1;
  };
  tarvel_seam.setup = [] {};
  tarvel_seam.init_run = [] {
    start_clock("init_run");
    write_work_files();
    stop_clock("init_run");
  };
  tarvel_seam.electrons = [] {
    start_clock("electrons");
    cf::scf_converged = script != "scf-unconverged";
    stop_clock("electrons");
  };
  tarvel_seam.punch = [](std::string_view what) {
    report("     scripted save: " + std::string(what));
  };
  return tarvel_main();
}
