/*
 * Runs the CASINO export for one step: it refuses unsupported parallel layouts and spinor runs,
 * reads the options on one process, broadcasts them and hands them to the orbital writer. The
 * options live in module variables, so a value not named in the file carries over from the
 * previous call.
 */
#include "groundstate/casino/tarvel2casino.hpp"

#include <filesystem>

#include "groundstate/casino/blip_accuracy.hpp"
#include "groundstate/casino/casino_files.hpp"
#include "groundstate/casino/write_casino_wfn.hpp"
#include "platform/file_units.hpp"
#include "platform/namelist.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/plugin_arguments.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::casino_export {

void check_layout() {
  // The writer loops over the k points of both spins on every process and gathers over the whole
  // image, so each process must hold its share of G vectors for all of them.
  if (mp_pools::npool > 1 || mp_bands::nbgrp > 1 || mp_images::nimage > 1)
    errore("tarvel2casino", "pool/band/image parallelization not (yet) implemented", 1);
  if (noncollin_module::noncolin || noncollin_module::lspinorb)
    errore("tarvel2casino", "noncollinear/spinorbit magnetism not (yet) implemented", 2);
}

void read_options(const std::string& file) {
  const MPI_Comm comm = mp_images::image_comm;
  const int root = io_roles.image_io_rank;
  // A missing file keeps the current values; a read error is ignored, the values assigned
  // before it stay.
  if (io_roles.image_io && std::filesystem::exists(file)) {
    const int unit = 77;
    file_units::open_spec how;
    how.file = file;
    how.status = "old";
    how.action = "read";
    // If the open fails, the read is skipped and the current values are broadcast as they are.
    if (file_units::open(unit, how) == 0) {
      namelist::group g("inputpp");
      g.add("blip_convert", blip_convert);
      g.add("blip_multiplicity", blip_multiplicity);
      g.add("blip_binary", blip_binary);
      g.add("blip_single_prec", blip_single_prec);
      g.add("n_points_for_test", n_points_for_test);
      (void)namelist::read(unit, g);
      file_units::close(unit);
    }
  }
  // Every process needs the same options, because they decide which collective calls the writer
  // makes; a difference between processes would leave some waiting.
  if (comm != MPI_COMM_NULL) {
    mp::mp_bcast(blip_convert, root, comm);
    mp::mp_bcast(blip_multiplicity, root, comm);
    mp::mp_bcast(blip_binary, root, comm);
    mp::mp_bcast(blip_single_prec, root, comm);
    mp::mp_bcast(n_points_for_test, root, comm);
  }
  // A multiplicity of zero or less gives a blip grid of two points or of none.
  if (!(blip_multiplicity > 0.0))
    errore("tarvel2casino", "blip_multiplicity in \"" + file + "\" must be positive", 1);
  // There is no binary form of the plane-wave file, so the flag is cleared to agree with
  // blip_convert.
  if (!blip_convert) blip_binary = false;
}

}  // namespace sorvane::casino_export

namespace sorvane {

void tarvel2casino(int istep) {
  // This test comes before the layout check, so runs without the switch are never stopped by it.
  if (!casino_export_requested) return;
  casino_export::check_layout();
  std::string dir(trim_trailing(io_files::tmp_dir));
  if (dir.empty() || dir.back() != '/') dir += '/';
  casino_export::read_options(dir + "tarvel2casino.dat");
  // The accuracy test keeps its own copy of the point count, which has to be set before the writer
  // starts its transforms.
  blip_accuracy::n_points_for_test = casino_export::n_points_for_test;
  namespace ce = casino_export;
  write_casino_wfn(ce::blip_convert, ce::blip_multiplicity, ce::blip_binary, ce::blip_single_prec,
                   ce::n_points_for_test, casino_files::file_suffix(istep));
}

}  // namespace sorvane
