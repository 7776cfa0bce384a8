// The plane-wave index pass of quasiprep over the loaded run: the pool layout of the k points,
// the global G list and the global plane-wave lists of every k point, the band energies of every
// k point on every pool, every wavefunction record read once, and optionally S applied to the
// wavefunctions. Writes no file. Kept afterwards: ngk of every local k point, the last
// plane-wave list (kpoint_basis::npw, igk), et of all k points, evc of the last local k point.
#pragma once

#include <string_view>

namespace sorvane::wannier_gw {

// The first and last k point (numbered from 1 in the run) of a pool.
struct export_pool_range {
  int iks = 1;
  int ike = 0;
};

// The block of pool pool_index (from 0): kunit >= 1 dividing nkstot, else fatal " wrong kunit "
// of " write_export "; nproc a positive multiple of nproc_pool, else fatal " nproc_pool ".
// nkstot = 0 checks nothing and gives an empty range.
export_pool_range export_pool_layout(int nkstot, int kunit, int nproc, int nproc_pool,
                                     int pool_index);

// The pass. Only kunit and uspp_spsi act; the other arguments are accepted and not used.
// Collective over the run.
void read_export(std::string_view pp_file, int kunit, bool uspp_spsi, bool ascii, bool single_file,
                 bool raw);

}  // namespace sorvane::wannier_gw
