// The magnetic-response set-up module as units: the namelist defaults and a read of the group,
// the spline and polynomial routines against closed forms, the radial operators, the radial
// integrals against closed-form integrals of known partial waves, the angular-momentum matrices
// against their commutator and l(l+1), and the core contribution of a hydrogen-like core
// (alpha^2/3 <1/r> per electron, <1/r> = Z for a 1s).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "../support/fatal_capture.hpp"
#include "platform/file_units.hpp"
#include "platform/namelist.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/read_pseudo.hpp"
#include "runtime/io_files.hpp"
#include "structure/ions_base.hpp"
#include "xray/gipaw_module.hpp"
#include "xray/paw_gipaw.hpp"

namespace {

using namespace sorvane;
namespace gm = gipaw_module;
namespace pg = paw_gipaw;

const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// set_gipaw_defaults comes first because the settings are globals that survive from test to test.
// The later read changes only the names the file mentions, which the threshold at the end
// confirms.
TEST(GipawModule, NamelistDefaultsAndARead) {
  gm::set_gipaw_defaults();
  EXPECT_EQ(gm::job, "");
  EXPECT_EQ(std::string(trim_trailing(io_files::prefix)), "tarvel");
  EXPECT_EQ(gm::conv_threshold, 1e-14);
  EXPECT_EQ(gm::q_gipaw, 0.01);
  EXPECT_EQ(gm::iverbosity, 0);
  EXPECT_TRUE(gm::use_nmr_macroscopic_shape);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_DOUBLE_EQ(gm::nmr_macroscopic_shape(i, j), 2.0 / 3.0);
  EXPECT_TRUE(interpolation_tables::spline_ps);
  EXPECT_EQ(gm::isolve, 0);
  EXPECT_EQ(gm::q_efg(10), 1.0);
  EXPECT_EQ(gm::hfi_output_unit, "MHz");
  EXPECT_EQ(gm::hfi_isotope(20000), 0);
  EXPECT_EQ(gm::hfi_nuclear_g_factor(1), 1.0);
  EXPECT_TRUE(gm::radial_integral_splines);
  EXPECT_TRUE(gm::hfi_via_reconstruction_only);
  EXPECT_EQ(gm::hfi_extrapolation_npoints, 10000);
  EXPECT_EQ(gm::file_reconstruction.size(), 10u);

  // The temporary stream is destroyed at the semicolon, which flushes and closes the file before
  // unit 31 opens it.
  std::ofstream("gipaw.in") << "&inputgipaw\n  job = 'nmr', q_gipaw = 0.02, spline_ps = .false.,\n"
                               "  file_reconstruction(2) = 'O.recon', hfi_isotope(3) = 17\n/\n";
  file_units::open_spec spec;
  spec.file = "gipaw.in";
  spec.status = "old";
  ASSERT_EQ(file_units::open(31, spec), 0);
  const namelist::result r = namelist::read(31, gm::inputgipaw_group());
  file_units::close(31);
  EXPECT_EQ(r.iostat, 0) << r.message;
  EXPECT_EQ(gm::job, "nmr");
  EXPECT_EQ(gm::q_gipaw, 0.02);
  EXPECT_FALSE(interpolation_tables::spline_ps);
  // The group counts elements from 1 and the vector from 0, so file_reconstruction(2) lands in
  // [1]; hfi_isotope is itself indexed from 1.
  EXPECT_EQ(gm::file_reconstruction[1], "O.recon");
  EXPECT_EQ(gm::hfi_isotope(3), 17);
  EXPECT_EQ(gm::conv_threshold, 1e-14);  // untouched
}

std::vector<double> log_mesh(int n, double xmin, double dx) {
  std::vector<double> r(n);
  for (int i = 0; i < n; ++i) r[i] = std::exp(xmin + i * dx);
  return r;
}

TEST(GipawModule, SplinesAndPolynomials) {
  const std::vector<double> x = log_mesh(500, -4.0, 0.01);
  const double a = x.front(), b = x.back();
  std::vector<double> one(x.size(), 1.0), c(x.size()), s(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) c[i] = std::cos(x[i]), s[i] = std::sin(x[i]);
  // A spline reproduces a constant exactly, so only rounding is allowed. The plain integral covers
  // a to b, the mirrored one 0 to b, hence b - a against b.
  EXPECT_NEAR(gm::spline_integration(x, one), b - a, 1e-12);
  EXPECT_NEAR(gm::spline_integration_mirror(x, one), b, 1e-12);
  // The natural end (y'' = 0 where sin'' is not) costs of order h^3 at the last interval.
  EXPECT_NEAR(gm::spline_integration(x, s), std::cos(a) - std::cos(b), 1e-6);
  // The even extension of cos integrates from 0.
  EXPECT_NEAR(gm::spline_integration_mirror(x, c), std::sin(b), 1e-6);
  // cos is even, so the mirrored spline can reach 0, below the first knot at e^-4 = 0.018; 1.3
  // lies between knots and tests plain interpolation.
  EXPECT_NEAR(gm::spline_mirror_extrapolate(x, c, 0.0), 1.0, 1e-6);
  EXPECT_NEAR(gm::spline_mirror_extrapolate(x, c, 1.3), std::cos(1.3), 1e-6);

  // locate returns the 1-based interval j with x(j) <= value < x(j+1). The last knot still belongs
  // to the closing interval, 499 for 500 knots; 0 and 500 mark values below and above the mesh.
  EXPECT_EQ(gm::locate(x, x.front()), 1);
  EXPECT_EQ(gm::locate(x, x.back()), static_cast<long>(x.size()) - 1);
  EXPECT_EQ(gm::locate(x, 0.0), 0);
  EXPECT_EQ(gm::locate(x, b + 1), static_cast<long>(x.size()));

  // The last argument is the polynomial degree, one less than the number of points. The line
  // through (1, 2) and (2, 3) is 1 + x: 1 at 0 and 6 at 5.
  const std::vector<double> px{1, 2}, py{2, 3}, xe{0.0, 5.0};
  std::vector<double> ye(2);
  gm::radial_extrapolation(px, py, xe, ye, 1);
  EXPECT_NEAR(ye[0], 1.0, 1e-14);
  EXPECT_NEAR(ye[1], 6.0, 1e-14);
  // A cubic through four points is found again anywhere.
  auto cubic = [](double t) { return 0.5 - t + 2 * t * t - 0.25 * t * t * t; };
  const std::vector<double> qx{0.3, 0.7, 1.1, 2.0},
      qy{cubic(0.3), cubic(0.7), cubic(1.1), cubic(2.0)};
  const std::vector<double> te{0.0, -1.0, 3.0};
  std::vector<double> tv(3);
  gm::radial_extrapolation(qx, qy, te, tv, 3);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(tv[k], cubic(te[k]), 1e-11);

  // The inverse replaces the matrix. The determinant is 4*6 - 7*2 = 10, so the result is (6, -7;
  // -2, 4) / 10.
  farray<double, 2> m(2, 2);
  m(1, 1) = 4, m(1, 2) = 7, m(2, 1) = 2, m(2, 2) = 6;
  gm::invert(m.view(), 2);
  EXPECT_NEAR(m(1, 1), 0.6, 1e-14);
  EXPECT_NEAR(m(1, 2), -0.7, 1e-14);
  EXPECT_NEAR(m(2, 1), -0.2, 1e-14);
  EXPECT_NEAR(m(2, 2), 0.4, 1e-14);
  // Two equal rows leave a zero second pivot, 1 - 1*1 = 0, which dgetrf reports and invert turns
  // into a stop.
  farray<double, 2> sing(2, 2);
  sing = 1.0;
  const fatal_stop_info st = stop_of([&] { gm::invert(sing.view(), 2); });
  EXPECT_EQ(st.routine, "invert_in_hypefile");
  EXPECT_EQ(st.message, "dgetrf failed");

  const std::vector<double> short_y{1, 2};
  // The unary plus turns each captureless lambda into a plain function pointer; without it the two
  // list elements have different types and the loop cannot deduce one.
  for (auto call : {+[](const std::vector<double>&x, const std::vector<double>&y) {
                      gm::spline_integration(x, y);
                    },
                    +[](const std::vector<double>&x, const std::vector<double>&y) {
                      gm::spline_integration_mirror(x, y);
                    }}) {
    const fatal_stop_info f = stop_of([&] { call(x, short_y); });
    EXPECT_EQ(f.routine, "spline_interpolation");
    EXPECT_EQ(f.message, "sizes of arguments do not match");
  }
  const fatal_stop_info f = stop_of([&] { gm::spline_mirror_extrapolate(x, short_y, 0.1); });
  EXPECT_EQ(f.routine, "spline_mirror_extrapolate");
}

TEST(GipawModule, RadialOperators) {
  const std::vector<double> r = log_mesh(801, -5.0, 0.01);
  std::vector<double> f(r.size()), ke(r.size()), df(r.size());
  // For l = 1 the operator is 2 f/r^2 - f'', and the derivative is that of f/r. With f = r^2 e^-r
  // at r = 1 these give 3/e and 0.
  for (std::size_t i = 0; i < r.size(); ++i) f[i] = r[i] * r[i] * std::exp(-r[i]);
  gm::radial_kinetic_energy(1, r, f, ke);
  gm::radial_derivative(r, f, df);
  // The natural ends spoil f'' near both edges, so 100 points are left out at each; the bound also
  // keeps r[i + 1] inside the vector.
  for (std::size_t i = 100; i + 100 < r.size(); ++i) {
    const double x = r[i], h = r[i + 1] - r[i];
    EXPECT_NEAR(ke[i], 2.0 * std::exp(-x) - (2.0 - 4.0 * x + x * x) * std::exp(-x), 2 * h * h);
    EXPECT_NEAR(df[i], (1.0 - x) * std::exp(-x), 2 * h * h);
  }
}

// One species on a fine logarithmic mesh with partial waves (or core orbitals) given in closed
// form.
struct FineSpecies : testing::Test {
  radial_grids::radial_grid_type grid;
  // With the step 0.01 from -9, 2001 points span e^-9 = 1.2e-4 to e^11 = 6e4, far past the decay
  // of the waves used here.
  int m = 2001;
  void SetUp() override {
    radial_grids::allocate_radial_grid(grid, m);
    const double dx = 0.01, xmin = -9.0;
    for (int i = 1; i <= m; ++i) {
      grid.r(i) = std::exp(xmin + (i - 1) * dx);
      // rab is dr/di, the weight that turns an integral over r into a sum over mesh indices.
      grid.rab(i) = grid.r(i) * dx;
    }
    grid.mesh = m;
    read_pseudo_mod::rgrid.allocate(1);
    read_pseudo_mod::rgrid(1) = grid;
    ions_base::nsp = 1;
    // Species count, mesh and reconstruction records are globals. Old records are released before
    // new ones are made, so each test of this fixture starts with an empty recon(1).
    pg::release_recon_data();
    pg::create_recon_data(1);
  }
  void TearDown() override { pg::release_recon_data(); }
  void wave(pg::At_wfc& w, int l, double (*u)(double)) {
    w.label.l = l;
    w.npoints = m;
    w.psi.allocate(m);
    for (int i = 1; i <= m; ++i) w.psi(i) = u(grid.r(i));
  }
};

TEST_F(FineSpecies, RadialIntegralsOfKnownWaves) {
  pg::Paw_recon_type& rec = pg::recon(1);
  rec.paw_nchannels = 2;
  rec.paw_ae_waves.resize(2);
  rec.paw_ps_waves.resize(2);
  wave(rec.paw_ae_waves[0], 0, [](double r) { return r * std::exp(-r); });
  // The zero pseudo wave leaves the all-electron term alone in the first channel, since each
  // integral is the difference of all-electron and pseudo products.
  wave(rec.paw_ps_waves[0], 0, [](double) { return 0.0; });
  wave(rec.paw_ae_waves[1], 1, [](double r) { return r * r * std::exp(-r); });
  wave(rec.paw_ps_waves[1], 1, [](double r) { return r * r * std::exp(-2 * r); });
  // The arrays run over channel, channel and species. Zeroing them matters: pairs of different l
  // are not written, and the zero expected for (1, 2) is the one set here.
  for (auto* a : {&gm::radial_integral_diamagnetic, &gm::radial_integral_paramagnetic,
                  &gm::radial_integral_diamagnetic_so, &gm::radial_integral_paramagnetic_so,
                  &gm::radial_integral_rmc}) {
    a->allocate(2, 2, 1);
    *a = 0.0;
  }
  gm::gipaw_radial_integrals(1);
  // int r e^-2r = 1/4; int r^3 e^-2r - r^3 e^-4r = 3/8 - 3/128; int r e^-2r - r e^-4r = 1/4 - 1/16.
  // The mesh starts at r(1) = 1.2e-4: the part below it (r(1)^2/2 for the first) is missing.
  EXPECT_NEAR(gm::radial_integral_diamagnetic(1, 1, 1), 0.25, 1e-7);
  EXPECT_NEAR(gm::radial_integral_diamagnetic(2, 2, 1), 3.0 / 8 - 3.0 / 128, 1e-7);
  EXPECT_NEAR(gm::radial_integral_paramagnetic(2, 2, 1), 0.25 - 1.0 / 16, 1e-7);
  EXPECT_EQ(gm::radial_integral_diamagnetic(1, 2, 1), 0.0);  // different l: not computed
  EXPECT_EQ(gm::radial_integral_rmc(1, 1, 1), 0.0);          // no local potentials
}

TEST_F(FineSpecies, CoreContributionOfAHydrogenLikeCore) {
  pg::Paw_recon_type& rec = pg::recon(1);
  const double Z = 8.0;
  rec.paw_ncore = 1;
  rec.paw_core_orbitals.allocate(m, 1);
  rec.paw_core_l.allocate(1);
  rec.paw_core_l(1) = 0;
  // Normalised 1s orbital: 4 Z^3 int r^2 e^-2Zr dr = 1, and with the weight 1/r the integral is 4
  // Z^3 / (2Z)^2 = Z. Two electrons give 2 Z = 16.
  for (int i = 1; i <= m; ++i)
    rec.paw_core_orbitals(i, 1) = 2 * std::pow(Z, 1.5) * grid.r(i) * std::exp(-Z * grid.r(i));
  // Below r(1) the mesh misses 2 Z^3 r(1)^2 of <1/r> = Z: 2e-6 of it.
  const double want = 2 * Z * gm::core_constant * 1e-6;
  EXPECT_NEAR(gm::core_contribution(1), want, 1e-5 * want);
  // core_constant already carries the factor 1e6, which is why the expected value is scaled back
  // by 1e-6.
  EXPECT_NEAR(gm::core_constant, gm::alpha * gm::alpha / 3 * 1e6, 1e-5);
}

TEST(GipawModule, AngularMomentumMatrices) {
  gm::angular_momentum_matrices();
  const farray<double, 2>* M[3] = {&gm::lx, &gm::ly, &gm::lz};
  const int l_of[9] = {0, 1, 1, 1, 2, 2, 2, 2, 2};
  for (int a = 1; a <= 9; ++a)
    for (int b = 1; b <= 9; ++b) {
      double l2 = 0.0, comm = 0.0;
      for (int i = 0; i < 3; ++i) {
        // L = -i M is Hermitian with real M, so each M must be antisymmetric.
        EXPECT_NEAR((*M[i])(a, b), -(*M[i])(b, a), 1e-7);
        for (int c = 1; c <= 9; ++c) l2 -= (*M[i])(a, c) * (*M[i])(c, b);
      }
      for (int c = 1; c <= 9; ++c)
        comm += gm::lx(a, c) * gm::ly(c, b) - gm::ly(a, c) * gm::lx(c, b);
      // L = -i (r x grad): L^2 = -(Mx^2 + My^2 + Mz^2), [Mx, My] = -Mz.
      EXPECT_NEAR(l2, a == b ? l_of[a - 1] * (l_of[a - 1] + 1) : 0.0, 1e-6) << a << " " << b;
      EXPECT_NEAR(comm, -gm::lz(a, b), 1e-6) << a << " " << b;
    }
}

}  // namespace
