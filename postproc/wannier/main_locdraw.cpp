// locdraw: one Wannier function of locorb on a supercell, as OpenDX files (namelist &inputpp).
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/wannier_new.hpp"
#include "platform/edit_format.hpp"
#include "platform/namelist.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "postproc/wannier/locdraw.hpp"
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
#include "structure/spin_layout.hpp"

using namespace sorvane;
namespace ld = sorvane::locdraw_input;
namespace wn = sorvane::wannier_new;

// Each stage depends on what the one before it left in module variables. The namelist comes first
// because prefix and tmp_dir tell read_file which saved run to load; openfil_pp then takes its
// sizes from that loaded run, and the plots come last, after wannier_init.
int main() {
  mp_global::mp_startup();
  environment::environment_start("LOCDRAW");
  // The supercell sum walks the whole grid of each k point: one process holds it all.
  if (mp_world::nproc > 1) errore("locdraw", "locdraw runs on a single process", mp_world::nproc);
  const int rroot = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;

  std::string outdir = tool_outdir();
  // An input that does not mention them keeps nc = 3 and n0 = -1 on all three axes.
  farray<int, 1> nc(3), n0(3);
  nc.fill(3);
  n0.fill(-1);
  // The group is bound to the variables themselves, so a read changes the module variables and
  // local arrays in place, and a name absent from the input keeps its value from before the read.
  namelist::group g("inputpp");
  g.add("outdir", outdir).add("prefix", ld::prefix).add("nwan", wn::nwan);
  g.add("plot_wan_num", ld::plot_wan_num).add("plot_wan_spin", ld::plot_wan_spin);
  g.add("nc", nc).add("n0", n0);
  int ios = 0;
  if (io_roles.image_io) {
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(io_roles.out_unit, "(5x,a)", r.message);
    if (ios == 0) io_files::tmp_dir = fixed_text(trimcheck(outdir), io_files::name_length);
  }
  // The status is shared before it is tested, so the stop below does not depend on which process
  // did the reading.
  mp::mp_bcast(ios, rroot, comm);
  if (ios != 0) errore("locorb", "reading inputpp namelist", std::abs(ios));
  io_files::prefix = fixed_text(ld::prefix, io_files::name_length);
  // The module's tables hold at most 50 functions.
  if (wn::nwan > wn::max_wannier) errore("locdraw", "nwan must lie in 1..50", wn::nwan);
  // The range also catches an nwan below 1: with nwan = 0 no plot_wan_num can satisfy it, while
  // nwan = 5 admits 1 to 5.
  if (ld::plot_wan_num < 1 || ld::plot_wan_num > wn::nwan)
    errore("locdraw",
           "plot_wan_num = " + std::to_string(ld::plot_wan_num) + " outside 1.." +
               std::to_string(wn::nwan),
           1);
  // A negative count would size the supercell below zero.
  for (int a = 1; a <= 3; ++a)
    if (nc(a) < 0) errore("locdraw", "nc must not be negative", a);

  read_file();
  // The number of spin channels belongs to the loaded run, so this check has to wait for
  // read_file, unlike the checks on the input alone.
  if (ld::plot_wan_spin < 1 || ld::plot_wan_spin > spin_layout::nspin_channels)
    errore("locdraw",
           "plot_wan_spin = " + std::to_string(ld::plot_wan_spin) + " outside 1.." +
               std::to_string(spin_layout::nspin_channels),
           1);
  openfil_pp({.nbnd = band_set::nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc,
              .nwfcU = 0});
  wannier_init(true);
  edit::writef(io_roles.out_unit, "(5x,a,i3)", "Calling plot_wannier for wannier",
               ld::plot_wan_num);
  plot_wannier({nc(1), nc(2), nc(3)}, {n0(1), n0(2), n0(3)});
  edit::writef(io_roles.out_unit, "(5x,a)", "Calling plot_atoms");
  plot_atoms();
  environment::environment_end("LOCDRAW");
  stop_pp();
}
