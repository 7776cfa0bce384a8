// Centre of mass, temperatures, velocity rescaling, the sawtooth profile and the folds into
// the periodic box.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/constants.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/boxdimensions.hpp"
#include "structure/ions_base.hpp"
#include "structure/ions_kinetics.hpp"
#include "structure/scaled_coordinates.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace ib = sorvane::ions_base;

namespace {

// As the cell matrix this makes scaled and Cartesian velocities the same, so the expected energies
// need no conversion. Only the diagonal is set, and the rest relies on a new farray holding zeros.
farray<double, 2> identity3() {
  farray<double, 2> h(3, 3);
  for (int i = 1; i <= 3; ++i) h(i, i) = 1.0;
  return h;
}

TEST(IonsKinetics, CentreOfMassAndRigidTranslation) {
  farray<double, 2> tau(3, 2);
  tau(1, 2) = 4.0;
  const std::vector<int> na = {1, 1};
  const std::vector<double> pmass = {1.0, 3.0};
  std::array<double, 3> c{};
  ib::ions_cofmass(tau.view(), pmass, na, 2, c);
  // (1 * 0 + 3 * 4) / 4 = 3.
  EXPECT_DOUBLE_EQ(c[0], 3.0);

  farray<double, 2> vel(3, 2);
  // Both atoms move alike, so nothing is left once the motion of the centre of mass is taken out,
  // and the temperatures must vanish.
  for (int a = 1; a <= 2; ++a) vel(1, a) = 0.7, vel(2, a) = -0.2, vel(3, a) = 0.1;
  // The starting values of -1 show that ions_temp really writes its results.
  double tempp = -1, ekin = -1;
  std::vector<double> temps(2, -1.0), ekin2(1, -1.0);
  const std::vector<int> atm2nhp = {1, 1};
  const auto h = identity3();
  ib::ions_temp(tempp, temps, ekin, vel.view(), na, 2, h.view(), pmass, 3, 1, atm2nhp, ekin2);
  EXPECT_NEAR(tempp, 0.0, 1e-9);
  EXPECT_NEAR(temps[0], 0.0, 1e-9);
  EXPECT_NEAR(ekin2[0], 0.0, 1e-14);

  // Opposite momenta: kinetic energy 1/2 sum m v^2 in hartree, T = 2 E / (kB ndega).
  vel.fill(0.0);
  // The momenta 1 * 0.3 and 3 * -0.1 cancel, so the centre of mass is at rest and the whole
  // kinetic energy, 0.06, counts.
  vel(1, 1) = 0.3;
  vel(1, 2) = -0.1;
  ib::ions_temp(tempp, temps, ekin, vel.view(), na, 2, h.view(), pmass, 1, 1, atm2nhp, ekin2);
  const double e = 0.5 * (1.0 * 0.09 + 3.0 * 0.01);
  EXPECT_NEAR(ekin, e, 1e-15);
  EXPECT_NEAR(tempp, 2 * e / k_boltzmann_au, 1e-6);
  // With no degrees of freedom the temperature is set to zero instead of dividing by ndega.
  ib::ions_temp(tempp, temps, ekin, vel.view(), na, 2, h.view(), pmass, 0, 1, atm2nhp, ekin2);
  EXPECT_EQ(tempp, 0.0);
}

TEST(IonsKinetics, RescalingAndRandomVelocitiesAndGuards) {
  // Fatal stops must throw here, so that the guards below can be checked without ending the
  // process.
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  const std::vector<int> na = {1};
  const std::vector<double> pmass = {2.0};
  farray<double, 2> taup(3, 1), tau0(3, 1), taum(3, 1), fion(3, 1);
  farray<int, 2> iforce(3, 1);
  iforce.fill(1);
  for (int k = 1; k <= 3; ++k) {
    taup(k, 1) = 1.0 + k, tau0(k, 1) = 0.5 * k, taum(k, 1) = 0.2 * k, fion(k, 1) = 0.1 * k;
  }
  const double delt = 0.5;
  // tempw = tempp: alfap = 1/2.
  farray<double, 2> t = taup;
  ib::ions_vrescal(false, 300.0, 300.0, t.view(), tau0.view(), taum.view(), na, 1, fion.view(),
                   iforce.view(), pmass, delt);
  // For k = 1 this is 0.5 + 0.5 * (2 - 0.2) + 0.0625 * 0.1 = 1.40625.
  for (int k = 1; k <= 3; ++k)
    EXPECT_NEAR(
        t(k, 1),
        tau0(k, 1) + 0.5 * (taup(k, 1) - taum(k, 1)) + delt * delt / 2 / pmass[0] * fion(k, 1),
        1e-14);
  // One free atom with random velocities: the random part is its own mean.
  t = taup;
  ib::ions_vrescal(true, 300.0, 300.0, t.view(), tau0.view(), taum.view(), na, 1, fion.view(),
                   iforce.view(), pmass, delt);
  // Taking the mean away leaves no random part, so the result is exact whatever numbers were
  // drawn.
  for (int k = 1; k <= 3; ++k)
    EXPECT_NEAR(t(k, 1), tau0(k, 1) + delt * delt / 2 / pmass[0] * fion(k, 1), 1e-14);
  auto stop = stop_of([&] {
    ib::ions_vrescal(false, 300.0, 0.0, t.view(), tau0.view(), taum.view(), na, 1, fion.view(),
                     iforce.view(), pmass, delt);
  });
  EXPECT_EQ(stop.message, " tempp <= 0 ");
  farray<double, 2> v(3, 1);
  stop = stop_of([&] { ib::ions_vel3(v.view(), taup.view(), taum.view(), na, 1, 0.0); });
  EXPECT_EQ(stop.routine, " ions_vel3 ");
  EXPECT_EQ(stop.message, " dt <= 0 ");
  ib::ions_vel3(v.view(), taup.view(), taum.view(), na, 1, 0.25);
  // A central difference over two steps, 2 * 0.25 = 0.5, which gives (3 - 0.4) / 0.5 = 5.2.
  EXPECT_NEAR(v(2, 1), (taup(2, 1) - taum(2, 1)) / 0.5, 1e-15);
  farray<double, 2> s(3, 3), th(3, 3);
  const auto h = identity3();
  stop = stop_of(
      [&] { ib::ions_thermal_stress(s.view(), th.view(), pmass, 0.0, h.view(), v.view(), 1, na); });
  EXPECT_EQ(stop.message, " omega <= 0 ");
}

TEST(ScaledCoordinates, SawtoothAndFolds) {
  // The profile has period 1, so -0.5 and 0.5 give the same value. It falls from 0.45 to -0.45
  // across the width 0.1 and climbs back with slope 1 over the remaining 0.9: at 1.0 it is -0.45 +
  // 0.4 = -0.05.
  for (const auto& [x, want] : std::vector<std::pair<double, double>>{
           {0.5, 0.45}, {0.6, -0.45}, {1.0, -0.05}, {-0.5, 0.45}})
    EXPECT_NEAR(cell_base::saw(0.5, 0.1, x), want, 1e-12) << x;

  cell_base::boxdimensions box;
  const double a[3][3] = {{4.0, 0.0, 0.0}, {1.0, 5.0, 0.0}, {0.5, 0.3, 6.0}};  // rows a_i
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) box.vec_rows[i][j] = box.vec_cols[j][i] = a[i][j];
  // Needs the cell vectors set above, and has to run before positions are turned into scaled
  // coordinates.
  cell_base::gethinv(box);
  for (int k = 0; k < 3; ++k) box.periodic[k] = 1;
  std::array<double, 3> r;
  // The scaled coordinate 0.6 folds to 0.6 - 1 = -0.4.
  cell_base::s_to_r1({0.6, 0.0, 0.0}, r, box);
  auto folded = cell_base::pbc(r, box);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(folded[i], -0.4 * a[0][i], 1e-12);
  cell_base::s_to_r1({0.5, -0.5, 0.0}, r, box);
  folded = cell_base::pbc(r, box);
  std::array<double, 3> s;
  cell_base::r_to_s1(folded, s, box);
  EXPECT_NEAR(s[0], -0.5, 1e-12);  // halves away from zero
  EXPECT_NEAR(s[1], 0.5, 1e-12);
  // Along a direction that is not periodic 0.6 must stay as it is. The other two coordinates are
  // zero, so folding them changes nothing.
  box.periodic[0] = 0;
  cell_base::s_to_r1({0.6, 0.0, 0.0}, r, box);
  folded = cell_base::pbc(r, box);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(folded[i], r[i], 1e-12);
  double x2, y2, z2;
  // The results match a fold with period 2: 3.0 / 2 = 1.5 rounds to 2, giving 3 - 4 = -1, and 1.0
  // gives 1 - 2 = -1, while -0.4 is already inside.
  cell_base::pbcs_components(3.0, 1.0, -0.4, x2, y2, z2, 2);
  EXPECT_EQ(x2, -1.0);
  EXPECT_EQ(y2, -1.0);
  EXPECT_NEAR(z2, -0.4, 1e-15);
}

}  // namespace
