// The labels of the atomic orbitals (fill_nlmchi) for collinear, noncollinear and spin-orbit
// runs, and its refusals.
#include <gtest/gtest.h>

#include <vector>

#include "postproc/projections/projections.hpp"
#include "pseudo/uspp.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {
// Registered during static initialisation, so it is in place before the first test runs;
// googletest takes ownership of the pointer.
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

struct wfc {
  int l;
  double oc;
  // The default lets two-value entries such as {0, 2.0} leave j out; the constructor of run still
  // copies the 0.0 into jchi.
  double j = 0.0;
};

// nat atoms of one species with the given wavefunctions; the run's spin flags.
struct run {
  // Sets up fill_nlmchi's input through globals, so the object must stay alive across the call and
  // two of them must not overlap.
  run(int nat, const std::vector<wfc>& w, bool noncolin, bool lspinorb, bool has_so = false) {
    ions_base::nat = nat;
    ions_base::nsp = 1;
    ions_base::ityp = farray<int, 1>(nat);
    ions_base::ityp.fill(1);
    uspp_param::upf = farray<pseudo_types::pseudo_upf, 1>(1);
    auto& u = uspp_param::upf(1);
    u.number_of_wfc = static_cast<int>(w.size());
    u.lchi.allocate(u.number_of_wfc);
    u.oc.allocate(u.number_of_wfc);
    u.jchi.allocate(u.number_of_wfc);
    u.has_so = has_so;
    // The farrays count from 1 and the vector from 0, hence w[n - 1].
    for (int n = 1; n <= u.number_of_wfc; ++n) {
      u.lchi(n) = w[n - 1].l;
      u.oc(n) = w[n - 1].oc;
      u.jchi(n) = w[n - 1].j;
    }
    noncollin_module::noncolin = noncolin;
    noncollin_module::lspinorb = lspinorb;
    // Drops the labels of an earlier run, so a test reads only what its own fill_nlmchi call made.
    projections::nlmchi.deallocate();
  }
  // Resets the flags and labels only; the atoms and the species stay until the next run overwrites
  // them.
  ~run() {
    noncollin_module::noncolin = false;
    noncollin_module::lspinorb = false;
    projections::nlmchi.deallocate();
  }
};

using label = projections::wfc_label;
void expect_labels(const std::vector<label>& want) {
  // A wrong count returns from this helper before the loop can index past the labels; the calling
  // test goes on.
  ASSERT_EQ(projections::nlmchi.extent(1), static_cast<long>(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    const label& g = projections::nlmchi(static_cast<long>(i) + 1);
    const label& w = want[i];
    EXPECT_EQ(g.atom, w.atom) << i;
    EXPECT_EQ(g.wfc, w.wfc) << i;
    EXPECT_EQ(g.l, w.l) << i;
    EXPECT_EQ(g.m, w.m) << i;
    EXPECT_EQ(g.ind, w.ind) << i;
    EXPECT_DOUBLE_EQ(g.j, w.j) << i;
  }
}
}  // namespace

TEST(FillNlmchi, CollinearLabelsKeepTheFileIndexOfSkippedWavefunctions) {
  // s, an unused d (negative occupation), p: the p keeps index 3.
  run r(2, {{0, 2.0}, {2, -1.0}, {1, 0.0}}, false, false);
  int nwfc = 0, lmax = 0;
  // 2 atoms x (1 s + 3 p) = 8 labels. The p has occupation 0.0 and still counts; only the negative
  // d drops out.
  projections::fill_nlmchi(8, nwfc, lmax);
  EXPECT_EQ(nwfc, 8);
  // The skipped d has l = 2, so lmax = 1 shows that it does not raise the maximum either.
  EXPECT_EQ(lmax, 1);
  std::vector<label> want;
  for (int na = 1; na <= 2; ++na) {
    want.push_back({na, 1, 0, 1, 1, 0.0});
    for (int m = 1; m <= 3; ++m) want.push_back({na, 3, 1, m, m, 0.0});
  }
  expect_labels(want);
}

TEST(FillNlmchi, NoncollinearAndSpinOrbitChannels) {
  {
    run r(1, {{1, 1.0}}, true, false);
    int nwfc = 0, lmax = 0;
    projections::fill_nlmchi(6, nwfc, lmax);
    // The three m values come once per spin: m restarts at 1 for the fourth label while ind runs
    // on to 6.
    expect_labels({{1, 1, 1, 1, 1, 0.0},
                   {1, 1, 1, 2, 2, 0.0},
                   {1, 1, 1, 3, 3, 0.0},
                   {1, 1, 1, 1, 4, 0.0},
                   {1, 1, 1, 2, 5, 0.0},
                   {1, 1, 1, 3, 6, 0.0}});
  }
  {
    // Without j data: s gives j = 1/2 (2 labels), p gives j = 1/2 (2) and 3/2 (4); the wfc
    // field counts the channels of the atom.
    run r(1, {{0, 2.0}, {1, 2.0}}, true, true);
    int nwfc = 0, lmax = 0;
    projections::fill_nlmchi(8, nwfc, lmax);
    ASSERT_EQ(nwfc, 8);
    const auto& l = projections::nlmchi;
    EXPECT_EQ(l(1).wfc, 1);
    EXPECT_DOUBLE_EQ(l(1).j, 0.5);
    EXPECT_EQ(l(2).ind, 2);
    // Labels 1-2 belong to s, 3-4 to p with j = 1/2 and 5-8 to p with j = 3/2, so 3 and 5 open new
    // channels.
    EXPECT_EQ(l(3).wfc, 2);
    EXPECT_DOUBLE_EQ(l(3).j, 0.5);
    EXPECT_EQ(l(5).wfc, 3);
    EXPECT_DOUBLE_EQ(l(5).j, 1.5);
    EXPECT_EQ(l(8).ind, 4);
    // For p the range is -2 to 1, for s it is -1 to 0.
    for (int i = 1; i <= 8; ++i) EXPECT_TRUE(l(i).m >= -l(i).l - 1 && l(i).m <= l(i).l) << i;
  }
  {
    // With j data: one channel per wavefunction, 2j + 1 labels.
    run r(1, {{1, 1.0, 1.5}}, true, true, true);
    int nwfc = 0, lmax = 0;
    // j = 1.5 gives 2 x 1.5 + 1 = 4 labels.
    projections::fill_nlmchi(4, nwfc, lmax);
    ASSERT_EQ(nwfc, 4);
    for (int i = 1; i <= 4; ++i) {
      EXPECT_EQ(projections::nlmchi(i).wfc, 1);
      EXPECT_EQ(projections::nlmchi(i).ind, i);
    }
  }
}

TEST(FillNlmchi, Refusals) {
  struct refusal {
    std::vector<wfc> w;
    int natomwfc;
    const char* message;
  };
  // l = 4 comes with its matching count 2 x 4 + 1 = 9, so only l can be refused. s and p make 4
  // labels, so 5 and 3 miss from either side.
  const std::vector<refusal> table = {
      {{{4, 1.0}}, 9, "l > 3 not yet implemented"},
      {{{0, 1.0}, {1, 1.0}}, 5, "wrong # of atomic wfcs"},
      {{{0, 1.0}, {1, 1.0}}, 3, "wrong # of atomic wfcs"},
  };
  for (const auto& c : table) {
    run r(1, c.w, false, false);
    int nwfc = 0, lmax = 0;
    const fatal_stop_info s = stop_of([&] { projections::fill_nlmchi(c.natomwfc, nwfc, lmax); });
    EXPECT_EQ(s.routine, "fill_nlmchi");
    EXPECT_EQ(s.message, c.message);
  }
}
