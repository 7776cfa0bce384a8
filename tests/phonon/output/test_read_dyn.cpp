// The reader of text dynamical-matrix files: the header checks of a second file, the matrices
// and the dielectric block of a Gamma file, the limit of 48 matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "phonon/output/io_dyn_mat_old.hpp"
#include "platform/file_units.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {

const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

struct header {
  int ibrav = 2;
  double c3 = 0.0;
  const char* sp1 = "Si";
  const char* sp2 = "Ge";
  bool basis_line = true;  // ibrav 0: the "Basis vectors" line before the three vectors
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
  if (h.ibrav == 0) {
    if (h.basis_line) s << "Basis vectors\n";
    s << "  -0.5 0.0 0.5\n   0.0 0.5 0.5\n  -0.5 0.5 0.0\n";
  }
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
    for (int na = 1; na <= 2; ++na)
      s << "     atom #    " << na << "\n  " << (na == 1 ? 0.5 : -0.5)
        << " 0 0\n  0 1 0\n  0 0 1\n";
  }
  s << "\n     Diagonalizing the dynamical matrix\n";
  return s.str();
}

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
    std::ofstream(name) << text;
    file_units::open_spec spec;
    spec.file = name;
    spec.status = "old";
    spec.form = "formatted";
    ASSERT_EQ(file_units::open(1, spec), 0);
    read_dyn_from_file(nqs, xq.view(), eps.view(), lrigid, ntyp, nat, ibrav, celldm, at.view(),
                       atm.view(), amass.view());
    file_units::close(1);
  }
};

}  // namespace

TEST(ReadDynFromFile, MatricesAndDielectricBlock) {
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

// The cases of a first and a second file in one table: the reading of the first file (ibrav 0
// with and without its "Basis vectors" line, a Gamma star with and without the dielectric
// block) and the checks of a second file against it (the tolerance of 1e-8 on celldm,
// a NaN that passes it, the species order, ibrav).
TEST(ReadDynFromFile, FirstAndSecondFileTable) {
  struct file_case {
    const char* name;
    header first{};
    double q1 = 0.5;           // q of the first file's matrix
    bool dielectric = false;   // the first file has the dielectric block
    const char* printed = "";  // a line the first read prints
    bool second = true;        // a second file of the same q follows
    header other{};
    const char* message = "";  // the stop, empty: accepted
    int code = 0;
    bool stops_first = false;  // the stop comes on the first file
  };
  const file_case cases[] = {
      {.name = "celldm(3) off by 2e-8",
       .other = {.c3 = 2e-8},
       .message = "wrong celldm",
       .code = 3},
      {.name = "celldm(3) off by 5e-9", .other = {.c3 = 5e-9}},
      // A NaN differs by no more than 1e-8: the second file is read on.
      {.name = "celldm(3) NaN in the second file", .other = {.c3 = std::nan("")}},

      {.name = "species in another order",
       .other = {.sp1 = "Ge", .sp2 = "Si"},
       .message = "wrong atm",
       .code = 1},
      {.name = "ibrav 0 with its basis line", .first = {.ibrav = 0}, .other = {.ibrav = 0}},
      {.name = "ibrav changed", .other = {.ibrav = 0}, .message = "wrong ibrav", .code = 1},
      {.name = "ibrav 0 without the basis line",
       .first = {.ibrav = 0, .basis_line = false},
       .second = false,
       .message = "wrong data read",
       .code = 1,
       .stops_first = true},
      {.name = "Gamma without the dielectric block",
       .q1 = 0.0,
       .printed = " Dielectric Tensor not found",
       .second = false},
      {.name = "Gamma with the dielectric block", .q1 = 0.0, .dielectric = true, .second = false},
  };
  for (const file_case& c : cases) {
    io_dyn_mat_old::first = true;
    reader r;
    capture_unit6 out;
    const std::string first = file_text(c.first, 1, c.q1, c.dielectric);
    if (c.stops_first) {
      const auto info = stop_of([&] { r.read(first); });
      EXPECT_EQ(info.routine, "read_dyn_from_file") << c.name;
      EXPECT_EQ(info.message, c.message) << c.name;
      EXPECT_EQ(info.code, c.code) << c.name;
      file_units::close(1);
      continue;
    }
    r.read(first);
    EXPECT_EQ(r.nqs, 1) << c.name;
    if (c.first.ibrav == 0) {
      for (int j = 1; j <= 3; ++j)
        EXPECT_DOUBLE_EQ(r.at(3, j), j == 1 ? 0.5 : (j == 2 ? 0.5 : 0.0)) << c.name;
    }
    if (*c.printed) {
      EXPECT_NE(out.text().find(c.printed), std::string::npos) << c.name;
    }
    if (c.q1 == 0.0) {
      EXPECT_EQ(r.lrigid, c.dielectric) << c.name;
      if (c.dielectric) {
        EXPECT_EQ(out.text().find(" Dielectric Tensor not found"), std::string::npos) << c.name;
      }
    }
    if (!c.second) continue;
    const std::string second = file_text(c.other, 1, 0.5, false);
    if (*c.message == 0) {
      r.read(second);
      EXPECT_EQ(r.nqs, 1) << c.name;
      continue;
    }
    const auto info = stop_of([&] { r.read(second); });
    EXPECT_EQ(info.routine, "read_dyn_from_file") << c.name;
    EXPECT_EQ(info.message, c.message) << c.name;
    EXPECT_EQ(info.code, c.code) << c.name;
    file_units::close(1);
  }
}

TEST(ReadDynFromFile, AtMost48Matrices) {
  io_dyn_mat_old::first = true;
  reader r;
  r.read(file_text({}, 48, 0.5, false));
  EXPECT_EQ(r.nqs, 48);
  const auto info = stop_of([&] { r.read(file_text({}, 49, 0.5, false)); });
  EXPECT_EQ(info.message, "more than 48 dynamical matrices in the file");
  file_units::close(1);
  // A file without matrices.
  io_dyn_mat_old::first = true;
  const auto none = stop_of([&] { r.read(file_text({}, 0, 0.5, false)); });
  EXPECT_EQ(none.message, " stop with nqs=0 !!");
  file_units::close(1);
  std::remove("read_dyn_test.dyn");
}

// Damaged copies of a good first file: counts the tables cannot take or the file cannot hold, and
// an atom of a species the file does not have. Each stops with the field, the position and the
// file's name.
TEST(ReadDynFromFile, RefusesBadCountsAndSpecies) {
  struct bad_case {
    const char* name;
    std::string from, to;
    std::string message;
    int code;
    double q = 0.0;  // of the matrix; at 0 the dielectric block is read
  };
  const std::string file = " in read_dyn_test.dyn";
  const bad_case table[] = {
      {"negative species", "  2    2  2", " -1    2  2", "number of species -1 out of range", 1},
      {"more species than the table", "  2    2  2", " 11   12  2",
       "number of species 11 out of range", 1},
      {"negative atoms", "  2    2  2", "  2   -2  2", "ntyp.gt.nat!!", 2},
      {"atoms beyond the lines", "  2    2  2", "  2 9999  2", "number of atoms 9999 out of range",
       1},
      {"species 9", "    2    2      0.25", "    2    9      0.25",
       "species 9 of atom 2 is not from 1 to 2" + file, 2},
  };
  for (const bad_case& c : table) {
    SCOPED_TRACE(c.name);
    std::string t = file_text({}, 1, c.q, true);
    const auto at = t.find(c.from);
    ASSERT_NE(at, std::string::npos);
    t.replace(at, c.from.size(), c.to);
    io_dyn_mat_old::first = true;
    reader r;
    capture_unit6 out;
    const auto info = stop_of([&] { r.read(t); });
    EXPECT_EQ(info.routine, "read_dyn_from_file");
    EXPECT_EQ(info.message.substr(0, c.message.size()), c.message);
    if (c.message != "ntyp.gt.nat!!")
      EXPECT_NE(info.message.find("read_dyn_test.dyn"), std::string::npos) << info.message;
    EXPECT_EQ(info.code, c.code);
    file_units::close(1);
  }
  std::remove("read_dyn_test.dyn");
}

// Non-finite values are taken as they stand, each into its own place.
TEST(ReadDynFromFile, NonFiniteValuesAreReadAsTheyStand) {
  struct nan_case {
    const char* name;
    std::string from, to;
    double q;
  };
  const nan_case table[] = {
      {"mass", "66000.5", "NaN", 0.0},
      {"position", "    2    2      0.2500000000", "    2    2      NaN", 0.0},
      {"q", "q = (    0.500000000", "q = (    NaN", 0.5},
      {"matrix value", "    1    2\n", "    1    2\n NaN", 0.0},
      {"dielectric tensor", "  13.0 0.0 0.0", "  Inf 0.0 0.0", 0.0},
      {"charge", "  -0.5 0 0", "  NaN 0 0", 0.0},
  };
  for (const nan_case& c : table) {
    SCOPED_TRACE(c.name);
    std::string t = file_text({}, 1, c.q, true);
    const auto at = t.find(c.from);
    ASSERT_NE(at, std::string::npos);
    t.replace(at, c.from.size(), c.to);
    io_dyn_mat_old::first = true;
    reader r;
    capture_unit6 out;
    r.read(t);
    EXPECT_EQ(r.nqs, 1);
    const std::string what = c.name;
    double got = 0.0;
    if (what == "mass") got = r.amass(2);
    if (what == "position") got = io_dyn_mat_old::tau(1, 2);
    if (what == "q") got = r.xq(1, 1);
    if (what == "matrix value") {
      got = io_dyn_mat_old::phiq(1, 1, 1, 2, 1).real();
      // The value after it is read as usual (the line's first value is now its second).
      EXPECT_DOUBLE_EQ(io_dyn_mat_old::phiq(1, 1, 1, 2, 1).imag(), 0.1 + 0.01 + 1 + 20);
    }
    if (what == "dielectric tensor") got = r.eps(1, 1);
    if (what == "charge") {
      got = io_dyn_mat_old::zeu(1, 1, 2);
      EXPECT_EQ(io_dyn_mat_old::zeu(2, 2, 2), 1.0);
    }
    if (what == "dielectric tensor") {
      EXPECT_TRUE(std::isinf(got)) << got;
    } else {
      EXPECT_TRUE(std::isnan(got)) << got;
    }
  }
  std::remove("read_dyn_test.dyn");
}
