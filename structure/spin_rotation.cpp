/*
 * Builds the spinor matrix of a symmetry operation and tests a list of such matrices for closure.
 * find_u reduces the operation to its proper part, takes axis and angle from versor and angle_rot,
 * and then fixes the overall sign, which the rotation alone leaves open. check_tgroup multiplies
 * pairs of elements in both representations and counts the matches.
 */
#include "structure/spin_rotation.hpp"

#include <cmath>
#include <string_view>

#include "platform/list_io.hpp"
#include "runtime/mp_world.hpp"
#include "structure/double_group_classes.hpp"
#include "structure/group_work.hpp"
#include "structure/point_group.hpp"

namespace sorvane {

namespace {
constexpr double eps = 1.0e-8;
constexpr double pi = 3.141592653589793;
}  // namespace

void find_u(fview<const double, 2> rot, fview<std::complex<double>, 2> u) {
  using cplx = std::complex<double>;
  group_work::mat3 r = group_work::copy3(rot);
  if (std::abs(group_work::det3(r) + 1.0) < eps)
    for (double& x : r.a) x = -x;

  bool identity = true;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      if (!(std::abs(r(i, j) - (i == j ? 1.0 : 0.0)) < eps)) identity = false;
  // Handled before versor is called, since the identity has no definite axis.
  if (identity) {
    u(1, 1) = u(2, 2) = 1.0;
    u(1, 2) = u(2, 1) = 0.0;
    return;
  }

  const auto n = versor(r.view());
  const double theta = angle_rot(r.view());
  const double h = theta * 0.5 * pi / 180.0;
  const double c = std::cos(h), s = std::sin(h);
  u(1, 1) = cplx(c, -n[2] * s);
  u(2, 1) = cplx(n[1] * s, -n[0] * s);
  u(1, 2) = cplx(-n[1] * s, -n[0] * s);
  u(2, 2) = cplx(c, n[2] * s);
  int flips = 0;
  // theta = 240 gives h = 120 degrees and c = -0.5, so the matrix is negated. The next test needs
  // c near 0, so at most one of the two applies.
  if (c < -eps) ++flips;  // the matrix whose half-angle cosine is not negative
  if (std::abs(c) < eps && n[0] * n[2] < -eps) ++flips;
  if (flips % 2 == 1)
    for (int j = 1; j <= 2; ++j)
      for (int i = 1; i <= 2; ++i) u(i, j) = -u(i, j);
}

void check_tgroup(int n, fview<const std::complex<double>, 3> rot_spin,
                  fview<const double, 3> rot_cart) {
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      group_work::mat3 r;
      group_work::mat2c v;
      for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b)
          for (int l = 1; l <= 3; ++l) r(a, b) += rot_cart(a, l, i) * rot_cart(l, b, j);
      for (int a = 1; a <= 2; ++a)
        for (int b = 1; b <= 2; ++b)
          for (int l = 1; l <= 2; ++l) v(a, b) += rot_spin(a, l, i) * rot_spin(l, b, j);
      int count = 0;
      // No match means the list is not closed, several that an element is repeated. A two-fold
      // rotation squared is minus the identity on spinors, so closure needs both signs in the
      // list.
      for (int k = 1; k <= n; ++k)
        if (compare_mat_so(r.view(), v.view(), rot_cart.column(k), rot_spin.column(k))) ++count;
      if (count != 1) listio::writel(io_roles.out_unit, std::string_view("problem, i,j"), i, j);
    }
}

}  // namespace sorvane
