// The shared constants against the CODATA 2006 values they come from and against the exact
// relations between them (a factor of 2 between Rydberg and Hartree units, powers of the Bohr
// radius, reciprocals), so that a mistyped digit in any one of them shows.
#include <gtest/gtest.h>

#include <cmath>

#include "numeric/constants.hpp"

using namespace sorvane;

namespace {

// |a / b - 1| within a relative tolerance.
::testing::AssertionResult close(double a, double b, double rel) {
  if (std::abs(a / b - 1.0) <= rel) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " vs " << b << " (relative " << a / b - 1.0 << ")";
}

// CODATA 2006: Rydberg energy in eV, Bohr radius in m, speed of light (exact) in m/s, Planck and
// Boltzmann constants, the electron mass in atomic mass units and the elementary charge.
constexpr double codata_ry_ev = 13.60569193;
constexpr double codata_bohr_m = 0.52917720859e-10;
constexpr double speed_of_light = 299792458.0;
constexpr double codata_h_ev_s = 4.13566733e-15;
constexpr double codata_k_ev_per_k = 8.617343e-5;
constexpr double codata_me_amu = 5.4857990943e-4;
constexpr double codata_e_c = 1.602176487e-19;
constexpr double codata_debye_cm = 3.33564e-30;  // 1 D = 1e-21 / c C m

}  // namespace

TEST(Constants, CodataValues) {
  const double bohr_angs = codata_bohr_m * 1e10;
  EXPECT_TRUE(close(rytoev, codata_ry_ev, 1e-9));
  EXPECT_TRUE(close(bohr_radius_angs, bohr_angs, 1e-12));
  EXPECT_TRUE(close(bohr_radius_m, codata_bohr_m, 1e-12));
  EXPECT_TRUE(close(ry_to_thz, codata_ry_ev / codata_h_ev_s * 1e-12, 1e-7));
  EXPECT_TRUE(close(ry_to_cmm1, codata_ry_ev / (codata_h_ev_s * speed_of_light * 100.0), 1e-7));
  EXPECT_TRUE(close(ry_to_kelvin, codata_ry_ev / codata_k_ev_per_k, 1e-6));
  EXPECT_TRUE(close(amu_au, 1.0 / codata_me_amu, 1e-9));
  EXPECT_TRUE(close(elementary_charge_c, codata_e_c, 1e-12));
  EXPECT_TRUE(close(au_debye, codata_e_c * codata_bohr_m / codata_debye_cm, 1e-5));
  EXPECT_TRUE(close(cmm1_to_thz, speed_of_light * 100.0 * 1e-12, 1e-15));
  EXPECT_TRUE(close(c_au, 137.035999679, 1e-9));
  // The older Bohr radius of the structure viewer (CODATA 2002), and its single-precision value.
  EXPECT_TRUE(close(bohr_radius_angs_codata2002, 0.5291772108, 1e-12));
  EXPECT_EQ(bohr_radius_angs_float, static_cast<double>(static_cast<float>(0.52917720859)));
  EXPECT_NE(bohr_radius_angs_float, bohr_radius_angs);
}

TEST(Constants, RydbergAndHartreeUnits) {
  EXPECT_TRUE(close(autoev, 2.0 * rytoev, 1e-15));
  EXPECT_TRUE(close(evtory * rytoev, 1.0, 1e-15));
  EXPECT_TRUE(close(amu_au, 2.0 * amu_ry, 1e-15));
  EXPECT_TRUE(close(au_to_kelvin, 2.0 * ry_to_kelvin, 1e-15));
  EXPECT_TRUE(close(k_boltzmann_au, 0.5 * k_boltzmann_ry, 1e-14));
  EXPECT_TRUE(close(k_boltzmann_ry * ry_to_kelvin, 1.0, 1e-14));
  EXPECT_TRUE(close(ev_to_kelvin, ry_to_kelvin / rytoev, 1e-14));
  EXPECT_TRUE(close(ry_to_ghz, 1000.0 * ry_to_thz, 1e-15));
  EXPECT_TRUE(close(ry_to_cmm1 * cmm1_to_thz, ry_to_thz, 1e-14));
  // The Hartree time unit is half the Rydberg one.
  EXPECT_TRUE(close(au_ps, 0.5 * ry_time_s * 1e12, 1e-14));
  // 1 Ha/bohr^3 = 2 Ry/bohr^3; 1 GPa = 10 kbar.
  EXPECT_TRUE(close(au_gpa, 2.0 * ry_kbar / 10.0, 1e-14));
}

TEST(Constants, PowersOfTheBohrRadius) {
  EXPECT_TRUE(close(angstrom_au * bohr_radius_angs, 1.0, 1e-15));
  EXPECT_TRUE(close(bohr2_angs2, bohr_radius_angs * bohr_radius_angs, 1e-15));
  EXPECT_TRUE(close(bohr3_angs3, bohr_radius_angs * bohr_radius_angs * bohr_radius_angs, 1e-15));
  EXPECT_TRUE(close(bohr2_cm2, bohr2_angs2 * 1e-16, 1e-15));
  EXPECT_TRUE(close(bohr_radius_m, bohr_radius_angs * 1e-10, 1e-15));
}
