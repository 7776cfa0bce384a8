// Band groups: a pool cut into groups of consecutive ranks that share the bands; the count of
// task groups is recorded here for the distributed transforms.
#pragma once

#include <mpi.h>

#include <optional>

namespace sorvane::mp_bands {

inline int nbgrp = 1;       // number of band groups in a pool
inline int nproc_bgrp = 1;  // processes per band group
inline int bgrp_index = 0;  // this process's band group
inline int bgrp_rank = 0;   // rank within the band group
inline constexpr int bgrp_root = 0;
inline MPI_Comm bgrp_comm = MPI_COMM_NULL;
inline MPI_Comm bgrp_cross_comm = MPI_COMM_NULL;  // the same bgrp_rank in every band group
inline int ntask_groups = 1;                      // only recorded here
inline bool hpsi_band_split = false;  // nbgrp > 1: operators on sets of bands shared among groups
inline int parent_nproc = 1;          // size of the communicator that was split
inline int parent_rank = 0;           // this process's rank in it

// Splits parent into `count` band groups of consecutive ranks; records ntg when given.
void mp_start_bands(int count, std::optional<int> ntg, MPI_Comm parent);

// First and last band (from 1) of this band group for nbnd bands: the first nbnd mod nbgrp
// groups hold one band more. Groups without a band get first = last + 1.
void set_bgrp_indices(int nbnd, int& first, int& last);
int bgrp_start(int nbnd);
int bgrp_end(int nbnd);

}  // namespace sorvane::mp_bands
