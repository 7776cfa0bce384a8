// The constraint force nlfl_bgrp_x on the ions against central differences (Richardson-
// extrapolated) of sum_ij lambda_ij <c_i|S(tau)|c_j>, the S-overlaps summed directly over the
// half sphere, for an ultrasoft species beside a norm-conserving one, one and two spins, one and
// two band groups, grids of one process and of the largest square; with only norm-conserving
// species it adds nothing.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "md/electrons/nonlocal_projections.hpp"
#include "md/ortho/constraint_forces.hpp"
#include "tests/md/md_ortho_setup.hpp"

using namespace mdortho;

namespace {

int world() {
  int w = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &w);
  return w;
}

struct layout {
  int nbgrp, p;
};

std::vector<layout> layouts() {
  std::vector<layout> v;
  const int big = int(std::sqrt(world() + 0.1));
  v.push_back({1, big});
  if (big > 1) v.push_back({1, 1});
  if (world() % 2 == 0) v.push_back({2, int(std::sqrt(world() / 2 + 0.1))});
  return v;
}

// A symmetric multiplier matrix per spin, the same on every layout.
double lam(int i, int j, int s) {
  return 0.3 * std::cos(i + j + 0.7 * i * j + s) + (i == j ? 0.5 * i : 0.0);
}

// sum over spins and pairs of the same spin of lambda_ij <c_i|S|c_j> at the current positions.
double weighted_overlap(erun& r, const farray<cplx, 2>& cg) {
  const auto o = s_overlap(r, cg);
  double e = 0.0;
  for (int s = 1; s <= eb::nspin; ++s) {
    const int i0 = eb::first_updwn[s - 1] - 1;
    for (int j = 1; j <= eb::nupdwn[s - 1]; ++j)
      for (int i = 1; i <= eb::nupdwn[s - 1]; ++i) e += lam(i, j, s) * o(i0 + i, i0 + j);
  }
  return e;
}

// fion after nlfl_bgrp_x from fion = start.
farray<double, 2> constraint_force(const farray<cplx, 2>& c, double start) {
  const auto d = descriptors();
  const int nblk = nblk_of(d), nkb = std::max(uspp::nkb, 1);
  farray<double, 3> lambda(nblk, nblk, eb::nspin);
  for (int s = 1; s <= eb::nspin; ++s) {
    const auto& ds = d[std::size_t(s - 1)];
    if (ds.active > 0)
      for (int j = 1; j <= ds.nc; ++j)
        for (int i = 1; i <= ds.nr; ++i)
          lambda(i, j, s) = lam(ds.first_row + i - 1, ds.first_col + j - 1, s);
  }
  farray<double, 2> bec(nkb, std::max(eb::nbspx_bgrp, 1));
  farray<double, 3> becdr(nkb, std::max(eb::nbspx_bgrp, 1), 3);
  calbec_bgrp_x(1, ions_base::nsp, cp_main_variables::eigr.view(), c.view(), bec.view());
  nlsm2_bgrp_x(gvecw::ngw, uspp::nkb, cp_main_variables::eigr.view(), c.view(), becdr.view(),
               eb::nbspx_bgrp, eb::nbsp_bgrp);
  farray<double, 2> fion(3, ions_base::nat);
  fion = start;
  nlfl_bgrp_x(bec.view(), becdr.view(), lambda.view(), d, fion.view());
  return fion;
}

}  // namespace

TEST(MdNlflFd, ConstraintForceIsTheDerivativeOfTheWeightedOverlaps) {
  for (const auto& lay : layouts())
    for (const int ndw : {-1, 3}) {
      SCOPED_TRACE("-nb " + std::to_string(lay.nbgrp) + " grid " + std::to_string(lay.p) +
                   (ndw < 0 ? " one spin" : " two spins"));
      erun r({{"Si_us_gauss_tab.upf", "C_gth_tab.upf"}, {2, 1}, lay.nbgrp, 1});
      set_states(4, ndw);
      ortho_grid(lay.p);
      const auto c = make_states();
      const auto cg = global_states(c);
      const auto fion = constraint_force(c, 0.0);
      double err = 0.0, size = 0.0;
      for (int a = 1; a <= ions_base::nat; ++a)
        for (int k = 1; k <= 3; ++k) {
          const auto t0 = r.tau[a - 1];
          auto central = [&](double h) {
            r.tau[a - 1][k - 1] = t0[k - 1] + h;
            r.make_phases();
            const double ep = weighted_overlap(r, cg);
            r.tau[a - 1][k - 1] = t0[k - 1] - h;
            r.make_phases();
            const double em = weighted_overlap(r, cg);
            return (ep - em) / (2 * h);
          };
          const double h = 2e-3;
          const double fd = (4 * central(h / 2) - central(h)) / 3;
          r.tau[a - 1] = t0;
          r.make_phases();
          err = std::max(err, std::abs(fion(k, a) - fd));
          size = std::max(size, std::abs(fd));
        }
      EXPECT_LT(group_max(err), 1e-8) << "largest derivative " << size;
      EXPECT_GT(size, 1e-3);
    }
}

TEST(MdNlflFd, NothingForNormConservingSpecies) {
  erun r({{"Si_gth_tab.upf", "C_gth_tab.upf"}, {2, 1}, 1, 1});
  set_states(4, 3);
  ortho_grid(0);
  const auto fion = constraint_force(make_states(), 1.5);
  for (int a = 1; a <= ions_base::nat; ++a)
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(fion(k, a), 1.5);
}
