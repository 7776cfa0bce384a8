// The band tool bands: driver and input.
#include "postproc/bands/bands.hpp"

#include <array>
#include <cstdlib>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "platform/edit_format.hpp"
#include "platform/namelist.hpp"
#include "postproc/bands/band_symmetry.hpp"
#include "postproc/bands/bands_kpoints.hpp"
#include "postproc/bands/bands_momentum.hpp"
#include "postproc/bands/bands_punch.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::bands {

// Only the image's I/O process reads the input; the broadcasts then give every process the same
// values, so all of them take the same branches through the collective calls below.
void bands_main() {
  mp_global::mp_startup();
  environment::environment_start("BANDS");
  std::string outdir = tool_outdir(), prefix = "tarvel", filband = "bands.out", filp = "p_avg.dat";
  // The default range covers the whole list, because the range code raises firstk 0 to 1 and cuts
  // lastk down to the number of points.
  int spin_component = 1, firstk = 0, lastk = 10000000;
  farray<bool, 1> lsigma(4);
  lsigma.fill(false);
  bool lsym = false, lp = false, no_overlap = false, plot_2d = false;
  int ios = 0;
  if (io_roles.image_io) {
    namelist::group g("bands");
    g.add("outdir", outdir)
        .add("prefix", prefix)
        .add("filband", filband)
        .add("filp", filp)
        .add("spin_component", spin_component)
        .add("lsigma", lsigma)
        .add("lsym", lsym)
        .add("lp", lp)
        .add("firstk", firstk)
        .add("lastk", lastk)
        .add("no_overlap", no_overlap)
        .add("plot_2d", plot_2d);
    input_from_file();
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios == 0) {
      io_files::tmp_dir = trimcheck(outdir);
      io_files::prefix = fixed_text(prefix, io_files::name_length);
    } else if (!r.message.empty()) {
      edit::writef(io_roles.out_unit, "(5X,A)", r.message);
    }
  }
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;
  // The status goes out before any value, so a failed read stops all processes together instead of
  // leaving some waiting in a later broadcast.
  mp::mp_bcast(ios, root, comm);
  if (ios != 0) errore("bands", "reading bands namelist", std::abs(ios));
  // outdir and prefix stay local to the I/O process; the others receive the trimmed directory and
  // the fixed-length prefix already stored in io_files.
  mp::mp_bcast(io_files::tmp_dir, root, comm);
  mp::mp_bcast(io_files::prefix, root, comm);
  mp::mp_bcast(filband, root, comm);
  mp::mp_bcast(filp, root, comm);
  mp::mp_bcast(spin_component, root, comm);
  mp::mp_bcast(firstk, root, comm);
  mp::mp_bcast(lastk, root, comm);
  mp::mp_bcast(lp, root, comm);
  mp::mp_bcast(lsym, root, comm);
  mp::mp_bcast(lsigma, root, comm);
  mp::mp_bcast(no_overlap, root, comm);
  mp::mp_bcast(plot_2d, root, comm);

  // The flat maps exclude symmetry, momentum output and overlaps, so the flags are overridden here
  // whatever the input said. With 4 pools, lsym alone passes the check below, since it switches
  // the overlap off later, while a plain run without no_overlap stops.
  if (plot_2d) {
    lsym = false;
    lp = false;
    no_overlap = true;
  } else if (mp_pools::npool > 1 && !(lsym || no_overlap)) {
    errore("bands", "pools not implemented", mp_pools::npool);
  }

  // The band files (filband and the files named from it beside it) and filp.
  refuse_output_in_save(filband, "bands");
  if (lp) refuse_output_in_save(filp, "bands");
  read_file();

  // This and the next checks test settings of the saved run, so they can only come after
  // read_file.
  if (control_flags::gamma_only) errore("bands", "gamma_only case not implemented", 1);
  // Wavefunctions the loader did not find collected in the data directory come from the run's
  // own scratch files, which only a layout of as many processes per pool can read.
  if (pw_restart::saved_nproc_pool != mp_pools::nproc_pool && !control_flags::collect_wfc)
    errore("bands", "tarvel.x run with a different number of procs/pools. Use wf_collect=.true.",
           1);
  if (band_set::two_fermi || magnetic_settings::i_cons != 0)
    errore("bands", "The bands code with constrained magnetization has not been tested", 1);

  // The record layout follows the dimensions of the loaded run, so this must come after read_file
  // and before write_p_avg, which reads the wavefunctions back through this file.
  openfil_pp({.nbnd = band_set::nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc,
              .nwfcU = 0});

  // This has to precede punch_band, which receives the flag; it is also what makes lsym acceptable
  // with several pools.
  if (lsym) no_overlap = true;

  if (!plot_2d) {
    const std::array<bool, 4> sigma = {lsigma(1), lsigma(2), lsigma(3), lsigma(4)};
    punch_band(filband, spin_component, sigma, no_overlap);
    if (lsym) sym_band(filband, spin_component, firstk, lastk);
    if (lp) write_p_avg(filp, spin_component, firstk, lastk);
  } else {
    punch_band_2d(filband, spin_component);
  }

  // The function is declared [[noreturn]], so stop_pp has to remain the last call on this path.
  environment::environment_end("BANDS");
  stop_pp();
}

}  // namespace sorvane::bands
