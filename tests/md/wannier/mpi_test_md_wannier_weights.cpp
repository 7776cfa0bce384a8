// The geometry of the Wannier spread functional: for a table of cells of every supported ibrav
// (from latgen), the directions and weights satisfy sum_w weight_w g_w g_w^T = I to 1e-10, with
// the direction counts of the table; simple cubic has three directions of weight 1,
// face-centred cubic four with (-1,-1,-1); an unsupported ibrav stops. The closed-form weights
// of tric_wts are complete, give a Gaussian its second moment and equal the least-squares ones
// of a free cell. On the plane waves of a cubic cell over 1 to 4 processes, the partner tables
// (G + b, b - G, or their negatives with the conjugation flags) equal a brute-force scan of the
// gathered list, and the overlap matrices of Miller-defined states equal the full-sphere sums
// sum_G conj(c_i(G)) c_j(G + b); the localisation with no optimiser rotates the states by the
// supplied U. With an ultrasoft species the trace sum_i f_i O_ii (plane-wave and augmentation
// parts) equals the integral of the augmented density rhoofr_cp makes times exp(-i G . r), for
// one spin and for two.
#include <gtest/gtest.h>
#include <mpi.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "md/density/charge_density.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/wannier/wannier_base.hpp"
#include "md/wannier/wannier_grids.hpp"
#include "md/wannier/wannier_localisation.hpp"
#include "md/wannier/wannier_optimisers.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/md/md_electron_setup.hpp"

using namespace mdel;
namespace wb = sorvane::wannier_base;
namespace wl = sorvane::wannier_localisation;
using vec3 = wb::vec3;

namespace {

struct lattice_case {
  const char* name;
  int ibrav;
  std::array<double, 6> celldm;
  int nw;
};

// One cell per branch of the direction table.
const lattice_case lattices[] = {
    {"sc", 1, {10, 0, 0, 0, 0, 0}, 3},
    {"fcc", 2, {10, 0, 0, 0, 0, 0}, 4},
    {"bcc", 3, {10, 0, 0, 0, 0, 0}, 6},
    {"hex", 4, {10, 0, 1.6, 0, 0, 0}, 4},
    {"trigonal wide", 5, {10, 0, 0, 0.5, 0, 0}, 4},
    {"trigonal narrow", 5, {10, 0, 0, 0.2, 0, 0}, 6},
    {"trigonal obtuse", 5, {10, 0, 0, -0.2, 0, 0}, 6},
    {"tetragonal", 6, {10, 0, 1.3, 0, 0, 0}, 3},
    {"bct", 7, {10, 0, 1.3, 0, 0, 0}, 6},
    {"orthorhombic", 8, {10, 1.2, 1.4, 0, 0, 0}, 3},
    {"base-centred b<a", 9, {10, 0.8, 1.4, 0, 0, 0}, 4},
    {"base-centred b>a", 9, {10, 1.3, 1.4, 0, 0, 0}, 4},
    {"face-centred ortho b=c=1", 10, {10, 1, 1, 0, 0, 0}, 4},
    {"face-centred ortho b=1", 10, {10, 1, 1.4, 0, 0, 0}, 6},
    {"face-centred ortho c=1", 10, {10, 1.4, 1, 0, 0, 0}, 6},
    {"face-centred ortho b=c", 10, {10, 1.3, 1.3, 0, 0, 0}, 6},
    {"face-centred ortho b<c", 10, {10, 0.8, 1.3, 0, 0, 0}, 6},
    {"face-centred ortho b>c", 10, {10, 1.3, 0.8, 0, 0, 0}, 6},
    {"body-centred ortho", 11, {10, 1.2, 1.4, 0, 0, 0}, 6},
    {"monoclinic right", 12, {10, 1.2, 1.4, 0, 0, 0}, 3},
    {"monoclinic", 12, {10, 1.2, 1.4, 0.3, 0, 0}, 4},
    {"base-centred monoclinic", 13, {10, 1.2, 1.4, 0.3, 0, 0}, 6},
    {"triclinic", 14, {10, 1.2, 1.4, 0.2, 0.1, 0.3}, 6},
};

// The reciprocal vectors (2 pi / alat) of a cell from latgen.
std::array<vec3, 3> reciprocal(int ibrav, std::array<double, 6> celldm) {
  std::array<double, 3> a1{}, a2{}, a3{};
  double omega = 0.0;
  cell_base::latgen(ibrav, celldm, a1, a2, a3, omega);
  std::array<vec3, 3> b{};
  const auto cross = [](const vec3& x, const vec3& y) {
    return vec3{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  };
  const vec3 c23 = cross(a2, a3), c31 = cross(a3, a1), c12 = cross(a1, a2);
  const double det = a1[0] * c23[0] + a1[1] * c23[1] + a1[2] * c23[2];
  for (int k = 0; k < 3; ++k) {
    b[0][k] = c23[k] / det * celldm[0];
    b[1][k] = c31[k] / det * celldm[0];
    b[2][k] = c12[k] / det * celldm[0];
  }
  return b;
}

class WannierWeights : public testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    set_fatal_stop_handler({});
    wb::deallocate_wannier_grids();
  }
};

TEST_F(WannierWeights, CompleteForEverySupportedLattice) {
  for (const auto& lc : lattices) {
    SCOPED_TRACE(lc.name);
    wb::deallocate_wannier_grids();
    const auto b = reciprocal(lc.ibrav, lc.celldm);
    wb::setwfg(lc.ibrav, lc.celldm, b[0], b[1], b[2]);
    ASSERT_EQ(wb::nw, lc.nw);
    for (int k = 1; k <= 3; ++k)
      for (int l = 1; l <= 3; ++l) EXPECT_EQ(wb::wfg(k, l), k == l ? 1 : 0);
    double m[3][3] = {};
    for (int inw = 1; inw <= wb::nw; ++inw) {
      vec3 g{};
      for (int k = 0; k < 3; ++k)
        g[k] = wb::wfg(inw, 1) * b[0][k] + wb::wfg(inw, 2) * b[1][k] + wb::wfg(inw, 3) * b[2][k];
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) m[k][l] += wb::weight(inw) * g[k] * g[l];
    }
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 3; ++l) EXPECT_NEAR(m[k][l], k == l ? 1.0 : 0.0, 1e-10);
  }
}

TEST_F(WannierWeights, CubicAndFaceCentredDirections) {
  auto b = reciprocal(1, lattices[0].celldm);
  wb::setwfg(1, lattices[0].celldm, b[0], b[1], b[2]);
  ASSERT_EQ(wb::nw, 3);
  for (int inw = 1; inw <= 3; ++inw) EXPECT_NEAR(wb::weight(inw), 1.0, 1e-12);
  wb::deallocate_wannier_grids();
  b = reciprocal(2, lattices[1].celldm);
  wb::setwfg(2, lattices[1].celldm, b[0], b[1], b[2]);
  ASSERT_EQ(wb::nw, 4);
  EXPECT_EQ(wb::wfg(4, 1), -1);
  EXPECT_EQ(wb::wfg(4, 2), -1);
  EXPECT_EQ(wb::wfg(4, 3), -1);
}

TEST_F(WannierWeights, UnsupportedLatticeStops) {
  const auto b = reciprocal(1, lattices[0].celldm);
  for (int ibrav : {-3, 15, 91}) {
    try {
      wb::setwfg(ibrav, lattices[0].celldm, b[0], b[1], b[2]);
      FAIL() << "ibrav " << ibrav << " returned";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, "setwfc");
      EXPECT_EQ(e.info.message, "ibrav not implemented");
      EXPECT_EQ(e.info.code, std::abs(ibrav));
    }
    wb::deallocate_wannier_grids();
  }
}

// An incomplete set (two of three axes of a cubic cell, forced through the weights) stops.
TEST_F(WannierWeights, IncompleteSetStops) {
  std::array<std::array<int, 3>, 6> d{};
  d[0] = {1, 0, 0};
  d[1] = {0, 1, 0};
  std::array<double, 6> w{};
  EXPECT_THROW(wb::tric_wts2({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 2, d, w), fatal_stop_error);
}

// The closed-form weights of six directions from the lattice vectors: the completeness sum
// sum w t t^T = I summed here from the Cartesian directions; the spread of an anisotropic
// Gaussian (covariance C), sum_k w_k (-ln |<exp(i G_k . r)>|^2) / (2 pi / alat)^2 with
// <exp(i G . r)> = exp(-G^T C G / 2), equals its second moment tr C; the directions and weights
// equal those of the least-squares route of setwfg for a free cell; simple cubic gives weights
// 1, 1, 1, 0, 0, 0; a flat cell stops.
TEST_F(WannierWeights, ClosedFormWeightsOfAGeneralCell) {
  struct cell_case {
    const char* name;
    int ibrav;
    std::array<double, 6> celldm;
  };
  const double cov[3][3] = {{1.3, 0.2, -0.1}, {0.2, 0.7, 0.15}, {-0.1, 0.15, 2.1}};
  for (const auto& cc : {cell_case{"triclinic", 14, {10, 1.2, 1.4, 0.2, 0.1, 0.3}},
                         cell_case{"strongly skewed", 14, {9, 1.1, 1.7, -0.35, 0.45, 0.55}},
                         cell_case{"base-centred monoclinic", 13, {10, 1.2, 1.4, 0.3, 0, 0}},
                         cell_case{"hexagonal", 4, {10, 0, 1.6, 0, 0, 0}},
                         cell_case{"cubic", 1, {10, 0, 0, 0, 0, 0}}}) {
    SCOPED_TRACE(cc.name);
    std::array<double, 6> celldm = cc.celldm;
    std::array<double, 3> a1{}, a2{}, a3{};
    double omega = 0.0;
    cell_base::latgen(cc.ibrav, celldm, a1, a2, a3, omega);
    for (auto* a : {&a1, &a2, &a3})
      for (double& v : *a) v /= cc.celldm[0];
    std::array<std::array<int, 3>, 6> dirs{};
    std::array<double, 6> w{};
    wb::tric_wts(a1, a2, a3, dirs, w);
    const auto b = reciprocal(cc.ibrav, cc.celldm);
    double m[3][3] = {}, spread = 0.0;
    const double tpiba = 2.0 * std::acos(-1.0) / cc.celldm[0];
    for (int k = 0; k < 6; ++k) {
      vec3 g{};
      for (int x = 0; x < 3; ++x)
        g[x] = dirs[k][0] * b[0][x] + dirs[k][1] * b[1][x] + dirs[k][2] * b[2][x];
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) m[x][y] += w[k] * g[x] * g[y];
      double gcg = 0.0;
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) gcg += tpiba * g[x] * cov[x][y] * tpiba * g[y];
      const double overlap = std::exp(-0.5 * gcg);
      spread += w[k] * -std::log(overlap * overlap) / (tpiba * tpiba);
    }
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y) EXPECT_NEAR(m[x][y], x == y ? 1.0 : 0.0, 1e-12) << x << y;
    EXPECT_NEAR(spread, cov[0][0] + cov[1][1] + cov[2][2], 1e-12);
    wb::deallocate_wannier_grids();
    wb::setwfg(0, cc.celldm, b[0], b[1], b[2]);
    ASSERT_EQ(wb::nw, 6);
    for (int k = 1; k <= 6; ++k) {
      for (int l = 1; l <= 3; ++l) EXPECT_EQ(wb::wfg(k, l), dirs[k - 1][l - 1]) << k;
      EXPECT_NEAR(wb::weight(k), w[k - 1], 1e-10) << k;
    }
    if (cc.ibrav == 1) {
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(w[k], k < 3 ? 1.0 : 0.0, 1e-14) << k;
    }
  }
  std::array<std::array<int, 3>, 6> dirs{};
  std::array<double, 6> w{};
  EXPECT_THROW(wb::tric_wts({1, 0, 0}, {0, 1, 0}, {1, 1, 0}, dirs, w), fatal_stop_error);
}

bool negative(const std::array<int, 3>& n) {
  if (n[0] != 0) return n[0] < 0;
  if (n[1] != 0) return n[1] < 0;
  return n[2] < 0;
}

// Gathered Miller indices in rank order, on every process.
std::vector<std::array<int, 3>> gathered_miller() {
  const auto counts = wb::plane_wave_counts();
  std::vector<int> c3, d3;
  int total = 0;
  for (int c : counts) {
    c3.push_back(3 * c);
    d3.push_back(3 * total);
    total += c;
  }
  std::vector<int> mine(3 * std::size_t(gvecw::ngw)), all(3 * std::size_t(total));
  for (int g = 1; g <= gvecw::ngw; ++g)
    for (int k = 0; k < 3; ++k) mine[3 * (g - 1) + k] = gvect::mill(k + 1, g);
  MPI_Allgatherv(mine.data(), 3 * gvecw::ngw, MPI_INT, all.data(), c3.data(), d3.data(), MPI_INT,
                 mp_bands::bgrp_comm);
  std::vector<std::array<int, 3>> out(total);
  for (int k = 0; k < total; ++k) out[k] = {all[3 * k], all[3 * k + 1], all[3 * k + 2]};
  return out;
}

int scan(const std::vector<std::array<int, 3>>& list, const std::array<int, 3>& n) {
  for (std::size_t k = 0; k < list.size(); ++k)
    if (list[k] == n) return static_cast<int>(k) + 1;
  return -1;
}

struct wannier_run {
  erun r{{{"H_gth_tab.upf"}, {1}, 1, 1}};
  vec3 b1{}, b2{}, b3{};
  explicit wannier_run(int nstates, int ndw = -1) {
    set_states(nstates, ndw);
    for (int k = 0; k < 3; ++k) {
      b1[k] = cell_base::bg(k + 1, 1);
      b2[k] = cell_base::bg(k + 1, 2);
      b3[k] = cell_base::bg(k + 1, 3);
    }
    cell_base::celldm = {cell_base::alat, 0, 0, 0, 0, 0};
    wb::deallocate_wannier_grids();
    wb::wfunc_init(3, b1, b2, b3, 1);
  }
  ~wannier_run() { wb::deallocate_wannier_grids(); }
};

TEST_F(WannierWeights, PartnerTablesEqualABruteForceScan) {
  wannier_run w(3);
  const auto all = gathered_miller();
  ASSERT_EQ(static_cast<int>(all.size()), wb::ngwt);
  int checked = 0, missing = 0;
  for (int inw = 1; inw <= wb::nw; ++inw) {
    const std::array<int, 3> b = {wb::wfg(inw, 1), wb::wfg(inw, 2), wb::wfg(inw, 3)};
    if (b[0] == 0 && b[1] == 0) {
      std::vector<std::array<int, 3>> local;
      for (int g = 1; g <= gvecw::ngw; ++g)
        local.push_back({gvect::mill(1, g), gvect::mill(2, g), gvect::mill(3, g)});
      for (int ig = 1; ig <= gvecw::ngw; ++ig) {
        const std::array<int, 3> g = local[ig - 1];
        EXPECT_EQ(wb::indexplusz(ig), scan(local, {g[0], g[1], g[2] + 1}));
        std::array<int, 3> d = {-g[0], -g[1], 1 - g[2]};
        if (negative(d)) d = {-d[0], -d[1], -d[2]};
        EXPECT_EQ(wb::indexminusz(ig), scan(local, d));
      }
      continue;
    }
    for (int k = 1; k <= wb::ngwt; ++k) {
      const auto& g = all[k - 1];
      std::array<int, 3> n = {g[0] + b[0], g[1] + b[1], g[2] + b[2]};
      const int tp = negative(n) ? 1 : -1;
      if (tp == 1) n = {-n[0], -n[1], -n[2]};
      std::array<int, 3> d = {b[0] - g[0], b[1] - g[1], b[2] - g[2]};
      const int tm = negative(d) ? 1 : -1;
      if (tm == 1) d = {-d[0], -d[1], -d[2]};
      const int ip = scan(all, n), im = scan(all, d);
      EXPECT_EQ(wb::indexplus(k, inw), ip) << k;
      EXPECT_EQ(wb::tagp(k, inw), tp) << k;
      EXPECT_EQ(wb::indexminus(k, inw), im) << k;
      EXPECT_EQ(wb::tag(k, inw), tm) << k;
      ++checked;
      missing += ip == -1 ? 1 : 0;
    }
  }
  EXPECT_EQ(checked, 2 * wb::ngwt);
  EXPECT_GT(missing, 0);  // partners beyond the cut-off sphere are among the cases
}

TEST_F(WannierWeights, OverlapsEqualFullSphereSums) {
  const int n = 5;
  wannier_run w(n);
  farray<cplx, 2> c = make_states();
  // Normalised states (the overlaps need no normalisation; it keeps the numbers of order 1).
  std::vector<std::map<std::array<int, 3>, cplx>> full;
  for (int j = 1; j <= n; ++j) full.push_back(full_sphere(&c(1, j)));
  farray<double, 2> bec(1, n);
  farray<cplx, 2> eigrb(1, 1);
  farray<int, 2> irb(3, 1);
  farray<cplx, 3> o;
  wl::overlap_matrices(c.view(), bec.view(), eigrb.view(), irb.view(), o);
  double worst = 0.0, scale = 0.0;
  for (int inw = 1; inw <= wb::nw; ++inw) {
    const std::array<int, 3> b = {wb::wfg(inw, 1), wb::wfg(inw, 2), wb::wfg(inw, 3)};
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        cplx s{};
        for (const auto& [g, ci] : full[i - 1]) {
          auto it = full[j - 1].find({g[0] + b[0], g[1] + b[1], g[2] + b[2]});
          if (it != full[j - 1].end()) s += std::conj(ci) * it->second;
        }
        worst = std::max(worst, std::abs(s - o(inw, i, j)));
        scale = std::max(scale, std::abs(s));
      }
  }
  EXPECT_GT(scale, 1e-3);
  EXPECT_LT(worst, 1e-12 * std::max(scale, 1.0));

  // No optimiser (mode 1): the states turn by the supplied U, the centres come from O.
  farray<double, 2> u(n, n), wfc(3, n), ref(3, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) u(i, j) = 0.0;
  const double t = 0.3;
  u(1, 1) = u(2, 2) = std::cos(t);
  u(1, 2) = -std::sin(t);
  u(2, 1) = std::sin(t);
  for (int i = 3; i <= n; ++i) u(i, i) = 1.0;
  farray<cplx, 2> c1 = c;
  wl::wf(1, c1.view(), bec.view(), eigrb.view(), irb.view(), w.b1, w.b2, w.b3, u.view(), false,
         wfc.view(), 1, 1);
  double drot = 0.0;
  for (int g = 1; g <= gvecw::ngw; ++g)
    for (int j = 1; j <= n; ++j) {
      cplx s{};
      for (int k = 1; k <= n; ++k) s += c(g, k) * u(k, j);
      drot = std::max(drot, std::abs(s - c1(g, j)));
    }
  EXPECT_LT(drot, 1e-14);
  wl::wannier_centres(o.view(), n, w.b1, w.b2, w.b3, ref.view());
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(wfc(k, i), ref(k, i), 1e-12);
}

// <beta_row | c> over the stored G vectors (the G = 0 term once).
farray<double, 2> projections(const erun& r, const farray<cplx, 2>& c, int ncol) {
  farray<double, 2> bec(std::max(uspp::nkb, 1), std::max(ncol, 1));
  for (int j = 1; j <= ncol; ++j)
    for (int row = 1; row <= uspp::nkb; ++row) {
      double s = 0.0;
      for (int g = 1; g <= gvecw::ngw; ++g)
        s += (g < gvect::first_nonzero_g ? 1.0 : 2.0) * (std::conj(r.vkb(g, row)) * c(g, j)).real();
      bec(row, j) = s;
    }
  MPI_Allreduce(MPI_IN_PLACE, bec.data(), int(bec.size()), MPI_DOUBLE, MPI_SUM,
                mp_bands::bgrp_comm);
  return bec;
}

TEST_F(WannierWeights, AugmentedTracesEqualTheDensityIntegral) {
  for (int ndw : {-1, 2}) {
    SCOPED_TRACE(ndw < 0 ? "one spin" : "two spins");
    setup sp;
    sp.files = {"Si_us_gauss_tab.upf", "Si_gth_tab.upf"};
    sp.na = {2, 1};
    erun r(sp);
    ASSERT_EQ(uspp_param::n_ultrasoft, 1);
    set_states(3, ndw);
    farray<cplx, 2> c = make_states();
    farray<double, 2> bec = projections(r, c, eb::nbsp);
    const int nat = ions_base::nat;
    farray<double, 2> tau0(3, nat), taub(3, nat);
    farray<int, 2> irb(3, nat);
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) tau0(k, a) = r.tau[a - 1][k - 1];
    initbox(tau0.view(), cell_base::alat, cell_base::at.view(), cell_base::ainv.view(), taub.view(),
            irb.view());
    farray<cplx, 2> eigrb(std::max(smallbox_gvec::ngb, 1), nat);
    phbox(taub.view(), 0, eigrb.view());
    const int nhm = std::max(uspp_param::nh_max, 1), ns = eb::nspin;
    farray<double, 3> rhovan(nhm * (nhm + 1) / 2, nat, ns);
    farray<double, 2> rhor(std::max(fft_base::dfft_dense.nnr, 1), ns),
        rhos(std::max(fft_base::dffts.nnr, 1), ns);
    farray<cplx, 2> rhog(std::max(gvect::ngm, 1), ns);
    farray<double, 4> dbec(1, 1, 1, 1), drhor(1, 1, 1, 1);
    farray<cplx, 4> drhog(1, 1, 1, 1);
    farray<double, 2> denl(3, 3);
    std::vector<double> dekin(6);
    double enl = 0.0, ekin = 0.0;
    rhoofr_cp(1, c.view(), irb.view(), eigrb.view(), bec.view(), dbec.view(), rhovan.view(),
              rhor.view(), drhor.view(), rhog.view(), drhog.view(), rhos.view(), enl, denl.view(),
              ekin, dekin, false);
    vec3 b1{}, b2{}, b3{};
    for (int k = 0; k < 3; ++k) {
      b1[k] = cell_base::bg(k + 1, 1);
      b2[k] = cell_base::bg(k + 1, 2);
      b3[k] = cell_base::bg(k + 1, 3);
    }
    cell_base::celldm = {cell_base::alat, 0, 0, 0, 0, 0};
    wb::deallocate_wannier_grids();
    wb::wfunc_init(3, b1, b2, b3, 1);
    ASSERT_GT(wb::expo.size(), 0u);
    farray<cplx, 3> o;
    wl::overlap_matrices(c.view(), bec.view(), eigrb.view(), irb.view(), o);
    // The same without the augmentation: it must matter.
    farray<double, 2> nobec(std::max(uspp::nkb, 1), std::max(eb::nbsp, 1));
    nobec.fill(0.0);
    farray<cplx, 3> osoft;
    wl::overlap_matrices(c.view(), nobec.view(), eigrb.view(), irb.view(), osoft);
    const auto& dense = fft_base::dfft_dense;
    const double dv = cell_base::omega / (double(dense.nr1) * dense.nr2 * dense.nr3);
    for (int inw = 1; inw <= wb::nw; ++inw) {
      cplx want{};
      for (int s = 1; s <= ns; ++s)
        for (int p = 1; p <= dense.nnr; ++p) want += rhor(p, s) * wb::expo(p, inw) * dv;
      MPI_Allreduce(MPI_IN_PLACE, &want, 1, MPI_C_DOUBLE_COMPLEX, MPI_SUM, mp_bands::bgrp_comm);
      cplx got{}, soft{};
      for (int i = 1; i <= eb::nbsp; ++i) {
        got += eb::f(i) * o(inw, i, i);
        soft += eb::f(i) * osoft(inw, i, i);
      }
      EXPECT_LT(std::abs(got - want), 1e-10) << inw << " " << got << " " << want;
      EXPECT_GT(std::abs(soft - want), 1e-4) << inw;
      // No cross-spin augmentation; the plane-wave part of a cross-spin pair is the same.
      if (ns == 2) {
        EXPECT_LT(std::abs(o(inw, 1, eb::nbsp) - osoft(inw, 1, eb::nbsp)), 1e-14);
      }
    }
    wb::deallocate_wannier_grids();
  }
}

// Gram-Schmidt of the columns of c with the Gamma product (G = 0 once).
void orthonormalise(farray<cplx, 2>& c, int n) {
  const auto dot = [&](int a, int b) {
    double s = 0.0;
    for (int g = 1; g <= gvecw::ngw; ++g)
      s += (g < gvect::first_nonzero_g ? 1.0 : 2.0) * (std::conj(c(g, a)) * c(g, b)).real();
    MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
    return s;
  };
  for (int j = 1; j <= n; ++j) {
    for (int k = 1; k < j; ++k) {
      const double d = dot(k, j);
      for (int g = 1; g <= gvecw::ngw; ++g) c(g, j) -= d * c(g, k);
    }
    const double nn = std::sqrt(dot(j, j));
    for (int g = 1; g <= gvecw::ngw; ++g) c(g, j) /= nn;
  }
}

// Two spins: each channel is localised on its own block; the other channel's states do not
// change its rotation, and the rotation has no cross-spin entries.
TEST_F(WannierWeights, TwoSpinsLocaliseEachChannelAlone) {
  const int nup = 3, ndw = 2, n = nup + ndw;
  wannier_run w(nup, ndw);
  wannier_optimisers::current_step.write_files = false;
  wb::options.wfsd = 3;
  wb::options.nit = 100;
  wb::options.tolw = 1e-14;
  farray<cplx, 2> c = make_states();
  orthonormalise(c, n);
  farray<double, 2> bec(1, n), u(n, n), wfc(3, n);
  farray<cplx, 2> eigrb(1, 1);
  farray<int, 2> irb(3, 1);
  std::vector<farray<double, 2>> rotations;
  for (int variant = 0; variant < 2; ++variant) {
    farray<cplx, 2> cv = c;
    if (variant == 1)  // other down states: the second down state mixed into the first
      for (int g = 1; g <= gvecw::ngw; ++g) {
        const cplx a = cv(g, nup + 1), b = cv(g, nup + 2);
        cv(g, nup + 1) = 0.6 * a + 0.8 * b;
        cv(g, nup + 2) = -0.8 * a + 0.6 * b;
      }
    u.fill(0.0);
    for (int i = 1; i <= n; ++i) u(i, i) = 1.0;
    const farray<cplx, 2> before = cv;
    wl::wf(3, cv.view(), bec.view(), eigrb.view(), irb.view(), w.b1, w.b2, w.b3, u.view(), false,
           wfc.view(), 1, 1);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        const bool cross = (i <= nup) != (j <= nup);
        if (cross) {
          EXPECT_EQ(u(i, j), 0.0);
        }
        double s = 0.0;
        for (int k = 1; k <= n; ++k) s += u(k, i) * u(k, j);
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
      }
    double drot = 0.0;
    for (int g = 1; g <= gvecw::ngw; ++g)
      for (int j = 1; j <= n; ++j) {
        cplx s{};
        for (int k = 1; k <= n; ++k) s += before(g, k) * u(k, j);
        drot = std::max(drot, std::abs(s - cv(g, j)));
      }
    EXPECT_LT(drot, 1e-13);
    rotations.push_back(u);
  }
  for (int i = 1; i <= nup; ++i)
    for (int j = 1; j <= nup; ++j) EXPECT_NEAR(rotations[0](i, j), rotations[1](i, j), 1e-12);
  wannier_optimisers::current_step.write_files = true;
  wb::options = {};
}

}  // namespace
