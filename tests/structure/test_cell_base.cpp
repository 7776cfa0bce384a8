/*
 * Exercises the lattice generator and the cell state kept in namespace cell_base. latgen works on
 * local vectors and returns a volume, while cell_base_init and cell_base_reinit publish their
 * result in globals such as at, bg, alat, omega and celldm, which the assertions then read. That
 * state outlives a test, so every test sets up the cell it needs before looking at it.
 * expect_module_consistent ties the globals to one another, and expect_fatal turns a fatal stop
 * into an exception whose fields can be compared.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using namespace sorvane::cell_base;
using vec3 = std::array<double, 3>;
using cell6 = std::array<double, 6>;

namespace {

constexpr double pi = std::numbers::pi;

// Installs the throwing handler before running f, so a fatal stop unwinds to the catch block. The
// handler stays installed afterwards. Routine, message and code are compared exactly, including
// any blanks inside the strings.
void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    f();
    // Reached only when f returns normally. ADD_FAILURE is non-fatal, so the remaining cases of
    // the calling test still run.
    ADD_FAILURE() << "no fatal stop for " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

double dot(const vec3& u, const vec3& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }
double len(const vec3& u) { return std::sqrt(dot(u, u)); }
// Both vectors must have non-zero length, since the product of the lengths is the divisor.
double cosine(const vec3& u, const vec3& v) { return dot(u, v) / (len(u) * len(v)); }

// The module's at and bg are dual bases and omega, tpiba agree with alat.
void expect_module_consistent() {
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0.0;
      // The first index of at and bg is the Cartesian component and the second is the vector, so
      // the sum over k is the dot product of direct vector i with reciprocal vector j. No factor
      // of 2 pi appears, because bg is in units of tpiba and at in units of alat.
      for (int k = 1; k <= 3; ++k) s += at(k, i) * bg(k, j);
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-14) << i << "," << j;
    }
  // Expansion along the first row. The sign depends on the handedness of the three vectors, so the
  // comparison with omega takes the absolute value.
  const double det = at(1, 1) * (at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3)) -
                     at(1, 2) * (at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3)) +
                     at(1, 3) * (at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2));
  // at is dimensionless, so the determinant needs alat cubed to become a volume. The tolerance
  // scales with omega to suit small and large cells alike.
  EXPECT_NEAR(omega, std::abs(det) * alat * alat * alat, 1e-12 * omega);
  EXPECT_NEAR(tpiba, 2 * pi / alat, 1e-15 * tpiba);
  EXPECT_NEAR(tpiba2, tpiba * tpiba, 1e-15 * tpiba2);
}

// Builds a matrix in the layout of an input card: the row selects the vector and the column its
// component. This is the transpose of at, and it shifts from the 0-based vec3 to the 1-based
// farray.
farray<double, 2> rows(const vec3& r1, const vec3& r2, const vec3& r3) {
  farray<double, 2> m(3, 3);
  for (int k = 1; k <= 3; ++k) {
    m(1, k) = r1[k - 1];
    m(2, k) = r2[k - 1];
    m(3, k) = r3[k - 1];
  }
  return m;
}

// An all-zero celldm means the lattice is described some other way, by a, b, c and cosines or by a
// card.
const cell6 no_celldm{};
// Fills the card argument in calls whose card flag is false.
const farray<double, 2> no_card(3, 3);


}  // namespace

// Every Bravais lattice: volume from its textbook formula, the lengths and angles the parameters
// mean, and a consistent module after cell_base_init.
TEST(Latgen, EveryBravaisLattice) {
  // Three unequal lengths, 7.3, 8.833 and 11.461, make a mix-up of axes visible in the volume or
  // in a length.
  const double A = 7.3, ba = 1.21, ca = 1.57;
  const double B = A * ba, C = A * ca;
  // One lattice with its input and expected result. Entries of dm left out of a braced list are
  // zero, so {A, 0, ca} also sets the last three to 0.
  struct c {
    int ibrav;
    cell6 dm;
    double volume;
    std::function<void(const vec3&, const vec3&, const vec3&)> geometry;
  };
  auto none = [](const vec3&, const vec3&, const vec3&) {};
  const double g = 0.31, g4 = 0.23, g5 = -0.37, g6 = 0.41;
  // Squared volume of a triclinic cell with unit edges. It must be positive for the cosines to
  // describe a real cell; here it is about 0.5723, so the square root in the ibrav 14 row is
  // defined.
  const double t = 1 + 2 * g4 * g5 * g6 - g4 * g4 - g5 * g5 - g6 * g6;
  // Shared by ibrav 5 and -5. It looks at lengths and mutual angles but not at orientation, so
  // both settings can satisfy it.
  auto rhombo = [&](const vec3& a1, const vec3& a2, const vec3& a3) {
    for (const vec3* v : {&a1, &a2, &a3}) EXPECT_NEAR(len(*v), A, 1e-11);
    EXPECT_NEAR(cosine(a1, a2), g, 1e-12);
    EXPECT_NEAR(cosine(a1, a3), g, 1e-12);
    EXPECT_NEAR(cosine(a2, a3), g, 1e-12);
  };
  const std::vector<c> cases = {
      {1, {A}, A * A * A, none},
      {2, {A}, A * A * A / 4, none},
      {3, {A}, A * A * A / 2, none},
      {4,
       {A, 0, ca},
       A * A * C * std::sqrt(3.0) / 2,
       [&](const vec3& a1, const vec3& a2, const vec3& a3) {
         // The bound is looser than for a3 because a2 contains the rounded square root of 3. A
         // cosine of -0.5 puts a1 and a2 at 120 degrees.
         EXPECT_NEAR(len(a2), A, 1e-11);
         EXPECT_NEAR(cosine(a1, a2), -0.5, 1e-12);
         EXPECT_NEAR(len(a3), C, 1e-12);
       }},
      {5, {A, 0, 0, g}, A * A * A * std::sqrt(1 - 3 * g * g + 2 * g * g * g), rhombo},
      {-5, {A, 0, 0, g}, A * A * A * std::sqrt(1 - 3 * g * g + 2 * g * g * g), rhombo},
      {6, {A, 0, ca}, A * A * C, none},
      {7, {A, 0, ca}, A * A * C / 2, none},
      {8, {A, ba, ca}, A * B * C, none},
      {9, {A, ba, ca}, A * B * C / 2, none},
      {-9, {A, ba, ca}, A * B * C / 2, none},
      {91, {A, ba, ca}, A * B * C / 2, none},
      {10, {A, ba, ca}, A * B * C / 4, none},
      {11, {A, ba, ca}, A * B * C / 2, none},
      {12,
       {A, ba, ca, g4},
       A * B * C * std::sqrt(1 - g4 * g4),
       [&](const vec3& a1, const vec3& a2, const vec3&) {
         EXPECT_NEAR(len(a2), B, 1e-12);
         // For ibrav 12 the fourth parameter is the cosine between a1 and a2; for ibrav 14 the
         // same slot holds the one between a2 and a3.
         EXPECT_NEAR(cosine(a1, a2), g4, 1e-14);
       }},
      {-12,
       {A, ba, ca, 0, g5},
       A * B * C * std::sqrt(1 - g5 * g5),
       [&](const vec3& a1, const vec3&, const vec3& a3) {
         EXPECT_NEAR(len(a3), C, 1e-12);
         // The negative setting reads its cosine from the fifth parameter and tilts a3 against a1,
         // leaving the fourth at 0.
         EXPECT_NEAR(cosine(a1, a3), g5, 1e-14);
       }},
      {13, {A, ba, ca, g4}, A * B * C * std::sqrt(1 - g4 * g4) / 2, none},
      {-13, {A, ba, ca, 0, g5}, A * B * C * std::sqrt(1 - g5 * g5) / 2, none},
      {14,
       {A, ba, ca, g4, g5, g6},
       A * B * C * std::sqrt(t),
       [&](const vec3& a1, const vec3& a2, const vec3& a3) {
         EXPECT_NEAR(len(a1), A, 1e-12);
         EXPECT_NEAR(len(a2), B, 1e-12);
         EXPECT_NEAR(len(a3), C, 1e-12);
         EXPECT_NEAR(cosine(a2, a3), g4, 1e-14);
         EXPECT_NEAR(cosine(a1, a3), g5, 1e-14);
         EXPECT_NEAR(cosine(a1, a2), g6, 1e-14);
       }},
  };
  for (const c& k : cases) {
    SCOPED_TRACE("ibrav " + std::to_string(k.ibrav));
    // latgen takes a modifiable parameter array, and for ibrav 0 it writes the first entry. The
    // copy keeps the table row unchanged for the cell_base_init call below.
    cell6 dm = k.dm;
    vec3 a1{}, a2{}, a3{};
    double vol = 0.0;
    latgen(k.ibrav, dm, a1, a2, a3, vol);
    // The 13-digit square roots limit the agreement to about 1e-13.
    EXPECT_NEAR(vol, k.volume, 1e-12 * k.volume);
    k.geometry(a1, a2, a3);

    // The six zeros are a, b, c, cosab, cosac and cosbc. Leaving them at zero makes celldm the
    // single source of the lattice; giving both is a fatal stop.
    cell_base_init(k.ibrav, k.dm, 0, 0, 0, 0, 0, 0, false, no_card.view(), "");
    EXPECT_EQ(ibrav, k.ibrav);
    EXPECT_EQ(alat, A);
    EXPECT_EQ(celldm[0], A);
    EXPECT_NEAR(omega, vol, 1e-13 * vol);
    // at holds vectors in units of alat, so it is scaled back to bohr before being compared with
    // the first vector from latgen.
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(at(i, 1) * alat, a1[i - 1], 1e-13);
    expect_module_consistent();
  }
}

TEST(Latgen, CubicValuesAndTheHexagonalConstant) {
  cell6 dm{10.0};
  vec3 a1, a2, a3;
  double vol;
  latgen(2, dm, a1, a2, a3, vol);
  // The extra parentheses keep the commas of the braced list from being read as macro argument
  // separators. Exact equality holds because half of 10 has no rounding, and the volume is 1000 /
  // 4 = 250.
  EXPECT_EQ(a1, (vec3{-5, 0, 5}));
  EXPECT_EQ(a2, (vec3{0, 5, 5}));
  EXPECT_EQ(a3, (vec3{-5, 5, 0}));
  EXPECT_EQ(vol, 250.0);
  latgen(3, dm, a1, a2, a3, vol);
  EXPECT_EQ(vol, 500.0);
  dm = {10.0, 0, 1.6};
  latgen(4, dm, a1, a2, a3, vol);
  // Pins the 13-digit constant itself. With std::sqrt(3.0) the product would differ near the
  // twelfth decimal and the exact comparison would fail.
  EXPECT_EQ(a2[1], 10.0 * 1.732050807569 / 2);
}

TEST(Latgen, FreeVectors) {
  // With a zero first parameter the vectors are taken as they are, and dm[0] receives the length
  // of the first one: sqrt(9 + 16) = 5.
  cell6 dm{};
  vec3 a1{3, 4, 0}, a2{0, 1, 0}, a3{0, 0, 2};
  double vol;
  latgen(0, dm, a1, a2, a3, vol);
  EXPECT_EQ(a1, (vec3{3, 4, 0}));
  EXPECT_EQ(dm[0], 5.0);
  EXPECT_DOUBLE_EQ(vol, 6.0);
  // A non-zero first parameter is a scale that latgen applies to the vectors in place. This call
  // starts from the vectors the first call left unchanged, so (3, 4, 0) becomes (6, 8, 0) and the
  // volume grows by 2 cubed, from 6 to 48.
  dm = {2.0};
  latgen(0, dm, a1, a2, a3, vol);
  EXPECT_EQ(a1, (vec3{6, 8, 0}));
  EXPECT_EQ(a3, (vec3{0, 0, 4}));
  EXPECT_DOUBLE_EQ(vol, 48.0);
}

TEST(Latgen, InvalidParametersStop) {
  struct c {
    int ibrav;
    cell6 dm;
    std::string message;
    int code;
  };
  // The expected code is the absolute value of ibrav. The two rows for 15 show the order of the
  // checks: a bad celldm(1) is reported before an unknown lattice. A rhombohedral cosine of -0.5
  // is refused because 1 - 3 * 0.25 - 2 * 0.125 = 0 leaves no volume. The row of three -0.9
  // cosines passes the single range checks but gives 1 - 1.458 - 2.43 = -2.888.
  const std::vector<c> cases = {
      {1, {0.0}, "wrong celldm(1)", 1},
      {-12, {-1.0, 1, 1, 0, 0.2}, "wrong celldm(1)", 12},
      {15, {0.0}, "wrong celldm(1)", 15},
      {4, {5.0, 0, 0}, "wrong celldm(3)", 4},
      {7, {5.0, 0, -1}, "wrong celldm(3)", 7},
      {8, {5.0, 0, 1}, "wrong celldm(2)", 8},
      {11, {5.0, 1, 0}, "wrong celldm(3)", 11},
      {5, {5.0, 0, 0, 1.0}, "wrong celldm(4)", 5},
      {-5, {5.0, 0, 0, -0.5}, "wrong celldm(4)", 5},
      {12, {5.0, 1, 1, 1.0}, "wrong celldm(4)", 12},
      {13, {5.0, 1, 1, -1.0}, "wrong celldm(4)", 13},
      {-13, {5.0, 1, 1, 0, 1.2}, "wrong celldm(5)", 13},
      {14, {5.0, 1, 1, 0.1, 0.1, 1.0}, "wrong celldm(6)", 14},
      {14, {5.0, 1, 1, -0.9, -0.9, -0.9}, "celldm do not make sense, check your data", 14},
      {-3, {5.0}, " nonexistent bravais lattice", 3},
      {15, {5.0}, " nonexistent bravais lattice", 15},
  };
  for (const c& k : cases) {
    SCOPED_TRACE("ibrav " + std::to_string(k.ibrav));
    cell6 dm = k.dm;
    vec3 a1, a2, a3;
    double vol;
    expect_fatal([&] { latgen(k.ibrav, dm, a1, a2, a3, vol); }, "latgen", k.message, k.code);
  }
  cell6 dm{1.0};
  // A zero second vector makes the volume vanish. For free vectors the stop carries code 2, not
  // the absolute value of ibrav.
  vec3 a1{1, 0, 0}, a2{0, 0, 0}, a3{0, 0, 1};
  double vol;
  expect_fatal([&] { latgen(0, dm, a1, a2, a3, vol); }, "latgen", "wrong at for ibrav=0", 2);
  // Nearly degenerate triclinic cosines are still a lattice.
  dm = {5.0, 1, 1, 0.9, 0.9, 0.9};
  // The radicand is 1 + 1.458 - 2.43 = 0.028, small but positive, so the volume is about 20.92 and
  // no stop may occur.
  latgen(14, dm, a1, a2, a3, vol);
  EXPECT_NEAR(vol, 125.0 * std::sqrt(1 + 2 * 0.729 - 3 * 0.81), 1e-10);
}

TEST(CellBaseInit, CrystallographicConstants) {
  // Here a is in angstrom and is divided by the bohr radius, giving a first parameter of about
  // 10.261 bohr.
  cell_base_init(2, no_celldm, 5.43, 0, 0, 0, 0, 0, false, no_card.view(), "");
  EXPECT_DOUBLE_EQ(celldm[0], 5.43 / 0.52917720859);
  EXPECT_DOUBLE_EQ(omega, std::pow(5.43 / 0.52917720859, 3) / 4);
  expect_module_consistent();

  // Lengths b and c become ratios to a, 5 / 4 and 6 / 4. The cosines are stored in reverse of the
  // argument order: cosbc, cosac, cosab.
  cell_base_init(14, no_celldm, 4.0, 5.0, 6.0, 0.1, 0.2, 0.3, false, no_card.view(), "");
  EXPECT_DOUBLE_EQ(celldm[1], 1.25);
  EXPECT_DOUBLE_EQ(celldm[2], 1.5);
  EXPECT_EQ(celldm[3], 0.3);  // cosbc
  EXPECT_EQ(celldm[4], 0.2);  // cosac
  EXPECT_EQ(celldm[5], 0.1);  // cosab
  expect_module_consistent();

  // For ibrav -13 just cosac is kept, in the fifth slot. The fourth is 0 although the other two
  // cosines were given.
  cell_base_init(-13, no_celldm, 4.0, 5.0, 6.0, 0.1, 0.2, 0.3, false, no_card.view(), "");
  EXPECT_EQ(celldm[3], 0.0);
  EXPECT_EQ(celldm[4], 0.2);
  // For ibrav 12 cosab moves to the fourth slot and cosac is dropped, the mirror image of the
  // previous case.
  cell_base_init(12, no_celldm, 4.0, 5.0, 6.0, 0.1, 0.2, 0.3, false, no_card.view(), "");
  EXPECT_EQ(celldm[3], 0.1);
  EXPECT_EQ(celldm[4], 0.0);
}

// CELL_PARAMETERS in each unit: the vectors in bohr, alat and the unit kept.
TEST(CellBaseInit, CellParametersInEachUnit) {
  const auto card = rows({2, 0, 0}, {1, 3, 0}, {0, 1, 4});  // rows are the vectors
  const double ang = 1.8897261328856432;
  // units, celldm1 and a are inputs; factor, alat and stored are what the module must hold
  // afterwards.
  struct c {
    std::string units;
    double celldm1, a;
    double factor, alat;  // bohr per card unit, expected alat
    std::string stored;
  };
  // For bohr and angstrom alat is the length of the first vector, 2 before conversion. Units of
  // none resolve to alat when celldm(1) or a is given, and to bohr otherwise.
  const std::vector<c> cases = {
      {"alat", 1.5, 0, 1.5, 1.5, "alat"},
      {"alat", 0, 1.0, 1 / 0.52917720859, 1 / 0.52917720859, "alat"},
      {"bohr", 0, 0, 1, 2, "bohr"},
      {"angstrom", 0, 0, ang, 2 * ang, "angstrom"},
      {"none", 1.5, 0, 1.5, 1.5, "alat"},
      {"none", 0, 0, 1, 2, "bohr"},
      {"none", 0, 2.0, 2 / 0.52917720859, 2 / 0.52917720859, "alat"},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.units);
    const cell6 dm{k.celldm1};
    cell_base_init(0, dm, k.a, 0, 0, 0, 0, 0, true, card.view(), k.units);
    EXPECT_NEAR(alat, k.alat, 1e-14 * k.alat);
    // celldm(1) is filled in even when the input left it at zero.
    EXPECT_EQ(celldm[0], alat);
    // card stores vectors as rows and at as columns, hence the swapped indices: at(1, 2) * alat
    // must equal factor * card(2, 1).
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(at(j, i) * alat, k.factor * card(i, j), 1e-13);
    // The card is triangular, so its determinant is 2 * 3 * 4 = 24, and the volume scales with the
    // cube of the conversion factor. A factor of 1.5 gives 81.
    EXPECT_NEAR(omega, 24.0 * std::pow(k.factor, 3), 1e-12 * omega);
    EXPECT_EQ(cell_units.size(), 80u);
    EXPECT_EQ(cell_units.substr(0, k.stored.size()), k.stored);
    // cell_units is a fixed 80-character field. Nothing but blanks may follow the stored word, so
    // a longer word with the same beginning would fail.
    EXPECT_EQ(cell_units.find_first_not_of(' ', k.stored.size()), std::string::npos);
    expect_module_consistent();
  }
}

TEST(CellBaseInit, InconsistentInputStops) {
  const auto card = rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  const std::string r = "cell_base_init";
  const cell6 dm{2.0};
  // A card is redundant when a non-zero ibrav already defines the lattice.
  expect_fatal([&] { cell_base_init(2, dm, 0, 0, 0, 0, 0, 0, true, card.view(), "alat"); }, r,
               "redundant data for cell parameters", 2);
  expect_fatal([&] { cell_base_init(0, dm, 0, 0, 0, 0, 0, 0, false, no_card.view(), ""); }, r,
               "ibrav=0: must read cell parameters", 1);
  expect_fatal([&] { cell_base_init(0, no_celldm, 0, 0, 0, 0, 0, 0, true, card.view(), "alat"); },
               r, "lattice parameter not specified", 1);
  // Units of angstrom or bohr already fix the scale, so a separate lattice parameter conflicts.
  // Code 2 marks the conflict with celldm, code 1 below the one with a.
  expect_fatal([&] { cell_base_init(0, dm, 0, 0, 0, 0, 0, 0, true, card.view(), "angstrom"); }, r,
               "lattice parameter specified twice", 2);
  expect_fatal([&] { cell_base_init(0, no_celldm, 3, 0, 0, 0, 0, 0, true, card.view(), "bohr"); },
               r, "lattice parameter specified twice", 1);
  // Unit names are case-sensitive, and trailing blanks are trimmed before the text enters the
  // message.
  expect_fatal([&] { cell_base_init(0, dm, 0, 0, 0, 0, 0, 0, true, card.view(), "Alat  "); }, r,
               "unexpected cell_units Alat", 1);
  // The value out of range is cosac = 1.5; the lengths 3, 4 and 5 are acceptable.
  expect_fatal([&] { cell_base_init(8, no_celldm, 3, 4, 5, 0, 1.5, 0, false, no_card.view(), ""); },
               r, "incorrect values for cosab, cosac, cosbc", 1);
  expect_fatal([&] { cell_base_init(1, dm, 3, 0, 0, 0, 0, 0, false, no_card.view(), ""); }, "input",
               "do not specify both celldm and a,b,c!", 1);
}

TEST(RefCellBaseInit, VectorsReportAndUnits) {
  // The vectors form a left-handed set with determinant -6, so the volume of 6 in the report shows
  // that the sign is dropped. The first vector has length sqrt(9 + 16) = 5, which becomes the
  // reference alat.
  const auto card = rows({0, 3, 4}, {1, 0, 0}, {0, 0, 2});
  double ref_alat = 0.0;
  {
    // The inner braces end the capture after the first call, so the text has to be read before
    // they close.
    capture_unit6 out;
    ref_cell_base_init(ref_alat, card.view(), "bohr");
    const std::string text = out.text();
    EXPECT_NE(text.find("\n   Reference Cell read from REF_CELL_PARAMETERS Card\n"),
              std::string::npos);
    EXPECT_NE(text.find("   Reference Cell alat  =    5.00000000 A.U.\n"), std::string::npos);
    EXPECT_NE(text.find("   ref_cell_a1 =      0.00000000    3.00000000    4.00000000\n"),
              std::string::npos);
    EXPECT_NE(text.find("   Reference Cell Volume      6.00000000 A.U.\n"), std::string::npos);
  }
  EXPECT_EQ(ref_alat, 5.0);
  EXPECT_DOUBLE_EQ(ref_tpiba2, std::pow(2 * pi / 5.0, 2));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0.0;
      for (int k = 1; k <= 3; ++k) s += ref_at(k, i) * ref_bg(k, j);
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-15);
    }
  // In units of the reference parameter, which must then be positive.
  ref_alat = 2.0;
  // ref_alat is both input and output. It scales the card on entry and returns as 2 * 5 = 10, the
  // length of the scaled first vector. Setting it again before the next call is therefore
  // necessary.
  ref_cell_base_init(ref_alat, card.view(), "alat");
  EXPECT_EQ(ref_alat, 10.0);
  ref_alat = 0.0;
  expect_fatal([&] { ref_cell_base_init(ref_alat, card.view(), ""); }, "ref_cell_base_init",
               "ref_alat must be set to a positive value (in A.U.) in SYSTEM namelist", 1);
}

TEST(CellBaseReinit, NewCellAndInverse) {
  cell_base_init(1, cell6{3.0}, 0, 0, 0, 0, 0, 0, false, no_card.view(), "");
  // Kept to show that reinitialising the cell leaves celldm alone: alat moves from 3 to 4 while
  // celldm(1) stays at 3.
  const cell6 before = celldm;
  // Lower triangular, so the volume is 4 * 5 * 6 = 120, and the first row gives alat = 4.
  const auto ht = rows({4, 0, 0}, {1, 5, 0}, {0, 2, 6});
  // Verbosity is global, so it is raised just for the captured call and put back to 0 before the
  // assertions.
  control_flags::iverbosity = 3;
  std::string text;
  {
    capture_unit6 out;
    cell_base_reinit(ht.view());
    text = out.text();
  }
  control_flags::iverbosity = 0;
  EXPECT_EQ(alat, 4.0);
  EXPECT_DOUBLE_EQ(omega, 120.0);
  expect_module_consistent();
  // ainv is the inverse of the cell matrix whose columns are the new vectors.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double s = 0.0;
      // ht(j, k) is component k of vector j, so this multiplies ainv by the transpose of ht.
      for (int k = 1; k <= 3; ++k) s += ainv(i, k) * ht(j, k);
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-15);
    }
  EXPECT_EQ(celldm, before);
  EXPECT_NE(text.find("   Simulation cell parameters with the new cell:\n"), std::string::npos);
  EXPECT_NE(text.find("   omega =   120.00000000\n"), std::string::npos);

  // Takes no arguments and works from the module state, so it must come after cell_base_reinit. h
  // then has the new vectors as columns, the transpose of ht.
  set_h_ainv();
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      EXPECT_DOUBLE_EQ(h(j, i), ht(i, j));
      double s = 0.0;
      for (int k = 1; k <= 3; ++k) s += ainv(i, k) * h(k, j);
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-15);
    }
}

TEST(CellAlat, RefusesUntilSet) {
  alat = 7.0;
  // The flag alone decides: alat already holds 7, yet the getter stops until the flag is true.
  // Setting it again afterwards matters because it is shared state.
  alat_is_set = false;
  expect_fatal([] { (void)cell_alat(); }, " cell_alat ", " alat has not been set ", 1);
  alat_is_set = true;
  EXPECT_EQ(cell_alat(), 7.0);
}
