// The spinor rotation matrices of the noncollinear projections (d_matrix_nc, d_matrix_so) for
// the 48 operations of the cube and the 24 of the hexagonal lattice: unitary, the identity -1,
// D(S1 S2) = +-D(S1) D(S2) (the double group), and the refusal of an operation outside the
// spin table; compute_mj.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "postproc/projections/projwave_nc.hpp"
#include "postproc/projections/spinor_rotations.hpp"
#include "pseudo/spin_orbit.hpp"
#include "structure/cell_base.hpp"
#include "structure/symm_base.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// The operations of the cubic or the hexagonal lattice become the crystal operations.
void lattice_operations(bool hex) {
  const double hr = std::sqrt(3.0) / 2.0;
  const double cubic[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double hexa[3][3] = {{1, 0, 0}, {-0.5, hr, 0}, {0, 0, 1.6}};
  const auto& a = hex ? hexa : cubic;
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  for (int i = 0; i < 3; ++i)
    for (int v = 0; v < 3; ++v) {
      const auto& p = a[(v + 1) % 3];
      const auto& q = a[(v + 2) % 3];
      const double cr[3] = {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2],
                            p[0] * q[1] - p[1] * q[0]};
      cell_base::at(i + 1, v + 1) = a[v][i];
      cell_base::bg(i + 1, v + 1) = cr[i] / det;
    }
  symm_base::set_sym_bl();
  symm_base::nsym = symm_base::nrot;
  symm_base::s_axis_to_cart();
}

// Index c of the operation with s_cart(c) = s_cart(a) s_cart(b).
int product(int a, int b) {
  const auto& s = symm_base::s_cart;
  for (int c = 1; c <= symm_base::nsym; ++c) {
    double dev = 0.0;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        double v = 0.0;
        for (int k = 1; k <= 3; ++k) v += s(i, k, a) * s(k, j, b);
        dev = std::max(dev, std::abs(v - s(i, j, c)));
      }
    if (dev < 1e-8) return c;
  }
  return 0;
}

// The table of the complex harmonics in terms of the real ones (l <= 3), as the set-up fills it.
void complex_harmonics_table() {
  auto& rot = spin_orbit::rot_ylm;
  rot = farray<cplx, 2>(7, 7);
  rot.fill(0.0);
  const double s2 = std::sqrt(2.0);
  rot(4, 1) = 1.0;
  for (int c = 2; c <= 6; c += 2) {
    const int m = c / 2;
    const double sgn = (m % 2 == 0) ? 1.0 : -1.0;
    rot(4 - m, c) = sgn / s2;
    rot(4 - m, c + 1) = cplx(0.0, -sgn / s2);
    rot(4 + m, c) = 1.0 / s2;
    rot(4 + m, c + 1) = cplx(0.0, 1.0 / s2);
  }
}

struct rotations {
  farray<cplx, 3> m[4];
  explicit rotations(bool so) {
    for (int k = 0; k < 4; ++k) {
      const int n = so ? 2 * k + 2 : 2 * (2 * k + 1);
      m[k] = farray<cplx, 3>(n, n, 48);
      m[k].fill(0.0);
    }
    if (so)
      d_matrix_so(m[0].view(), m[1].view(), m[2].view(), m[3].view());
    else
      d_matrix_nc(m[0].view(), m[1].view(), m[2].view(), m[3].view());
  }
};

// max |(A B)(i, j) - sign C(i, j)| minimized over the sign.
double double_group_defect(const farray<cplx, 3>& d, int a, int b, int c) {
  const int n = static_cast<int>(d.extent(1));
  double plus = 0.0, minus = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      cplx v = 0.0;
      for (int k = 1; k <= n; ++k) v += d(i, k, a) * d(k, j, b);
      plus = std::max(plus, std::abs(v - d(i, j, c)));
      minus = std::max(minus, std::abs(v + d(i, j, c)));
    }
  return std::min(plus, minus);
}

}  // namespace

TEST(SpinorRotations, UnitaryIdentityMinusOneAndDoubleGroup) {
  complex_harmonics_table();
  for (bool hex : {false, true})
    for (bool so : {false, true}) {
      lattice_operations(hex);
      ASSERT_EQ(symm_base::nsym, hex ? 24 : 48);
      ASSERT_EQ(symm_base::op_name[0].substr(0, 8), "identity");
      const rotations r(so);
      for (int k = 0; k < 4; ++k) {
        const auto& d = r.m[k];
        const int n = static_cast<int>(d.extent(1));
        const std::string what = std::string(so ? "j block " : "l = ") + std::to_string(k) +
                                 (hex ? " hexagonal" : " cubic");
        for (int s = 1; s <= symm_base::nsym; ++s)
          for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
              cplx dot = 0.0;
              for (int p = 1; p <= n; ++p) dot += std::conj(d(p, i, s)) * d(p, j, s);
              ASSERT_NEAR(std::abs(dot - (i == j ? 1.0 : 0.0)), 0.0, 1e-9) << what << " op " << s;
              ASSERT_NEAR(std::abs(d(i, j, 1) - (i == j ? -1.0 : 0.0)), 0.0, 1e-12) << what;
            }
        for (int a = 1; a <= symm_base::nsym; ++a)
          for (int b = 1; b <= symm_base::nsym; ++b) {
            const int c = product(a, b);
            ASSERT_GT(c, 0);
            ASSERT_LT(double_group_defect(d, a, b, c), 1e-9)
                << what << ": " << symm_base::op_name[a - 1] << " * " << symm_base::op_name[b - 1];
          }
      }
    }
}

// The spin matrices of d_matrix_nc's l = 0 block are the table's; an operation named outside the
// table has none and is refused, with its index as the code.
TEST(SpinorRotations, OperationOutsideTheTableIsRefused) {
  complex_harmonics_table();
  lattice_operations(false);
  const std::string kept = symm_base::op_name[4];
  symm_base::op_name[4] = std::string("a made-up operation").append(25, ' ');
  const auto nc = [] { rotations r(false); };
  const auto so = [] { rotations r(true); };
  const fatal_stop_info e1 = stop_of(nc);
  EXPECT_EQ(e1.routine, "d_matrix_nc");
  EXPECT_EQ(e1.message, "D_S (l=0) for this symmetry operation is not unitary");
  EXPECT_EQ(e1.code, 5);
  const fatal_stop_info e2 = stop_of(so);
  EXPECT_EQ(e2.routine, "d_matrix_so");
  EXPECT_EQ(e2.message, "D_S (j=1/2) for this symmetry operation is not unitary");
  EXPECT_EQ(e2.code, 5);
  symm_base::op_name[4] = kept;
}

// m_j of the spin-orbit labels: m + 1/2 on j = l + 1/2, m - 1/2 on j = l - 1/2; a j that fits
// neither channel is refused.
TEST(ComputeMj, BothChannelsAndARefusal) {
  struct mj_case {
    double j;
    int l, m;
    double mj;
  };
  for (const mj_case& c :
       {mj_case{0.5, 0, -1, -0.5}, mj_case{0.5, 0, 0, 0.5}, mj_case{1.5, 1, -2, -1.5},
        mj_case{1.5, 1, 1, 1.5}, mj_case{0.5, 1, 0, -0.5}, mj_case{0.5, 1, 1, 0.5},
        mj_case{2.5, 3, -2, -2.5}, mj_case{3.5, 3, 3, 3.5}})
    EXPECT_DOUBLE_EQ(compute_mj(c.j, c.l, c.m), c.mj) << c.j << " " << c.l << " " << c.m;
  const fatal_stop_info e = stop_of([] { compute_mj(2.5, 1, 0); });
  EXPECT_EQ(e.routine, "compute_mj");
  EXPECT_EQ(e.message, "l and j not compatible");
}
