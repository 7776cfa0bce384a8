// The core-correction term of cubrix on a model crystal (a skewed cell, three atoms, one species
// with a Gaussian core charge and one without), its grid spread over the processes: at q = 0
// against central differences of the core term of the dynamical matrix (dynmatcc) under the
// displacement of an atom with the xc potential held (the core charges' own third derivative)
// and under a change of the density along each model response density (the kernel terms);
// in the basis of other patterns against the Cartesian tensor projected by brute force; the
// rows of the pool's block and of q0mode, the order of the (collective) record reads. The mode
// projection shared with d3vrho against the plain sixfold sum.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <utility>
#include <vector>

#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "phonon/bare/dynmat0.hpp"
#include "phonon/bare/local_q.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon_tools/cubrix/d3_setup.hpp"
#include "phonon_tools/cubrix/d3dyn_cc.hpp"
#include "phonon_tools/cubrix/d3vrho.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "response/dv_of_drho.hpp"
#include "response/lr_state.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
constexpr double pi = std::numbers::pi;
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};
constexpr int nat = 3, n = 9;
using tensor = farray<cplx, 3>;

void install_atoms() {
  const double tau[nat][3] = {{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}, {0.3, 0.8, 0.6}};
  const int ityp[nat] = {1, 2, 1};
  ions_base::nat = nat;
  ions_base::nsp = 2;
  ions_base::ityp = farray<int, 1>(nat);
  ions_base::tau = farray<double, 2>(3, nat);
  for (int na = 1; na <= nat; ++na) {
    ions_base::ityp(na) = ityp[na - 1];
    for (int i = 1; i <= 3; ++i) ions_base::tau(i, na) = tau[na - 1][i - 1];
  }
  modes::u = farray<cplx, 2>(n, n);
  for (int m = 1; m <= n; ++m) modes::u(m, m) = 1.0;
  dynmat::dyn = farray<cplx, 2>(n, n);
  qpoint::xq = {0.0, 0.0, 0.0};
}

// Species 1: a Gaussian core charge A exp(-r^2/rc^2) on a logarithmic mesh; species 2 none.
void install_species(double core_a, double rc) {
  uspp_param::upf = farray<pseudo_types::pseudo_upf, 1>(2);
  read_pseudo_mod::rgrid = farray<radial_grids::radial_grid_type, 1>(2);
  read_pseudo_mod::msh = farray<int, 1>(2);
  for (int nt = 1; nt <= 2; ++nt) {
    auto& gr = read_pseudo_mod::rgrid(nt);
    const double xmin = -9.0, dx = 0.0125;
    int mesh = static_cast<int>((std::log(14.0) - xmin) / dx) + 1;
    if (mesh % 2 == 0) ++mesh;
    gr.mesh = mesh;
    gr.r.allocate(mesh);
    gr.rab.allocate(mesh);
    for (int i = 1; i <= mesh; ++i) {
      gr.r(i) = std::exp(xmin + (i - 1) * dx);
      gr.rab(i) = gr.r(i) * dx;
    }
    read_pseudo_mod::msh(nt) = mesh;
    auto& u = uspp_param::upf(nt);
    u.core_correction = nt == 1;
    u.z_valence = 4.0;
    u.core_charge.allocate(mesh);
    u.vloc.allocate(mesh);
    for (int i = 1; i <= mesh; ++i)
      u.core_charge(i) = nt == 1 ? core_a * std::exp(-gr.r(i) * gr.r(i) / (rc * rc)) : 0.0;
  }
}

// rho_core in real space for the positions in ions_base, from the components at G.
void set_core() {
  farray<cplx, 2> drc(std::max(gvect::ngm, 1), 2);
  set_drhoc({0.0, 0.0, 0.0}, drc.view());
  std::vector<cplx> aux(static_cast<std::size_t>(grid::nnr()));
  local_potential::rhog_core = farray<cplx, 1>(std::max(gvect::ngm, 1));
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    cplx s = 0.0;
    for (int na = 1; na <= nat; ++na) {
      double arg = 0.0;
      for (int i = 1; i <= 3; ++i) arg += gvect::g(i, ig) * ions_base::tau(i, na);
      s += drc(ig, ions_base::ityp(na)) * std::polar(1.0, -2 * pi * arg);
    }
    local_potential::rhog_core(ig) = s;
    aux[gvect::nl(ig) - 1] = s;
  }
  invfft_x("Dense", std::span<cplx>(aux), grid::d());
  local_potential::rho_core = farray<double, 1>(grid::nnr());
  for (int r = 1; r <= grid::nnr(); ++r) local_potential::rho_core(r) = aux[r - 1].real();
}

double bump(const vec3& x, const vec3& c, double w) {
  double r2 = 0;
  for (int i = 0; i < 3; ++i) r2 += (x[i] - c[i]) * (x[i] - c[i]);
  return std::exp(-r2 / (w * w));
}

double model_rho(const vec3& x) { return 0.03 + 0.3 * bump(x, {3.0, 3.0, 3.0}, 1.7); }

// Response density of mode m (1..9), real, of varied shapes.
double model_drho(int m, const vec3& x) {
  const vec3 c = {0.6 * m, 5.5 - 0.5 * m, 1.0 + 0.4 * m};
  return bump(x, c, 1.2 + 0.1 * m) - 0.3 * bump(x, {c[2], c[0], c[1]}, 1.5) +
         0.05 * std::sin(0.7 * m * x[0] / 6.0 + x[1]);
}

void set_rho(double lambda, int mode) {
  scf::destroy_scf_type(scf_state::rho);
  scf_state::rho = grid::density({grid::field([&](const vec3& x) {
    return model_rho(x) + (mode > 0 ? lambda * model_drho(mode, x) : 0.0);
  })});
}

// The Cartesian core matrix of dynmatcc at the current positions and density.
farray<cplx, 2> core_matrix() {
  dynmat::dyn.fill(cplx{});
  dynmatcc();
  return dynmat::dyn;
}

struct D3Core : testing::Test {
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    mp_pools::pool_index = 0;
    uspp::nkb = 0;
    uspp::okvan = false;
    noncollin_module::noncolin = false;
    spin_layout::nspin = spin_layout::nspin_mag = 1;
    spin_layout::lsda = false;
    spin_layout::nspin_channels = 1;
    use_functional("PZ");
  }
  void TearDown() override {
    set_fatal_stop_handler({});
    ions_base::nat = ions_base::nsp = 0;
    scf::destroy_scf_type(scf_state::rho);
    local_potential::rho_core.deallocate();
    local_potential::rhog_core.deallocate();
    nlcc_ph::drc.deallocate();
    eqv::dmuxc.deallocate();
    uspp_param::upf.deallocate();
    read_pseudo_mod::rgrid.deallocate();
    read_pseudo_mod::msh.deallocate();
  }

  // The model ground state and its tables.
  void build() {
    install_atoms();
    install_species(0.4, 1.1);
    set_rho(0.0, 0);
    set_core();
    nlcc_ph::drc = farray<cplx, 2>(std::max(gvect::ngm, 1), 2);
    set_drhoc({0.0, 0.0, 0.0}, nlcc_ph::drc.view());
    setup_dmuxc();
  }

  // The local part of the density of a pattern: sum_a u(a, col) drho_a.
  static std::vector<cplx> pattern_density(fview<const cplx, 2> u, int col) {
    std::vector<cplx> d(static_cast<std::size_t>(grid::nnr()));
    for (int r = 1; r <= grid::npoints(); ++r) {
      const vec3 x = grid::position(r);
      for (int a = 1; a <= n; ++a) d[r - 1] += u(a, col) * model_drho(a, x);
    }
    return d;
  }

  tensor compute(fview<const cplx, 2> u0, fview<const cplx, 2> u, int first, int last,
                 const farray<bool, 1>& q0mode, std::vector<std::pair<char, int>>* log = nullptr,
                 MPI_Comm pool = world_size_comm(), MPI_Comm pools = MPI_COMM_NULL) {
    auto reader = [log](fview<const cplx, 2> pat, char tag) {
      return [pat, tag, log](int rec, std::span<cplx> d) {
        EXPECT_EQ(static_cast<long>(d.size()), static_cast<long>(grid::nnr()));
        const auto v = pattern_density(pat, rec);
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = v[i];
        if (log) log->emplace_back(tag, rec);
      };
    };
    tensor t(n, n, n);
    d3dyn_cc_tensor(scf_state::rho.r_space.view().column(1), local_potential::rho_core.view(),
                    fview<const double, 1>(eqv::dmuxc.data(), grid::nnr()), nlcc_ph::drc.view(),
                    nlcc_ph::drc.view(), {0.0, 0.0, 0.0}, reader(u0, '0'), reader(u, 'q'), first,
                    last, q0mode.view(), u0, u, pool, pools, t.view());
    return t;
  }
  static MPI_Comm world_size_comm() { return size_of(world) > 1 ? world : MPI_COMM_NULL; }
};

farray<cplx, 2> identity() {
  farray<cplx, 2> u(n, n);
  for (int m = 1; m <= n; ++m) u(m, m) = 1.0;
  return u;
}

farray<bool, 1> every_mode() {
  farray<bool, 1> q(n);
  q.fill(true);
  return q;
}

}  // namespace

TEST_F(D3Core, CartesianTensorIsTheDerivativeOfTheCoreMatrix) {
  grid gr(6.0, skewed, 60.0, false, world);
  gvect::gshells(false);
  build();
  const auto u = identity();
  const tensor t = compute(u.view(), u.view(), 1, n, every_mode());

  // t0(nu, mu, tau): d phi(mu, tau) / d tau_nu with the core charge in the potential held.
  // t1(nu, mu, tau): d phi(mu, tau) / d lambda with rho + lambda drho_nu.
  tensor t0(n, n, n), t1(n, n, n);
  const double d = 1e-4;
  for (int na = 1; na <= nat; ++na)
    for (int a = 1; a <= 3; ++a) {
      const double x0 = ions_base::tau(a, na);
      ions_base::tau(a, na) = x0 + d / cell_base::alat;
      const auto p = core_matrix();
      ions_base::tau(a, na) = x0 - d / cell_base::alat;
      const auto m = core_matrix();
      ions_base::tau(a, na) = x0;
      for (int k = 1; k <= n; ++k)
        for (int j = 1; j <= n; ++j) t0(3 * (na - 1) + a, j, k) = (p(j, k) - m(j, k)) / (2 * d);
    }
  const double h = 1e-4;
  for (int nu = 1; nu <= n; ++nu) {
    set_rho(h, nu);
    const auto p = core_matrix();
    set_rho(-h, nu);
    const auto m = core_matrix();
    for (int k = 1; k <= n; ++k)
      for (int j = 1; j <= n; ++j) t1(nu, j, k) = (p(j, k) - m(j, k)) / (2 * h);
  }
  set_rho(0.0, 0);
  double dev = 0, size = 0, size0 = 0, size1 = 0;
  for (int c = 1; c <= n; ++c)
    for (int b = 1; b <= n; ++b)
      for (int a = 1; a <= n; ++a) {
        const cplx expect = t0(a, b, c) + t1(a, b, c) + t1(b, a, c) + t1(c, a, b);
        dev = std::max(dev, std::abs(t(a, b, c) - expect));
        size = std::max(size, std::abs(expect));
        size0 = std::max(size0, std::abs(t0(a, b, c)));
        size1 = std::max(size1, std::abs(t1(a, b, c)));
        // Real densities at q = 0: symmetric under every permutation, real.
        EXPECT_LT(std::abs(t(a, b, c) - t(b, c, a)), 1e-10);
        EXPECT_LT(std::abs(t(a, b, c) - t(b, a, c)), 1e-10);
        EXPECT_LT(std::abs(t(a, b, c).imag()), 1e-10);
        // The atom without a core charge: nothing on its own block.
        if ((a - 1) / 3 == 1 && (b - 1) / 3 == 1 && (c - 1) / 3 == 1)
          EXPECT_LT(std::abs(t(a, b, c)), 1e-12);
      }
  EXPECT_LT(dev, 1e-6 * size) << "largest element " << size;
  EXPECT_GT(size0, 1e-3);
  EXPECT_GT(size1, 1e-3);
}

// Each process holds the whole grid and is a pool of its own with its block of rows.
TEST_F(D3Core, PatternsPoolBlocksAndReads) {
  grid gr(6.0, skewed, 40.0, false, MPI_COMM_SELF);
  gvect::gshells(false);
  build();
  const auto id = identity();
  const tensor cart = compute(id.view(), id.view(), 1, n, every_mode(), nullptr, MPI_COMM_NULL);
  // Real patterns at q = 0 (their densities are real), complex ones at q.
  farray<cplx, 2> u0(n, n), u(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      u0(i, j) = std::cos(0.3 * i * j + 0.1 * i);
      u(i, j) = std::polar(0.5 + 0.05 * i, 0.7 * i - 0.4 * j);
    }
  farray<bool, 1> q0 = every_mode();
  q0(5) = false;
  std::vector<std::pair<char, int>> log;
  int first = 0, last = 0;
  d3_mode_block(n, size_of(world), rank_of(world), first, last);
  const tensor t = compute(u0.view(), u.view(), first, last, q0, &log, MPI_COMM_NULL,
                           size_of(world) > 1 ? world : MPI_COMM_NULL);
  for (int tau = 1; tau <= n; ++tau)
    for (int mu = 1; mu <= n; ++mu)
      for (int nu = 1; nu <= n; ++nu) {
        cplx expect = 0.0;
        if (nu != 5)
          for (int c = 1; c <= n; ++c)
            for (int b = 1; b <= n; ++b)
              for (int a = 1; a <= n; ++a)
                expect += u0(a, nu) * std::conj(u(b, mu)) * cart(a, b, c) * u(c, tau);
        EXPECT_LT(std::abs(t(nu, mu, tau) - expect), 1e-10) << nu << " " << mu << " " << tau;
      }
  // Every q = 0 record in order, then every record of q, whatever the block.
  std::vector<std::pair<char, int>> expect;
  for (char tag : {'0', 'q'})
    for (int m = 1; m <= n; ++m) expect.emplace_back(tag, m);
  EXPECT_EQ(log, expect);
}

// The terms of the densities of q: d3dyn2(a al, mu, a be) is the derivative, under a uniform move
// of atom a along al, of Omega/N sum_r conj(dmuxc drho_mu) times the core change of the pattern
// a be at q (addcore), d3dyn3(a al, a be, tau) its conjugate with the density tau.
TEST_F(D3Core, TermsOfTheDensitiesOfQAreDerivativesOfThePatternCoreCharge) {
  grid gr(6.0, skewed, 50.0, false, world);
  gvect::gshells(false);
  build();
  const std::array<double, 3> xq = {0.11, -0.17, 0.23};
  qpoint::xq = xq;
  farray<cplx, 2> drc_q(std::max(gvect::ngm, 1), 2), drc0 = nlcc_ph::drc;
  set_drhoc(xq, drc_q.view());
  nlcc_ph::drc = drc_q;
  // Complex model densities of q (the periodic parts), none at q = 0.
  auto density_q = [](int m, const vec3& x) {
    return cplx(model_drho(m, x), 0.3 * model_drho(10 - m, x) - 0.1 * std::cos(x[2]));
  };
  const auto id = identity();
  const auto all = every_mode();
  auto run = [&](bool with_q) {
    tensor t(n, n, n);
    auto zero = [](int, std::span<cplx> d) { std::fill(d.begin(), d.end(), cplx{}); };
    auto dq = [&](int rec, std::span<cplx> d) {
      std::fill(d.begin(), d.end(), cplx{});
      if (with_q)
        for (int r = 1; r <= grid::npoints(); ++r) d[r - 1] = density_q(rec, grid::position(r));
    };
    d3dyn_cc_tensor(scf_state::rho.r_space.view().column(1), local_potential::rho_core.view(),
                    fview<const double, 1>(eqv::dmuxc.data(), grid::nnr()), drc0.view(),
                    drc_q.view(), xq, zero, dq, 1, n, all.view(), id.view(), id.view(),
                    world_size_comm(), MPI_COMM_NULL, t.view());
    return t;
  };
  const tensor with = run(true), without = run(false);
  // The phase tables of the positions for addcore.
  auto phases = [&] {
    const auto& d = grid::d();
    gvect::eigts1 = farray<cplx, 2>({-d.nr1, d.nr1}, nat);
    gvect::eigts2 = farray<cplx, 2>({-d.nr2, d.nr2}, nat);
    gvect::eigts3 = farray<cplx, 2>({-d.nr3, d.nr3}, nat);
    farray<cplx, 2> strf(std::max(gvect::ngm, 1), 2);
    struc_fact(nat, ions_base::tau.view(), 2, ions_base::ityp.view(), gvect::ngm, gvect::g.view(),
               cell_base::bg.view(), d.nr1, d.nr2, d.nr3, strf.view(), gvect::eigts1.view(),
               gvect::eigts2.view(), gvect::eigts3.view());
    qpoint::eigqts = farray<cplx, 1>(nat);
    for (int na = 1; na <= nat; ++na) {
      double arg = 0;
      for (int i = 1; i <= 3; ++i) arg += xq[i - 1] * ions_base::tau(i, na);
      qpoint::eigqts(na) = std::polar(1.0, -2 * pi * arg);
    }
  };
  // x(a al, mu, a be) by central differences.
  auto overlap = [&](int mu, int mode) {
    farray<cplx, 1> dc(grid::nnr());
    addcore(mode, dc.view());
    cplx s = 0;
    for (int r = 1; r <= grid::npoints(); ++r)
      s += std::conj(eqv::dmuxc(r, 1, 1) * density_q(mu, grid::position(r))) * dc(r);
    mp::mp_sum(s, world);
    return s * grid::dv();
  };
  tensor x(n, n, n);
  const double d = 1e-4;
  for (int na = 1; na <= nat; ++na)
    for (int al = 1; al <= 3; ++al) {
      const double t0 = ions_base::tau(al, na);
      for (int sgn : {1, -1}) {
        ions_base::tau(al, na) = t0 + sgn * d / cell_base::alat;
        phases();
        for (int mu = 1; mu <= n; ++mu)
          for (int be = 1; be <= 3; ++be)
            x(3 * (na - 1) + al, mu, 3 * (na - 1) + be) +=
                double(sgn) * overlap(mu, 3 * (na - 1) + be) / (2 * d);
      }
      ions_base::tau(al, na) = t0;
    }
  phases();
  double dev = 0, size = 0;
  for (int c = 1; c <= n; ++c)
    for (int b = 1; b <= n; ++b)
      for (int a = 1; a <= n; ++a) {
        cplx expect = 0.0;
        if ((a - 1) / 3 == (c - 1) / 3) expect += x(a, b, c);
        if ((a - 1) / 3 == (b - 1) / 3) expect += std::conj(x(a, c, b));
        const cplx got = with(a, b, c) - without(a, b, c);
        dev = std::max(dev, std::abs(got - expect));
        size = std::max(size, std::abs(expect));
      }
  EXPECT_LT(dev, 1e-6 * size) << "largest element " << size;
  EXPECT_GT(size, 1e-3);
}

TEST(D3ModeProjection, EqualsThePlainSum) {
  const int m = 4;
  farray<cplx, 3> x(m, m, m), out(m, m, m);
  farray<cplx, 2> u0(m, m), u(m, m);
  for (int k = 1; k <= m; ++k)
    for (int j = 1; j <= m; ++j) {
      u0(j, k) = std::polar(1.0 + 0.1 * j, 0.3 * j * k);
      u(j, k) = std::polar(0.8 + 0.2 * k, -0.5 * j + k);
      for (int i = 1; i <= m; ++i) x(i, j, k) = cplx(std::sin(i + 2.0 * j), std::cos(3.0 * k - i));
    }
  farray<bool, 1> rows(m);
  rows.fill(true);
  rows(3) = false;
  out.fill(cplx(9.0, 9.0));
  d3_mode_projection(x.view(), u0.view(), u.view(), 2, 4, rows.view(), out.view());
  for (int tau = 1; tau <= m; ++tau)
    for (int mu = 1; mu <= m; ++mu)
      for (int nu = 1; nu <= m; ++nu) {
        cplx s = 0.0;
        if (nu != 1 && nu != 3)
          for (int c = 1; c <= m; ++c)
            for (int b = 1; b <= m; ++b)
              for (int a = 1; a <= m; ++a)
                s += u0(a, nu) * std::conj(u(b, mu)) * x(a, b, c) * u(c, tau);
        EXPECT_LT(std::abs(out(nu, mu, tau) - s), 1e-12);
      }
}
