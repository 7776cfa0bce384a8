/*
 * Prepares the reciprocal-space bookkeeping of Berry-phase runs: maps from each G vector to its
 * neighbours one reciprocal vector away, a table of which process holds it, and the strings of k
 * points. allocate_bp_efield has to come before bp_global_map, which checks the sizes and fills
 * the maps, and deallocate_bp_efield releases them. All three consult the same option flags, so
 * these must not change in between. kp_strings is independent of the maps and works only on its
 * arguments.
 */
#include "groundstate/fields/berry_phase.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "fft/fft_base.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "numeric/gvect.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane::bp {

namespace {

// Stops on an array that is still allocated, so a second allocate_bp_efield needs a
// deallocate_bp_efield in between.
template <class A>
void allocate_once(A& a, std::string_view name, fbounds d1, fbounds d2) {
  if (a.allocated())
    errore("allocate_bp_efield",
           "Attempting to allocate already allocated variable '" + std::string(name) + "'", 1);
  a.allocate(d1, d2);
}

// Miller index i of local G vector ig: nint(g . a_i), halves away from zero.
int miller(int ig, int i) {
  // g and at are in reciprocal units, so the product is an integer up to rounding error; plain
  // truncation could turn 2.9999999 into 2.
  const auto& g = gvect::g;
  const auto& at = cell_base::at;
  return static_cast<int>(
      std::lround(g(1, ig) * at(1, i) + g(2, ig) * at(2, i) + g(3, ig) * at(3, i)));
}

}  // namespace

bool any_berry_option() {
  namespace bs = berry_settings;
  return bs::lberry || bs::lelfield || bs::lorbm || bs::lcalc_z2;
}

void allocate_bp_efield() {
  if (any_berry_option()) {
    const int ngm_g = gvect::ngm_g;
    allocate_once(mapgp_global, "mapgp_global", ngm_g, 3);
    allocate_once(mapgm_global, "mapgm_global", ngm_g, 3);
    allocate_once(mapg_owner, "mapg_owner", 2, ngm_g);
  }
  // The history is reset even when no Berry option is set.
  pol_saved = false;
  pol_branch_shift = {};
}

void deallocate_bp_efield() {
  if (!any_berry_option()) return;
  mapgp_global.deallocate();
  mapgm_global.deallocate();
  nx_el.deallocate();
  mapg_owner.deallocate();
}

void bp_global_map() {
  if (!any_berry_option()) return;
  const int ngm = gvect::ngm, ngm_g = gvect::ngm_g;
  if (mapgp_global.extent(1) != ngm_g || mapgm_global.extent(1) != ngm_g ||
      mapg_owner.extent(2) != ngm_g)
    errore("bp_global_map", "global maps not allocated for the G vectors of the run", 1);
  const auto& dense = fft_base::dfft_dense;
  const int nr1 = dense.nr1, nr2 = dense.nr2, nr3 = dense.nr3;
  // The first band group of the first pool holds every G vector once; the others hold copies,
  // which would be counted again by the sums over the image, so they add nothing.
  const bool holder = mp_pools::pool_index == 0 && mp_bands::bgrp_index == 0;

  // Dense lookup from Miller triple to global index, held whole by each process: 100 points per
  // axis need 201^3, about 8.1 million entries. Zero means no G vector, which works because global
  // indices start at 1.
  farray<int, 3> ln_g(fbounds(-nr1, nr1), fbounds(-nr2, nr2), fbounds(-nr3, nr3));
  farray<int, 2> g_ln(3, ngm_g);
  ln_g.fill(0);
  g_ln.fill(0);
  if (holder)
    for (int ig = 1; ig <= ngm; ++ig) {
      const int m1 = miller(ig, 1), m2 = miller(ig, 2), m3 = miller(ig, 3);
      ln_g(m1, m2, m3) = gvect::ig_l2g(ig);
      g_ln(1, gvect::ig_l2g(ig)) = m1;
      g_ln(2, gvect::ig_l2g(ig)) = m2;
      g_ln(3, gvect::ig_l2g(ig)) = m3;
    }
  // Each entry is nonzero on at most one process, so the sum acts as a gather. Both tables must be
  // complete before the neighbour loop, since a neighbour may be held by another process.
  mp::mp_sum(ln_g, mp_images::image_comm);
  mp::mp_sum(g_ln, mp_images::image_comm);

  // Global index of the Miller triple m, 0 when it is not a G vector of the set.
  const int lim[3] = {nr1, nr2, nr3};
  // The range test is needed because a step from the edge leaves the table: nr1 + 1 would index
  // past ln_g.
  auto index_of = [&](const int(&m)[3]) {
    for (int d = 0; d < 3; ++d)
      if (m[d] < -lim[d] || m[d] > lim[d]) return 0;
    return ln_g(m[0], m[1], m[2]);
  };
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= ngm_g; ++i) {
      int up[3] = {g_ln(1, i), g_ln(2, i), g_ln(3, i)};
      int down[3] = {up[0], up[1], up[2]};
      up[j - 1] += 1;
      down[j - 1] -= 1;
      mapgp_global(i, j) = index_of(up);
      mapgm_global(i, j) = index_of(down);
    }

  mapg_owner.fill(0);
  if (holder)
    for (int ig = 1; ig <= ngm; ++ig) {
      // The rank is stored plus one so that rank 0 can be told from an entry nobody filled.
      mapg_owner(1, gvect::ig_l2g(ig)) = mp_images::image_rank + 1;
      mapg_owner(2, gvect::ig_l2g(ig)) = ig;
    }
  mp::mp_sum(mapg_owner, mp_images::image_comm);
}

}  // namespace sorvane::bp

namespace sorvane {

void kp_strings(int nppstr, int gdir, int nrot, fview<const int, 3> s, fview<const double, 2> bg,
                int npk, int k1, int k2, int k3, int nk1, int nk2, int nk3, int& nks,
                fview<double, 2> xk, fview<double, 1> wk, bool time_reversal) {
  const char* routine = "kp_strings";
  if (gdir < 1 || gdir > 3) errore(routine, "gdir different from 1, 2, or 3", 1);
  // The step between the points of a string is bg(:, gdir) / (nppstr - 1).
  if (nppstr < 2) errore(routine, "nppstr must be at least 2 (both ends of a string)", 1);

  // A single division along gdir leaves one base point for each string; the points along gdir are
  // generated below.
  int nk[3] = {nk1, nk2, nk3};
  nk[gdir - 1] = 1;
  farray<double, 2> xk0(3, npk);
  farray<double, 1> wk0(npk);
  farray<int, 1> t_rev(std::max(nrot, 1));  // no operation combined with time reversal
  t_rev.fill(0);
  int nks0 = 0;
  kpoint_grid(nrot, time_reversal, false, s, t_rev.view(), bg, npk, k1, k2, k3, nk[0], nk[1], nk[2],
              nks0, xk0.view(), wk0.view());

  const long room = std::min<long>({npk, xk.extent(2), wk.extent(1)});
  // Checked before anything is written to xk or wk, and multiplied in long because the product of
  // two ints may overflow.
  const long total = static_cast<long>(nppstr) * nks0;
  if (total > room)
    errore(routine,
           "nppstr * number of strings = " + std::to_string(total) +
               " k points exceeds the capacity of the k-point list (" + std::to_string(room) + ")",
           1);

  nks = 0;
  for (int i = 1; i <= nks0; ++i)
    for (int j = 0; j < nppstr; ++j) {
      ++nks;
      // The division by nppstr - 1 makes the last point exactly one reciprocal vector from the
      // first. With nppstr = 5 the steps are 0, 0.25, 0.5, 0.75 and 1, and each point gets a fifth
      // of the base weight. Strings are stored one after another, so string 2 fills entries 6 to
      // 10.
      const double step = static_cast<double>(j) / (nppstr - 1);
      for (int c = 1; c <= 3; ++c) xk(c, nks) = xk0(c, i) + step * bg(c, gdir);
      wk(nks) = wk0(i) / nppstr;
    }
}

}  // namespace sorvane
