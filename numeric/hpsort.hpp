// In-place heap sorts that carry an integer label array along with the values.
//
// Ties are broken by the labels, so a sort started from the identity keeps equal values in their
// order on entry. If ind(1) is 0 on entry the sort first sets ind(i) = i (then, after the sort,
// value k is the value that stood at position ind(k)); any other ind(1) means the caller's labels
// are used as they stand. n < 1 changes nothing. No memory is allocated.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// Ascending real values; equal values ordered by label.
void hpsort(int n, fview<double, 1> ra, fview<int, 1> ind);
// Ascending real values; values closer than eps (>= 0) are ordered by label only.
void hpsort_eps(int n, fview<double, 1> ra, fview<int, 1> ind, double eps);
// Ascending integer values; equal values ordered by label.
void ihpsort(int n, fview<int, 1> ia, fview<int, 1> ind);

}  // namespace sorvane
