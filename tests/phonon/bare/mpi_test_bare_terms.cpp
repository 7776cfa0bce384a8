// The terms of the dynamical matrix that need no electronic response, over 1, 2 and 4 processes
// (G vectors spread over them), each against central differences (delta = 1e-4 bohr) of the
// ground-state force it derives from: the Ewald term against force_ew (with its sum rule at
// q = 0, and at q = X against the phased force constants of the 8-atom cubic cell of silicon),
// the DFT-D2 term against force_london (likewise), the local term against force_lc with the
// density held fixed, the core terms (dynmatcc with the core-core part of addnlcc) against
// force_cc. The form factors at q against closed-form transforms of Gaussian and erf model
// species, and the pattern fields against real-space lattice sums of the displaced model charge.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/forces_stress/forces.hpp"
#include "numeric/error_functions.hpp"
#include "phonon/bare/dynmat0.hpp"
#include "phonon/bare/local_q.hpp"
#include "phonon/driver/phcom.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "response/dv_of_drho.hpp"
#include "response/lr_state.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/fatal_capture.hpp"
#include "xc/london.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
constexpr double pi = std::numbers::pi, tpi = 2 * pi;
constexpr double delta_bohr = 1e-4;
const cell_vectors fcc = {{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}};
const cell_vectors cubic = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};

using matrix = farray<cplx, 2>;

struct atoms {
  std::vector<vec3> tau;
  std::vector<int> ityp;
  int ntyp = 1;
};

// The atoms in ions_base, identity patterns, empty accumulators and the phase tables at q.
void install(const atoms& a, const vec3& xq = {0, 0, 0}) {
  const int nat = static_cast<int>(a.tau.size());
  ions_base::nat = nat;
  ions_base::nsp = a.ntyp;
  ions_base::ityp = farray<int, 1>(nat);
  ions_base::tau = farray<double, 2>(3, nat);
  for (int na = 1; na <= nat; ++na) {
    ions_base::ityp(na) = a.ityp[na - 1];
    for (int i = 1; i <= 3; ++i) ions_base::tau(i, na) = a.tau[na - 1][i - 1];
  }
  modes::u = matrix(3 * nat, 3 * nat);
  for (int m = 1; m <= 3 * nat; ++m) modes::u(m, m) = 1.0;
  dynmat::dyn = matrix(3 * nat, 3 * nat);
  dynmat::dyn_rec = matrix(3 * nat, 3 * nat);
  qpoint::xq = xq;
  qpoint::eigqts = farray<cplx, 1>(nat);
  for (int na = 1; na <= nat; ++na) {
    double arg = 0;
    for (int i = 1; i <= 3; ++i) arg += xq[i - 1] * ions_base::tau(i, na);
    qpoint::eigqts(na) = std::polar(1.0, -tpi * arg);
  }
}

// Structure factors and the per-atom phase tables of the positions in ions_base.
farray<cplx, 2> structure_factors() {
  const auto& d = grid::d();
  farray<cplx, 2> strf(std::max(gvect::ngm, 1), ions_base::nsp);
  gvect::eigts1 = farray<cplx, 2>({-d.nr1, d.nr1}, ions_base::nat);
  gvect::eigts2 = farray<cplx, 2>({-d.nr2, d.nr2}, ions_base::nat);
  gvect::eigts3 = farray<cplx, 2>({-d.nr3, d.nr3}, ions_base::nat);
  struc_fact(ions_base::nat, ions_base::tau.view(), ions_base::nsp, ions_base::ityp.view(),
             gvect::ngm, gvect::g.view(), cell_base::bg.view(), d.nr1, d.nr2, d.nr3, strf.view(),
             gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view());
  return strf;
}

// phi(3 (na - 1) + a, 3 (nb - 1) + b) = -dF(b, nb)/dtau(a, na) by central differences.
matrix force_constants(const std::function<farray<double, 2>()>& force) {
  const int nat = ions_base::nat, n = 3 * nat;
  matrix phi(n, n);
  const double d = delta_bohr / cell_base::alat;
  for (int na = 1; na <= nat; ++na)
    for (int a = 1; a <= 3; ++a) {
      const double t0 = ions_base::tau(a, na);
      ions_base::tau(a, na) = t0 + d;
      const farray<double, 2> fp = force();
      ions_base::tau(a, na) = t0 - d;
      const farray<double, 2> fm = force();
      ions_base::tau(a, na) = t0;
      for (int nb = 1; nb <= nat; ++nb)
        for (int b = 1; b <= 3; ++b)
          phi(3 * (na - 1) + a, 3 * (nb - 1) + b) = -(fp(b, nb) - fm(b, nb)) / (2 * delta_bohr);
    }
  return phi;
}

void expect_matrix_near(const matrix& a, const matrix& b, double tol, const std::string& what) {
  double dev = 0, size = 0;
  for (int j = 1; j <= a.extent(2); ++j)
    for (int i = 1; i <= a.extent(1); ++i) {
      dev = std::max(dev, std::abs(a(i, j) - b(i, j)));
      size = std::max(size, std::abs(b(i, j)));
    }
  EXPECT_LT(dev, tol) << what << " (largest element " << size << ")";
  EXPECT_GT(size, 10 * tol) << what << ": the reference is empty";
}

void expect_hermitian(const matrix& a, double tol) {
  for (int j = 1; j <= a.extent(2); ++j)
    for (int i = 1; i <= a.extent(1); ++i)
      EXPECT_LT(std::abs(a(i, j) - std::conj(a(j, i))), tol) << i << " " << j;
}

// Every block row sums to zero: sum_nb phi(3 (na - 1) + a, 3 (nb - 1) + b) = 0.
void expect_row_sums_zero(const matrix& a, double tol) {
  const int nat = static_cast<int>(a.extent(1)) / 3;
  for (int row = 1; row <= 3 * nat; ++row)
    for (int b = 1; b <= 3; ++b) {
      cplx s = 0;
      for (int nb = 1; nb <= nat; ++nb) s += a(row, 3 * (nb - 1) + b);
      EXPECT_LT(std::abs(s), tol) << "row " << row << " direction " << b;
    }
}

farray<double, 2> ewald_force(const std::vector<double>& zv) {
  const farray<cplx, 2> strf = structure_factors();
  farray<double, 2> f(3, ions_base::nat);
  force_ew(cell_base::alat, ions_base::nat, ions_base::nsp, ions_base::ityp.view(), zv,
           cell_base::at.view(), cell_base::bg.view(), ions_base::tau.view(), cell_base::omega,
           gvect::g.view(), gvect::gg.view(), gvect::ngm, gvect::first_nonzero_g, false,
           gvect::gcutm, strf.view(), f.view());
  return f;
}

matrix ewald_term(const std::vector<double>& zv, const vec3& xq) {
  const int n = 3 * ions_base::nat;
  matrix dyn(n, n);
  d2ionq(ions_base::nat, ions_base::nsp, ions_base::ityp.view(), zv, ions_base::tau.view(),
         cell_base::alat, cell_base::omega, xq, cell_base::at.view(), cell_base::bg.view(),
         gvect::g.view(), gvect::gg.view(), gvect::ngm, gvect::gcutm, n, modes::u.view(),
         dyn.view());
  return dyn;
}

matrix london_term(const vec3& xq) {
  const int n = 3 * ions_base::nat;
  matrix dy(n, n);
  d2ionq_mm(cell_base::alat, ions_base::nat, ions_base::ityp.view(), cell_base::at.view(),
            cell_base::bg.view(), ions_base::tau.view(), xq, dy.view());
  return dy;
}

// The D2 forces, with the image list sized for the current cell as init_london sizes it.
farray<double, 2> london_force() {
  namespace lm = london_module;
  lm::r_cut = lm::london_rcut / cell_base::alat;
  lm::capacity = lm::image_capacity("london_force", cell_base::alat, cell_base::at.view());
  lm::r.allocate(3, lm::capacity);
  lm::image_len2.allocate(lm::capacity);
  farray<double, 2> f(3, ions_base::nat);
  london_module::force_london(f.view(), cell_base::alat, ions_base::nat, ions_base::ityp.view(),
                              cell_base::at.view(), cell_base::bg.view(), ions_base::tau.view());
  return f;
}

// Pair tables of two made-up species for the D2 sums, with a short cut-off.
void install_london() {
  london_module::c6_ij = farray<double, 2>(2, 2);
  london_module::r_sum = farray<double, 2>(2, 2);
  const double c6[2] = {10.0, 35.0}, rv[2] = {2.6, 3.1};
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) {
      london_module::c6_ij(i, j) = std::sqrt(c6[i - 1] * c6[j - 1]);
      london_module::r_sum(i, j) = rv[i - 1] + rv[j - 1];
    }
  london_module::london_rcut = 45.0;
}

// A logarithmic radial mesh to 14 bohr, odd point count.
void radial_mesh(int nt) {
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
}

// Model species: a Gaussian core charge A exp(-r^2/rc^2) (core_a > 0), and a local potential
// -zp e^2 erf(r/rl)/r + B exp(-r^2/s^2), whose transforms are known in closed form.
struct species_model {
  double core_a, core_rc, zp, rl, b, s;
  // 4 pi/omega integral r^2 rho_c j0(k r), k in bohr^-1.
  double core_g(double k) const {
    return core_a * std::pow(pi, 1.5) * std::pow(core_rc, 3) *
           std::exp(-k * k * core_rc * core_rc / 4) / cell_base::omega;
  }
  // 4 pi/omega integral r^2 V j0(k r); the G = 0 limit with the -zp e^2/r tail taken out.
  double vloc_g(double k) const {
    const double gauss = b * std::pow(pi, 1.5) * s * s * s * std::exp(-k * k * s * s / 4);
    if (k * k < 1e-8 * cell_base::tpiba2) return (gauss + pi * 2 * zp * rl * rl) / cell_base::omega;
    return (gauss - 8 * pi * zp * std::exp(-k * k * rl * rl / 4) / (k * k)) / cell_base::omega;
  }
  double vloc_r(double r) const {
    return -2 * zp * sv_erf(r / rl) / r + b * std::exp(-r * r / (s * s));
  }
};

void install_species(const std::vector<species_model>& sp) {
  const int ntyp = static_cast<int>(sp.size());
  uspp_param::upf = farray<pseudo_types::pseudo_upf, 1>(ntyp);
  read_pseudo_mod::rgrid = farray<radial_grids::radial_grid_type, 1>(ntyp);
  read_pseudo_mod::msh = farray<int, 1>(ntyp);
  for (int nt = 1; nt <= ntyp; ++nt) {
    radial_mesh(nt);
    auto& u = uspp_param::upf(nt);
    const auto& gr = read_pseudo_mod::rgrid(nt);
    const auto& s = sp[nt - 1];
    u.core_correction = s.core_a > 0;
    u.z_valence = s.zp;
    u.core_charge.allocate(gr.mesh);
    u.vloc.allocate(gr.mesh);
    for (int i = 1; i <= gr.mesh; ++i) {
      const double r = gr.r(i);
      if (u.core_correction)
        u.core_charge(i) = s.core_a * std::exp(-r * r / (s.core_rc * s.core_rc));
      u.vloc(i) = s.vloc_r(r);
    }
  }
}

double qg_norm(const vec3& xq, int ig) {
  double s = 0;
  for (int i = 1; i <= 3; ++i) s += (xq[i - 1] + gvect::g(i, ig)) * (xq[i - 1] + gvect::g(i, ig));
  return std::sqrt(s) * cell_base::tpiba;
}

struct BareTerms : testing::Test {
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    mp_pools::pool_index = 0;
    mp_pools::pool_cross_comm = MPI_COMM_SELF;
    uspp::nkb = 0;
    uspp::okvan = false;
    qpoint::nksq = 0;
    noncollin_module::noncolin = false;
    spin_layout::nspin = spin_layout::nspin_mag = 1;
    spin_layout::lsda = false;
    use_functional("PZ");
  }
  void TearDown() override {
    set_fatal_stop_handler({});
    ions_base::nat = ions_base::nsp = 0;
    spin_layout::nspin = spin_layout::nspin_mag = 1;
    spin_layout::lsda = false;
    scf::destroy_scf_type(scf_state::rho);
    local_potential::rho_core.deallocate();
    local_potential::rhog_core.deallocate();
    local_potential::psic.deallocate();
    local_potential::vloc.deallocate();
    nlcc_ph::drc.deallocate();
    eqv::vlocq.deallocate();
    eqv::dmuxc.deallocate();
    uspp_param::upf.deallocate();
    read_pseudo_mod::rgrid.deallocate();
    read_pseudo_mod::msh.deallocate();
    london_module::c6_ij.deallocate();
    london_module::r_sum.deallocate();
    london_module::r.deallocate();
    london_module::image_len2.deallocate();
  }
};

}  // namespace

TEST_F(BareTerms, EwaldTermAtGammaIsTheDerivativeOfTheEwaldForce) {
  struct ewald_case {
    const char* name;
    double alat;
    cell_vectors at;
    atoms a;
    std::vector<double> zv;
    double ecut;
  };
  const ewald_case cases[] = {
      {"silicon, one atom displaced",
       10.2,
       fcc,
       {{{0.002, 0.001, 0.0}, {0.25, 0.25, 0.25}}, {1, 1}, 1},
       {4.0},
       60.0},
      {"three charges in a skewed cell",
       6.0,
       skewed,
       {{{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}, {0.3, 0.8, 0.6}}, {2, 1, 2}, 2},
       {1.0, 3.0},
       40.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    grid gr(c.alat, c.at, c.ecut, false, world);
    install(c.a);
    const matrix dyn = ewald_term(c.zv, {0, 0, 0});
    const matrix fd = force_constants([&] { return ewald_force(c.zv); });
    expect_matrix_near(dyn, fd, 1e-6, "Ewald term against differences of force_ew");
    expect_row_sums_zero(dyn, 1e-10);
    expect_hermitian(dyn, 1e-12);
    // In another orthonormal pattern basis the trace and the Frobenius norm stay.
    const int n = 3 * ions_base::nat;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) modes::u(i, j) = std::polar(1.0 / std::sqrt(n), tpi * i * j / n);
    const matrix rotated = ewald_term(c.zv, {0, 0, 0});
    cplx t0 = 0, t1 = 0;
    double f0 = 0, f1 = 0;
    for (int i = 1; i <= n; ++i) {
      t0 += dyn(i, i), t1 += rotated(i, i);
      for (int j = 1; j <= n; ++j) f0 += std::norm(dyn(i, j)), f1 += std::norm(rotated(i, j));
    }
    EXPECT_LT(std::abs(t0 - t1), 1e-10);
    EXPECT_NEAR(f0, f1, 1e-9 * f0);
  }
}

// The 8-atom cubic cell of a distorted silicon crystal (the fcc translations of a two-atom
// basis): phi of the cubic cell, summed over the images of each basis atom with e^{i q.T}, is the
// matrix of the primitive cell at a q that the cubic cell folds to Gamma.
TEST_F(BareTerms, EwaldAndDispersionTermsAtXArePhasedForceConstantsOfTheCubicCell) {
  const double alat = 10.2;
  const std::vector<vec3> basis = {{0.01, -0.005, 0.0}, {0.26, 0.245, 0.25}};
  const std::vector<vec3> translations = {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}};
  const std::vector<double> zv = {4.0, 2.5};
  install_london();
  for (const vec3 xq : {vec3{1, 0, 0}, vec3{0, 0, 1}}) {
    SCOPED_TRACE("q = " + std::to_string(xq[0]) + " " + std::to_string(xq[2]));
    matrix ew_p, d2_p;
    {
      grid gr(alat, fcc, 50.0, false, world);
      install({basis, {1, 2}, 2}, xq);
      ew_p = ewald_term(zv, xq);
      d2_p = london_term(xq);
      expect_hermitian(ew_p, 1e-12);
      expect_hermitian(d2_p, 1e-12);
    }
    atoms super{{}, {}, 2};
    for (const vec3& t : translations)
      for (int k = 0; k < 2; ++k) {
        super.tau.push_back({t[0] + basis[k][0], t[1] + basis[k][1], t[2] + basis[k][2]});
        super.ityp.push_back(k + 1);
      }
    grid gr(alat, cubic, 50.0, false, world);
    install(super);
    const matrix ew_s = force_constants([&] { return ewald_force(zv); });
    const matrix d2_s = force_constants(london_force);
    for (auto [phi, prim, what] :
         {std::tuple{&ew_s, &ew_p, "Ewald"}, std::tuple{&d2_s, &d2_p, "D2"}}) {
      matrix folded(6, 6);
      for (int k = 0; k < 2; ++k)      // basis atom of the row, in the cell at the origin
        for (int j = 0; j < 8; ++j) {  // every atom of the cubic cell
          const int kp = j % 2;
          const vec3& t = translations[j / 2];
          const cplx phase = std::polar(1.0, tpi * (xq[0] * t[0] + xq[1] * t[1] + xq[2] * t[2]));
          for (int a = 1; a <= 3; ++a)
            for (int b = 1; b <= 3; ++b)
              folded(3 * k + a, 3 * kp + b) += (*phi)(3 * k + a, 3 * j + b) * phase;
        }
      expect_matrix_near(*prim, folded, 1e-6, what);
    }
  }
}

TEST_F(BareTerms, DispersionTermAtGammaIsTheDerivativeOfTheD2Force) {
  grid gr(6.0, skewed, 30.0, false, world);
  install({{{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}, {0.3, 0.8, 0.6}}, {2, 1, 2}, 2});
  install_london();
  const matrix dy = london_term({0, 0, 0});
  expect_matrix_near(dy, force_constants(london_force), 1e-7, "D2 term");
  expect_row_sums_zero(dy, 1e-12);
}

TEST_F(BareTerms, EwaldSplittingNotFoundIsFatal) {
  grid gr(10.2, fcc, 1.0, false, world);
  install({{{0.0, 0.0, 0.0}, {0.25, 0.25, 0.25}}, {1, 1}, 1});
  const fatal_stop_info s = stop_of([&] { ewald_term({400.0}, {0, 0, 0}); });
  EXPECT_EQ(s.routine, "d2ionq");
  EXPECT_EQ(s.message, "optimal alpha not found");
  EXPECT_EQ(s.code, 1);
}

// A small fcc cell (alat 8, ecutrho 8 Ry, two unit charges): the splitting ends at alpha = 0.1,
// whose real-space sphere holds some 135 vectors per pair, more than the 100 of the list.
TEST_F(BareTerms, EwaldRealSpaceListHoldsAtMostOneHundredVectors) {
  int np = 1;
  MPI_Comm_size(world, &np);
  // Only the process that holds G = 0 sums in real space: the stop is that process's alone.
  if (np > 1) GTEST_SKIP() << "one process";
  grid gr(8.0, fcc, 8.0, false, world);
  install({{{0.0, 0.0, 0.0}, {0.25, 0.25, 0.25}}, {1, 1}, 1});
  const fatal_stop_info s = stop_of([&] { ewald_term({1.0}, {0, 0, 0}); });
  EXPECT_EQ(s.routine, "rgen");
  EXPECT_EQ(s.message, "too many r-vectors");
}

TEST_F(BareTerms, LocalTermIsTheDerivativeOfTheLocalForceOfAFixedDensity) {
  for (int nspin : {1, 2}) {
    SCOPED_TRACE("nspin " + std::to_string(nspin));
    grid gr(6.0, skewed, 50.0, false, world);
    gvect::gshells(false);
    spin_layout::nspin = spin_layout::nspin_mag = nspin;
    spin_layout::lsda = nspin == 2;
    install({{{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}, {0.3, 0.8, 0.6}}, {2, 1, 2}, 2});
    auto bump = [](const vec3& x, const vec3& c, double w) {
      double r2 = 0;
      for (int i = 0; i < 3; ++i) r2 += (x[i] - c[i]) * (x[i] - c[i]);
      return std::exp(-r2 / (w * w));
    };
    std::vector<farray<double, 1>> comps = {grid::field([&](const vec3& x) {
      return 0.02 + 0.5 * bump(x, {2.0, 2.5, 1.5}, 1.4);
    })};
    if (nspin == 2)
      comps.push_back(grid::field([&](const vec3& x) {
        return 0.01 + 0.3 * bump(x, {4.0, 1.0, 3.5}, 1.7);
      }));
    scf::destroy_scf_type(scf_state::rho);
    scf_state::rho = grid::density(comps);
    local_potential::vloc = farray<double, 2>(std::max(gvect::ngl, 1), 2);
    for (int igl = 1; igl <= gvect::ngl; ++igl) {
      const double q = gvect::gshell_sq(igl);
      local_potential::vloc(igl, 1) = -3.0 * std::exp(-0.3 * q) / cell_base::omega;
      local_potential::vloc(igl, 2) = (-1.5 + 0.2 * q) * std::exp(-0.2 * q) / cell_base::omega;
    }
    auto force = [&] {
      farray<double, 2> f(3, 3);
      force_lc(3, ions_base::tau.view(), ions_base::ityp.view(), cell_base::alat, cell_base::omega,
               gvect::ngm, gvect::ngl, gvect::igtongl.view(), gvect::g.view(),
               scf_state::rho.r_space.view(), gvect::nl.view(), nspin, gvect::first_nonzero_g,
               false, local_potential::vloc.view(), f.view());
      return f;
    };
    dynmat_us();
    expect_matrix_near(dynmat::dyn, force_constants(force), 1e-6, "local term");
    expect_hermitian(dynmat::dyn, 1e-12);
  }
}

TEST_F(BareTerms, CoreTermsAreTheDerivativeOfTheCoreForce) {
  const double rc = 1.1, core_a = 0.4;
  for (int nspin : {1, 2}) {
    SCOPED_TRACE("nspin " + std::to_string(nspin));
    grid gr(6.0, skewed, 60.0, false, world);
    gvect::gshells(false);
    spin_layout::nspin = spin_layout::nspin_mag = nspin;
    spin_layout::lsda = nspin == 2;
    spin_layout::nspin_channels = nspin;
    // Species 2 has no core charge: its atom gets nothing.
    install({{{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}, {0.3, 0.8, 0.6}}, {1, 2, 1}, 2});
    install_species({{core_a, rc, 4.0, 1.0, 0.0, 1.0}, {0.0, 1.0, 3.0, 1.0, 0.0, 1.0}});
    auto charge = [](const vec3& x, double a) {
      double r2 = 0;
      for (int i = 0; i < 3; ++i) r2 += (x[i] - 3.0) * (x[i] - 3.0);
      return 0.03 + a * std::exp(-r2 / 3.0);
    };
    std::vector<farray<double, 1>> comps = {
        grid::field([&](const vec3& x) { return charge(x, 0.3); })};
    if (nspin == 2) comps.push_back(grid::field([&](const vec3& x) { return charge(x, 0.2); }));
    scf::destroy_scf_type(scf_state::rho);
    scf_state::rho = grid::density(comps);
    const species_model model{core_a, rc, 0, 1, 0, 1};
    auto set_core = [&] {
      const farray<cplx, 2> strf = structure_factors();
      auto& rhog = local_potential::rhog_core;
      rhog = farray<cplx, 1>(std::max(gvect::ngm, 1));
      for (int ig = 1; ig <= gvect::ngm; ++ig)
        rhog(ig) = model.core_g(qg_norm({0, 0, 0}, ig)) * strf(ig, 1);
      std::vector<cplx> aux(static_cast<std::size_t>(grid::nnr()));
      for (int ig = 1; ig <= gvect::ngm; ++ig) aux[gvect::nl(ig) - 1] = rhog(ig);
      invfft_x("Dense", std::span<cplx>(aux), grid::d());
      local_potential::rho_core = farray<double, 1>(grid::nnr());
      for (int r = 1; r <= grid::nnr(); ++r) local_potential::rho_core(r) = aux[r - 1].real();
    };
    auto force = [&] {
      set_core();
      farray<double, 2> f(3, 3);
      force_cc(f.view());
      return f;
    };
    const matrix fd = force_constants(force);
    set_core();
    nlcc_ph::drc = farray<cplx, 2>(std::max(gvect::ngm, 1), 2);
    set_drhoc(qpoint::xq, nlcc_ph::drc.view());
    setup_dmuxc();
    dynmatcc();
    // addnlcc with no density response: the core-core part of the xc second derivative.
    farray<cplx, 3> none(grid::nnr(), nspin, 9);
    addnlcc(0, none.view(), 9);
    expect_matrix_near(dynmat::dyn, fd, 1e-6, "dynmatcc + addnlcc");
    expect_hermitian(dynmat::dyn, 1e-10);
    for (int a = 1; a <= 3; ++a)
      for (int m = 1; m <= 9; ++m) EXPECT_LT(std::abs(dynmat::dyn(3 + a, m)), 1e-12);
    // dyn_rec got the addnlcc part, dens_resp came back empty, drc is the table at q again.
    EXPECT_GT(std::abs(dynmat::dyn_rec(1, 1)), 1e-4);
    for (int p = 1; p <= 9; ++p)
      for (int r = 1; r <= grid::nnr(); ++r) EXPECT_LT(std::abs(none(r, 1, p)), 1e-15);
  }
}

TEST_F(BareTerms, FormFactorsAtQAreTheClosedFormTransforms) {
  grid gr(6.0, skewed, 60.0, false, world);
  gvect::gshells(false);
  install({{{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}}, {1, 2}, 2});
  const std::vector<species_model> sp = {{0.5, 0.9, 3.0, 0.8, 1.2, 0.7},
                                         {0.0, 1.0, 1.0, 0.6, -0.8, 1.1}};
  install_species(sp);
  const int ngm = gvect::ngm;
  for (const vec3 xq : {vec3{0, 0, 0}, vec3{0.13, -0.21, 0.07}, vec3{1e-5, 0, 0}}) {
    SCOPED_TRACE("q " + std::to_string(xq[0]));
    farray<double, 1> v(std::max(ngm, 1)), vc(std::max(ngm, 1));
    farray<cplx, 2> drc(std::max(ngm, 1), 2);
    drc.fill(cplx(7.0, 7.0));
    set_drhoc(xq, drc.view());
    for (int nt = 1; nt <= 2; ++nt) {
      const auto& gr_nt = read_pseudo_mod::rgrid(nt);
      const auto& u = uspp_param::upf(nt);
      setlocq(xq, gr_nt.mesh, read_pseudo_mod::msh(nt), gr_nt.rab, gr_nt.r, u.vloc, u.z_valence,
              cell_base::tpiba2, ngm, gvect::g.view(), cell_base::omega, v.view());
      setlocq_coul(xq, u.z_valence, cell_base::tpiba2, ngm, gvect::g.view(), cell_base::omega,
                   vc.view());
      double dv = 0, dc = 0, dcoul = 0;
      for (int ig = 1; ig <= ngm; ++ig) {
        const double k = qg_norm(xq, ig);
        dv = std::max(dv, std::abs(v(ig) - sp[nt - 1].vloc_g(k)));
        dc = std::max(dc, std::abs(drc(ig, nt) - sp[nt - 1].core_g(k)));
        const double coul = k * k < 1e-8 * cell_base::tpiba2
                                ? 0.0
                                : -8 * pi * u.z_valence / (cell_base::omega * k * k);
        dcoul = std::max(dcoul, std::abs(vc(ig) - coul));
        // A species without core charge has a zero column.
        if (nt == 2) EXPECT_EQ(drc(ig, 2), cplx(0.0));
      }
      EXPECT_LT(dv, 1e-8);
      EXPECT_LT(dc, 1e-10);
      EXPECT_LT(dcoul, 1e-12);
    }
    // At q = 0 the potential at G is the ground-state potential of G's shell.
    if (xq[0] == 0) {
      farray<double, 1> shells(std::max(gvect::ngl, 1));
      const auto& gr_nt = read_pseudo_mod::rgrid(1);
      vloc_of_g(read_pseudo_mod::msh(1), gr_nt.rab, gr_nt.r, uspp_param::upf(1).vloc, 3.0,
                cell_base::tpiba2, gvect::ngl, gvect::gshell_sq, cell_base::omega, shells.view());
      setlocq(xq, gr_nt.mesh, read_pseudo_mod::msh(1), gr_nt.rab, gr_nt.r, uspp_param::upf(1).vloc,
              3.0, cell_base::tpiba2, ngm, gvect::g.view(), cell_base::omega, v.view());
      for (int ig = 1; ig <= ngm; ++ig) EXPECT_NEAR(v(ig), shells(gvect::igtongl(ig)), 1e-13);
    }
  }
  // Without core corrections nothing is touched.
  uspp_param::upf(1).core_correction = false;
  farray<cplx, 2> drc(std::max(ngm, 1), 2);
  drc.fill(cplx(7.0, 7.0));
  set_drhoc({0.1, 0, 0}, drc.view());
  farray<cplx, 1> field(grid::nnr());
  field.fill(cplx(3.0, 0.0));
  addcore(1, field.view());
  for (int ig = 1; ig <= ngm; ++ig) EXPECT_EQ(drc(ig, 1), cplx(7.0, 7.0));
  for (int r = 1; r <= grid::nnr(); ++r) EXPECT_EQ(field(r), cplx(3.0, 0.0));
}

// The lattice-periodic part f(r) = e^{-i q.r} sum_R e^{i q.R} u.d/dtau rho(r - tau - R) of the
// change of a short-ranged model charge moved by a pattern at q, summed in real space.
TEST_F(BareTerms, PatternFieldsAreRealSpaceLatticeSumsOfTheDisplacedModel) {
  grid gr(6.0, skewed, 80.0, false, world);
  const vec3 xq = {0.11, -0.17, 0.23};
  install({{{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}}, {1, 2}, 2}, xq);
  // Short-ranged species: Gaussian core of species 1, Gaussian local potentials (zp = 0), wide
  // enough that the cut-off loses nothing.
  const std::vector<species_model> sp = {{0.5, 1.2, 0.0, 1.0, 1.2, 1.25},
                                         {0.0, 1.0, 0.0, 1.0, -0.8, 1.3}};
  install_species(sp);
  structure_factors();
  const int ngm = gvect::ngm;
  nlcc_ph::drc = farray<cplx, 2>(std::max(ngm, 1), 2);
  set_drhoc(xq, nlcc_ph::drc.view());
  eqv::vlocq = farray<double, 2>(std::max(ngm, 1), 2);
  for (int nt = 1; nt <= 2; ++nt) {
    const auto& g = read_pseudo_mod::rgrid(nt);
    setlocq(xq, g.mesh, read_pseudo_mod::msh(nt), g.rab, g.r, uspp_param::upf(nt).vloc, 0.0,
            cell_base::tpiba2, ngm, gvect::g.view(), cell_base::omega, eqv::vlocq.column(nt));
  }
  // A pattern that moves both atoms, with complex components.
  modes::u.fill(cplx{});
  const cplx pat[6] = {{0.3, 0.1}, {-0.2, 0.4}, {0.5, 0.0}, {0.1, -0.3}, {0.0, 0.2}, {-0.4, 0.1}};
  for (int m = 1; m <= 6; ++m) modes::u(m, 2) = pat[m - 1];
  farray<cplx, 1> drhoc(grid::nnr()), dvloc(fft_base::dffts.nnr);
  addcore(2, drhoc.view());
  compute_dvloc(2, dvloc.view());
  // d/dtau of f(|r - tau|) = -f'(|x|) x/|x| with x = r - tau: for a Gaussian 2 x/w^2 f.
  auto lattice_sum = [&](const vec3& r, bool core) {
    cplx s = 0;
    for (int n1 = -4; n1 <= 4; ++n1)
      for (int n2 = -4; n2 <= 4; ++n2)
        for (int n3 = -4; n3 <= 4; ++n3) {
          vec3 R{};
          for (int i = 0; i < 3; ++i)
            R[i] = (n1 * cell_base::at(i + 1, 1) + n2 * cell_base::at(i + 1, 2) +
                    n3 * cell_base::at(i + 1, 3)) *
                   cell_base::alat;
          const cplx ph = std::polar(1.0, (xq[0] * R[0] + xq[1] * R[1] + xq[2] * R[2]) *
                                              cell_base::tpiba / cell_base::alat * cell_base::alat);
          for (int na = 1; na <= 2; ++na) {
            const auto& m = sp[na - 1];
            const double amp = core ? m.core_a : m.b, w = core ? m.core_rc : m.s;
            if (amp == 0) continue;
            vec3 x{};
            double x2 = 0;
            for (int i = 0; i < 3; ++i) {
              x[i] = r[i] - ions_base::tau(i + 1, na) * cell_base::alat - R[i];
              x2 += x[i] * x[i];
            }
            const double f = amp * std::exp(-x2 / (w * w));
            for (int i = 0; i < 3; ++i)
              s += ph * modes::u(3 * (na - 1) + i + 1, 2) * 2.0 * x[i] / (w * w) * f;
          }
        }
    const double qr = (xq[0] * r[0] + xq[1] * r[1] + xq[2] * r[2]) * cell_base::tpiba;
    return s * std::polar(1.0, -qr);
  };
  double dev_c = 0, dev_v = 0, size = 0;
  const int np = grid::npoints();
  for (int p = 1; p <= np; p += std::max(1, np / 40)) {
    const vec3 r = grid::position(p);
    const cplx c = lattice_sum(r, true), v = lattice_sum(r, false);
    dev_c = std::max(dev_c, std::abs(drhoc(p) - c));
    dev_v = std::max(dev_v, std::abs(dvloc(p) - v));
    size = std::max(size, std::abs(c));
  }
  EXPECT_LT(dev_c, 1e-7);
  EXPECT_LT(dev_v, 1e-7);
  EXPECT_GT(size, 1e-2);
}
