// The Vanderbilt readers and the conversion: the atomforge ultrasoft silicon in every format
// version and both forms, read back by the unified-format reader; the version table; the
// functional table; bad files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "converters/vanderbilt_readers.hpp"
#include "converters/write_upf_v1.hpp"
#include "platform/file_units.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/converters/vanderbilt_fixture.hpp"

using namespace sorvane;
using write_upf_v1::upf_v1_data;
namespace fs = std::filesystem;

namespace {

// Holds copies of what a fatal stop reported, so a test can look at them after the exception is
// gone.
struct fatal {
  std::string routine, message;
  int code = 0;
};

// Turns a fatal stop into a value. This works while the throwing handler installed by SetUp is in
// place; other exceptions pass through. A code of 0 means that f came to its end, and the tests
// use it as the sign of success.
fatal stop_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return {e.info.routine, e.info.message, e.info.code};
  }
  return {"(none)", "(no fatal stop)", 0};
}

// Reads in binary mode, since unformatted files go through here as well as text.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes a test from a set of options to a converted file: make writes the input, read brings it
// into the shared vanderbilt_data, and convert carries on through upf_v1_data to the output. Both
// are global, so checks on them must come before the next read or conversion.
struct Vanderbilt : testing::Test {
  fs::path dir;
  void SetUp() override {
    // stop_of depends on this: a stop has to arrive as an exception for its routine, message and
    // code to be examined.
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    dir = fs::temp_directory_path() /
          ("vdb_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
           "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Nearly every expected value is derived from this data. A fatal failure in SetUp keeps the
    // test body from running, so one clear message replaces many mismatches.
    ASSERT_GT(vdb_fixture::atomforge_si().mesh_size, 0) << "atomforge fixture not read";
  }
  void TearDown() override {
    set_fatal_stop_handler({});
    file_units::close(30);
    fs::remove_all(dir);
  }

  // The fixture file of the options in the given form.
  fs::path make(const vdb_fixture::options& o, bool formatted, const std::string& name = "Si") {
    // The suffix tells the forms apart, so Si.vdb and Si.uspp can exist side by side. A second
    // call with the same form and name overwrites the first file.
    const fs::path p = dir / (name + (formatted ? ".vdb" : ".uspp"));
    const vdb_fixture::source s{o};
    if (formatted)
      std::ofstream(p, std::ios::binary) << vdb_fixture::formatted(s);
    else
      vdb_fixture::write_unformatted(s, p.string());
    return p;
  }

  // Reads the file with the reader of its form (standard output captured into `out`).
  void read(const fs::path& p, bool formatted, std::string* out = nullptr) {
    file_units::open_spec spec;
    spec.file = p.string();
    spec.status = "old";
    spec.action = "read";
    spec.form = formatted ? "formatted" : "unformatted";
    // Checked before the capture starts, because a failed assertion returns at once and would
    // leave the capture running.
    ASSERT_EQ(file_units::open(30, spec), 0);
    testing::internal::CaptureStdout();
    try {
      formatted ? read_vdb(30) : read_uspp(30);
    } catch (...) {
      // Google Test allows one capture of standard output at a time, so it must be ended on this
      // way out too. The unit is closed for the same reason: the next read uses number 30 again.
      // The exception then goes on to stop_of.
      testing::internal::GetCapturedStdout();
      file_units::close(30);
      throw;
    }
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    file_units::close(30);
  }

  // Read, converted and written; returns the output file.
  fs::path convert(const fs::path& p, bool formatted, std::string* out = nullptr) {
    std::string read_out;
    // This read ends its own capture before the next one starts below, so its text is carried
    // along separately and put in front.
    read(p, formatted, &read_out);
    // Cleared so that nothing from an earlier conversion in the same test can get into this file.
    upf_v1_data = {};
    testing::internal::CaptureStdout();
    convert_uspp();
    const fs::path o = p.string() + ".UPF";
    write_upf_v1::write_upf_v1_file(o.string(), 31);
    // The captured text is fetched in both branches, since fetching it is what ends the capture.
    if (out)
      *out = read_out + testing::internal::GetCapturedStdout();
    else
      testing::internal::GetCapturedStdout();
    return o;
  }
};

// A format version with what the readers must make of it. Here nqf is the value written to the
// file, and radii_read tells whether each angular component has an inner radius of its own.
struct version_case {
  int major, minor;
  int nqf;  // given for versions 3 and later
  int nqlc, nwave;
  bool radii_read;
};
// The format versions: 1 and 2 set nqf and nqlc themselves, 5.1 gives every inner
// radius, 6 has wavefunctions without a count, 7 with one, 7.2 the projector types.
const version_case versions[] = {
    {1, 0, 0, 5, 0, false}, {2, 3, 0, 5, 0, false}, {5, 0, 2, 5, 0, false}, {5, 1, 2, 5, 0, true},
    {6, 0, 0, 5, 2, true},  {7, 1, 1, 5, 2, true},  {7, 2, 0, 5, 2, true},
};

TEST_F(Vanderbilt, VersionTableInBothForms) {
  for (const version_case& vc : versions)
    for (bool formatted : {true, false}) {
      SCOPED_TRACE(std::to_string(vc.major) + "." + std::to_string(vc.minor) +
                   (formatted ? " formatted" : " unformatted"));
      vdb_fixture::options o{.major = vc.major, .minor = vc.minor, .nqf = vc.nqf};
      // Built from the same options as the file, so the expected values come from the fixture and
      // not from the code under test.
      const vdb_fixture::source s{o};
      std::string out;
      read(make(o, formatted), formatted, &out);
      const auto& v = vanderbilt_data;
      // The unformatted reader announces success; the formatted one must stay silent.
      EXPECT_EQ(out, formatted ? "" : "Pseudopotential successfully read\n");
      EXPECT_EQ(v.nqlc_, vc.nqlc);
      // Versions 1 and 2 must arrive at 3 although their rows say 0, because there the number does
      // not come from the file.
      EXPECT_EQ(v.nqf_, vc.major <= 2 ? 3 : vc.nqf);
      EXPECT_EQ(v.nchannels, 3);
      EXPECT_EQ(v.nwave, vc.nwave);
      EXPECT_EQ(v.wf.allocated(), vc.major >= 6);
      EXPECT_EQ(v.rinner_first, s.rinner_first);
      ASSERT_EQ(static_cast<int>(v.rinner_.size()), vc.nqlc);
      // Where the radii are not all read, each component must hold the single first radius, so the
      // array is complete for either kind of file.
      for (int i = 1; i <= vc.nqlc; ++i)
        EXPECT_EQ(v.rinner_(i), vc.radii_read ? s.rinner(i) : s.rinner_first) << i;
      // The version is compared as ten times major plus minor: 7.2 gives 72 and has the types,
      // while 7.1 gives 71 and must leave 0.
      EXPECT_EQ(v.iptype(1), vc.major * 10 + vc.minor >= 72 ? 1 : 0);
      EXPECT_EQ(v.mesh_, s.mesh());
      EXPECT_EQ(v.beta_mesh, s.beta_mesh());
      EXPECT_EQ(v.etot, vdb_fixture::e19(s.u.total_psenergy));
    }
}

// Before version 3 the angular components follow the states: always 5 for version 1, 2 n - 1
// for version 2.
TEST_F(Vanderbilt, OldVersionsCountComponentsByStates) {
  for (bool formatted : {true, false}) {
    // Two states are needed to tell the rules apart: version 2 gives 2 * 2 - 1 = 3, while version
    // 1 stays at 5. With three states both give 5, as in the version table.
    read(make({.major = 2, .minor = 0, .nstates = 2}, formatted), formatted);
    EXPECT_EQ(vanderbilt_data.nqlc_, 3);
    EXPECT_EQ(vanderbilt_data.nchannels, 2);
    read(make({.major = 1, .minor = 0, .nstates = 2}, formatted), formatted);
    EXPECT_EQ(vanderbilt_data.nqlc_, 5);
  }
}

// Every output read back as version 1 holds the atomforge file's pseudopotential.
TEST_F(Vanderbilt, RoundTripThroughTheUnifiedReader) {
  using vdb_fixture::e19;
  const auto& a = vdb_fixture::atomforge_si();
  const int mesh = a.mesh_size, nb = a.number_of_proj;
  for (const version_case& vc : versions)
    for (bool formatted : {true, false})
      for (int core : {0, 1}) {
        // The core correction runs for major versions 2 and 7 alone, which takes in one version
        // that sets nqf itself and two that read it.
        if (core && vc.major != 7 && vc.major != 2) continue;
        SCOPED_TRACE(std::to_string(vc.major) + "." + std::to_string(vc.minor) +
                     (formatted ? " formatted" : " unformatted") + (core ? " core" : ""));
        vdb_fixture::options o{
            .major = vc.major, .minor = vc.minor, .core_flag = core, .nqf = vc.nqf};
        const vdb_fixture::source s{o};
        const fs::path out = convert(make(o, formatted), formatted);
        pseudo_types::pseudo_upf u;
        radial_grids::radial_grid_type grid;
        int status = 0;
        upf_module::read_upf(u, grid, status, std::nullopt, out.string());
        // This is the reader's answer for a file of the version 1 format, not a failure.
        ASSERT_EQ(status, -1);
        EXPECT_EQ(u.element, "Si");
        EXPECT_TRUE(u.is_ultrasoft);
        EXPECT_EQ(u.core_correction, core == 1);
        EXPECT_EQ(u.z_valence, a.z_valence);
        ASSERT_EQ(u.mesh_size, mesh);
        ASSERT_EQ(u.number_of_proj, nb);
        // Files before version 6 hold no wavefunctions, so the output must hold none.
        const int nw = vc.major >= 6 ? a.number_of_wfc : 0;
        ASSERT_EQ(u.number_of_wfc, nw);
        // Assertions stop at the first wrong point, which keeps one error from being reported for
        // the whole mesh. The point's number is in the message.
        for (int i = 1; i <= mesh; ++i) {
          ASSERT_EQ(u.r(i), e19(a.r(i))) << i;
          ASSERT_EQ(u.rab(i), e19(a.rab(i))) << i;
          ASSERT_EQ(u.rho_atom(i), e19(a.rho_atom(i))) << i;
          // r V is what the file holds: V comes back to 11 digits, the first point as the second.
          const int iv = i == 1 ? 2 : i;
          // The tolerance is relative, so it stays just as strict where the potential is small.
          ASSERT_NEAR(u.vloc(i), a.vloc(iv), 2e-11 * std::abs(a.vloc(iv))) << i;
          if (core && i > 1)
            ASSERT_NEAR(u.core_charge(i), s.rho_core(i), 2e-11 * s.rho_core(i)) << i;
          // The core charge at the first point is set to zero and not taken from the neighbouring
          // point, unlike the potential.
          if (core && i == 1) ASSERT_EQ(u.core_charge(i), 0.0);
          for (int w = 1; w <= nw; ++w) ASSERT_EQ(u.chi(i, w), e19(a.chi(i, w))) << i;
        }
        const int bm = s.beta_mesh();
        for (int iv = 1; iv <= nb; ++iv) {
          EXPECT_EQ(u.lll(iv), a.lll(iv));
          EXPECT_EQ(u.cutoff_radius_index(iv), bm);
          // Projectors are stored up to the projector mesh, and the rest of the array must be
          // filled with zeros. The same holds for qfunc below.
          for (int i = 1; i <= mesh; ++i)
            ASSERT_EQ(u.beta(i, iv), i <= bm ? e19(a.beta(i, iv)) : 0.0) << i;
          for (int jv = 1; jv <= nb; ++jv) {
            const double d = e19(a.dij(iv, jv));
            // Coefficients of size 1e-12 or less are expected back as exact zeros. The qqq values
            // have no such limit.
            EXPECT_EQ(u.dij(iv, jv), std::abs(d) > 1e-12 ? d : 0.0) << iv << jv;
            EXPECT_EQ(u.qqq(iv, jv), e19(a.qqq(iv, jv))) << iv << jv;
          }
          for (int jv = iv; jv <= nb; ++jv) {
            // Place of the pair iv <= jv when the pairs are stored in one row: (1,1) is 1, (1,2)
            // is 2, (2,2) is 3 and (1,3) is 4.
            const int ijv = jv * (jv - 1) / 2 + iv;
            for (int i = 1; i <= mesh; ++i)
              ASSERT_EQ(u.qfunc(i, ijv), i <= bm ? e19(a.qfunc(i, ijv)) : 0.0) << i;
          }
        }
        const int nqf = vc.major <= 2 ? 3 : vc.nqf;
        ASSERT_EQ(u.nqf, nqf);
        // With nqf = 0, as for versions 6.0 and 7.2, there are no coefficients, and neither they
        // nor the radii are compared.
        if (nqf > 0) {
          for (int l = 1; l <= vc.nqlc; ++l)
            EXPECT_EQ(u.rinner(l), vc.radii_read ? s.rinner(l) : s.rinner_first) << l;
          for (int iv = 1; iv <= nb; ++iv)
            for (int jv = iv; jv <= nb; ++jv)
              for (int l = 1; l <= vc.nqlc; ++l)
                for (int k = 1; k <= nqf; ++k)
                  ASSERT_EQ(u.qfcoef(k, l, iv, jv), e19(s.qfcoef(k, l, iv, jv)));
        }
      }
}

TEST_F(Vanderbilt, BothFormsGiveTheSameFile) {
  const vdb_fixture::options o{.major = 7, .minor = 2};
  const std::string g = file_text(convert(make(o, true), true));
  const std::string h = file_text(convert(make(o, false), false));
  // Without the section, find would give npos and substr would throw, so its presence is asserted
  // first.
  ASSERT_NE(g.find("<PP_HEADER>"), std::string::npos);
  // The part from the header on is compared by itself first, so a failure shows whether the data
  // differ or just the text before them.
  EXPECT_EQ(g.substr(g.find("<PP_HEADER>")), h.substr(h.find("<PP_HEADER>")));
  // With the kind record's radius in both, the generation tables agree too.
  EXPECT_EQ(g, h);
}

TEST_F(Vanderbilt, InformationSectionAndLabels) {
  // One stored wavefunction against several states is what brings up the warning looked for below.
  vdb_fixture::options o{.major = 7, .minor = 2, .rel_flag = 1, .nwave = 1};
  std::string out;
  const std::string text = file_text(convert(make(o, true), true, &out));
  EXPECT_NE(text.find("Generated using Vanderbilt code, version   7  2  0"), std::string::npos);
  EXPECT_NE(text.find("Author: unknown    Generation date:   19   12 2026"), std::string::npos);
  EXPECT_NE(text.find("Automatically converted from original format"), std::string::npos);
  // The number in the output is not the flag: rel_flag 1 is written as 2 with the
  // full-relativistic text.
  EXPECT_NE(text.find("    2        The Pseudo was generated with a Full-Relativistic Calculation"),
            std::string::npos);
  EXPECT_NE(text.find("  1.60000000000E+00    Local Potential cutoff radius"), std::string::npos);
  // n from the state code, l's letter, the kind record's radius, the channel's radius.
  EXPECT_NE(text.find("3S  3  0  2.00      1.25000000000      1.90000000000"), std::string::npos);
  EXPECT_NE(text.find("3P  3  1  2.00      1.25000000000      2.00000000000"), std::string::npos);
  // One stored wavefunction of two states: the warning, and the first state's label.
  EXPECT_NE(out.find(" WARNING: verify info on atomic wavefunctions\n"), std::string::npos);
  EXPECT_NE(text.find("    1    6             Number of Wavefunctions"), std::string::npos);
  EXPECT_NE(text.find("3S    0  2.00          Wavefunction"), std::string::npos);
  EXPECT_NE(text.find("    2                  Max angular momentum component"), std::string::npos);
  EXPECT_NE(out.find(" I got this exfact"), std::string::npos);
  // rel_flag 2 is the scalar-relativistic line.
  o.rel_flag = 2;
  EXPECT_NE(file_text(convert(make(o, true), true)).find("Scalar-Relativistic"), std::string::npos);
}

TEST_F(Vanderbilt, FunctionalCodes) {
  struct row {
    double exfact;
    const char* longname;
    bool pbesol;
  };
  // The sign matters: -5 stands for the same functional as 3, and -6 for the same as 4, while 5
  // and 6 are different ones. The names are matched with their blanks, so the column layout is
  // tested as well.
  const row rows[] = {
      {0.0, " SLA  PZ   NOGX NOGC   PZ  ", false},  {1.0, " SLA  LYP  B88  BLYP   BLYP", false},
      {2.0, " SLA  PZ   B88  NOGC   B88 ", false},  {3.0, " SLA  PZ   B88  P86    BP  ", false},
      {-5.0, " SLA  PZ   B88  P86    BP  ", false}, {4.0, " SLA  PW   GGX  GGC    PW91", false},
      {-6.0, " SLA  PW   GGX  GGC    PW91", false}, {5.0, " SLA  PW   PBX  PBC    PBE ", false},
      {6.0, " SLA  PW   PSX  PSC    PBES", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.exfact);
    std::string out;
    const std::string text =
        file_text(convert(make({.major = 7, .minor = 2, .exfact = r.exfact}, true), true, &out));
    EXPECT_NE(text.find(std::string(r.longname) + " Exchange-Correlation functional"),
              std::string::npos);
    // Comparing the two truth values demands the line for code 6 and forbids it for the others.
    EXPECT_EQ(out.find(" I got the PBEsol correctly\n") != std::string::npos, r.pbesol);
  }
  // A code outside the table: the line, then a stop with status 1 and no output file.
  read(make({.major = 7, .minor = 2, .exfact = 7.0}, true), true);
  upf_v1_data = {};
  testing::internal::CaptureStdout();
  const fatal f = stop_of([] { convert_uspp(); });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.routine, "convert_uspp");
  EXPECT_EQ(f.code, 1);
  EXPECT_NE(out.find("\nconvert: wrong xc in pseudopotential     7.000000\n"), std::string::npos)
      << out;
}

// A small hand-made formatted file of version 7.2: one s state, one projector, four points.
struct tiny {
  // The defaults describe a sound file. A test changes a field or two, so that an error can be
  // traced to that change.
  int major = 7, minor = 2;
  // In the state code the hundreds give n and the tens give l: 300 is n = 3, l = 0, and 320 has l
  // = 2.
  int nstates = 1, mesh = 4, nnlz = 300, nchannels = 1, nqf = 0, nbeta = 1, beta_mesh = 3, lll = 0,
      nwave = 1;
  bool truncated = false;
  std::string text() const {
    using vdb_fixture::fmt;
    std::string t = fmt("%d %d 0 1 1 2000\n", major, minor);
    t += fmt("%-20.20s%15.9f%15.9f%15.9f\n", "H  tiny", 1.0, 1.0, 0.0);
    t += fmt("%d %d -1.0\n", nstates, mesh);
    // A negative count is printed as it is but brings no entries, here and in the loops below, so
    // the file stays consistent with what a reader takes for an empty table.
    for (int i = 0; i < std::max(nstates, 0); ++i) t += fmt("%d 1.0 -0.5\n", nnlz);
    t += "3 0 0.8\n";
    t += fmt("%d -1 0.0 0 %d 0.0\n", nchannels, nqf);
    // There are 2 * nchannels - 1 radii, so one channel has one. No channels would give -1, which
    // is raised to 0.
    for (int i = 0; i < std::max(2 * nchannels - 1, 0); ++i) t += "0.8 ";
    t += "\n0\n";
    for (int i = 0; i < std::max(nchannels, 0); ++i) t += "1.0 ";
    t += fmt("\n%d %d\n", nbeta, beta_mesh);
    for (int b = 0; b < std::max(nbeta, 0); ++b) {
      t += fmt("%d\n-0.5", lll);
      for (int i = 0; i < std::max(beta_mesh, 0); ++i) t += " 0.1";
      t += "\n1.0 1.0 0.1";
      for (int i = 0; i < std::max(beta_mesh, 0); ++i) t += " 0.01";
      t += "\n";
    }
    for (int b = 0; b < std::max(nbeta, 0); ++b) t += "1 ";
    t += "\n0 0.0\n";
    // Ends the text after the projectors, where the reader still expects the tables on the radial
    // mesh.
    if (truncated) return t;
    // One table with a value for each mesh point: 0.100 0.200 0.300 0.400 for the default four.
    auto values = [&] {
      std::string s;
      for (int i = 1; i <= std::max(mesh, 0); ++i) s += fmt(" %.3f", 0.1 * i);
      return s + "\n";
    };
    t += "1.0" + values() + values() + values() + values() + values();
    t += fmt("%d\n", nwave);
    for (int w = 0; w < std::max(nwave, 0); ++w) t += values();
    return t;
  }
};

TEST_F(Vanderbilt, BadCountsAreClearErrors) {
  struct row {
    std::function<void(tiny&)> change;
    std::string message;  // the start of the message after the file name
  };
  // Most bad values lie close to a limit: a mesh of 1 where 2 is the least, or a projector mesh of
  // 5 on 4 points. Codes 40 and 340 both have l = 4, above the highest allowed 3. Code 320 is
  // valid in itself, but its l = 2 does not fit into one channel.
  const row rows[] = {
      {[](tiny&) {}, ""},
      {[](tiny& t) { t.major = 0; }, "unknown format version 0.2.0"},
      {[](tiny& t) { t.mesh = 1; }, "number of mesh points 1 below 2"},
      {[](tiny& t) { t.nnlz = 40; }, "state 1 has code 40 (l from 0 to 3)"},
      {[](tiny& t) { t.nnlz = 340; }, "state 1 has code 340 (l from 0 to 3)"},
      {[](tiny& t) { t.nnlz = 320; }, "state 1 has l = 2 beyond the 1 channels"},
      {[](tiny& t) { t.nchannels = 0; }, "number of angular channels 0 below 1"},
      {[](tiny& t) { t.beta_mesh = 5; }, "projector mesh 5 outside 0..4"},
      {[](tiny& t) { t.beta_mesh = -1; }, "projector mesh -1 outside 0..4"},
  };
  for (const row& r : rows) {
    tiny t;
    r.change(t);
    const fs::path p = dir / "bad.vdb";
    std::ofstream(p, std::ios::binary) << t.text();
    SCOPED_TRACE(r.message);
    const fatal f = stop_of([&] { read(p, true); });
    // The first row changes nothing. Were it to fail, the errors of the other rows would prove
    // little about their own changes.
    if (r.message.empty()) {
      EXPECT_EQ(f.code, 0) << f.message;  // the unchanged file is sound
      EXPECT_EQ(vanderbilt_data.mesh_, 4);
      continue;
    }
    EXPECT_EQ(f.routine, "read_vdb");
    EXPECT_EQ(f.code, 1);
    // rfind with position 0 finds the text only at the very start, so the message must begin with
    // the file's path and the reason, and may go on freely after that.
    EXPECT_EQ(f.message.rfind(p.string() + ": " + r.message, 0), 0u) << f.message;
  }

  // Negative counts read empty tables, and a state's n is not bounded: each such file reads and
  // converts without a stop. (The read of no wavefunction still takes its line.)
  const std::function<void(tiny&)> as_they_stand[] = {
      [](tiny& t) { t.nstates = -1; }, [](tiny& t) { t.nqf = -2; },
      [](tiny& t) { t.nbeta = -1; },   [](tiny& t) { t.nwave = -1; },
      [](tiny& t) { t.nnlz = 1000; },
  };
  for (const auto& change : as_they_stand) {
    tiny t;
    change(t);
    SCOPED_TRACE(t.text());
    const fs::path p = dir / "odd.vdb";
    // text() writes one line for each wavefunction, so a negative count leaves none after the
    // count itself. The added line feed supplies the line this read takes.
    std::ofstream(p, std::ios::binary) << t.text() << (t.nwave < 1 ? "\n" : "");
    const fatal f = stop_of([&] { convert(p, true); });
    EXPECT_EQ(f.code, 0) << f.message;
    // The counts must be kept as read, not raised to zero.
    EXPECT_EQ(vanderbilt_data.nstates, t.nstates);
    EXPECT_EQ(vanderbilt_data.nqf_, t.nqf);
    EXPECT_EQ(vanderbilt_data.nbeta_, t.nbeta);
    EXPECT_EQ(vanderbilt_data.nwave, t.nwave);
  }

  // Values are read as they stand: a projector of l = 4 and a negative minor version.
  tiny t;
  // Above the highest l allowed for a state, which shows that the limit is not applied to
  // projectors.
  t.lll = 4;
  t.major = 8;  // code 79: the same optional parts as 7.2
  t.minor = -1;
  const fs::path p = dir / "odd.vdb";
  std::ofstream(p, std::ios::binary) << t.text();
  const fatal f = stop_of([&] { read(p, true); });
  EXPECT_EQ(f.code, 0) << f.message;
  EXPECT_EQ(vanderbilt_data.lll_(1), 4);
  EXPECT_EQ(vanderbilt_data.vdb_version[1], -1);
}

TEST_F(Vanderbilt, ShortFilesNameTheFile) {
  tiny t;
  t.truncated = true;
  const fs::path p = dir / "short.vdb";
  std::ofstream(p, std::ios::binary) << t.text();
  const fatal f = stop_of([&] { read(p, true); });
  EXPECT_EQ(f.routine, "read_vdb");
  EXPECT_NE(f.message.find("short.vdb"), std::string::npos) << f.message;
  // The reason must be given beside the file's name, so the user can tell a short file from a bad
  // count.
  EXPECT_NE(f.message.find("end of file"), std::string::npos) << f.message;

  // The unformatted form: a file cut inside its projector block, and a bad count.
  const fs::path good = make({.major = 7, .minor = 2}, false);
  const std::string bytes = file_text(good);
  const fs::path cut = dir / "cut.uspp";
  // The unformatted file is binary, so it is cut by bytes and may end in the middle of a record.
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  const fatal g = stop_of([&] { read(cut, false); });
  EXPECT_EQ(g.routine, "read_uspp");
  // The same form of message as from the formatted reader: the path first, then the reason.
  EXPECT_EQ(g.message.rfind(cut.string() + ": ", 0), 0u) << g.message;

  // A count above any generator's tables is read as it stands.
  vdb_fixture::options o{.major = 7, .minor = 2, .nwave = 60};
  const fatal h = stop_of([&] { read(make(o, false), false); });
  EXPECT_EQ(h.code, 0) << h.message;
  EXPECT_EQ(vanderbilt_data.nwave, 60);
}

}  // namespace
