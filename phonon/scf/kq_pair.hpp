// The (k, k+q) pair of a response loop: the plane-wave lists from the "igk" file, the
// projectors at k+q and the ground-state bands at k and k+q.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// One plane-wave list record (count and indices) of the "igk" file; a failed read is fatal
// under `routine` with message `what`.
void read_igk_record(int& n, farray<int, 1>& igk, const char* routine, const char* what);

// Makes pair ik of the pool current: with more than one pair the lists of k and (q != 0) k+q
// are read from the sequential "igk" file (rewound by the caller before the first pair), the
// spin of k is selected, the projectors are built at k+q, and the bands of k and (q != 0) k+q
// are read into evc and evc_kq. Returns the plane-wave count at k+q.
int load_kq_pair(int ik, const char* routine);

}  // namespace sorvane
