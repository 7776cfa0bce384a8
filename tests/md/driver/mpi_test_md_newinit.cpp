// What follows a new cell (newinit_x): the lattice, the G vectors at fixed Miller indices, their
// kinetic factors and the box vectors, against |G|^2 = (2 pi)^2 sum (m_i / L_i)^2 of an
// orthorhombic cell of sides L_i, on the Si8 cell of the tables tests.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>

#include "md/driver/init_run.hpp"
#include "tests/md/md_tables_setup.hpp"

using namespace mdtab;

TEST(NewCell, GVectorsFollowTheCellAtFixedMillerIndices) {
  run r({{"Si_gth_tab.upf"}, {8}});
  gvecw::qcutz = 0.0;
  gvecw::gvecw_init(gvecw::ngw, MPI_COMM_WORLD);  // the kinetic factors of the wave vectors
  const double L[3] = {alat * 1.03, alat, alat * 0.97};
  farray<double, 2> h(3, 3);
  for (int i = 1; i <= 3; ++i) h(i, i) = L[i - 1];
  const int ngb0 = smallbox_gvec::ngb;
  swirl::newinit_x(h.view(), 0);
  EXPECT_NEAR(cell_base::alat, L[0], 1e-12);  // the length of the first vector
  EXPECT_NEAR(cell_base::omega, L[0] * L[1] * L[2], 1e-9);
  ASSERT_GT(gvect::ngm, 0);
  const double tp = 2.0 * std::numbers::pi;
  double worst = 0.0;
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    double g2 = 0.0;
    for (int k = 1; k <= 3; ++k) g2 += std::pow(tp * gvect::mill(k, ig) / L[k - 1], 2);
    worst = std::max(worst, std::abs(gvect::gg(ig) * cell_base::tpiba2 - g2));
    if (ig <= gvecw::ngw) {
      ASSERT_GE(gvecw::g2kin.extent(1), ig);
      EXPECT_NEAR(gvecw::g2kin(ig), gvect::gg(ig), 1e-12);
    }
  }
  EXPECT_LT(world_max(worst), 1e-10);
  // The box vectors follow the new cell: the same count, |G_box|^2 from the box sides.
  EXPECT_EQ(smallbox_gvec::ngb, ngb0);
  const auto& d = fft_base::dfft_dense;
  const double Lb[3] = {L[0] * nrb / d.nr1, L[1] * nrb / d.nr2, L[2] * nrb / d.nr3};
  double wb = 0.0;
  for (int ig = 1; ig <= smallbox_gvec::ngb; ++ig) {
    double g2 = 0.0;
    for (int k = 1; k <= 3; ++k) g2 += std::pow(tp * smallbox_gvec::mill_b(k, ig) / Lb[k - 1], 2);
    wb = std::max(wb, std::abs(smallbox_gvec::gb(ig) * small_box::tpibab * small_box::tpibab - g2));
  }
  EXPECT_LT(wb, 1e-10);
  set_cell(cubic());
}
