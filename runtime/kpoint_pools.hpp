// The k points of a run shared out among the pools: every pool holds one contiguous block of
// the full list, all processes of a pool the same block. One rule fixes the blocks from nkstot,
// mp_pools::npool, mp_pools::kunit and the pool index alone: nks0 = kunit ((nkstot / kunit) /
// npool) points each, and the rest = (nkstot / kunit) mod npool left-over blocks of kunit points
// go to the lowest pools, one each. So 10 points over 4 pools give 1-3, 4-6, 7-8, 9-10.
//
// Per-k-point arrays are column-major with one column per k point: length x nkstot in full
// form, length x nks in the pool's form (its own points, in the order of the full list). k
// points are numbered from 1.
#pragma once

#include <mpi.h>

#include "platform/farray.hpp"

namespace sorvane {

// Compacts this pool's block of xk (3 x nkstot), wk and, when lsda, isk to their first nks
// columns; the rest keeps its old values. Fatal when nkstot is not a multiple of kunit or when
// a pool would get no point. No communication.
void divide_et_impera(fview<double, 2> xk, fview<double, 1> wk, fview<int, 1> isk, bool lsda,
                      int nkstot, int& nks);

// Gathers the pools' columns 1..nks of vec (length x nkstot) into their places of the full
// array on the root of pool 0 only; elsewhere vec is left as it was. Nothing with one pool.
// Collective over the image.
void poolrecover(fview<double, 2> vec, int length, int nkstot, int nks);
void ipoolrecover(fview<int, 2> ivec, int length, int nkstot, int nks);

// poolrecover, then the full array on every process of the image.
void poolcollect(fview<double, 2> vec, int length, int nkstot, int nks);

// The columns of this pool out of the full array (length x nkstot) of the root of pool 0 into
// local (length x nks), on every process of the image.
void poolscatter(int length, int nkstot, fview<const double, 2> full, int nks,
                 fview<double, 2> local);

// The full coordinate list (3 x nkstot) on every process from the pools' lists (3 x nks).
// xk_wk_collect gathers the coordinates only, as xk_collect does.
void xk_collect(fview<double, 2> xk_full, fview<const double, 2> xk_pool, int nkstot, int nks);
void xk_wk_collect(fview<double, 2> xk_full, fview<const double, 2> xk_pool, int nkstot, int nks);

// The number in the full list of this pool's k point ik (spin is not considered).
int find_current_k(int ik, int nkstot, int nks);

// This process's contiguous range first..last (1-based, inclusive) of `items` shared over comm:
// the first items mod nproc ranks get one more. A rank without items gets last = first - 1.
// With MPI_COMM_NULL nothing is set.
void divide(MPI_Comm comm, int items, int& first, int& last);

// divide over outer, then the outer range divided over inner.
void divide2(MPI_Comm outer, MPI_Comm inner, int items, int& first, int& last);

}  // namespace sorvane
