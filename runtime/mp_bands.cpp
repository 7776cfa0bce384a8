/*
 * Cuts a pool into band groups through split_parent, copies the resulting layout into the
 * namespace variables, and derives each group's range of bands from them. mp_start_bands must run
 * before the ranges are asked for, as they depend on nbgrp and bgrp_index.
 */
#include "runtime/mp_bands.hpp"

#include "runtime/mp_split.hpp"

namespace sorvane::mp_bands {

void mp_start_bands(int count, std::optional<int> ntg, MPI_Comm parent) {
  nbgrp = count;
  mp_split::level l =
      mp_split::split_parent(count, parent,
                             {"mp_start_bands", "invalid number of band groups, out of range",
                              "n. of band groups  must be divisor of parent_nproc"});
  parent_nproc = l.parent_nproc;
  parent_rank = l.parent_rank;
  nproc_bgrp = l.nproc_group;
  bgrp_index = l.group_index;
  bgrp_rank = l.group_rank;
  bgrp_comm = l.intra_comm;
  bgrp_cross_comm = l.cross_comm;
  hpsi_band_split = nbgrp > 1;
  // Without ntg the earlier count stays.
  if (ntg) ntask_groups = *ntg;
}

void set_bgrp_indices(int nbnd, int& first, int& last) {
  const int q = nbnd / nbgrp;
  const int rest = nbnd % nbgrp;
  const int k = bgrp_index;
  // With 10 bands in 4 groups, q and rest are both 2, giving 1-3, 4-6, 7-8 and 9-10.
  if (k < rest) {
    first = k * (q + 1) + 1;
    last = (k + 1) * (q + 1);
  } else {
    first = k * q + rest + 1;
    last = (k + 1) * q + rest;
  }
}

int bgrp_start(int nbnd) {
  int first = 0, last = 0;
  set_bgrp_indices(nbnd, first, last);
  return first;
}

int bgrp_end(int nbnd) {
  int first = 0, last = 0;
  set_bgrp_indices(nbnd, first, last);
  return last;
}

}  // namespace sorvane::mp_bands
