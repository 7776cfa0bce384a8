// Symmetrization of the Hubbard occupations over the crystal operations: for a non-magnetic
// state (spin-diagonal band sums) the noncollinear form gives, in each spin block, the matrices
// of the collinear form. Three p-shell atoms that a threefold rotation carries into one another
// in a cycle, so that an operation and its inverse send an atom to different atoms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "groundstate/hubbard/hubbard_ns.hpp"
#include "pseudo/ldau.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

TEST(HubbardSymmetrize, NonMagneticNoncollinearEqualsCollinear) {
  const int nat = 3, ldim = 3;
  ions_base::nat = nat;
  ions_base::nsp = 1;
  ions_base::ityp = farray<int, 1>(nat);
  ions_base::ityp.fill(1);
  ldaU::has_hubbard.fill(false);
  ldaU::has_hubbard[0] = true;
  ldaU::hubbard_l[0] = 1;

  // E, C3 and C3^2: the rotation about (1, 1, 1) permutes x -> y -> z; the atoms 1 -> 2 -> 3.
  symm_base::nsym = 3;
  symm_base::atom_map = farray<int, 2>(symm_base::max_sym, nat);
  symm_base::t_rev.fill(0);
  farray<double, 2> rot(3, 3);
  rot.fill(0.0);
  for (int a = 1; a <= 3; ++a) rot(a % 3 + 1, a) = 1.0;
  ldaU::d_spin_ldau = farray<cplx, 3>(2, 2, symm_base::max_sym);
  // The spin rotation of 2 pi / 3 about (1, 1, 1): cos(pi/3) - i sin(pi/3) n.sigma.
  const double c = 0.5, s = std::sqrt(3.0) / 2.0 / std::sqrt(3.0);
  const cplx I(0.0, 1.0);
  farray<cplx, 2> u(2, 2);
  u(1, 1) = c - I * s;
  u(2, 2) = c + I * s;
  u(1, 2) = -I * s * cplx(1.0, -1.0);
  u(2, 1) = -I * s * cplx(1.0, 1.0);
  for (int op = 1; op <= 3; ++op) {
    for (int na = 1; na <= nat; ++na) symm_base::atom_map(op, na) = (na - 1 + op - 1) % nat + 1;
    // d1 of the operation: rot^(op - 1); the spin rotation: u^(op - 1).
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) symm_base::d1(a, b, op) = a == b ? 1.0 : 0.0;
    for (int a = 1; a <= 2; ++a)
      for (int b = 1; b <= 2; ++b) ldaU::d_spin_ldau(a, b, op) = a == b ? 1.0 : 0.0;
    for (int k = 1; k < op; ++k) {
      farray<double, 2> d(3, 3);
      for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b) {
          d(a, b) = 0.0;
          for (int e = 1; e <= 3; ++e) d(a, b) += rot(a, e) * symm_base::d1(e, b, op);
        }
      for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 3; ++b) symm_base::d1(a, b, op) = d(a, b);
      farray<cplx, 2> w(2, 2);
      for (int a = 1; a <= 2; ++a)
        for (int b = 1; b <= 2; ++b) {
          w(a, b) = 0.0;
          for (int e = 1; e <= 2; ++e) w(a, b) += u(a, e) * ldaU::d_spin_ldau(e, b, op);
        }
      for (int a = 1; a <= 2; ++a)
        for (int b = 1; b <= 2; ++b) ldaU::d_spin_ldau(a, b, op) = w(a, b);
    }
  }

  // Band sums of no symmetry: a different symmetric matrix on each atom.
  farray<double, 4> nr(ldim, ldim, 1, nat), ns(ldim, ldim, 1, nat);
  farray<cplx, 5> nr_nc(ldim, ldim, 2, 2, nat);
  farray<cplx, 4> ns_nc(ldim, ldim, 4, nat);
  nr_nc.fill(cplx(0.0));
  for (int na = 1; na <= nat; ++na)
    for (int a = 1; a <= ldim; ++a)
      for (int b = a; b <= ldim; ++b) {
        const double v = std::sin(1.3 * a + 0.7 * b * b + 2.1 * na) + (a == b ? 1.0 : 0.0);
        nr(a, b, 1, na) = nr(b, a, 1, na) = v;
        for (int sp = 1; sp <= 2; ++sp) nr_nc(a, b, sp, sp, na) = nr_nc(b, a, sp, sp, na) = v;
      }
  symmetrize_ns(nr, ns);
  symmetrize_ns_nc(nr_nc, ns_nc);

  double moved = 0.0;
  for (int na = 1; na <= nat; ++na)
    for (int a = 1; a <= ldim; ++a)
      for (int b = 1; b <= ldim; ++b) {
        moved = std::max(moved, std::abs(ns(a, b, 1, na) - nr(a, b, 1, na)));
        for (int comp : {1, 4})
          EXPECT_NEAR(std::abs(ns_nc(a, b, comp, na) - ns(a, b, 1, na)), 0.0, 1e-13)
              << "atom " << na << " (" << a << ", " << b << ") spin component " << comp;
        for (int comp : {2, 3}) EXPECT_NEAR(std::abs(ns_nc(a, b, comp, na)), 0.0, 1e-13);
      }
  // The operations do move the matrices: the comparison is not between two copies of nr.
  EXPECT_GT(moved, 0.1);

  ions_base::ityp.deallocate();
  symm_base::atom_map.deallocate();
  ldaU::d_spin_ldau.deallocate();
  ldaU::has_hubbard.fill(false);
  symm_base::nsym = 1;
}

}  // namespace
