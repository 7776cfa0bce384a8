/*
 * Adds augmentation charge to a density on the full dense grid, using per-atom point lists kept
 * between calls. realus_scatt_0 must run first: it builds the lists and marks the points whose
 * nearest atom image lies in the same cell along z. realus_scatt_1 then picks the projections by
 * that mark and sums over processes, and realus_scatt_free drops lists and marks together.
 */
#include "transport/realus_scatt.hpp"

#include <cmath>
#include <vector>

#include "fft/fft_base.hpp"
#include "numeric/lattice_vectors.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::realus_scatt {

namespace {

std::vector<realus::realsp_augmentation> lists;

// Grid indices (from 0) of slot ir (1-based) of this process's planes.
void grid_indices(const fft_types::fft_dlay_descriptor& d, long ir, long& i, long& j, long& k) {
  // Planes are counted with their padding. With nr1x = 4, nr2x = 3, two planes before this process
  // and ir = 6, g is 29, giving k = 2, j = 1, i = 1.
  const long plane = long(d.nr1x) * d.nr2x;
  const long g = plane * d.plane_offset(d.my_rank + 1) + ir - 1;
  k = g / plane;
  j = (g % plane) / d.nr1x;
  i = g % d.nr1x;
}

}  // namespace

void realus_scatt_0() {
  if (!uspp::okvan) return;
  const auto& d = fft_base::dfft_dense;
  realus::qpointlist(d, lists);
  const int nat = ions_base::nat;
  int most = 1;
  for (const auto& t : lists) most = std::max(most, t.npt);
  in_cell_mark.allocate(most, std::max(nat, 1));
  in_cell_mark.fill(0);
  const auto& at = cell_base::at;
  const double alat = cell_base::alat;
  for (int na = 1; na <= nat && na <= static_cast<int>(lists.size()); ++na) {
    const auto& t = lists[na - 1];
    for (int p = 1; p <= t.npt; ++p) {
      long i = 0, j = 0, k = 0;
      grid_indices(d, t.boxpt(p), i, j, k);
      // The lattice vector between the point and the atom's image nearest to it.
      double v[3];
      for (int c = 1; c <= 3; ++c)
        v[c - 1] = double(i) / d.nr1 * at(c, 1) + double(j) / d.nr2 * at(c, 2) +
                   double(k) / d.nr3 * at(c, 3) - ions_base::tau(c, na) - t.boxxyz(c, p) / alat;
      cryst_to_cart(1, v, cell_base::bg.view(), -1);
      // In crystal coordinates v[2] is a whole number of periods up to rounding error, so it is
      // rounded before the test: -0.9999999 becomes -1 and the mark is 0.
      in_cell_mark(p, na) = std::abs(std::round(v[2])) < 0.5 ? 1 : 0;
    }
  }
}

void realus_scatt_1(const farray<double, 3>& b0, const farray<double, 3>& bimage,
                    farray<double, 2>& rho) {
  if (!uspp::okvan) return;
  const auto& d = fft_base::dfft_dense;
  const long nr1 = d.nr1, nr2 = d.nr2;
  const int ncomp = static_cast<int>(rho.extent(2));
  // The contributions go to a separate array because rho is already complete on every process;
  // summing rho itself would multiply its previous content by the number of processes.
  farray<double, 2> aug(rho.extent(1), ncomp);
  aug.fill(0.0);
  for (int na = 1; na <= static_cast<int>(lists.size()); ++na) {
    const auto& t = lists[na - 1];
    if (t.npt == 0) continue;
    const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
    std::vector<long> where(static_cast<std::size_t>(t.npt));
    for (int p = 1; p <= t.npt; ++p) {
      long i = 0, j = 0, k = 0;
      grid_indices(d, t.boxpt(p), i, j, k);
      where[p - 1] = 1 + i + nr1 * (j + nr2 * k);
    }
    for (int c = 1; c <= ncomp; ++c)
      for (int ij = 1; ij <= nh * (nh + 1) / 2; ++ij)
        for (int p = 1; p <= t.npt; ++p) {
          const double b = in_cell_mark(p, na) == 1 ? b0(ij, na, c) : bimage(ij, na, c);
          aug(where[p - 1], c) += t.qbox(p, ij) * b;
        }
  }
  // Reached even by a process whose lists hold no points, since the sum is collective.
  mp::mp_sum(aug, d.layout_comm);
  for (int c = 1; c <= ncomp; ++c)
    for (long r = 1; r <= static_cast<long>(rho.extent(1)); ++r) rho(r, c) += aug(r, c);
}

void realus_scatt_free() {
  realus::deallocate_realsp_aug(lists);
  lists.clear();
  in_cell_mark = farray<int, 2>();
}

}  // namespace sorvane::realus_scatt
