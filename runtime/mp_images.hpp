// Images: the whole run cut into independent groups of processes (or kept as one image).
#pragma once

#include <mpi.h>

namespace sorvane::mp_images {

inline int nimage = 1;       // number of images
inline int nproc_image = 1;  // processes per image
inline int image_index = 0;  // this process's image
inline int image_rank = 0;   // rank within the image
inline constexpr int image_root = 0;
inline MPI_Comm image_comm = MPI_COMM_NULL;
inline MPI_Comm image_cross_comm = MPI_COMM_NULL;  // the same image_rank in every image

// Splits parent into `count` images of consecutive ranks; sets the image I/O role.
void mp_start_images(int count, MPI_Comm parent);
// The whole parent as one image, without a split: image_comm is parent itself.
void mp_init_image(MPI_Comm parent);
// Frees the communicators mp_start_images made, where they are still the image communicators
// (a parent kept as one image is not freed); they become MPI_COMM_NULL.
void mp_end_images();

}  // namespace sorvane::mp_images
