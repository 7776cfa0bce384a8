// The reader of text dynamical-matrix files: the header checks of a second file, the matrices
// and the dielectric block of a Gamma file, the limit of 48 matrices.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "phonon/io_dyn_mat_old.hpp"
#include "platform/units.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {

// Registered before main runs, so that the tests below can catch a fatal stop with stop_of and
// look at its message.
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// The parts in which a second file may differ; two default headers describe the same crystal. c3
// is added to the third lattice parameter, which is 1.0 without it.
struct header {
  int ibrav = 2;
  double c3 = 0.0;
  const char* sp1 = "Si";
  const char* sp2 = "Ge";
};

// A file of two species and two atoms with nq matrices at q, phi(i, j, na, nb) = value().
std::string file_text(const header& h, int nq, double qx, bool dielectric) {
  std::ostringstream s;
  char b[200];
  s << "Dynamical matrix file\ntitle\n";
  // More digits than the writer's f11.7, so that differences of 1e-8 can be written.
  std::snprintf(b, sizeof b, "%3d%5d%3d %.10f %.10f %.10f %.10f %.10f %.10f\n", 2, 2, h.ibrav, 10.2,
                0.0, 1.0 + h.c3, 0.0, 0.0, 0.0);
  s << b;
  if (h.ibrav == 0) s << "Basis vectors\n  -0.5 0.0 0.5\n   0.0 0.5 0.5\n  -0.5 0.5 0.0\n";
  // The blank before the closing quote belongs to the name, so the second species is read back as
  // "Ge " with three characters.
  s << "           1  '" << h.sp1 << " '    25598.367262405940\n";
  s << "           2  '" << h.sp2 << " '    66000.5\n";
  s << "    1    1      0.0000000000      0.0000000000      0.0000000000\n";
  s << "    2    2      0.2500000000      0.2500000000      0.2500000000\n";
  for (int iq = 1; iq <= nq; ++iq) {
    std::snprintf(
        b, sizeof b,
        "\n     Dynamical  Matrix in cartesian axes\n\n     q = ( %14.9f%14.9f%14.9f ) \n\n", qx,
        0.0, 0.0);
    s << b;
    for (int na = 1; na <= 2; ++na)
      for (int nb = 1; nb <= 2; ++nb) {
        std::snprintf(b, sizeof b, "%5d%5d\n", na, nb);
        s << b;
        for (int i = 1; i <= 3; ++i) {
          for (int j = 1; j <= 3; ++j) {
            // The real part encodes the indices and the imaginary part the matrix, so a mix-up
            // shows: i = 2, j = 3, na = 1, nb = 2, iq = 3 gives 0.2 + 0.03 + 1 + 20 = 21.23 and
            // 0.003.
            std::snprintf(b, sizeof b, "%12.8f%12.8f  ", 0.1 * i + 0.01 * j + na + 10 * nb,
                          0.001 * iq);
            s << b;
          }
          s << "\n";
        }
      }
  }
  if (dielectric) {
    s << "\n     Dielectric Tensor:\n\n";
    s << "  13.0 0.0 0.0\n  0.0 13.0 0.0\n  0.0 0.0 13.0\n";
    s << "\n     Effective Charges E-U: Z_{alpha}{s,beta}\n\n";
    // The sign of the first element tells the charges of the two atoms apart.
    for (int na = 1; na <= 2; ++na)
      s << "     atom #    " << na << "\n  " << (na == 1 ? 0.5 : -0.5)
        << " 0 0\n  0 1 0\n  0 0 1\n";
  }
  s << "\n     Diagonalizing the dynamical matrix\n";
  return s.str();
}

// Keeps the output arguments between reads, so that a test can see what a later file leaves
// unchanged.
struct reader {
  int nqs = 0, ntyp = 0, nat = 0, ibrav = 0;
  bool lrigid = false;
  std::array<double, 6> celldm{};
  farray<double, 2> xq{farray<double, 2>(3, 48)}, eps{farray<double, 2>(3, 3)},
      at{farray<double, 2>(3, 3)};
  farray<std::string, 1> atm{farray<std::string, 1>(10)};
  farray<double, 1> amass{farray<double, 1>(10)};
  void read(const std::string& text) {
    const std::string name = "read_dyn_test.dyn";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before unit 1 opens it. Each call overwrites the same file.
    std::ofstream(name) << text;
    units::open_spec spec;
    spec.file = name;
    spec.status = "old";
    spec.form = "formatted";
    ASSERT_EQ(units::open(1, spec), 0);
    read_dyn_from_file(nqs, xq.view(), eps.view(), lrigid, ntyp, nat, ibrav, celldm, at.view(),
                       atm.view(), amass.view());
    // Not reached when the reader stops, so a test that expects a stop closes unit 1 itself.
    units::close(1);
  }
};

}  // namespace

TEST(ReadDynFromFile, MatricesAndDielectricBlock) {
  // Makes the next file the reference for the crystal; files read after it are checked against it.
  io_dyn_mat_old::first = true;
  reader r;
  capture_unit6 out;
  r.read(file_text({}, 3, 0.0, true));
  EXPECT_EQ(r.nqs, 3);
  EXPECT_EQ(r.nat, 2);
  EXPECT_EQ(r.atm(2), "Ge ");
  EXPECT_DOUBLE_EQ(r.amass(2), 66000.5);
  EXPECT_EQ(io_dyn_mat_old::ityp(2), 2);
  EXPECT_DOUBLE_EQ(io_dyn_mat_old::tau(3, 2), 0.25);
  EXPECT_EQ(io_dyn_mat_old::phiq(2, 3, 1, 2, 3), std::complex<double>(0.2 + 0.03 + 1 + 20, 0.003));
  EXPECT_TRUE(r.lrigid);
  EXPECT_DOUBLE_EQ(r.eps(2, 2), 13.0);
  EXPECT_DOUBLE_EQ(io_dyn_mat_old::zeu(1, 1, 2), -0.5);
  // The same crystal at q = 0 without the dielectric block; then a star not at q = 0 with one.
  r.read(file_text({}, 1, 0.0, false));
  EXPECT_FALSE(r.lrigid);
  EXPECT_NE(out.text().find(" Dielectric Tensor not found"), std::string::npos);
  r.lrigid = true;
  r.read(file_text({}, 2, 0.5, true));
  EXPECT_EQ(r.nqs, 2);
  EXPECT_DOUBLE_EQ(r.xq(1, 2), 0.5);
  EXPECT_TRUE(r.lrigid);  // left as it was on entry
}

TEST(ReadDynFromFile, SecondFileMustDescribeTheSameCrystal) {
  struct stop_case {
    const char* name;
    header first, second;
    const char* message;  // empty: the second file is accepted
    int code;
  };
  // The limit for a lattice parameter lies between 5e-9 and 2e-8. The code 3 agrees with the place
  // of the changed value on its line, after 10.2 and 0.0.
  const stop_case cases[] = {
      {"celldm off by 2e-8", {}, {.c3 = 2e-8}, "wrong celldm", 3},
      {"celldm off by 5e-9", {}, {.c3 = 5e-9}, "", 0},
      {"species swapped", {}, {.sp1 = "Ge", .sp2 = "Si"}, "wrong atm", 1},
      {"ibrav 0", {.ibrav = 0}, {.ibrav = 0}, "", 0},
      {"ibrav changed", {}, {.ibrav = 0}, "wrong ibrav", 1},
  };
  for (const stop_case& c : cases) {
    io_dyn_mat_old::first = true;
    reader r;
    capture_unit6 out;
    r.read(file_text(c.first, 1, 0.5, false));
    // The first basis line, -0.5 0.0 0.5, becomes column 1 of at, so its third number is at(3, 1).
    if (c.first.ibrav == 0) EXPECT_DOUBLE_EQ(r.at(3, 1), 0.5) << c.name;
    if (*c.message == 0) {
      r.read(file_text(c.second, 1, 0.5, false));
      EXPECT_EQ(r.nqs, 1) << c.name;
      continue;
    }
    const auto info = stop_of([&] { r.read(file_text(c.second, 1, 0.5, false)); });
    EXPECT_EQ(info.routine, "read_dyn_from_file") << c.name;
    EXPECT_EQ(info.message, c.message) << c.name;
    EXPECT_EQ(info.code, c.code) << c.name;
    units::close(1);
  }
}

TEST(ReadDynFromFile, AtMost48Matrices) {
  io_dyn_mat_old::first = true;
  reader r;
  // Fills the 48 columns of xq exactly; one more matrix has to stop the reader.
  r.read(file_text({}, 48, 0.5, false));
  EXPECT_EQ(r.nqs, 48);
  const auto info = stop_of([&] { r.read(file_text({}, 49, 0.5, false)); });
  EXPECT_EQ(info.message, "more than 48 dynamical matrices in the file");
  units::close(1);
  // A file without matrices.
  io_dyn_mat_old::first = true;
  // Read as a first file, this one has a complete header, so the stop comes from the missing
  // matrices and not from a comparison of crystals.
  const auto none = stop_of([&] { r.read(file_text({}, 0, 0.5, false)); });
  EXPECT_EQ(none.message, " stop with nqs=0 !!");
  units::close(1);
  std::remove("read_dyn_test.dyn");
}
