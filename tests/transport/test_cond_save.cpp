// Region data files: write -> read -> write is byte-identical (collinear with orbitals,
// spin-polarized, noncollinear); values at or below 1e-12 come back as zero; python-written
// free-electron files read back exactly; the refusals (a missing file, a value too large for its
// field, a malformed file, a region read twice).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/fatal_capture.hpp"
#include "../support/plot_reader.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "transport/cond_state.hpp"
#include "transport/save_cond.hpp"

namespace {

using namespace sorvane;
namespace cs = cond_state;
namespace fs = std::filesystem;
using cplx = std::complex<double>;

// The initialiser runs before main, so the environment is registered before a test starts.
// Googletest takes ownership of it, and nothing here may delete the pointer.
const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// Binary mode keeps the bytes as they are on disk, which the byte-identity checks depend on. A
// file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The directory is emptied first, so files of an earlier run cannot be picked up; the missing-file
// case in Refusals depends on that.
fs::path work_dir(const std::string& name) {
  const fs::path d = fs::temp_directory_path() / ("cond_save_" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// A read allocates these arrays itself and stops if they already exist, so this must come before
// save_left(false). make_left_lead fills either zpseul or zpseul_nc, but both are released so that
// a case of the other spin kind can follow. The scalars and the radial tables rl, rabl and betarl
// are left as they are.
void release_left() {
  cs::zl.deallocate(), cs::vppotl.deallocate(), cs::taunewl.deallocate(), cs::tblml.deallocate();
  cs::crosl.deallocate(), cs::zpseul.deallocate(), cs::zpseul_nc.deallocate();
}

// A left lead with two orbitals (one crossing each end) on a 3 x 2 grid of 4 slabs.
void make_left_lead(int nspin, bool noncolin) {
  release_left();
  spin_layout::nspin = nspin;
  noncollin_module::noncolin = noncolin;
  noncollin_module::npol = noncolin ? 2 : 1;
  noncollin_module::lspinorb = false;
  cs::iofspin = nspin == 2 ? 2 : 1;
  cell_base::alat = 9.5;
  cell_base::tpiba = 2 * 3.14159265358979323846 / 9.5;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  cell_base::at.fill(0.0);
  cell_base::bg.fill(0.0);
  cell_base::at(1, 1) = 1, cell_base::at(2, 2) = 1.1, cell_base::at(3, 3) = 0.75;
  cell_base::bg(1, 1) = 1, cell_base::bg(2, 2) = 1 / 1.1, cell_base::bg(3, 3) = 1 / 0.75;
  cs::nrx = 3, cs::nry = 2, cs::sarea = 9.5 * 9.5 * 1.1;
  // Deliberately larger than norbl = 2, so the two counts can be told apart in the file.
  cs::norbf = 3;
  cs::efl = -0.1234567890123;
  // The counts must fit together: 2 * nocrosl + noinsl = 2 * 1 + 0 = norbl.
  cs::nrzl = 4, cs::nocrosl = 1, cs::noinsl = 0, cs::norbl = 2;
  const int npol = noncollin_module::npol;
  cs::zl.allocate(5);
  // Four slabs have five edges, evenly spaced from 0 to the cell length 0.75; zl(3) is 0.375.
  for (int k = 1; k <= 5; ++k) cs::zl(k) = 0.75 * (k - 1) / 4.0;
  cs::vppotl.allocate(4, 6, npol, npol);
  // Every element gets its own real part, so a swapped index order would show after reading. The
  // collinear array has 4 * 6 = 24 elements, the noncollinear one 96.
  int n = 0;
  for (auto& v : cs::vppotl) {
    ++n;
    v = cplx(-0.3 + 0.01 * n, 0.002 * std::sin(n));
  }
  cs::taunewl.allocate(4, 2), cs::tblml.allocate(4, 2), cs::crosl.allocate(2, 4);
  for (int i = 1; i <= 2; ++i) {
    // Orbital 2 is the periodic image of orbital 1: 0.05 + 0.75 = 0.8 along the third axis.
    cs::taunewl(1, i) = 0.1, cs::taunewl(2, i) = 0.2, cs::taunewl(3, i) = i == 1 ? 0.05 : 0.8;
    cs::taunewl(4, i) = 0.2;
    cs::tblml(1, i) = 1, cs::tblml(2, i) = 1, cs::tblml(3, i) = 0, cs::tblml(4, i) = 1;
    // Orbital 1 is marked on slabs 1 and 2, orbital 2 on slabs 3 and 4.
    for (int k = 1; k <= 4; ++k) cs::crosl(i, k) = (i == 1) == (k <= 2) ? 1 : 0;
  }
  if (noncolin) {
    cs::zpseul_nc.allocate(2, 2, 2, nspin);
    cs::zpseul_nc.fill(cplx{});
    cs::zpseul_nc(1, 1, 1, 1) = cplx(0.5, 0.25);
    // The last index 4 needs nspin = 4, so noncolin must not be combined with a smaller nspin.
    cs::zpseul_nc(1, 2, 2, 4) = cplx(-0.75, 0.0);
  } else {
    cs::zpseul.allocate(2, 2, 2);
    cs::zpseul.fill(0.0);
    cs::zpseul(1, 1, 1) = 0.625;
    cs::zpseul(1, 2, 2) = 0.625;
    cs::zpseul(2, 1, 2) = 5.0e-13;  // not stored
  }
  // These tables outlive release_left, so values of an earlier case have to be cleared here.
  cs::rl.fill(0.0), cs::rabl.fill(0.0), cs::betarl.fill(0.0);
  for (int ir = 1; ir <= 7; ++ir) {
    cs::rl(ir, 1) = 0.01 * ir;
    cs::rabl(ir, 1) = 0.001 * ir;
    cs::betarl(ir, 1, 1) = 0.5 * ir;
  }
  cs::rl(8, 1) = 1.0e-13;  // not stored
}

// Writes when lwrite is true, reads otherwise. Region 1 gives the suffix ".l". The scalars and
// radial tables travel as arguments, while zl, vppotl and the other arrays are reached through
// cond_state.
void save_left(bool lwrite) {
  cond_save::save_cond(lwrite, 1, cs::efl, cs::nrzl, cs::nocrosl, cs::noinsl, cs::norbl, cs::rl,
                       cs::rabl, cs::betarl);
}

// The name becomes both a directory name and a googletest suffix, so it may hold only letters,
// digits and underscores.
struct spin_case {
  const char* name;
  int nspin;
  bool noncolin;
};
class CondSaveRoundTrip : public testing::TestWithParam<spin_case> {};

TEST_P(CondSaveRoundTrip, WriteReadWriteIsByteIdentical) {
  const auto c = GetParam();
  const fs::path d = work_dir(c.name);
  make_left_lead(c.nspin, c.noncolin);
  // Copied now because release_left frees the original before the comparison.
  const farray<cplx, 4> vppot = cs::vppotl;
  cs::save_file = (d / "first").string();
  save_left(true);
  const std::string first = slurp(cs::save_file + ".l");
  // iofspin only with two spin components; the noncollinear file has no sparse block.
  std::istringstream lines(first);
  std::string l1, l2;
  std::getline(lines, l1), std::getline(lines, l2);
  // With two spin components the second line is the integer iofspin, without a decimal point; in
  // the other cases a line of reals already stands there.
  EXPECT_EQ(l2.find('.') == std::string::npos, c.nspin == 2) << l2;
  release_left();
  // Cleared so that the checks on these values cannot pass on leftovers.
  cs::efl = 0.0, cs::nrzl = cs::nocrosl = cs::noinsl = cs::norbl = 0;
  cs::nrx = cs::nry = 0;
  save_left(false);
  EXPECT_EQ(spin_layout::nspin, c.nspin);
  EXPECT_EQ(noncollin_module::npol, c.noncolin ? 2 : 1);
  EXPECT_EQ(cs::nrzl, 4);
  EXPECT_EQ(cs::norbl, 2);
  EXPECT_EQ(cs::nocrosl, 1);
  EXPECT_EQ(cs::efl, -0.1234567890123);  // list-directed: exact
  EXPECT_EQ(cs::nrx, 3);
  // Fourteen decimals round each part by at most 5e-15, about 7e-15 for the complex modulus, which
  // stays under the tolerance.
  for (std::size_t p = 0; p < vppot.size(); ++p)
    EXPECT_NEAR(std::abs(cs::vppotl.data()[p] - vppot.data()[p]), 0.0, 1e-14);
  if (!c.noncolin) {
    EXPECT_DOUBLE_EQ(cs::zpseul(1, 1, 1), 0.625);
    EXPECT_EQ(cs::zpseul(2, 1, 2), 0.0);  // at or below 1e-12: not stored
  } else {
    EXPECT_EQ(cs::zpseul_nc(1, 1, 1, 1), cplx(0.5, 0.25));
  }
  // The table still held 1.0e-13 before the read, so the zero shows that reading also resets
  // entries the file does not list.
  EXPECT_EQ(cs::rl(8, 1), 0.0);
  EXPECT_DOUBLE_EQ(cs::betarl(7, 1, 1), 3.5);
  cs::save_file = (d / "second").string();
  save_left(true);
  EXPECT_EQ(slurp(cs::save_file + ".l"), first);
}

INSTANTIATE_TEST_SUITE_P(Spins, CondSaveRoundTrip,
                         testing::Values(spin_case{"unpolarized", 1, false},
                                         spin_case{"polarized", 2, false},
                                         spin_case{"noncollinear", 4, true}),
                         [](const testing::TestParamInfo<spin_case>& i) {
                           return std::string(i.param.name);
                         });

// Runs the script, which writes the region file and prints its reference numbers: the Fermi level,
// nrz + 1 slab edges, then the potential. If the pipe cannot be opened the result is empty, and
// the caller's size check fails.
std::vector<double> python_region(const std::string& stem, const char* ext, const char* kind,
                                  int nrx, int nry, int nrz) {
  const std::string script = std::string(SORVANE_TEST_DATA) + "/../transport/cond_region_file.py";
  std::ostringstream cmd;
  cmd << test_python() << " '" << script << "' '" << stem << "' " << ext << ' ' << kind << ' '
      << nrx << ' ' << nry << ' ' << nrz;
  FILE* p = popen(cmd.str().c_str(), "r");
  std::vector<double> v;
  if (!p) return v;
  double x;
  while (std::fscanf(p, "%lf", &x) == 1) v.push_back(x);
  EXPECT_EQ(pclose(p), 0);
  return v;
}

TEST(CondSave, PythonFilesReadBackExactly) {
  for (const char* kind : {"constant", "cosine"}) {
    const fs::path d = work_dir(std::string("python_") + kind);
    const int nrx = 5, nry = 4, nrz = 7;
    const auto ref = python_region((d / "free").string(), ".l", kind, nrx, nry, nrz);
    // 1 + 8 + 7 * 5 * 4 = 149 numbers.
    ASSERT_EQ(ref.size(), 1u + (nrz + 1) + nrz * nrx * nry);
    release_left();
    cs::save_file = (d / "free").string();
    save_left(false);
    EXPECT_EQ(cs::efl, ref[0]);
    EXPECT_EQ(cs::norbl, 0);
    EXPECT_EQ(cs::nocrosl, 0);
    EXPECT_EQ(cs::nrx, nrx);
    EXPECT_EQ(cs::nry, nry);
    EXPECT_EQ(cell_base::alat, 10.0);
    for (int k = 1; k <= nrz + 1; ++k) EXPECT_EQ(cs::zl(k), ref[k]) << k;
    for (int p = 0; p < nrz * nrx * nry; ++p) {
      // The potential starts at ref[9], after the level and eight edges, with the slab index
      // running fastest: p = 7 is slab 1 of the second grid point.
      EXPECT_EQ(cs::vppotl.data()[p].real(), ref[1 + nrz + 1 + p]) << p;
      EXPECT_EQ(cs::vppotl.data()[p].imag(), 0.0);
    }
    // And what the program writes of it reads back and writes again unchanged.
    cs::save_file = (d / "again").string();
    save_left(true);
    const std::string once = slurp(cs::save_file + ".l");
    release_left();
    // save_file still names "again", so this reads the program's own output, and the comparison
    // does not involve the python formatting.
    save_left(false);
    cs::save_file = (d / "twice").string();
    save_left(true);
    EXPECT_EQ(slurp(cs::save_file + ".l"), once);
  }
}

TEST(CondSave, Refusals) {
  const fs::path d = work_dir("refusals");
  // Without this, arrays left by an earlier test would stop the read before the missing file does.
  release_left();
  cs::save_file = (d / "missing").string();
  // Reading a region whose file is missing creates it empty and meets its end.
  const auto missing = stop_of([] { save_left(false); });
  EXPECT_NE(missing.message.find("missing.l: end of file"), std::string::npos) << missing.message;
  EXPECT_TRUE(fs::exists(d / "missing.l"));
  EXPECT_EQ(fs::file_size(d / "missing.l"), 0u);

  make_left_lead(1, false);
  cs::vppotl(2, 3, 1, 1) = cplx(123456.0, 0.0);  // six digits before the point: no room in f20.14
  cs::save_file = (d / "big").string();
  const auto big = stop_of([] { save_left(true); });
  EXPECT_NE(big.message.find("does not fit"), std::string::npos) << big.message;

  make_left_lead(1, false);
  cs::save_file = (d / "ok").string();
  save_left(true);
  // A region already read (or set up) is not read again.
  const auto twice = stop_of([] { save_left(false); });
  EXPECT_NE(twice.message.find("already allocated"), std::string::npos) << twice.message;
  // A short file.
  const std::string text = slurp(cs::save_file + ".l");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // read.
  std::ofstream(d / "short.l") << text.substr(0, text.size() / 2);
  release_left();
  cs::save_file = (d / "short").string();
  const auto short_file = stop_of([] { save_left(false); });
  EXPECT_NE(short_file.message.find("short.l"), std::string::npos) << short_file.message;
  // Counts that cannot belong to a lead.
  std::string bad = text;
  // Four fields of 12 characters, 48 in all: nocrosl, noinsl, norbl and norbf.
  const auto pos = bad.find("           1           0           2           3");
  // Calling replace with npos would throw, so the test must end here if the line is absent.
  ASSERT_NE(pos, std::string::npos);
  // Two crossing orbitals at each end would take 2 * 2 + 0 = 4 orbitals, but the line still says
  // 2.
  bad.replace(pos, 48, "           2           0           2           3");
  std::ofstream(d / "counts.l") << bad;
  release_left();
  cs::save_file = (d / "counts").string();
  const auto counts = stop_of([] { save_left(false); });
  EXPECT_NE(counts.message.find("inconsistent orbital counts"), std::string::npos)
      << counts.message;
  release_left();
}

// After the reads norbf is the last file's: a lead read alone from the file of a run whose
// scattering region held more orbitals keeps that run's norbf.
TEST(CondSave, NorbfIsTheLastFilesValue) {
  const fs::path d = work_dir("norbf");
  make_left_lead(1, false);
  cs::norbf = 5;  // the writing run's largest region
  cs::save_file = (d / "lead").string();
  save_left(true);
  release_left();
  cs::norbf = 0;
  const int ikind = cs::ikind;
  // The mode with a left lead alone, so the agreement check has no other region to compare. The
  // old value is put back at the end because the state is global.
  cs::ikind = 0;
  save_left(false);
  cond_save::check_regions_agree();
  EXPECT_EQ(cs::norbl, 2);
  // The check must accept 5 beside norbl = 2 and must not lower it to the lead's own count.
  EXPECT_EQ(cs::norbf, 5);
  cs::ikind = ikind;
  release_left();
}

TEST(CondSave, FileNames) {
  cs::save_file = "";
  EXPECT_EQ(cond_save::region_file_name(1), ".l");
  EXPECT_EQ(cond_save::region_file_name(2), ".s");
  // Trailing blanks of the fixed-length name are dropped before the suffix is added.
  cs::save_file = "wire   ";
  EXPECT_EQ(cond_save::region_file_name(3), "wire.r");
}

}  // namespace
