// The k-point range, the gather of the pools' points and the two-dimensional band maps.
#include "postproc/bands/bands_kpoints.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

// This pool's count and offset in the global list.
void pool_share(int nkstot, int& count, int& offset) {
  // Uses the same rule as for any other pool, so offsets computed here agree with those another
  // process computes for this pool.
  pool_share_of(nkstot, mp_pools::pool_index, count, offset);
}

}  // namespace

// Points are dealt out in units of kunit, so a unit is never split between pools, and the first
// rest pools take one unit more. With 10 points, kunit 1 and 4 pools, the counts are 3, 3, 2, 2
// and the offsets 0, 3, 6, 8.
void pool_share_of(int nkstot, int index, int& count, int& offset) {
  const int kunit = mp_pools::kunit, npool = mp_pools::npool;
  count = kunit * ((nkstot / kunit) / npool);
  const int rest = (nkstot - npool * count) / kunit;
  if (index < rest) {
    count += kunit;
    // count already includes the extra unit here, and all pools before this one have the same
    // larger count.
    offset = index * count;
  } else {
    // The rest larger pools before this one add one unit each to the plain share: pool 3 of the
    // example gets 2 + 2 * 3 = 8.
    offset = kunit * rest + count * index;
  }
}

void find_nks1nks2(int firstk, int lastk, int& nks1tot, int& nks1, int& nks2tot, int& nks2,
                   int spin_component) {
  const int nkstot = kpoint_set::nkstot;
  if (spin_layout::nspin == 2) {
    const int half = nkstot / 2;
    if (spin_component == 1) {
      nks1tot = std::max(firstk, 1);
      nks2tot = std::min(lastk, half);
    } else if (spin_component == 2) {
      // The user's range counts within one spin block; lastk is cut to half before the shift, so
      // it cannot run past the end of the second block.
      nks1tot = std::max(firstk, 1) + half;
      nks2tot = std::min(lastk, half) + half;
    }
  } else {
    nks1tot = std::max(firstk, 1);
    nks2tot = std::min(lastk, nkstot);
  }
  if (nks1tot > nks2tot) errore("findnks1nks2", "wrong nks1tot or nks2tot", 1);
  int count = 0, offset = 0;
  pool_share(nkstot, count, offset);
  kpoint_set::nks = count;
  // The upper limit count + 1 makes a range that starts after this pool's points empty. For the
  // range 4..7 of 10 points in 4 pools, the local ranges are 4..3, 1..3, 1..1 and 1..0.
  nks1 = std::clamp(nks1tot - offset, 1, count + 1);
  nks2 = std::min(nks2tot - offset, count);
  // A range that ends before this pool's first point gives nks2 zero or negative; this brings it
  // to the one form of an empty range, nks1 - 1.
  if (nks2 < 1) nks2 = nks1 - 1;
}

void xk_et_collect(fview<double, 2> xk_all, fview<double, 2> et_all, fview<const double, 2> xk,
                   fview<const double, 2> et, int nkstot, int nks, int nbnd) {
  // The sums below add the arrays of all pools, so every column a pool does not own must be zero.
  // Each point is then filled by exactly one pool and the sum is a plain gather.
  for (int ik = 1; ik <= nkstot; ++ik) {
    for (int i = 1; i <= 3; ++i) xk_all(i, ik) = 0.0;
    for (int ib = 1; ib <= nbnd; ++ib) et_all(ib, ik) = 0.0;
  }
  int count = 0, offset = 0;
  pool_share(nkstot, count, offset);
  // A local count that differs from the sharing rule would put columns at wrong places in the
  // whole list.
  if (count != nks) errore("xk_et_collect", "problems with nks1", 1);
  for (int ik = 1; ik <= nks; ++ik) {
    for (int i = 1; i <= 3; ++i) xk_all(i, offset + ik) = xk(i, ik);
    for (int ib = 1; ib <= nbnd; ++ib) et_all(ib, offset + ik) = et(ib, ik);
  }
  mp::mp_sum(xk_all, mp_pools::pool_cross_comm);
  mp::mp_sum(et_all, mp_pools::pool_cross_comm);
}

void punch_band_2d(std::string_view filband, int spin_component) {
  const int nkstot = kpoint_set::nkstot, nks = kpoint_set::nks, nbnd = band_set::nbnd;
  farray<double, 2> xk_all(3, nkstot), et_all(nbnd, nkstot);
  xk_et_collect(xk_all.view(), et_all.view(), kpoint_set::xk.view(), band_set::et.view(), nkstot,
                nks, nbnd);
  int first = 1, npoints = nkstot;
  if (spin_layout::nspin == 2) {
    npoints = nkstot / 2;
    // Any spin_component other than 1 selects the second block here.
    first = spin_component == 1 ? 1 : nkstot / 2 + 1;
  }
  // Block point p (from 1) is global point first + p - 1.
  auto point = [&](int p, int i) { return xk_all(i, first + p - 1); };
  if (npoints < 2) errore("punch_band_2d", "Problems with k points", 1);
  double dk1[3], dk2[3] = {0.0, 0.0, 0.0};
  for (int i = 1; i <= 3; ++i) dk1[i - 1] = point(2, i) - point(1, i);
  // The first row ends at the first point off k0 + m dk1; a block on one straight line with
  // equal steps is a single row.
  int nk1 = npoints;
  // Point 2 defines dk1, so the test starts with the third point. In a grid with rows of 4 points,
  // point 5 is the first one off the line; m is then 4, which is the row length.
  for (int m = 2; m < npoints; ++m) {
    bool off = false;
    for (int i = 1; i <= 3; ++i)
      if (std::abs(point(m + 1, i) - (point(1, i) + m * dk1[i - 1])) > 1.0e-8) off = true;
    if (off) {
      nk1 = m;
      for (int i = 1; i <= 3; ++i) dk2[i - 1] = point(m + 1, i) - point(1, i);
      break;
    }
  }
  // The division is only meaningful if the rows fill the block exactly, which the next line
  // checks. A single row gives nk2 = 1 and leaves dk2, and with it the first column, at zero.
  const int nk2 = npoints / nk1;
  if (npoints % nk1 != 0) errore("punch_band_2d", "Problems with k points", 1);
  const double mod1 = std::sqrt(dk1[0] * dk1[0] + dk1[1] * dk1[1] + dk1[2] * dk1[2]);
  const double mod2 = std::sqrt(dk2[0] * dk2[0] + dk2[1] * dk2[1] + dk2[2] * dk2[2]);
  const int iuntmp = find_free_unit();
  const std::string stem(trim_trailing(filband));
  for (int ib = 1; ib <= nbnd; ++ib) {
    const std::string name = stem + "." + std::string(trim_trailing(int_to_char(ib)));
    int ios = 0;
    if (io_roles.image_io) {
      file_units::open_spec spec;
      spec.file = name;
      spec.status = "unknown";
      spec.form = "formatted";
      ios = file_units::open(iuntmp, spec);
    }
    // All processes take part in this broadcast for each band, so the others may skip the writing
    // only after it.
    mp::mp_bcast(ios, io_roles.image_io_rank, mp_images::image_comm);
    if (ios != 0) errore("punch_band_2d", "Problem opening outputfile", std::abs(ios));
    if (!io_roles.image_io) continue;
    // Rows follow each other in the list, so row i starts i * nk1 points after first; rytoev turns
    // the stored energies into eV.
    for (int i = 0; i < nk2; ++i)
      for (int j = 1; j <= nk1; ++j)
        edit::writef(iuntmp, "(3f16.6)", i * mod2, (j - 1) * mod1,
                     et_all(ib, first + i * nk1 + j - 1) * rytoev);
    file_units::close(iuntmp, "keep");
  }
}

}  // namespace sorvane
