// Cell derivatives of the pseudopotential tables against central differences of the tables
// themselves under h -> h + eps E_ij (eps = 1e-5) at fixed Miller indices: dbeta, dqgb, and the
// |G|^2 derivatives dvps, drhops, drhocg turned into cell derivatives; and the rebuild of the
// tables when the cell outgrows them.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tests/md/md_tables_setup.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace mdtab;

namespace {

// A triclinic reference cell (bohr): the cube sheared a little, so that no derivative vanishes
// by symmetry.
std::array<std::array<double, 3>, 3> reference() {
  auto h = cubic();
  h[0][1] = 0.3;
  h[1][2] = -0.2;
  h[2][0] = 0.15;
  h[1][1] += 0.1;
  return h;
}

struct snapshot {
  farray<double, 3> beta;
  farray<cplx, 3> qgb;
  farray<double, 2> vps, rhops, rhocg;
};

// Every table for cell h (direct integration).
snapshot tables_at(const std::array<std::array<double, 3>, 3>& h) {
  set_cell(h);
  move_vectors();
  exact_beta_x(true);
  exact_qradb_x(true);
  double eself = 0.0;
  formf(false, eself);
  core_charge_ftr(true);
  return {cp_uspp::beta, qgb_mod::qgb, local_pseudo::vps, local_pseudo::rhops, core::rhocg};
}

}  // namespace

TEST(MdTablesStrain, CellDerivativesEqualCentralDifferences) {
  run r({{"Si_us_gauss_tab.upf", "C_gth_nlcc_tab.upf"}, {1, 1}});
  control_flags::stress_on = true;
  cutoffs::interpolation_tables_on = false;
  nlinit();
  // The first vectors of each list are enough (and keep the direct integrals short).
  gvecw::ngw = std::min(gvecw::ngw, 200);
  gvecs::ngms = std::min(gvecs::ngms, 300);
  gvect::ngm = std::min(gvect::ngm, 300);
  smallbox_gvec::ngb = std::min(smallbox_gvec::ngb, 200);
  const int ngw = gvecw::ngw, ngb = smallbox_gvec::ngb, ngms = gvecs::ngms, ngm = gvect::ngm;
  const int nhm = uspp_param::nh_max, np = nhm * (nhm + 1) / 2;
  const double eps = 1e-5;
  const std::pair<int, int> pairs[] = {{1, 1}, {1, 2}, {2, 3}, {3, 1}};
  for (const auto& [i, j] : pairs) {
    SCOPED_TRACE("h(" + std::to_string(i) + "," + std::to_string(j) + ")");
    auto hp = reference(), hm = reference();
    hp[i - 1][j - 1] += eps;
    hm[i - 1][j - 1] -= eps;
    const snapshot p = tables_at(hp), m = tables_at(hm);
    tables_at(reference());
    const auto& ainv = cell_base::ainv;
    double eb = 0.0, eq = 0.0, ev = 0.0, er = 0.0, ec = 0.0, size = 0.0;
    for (int is = 1; is <= 2; ++is)
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
        for (int ig = 1; ig <= ngw; ++ig) {
          const double fd = (p.beta(ig, iv, is) - m.beta(ig, iv, is)) / (2 * eps);
          eb = std::max(eb, std::abs(fd - cp_uspp::dbeta(ig, iv, is, i, j)));
          size = std::max(size, std::abs(fd));
        }
    for (int ijv = 1; ijv <= np; ++ijv)
      for (int ig = 1; ig <= ngb; ++ig) {
        const cplx fd = (p.qgb(ig, ijv, 1) - m.qgb(ig, ijv, 1)) / (2 * eps);
        eq = std::max(eq, std::abs(fd - qgb_mod::dqgb(ig, ijv, 1, i, j)));
      }
    for (int is = 1; is <= 2; ++is)
      for (int ig = 1; ig <= ngms; ++ig) {
        // d|G|^2/dh(i,j) = -2 G_i (G . ainv(j, :)); d(1/omega)/dh(i,j) = -ainv(j, i) / omega.
        double gi = cell_base::tpiba * gvect::g(i, ig), sj = 0.0;
        for (int c = 1; c <= 3; ++c) sj += cell_base::tpiba * gvect::g(c, ig) * ainv(j, c);
        const double dg2 = -2.0 * gi * sj;
        const double fv = (p.vps(ig, is) - m.vps(ig, is)) / (2 * eps);
        const double fr = (p.rhops(ig, is) - m.rhops(ig, is)) / (2 * eps);
        ev = std::max(ev, std::abs(fv - (local_pseudo::dvps(ig, is) * dg2 -
                                         local_pseudo::vps(ig, is) * ainv(j, i))));
        er = std::max(er, std::abs(fr - (local_pseudo::drhops(ig, is) * dg2 -
                                         local_pseudo::rhops(ig, is) * ainv(j, i))));
      }
    for (int ig = 1; ig <= ngm; ++ig) {
      const double q = cell_base::tpiba * std::sqrt(gvect::gg(ig));
      double gi = cell_base::tpiba * gvect::g(i, ig), sj = 0.0;
      for (int c = 1; c <= 3; ++c) sj += cell_base::tpiba * gvect::g(c, ig) * ainv(j, c);
      const double dq = q > 1e-12 ? -gi * sj / q : 0.0;
      const double fd = (p.rhocg(ig, 2) - m.rhocg(ig, 2)) / (2 * eps);
      ec = std::max(ec,
                    std::abs(fd - (-core::drhocg(ig, 2) * dq - core::rhocg(ig, 2) * ainv(j, i))));
    }
    EXPECT_GT(world_max(size), 1e-3);  // the derivatives are not trivially small
    EXPECT_LT(world_max(eb), 1e-6);
    EXPECT_LT(world_max(eq), 1e-6);
    EXPECT_LT(world_max(ev), 1e-6);
    EXPECT_LT(world_max(er), 1e-6);
    EXPECT_LT(world_max(ec), 1e-6);
  }
}

// The interpolated derivatives follow the direct ones (tables of step refg).
TEST(MdTablesStrain, InterpolatedDerivativesFollowTheDirectOnes) {
  run r({{"Si_us_gauss_tab.upf"}, {1}});
  control_flags::stress_on = true;
  set_cell(reference());
  move_vectors();
  cutoffs::interpolation_tables_on = false;
  nlinit();
  const farray<double, 5> dbeta = cp_uspp::dbeta;
  const farray<cplx, 5> dqgb = qgb_mod::dqgb;
  // A second set-up with the tables.
  core::deallocate_core();
  cutoffs::interpolation_tables_on = true;
  nlinit();
  double eb = 0.0, eq = 0.0;
  for (std::size_t k = 0; k < dbeta.size(); ++k)
    eb = std::max(eb, std::abs(dbeta.data()[k] - cp_uspp::dbeta.data()[k]));
  for (std::size_t k = 0; k < dqgb.size(); ++k)
    eq = std::max(eq, std::abs(dqgb.data()[k] - qgb_mod::dqgb.data()[k]));
  EXPECT_LT(world_max(eb), 1e-4);
  EXPECT_LT(world_max(eq), 1e-4);
}

// With the stress, a cell shrunk by 30% of its volume outgrows the tables (rebuilt, with the
// notice), a 1% strain does not.
TEST(MdTablesStrain, TablesRebuiltWhenTheCellOutgrowsThem) {
  run r({{"Si_gth_tab.upf", "C_gth_nlcc_tab.upf"}, {1, 1}});
  control_flags::stress_on = true;
  nlinit();
  const int mmx0 = cutoffs::mmx;
  const std::string notice = "newnliinit: recomputing the pseudopotentials tables";
  std::string text;
  {
    capture_unit6 cap("strain1_" + std::to_string(rank()) + ".txt");
    auto h = cubic();
    h[0][0] *= 1.01;
    set_cell(h);
    move_vectors();
    newnlinit();
    text = cap.text();
  }
  EXPECT_EQ(text.find(notice), std::string::npos);
  EXPECT_EQ(cutoffs::mmx, mmx0);
  {
    capture_unit6 cap("strain30_" + std::to_string(rank()) + ".txt");
    set_cell(cubic(std::cbrt(0.7)));
    move_vectors();
    newnlinit();
    text = cap.text();
  }
  if (rank() == 0) {
    EXPECT_NE(text.find(" " + notice + "\n"), std::string::npos) << text;
  }
  EXPECT_GT(cutoffs::mmx, mmx0);
  // The rebuilt tables cover every vector again, and give the transforms of the new cell.
  double gmax = 0.0;
  EXPECT_FALSE(check_tables_x(gmax));
  EXPECT_EQ(betax::betagx.extent(1), cutoffs::mmx);
  EXPECT_EQ(pseudopotential::table_g2.extent(1), cutoffs::mmx);
}
