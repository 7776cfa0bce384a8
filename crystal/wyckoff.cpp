#include "crystal/wyckoff.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "crystal/space_group.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::wyckoff {

namespace {

constexpr const char* routine = "sup_spacegroup";

// Conventional to primitive crystal coordinates of latgen's vectors for ibrav: the rows of the
// inverse of the matrix whose columns are the primitive vectors in conventional coordinates.
void to_primitive(int ibrav, bool hexagonal_axes, double& x, double& y, double& z) {
  const double a = x, b = y, c = z;
  switch (ibrav) {
    case 2:
      x = -a - b + c, y = a + b + c, z = -a + b - c;
      break;
    case 3:
    case 11:
      x = a + c, y = b - a, z = c - b;
      break;
    case 5:
      // Obverse hexagonal axes A = a1 - a2, B = a2 - a3, C = a1 + a2 + a3 of latgen's
      // rhombohedral vectors: a right-handed cell, so the crystal keeps its hand.
      if (hexagonal_axes) x = a + c, y = b - a + c, z = c - b;
      break;
    case 7:
      x = a - b, y = b + c, z = c - a;
      break;
    case 9:
      x = a + b, y = b - a;
      break;
    case 10:
      x = a - b + c, y = a + b - c, z = -a + b + c;
      break;
    case 13:
      x = a - c, z = a + c;
      break;
    case -13:
      x = a - b, y = a + b;
      break;
    case 91:
      y = b - c, z = b + c;
      break;
    default:
      break;
  }
}

double fold(double c) {
  c -= std::round(c);  // nearest integer, halves away from zero
  if (c < 0.0) c += 1.0;
  return c;
}

}  // namespace

char setting_of(int g, bool uniqueb, bool rhombohedral, int origin_choice) {
  if (g < 1 || g > 230)
    errore(routine, "space group number " + std::to_string(g) + " out of range 1-230", 1);
  // Any of the three asks for the second setting; a group with one setting ignores it.
  return uniqueb || !rhombohedral || origin_choice == 2 ? '2' : '1';
}

void sup_spacegroup(fview<const double, 2> tau, fview<const int, 1> ityp,
                    fview<const double, 2> extfor, fview<const int, 2> if_pos, int space_group,
                    int nat, bool uniqueb, bool rhombohedral, int origin_choice, int& ibrav) {
  auto refuse_allocated = [](bool allocated, const char* name) {
    if (allocated)
      errore(routine,
             "Attempting to allocate already allocated variable '" + std::string(name) + "'", 1);
  };
  refuse_allocated(tautot.allocated(), "tautot");
  refuse_allocated(ityptot.allocated(), "ityptot");
  refuse_allocated(extfortot.allocated(), "extfortot");
  refuse_allocated(if_postot.allocated(), "if_postot");

  const char setting = setting_of(space_group, uniqueb, rhombohedral, origin_choice);
  const std::string choice(1, setting);

  farray<double, 2> inco(3, nat);
  for (int na = 1; na <= nat; ++na)
    for (int k = 1; k <= 3; ++k) inco(k, na) = tau(k, na);

  int n_img = 0;
  space_group::sym_brav(space_group, n_img, ibrav);
  if ((ibrav == 12 || ibrav == 13) && setting == '2') ibrav = -ibrav;
  const bool hexagonal_axes = ibrav == 5 && setting == '2';

  farray<double, 3> outco(3, n_img, nat);
  for (int na = 1; na <= nat; ++na)
    space_group::find_equivalent_tau(space_group, inco.view(), outco.view(), na, choice);
  for (int na = 1; na <= nat; ++na)
    for (int m = 1; m <= n_img; ++m) {
      to_primitive(ibrav, hexagonal_axes, outco(1, m, na), outco(2, m, na), outco(3, m, na));
      for (int k = 1; k <= 3; ++k) outco(k, m, na) = fold(outco(k, m, na));
    }

  // Of coinciding images the last in generation order survives.
  std::vector<std::vector<int>> kept(nat);
  for (int na = 1; na <= nat; ++na)
    for (int m = 1; m <= n_img; ++m) {
      bool later_equal = false;
      for (int mp = m + 1; mp <= n_img && !later_equal; ++mp) {
        bool equal = true;
        for (int k = 1; k <= 3 && equal; ++k) {
          const double d = outco(k, m, na) - outco(k, mp, na);
          equal = std::abs(d - std::round(d)) < 1.0e-6;
        }
        later_equal = equal;
      }
      if (!later_equal) kept[na - 1].push_back(m);
    }

  nat_full = 0;
  for (const auto& k : kept) nat_full += static_cast<int>(k.size());
  tautot.allocate(3, nat_full);
  ityptot.allocate(nat_full);
  extfortot.allocate(3, nat_full);
  if_postot.allocate(3, nat_full);
  int n = 0;
  for (int na = 1; na <= nat; ++na)
    for (int m : kept[na - 1]) {
      ++n;
      ityptot(n) = ityp(na);
      for (int k = 1; k <= 3; ++k) {
        tautot(k, n) = outco(k, m, na);
        extfortot(k, n) = extfor(k, na);
        if_postot(k, n) = if_pos(k, na);
      }
    }
}

void clean_spacegroup() {
  auto release = [](auto& a, const char* name) {
    if (!a.allocated())
      errore("clean_spacegroup", "Attempt to DEALLOCATE unallocated '" + std::string(name) + "'",
             1);
    a.deallocate();
  };
  release(tautot, "tautot");
  release(ityptot, "ityptot");
  release(extfortot, "extfortot");
  release(if_postot, "if_postot");
}

}  // namespace sorvane::wyckoff
