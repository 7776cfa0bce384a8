// The run environment: the date and time texts and the title, then whole runs of a program's
// frame under mpiexec (banner, output routing, timer report, closing lines, stale "CRASH").
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/environment.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::time_t utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

// Literal text as a regular expression.
std::string lit(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

const std::string date_re = "[ 1-3][0-9](Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)[0-9]{4}";
const std::string time_re = "[ 12][0-9]:[ 1-5][0-9]:[ 1-5][0-9] ";
const std::string f52 = "[ 0-9]{2}\\.[0-9]{2}";
const std::string f92 = " {0,5}[0-9]{1,6}\\.[0-9]{2}";

std::string banner_re(const std::string& layout_lines) {
  return lit("\n     Program PROBE v.1.0.0 starts on ") + date_re + lit(" at ") + time_re +
         lit("\n\n"
             "     This program is part of the open-source Sorvane suite for electronic-structure\n"
             "     calculations of materials; when you publish results obtained with it, cite\n"
             "         \"The Sorvane developers, Sorvane Technical Reports 1, 1 (2025);\n"
             "          URL https://sorvane.example.org\", \n"
             "     and the publications of the methods you used. A list of them is at\n"
             "     https://sorvane.example.org/citing\n"
             "\n"
             "     Parallel version (MPI), running on     4 processors\n" +
             layout_lines);
}

std::string program_timer_re() {
  return lit("     PROBE        :    ") + f52 + lit("s CPU        ") + f52 + lit("s WALL\n\n");
}

// What every image root writes after the banner: the timer report, then the program's timer.
std::string report_re(bool root) {
  return lit("\n") + program_timer_re() + lit("     init_run     : ") + f92 + lit("s CPU ") + f92 +
         lit("s WALL (       1 calls)\n") + lit("     electrons    : ") + f92 + lit("s CPU ") +
         f92 + lit("s WALL (       2 calls)\n") + (root ? lit("\n") : "") + program_timer_re();
}

std::string closing_re() {
  const std::string rule = "=" + std::string(78, '-') + "=";
  return lit("\n   This run was terminated on:  ") + time_re + " " + date_re +
         lit(std::string(12, ' ') + "\n\n" + rule + "\n   JOB DONE.\n" + rule + "\n");
}

struct run_result {
  int status = -1;
  std::string out, err;
  bool crash_left = true;
  std::map<std::string, std::string> files;               // the out.* files
  std::vector<std::map<std::string, std::string>> probe;  // per rank: key -> rest
};

// blocked: a name that is made a directory first, so that no file of that name can be opened
// (then no stale "CRASH" is left beforehand, so that any "CRASH" found is the run's own).
run_result run_probe(const std::string& args, const std::string& blocked = "") {
  static int serial = 0;
  fs::path dir = fs::temp_directory_path() /
                 ("sorvane_env_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (blocked.empty())
    std::ofstream(dir / "CRASH") << "an earlier run's record\n";
  else
    fs::create_directory(dir / blocked);
  std::string cmd = "cd '" + dir.string() + "' && " + MPIEXEC + " -n 4 " + ENVIRONMENT_PROBE + " " +
                    args + " > stdout.txt 2> stderr.txt";
  const int rc = std::system(cmd.c_str());
  run_result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(dir / "stdout.txt");
  r.err = slurp(dir / "stderr.txt");
  r.crash_left = fs::exists(dir / "CRASH");
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("out.", 0) == 0 && e.is_regular_file()) r.files[name] = slurp(e.path());
  }
  for (int k = 0; k < 4; ++k) {
    std::ifstream in(dir / ("probe." + std::to_string(k)));
    std::map<std::string, std::string> m;
    std::string line;
    while (std::getline(in, line)) {
      const auto sp = line.find(' ');
      m[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    r.probe.push_back(m);
  }
  fs::remove_all(dir);
  return r;
}

bool matches_whole(const std::string& text, const std::string& re) {
  return std::regex_match(text, std::regex(re));
}

}  // namespace

TEST(Environment, DateAndTimeTexts) {
  setenv("TZ", "UTC", 1);
  tzset();
  const struct {
    std::time_t t;
    const char *date, *time;
  } cases[] = {
      {utc(2017, 12, 5, 9, 5, 7), " 5Dec2017", " 9: 5: 7 "},
      {utc(2024, 11, 23, 14, 30, 59), "23Nov2024", "14:30:59 "},
      {utc(2000, 1, 31, 0, 0, 0), "31Jan2000", " 0: 0: 0 "},
  };
  for (const auto& c : cases) {
    std::string d, t;
    detail::date_and_tim_at(c.t, d, t);
    EXPECT_EQ(d, c.date);
    EXPECT_EQ(t, c.time);
  }
  // Now: the same texts as the C library's local time gives, read either side of the call.
  std::string d, t;
  const std::time_t before = std::time(nullptr);
  date_and_tim(d, t);
  const std::time_t after = std::time(nullptr);
  auto texts = [](std::time_t x) {
    char buf[32];
    std::tm tm{};
    localtime_r(&x, &tm);
    std::strftime(buf, sizeof buf, "%e%b%Y", &tm);
    std::string date = buf;
    std::snprintf(buf, sizeof buf, "%2d:%2d:%2d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return date + "|" + buf;
  };
  const std::string got = d + "|" + t;
  EXPECT_TRUE(got == texts(before) || got == texts(after)) << got;
}

TEST(Environment, ProgramTitle) {
  EXPECT_EQ(environment::program_title("TARVEL"), "TARVEL v.1.0.0" + std::string(66, ' '));
  EXPECT_EQ(environment::program_title("TARVEL   "), environment::program_title("TARVEL"));
  const std::string longname(78, 'P');
  EXPECT_EQ(environment::program_title(longname), longname + " v");  // cut at 80
}

TEST(Environment, FourProcessesInOneImage) {
  const run_result r = run_probe("");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(r.crash_left);
  EXPECT_TRUE(r.files.empty());
  EXPECT_TRUE(matches_whole(
      r.out, banner_re("     R & G space division:  proc/nbgrp/npool/nimage =       4\n") +
                 report_re(true) + closing_re()))
      << r.out;
  ASSERT_EQ(r.probe.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("rank " + std::to_string(k));
    EXPECT_EQ(r.probe[k].at("unit6"), k == 0 ? "" : "/dev/null");
    EXPECT_EQ(r.probe[k].at("suffix"), std::to_string(k + 1) + "     ");
    // The suite runs no threads; nor may BLAS, when OpenBLAS is the one loaded.
    const std::string threads = r.probe[k].at("blas_threads");
    EXPECT_TRUE(threads == "1" || threads == "-1") << threads;
  }
}

TEST(Environment, TwoImagesOfTwoPoolsEach) {
  const run_result r = run_probe("-ni 2 -nk 2");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(r.crash_left);
  const std::string layout =
      "     path-images division:  nimage    =       2\n"
      "     K-points division:     npool     =       2\n";
  EXPECT_TRUE(matches_whole(r.out, banner_re(layout) + report_re(true) + closing_re())) << r.out;
  // The second image's root writes its own report, without the closing lines.
  ASSERT_EQ(r.files.size(), 1u);
  ASSERT_EQ(r.files.count("out.1_0"), 1u);
  EXPECT_TRUE(matches_whole(r.files.at("out.1_0"), banner_re(layout) + report_re(false)))
      << r.files.at("out.1_0");
  ASSERT_EQ(r.probe.size(), 4u);
  const char* unit6[] = {"", "/dev/null", "out.1_0", "/dev/null"};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE("rank " + std::to_string(k));
    EXPECT_EQ(r.probe[k].at("unit6"), unit6[k]);
    EXPECT_EQ(r.probe[k].at("suffix"), std::to_string(k % 2 + 1) + "     ");
  }
}

// An image root whose output file cannot be opened ends with the run-time's message on standard
// error: no error frame, no record in "CRASH".
TEST(Environment, AnOutputFileThatCannotBeOpenedEndsTheRun) {
  const run_result r = run_probe("-ni 2", "out.1_0");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Cannot open file 'out.1_0': cannot open the file"), std::string::npos)
      << r.err;
  EXPECT_EQ((r.out + r.err).find("Error in routine"), std::string::npos) << r.out << r.err;
  EXPECT_FALSE(r.crash_left);
}

TEST(Environment, BandGroupsAndTaskGroups) {
  run_result r = run_probe("-nb 2 -ntg 2");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(matches_whole(
      r.out, banner_re("     band groups division:  nbgrp     =       2\n"
                       "     R & G space division:  proc/nbgrp/npool/nimage =       2\n"
                       "     wavefunctions fft division:  fft and procs/group =       2      1\n") +
                 report_re(true) + closing_re()))
      << r.out;
  // Two task groups on the 4 processes of one band group: 2 groups of 2.
  r = run_probe("-ntg 2");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(matches_whole(
      r.out, banner_re("     R & G space division:  proc/nbgrp/npool/nimage =       4\n"
                       "     wavefunctions fft division:  fft and procs/group =       2      2\n") +
                 report_re(true) + closing_re()))
      << r.out;
}
