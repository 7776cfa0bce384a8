/*
 * Integrates products of valence state pairs against three cell-periodic phase factors, working on
 * pairs of state blocks so that at most two blocks of nset states are in memory. The phases of the
 * local grid points are tabulated once, then each block pair is read from the real-space file and
 * summed over the local points. One reduction over the layout communicator completes all elements
 * of a pair, and the results go into both triangles of z.
 */
#include "gw/preparation/matrix_wannier_gamma.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/wfc_gamma_real.hpp"
#include "numeric/constants.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::wannier_gw {

namespace {
using cplx = std::complex<double>;
constexpr double tpi = 2.0 * std::numbers::pi;
template <class... A>
void say(const A&... items) {
  listio::writel(6, items...);
  file_units::flush(6);
}
}  // namespace

void matrix_wannier_gamma_big(fview<double, 3> z, int is, int nset, int /*option*/) {
  const auto& d = fft_base::dffts;
  const int nv = options.num_nbndv(is);
  if (nset < 1) errore("matrix_wannier_gamma_big", "nset must be positive", 1);
  if (nv < 0 || nv > band_set::nbnd) errore("matrix_wannier_gamma_big", "nbndv: illegal value", 1);
  say("MATRIX BIG1");
  const int unit = open_real_whole();
  const int length = real_whole_length();

  // The phases of the grid points of this process along the three axes.
  std::vector<int> points;
  // Entry p of each phase table belongs to grid index points[p]; the walk fills all four lists
  // together, and the summation relies on this common order.
  std::vector<cplx> phase[3];
  walk_local_grid(d, [&](int n, int c1, int c2, int c3) {
    points.push_back(n);
    phase[0].push_back(std::polar(1.0, tpi * c1 / d.nr1));
    phase[1].push_back(std::polar(1.0, tpi * c2 / d.nr2));
    phase[2].push_back(std::polar(1.0, tpi * c3 / d.nr3));
  });
  say("NRS", d.nr1, d.nr2, d.nr3);
  say("NRXS", d.nr1x, d.nr2x, d.nr3x);
  say("Calculate grid");
  say("MATRIX BIG2");

  const double npoints = double(d.nr1) * d.nr2 * d.nr3;
  // The last block may be short or empty. With nset = 250, nv = 600 gives blocks 1-250, 251-500
  // and 501-600, while nv = 500 gives a third block from 501 to 500 that reads and sums nothing.
  const int nblocks = nv / nset + 1;
  farray<double, 2> block_i(length, nset), block_j(length, nset);
  auto read_block = [&](farray<double, 2>& b, int ib) {
    const int first = (ib - 1) * nset + 1, last = std::min(ib * nset, nv);
    for (int n = first; n <= last; ++n) read_real_state(unit, n, is, b.column(n - first + 1));
  };
  std::vector<cplx> sums;
  for (int bi = 1; bi <= nblocks; ++bi) {
    say("MATRIX IIW", bi);
    read_block(block_i, bi);
    for (int bj = bi; bj <= nblocks; ++bj) {
      say("MATRIX JJW", bj);
      read_block(block_j, bj);
      const int i0 = (bi - 1) * nset + 1, i1 = std::min(bi * nset, nv);
      const int j0 = (bj - 1) * nset + 1, j1 = std::min(bj * nset, nv);
      // Every element of the pair of blocks on this process, then one sum over the processes.
      sums.clear();
      // In a diagonal pair j starts at i, so each pair of states is computed once. The unpacking
      // loop below must run through i, j and axis in this same order, because k alone locates an
      // element in sums.
      for (int i = i0; i <= i1; ++i)
        for (int j = std::max(j0, bj == bi ? i : j0); j <= j1; ++j) {
          cplx s[3] = {};
          for (std::size_t p = 0; p < points.size(); ++p) {
            const int n = points[p];
            const double prod = block_i(n, i - i0 + 1) * block_j(n, j - j0 + 1);
            for (int a = 0; a < 3; ++a) s[a] += prod * phase[a][p];
          }
          for (int a = 0; a < 3; ++a) sums.push_back(s[a] / npoints);
        }
      if (!sums.empty()) mp::mp_sum(sums, d.layout_comm);
      std::size_t k = 0;
      for (int i = i0; i <= i1; ++i)
        for (int j = std::max(j0, bj == bi ? i : j0); j <= j1; ++j)
          for (int a = 1; a <= 3; ++a, ++k) {
            z(i, j, a) = z(j, i, a) = sums[k].real();
            z(i, j, a + 3) = z(j, i, a + 3) = sums[k].imag();
          }
    }
  }
  // The products of the pseudo-wavefunctions only: no augmentation term.
  say("Calculate US");
  file_units::close(unit);
}

}  // namespace sorvane::wannier_gw
