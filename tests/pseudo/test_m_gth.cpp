// Analytic GTH pseudopotentials: the parameter file, the starting charge, and the reciprocal-
// space local potential and projectors against Bessel transforms of the real-space forms, finite
// differences, and the tabulated unified-format twin of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "numeric/radial_integration.hpp"
#include "old_formats_test_util.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/read_upf_v2.hpp"
#include "structure/cell_base.hpp"
#include "upf_test_file.hpp"

using namespace sorvane;
using namespace sorvane::m_gth;
using old_formats::expect_stop;
using old_formats::fatal;
using old_formats::read_with;
using old_formats::stop_of;
using old_formats::write_text;
using pseudo_types::pseudo_upf;

namespace {

constexpr double pi = std::numbers::pi;

// Every projector kind the form factors exist for: three s, three p, two d and one f, with
// off-diagonal coefficients, four local coefficients, and the f channel taken as local.
const char* all_channels_gth =
    "Synthetic GTH parameters with every projector kind\n"
    "30.0 12.0 000000           zatom, zion, date\n"
    "10 11 3 3 2001 0.0         format, pspxc, lmax, lloc, mmax, r2well\n"
    "0.5 4 -2.1 0.35 0.12 -0.02 rloc, nloc, c1..c4\n"
    "4                          channels\n"
    "0.40 3 2.5 -0.6 0.2        r_s, n_s, h11 h12 h13\n"
    "-1.1 0.3                   h22 h23\n"
    "0.7                        h33\n"
    "0.45 3 1.2 0.25 -0.1       r_p, n_p, h11 h12 h13\n"
    "0.8 0.05                   h22 h23\n"
    "-0.4                       h33\n"
    "0.01 0.002 0.003           k11 k12 k13\n"
    "0.004 0.005                k22 k23\n"
    "0.006                      k33\n"
    "0.52 2 -0.9 0.15           r_d, n_d, h11 h12\n"
    "0.6                        h22\n"
    "0.001 0.002                k11 k12\n"
    "0.003                      k22\n"
    "0.61 1 0.33                r_f, n_f, h11\n"
    "0.0001                     k11\n";

// SORVANE_TEST_DATA is a macro that has to expand to a string literal, since it is converted to
// std::string before the file name is appended.
std::string si_gth() { return std::string(SORVANE_TEST_DATA) + "/Si.gth"; }

// Fixture for tests that share two pieces of global state: the parameter table gth_p, to which
// each reading appends, and the cell constants in cell_base. The table is emptied both before and
// after a test, so gth_p[0] is the entry of the test's own first reading. The volume omega and the
// length unit behind tpiba are set independently; the formulas under test use them just as scale
// factors.
struct Gth : old_formats::reader_test {
  void SetUp() override {
    old_formats::reader_test::SetUp();
    deallocate_gth();
    cell_base::omega = 270.0;
    cell_base::tpiba = 2.0 * pi / 10.2;
    // Kept equal to the square of tpiba, because the tests convert wave vectors with one and
    // squared wave vectors with the other.
    cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  }
  void TearDown() override {
    deallocate_gth();
    old_formats::reader_test::TearDown();
  }
  // Reads a file as species number nt and returns the filled record. The analytic parameters do
  // not travel in the return value alone: readgth also leaves them in gth_p, where vloc_gth,
  // mk_ffnl_gth and their derivatives look them up by nt. A test may therefore drop the result and
  // still evaluate the potential.
  pseudo_upf read(const std::string& file, int nt = 1) {
    pseudo_upf upf;
    pseudo_types::nullify_pseudo_upf(upf);
    read_with(file, [&](int u) { readgth(u, nt, upf); });
    return upf;
  }
};

// The normalized real-space projector p_i^l(r) of the analytic form.
double projector_r(int l, int i, double rl, double r) {
  // The exponent a = l + 2i - 1/2 makes the integral of r^2 p^2 equal to one: the Gaussian
  // integral yields rl^(2a) Gamma(a) / 2, which the prefactor cancels. For l = 0, i = 1 it is 3/2.
  const double a = l + (4.0 * i - 1.0) / 2.0;
  return std::sqrt(2.0) * std::pow(r, l + 2 * (i - 1)) * std::exp(-r * r / (2.0 * rl * rl)) /
         (std::pow(rl, a) * std::sqrt(std::tgamma(a)));
}

// The local potential in Hartree with its long range -zion erf(r)/r taken out (added back in
// reciprocal space), and the transform of that short-range part.
double vloc_transform_hartree(const gth_parameters& p, double zion, double q) {
  // Distances inside the Gaussian are measured in units of the local radius, so c[k] multiplies
  // (r/rl)^(2k).
  const double rl = p.r_local;
  const auto& c = p.local_coef;
  // Both error functions tend to one at large r, so their difference dies off quickly and the
  // integral can be cut at a finite radius. At the origin the quotient is 0/0 and is replaced by
  // its limit, using erf(x)/x -> 2/sqrt(pi).
  auto vshort = [&](double r) {
    const double x2 = (r / rl) * (r / rl);
    const double coulomb = r < 1e-12
                               ? zion * (2.0 / std::sqrt(pi)) * (1.0 - 1.0 / (std::sqrt(2.0) * rl))
                               : zion * (std::erf(r) - std::erf(r / (std::sqrt(2.0) * rl))) / r;
    return coulomb +
           std::exp(-0.5 * x2) * (c[0] + c[1] * x2 + c[2] * x2 * x2 + c[3] * x2 * x2 * x2);
  };
  // The limit sin(x)/x -> 1 is needed for q = 0 as well as for the first point r = 0.
  auto j0 = [](double x) { return x < 1e-8 ? 1.0 : std::sin(x) / x; };
  const double s = old_formats::simpson_uniform(
      [&](double r) { return r * r * vshort(r) * j0(q * r); }, 0.0, 16.0, 8000);
  // The transform of -zion erf(r)/r; at q = 0 the divergent -zion/q^2 is dropped and its finite
  // rest is zion/4.
  const double lr = q < 1e-12 ? zion / 4.0 : -zion * std::exp(-q * q / 4.0) / (q * q);
  // The factor 4 pi comes from the angular integral. The result is in Hartree and not yet divided
  // by the cell volume; callers apply 2/omega to compare with vloc_gth.
  return 4.0 * pi * (s + lr);
}

}  // namespace

// Reads the silicon file as species 2 although it is the first file read, which separates the
// species number from the position in gth_p.
TEST_F(Gth, SiliconFileFillsTheRecordAndTheTable) {
  pseudo_upf upf = read(si_gth(), 2);
  EXPECT_EQ(upf.element, "Si");
  EXPECT_EQ(upf.z_valence, 4.0);
  // Names are blank-padded to a fixed width, here 25 characters, so the comparison includes the
  // trailing blanks.
  EXPECT_EQ(upf.functional, std::string("PZ") + std::string(23, ' '));
  EXPECT_EQ(upf.pseudo_type.substr(0, 3), "NC ");
  EXPECT_TRUE(upf.analytic_gth);
  EXPECT_FALSE(upf.is_ultrasoft || upf.core_correction || upf.has_so || upf.is_paw);
  EXPECT_EQ(upf.number_of_wfc, 0);
  // An analytic record carries no tabulated potential, projectors or wavefunctions; code that
  // meets analytic_gth set must not index these arrays.
  EXPECT_FALSE(upf.vloc.allocated() || upf.beta.allocated() || upf.chi.allocated());
  EXPECT_EQ(upf.l_max, 1);
  EXPECT_EQ(upf.l_local, 0);
  // (ln 1400 + 7) / 0.0125 + 1 truncated to 1140, made odd.
  ASSERT_EQ(upf.mesh_size, 1141);
  EXPECT_EQ(upf.xmin, -7.0);
  EXPECT_EQ(upf.dx, 0.0125);
  EXPECT_EQ(upf.zmesh, 14.0);
  // First, inner and last mesh point. The last one is exp(-7 + 1140 * 0.0125) / 14, about 100.6
  // bohr.
  for (int i : {1, 600, 1141}) {
    EXPECT_DOUBLE_EQ(upf.r(i), std::exp(-7.0 + (i - 1) * 0.0125) / 14.0);
    EXPECT_DOUBLE_EQ(upf.rab(i), upf.r(i) * 0.0125);
  }

  ASSERT_EQ(upf.number_of_proj, 3);
  const int lll[3] = {0, 0, 1};
  const char* labels[3] = {"1S", "2S", "1P"};
  const double h[3] = {3.2081318, 2.5888808, 2.6562230};
  // Halving a double is exact in binary, so h/2 can be compared with EXPECT_EQ. The two s
  // projectors have no coupling here, which leaves the matrix diagonal.
  for (int b = 1; b <= 3; ++b) {
    EXPECT_EQ(upf.lll(b), lll[b - 1]);
    EXPECT_EQ(upf.beta_label(b), labels[b - 1]);
    for (int b2 = 1; b2 <= 3; ++b2) EXPECT_EQ(upf.dij(b, b2), b == b2 ? h[b - 1] / 2 : 0.0);
  }

  ASSERT_EQ(gth_p.size(), 1u);
  const gth_parameters& p = gth_p[0];
  // The entry sits at index 0 but carries itype 2, the number given to readgth; lookups have to
  // match on itype.
  EXPECT_EQ(p.itype, 2);
  EXPECT_EQ(p.lmax, 1);
  EXPECT_EQ(p.lloc, 0);
  EXPECT_EQ(p.r_local, 0.44);
  EXPECT_EQ(p.local_coef[0], -6.9136286);
  EXPECT_EQ(p.local_coef[1], 0.0);
  // r_proj is indexed by l from 0, whereas lll and proj_index are indexed by projector from 1.
  EXPECT_EQ(p.r_proj(0), 0.4243338);
  EXPECT_EQ(p.r_proj(1), 0.4853587);
  EXPECT_EQ(p.proj_index(1), 1);
  // proj_index restarts at 1 for each l: the third projector is the first of the p channel.
  EXPECT_EQ(p.proj_index(2), 2);
  EXPECT_EQ(p.proj_index(3), 1);
}

// The stored charge already contains the factor 4 pi r^2, so its plain radial integral is the
// number of valence electrons.
TEST_F(Gth, SiliconStartingChargeIsAGaussianOfFourElectrons) {
  pseudo_upf upf = read(si_gth());
  // Ten core electrons and four valence electrons: width 1.1 bohr.
  const double rc = 1.1;
  for (int i : {300, 900}) {
    const double r = upf.r(i);
    EXPECT_NEAR(upf.rho_atom(i),
                4.0 * 4.0 * pi * r * r * std::exp(-r * r / (2 * rc * rc)) /
                    std::pow(2.0 * pi * rc * rc, 1.5),
                1e-14);
  }
  double q = 0.0;
  // The integral over the logarithmic mesh takes rab as the weight dr/di; the result comes back
  // through q.
  simpson(upf.mesh_size, upf.rho_atom.view(), upf.rab.view(), q);
  EXPECT_NEAR(q, 4.0, 1e-9);
}

// Covers the ordering of projectors (by l, then by index within l), the expansion of the
// triangular h blocks and the reading past the k blocks that follow h for l > 0.
TEST_F(Gth, AllChannelsFileReadsEveryBlockAndHalvesTheCoefficients) {
  write_text("all.gth", all_channels_gth);
  pseudo_upf upf = read("all.gth");
  // lloc = lmax = 3: the f block is read, l_max counts the non-local channels only.
  EXPECT_EQ(upf.l_max, 2);
  EXPECT_EQ(upf.l_local, 3);
  // The symbol is derived from the nuclear charge 30; the title line of the file names no element.
  EXPECT_EQ(upf.element, "Zn");
  EXPECT_EQ(upf.functional.substr(0, 4), "PBE ");
  // Three s, three p, two d and one f projector: 3 + 3 + 2 + 1 = 9. The f projector is counted
  // although l_max stops at 2.
  ASSERT_EQ(upf.number_of_proj, 9);
  const int lll[9] = {0, 0, 0, 1, 1, 1, 2, 2, 3};
  const int idx[9] = {1, 2, 3, 1, 2, 3, 1, 2, 1};
  const char* labels[9] = {"1S", "2S", "3S", "1P", "2P", "3P", "1D", "2D", "1F"};
  for (int b = 1; b <= 9; ++b) {
    EXPECT_EQ(upf.lll(b), lll[b - 1]);
    EXPECT_EQ(gth_p[0].proj_index(b), idx[b - 1]);
    EXPECT_EQ(upf.beta_label(b), labels[b - 1]);
  }
  // Upper triangles of h, mirrored; nothing couples different l.
  const double hs[3][3] = {{2.5, -0.6, 0.2}, {-0.6, -1.1, 0.3}, {0.2, 0.3, 0.7}};
  // In dij the p block starts at row and column 4, hence the offset 3 + i below; the d block
  // occupies 7 and 8, and the f projector is 9.
  const double hp[3][3] = {{1.2, 0.25, -0.1}, {0.25, 0.8, 0.05}, {-0.1, 0.05, -0.4}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ(upf.dij(i, j), hs[i - 1][j - 1] / 2);
      EXPECT_EQ(upf.dij(3 + i, 3 + j), hp[i - 1][j - 1] / 2);
      EXPECT_EQ(upf.dij(i, 3 + j), 0.0);
    }
  EXPECT_EQ(upf.dij(7, 8), 0.15 / 2);
  EXPECT_EQ(upf.dij(8, 8), 0.6 / 2);
  EXPECT_EQ(upf.dij(9, 9), 0.33 / 2);
  EXPECT_EQ(gth_p[0].local_coef[3], -0.02);
  EXPECT_EQ(gth_p[0].r_proj(3), 0.61);
  // 18 core electrons and 12 valence electrons: the twelfth width of its row.
  const double rc = 0.65, r = upf.r(700);
  // With zatom 30 the mesh point 700 lies at exp(-7 + 699 * 0.0125) / 30, about 0.19 bohr, well
  // inside the Gaussian where the charge is not negligible.
  EXPECT_NEAR(upf.rho_atom(700),
              12.0 * 4.0 * pi * r * r * std::exp(-r * r / (2 * rc * rc)) /
                  std::pow(2.0 * pi * rc * rc, 1.5),
              1e-12);
}

// Compares the closed form in reciprocal space with a numerical transform that shares no formula
// with it beyond the real-space definition. All four local coefficients are nonzero, so each
// polynomial term contributes.
TEST_F(Gth, LocalPotentialIsTheTransformOfTheRealSpaceForm) {
  write_text("all.gth", all_channels_gth);
  read("all.gth", 3);
  const gth_parameters& p = gth_p[0];
  const double zion = 12.0, omega = cell_base::omega, tpiba2 = cell_base::tpiba2;
  const std::vector<double> g2 = {0.0, 0.05, 0.7, 2.3, 6.0, 15.0, 40.0};  // bohr^-2
  farray<double, 1> gl(static_cast<long>(g2.size())), v(gl.size());
  // vloc_gth expects squared vectors in units of tpiba2 and multiplies them back, so the bohr^-2
  // values are divided first. The leading 0.0 exercises the G = 0 term, where the divergent part
  // is left out.
  for (std::size_t k = 0; k < g2.size(); ++k) gl(k + 1) = g2[k] / tpiba2;
  vloc_gth(3, zion, tpiba2, static_cast<int>(g2.size()), gl.view(), omega, v.view());
  for (std::size_t k = 0; k < g2.size(); ++k) {
    // The factor 2 turns Hartree into Rydberg. Multiplying both sides by omega in the check keeps
    // the tolerance independent of the cell volume.
    const double ref = 2.0 / omega * vloc_transform_hartree(p, zion, std::sqrt(g2[k]));
    EXPECT_NEAR(v(k + 1) * omega, ref * omega, 1e-8) << "G^2 = " << g2[k];
  }
}

// A second check of vloc_gth, this time through the tabulated potential of the unified format.
// With tpiba2 and omega passed as 1, the argument is q^2 itself and the result is the bare
// transform.
TEST_F(Gth, SiliconLocalPotentialIsTheTransformOfItsTabulatedTwin) {
  read(si_gth());
  // The same parameters tabulated on the mesh of a unified-format file.
  upf_test::write_file("Si.upf", upf_test::make_upf(upf_test::silicon()));
  pseudo_upf twin;
  pseudo_types::nullify_pseudo_upf(twin);
  read_with("Si.upf", [&](int u) { read_upf_v2_module::read_upf_v2(u, twin); });
  const double zion = 4.0, omega = 1.0;
  const int mesh = twin.mesh_size;
  for (double q : {0.0, 0.3, 1.0, 2.5, 5.0, 9.0}) {
    // Short-range part vloc + 2 zion erf(r)/r transformed on the mesh, the rest analytically.
    std::vector<double> f(mesh), rab(mesh);
    for (int i = 1; i <= mesh; ++i) {
      const double r = twin.r(i);
      const double j0 = q * r < 1e-8 ? 1.0 : std::sin(q * r) / (q * r);
      // The table is in Rydberg, so the tail added back is 2 zion erf(r)/r. The division by r
      // requires a mesh without a point at the origin.
      f[i - 1] = r * r * (twin.vloc(i) + 2.0 * zion * std::erf(r) / r) * j0;
      rab[i - 1] = twin.rab(i);
    }
    // Adds the analytic transform of the removed tail. At q = 0 its finite rest is 4 pi * 2 * 4 /
    // 4 = 8 pi for zion = 4.
    double ref = 4.0 * pi * old_formats::simpson_mesh(f, rab);
    ref +=
        q == 0.0 ? 4.0 * pi * 2.0 * zion / 4.0 : -8.0 * pi * zion * std::exp(-q * q / 4) / (q * q);
    farray<double, 1> gl(1), v(1);
    gl(1) = q * q;
    vloc_gth(1, zion, 1.0, 1, gl.view(), omega, v.view());
    EXPECT_NEAR(v(1), ref, 1e-8) << "q = " << q;
  }
}

// dvloc_gth differentiates with respect to G^2, not G, so the central difference is taken in the
// squared argument.
TEST_F(Gth, LocalPotentialDerivativeIsItsFiniteDifference) {
  write_text("all.gth", all_channels_gth);
  read("all.gth");
  const double zion = 12.0, omega = cell_base::omega;
  for (double g2 : {0.02, 0.4, 1.7, 5.0, 12.0}) {
    // The step scales with g2, which keeps g2 - h positive and the relative accuracy even from
    // 0.02 to 12.
    const double h = 1e-5 * g2;
    farray<double, 1> gl(3), v(3), dv(3);
    gl(1) = g2 - h;
    gl(2) = g2 + h;
    // The first two points serve the difference quotient and the third is its centre, so just
    // dv(3) is compared.
    gl(3) = g2;
    vloc_gth(1, zion, 1.0, 3, gl.view(), omega, v.view());
    dvloc_gth(1, zion, 1.0, 3, gl.view(), omega, dv.view());
    const double fd = (v(2) - v(1)) / (2 * h);
    EXPECT_NEAR(dv(3), fd, 1e-7 * std::abs(fd) + 1e-10) << "G^2 = " << g2;
  }
  farray<double, 1> gl(1), dv(1);
  dvloc_gth(1, zion, 1.0, 1, gl.view(), omega, dv.view());
  EXPECT_EQ(dv(1), 0.0);
}

// Checks each closed-form projector against the Bessel transform of projector_r. Here q is in
// bohr^-1 without any tpiba scaling.
TEST_F(Gth, FormFactorsAreTheTransformsOfTheAnalyticProjectors) {
  write_text("all.gth", all_channels_gth);
  read("all.gth");
  const gth_parameters& p = gth_p[0];
  const double omega = cell_base::omega;
  const std::vector<double> qs = {0.0, 0.4, 1.3, 2.9, 5.5};
  farray<double, 1> q(static_cast<long>(qs.size())), vq(q.size());
  for (std::size_t k = 0; k < qs.size(); ++k) q(k + 1) = qs[k];
  for (int b = 1; b <= 9; ++b) {
    const int l = p.lll(b), i = p.proj_index(b);
    const double rl = p.r_proj(l);
    mk_ffnl_gth(1, b, static_cast<int>(qs.size()), q.view(), vq.view());
    for (std::size_t k = 0; k < qs.size(); ++k) {
      // Twice the transform: the Rydberg projector that goes with D = h/2.
      const double ref =
          2.0 * 4.0 * pi / std::sqrt(omega) *
          old_formats::simpson_uniform(
              [&](double r) {
                // The spherical Bessel function vanishes at q = 0 for l > 0, so those references
                // are zero; the 1 in the tolerance keeps the comparison meaningful there. At the
                // cut of 14 rl the Gaussian has fallen to exp(-98).
                return r * r * projector_r(l, i, rl, r) * std::sph_bessel(l, qs[k] * r);
              },
              0.0, 14.0 * rl, 4000);
      EXPECT_NEAR(vq(k + 1), ref, 1e-10 * (1.0 + std::abs(ref))) << "l " << l << " i " << i;
    }
  }
}

// Relates the analytic convention to the tabulated one: the form factor is doubled and the
// coefficient is a quarter, which leaves p D p unchanged. For the first s projector, D is
// 3.2081318 / 2 = 1.6040659 here and 6.4162636 in the twin.
TEST_F(Gth, SiliconFormFactorsMatchTheTabulatedTwin) {
  // Just the coefficient matrix is kept from the record. The entry that readgth put into gth_p
  // outlives the temporary and feeds mk_ffnl_gth below.
  const auto gth_dij = read(si_gth()).dij;
  upf_test::write_file("Si.upf", upf_test::make_upf(upf_test::silicon()));
  pseudo_upf twin;
  pseudo_types::nullify_pseudo_upf(twin);
  read_with("Si.upf", [&](int u) { read_upf_v2_module::read_upf_v2(u, twin); });
  ASSERT_EQ(twin.number_of_proj, 3);
  const double omega = cell_base::omega;
  for (int b = 1; b <= 3; ++b) {
    const int l = twin.lll(b);
    for (double qq : {0.2, 1.5, 4.0}) {
      std::vector<double> f(twin.mesh_size), rab(twin.mesh_size);
      for (int i = 1; i <= twin.mesh_size; ++i) {
        // The tabulated beta already includes one factor r, so a single further r completes the
        // r^2 of the volume element.
        f[i - 1] = twin.r(i) * twin.beta(i, b) * std::sph_bessel(l, qq * twin.r(i));
        rab[i - 1] = twin.rab(i);
      }
      const double ft = 4.0 * pi / std::sqrt(omega) * old_formats::simpson_mesh(f, rab);
      farray<double, 1> q(1), vq(1);
      q(1) = qq;
      mk_ffnl_gth(1, b, 1, q.view(), vq.view());
      // The twin cuts each projector at six of its radii: agreement to a few parts in 10^6.
      EXPECT_NEAR(vq(1), 2.0 * ft, 1e-5 * (std::abs(vq(1)) + 0.01));
    }
  }
  // With twice the projector the same energy p D p needs a four times smaller D.
  for (int b = 1; b <= 3; ++b)
    for (int b2 = 1; b2 <= 3; ++b2) EXPECT_NEAR(4.0 * gth_dij(b, b2), twin.dij(b, b2), 1e-12);
}

// The two routines take different arguments: mk_ffnl_gth wants q in bohr^-1, mk_dffnl_gth wants
// q^2 in units of tpiba^2. The derivative returned is nevertheless with respect to q in bohr^-1.
TEST_F(Gth, FormFactorDerivativesAreTheirFiniteDifferences) {
  write_text("all.gth", all_channels_gth);
  read("all.gth");
  const double tpiba = cell_base::tpiba;
  for (int b = 1; b <= 9; ++b) {
    for (double qq : {0.3, 1.1, 2.6, 4.8}) {
      const double h = 1e-5;
      farray<double, 1> q(2), vq(2), q2(1), dvq(1);
      q(1) = qq - h;
      q(2) = qq + h;
      mk_ffnl_gth(1, b, 2, q.view(), vq.view());
      // Converts the centre of the difference to the squared, scaled argument; passing qq itself
      // would evaluate a different point.
      q2(1) = (qq / tpiba) * (qq / tpiba);
      mk_dffnl_gth(1, b, 1, q2.view(), dvq.view());
      const double fd = (vq(2) - vq(1)) / (2 * h);
      EXPECT_NEAR(dvq(1), fd, 1e-7 * (std::abs(fd) + 1.0)) << "projector " << b << " q " << qq;
    }
  }
}

// Two readings under the same species number leave two entries, and lookups settle on the first.
// An empty table ends in a stop whose code is the species number asked for.
TEST_F(Gth, TableGrowsPerReadingAndLookupsTakeTheFirstEntry) {
  write_text("all.gth", all_channels_gth);
  read(si_gth(), 1);
  // The two files name different functionals, PZ and PBE, so the functional is reset between the
  // readings.
  old_formats::reset_functional();
  read("all.gth", 1);
  ASSERT_EQ(gth_p.size(), 2u);
  farray<double, 1> gl(1), v(1);
  gl(1) = 0.0;
  vloc_gth(1, 4.0, 1.0, 1, gl.view(), 1.0, v.view());
  const double rl = 0.44;
  // The G = 0 value for silicon, about -8.82, with omega = 1. The second entry, with its radius
  // 0.5 and four coefficients, would give about 7.25, so the check tells the two apart.
  EXPECT_NEAR(v(1),
              2.0 * (2 * pi * 4.0 * rl * rl + std::pow(2 * pi, 1.5) * rl * rl * rl * -6.9136286),
              1e-12);
  deallocate_gth();
  EXPECT_TRUE(gth_p.empty());
  expect_stop([&] { vloc_gth(1, 4.0, 1.0, 1, gl.view(), 1.0, v.view()); }, "vloc_gth",
              "cannot map itype in some gth param. set", 1);
  expect_stop([&] { dvloc_gth(7, 4.0, 1.0, 1, gl.view(), 1.0, v.view()); }, "dvloc_gth",
              "cannot map itype in some gtp param. set", 7);
  expect_stop([&] { mk_ffnl_gth(2, 1, 1, gl.view(), v.view()); }, "mk_ffnl_gth",
              "cannot map itype in some gtp param. set", 2);
}

// Builds a table entry by hand to reach combinations outside the closed forms: a third d projector
// and an l of 4. The fields filled are those the form factors look up before they stop.
TEST_F(Gth, FormFactorsRefuseProjectorsTheyDoNotExistFor) {
  gth_parameters p;
  p.itype = 5;
  p.lmax = 4;
  p.lll.allocate(2);
  p.proj_index.allocate(2);
  // Bounds 0 to 4, since the radius is addressed by l and the second projector has l = 4.
  p.r_proj.allocate(fbounds(0, 4));
  p.r_proj.fill(0.5);
  p.lll(1) = 2;
  p.proj_index(1) = 3;
  p.lll(2) = 4;
  p.proj_index(2) = 1;
  gth_p.push_back(p);
  farray<double, 1> q(1), vq(1);
  q(1) = 1.0;
  // The stop code is the index of the projector within its channel, 3; for the unknown channel
  // further down it is l itself, 4.
  expect_stop([&] { mk_ffnl_gth(5, 1, 1, q.view(), vq.view()); }, "mk_ffnl_gth",
              "projector exceeds max. n. of projectors", 3);
  expect_stop([&] { mk_dffnl_gth(5, 1, 1, q.view(), vq.view()); }, "mk_dffnl_gth",
              "projector exceeds max. n. of projectors", 3);
  expect_stop([&] { mk_ffnl_gth(5, 2, 1, q.view(), vq.view()); }, "mk_ffnl_gth", "wrong l:", 4);
}

TEST_F(Gth, BadFilesStopWithTheirMessages) {
  struct bad {
    const char* text;
    const char* message;
    int code;
  };
  const std::string head = "title\n14.0 4.0 0\n";
  const std::string tail_si = "0.44 1 -6.9\n1\n0.42 1 3.2\n";
  const std::vector<bad> cases = {
      {"", "pseudo file is empty or wrong", 3},
      {"title\nSi four 0\n", "pseudo file is empty or wrong", 3},
      {"title\n14.0 0.0 0\n", "Wrong zp ", 3},
      {"title\n14.0 101.0 0\n", "Wrong zp ", 3},
      {"title\n14.0 4.0 0\n10 1 5 0 2001 0.0\n", "strange lmax", 4},
      {"title\n14.0 4.0 0\n10 3 0 0 2001 0.0\n", "pspxc cod. cannot be understood", 3},
  };
  // Each text breaks the reading at a different point: no lines, a word in place of a number, a
  // valence charge of 0 or 101, lmax 5, and a functional code that is not recognised. The reset
  // keeps a stopped reading from affecting the next one.
  for (const auto& c : cases) {
    write_text("bad.gth", c.text);
    expect_stop([&] { read("bad.gth", 3); }, "readgth", c.message, c.code);
    old_formats::reset_functional();
  }
}

// The reader's limits differ from those of the form factors. Three projectors in a d channel are
// accepted on reading and refused on evaluation, while a fourth projector or a fifth local
// coefficient is refused by the reader.
TEST_F(Gth, BlocksOfMoreThanThreeProjectorsAreRefused) {
  const std::string start = "title\n30.0 12.0 0\n10 1 2 0 2001 0.0\n0.5 1 -2.0\n3\n";
  // Three d projectors are read; the third has no form factor, which stops its first use.
  const std::string three_d =
      start + "0.4 1 1.0\n0.45 1 1.0\n0.0\n0.5 3 1 0 0\n1 0\n1\n0 0 0\n0 0\n0\n";
  write_text("d3.gth", three_d);
  const pseudo_upf upf = read("d3.gth");
  // One s, one p and three d projectors; number 5 is therefore the third of the d channel, whose
  // index 3 becomes the stop code.
  ASSERT_EQ(upf.number_of_proj, 5);
  EXPECT_EQ(upf.lll(5), 2);
  farray<double, 1> q(1), vq(1);
  q(1) = 1.0;
  expect_stop([&] { mk_ffnl_gth(1, 5, 1, q.view(), vq.view()); }, "mk_ffnl_gth",
              "projector exceeds max. n. of projectors", 3);

  old_formats::reset_functional();
  write_text("s4.gth", "title\n30.0 12.0 0\n10 1 0 0 2001 0.0\n0.5 1 -2.0\n1\n0.4 4 1 1 1 1\n");
  fatal s = stop_of([&] { read("s4.gth"); });
  EXPECT_EQ(s.routine, "readgth");
  EXPECT_NE(s.message.find("4 projectors for l = 0"), std::string::npos) << s.message;
  EXPECT_NE(s.message.find("s4.gth"), std::string::npos) << s.message;

  old_formats::reset_functional();
  write_text("c5.gth", "title\n30.0 12.0 0\n10 1 0 0 2001 0.0\n0.5 5 1 2 3 4 5\n");
  s = stop_of([&] { read("c5.gth"); });
  EXPECT_EQ(s.routine, "readgth");
  EXPECT_NE(s.message.find("local coefficients"), std::string::npos) << s.message;
}

// A count of -1 still leaves the radius before it valid, but the numbers after it on the line are
// ignored and the coefficients stay zero.
TEST_F(Gth, NegativeLocalCountReadsNoCoefficients) {
  write_text("n.gth", "title\n6.0 4.0 0\n10 1 0 0 2001 0.0\n0.35 -1 -8.5 1.2\n1\n0.30 1 9.5\n");
  const pseudo_upf upf = read("n.gth");
  EXPECT_EQ(upf.number_of_proj, 1);
  EXPECT_EQ(gth_p[0].r_local, 0.35);
  for (double c : gth_p[0].local_coef) EXPECT_EQ(c, 0.0);
}

// Channels with l > 0 need a k block after h, even for a single projector, so a file that stops
// after the p line is incomplete.
TEST_F(Gth, FileEndingEarlyNamesTheFileAndTheLine) {
  // The p block announces one projector but its k line is missing.
  write_text("short.gth",
             "title\n14.0 4.0 0\n10 1 1 0 2001 0.0\n0.44 1 -6.9\n2\n0.42 1 3.2\n"
             "0.48 1 2.6\n");
  const fatal s = stop_of([&] { read("short.gth"); });
  EXPECT_EQ(s.routine, "readgth");
  EXPECT_NE(s.message.find("short.gth"), std::string::npos) << s.message;
  // The message gives the last line that was read: the text holds seven lines and the eighth is
  // the one wanted.
  EXPECT_NE(s.message.find("after line 7"), std::string::npos) << s.message;
}

// The symbol takes two characters, so a one-letter element is followed by a blank; comparing
// against "C" alone would fail.
TEST_F(Gth, OneLetterSymbolIsLeftAligned) {
  write_text("c.gth",
             "carbon-like test parameters\n6.0 4.0 0\n10 1 0 0 2001 0.0\n0.35 2 -8.5 1.2\n"
             "1\n0.30 1 9.5\n");
  const pseudo_upf upf = read("c.gth");
  EXPECT_EQ(upf.element, "C ");
  EXPECT_EQ(upf.number_of_proj, 1);
  EXPECT_EQ(gth_p[0].local_coef[1], 1.2);
}
