// The state and multiplier operations: the random start is the same on one process and on all
// of them (zero at G = 0 and at |G|^2 >= gmax / 2.519), both random starts zero what they must;
// the fictitious kinetic energy is 0 for cm = c0 and emass/dt^2 sum 2 |dc|^2 / ema0bg otherwise;
// expand then pack is the identity with two band groups and both do nothing with one;
// interpolate_lambda_x extrapolates linearly and keeps constants; bandsum, update_lambda_x,
// protate_x, crot_gamma2 and proj_gamma against direct sums.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <map>
#include <vector>

#include "md/electrons/wave_base.hpp"
#include "md/electrons/wave_ops.hpp"
#include "numeric/random_numbers.hpp"
#include "tests/md/md_electron_setup.hpp"

using namespace mdel;

namespace {

int world_size() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

// Global state -> full-sphere map of the random start on the current layout (states held here).
std::map<int, std::map<std::array<int, 3>, cplx>> random_start(bool global) {
  farray<cplx, 2> cm(std::max(gvecw::ngw, 1), std::max(eb::nbspx_bgrp, 1));
  random_numbers::randy(1234);
  wave_rand_init_x(cm.view(), global);
  std::map<int, std::map<std::array<int, 3>, cplx>> out;
  for (int j = 1; j <= eb::nbsp; ++j) {
    const int jl = eb::ibgrp_g2l(j);
    if (jl > 0) out[j] = full_sphere(&cm(1, jl));
  }
  return out;
}

double gamma_dot(const cplx* a, const cplx* b) {
  return wave_base::dotp_gamma_n(
      gvect::first_nonzero_g == 2, std::span<const cplx>(a, std::size_t(gvecw::ngw)),
      std::span<const cplx>(b, std::size_t(gvecw::ngw)), mp_bands::bgrp_comm);
}

}  // namespace

TEST(MdWaveOps, RandomStartDoesNotDependOnTheLayout) {
  const int np = world_size();
  std::map<int, std::map<std::array<int, 3>, cplx>> spread, alone;
  double gmax = 0.0;
  {
    erun r({{"H_gth_tab.upf"}, {1}, 1, 1});
    set_states(np + 1, -1);
    spread = random_start(false);
    for (int g = 1; g <= gvecw::ngw; ++g) gmax = std::max(gmax, gvect::gg(g));
    gmax = group_max(gmax);
    // Zero at G = 0 and at |G|^2 >= gmax / 2.519, somewhere nonzero.
    double bad = 0.0, some = 0.0;
    for (const auto& [j, m] : spread)
      for (const auto& [k, v] : m) {
        double g2 = 0.0;
        for (int c = 1; c <= 3; ++c) {
          double x = 0.0;
          for (int d = 1; d <= 3; ++d) x += k[d - 1] * cell_base::bg(c, d);
          g2 += x * x;
        }
        if ((k == std::array<int, 3>{0, 0, 0}) || g2 >= gmax / 2.519 - 1e-12)
          bad = std::max(bad, std::abs(v));
        else
          some = std::max(some, std::abs(v));
      }
    EXPECT_EQ(bad, 0.0);
    EXPECT_GT(some, 1e-6);
    // The global start leaves the first two global plane waves and G = 0 at zero.
    const auto glob = random_start(true);
    double first_two = 0.0, other = 0.0;
    farray<cplx, 2> cm(std::max(gvecw::ngw, 1), std::max(eb::nbspx_bgrp, 1));
    random_numbers::randy(1234);
    wave_rand_init_x(cm.view(), true);
    for (int g = 1; g <= gvecw::ngw; ++g)
      for (int j = 1; j <= eb::nbsp_bgrp; ++j)
        (gvect::ig_l2g(g) <= 2 ? first_two : other) =
            std::max(gvect::ig_l2g(g) <= 2 ? first_two : other, std::abs(cm(g, j)));
    EXPECT_EQ(group_max(first_two), 0.0);
    EXPECT_GT(group_max(other), 1e-6);
  }
  // One process per band group: every group holds the whole sphere of its states.
  {
    erun r({{"H_gth_tab.upf"}, {1}, np, 1});
    set_states(np + 1, -1);
    alone = random_start(false);
  }
  // Every state held on the one-process groups equals the distributed one on every G.
  double diff = 0.0;
  int compared = 0;
  for (const auto& [j, m] : alone) {
    ASSERT_TRUE(spread.count(j));
    for (const auto& [k, v] : m) {
      diff = std::max(diff, std::abs(v - spread[j].at(k)));
      ++compared;
    }
  }
  EXPECT_EQ(group_max(diff), 0.0);
  EXPECT_GT(compared, 100);
}

TEST(MdWaveOps, FakeKineticEnergyAndBandsum) {
  erun r({{"H_gth_tab.upf"}, {1}, 1, 1});
  set_states(4, -1);
  const auto c0 = make_states();
  const int ngw = gvecw::ngw, n = eb::nbsp_bgrp;
  farray<double, 1> ema(std::max(ngw, 1));
  for (int g = 1; g <= ngw; ++g) ema(g) = 1.0 / (1.0 + 0.1 * gvect::gg(g));
  EXPECT_EQ(elec_fakekine_x(ema.view(), 400.0, c0.view(), c0.view(), ngw, n, 1, 5.0), 0.0);
  // One coefficient moved by d in state 2 at the last local G of the first process.
  farray<cplx, 2> cm = c0;
  const cplx d(0.01, -0.02);
  const bool mover = mdtab::rank() == 0 && ngw >= 2;
  if (mover) cm(ngw, 2) += d;
  const double ek = elec_fakekine_x(ema.view(), 400.0, c0.view(), cm.view(), ngw, n, 1, 5.0);
  double want = mover ? 400.0 / 25.0 * 2.0 * std::norm(d) / ema(ngw) : 0.0;
  MPI_Allreduce(MPI_IN_PLACE, &want, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_NEAR(ek, want, 1e-12 * want);
  // bandsum: sum of |c|^2 over the stored half = (Gamma norm + |c(G = 0)|^2) / 2.
  double want_b = 0.0;
  for (int j = 1; j <= n; ++j) {
    const double g0 = gvect::first_nonzero_g == 2 ? std::norm(c0(1, j)) : 0.0;
    double g0s = g0;
    MPI_Allreduce(MPI_IN_PLACE, &g0s, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    want_b += 0.5 * (gamma_dot(&c0(1, j), &c0(1, j)) + g0s);
  }
  EXPECT_NEAR(bandsum(c0.view(), ngw, false), want_b, 1e-12 * want_b);
  EXPECT_NEAR(bandsum(c0.view(), ngw, true), want_b, 1e-12 * want_b);
}

TEST(MdWaveOps, ExpandThenPackIsTheIdentity) {
  const int np = world_size();
  for (int nb : {1, 2}) {
    if (np % nb != 0) continue;
    SCOPED_TRACE("band groups " + std::to_string(nb));
    erun r({{"H_gth_tab.upf"}, {1}, nb, 1});
    set_states(5, 4);
    const int ngw = gvecw::ngw;
    // Packed states of this group, the global array as wide as all states.
    farray<cplx, 2> c(std::max(ngw, 1), eb::nbspx);
    for (int j = 1; j <= eb::nbsp; ++j) {
      const int jl = eb::ibgrp_g2l(j);
      if (jl <= 0) continue;
      for (int g = 1; g <= ngw; ++g)
        c(g, jl) =
            coefficient(j, gvect::mill(1, g), gvect::mill(2, g), gvect::mill(3, g), gvect::gg(g));
    }
    const farray<cplx, 2> packed = c;
    c_bgrp_expand_x(c.view());
    double bad = 0.0;
    if (nb > 1)
      for (int j = 1; j <= eb::nbsp; ++j)
        for (int g = 1; g <= ngw; ++g)
          bad =
              std::max(bad, std::abs(c(g, j) - coefficient(j, gvect::mill(1, g), gvect::mill(2, g),
                                                           gvect::mill(3, g), gvect::gg(g))));
    EXPECT_EQ(group_max(bad), 0.0) << "expanded";
    c_bgrp_pack_x(c.view());
    double diff = 0.0;
    for (int j = 1; j <= eb::nbsp_bgrp; ++j)
      for (int g = 1; g <= ngw; ++g) diff = std::max(diff, std::abs(c(g, j) - packed(g, j)));
    if (nb == 1)
      for (long j = 1; j <= c.extent(2); ++j)
        for (int g = 1; g <= ngw; ++g) diff = std::max(diff, std::abs(c(g, j) - packed(g, j)));
    EXPECT_EQ(group_max(diff), 0.0);
  }
}

TEST(MdWaveOps, LagrangeMultiplierExtrapolation) {
  farray<double, 3> lp(3, 3, 2), l(3, 3, 2), lm(3, 3, 2);
  l = 0.7;
  lm = 0.7;
  interpolate_lambda_x(lp.view(), l.view(), lm.view());
  interpolate_lambda_x(lp.view(), l.view(), lm.view());
  for (std::size_t k = 0; k < l.size(); ++k) {
    EXPECT_EQ(l.data()[k], 0.7);
    EXPECT_EQ(lm.data()[k], 0.7);
  }
  // A linear sequence continues: 1, 2 -> 3, then 4.
  l = 2.0;
  lm = 1.0;
  interpolate_lambda_x(lp.view(), l.view(), lm.view());
  EXPECT_EQ(l(2, 3, 1), 3.0);
  EXPECT_EQ(lm(2, 3, 1), 2.0);
  interpolate_lambda_x(lp.view(), l.view(), lm.view());
  EXPECT_EQ(l(1, 1, 2), 4.0);
}

TEST(MdWaveOps, RotationsAndProjectionsAgainstDirectSums) {
  erun r({{"H_gth_tab.upf"}, {1}, 1, 1});
  set_states(4, -1);
  auto c = make_states();
  const int ngw = gvecw::ngw, n = 4;
  // update_lambda_x: column i = -<c_j|c2>.
  farray<double, 2> lam(n, n);
  std::vector<cplx> c2(&c(1, 3), &c(1, 3) + ngw);
  update_lambda_x(2, lam.view(), c.view(), c2, n, 1, false);
  for (int j = 1; j <= n; ++j) EXPECT_NEAR(lam(j, 2), -gamma_dot(&c(1, j), &c(1, 3)), 1e-13);
  // protate_x by U on one process row set: c0rot(:, k) = sum_r U(r, k) c(:, r).
  int np = 1, me = 0;
  MPI_Comm_size(mp_bands::bgrp_comm, &np);
  MPI_Comm_rank(mp_bands::bgrp_comm, &me);
  auto U = [](int r, int k) { return std::sin(1.3 * r + 0.7 * k * k); };
  const int rows = n / np + (me < n % np ? 1 : 0);
  farray<double, 2> ublk(std::max(rows, 1), n);
  for (int rr = 1; rr <= rows; ++rr)
    for (int k = 1; k <= n; ++k) ublk(rr, k) = U(me + 1 + (rr - 1) * np, k);
  farray<cplx, 2> crot(std::max(ngw, 1), n);
  // One species of two atoms with two projectors: four rows.
  farray<double, 2> bec(4, n), becrot(4, n);
  for (int k = 1; k <= n; ++k)
    for (int row = 1; row <= 4; ++row) bec(row, k) = std::cos(0.9 * row + 0.4 * k);
  const std::vector<int> na{2}, ish{0}, nh{2};
  protate_x(c.view(), bec.view(), crot.view(), becrot.view(), ngw, n, 1, ublk.view(), rows, na, 1,
            ish, nh, np, me);
  double err = 0.0;
  for (int k = 1; k <= n; ++k)
    for (int g = 1; g <= ngw; ++g) {
      cplx want = 0.0;
      for (int rr = 1; rr <= n; ++rr) want += U(rr, k) * c(g, rr);
      err = std::max(err, std::abs(crot(g, k) - want));
    }
  EXPECT_LT(group_max(err), 1e-14);
  err = 0.0;
  for (int k = 1; k <= n; ++k)
    for (int row = 1; row <= 4; ++row) {
      double want = 0.0;
      for (int rr = 1; rr <= n; ++rr) want += U(rr, k) * bec(row, rr);
      err = std::max(err, std::abs(becrot(row, k) - want));
    }
  EXPECT_LT(group_max(err), 1e-14);
  // crot_gamma2 with an ascending diagonal copies the states up to signs; a 2 x 2 block mixes
  // states 1 and 2 by 45 degrees.
  farray<double, 2> d(n, n);
  for (int i = 1; i <= n; ++i) d(i, i) = 0.5 * i;
  std::vector<double> eig(n);
  crot_gamma2(crot.view(), c.view(), ngw, n, 1, 1, d.view(), n, eig);
  err = 0.0;
  for (int k = 1; k <= n; ++k) {
    EXPECT_NEAR(eig[k - 1], 0.5 * k, 1e-14);
    for (int g = 1; g <= ngw; ++g)
      err = std::max(err, std::min(std::abs(crot(g, k) - c(g, k)), std::abs(crot(g, k) + c(g, k))));
  }
  EXPECT_LT(group_max(err), 1e-14);
  d(1, 2) = d(2, 1) = 0.5;
  d(1, 1) = d(2, 2) = 1.0;
  crot_gamma2(crot.view(), c.view(), ngw, n, 1, 1, d.view(), n, eig);
  EXPECT_NEAR(eig[0], 0.5, 1e-14);
  err = 0.0;
  for (int g = 1; g <= ngw; ++g) {
    const cplx want = (c(g, 1) - c(g, 2)) / std::sqrt(2.0);
    err = std::max(err, std::min(std::abs(crot(g, 1) - want), std::abs(crot(g, 1) + want)));
  }
  EXPECT_LT(group_max(err), 1e-14);
  // proj_gamma: after removing the components on orthonormal b, a is orthogonal to every b.
  farray<cplx, 2> b = c;
  wave_base::gram_gamma_base(b.view().columns(1, n), gvect::first_nonzero_g == 2,
                             mp_bands::bgrp_comm);
  farray<cplx, 2> a(std::max(ngw, 1), n);
  for (int j = 1; j <= n; ++j)
    for (int g = 1; g <= ngw; ++g) a(g, j) = c(g, n + 1 - j) + cplx(0.001 * g, 0.0);
  if (gvect::first_nonzero_g == 2)
    for (int j = 1; j <= n; ++j) a(1, j) = a(1, j).real();
  farray<double, 2> e(n, n);
  fview<double, 2> ev = e.view();
  const farray<cplx, 2> a0 = a;
  proj_gamma(a.view(), b.view(), ngw, n, 1, &ev);
  double orth = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) orth = std::max(orth, std::abs(gamma_dot(&b(1, j), &a(1, i))));
  EXPECT_LT(orth, 1e-13);
  if (np == 1) {
    EXPECT_NEAR(e(2, 1), -gamma_dot(&b(1, 2), &a0(1, 1)), 1e-13);
  }
}
