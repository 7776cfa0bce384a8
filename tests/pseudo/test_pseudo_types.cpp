// The pseudopotential record: creation values, emptying, release, and shared arrays.
#include <gtest/gtest.h>

#include <cmath>

#include "pseudo/pseudo_types.hpp"
#include "pseudo/radial_grids.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;
using namespace sorvane::pseudo_types;

// Follows a pseudopotential record from creation through emptying and release to copying. Emptying
// clears the mesh data, the ultrasoft and PAW flags and the scalars checked here, while release
// drops arrays and the grid pointer but leaves z_valence standing. The arrays are shared handles:
// assigning a grid's radii or a whole record adds a holder of the same storage, so a release must
// drop references without touching what other holders still see.
TEST(PseudoTypes, CreationValues) {
  const pseudo_upf u;
  EXPECT_EQ(u.generated, std::string(80, ' '));
  EXPECT_EQ(u.element, "  ");
  EXPECT_EQ(u.pseudo_type, std::string(20, ' '));
  EXPECT_EQ(u.relativistic, std::string(6, ' '));
  EXPECT_EQ(u.md5_checksum, "NOT SET                         ");
  EXPECT_EQ(u.md5_checksum.size(), 32u);
}

TEST(PseudoTypes, NullifyKeepsWhatEveryReaderSets) {
  pseudo_upf u;
  // These fields get values unlike their empty ones, so that after the call a kept field can be
  // told from a cleared one.
  u.element = "Si";
  u.pseudo_type = fixed_text("US", 20);
  u.has_so = true;
  u.analytic_gth = true;
  u.md5_checksum = std::string(32, 'a');
  u.is_ultrasoft = u.is_paw = u.q_with_l = u.has_gipaw = true;
  u.z_valence = 4.0;
  u.mesh_size = 7;
  u.nqlc = 3;
  u.augmentation_epsilon = 1e-9;
  u.functional = fixed_text("PBE", 25);
  u.beta.allocate(7, 2);
  u.paw.ae_nlcc.allocate(7);
  u.paw.cutoff_r_index = 5;
  u.paw.shape = fixed_text("PSQ", 12);
  radial_grids::radial_grid_type g;
  u.grid = &g;

  nullify_pseudo_upf(u);
  EXPECT_EQ(u.element, "Si");
  EXPECT_TRUE(u.has_so);
  EXPECT_TRUE(u.analytic_gth);
  EXPECT_EQ(u.md5_checksum, std::string(32, 'a'));
  EXPECT_FALSE(u.is_ultrasoft || u.is_paw || u.q_with_l || u.has_gipaw);
  EXPECT_EQ(u.z_valence, 0.0);
  EXPECT_EQ(u.mesh_size, 0);
  EXPECT_EQ(u.nqlc, 0);
  EXPECT_EQ(u.augmentation_epsilon, 0.0);
  EXPECT_EQ(u.functional, std::string(25, ' '));
  EXPECT_FALSE(u.beta.allocated());
  EXPECT_FALSE(u.paw.ae_nlcc.allocated());
  EXPECT_EQ(u.paw.cutoff_r_index, 0);
  EXPECT_EQ(u.paw.shape, std::string(12, ' '));
  EXPECT_EQ(u.grid, nullptr);
}

TEST(PseudoTypes, ReleaseLeavesTheGridIntactAndScalarsAlone) {
  radial_grids::radial_grid_type g;
  double xmin = -7.0;
  radial_grids::do_mesh(100.0, 14.0, xmin, 0.0125, 0, g);
  pseudo_upf u;
  nullify_pseudo_upf(u);
  u.mesh_size = g.mesh;
  // The record becomes a second holder of the grid's radii; g.r is read again after the release.
  u.r = g.r;
  u.rab = g.rab;
  u.grid = &g;
  u.vloc.allocate(g.mesh);
  u.z_valence = 4.0;
  deallocate_pseudo_upf(u);
  EXPECT_FALSE(u.r.allocated());
  EXPECT_FALSE(u.vloc.allocated());
  EXPECT_EQ(u.grid, nullptr);
  EXPECT_EQ(u.z_valence, 4.0);
  ASSERT_TRUE(g.r.allocated());
  // Point i lies at exp(xmin + (i - 1) dx) / zmesh; the last exponent is -7 + 1140 * 0.0125 =
  // 7.25, a radius of about 100.6.
  EXPECT_DOUBLE_EQ(g.r(1141), std::exp(-7.0 + 1140 * 0.0125) / 14.0);
  deallocate_pseudo_upf(u);  // twice is harmless
  EXPECT_FALSE(u.rab.allocated());
}

TEST(PseudoTypes, AssignmentSharesTheArrays) {
  pseudo_upf a;
  nullify_pseudo_upf(a);
  a.chi.allocate(5, 2);
  a.chi_label.allocate(2);
  a.paw.ae_products.allocate(5, 2, 2);
  pseudo_upf b = a;
  // Written through b and read back through a, which shows one storage behind both records.
  b.chi(3, 2) = 1.5;
  b.chi_label(1) = "2S";
  b.paw.ae_products(5, 1, 2) = -2.0;
  EXPECT_EQ(a.chi(3, 2), 1.5);
  EXPECT_EQ(a.chi_label(1), "2S");
  EXPECT_EQ(a.paw.ae_products(5, 1, 2), -2.0);
  deallocate_pseudo_upf(a);
  EXPECT_EQ(b.chi(3, 2), 1.5);  // the copy's reference stays valid
}
