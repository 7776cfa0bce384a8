/*
 * Heap sorts that move an integer label array in step with the values; the public sorts share one
 * template and differ in value type and comparison. The template first builds a heap while l falls
 * from n/2 + 1 to 1, then repeatedly takes the root and shrinks the heap from the end.
 */
#include "numeric/hpsort.hpp"

#include <cmath>
#include <string_view>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

// The heap sort proper. before(va, ia, vb, ib): element (va, ia) comes before (vb, ib).
template <class T, class Before>
void heap_sort(std::string_view routine, int n, fview<T, 1> ra, fview<int, 1> ind, Before before) {
  if (n < 1) return;
  if (static_cast<long>(ra.size()) < n || static_cast<long>(ind.size()) < n)
    errore(routine, "arrays shorter than the count", 1);
  // Positions counted from 1 whatever the views' lower bounds.
  T* v = ra.data() - 1;
  int* x = ind.data() - 1;
  if (x[1] == 0)
    for (int i = 1; i <= n; ++i) x[i] = i;
  if (n < 2) return;
  int l = n / 2 + 1;
  int r = n;
  for (;;) {
    T held;
    int held_ind;
    if (l > 1) {
      --l;
      held = v[l];
      held_ind = x[l];
    } else {
      held = v[r];
      held_ind = x[r];
      // The root is the last element in sort order, so r is its final place; the element it
      // displaces is sifted down from the root.
      v[r] = v[1];
      x[r] = x[1];
      --r;
      if (r == 1) {
        v[1] = held;
        x[1] = held_ind;
        return;
      }
    }
    int i = l;
    int j = 2 * l;
    while (j <= r) {
      // Follow the later of the children 2i and 2i + 1, or the moved-up child would break the heap
      // order.
      if (j < r && before(v[j], x[j], v[j + 1], x[j + 1])) ++j;
      if (!before(held, held_ind, v[j], x[j])) break;
      v[i] = v[j];
      x[i] = x[j];
      i = j;
      j *= 2;
    }
    v[i] = held;
    x[i] = held_ind;
  }
}

template <class T>
bool before_exact(T va, int ia, T vb, int ib) {
  return va < vb || (va == vb && ia < ib);
}

}  // namespace

void hpsort(int n, fview<double, 1> ra, fview<int, 1> ind) {
  heap_sort("hpsort", n, ra, ind, before_exact<double>);
}

void hpsort_eps(int n, fview<double, 1> ra, fview<int, 1> ind, double eps) {
  heap_sort("hpsort_eps", n, ra, ind, [eps](double va, int ia, double vb, int ib) {
    if (std::abs(va - vb) >= eps) return va < vb;
    return ia < ib;
  });
}

void ihpsort(int n, fview<int, 1> ia, fview<int, 1> ind) {
  heap_sort("ihpsort", n, ia, ind, before_exact<int>);
}

}  // namespace sorvane
