// The step report and the trajectory files of swirl on 1 to 4 processes: the reports of runs of
// fixed ions as the step loop makes them (the blocks of ".pos", the ".evp" heading and lines, the
// averages of the run against the ".evp" column summed by awk, a restarted run that does not repeat
// its last printed step), the step line against a C formatting of the same numbers, and the file
// table (units, suffix lookups on every process, unwritable directories, appending); the
// ".wfc" blocks per spin and the Born-Oppenheimer ".evp" line.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "md/cg/cg_module.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/step/printout_base.hpp"
#include "md/wannier/wannier_base.hpp"
#include "md_step_fixture.hpp"
#include "numeric/constants.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace step_model;
namespace pb = sorvane::printout_base;
namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}
std::string shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

class StepReport : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    mp_images::image_comm = MPI_COMM_WORLD;
    io_roles.image_io = world_rank() == 0;
    io_roles.image_io_rank = 0;
    dir = fs::absolute("step_report_run").string();
    if (world_rank() == 0) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::tmp_dir = dir + "/";
  }
  void TearDown() override { MPI_Barrier(MPI_COMM_WORLD); }
  // The reports of the steps after nfi0 up to the step limit, with the flags the step loop gives
  // them (files on the iprint steps, everything on the last step) and an energy of
  // -10 + 0.01 sin(nfi).
  static void report_steps(int nfi0) {
    farray<double, 2> stress(3, 3);
    const std::vector<double> temps(1, 0.0);
    for (int nfi = nfi0 + 1;; ++nfi) {
      cp_main_variables::nfi = nfi;
      const bool last = swirl::reaches_step_limit(nfi, cf::step_limit);
      time_step::simulation_time_ps += time_step::dt * au_ps;
      energies::etot = -10.0 + 0.01 * std::sin(nfi);
      swirl::step_report_args a;
      a.nfi = nfi;
      a.tfirst = nfi == nfi0 + 1;
      a.tfile = cf::iprint > 0 && nfi % cf::iprint == 0;
      a.tprint = a.tfile || last;
      a.tstdout = (swirl::iprint_stdout > 0 && nfi % swirl::iprint_stdout == 0) || last;
      a.tps = time_step::simulation_time_ps;
      a.h = cell_base::h.view();
      a.stress = stress.view();
      a.tau0 = ipos::tau0.view();
      a.vels = ipos::vels.view();
      a.fion = ipos::fion.view();
      a.ekinc = 1.0e-3;
      a.temps = temps;
      a.etot = a.enthal = a.econs = energies::etot;
      a.econt = a.econs + a.ekinc;
      a.ekin = energies::ekin;
      a.epot = energies::eht + energies::epseu + energies::exc;
      swirl::printout_new_x(a);
      if (last) break;
    }
  }
  // A run of nstep steps from nfi0 with its report and averages; standard output returned.
  std::string run_steps(int nstep, int iprint, int nfi0 = 0) {
    reset_model(nstep);
    cf::iprint = iprint;
    swirl::iprint_stdout = iprint;
    cp_main_variables::nfi = nfi0;
    pb::printout_base_init(dir, "si");
    capture_unit6 out;
    report_steps(nfi0);
    swirl::printacc();
    return out.text();
  }
};

TEST_F(StepReport, TwentyStepsWithIprintFive) {
  const std::string text = run_steps(20, 5);
  if (world_rank() != 0) return;
  const std::string pos = read_file(dir + "/si.pos");
  for (int n : {5, 10, 15, 20}) {
    char head[32];
    std::snprintf(head, sizeof head, "%7d ", n);
    EXPECT_EQ(count_of(pos, std::string("\n") + head) + (pos.rfind(head, 0) == 0 ? 1 : 0), 1) << n;
  }
  EXPECT_EQ(count_of(pos, "\n"), 4 * 3);  // four blocks of a step line and two atoms
  const std::string evp = read_file(dir + "/si.evp");
  EXPECT_EQ(evp.rfind("#   nfi    time(ps)", 0), 0u) << evp;
  EXPECT_EQ(count_of(evp, "\n"), 5);
  EXPECT_EQ(count_of(read_file(dir + "/si.nos"), "\n"), 4);
  EXPECT_EQ(count_of(read_file(dir + "/si.cel"), "\n"), 4 * 4);
  // The averages come last.
  const auto avg = text.rfind("Averaged Physical Quantities");
  ASSERT_NE(avg, std::string::npos);
  EXPECT_EQ(text.find(" 20 ", avg), std::string::npos);
  EXPECT_LT(text.rfind("     20    "), avg);
}

TEST_F(StepReport, RunAverageIsTheMeanOfTheEvpColumn) {
  const std::string text = run_steps(12, 1);
  if (world_rank() != 0) return;
  const std::string awk =
      shell("awk '!/^#/ { s += $6; n++ } END { printf \"%.5f\", s / n }' " + dir + "/si.evp");
  const auto at = text.find("total energy  : ");
  ASSERT_NE(at, std::string::npos);
  double accumulated = 0.0, this_run = 0.0;
  std::sscanf(text.c_str() + at + 16, "%lf %lf", &accumulated, &this_run);
  EXPECT_NEAR(this_run, std::stod(awk), 1.1e-5) << awk;
  EXPECT_NEAR(accumulated, this_run, 1e-12);
}

TEST_F(StepReport, RestartDoesNotRepeatItsLastPrintedStep) {
  run_steps(120, 120);
  // The restart: the last printout was step 120; the run continues from 119 to 121 and appends.
  cf::nprint_nfi = 120;
  reset_model(121);
  cf::nprint_nfi = 120;
  cf::iprint = 120;
  cp_main_variables::nfi = 119;
  pb::printout_base_init(dir, "si");
  {
    capture_unit6 out;
    report_steps(119);
  }
  if (world_rank() != 0) return;
  const std::string evp = read_file(dir + "/si.evp");
  EXPECT_EQ(count_of(evp, "#   nfi"), 1);
  EXPECT_EQ(count_of(evp, "\n"), 2);
  EXPECT_EQ(count_of(read_file(dir + "/si.pos"), "    120 "), 1);
}

// The step line under its heading, against the same numbers written by C.
TEST_F(StepReport, StepLineAndHeading) {
  swirl::step_report_args a;
  a.nfi = 37;
  a.ekinc = 0.001234567890123;
  a.temphc = 12.34;
  a.tempp = 301.255;
  a.etot = -31.987654321098;
  a.enthal = -31.5;
  a.econs = -31.25;
  a.econt = -30.125;
  a.vnhh = 0.5;
  a.xnhh0 = -1.25;
  a.vnhp = 2.0;
  a.xnhp0 = 0.0625;
  reset_model(100);
  farray<double, 2> h(3, 3), st(3, 3);
  h = cell_base::h;
  st.fill(0.0);
  a.h = h.view();
  a.stress = st.view();
  a.tau0 = ipos::tau0.view();
  a.vels = ipos::vels.view();
  a.fion = ipos::fion.view();
  a.tfirst = true;
  std::string text;
  {
    capture_unit6 out;
    swirl::printout_new_x(a);
    text = out.text();
  }
  char row[400];
  std::snprintf(row, sizeof row,
                "%7d %20.15f %6.1f %7.2f %20.12f %20.12f %20.12f %20.12f %8.4f %8.4f %8.4f %8.4f\n",
                a.nfi, a.ekinc, a.temphc, a.tempp, a.etot, a.enthal, a.econs, a.econt, a.vnhh,
                a.xnhh0, a.vnhp, a.xnhp0);
  const std::string heading =
      "  nfi     ekinc              temph  tempp     etot                 enthal               "
      "econs                econt              vnhh    xnhh0   vnhp    xnhp0\n";
  if (world_rank() == 0) {
    EXPECT_EQ(text, "\n" + heading + row);
  }
  // Conjugate-gradient electrons: the step table's heading, then their own heading and row.
  cg_module::tcg = true;
  cg_module::cg_iteration = 4;
  a.atot = -31.75;
  {
    capture_unit6 out;
    swirl::printout_new_x(a);
    text = out.text();
  }
  cg_module::tcg = false;
  cg_module::cg_iteration = 0;
  std::snprintf(row, sizeof row, "Step %5d %7d %13.6f %13.6f %13.6f %5d\n", a.nfi, 301, a.etot,
                a.atot, a.econs, 4);
  if (world_rank() == 0) {
    EXPECT_EQ(text, "\n" + heading +
                        "\n       nfi   tempp            E -T.S-mu.nbsp         +K_p #Iter\n" +
                        row);
  }
}

TEST_F(StepReport, FileTable) {
  if (world_rank() == 0) fs::create_directories(dir + "/pos_runs");
  MPI_Barrier(MPI_COMM_WORLD);
  pb::printout_base_init(dir + "/pos_runs", "");
  // Every process answers the lookups. The directory holds "pos" before the suffix: the first
  // occurrence of "pos" is not the end of any name, so "pos" matches nothing.
  EXPECT_EQ(pb::printout_base_unit("ncg"), 44);
  EXPECT_EQ(pb::printout_base_name("ncg"), dir + "/pos_runs/dravol.ncg");
  struct bad {
    std::string suffix, message;
  };
  for (const auto& b : {bad{"po", " wrong suffix "}, bad{"posx", " wrong suffix "},
                        bad{"xyz", " file with suffix xyz not found "},
                        bad{"pos", " file with suffix pos not found "}}) {
    try {
      pb::printout_base_unit(b.suffix);
      ADD_FAILURE() << b.suffix;
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.message, b.message);
      EXPECT_EQ(e.info.routine, " printout_base_unit ");
    }
  }
  // The stem is held in 256 characters: a longer one is cut before the suffix.
  const std::string deep = dir + "/" + std::string(150, 'd') + "/" + std::string(150, 'e');
  if (world_rank() == 0) fs::create_directories(deep);
  MPI_Barrier(MPI_COMM_WORLD);
  pb::printout_base_init(deep, "water");
  const std::string cut = (deep + "/water").substr(0, 256) + ".evp";
  EXPECT_EQ(pb::printout_base_name("evp"), cut);
  if (world_rank() == 0) {
    EXPECT_TRUE(fs::exists(cut));
  }
  // An unwritable directory stops every process with code 45.
  try {
    pb::printout_base_init(dir + "/missing/dir", "x");
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.message, " error in opening unit, check outdir = " + dir + "/missing/dir");
    EXPECT_EQ(e.info.code, 45);
  }
  // The records of an earlier run stay: the files are only appended to.
  if (world_rank() == 0) {
    std::ofstream(dir + "/old.pos") << "old record\n";
  }
  MPI_Barrier(MPI_COMM_WORLD);
  pb::printout_base_init(dir, "old");
  pb::printout_base_init(dir, "old");
  if (world_rank() == 0) {
    EXPECT_EQ(read_file(dir + "/old.pos"), "old record\n");
  }
  // Closing with nothing open does nothing.
  EXPECT_NO_THROW(pb::printout_base_close());
}

// The ".wfc" block of a two-spin run: the centres folded into the cell, one block per spin; and
// the ".evp" line of a Born-Oppenheimer run, without heading.
TEST_F(StepReport, WannierCentresPerSpinAndBornOppenheimerEvp) {
  reset_model(5);
  cf::iprint = 5;
  swirl::iprint_stdout = 5;
  cf::wannier_on = true;
  input_parameters::tcpbo = true;
  const auto nupdwn = electrons_base::nupdwn, first = electrons_base::first_updwn;
  electrons_base::nspin = 2;
  electrons_base::nupdwn = {2, 1};
  electrons_base::first_updwn = {1, 3};
  const farray<double, 2> ei = electrons_module::ei;
  electrons_module::ei.deallocate();
  electrons_module::ei.allocate(2, 2);
  electrons_module::ei.fill(0.0);
  auto& w = wannier_module::wfc;
  w.deallocate();
  w.allocate(3, 3);
  const double centres[3][3] = {{-2.5, 5.0, 10.0}, {1.0, 2.0, 3.0}, {12.5, -0.5, 4.0}};
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) w(k, i) = centres[i - 1][k - 1];
  pb::printout_base_init(dir, "si");
  {
    capture_unit6 out;
    report_steps(0);
  }
  input_parameters::tcpbo = false;
  cf::wannier_on = false;
  electrons_base::nspin = 1;
  electrons_base::nupdwn = nupdwn;
  electrons_base::first_updwn = first;
  electrons_module::ei = ei;
  w.deallocate();
  if (world_rank() != 0) return;
  std::istringstream wfc(read_file(dir + "/si.wfc"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(wfc, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 5u) << read_file(dir + "/si.wfc");
  EXPECT_NE(lines[0].find("spin=    1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[3].find("spin=    2"), std::string::npos) << lines[3];
  // Scaled -0.25 goes to 0.75, 1.0 to 0.0, 1.25 to 0.25 and -0.05 to 0.95.
  const double want[3][3] = {{7.5, 5.0, 0.0}, {1.0, 2.0, 3.0}, {2.5, 9.5, 4.0}};
  const int at[3] = {1, 2, 4};
  for (int i = 0; i < 3; ++i) {
    std::istringstream row(lines[static_cast<std::size_t>(at[i])]);
    for (int k = 0; k < 3; ++k) {
      double x = 0.0;
      row >> x;
      EXPECT_NEAR(x, want[i][k], 1e-12) << i << " " << k;
    }
  }
  const std::string evp = read_file(dir + "/si.evp");
  EXPECT_EQ(evp.find("#"), std::string::npos) << evp;
  std::istringstream row(evp);
  std::vector<double> v;
  for (double x; row >> x;) v.push_back(x);
  ASSERT_EQ(v.size(), 9u) << evp;  // nfi, tps, tempp, etot, enthal, econs, econt, exx, evdw
  EXPECT_EQ(v[0], 5.0);
  EXPECT_NEAR(v[3], -10.0 + 0.01 * std::sin(5.0), 1e-8);
}

// The position records: heading or step line, labelled lines in a chosen order.
TEST_F(StepReport, PositionRecords) {
  farray<double, 2> tau(3, 2);
  tau(1, 1) = 1.5, tau(2, 1) = -2.0, tau(3, 1) = 0.25;
  tau(1, 2) = 3.0, tau(2, 2) = 4.0, tau(3, 2) = -5.0;
  const std::string labels[2] = {"Si ", "O  "};
  const int order[2] = {2, 1};
  std::string text;
  {
    capture_unit6 out;
    pb::printout_pos(6, tau.view(), 2,
                     {.what = "vel", .label = labels, .fact = 2.0, .sort = order});
    pb::printout_pos(6, tau.view(), 2, {.what = "vel", .nfi = 3, .tps = 0.5});
    text = out.text();
  }
  // Fortran E25.14: a leading "0.", fourteen digits and a two-digit exponent.
  const std::string expected =
      "   ATOMIC_VELOCITIES\n"
      "   O       0.60000000000000E+01     0.80000000000000E+01    -0.10000000000000E+02\n"
      "   Si      0.30000000000000E+01    -0.40000000000000E+01     0.50000000000000E+00\n"
      "      3  0.50000000\n"
      "     0.15000000000000E+01    -0.20000000000000E+01     0.25000000000000E+00\n"
      "     0.30000000000000E+01     0.40000000000000E+01    -0.50000000000000E+01\n";
  if (world_rank() == 0) {
    EXPECT_EQ(text, expected);
  }
}

}  // namespace

// open_and_append_x: a second opening goes on after what the first wrote (the name's trailing
// blanks dropped); a directory that does not exist is fatal on the I/O process.
TEST_F(StepReport, OpenAndAppend) {
  const std::string file = dir + "/appended.txt";
  for (const char* line : {"first", "second"}) {
    swirl::open_and_append_x(77, file + "   ");
    if (io_roles.image_io) {
      listio::writel(77, line);
      file_units::close(77);
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (world_rank() == 0) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), " first\n second\n");
    try {
      swirl::open_and_append_x(77, dir + "/missing/appended.txt");
      ADD_FAILURE() << "no stop";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, " open_and_append ");
      EXPECT_EQ(e.info.message, " opening file " + dir + "/missing/appended.txt");
    }
  } else {
    EXPECT_FALSE(fs::exists(dir + "/missing"));
  }
}
