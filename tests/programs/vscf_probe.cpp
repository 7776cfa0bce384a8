// The self-consistent (Hartree plus exchange-correlation) potential of a saved ground state on
// the whole dense grid, for comparisons with the response potential of vibrax. The saved run is
// $PROBE_OUTDIR (ending in "/") with prefix $PROBE_PREFIX, read on one process; the potential of
// the first spin component goes to $PROBE_FILE, one value (Ry) per line, in the order of the
// dense grid (x fastest, nr1x nr2x nr3x points including the padding).
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;

int main() {
  probe::start();
  if (!probe::one_process()) errore("vscf_probe", "runs on one process", 1);
  probe::load_saved_run("PROBE_OUTDIR", "PROBE_PREFIX");
  const auto& d = fft_base::dfft_dense;
  const long grid = long(d.nr1x) * d.nr2x * d.nr3x;
  std::ofstream out(probe::env("PROBE_FILE"));
  out << std::setprecision(17);
  for (long r = 1; r <= grid; ++r) out << scf_state::v.r_space(r, 1) << '\n';
  environment::environment_end("PROBE");
  mp_global::mp_global_end();
  return 0;
}
