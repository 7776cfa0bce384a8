/*
 * Works on complete uniform grids of k points, for tetrahedra and for strings of points along the
 * reciprocal axes. tetrahedra finds for each grid point an equivalent one in a reduced list, then
 * cuts each grid cell into six tetrahedra whose corners are positions in that list.
 * kpoint_grid_efield keeps the grid unreduced and fills the tables of bp with the order of points
 * along each direction and with the field's components on the lattice axes. Both use the same
 * numbering and offsets, so the list given to tetrahedra must come from a grid with the same sizes
 * and shifts.
 */
#include "structure/ktetra.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "numeric/lattice_vectors.hpp"
#include "numeric/matrix_inversion.hpp"
#include "runtime/error_handler.hpp"
#include "structure/bp.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

// Counts from 1 with l running fastest: on a 2 x 2 x 2 grid the point (2, 1, 2) is 1 + 0 + 4 + 1 =
// 6.
long grid_number(long i, long j, long l, int nk2, int nk3) {
  return (l - 1) + (j - 1) * nk3 + (i - 1) * nk2 * nk3 + 1;
}

void grid_point(long i, long j, long l, int k1, int k2, int k3, int nk1, int nk2, int nk3,
                double* x) {
  x[0] = static_cast<double>(i - 1) / nk1 + k1 / (2.0 * nk1);
  x[1] = static_cast<double>(j - 1) / nk2 + k2 / (2.0 * nk2);
  x[2] = static_cast<double>(l - 1) / nk3 + k3 / (2.0 * nk3);
}

// Whole lattice vectors are removed first, so a difference of 0.98 counts as 0.02. The length is
// in crystal components, not Cartesian.
double folded_length(const double* d) {
  double s = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double f = d[i] - std::round(d[i]);
    s += f * f;
  }
  return std::sqrt(s);
}

}  // namespace

void tetrahedra(int nsym, fview<const int, 3> s, bool use_tr, fview<const int, 1> t_rev,
                fview<const double, 2> at, fview<const double, 2> bg, int /*npk*/, int k1, int k2,
                int k3, int nk1, int nk2, int nk3, int nks, fview<double, 2> xk,
                fview<const double, 1> /*wk*/, int ntetra, fview<int, 2> tetra) {
  const char* routine = "tetrahedra";
  if (nk1 < 1 || nk2 < 1 || nk3 < 1) errore(routine, "grid sizes must be positive", 1);
  if (nsym < 1 || s.extent(3) < nsym || t_rev.extent(1) < nsym)
    errore(routine, "fewer operations given than requested", 1);
  if (nks < 1 || xk.extent(1) != 3 || xk.extent(2) < nks)
    errore(routine, "the k-point list holds fewer than nks points", 1);
  const long nkr = static_cast<long>(nk1) * nk2 * nk3;
  // The grid is periodic, so it has as many cells as points, and each cell yields six tetrahedra.
  if (tetra.extent(1) != 4 || tetra.extent(2) < ntetra || ntetra < 6 * nkr)
    errore(routine, "tetra must hold 6 nk1 nk2 nk3 tetrahedra", 1);

  farray<double, 2> kg(3, nkr);
  for (long i = 1; i <= nk1; ++i)
    for (long j = 1; j <= nk2; ++j)
      for (long l = 1; l <= nk3; ++l)
        grid_point(i, j, l, k1, k2, k3, nk1, nk2, nk3, &kg(1, grid_number(i, j, l, nk2, nk3)));

  // The caller's list is converted in place to crystal components. It has to be turned back on
  // every way out, which is why the error branches below convert before reporting.
  cryst_to_cart(nks, xk, at, -1);
  // 0 means that no equivalent point has been found yet, and it also keeps the search over p
  // going. The first match wins.
  std::vector<int> rep(nkr + 1, 0);
  for (long n = 1; n <= nkr; ++n) {
    for (int p = 1; p <= nks && rep[n] == 0; ++p)
      for (int k = 1; k <= nsym; ++k) {
        double kr[3], dp[3], dm[3];
        for (int i = 1; i <= 3; ++i) {
          kr[i - 1] = s(i, 1, k) * xk(1, p) + s(i, 2, k) * xk(2, p) + s(i, 3, k) * xk(3, p);
          if (t_rev(k) == 1) kr[i - 1] = -kr[i - 1];
          // dp tests whether the rotated point equals the grid point, dm whether it equals its
          // opposite. The second counts only with use_tr.
          dp[i - 1] = kr[i - 1] - kg(i, n);
          dm[i - 1] = kr[i - 1] + kg(i, n);
        }
        if (folded_length(dp) < 1.0e-5 || (use_tr && folded_length(dm) < 1.0e-5)) {
          rep[n] = p;
          break;
        }
      }
    if (rep[n] == 0) {
      cryst_to_cart(nks, xk, bg, 1);
      errore(routine, "cannot locate  k point", static_cast<int>(n));
    }
  }
  // The mapping must also cover the list: a listed point that no grid point refers to would appear
  // in no tetrahedron, a sign that list and grid do not belong together.
  std::vector<bool> reached(nks + 1, false);
  for (long n = 1; n <= nkr; ++n) reached[rep[n]] = true;
  for (int p = 1; p <= nks; ++p)
    if (!reached[p]) {
      cryst_to_cart(nks, xk, bg, 1);
      errore(routine, "cannot remap grid on k-point list", p);
    }
  cryst_to_cart(nks, xk, bg, 1);

  // Corner c (1..8) of the cell at (i, j, l) steps +1 along b1 for c even, along b2 for c in
  // {3,4,7,8}, along b3 for c > 4; the grid is periodic.
  static constexpr int corners[6][4] = {{1, 2, 3, 6}, {2, 3, 4, 6}, {1, 3, 5, 6},
                                        {3, 4, 6, 8}, {3, 6, 7, 8}, {3, 5, 6, 7}};
  for (long i = 1; i <= nk1; ++i)
    for (long j = 1; j <= nk2; ++j)
      for (long l = 1; l <= nk3; ++l) {
        // Next index with wrap-around: for nk1 = 4, i = 1 gives 2 and i = 4 gives 1.
        const long ip = i % nk1 + 1, jp = j % nk2 + 1, lp = l % nk3 + 1;
        int c[9];
        c[1] = rep[grid_number(i, j, l, nk2, nk3)];
        c[2] = rep[grid_number(ip, j, l, nk2, nk3)];
        c[3] = rep[grid_number(i, jp, l, nk2, nk3)];
        c[4] = rep[grid_number(ip, jp, l, nk2, nk3)];
        c[5] = rep[grid_number(i, j, lp, nk2, nk3)];
        c[6] = rep[grid_number(ip, j, lp, nk2, nk3)];
        c[7] = rep[grid_number(i, jp, lp, nk2, nk3)];
        c[8] = rep[grid_number(ip, jp, lp, nk2, nk3)];
        // Each cell owns six consecutive columns, so cells never overwrite each other. On a 2 x 2
        // x 2 grid the cell (1, 1, 2) has t0 = 6 and fills columns 7 to 12.
        const long t0 = 6 * ((l - 1) + (j - 1) * nk3 + (i - 1) * nk3 * nk2);
        for (int t = 0; t < 6; ++t)
          for (int v = 0; v < 4; ++v) tetra(v + 1, t0 + t + 1) = c[corners[t][v]];
      }
  for (int t = 1; t <= ntetra; ++t)
    for (int v = 1; v <= 4; ++v)
      if (tetra(v, t) < 1 || tetra(v, t) > nks) errore(routine, "something wrong", t);
}

void kpoint_grid_efield(fview<const double, 2> at, fview<const double, 2> bg, int npk, int k1,
                        int k2, int k3, int nk1, int nk2, int nk3, int& nks, fview<double, 2> xk,
                        fview<double, 1> wk, int nspin) {
  const char* routine = "kpoint_grid_efield";
  if (nk1 < 1 || nk2 < 1 || nk3 < 1) errore(routine, "grid sizes must be positive", 1);
  if (nspin < 1) errore(routine, "nspin out of range", 1);
  const long nkr = static_cast<long>(nk1) * nk2 * nk3;
  // The grid is not reduced: every point needs a slot of the k-point arrays.
  const long room = std::min<long>(npk, std::min<long>(xk.extent(2), wk.extent(1)));
  if (nkr > room || xk.extent(1) != 3)
    errore(routine, "too many k-points", static_cast<int>(std::min<long>(nkr, 2147483647L)));
  // The table is allocated by this routine, so a second call is an error unless nx_el has been
  // released in between.
  if (bp::nx_el.allocated())
    errore(routine, "Attempting to allocate already allocated variable 'nx_el'", 1);

  nks = static_cast<int>(nkr);
  for (long i = 1; i <= nk1; ++i)
    for (long j = 1; j <= nk2; ++j)
      for (long l = 1; l <= nk3; ++l)
        grid_point(i, j, l, k1, k2, k3, nk1, nk2, nk3, &xk(1, grid_number(i, j, l, nk2, nk3)));
  cryst_to_cart(nks, xk, bg, 1);
  for (int n = 1; n <= nks; ++n) wk(n) = 1.0 / nks;
  bp::string_points = {nk1, nk2, nk3};

  const bool two_spins = nspin == 2 && !noncollin_module::noncolin;
  // Noncollinear runs have a single set of points, so nspin does not multiply the rows.
  const long rows = noncollin_module::noncolin ? nkr : nkr * nspin;
  bp::nx_el.allocate(rows, 3);
  for (long i = 1; i <= nk1; ++i)
    for (long j = 1; j <= nk2; ++j)
      for (long l = 1; l <= nk3; ++l) {
        const int n = static_cast<int>(grid_number(i, j, l, nk2, nk3));
        // Column d lists the points so that direction d runs fastest, which makes each string a
        // consecutive block. Along direction 3 this is the grid order itself. On a 2 x 2 x 2 grid,
        // rows 1 and 2 hold points 1 and 5 in column 1, and 1 and 3 in column 2.
        bp::nx_el(n, 3) = n;
        bp::nx_el((i - 1) + (l - 1) * nk1 + (j - 1) * nk3 * nk1 + 1, 1) = n;
        bp::nx_el((j - 1) + (i - 1) * nk2 + (l - 1) * nk1 * nk2 + 1, 2) = n;
      }
  // The second spin repeats the strings with point numbers raised by nks, matching a list in which
  // the copies for spin 2 follow all points of spin 1.
  if (two_spins)
    for (long m = 1; m <= nkr; ++m)
      for (int d = 1; d <= 3; ++d) bp::nx_el(m + nkr, d) = bp::nx_el(m, d) + nks;
  bp::strings_3d = true;

  farray<double, 2> an(3, 3), g(3, 3);
  for (int i = 1; i <= 3; ++i) {
    // Only the directions of the lattice vectors matter here, so their lengths are divided out.
    const double len = std::sqrt(at(1, i) * at(1, i) + at(2, i) * at(2, i) + at(3, i) * at(3, i));
    for (int a = 1; a <= 3; ++a) an(a, i) = at(a, i) / len;
  }
  // g holds the cosines between the axes. For orthogonal axes it is the identity, and so is its
  // inverse.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      g(i, j) = an(1, i) * an(1, j) + an(2, i) * an(2, j) + an(3, i) * an(3, j);
  matrix_inversion::invmat_r(3, g.view(), bp::efield_metric_inv.view());
  // These are projections of the field on the unit axes. When the axes are not orthogonal, the
  // projections alone do not add up to the field vector; the inverse metric converts them into
  // expansion coefficients.
  for (int i = 1; i <= 3; ++i)
    bp::efield_crys[i - 1] = bp::efield_cart[0] * an(1, i) + bp::efield_cart[1] * an(2, i) +
                             bp::efield_cart[2] * an(3, i);
}

}  // namespace sorvane
