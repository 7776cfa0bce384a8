/*
 * Fills the image variables from a split or from the whole parent, and remembers which
 * communicators the split made so that the end frees no others.
 */
#include "runtime/mp_images.hpp"

#include "runtime/mp.hpp"
#include "runtime/mp_split.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::mp_images {

namespace {
// Reads image_rank, so both start-up paths call it last.
void set_image_io() {
  io_roles.image_io_rank = image_root;
  io_roles.image_io = image_rank == image_root;
}
// The communicators of the last split, the only ones mp_end_images frees.
MPI_Comm split_intra = MPI_COMM_NULL;
MPI_Comm split_cross = MPI_COMM_NULL;
}  // namespace

void mp_start_images(int count, MPI_Comm parent) {
  nimage = count;
  mp_split::level l =
      mp_split::split_parent(count, parent,
                             {"mp_start_images", "invalid number of images, out of range",
                              "n. of images must be divisor of nproc"});
  nproc_image = l.nproc_group;
  image_index = l.group_index;
  image_rank = l.group_rank;
  image_comm = split_intra = l.intra_comm;
  image_cross_comm = split_cross = l.cross_comm;
  set_image_io();
}

void mp_init_image(MPI_Comm parent) {
  // Also after a start-up with images in the same process.
  nimage = 1;
  image_index = 0;
  // A borrowed handle: it is not recorded in split_intra, so mp_end_images leaves it alone.
  image_comm = parent;
  nproc_image = mp::mp_size(parent);
  image_rank = mp::mp_rank(parent);
  set_image_io();
}

void mp_end_images() {
  if (split_intra != MPI_COMM_NULL && image_comm == split_intra) mp::mp_comm_free(image_comm);
  if (split_cross != MPI_COMM_NULL && image_cross_comm == split_cross)
    mp::mp_comm_free(image_cross_comm);
  // Forgetting the handles makes a second call do nothing and keeps a later image_comm from being
  // compared with a freed one.
  split_intra = split_cross = MPI_COMM_NULL;
}

}  // namespace sorvane::mp_images
