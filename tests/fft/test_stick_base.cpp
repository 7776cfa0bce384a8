// The local steps of the stick distribution: listing, ordering, dealing out, pairing, and the
// one-process map along x.
#include <gtest/gtest.h>

#include <vector>

#include "fft/scatter_mod.hpp"
#include "fft/stick_base.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::stick_base;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

farray<int, 2> map_of(int X, int Y) { return farray<int, 2>({-X, X}, {-Y, Y}); }

// A distribution's inputs and outputs for nproc processes over maps of half-widths X, Y.
struct dist {
  std::vector<int> col_x, col_y, ng_dense, ng_wave, ng_smooth, idx;
  std::vector<int> nstp, nstpw, nstps, sstp, sstpw, sstps;
  farray<int, 2> dense, wave, smooth;
  dist(int nproc, int X, int Y) : dense(map_of(X, Y)), wave(map_of(X, Y)), smooth(map_of(X, Y)) {
    for (auto* v : {&nstp, &nstpw, &nstps, &sstp, &sstpw, &sstps}) v->assign(nproc, 0);
  }
  void add(int x, int y, int d, int w, int s) {
    col_x.push_back(x);
    col_y.push_back(y);
    ng_dense.push_back(d);
    ng_wave.push_back(w);
    ng_smooth.push_back(s);
    idx.push_back(static_cast<int>(idx.size()) + 1);
  }
  int n() const { return static_cast<int>(idx.size()); }
  void distribute(bool not_gamma) {
    sticks_dist(not_gamma, idx, col_x, col_y, ng_dense, ng_wave, ng_smooth, n(), nstp, nstpw, nstps,
                sstp, sstpw, sstps, dense, wave, smooth);
  }
  void pairup(bool not_gamma) {
    sticks_pairup(not_gamma, idx, col_x, col_y, ng_dense, ng_wave, ng_smooth, n(), nstp, nstpw,
                  nstps, sstp, sstpw, sstps, dense, wave, smooth);
  }
};

}  // namespace

TEST(SticksSort, OrdersByWaveThenSmoothThenDenseCounts) {
  struct sort_case {
    int nproc;
    std::vector<std::array<int, 3>> counts;  // (wave, smooth, dense) of sticks 1, 2, ...
    std::vector<int> order;
  };
  const sort_case cases[] = {
      // Equal keys keep their listing order.
      {2, {{0, 5, 9}, {3, 3, 3}, {3, 3, 3}}, {2, 3, 1}},
      // Wave first, then smooth, then dense; larger counts first.
      {3, {{0, 0, 4}, {2, 4, 6}, {0, 4, 6}, {5, 5, 5}, {2, 4, 7}}, {4, 5, 2, 3, 1}},
      // One process: the three groups in listing order, whatever the counts.
      {1, {{0, 0, 9}, {1, 2, 3}, {0, 2, 2}, {7, 7, 7}, {0, 0, 1}}, {2, 4, 3, 1, 5}},
  };
  for (const auto& c : cases) {
    std::vector<int> d, w, s;
    for (auto [wv, sm, de] : c.counts) {
      w.push_back(wv);
      s.push_back(sm);
      d.push_back(de);
    }
    std::vector<int> idx(d.size(), 0);
    sticks_sort(d, w, s, static_cast<int>(d.size()), idx, c.nproc);
    EXPECT_EQ(idx, c.order) << "nproc " << c.nproc;
  }
}

TEST(SticksDist, BalancesWaveVectorsHeaviestFirst) {
  dist t(2, 3, 3);
  for (int i = 0; i < 4; ++i) t.add(i, 0, 20, std::array{10, 8, 5, 4}[i], 12);
  t.distribute(true);
  EXPECT_EQ(t.dense(0, 0), 1);
  EXPECT_EQ(t.dense(1, 0), 2);
  EXPECT_EQ(t.dense(2, 0), 2);
  EXPECT_EQ(t.dense(3, 0), 1);
  EXPECT_EQ(t.sstpw, (std::vector<int>{14, 13}));
  EXPECT_EQ(t.nstpw, (std::vector<int>{2, 2}));
  EXPECT_EQ(t.nstps, (std::vector<int>{2, 2}));
  EXPECT_EQ(t.sstps, (std::vector<int>{24, 24}));
  EXPECT_EQ(t.sstp, (std::vector<int>{40, 40}));
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(t.wave(x, 0), t.dense(x, 0));
    EXPECT_EQ(t.smooth(x, 0), t.dense(x, 0));
  }
}

TEST(SticksDist, TiesGoToTheLowerRankAndDenseOnlySticksFillTheLightest) {
  dist t(3, 3, 3);
  t.add(0, 0, 9, 4, 6);   // process 1
  t.add(1, 0, 9, 4, 6);   // process 2 (fewer wave vectors there)
  t.add(2, 0, 9, 0, 0);   // dense only: the smallest sstp is process 3's 0
  t.add(0, 1, 3, 0, 0);   // then process 3 has 9, the others 9: the lowest rank
  t.add(-1, 0, 2, 0, 0);  // process 2 (9 < 12)
  t.distribute(true);
  EXPECT_EQ(t.dense(0, 0), 1);
  EXPECT_EQ(t.dense(1, 0), 2);
  EXPECT_EQ(t.dense(2, 0), 3);
  EXPECT_EQ(t.dense(0, 1), 1);
  EXPECT_EQ(t.dense(-1, 0), 2);
  EXPECT_EQ(t.wave(2, 0), 0);
  EXPECT_EQ(t.smooth(0, 1), 0);
  EXPECT_EQ(t.nstp, (std::vector<int>{2, 2, 1}));
  EXPECT_EQ(t.sstp, (std::vector<int>{12, 11, 9}));
}

TEST(SticksPairup, GammaMirrorsJoinTheirOwnerAndTheOriginCountsOnce) {
  dist t(3, 3, 3);
  t.add(0, 0, 7, 3, 5);
  t.add(2, -1, 4, 2, 3);
  t.add(1, 1, 4, 0, 0);
  t.distribute(false);
  const int p_origin = t.dense(0, 0), p_21 = t.dense(2, -1), p_11 = t.dense(1, 1);
  const auto nstp = t.nstp, sstp = t.sstp, nstpw = t.nstpw, sstpw = t.sstpw;
  t.pairup(false);
  EXPECT_EQ(t.dense(-2, 1), p_21);
  EXPECT_EQ(t.wave(-2, 1), p_21);
  EXPECT_EQ(t.smooth(-2, 1), p_21);
  EXPECT_EQ(t.dense(-1, -1), p_11);
  EXPECT_EQ(t.wave(-1, -1), 0);
  // Each mirror adds one stick and the stick's G count; the origin adds its count minus one.
  std::vector<int> extra_sticks(3, 0), extra_g(3, 0);
  extra_g[p_origin - 1] += 6;
  extra_sticks[p_21 - 1] += 1;
  extra_g[p_21 - 1] += 4;
  extra_sticks[p_11 - 1] += 1;
  extra_g[p_11 - 1] += 4;
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(t.nstp[p], nstp[p] + extra_sticks[p]);
    EXPECT_EQ(t.sstp[p], sstp[p] + extra_g[p]);
  }
  // Wave vectors: the origin stick adds 3 - 1, the mirror of (2, -1) adds 2 and one stick.
  for (int p = 1; p <= 3; ++p) {
    EXPECT_EQ(t.sstpw[p - 1], sstpw[p - 1] + (p == p_origin ? 2 : 0) + (p == p_21 ? 2 : 0));
    EXPECT_EQ(t.nstpw[p - 1], nstpw[p - 1] + (p == p_21 ? 1 : 0));
  }
  // The saved owner map is the dense owner map, mirrors included.
  ASSERT_TRUE(sticks_owner.allocated());
  for (int y = -3; y <= 3; ++y)
    for (int x = -3; x <= 3; ++x) EXPECT_EQ(sticks_owner(x, y), t.dense(x, y));
  sticks_deallocate();
  EXPECT_FALSE(sticks_owner.allocated());
}

TEST(SticksOrderedDist, ColumnsFollowTheSavedDenseOwners) {
  dist a(4, 3, 3);
  for (int y = -2; y <= 2; ++y)
    for (int x = -2; x <= 2; ++x) a.add(x, y, 6 + x, x * x + y * y <= 2 ? 3 : 0, 4);
  a.distribute(true);
  a.pairup(true);
  // A second grid over the same columns with other counts.
  dist b(4, 3, 3);
  for (int y = -2; y <= 2; ++y)
    for (int x = -2; x <= 2; ++x) b.add(x, y, 6 + x, x == 0 ? 1 : 0, x * x + y * y <= 4 ? 2 : 0);
  sticks_ordered_dist(true, b.idx, b.col_x, b.col_y, b.ng_dense, b.ng_wave, b.ng_smooth, b.n(),
                      b.nstp, b.nstpw, b.nstps, b.sstp, b.sstpw, b.sstps, b.dense, b.wave,
                      b.smooth);
  std::vector<int> nstps(4, 0);
  for (int i = 0; i < b.n(); ++i) {
    const int x = b.col_x[i], y = b.col_y[i];
    EXPECT_EQ(b.dense(x, y), a.dense(x, y));
    EXPECT_EQ(b.smooth(x, y), b.ng_smooth[i] > 0 ? a.dense(x, y) : 0);
    EXPECT_EQ(b.wave(x, y), b.ng_wave[i] > 0 ? a.dense(x, y) : 0);
    if (b.ng_smooth[i] > 0) ++nstps[a.dense(x, y) - 1];
  }
  EXPECT_EQ(b.nstps, nstps);
  EXPECT_EQ(b.nstp, a.nstp);

  // Maps of other bounds have no saved distribution to follow.
  dist c(4, 2, 2);
  c.add(0, 0, 1, 1, 1);
  const auto info = stop_of([&] {
    sticks_ordered_dist(true, c.idx, c.col_x, c.col_y, c.ng_dense, c.ng_wave, c.ng_smooth, c.n(),
                        c.nstp, c.nstpw, c.nstps, c.sstp, c.sstpw, c.sstps, c.dense, c.wave,
                        c.smooth);
  });
  EXPECT_EQ(info.routine, " sticks_ordered_dist ");
  sticks_deallocate();
}

TEST(SticksCountg, ListsColumnsInFftOrderAndStopsWhenFull) {
  farray<int, 2> d = map_of(2, 1), w = map_of(2, 1), s = map_of(2, 1);
  d(-1, -1) = 4;
  d(2, 0) = 3;
  d(0, 0) = 5;
  d(-2, 1) = 1;
  d(1, 1) = 2;
  w(0, 0) = 2;
  w(1, 1) = -1;  // not positive: not copied
  s(-2, 1) = 1;
  std::vector<int> cx(5), cy(5), nd(5, 9), nw(5, 9), ns(5, 9);
  sticks_countg(d, w, s, cx, cy, nd, nw, ns);
  // y = 0, 1, -1; inside each, x = 0, 1, 2, -2, -1.
  EXPECT_EQ(cx, (std::vector<int>{0, 2, 1, -2, -1}));
  EXPECT_EQ(cy, (std::vector<int>{0, 0, 1, 1, -1}));
  EXPECT_EQ(nd, (std::vector<int>{5, 3, 2, 1, 4}));
  EXPECT_EQ(nw, (std::vector<int>{2, 0, 0, 0, 0}));
  EXPECT_EQ(ns, (std::vector<int>{0, 0, 0, 1, 0}));

  std::vector<int> small(3);
  const auto info = stop_of([&] { sticks_countg(d, w, s, small, small, small, small, small); });
  EXPECT_EQ(info.routine, " sticks_countg ");
  EXPECT_EQ(info.message, " too many sticks ");
  EXPECT_EQ(info.code, 4);
}

TEST(SticksMapsScalar, GammaHalfSpaceMirrorsToTheFullColumnSet) {
  // A skewed lattice: the half space and its mirror make up the full sphere.
  const vec3 b1{1.0, 0.0, 0.0}, b2{0.4, 0.9, 0.0}, b3{-0.2, 0.3, 1.1};
  const std::array<int, 3> ub{4, 4, 3}, lb{-4, -4, -3};
  const double gcut = 9.0, gcutw = 4.0, gcuts = 6.5;
  farray<int, 2> full({-4, 4}, {-3, 3}), half({-4, 4}, {-3, 3});
  int ngm_full = 0, ngs_full = 0, ngm_half = 0, ngs_half = 0;
  sticks_maps_scalar(false, ub, lb, b1, b2, b3, gcut, gcutw, gcuts, full, ngm_full, ngs_full);
  sticks_maps_scalar(true, ub, lb, b1, b2, b3, gcut, gcutw, gcuts, half, ngm_half, ngs_half);
  EXPECT_EQ(ngm_full, 2 * ngm_half - 1);
  EXPECT_EQ(ngs_full, 2 * ngs_half - 1);
  int marked = 0;
  for (int z = -3; z <= 3; ++z)
    for (int y = -4; y <= 4; ++y) {
      EXPECT_EQ(half(y, z), full(y, z)) << y << " " << z;
      marked += full(y, z);
      // A column is marked exactly when some point on it lies inside the wave cutoff.
      bool inside = false;
      for (int x = -4; x <= 4; ++x) {
        double g2 = 0;
        for (int i = 0; i < 3; ++i) {
          const double g = x * b1[i] + y * b2[i] + z * b3[i];
          g2 += g * g;
        }
        inside = inside || g2 <= gcutw;
      }
      EXPECT_EQ(full(y, z), inside ? 1 : 0);
    }
  EXPECT_GT(marked, 1);
}

TEST(Fftsort, SortsPairsByKey) {
  farray<int, 2> kv(2, 4);
  const int pairs[4][2] = {{3, 30}, {1, 10}, {4, 40}, {2, 20}};
  for (int i = 0; i < 4; ++i) {
    kv(1, i + 1) = pairs[i][0];
    kv(2, i + 1) = pairs[i][1];
  }
  scatter_mod::fftsort(4, kv);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(kv(1, i), i);
    EXPECT_EQ(kv(2, i), 10 * i);
  }
}
