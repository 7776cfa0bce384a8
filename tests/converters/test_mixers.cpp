// The mixing tools: the version-1 scanner against the writer and against the suite's own
// reader, the virtual atom, the re-meshing, and their refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "converters/mixers.hpp"
#include "converters/pseudo_slots.hpp"
#include "converters/write_upf_v1.hpp"
#include "numeric/splinelib.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/converters/v1_fixture.hpp"
#include "tests/pseudo/old_formats_test_util.hpp"

using namespace sorvane;
namespace ps = pseudo_slots;
using write_upf_v1::upf_v1_data;
using write_upf_v1::upf_v1_fields;
namespace fs = std::filesystem;

namespace {

const std::string data = std::string(SORVANE_TEST_DATA) + "/pseudo/";

// Gives the double that x becomes after a trip through a file: printed with 11 decimals, then
// parsed again. Checks against written tables can then demand equality instead of a tolerance. For
// example 0.01 * exp(0.3) prints as 1.34985880758E-02, and that shortened number is what a scan
// must return.
double e19(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%19.11E", x);
  return std::strtod(b, nullptr);
}

// Binary mode keeps the bytes as they are, so offsets found in the text and comparisons of two
// files hold.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// T{} is the zero value of the element type, so one template serves the integer, logical and real
// tables. The shape of the array is left alone.
template <class T, int R>
void zero(farray<T, R>& a) {
  a.fill(T{});
}

// The slot tables are global and outlive a test. Without this, a value left by an earlier scan
// could satisfy a check that the current scan should have satisfied itself. The text tables need
// their own fill calls below because zero() is used here for the numeric and logical ones.
void reset_slots() {
  zero(ps::tvanp), zero(ps::nlcc), zero(ps::zp), zero(ps::etotps), zero(ps::ecutwfc);
  zero(ps::ecutrho), zero(ps::lmax), zero(ps::mesh), zero(ps::ntwfc), zero(ps::nbeta);
  zero(ps::lchiw), zero(ps::ocw), zero(ps::r), zero(ps::rab), zero(ps::rho_atc), zero(ps::vloc0);
  zero(ps::lll), zero(ps::ikk2), zero(ps::betar), zero(ps::dion), zero(ps::nqf), zero(ps::nqlc);
  zero(ps::rinner), zero(ps::qqq), zero(ps::qfunc), zero(ps::qfcoef), zero(ps::chi);
  zero(ps::rho_at);
  ps::psd.fill("");
  ps::dft.fill("");
  ps::elsw.fill("");
}

// Fixture for the mixing tests. Data passes through two global stores: upf_v1_data, which write()
// puts into a file, and the pseudo_slots tables, which scan() fills from a file. A test that needs
// the original record later has to copy upf_v1_data before the next fill or mix replaces it.
struct Mixers : old_formats::reader_test {
  fs::path dir;
  void SetUp() override {
    old_formats::reader_test::SetUp();
    // The directory name joins the test's name and the process id, so tests running at the same
    // time in separate processes don't share files.
    dir = fs::temp_directory_path() /
          ("mixers_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
           "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    reset_slots();
  }
  void TearDown() override {
    // The unit is closed before the directory goes, and the base class is torn down last, the
    // reverse of SetUp.
    file_units::close(41);
    fs::remove_all(dir);
    old_formats::reader_test::TearDown();
  }

  // Writes upf_v1_data to `name` in the test's directory.
  fs::path write(const std::string& name) {
    const fs::path p = dir / name;
    // GoogleTest allows one stdout capture at a time. Since write() and scan() each open their
    // own, neither may be called while a test is capturing.
    testing::internal::CaptureStdout();
    write_upf_v1::write_upf_v1_file(p.string(), 40);
    testing::internal::GetCapturedStdout();
    return p;
  }
  fs::path text_file(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Scans the file into slot `is`; returns what it printed.
  std::string scan(const fs::path& p, int is) {
    const int u = old_formats::open_read(p.string());
    testing::internal::CaptureStdout();
    try {
      ps::read_pseudo(is, u);
    } catch (...) {
      // When the scan stops with an exception, the capture has to end and the unit has to close
      // before the rethrow. Otherwise the next scan in a refusal test would start with a capture
      // still open.
      testing::internal::GetCapturedStdout();
      file_units::close(u);
      throw;
    }
    file_units::close(u);
    return testing::internal::GetCapturedStdout();
  }
  // Converts a fixture to version 1 through the global record, so upf_v1_data afterwards holds the
  // file converted last.
  fs::path v1_of(const std::string& atomforge_file) {
    fill(atomforge_file);
    return write(atomforge_file + ".v1");
  }
  static void fill(const std::string& atomforge_file) {
    v1_fixture::fill_from(v1_fixture::read_any(data + atomforge_file));
  }
};

// A small ultrasoft record with every part: core charge, Taylor coefficients, two wavefunctions.
upf_v1_fields rich() {
  upf_v1_fields d;
  d.generated = "g";
  d.psd = "Ab";
  d.pseudotype = "US";
  d.nlcc = true;
  d.iexch = 1;
  d.icorr = 4;
  d.igcx = 3;
  d.igcc = 4;
  d.zp = 3.25;
  d.etotps = -12.5;
  d.ecutwfc = 30.0;
  d.ecutrho = 240.0;
  d.lmax = 1;
  // The three sizes differ, so a table read with its dimensions exchanged doesn't match by
  // accident.
  const int m = 9, nb = 3, nw = 2;
  d.mesh = m;
  d.ntwfc = nw;
  d.nbeta = nb;
  d.elsw.allocate(nw);
  d.elsw(1) = "2S";
  d.elsw(2) = "2P";
  d.lchiw.allocate(nw);
  d.lchiw(2) = 1;
  d.ocw.allocate(nw);
  d.ocw(1) = 2.0;
  d.ocw(2) = 1.25;
  // A damped sine whose phase depends on k. Each table column below gets its own k (1 to 3 for the
  // single tables, 5 and 6 for chi, 11 to 13 for betar, 24 and up for qfunc), so exchanged columns
  // show up as wrong numbers.
  auto f = [](int i, int k) { return std::sin(0.3 * i + 1.1 * k) * std::exp(-0.1 * i); };
  for (auto* a : {&d.r, &d.rab, &d.rho_atc, &d.vloc0, &d.rho_at}) a->allocate(m);
  d.chi.allocate(m, nw);
  for (int i = 1; i <= m; ++i) {
    d.r(i) = 0.01 * std::exp(0.3 * i);
    // r(i) = 0.01 exp(0.3 i), so its derivative with respect to i is 0.3 r(i).
    d.rab(i) = 0.3 * d.r(i);
    d.rho_atc(i) = f(i, 1);
    d.vloc0(i) = -2.0 * f(i, 2);
    d.rho_at(i) = f(i, 3) * f(i, 3);
    for (int w = 1; w <= nw; ++w) d.chi(i, w) = f(i, 4 + w);
  }
  d.lll.allocate(nb);
  d.lll(1) = 0;
  d.lll(2) = 1;
  d.lll(3) = 1;
  d.ikk2.allocate(nb);
  // The cutoffs cover three cases: inside the mesh (7 of 9), the whole mesh (9), and a projector
  // with no points at all (0).
  d.ikk2(1) = 7;
  d.ikk2(2) = 9;
  d.ikk2(3) = 0;
  d.betar.allocate(m, nb);
  d.dion.allocate(nb, nb);
  d.qqq.allocate(nb, nb);
  d.qfunc.allocate(m, nb, nb);
  d.nqf = 2;
  // Must equal 2 * lmax + 1, here 3 for lmax 1, because expect_slot_holds derives the expected
  // value from lmax.
  d.nqlc = 3;
  d.rinner.allocate(3);
  d.qfcoef.allocate(2, 3, nb, nb);
  for (int l = 1; l <= 3; ++l) d.rinner(l) = 0.5 + 0.1 * l;
  for (int b = 1; b <= nb; ++b) {
    // Values are set up to the cutoff only; past it the slot is expected to hold 0.
    for (int i = 1; i <= d.ikk2(b); ++i) d.betar(i, b) = f(i, 10 + b);
    // Only pairs with c >= b are filled. The checks look up (min, max) of the two indices, so both
    // halves of a slot's matrix are compared with this one half.
    for (int c = b; c <= nb; ++c) {
      d.dion(b, c) = 0.5 * b + 0.25 * c;
      d.qqq(b, c) = 0.01 * b * c;
      for (int i = 1; i <= m; ++i) d.qfunc(i, b, c) = f(i, 20 + 3 * b + c);
      // The coefficient spells out its own indices: k = 2, l = 3, b = 1, c = 2 gives 2.312. A
      // failed comparison shows which element was read instead.
      for (int l = 1; l <= 3; ++l)
        for (int k = 1; k <= 2; ++k) d.qfcoef(k, l, b, c) = k + 0.1 * l + 0.01 * b + 0.001 * c;
    }
  }
  d.dion(1, 3) = 0.0;  // not written, reads back as 0
  return d;
}

// Slot `is` against the record it was written from.
void expect_slot_holds(int is, const upf_v1_fields& d) {
  std::string longname, shortname;
  // The slot stores the functional as a name while the record holds four indices, so the expected
  // name is built from them. The short form is not compared.
  write_upf_v1::dftname(d.iexch, d.icorr, d.igcx, d.igcc, longname, shortname);
  EXPECT_EQ(ps::psd(is), d.psd);
  EXPECT_EQ(ps::tvanp(is), d.pseudotype == "US");
  EXPECT_EQ(ps::nlcc(is), d.nlcc);
  EXPECT_EQ(ps::dft(is), longname);
  // The header numbers are compared without e19, so a record passed here needs values that its
  // header keeps exactly, such as 3.25 and -12.5.
  EXPECT_EQ(ps::zp(is), d.zp);
  EXPECT_EQ(ps::etotps(is), d.etotps);
  EXPECT_EQ(ps::ecutwfc(is), d.ecutwfc);
  EXPECT_EQ(ps::ecutrho(is), d.ecutrho);
  EXPECT_EQ(ps::lmax(is), d.lmax);
  // These counts bound the loops below, so a mismatch ends the comparison here. ASSERT leaves only
  // this helper; the calling test goes on.
  ASSERT_EQ(ps::mesh(is), d.mesh);
  ASSERT_EQ(ps::ntwfc(is), d.ntwfc);
  ASSERT_EQ(ps::nbeta(is), d.nbeta);
  const int m = d.mesh;
  for (int w = 1; w <= d.ntwfc; ++w) {
    EXPECT_EQ(ps::elsw(w, is), d.elsw(w));
    EXPECT_EQ(ps::lchiw(w, is), d.lchiw(w));
    EXPECT_EQ(ps::ocw(w, is), d.ocw(w));
    for (int i = 1; i <= m; ++i) EXPECT_EQ(ps::chi(i, w, is), e19(d.chi(i, w)));
  }
  for (int i = 1; i <= m; ++i) {
    EXPECT_EQ(ps::r(i, is), e19(d.r(i)));
    EXPECT_EQ(ps::rab(i, is), e19(d.rab(i)));
    if (d.nlcc) EXPECT_EQ(ps::rho_atc(i, is), e19(d.rho_atc(i)));
    EXPECT_EQ(ps::vloc0(i, is), e19(d.vloc0(i)));
    EXPECT_EQ(ps::rho_at(i, is), e19(d.rho_at(i)));
  }
  const bool us = d.pseudotype == "US";
  for (int b = 1; b <= d.nbeta; ++b) {
    EXPECT_EQ(ps::lll(b, is), d.lll(b));
    EXPECT_EQ(ps::ikk2(b, is), d.ikk2(b));
    for (int i = 1; i <= m; ++i)
      EXPECT_EQ(ps::betar(i, b, is), i <= d.ikk2(b) ? e19(d.betar(i, b)) : 0.0);
    for (int c = 1; c <= d.nbeta; ++c) {
      // The record has the upper triangle only, so (3, 1) is looked up as (1, 3).
      const int lo = std::min(b, c), hi = std::max(b, c);
      // A D entry of magnitude 1e-12 or less is expected back as exactly 0, as with dion(1, 3) of
      // rich().
      const double dv = std::abs(d.dion(lo, hi)) > 1e-12 ? e19(d.dion(lo, hi)) : 0.0;
      EXPECT_EQ(ps::dion(b, c, is), dv) << b << c;
      EXPECT_EQ(ps::qqq(b, c, is), us ? e19(d.qqq(lo, hi)) : 0.0);
      for (int i = 1; i <= m; ++i)
        EXPECT_EQ(ps::qfunc(i, b, c, is), us ? e19(d.qfunc(i, lo, hi)) : 0.0);
    }
  }
  if (us) {
    EXPECT_EQ(ps::nqf(is), d.nqf);
    // Checked against lmax and not against the record's nqlc, which the loop below uses as its
    // bound.
    EXPECT_EQ(ps::nqlc(is), 2 * d.lmax + 1);
    if (d.nqf > 0)
      for (int l = 1; l <= d.nqlc; ++l) {
        EXPECT_EQ(ps::rinner(l, is), e19(d.rinner(l)));
        for (int b = 1; b <= d.nbeta; ++b)
          for (int c = b; c <= d.nbeta; ++c)
            for (int k = 1; k <= d.nqf; ++k)
              EXPECT_EQ(ps::qfcoef(k, l, b, c, is), e19(d.qfcoef(k, l, b, c)));
      }
  }
}

TEST_F(Mixers, UpfV1Roundtrip) {
  // The ultrasoft pass comes first and slot 1 is not reset between the two. The norm-conserving
  // pass therefore also checks that the scan leaves none of the earlier Q values behind, since qqq
  // and qfunc are then expected to be 0.
  for (const char* type : {"US", "NC"}) {
    SCOPED_TRACE(type);
    upf_v1_data = rich();
    upf_v1_data.pseudotype = type;
    const upf_v1_fields d = upf_v1_data;
    const std::string out = scan(write("rich.UPF"), 1);
    expect_slot_holds(1, d);
    // rfind with position 0 can match only at the start, so this is a prefix test. The last check
    // in the loop compares the final 10 characters, the length of the closing line.
    EXPECT_EQ(out.rfind("  Reading pseudopotential file in UPF format...\n", 0), 0u) << out;
    EXPECT_NE(out.find("\n ikk2 "), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 10), "  ...done\n");
  }
}

TEST_F(Mixers, ShuffledSectionsScanTheSame) {
  upf_v1_data = rich();
  const upf_v1_fields d = upf_v1_data;
  const std::string text = file_text(write("rich.UPF"));
  // The sections in reverse order.
  std::vector<std::size_t> starts;
  // The tags are listed in file order, which the cutting below relies on: each section runs from
  // its own tag to the start of the next one.
  for (const char* tag : {"<PP_INFO>", "<PP_HEADER>", "<PP_MESH>", "<PP_NLCC>", "<PP_LOCAL>",
                          "<PP_NONLOCAL>", "<PP_PSWFC>", "<PP_RHOATOM>"}) {
    const auto at = text.find(tag);
    ASSERT_NE(at, std::string::npos) << tag;
    starts.push_back(at);
  }
  // The end of the text closes the last section. With eight tags there are nine offsets, and the
  // loop takes k from 7 down to 0.
  starts.push_back(text.size());
  std::string shuffled;
  for (std::size_t k = starts.size() - 1; k-- > 0;)
    shuffled += text.substr(starts[k], starts[k + 1] - starts[k]) + "\n";
  scan(text_file("shuffled.UPF", shuffled), 2);
  expect_slot_holds(2, d);
}

TEST_F(Mixers, ThreeDigitExponentsRead) {
  upf_v1_data = rich();
  // An exponent of three digits takes the place of the letter E, so the value is written as
  // 1.00000000000-105.
  upf_v1_data.rab(1) = 1.0e-105;
  std::string text = file_text(write("tiny.UPF"));
  ASSERT_NE(text.find("  1.00000000000-105"), std::string::npos);
  const std::string r2 = "  1.34985880758E-02";  // r(1) as written
  const auto at = text.find(r2);
  ASSERT_NE(at, std::string::npos);
  // The replacement has the same 19 characters as the number it replaces, so the columns after it
  // don't move. It also has fewer decimals, which tests a short number with no E.
  text.replace(at, r2.size(), "            1.0-105");
  scan(text_file("tiny2.UPF", text), 1);
  EXPECT_EQ(ps::rab(1, 1), 1.0e-105);
  EXPECT_EQ(ps::r(1, 1), 1.0e-105);
}

// On every fixture the scanner gives what the suite's reader gives.
TEST_F(Mixers, ScannerAgreesWithTheReader) {
  for (const char* f : {"Si_nc_pz.UPF", "Si_us_pz.UPF", "O_nc_pz.UPF", "Si_nc_pbe.UPF"}) {
    SCOPED_TRACE(f);
    // The files differ in mesh and projector count, so the tables are cleared before each one.
    reset_slots();
    const fs::path p = v1_of(f);
    scan(p, 1);
    const pseudo_types::pseudo_upf u = v1_fixture::read_any(p.string());
    EXPECT_EQ(ps::zp(1), u.z_valence);
    EXPECT_EQ(ps::tvanp(1), u.is_ultrasoft);
    ASSERT_EQ(ps::mesh(1), u.mesh_size);
    ASSERT_EQ(ps::nbeta(1), u.number_of_proj);
    ASSERT_EQ(ps::ntwfc(1), u.number_of_wfc);
    const int m = u.mesh_size, nb = u.number_of_proj;
    for (int i = 1; i <= m; ++i) {
      // Both sides parse the same text, so equality is exact. ASSERT stops at the first bad point
      // instead of reporting one failure for each point of the mesh.
      ASSERT_EQ(ps::r(i, 1), u.r(i));
      ASSERT_EQ(ps::rab(i, 1), u.rab(i));
      ASSERT_EQ(ps::vloc0(i, 1), u.vloc(i));
      ASSERT_EQ(ps::rho_at(i, 1), u.rho_atom(i));
      for (int w = 1; w <= u.number_of_wfc; ++w) ASSERT_EQ(ps::chi(i, w, 1), u.chi(i, w));
    }
    for (int b = 1; b <= nb; ++b) {
      EXPECT_EQ(ps::lll(b, 1), u.lll(b));
      EXPECT_EQ(ps::ikk2(b, 1), u.cutoff_radius_index(b));
      for (int i = 1; i <= m; ++i) ASSERT_EQ(ps::betar(i, b, 1), u.beta(i, b));
      for (int c = 1; c <= nb; ++c) {
        EXPECT_EQ(ps::dion(b, c, 1), u.dij(b, c));
        if (!u.is_ultrasoft) continue;
        EXPECT_EQ(ps::qqq(b, c, 1), u.qqq(b, c));
        // The reader keeps one Q function per unordered pair, packed as j(j-1)/2 + i with i <= j.
        // The pair (1, 3) is at 3*2/2 + 1 = 4, and so is (3, 1).
        const int ij = std::max(b, c) * (std::max(b, c) - 1) / 2 + std::min(b, c);
        for (int i = 1; i <= m; ++i) ASSERT_EQ(ps::qfunc(i, b, c, 1), u.qfunc(i, ij));
      }
    }
    if (u.is_ultrasoft) EXPECT_EQ(ps::nqf(1), u.nqf);
  }
}

// The non-local operator of angular momentum l at the pairs of points (i, k).
double nonlocal(const pseudo_types::pseudo_upf& u, int l, int i, int k) {
  double s = 0.0;
  for (int a = 1; a <= u.number_of_proj; ++a)
    for (int b = 1; b <= u.number_of_proj; ++b)
      if (u.lll(a) == l && u.lll(b) == l) s += u.dij(a, b) * u.beta(i, a) * u.beta(k, b);
  return s;
}

// Scans a into slot 1 and b into slot 2, mixes them with weight x for a, and writes the result.
// The output name is fixed, so a test has to read the file back before it mixes again.
fs::path mixed(Mixers& t, double x, const fs::path& a, const fs::path& b, std::string* out) {
  t.scan(a, 1);
  t.scan(b, 2);
  // Mixing sets the global functional, and a different one set earlier would stop it with a
  // conflict, so it is cleared first.
  old_formats::reset_functional();
  // Opened only after the two scans, which capture on their own. If compute_virtual stops, this
  // capture stays open and the caller has to end it, as VirtualRefusals does.
  testing::internal::CaptureStdout();
  compute_virtual(x, {a.string(), b.string()});
  *out = testing::internal::GetCapturedStdout();
  return t.write("NewPseudo.UPF");
}

TEST_F(Mixers, VirtualAtomOfAFileWithItself) {
  for (const char* f : {"Si_us_pz.UPF", "Si_nc_pz.UPF"}) {
    SCOPED_TRACE(f);
    reset_slots();
    const fs::path si = v1_of(f);
    std::string out;
    const fs::path o = mixed(*this, 0.5, si, si, &out);
    // Both files share one mesh, so nothing is interpolated and the potential and density below
    // can be compared exactly: half of a value plus half of the same value is that value.
    EXPECT_NE(out.find(" INTERPOLATE = F"), std::string::npos) << out;
    EXPECT_EQ(out.find("interpolate"), std::string::npos);
    const pseudo_types::pseudo_upf a = v1_fixture::read_any(si.string());
    const pseudo_types::pseudo_upf v = v1_fixture::read_any(o.string());
    const int nb = a.number_of_proj, m = a.mesh_size;
    ASSERT_EQ(v.number_of_proj, 2 * nb);
    EXPECT_EQ(v.element, "Xx");
    EXPECT_EQ(v.is_ultrasoft, a.is_ultrasoft);
    for (int p = 1; p <= nb; ++p)
      for (int q = 1; q <= nb; ++q) {
        // D is block diagonal: each file's block carries its weight, and the blocks between the
        // files are zero. The tolerance allows for halved values being rounded again to 12 digits
        // on writing.
        EXPECT_NEAR(v.dij(p, q), 0.5 * a.dij(p, q), 1e-11 * std::abs(a.dij(p, q))) << p << q;
        EXPECT_NEAR(v.dij(nb + p, nb + q), 0.5 * a.dij(p, q), 1e-11 * std::abs(a.dij(p, q)));
        EXPECT_EQ(v.dij(p, nb + q), 0.0);
      }
    for (int i = 1; i <= m; ++i) {
      ASSERT_EQ(v.vloc(i), a.vloc(i)) << i;
      ASSERT_EQ(v.rho_atom(i), a.rho_atom(i)) << i;
    }
    // The mixed file has twice the projectors, so they can't be compared one by one. What must
    // agree is the operator they sum to: 0.5 D from each block gives D again. An l without
    // projectors gives scale 0, and both sides are then exactly 0.
    for (int l = 0; l <= a.l_max; ++l) {
      double scale = 0.0;
      for (int i = 1; i <= m; i += 7) scale = std::max(scale, std::abs(nonlocal(a, l, i, i)));
      for (int i = 1; i <= m; i += 7)
        for (int k = 1; k <= m; k += 11)
          ASSERT_NEAR(nonlocal(v, l, i, k), nonlocal(a, l, i, k), 1e-9 * scale) << l << i << k;
    }
  }
}

TEST_F(Mixers, VirtualAtomEndsAreItsFiles) {
  const fs::path a = v1_of("Si_nc_pz.UPF"), b = v1_of("O_nc_pz.UPF");
  const pseudo_types::pseudo_upf ua = v1_fixture::read_any(a.string());
  const pseudo_types::pseudo_upf ub = v1_fixture::read_any(b.string());
  std::string out;
  const pseudo_types::pseudo_upf v1 = v1_fixture::read_any(mixed(*this, 1.0, a, b, &out).string());
  EXPECT_NE(out.find(" INTERPOLATE = T"), std::string::npos);
  const int m = ua.mesh_size;
  ASSERT_EQ(v1.mesh_size, m);
  for (int i = 1; i <= m; ++i) ASSERT_NEAR(v1.vloc(i), ua.vloc(i), 1e-10) << i;
  EXPECT_EQ(v1.z_valence, ua.z_valence);

  // The first result is already in memory as v1, so the slots and the output file may be used
  // again.
  reset_slots();
  const pseudo_types::pseudo_upf v0 = v1_fixture::read_any(mixed(*this, 0.0, a, b, &out).string());
  // B's potential splined onto A's mesh, its Coulomb tail beyond B's last point.
  farray<double, 1> ref(m);
  splinelib::dosplineint(splinelib::in_vec(ub.r.data(), ub.mesh_size),
                         splinelib::in_vec(ub.vloc.data(), ub.mesh_size),
                         splinelib::in_vec(ua.r.data(), m), ref);
  for (int i = 1; i <= m; ++i) {
    const double want = ua.r(i) > ub.r(ub.mesh_size) ? -2.0 * ub.z_valence / ua.r(i) : ref(i);
    // Relative for large values near the origin, absolute once the potential is below 1.
    ASSERT_NEAR(v0.vloc(i), want, 1e-10 * std::max(1.0, std::abs(want))) << i;
  }
  EXPECT_EQ(v0.z_valence, ub.z_valence);
  // The weight scales D and doesn't remove projectors, so A's are still counted at x = 0.
  EXPECT_EQ(v0.number_of_proj, ua.number_of_proj + ub.number_of_proj);
}

TEST_F(Mixers, VirtualCommentEndsWithTheWeight) {
  const fs::path si = v1_of("Si_nc_pz.UPF");
  scan(si, 1);
  scan(si, 2);
  testing::internal::CaptureStdout();
  // These names belong to no file on disk. The data comes from the two slots, and the names end up
  // in the comment.
  compute_virtual(0.25, {"A.UPF", "B.UPF"});
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(trim_trailing(upf_v1_data.comment)),
            "Pseudo = x A.UPF + (1-x) B.UPF, with x=0.250");
  EXPECT_EQ(std::string(trim_trailing(upf_v1_data.generated)), "Generated using virtual code");
}

TEST_F(Mixers, VirtualRefusals) {
  const fs::path nc = v1_of("Si_nc_pz.UPF"), pbe = v1_of("Si_nc_pbe.UPF"),
                 us = v1_of("Si_us_pz.UPF");
  std::string out;
  const old_formats::fatal f = old_formats::stop_of([&] { mixed(*this, 0.5, nc, pbe, &out); });
  EXPECT_EQ(f.routine, "set_dft_from_name");
  EXPECT_EQ(f.message, " conflicting values for icorr");
  // Ends the capture that mixed() left open when it stopped.
  testing::internal::GetCapturedStdout();
  reset_slots();
  old_formats::expect_stop([&] { mixed(*this, 0.5, nc, us, &out); }, "Virtual",
                           "different nqlc are not implemented (yet)", 1);
  testing::internal::GetCapturedStdout();

  // An ultrasoft file with lmax 3 has 7 angular components.
  std::string text = file_text(us);
  const std::string line = "    2                  Max angular momentum component";
  ASSERT_NE(text.find(line), std::string::npos);
  // Only the five columns of the number change, so the rest of the line stays in place.
  text.replace(text.find(line), 5, "    3");
  old_formats::expect_stop([&] { scan(text_file("l3.UPF", text), 1); }, " read_pseudo_nl",
                           "Wrong  nqlc", 7);
}

// Files with different numbers of wavefunctions: A's are written, after the one line that says so.
TEST_F(Mixers, VirtualKeepsTheFirstWavefunctionsWhenTheCountsDiffer) {
  upf_v1_data = rich();
  upf_v1_data.pseudotype = "NC";
  const upf_v1_fields a = upf_v1_data;
  const fs::path pa = write("A.UPF");
  // The arrays still hold two wavefunctions; the count alone makes B's file carry one.
  upf_v1_data.ntwfc = 1;
  const fs::path pb = write("B.UPF");
  std::string out;
  mixed(*this, 0.5, pa, pb, &out);
  EXPECT_NE(out.find(" Number of wavefunctions not the same for the two pseudopotentials\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("unmixed"), std::string::npos) << out;
  // compute_virtual leaves its result in upf_v1_data. The values come from the scanned file, hence
  // e19, and they are A's without any weight.
  ASSERT_EQ(upf_v1_data.ntwfc, 2);
  for (int w = 1; w <= 2; ++w)
    for (int i = 1; i <= a.mesh; ++i) EXPECT_EQ(upf_v1_data.chi(i, w), e19(a.chi(i, w)));
}

TEST_F(Mixers, ScannerRefusesFilesBeyondItsCapacity) {
  struct row {
    std::function<void(std::string&)> change;
    std::string routine, message;
  };
  // A row whose search text is not found would leave the file valid, so the edit itself is
  // asserted. Only the first occurrence is replaced.
  auto replace = [](std::string& t, const std::string& from, const std::string& to) {
    const auto at = t.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    t.replace(at, from.size(), to);
  };
  // The count rows go one past a limit. Some limits are fixed (2000 points, 6 wavefunctions, 8
  // projectors, 8 Q coefficients); others come from the file, such as 10 projector points on a
  // mesh of 9 or index 4 with 3 projectors. The last row renames a section's opening tag.
  const std::vector<row> rows = {
      {[&](std::string& t) { replace(t, "    9                  Number of points", " 2001"); },
       "read_pseudo_header", "number of mesh points 2001 outside 1..2000"},
      {[&](std::string& t) {
         replace(t, "    2    3             Number of Wave",
                 "    7    3             Number of Wave");
       },
       "read_pseudo_header", "number of wavefunctions 7 above 6"},
      {[&](std::string& t) {
         replace(t, "    2    3             Number of Wave",
                 "    2    9             Number of Wave");
       },
       "read_pseudo_header", "number of projectors 9 above 8"},
      {[&](std::string& t) { replace(t, "\n     7\n", "\n    10\n"); }, "read_pseudo_nl",
       "projector points 10 outside 0..9"},
      {[&](std::string& t) { replace(t, "\n    1    2  ", "\n    1    4  "); }, "read_pseudo_nl",
       "D entry (1,4) beyond the 3 projectors"},
      {[&](std::string& t) { replace(t, "    2     nqf.", "    9     nqf."); }, "read_pseudo_nl",
       "number of Q coefficients 9 above 8"},
      {[&](std::string& t) { replace(t, "<PP_RHOATOM>", "<PP_RHO>"); }, "scan_begin",
       "No RHOATOM block"},
  };
  upf_v1_data = rich();
  const std::string good = file_text(write("rich.UPF"));
  for (const row& r : rows) {
    SCOPED_TRACE(r.message);
    // The change works in place, so each row starts from a fresh copy of the good text.
    std::string t = good;
    r.change(t);
    const fs::path p = text_file("bad.UPF", t);
    const old_formats::fatal f = old_formats::stop_of([&] { scan(p, 1); });
    EXPECT_EQ(f.routine, r.routine);
    EXPECT_NE(f.message.find(r.message), std::string::npos) << f.message;
  }
}

// Negative counts of wavefunctions, projectors and Q coefficients are read as they stand: no
// table is read for them, and with nqf not 0 the inner radii are. interpolate writes them as
// empty tables; virtual refuses the projector count, whose negative value would place B's
// projectors outside the mixed tables.
TEST_F(Mixers, NegativeCountsReadAsEmpty) {
  upf_v1_data = rich();
  upf_v1_data.ntwfc = -1;
  upf_v1_data.nbeta = -1;
  std::string t = file_text(write("neg.UPF"));
  const std::string nqf = "    2     nqf.";
  ASSERT_NE(t.find(nqf), std::string::npos);
  // Same length as the text it replaces, so the label keeps its columns.
  t.replace(t.find(nqf), nqf.size(), "   -1     nqf.");
  const fs::path p = text_file("neg.UPF", t);
  // interpolate_ps works from slot 2 and compute_virtual from both, so the file goes into each.
  for (int is = 1; is <= 2; ++is) {
    scan(p, is);
    EXPECT_EQ(ps::ntwfc(is), -1);
    EXPECT_EQ(ps::nbeta(is), -1);
    EXPECT_EQ(ps::nqf(is), -1);
    for (int l = 1; l <= 3; ++l) EXPECT_EQ(ps::rinner(l, is), e19(0.5 + 0.1 * l)) << l;
  }
  old_formats::reset_functional();
  testing::internal::CaptureStdout();
  interpolate_ps({"", p.string()}, -7.0, 0.0125);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(upf_v1_data.ntwfc, -1);
  EXPECT_EQ(upf_v1_data.nbeta, -1);
  const std::string out = file_text(write("NewPseudo.UPF"));
  EXPECT_NE(out.find("   -1   -1             Number of Wavefunctions"), std::string::npos) << out;
  old_formats::reset_functional();
  old_formats::expect_stop(
      [&] {
        compute_virtual(0.5, {p.string(), p.string()});
      },
      "Virtual", "a negative number of projectors cannot be mixed", 1);
}

// A file on the mesh r(i) = exp(-7 + (i - 1) 0.0125) / Z with Z its valence, of smooth analytic
// functions; its last radius is written rounded up, so that the mesh it implies has all points.
upf_v1_fields on_valence_mesh(double z) {
  // Takes counts, labels and D from rich(); the mesh-sized arrays are allocated again further down
  // for the longer mesh.
  upf_v1_fields d = rich();
  d.pseudotype = "NC";
  d.nlcc = false;
  d.zp = z;
  // The search starts at 900 points, a last radius of about 17.3 for z = 4, and adds points until
  // the radius rounded to 12 digits lies above the exact one.
  int m = 900;
  auto rad = [&](int i) { return std::exp(-7.0 + (i - 1) * 0.0125) / z; };
  while (!(e19(rad(m)) > rad(m) * (1 + 1e-14))) ++m;
  d.mesh = m;
  for (auto* a : {&d.r, &d.rab, &d.rho_atc, &d.vloc0, &d.rho_at}) a->allocate(m);
  d.chi.allocate(m, d.ntwfc);
  d.betar.allocate(m, d.nbeta);
  for (int i = 1; i <= m; ++i) {
    const double r = rad(i);
    d.r(i) = r;
    d.rab(i) = 0.0125 * r;
    d.vloc0(i) = -2.0 * z * std::erf(r) / r;
    // The integral of 4 r^2 exp(-2r) from 0 to infinity is 4 * 2 / 8 = 1, so the density holds z
    // electrons.
    d.rho_at(i) = z * 4.0 * r * r * std::exp(-2.0 * r);  // integrates to z
    for (int w = 1; w <= d.ntwfc; ++w) d.chi(i, w) = std::pow(r, w) * std::exp(-r);
    // Filled over the whole mesh, beyond the cutoffs set below, so a test may raise ikk2 up to the
    // mesh size and still write defined values.
    for (int b = 1; b <= d.nbeta; ++b) d.betar(i, b) = r * r * std::exp(-r * r / b);
  }
  for (int b = 1; b <= d.nbeta; ++b) d.ikk2(b) = m - 10 * b;
  return d;
}

TEST_F(Mixers, InterpolateOntoItsOwnMesh) {
  upf_v1_data = on_valence_mesh(4.0);
  const fs::path in = write("val.UPF");
  scan(in, 2);
  old_formats::reset_functional();
  testing::internal::CaptureStdout();
  // Start and step are those of the file's own mesh, so no interpolation is expected.
  interpolate_ps({"", "val.UPF"}, -7.0, 0.0125);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" INTERPOLATE = F"), std::string::npos) << out;
  EXPECT_EQ(out.find("interpolate"), std::string::npos);
  const std::string a = file_text(in), b = file_text(write("NewPseudo.UPF"));
  // Compared from the mesh section on, because the text before it includes the comment, which the
  // tool rewrites.
  EXPECT_EQ(a.substr(a.find("<PP_MESH>")), b.substr(b.find("<PP_MESH>")));
  EXPECT_EQ(std::string(trim_trailing(upf_v1_data.comment)),
            "Pseudo val.UPF on mesh r(i) = exp ( -7.00 + (i-1)*.0125 )/Z_ion");
}

TEST_F(Mixers, InterpolateOntoAFinerMesh) {
  const upf_v1_fields d = on_valence_mesh(4.0);
  upf_v1_data = d;
  const fs::path in = write("val.UPF");
  scan(in, 2);
  old_formats::reset_functional();
  testing::internal::CaptureStdout();
  interpolate_ps({"", in.string()}, -7.0, 0.00625);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" INTERPOLATE = T"), std::string::npos);
  EXPECT_NE(out.find(" interpolate vloc0  done\n"), std::string::npos) << out;
  const pseudo_types::pseudo_upf u = v1_fixture::read_any(write("NewPseudo.UPF").string());
  const int m = u.mesh_size;
  // Halving the step puts one new point in each of the mesh - 1 gaps: 900 points would become
  // 1799.
  EXPECT_EQ(m, 2 * d.mesh - 1);
  auto rel = [](double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-30); };
  for (int i = 1; i <= m; ++i) {
    const double r = u.r(i);
    // Original points, and the new ones between them against the functions themselves.
    if (i % 2 == 1) {
      // Odd points of the new mesh are the old ones: i = 1, 3, 5 are the old points 1, 2, 3.
      const int k = (i + 1) / 2;
      ASSERT_LT(rel(u.vloc(i), d.vloc0(k)), 1e-6) << i;
      ASSERT_LT(rel(u.rho_atom(i), d.rho_at(k)), 1e-6) << i;
      for (int b = 1; b <= 2; ++b)
        if (k <= d.ikk2(b)) ASSERT_LT(rel(u.beta(i, b), d.betar(k, b)), 1e-6) << i;
    } else if (r > 1e-3 && r < 5.0) {
      // The functions of on_valence_mesh with z = 4: -2z = -8 here and 4z = 16 for the density.
      ASSERT_LT(rel(u.vloc(i), -8.0 * std::erf(r) / r), 1e-6) << i;
      ASSERT_LT(rel(u.rho_atom(i), 16.0 * r * r * std::exp(-2.0 * r)), 1e-6) << i;
    }
  }
  // The valence charge, by Simpson's rule on the new mesh.
  std::vector<double> f, w;
  for (int i = 1; i <= m; ++i) {
    f.push_back(u.rho_atom(i));
    w.push_back(u.rab(i));
  }
  EXPECT_NEAR(old_formats::simpson_mesh(f, w), 4.0, 1e-6);
}

// A projector reaching the last point of a mesh that the new one ends just before: its cutoff is
// the new mesh's last point, without a notice.
TEST_F(Mixers, CutoffBeyondTheNewMeshTakesItsLastPoint) {
  upf_v1_data = on_valence_mesh(4.0);
  upf_v1_data.ikk2(1) = upf_v1_data.mesh;
  const fs::path in = write("val.UPF");
  scan(in, 2);
  testing::internal::CaptureStdout();
  // The step doesn't divide the old range. With 900 points that range is 899 * 0.0125 = 11.2375,
  // which holds 1112 steps of 0.0101 and ends at 11.2312, just short of the old end.
  interpolate_ps({"", "val.UPF"}, -7.0, 0.0101);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("projector cutoff radius"), std::string::npos) << out;
  ASSERT_LT(upf_v1_data.r(upf_v1_data.mesh), ps::r(ps::mesh(2), 2));
  EXPECT_EQ(upf_v1_data.ikk2(1), upf_v1_data.mesh);
  EXPECT_LT(upf_v1_data.ikk2(2), upf_v1_data.mesh);
}

TEST_F(Mixers, InterpolateRefusesMeshesItCannotHold) {
  upf_v1_data = on_valence_mesh(4.0);
  const fs::path in = write("val.UPF");
  scan(in, 2);
  // Zero and negative steps describe no mesh, and 0.001 would take more than 11000 points.
  for (double dx : {0.0, -0.01, 0.001}) {
    SCOPED_TRACE(dx);
    old_formats::reset_functional();
    const old_formats::fatal f = old_formats::stop_of([&] {
      interpolate_ps({"", in.string()}, -7.0, dx);
    });
    EXPECT_EQ(f.routine, "interpolate_ps");
    EXPECT_EQ(f.code, 1);
  }
  // xmin half a step below the last radius gives one point; a step and a half beyond it none.
  const double dx = 0.0125, last = std::log(ps::zp(2) * ps::r(ps::mesh(2), 2));
  for (const double shift : {-0.5, 1.5}) {
    SCOPED_TRACE(shift);
    old_formats::reset_functional();
    testing::internal::CaptureStdout();
    const old_formats::fatal f = old_formats::stop_of([&] {
      interpolate_ps({"", in.string()}, last + shift * dx, dx);
    });
    // stop_of has caught the stop by now, so the capture ends here in both cases.
    testing::internal::GetCapturedStdout();
    if (shift < 0.0) {
      EXPECT_EQ(f.code, 0) << f.message;
      ASSERT_EQ(upf_v1_data.mesh, 1);
      EXPECT_NEAR(upf_v1_data.r(1), std::exp(last + shift * dx) / ps::zp(2), 1e-12);
    } else {
      EXPECT_EQ(f.routine, "interpolate_ps");
      EXPECT_EQ(f.code, 1);
    }
  }
}

}  // namespace
