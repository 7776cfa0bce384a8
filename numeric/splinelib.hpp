// Cubic splines: second-derivative tables, evaluation, and re-meshing of tabulated functions.
//
//   farray<double, 1> d2y(n);
//   splinelib::spline(x, y, 0.0, 0.0, d2y);       // natural spline
//   double v = splinelib::splint(x, y, d2y, 0.3);
//   splinelib::dosplineint(old_r, old_f, new_r, new_f);
//
// Abscissae must be strictly monotonic (ascending or descending). Outside the table the end
// interval is extrapolated.
#pragma once

#include <span>
#include <type_traits>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::splinelib {

// n doubles, element i (counted from 1) at p[(i - 1) * inc]: a whole array or one row of a
// matrix (stride = leading dimension).
template <class T>
struct strided {
  using V = std::remove_const_t<T>;
  T* p = nullptr;
  long n = 0;
  long inc = 1;

  strided(T* data, long count, long stride = 1) : p(data), n(count), inc(stride) {}
  strided(fview<T, 1> a) : p(a.data()), n(static_cast<long>(a.size())) {}  // NOLINT
  strided(fview<V, 1> a) requires std::is_const_v<T>                       // NOLINT
      : p(a.data()), n(static_cast<long>(a.size())) {}
  strided(farray<V, 1>& a) : p(a.data()), n(static_cast<long>(a.size())) {}  // NOLINT
  strided(const farray<V, 1>& a) requires std::is_const_v<T>                 // NOLINT
      : p(a.data()), n(static_cast<long>(a.size())) {}
  strided(std::vector<V>& a) : p(a.data()), n(static_cast<long>(a.size())) {}  // NOLINT
  strided(const std::vector<V>& a) requires std::is_const_v<T>                 // NOLINT
      : p(a.data()), n(static_cast<long>(a.size())) {}
  strided(std::span<T> a) : p(a.data()), n(static_cast<long>(a.size())) {}  // NOLINT

  T& operator()(long i) const { return p[(i - 1) * inc]; }
  long size() const { return n; }
};
using in_vec = strided<const double>;
using out_vec = strided<double>;

// Interval of a monotonic table holding x: 1 .. n-1 inside (1 at the first abscissa, n-1 at the
// last), 0 below the table and n above it (in the table's own direction).
long locate(in_vec xdata, double x);

// Second derivatives d2y of the cubic spline through (xdata, ydata); startu and startd start
// the elimination (both 0: natural spline). Needs at least two points.
void spline(in_vec xdata, in_vec ydata, double startu, double startd, out_vec d2y);

// Value and first derivative of the spline at x.
double splint(in_vec xdata, in_vec ydata, in_vec d2y, double x);
double splint_deriv(in_vec xdata, in_vec ydata, in_vec d2y, double x);

// new_vec(j) = natural spline of (old_mesh, old_vec) at new_mesh(j).
void dosplineint_1d(in_vec old_mesh, in_vec old_vec, in_vec new_mesh, out_vec new_vec);
// One function per row: old_vec(m, n_old) on old_mesh to new_vec(m, n_new) on new_mesh.
void dosplineint_2d(in_vec old_mesh, fview<const double, 2> old_vec, in_vec new_mesh,
                    fview<double, 2> new_vec);

inline void dosplineint(in_vec old_mesh, in_vec old_vec, in_vec new_mesh, out_vec new_vec) {
  dosplineint_1d(old_mesh, old_vec, new_mesh, new_vec);
}
inline void dosplineint(in_vec old_mesh, fview<const double, 2> old_vec, in_vec new_mesh,
                        fview<double, 2> new_vec) {
  dosplineint_2d(old_mesh, old_vec, new_mesh, new_vec);
}

}  // namespace sorvane::splinelib
