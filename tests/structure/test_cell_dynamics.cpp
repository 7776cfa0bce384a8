// The cell degrees of freedom from cell_dofree, the cell equations of motion, the boxdimensions
// record, and the fixed-volume and fixed-area constraints.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "runtime/fatal_stop.hpp"
#include "structure/boxdimensions.hpp"
#include "structure/cell_base.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/deviatoric_constraints.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace cb = sorvane::cell_base;

namespace {

void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  // Set on every call, so a test does not depend on an earlier one having installed the handler.
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    f();
    // Reached only if no stop occurred. The failure is recorded without ending the test.
    ADD_FAILURE() << "no fatal stop for " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

// Returns the constraint switches to off and frees all nine cell components. The switches are
// globals that init_dofree sets but does not clear, so a test that leaves one on would change the
// next. ibrav is not touched and has to be set separately.
void reset_switches() {
  cb::keep_volume = cb::keep_area = cb::isotropic_cell = false;
  cb::cell_dof_mask.fill(1);
}

farray<double, 2> mat(const double (&v)[3][3]) {  // v[i][j] = entry (i+1, j+1)
  farray<double, 2> m(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) m(i, j) = v[i - 1][j - 1];
  return m;
}

// Signed determinant, positive for a right-handed set. Callers that care only about volume take
// the absolute value themselves.
double det3(fview<const double, 2> m) {
  return m(1, 1) * (m(2, 2) * m(3, 3) - m(2, 3) * m(3, 2)) -
         m(1, 2) * (m(2, 1) * m(3, 3) - m(2, 3) * m(3, 1)) +
         m(1, 3) * (m(2, 1) * m(3, 2) - m(2, 2) * m(3, 1));
}

}  // namespace

TEST(InitDofree, EveryTextGivesItsMaskAndSwitch) {
  // The mask is written row by row. Text xy frees just the two diagonal entries, while 2Dxy frees
  // the whole upper-left 2 x 2 block. Texts shape and all share a full mask and differ in
  // keep_volume alone. The padded entry shows that trailing blanks are ignored.
  const struct {
    const char* text;
    const char* mask;  // rows of the 3 x 3 mask
    bool keep_volume, keep_area, isotropic;
  } cases[] = {
      {"all", "111111111", false, false, false},    {"default", "111111111", false, false, false},
      {"x", "100000000", false, false, false},      {"y", "000010000", false, false, false},
      {"z", "000000001", false, false, false},      {"xy", "100010000", false, false, false},
      {"xz", "100000001", false, false, false},     {"yz", "000010001", false, false, false},
      {"xyz", "100010001", false, false, false},    {"shape", "111111111", true, false, false},
      {"volume", "100010001", false, false, true},  {"2Dxy", "110110000", false, false, false},
      {"2Dshape", "110110000", false, true, false}, {"xy   ", "100010000", false, false, false},
  };
  // The volume row needs ibrav 1; another lattice would end in a fatal stop there.
  cb::ibrav = 1;
  for (const auto& c : cases) {
    reset_switches();
    cb::init_dofree(c.text);
    // Entry (i, j) is character 3 * (i - 1) + (j - 1) of the text, so (2, 2) is character 4, the
    // single 1 in the mask for y. Subtracting '0' turns the digit into a number.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        EXPECT_EQ(cb::cell_dof_mask(i, j), c.mask[3 * (i - 1) + (j - 1)] - '0')
            << c.text << " " << i << j;
    EXPECT_EQ(cb::keep_volume, c.keep_volume) << c.text;
    EXPECT_EQ(cb::keep_area, c.keep_area) << c.text;
    EXPECT_EQ(cb::isotropic_cell, c.isotropic) << c.text;
  }
  // Switches are only ever set.
  reset_switches();
  // shape turns keep_volume on, and the following all resets the mask but leaves the switch on.
  cb::init_dofree("shape");
  cb::init_dofree("all");
  EXPECT_TRUE(cb::keep_volume);
  reset_switches();
}

TEST(InitDofree, VolumeOnlyForSimpleCubicAndUnknownTextsStop) {
  reset_switches();
  // Any value other than 1 would serve; it is put back to 1 at the end because later code shares
  // it.
  cb::ibrav = 2;
  expect_fatal([] { cb::init_dofree("volume"); }, "cell_dofree",
               "Isotropic expansion is only allowed for ibrav=1; i.e. for simple cubic", 1);
  // Texts are case-sensitive, so XY is unknown although xy is valid. The blanks around the routine
  // name belong to the expected string.
  expect_fatal([] { cb::init_dofree("XY"); }, " init_dofree ", " unknown cell_dofree XY", 1);
  expect_fatal([] { cb::init_dofree("bogus  "); }, " init_dofree ", " unknown cell_dofree bogus",
               1);
  cb::ibrav = 1;
  reset_switches();
}

TEST(CellDynamics, ForceVerletSteepestAndIsotropicSteps) {
  reset_switches();
  const farray<double, 2> stress = mat({{1.0, 0.2, 0.0}, {0.2, -0.5, 0.3}, {0.0, 0.3, 2.0}});
  // Not symmetric, so a transposed ainv in the force would give different numbers.
  const farray<double, 2> ainv = mat({{0.1, 0.02, 0.0}, {0.0, 0.12, -0.01}, {0.0, 0.0, 0.09}});
  farray<double, 2> fcell(3, 3);
  cb::cell_force(fcell.view(), ainv.view(), stress.view(), 100.0, 0.4);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double ref = 0.0;
      // The external pressure is taken off the diagonal of the stress before the product with the
      // transposed inverse cell. For (1, 1) this is 0.6 * 0.1 + 0.2 * 0.02 = 0.064, or 6.4 after
      // multiplying by the volume of 100.
      for (int k = 1; k <= 3; ++k) ref += (stress(i, k) - (i == k ? 0.4 : 0.0)) * ainv(j, k);
      EXPECT_NEAR(fcell(i, j), 100.0 * ref, 1e-13);
    }
  // The mass is an optional pointer, left out in the call above. The value 1e-9 is positive and is
  // still refused, so the check rejects tiny masses and not just negative ones.
  const double tiny = 1e-9;
  expect_fatal([&] { cb::cell_force(fcell.view(), ainv.view(), stress.view(), 1.0, 0.0, &tiny); },
               " movecell ", " cell mass is less than 0 ! ", 1);

  // Verlet without friction or thermostat: 2h - hold + dt^2 F on free elements, h elsewhere.
  cb::init_dofree("xy");
  const farray<double, 2> h = mat({{10.0, 0.5, 0.0}, {0.0, 9.0, 0.2}, {0.1, 0.0, 11.0}});
  // Differs from h on the diagonal alone, so the step has a velocity in those entries. The third
  // differs too, although xy freezes it, to show that the mask wins.
  const farray<double, 2> hold = mat({{9.9, 0.5, 0.0}, {0.0, 9.05, 0.2}, {0.1, 0.0, 11.1}});
  const farray<double, 2> f = mat({{0.3, -0.1, 0.2}, {0.05, -0.2, 0.1}, {0.0, 0.4, 1.0}});
  farray<double, 2> hnew(3, 3), zero(3, 3);
  const double dt = 0.5;
  // The last argument false selects Verlet. Entry (1, 1) becomes 20 - 9.9 + 0.25 * 0.3 = 10.175,
  // while the frozen (3, 3) stays at 11 despite its force of 1 and its different old value.
  cb::cell_move(hnew.view(), h.view(), hold.view(), dt, cb::cell_dof_mask.view(), f.view(), 0.0,
                false, zero.view(), zero.view(), false);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      EXPECT_NEAR(hnew(i, j),
                  cb::cell_dof_mask(i, j) ? 2 * h(i, j) - hold(i, j) + dt * dt * f(i, j) : h(i, j),
                  1e-14);
  // Steepest descent.
  cb::cell_move(hnew.view(), h.view(), hold.view(), dt, cb::cell_dof_mask.view(), f.view(), 0.0,
                false, zero.view(), zero.view(), true);
  // Steepest descent ignores the previous cell: 10 + 0.25 * 0.3 = 10.075, against 10.175 from
  // Verlet. Entry (1, 2) is masked and must be copied unchanged.
  EXPECT_NEAR(hnew(1, 1), h(1, 1) + dt * dt * f(1, 1), 1e-14);
  EXPECT_EQ(hnew(1, 2), h(1, 2));
  // Isotropic: diag(3, 0, 0) acts like diag(1, 1, 1) on the free diagonal.
  reset_switches();
  // Has to precede init_dofree, which accepts volume for ibrav 1 alone.
  cb::ibrav = 1;
  cb::init_dofree("volume");
  const farray<double, 2> f3 = mat({{3.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}});
  // With isotropic_cell on, the three diagonal forces are replaced by their mean, (3 + 0 + 0) / 3
  // = 1, so all diagonal entries grow by the same amount.
  cb::cell_steepest(hnew.view(), h.view(), 1.0, cb::cell_dof_mask.view(), f3.view());
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(hnew(i, i), h(i, i) + 1.0, 1e-14);
  EXPECT_EQ(hnew(1, 2), h(1, 2));
  // Turns isotropic_cell off again so that it does not reach later calls.
  reset_switches();

  // Kinetic energy and temperature.
  cb::wmass = 4.0;
  farray<double, 2> temp(3, 3), vel(3, 3);
  // Starts at an impossible value, so the zero found below must have been written by cell_kinene.
  // The first call relies on vel starting out as zeros.
  double ekin = -1.0;
  cb::cell_kinene(ekin, temp.view(), vel.view());
  EXPECT_EQ(ekin, 0.0);
  vel(2, 3) = 0.01;
  cb::cell_kinene(ekin, temp.view(), vel.view());
  // Half of mass times velocity squared: 0.5 * 4 * 0.0001 = 0.0002. The temperature entry uses the
  // full 0.0004 and comes to about 126.3.
  EXPECT_NEAR(ekin, 0.5 * 4.0 * 1e-4, 1e-18);
  EXPECT_NEAR(temp(2, 3), 4.0 * 1e-4 / 3.1668153428295153e-06, 1e-9);

  // gamma of a cell at rest is zero; a uniform expansion h' = c h gives 2 c hinv hinv^T h^T h
  // = 2c I.
  farray<double, 2> hinv(3, 3), gamma(3, 3), hdot(3, 3);
  const farray<double, 2> hh = mat({{5.0, 1.0, 0.0}, {0.0, 6.0, 0.5}, {0.0, 0.0, 7.0}});
  // The exact inverse of the upper triangular hh, written out by hand so that the expected gamma
  // does not depend on another routine. Entry (1, 3), for example, is 1 * 0.5 / (5 * 6 * 7).
  const farray<double, 2> hinv_ref =
      mat({{0.2, -1.0 / 30.0, 0.5 / 210.0}, {0.0, 1.0 / 6.0, -0.5 / 42.0}, {0.0, 0.0, 1.0 / 7.0}});
  // A rate of 0.03 times the cell is a uniform expansion, so gamma must be 2 * 0.03 = 0.06 on the
  // diagonal and zero elsewhere, whatever the shape of hh.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) hdot(i, j) = 0.03 * hh(i, j);
  cb::cell_gamma(gamma.view(), hinv_ref.view(), hh.view(), hdot.view());
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(gamma(i, j), i == j ? 0.06 : 0.0, 1e-14);
}

TEST(CellDynInit, MassFromIonsAndPressureInHartree) {
  capture_unit6 out;
  reset_switches();
  cb::ibrav = 1;
  cb::alat = 10.0;
  cb::at.fill(0.0);
  cb::bg.fill(0.0);
  // cell_dyn_init does not receive the cell, so alat, at, bg and omega are set by hand and must
  // agree: a cube of edge 10 has volume 1000 and identity matrices for both bases.
  for (int i = 1; i <= 3; ++i) cb::at(i, i) = cb::bg(i, i) = 1.0;
  cb::omega = 1000.0;
  farray<double, 2> rd(3, 3);
  cb::cell_dyn_init(false, rd.view(), 0.0, 10.0, 10.0, 0.0, 2.0, "all");
  EXPECT_NEAR(cb::wmass, 10.0 * 0.07599088773175333 * 1822.888484264545, 1e-9);
  // A coarser bound on the same mass as a readable number, which the report further down prints as
  // 1385.23.
  EXPECT_NEAR(cb::wmass, 1385.2291, 1e-3);
  EXPECT_NEAR(cb::press, 3.3989e-5, 1e-8);
  EXPECT_EQ(cb::greash, 2.0);
  // Initialising the dynamics also marks alat as set.
  EXPECT_TRUE(cb::alat_is_set);
  // The cell matrix is 10 on the diagonal, so its inverse holds 0.1.
  EXPECT_NEAR(cb::ainv(2, 2), 0.1, 1e-15);
  const std::string text = out.text();
  EXPECT_NE(text.find("   Simulation Cell Parameters (from input)"), std::string::npos);
  EXPECT_NE(text.find("   wmass (calculated)      =         1385.23 [AU]"), std::string::npos);
  EXPECT_NE(text.find("   omega =    1000.00000000"), std::string::npos);
}

TEST(Boxdimensions, RecordsFromVectorsAndMatricesAreConsistent) {
  // Not symmetric, so an exchange of rows and columns shows: m(1, 2) is 1.0 and m(2, 1) is 0.2.
  const farray<double, 2> m = mat({{5.0, 1.0, 0.3}, {0.2, 6.0, 0.5}, {-0.4, 0.1, 7.0}});
  cb::boxdimensions rows, cols;
  // With 't' or 'T' the vectors are the rows of the matrix; with the 'x' used here and the 'n'
  // used in a later test they are the columns. The same matrix thus gives two records that are
  // transposes of each other.
  cb::cell_init_ht('t', rows, m.view());
  cb::cell_init_ht('x', cols, m.view());
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(rows.vec_rows[i][j], cols.vec_rows[j][i]);
      EXPECT_EQ(cols.vec_cols[i][j], m(i + 1, j + 1));
      double id = 0.0, metric = 0.0;
      for (int k = 0; k < 3; ++k) {
        id += cols.vec_rows[i][k] * cols.vec_rows_inv[k][j];
        // The metric holds dot products of the lattice vectors, which are columns of vec_cols, so
        // k runs over the row index. Its first entry is 25 + 0.04 + 0.16 = 25.2.
        metric += cols.vec_cols[k][i] * cols.vec_cols[k][j];  // a_i . a_j
      }
      EXPECT_NEAR(id, i == j ? 1.0 : 0.0, 1e-14);
      EXPECT_NEAR(cols.cell_metric[i][j], metric, 1e-12);
      double idc = 0.0;
      for (int k = 0; k < 3; ++k) idc += cols.vec_cols[i][k] * cols.vec_cols_inv[k][j];
      EXPECT_NEAR(idc, i == j ? 1.0 : 0.0, 1e-14);
    }
  // Transposing does not change a determinant, so the row and column records share one value,
  // 208.876 for this matrix.
  EXPECT_NEAR(cols.vec_rows_det, det3(m.view()), 1e-12);
  EXPECT_EQ(cols.vec_cols_det, cols.vec_rows_det);
  EXPECT_NEAR(cb::get_volume(m.view()), det3(m.view()), 1e-12);
  cb::cell_init_ht('T', rows, m.view());
  EXPECT_EQ(rows.vec_rows[0][1], m(1, 2));

  // From at in units of alat, columns.
  cb::boxdimensions a;
  // Scales every component by alat without reordering. Doubling is exact in binary floating point,
  // which allows an equality check.
  cb::cell_init_a(a, 2.0, m.view());
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(a.vec_cols[i][j], 2.0 * m(i + 1, j + 1));

  // Centred-difference velocities.
  cb::boxdimensions older = cols, newer = cols;
  newer.vec_cols[1][2] += 0.2;
  newer.cell_metric[0][0] += 0.4;
  farray<double, 2> velh(3, 3);
  // The difference of newer and older is divided by twice the time step: 0.2 / (2 * 0.5) = 0.2.
  // The cell velocity lands in the middle record and in velh, while the metric velocity is read
  // from newer. Index [1][2] of the record corresponds to velh(2, 3).
  cb::cell_update_vel(newer, cols, older, 0.5, velh.view());
  EXPECT_NEAR(velh(2, 3), 0.2, 1e-14);
  EXPECT_NEAR(cols.vec_cols_vel[1][2], 0.2, 1e-14);
  EXPECT_NEAR(newer.cell_metric_vel[0][0], 0.4, 1e-14);
  EXPECT_EQ(velh(1, 1), 0.0);
}

TEST(Boxdimensions, CellParametersRecoverLengthsAndAngles) {
  // A triclinic cell built from chosen lengths and angles (the usual construction: a along x,
  // b in the xy plane) gives them back; vec_cols holds the vectors as columns.
  const double pi = std::acos(-1.0);
  const double a = 4.1, b = 5.3, c = 6.7;
  const double alpha = 75.0 * pi / 180.0, beta = 82.0 * pi / 180.0, gamma = 104.0 * pi / 180.0;
  const double cx = c * std::cos(beta);
  // Follows from requiring b . c = b c cos(alpha) once the x component is fixed, and needs
  // sin(gamma) to be non-zero. Here cx is about 0.932 and cy about 2.020.
  const double cy = c * (std::cos(alpha) - std::cos(beta) * std::cos(gamma)) / std::sin(gamma);
  // The z component takes up the remaining length, about 6.320. The chosen angles must leave the
  // radicand positive, or no such cell exists.
  const double cz = std::sqrt(c * c - cx * cx - cy * cy);
  // The three entries below the diagonal are not assigned and have to be zero, which relies on
  // farray starting out zeroed.
  farray<double, 2> m(3, 3);
  m(1, 1) = a;
  m(1, 2) = b * std::cos(gamma);
  m(2, 2) = b * std::sin(gamma);
  m(1, 3) = cx;
  m(2, 3) = cy;
  m(3, 3) = cz;
  cb::boxdimensions box;
  cb::cell_init_ht('n', box, m.view());
  std::array<double, 3> cell{}, ang{};
  cb::get_cell_param(box, cell, &ang);
  EXPECT_NEAR(cell[0], a, 1e-12);
  EXPECT_NEAR(cell[1], b, 1e-12);
  EXPECT_NEAR(cell[2], c, 1e-12);
  EXPECT_NEAR(ang[0], gamma, 1e-12);  // vectors 1 and 2
  EXPECT_NEAR(ang[1], beta, 1e-12);   // 1 and 3
  EXPECT_NEAR(ang[2], alpha, 1e-12);  // 2 and 3

  // Lengths alone; parallel vectors give 0 rather than a NaN from a rounded cosine above 1.
  cb::boxdimensions flat;
  // The three columns are 1, 2 and 3 times (0.1, 0.3, 0.7), so they are parallel and the third has
  // length 3 * sqrt(0.59).
  for (int j = 0; j < 3; ++j) {
    flat.vec_cols[0][j] = 0.1 * (j + 1);
    flat.vec_cols[1][j] = 0.3 * (j + 1);
    flat.vec_cols[2][j] = 0.7 * (j + 1);
  }
  std::array<double, 3> only{};
  // The angle output is an optional pointer; without it just the lengths are computed.
  cb::get_cell_param(flat, only);
  EXPECT_NEAR(only[2], 3.0 * std::sqrt(0.59), 1e-12);
  cb::get_cell_param(flat, cell, &ang);
  // The bound is wide because acos is steep near 1: a cosine one rounding step below 1 already
  // gives an angle of about 1.5e-8.
  for (double t : ang) EXPECT_NEAR(t, 0.0, 1e-7);
}

TEST(DeviatoricConstraints, StressAndStrainKeepVolumeOrArea) {
  capture_unit6 out;
  farray<double, 2> s = mat({{3.0, 0.0, 0.0}, {0.0, 6.0, 0.0}, {0.0, 0.0, 9.0}});
  // Copied first because both stress routines work in place.
  farray<double, 2> s2 = s;
  // Subtracts a third of the trace from the diagonal: 18 / 3 = 6 turns 3, 6, 9 into -3, 0, 3.
  impose_deviatoric_stress(s);
  EXPECT_EQ(s(1, 1), -3.0);
  EXPECT_EQ(s(2, 2), 0.0);
  EXPECT_EQ(s(3, 3), 3.0);
  // Only the in-plane mean, (3 + 6) / 2 = 4.5, is removed, and only from the first two diagonal
  // entries, so the third keeps its 9.
  impose_deviatoric_stress_2d(s2);
  EXPECT_EQ(s2(1, 1), -1.5);
  EXPECT_EQ(s2(2, 2), 1.5);
  EXPECT_EQ(s2(3, 3), 9.0);
  // The stress is already traceless; the call is there to show that the notice is printed again.
  // The search below requires the three notices to follow one another directly.
  impose_deviatoric_stress(s);
  const std::string text = out.text();
  const std::string vol = "     Volume is kept fixed: isostatic pressure set to zero\n";
  EXPECT_NE(
      text.find(vol + "     Area is kept fixed: isostatic in-plane pressure in xy set to zero\n" +
                vol),
      std::string::npos);

  const farray<double, 2> ref = mat({{5.0, 1.0, 0.3}, {0.2, 6.0, 0.5}, {-0.4, 0.1, 7.0}});
  farray<double, 2> twice = ref;
  for (auto& v : twice) v *= 2.0;
  // Doubling all entries multiplies the volume by 8, so the routine scales back by the cube root
  // of 1/8. That factor of one half restores the reference exactly.
  impose_deviatoric_strain(ref.view(), twice.view());
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(twice(i, j), ref(i, j), 1e-14);
  farray<double, 2> tall = ref;
  // Vectors are columns here, so this stretches the third vector and doubles the volume.
  for (int i = 1; i <= 3; ++i) tall(i, 3) *= 2.0;
  impose_deviatoric_strain_2d(ref.view(), tall.view());
  for (int i = 1; i <= 3; ++i) {
    // Only the first two vectors are rescaled, each by sqrt(1/2). Together they contribute a
    // factor of 1/2, which cancels the doubling of the third, so the determinant at the end
    // matches the reference.
    EXPECT_NEAR(tall(i, 1), ref(i, 1) * std::sqrt(0.5), 1e-14);
    EXPECT_NEAR(tall(i, 2), ref(i, 2) * std::sqrt(0.5), 1e-14);
    EXPECT_EQ(tall(i, 3), 2.0 * ref(i, 3));
  }
  EXPECT_NEAR(std::abs(det3(tall.view())), std::abs(det3(ref.view())), 1e-11);
}
