// locorb: the Hamiltonian of a saved run in the generalized Wannier functions of a WANNIER_AC
// card (namelist &inputpp, then the card).
#include <cmath>
#include <cstdlib>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/wannier_new.hpp"
#include "input/read_cards.hpp"
#include "platform/edit_format.hpp"
#include "platform/namelist.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "postproc/wannier/locorb.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/noncollin_module.hpp"

using namespace sorvane;
namespace li = sorvane::locorb_input;
namespace wn = sorvane::wannier_new;

// Control runs from input to saved run to Hamiltonian. The namelist and the card are both consumed
// before read_file, so input errors found there stop the program before the saved run is loaded.
int main() {
  mp_global::mp_startup();
  environment::environment_start("LOCORB");
  // The projections are plane-wave sums that are complete only on one process.
  if (mp_world::nproc > 1) errore("locorb", "locorb runs on a single process", mp_world::nproc);
  const int rroot = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;

  std::string outdir = tool_outdir();
  namelist::group g("inputpp");
  g.add("outdir", outdir).add("prefix", li::prefix).add("nwan", wn::nwan);
  g.add("plot_bands", li::plot_bands).add("use_energy_int", wn::use_energy_int);
  g.add("form", li::form);
  int ios = 0;
  // Only the I/O process reads unit 5. tmp_dir is set just after a successful read, since outdir
  // has no reliable value when the read failed.
  if (io_roles.image_io) {
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(io_roles.out_unit, "(5x,a)", r.message);
    if (ios == 0) io_files::tmp_dir = fixed_text(trimcheck(outdir), io_files::name_length);
  }
  mp::mp_bcast(ios, rroot, comm);
  // The absolute value turns a negative read status into a positive error code: -1 is reported as
  // 1.
  if (ios != 0) errore("locorb", "reading inputpp namelist", std::abs(ios));
  // The module's tables hold at most 50 functions.
  if (wn::nwan > wn::max_wannier) errore("locorb", "nwan must lie in 1..50", wn::nwan);
  // The card follows the namelist in the same input, so it can be read only now, once nwan is
  // known and has passed the table limit.
  read_cards_module::read_cards("WA");
  io_files::prefix = fixed_text(li::prefix, io_files::name_length);

  read_file();
  // These sizes are valid only after read_file has filled the modules they come from.
  openfil_pp({.nbnd = band_set::nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc,
              .nwfcU = 0});
  wannier_init(false);
  // It needs the functions prepared by wannier_init; form and plot_bands go through as read,
  // without a check here.
  new_hamiltonian(li::form, li::plot_bands);
  environment::environment_end("LOCORB");
  stop_pp();
}
