// The older formats of atomforge on every process: RRKJ3 and old norm-conserving files written
// by a silicon generation and read back by the test readers restore the state to the written
// digits; the suite's readers of those formats give the record read_upf gives for the unified
// twin; testing the files (iswitch 2) reproduces the tests of the unified path; the CPMD file
// holds the old-format potentials in Hartree; the analytic old form and the refusals of bad
// files; writers that cannot write stop naming the file.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/output/old_formats.hpp"
#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "numeric/error_functions.hpp"
#include "platform/file_units.hpp"
#include "pseudo/line_cursor.hpp"
#include "pseudo/read_ncpp.hpp"
#include "pseudo/read_uspp.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "xc/funct.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;
using pseudo_types::pseudo_upf;
using radial_grids::radial_grid_type;

const std::string data_dir = std::string(SORVANE_TEST_DATA) + "/pseudo/";

// A file that cannot be opened gives an empty string rather than a failure, so a missing file
// shows up in the checks the callers make on the text.
std::string text_of(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A collective call: process 0 alone writes, and the temporary stream is flushed and closed at the
// end of its statement, before the barrier. Every process can therefore read the complete file on
// return, and a process that skips the call leaves the others waiting.
void put_file(const std::string& name, const std::string& text) {
  if (world_rank() == 0) std::ofstream(name) << text;
  MPI_Barrier(MPI_COMM_WORLD);
}

// A fixture input with another output name (and more input text after it).
std::string fixture_input(const std::string& input, const std::string& from, const std::string& to,
                          const std::string& more = "") {
  // The first occurrence of the pattern is replaced. A pattern that is absent is a nonfatal
  // failure and the text goes on unchanged. Passing the same string twice, as ".UPF" to ".UPF",
  // keeps the input as it is and merely confirms that the pattern is there.
  std::string s = text_of(data_dir + "inputs/" + input);
  const std::size_t p = s.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s + more;
}

// Reads, sets up, solves the all-electron atom, generates and tests.
void generate_and_test(const std::string& text) {
  // The state lives in namespace variables that outlast each test, so the reset and the clearing
  // of the result list come before the input is read. The steps after that each work on what the
  // one before left in the state, and their order is fixed.
  put_file("af.in", text);
  capture_unit6 report;
  as::reset();
  as::unsound_results.clear();
  atomforge_readin("af.in");
  atomforge_setup();
  all_electron(false, 1);
  gener_pseudo();
  run_test();
  MPI_Barrier(MPI_COMM_WORLD);
}

// The state's file in the format its name selects.
void write_as(const std::string& name) {
  // The writer takes no argument, so the name travels through the state and stays there
  // afterwards. The barrier holds all processes until the file is written and may be read back by
  // any of them.
  as::file_pseudopw = name;
  atomforge_writeout();
  MPI_Barrier(MPI_COMM_WORLD);
}

// The whole program on an input; its exit status.
int run_program(const std::string& text) {
  // Unlike generate_and_test this makes no reset of its own; the driver starts from whatever state
  // the previous steps left. The state remains readable after the return, which the callers use to
  // check what was read.
  put_file("af.in", text);
  capture_unit6 report;
  const int status = atomforge_main("af.in");
  MPI_Barrier(MPI_COMM_WORLD);
  return status;
}

// The functional registry with nothing set, as a test run (iswitch 2) holds it before reading.
void unset_functional() {
  // The indices are set to -1 because 0 is a real value: PZ has gradient-correlation index 0. A
  // reader that failed to set an index would go unnoticed if the registry started from 0.
  funct::dft = "not set";
  funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
  funct::discard_input_dft = false;
  funct::dft_defined = false;
}

void expect_close(fview<const double, 1> got, fview<const double, 1> want, int n, double rel,
                  const std::string& what) {
  // The tolerance is relative to the wanted value, with 1e-300 added so that it stays positive
  // where that value is exactly 0. The fatal assertion leaves this helper at the first bad point
  // and the calling test goes on, so one wrong column gives one message instead of one per grid
  // point.
  for (int i = 1; i <= n; ++i)
    ASSERT_NEAR(got(i), want(i), rel * std::abs(want(i)) + 1e-300) << what << " at " << i;
}

// ---------------------------------------------------------------- RRKJ3 ----

struct rrkj_case {
  std::string label, input;
  bool core;  // a core charge put into the state before writing
};

// Each case keeps copies of the generated state, writes the file, spoils the state, reads the file
// and compares with the copies. A quantity that agrees at the end must have come through the file.
TEST(OldFormats, Rrkj3WrittenAndReadBackRestoresTheState) {
  const std::vector<rrkj_case> cases = {
      {"norm-conserving", "Si_nc_pz.in", false},
      {"ultrasoft", "Si_us_pz.in", false},
      {"ultrasoft-core-charge", "Si_us_pz.in", true},
  };
  for (const rrkj_case& c : cases) {
    SCOPED_TRACE(c.label);
    generate_and_test(fixture_input(c.input, ".UPF", ".rrkj3"));
    as::title = "Si test title";
    // The core charge is a made-up smooth function, put in after the generation and before the
    // copies are taken. Its shape does not matter, since the test asks for the same numbers back
    // and not for physical ones.
    if (c.core) {
      as::nlcc = true;
      for (int n = 1; n <= as::grid.mesh; ++n)
        as::rho_core(n) = 3.0 * as::grid.r2(n) * std::exp(-as::grid.r2(n));
    }
    // What the file must give back.
    const int mesh = as::grid.mesh, nwfs = as::nwfs, nproj = as::nproj, pt = as::pseudotype;
    const int lmax = as::lmax;
    const double zval = as::zval, etots = as::etots, rcloc = as::rcloc;
    const int idx[4] = {funct::get_iexch(), funct::get_icorr(), funct::get_igcx(),
                        funct::get_igcc()};
    const radial_grid_type g0 = as::grid;
    // These have to be independent copies and not references, because the arrays they come from
    // are filled with other numbers before the file is read.
    const auto rcut = as::rcut, rcutus = as::rcutus, ocs = as::ocs;
    const auto els = as::els;
    const auto nns = as::nns, lls = as::lls, ikk = as::ikk;
    const auto beta = as::beta_ps, bmat = as::bmat, qq = as::qq, phi = as::phi_ps;
    const auto qfunc = as::qfunc;
    const auto vloc = as::vloc_ps, core = as::rho_core;
    const auto rho = as::rho_ps;
    ASSERT_EQ(pt, c.label == "norm-conserving" ? 2 : 3);
    write_as("Si.rrkj3");

    // Another state: everything the reader sets is overwritten.
    as::title = "x";
    // An RRKJ3 file may hold type 2 or 3 and its reader refuses 1, so a 1 left here cannot pass
    // for a value read.
    as::pseudotype = 1;
    as::zval = as::etots = as::rcloc = -99.0;
    as::nwfs = as::nproj = as::lmax = 0;
    // The flag is set opposite to the expected one in both kinds of case, so a reader that leaves
    // it alone fails with and without a core charge.
    as::nlcc = !c.core;
    // The filling is nonzero on purpose. Several quantities must come back as exactly 0, such as
    // the projector tails and an absent core charge, and a zero filling would hide a reader that
    // never clears them.
    for (auto* a : {&as::beta_ps, &as::phi_ps, &as::rho_ps}) a->fill(7.0);
    as::bmat = 7.0, as::qq = 7.0, as::qfunc = 7.0, as::vloc_ps = 7.0, as::rho_core = 7.0;
    as::els.fill("XX");
    unset_functional();
    as::file_pseudo = "Si.rrkj3";
    int ios = 99;
    read_pseudo_rrkj3(ios);
    ASSERT_EQ(ios, 0);

    EXPECT_EQ(trim_trailing(as::title), "Si test title");
    EXPECT_EQ(as::pseudotype, pt);
    EXPECT_EQ(as::nlcc, c.core);
    EXPECT_EQ(funct::get_iexch(), idx[0]);
    EXPECT_EQ(funct::get_icorr(), idx[1]);
    EXPECT_EQ(funct::get_igcx(), idx[2]);
    EXPECT_EQ(funct::get_igcc(), idx[3]);
    // 11 digits of e17.11, 12 of 1pe19.11.
    constexpr double e17 = 5.01e-11, e19 = 5.01e-12;
    // The tolerances are half a unit of the last digit in the worst case. With e17.11 the value
    // 0.1 is written 0.10000000000, where half a unit is 5e-12, or 5e-11 of the value. With
    // 1pe19.11 the smallest mantissa is 1, so the same half unit is 5e-12 of the value.
    EXPECT_NEAR(as::zval, zval, e17 * std::abs(zval));
    EXPECT_NEAR(as::etots, etots, e17 * std::abs(etots));
    EXPECT_EQ(as::lmax, lmax);
    ASSERT_EQ(as::grid.mesh, mesh);
    EXPECT_NEAR(as::grid.xmin, g0.xmin, e17 * std::abs(g0.xmin));
    EXPECT_NEAR(as::grid.dx, g0.dx, e17 * g0.dx);
    EXPECT_NEAR(as::grid.zmesh, g0.zmesh, e17 * g0.zmesh);
    // The grid points get a looser tolerance than the parameters. On a logarithmic grid xmin and
    // dx stand in an exponent, where dx is multiplied by the point number, so their rounding
    // errors grow towards the end of the grid.
    expect_close(as::grid.r.view(), g0.r.view(), mesh, 1e-9, "r");
    expect_close(as::grid.rab.view(), g0.rab.view(), mesh, 1e-9, "rab");
    ASSERT_EQ(as::nwfs, nwfs);
    ASSERT_EQ(as::nproj, nproj);
    for (int n = 1; n <= nwfs; ++n) {
      EXPECT_EQ(as::els(n), els(n));
      EXPECT_EQ(as::nns(n), nns(n));
      EXPECT_EQ(as::lls(n), lls(n));
      EXPECT_NEAR(as::ocs(n), ocs(n), 0.005);  // f6.2
      EXPECT_NEAR(as::rcut(n), rcut(n), e19 * rcut(n));
      EXPECT_NEAR(as::rcutus(n), rcutus(n), e19 * rcutus(n));
      expect_close(as::phi_ps.column(n), phi.column(n), mesh, e19, "phi_ps");
    }
    for (int b = 1; b <= nproj; ++b) {
      EXPECT_EQ(as::ikk(b), ikk(b));
      expect_close(as::beta_ps.column(b), beta.column(b), ikk(b), e19, "beta_ps");
      // The file stores a projector up to its own index ikk(b). The reader has to clear the rest
      // of the column, where the filling of 7.0 would otherwise remain and enter later integrals.
      for (int n = ikk(b) + 1; n <= mesh; ++n) ASSERT_EQ(as::beta_ps(n, b), 0.0);
      // The file lists each pair of projectors once, with the second index up to b. Running over
      // the full square also checks that the reader fills the mirrored elements: with two
      // projectors the file holds three pairs and four elements are compared.
      for (int m = 1; m <= nproj; ++m) {
        EXPECT_NEAR(as::bmat(b, m), bmat(b, m), e19 * std::abs(bmat(b, m)) + 1e-300);
        // A norm-conserving file has no augmentation: zeros.
        EXPECT_NEAR(as::qq(b, m), pt == 3 ? qq(b, m) : 0.0, e19 * std::abs(qq(b, m)) + 1e-300);
        for (int n = 1; n <= mesh; ++n)
          ASSERT_NEAR(as::qfunc(n, b, m), pt == 3 ? qfunc(n, b, m) : 0.0,
                      e19 * std::abs(qfunc(n, b, m)) + 1e-300)
              << b << " " << m << " " << n;
      }
    }
    EXPECT_NEAR(as::rcloc, rcloc, e19 * rcloc);
    expect_close(as::vloc_ps.view(), vloc.view(), mesh, e19, "vloc_ps");
    expect_close(as::rho_ps.column(1), rho.column(1), mesh, e19, "rho_ps");
    if (c.core) {
      expect_close(as::rho_core.view(), core.view(), mesh, e19, "rho_core");
    } else {
      for (double v : as::rho_core) ASSERT_EQ(v, 0.0);  // cleared over the whole grid size
    }
    // The next case has process 0 rewrite af.in before put_file reaches its own barrier, so all
    // processes must be finished with the current files first.
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

TEST(OldFormats, Rrkj3ReaderRefusals) {
  generate_and_test(fixture_input("Si_nc_pz.in", ".UPF", ".rrkj3"));
  write_as("Si.rrkj3");
  const int nwfs = as::nwfs, nproj = as::nproj, mesh = as::grid.mesh, ptype = as::pseudotype;
  std::vector<int> ikk;
  for (int b = 1; b <= nproj; ++b) ikk.push_back(as::ikk(b));
  const farray<double, 1> vloc = as::vloc_ps;
  // The valid file is kept in memory both whole and as lines, so that each bad file below differs
  // from a readable one in a single known respect.
  const std::string text = text_of("Si.rrkj3");
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  // The line number counts from 0. One line is exchanged, all others are kept, and each gets its
  // newline back; a number outside the file returns the text unchanged.
  auto with_line = [&](int k, const std::string& line) {
    std::string s;
    for (std::size_t i = 0; i < lines.size(); ++i)
      s += (static_cast<int>(i) == k ? line : lines[i]) + "\n";
    return s;
  };
  // A blank name: nothing done, the status untouched.
  as::file_pseudo = "";
  int ios = 42;
  read_pseudo_rrkj3(ios);
  EXPECT_EQ(ios, 42);

  // A file that is not there is opened as a new, empty one: a status, no stop.
  as::file_pseudo = "missing.rrkj3";
  // The reader itself creates this file, so one left by an earlier run has to go first. Process 0
  // removes it and the barrier follows, so that no process deletes a file another has just
  // created. Removing a file that does not exist is no error.
  if (world_rank() == 0) std::filesystem::remove("missing.rrkj3");
  MPI_Barrier(MPI_COMM_WORLD);
  ios = 0;
  read_pseudo_rrkj3(ios);
  EXPECT_NE(ios, 0);
  EXPECT_TRUE(std::filesystem::exists("missing.rrkj3"));
  fatal_stop_info stop;

  // A pseudotype of 1, a grid of another point count.
  struct refusal {
    int line;
    std::string text, message;
  };
  // The sixth line ends with the point count in five columns. Overwriting just those columns, at
  // the same width, keeps the grid parameters readable and makes the count the one thing that
  // disagrees with them.
  std::string grid_line = lines[5];
  grid_line.replace(grid_line.size() - 5, 5, " 1139");
  for (const refusal& r : {refusal{1, "    1", "pseudotype is wrong"},
                           refusal{5, grid_line, "wrong meah dimensions"}}) {
    SCOPED_TRACE(r.message);
    put_file("bad.rrkj3", with_line(r.line, r.text));
    as::file_pseudo = "bad.rrkj3";
    stop = stop_of([&] { read_pseudo_rrkj3(ios); });
    EXPECT_EQ(stop.routine, "read_pseudo_rrkj3");
    EXPECT_EQ(stop.message, r.message);
    EXPECT_EQ(stop.code, 1);
  }

  // A negative projector count reads no projector: the file without its projector blocks.
  {
    ASSERT_GT(nproj, 0);
    // The index, from 0, of the first projector line: seven lines of header, two lists of nwfs
    // values at four to a line, and one line per wavefunction. With two wavefunctions this is 7 +
    // 2 + 2 = 11, the twelfth line.
    std::size_t begin = 7 + 2 * lines_for(nwfs, 4) + nwfs, end = begin;
    // Projector b takes one line for its index, its values at four to a line, and b pair entries
    // of one line each, which an ultrasoft file extends by another line and a function over the
    // whole mesh. For a norm-conserving file with ikk = 10, the first projector takes 1 + 3 + 1 =
    // 5 lines and the second 6.
    for (int b = 1; b <= nproj; ++b)
      end += 1 + lines_for(ikk[b - 1], 4) + b * (1 + (ptype == 3 ? 1 + lines_for(mesh, 4) : 0));
    std::string none;
    char counts[16];
    // The seventh line carries the two counts in five columns each. For two wavefunctions it
    // becomes "    2   -1", so the wavefunction count stays valid and the projector count alone
    // changes.
    std::snprintf(counts, sizeof counts, "%5d%5d", nwfs, -1);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (i < begin || i >= end) none += (i == 6 ? std::string(counts) : lines[i]) + "\n";
    put_file("none.rrkj3", none);
    as::file_pseudo = "none.rrkj3";
    ios = 0;
    // stop_or_none is used where the call should return normally: an empty message means that
    // nothing stopped, while an unexpected stop is reported with its text instead of ending the
    // test program.
    stop = stop_or_none([&] { read_pseudo_rrkj3(ios); });
    EXPECT_TRUE(stop.message.empty()) << stop.message;
    EXPECT_EQ(ios, 0);
    EXPECT_EQ(as::nproj, -1);
    EXPECT_EQ(as::nwfs, nwfs);
    // The file holds 12 digits.
    expect_close(as::vloc_ps.view(), vloc.view(), mesh, 1e-10, "local potential");
  }

  // A file that ends early is no RRKJ3 file: a status, no stop.
  put_file("short.rrkj3", text.substr(0, text.size() / 2));
  as::file_pseudo = "short.rrkj3";
  ios = 0;
  read_pseudo_rrkj3(ios);
  EXPECT_NE(ios, 0);

  // An old norm-conserving file under an RRKJ3 name is read as what it is.
  put_file("Si_old.rrkj3", text_of(data_dir + "Si.ncpp"));
  EXPECT_EQ(run_program("&input\n atom='Si', config='[Ne] 3s2 3p2', iswitch=2, dft='PZ'\n/\n"
                        "&test\n file_pseudo='Si_old.rrkj3', configts(1)='3s2 3p2'\n/\n"),
            0);
  // Type 1 shows which reader supplied the state, since the RRKJ3 reader accepts 2 and 3. The
  // RRKJ3 attempt therefore has to end with a status and not a stop, or the old format would never
  // be tried.
  EXPECT_EQ(as::pseudotype, 1);
  EXPECT_EQ(as::lloc, 1);
  // The 3s level as printed (five decimals): one unit of the last digit.
  EXPECT_NEAR(as::enl_test(1), -0.79663, 1.01e-5);
  MPI_Barrier(MPI_COMM_WORLD);
}

// ---------------------------------------------------- old norm-conserving ----

struct ncpp_case {
  std::string label, input_from, input_to;
  bool core;
};

// The three cases cover a local potential that is one of the channels, one that has its own table
// in the file, and a core charge. Each is written, the state is spoiled, and the file is read
// back.
TEST(OldFormats, OldNormConservingWrittenAndReadBack) {
  const std::vector<ncpp_case> cases = {
      {"local-channel-1", "lloc=1", "lloc=1", false},
      {"own-local-table", "lloc=1", "lloc=-1, rcloc=1.6", false},
      {"core-charge", "lloc=1", "lloc=1", true},
  };
  for (const ncpp_case& c : cases) {
    SCOPED_TRACE(c.label);
    generate_and_test(fixture_input("Si_ncpp.in", c.input_from, c.input_to));
    if (c.core) {
      as::nlcc = true;
      for (int n = 1; n <= as::grid.mesh; ++n)
        as::rho_core(n) = 3.0 * as::grid.r2(n) * std::exp(-as::grid.r2(n));
    }
    const int mesh = as::grid.mesh, lmax = as::lmax, lloc = as::lloc;
    ASSERT_EQ(as::pseudotype, 1);
    ASSERT_EQ(lmax, 1);
    const auto vsl = as::vsemilocal;
    const auto vloc = as::vloc_ps, core = as::rho_core;
    const auto r = as::grid.r;
    const double zval = as::zval, zed = as::zed;
    write_as("Si.ncpp");
    const std::string text = text_of("Si.ncpp");
    // The extra table is written just when the local potential belongs to no channel (lloc = -1).
    // Otherwise the channel lloc already gives it and the heading must be absent.
    EXPECT_EQ(text.find(" Local PP") != std::string::npos, lloc == -1);

    as::vsemilocal = 7.0, as::vloc_ps = 7.0, as::rho_core = 7.0;
    // Each value differs from the one expected. Reading back lmax = 3 or lloc = 3, for instance,
    // would mean that the reader had left them untouched.
    as::lmax = 3, as::lloc = 3, as::zval = 0.0, as::nlcc = !c.core;
    as::zed = 1.0;
    std::string dft;
    read_pseudo_ncpp("Si.ncpp", dft);
    EXPECT_EQ(dft, "PZ");
    EXPECT_EQ(as::zed, zed);
    EXPECT_EQ(as::zval, zval);
    EXPECT_EQ(as::lmax, lmax);
    EXPECT_EQ(as::lloc, lloc);
    EXPECT_EQ(as::nlcc, c.core);
    ASSERT_EQ(as::grid.mesh, mesh);
    expect_close(as::grid.r.view(), r.view(), mesh, 1e-13, "r");
    // e19.11: 11 digits of the written sum, the local part taken off again.
    constexpr double e = 5.01e-11;
    for (int i = 1; i <= mesh; ++i) {
      // The error allowed scales with the written sum of both parts, not with the local part
      // alone. For a local value of -1.5 and a sum of -2.0 it is 5.01e-11 times 3.5, about
      // 1.75e-10. With lloc = -1 there is no local channel to index, so channel 0 gives the scale.
      ASSERT_NEAR(as::vloc_ps(i), vloc(i),
                  e * (std::abs(vloc(i)) + std::abs(vsl(i, lloc < 0 ? 0 : lloc, 1) + vloc(i))))
          << i;
      // A channel is the difference of two rounded numbers and keeps their absolute error even
      // when it is small. With a sum of -8.0 and a local part of -7.9 the channel is -0.1, yet the
      // tolerance is 2 times 5.01e-11 times 15.9, about 1.6e-9.
      for (int l = 0; l <= lmax; ++l)
        ASSERT_NEAR(as::vsemilocal(i, l, 1), vsl(i, l, 1),
                    2 * e * (std::abs(vsl(i, l, 1) + vloc(i)) + std::abs(vloc(i))) + 1e-300)
            << "l " << l << " point " << i;
      // The channels above lmax feel the local potential alone.
      for (int l = lmax + 1; l <= 3; ++l) ASSERT_EQ(as::vsemilocal(i, l, 1), 0.0);
      if (c.core)
        ASSERT_NEAR(as::rho_core(i), core(i), e * core(i) + 1e-300) << i;
      else
        ASSERT_EQ(as::rho_core(i), 0.0);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }

  // "PW" goes through the text the format gives it.
  unset_functional();
  funct::set_dft_from_name("PW");
  ASSERT_EQ(funct::get_dft_name(), "PW");
  write_as("pw.ncpp");
  // Seventeen characters of name plus the newline, so the comparison also shows that nothing
  // follows the name on the first line.
  EXPECT_EQ(text_of("pw.ncpp").substr(0, 18), "slater-pz-ggx-ggc\n");
  std::string dft;
  read_pseudo_ncpp("pw.ncpp", dft);
  EXPECT_EQ(dft, "PW");

  // A functional field beginning with "**" is LDA; a name longer than 20 characters is
  // opened under its first 20.
  std::string text = text_of("pw.ncpp");
  // The text up to the first newline is exchanged and the newline kept. The tables below stay
  // valid, so the reader runs to the end and what changes is the functional name it returns.
  text.replace(0, text.find('\n'), "** old table");
  // The name written here is exactly 20 characters long and has no suffix. The read below asks for
  // the same name with ".ncpp" added, and it succeeds because the suffix falls outside the first
  // 20.
  put_file("Si_under_a_long_name", text);
  read_pseudo_ncpp("Si_under_a_long_name.ncpp", dft);
  EXPECT_EQ(dft, "LDA");
  // The field is taken as read: a blank before "**" leaves a name, not LDA, and a blank before
  // "slater-pz-ggx-ggc" keeps that name, blank included.
  text.replace(0, text.find('\n'), " ** old table");
  put_file("blank.ncpp", text);
  read_pseudo_ncpp("blank.ncpp", dft);
  EXPECT_EQ(dft, " ** old table");
  text.replace(0, text.find('\n'), " slater-pz-ggx-ggc");
  put_file("blankpw.ncpp", text);
  read_pseudo_ncpp("blankpw.ncpp", dft);
  EXPECT_EQ(dft, " slater-pz-ggx-ggc");
  MPI_Barrier(MPI_COMM_WORLD);
}

// An analytic file: two error functions and three Gaussian pairs per channel.
std::string analytic_file(const std::string& counts, double w2, double core_exponent = 0.0) {
  // The line "1.0 0.4  0.7" with w2 holds two exponents and then their two weights. The weights
  // must add up to 1: 0.7 + 0.3 is accepted, while 0.7 + 0.4 = 1.1 serves as a refusal below. A
  // positive core_exponent turns the core flag to T and adds the core line, so flag and line
  // always go together.
  std::ostringstream s;
  s << "SLA-PZ\n'Si' 4.0 1 " << counts << (core_exponent > 0.0 ? " T" : " F") << " 1 F 0.0\n";
  s << "1.0 0.4  0.7 " << w2 << "\n";
  s << "1.0 2.0 3.0  -1.0 0.5 0.25 0.1 0.0 0.0\n";
  s << "0.5 1.5 2.5  0.3 0.0 0.0 0.0 0.0 0.0\n";
  if (core_exponent > 0.0) s << "0.2 0.1 " << core_exponent << "\n";
  s << "14.0 -7.0 0.0125 1141 2\n ignored line\n";
  return s.str();
}

TEST(OldFormats, OldNormConservingAnalyticFormAndRefusals) {
  as::reset();
  put_file("an.ncpp", analytic_file("2 3 ", 0.3, 1.5));
  std::string dft;
  read_pseudo_ncpp("an.ncpp", dft);
  EXPECT_EQ(dft, "SLA-PZ");
  ASSERT_EQ(as::grid.mesh, 1141);
  // Every 37th point is enough for a smooth closed form and gives 31 points from 1 to 1111 on this
  // mesh of 1141.
  for (int i = 1; i <= as::grid.mesh; i += 37) {
    const double r = as::grid.r(i), r2 = r * r;
    // The nine numbers of a channel line are three exponents, three constants and three factors of
    // r squared. The leading 2 turns Hartree into Rydberg. At the origin channel 0 gives 2 times
    // (-1.0 + 0.5 + 0.25) = -0.5.
    const double v0 = 2.0 * ((-1.0 + 0.1 * r2) * std::exp(-r2) + 0.5 * std::exp(-2.0 * r2) +
                             0.25 * std::exp(-3.0 * r2));
    EXPECT_NEAR(as::vsemilocal(i, 0, 1), v0, 1e-12) << r;
    EXPECT_NEAR(as::vsemilocal(i, 1, 1), 0.6 * std::exp(-0.5 * r2), 1e-12) << r;
    // The file gives the core density itself, while the state holds it multiplied by 4 pi r
    // squared, hence the extra factor.
    EXPECT_NEAR(as::rho_core(i), (0.2 + 0.1 * r2) * std::exp(-1.5 * r2) * 4.0 * M_PI * r2, 1e-14);
  }
  // The local part: finite at the origin, the ionic Coulomb tail far out.
  const double v_origin = -2.0 * 4.0 * 2.0 / std::sqrt(M_PI) * (0.7 * 1.0 + 0.3 * std::sqrt(0.4));
  // Near the origin erf(sqrt(a) r)/r tends to 2 sqrt(a/pi), which with the two weights gives about
  // -8.03. The first grid point is exp(-7)/14, about 6.5e-5, and not 0; the tolerance leaves room
  // for that.
  EXPECT_NEAR(as::vloc_ps(1), v_origin, 1e-6);
  const int far = as::grid.mesh;
  // Far out both error functions have reached 1 and the weights add up to 1, so what is left is -2
  // times 4.0 over r in Rydberg.
  EXPECT_NEAR(as::vloc_ps(far), -8.0 / as::grid.r(far), 1e-12);

  struct refusal {
    std::string label, text, message;
    int code;
  };
  std::string numeric = analytic_file("0 0 ", 0.3);
  // Counts of 0 0 announce numerical tables, so the analytic lines are cut out up to the grid
  // line. The table put in afterwards has two values for a mesh of 1141, and the reader runs out
  // of data in the first channel.
  numeric.replace(numeric.find("1.0 0.4"), numeric.find("14.0") - numeric.find("1.0 0.4"), "");
  numeric.replace(numeric.find(" ignored line\n"), 14, " Pseudopot. l=0\n 1.0 2.0\n");
  std::string even = analytic_file("2 3 ", 0.3);
  even.replace(even.find("1141"), 4, "1140");
  std::string zero_z = analytic_file("2 3 ", 0.3);
  zero_z.replace(zero_z.find("4.0"), 3, "0.0");
  const std::vector<refusal> refusals = {
      {"weights", analytic_file("2 3 ", 0.4), "wrong pseudopotential coefficients", 1},
      {"nlc", analytic_file("3 3 ", 0.3), "Wrong nlc or nnl", 1},
      {"nnl", analytic_file("2 -1 ", 0.3), "nlc or nnl < 0 ? ", 1},
      {"zval", zero_z, "Wrong zval ", 1},
      {"mesh", even, "something wrong in mesh", 1},
      {"short", numeric, "reading pseudofile", 1},
  };
  // lmax -1: no semilocal channel (no Gaussian line), the local part alone.
  {
    std::string none = analytic_file("2 3 ", 0.3);
    // The text must match to the blank: the counts end in a blank and the flag begins with one,
    // hence two before the F. The assertion comes before the replacement, because
    // std::string::replace throws when given npos.
    const std::string head = "'Si' 4.0 1 2 3  F 1 F";
    ASSERT_NE(none.find(head), std::string::npos) << none;
    none.replace(none.find(head), head.size(), "'Si' 4.0 -1 2 3  F -1 F");
    const std::size_t g = none.find("1.0 2.0 3.0");
    // Without channels the reader goes from the error-function line straight to the grid line, so
    // both Gaussian lines have to go. Left in place, they would be read as the grid.
    none.erase(g, none.find("14.0") - g);
    put_file("none.ncpp", none);
    as::reset();
    const fatal_stop_info stop = stop_or_none([&] { read_pseudo_ncpp("none.ncpp", dft); });
    EXPECT_TRUE(stop.message.empty()) << stop.message;
    EXPECT_EQ(as::lmax, -1);
    ASSERT_EQ(as::grid.mesh, 1141);
    EXPECT_NEAR(as::vloc_ps(as::grid.mesh), -8.0 / as::grid.r(as::grid.mesh), 1e-12);
    for (int i = 1; i <= as::grid.mesh; i += 37) EXPECT_EQ(as::vsemilocal(i, 0, 1), 0.0);
  }
  for (const refusal& r : refusals) {
    SCOPED_TRACE(r.label);
    put_file("bad.ncpp", r.text);
    const fatal_stop_info stop = stop_of([&] { read_pseudo_ncpp("bad.ncpp", dft); });
    EXPECT_EQ(stop.routine, "read_pseudo_ncpp");
    EXPECT_EQ(stop.message, r.message);
    EXPECT_GT(stop.code, 0);
  }
  // A core correction whose exponent is not positive.
  std::string no_alpha = analytic_file("2 3 ", 0.3, 1.5);
  // Giving analytic_file an exponent of 0.0 would drop the core flag and its line altogether. The
  // zero is therefore edited into a file that already has both.
  no_alpha.replace(no_alpha.find("0.2 0.1 1.5"), 11, "0.2 0.1 0.0");
  put_file("bad.ncpp", no_alpha);
  fatal_stop_info stop = stop_of([&] { read_pseudo_ncpp("bad.ncpp", dft); });
  EXPECT_EQ(stop.message, "nlcc but alfa=0");
  // A missing file stops this reader and is named in the message, whereas the RRKJ3 reader opens a
  // new empty one and returns a status.
  stop = stop_of([&] { read_pseudo_ncpp("not_there.ncpp", dft); });
  EXPECT_EQ(stop.message, "open error on file not_there.ncpp");
  EXPECT_GT(stop.code, 0);
}

// -------------------------------------- the suite's readers and the unified twin ----

void open_read(const std::string& file, int unit) {
  ASSERT_EQ(file_units::open(unit, {.file = file, .status = "old", .form = "formatted"}), 0)
      << file;
}

// The caller owns the record and the grid and releases both. The status starts at 1, so the 0
// checked at the end has to be set by read_upf. A failed assertion in here leaves this helper and
// not the calling test.
void read_twin(const std::string& file, pseudo_upf& u, radial_grid_type& g) {
  constexpr int unit = 41;
  open_read(file, unit);
  pseudo_types::nullify_pseudo_upf(u);
  radial_grids::nullify_radial_grid(g);
  int status = 1;
  upf_module::read_upf(u, g, status, unit);
  file_units::close(unit);
  ASSERT_EQ(status, 0);
}

// The tolerance has a relative and an absolute part, the latter for elements that are exactly 0.
// The first element out of range ends the comparison of that array.
template <class A>
void expect_columns(const A& got, const A& want, int rows, int cols, double rel, double abs,
                    const std::string& what) {
  for (int j = 1; j <= cols; ++j)
    for (int i = 1; i <= rows; ++i)
      ASSERT_NEAR(got(i, j), want(i, j), rel * std::abs(want(i, j)) + abs)
          << what << " (" << i << ", " << j << ")";
}

TEST(OldFormats, SuiteReadersGiveTheRecordOfTheUnifiedTwin) {
  constexpr double e19 = 5.01e-12;
  for (const std::string input : {"Si_nc_pz.in", "Si_us_pz.in"}) {
    SCOPED_TRACE(input);
    // The pattern and its replacement are equal, so the fixture is used as it stands after a check
    // that it names a UPF file. One generation then feeds both files, and any difference comes
    // from the formats or their readers.
    generate_and_test(fixture_input(input, ".UPF", ".UPF"));
    write_as("twin.UPF");
    write_as("twin.rrkj3");
    pseudo_upf want, got;
    radial_grid_type g;
    read_twin("twin.UPF", want, g);
    pseudo_types::nullify_pseudo_upf(got);
    open_read("twin.rrkj3", 42);
    read_uspp_module::readrrkj(42, 1, got);
    file_units::close(42);
    const int mesh = want.mesh_size, nb = want.number_of_proj;
    EXPECT_EQ(got.mesh_size, mesh);
    EXPECT_EQ(got.number_of_proj, nb);
    EXPECT_EQ(got.is_ultrasoft, want.is_ultrasoft);
    EXPECT_EQ(got.core_correction, want.core_correction);
    EXPECT_NEAR(got.z_valence, want.z_valence, 1e-10);
    EXPECT_EQ(got.kkbeta, want.kkbeta);
    for (int b = 1; b <= nb; ++b) {
      EXPECT_EQ(got.lll(b), want.lll(b));
      EXPECT_EQ(got.cutoff_radius_index(b), want.cutoff_radius_index(b));
    }
    for (int i = 1; i <= mesh; ++i) {
      ASSERT_NEAR(got.r(i), want.r(i), 1e-12 * want.r(i));
      ASSERT_NEAR(got.rab(i), want.rab(i), 1e-12 * want.rab(i));
      ASSERT_NEAR(got.vloc(i), want.vloc(i), e19 * std::abs(want.vloc(i)));
      ASSERT_NEAR(got.rho_atom(i), want.rho_atom(i), e19 * std::abs(want.rho_atom(i)) + 1e-300);
    }
    // The file holds each projector up to its own cut-off index, the twin its whole column.
    for (int b = 1; b <= nb; ++b) {
      // The part of a projector the older file leaves out must be negligible against the largest
      // value of that projector. With a maximum of 2.0 the twin's values beyond the cut-off index
      // have to stay below 2e-8.
      double bmax = 0.0;
      for (int i = 1; i <= mesh; ++i) bmax = std::max(bmax, std::abs(want.beta(i, b)));
      for (int i = 1; i <= mesh; ++i) {
        if (i <= want.cutoff_radius_index(b))
          ASSERT_NEAR(got.beta(i, b), want.beta(i, b), e19 * std::abs(want.beta(i, b)) + 1e-300)
              << "beta " << b << " at " << i;
        else
          ASSERT_LT(std::abs(want.beta(i, b)), 1e-8 * bmax) << "beta " << b << " at " << i;
      }
    }
    expect_columns(got.dij, want.dij, nb, nb, e19, 1e-300, "dij");
    if (want.is_ultrasoft) {
      expect_columns(got.qqq, want.qqq, nb, nb, e19, 1e-300, "qqq");
      // The augmentation functions are packed with one column for each unordered pair of
      // projectors: three columns for two projectors, six for three.
      expect_columns(got.qfunc, want.qfunc, mesh, nb * (nb + 1) / 2, e19, 1e-300, "qfunc");
    }
    pseudo_types::deallocate_pseudo_upf(want);
    pseudo_types::deallocate_pseudo_upf(got);
    radial_grids::deallocate_radial_grid(g);
    MPI_Barrier(MPI_COMM_WORLD);
  }

  // The old norm-conserving file of a semilocal generation: the same grid, local potential,
  // wavefunctions, charge and nonlocal operator sum_ij |beta_i> D_ij <beta_j| as the twin.
  generate_and_test(text_of(data_dir + "inputs/Si_ncpp.in"));
  write_as("twin.UPF");
  write_as("twin.ncpp");
  pseudo_upf want, got;
  radial_grid_type g;
  read_twin("twin.UPF", want, g);
  pseudo_types::nullify_pseudo_upf(got);
  open_read("twin.ncpp", 43);
  read_ncpp(43, 1, got);
  file_units::close(43);
  const int mesh = want.mesh_size;
  ASSERT_EQ(got.mesh_size, mesh);
  EXPECT_EQ(got.z_valence, want.z_valence);
  ASSERT_EQ(got.number_of_wfc, want.number_of_wfc);
  ASSERT_EQ(got.number_of_proj, want.number_of_proj);
  constexpr double e = 5.01e-11;
  double vmax = 0.0;
  for (int i = 1; i <= mesh; ++i) vmax = std::max(vmax, std::abs(want.vloc(i)));
  for (int i = 1; i <= mesh; ++i) {
    ASSERT_NEAR(got.r(i), want.r(i), 1e-13 * want.r(i));
    ASSERT_NEAR(got.vloc(i), want.vloc(i), e * std::abs(want.vloc(i)) + 1e-300) << i;
    // The charge is allowed twice the error of a wavefunction because it goes with the square of
    // one: a relative error e in the wavefunction becomes (1 + e) squared, about 1 + 2e.
    ASSERT_NEAR(got.rho_atom(i), want.rho_atom(i), 2 * e * std::abs(want.rho_atom(i)) + 1e-300);
  }
  for (int k = 1; k <= want.number_of_wfc; ++k) {
    EXPECT_EQ(got.lchi(k), want.lchi(k));
    EXPECT_EQ(got.oc(k), want.oc(k));
    for (int i = 1; i <= mesh; ++i)
      ASSERT_NEAR(got.chi(i, k), want.chi(i, k), e * std::abs(want.chi(i, k)) + 1e-300);
  }
  // The nonlocal operator on each wavefunction: sum_ij beta_i(r) D_ij <beta_j|chi>.
  auto apply = [&](const pseudo_upf& u, int k) {
    // The operator is compared instead of its factors because those are not unique: doubling a
    // projector and dividing its coefficient by 4 leaves the operator the same. Two readers may
    // scale them differently and still agree here.
    std::vector<double> out(mesh, 0.0);
    for (int i = 1; i <= u.number_of_proj; ++i)
      for (int j = 1; j <= u.number_of_proj; ++j) {
        double s = 0.0;
        // A plain sum weighted with rab stands for the radial integral. It is no high-order rule,
        // but both records go through the same one, so its error does not count as a difference.
        for (int n = 1; n <= u.kkbeta; ++n) s += u.beta(n, j) * u.chi(n, k) * u.rab(n);
        for (int n = 1; n <= u.kkbeta; ++n) out[n - 1] += u.beta(n, i) * u.dij(i, j) * s;
      }
    return out;
  };
  for (int k = 1; k <= want.number_of_wfc; ++k) {
    const std::vector<double> a = apply(got, k), b = apply(want, k);
    double bmax = 0.0;
    for (double x : b) bmax = std::max(bmax, std::abs(x));
    // Without this check two operators that vanish everywhere would agree and the comparison below
    // would prove nothing.
    EXPECT_GT(bmax, 0.0);
    for (int n = 0; n < mesh; ++n) ASSERT_NEAR(a[n], b[n], 1e-6 * bmax) << "chi " << k << " " << n;
  }
  pseudo_types::deallocate_pseudo_upf(want);
  pseudo_types::deallocate_pseudo_upf(got);
  radial_grids::deallocate_radial_grid(g);
  (void)vmax;
  MPI_Barrier(MPI_COMM_WORLD);
}

// ------------------------------------------------------------- the test path ----

// The numbers of the lines of a test file that compare eigenvalues or give energies.
std::vector<std::vector<double>> test_rows(const std::string& file) {
  // Lines are chosen by their text: those with an occupation of 2.00 and those with an energy. A
  // file that is missing or has other contents gives few or no rows, which the caller catches by
  // asserting the number of rows.
  std::vector<std::vector<double>> rows;
  std::ifstream in(file);
  // A decimal point is required, so quantum numbers and other integers are passed over. A line
  // with "3 0 3S 1( 2.00) -0.79663" yields 2.00 and -0.79663.
  const std::regex number(R"([-+]?[0-9]*\.[0-9]+)");
  for (std::string line; std::getline(in, line);) {
    if (line.find("( 2.00)") == std::string::npos && line.find("Etot") == std::string::npos)
      continue;
    std::vector<double> v;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), number);
         it != std::sregex_iterator(); ++it)
      v.push_back(std::stod(it->str()));
    rows.push_back(v);
  }
  return rows;
}

TEST(OldFormats, TestingTheOlderFilesReproducesTheUnifiedPath) {
  struct path_case {
    std::string label, input, from, file;
  };
  const std::vector<path_case> cases = {
      {"old-norm-conserving", "Si_ncpp.in", "Si.ncpp", "Si.ncpp"},
      {"rrkj3-norm-conserving", "Si_nc_pz.in", "Si_nc_pz.UPF", "Si.rrkj3"},
      {"rrkj3-ultrasoft", "Si_us_pz.in", "Si_us_pz.UPF", "Si.rrkj3"},
  };
  // %p stands for the prefix, which names the .test file, and %f for the pseudopotential.
  // Different prefixes keep the results of the two runs apart, so both can be read after the
  // second run has finished.
  const std::string test_input =
      "&input\n atom='Si', config='[Ne] 3s2 3p2', iswitch=2, dft='PZ', prefix='%p'\n/\n"
      "&test\n file_pseudo='%f', nconf=1, configts(1)='3s2 3p2'\n/\n";
  auto input_of = [&](const std::string& prefix, const std::string& file) {
    std::string s = test_input;
    s.replace(s.find("%p"), 2, prefix);
    s.replace(s.find("%f"), 2, file);
    return s;
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.label);
    // One generation, written in both formats.
    generate_and_test(fixture_input(c.input, c.from, c.from));
    write_as(c.file);
    write_as("twin.UPF");
    EXPECT_EQ(run_program(input_of("old", c.file)), 0);
    EXPECT_EQ(run_program(input_of("unified", "twin.UPF")), 0);
    const auto got = test_rows("old.test"), want = test_rows("unified.test");
    // The tolerance below takes the first two rows for eigenvalues by position alone, so the
    // number of rows is made certain first.
    ASSERT_EQ(got.size(), 4u);  // two eigenvalue rows, two energies
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].size(), want[k].size());
      // One unit of the last printed digit in Ry: five decimals of the eigenvalues, six of the
      // energies (in Ry, Ha, then eV).
      for (std::size_t j = 0; j < got[k].size(); ++j) {
        // An energy differing by 1e-6 Ry differs by 13.6057e-6 eV, hence the larger unit for the
        // third value of an energy row. The factor 1.01 lets two printed numbers one unit apart
        // pass in spite of binary rounding.
        const double unit = k < 2 ? 1e-5 : (j == 2 ? 13.6057e-6 : 1e-6);
        EXPECT_NEAR(got[k][j], want[k][j], 1.01 * unit) << "row " << k << " value " << j;
      }
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

// ------------------------------------------------------------------- CPMD ----

// The values of a file's lines between the line `from` and the next "&END".
std::vector<std::vector<double>> section(const std::string& file, const std::string& from) {
  // The heading must equal a whole line. If it is not found, the first loop runs to the end of the
  // file and the result is empty, so the size of the result tells whether the section was there.
  std::vector<std::vector<double>> rows;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line) && line != from) {
  }
  std::getline(in, line);  // mesh and ratio
  while (std::getline(in, line) && line != "&END") {
    std::istringstream s(line);
    std::vector<double> v;
    for (double x; s >> x;) v.push_back(x);
    rows.push_back(v);
  }
  return rows;
}

TEST(OldFormats, CpmdFileHoldsTheOldFormatPotentialsInHartree) {
  generate_and_test(text_of(data_dir + "inputs/Si_psp.in"));
  write_as("Si.psp");
  write_as("Si.ncpp");
  const std::string text = text_of("Si.psp");
  char title[80];
  std::snprintf(title, sizeof title, "  MT Si 3S2.00 Rc=%4.2f 3P2.00 Rc=%4.2f", as::rcut(1),
                as::rcut(2));
  // The title text has 37 characters including its first blank, and 34 more blanks follow. That
  // makes 71 columns, one leading blank and a title field of 70.
  const std::string head =
      "&ATOM\n Z =14\n ZV= 4\n XC=1100        .666667\n"
      " TYPE=NORMCONSERVING NUMERIC\n&END\n&INFO\n" +
      std::string(title) + std::string(70 - 36, ' ') + "\n&END\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // Without a core correction the file ends with the wavefunction section.
  EXPECT_EQ(text.find("&NLCC"), std::string::npos);
  EXPECT_GT(text.rfind("&WAVEFUNCTION"), text.rfind("&POTENTIAL"));
  EXPECT_EQ(text.substr(text.size() - 5), "&END\n");

  // Channel l of the potential: half the old format's semilocal plus local potential.
  const int mesh = as::grid.mesh;
  std::ifstream old("Si.ncpp");
  std::string line;
  std::vector<std::vector<double>> v(2);
  while (std::getline(old, line))
    for (int l = 0; l <= 1; ++l)
      if (line == " Pseudopot. l=" + std::to_string(l)) {
        // The extraction stops after the last number and leaves the end of that line unread. The
        // next getline takes this remainder, and the search for the following heading goes on from
        // a clean line start.
        v[l].resize(mesh);
        for (double& x : v[l]) old >> x;
      }
  const auto pot = section("Si.psp", "&POTENTIAL");
  ASSERT_EQ(static_cast<int>(pot.size()), mesh);
  for (int i = 0; i < mesh; ++i) {
    ASSERT_EQ(pot[i].size(), 3u);
    // e18.8: eight digits.
    ASSERT_NEAR(pot[i][0], as::grid.r(i + 1), 5.01e-8 * as::grid.r(i + 1));
    // Half a unit of eight digits is at most 5e-8 of the written number, which is half of v, so
    // the bound is about 2.5e-8 of v. A value of -4 Rydberg must appear as -2 Hartree within about
    // 1e-7.
    for (int l = 0; l <= 1; ++l)
      ASSERT_NEAR(pot[i][l + 1], 0.5 * v[l][i], 2.51e-8 * std::abs(v[l][i]) + 1e-300)
          << "l " << l << " point " << i;
  }
  const auto wfc = section("Si.psp", "&WAVEFUNCTION");
  ASSERT_EQ(static_cast<int>(wfc.size()), mesh);
  for (int i = 0; i < mesh; i += 7)
    for (int l = 0; l <= 1; ++l)
      ASSERT_NEAR(wfc[i][l + 1], as::phi_test(i + 1, l + 1),
                  5.01e-8 * std::abs(as::phi_test(i + 1, l + 1)) + 1e-300);

  // Two s states: the later one is the s channel. A core correction adds its section.
  as::nwf_test = 3;
  as::el_test(3) = "4S", as::ll_test(3) = 0, as::oc_test(3) = 0.5;
  // The added s state is twice the first one, so the s column of the file shows which of the two
  // was taken.
  for (int i = 1; i <= mesh; ++i) as::phi_test(i, 3) = 2.0 * as::phi_test(i, 1);
  as::nlcc = true;
  for (int i = 1; i <= mesh; ++i) as::rho_core(i) = std::exp(-as::grid.r(i));
  write_as("cc.psp");
  const std::string cc = text_of("cc.psp");
  std::snprintf(title, sizeof title, "  MT Sicc0.00 4S0.50 Rc=%4.2f 3P2.00 Rc=%4.2f", as::rcut(3),
                as::rcut(2));
  EXPECT_NE(cc.find(title), std::string::npos) << cc.substr(0, 200);
  const auto wfc2 = section("cc.psp", "&WAVEFUNCTION");
  for (int i = 0; i < mesh; i += 7)
    ASSERT_NEAR(wfc2[i][1], 2.0 * as::phi_test(i + 1, 1),
                1e-7 * std::abs(as::phi_test(i + 1, 1)) + 1e-300);
  const std::size_t nl = cc.find("&NLCC\n     NUMERIC\n");
  ASSERT_NE(nl, std::string::npos);
  // This section has an extra line between its name and the mesh line. Starting from "&NLCC" would
  // skip that line in place of the mesh line and take the mesh line for data.
  const auto core = section("cc.psp", "     NUMERIC");
  ASSERT_EQ(static_cast<int>(core.size()), mesh);
  EXPECT_EQ(core[0].size(), 2u);
  EXPECT_EQ(cc.substr(cc.size() - 5), "&END\n");

  // lmax 3 with a core correction needs a 72-character title: refused.
  as::lmax = 3;
  as::nwf_test = 4;
  // The four states get l = 0 to 3, one for each channel up to the new lmax, so the length of the
  // title is what remains to be refused.
  for (int n = 1; n <= 4; ++n) as::ll_test(n) = n - 1;
  as::file_pseudopw = "f.psp";
  // The refusal is expected on process 0, and the other processes may return without a stop. That
  // is why no stop is tolerated here and the checks below are limited to process 0.
  fatal_stop_info stop = stop_or_none([] { atomforge_writeout(); });
  // A stop leaves the writer before it has finished with unit 28, so the unit is closed here; a
  // later test opens the same number again.
  file_units::close(28);
  if (world_rank() == 0) {
    EXPECT_EQ(stop.routine, "write_cpmd");
    EXPECT_EQ(stop.message,
              "the title of a core-corrected pseudopotential with lmax = 3 needs 72 characters, "
              "more than the 70 of the format");
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(OldFormats, CpmdFunctionalCodes) {
  struct code_case {
    std::string name;
    int raw_igcc, written;
  };
  // The gradient-correlation index 2 is written 3 and 3 is written 2; others unchanged.
  for (const code_case& c :
       {code_case{"PW91", 2, 3}, {"BLYP", 3, 2}, {"PBE", 4, 4}, {"PZ", 0, 0}}) {
    SCOPED_TRACE(c.name);
    as::reset();
    int x = -1, cr = -1, gx = -1, gc = -1;
    which_cpmd_dft(c.name, x, cr, gx, gc);
    // The call leaves its own index in the functional registry and exchanges 2 and 3 only in the
    // value it returns. PW91 stays 2 in the registry and is written as 3.
    EXPECT_EQ(funct::get_igcc(), c.raw_igcc);
    EXPECT_EQ(gc, c.written);
    EXPECT_EQ(x, funct::get_iexch());
    EXPECT_EQ(cr, funct::get_icorr());
    EXPECT_EQ(gx, funct::get_igcx());
  }
}

// ------------------------------------------------------------ write failures ----

TEST(OldFormats, WritersThatCannotWriteStop) {
  generate_and_test(text_of(data_dir + "inputs/Si_ncpp.in"));
  put_file("readonly.txt", "x\n");
  struct writer_case {
    std::string routine, message;
    void (*write)(int);
  };
  const int saved = as::pseudotype;
  for (const writer_case& w : {writer_case{"write_rrkj", "Writing pseudopw file", write_rrkj},
                               {"write_pseudo", "writing pseudo file", write_pseudo},
                               {"write_cpmd", "writing pseudo file", write_cpmd}}) {
    SCOPED_TRACE(w.routine);
    // The file exists and is opened for reading, so the open succeeds and the failure comes from
    // the first write. This does not depend on file permissions, which some users may override.
    ASSERT_EQ(
        file_units::open(
            28, {.file = "readonly.txt", .status = "old", .action = "read", .form = "formatted"}),
        0);
    // Each writer is given the type its format is for, 2 for RRKJ3 and 1 for the other two, so
    // that the stop comes from writing and not from the kind of potential. The generated type is
    // put back after the loop.
    as::pseudotype = w.routine == "write_rrkj" ? 2 : 1;
    const fatal_stop_info stop = stop_of([&] { w.write(28); });
    file_units::close(28);
    EXPECT_EQ(stop.routine, w.routine);
    EXPECT_EQ(stop.message, w.message);
    EXPECT_GT(stop.code, 0);
  }
  as::pseudotype = saved;
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace
