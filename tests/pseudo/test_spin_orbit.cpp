// Spinor coefficients against the eigenvalue equation of L.S, their normalization and the
// orthogonality of the j = l +- 1/2 pair; the stops on bad arguments; the j-averaging of fully
// relativistic norm-conserving species (counts, order of the pairs, identical channels,
// wavefunctions with their occupations and labels, the stops).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
using spin_orbit::sph_ind;
using spin_orbit::spinor;

namespace {

void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  try {
    f();
    ADD_FAILURE() << "no stop, expected " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

struct SpinOrbit : testing::Test {
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    set_fatal_stop_handler({});
    uspp_param::upf.deallocate();
  }
};

}  // namespace

// |l j m_j> = a Y_(m_j-1/2) up + b Y_(m_j+1/2) down is an eigenstate of L.S with eigenvalue
// l/2 (j = l + 1/2) or -(l+1)/2 (j = l - 1/2), with the Condon-Shortley ladder coefficients.
TEST_F(SpinOrbit, SpinorCoefficientsDiagonalizeLdotS) {
  for (int l = 0; l <= 3; ++l)
    for (int sign : {1, -1}) {
      if (l == 0 && sign < 0) continue;
      const double j = l + 0.5 * sign;
      const double lambda = sign > 0 ? 0.5 * l : -0.5 * (l + 1);
      for (int m = -l - 1; m <= l; ++m) {
        SCOPED_TRACE("l " + std::to_string(l) + " j " + std::to_string(j) + " m " +
                     std::to_string(m));
        const double a = spinor(l, j, m, 1), b = spinor(l, j, m, 2);
        const double mj = sign > 0 ? m + 0.5 : m - 0.5;
        const bool state = sign > 0 || m >= 1 - l;
        if (!state) {
          EXPECT_EQ(a, 0.0);
          EXPECT_EQ(b, 0.0);
          EXPECT_EQ(sph_ind(l, j, m, 1), 0);
          EXPECT_EQ(sph_ind(l, j, m, 2), 0);
          continue;
        }
        EXPECT_NEAR(a * a + b * b, 1.0, 1e-14);
        const int mu = static_cast<int>(std::lround(mj - 0.5)), md = mu + 1;
        if (a != 0.0) EXPECT_EQ(sph_ind(l, j, m, 1), mu);
        if (b != 0.0) EXPECT_EQ(sph_ind(l, j, m, 2), md);
        const double c = std::sqrt(l * (l + 1.0) - mu * (mu + 1.0));
        EXPECT_NEAR(0.5 * mu * a + 0.5 * c * b, lambda * a, 1e-14);
        EXPECT_NEAR(-0.5 * md * b + 0.5 * c * a, lambda * b, 1e-14);
        // The partner of the same m_j with the other j is orthogonal.
        if (l > 0 && sign > 0 && m + 1 <= l) {
          const double a2 = spinor(l, l - 0.5, m + 1, 1), b2 = spinor(l, l - 0.5, m + 1, 2);
          EXPECT_NEAR(a * a2 + b * b2, 0.0, 1e-14);
        }
      }
    }
  // The lowest label of j = l + 1/2 is pure spin down.
  EXPECT_EQ(spinor(2, 2.5, -3, 1), 0.0);
  EXPECT_DOUBLE_EQ(spinor(2, 2.5, -3, 2), 1.0);
  EXPECT_EQ(sph_ind(2, 2.5, -3, 1), 0);
  EXPECT_EQ(sph_ind(2, 2.5, -3, 2), -2);
}

TEST_F(SpinOrbit, BadArgumentsStop) {
  expect_fatal([] { spinor(1, 1.3, 0, 1); }, "spinor", "j and l not compatible", 1);
  expect_fatal([] { sph_ind(1, 1.3, 0, 1); }, "sph_ind", "l and j not compatible", 1);
  expect_fatal([] { spinor(1, 1.5, 0, 3); }, "spinor", "spin direction unknown", 1);
  expect_fatal([] { sph_ind(1, 1.5, 0, 0); }, "sph_ind", "spin direction unknown", 1);
  expect_fatal([] { spinor(1, 1.5, 2, 1); }, "spinor", "m not allowed", 1);
  expect_fatal([] { sph_ind(1, 0.5, -3, 2); }, "sph_ind", "m not allowed", 1);
}

namespace {

constexpr int mesh = 40;

struct channel {
  int l;
  double j;
  double d;      // diagonal D
  double scale;  // of the radial shape
};

double shape(int l, double scale, int ir) {
  const double r = 0.1 * ir;
  return scale * std::pow(r, l + 1) * std::exp(-r * (1.0 + 0.2 * l));
}

// One fully relativistic norm-conserving species with these projectors, and wavefunctions of
// the same (l, j) with occupations 1, 2, 3, ... and labels W1, W2, ...
void make_species(const std::vector<channel>& proj, const std::vector<channel>& wfc) {
  uspp_param::upf.deallocate();
  uspp_param::upf.allocate(1);
  auto& u = uspp_param::upf(1);
  u.has_so = true;
  u.mesh_size = mesh;
  const int np = static_cast<int>(proj.size()), nw = static_cast<int>(wfc.size());
  u.number_of_proj = np;
  u.lll.allocate(np);
  u.jjj.allocate(np);
  u.beta.allocate(mesh, np);
  u.dij.allocate(np, np);
  for (int b = 1; b <= np; ++b) {
    u.lll(b) = proj[b - 1].l;
    u.jjj(b) = proj[b - 1].j;
    u.dij(b, b) = proj[b - 1].d;
    for (int ir = 1; ir <= mesh; ++ir) u.beta(ir, b) = shape(proj[b - 1].l, proj[b - 1].scale, ir);
  }
  u.number_of_wfc = nw;
  u.lchi.allocate(nw);
  u.jchi.allocate(nw);
  u.chi.allocate(mesh, nw);
  u.oc.allocate(nw);
  u.chi_label.allocate(nw);
  u.nchi.allocate(nw);
  for (int w = 1; w <= nw; ++w) {
    u.lchi(w) = wfc[w - 1].l;
    u.jchi(w) = wfc[w - 1].j;
    u.oc(w) = w;
    u.chi_label(w) = "W" + std::to_string(w);
    u.nchi(w) = 10 + w;
    for (int ir = 1; ir <= mesh; ++ir) u.chi(ir, w) = shape(wfc[w - 1].l, wfc[w - 1].scale, ir);
  }
}

}  // namespace

TEST_F(SpinOrbit, AveragingGivesOneProjectorPerAngularMomentum) {
  // s, p 1/2, p 3/2, d 3/2, d 5/2, each pair in both orders.
  const channel s{0, 0.5, 1.1, 1.0};
  const channel pm{1, 0.5, 0.6, 0.9}, pp{1, 1.5, 0.9, 1.2};
  const channel dm{2, 1.5, -0.3, 0.7}, dp{2, 2.5, -0.5, 0.8};
  std::vector<std::vector<double>> first_beta;
  std::vector<double> first_d;
  for (int order = 0; order < 4; ++order) {
    SCOPED_TRACE("order " + std::to_string(order));
    std::vector<channel> proj{s};
    if (order & 1)
      proj.insert(proj.end(), {pp, pm});
    else
      proj.insert(proj.end(), {pm, pp});
    if (order & 2)
      proj.insert(proj.end(), {dp, dm});
    else
      proj.insert(proj.end(), {dm, dp});
    std::vector<channel> wfc{s, proj[1], proj[2]};
    make_species(proj, wfc);
    spin_orbit::average_pp(1);
    const auto& u = uspp_param::upf(1);
    EXPECT_FALSE(u.has_so);
    ASSERT_EQ(u.number_of_proj, 3);
    for (int b = 1; b <= 3; ++b) EXPECT_EQ(u.lll(b), b - 1);
    // D = ((l+1) D+ + l D-)/(2l+1) and the beta function weighted by sqrt(D+-/D).
    const double d1 = (2 * pp.d + pm.d) / 3, d2 = (3 * dp.d + 2 * dm.d) / 5;
    EXPECT_DOUBLE_EQ(u.dij(2, 2), d1);
    EXPECT_DOUBLE_EQ(u.dij(3, 3), d2);
    for (int ir : {1, 7, 23}) {
      EXPECT_DOUBLE_EQ(u.beta(ir, 1), shape(0, s.scale, ir));
      const double want = (2 * std::sqrt(pp.d / d1) * shape(1, pp.scale, ir) +
                           std::sqrt(pm.d / d1) * shape(1, pm.scale, ir)) /
                          3;
      EXPECT_NEAR(u.beta(ir, 2), want, 1e-15);
    }
    if (order == 0) {
      for (int b = 1; b <= 3; ++b) first_beta.emplace_back(&u.beta(1, b), &u.beta(1, b) + mesh);
      for (int b = 1; b <= 3; ++b) first_d.push_back(u.dij(b, b));
    } else {
      for (int b = 1; b <= 3; ++b) {
        EXPECT_DOUBLE_EQ(u.dij(b, b), first_d[b - 1]);
        for (int ir = 1; ir <= mesh; ++ir)
          EXPECT_NEAR(u.beta(ir, b), first_beta[b - 1][ir - 1], 1e-15);
      }
    }
    // Wavefunctions: s, then the p pair averaged; the occupation of the pair is the shell's,
    // label and principal number those of the pair's first function.
    ASSERT_EQ(u.number_of_wfc, 2);
    EXPECT_EQ(u.lchi(1), 0);
    EXPECT_EQ(u.lchi(2), 1);
    EXPECT_EQ(u.oc(1), 1.0);
    EXPECT_EQ(u.oc(2), 5.0);
    EXPECT_EQ(u.chi_label(2), "W2");
    EXPECT_EQ(u.nchi(2), 12);
    const double cplus = (order & 1) ? shape(1, pp.scale, 5) : shape(1, pp.scale, 5);
    EXPECT_NEAR(u.chi(5, 2), (2 * cplus + shape(1, pm.scale, 5)) / 3, 1e-15);
  }
}

TEST_F(SpinOrbit, IdenticalChannelsGiveTheInputBack) {
  const channel p1{1, 0.5, 0.7, 1.3}, p3{1, 1.5, 0.7, 1.3};
  make_species({p1, p3}, {p3, p1});
  spin_orbit::average_pp(1);
  const auto& u = uspp_param::upf(1);
  ASSERT_EQ(u.number_of_proj, 1);
  EXPECT_NEAR(u.dij(1, 1), 0.7, 1e-15);
  for (int ir = 1; ir <= mesh; ++ir) {
    EXPECT_NEAR(u.beta(ir, 1), shape(1, 1.3, ir), 1e-15);
    EXPECT_NEAR(u.chi(ir, 1), shape(1, 1.3, ir), 1e-15);
  }
  // A vanishing D averages the shapes without weights.
  const channel z1{1, 0.5, 0.0, 1.0}, z3{1, 1.5, 0.0, 2.0};
  make_species({z3, z1}, {});
  spin_orbit::average_pp(1);
  EXPECT_EQ(uspp_param::upf(1).dij(1, 1), 0.0);
  EXPECT_NEAR(uspp_param::upf(1).beta(4, 1), (2 * shape(1, 2.0, 4) + shape(1, 1.0, 4)) / 3, 1e-15);
}

TEST_F(SpinOrbit, AveragingStops) {
  const channel pm{1, 0.5, 0.6, 0.9}, pp{1, 1.5, 0.9, 1.2}, s{0, 0.5, 1.0, 1.0};
  make_species({pm, pp}, {});
  uspp_param::upf(1).is_ultrasoft = true;
  expect_fatal([] { spin_orbit::average_pp(1); }, "average_pp", "FR-PP please use lspinorb=.true.",
               1);
  make_species({pp, pp}, {});
  expect_fatal([] { spin_orbit::average_pp(1); }, "average_pp", "wrong beta functions", 2);
  make_species({pm, pm}, {});
  expect_fatal([] { spin_orbit::average_pp(1); }, "average_pp", "wrong beta functions", 1);
  make_species({s}, {pp, pp});
  expect_fatal([] { spin_orbit::average_pp(1); }, "average_pp", "wrong chi functions", 4);
  make_species({s}, {pm, pm});
  expect_fatal([] { spin_orbit::average_pp(1); }, "average_pp", "wrong chi functions", 3);
  const channel neg{1, 0.5, -2.0, 1.0};
  make_species({pp, neg}, {});
  expect_fatal([] { spin_orbit::average_pp(1); }, "average_pp",
               "j channels with D of opposite signs cannot be averaged", 1);
}
