// The pass of the Bethe-Salpeter program over the loaded run: the pool layout of the k points,
// the plane-wave sets of this pool's k points, the consistency of the global plane-wave lists,
// the band energies of every k point on every pool and one read of each local k point's
// wavefunctions. Writes no file. Kept afterwards: kpoint_set::ngk, the last plane-wave set
// (kpoint_basis::npw, igk), et of all k points, evc of the last local k point.
#pragma once

namespace sorvane::bse {

// The first and last k point (numbered from 1 in the run) of a pool.
struct pool_range {
  int iks = 1;
  int ike = 0;
};

// The block of pool pool_index (from 0) of nkstot k points grouped by kunit over nproc
// processes of nproc_pool each: fatal "wrong kunit" (kunit < 1 or not dividing nkstot) and
// "nproc_pool" (nproc not a positive multiple of nproc_pool) of read_export. nkstot = 0 checks
// nothing and gives an empty range.
pool_range export_pool_layout(int nkstot, int kunit, int nproc, int nproc_pool, int pool_index);

// The pass, timed under "read_export". Prints "nkstot=", "after first init", "after g stuff",
// "after wfc waves", "after davcio". Collective over the run.
void read_export(int kunit);

}  // namespace sorvane::bse
