// echoplot: spectra from the Lanczos coefficient files of echorec and lossmere (susceptibility,
// absorption, loss function) or from the eigenvalue file of echoeig (broadened excitations).
// All the work is done by the I/O process; the others only start and stop with it.
#include <cstdlib>
#include <string>

#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "savedrun/input_from_file.hpp"
#include "tdresponse/echoplot/davidson_plot.hpp"
#include "tdresponse/echoplot/echoplot_input.hpp"
#include "tdresponse/echoplot/lanczos_chains.hpp"
#include "tdresponse/echoplot/lanczos_plot.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::echoplot;

void lanczos_branch(echoplot_input& in) {
  const lanczos_setup s = check_lanczos_input(in);
  lanczos_chains c;
  allocate_chains(c, s.n_ipol, in.itermax, in.itermax0);
  read_b_g_z_file(in, s, c);
  extrapolate(in, c);
  write_beta_term(in, s, c);
  lanczos_plot(in, c);
  environment::environment_end("ECHOPLOT");
}

void tddfpt_calculate_spectrum() {
  mp_global::mp_startup();
  if (io_roles.image_io) listio::writel(6, "Warning: Only a single CPU will be used!");
  environment::environment_start("ECHOPLOT");

  echoplot_input in;
  int ios = 0;
  if (io_roles.image_io) {
    const namelist::group g = lr_input_group(in);
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(6, "(5x,a)", r.message);
  }
  mp::mp_bcast(ios, io_roles.image_io_rank, mp_images::image_comm);
  if (ios != 0) errore(routine, "reading lr_input namelist", std::abs(ios));

  if (io_roles.image_io) {
    trim_texts(in);
    // Every output file but the .beta_term ones is named after the prefix in the current
    // directory.
    require_plain_prefix(in.prefix, routine);
    if (davidson_branch(in)) {
      if (in.eels) errore(routine, "EELS + Davidson is not supported!", 1);
      check_grid(in, false, true);
      davidson_plot(in);
    } else {
      lanczos_branch(in);
    }
  }
  if (davidson_branch(in)) listio::writel(6, "Calculation is finished.");
  mp::mp_barrier(mp_world::run_comm);
  mp_global::mp_global_end();
}

}  // namespace

int main() {
  tddfpt_calculate_spectrum();
  return 0;
}
