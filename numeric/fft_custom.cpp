/*
 * Builds the G-vector tables of a custom FFT grid and moves wavefunctions between two
 * distributions of G vectors. The grid state lives in fft_cus: set_custom_grid derives sizes from
 * gcut_custom, gvec_init records the counts and creates arrays, and ggent fills them. ggent needs
 * the layout in grid_desc and the counts first, because it checks its own scan against them.
 * reorderwfp_col uses no fft_cus; its two index maps tie local coefficients to a global list.
 */
#include "numeric/fft_custom.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "fft/fft_error.hpp"
#include "fft/sphere_cutoff.hpp"
#include "numeric/hpsort.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::fft_custom {

namespace {

using triple = std::array<int, 3>;
// Serves both as the tolerance of the sort and as the bound below which |G|^2 counts as zero.
constexpr double eps8 = 1.0e-8;

// i b1 + j b2 + k b3, component by component as ggen forms it.
std::array<double, 3> cartesian(fview<const double, 2> bg, int i, int j, int k) {
  std::array<double, 3> t{};
  for (int c = 1; c <= 3; ++c) t[c - 1] = i * bg(c, 1) + j * bg(c, 2) + k * bg(c, 3);
  return t;
}

double squared(const std::array<double, 3>& t) { return t[0] * t[0] + t[1] * t[1] + t[2] * t[2]; }

// 1-based plane position of the column (i, j), wrapped into the grid.
int column_position(const fft_types::fft_dlay_descriptor& d, int i, int j) {
  // The remainder keeps the sign of i, hence the correction: with nr1 = 8, i = -2 gives -1 and
  // then 7.
  int m1 = i % d.nr1 + 1;
  if (m1 < 1) m1 += d.nr1;
  int m2 = j % d.nr2 + 1;
  if (m2 < 1) m2 += d.nr2;
  return m1 + (m2 - 1) * d.nr1x;
}

// Position in the local array of the vector with Miller indices m shifted by `shift` (1 for
// +G, the indices already negated for -G); fatal when an index lies beyond the grid.
int position(const fft_types::fft_dlay_descriptor& d, const triple& m, const char* routine, int n,
             bool minus) {
  const int nr[3] = {d.nr1, d.nr2, d.nr3};
  triple k{};
  for (int c = 0; c < 3; ++c) {
    // Miller index 0 goes to grid index 1 and -1 to nr. The grid size is added at most once, so an
    // index too far below zero stops here, where column_position would wrap it.
    k[c] = m[c] + 1;
    if (minus ? k[c] <= 0 : k[c] < 1) k[c] += nr[c];
    if (k[c] > nr[c] || k[c] < 1) errore(routine, "Mesh too small?", n);
  }
  // z runs fastest within a column: with nr3x = 16, z index 3 in column 2 lands at 19.
  return k[2] + (d.isind(k[0] + (k[1] - 1) * d.nr1x) - 1) * d.nr3x;
}

}  // namespace

// The two group values start as copies of count because the reductions work in place. ggent later
// takes ngm_custom_g as the size of the whole sphere, so the local counts must add up to it
// without overlap.
void gvec_init(fft_cus& fc, int count, MPI_Comm comm) {
  fc.ngm_custom = count;
  fc.ngm_custom_max = count;
  mp::mp_max(fc.ngm_custom_max, comm);
  fc.ngm_custom_g = count;
  mp::mp_sum(fc.ngm_custom_g, comm);
  const int n = std::max(count, 0);
  fc.gsq_custom.allocate(n);
  fc.g_custom.allocate(3, n);
  fc.fftpos_custom.allocate(n);
  fc.fftpos_custom_minus.allocate(n);
  fc.ig_l2g_custom.allocate(n);
}

// Each process scans and sorts the whole sphere, then keeps the vectors whose columns it holds.
// This costs memory for the global list but gives the global index without communication, provided
// all processes pass the same cell and cutoff.
void ggent(fft_cus& fc, fview<const double, 2> at, fview<const double, 2> bg, double tpiba2,
           bool gamma_only, const ggent_names& names) {
  const auto& d = fc.grid_desc;
  if (d.nr1 < 1 || d.nr2 < 1 || d.nr3 < 1 || !d.isind.held())
    errore("ggent", "the custom FFT layout is not set", 1);
  if (!fc.gsq_custom.allocated() && fc.ngm_custom > 0)
    errore("ggent", "gvec_init has not been called", 1);
  const int total = fc.ngm_custom_g;
  const int expected = fc.ngm_custom;
  fc.mill1_custom.allocate(std::max(expected, 0));
  fc.mill2_custom.allocate(std::max(expected, 0));
  fc.mill3_custom.allocate(std::max(expected, 0));

  std::vector<triple> unsorted(total);
  farray<double, 1> keys(std::max(total, 1));
  keys.fill(1.0e20);
  int count = 0;
  // Sizes 15 and 16 both give the range -7..7, so the scan is symmetric about zero.
  const int ni = (d.nr1 - 1) / 2, nj = (d.nr2 - 1) / 2, nk = (d.nr3 - 1) / 2;
  for (int i = -ni; i <= ni; ++i) {
    // With gamma_only one vector of each +-G pair is kept: (0, 0, 1) stays and (0, 0, -1) is
    // dropped, while G = 0 stays.
    if (gamma_only && i < 0) continue;
    for (int j = -nj; j <= nj; ++j) {
      if (gamma_only && i == 0 && j < 0) continue;
      for (int k = -nk; k <= nk; ++k) {
        if (gamma_only && i == 0 && j == 0 && k < 0) continue;
        const double tt = squared(cartesian(bg, i, j, k));
        if (!fft_support::inside_cutoff(tt, fc.gcut_custom)) continue;
        ++count;
        // Must come before the store, since unsorted has room for just total entries.
        if (count > total) errore("ggent", "too many g-vectors", count);
        unsorted[count - 1] = {i, j, k};
        keys(count) = tt > eps8 ? tt : 0.0;
      }
    }
  }
  if (count != total) errore(names.sphere_missing, "g-vectors missing !", std::abs(count - total));

  farray<int, 1> perm(std::max(total, 1));
  perm(1) = 0;  // sort from the identity
  hpsort_eps(total, keys.view(), perm.view(), eps8);
  std::vector<triple> sorted(total);
  for (int p = 1; p <= total; ++p) sorted[p - 1] = unsorted[perm(p) - 1];
  unsorted = {};

  count = 0;
  for (int p = 1; p <= total; ++p) {
    const auto& [i, j, k] = sorted[p - 1];
    // A zero in isind means the column is not held here; p still advances, so ig_l2g_custom keeps
    // global positions.
    if (d.isind(column_position(d, i, j)) == 0) continue;
    ++count;
    if (count > expected) errore(names.local_excess, "too many g-vectors", count);
    fc.ig_l2g_custom(count) = p;
    const auto t = cartesian(bg, i, j, k);
    for (int c = 1; c <= 3; ++c) fc.g_custom(c, count) = t[c - 1];
    fc.gsq_custom(count) = squared(t);
  }
  if (count != expected) errore("ggent", "g-vectors missing !", std::abs(count - expected));
  // gsq_custom is recomputed without the snap to zero used for the sort keys, hence the tolerance.
  // Testing expected first avoids reading an empty array.
  fc.first_nonzero_custom = expected >= 1 && fc.gsq_custom(1) <= eps8 ? 2 : 1;

  for (int n = 1; n <= expected; ++n) {
    triple m{};
    for (int dd = 1; dd <= 3; ++dd) {
      double x = 0.0;
      for (int c = 1; c <= 3; ++c) x += fc.g_custom(c, n) * at(c, dd);
      // The dot product with a_d returns the Miller index because the lattice and reciprocal
      // vectors are dual. Rounding is needed: truncation would turn 2.9999999 into 2.
      m[dd - 1] = static_cast<int>(std::lround(x));
    }
    fc.mill1_custom(n) = m[0];
    fc.mill2_custom(n) = m[1];
    fc.mill3_custom(n) = m[2];
    fc.fftpos_custom(n) = position(d, m, "ggent", n, false);
  }

  if (gamma_only) {
    // Reads the Miller indices, so it has to follow the loop above.
    index_minusg_custom(fc, names.minus_g);
    // Brings the cutoff to the units of gsq_custom. Both npw_custom and npwx_custom receive the
    // local count; no maximum over processes is taken.
    const double ecut = fc.ecut_custom / tpiba2;
    int npw = 0;
    for (int n = 1; n <= expected; ++n)
      if (fc.gsq_custom(n) <= ecut) ++npw;
    fc.npw_custom = npw;
    fc.npwx_custom = npw;
  }
}

void index_minusg_custom(fft_cus& fc, const char* routine) {
  for (int n = 1; n <= fc.ngm_custom; ++n) {
    const triple m = {-fc.mill1_custom(n), -fc.mill2_custom(n), -fc.mill3_custom(n)};
    fc.fftpos_custom_minus(n) = position(fc.grid_desc, m, routine, n, true);
  }
}

void set_custom_grid(fft_cus& fc, fview<const double, 2> at) {
  static const char* const messages[3] = {"nr1 is unreasonably large", "nr2t is unreasonably large",
                                          "nr3 is unreasonably large"};
  int* sizes[3] = {&fc.nr1t, &fc.nr2t, &fc.nr3t};
  for (int d = 1; d <= 3; ++d) {
    const double len = std::sqrt(at(1, d) * at(1, d) + at(2, d) * at(2, d) + at(3, d) * at(3, d));
    // A Miller index inside the sphere is at most sqrt(gcut_custom) * |a_d|, and the factor 2
    // covers both signs. A cutoff of 25 with length 1 gives 11, which is then raised to 12.
    int n = static_cast<int>(2.0 * std::sqrt(fc.gcut_custom) * len) + 1;
    while (!fft_support::allowed(n)) {
      ++n;
      if (n > 5000) break;
    }
    // Also catches a starting size above 5000 that is allowed at once and skips the loop.
    if (n > 5000) errore("set_custom_grid", messages[d - 1], n);
    *sizes[d - 1] = n;
  }
}

void deallocate_fft_custom(fft_cus& fc) {
  // gvec_init and ggent do not set this flag, so a record filled by them alone is left untouched
  // here; a second call also does nothing.
  if (!fc.initialized) return;
  fc.fftpos_custom.deallocate();
  fc.fftpos_custom_minus.deallocate();
  fft_types::fft_dlay_deallocate(fc.grid_desc);
  fc.ig_l2g_custom.deallocate();
  fc.gsq_custom.deallocate();
  fc.g_custom.deallocate();
  fc.mill1_custom.deallocate();
  fc.mill2_custom.deallocate();
  fc.mill3_custom.deallocate();
  fc.initialized = false;
}

void reorderwfp_col(int nbands, int count1, int count2, fview<const std::complex<double>, 2> c1,
                    fview<std::complex<double>, 2> c2, int local1, int local2,
                    fview<const int, 1> map1, fview<const int, 1> map2, int total, int /*rank*/,
                    int processes, MPI_Comm comm) {
  // Returns before the collective calls, so nbands has to agree across comm or the other processes
  // would wait.
  if (nbands <= 0) return;
  if (count1 > local1 || count2 > local2 || static_cast<long>(map1.size()) < local1 ||
      static_cast<long>(map2.size()) < local2)
    errore("reorderwfp_col", "the maps are shorter than the coefficient counts", 1);
  // Rows and columns both: a short array would be read or written past its end.
  if (count1 > 0 && (c1.extent(1) < count1 || c1.extent(2) < nbands))
    errore("reorderwfp_col", "c1 too small", 1);
  if (count2 > 0 && (c2.extent(1) < count2 || c2.extent(2) < nbands))
    errore("reorderwfp_col", "c2 too small", 1);
  // The gathers and scatters use one block size for all processes, so the largest counts are
  // agreed first and shorter blocks are padded.
  std::array<int, 4> sizes = {local1, local2, count1, count2};
  mp::mp_max(sizes, comm);
  const int max1 = sizes[0], max2 = sizes[1], maxc1 = sizes[2], maxc2 = sizes[3];
  const int me = mp::mp_rank(comm);
  std::vector<int> counts1(processes), counts2(processes);
  MPI_Allgather(&count1, 1, MPI_INT, counts1.data(), 1, MPI_INT, comm);
  MPI_Allgather(&count2, 1, MPI_INT, counts2.data(), 1, MPI_INT, comm);
  // Both maps of every process, padded to the largest local size.
  std::vector<int> pad1(std::max(max1, 1), 0), pad2(std::max(max2, 1), 0);
  for (int i = 1; i <= local1; ++i) pad1[i - 1] = map1(i);
  for (int i = 1; i <= local2; ++i) pad2[i - 1] = map2(i);
  std::vector<int> table1(static_cast<std::size_t>(std::max(max1, 1)) * processes),
      table2(static_cast<std::size_t>(std::max(max2, 1)) * processes);
  MPI_Allgather(pad1.data(), std::max(max1, 1), MPI_INT, table1.data(), std::max(max1, 1), MPI_INT,
                comm);
  MPI_Allgather(pad2.data(), std::max(max2, 1), MPI_INT, table2.data(), std::max(max2, 1), MPI_INT,
                comm);
  const int s1 = std::max(maxc1, 1), s2 = std::max(maxc2, 1);
  std::vector<std::complex<double>> send(s1), gathered(static_cast<std::size_t>(s1) * processes),
      global(std::max(total, 1)), outgoing(static_cast<std::size_t>(s2) * processes), incoming(s2);
  // Bands go in batches of at most one per process. With 4 processes, bands 1 to 4 have roots 1,
  // 2, 3 and 0, so each root assembles one band and its outgoing buffer survives until the scatter
  // loop.
  for (int first = 1; first <= nbands; first += processes) {
    const int last = std::min(first + processes - 1, nbands);
    for (int b = first; b <= last; ++b) {
      const int root = b % processes;
      std::fill(send.begin(), send.end(), std::complex<double>{});
      for (int i = 1; i <= count1; ++i) send[i - 1] = c1(i, b);
      MPI_Gather(send.data(), s1, MPI_C_DOUBLE_COMPLEX, gathered.data(), s1, MPI_C_DOUBLE_COMPLEX,
                 root, comm);
      if (me != root) continue;
      // Clearing makes a global index absent from map1 arrive as zero instead of the previous
      // band's value.
      std::fill(global.begin(), global.end(), std::complex<double>{});
      for (int p = 0; p < processes; ++p)
        for (int i = 0; i < counts1[p]; ++i) {
          // The tables are strided by the longest map, while gathered is strided by s1, the
          // largest coefficient count.
          const int gi = table1[static_cast<std::size_t>(p) * std::max(max1, 1) + i];
          if (gi < 1 || gi > total) errore("reorderwfp_col", "global index out of range", gi);
          global[gi - 1] = gathered[static_cast<std::size_t>(p) * s1 + i];
        }
      for (int p = 0; p < processes; ++p)
        for (int i = 0; i < counts2[p]; ++i) {
          const int gi = table2[static_cast<std::size_t>(p) * std::max(max2, 1) + i];
          if (gi < 1 || gi > total) errore("reorderwfp_col", "global index out of range", gi);
          outgoing[static_cast<std::size_t>(p) * s2 + i] = global[gi - 1];
        }
    }
    for (int b = first; b <= last; ++b) {
      const int root = b % processes;
      MPI_Scatter(outgoing.data(), s2, MPI_C_DOUBLE_COMPLEX, incoming.data(), s2,
                  MPI_C_DOUBLE_COMPLEX, root, comm);
      for (int i = 1; i <= count2; ++i) c2(i, b) = incoming[i - 1];
    }
  }
}

}  // namespace sorvane::fft_custom
