/*
 * Reorders blocks of plane-wave coefficients between processes and transforms them to and from
 * real-space points. Both directions of the move build the same two maps of global indices and
 * pass them to one redistribution with the roles swapped, unless the two orders prove identical
 * and a plain copy does. The transforms expect coefficients already in fc's order, so a product on
 * the points runs through run_to_grid, columns_to_real, the product, real_to_columns and
 * grid_to_run. Nothing is cached: maps, work arrays and the comparison of orders are made anew in
 * each call.
 */
#include "gw/excitor/bse_grid_columns.hpp"

#include <algorithm>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/preparation/fft_custom_grid.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gvect.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::bse {

namespace {

namespace kb = kpoint_basis;
namespace fq = fft_custom_quasiel;
using fft_custom::fft_cus;

// Two steps lead to the global index: igk takes plane wave g to its place in the local density
// ordering, ig_l2g takes that to the number shared by all processes. A process without plane waves
// still gets one entry.
std::vector<int> run_map() {
  std::vector<int> m(std::max(kb::npw, 1), 0);
  for (int g = 1; g <= kb::npw; ++g) m[g - 1] = gvect::ig_l2g(kb::igk(g));
  return m;
}
std::vector<int> grid_map(const fft_cus& fc) {
  std::vector<int> m(std::max(fc.npw_custom, 1), 0);
  for (int g = 1; g <= fc.npw_custom; ++g) m[g - 1] = fc.ig_l2g_custom(g);
  return m;
}

void reorder(int ncol, int n_from, int n_to, const std::vector<int>& m_from,
             const std::vector<int>& m_to, fview<const cplx, 2> from, fview<cplx, 2> to) {
  // The bound must cover both maps and be equal on all processes. If one process holds indices 1
  // and 4 and another 2 and 3, both pass 4.
  int total = 0;
  for (int i = 0; i < n_from; ++i) total = std::max(total, m_from[i]);
  for (int i = 0; i < n_to; ++i) total = std::max(total, m_to[i]);
  mp::mp_max(total, gw_run::world());
  const fview<const int, 1> map1(m_from.data(), fbounds(static_cast<long>(m_from.size())));
  const fview<const int, 1> map2(m_to.data(), fbounds(static_cast<long>(m_to.size())));
  fft_custom::reorderwfp_col(ncol, n_from, n_to, from, to, n_from, n_to, map1, map2,
                             std::max(total, 1), gw_run::my_rank(), gw_run::n_procs(),
                             gw_run::world());
}

// A process without rows passes whatever its row extent, since nothing is read from it; the
// columns are still checked.
void check_rows(const char* routine, long have, long need, long cols, long ncol) {
  if ((need > 0 && have < need) || (ncol > 0 && cols < ncol))
    errore(routine, "array too small for the columns", 1);
}

}  // namespace

bool copy_columns(const fft_cus& fc) {
  // This return comes before the reduction, so dual_custom has to be the same on every process.
  if (fc.dual_custom != 4.0) return false;
  int same = kb::npw == fc.npw_custom ? 1 : 0;
  for (int g = 1; g <= kb::npw && same; ++g)
    same = gvect::ig_l2g(kb::igk(g)) == fc.ig_l2g_custom(g) ? 1 : 0;
  // The choice must be common to all: reorderwfp_col works across the processes, and one that
  // copied while others reordered would leave them waiting.
  mp::mp_min(same, gw_run::world());
  return same == 1;
}

void run_to_grid(const fft_cus& fc, int ncol, fview<const cplx, 2> from, fview<cplx, 2> to) {
  if (ncol < 1) return;
  check_rows("run_to_grid", from.extent(1), kb::npw, from.extent(2), ncol);
  check_rows("run_to_grid", to.extent(1), fc.npw_custom, to.extent(2), ncol);
  if (copy_columns(fc)) {
    for (int j = 1; j <= ncol; ++j)
      for (int g = 1; g <= kb::npw; ++g) to(g, j) = from(g, j);
    return;
  }
  reorder(ncol, kb::npw, fc.npw_custom, run_map(), grid_map(fc), from, to);
}

void grid_to_run(const fft_cus& fc, int ncol, fview<const cplx, 2> from, fview<cplx, 2> to) {
  if (ncol < 1) return;
  check_rows("grid_to_run", from.extent(1), fc.npw_custom, from.extent(2), ncol);
  check_rows("grid_to_run", to.extent(1), kb::npw, to.extent(2), ncol);
  if (copy_columns(fc)) {
    for (int j = 1; j <= ncol; ++j)
      for (int g = 1; g <= kb::npw; ++g) to(g, j) = from(g, j);
    return;
  }
  reorder(ncol, fc.npw_custom, kb::npw, grid_map(fc), run_map(), from, to);
}

void columns_to_real(fft_cus& fc, int ncol, fview<const cplx, 2> t, fview<double, 2> r) {
  if (ncol < 1) return;
  check_rows("columns_to_real", t.extent(1), fc.npw_custom, t.extent(2), ncol);
  check_rows("columns_to_real", r.extent(1), fc.nlocal, r.extent(2), ncol);
  std::vector<cplx> psic(std::max<long>(fq::work_length(fc), 1));
  const cplx im(0.0, 1.0);
  for (int i = 1; i <= ncol; i += 2) {
    const bool pair = i < ncol;
    // The transform leaves its result in psic, and grid positions outside the wave sphere are not
    // written below, so the array is cleared for each pair.
    std::fill(psic.begin(), psic.end(), cplx{});
    for (int g = 1; g <= fc.npw_custom; ++g) {
      const cplx x = t(g, i), y = pair ? t(g, i + 1) : cplx{};
      // Each function is real, so its coefficient at -G is the conjugate of that at +G. The sum x
      // + i y then transforms to the first function in the real part and the second in the
      // imaginary part. With ncol = 3, columns 1 and 2 share a transform and column 3 goes alone
      // with y = 0. At G = 0 both positions coincide, and the two values agree for real
      // coefficients.
      psic[fc.fftpos_custom(g) - 1] = x + im * y;
      psic[fc.fftpos_custom_minus(g) - 1] = std::conj(x) + im * std::conj(y);
    }
    fq::cft3t(fc, psic, fc.nr1t, fc.nr2t, fc.nr3t, fc.ldx1t, fc.ldx2t, fc.ldx3t, 2);
    for (long p = 1; p <= fc.nlocal; ++p) {
      r(p, i) = psic[p - 1].real();
      if (pair) r(p, i + 1) = psic[p - 1].imag();
    }
  }
}

void real_to_columns(fft_cus& fc, int ncol, fview<const double, 2> r, fview<cplx, 2> t) {
  if (ncol < 1) return;
  check_rows("real_to_columns", r.extent(1), fc.nlocal, r.extent(2), ncol);
  check_rows("real_to_columns", t.extent(1), fc.npw_custom, t.extent(2), ncol);
  std::vector<cplx> psic(std::max<long>(fq::work_length(fc), 1));
  const cplx im(0.0, 1.0);
  for (int i = 1; i <= ncol; i += 2) {
    const bool pair = i < ncol;
    std::fill(psic.begin(), psic.end(), cplx{});
    for (long p = 1; p <= fc.nlocal; ++p) psic[p - 1] = cplx(r(p, i), pair ? r(p, i + 1) : 0.0);
    fq::cft3t(fc, psic, fc.nr1t, fc.nr2t, fc.nr3t, fc.ldx1t, fc.ldx2t, fc.ldx3t, -2);
    for (int g = 1; g <= fc.npw_custom; ++g) {
      // Coefficients 1 and 2 of a pair give fp = fm = 1 + 2i; half of fp + conj(fm) is 1, and -i
      // times half of fp - conj(fm) = 4i is 2.
      const cplx fp = psic[fc.fftpos_custom(g) - 1], fm = psic[fc.fftpos_custom_minus(g) - 1];
      if (pair) {
        t(g, i) = 0.5 * (fp + std::conj(fm));
        t(g, i + 1) = -im * 0.5 * (fp - std::conj(fm));
      } else {
        t(g, i) = fp;
      }
    }
  }
}

}  // namespace sorvane::bse
