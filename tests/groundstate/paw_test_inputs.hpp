// Inputs of the PAW tests on the dataset of paw_test_dataset.hpp, shared by the ground-state
// and the linear-response tests: projection sums of its atoms, and a crystal with its operations.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "platform/farray.hpp"
#include "pseudo/uspp.hpp"
#include "structure/cell_base.hpp"
#include "structure/d_matrix.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"
#include "tests/groundstate/paw_test_dataset.hpp"

namespace paw_test {

using namespace sorvane;

// Projection sums of an atom with positive diagonal (the dataset occupations) and small
// off-diagonal pairs; spin components split or magnetized per layout.
inline farray<double, 3> sample_becsum(int nspin) {
  const int nat = ions_base::nat, nhm = uspp_param::nh_max;
  farray<double, 3> b(nhm * (nhm + 1) / 2, nat, nspin);
  b.fill(0.0);
  const double dir[3] = {0.3, -0.2, 0.9};
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
      for (int jh = ih; jh <= uspp_param::nh(nt); ++jh) {
        const int p = uspp::ijtoh(ih, jh, nt);
        const double occ = ih == jh ? 0.6 + 0.1 * ih + 0.05 * na : 0.04 * std::sin(1.7 * p + na);
        if (nspin == 1) {
          b(p, na, 1) = occ;
        } else if (nspin == 2) {
          b(p, na, 1) = 0.6 * occ + (ih == jh ? 0.0 : 0.01);
          b(p, na, 2) = 0.4 * occ;
        } else {
          b(p, na, 1) = occ;
          for (int c = 1; c <= 3; ++c)
            b(p, na, 1 + c) = 0.25 * occ * dir[c - 1] * (1.0 + 0.3 * std::cos(p + c));
        }
      }
  }
  return b;
}

// Lattice vectors (alat), atoms in crystal coordinates; the crystal operations and the rotations
// of the harmonics as the set-up makes them.
inline void set_crystal(const std::array<std::array<double, 3>, 3>& a,
                        const std::vector<std::array<double, 3>>& frac, std::array<int, 3> nr) {
  auto& at = cell_base::at;
  auto& bg = cell_base::bg;
  for (int i = 1; i <= 3; ++i)
    for (int c = 1; c <= 3; ++c) at(c, i) = a[i - 1][c - 1];
  const double det = at(1, 1) * (at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3)) -
                     at(1, 2) * (at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3)) +
                     at(1, 3) * (at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2));
  for (int i = 1; i <= 3; ++i) {
    const int j = i % 3 + 1, k = j % 3 + 1;
    for (int c = 1; c <= 3; ++c) {
      const int c1 = c % 3 + 1, c2 = c1 % 3 + 1;
      bg(c, i) = (at(c1, j) * at(c2, k) - at(c2, j) * at(c1, k)) / det;
    }
  }
  const int nat = static_cast<int>(frac.size());
  farray<double, 2> tau(3, nat), m_loc(3, nat);
  m_loc.fill(0.0);
  for (int n = 1; n <= nat; ++n)
    for (int c = 1; c <= 3; ++c)
      tau(c, n) = frac[n - 1][0] * at(c, 1) + frac[n - 1][1] * at(c, 2) + frac[n - 1][2] * at(c, 3);
  symm_base::atom_map.allocate(48, nat);
  symm_base::t_rev.fill(0);
  symm_base::set_sym_bl();
  symm_base::find_sym(nat, tau.view(), ions_base::ityp.view(), nr[0], nr[1], nr[2], false,
                      m_loc.view());
  symm_base::s_axis_to_cart();
  symm_base::inverse_s();
  d_matrix(symm_base::d1.view(), symm_base::d2.view(), symm_base::d3.view());
}

}  // namespace paw_test
