/*
 * Builds the process layout from the outside in, each level splitting the communicator that the
 * level before left in its module's variables, and takes it down from the inside out.
 */
#include "runtime/mp_global.hpp"

#include "runtime/command_line_options.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::mp_global {

void mp_startup(const startup_options& options) {
  namespace opt = command_line_options;
  mp_world::mp_world_start(options.world.value_or(MPI_COMM_WORLD));
  opt::get_command_line();

  if (options.start_images)
    mp_images::mp_start_images(opt::cmd_nimage, mp_world::run_comm);
  else
    mp_images::mp_init_image(mp_world::run_comm);
  mp_pools::mp_start_pools(opt::cmd_npool, mp_images::image_comm);
  mp_bands::mp_start_bands(opt::cmd_nbgrp, opt::cmd_ntg, mp_pools::pool_comm);

  // The parent groups of the grid are counted from the layout that exists: a run kept as one
  // image has one image whatever the command line asked for.
  using mp_bands::bgrp_index, mp_bands::nbgrp;
  using mp_images::image_index, mp_images::nimage;
  using mp_pools::npool, mp_pools::pool_index;
  MPI_Comm parent;
  int nparent, parent_id;
  if (options.diag_in_band_group) {
    parent = mp_bands::bgrp_comm;
    nparent = nbgrp * nimage * npool;
    // Numbers the band groups through all pools and images: with npool = 3 and nbgrp = 2, image 1,
    // pool 2, band group 1 gets (1*3 + 2)*2 + 1 = 11.
    parent_id = (image_index * npool + pool_index) * nbgrp + bgrp_index;
  } else {
    parent = mp_pools::pool_comm;
    nparent = nimage * npool;
    parent_id = image_index * npool + pool_index;
  }
  mp_diag::mp_start_diag(opt::cmd_ndiag, parent, nparent, parent_id);
}

void mp_global_end() {
  // The grid was built inside bgrp_comm or pool_comm, so it goes before either is freed.
  mp_diag::mp_end_diag();
  mp::mp_comm_free(mp_bands::bgrp_comm);
  mp::mp_comm_free(mp_bands::bgrp_cross_comm);
  mp::mp_comm_free(mp_pools::pool_comm);
  mp::mp_comm_free(mp_pools::pool_cross_comm);
  // image_comm may be run_comm itself, so the images module decides what to free.
  mp_images::mp_end_images();
  mp_world::mp_world_end();
}

}  // namespace sorvane::mp_global
