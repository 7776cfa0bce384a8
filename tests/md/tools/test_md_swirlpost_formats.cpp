// The swirlpost writers read back by the independent reader of tests/support/plot_formats.py
// (XSF, animated XSF, XYZ, PDB) and, for the GRD layout, line by line here: positions to the
// written decimals, the cell, the atomic numbers and symbols, the XSF grid of exactly ns points
// an axis, and the fixed-column records of the PDB file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "md/tools/swirlpost_formats.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/plot_reader.hpp"

using namespace sorvane;
using namespace sorvane::swirlpost;

namespace {

// Static initialisation of this variable registers the environment before any test runs, and
// GoogleTest then owns the object, so it must not be deleted here. It turns a fatal stop into
// something stop_of can capture, which the last test relies on.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// Shared by all the tests, so one written_file must be closed before the next is opened.
constexpr int unit = 47;

// Opens the unit on construction but has no destructor to close it. Each test therefore calls
// close() before it reads the file back and before any ASSERT that could leave the test early.
struct written_file {
  std::string path;
  explicit written_file(std::string name) : path(std::move(name)) {
    file_units::open_spec s;
    s.file = path;
    // The PDB test opens the same name twice, and its second pass must not see records of the
    // first.
    s.status = "replace";
    EXPECT_EQ(file_units::open(unit, s), 0);
  }
  std::string close() {
    // Closing comes first, so that buffered output is on disk when the stream below reads it.
    file_units::close(unit);
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

// A final newline adds no empty element, which lets the GRD test demand an exact line count.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream ss(text);
  std::string l;
  while (std::getline(ss, l)) v.push_back(l);
  return v;
}

// Two atoms (tin and hydrogen) in a triclinic cell, with forces.
written_structure fixture() {
  written_structure s;
  // Each entry is one lattice vector. The matrix is not symmetric (0.1 against 0.3, -0.2 against
  // -0.4), so a writer that swaps vectors and components fails.
  s.cell = {vec3{4.5, 0.1, -0.2}, vec3{0.3, 5.25, 0.0}, vec3{-0.4, 0.2, 6.125}};
  s.params = at_to_euler(s.cell);
  s.pos = {{0.123456789, 1.5, -2.25}, {3.3, 4.4, 5.5}};
  s.force = {{0.01, -0.02, 0.03}, {-1.5, 2.5, 3.5}};
  // One number of two digits and one of a single digit exercise the padding: " 50" and "  1", "Sn"
  // and " H".
  s.atomic_number = {50, 1};
  return s;
}

TEST(SwirlpostFormats, SymbolsOfTheTable) {
  EXPECT_EQ(element_symbol(50), "Sn");
  EXPECT_EQ(element_symbol(1), " H");
  // The last element of the table; 104 below is the first value past it.
  EXPECT_EQ(element_symbol(103), "Lr");
  // Outside the table: the dummy symbol.
  for (int z : {0, -3, 104}) EXPECT_EQ(element_symbol(z), " X");
}

TEST(SwirlpostFormats, XsfFrameWithDensityReadBack) {
  const written_structure s = fixture();
  std::vector<double> rho(8);
  // Eight distinct values from 0.5 to 6.625, none of them zero, so swapped axes show up and the
  // relative tolerance below never shrinks to nothing.
  for (int n = 0; n < 8; ++n) rho[n] = 0.5 + n * n * 0.125;  // first index fastest
  written_file f("swirlpost_frame.xsf");
  // The caller writes the header, since write_xsf adds one frame and may be called repeatedly on
  // the same file.
  listio::writel(unit, "CRYSTAL");
  // The flags are, in order, animation, forces and density.
  write_xsf(unit, false, true, true, 1, s, {rho, {2, 2, 2}});
  const std::string text = f.close();
  const plot_facts x = read_plot_file("xsf", f.path);
  for (int j = 0; j < 3; ++j) {
    const auto v = x.numbers("primvec", j);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], s.cell[j][i], 1e-9);
  }
  const auto atoms = x.all("atom");
  ASSERT_EQ(atoms.size(), 2u);
  for (int a = 0; a < 2; ++a) {
    EXPECT_EQ(std::stoi(atoms[a][0]), s.atomic_number[a]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::stod(atoms[a][1 + k]), s.pos[a][k], 1e-9);
  }
  ASSERT_EQ(x.all("grid").size(), 1u);
  EXPECT_EQ(x.all("grid")[0][2], "DATAGRID_3D_UNKNOWN");
  EXPECT_EQ(x.numbers("counts"), (std::vector<double>{2, 2, 2}));
  for (int j = 0; j < 3; ++j) {
    const auto v = x.numbers("span", j);
    // The grid spans the whole cell vectors, not the shorter distance between its first and last
    // points.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], s.cell[j][i], 1e-6);
  }
  // Exactly the 8 input values, first index fastest, no far face repeated: a line of six and
  // a line of two.
  const auto points = x.all("point");
  ASSERT_EQ(points.size(), 8u);
  for (const auto& p : points) {
    const int i = std::stoi(p[0]), j = std::stoi(p[1]), k = std::stoi(p[2]);
    // Point (1, 0, 1) maps to rho[5] = 0.5 + 25 / 8 = 3.625.
    const double want = rho[i + 2 * j + 4 * k];
    EXPECT_NEAR(std::stod(p[6]), want, 1e-5 * std::abs(want)) << i << j << k;
  }
  const auto l = lines_of(text);
  const auto end = std::find(l.begin(), l.end(), "END_DATAGRID_3D");
  ASSERT_TRUE(end - l.begin() >= 2);
  // Each value takes 13 columns, giving lines of 78 and 26 characters.
  EXPECT_EQ((end - 2)->size(), 6 * 13u);
  EXPECT_EQ((end - 1)->size(), 2 * 13u);
  // Forces follow the coordinates on the atom lines.
  const auto it = std::find(l.begin(), l.end(), " PRIMCOORD");
  ASSERT_NE(it, l.end());
  // Two lines below the key, past the atom count. The number takes 3 columns, x 18, y and z 15
  // each, 51 in all; the forces follow with five decimals.
  EXPECT_EQ(*(it + 2), std::string(" 50") + std::string(7, ' ') +
                           "0.123456789    1.500000000   -2.250000000" + std::string(6, ' ') +
                           "0.01000    -0.02000     0.03000");
}

TEST(SwirlpostFormats, AnimatedXsfOfThreeFrames) {
  written_structure s = fixture();
  written_file f("swirlpost_anim.axsf");
  listio::writel(unit, "ANIMSTEPS", 3);
  listio::writel(unit, "CRYSTAL");
  for (int k = 1; k <= 3; ++k) {
    // The shift accumulates and precedes the write: tin has x = 0.623456789 in frame 1 and
    // 1.623456789 in frame 3.
    for (auto& r : s.pos) r[0] += 0.5;
    write_xsf(unit, true, false, false, k, s, {});
  }
  const std::string text = f.close();
  const plot_facts x = read_plot_file("axsf", f.path);
  EXPECT_EQ(x.numbers("animsteps"), (std::vector<double>{3}));
  const auto frames = x.all("frame");
  ASSERT_EQ(frames.size(), 3u);
  const auto atoms = x.all("atom");
  ASSERT_EQ(atoms.size(), 6u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(frames[k][0], std::to_string(k + 1));
    EXPECT_EQ(frames[k][1], "2");
    // The reader lists the atoms of all frames in one run, two a frame, so 2 * k is the tin atom
    // of frame k.
    EXPECT_NEAR(std::stod(atoms[2 * k][1]), 0.123456789 + 0.5 * (k + 1), 1e-9);
  }
  // Without forces the atom line ends after z, no trailing blank.
  for (const auto& l : lines_of(text))
    if (l.rfind(" 50", 0) == 0 || l.rfind("  1", 0) == 0) {
      EXPECT_EQ(l.size(), 51u) << l;
    }
  // Three different frame numbers are sought, so a counter stuck at one value fails.
  for (const char* key : {" CONVVEC           2", " PRIMCOORD           3", " PRIMVEC           1"})
    EXPECT_NE(text.find(key), std::string::npos) << key;
}

TEST(SwirlpostFormats, XyzFrameReadBack) {
  const written_structure s = fixture();
  written_file f("swirlpost_frame.xyz");
  write_xyz(unit, false, s);
  const std::string text = f.close();
  const plot_facts x = read_plot_file("xyz", f.path);
  EXPECT_EQ(x.numbers("natoms"), (std::vector<double>{2}));
  const auto atoms = x.all("atom");
  ASSERT_EQ(atoms.size(), 2u);
  EXPECT_EQ(atoms[0][0], "Sn");
  EXPECT_EQ(atoms[1][0], "H");
  for (int a = 0; a < 2; ++a)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::stod(atoms[a][1 + k]), s.pos[a][k], 1e-9);
  const auto l = lines_of(text);
  // The atom count, the nine cell components and two atom lines; l[3] is read below.
  ASSERT_GE(l.size(), 4u);
  std::istringstream cell(l[1]);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      double v;
      cell >> v;
      EXPECT_NEAR(v, s.cell[j][i], 1e-4);
    }
  EXPECT_EQ(l[3].substr(0, 5), " H   ");
}

TEST(SwirlpostFormats, GrdLayout) {
  const written_structure s = fixture();
  std::vector<double> rho(8);
  // Alternating signs from 0.001 to about -0.041. A negative value such as -1.70000E-03 fills all
  // 12 columns of the format.
  for (int n = 0; n < 8; ++n) rho[n] = std::pow(-1.7, n) * 1.0e-3;
  written_file f("swirlpost_density.grd");
  write_grd(unit, s.cell, {rho, {2, 2, 2}});
  const auto l = lines_of(f.close());
  // Five header lines, then one value a line.
  ASSERT_EQ(l.size(), 13u);
  EXPECT_EQ(l[0], " charge density");
  EXPECT_EQ(l[1], " (1p,e12.5)");
  std::istringstream p(l[2]);
  for (int k = 0; k < 6; ++k) {
    double v;
    p >> v;
    EXPECT_NEAR(v, s.params[k], 5e-4);
  }
  EXPECT_EQ(l[3], "    1    1    1");
  EXPECT_EQ(l[4], "    1    0    0    0    1    1    1");
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(l[5 + n].size(), 12u);
    EXPECT_NEAR(std::stod(l[5 + n]), rho[n], 1e-5 * std::abs(rho[n]));
  }
}

TEST(SwirlpostFormats, PdbRecordsReadBack) {
  const written_structure s = fixture();
  for (bool lrotation : {false, true}) {
    written_file f("swirlpost.pdb");
    write_pdb(unit, s, lrotation);
    f.close();
    const plot_facts x = read_plot_file("pdb", f.path);
    // The lists differ by CRYST1 alone, which holds lengths and angles rather than vectors and is
    // expected with lrotation only.
    const std::vector<std::string> want =
        lrotation ? std::vector<std::string>{"HEADER", "COMPND", "AUTHOR", "CRYST1",
                                             "ATOM",   "ATOM",   "MASTER", "END"}
                  : std::vector<std::string>{"HEADER", "COMPND", "AUTHOR", "ATOM",
                                             "ATOM",   "MASTER", "END"};
    EXPECT_EQ(x.all("records").at(0), want);
    const auto atoms = x.all("atom");
    ASSERT_EQ(atoms.size(), 2u);
    for (int a = 0; a < 2; ++a) {
      EXPECT_EQ(atoms[a][0], std::to_string(a + 1));
      EXPECT_EQ(atoms[a][1], a == 0 ? "Sn" : "H");
      EXPECT_EQ(atoms[a][2], "UKN");
      EXPECT_EQ(atoms[a][3], "1");
      // Half a unit of the third decimal: 0.123456789 is written as 0.123, off by 0.00046.
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::stod(atoms[a][4 + k]), s.pos[a][k], 5e-4);
      EXPECT_EQ(std::stod(atoms[a][7]), 1.0);
      EXPECT_EQ(std::stod(atoms[a][8]), 0.0);
    }
    if (lrotation) {
      const auto c = x.all("cryst1").at(0);
      // Lengths are held to three decimals, angles to two.
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(std::stod(c[k]), s.params[k], k < 3 ? 5e-4 : 5e-3);
      EXPECT_EQ(c[6], "P_1");
    }
  }
}

TEST(SwirlpostFormats, MismatchedInputsAreRefused) {
  written_structure s = fixture();
  written_file f("swirlpost_bad.xsf");
  // One value short of the 2 * 2 * 2 = 8 points claimed below.
  std::vector<double> rho(7);
  EXPECT_EQ(stop_of([&] {
              write_xsf(unit, false, false, true, 1, s, {rho, {2, 2, 2}});
            }).routine,
            "write_xsf");
  EXPECT_EQ(stop_of([&] { write_grd(unit, s.cell, {rho, {0, 2, 2}}); }).routine, "write_grd");
  // Leaves one force for two atoms. It comes after the calls above so that they stop on the grid
  // alone.
  s.force.pop_back();
  EXPECT_EQ(stop_of([&] { write_xyz(unit, true, s); }).routine, "write_xyz");
  // The text is not needed; this frees the unit.
  f.close();
}

}  // namespace
