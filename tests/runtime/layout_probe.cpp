// Starts the process layout from its own command line and writes, on every process, what it
// got to "layout.<rank>" (key value lines). "--start-images" among the arguments starts the
// images asked for; "--diag-in-band-group" puts the grid in the band groups.
#include <mpi.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/command_line_options.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/plugin_arguments.hpp"
#include "runtime/scalapack_api.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;

namespace {
// Collective over comm: every member has to call it, or the gather below waits for the missing
// ones. The list follows rank order within comm, so a communicator whose ranks 0 and 1 are world
// ranks 1 and 3 gives "1,3". A null communicator gives "none" without any communication.
std::string world_ranks_of(MPI_Comm comm) {
  if (comm == MPI_COMM_NULL) return "none";
  int n = 0, me = mp_world::world_rank;
  MPI_Comm_size(comm, &n);
  std::vector<int> all(n);
  MPI_Allgather(&me, 1, MPI_INT, all.data(), 1, MPI_INT, comm);
  std::string s;
  // The separator goes in front of each entry but the first, where s is still empty.
  for (int r : all) s += (s.empty() ? "" : ",") + std::to_string(r);
  return s;
}
}  // namespace

int main(int argc, char** argv) {
  mp_global::startup_options options;
  // Both flags are read straight from argv because they have to be set before mp_startup receives
  // the options.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--start-images") == 0) options.start_images = true;
    if (std::strcmp(argv[i], "--diag-in-band-group") == 0) options.diag_in_band_group = true;
  }
  mp_global::mp_startup(options);
  // Only the process with the run_io role reads the plugin arguments; the broadcast stays outside
  // the condition because all of run_comm takes part in it.
  if (io_roles.run_io) plugin_arguments();
  plugin_arguments_bcast(0, mp_world::run_comm);

  namespace opt = command_line_options;
  // One file per world rank, so processes sharing a directory never write to the same one.
  std::ofstream out("layout." + std::to_string(mp_world::world_rank));
  // The world_ranks_of calls in this statement communicate, so every process runs it whole;
  // putting one behind a rank test could leave the others waiting.
  out << "input_file " << trim_trailing(opt::cmd_input_file) << "\n"
      << "other_arguments" << trim_trailing(opt::other_arguments) << "\n"
      << "ntg " << opt::cmd_ntg << "\n"
      << "plugins " << plumed_requested << casino_export_requested << environ_requested << "\n"
      << "image " << mp_images::nimage << " " << mp_images::image_index << " "
      << mp_images::image_rank << " " << world_ranks_of(mp_images::image_comm) << " "
      << world_ranks_of(mp_images::image_cross_comm) << "\n"
      << "image_io " << io_roles.image_io << "\n"
      << "pool " << mp_pools::npool << " " << mp_pools::pool_index << " " << mp_pools::pool_rank
      << " " << world_ranks_of(mp_pools::pool_comm) << " "
      << world_ranks_of(mp_pools::pool_cross_comm) << "\n"
      << "bgrp " << mp_bands::nbgrp << " " << mp_bands::bgrp_index << " " << mp_bands::bgrp_rank
      << " " << world_ranks_of(mp_bands::bgrp_comm) << " "
      << world_ranks_of(mp_bands::bgrp_cross_comm) << " " << mp_bands::ntask_groups << "\n";
  // The grid as BLACS reports it for the context, written next to the values held in mp_diag so
  // that the two can be compared.
  const blacs::grid_info g = blacs::blacs_gridinfo(mp_diag::grid_context);
  out << "grid " << mp_diag::grid_dims[0] << "x" << mp_diag::grid_dims[1] << " stride "
      << mp_diag::grid_stride << " member " << mp_diag::in_grid << " at " << mp_diag::grid_coords[0]
      << "," << mp_diag::grid_coords[1] << "\n"
      << "blacs " << g.nprow << "x" << g.npcol << " at " << g.myrow << "," << g.mycol << "\n";
  // Closed before the parallel shutdown, so the file is already written out whatever happens
  // there.
  out.close();
  mp_global::mp_global_end();
  return 0;
}
