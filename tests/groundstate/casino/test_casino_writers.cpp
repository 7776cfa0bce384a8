// The CASINO file layouts on a small made-up header: the total-energy line with and without
// smearing, the blip-grid line, the k-point lines of a spin-polarized plane-wave file, and the
// binary header records (sizes for two spins and two k points, the total energy without -TS),
// read back by a reader of the 4-byte framing written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "groundstate/casino/casino_writers.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
namespace cw = sorvane::casino_files;

namespace {

// The test name is part of the directory name, which keeps the files of the tests apart. The whole
// directory is removed at the end, so a test must close its units before it returns.
struct CasinoWriters : testing::Test {
  fatal_stop_handler previous;
  std::filesystem::path dir;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    dir = std::filesystem::temp_directory_path() /
          ("casino_writers_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    set_fatal_stop_handler(previous);
  }
  std::string path(const char* name) const { return (dir / name).string(); }
};

// Builds a header of two atoms, two k points and three bands; the sizes and offsets checked in the
// tests follow from these counts.
cw::header_data sample(bool smearing, bool spin) {
  cw::header_data h;
  // The seven letters replace seven blanks, so the title keeps its 75 characters; the binary
  // record widens it to 80 with five more blanks.
  h.title = std::string(75, ' ');
  h.title.replace(0, 7, "silicon");
  h.ecutwfc = 6.0;
  h.spin_polarized = spin;
  h.smearing = smearing;
  h.etot = -7.5;
  h.demet = -0.001;
  h.ek = 3.0;
  h.eloc = -2.0;
  h.enl = 1.5;
  h.ehart = 0.5;
  h.ewald = -8.4;
  h.nelec = 8;
  h.atomic_numbers = {14, 14};
  h.tau = farray<double, 2>(3, 2);
  h.tau(1, 2) = h.tau(2, 2) = h.tau(3, 2) = 2.55;
  h.at = farray<double, 2>(3, 3);
  h.at(1, 1) = -5.1, h.at(3, 1) = 5.1, h.at(2, 2) = 5.1, h.at(3, 2) = 5.1, h.at(1, 3) = -5.1,
          h.at(2, 3) = 5.1;
  h.n_gathered_g = 169;
  h.nk = 2;
  h.nspin = spin ? 2 : 1;
  h.nbnd = 3;
  h.blipgrid = {18, 18, 20};
  h.xk = farray<double, 2>(3, 2);
  h.xk(1, 2) = 0.25;
  // One column per k point and spin, four with two spins. Each entry has its own value, such as
  // 0.11 for et(1, 1) and 0.34 for et(3, 4), so a swapped band or column shows.
  h.et = farray<double, 2>(3, 2 * h.nspin);
  for (int kk = 1; kk <= 2 * h.nspin; ++kk)
    for (int b = 1; b <= 3; ++b) h.et(b, kk) = 0.1 * b + 0.01 * kk;
  return h;
}

// Empty lines stay as elements, so a position in the result is the line's position in the file,
// counted from 0.
std::vector<std::string> lines_of(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// Returns the status of the open call, which the tests require to be 0 before they write. An
// existing file of that name is replaced.
int open_unit(int unit, const std::string& file, bool binary) {
  file_units::open_spec how;
  how.file = file;
  how.status = "replace";
  how.action = "write";
  how.form = binary ? "unformatted" : "formatted";
  return file_units::open(unit, how);
}

// Records of a sequential binary file: each framed by its 4-byte length before and after.
std::vector<std::string> records_of(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> recs;
  std::size_t off = 0;
  while (off < data.size()) {
    std::int32_t n = 0, m = 0;
    EXPECT_LE(off + 4, data.size());
    std::memcpy(&n, data.data() + off, 4);
    EXPECT_LE(off + 8 + n, data.size());
    std::memcpy(&m, data.data() + off + 4 + n, 4);
    EXPECT_EQ(n, m) << "record markers at byte " << off;
    recs.push_back(data.substr(off + 4, n));
    // A record takes its n bytes plus two lengths of 4 bytes: the third header record, with n = 4,
    // moves the offset by 12.
    off += 8 + static_cast<std::size_t>(n);
  }
  return recs;
}

TEST_F(CasinoWriters, TotalEnergyLineWithAndWithoutSmearing) {
  for (const bool smearing : {false, true}) {
    const std::string f = path(smearing ? "s.txt" : "n.txt");
    ASSERT_EQ(open_unit(77, f, false), 0);
    cw::write_header(77, sample(smearing, false), false, false, f);
    file_units::close(77);
    const auto l = lines_of(f);
    ASSERT_GE(l.size(), 40u);
    EXPECT_EQ(l[0], sample(false, false).title);  // the title with its trailing blanks
    const char* label = smearing ? " Total energy (au per primitive cell; includes -TS term)"
                                 : " Total energy (au per primitive cell)";
    const auto it = std::find(l.begin(), l.end(), label);
    ASSERT_NE(it, l.end()) << smearing;
    std::istringstream values(*(it + 1));
    std::vector<double> v;
    // All numbers on the line are collected, so an extra or a lacking one fails: two values with
    // smearing, the total energy alone without.
    for (double x; values >> x;) v.push_back(x);
    EXPECT_EQ(v, (smearing ? std::vector<double>{-7.5, -0.001} : std::vector<double>{-7.5}));
    const auto at = std::find(l.begin(), l.end(), " Atomic number and position of the atoms(au) ");
    ASSERT_NE(at, l.end());
    // The label is followed by one line per atom, and this is the second. The comparison is by
    // text, so the widths count too: 6 columns for the atomic number, 20 for each coordinate with
    // 14 decimals.
    EXPECT_EQ(*(at + 2), "    14    2.55000000000000    2.55000000000000    2.55000000000000");
    EXPECT_EQ(l.back(), " ");
  }
}

TEST_F(CasinoWriters, BlipGridLineAndSpinPolarizedKpointLines) {
  const std::string f = path("b.txt");
  const cw::header_data h = sample(false, true);
  ASSERT_EQ(open_unit(77, f, false), 0);
  cw::write_blip_grid_block(77, h.blipgrid, f);
  cw::write_wavefunction_head(77, h.nk, f);
  std::vector<cw::cplx> c = {{1.0, 0.0}, {0.0, 0.5}};
  // The entries are 1-based positions in c, so {2, 1} writes (0, 0.5) first and (1, 0) second.
  std::vector<int> indx = {2, 1};
  // The file is sequential, so the calls run in the order of the layout: k point outermost, then
  // spin, then band. These are 12 calls, of which only the two with spin 1 and band 1 write a
  // k-point heading.
  for (int k = 1; k <= 2; ++k)
    for (int s = 1; s <= 2; ++s)
      for (int b = 1; b <= 3; ++b) cw::write_pwfn_data(77, h, k, s, b, c, indx, f);
  file_units::close(77);
  const auto l = lines_of(f);
  EXPECT_EQ(l[3], "           0");  // no G vectors in the text blip file
  EXPECT_EQ(l[5], " Blip grid");
  EXPECT_EQ(l[6], "   18  18  20");
  EXPECT_EQ(l[7], " ");
  int kpoint_lines = 0;
  for (std::size_t i = 0; i < l.size(); ++i)
    if (l[i].rfind(" k-point #", 0) == 0) {
      ++kpoint_lines;
      EXPECT_EQ(l[i],
                " k-point # ; # of bands (up spin/down spin);            k-point coords (au)");
      // The k-point number comes first, then the band counts of the two spins, both 3 here.
      EXPECT_EQ(l[i + 1].substr(0, 12), (kpoint_lines == 1 ? "   1   3   3" : "   2   3   3"));
      EXPECT_EQ(l[i + 2], " Band, spin, eigenvalue (au)");
      EXPECT_NE(l[i + 3].find(" 1           1"), std::string::npos) << l[i + 3];
    }
  EXPECT_EQ(kpoint_lines, 2);  // once per k point, before spin 1, band 1
  // The coefficients in the order indx.
  const auto it = std::find(l.begin(), l.end(), " Eigenvectors coefficients");
  ASSERT_NE(it, l.end());
  // Nonzero values carry 17 significant digits, so 0.5 has 17 decimals while 1.0 has 16.
  EXPECT_NE((it + 1)->find("(0.0000000000000000,0.50000000000000000)"), std::string::npos)
      << *(it + 1);
  EXPECT_NE((it + 2)->find("(1.0000000000000000,0.0000000000000000)"), std::string::npos);
}

TEST_F(CasinoWriters, BinaryHeaderRecords) {
  const std::string f = path("h.b1");
  cw::header_data h = sample(true, true);
  h.gamma_only = false;
  h.single_blips = true;
  ASSERT_EQ(open_unit(78, f, true), 0);
  cw::write_header(78, h, true, true, f);
  file_units::close(78);
  const auto r = records_of(f);
  ASSERT_EQ(r.size(), 4u);
  const int nk = 2, nat = 2, nbnd = 3, nspin = 2;
  // The parts add up to 588 bytes: 400 of text, 12, six doubles (48), eight integers (32), 16, 72
  // and 8. The offsets below follow from this sum.
  ASSERT_EQ(r[0].size(), 5u * 80 + 8 + 4 + 6 * 8 + 8 * 4 + 4 * 4 + 9 * 8 + 2 * 4);
  EXPECT_EQ(r[0].substr(0, 80), h.title + "     ");
  EXPECT_EQ(r[0].substr(80, 80), "TARVEL" + std::string(74, ' '));
  double etot = 0.0;
  // The total energy is the first of the six doubles, at byte 400 + 12 = 412. The sample has a
  // smearing term of -0.001, so a total that included it would differ from -7.5.
  std::memcpy(&etot, r[0].data() + 400 + 12, 8);
  EXPECT_EQ(etot, -7.5);  // without the smearing term
  std::int32_t ints[8];
  // The integers follow the six doubles, at byte 412 + 48 = 460: electrons, atoms, G vectors, k
  // points, the three grid sizes and bands.
  std::memcpy(ints, r[0].data() + 400 + 60, sizeof ints);
  EXPECT_EQ(std::vector<std::int32_t>(ints, ints + 8),
            (std::vector<std::int32_t>{8, nat, 169, nk, 18, 18, 20, nbnd}));
  // With the sample's counts this is 160 + 8 + 48 + 16 + 96 + 48 + 8 = 384 bytes; the terms with
  // nspin double for a spin-polarized file.
  EXPECT_EQ(r[1].size(),
            static_cast<std::size_t>(8 * 10 * nk + 4 * nat + 24 * nat + 8 * nk +
                                     8 * nbnd * nk * nspin + 4 * nbnd * nk * nspin + 8));
  // Eigenvalues of all k points of both spins, band by band.
  double e[12];
  // The eigenvalues start at byte 160 + 56 + 16 = 232 and number 3 bands * 2 k points * 2 spins =
  // 12. Checking the first and the last pins both ends of the block.
  std::memcpy(e, r[1].data() + 8 * 10 * nk + 28 * nat + 8 * nk, sizeof e);
  EXPECT_EQ(e[0], h.et(1, 1));
  EXPECT_EQ(e[11], h.et(3, 4));
  std::int32_t single = 0;
  ASSERT_EQ(r[2].size(), 4u);
  std::memcpy(&single, r[2].data(), 4);
  EXPECT_EQ(single, 1);
  // The last record holds 4 * 8 * 2 * 3 = 192 bytes, all zero.
  EXPECT_EQ(r[3], std::string(4u * 8 * nk * nbnd, '\0'));
}

}  // namespace
