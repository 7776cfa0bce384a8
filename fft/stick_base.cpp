/*
 * Turns three cut-off spheres into G counts per (x, y) column and then into a table of which
 * process owns each column. The same map arrays carry counts first and owners later, so the counts
 * have to be copied into the per-stick lists before a distribution step overwrites them. Those
 * lists stay in stick-number order; the visiting order lives in idx alone, and the later steps
 * reach a stick through idx[i] - 1. The dense owners outlive a call in sticks_owner, which the
 * pairing step writes and the ordered distribution reads, so a pairing must come before any
 * ordered distribution.
 */
#include "fft/stick_base.hpp"

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "fft/fft_error.hpp"
#include "fft/sphere_cutoff.hpp"
#include "runtime/mp.hpp"

namespace sorvane::stick_base {

namespace {

using fft_support::inside_cutoff;

// Both bounds are inclusive and the lower ones may be negative.
bool in_map(const farray<int, 2>& map, long x, long y) {
  return x >= map.lbound(1) && x <= map.ubound(1) && y >= map.lbound(2) && y <= map.ubound(2);
}

// Equal extents would not be enough: -2:2 and 0:4 both hold five entries, but the same position
// would then mean a different column. Element-wise copies between maps depend on this test.
bool same_bounds(const farray<int, 2>& a, const farray<int, 2>& b) {
  return a.lbound(1) == b.lbound(1) && a.ubound(1) == b.ubound(1) && a.lbound(2) == b.lbound(2) &&
         a.ubound(2) == b.ubound(2);
}

// Squared length of x*b1 + y*b2 + z*b3. With unit vectors along the axes, (1, 2, 2) gives 1 + 4 +
// 4 = 9.
double modulus2(const vec3& b1, const vec3& b2, const vec3& b3, int x, int y, int z) {
  double s = 0;
  for (int i = 0; i < 3; ++i) {
    const double g = x * b1[i] + y * b2[i] + z * b3[i];
    s += g * g;
  }
  return s;
}

// Inputs shared by the distribution steps: lists long enough for nlisted sticks, idx a valid
// permutation range, all maps on the same bounds, counts over the same processes.
struct stick_lists {
  std::span<const int> idx, col_x, col_y, ng_dense, ng_wave, ng_smooth;
  int nlisted;
};

// A negative nlisted counts as zero, so an empty list passes. Entries of idx are 1-based and
// tested for range only; that each stick appears once is up to the caller, since a repeated entry
// would be counted twice.
void check_lists(const stick_lists& s, const char* routine) {
  const auto n = static_cast<std::size_t>(std::max(s.nlisted, 0));
  if (s.idx.size() < n || s.col_x.size() < n || s.col_y.size() < n || s.ng_dense.size() < n ||
      s.ng_wave.size() < n || s.ng_smooth.size() < n)
    fftx_error(routine, " wrong stick dimensions ", 1);
  for (std::size_t i = 0; i < n; ++i)
    if (s.idx[i] < 1 || static_cast<std::size_t>(s.idx[i]) > n)
      fftx_error(routine, " wrong stick order ", static_cast<int>(i + 1));
}

void check_counts(std::span<int> nstp, std::span<int> nstpw, std::span<int> nstps,
                  std::span<int> sstp, std::span<int> sstpw, std::span<int> sstps,
                  const char* routine) {
  // The length of nstp defines the number of processes, so it must be exact: a longer span would
  // add owners that do not exist. The other five need only be at least as long.
  const std::size_t np = nstp.size();
  if (np < 1 || nstpw.size() < np || nstps.size() < np || sstp.size() < np || sstpw.size() < np ||
      sstps.size() < np)
    fftx_error(routine, " wrong process dimensions ", 1);
}

void check_maps(const farray<int, 2>& d, const farray<int, 2>& w, const farray<int, 2>& s,
                const char* routine) {
  if (!same_bounds(d, w) || !same_bounds(d, s)) fftx_error(routine, " wrong map dimensions ", 1);
}

}  // namespace

void sticks_maps(bool not_gamma, const std::array<int, 3>& map_ub, const std::array<int, 3>& map_lb,
                 const vec3& b1, const vec3& b2, const vec3& b3, double gcut, double gcutw,
                 double gcuts, farray<int, 2>& dense_map, farray<int, 2>& wave_map,
                 farray<int, 2>& smooth_map, int me, int nproc, MPI_Comm comm) {
  const char* routine = " sticks_maps ";
  // The bounds must match exactly because the loops below index the maps over the full box and
  // mp_sum adds whole arrays across ranks.
  for (auto* m : {&dense_map, &wave_map, &smooth_map})
    if (m->lbound(1) != map_lb[0] || m->ubound(1) != map_ub[0] || m->lbound(2) != map_lb[1] ||
        m->ubound(2) != map_ub[1])
      fftx_error(routine, " wrong map dimensions ", 1);
  if (nproc < 1) fftx_error(routine, " wrong number of processes ", 1);
  dense_map.fill(0);
  wave_map.fill(0);
  smooth_map.fill(0);

  // Gamma-only: a point counts in the wave and smooth maps only inside the dense cutoff.
  auto add_half = [&](int x, int y, int z) {
    const double g2 = modulus2(b1, b2, b3, x, y, z);
    if (!inside_cutoff(g2, gcut)) return;
    ++dense_map(x, y);
    if (inside_cutoff(g2, gcutw)) ++wave_map(x, y);
    if (inside_cutoff(g2, gcuts)) ++smooth_map(x, y);
  };

  for (int z = map_lb[2]; z <= map_ub[2]; ++z) {
    // Deals the z planes out in turn, so each is examined by one rank and the final sum counts
    // every point once. With map_lb[2] = -4 and nproc = 3, planes -4, -3, -2, -1 go to ranks 1, 2,
    // 0, 1.
    const long turn = (std::abs(map_lb[2]) + static_cast<long>(z) + 1) % nproc;
    if ((turn + nproc) % nproc != me) continue;
    if (not_gamma) {
      for (int y = map_lb[1]; y <= map_ub[1]; ++y)
        for (int x = map_lb[0]; x <= map_ub[0]; ++x) {
          // The three tests are independent here: a point can enter the wave or smooth map without
          // lying inside the dense cut-off.
          const double g2 = modulus2(b1, b2, b3, x, y, z);
          if (inside_cutoff(g2, gcut)) ++dense_map(x, y);
          if (inside_cutoff(g2, gcutw)) ++wave_map(x, y);
          if (inside_cutoff(g2, gcuts)) ++smooth_map(x, y);
        }
      continue;
    }
    // On the column x = y = 0 only z >= 0 is counted, because (0, 0, -z) is the mirror of (0, 0,
    // z).
    if (z == 0) {
      // G = 0 belongs to every set.
      ++dense_map(0, 0);
      ++wave_map(0, 0);
      ++smooth_map(0, 0);
    } else if (z > 0) {
      add_half(0, 0, z);
    }
    // For x = 0 only y > 0 is taken, and after it x > 0 with any y, each with every z. So (0, 1,
    // -2) is counted while its mirror (0, -1, 2) is not, and no vector is counted together with
    // its mirror.
    for (int y = 1; y <= map_ub[1]; ++y) add_half(0, y, z);
    for (int x = 1; x <= map_ub[0]; ++x)
      for (int y = map_lb[1]; y <= map_ub[1]; ++y) add_half(x, y, z);
  }

  // Until these sums each rank holds only the counts from its own planes. All ranks of comm must
  // get here, including one that had no plane to examine.
  mp::mp_sum(dense_map, comm);
  mp::mp_sum(wave_map, comm);
  mp::mp_sum(smooth_map, comm);
}

void sticks_maps_scalar(bool lgamma, const std::array<int, 3>& map_ub,
                        const std::array<int, 3>& map_lb, const vec3& b1, const vec3& b2,
                        const vec3& b3, double gcut, double gcutw, double gcuts,
                        farray<int, 2>& yz_map, int& ngm, int& ngs) {
  // The larger of the two bounds is used on both sides, so bounds -3 and 4 give a loop over -4 to
  // 4. The symmetric box also guarantees that the mirror (-y, -z) falls inside yz_map.
  const int nx = std::max(std::abs(map_lb[0]), std::abs(map_ub[0]));
  const int ny = std::max(std::abs(map_lb[1]), std::abs(map_ub[1]));
  const int nz = std::max(std::abs(map_lb[2]), std::abs(map_ub[2]));
  if (yz_map.lbound(1) > -ny || yz_map.ubound(1) < ny || yz_map.lbound(2) > -nz ||
      yz_map.ubound(2) < nz)
    fftx_error(" sticks_maps_scalar ", " wrong map dimensions ", 1);
  yz_map.fill(0);
  ngm = 0;
  ngs = 0;
  for (int x = -nx; x <= nx; ++x) {
    // Together the three skips keep x > 0, or x = 0 with y > 0, or x = y = 0 with z >= 0. The
    // origin is therefore counted once.
    if (lgamma && x < 0) continue;
    for (int y = -ny; y <= ny; ++y) {
      if (lgamma && x == 0 && y < 0) continue;
      for (int z = -nz; z <= nz; ++z) {
        if (lgamma && x == 0 && y == 0 && z < 0) continue;
        const double g2 = modulus2(b1, b2, b3, x, y, z);
        if (inside_cutoff(g2, gcut)) ++ngm;
        if (inside_cutoff(g2, gcuts)) ++ngs;
        if (inside_cutoff(g2, gcutw)) {
          // A mark, not a count: several x on the same column set it to 1 again.
          yz_map(y, z) = 1;
          if (lgamma) yz_map(-y, -z) = 1;
        }
      }
    }
  }
}

void sticks_countg(const farray<int, 2>& dense_map, const farray<int, 2>& wave_map,
                   const farray<int, 2>& smooth_map, std::span<int> col_x, std::span<int> col_y,
                   std::span<int> ng_dense, std::span<int> ng_wave, std::span<int> ng_smooth) {
  check_maps(dense_map, wave_map, smooth_map, " sticks_countg ");
  // Zeroed over their full length, so entries past the last stick, and wave or smooth counts of
  // columns without such vectors, read as zero.
  std::fill(ng_dense.begin(), ng_dense.end(), 0);
  std::fill(ng_wave.begin(), ng_wave.end(), 0);
  std::fill(ng_smooth.begin(), ng_smooth.end(), 0);
  // The shortest list sets the limit, as each stick writes to all five.
  const std::size_t capacity =
      std::min({col_x.size(), col_y.size(), ng_dense.size(), ng_wave.size(), ng_smooth.size()});

  // FFT order along one axis: 0, 1, ..., ub, then lb, ..., -1.
  auto fft_order = [](long lb, long ub) {
    std::vector<int> v;
    for (long i = std::max(0L, lb); i <= ub; ++i) v.push_back(static_cast<int>(i));
    for (long i = lb; i <= std::min(-1L, ub); ++i) v.push_back(static_cast<int>(i));
    return v;
  };
  // Bounds -2 and 2 give 0, 1, 2, -2, -1. The order fixes the stick numbers, so every process
  // numbers the columns alike.
  const auto xs = fft_order(dense_map.lbound(1), dense_map.ubound(1));
  const auto ys = fft_order(dense_map.lbound(2), dense_map.ubound(2));
  std::size_t k = 0;
  for (int y : ys)
    for (int x : xs) {
      // The dense count alone decides whether a column is listed; one with only wave or smooth
      // vectors gets no stick number.
      if (dense_map(x, y) <= 0) continue;
      ++k;
      if (k > capacity) fftx_error(" sticks_countg ", " too many sticks ", static_cast<int>(k));
      col_x[k - 1] = x;
      col_y[k - 1] = y;
      ng_dense[k - 1] = dense_map(x, y);
      if (wave_map(x, y) > 0) ng_wave[k - 1] = wave_map(x, y);
      if (smooth_map(x, y) > 0) ng_smooth[k - 1] = smooth_map(x, y);
    }
}

void sticks_sort(std::span<const int> ng_dense, std::span<const int> ng_wave,
                 std::span<const int> ng_smooth, int nlisted, std::span<int> idx, int nproc) {
  const auto n = static_cast<std::size_t>(std::max(nlisted, 0));
  if (idx.size() < n || ng_dense.size() < n || ng_wave.size() < n || ng_smooth.size() < n)
    fftx_error(" sticks_sort ", " wrong stick dimensions ", 1);
  // Three passes over disjoint classes, so no stick is placed twice and k cannot pass n. With wave
  // {0, 5, 0}, smooth {3, 5, 0} and dense {7, 9, 2}, idx becomes 2, 1, 3.
  if (nproc <= 1) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (ng_wave[i] > 0) idx[k++] = static_cast<int>(i + 1);
    for (std::size_t i = 0; i < n; ++i)
      if (ng_smooth[i] > 0 && ng_wave[i] == 0) idx[k++] = static_cast<int>(i + 1);
    for (std::size_t i = 0; i < n; ++i)
      if (ng_dense[i] > 0 && ng_smooth[i] == 0 && ng_wave[i] == 0)
        idx[k++] = static_cast<int>(i + 1);
    // A listed stick always has dense G vectors; anything left over would be unvisited.
    if (k != n) fftx_error(" sticks_sort ", " stick without dense G vectors ", 1);
    return;
  }
  int largest = 0;
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, ng_dense[i]);
  // One more than the largest dense count, used as a number base below. The passage through float
  // is exact up to 2^24.
  const double h = static_cast<float>(largest + 1);
  std::vector<double> key(n);
  // Packs the three counts like digits in base h, wave first, so one comparison orders by wave,
  // then smooth, then dense, provided the smooth counts stay below h too. With h = 10, counts (2,
  // 3, 9) give -239 and (1, 9, 9) give -199; the minus sign puts the heavier stick first.
  for (std::size_t i = 0; i < n; ++i) key[i] = -((ng_wave[i] * h + ng_smooth[i]) * h + ng_dense[i]);
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 1);
  // Increasing key, equal keys by increasing stick number: the same order on every process.
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return key[a - 1] != key[b - 1] ? key[a - 1] < key[b - 1] : a < b;
  });
  std::copy(order.begin(), order.end(), idx.begin());
}

void sticks_dist(bool not_gamma, std::span<const int> idx, std::span<const int> col_x,
                 std::span<const int> col_y, std::span<const int> ng_dense,
                 std::span<const int> ng_wave, std::span<const int> ng_smooth, int nlisted,
                 std::span<int> nstp, std::span<int> nstpw, std::span<int> nstps,
                 std::span<int> sstp, std::span<int> sstpw, std::span<int> sstps,
                 farray<int, 2>& dense_map, farray<int, 2>& wave_map, farray<int, 2>& smooth_map) {
  const char* routine = " sticks_dist ";
  check_lists({idx, col_x, col_y, ng_dense, ng_wave, ng_smooth, nlisted}, routine);
  check_counts(nstp, nstpw, nstps, sstp, sstpw, sstps, routine);
  check_maps(dense_map, wave_map, smooth_map, routine);
  const int nproc = static_cast<int>(nstp.size());
  for (auto c : {nstp, nstpw, nstps, sstp, sstpw, sstps}) std::fill(c.begin(), c.end(), 0);
  // The maps arrive holding G counts and leave holding owners, with 0 for no stick, so the old
  // contents must go.
  dense_map.fill(0);
  wave_map.fill(0);
  smooth_map.fill(0);

  for (int i = 0; i < nlisted; ++i) {
    const int k = idx[i] - 1;
    const int x = col_x[k], y = col_y[k];
    // Gamma-only: columns of the mirror half are not dealt here; sticks_pairup gives them their
    // owners.
    if (!not_gamma && (x < 0 || (x == 0 && y < 0))) continue;
    if (!in_map(dense_map, x, y)) fftx_error(routine, " stick outside the maps ", k + 1);
    int p = 0;  // 0-based
    if (ng_wave[k] > 0) {
      // Least wave load wins, then fewest wave sticks. With sstpw {10, 7, 7} and nstpw {2, 3, 1},
      // p moves from 0 to 1 and then to 2. Strict comparisons leave a full tie with the lower
      // rank.
      for (int q = 1; q < nproc; ++q)
        if (sstpw[q] < sstpw[p] || (sstpw[q] == sstpw[p] && nstpw[q] < nstpw[p])) p = q;
    } else {
      // Sticks without wave vectors even out the dense load. In the order made by sticks_sort they
      // come after all wave sticks, whose dense vectors are already in sstp, so they fill up the
      // processes the first rule left light.
      for (int q = 1; q < nproc; ++q)
        if (sstp[q] < sstp[p]) p = q;
    }
    sstp[p] += ng_dense[k];
    nstp[p] += 1;
    // Stored 1-based, because 0 marks a column without a stick.
    dense_map(x, y) = p + 1;
    if (ng_smooth[k] > 0) {
      smooth_map(x, y) = p + 1;
      nstps[p] += 1;
      sstps[p] += ng_smooth[k];
    }
    if (ng_wave[k] > 0) {
      wave_map(x, y) = p + 1;
      nstpw[p] += 1;
      sstpw[p] += ng_wave[k];
    }
  }
}

void sticks_pairup(bool not_gamma, std::span<const int> idx, std::span<const int> col_x,
                   std::span<const int> col_y, std::span<const int> ng_dense,
                   std::span<const int> ng_wave, std::span<const int> ng_smooth, int nlisted,
                   std::span<int> nstp, std::span<int> nstpw, std::span<int> nstps,
                   std::span<int> sstp, std::span<int> sstpw, std::span<int> sstps,
                   farray<int, 2>& dense_map, farray<int, 2>& wave_map,
                   farray<int, 2>& smooth_map) {
  const char* routine = " sticks_pairup ";
  check_maps(dense_map, wave_map, smooth_map, routine);
  if (!not_gamma) {
    check_lists({idx, col_x, col_y, ng_dense, ng_wave, ng_smooth, nlisted}, routine);
    check_counts(nstp, nstpw, nstps, sstp, sstpw, sstps, routine);
    const int nproc = static_cast<int>(nstp.size());
    // Bundles one set's owner map, counts and per-stick list, so the mirroring below is written
    // once for dense, wave and smooth. The members refer to the caller's arrays, which are changed
    // in place.
    struct kind {
      farray<int, 2>& map;
      std::span<int> nst, sst;
      std::span<const int> ng;
    };
    const kind kinds[3] = {{dense_map, nstp, sstp, ng_dense},
                           {wave_map, nstpw, sstpw, ng_wave},
                           {smooth_map, nstps, sstps, ng_smooth}};
    for (int i = 0; i < nlisted; ++i) {
      const int k = idx[i] - 1;
      const int x = col_x[k], y = col_y[k];
      if (!in_map(dense_map, x, y) || !in_map(dense_map, -x, -y))
        fftx_error(routine, " stick outside the maps ", k + 1);
      for (const kind& m : kinds) {
        const int p = m.map(x, y);
        // An owner of 0 means that the column has no stick in this set, so there is nothing to
        // mirror.
        if (p <= 0) continue;
        if (p > nproc) fftx_error(routine, " stick owner out of range ", p);
        if (x == 0 && y == 0) {
          // The stored column holds z = 0 to n and its mirrored part lies on the same stick, so
          // the stick count stays as it is. With 4 stored vectors, 3 are added, giving the 7 of z
          // = -3 to 3.
          m.sst[p - 1] += m.ng[k] - 1;  // G = 0 is its own mirror
        } else {
          // The mirror is a separate stick on the same process, so both the stick and its vectors
          // count again. The list must hold only one column of each pair, otherwise they would be
          // added twice.
          m.map(-x, -y) = p;
          m.nst[p - 1] += 1;
          m.sst[p - 1] += m.ng[k];
        }
      }
    }
  }
  // Runs with or without gamma, after the mirrors are filled in, so both halves are saved.
  // sticks_ordered_dist depends on this copy.
  sticks_owner = dense_map;
  for (int& o : sticks_owner) o = std::abs(o);
}

void sticks_ordered_dist(bool not_gamma, std::span<const int> idx, std::span<const int> col_x,
                         std::span<const int> col_y, std::span<const int> ng_dense,
                         std::span<const int> ng_wave, std::span<const int> ng_smooth, int nlisted,
                         std::span<int> nstp, std::span<int> nstpw, std::span<int> nstps,
                         std::span<int> sstp, std::span<int> sstpw, std::span<int> sstps,
                         farray<int, 2>& dense_map, farray<int, 2>& wave_map,
                         farray<int, 2>& smooth_map) {
  const char* routine = " sticks_ordered_dist ";
  check_lists({idx, col_x, col_y, ng_dense, ng_wave, ng_smooth, nlisted}, routine);
  check_counts(nstp, nstpw, nstps, sstp, sstpw, sstps, routine);
  check_maps(dense_map, wave_map, smooth_map, routine);
  // Needs an earlier sticks_pairup on maps of the same bounds, since the copy below goes element
  // by element.
  if (!sticks_owner.allocated() || !same_bounds(sticks_owner, dense_map))
    fftx_error(routine, " no dense distribution on these maps ", 1);
  const int nproc = static_cast<int>(nstp.size());
  for (auto c : {nstp, nstpw, nstps, sstp, sstpw, sstps}) std::fill(c.begin(), c.end(), 0);
  // Brings over the owner of every dense column, including those not in the present list; the
  // counts below cover listed sticks only.
  std::copy(sticks_owner.begin(), sticks_owner.end(), dense_map.begin());
  wave_map.fill(0);
  smooth_map.fill(0);

  for (int i = 0; i < nlisted; ++i) {
    const int k = idx[i] - 1;
    const int x = col_x[k], y = col_y[k];
    if (!not_gamma && !(x > 0 || (x == 0 && y >= 0))) continue;
    if (!in_map(dense_map, x, y)) fftx_error(routine, " stick outside the maps ", k + 1);
    const int p = dense_map(x, y);
    // Every column must have a dense owner to follow.
    if (p < 1 || p > nproc) fftx_error(routine, " column without a dense owner ", k + 1);
    // Owners come from the earlier distribution but loads from this call's lists, so no balancing
    // takes place here. In the gamma case these are half-sphere counts until sticks_pairup adds
    // the mirrors.
    nstp[p - 1] += 1;
    sstp[p - 1] += ng_dense[k];
    if (ng_smooth[k] > 0) {
      nstps[p - 1] += 1;
      sstps[p - 1] += ng_smooth[k];
      smooth_map(x, y) = p;
    }
    if (ng_wave[k] > 0) {
      wave_map(x, y) = p;
      sstpw[p - 1] += ng_wave[k];
      nstpw[p - 1] += 1;
    }
  }
}

// After this, sticks_ordered_dist fails its allocation test until sticks_pairup has run again.
void sticks_deallocate() { sticks_owner.deallocate(); }

}  // namespace sorvane::stick_base
