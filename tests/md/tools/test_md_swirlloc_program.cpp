// swirlloc run whole on overlap files that numpy writes
// (tests/md/tools/write_swirlloc_overlaps.py): states of known centres mixed by a random orthogonal
// matrix. Both methods must end with spreads below 1e-6 square angstrom, the known centres (mod the
// cell) and an orthogonal rotation; two spin channels stay unmixed; a converged rotation read back
// stops at once; a short rotation file or a malformed header is a fatal read error that leaves
// "fort.39" as it was; a mass or damping that would divide by zero is refused before any output,
// and reals that are no finite numbers are taken as read. A header without directions localises
// nothing: zero spreads and centres.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "md/tools/swirlloc_program.hpp"
#include "numeric/constants.hpp"
#include "platform/file_units.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace fs = std::filesystem;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

constexpr int input_unit = 15;
constexpr double alat = 10.0;

std::string slurp(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<double> numbers(const std::string& p) {
  std::ifstream f(p);
  std::vector<double> v;
  std::string t;
  while (f >> t) v.push_back(std::stod(t));
  return v;
}

// A fresh working directory for one run, left again on destruction.
struct work_dir {
  fs::path old = fs::current_path(), dir;
  explicit work_dir(const std::string& name) {
    dir = old / (name + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  ~work_dir() {
    fs::current_path(old);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void write_overlaps(int nstate, int nspin, int nup, int seed) {
  const std::string script =
      std::string(SORVANE_TEST_DATA) + "/../md/tools/write_swirlloc_overlaps.py";
  const std::string py = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string cmd = py + " '" + script + "' " + std::to_string(nstate) + " " +
                          std::to_string(nspin) + " " + std::to_string(nup) + " " +
                          std::to_string(seed);
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Runs swirlloc on the parameters text; returns its report.
std::string run(const std::string& params) {
  {
    std::ofstream f("params.in");
    f << params;
  }
  file_units::open_spec s;
  s.file = "params.in";
  s.status = "old";
  EXPECT_EQ(file_units::open(input_unit, s), 0);
  capture_unit6 out("report.txt");
  try {
    EXPECT_EQ(swirlloc::run_swirlloc(input_unit), 0);
  } catch (...) {
    file_units::close(input_unit);
    for (int u : {24, 26, 38, 39, 51}) file_units::close(u);
    throw;
  }
  file_units::close(input_unit);
  return out.text();
}

const std::string dynamics = "0 0.0 0.0 0 0\n20.0 1.0 2.0 F 3000 1.0d-12\nF\n";
const std::string search = "1 0.05 0.1 3000 3\n0.0 0.0 0.0 F 0 1.0d-12\nF\n";

void expect_localised(int nstate) {
  // Each known centre (mod the cell) once among the centres written.
  const std::vector<double> c = numbers("fort.26"), x = numbers("centres.txt");
  ASSERT_EQ(c.size(), 3u * nstate);
  ASSERT_EQ(x.size(), 3u * nstate);
  const double cell = alat * bohr_radius_angs;
  for (int i = 0; i < nstate; ++i) {
    bool found = false;
    for (int k = 0; k < nstate && !found; ++k) {
      bool all = true;
      for (int q = 0; q < 3; ++q) {
        const double dlt = c[3 * k + q] - cell * x[3 * i + q];
        all = all && std::abs(dlt - cell * std::round(dlt / cell)) < 1e-6;
      }
      found = all;
    }
    EXPECT_TRUE(found) << "known centre " << i;
  }
  const std::vector<double> u = numbers("fort.39");
  ASSERT_EQ(u.size(), static_cast<std::size_t>(nstate * nstate));
  for (int i = 0; i < nstate; ++i)  // rows are orthonormal (row outer in the file)
    for (int j = 0; j < nstate; ++j) {
      double s = 0;
      for (int k = 0; k < nstate; ++k) s += u[i * nstate + k] * u[j * nstate + k];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
    }
}

// The spreads of the last block written on fort.24 (after its last header line).
std::vector<double> last_spreads() {
  std::ifstream f("fort.24");
  std::string line;
  std::vector<double> v;
  while (std::getline(f, line)) {
    if (line.find("spread") != std::string::npos) {
      v.clear();
      continue;
    }
    if (line.find(':') != std::string::npos) continue;
    if (line.find_first_not_of(' ') != std::string::npos) v.push_back(std::stod(line));
  }
  return v;
}

TEST(SwirllocProgram, BothMethodsOnOneSpin) {
  for (const std::string* params : {&dynamics, &search}) {
    work_dir w("swirlloc_one_spin");
    write_overlaps(4, 1, 0, 17);
    run(*params);
    expect_localised(4);
    const std::vector<double> sp = last_spreads();
    ASSERT_EQ(sp.size(), 4u);
    for (double v : sp) EXPECT_LT(std::abs(v), 1e-6);
  }
}

TEST(SwirllocProgram, SpinBlocksStayUnmixed) {
  work_dir w("swirlloc_two_spins");
  write_overlaps(5, 2, 2, 23);
  run(dynamics);
  expect_localised(5);
  const std::vector<double> u = numbers("fort.39");
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      if ((i < 2) != (j < 2)) {
        EXPECT_EQ(u[i * 5 + j], 0.0) << i << " " << j;
      }
  const std::string s = slurp("fort.24");
  EXPECT_NE(s.find(" spin up:\n"), std::string::npos);
  EXPECT_NE(s.find(" spin down:\n"), std::string::npos);
}

TEST(SwirllocProgram, ConvergedRotationReadBackStopsAtOnce) {
  work_dir w("swirlloc_restart");
  write_overlaps(4, 1, 0, 31);
  run(dynamics);
  const std::vector<double> u1 = numbers("fort.39");
  std::string again = dynamics;
  again.replace(again.size() - 2, 1, "T");
  const std::string report = run(again);
  // F_old starts at 0, so the first comparison that can meet the tolerance is that of step 2;
  // the gradient is zero at the start, so step 1 leaves the rotation.
  EXPECT_NE(report.find("MLWF Generated at Step           2"), std::string::npos) << report;
  const std::vector<double> u2 = numbers("fort.39");
  ASSERT_EQ(u2.size(), u1.size());
  for (std::size_t k = 0; k < u1.size(); ++k) EXPECT_NEAR(u2[k], u1[k], 1e-6);
}

TEST(SwirllocProgram, ReadErrorsAreFatalAndKeepTheRotationFile) {
  work_dir w("swirlloc_errors");
  write_overlaps(3, 1, 0, 5);
  {
    std::ofstream f("fort.39");
    for (int k = 0; k < 8; ++k) f << " 1.0\n";  // one value short of 3 x 3
  }
  const std::string before = slurp("fort.39");
  std::string params = dynamics;
  params.replace(params.size() - 2, 1, "T");
  const fatal_stop_info e = stop_of([&] { run(params); });
  EXPECT_NE(e.message.find("fort.39"), std::string::npos) << e.message;
  EXPECT_NE(e.code, 0);
  EXPECT_EQ(slurp("fort.39"), before);

  // A header with nspin 3.
  std::string text = slurp("fort.38");
  text[8] = '3';
  std::ofstream("fort.38") << text;
  EXPECT_NE(stop_of([&] { run(dynamics); }).message.find("nspin"), std::string::npos);
  EXPECT_EQ(slurp("fort.39"), before);
  // A header asking for more states than the file holds: the read of the first missing
  // overlap record.
  std::ofstream("fort.38") << "   40" + text.substr(5, 3) + "1" + text.substr(9);
  EXPECT_NE(stop_of([&] { run(dynamics); }).message.find("fort.38 (overlaps)"), std::string::npos);
  EXPECT_EQ(slurp("fort.39"), before);
  // Missing parameter records.
  EXPECT_NE(stop_of([&] { run("0 0.0 0.0 0 0\n"); }).message.find("record 2"), std::string::npos);
}

// The divisions of the damped dynamics (a mass of 0, 2 dyn_step + friction = 0) are refused
// naming the record and the field, before any output file is written and with "fort.39" as it
// was. Values that are no finite numbers are taken as read: the run ends, with or without a
// localisation, but neither crashes nor hangs.
TEST(SwirllocProgram, DivisionsAreRefusedAndNonFiniteValuesTakenAsRead) {
  work_dir w("swirlloc_unsound");
  write_overlaps(3, 1, 0, 7);
  const std::string good = slurp("fort.38");
  std::vector<std::string> lines;
  {
    std::istringstream in(good);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  auto with_line = [&](std::size_t k, const std::string& text) {
    std::vector<std::string> l = lines;
    l[k] = text;
    std::string t;
    for (const std::string& x : l) t += x + "\n";
    return t;
  };
  std::string rotation;
  for (int k = 0; k < 9; ++k) rotation += k % 4 == 0 ? " 1.0\n" : " 0.0\n";
  const std::string nan_rotation = " 1.0\n NaN\n" + rotation.substr(10);
  std::string read_rotation = dynamics;
  read_rotation.replace(read_rotation.size() - 2, 1, "T");
  struct row {
    const char* what;
    std::string params, overlaps, rotation, message;
  };
  const std::vector<row> refused = {
      {"fict_mass 0", "0 0.0 0.0 0 0\n0.0 1.0 2.0 F 30 1.0d-12\nF\n", good, rotation,
       "fict_mass (record 2 of the run parameters) must not be 0"},
      {"dyn_step and friction 0", "0 0.0 0.0 0 0\n20.0 0.0 0.0 F 30 1.0d-12\nF\n", good, rotation,
       "2 dyn_step + friction (record 2 of the run parameters) must not be 0"},
      {"friction -2 dyn_step", "0 0.0 0.0 0 0\n20.0 1.0 -2.0 F 30 1.0d-12\nF\n", good, rotation,
       "2 dyn_step + friction (record 2 of the run parameters) must not be 0"},
  };
  for (const row& r : refused) {
    SCOPED_TRACE(r.what);
    std::ofstream("fort.38") << r.overlaps;
    std::ofstream("fort.39") << r.rotation;
    for (const char* f : {"fort.24", "fort.26", "fort.51"}) fs::remove(f);
    const fatal_stop_info e = stop_of([&] { run(r.params); });
    EXPECT_NE(e.message.find(r.message), std::string::npos) << e.message;
    EXPECT_NE(e.code, 0);
    EXPECT_EQ(slurp("fort.39"), r.rotation);
    for (const char* f : {"fort.24", "fort.26", "fort.51"}) EXPECT_FALSE(fs::exists(f)) << f;
  }
  std::string nan_overlap = good;
  {
    const std::size_t at = nan_overlap.rfind("\n (");
    nan_overlap.replace(at + 1, nan_overlap.find('\n', at + 1) - at - 1, " (nan,0.0)");
  }
  const std::vector<row> taken = {
      {"fict_mass NaN", "0 0.0 0.0 0 0\nNaN 1.0 2.0 F 30 1.0d-12\nF\n", good, rotation, ""},
      {"search_step Inf", "1 Inf 0.1 30 3\n0.0 0.0 0.0 F 0 1.0d-12\nF\n", good, rotation, ""},
      {"conv_tolerance NaN", "1 0.05 0.1 30 3\n0.0 0.0 0.0 F 0 NaN\nF\n", good, rotation, ""},
      {"alat NaN", dynamics, with_line(0, "    3 3 1  0      NaN"), rotation, ""},
      {"cell vector NaN", dynamics, with_line(1, " NaN 0.0 0.0"), rotation, ""},
      {"reciprocal vector NaN", dynamics, with_line(5, " 0.0 nan 0.0"), rotation, ""},
      {"overlap NaN", dynamics, nan_overlap, rotation, ""},
      {"rotation NaN", read_rotation, good, nan_rotation, ""},
  };
  for (const row& r : taken) {
    SCOPED_TRACE(r.what);
    std::ofstream("fort.38") << r.overlaps;
    std::ofstream("fort.39") << r.rotation;
    const fatal_stop_info e = stop_or_none([&] { run(r.params); });
    // Either the run ends normally, or its diagonalisation of the generator fails plainly.
    if (!e.routine.empty()) {
      EXPECT_EQ(e.message, "failed to diagonalize W!") << e.routine;
    }
    EXPECT_EQ(e.message.find("finite"), std::string::npos) << e.message;
  }
}

// A time step of 0 with a positive friction is a dynamics that does not move: the run ends
// normally after its steps with the starting rotation.
TEST(SwirllocProgram, ZeroTimeStepLeavesTheRotation) {
  work_dir w("swirlloc_zero_step");
  write_overlaps(3, 1, 0, 7);
  run("0 0.0 0.0 0 0\n20.0 0.0 2.0 F 5 1.0d-12\nF\n");
  const std::vector<double> u = numbers("fort.39");
  ASSERT_EQ(u.size(), 9u);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(u[k], k % 4 == 0 ? 1.0 : 0.0);
}

// A header with no direction: the sum is 0 from the start, both methods stop at once with the
// identity, every spread and centre is 0, and only the damped dynamics writes fort.51.
TEST(SwirllocProgram, NoDirectionsGiveZeroSpreadsAndCentres) {
  work_dir w("swirlloc_nodir");
  write_overlaps(3, 1, 0, 7);
  std::string text = slurp("fort.38");
  text.replace(0, text.find('\n'), "    3 0 1  0 10.00000");
  for (const std::string& params : {dynamics, search}) {
    SCOPED_TRACE(params);
    std::ofstream("fort.38") << text;
    fs::remove("fort.51");
    run(params);
    const std::vector<double> sp = last_spreads();
    ASSERT_EQ(sp.size(), 3u);
    for (double v : sp) EXPECT_EQ(v, 0.0);
    const std::vector<double> c = numbers("fort.26"), u = numbers("fort.39");
    ASSERT_EQ(c.size(), 9u);
    for (double v : c) EXPECT_EQ(v, 0.0);
    ASSERT_EQ(u.size(), 9u);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(u[k], k % 4 == 0 ? 1.0 : 0.0);
    EXPECT_EQ(fs::exists("fort.51"), params == dynamics);
  }
}

// alat only scales the spreads and centres: 0 gives zeros, and the run ends normally.
TEST(SwirllocProgram, ZeroAlatScalesToZero) {
  work_dir w("swirlloc_zero_alat");
  write_overlaps(3, 1, 0, 7);
  std::string text = slurp("fort.38");
  text.replace(0, text.find('\n'), "    3 3 1  0  0.00000");
  std::ofstream("fort.38") << text;
  run(dynamics);
  const std::vector<double> sp = last_spreads(), c = numbers("fort.26");
  ASSERT_EQ(sp.size(), 3u);
  for (double v : sp) EXPECT_EQ(v, 0.0);
  ASSERT_EQ(c.size(), 9u);
  for (double v : c) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(numbers("fort.39").size(), 9u);
}

}  // namespace
