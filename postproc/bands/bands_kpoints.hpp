// The k points the band tool works on: the requested range in the whole list and in this
// pool's numbering, the gather of every pool's points and energies, and the two-dimensional
// band maps of a plane grid of k points.
#pragma once

#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// The range firstk..lastk clamped to the list, or (nspin 2) to the block of spin_component
// (1: 1..nkstot/2, 2: nkstot/2+1..nkstot; any other value leaves nks1tot and nks2tot as they
// come), then this pool's share of it in local numbering (empty: nks2 = nks1 - 1). Stores the
// pool's k count in kpoint_set::nks. Fatal "wrong nks1tot or nks2tot" for an empty range.
void find_nks1nks2(int firstk, int lastk, int& nks1tot, int& nks1, int& nks2tot, int& nks2,
                   int spin_component);

// The number of points and the offset in the whole list of pool index (0-based) by the rule
// that shares the k points among the pools (kpoint_pools.hpp).
void pool_share_of(int nkstot, int index, int& count, int& offset);

// xk_all (3, nkstot) and et_all (nbnd, nkstot) of every pool on every process, from this
// pool's nks columns of xk and et. Collective over the pools.
void xk_et_collect(fview<double, 2> xk_all, fview<double, 2> et_all, fview<const double, 2> xk,
                   fview<const double, 2> et, int nkstot, int nks, int nbnd);

// One map file per band, filband.1 ... filband.nbnd: for the k points of the loaded run (the
// block of spin_component with collinear spin) seen as rows of equal steps, the lines
// "i |dk2|, (j-1) |dk1|, E_b (eV)" row by row (a blank filband gives the files .1 ... .nbnd).
// A block on one straight line with equal steps is one row. Collective over the image.
void punch_band_2d(std::string_view filband, int spin_component);

}  // namespace sorvane
