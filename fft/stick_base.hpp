// Stick maps and stick distribution: which z columns (x, y) of the grid hold G vectors inside the
// dense, wave-function and smooth cutoffs, and which process owns each column.
//
// The steps, in calling order: sticks_maps (G counts per column, collective), sticks_countg (the
// list of dense columns), sticks_sort (the visiting order), sticks_dist or sticks_ordered_dist
// (owners and per-process counts), sticks_pairup (gamma-only mirrors; saves the dense owners).
// Every step but sticks_maps is local and gives the same result on every process.
//
// Maps are farray<int, 2> over (x, y) Miller indices with x fastest: G counts after
// sticks_maps, 1-based owners (0 for no stick) after the distribution. Per-stick lists are
// indexed by the stick number k = 1 ... nlisted (element k-1 of the span); per-process counts
// by the process p = 1 ... nproc (element p-1). Cutoffs are squared moduli of G in the units of
// the reciprocal vectors passed.
#pragma once

#include <mpi.h>

#include <array>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::stick_base {

using vec3 = std::array<double, 3>;

// Owner of every dense column after the last sticks_pairup (0 where there is no stick);
// unallocated until then and after sticks_deallocate.
inline farray<int, 2> sticks_owner;

// Fills the three maps, whose bounds must be (map_lb(1):map_ub(1), map_lb(2):map_ub(2)), with
// the G counts of each column inside each cutoff, summed over comm. Plane z is examined by the
// rank (|map_lb(3)| + z + 1) mod nproc. not_gamma false: only the half space x > 0, or x = 0
// and y > 0, or x = y = 0 and z >= 0 is counted, and only dense points are tested against the
// wave and smooth cutoffs.
void sticks_maps(bool not_gamma, const std::array<int, 3>& map_ub, const std::array<int, 3>& map_lb,
                 const vec3& b1, const vec3& b2, const vec3& b3, double gcut, double gcutw,
                 double gcuts, farray<int, 2>& dense_map, farray<int, 2>& wave_map,
                 farray<int, 2>& smooth_map, int me, int nproc, MPI_Comm comm);

// One process, columns along x: yz_map(y, z) = 1 for the (y, z) columns holding wave-function
// G vectors (gamma-only: the half space, each marked column also marks (-y, -z)); ngm and ngs
// count the dense and smooth G vectors. yz_map must span y in map_lb(2):map_ub(2) and z in
// map_lb(3):map_ub(3).
void sticks_maps_scalar(bool lgamma, const std::array<int, 3>& map_ub,
                        const std::array<int, 3>& map_lb, const vec3& b1, const vec3& b2,
                        const vec3& b3, double gcut, double gcutw, double gcuts,
                        farray<int, 2>& yz_map, int& ngm, int& ngs);

// Lists the columns with dense G vectors in FFT order (y outer, then x; each index running
// 0, 1, ..., upper bound, then lower bound, ..., -1), with their Miller indices and counts.
// Fatal " too many sticks " when the lists are too short.
void sticks_countg(const farray<int, 2>& dense_map, const farray<int, 2>& wave_map,
                   const farray<int, 2>& smooth_map, std::span<int> col_x, std::span<int> col_y,
                   std::span<int> ng_dense, std::span<int> ng_wave, std::span<int> ng_smooth);

// idx(1:nlisted): one process, the wave sticks, then the smooth-only, then the dense-only ones,
// each in stick order; more processes, by decreasing wave, then smooth, then dense counts, equal
// counts by increasing stick number.
void sticks_sort(std::span<const int> ng_dense, std::span<const int> ng_wave,
                 std::span<const int> ng_smooth, int nlisted, std::span<int> idx, int nproc);

// Deals the sticks, heaviest first, to the least loaded process (wave sticks by wave-function
// G vectors, the others by dense G vectors; ties to the lower rank); fills the per-process
// stick and G counts and turns the maps into owner maps. Gamma-only: only the stored half.
void sticks_dist(bool not_gamma, std::span<const int> idx, std::span<const int> col_x,
                 std::span<const int> col_y, std::span<const int> ng_dense,
                 std::span<const int> ng_wave, std::span<const int> ng_smooth, int nlisted,
                 std::span<int> nstp, std::span<int> nstpw, std::span<int> nstps,
                 std::span<int> sstp, std::span<int> sstpw, std::span<int> sstps,
                 farray<int, 2>& dense_map, farray<int, 2>& wave_map, farray<int, 2>& smooth_map);

// Gamma-only: gives each mirror column (-x, -y) the owner of (x, y) and adds it to the counts,
// so that they describe the full G sphere (G = 0 counted once). Always: saves sticks_owner.
void sticks_pairup(bool not_gamma, std::span<const int> idx, std::span<const int> col_x,
                   std::span<const int> col_y, std::span<const int> ng_dense,
                   std::span<const int> ng_wave, std::span<const int> ng_smooth, int nlisted,
                   std::span<int> nstp, std::span<int> nstpw, std::span<int> nstps,
                   std::span<int> sstp, std::span<int> sstpw, std::span<int> sstps,
                   farray<int, 2>& dense_map, farray<int, 2>& wave_map, farray<int, 2>& smooth_map);

// Owners from sticks_owner (an earlier dense distribution over maps of the same bounds): every
// column stays on the process that owns the same dense column.
void sticks_ordered_dist(bool not_gamma, std::span<const int> idx, std::span<const int> col_x,
                         std::span<const int> col_y, std::span<const int> ng_dense,
                         std::span<const int> ng_wave, std::span<const int> ng_smooth, int nlisted,
                         std::span<int> nstp, std::span<int> nstpw, std::span<int> nstps,
                         std::span<int> sstp, std::span<int> sstpw, std::span<int> sstps,
                         farray<int, 2>& dense_map, farray<int, 2>& wave_map,
                         farray<int, 2>& smooth_map);

// Releases sticks_owner.
void sticks_deallocate();

}  // namespace sorvane::stick_base
