/*
 * Feeds namelist text to the reader and the writer and checks the bound variables, the status, the
 * message and the position left behind. A test binds variables to names in a group, passes the
 * group to a read from a string or a unit, and then inspects the variables themselves, so they
 * must outlive the group. The case tables build a new set of variables for each input, which keeps
 * values from carrying over. Reads from a unit depend on their order, as one call starts where the
 * last one left the file. Written text is compared with the output of a gfortran program and then
 * read back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "platform/namelist.hpp"

namespace namelist = sorvane::namelist;
namespace file_units = sorvane::file_units;
using sorvane::farray;
using sorvane::fview;
using cd = std::complex<double>;
using cf = std::complex<float>;

namespace {

// The variables of one test group, at their defaults.
struct control {
  std::string calculation = "none";
  int nstep = -1;
  double dt = -1;
  bool flag = false;
  std::int64_t big = 0;
  float f = 0;
  cd z;
  // The cases count on array elements starting at zero: after celldm(4) = 7, 8 the expected
  // contents are 0 0 0 7 8 0.
  farray<double, 1> celldm{6};
  farray<double, 2> tau{3, 2};
  // Bounds are 0:3, so there are four elements, index 0 is valid and index -1 is an error.
  farray<double, 1> smag{{0, 3}};
  farray<bool, 1> lv{4};
  // The three elements exist before a read; the cases assign into them and do not expect the
  // vector to grow.
  std::vector<std::string> names = std::vector<std::string>(3, "-");
  namelist::group g{"control"};

  // Binds the members by the names used in the input, which may differ from the member names (smag
  // is read as starting_magnetization). The group writes into these very members, so use a control
  // in place: the group inside a copy would still be bound to the original's members.
  control() {
    g.add("calculation", calculation)
        .add("nstep", nstep)
        .add("dt", dt)
        .add("flag", flag)
        .add("big", big)
        .add("f", f)
        .add("z", z)
        .add("celldm", celldm)
        .add("tau", tau)
        .add("starting_magnetization", smag)
        .add("lv", lv)
        .add("names", names);
  }
};

// Copies the elements in storage order, so that one comparison covers both length and contents.
// For bounds 0:3 the first entry is element 0.
std::vector<double> values(const farray<double, 1>& a) { return {a.begin(), a.end()}; }

// mkdtemp creates the directory and overwrites the XXXXXX in place, which is why it gets the
// string's own buffer. The caller removes the directory. A failure is recorded but does not stop
// the test, and the returned path then names no new directory.
std::filesystem::path fresh_dir() {
  std::string t = (std::filesystem::temp_directory_path() / "namelist_XXXXXX").string();
  EXPECT_NE(mkdtemp(t.data()), nullptr);
  return t;
}

// Returns the standard output of a shell command. If the pipe cannot be opened the result is
// empty; a non-zero exit status fails the test, but the output is still returned.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  // Reads until fread returns 0, before the pipe is closed, so that the command is not cut off
  // while it is still writing.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << command;
  return out;
}

}  // namespace

TEST(NamelistRead, AcceptedInputs) {
  struct accepted {
    const char* input;
    // Sees the variables but not the read result, which the loop below checks in the same way for
    // each case.
    std::function<void(const control&)> check;
  };
  const std::vector<accepted> cases = {
      {"&control\n calculation='scf', nstep=10,\n dt=1.5d-2\n/\n",
       [](const control& c) {
         EXPECT_EQ(c.calculation, "scf");
         EXPECT_EQ(c.nstep, 10);
         // The Fortran exponent letter d is accepted: 1.5d-2 is 0.015.
         EXPECT_EQ(c.dt, 1.5e-2);
       }},
      {"  &CONTROL NSTEP = 3 Calculation = \"relax\" /",
       [](const control& c) {
         // Group and variable names match in either case, and blanks around '=' do not matter.
         EXPECT_EQ(c.nstep, 3);
         EXPECT_EQ(c.calculation, "relax");
       }},
      {"&control calculation = scf /", [](const control& c) { EXPECT_EQ(c.calculation, "scf"); }},
      {"&control nstep=1, nstep=2 /", [](const control& c) { EXPECT_EQ(c.nstep, 2); }},
      {"&control /", [](const control& c) { EXPECT_EQ(c.nstep, -1); }},
      {"$control nstep=4 $end", [](const control& c) { EXPECT_EQ(c.nstep, 4); }},
      {"&control nstep=5 &end", [](const control& c) { EXPECT_EQ(c.nstep, 5); }},
      {"! leading comment\n\n   \n&control ! the group\n nstep = 1, ! a note with / and x=2\n"
       "  celldm = 1,\n 2\n\n 3 /",
       [](const control& c) {
         // A '!' outside quotes drops the rest of its line, so the '/' and x=2 in the note neither
         // end the group nor assign anything. The value list goes on over line ends and a blank
         // line.
         EXPECT_EQ(c.nstep, 1);
         EXPECT_EQ(values(c.celldm), (std::vector<double>{1, 2, 3, 0, 0, 0}));
       }},
      {"&control celldm(1)=10.2, celldm(3) = 1.5 /",
       [](const control& c) {
         EXPECT_EQ(values(c.celldm), (std::vector<double>{10.2, 0, 1.5, 0, 0, 0}));
       }},
      {"&control celldm(4) = 7, 8 /",
       [](const control& c) {
         // A list that starts at a subscript runs on from there: 7 goes to element 4, 8 to element
         // 5, and element 6 is kept.
         EXPECT_EQ(values(c.celldm), (std::vector<double>{0, 0, 0, 7, 8, 0}));
       }},
      {"&control celldm(2:4) = 3*0.5 /",
       [](const control& c) {
         EXPECT_EQ(values(c.celldm), (std::vector<double>{0, 0.5, 0.5, 0.5, 0, 0}));
       }},
      {"&control celldm = 1, , 3, 2*, 6 /",
       [](const control& c) {
         // Null values keep what is there but still use up elements. The gap between commas skips
         // element 2 and 2* skips elements 4 and 5, so the 6 lands in the last one.
         EXPECT_EQ(values(c.celldm), (std::vector<double>{1, 0, 3, 0, 0, 6}));
       }},
      {"&control tau(1,2) = 1 2 3 /",
       [](const control& c) {
         EXPECT_EQ(c.tau(1, 2), 1);
         EXPECT_EQ(c.tau(2, 2), 2);
         EXPECT_EQ(c.tau(3, 2), 3);
         EXPECT_EQ(c.tau(3, 1), 0);
       }},
      {"&control tau(2, :) = 5 6 tau(:,1)=1 /",
       [](const control& c) {
         // The section tau(2,:) steps across columns, giving tau(2,1)=5 and tau(2,2)=6. The second
         // assignment has one value for a section of three, so it sets just tau(1,1), and tau(2,1)
         // keeps its 5.
         EXPECT_EQ(c.tau(2, 1), 5);
         EXPECT_EQ(c.tau(2, 2), 6);
         EXPECT_EQ(c.tau(1, 1), 1);
         EXPECT_EQ(c.tau(1, 2), 0);
       }},
      {"&control tau = 1 2 3 4 5 6 /",
       [](const control& c) {
         // Whole arrays fill in Fortran order with the first index running fastest, so the third
         // value ends column 1 and the fourth starts column 2.
         EXPECT_EQ(c.tau(3, 1), 3);
         EXPECT_EQ(c.tau(1, 2), 4);
       }},
      {"&control starting_magnetization(0) = 0.5, starting_magnetization(3)=-1 /",
       [](const control& c) {
         EXPECT_EQ(values(c.smag), (std::vector<double>{0.5, 0, 0, -1}));
       }},
      {"&control names = 'a,b', \"c/d!e\",\n 'it''s' /",
       [](const control& c) {
         // Commas, '/' and '!' are plain text inside quotes, and a doubled quote stands for one:
         // 'it''s' gives it's.
         EXPECT_EQ(c.names, (std::vector<std::string>{"a,b", "c/d!e", "it's"}));
       }},
      {"&control names(2) = 'spread over\n lines' /",
       [](const control& c) { EXPECT_EQ(c.names[1], "spread over lines"); }},
      {"&control lv = T, .false., .t \n .FALSE., flag = true /",
       [](const control& c) {
         // The list for lv ends at flag because a name followed by '=' starts a new assignment,
         // although a bare word such as t or true can also be a logical value.
         EXPECT_TRUE(c.lv(1));
         EXPECT_FALSE(c.lv(2));
         EXPECT_TRUE(c.lv(3));
         EXPECT_FALSE(c.lv(4));
         EXPECT_TRUE(c.flag);
       }},
      {"&control z = ( 1.5 ,\n -2 ), big = 9000000000, f = 0.1 /",
       [](const control& c) {
         EXPECT_EQ(c.z, cd(1.5, -2));
         // 9000000000 does not fit in 32 bits, so this fails if the value passes through an int on
         // its way.
         EXPECT_EQ(c.big, 9000000000);
         EXPECT_EQ(c.f, 0.1f);
       }},
  };
  for (const accepted& a : cases) {
    control c;
    const namelist::result r = namelist::read_string(a.input, c.g);
    EXPECT_EQ(r.iostat, 0) << a.input << "\n" << r.message;
    EXPECT_FALSE(r.absent);
    // The checks inside the lambdas carry no text of their own. This adds the input to their
    // failure output, and must come before the call to take effect.
    SCOPED_TRACE(a.input);
    a.check(c);
  }
}

TEST(NamelistRead, LogicalsInEverySpelling) {
  struct spelling {
    const char* text;
    bool value;
  };
  for (const spelling& s : {spelling{"T", true},
                            {"t", true},
                            {".true.", true},
                            {".TRUE.", true},
                            {".t", true},
                            {"tru", true},
                            {".T.", true},
                            {"F", false},
                            {"f", false},
                            {".false.", false},
                            {".FALSE.", false},
                            {".f", false},
                            {"fals", false}}) {
    control c;
    // Starting from the opposite value makes a read that leaves flag untouched fail.
    c.flag = !s.value;
    // The nstep that follows shows that the logical ends at the blank and that reading goes on
    // behind it.
    const std::string input = std::string("&control flag = ") + s.text + " nstep=2 /";
    EXPECT_EQ(namelist::read_string(input, c.g).iostat, 0) << input;
    EXPECT_EQ(c.flag, s.value) << input;
    EXPECT_EQ(c.nstep, 2) << input;
  }
}

TEST(NamelistRead, ErrorsSayWhatAndQuoteTheLine) {
  struct rejected {
    const char* input;
    int iostat;
    bool absent;
    // Fragments that must all occur in the message; the wording around them is free to change.
    std::vector<std::string> in_message;
  };
  // err_bad_value is for text that does not convert to the variable's type; err_namelist covers
  // structure, such as unknown names, subscripts, too many values or a missing '/'.
  const int nml = file_units::err_namelist, bad = file_units::err_bad_value;
  // absent is true when the group was not there at all: another group or other text came first, or
  // the input held nothing but blanks and comments, which gives ios_end. The limit on values is
  // that of the section named, so celldm(2:3) = 1 2 3 fails although celldm has six elements. An
  // unclosed quote runs to the end of the input and is reported as a missing '/'.
  const std::vector<rejected> cases = {
      {"&control\n  nstpe = 3\n/", nml, false, {"unknown variable 'nstpe'", "\"  nstpe = 3\""}},
      {"&control nstep = 3.5 /", bad, false, {"bad integer value '3.5'", "'nstep'"}},
      {"&control dt = 'x' /", bad, false, {"bad real value", "'dt'"}},
      {"&control dt = 1.0.0 /", bad, false, {"'1.0.0'"}},
      {"&control flag = yes /", bad, false, {"bad logical value 'yes'"}},
      {"&control z = (1 2) /", bad, false, {"complex", "'z'"}},
      {"&control\n nstep = 3\n", nml, false, {"missing '/'"}},
      {"&control names = 'open\n", nml, false, {"missing '/'"}},
      {"&control\n nstep = 3\n&system /", nml, false, {"missing '/'", "&system"}},
      {"&control celldm(7) = 1 /", nml, false, {"index 7 of 'celldm' outside 1:6"}},
      {"&control starting_magnetization(-1) = 1 /", nml, false, {"outside 0:3"}},
      {"&control tau(1,3) = 1 /", nml, false, {"index 3 of 'tau' outside 1:2"}},
      {"&control tau(1) = 1 /", nml, false, {"'tau' has 2 dimension(s)"}},
      {"&control nstep(1) = 1 /", nml, false, {"'nstep' is not an array"}},
      {"&control celldm = 1 2 3 4 5 6 7 /", nml, false, {"more values than elements"}},
      {"&control celldm(6) = 1, 2 /", nml, false, {"more values than elements"}},
      {"&control celldm(2:3) = 1 2 3 /", nml, false, {"more values than elements"}},
      {"&control nstep = 1 2 /", nml, false, {"more values than elements", "'nstep'"}},
      {"&control nstep = 3*1 /", nml, false, {"more values than elements"}},
      {"&control nstep 3 /", nml, false, {"expected '=' after 'nstep'"}},
      {"&control 3 /", nml, false, {"expected a variable name"}},
      {"&system nat = 1 /", nml, true, {"found &system where &control was expected"}},
      {"ATOMIC_SPECIES\n", nml, true, {"expected &control", "\"ATOMIC_SPECIES\""}},
      {"", file_units::ios_end, true, {"not found"}},
      {"\n! only a comment\n\n", file_units::ios_end, true, {"not found"}},
  };
  for (const rejected& c : cases) {
    control v;
    const namelist::result r = namelist::read_string(c.input, v.g);
    EXPECT_EQ(r.iostat, c.iostat) << c.input << "\n" << r.message;
    EXPECT_EQ(r.absent, c.absent) << c.input;
    for (const std::string& s : c.in_message)
      EXPECT_NE(r.message.find(s), std::string::npos) << c.input << "\n" << r.message;
  }
}

TEST(NamelistRead, StringReadReportsWhereTheGroupEnded) {
  control c;
  namelist::group sys("system");
  int nat = 0;
  sys.add("nat", nat);
  const std::string text = "&control nstep=3 / tail\n\n&system nat=2 /\n";
  namelist::result r = namelist::read_string(text, sys);
  EXPECT_TRUE(r.absent);
  // A read that meets another group reports end 0, so the caller can try a different group from
  // the same place.
  EXPECT_EQ(r.end, 0u);
  r = namelist::read_string(text, c.g);
  ASSERT_EQ(r.iostat, 0) << r.message;
  // end is the offset just after the '/', here 18, and does not include the rest of that line.
  EXPECT_EQ(text.substr(r.end, 5), " tail");
  r = namelist::read_string(std::string_view(text).substr(r.end), sys);
  EXPECT_EQ(r.iostat, file_units::err_namelist);  // " tail" is no group
  // end counts from the start of the text passed in, so the leftover " tail" has to be skipped by
  // the caller. Starting after the first newline works, as blank lines before a group are passed
  // over.
  r = namelist::read_string(std::string_view(text).substr(text.find("\n") + 1), sys);
  EXPECT_EQ(r.iostat, 0) << r.message;
  EXPECT_EQ(nat, 2);
}

// A card reader goes on after the group; optional groups may be missing.
TEST(NamelistRead, FromAUnitLeavesThePositionAfterTheSlash) {
  const auto dir = fresh_dir();
  const std::string file = (dir / "input").string();
  {
    std::ofstream o(file);
    o << "\n! run\n&control nstep=3 / rest of line\n&system\n nat=2\n/\n\nATOMIC_SPECIES\n";
  }
  control c;
  int nat = 0, ion_dynamics = 0;
  namelist::group sys("system"), ions("ions");
  sys.add("nat", nat);
  ions.add("ion_dynamics", ion_dynamics);
  ASSERT_EQ(file_units::open(33, {.file = file, .status = "old", .action = "read"}), 0);
  namelist::result r = namelist::read(33, c.g);
  ASSERT_EQ(r.iostat, 0) << r.message;
  EXPECT_EQ(c.nstep, 3);
  std::string line;
  // Takes the remainder of the line holding the '/', so the next read begins at &system.
  EXPECT_EQ(file_units::read_line(33, line), 0);
  EXPECT_EQ(line, " rest of line");
  // Looking for an absent group must not use up the one found instead: the read of sys below still
  // finds &system.
  r = namelist::read(33, ions);
  EXPECT_TRUE(r.absent);
  EXPECT_GT(r.iostat, 0);
  r = namelist::read(33, sys);
  ASSERT_EQ(r.iostat, 0) << r.message;
  EXPECT_EQ(nat, 2);
  r = namelist::read(33, ions);
  EXPECT_TRUE(r.absent);
  EXPECT_NE(r.message.find("ATOMIC_SPECIES"), std::string::npos);
  // The failed read passed over the end of the '/' line and the blank line, but left the line it
  // could not use, so a card reader gets ATOMIC_SPECIES first.
  EXPECT_EQ(file_units::read_line(33, line), 0);
  EXPECT_EQ(line, "ATOMIC_SPECIES");
  r = namelist::read(33, ions);
  EXPECT_EQ(r.iostat, file_units::ios_end);
  EXPECT_TRUE(r.absent);
  file_units::close(33);
  std::filesystem::remove_all(dir);
}

// Arrays are located when read: one resized after registration is read at its new size.
TEST(NamelistRead, ArraysAreLocatedWhenRead) {
  std::vector<int> v;
  farray<double, 1> a;
  double raw[4] = {0, 0, 0, 0};
  namelist::group g("g");
  // r views raw as two rows with column bounds 0:1, so r(2,0) is raw[1] and the next value goes to
  // r(1,1), which is raw[2].
  g.add("v", v).add("a", a).add("r", fview<double, 2>(raw, 2, {0, 1}));
  // Both arrays were empty when registered and get their storage here, so a data pointer or size
  // saved by add would be stale.
  v.resize(3);
  a.allocate({-1, 1});
  const namelist::result r = namelist::read_string("&g v = 1 2 3, a(-1) = 2*7 r(2,0) = 1 2 /", g);
  EXPECT_EQ(r.iostat, 0) << r.message;
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(a(-1), 7);
  EXPECT_EQ(a(0), 7);
  EXPECT_EQ(raw[1], 1);
  EXPECT_EQ(raw[2], 2);
}

// A record takes the values of its components in order, as a derived-type item: all of them,
// the first few (the rest kept), or too many (an error); its components stay items of their own.
TEST(NamelistRead, RecordFillsItsComponentsInOrder) {
  struct star {
    bool open = false, pat = true;
    std::string dir = "d0", basis = "b0";
    int n = 0;
  };
  // The group is returned by value but stays bound to the members of x, so x must live until the
  // read is done.
  const auto group_of = [](star& x) {
    namelist::group g("g");
    g.add("s%open", x.open).add("s%pat", x.pat).add("s%dir", x.dir).add("s%basis", x.basis);
    // The record lists components by their registered names, and the order of that list is the
    // order in which values are handed out.
    g.add("s%n", x.n).add_record("S", {"s%open", "s%pat", "s%dir", "s%basis", "s%n"});
    return g;
  };
  {
    star x;
    const auto r = namelist::read_string("&g s = T, F, './rot', 'cartesian', 3 /", group_of(x));
    ASSERT_EQ(r.iostat, 0) << r.message;
    EXPECT_TRUE(x.open);
    EXPECT_FALSE(x.pat);
    EXPECT_EQ(x.dir, "./rot");
    EXPECT_EQ(x.basis, "cartesian");
    EXPECT_EQ(x.n, 3);
  }
  {
    star x;
    // One value fills just s%open. The later s%basis is set by name, while s%pat and s%dir keep
    // their defaults.
    const auto r = namelist::read_string("&g s = .true., s%basis = 'modes' /", group_of(x));
    ASSERT_EQ(r.iostat, 0) << r.message;
    EXPECT_TRUE(x.open);
    EXPECT_TRUE(x.pat);
    EXPECT_EQ(x.dir, "d0");
    EXPECT_EQ(x.basis, "modes");
  }
  {
    star x;
    // Six values for five components. The message gives the record in lower case although it was
    // registered as "S".
    const auto r = namelist::read_string("&g s = T, F, 'a', 'b', 1, 2 /", group_of(x));
    EXPECT_NE(r.iostat, 0);
    EXPECT_NE(r.message.find("'s'"), std::string::npos) << r.message;
  }
  {
    star x;
    // The second value belongs to s%pat, a logical, so 7 is rejected by the type of the component
    // and not by the count.
    const auto r = namelist::read_string("&g s = T, 7 /", group_of(x));
    EXPECT_NE(r.iostat, 0) << "an integer is not a logical";
  }
}

// SORVANE_NAMELIST_DUMP: each group about to be read lists its variables with their values
// before the read (the defaults), padding removed; the read itself is not changed.
TEST(NamelistRead, DumpListsTheVariablesWithTheirDefaults) {
  // The process id keeps test runs going on at the same time from sharing a file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("namelist_dump_" + std::to_string(::getpid()));
  std::filesystem::remove(file);
  // Must be set before the read, and is cleared right after it, ahead of the ASSERT, whose early
  // return would otherwise leave dumping on for later tests in this process.
  setenv("SORVANE_NAMELIST_DUMP", file.c_str(), 1);
  int n = 7;
  double x = 0.5;
  bool t = true;
  std::string name = "abc     ";
  std::vector<double> v(3, 2.0);
  namelist::group g("Grp");
  g.add("n", n).add("x", x).add("t", t).add("name", name).add("v", v);
  const namelist::result r = namelist::read_string("&grp n = 3 /", g);
  unsetenv("SORVANE_NAMELIST_DUMP");
  ASSERT_EQ(r.iostat, 0) << r.message;
  EXPECT_EQ(n, 3);
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::filesystem::remove(file);
  // n is listed as 7 although the read sets it to 3, and the group name comes out in lower case.
  // The fourth field is 0 for the scalars and 1 for the vector, whose three equal elements appear
  // as a single value.
  EXPECT_EQ(lines, (std::vector<std::string>{"grp n integer 0 7", "grp x real 0 0.50000000000000000",
                                             "grp t logical 0 T", "grp name character 0 \"abc\"",
                                             "grp v real 1 2.0000000000000000"}));
}

// No time is measured; a reader that rescans the text for each value or assignment would show up
// as a very slow test.
TEST(NamelistRead, LargeInputsReadInOnePass) {
  const int n = 100000;
  std::vector<double> big(n);
  int k = 0;
  namelist::group g("g");
  g.add("big", big).add("k", k);
  std::string text = "&g\n big =";
  for (int i = 0; i < n; ++i) text += (i % 8 == 0 ? "\n " : " ") + std::to_string(i) + ".5";
  // Repeated assignments to one name are allowed and the last one wins, so k ends at 19999.
  for (int i = 0; i < 20000; ++i) text += "\n k = " + std::to_string(i);
  text += "\n/\n";
  const namelist::result r = namelist::read_string(text, g);
  ASSERT_EQ(r.iostat, 0) << r.message;
  EXPECT_EQ(big[0], 0.5);
  EXPECT_EQ(big[n - 1], n - 0.5);
  EXPECT_EQ(k, 19999);
}

// The values of namelist_ref.f90, written by us and by gfortran.
TEST(NamelistWrite, MatchesGfortran) {
  // These values have to stay in step with the Fortran program, as its output is compared
  // character by character.
  int nstep = 3, neg = -42;
  std::int64_t big = 12345678901;
  double x = 0.1, small = 1e-300;
  float f = 1.5f;
  bool flag = true;
  std::string calc = "scf", quoted = "a\"b'c,";
  cd z(1, -2);
  cf c(0.5f, 1e30f);
  std::vector<int> iv{1, 1, 2, 2, 2, 3}, longv(20), runs(30);
  std::vector<double> dv{-1, -1, 2, 1e300, 1e300, 0};
  farray<double, 2> grid(2, 3);
  std::vector<float> fv{2, 2, -1e-30f};
  farray<bool, 1> lv(13);
  std::vector<std::string> sv{"a\"", "a\"", "xy"};
  std::vector<cd> zv(7);
  for (int i = 1; i <= 20; ++i) longv[i - 1] = i;
  // Integer division gives 0 twice, then 1 to 9 three times each, then a single 10, so the list
  // mixes repeated and lone values.
  for (int i = 1; i <= 30; ++i) runs[i - 1] = i / 3;
  for (int i = 1; i <= 6; ++i) grid.data()[i - 1] = i * 0.25;
  for (int i = 1; i <= 13; ++i) lv(i) = i % 3 == 0;
  for (int i = 1; i <= 7; ++i) zv[i - 1] = cd(i, -i);
  // Makes the last two complex values equal, so the list ends in a repeat.
  zv[6] = zv[5];
  namelist::group g("control");
  g.add("nstep", nstep).add("neg", neg).add("big", big).add("x", x).add("small", small);
  g.add("f", f).add("flag", flag).add("calc", calc).add("quoted", quoted).add("z", z);
  g.add("c", c).add("iv", iv).add("long", longv).add("runs", runs).add("dv", dv);
  g.add("grid", grid).add("fv", fv).add("lv", lv).add("sv", sv).add("zv", zv);
  std::string mine;
  namelist::write_string(mine, g);
  // The program's output has one newline more than the string we write.
  EXPECT_EQ(mine + "\n", run(FREF_namelist_ref));

  // What we write we read back.
  namelist::group back("control");
  int nstep2 = 0, neg2 = 0;
  std::int64_t big2 = 0;
  double x2 = 0, small2 = 0;
  float f2 = 0;
  bool flag2 = false;
  std::string calc2, quoted2;
  cd z2;
  cf c2;
  // Arrays are given their full size before reading, because a read reports more values than
  // elements as an error.
  std::vector<int> iv2(6), long2(20), runs2(30);
  std::vector<double> dv2(6);
  farray<double, 2> grid2(2, 3);
  std::vector<float> fv2(3);
  farray<bool, 1> lv2(13);
  std::vector<std::string> sv2(3);
  std::vector<cd> zv2(7);
  // The names must equal those used for writing, since they alone link a written value to its
  // variable.
  back.add("nstep", nstep2).add("neg", neg2).add("big", big2).add("x", x2).add("small", small2);
  back.add("f", f2).add("flag", flag2).add("calc", calc2).add("quoted", quoted2).add("z", z2);
  back.add("c", c2).add("iv", iv2).add("long", long2).add("runs", runs2).add("dv", dv2);
  back.add("grid", grid2).add("fv", fv2).add("lv", lv2).add("sv", sv2).add("zv", zv2);
  const namelist::result r = namelist::read_string(mine, back);
  ASSERT_EQ(r.iostat, 0) << r.message;
  EXPECT_EQ(nstep2, nstep);
  EXPECT_EQ(neg2, neg);
  EXPECT_EQ(big2, big);
  // Exact comparison is intended: the digits written must be enough to give back the same double,
  // for 0.1 as well as 1e-300.
  EXPECT_EQ(x2, x);
  EXPECT_EQ(small2, small);
  EXPECT_EQ(f2, f);
  EXPECT_EQ(flag2, flag);
  EXPECT_EQ(calc2, calc);
  EXPECT_EQ(quoted2, quoted);
  EXPECT_EQ(z2, z);
  EXPECT_EQ(c2, c);
  EXPECT_EQ(iv2, iv);
  EXPECT_EQ(long2, longv);
  EXPECT_EQ(runs2, runs);
  EXPECT_EQ(dv2, dv);
  // std::equal checks no length for the second range; both grids are 2 by 3.
  EXPECT_TRUE(std::equal(grid.begin(), grid.end(), grid2.begin()));
  EXPECT_EQ(fv2, fv);
  EXPECT_TRUE(std::equal(lv.begin(), lv.end(), lv2.begin()));
  EXPECT_EQ(sv2, sv);
  EXPECT_EQ(zv2, zv);
}
