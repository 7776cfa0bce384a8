// Exchange-correlation on the dense grid over 1 to 3 processes. The density of each spin is a
// sum of periodic Gaussians on a background, given by its G coefficients; the test makes the
// density and its gradient at every local grid point by direct Fourier sums over the gathered G
// list (no FFT), evaluates the xc/ kernels point by point and compares the grid integral with
// exch_corr_h for LDA, PBE and BLYP, one and two spins, with and without a core charge, and with
// the self-interaction correction. The returned potential is checked against central
// differences of the energy in rho(G); the potential in G space is a direct sum over the grid.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "md/energy/exch_corr_grid.hpp"
#include "numeric/gvect.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "xc/funct.hpp"
#include "xc/xc_gradient.hpp"
#include "xc/xc_local.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double alat = 7.0, ecutrho = 60.0;  // bohr, Ry

void use_functional(const std::string& name) {
  funct::dft = "not set";
  funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
  funct::isgradient = funct::ismeta = funct::isnonlocc = funct::ishybrid = false;
  funct::exx_fraction = funct::screening_parameter = funct::gau_parameter = 0.0;
  funct::exx_started = false;
  funct::discard_input_dft = false;
  funct::dft_defined = false;
  funct::set_dft_from_name(name);
}

// Gaussian lumps of a spin density: weight, width (bohr), centre (crystal).
struct lump {
  double q, w;
  std::array<double, 3> s;
};
struct spin_density {
  double background;  // electrons per bohr^3
  std::vector<lump> lumps;
};

// A triclinic cell with its basis over MPI_COMM_WORLD, the gathered G list and the local grid.
struct grid_run {
  basistest::lattice l;
  std::unique_ptr<basistest::basis> b;
  std::vector<std::array<int, 3>> mill;   // every stored G, from all processes
  std::vector<int> gathered;              // gathered index of each local ig
  std::vector<std::array<int, 3>> point;  // grid indices of each local point
  std::vector<int> point_r;               // its place in the local array (from 1)
  int nr[3] = {0, 0, 0};

  grid_run() {
    const std::array<std::array<double, 3>, 3> a = {
        {{1.0, 0.0, 0.0}, {0.12, 0.96, 0.0}, {-0.08, 0.1, 1.04}}};
    l = basistest::lattice_of(a);
    cell_base::alat = alat;
    for (int v = 1; v <= 3; ++v)
      for (int i = 1; i <= 3; ++i) {
        cell_base::at(i, v) = l.at(i, v);
        cell_base::h(i, v) = alat * l.at(i, v);
        cell_base::bg(i, v) = l.bg(i, v);
      }
    const auto& H = cell_base::h;
    cell_base::omega = std::abs(H(1, 1) * (H(2, 2) * H(3, 3) - H(3, 2) * H(2, 3)) -
                                H(1, 2) * (H(2, 1) * H(3, 3) - H(3, 1) * H(2, 3)) +
                                H(1, 3) * (H(2, 1) * H(3, 2) - H(3, 1) * H(2, 2)));
    cell_base::tpiba = 2 * pi / alat;
    cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
    int size = 1, rank = 0;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
    mp_bands::nproc_bgrp = size;
    mp_bands::bgrp_rank = rank;
    const double gcutm = ecutrho / cell_base::tpiba2;
    b = std::make_unique<basistest::basis>(l, gcutm, gcutm, true, MPI_COMM_WORLD);
    control_flags::stress_on = false;
    control_flags::gamma_only = true;

    // The G list of every process.
    const int ngm = gvect::ngm;
    std::vector<int> mine(3 * static_cast<std::size_t>(ngm));
    for (int ig = 1; ig <= ngm; ++ig) {
      std::array<int, 3> m{};
      for (int k = 0; k < 3; ++k) m[k] = mine[3 * (ig - 1) + k] = gvect::mill(k + 1, ig);
    }
    std::vector<int> counts(size), displs(size, 0);
    int n3 = 3 * ngm;
    MPI_Allgather(&n3, 1, MPI_INT, counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
    for (int p = 1; p < size; ++p) displs[p] = displs[p - 1] + counts[p - 1];
    std::vector<int> all(displs[size - 1] + counts[size - 1]);
    MPI_Allgatherv(mine.data(), n3, MPI_INT, all.data(), counts.data(), displs.data(), MPI_INT,
                   MPI_COMM_WORLD);
    for (std::size_t i = 0; i < all.size(); i += 3)
      mill.push_back({all[i], all[i + 1], all[i + 2]});
    std::map<std::array<int, 3>, int> where;
    for (std::size_t k = 0; k < mill.size(); ++k) where[mill[k]] = int(k);
    for (int ig = 1; ig <= ngm; ++ig)
      gathered.push_back(where.at({gvect::mill(1, ig), gvect::mill(2, ig), gvect::mill(3, ig)}));

    const auto& d = fft_base::dfft_dense;
    nr[0] = d.nr1;
    nr[1] = d.nr2;
    nr[2] = d.nr3;
    const int z0 = d.plane_offset(d.my_rank + 1);
    for (int k = 0; k < d.my_npp; ++k)
      for (int j = 0; j < d.nr2; ++j)
        for (int i = 0; i < d.nr1; ++i) {
          point.push_back({i, j, z0 + k});
          point_r.push_back(1 + i + j * d.nr1x + k * d.plane_size);
        }
  }
  double npoints() const { return double(nr[0]) * nr[1] * nr[2]; }
  // Cartesian G (1/bohr) of a Miller index.
  std::array<double, 3> gcart(const std::array<int, 3>& m) const {
    std::array<double, 3> g{};
    for (int c = 0; c < 3; ++c)
      g[c] = cell_base::tpiba *
             (m[0] * l.bg(c + 1, 1) + m[1] * l.bg(c + 1, 2) + m[2] * l.bg(c + 1, 3));
    return g;
  }
  // exp(i G . r) at a grid point.
  cplx phase(const std::array<int, 3>& m, const std::array<int, 3>& p) const {
    const double x =
        2 * pi *
        (double(m[0]) * p[0] / nr[0] + double(m[1]) * p[1] / nr[1] + double(m[2]) * p[2] / nr[2]);
    return {std::cos(x), std::sin(x)};
  }
};

cplx coefficient(const spin_density& d, const grid_run& g, const std::array<int, 3>& m) {
  const auto G = g.gcart(m);
  const double g2 = G[0] * G[0] + G[1] * G[1] + G[2] * G[2];
  cplx c = (m[0] == 0 && m[1] == 0 && m[2] == 0) ? cplx(d.background) : cplx{};
  for (const auto& lp : d.lumps) {
    const double x = 2 * pi * (m[0] * lp.s[0] + m[1] * lp.s[1] + m[2] * lp.s[2]);
    c +=
        lp.q / cell_base::omega * std::exp(-g2 * lp.w * lp.w / 4) * cplx(std::cos(x), -std::sin(x));
  }
  return c;
}

// Density and gradient at every local point by direct sums over the full sphere.
struct point_values {
  std::vector<double> rho;
  std::vector<std::array<double, 3>> grad;
};

point_values synthesise(const grid_run& g, const std::vector<cplx>& coef) {
  point_values v;
  v.rho.assign(g.point.size(), 0.0);
  v.grad.assign(g.point.size(), {0.0, 0.0, 0.0});
  for (std::size_t ig = 0; ig < g.mill.size(); ++ig) {
    const auto& m = g.mill[ig];
    const bool zero = m[0] == 0 && m[1] == 0 && m[2] == 0;
    const auto G = g.gcart(m);
    const double w = zero ? 1.0 : 2.0;
    for (std::size_t p = 0; p < g.point.size(); ++p) {
      const cplx t = coef[ig] * g.phase(m, g.point[p]);
      v.rho[p] += w * t.real();
      for (int c = 0; c < 3; ++c) v.grad[p][c] -= w * G[c] * t.imag();
    }
  }
  return v;
}

double clamp(double z) { return std::abs(z) > 1 ? std::copysign(1.0, z) : z; }

// The energy of the functional at one point, straight from the kernels.
double point_energy(int nspin, const double* rho, const std::array<double, 3>* grad) {
  double e = 0.0, ex, ec, vx, vc, v2[4];
  if (nspin == 1) {
    if (std::abs(rho[0]) > 1e-30) {
      xc(std::abs(rho[0]), ex, ec, vx, vc);
      e += (ex + ec) * rho[0];
    }
  } else {
    const double r = rho[0] + rho[1];
    if (std::abs(r) > 1e-30) {
      xc_spin(std::abs(r), clamp((rho[0] - rho[1]) / std::abs(r)), ex, ec, v2[0], v2[1], v2[2],
              v2[3]);
      e += (ex + ec) * r;
    }
  }
  if (!funct::dft_is_gradient()) return e;
  auto dot = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };
  double sx, sc, a, b2, c, d, f;
  if (nspin == 1) {
    const double s = dot(grad[0], grad[0]);
    if (std::abs(rho[0]) > 1e-10 && s > 1e-10) {
      gcxc(std::abs(rho[0]), s, sx, sc, a, b2, c, d);
      e += (sx + sc) * (rho[0] < 0 ? -1.0 : 1.0);
    }
    return e;
  }
  gcx_spin(rho[0], rho[1], dot(grad[0], grad[0]), dot(grad[1], grad[1]), sx, a, b2, c, d);
  e += sx;
  const double r = rho[0] + rho[1];
  if (r > 1e-10) {
    if (funct::get_igcc() == 3) {
      gcc_spin_more(rho[0], rho[1], dot(grad[0], grad[0]), dot(grad[1], grad[1]),
                    dot(grad[0], grad[1]), sc, a, b2, c, d, f);
    } else {
      std::array<double, 3> t{};
      for (int k = 0; k < 3; ++k) t[k] = grad[0][k] + grad[1][k];
      double z = (rho[0] - rho[1]) / r;  // not clamped: beyond 1 the kernel gives 0
      gcc_spin(r, z, dot(t, t), sc, a, b2, c);
    }
    e += sc;
  }
  return e;
}

struct xc_case {
  std::string functional;
  int nspin;
  bool core;
  bool sic = false;
};

// Wide lumps: the gradient is nowhere close to the threshold of the gradient pass, across which
// the energy steps.
const spin_density up{0.006, {{2.0, 1.9, {0.13, 0.22, 0.31}}, {1.0, 2.1, {0.62, 0.57, 0.41}}}};
const spin_density down{0.004, {{0.6, 2.0, {0.18, 0.27, 0.35}}, {1.4, 2.05, {0.71, 0.18, 0.66}}}};
const spin_density total{0.01,
                         {{2.6, 1.95, {0.13, 0.22, 0.31}},
                          {1.0, 2.1, {0.62, 0.57, 0.41}},
                          {1.4, 2.05, {0.71, 0.18, 0.66}}}};
const spin_density core_lump{0.0, {{0.8, 1.0, {0.44, 0.81, 0.12}}}};

// One evaluation: the densities of each spin (valence, core added half to each spin).
struct evaluation {
  const grid_run& g;
  int nspin;
  std::vector<std::vector<cplx>> coef;  // per spin, over the gathered G list, core included
  std::vector<point_values> values;     // per spin

  evaluation(const grid_run& run, const xc_case& c) : g(run), nspin(c.nspin) {
    std::vector<const spin_density*> spins;
    if (c.nspin == 1)
      spins = {&total};
    else
      spins = {&up, &down};
    for (const auto* s : spins) {
      std::vector<cplx> v(g.mill.size());
      for (std::size_t ig = 0; ig < g.mill.size(); ++ig) {
        v[ig] = coefficient(*s, g, g.mill[ig]);
        if (c.core) v[ig] += coefficient(core_lump, g, g.mill[ig]) / double(c.nspin);
      }
      coef.push_back(v);
      values.push_back(synthesise(g, v));
    }
  }

  // E_xc of the test: the kernels at every point, (omega / N) times the sum over the grid.
  double reference(bool swap_to_down = false) const {
    double e = 0.0;
    for (std::size_t p = 0; p < g.point.size(); ++p) {
      double rho[2];
      std::array<double, 3> grad[2];
      for (int s = 0; s < nspin; ++s) {
        const int from = swap_to_down ? 1 : s;
        rho[s] = values[from].rho[p];
        grad[s] = values[from].grad[p];
      }
      e += point_energy(nspin, rho, grad);
    }
    MPI_Allreduce(MPI_IN_PLACE, &e, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    return e * cell_base::omega / g.npoints();
  }

  // exch_corr_h on the local arrays, with coefficient ig of spin s moved by d.
  double run(farray<double, 2>& rhor, const xc_sic& sic, double* self = nullptr, int spin = 0,
             int ig = -1, cplx d = {}) const {
    const auto& dense = fft_base::dfft_dense;
    farray<cplx, 2> rhog(std::max(gvect::ngm, 1), nspin);
    rhor.allocate(dense.nnr, nspin);
    for (int s = 0; s < nspin; ++s) {
      for (int l = 1; l <= gvect::ngm; ++l) {
        const int k = g.gathered[std::size_t(l - 1)];
        rhog(l, s + 1) = coef[s][std::size_t(k)] + (s == spin && k == ig ? d : cplx{});
      }
      for (std::size_t p = 0; p < g.point.size(); ++p) {
        double r = values[s].rho[p];
        if (s == spin && ig >= 0) {
          const auto& m = g.mill[std::size_t(ig)];
          const bool zero = m[0] == 0 && m[1] == 0 && m[2] == 0;
          r += (zero ? 1.0 : 2.0) * (d * g.phase(m, g.point[p])).real();
        }
        rhor(g.point_r[p], s + 1) = r;
      }
    }
    farray<double, 1> rhoc(dense.nnr);
    farray<cplx, 2> sfac(1, 1);
    farray<double, 2> dxc(3, 3);
    double exc = 0.0, self_exc = 0.0;
    exch_corr_h(nspin, rhog.view(), rhor.view(), rhoc.view(), sfac.view(), exc, dxc.view(),
                self_exc, sic);
    if (self) *self = self_exc;
    return exc;
  }

  // The potential of spin s at G (gathered index ig): (1/N) sum_r v(r) exp(-i G . r).
  cplx potential_at(const farray<double, 2>& v, int s, int ig) const {
    cplx sum{};
    for (std::size_t p = 0; p < g.point.size(); ++p)
      sum += v(g.point_r[p], s + 1) * std::conj(g.phase(g.mill[std::size_t(ig)], g.point[p]));
    MPI_Allreduce(MPI_IN_PLACE, &sum, 1, MPI_C_DOUBLE_COMPLEX, MPI_SUM, MPI_COMM_WORLD);
    return sum / g.npoints();
  }
};

class XcGrid : public testing::Test {
 protected:
  static void SetUpTestSuite() { run = std::make_unique<grid_run>(); }
  static void TearDownTestSuite() { run.reset(); }
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  static std::unique_ptr<grid_run> run;
};
std::unique_ptr<grid_run> XcGrid::run;

// Gathered indices of a few G vectors: G = 0, small and larger |G| of both kinds of Miller sign.
std::vector<int> probe_vectors(const grid_run& g) {
  std::vector<int> out;
  const std::array<std::array<int, 3>, 5> want = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, -1}, {1, -2, 1}, {2, 1, 2}}};
  for (const auto& m : want) {
    const auto it = std::find(g.mill.begin(), g.mill.end(), m);
    if (it != g.mill.end()) out.push_back(int(it - g.mill.begin()));
  }
  return out;
}

TEST_F(XcGrid, EnergyMatchesKernelsAndPotentialIsItsDerivative) {
  const std::vector<xc_case> cases = {
      {"PZ", 1, false},        {"PZ", 2, false},       {"PZ", 1, true},   {"PZ", 2, true},
      {"PBE", 1, false},       {"PBE", 2, false},      {"PBE", 1, true},  {"PBE", 2, true},
      {"BLYP", 1, false},      {"BLYP", 2, false},     {"BLYP", 1, true}, {"BLYP", 2, true},
      {"PBE", 2, false, true}, {"BLYP", 2, true, true}};
  const auto probes = probe_vectors(*run);
  ASSERT_EQ(probes.size(), 5u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.functional + " nspin " + std::to_string(c.nspin) + (c.core ? " core" : "") +
                 (c.sic ? " sic" : ""));
    use_functional(c.functional);
    const evaluation ev(*run, c);
    xc_sic sic;
    const double alpha = 0.3;
    if (c.sic) sic.alpha = alpha;
    farray<double, 2> v;
    double self = 0.0;
    const double exc = ev.run(v, sic, &self);
    const double e_ref = ev.reference();
    if (c.sic) {
      const double e_unpaired = ev.reference(true);
      EXPECT_NEAR(self, alpha * (e_ref - e_unpaired), 1e-10);
      EXPECT_NEAR(exc, e_ref - alpha * (e_ref - e_unpaired), 1e-10);
    } else {
      EXPECT_EQ(self, 0.0);
      EXPECT_NEAR(exc, e_ref, 1e-10);
    }
    EXPECT_LT(exc, -0.5);  // a real amount of exchange

    // v_xc against central differences of E_xc in rho(G).
    const double t = 2e-6;
    farray<double, 2> scratch;
    for (int s = 0; s < c.nspin; ++s)
      for (int ig : probes) {
        const auto& m = run->mill[std::size_t(ig)];
        const bool zero = m[0] == 0 && m[1] == 0 && m[2] == 0;
        const cplx vg = ev.potential_at(v, s, ig);
        for (int part = 0; part < (zero ? 1 : 2); ++part) {
          const cplx d = part == 0 ? cplx(t, 0) : cplx(0, t);
          const double fd =
              (ev.run(scratch, sic, nullptr, s, ig, d) - ev.run(scratch, sic, nullptr, s, ig, -d)) /
              (2 * t);
          const double want =
              (zero ? 1.0 : 2.0) * cell_base::omega * (part == 0 ? vg.real() : vg.imag());
          EXPECT_NEAR(fd, want, 1e-6 * std::max(1.0, std::abs(want)))
              << "spin " << s << " G " << m[0] << " " << m[1] << " " << m[2] << " part " << part;
        }
      }
  }
}

// Small negative spin densities: the spin polarisation beyond 1 is clamped in the local pass
// only; in the gradient pass such a point gets no correlation correction, and nothing is NaN.
TEST_F(XcGrid, NegativeSpinDensityHasNoGradientCorrelation) {
  use_functional("PBE");
  const spin_density dn{-2e-5, {{0.05, 1.0, {0.7, 0.2, 0.6}}}};
  xc_case c{"PBE", 2, false};
  evaluation ev(*run, c);
  ev.coef[1].clear();
  for (const auto& m : run->mill) ev.coef[1].push_back(coefficient(dn, *run, m));
  ev.values[1] = synthesise(*run, ev.coef[1]);
  int negative = 0;
  for (double r : ev.values[1].rho) negative += r < 0;
  MPI_Allreduce(MPI_IN_PLACE, &negative, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  ASSERT_GT(negative, 10);
  farray<double, 2> v;
  const double exc = ev.run(v, {});
  EXPECT_TRUE(std::isfinite(exc));
  EXPECT_NEAR(exc, ev.reference(), 1e-10);
  for (int s = 1; s <= 2; ++s)
    for (int r : run->point_r) ASSERT_TRUE(std::isfinite(v(r, s)));

  // One point: up 0.02, down -1e-5, gradients along x. The energy is the local term of the
  // fully polarised point plus the gradient exchange alone; the coefficients carry no
  // correlation and the potential no correlation derivative.
  farray<double, 3> grad(1, 3, 2), h(1, 2, 2);
  farray<double, 2> rho(1, 2), pot(1, 2);
  rho(1, 1) = 0.02;
  rho(1, 2) = -1e-5;
  grad(1, 1, 1) = 0.01;
  grad(1, 1, 2) = 1e-4;
  double etxc = 0.0;
  exch_corr_wrapper(1, 2, grad.view(), rho.view(), etxc, pot.view(), h.view());
  const double total = rho(1, 1) + rho(1, 2);
  double ex, ec, vx[2], vc[2];
  xc_spin(total, 1.0, ex, ec, vx[0], vx[1], vc[0], vc[1]);
  double sx, v1x[2], v2x[2];
  gcx_spin(rho(1, 1), rho(1, 2), 1e-4, 1e-8, sx, v1x[0], v1x[1], v2x[0], v2x[1]);
  EXPECT_NEAR(etxc, (ex + ec) * total + sx, 1e-15);
  EXPECT_EQ(h(1, 1, 2), 0.0);
  EXPECT_EQ(h(1, 2, 1), 0.0);
  EXPECT_DOUBLE_EQ(h(1, 1, 1), v2x[0]);
  EXPECT_DOUBLE_EQ(h(1, 2, 2), v2x[1]);
  EXPECT_DOUBLE_EQ(pot(1, 1), vx[0] + vc[0] + v1x[0]);
  EXPECT_DOUBLE_EQ(pot(1, 2), vx[1] + vc[1] + v1x[1]);
  // The correction the clamped polarisation would give is not small: the test sees it.
  double sc, v1u, v1d, v2c, zeta = 1.0;
  gcc_spin(total, zeta, std::pow(0.01 + 1e-4, 2), sc, v1u, v1d, v2c);
  EXPECT_GT(std::abs(sc), 1e-6);
}

// A point of vanishing density gets zero potential and adds no energy.
TEST_F(XcGrid, VanishingDensityPoint) {
  for (const std::string f : {"PZ", "PBE", "BLYP"})
    for (int nspin : {1, 2}) {
      SCOPED_TRACE(f + " nspin " + std::to_string(nspin));
      use_functional(f);
      farray<double, 2> rho(3, nspin), pot(3, nspin), rho2(2, nspin), pot2(2, nspin);
      farray<double, 3> grad(3, 3, nspin), grad2(2, 3, nspin), h(3, nspin, nspin),
          h2(2, nspin, nspin);
      for (int s = 1; s <= nspin; ++s) {
        rho(1, s) = rho2(1, s) = 0.03 / s;
        rho(2, s) = s == 1 ? 1e-31 : -1e-31;
        rho(3, s) = rho2(2, s) = 0.011 * s;
        for (int k = 1; k <= 3; ++k) {
          grad(1, k, s) = grad2(1, k, s) = 0.004 * k;
          grad(2, k, s) = 0.0;
          grad(3, k, s) = grad2(2, k, s) = -0.002 * s;
        }
      }
      double e3 = 1.0, e2 = 2.0;
      exch_corr_wrapper(3, nspin, grad.view(), rho.view(), e3, pot.view(), h.view());
      exch_corr_wrapper(2, nspin, grad2.view(), rho2.view(), e2, pot2.view(), h2.view());
      EXPECT_DOUBLE_EQ(e3, e2);
      for (int s = 1; s <= nspin; ++s) {
        EXPECT_EQ(pot(2, s), 0.0);
        EXPECT_DOUBLE_EQ(pot(1, s), pot2(1, s));
        EXPECT_DOUBLE_EQ(pot(3, s), pot2(2, s));
      }
    }
}

TEST_F(XcGrid, StopsByName) {
  use_functional("PBE");
  const evaluation ev(*run, {"PBE", 1, false});
  farray<double, 2> v;
  auto message = [&](const xc_sic& sic) -> std::string {
    try {
      ev.run(v, sic);
    } catch (const fatal_stop_error& e) {
      return e.info.message;
    }
    return "returned";
  };
  // The stress without the cell derivative of the density.
  control_flags::stress_on = true;
  EXPECT_EQ(message({}), "the cell derivative of the density is missing");
  control_flags::stress_on = false;
  use_functional("TPSS");
  // A meta-GGA needs the kinetic-energy density of the states.
  EXPECT_EQ(message({}), "the kinetic-energy density is missing");
  xc_sic sic;
  sic.alpha = 0.2;
  EXPECT_EQ(message(sic), "SIC and meta-GGA not together");
  use_functional("PBE");
  control_flags::stress_on = true;
  EXPECT_EQ(message(sic), "SIC and stress not implemented");
  control_flags::stress_on = false;
}

// B3LYP's gradient correlation (index 7) has no two-spin kernel but gcc_spin's, which refuses
// it: a spin-polarised evaluation stops there, where one spin channel runs.
TEST_F(XcGrid, TwoSpinB3lypStopsInGccSpin) {
  use_functional("B3LYP");
  ASSERT_EQ(funct::get_igcc(), 7);
  farray<double, 2> v;
  const evaluation one(*run, {"B3LYP", 1, false});
  const double exc = one.run(v, {});
  EXPECT_NEAR(exc, one.reference(), 1e-10);
  const evaluation two(*run, {"B3LYP", 2, false});
  try {
    two.run(v, {});
    ADD_FAILURE() << "returned";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "lsda_functionals (gcc_spin)");
    EXPECT_EQ(e.info.message, "not implemented");
    EXPECT_EQ(e.info.code, 7);
  }
  use_functional("PBE");
}

}  // namespace
