// The augmentation charge rhov: its integral in G space (omega rhog(G = 0)) and over the dense
// grid equals sum rhovan qq for one and two spins; an atom at a cell face puts charge on both
// sides of the grid; equal occupations of the two spins give equal densities; without
// ultrasoft species nothing changes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "md/augmentation_boxes.hpp"
#include "tests/md/md_tables_setup.hpp"

using namespace mdtab;

namespace {

struct aug_run {
  run r;
  farray<double, 2> tau0, taub;
  farray<int, 2> irb;
  farray<cplx, 2> eigrb;
  explicit aug_run(const species_set& sp) : r(sp) {
    nlinit();
    const int nat = ions_base::nat;
    tau0.allocate(3, nat);
    taub.allocate(3, nat);
    irb.allocate(3, nat);
    // Atom 1 close to the face x = 0, atom 2 in the middle of the cell.
    const double s[2][3] = {{0.02, 0.31, 0.27}, {0.5, 0.52, 0.47}};
    for (int a = 1; a <= nat; ++a)
      for (int c = 1; c <= 3; ++c) tau0(c, a) = alat * s[(a - 1) % 2][c - 1];
    initbox(tau0.view(), alat, cell_base::at.view(), cell_base::ainv.view(), taub.view(),
            irb.view());
    eigrb.allocate(std::max(smallbox_gvec::ngb, 1), nat);
    phbox(taub.view(), 0, eigrb.view());
  }
};

// Occupations of every pair, atom and spin.
farray<double, 3> occupations(int nspin, bool equal_spins) {
  const int nhm = std::max(uspp_param::nh_max, 1);
  farray<double, 3> rv(nhm * (nhm + 1) / 2, ions_base::nat, nspin);
  for (int s = 1; s <= nspin; ++s)
    for (int a = 1; a <= ions_base::nat; ++a)
      for (int k = 1; k <= nhm * (nhm + 1) / 2; ++k)
        rv(k, a, s) = 0.2 * std::sin(1.7 * k + 2.3 * a + (equal_spins ? 0.0 : 0.9 * s)) + 0.05;
  return rv;
}

// sum over atoms and pairs of rhovan qq (doubled off the diagonal), spin s.
double closed_total(const farray<double, 3>& rv, int s) {
  double t = 0.0;
  int a = 0;
  for (int is = 1; is <= ions_base::nsp; ++is)
    for (int ia = 1; ia <= ions_base::na[is - 1]; ++ia) {
      ++a;
      if (is > uspp_param::n_ultrasoft) continue;
      for (int iv = 1; iv <= uspp_param::nh(is); ++iv)
        for (int jv = iv; jv <= uspp_param::nh(is); ++jv)
          t += (iv == jv ? 1.0 : 2.0) * rv((jv - 1) * jv / 2 + iv, a, s) * uspp::qq(iv, jv, is);
    }
  return t;
}

double world_sum(double x) {
  MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return x;
}

}  // namespace

TEST(MdAugmentation, IntegralsEqualTheOccupationsTimesQq) {
  aug_run a({{"Si_us_gauss_tab.upf"}, {2}});
  const auto& d = fft_base::dfft_dense;
  const double omega = cell_base::omega, ntot = double(d.nr1) * d.nr2 * d.nr3;
  for (int nspin : {1, 2}) {
    SCOPED_TRACE("nspin " + std::to_string(nspin));
    const auto rv = occupations(nspin, false);
    farray<double, 2> rhor(std::max(d.nnr, 1), nspin);
    farray<cplx, 2> rhog(std::max(gvect::ngm, 1), nspin);
    rhov(a.irb.view(), a.eigrb.view(), rv.view(), rhog.view(), rhor.view());
    for (int s = 1; s <= nspin; ++s) {
      const double want = closed_total(rv, s);
      double g0 = gvect::first_nonzero_g == 2 ? omega * rhog(1, s).real() : 0.0;
      g0 = world_sum(g0);
      double rsum = 0.0;
      for (int r = 1; r <= d.nnr; ++r) rsum += rhor(r, s);
      rsum = world_sum(rsum) * omega / ntot;
      EXPECT_NEAR(g0, want, 1e-10 * std::abs(want)) << "spin " << s;
      EXPECT_NEAR(rsum, want, 1e-10 * std::abs(want)) << "spin " << s;
      EXPECT_GT(std::abs(want), 1e-2);
    }
    // The atom at the face: charge on both sides of the grid along x, where the box of the
    // middle atom does not reach.
    double low = 0.0, high = 0.0, all = 0.0;
    for (int k = 1; k <= d.my_npp; ++k)
      for (int i2 = 1; i2 <= d.nr2; ++i2)
        for (int i1 = 1; i1 <= d.nr1; ++i1) {
          const double x = std::abs(rhor(i1 + (i2 - 1) * d.nr1x + (k - 1) * d.nr1x * d.nr2x, 1));
          all += x;
          if (i1 <= d.nr1 / 5) low += x;
          if (i1 > d.nr1 - d.nr1 / 5) high += x;
        }
    low = world_sum(low);
    high = world_sum(high);
    all = world_sum(all);
    EXPECT_GT(low, 1e-3 * all);
    EXPECT_GT(high, 1e-3 * all);
  }
}

TEST(MdAugmentation, EqualSpinsGiveEqualDensities) {
  aug_run a({{"Si_us_gauss_tab.upf"}, {2}});
  const auto& d = fft_base::dfft_dense;
  const auto rv = occupations(2, true);
  farray<double, 2> rhor(std::max(d.nnr, 1), 2);
  farray<cplx, 2> rhog(std::max(gvect::ngm, 1), 2);
  rhov(a.irb.view(), a.eigrb.view(), rv.view(), rhog.view(), rhor.view());
  double dr = 0.0, dg = 0.0, size = 0.0;
  for (int r = 1; r <= d.nnr; ++r) {
    dr = std::max(dr, std::abs(rhor(r, 1) - rhor(r, 2)));
    size = std::max(size, std::abs(rhor(r, 1)));
  }
  for (int ig = 1; ig <= gvect::ngm; ++ig) dg = std::max(dg, std::abs(rhog(ig, 1) - rhog(ig, 2)));
  EXPECT_LT(world_max(dr), 1e-14 * world_max(size));
  EXPECT_LT(world_max(dg), 1e-14 * world_max(size));
  EXPECT_GT(world_max(size), 1e-3);
}

TEST(MdAugmentation, NoUltrasoftSpeciesChangesNothing) {
  aug_run a({{"Si_gth_tab.upf"}, {2}});
  ASSERT_EQ(uspp_param::n_ultrasoft, 0);
  const auto& d = fft_base::dfft_dense;
  const auto rv = occupations(1, false);
  farray<double, 2> rhor(std::max(d.nnr, 1), 1);
  farray<cplx, 2> rhog(std::max(gvect::ngm, 1), 1);
  rhor = 0.25;
  rhog = cplx(0.5, -0.5);
  rhov(a.irb.view(), a.eigrb.view(), rv.view(), rhog.view(), rhor.view());
  for (int r = 1; r <= d.nnr; ++r) ASSERT_EQ(rhor(r, 1), 0.25);
  for (int ig = 1; ig <= gvect::ngm; ++ig) ASSERT_EQ(rhog(ig, 1), cplx(0.5, -0.5));
}
