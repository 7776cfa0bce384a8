// Start-up and end of the whole process layout: world, command-line options, images, pools,
// band groups and the diagonalization grid, in this order.
#pragma once

#include <mpi.h>

#include <optional>

namespace sorvane::mp_global {

struct startup_options {
  std::optional<MPI_Comm> world{};  // default: MPI_COMM_WORLD
  bool start_images = false;        // split the run into the images asked for; else one image
  bool diag_in_band_group = false;  // the grid inside each band group; else inside each pool
};

// Builds the layout. Runs once, first thing in a program, before any output is arranged; the
// run environment (banners, output routing) is started after it.
void mp_startup(const startup_options& options = {});
// Releases everything mp_startup made (the grid and its BLACS contexts, the band-group, pool and
// image communicators), then ends the message-passing world. Nothing of the message-passing
// layer may be used afterwards; with MPI started by the caller, a new mp_startup may follow.
void mp_global_end();

}  // namespace sorvane::mp_global
