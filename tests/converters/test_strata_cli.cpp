// The toolkit tools as programs: strata's argument lines, options and commands with their
// outputs and exit statuses; conversions of files the toolkit writes (every value type, ranks 0
// to 4, a unified pseudopotential file, links) judged by byte comparison, xmllint, the toolkit's
// own reader and the pseudopotential reader; stratalist.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "pseudo/upf_module.hpp"
#include "tests/pseudo/upf_test_file.hpp"
#include "tests/toolkit/strata_file_test_util.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_link.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_write.hpp"

using namespace sorvane;
using toolkit_test::file_bytes;
using toolkit_test::split_lines;
namespace fs = std::filesystem;

namespace {

// Joined directly to a program's name in run, so the closing slash is needed.
const std::string bin_dir = std::string(SORVANE_BINARY_DIR) + "/bin/";

// All that a test judges about one finished program: both streams as whole byte strings, and the
// exit status.
struct run_result {
  std::string out, err;
  // Lies outside 0 to 255, the range of real exit statuses, so a run that did not exit normally
  // cannot pass for one that did.
  int status = -1;
};

// Runs a program in `dir` with `input` on its standard input.
run_result run(const fs::path& dir, const std::string& input, const std::string& program = "strata",
               const std::string& args = "") {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell opens it. A named stream still open at the call below could leave the
  // program an incomplete input.
  std::ofstream(dir / "args.in", std::ios::binary) << input;
  // The change of directory comes first, so that relative file names in the argument lines and the
  // three redirections all resolve inside the test's directory. Directory and program stand in
  // single quotes and must hold none themselves. The arguments are left unquoted, so the shell
  // splits "a b --help" into three.
  const std::string cmd = "cd '" + dir.string() + "' && '" + bin_dir + program + "' " + args +
                          " < args.in > run.out 2> run.err";
  // This is a wait status, not an exit code: it has to be taken apart with the two macros below
  // before it can be compared with 0 or 1.
  const int w = std::system(cmd.c_str());
  run_result r;
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  r.out = file_bytes((dir / "run.out").string());
  r.err = file_bytes((dir / "run.err").string());
  return r;
}

// The argument lines, each ended by a line feed.
std::string lines(std::initializer_list<std::string> args) {
  // For example {"man", "intro"} becomes "man\nintro\n": one argument to a line, so an argument
  // may hold blanks without quoting.
  std::string s;
  for (const auto& a : args) s += a + "\n";
  return s;
}

// Expected texts are compared with whole outputs, so the last line gets its line feed too.
std::string joined(std::initializer_list<std::string_view> ls) {
  std::string s;
  for (auto l : ls) (s += l) += "\n";
  return s;
}

// Expected on standard error with exit status 0, both when help is asked for and after an
// unrecognized option, where it follows the line naming that option.
const std::string usage =
    joined({"Usage: strata [strata-options] command [command-options-and-arguments]",
            "  where strata-options are ...", "    (specify --help-options for a list of options)",
            "  where command is convert, dump, etc.",
            "    (specify --help-commands for a list of commands)",
            "  where command-options-and-arguments depend on the specific command",
            "    (specify a command followed by --help for command-specific help)",
            "  Specify --help to receive this message"});
// Follows the "Unknown command" line and its empty line as well as answering --help-commands. It
// is compared byte for byte, so a new command or a reworded description has to be entered here
// too.
const std::string commands =
    joined({"STRATA commands are:", "  convert    to convert a file", "  dump       to dump a file",
            "  info       to obtain informations about how strata was compiled",
            "  man        to print manual pages"});

// A report of the toolkit's error handler whose record holds `message`.
bool error_report(const run_result& r, const std::string& message) {
  // The message must fill a whole line after "# ", so trailing blanks count and a longer line that
  // merely contains it does not match. The banner is required as well, since the message without
  // it would not show that the run ended through the error handler.
  auto l = split_lines(r.err);
  return std::find(l.begin(), l.end(), "# " + message) != l.end() &&
         r.err.find("# UNRECOVERABLE ERROR (ierr=") != std::string::npos;
}

// Gives each test an empty directory of its own and takes it away afterwards. Programs are run
// there through run or strata, while the toolkit's writers and readers are called inside the test
// process on the same files.
struct Strata : testing::Test {
  fs::path dir;
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // Test name and process id together keep tests apart that run at the same time in separate
    // processes.
    dir = fs::temp_directory_path() /
          ("sorvane_strata_" + std::string(info->name()) + "_" + std::to_string(getpid()));
    // Process ids are reused, so a directory left by an aborted run could carry the same name. Its
    // old files would upset the checks that some output does not exist.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // Each run of strata is a process of its own, but the files written and read by the test
    // itself use the unit list of this process. It is emptied here so that one test's units do not
    // reach the next, also when a failed assertion left a file open.
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
    fs::remove_all(dir);
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // For whole argument lines to strata. Raw input, another program or real command-line arguments
  // go through run.
  run_result strata(std::initializer_list<std::string> args) { return run(dir, lines(args)); }
};

// ---- argument lines, options and the dispatcher ----

TEST_F(Strata, ArgumentLinesAndOptions) {
  // 7 + 5000 = 5007 characters, beyond the 4096 at which a line is cut. The table expects the word
  // and the first 4089 x's back.
  const std::string long_word = "Convert" + std::string(5000, 'x');
  std::string lines255, lines256;
  // 255 lines are the most the argument table takes, and one more must be refused. The same
  // harmless option is repeated, so the count alone makes the difference.
  for (int k = 0; k < 255; ++k) lines255 += "--set-indent=4\n";
  lines256 = lines255 + "--set-indent=4\n";
  struct row {
    std::string what, input, out, err;
    int status;
  };
  // Each row is a separate run that exits with 0, even for an unknown command or option. Rows with
  // "info" after another option show that the option ends the run: its listing must not appear in
  // the output.
  const std::vector<row> table = {
      {"no lines", "", "", usage, 0},
      {"version", lines({"--version"}), "Strata (STRATA) version: 1.2.0\n", "", 0},
      {"version stops", lines({"--version", "info"}), "Strata (STRATA) version: 1.2.0\n", "", 0},
      {"value option alone", lines({"--set-indent=4"}), "", "", 0},
      {"largest maxindent", lines({"--set-maxindent=4096"}), "", "", 0},
      {"do nothing", lines({"--do-nothing", "info"}), "", "", 0},
      {"help", lines({"--help", "info"}), "", usage, 0},
      {"short help", lines({"-H"}), "", usage, 0},
      {"commands", lines({"--help-commands"}), "", commands, 0},
      {"unknown command", lines({"Convert"}), "", "Unknown command: `Convert'\n\n" + commands, 0},
      {"blanks before the bar", lines({"Convert   |"}), "",
       "Unknown command: `Convert   '\n\n" + commands, 0},
      {"trailing blanks without bar", lines({"Convert   "}), "",
       "Unknown command: `Convert'\n\n" + commands, 0},
      {"line cut at 4096", lines({long_word}), "",
       "Unknown command: `" + long_word.substr(0, 4096) + "'\n\n" + commands, 0},
      {"lone minus", lines({"-"}), "", "unrecognized option `-'\n" + usage, 0},
      {"help with value", lines({"--help=x"}), "", "unrecognized option `--help=x'\n" + usage, 0},
      {"capital help", lines({"--Help"}), "", "unrecognized option `--Help'\n" + usage, 0},
      {"launcher option", lines({"--strata-exe"}), "",
       "unrecognized option `--strata-exe'\n" + usage, 0},
      {"255 lines", lines255, "", "", 0},
  };
  for (const row& c : table) {
    SCOPED_TRACE(c.what);
    const run_result r = run(dir, c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
  }

  // Refused values and an overfull argument table end through the error report.
  struct bad {
    std::string what, input, message;
  };
  // A number that is read but out of range gets a message of its own; 4097 is one above the
  // largest value accepted in the table before. Text that is no number, or too large a one, is
  // recognised by a revision line instead. The blank at its end belongs to it, because
  // error_report compares whole lines.
  const std::vector<bad> refused = {
      {"maxindent above 4096", lines({"--set-maxindent=4097"}),
       "Wrong value for maxindent, should be between 0 and strata_linlenx"},
      {"linlen 0", lines({"--set-linlen=0"}), "Wrong value for linlen"},
      {"negative indent", lines({"--set-indent=-1"}), "Wrong value for indent"},
      {"no digits", lines({"--set-linlen="}), "CVS Revision: 1.18 "},
      {"letters after digits", lines({"--set-linlen=12a"}), "CVS Revision: 1.18 "},
      {"overflow", lines({"--set-indent=99999999999"}), "CVS Revision: 1.18 "},
      {"256 lines", lines256, "CVS Revision: 1.39 "},
  };
  for (const bad& c : refused) {
    SCOPED_TRACE(c.what);
    const run_result r = run(dir, c.input);
    EXPECT_TRUE(error_report(r, c.message)) << r.err;
    // A refused option must stop the run before anything reaches standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(Strata, OptionTexts) {
  run_result r = strata({"--help-options"});
  auto l = split_lines(r.err);
  // A heading and nine options. The assertion ends the test here if lines are missing, before l[9]
  // could reach past the end.
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(l[0], "STRATA options are:");
  EXPECT_EQ(l[1], "  --strata-exe EXE     set the full path of strata executable (first option)");
  EXPECT_EQ(l[9], "  --set-maxindent=N  to set the maximum number of spaces when indenting");
  EXPECT_EQ(r.status, 0);

  r = strata({"--copyright", "info"});
  EXPECT_NE(r.err.find("Sorvane"), std::string::npos);
  EXPECT_EQ(r.out, "");  // the command after it does not run
  EXPECT_EQ(r.status, 0);
}

// ---- info and stratalist ----

TEST_F(Strata, InfoAndKindsListing) {
  // The arguments after info must change nothing: the full listing is still expected on standard
  // output, and no help text on standard error.
  const run_result info = strata({"info", "--help", "x"});
  const auto il = split_lines(info.out);
  ASSERT_EQ(il.size(), 17u);
  EXPECT_EQ(il[0], "STRATA (Strata) version: 1.2.0");
  EXPECT_EQ(il[3], "  maximum rank (hard limit): 7");
  EXPECT_EQ(il[5], "  headers in binary files are integer(kind=4)");
  EXPECT_EQ(il[14], "  complex(kind=4)");
  EXPECT_EQ(info.err, "");
  EXPECT_EQ(info.status, 0);

  // Neither the argument lines nor the command-line arguments may influence stratalist, so each
  // round expects the same seven lines.
  for (const std::string args : {"", "a b --help", "-x"}) {
    const run_result k = run(dir, "anything\n", "stratalist", args);
    const auto kl = split_lines(k.out);
    ASSERT_EQ(kl.size(), 7u) << args;
    EXPECT_EQ(kl[0], "Maximum rank            :     4");
    EXPECT_EQ(kl[1], "Maximum rank hard limit :     7");  // the hard limit info gives
    const int from_info[] = {10, 11, 12, 13, 16};
    // The two blanks of info's indent are dropped before the comparison: kl[2] is held against
    // il[10], and kl[6] against il[16].
    for (int i = 0; i < 5; ++i) EXPECT_EQ(kl[2 + i], il[from_info[i]].substr(2));
    EXPECT_EQ(k.status, 0);
  }
}

// ---- the manual ----

TEST_F(Strata, Manual) {
  // Runs parallel to the titles below: the same index must mean the same page, and the order is
  // that of the listing and of "man all".
  const std::vector<std::string> names = {"intro",
                                          "error_handling",
                                          "binary_and_textual_files",
                                          "optional_arguments",
                                          "basic_writing_routines",
                                          "basic_scanning_routines",
                                          "writing_attributes",
                                          "scanning_attributes",
                                          "writing_data",
                                          "scanning_data",
                                          "opening_files",
                                          "closing_files",
                                          "multiple_files",
                                          "utilities"};
  // Written out because a title does not always follow from the page's name: "utilities" is headed
  // OTHER UTILITIES.
  const std::vector<std::string> titles = {
      "INTRODUCTION",       "ERROR HANDLING",         "BINARY AND TEXTUAL FILES",
      "OPTIONAL ARGUMENTS", "BASIC WRITING ROUTINES", "BASIC SCANNING ROUTINES",
      "WRITING ATTRIBUTES", "SCANNING ATTRIBUTES",    "WRITING DATA",
      "SCANNING DATA",      "OPENING FILES",          "CLOSING FILES",
      "MULTIPLE FILES",     "OTHER UTILITIES"};

  run_result r = strata({"man"});
  auto l = split_lines(r.out);
  // The heading and one line for each of the 14 pages, which is why page k is found at l[k + 1].
  ASSERT_EQ(l.size(), 15u);
  EXPECT_EQ(l[0], "List of available pages:");
  // Pages 4 to 12 have more text after the name, so a blank must follow it there; this also keeps
  // a longer name from matching. The other pages are checked by their beginning alone, except the
  // last, which is compared whole further down.
  for (std::size_t k = 0; k < names.size(); ++k)
    EXPECT_TRUE(l[k + 1].starts_with(" " + names[k] + (k >= 4 && k <= 12 ? " " : ""))) << l[k + 1];
  EXPECT_EQ(l[7], " writing_attributes strata_write_attr");
  EXPECT_EQ(l[14], " utilities");
  EXPECT_EQ(r.status, 0);

  // Every page alone: an empty line, its title, text, an empty line; "all" is them in order.
  std::string all;
  for (std::size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k]);
    r = strata({"man", names[k]});
    auto p = split_lines(r.out);
    // Guards the indexing below, which uses p[2] and the line before the last.
    ASSERT_GE(p.size(), 4u);
    EXPECT_EQ(p[0], "");
    EXPECT_EQ(p[1], "STRATA: " + titles[k]);
    // Six pages leave a line empty under the title: the introduction, the optional arguments and
    // the last four. On the rest the text starts at once. Editing a page's opening may therefore
    // need a change here.
    const bool blank_after_title = k == 0 || k == 3 || (k >= 10 && k <= 13);
    EXPECT_EQ(p[2].empty(), blank_after_title);
    EXPECT_EQ(p.back(), "");
    // Together with the check before it this allows exactly one empty line at the end of a page.
    EXPECT_NE(p[p.size() - 2], "");
    // The raw output is collected, so the comparison with "all" below also notices a heading or
    // separator put between pages.
    all += r.out;
  }
  EXPECT_EQ(strata({"man", "all"}).out, all);

  // A page by one of its routines.
  EXPECT_EQ(strata({"man", "strata_link"}).out, strata({"man", "multiple_files"}).out);
  r = strata({"man", "strata_scan_end"});
  EXPECT_EQ(r.out, strata({"man", "basic_scanning_routines"}).out);
  EXPECT_NE(r.out.find("strata_scan_end(unit, name [, found] [, ierr])"), std::string::npos);

  // Nothing matches: no output, no error.
  for (const std::string k : {"Intro", "strata_index", "nothing"}) {
    // "Intro" differs from a page name by its capital alone, so keywords must match in case.
    r = strata({"man", k});
    // Joining the two streams tests both for emptiness at once.
    EXPECT_EQ(r.out + r.err, "") << k;
    EXPECT_EQ(r.status, 0);
  }

  // The help option wins over the keyword that follows it, and its text goes to standard error,
  // whereas pages go to standard output.
  r = strata({"man", "--help", "intro"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(split_lines(r.err).size(), 3u);
  EXPECT_TRUE(r.err.starts_with("Usage: strata man [keyword]\n"));
  EXPECT_EQ(r.status, 0);

  r = strata({"man", "intro", "utilities"});
  EXPECT_TRUE(error_report(r, "Two keywords. What do you mean?")) << r.err;
  // Satisfied by a line that reads "# Error" and nothing more, so this is a second record beside
  // the one about the keywords.
  EXPECT_TRUE(error_report(r, "Error"));
  EXPECT_EQ(r.status, 1);
  r = strata({"man", "-a"});
  EXPECT_TRUE(error_report(r, "Unknown option")) << r.err;
  EXPECT_EQ(r.status, 1);
}

// ---- command errors ----

TEST_F(Strata, CommandErrors) {
  // Refused as a file name by both commands, though well below the 4096 characters an argument
  // line may have.
  const std::string too_long(1025, 'n');
  // One failure leaves two records: the command's own message and the one added by the dispatcher.
  // Both are looked for in the same output.
  struct row {
    std::vector<std::string> args;
    std::string message, dispatcher;
  };
  const std::vector<row> table = {
      {{"convert", "a", "b", "c"}, "Three files. What do you mean?", "Error converting file"},
      {{"convert", too_long, "b"}, "File name too long", "Error converting file"},
      {{"convert", "a", too_long}, "File name too long", "Error converting file"},
      {{"convert", "a"}, "Convert: bad usage", "Error converting file"},
      {{"convert"}, "Convert: bad usage", "Error converting file"},
      {{"convert", "-x", "a", "b"}, "Unknown option", "Error converting file"},
      {{"dump", "a", "b"}, "Two files. What do you mean?", "Error dumping file"},
      {{"dump", too_long}, "File name too long", "Error dumping file"},
      {{"dump", "a|b"}, "File name too long", "Error dumping file"},  // fills the whole slot
      {{"dump"}, "Dump: bad usage", "Error dumping file"},
      {{"dump", "--mode=binary", "a"}, "Unknown option", "Error dumping file"},
  };
  for (const row& c : table) {
    // The rows hold vectors, which the fixture's strata does not take, so the input is put
    // together by hand.
    std::string input;
    for (const auto& a : c.args) input += a + "\n";
    // Forty characters are enough to tell the rows apart and keep the 1025-character names out of
    // the trace.
    SCOPED_TRACE(input.substr(0, 40));
    const run_result r = run(dir, input);
    EXPECT_TRUE(error_report(r, c.message)) << r.err;
    EXPECT_TRUE(error_report(r, c.dispatcher));
    EXPECT_NE(r.err.find("# ERROR IN: strata_tool ("), std::string::npos);
    EXPECT_EQ(r.status, 1);
  }

  // A missing or foreign input: the toolkit's own report.
  run_result r = strata({"convert", "missing.xml", "out.dat"});
  EXPECT_NE(r.err.find("# UNRECOVERABLE ERROR"), std::string::npos);
  EXPECT_EQ(r.status, 1);
  // A failed input must leave no output behind, not even an empty file.
  EXPECT_FALSE(fs::exists(dir / "out.dat"));
  toolkit_test::write_text(path("plain.txt"), "just some text\n");
  r = strata({"dump", "plain.txt"});
  EXPECT_NE(r.err.find("# UNRECOVERABLE ERROR"), std::string::npos);
  EXPECT_EQ(r.status, 1);

  // Help texts touch no file.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"convert", "--help"}, {"convert", "missing.xml", "new.xml", "--help"}}) {
    std::string input;
    for (const auto& a : args) input += a + "\n";
    r = run(dir, input);
    EXPECT_EQ(split_lines(r.err).size(), 11u);
    EXPECT_TRUE(r.err.starts_with("Usage: strata convert [OPTIONS] infile outfile\n"));
    EXPECT_EQ(r.status, 0);
    // The second case gives both file names before --help. Neither may be opened by then:
    // missing.xml would bring an error, and new.xml would appear in the directory.
    EXPECT_FALSE(fs::exists(dir / "new.xml"));
  }
  r = strata({"dump", "--help"});
  EXPECT_EQ(split_lines(r.err).size(), 3u);
  EXPECT_EQ(r.status, 0);
}

// ---- conversions ----

// Distinct values of each type; k numbers them.
template <class T>
T value_of(int k) {
  // 7k is divisible by 3 exactly when k is, so logicals are true for every third k and do repeat.
  // Numbers change sign from one k to the next: k = 1 gives the integer -104742 and k = 2 gives
  // 209471. Reals run through the powers of ten from -5 to 5, so k = 1 gives about -1.14e-4.
  // Strings such as "s<1002&>" hold characters that XML text must escape.
  if constexpr (std::is_same_v<T, bool>)
    return (k * 7) % 3 == 0;
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return (k % 2 ? -1 : 1) * (k * 104729 + 13);
  else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
    return static_cast<T>((k % 2 ? -1.0 : 1.0) * std::pow(10.0, k % 11 - 5) * (1.0 + k / 7.0));
  else if constexpr (std::is_same_v<T, std::string>)
    return "s<" + std::to_string(1000 + k) + "&>";
  else {
    using R = typename T::value_type;
    // The parts come from numbers 3 apart, one odd and one even, so they have opposite signs and
    // an exchange of the two is noticed.
    return T(value_of<R>(k), value_of<R>(k + 3));
  }
}

// The array counts from 1 and its first element is numbered seed + 1, which leaves the seed itself
// to the scalar of the family.
template <class T>
farray<T, 1> values(long n, int seed) {
  farray<T, 1> a(n);
  for (long i = 1; i <= n; ++i) a(i) = value_of<T>(seed + static_cast<int>(i));
  return a;
}

// Shapes of ranks 1 to 4.
const std::vector<std::vector<long>> shapes = {{5}, {2, 3}, {2, 2, 3}, {2, 1, 2, 3}};

// Writes a scalar as tag.0 and arrays of rank 1 to 4 as tag.1 to tag.4. Nothing is kept for the
// comparison: check_family computes the values again from the same tag and seed, so the numbering
// must be changed in both or in neither.
template <class T>
void write_family(int u, const std::string& tag, int seed) {
  strata_write_dat(u, tag + ".0", value_of<T>(seed));
  for (std::size_t r = 0; r < shapes.size(); ++r) {
    const auto& s = shapes[r];
    long n = 1;
    for (long e : s) n *= e;
    // Ranks are numbered 10 apart: with seed 1, the six elements of rank 2 take the values
    // numbered 22 to 27.
    const farray<T, 1> v = values<T>(n, seed + 10 * static_cast<int>(r + 1));
    const std::string name = tag + "." + std::to_string(r + 1);
    // The column count follows the rank, from 1 to 4, so one family covers four line layouts in a
    // textual file.
    const strata_write_dat_options o{.columns = static_cast<int>(r + 1)};
    // The rank is a template argument of the view and must be known when compiling, so a run-time
    // r needs one call for each. The views point into v, which lives until the end of the loop
    // body.
    switch (r) {
      case 0:
        strata_write_dat(u, name, fview<const T, 1>(v.data(), s[0]), o);
        break;
      case 1:
        strata_write_dat(u, name, fview<const T, 2>(v.data(), s[0], s[1]), o);
        break;
      case 2:
        strata_write_dat(u, name, fview<const T, 3>(v.data(), s[0], s[1], s[2]), o);
        break;
      default:
        strata_write_dat(u, name, fview<const T, 4>(v.data(), s[0], s[1], s[2], s[3]), o);
    }
  }
}

// The tolerance is relative to b, the expected value. With 0 the numbers must be equal, which is
// why the comparison admits equality, and an expected zero requires a zero. Complex values are
// compared part by part, so a large real part cannot hide an error in a small imaginary one.
template <class T>
bool near(const T& a, const T& b, double tol) {
  if constexpr (std::is_floating_point_v<T>)
    return std::abs(double(a) - double(b)) <= tol * std::abs(double(b));
  else if constexpr (std::is_same_v<T, std::complex<float>> ||
                     std::is_same_v<T, std::complex<double>>)
    return near(a.real(), b.real(), tol) && near(a.imag(), b.imag(), tol);
  else
    return a == b;
}

// Reads the family back (whole arrays of the same size) and compares with what was written.
template <class T>
void check_family(int u, const std::string& tag, int seed, double tol) {
  SCOPED_TRACE(tag);
  T s{};
  int e = 0;
  strata_scan_dat(u, tag + ".0", s, {.ierr = &e});
  // A failed assertion leaves this function but not its caller, so the remaining families are
  // still checked.
  ASSERT_EQ(e, 0);
  EXPECT_TRUE(near(s, value_of<T>(seed), tol));
  for (std::size_t r = 0; r < shapes.size(); ++r) {
    long n = 1;
    for (long x : shapes[r]) n *= x;
    farray<T, 1> got(n);
    // The data are read into a flat array whatever their rank. This tests the number and order of
    // the elements, not the shape.
    strata_scan_dat(u, tag + "." + std::to_string(r + 1), got, {.ierr = &e});
    ASSERT_EQ(e, 0) << "rank " << r + 1;
    const farray<T, 1> want = values<T>(n, seed + 10 * static_cast<int>(r + 1));
    for (long i = 1; i <= n; ++i) EXPECT_TRUE(near(got(i), want(i), tol)) << "rank " << r + 1;
  }
}

void write_all_types(const std::string& file, bool binary) {
  int u = 0;
  strata_free_unit(u);
  std::string attr;
  strata_write_attr(attr, "kind_of", std::string_view("every type"), {.first = true});
  strata_open_write(u, file, {.attr = attr, .binary = binary, .root = "Types"});
  strata_write_comment(u, "values of every type, ranks 0 to 4");
  strata_write_begin(u, "numbers");
  // Each family has its own seed, 1 to 7, so data read under a wrong tag do not match.
  // check_all_types repeats tags and seeds and has to be kept in step.
  write_family<std::int32_t>(u, "i4", 1);
  write_family<float>(u, "r4", 2);
  write_family<double>(u, "r8", 3);
  write_family<std::complex<float>>(u, "c4", 4);
  write_family<std::complex<double>>(u, "c8", 5);
  strata_write_end(u, "numbers");
  // Stands outside "numbers", directly under the root, and carries the same attribute as the root.
  // The conversion test looks it up there by its path.
  strata_write_empty(u, "marker", attr);
  write_family<bool>(u, "l4", 6);
  write_family<std::string>(u, "ch", 7);
  strata_close_write(u);
}

// 4-byte reals pass through text with 7 significant digits, 8-byte ones with 16.
void check_all_types(const std::string& file) {
  int u = 0;
  strata_free_unit(u);
  std::string root;
  int e = 0;
  // No form is passed, so this one function serves textual and binary files alike.
  strata_open_read(u, file, {.root = &root, .ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_EQ(root, "Types");
  strata_scan_begin(u, "numbers");
  check_family<std::int32_t>(u, "i4", 1, 0);
  // Rounding to 7 digits changes a value by at most 5 parts in 10^7, and rounding to 16 digits by
  // 5 in 10^16. The tolerances lie just above that. Integers, logicals and strings must come back
  // exactly.
  check_family<float>(u, "r4", 2, 1e-6);
  check_family<double>(u, "r8", 3, 1e-15);
  check_family<std::complex<float>>(u, "c4", 4, 1e-6);
  check_family<std::complex<double>>(u, "c8", 5, 1e-15);
  // "numbers" has to be left first, because the last two families were written after its end.
  strata_scan_end(u, "numbers");
  check_family<bool>(u, "l4", 6, 0);
  check_family<std::string>(u, "ch", 7, 0);
  strata_close_read(u);
}

// Whatever does not start with an XML declaration counts as binary, an empty file included. The
// tests therefore also read the contents or compare the bytes.
bool is_binary_file(const std::string& p) { return !file_bytes(p).starts_with("<?xml"); }

TEST_F(Strata, EveryTypeBothWays) {
  // Textual first: to binary and back.
  write_all_types(path("in.xml"), false);
  // Asserted rather than expected, since every later step needs the file made here.
  ASSERT_EQ(strata({"convert", "-b", "in.xml", "mid.dat"}).status, 0);
  ASSERT_EQ(strata({"convert", "-t", "mid.dat", "back.xml"}).status, 0);
  EXPECT_TRUE(is_binary_file(path("mid.dat")));
  EXPECT_TRUE(toolkit_test::xml_well_formed(path("back.xml")));
  EXPECT_EQ(toolkit_test::xpath(path("back.xml"), "string(/Types/marker/@kind_of)"), "every type");
  EXPECT_EQ(toolkit_test::xpath(path("back.xml"), "string(/Types/comment())"),
            "values of every type, ranks 0 to 4");
  check_all_types(path("mid.dat"));
  check_all_types(path("back.xml"));
  const run_result d = strata({"dump", "mid.dat"});
  EXPECT_EQ(d.out + "\n", file_bytes(path("back.xml")));  // the file ends with an empty line
  EXPECT_EQ(d.status, 0);

  // Binary first: to text and back. Textual reals travel as 8-byte values, so after one pass
  // through text the text is a fixed point.
  write_all_types(path("orig.dat"), true);
  // With no option the form follows from the output's suffix. The step to two.txt names its mode,
  // although the suffix would give the same.
  ASSERT_EQ(strata({"convert", "orig.dat", "one.xml"}).status, 0);
  ASSERT_EQ(strata({"convert", "one.xml", "two.dat"}).status, 0);
  ASSERT_EQ(strata({"convert", "--mode=textual", "two.dat", "two.txt"}).status, 0);
  ASSERT_EQ(strata({"convert", "two.txt", "three.dat"}).status, 0);
  ASSERT_EQ(strata({"convert", "three.dat", "three.xml"}).status, 0);
  EXPECT_FALSE(is_binary_file(path("one.xml")));
  EXPECT_TRUE(is_binary_file(path("two.dat")));
  EXPECT_TRUE(toolkit_test::xml_well_formed(path("one.xml")));
  check_all_types(path("one.xml"));
  check_all_types(path("two.dat"));
  check_all_types(path("three.xml"));
  // These are the second and third texts of the chain. The first, one.xml, is left out because the
  // reals in it still come from the original binary kinds.
  EXPECT_EQ(file_bytes(path("two.txt")), file_bytes(path("three.xml")));
}

TEST_F(Strata, OutputForm) {
  write_all_types(path("in.xml"), false);
  struct row {
    std::vector<std::string> options;
    std::string out;
    bool binary;
  };
  // Without an option .xml and .txt give text, while .dat and a name with no suffix give binary.
  // Of several options the last one counts: -b and then --mode=textual writes text, and -t
  // followed by --mode=auto goes back to the suffix, so f.bin is binary.
  const std::vector<row> table = {
      {{}, "a.xml", false},
      {{}, "a.txt", false},
      {{}, "a.dat", true},
      {{}, "x", true},
      {{"--mode=auto"}, "b.xml", false},
      {{"-b"}, "c.xml", true},
      {{"--mode=binary"}, "c.txt", true},
      {{"-t"}, "d.dat", false},
      {{"-b", "--mode=textual"}, "e", false},
      {{"-t", "--mode=auto"}, "f.bin", true},
  };
  for (const row& c : table) {
    std::string input = "convert\n";
    for (const auto& o : c.options) input += o + "\n";
    input += "in.xml\n" + c.out + "\n";
    SCOPED_TRACE(input);
    // Each row writes to a name of its own, so a run that wrote nothing could not pass on an
    // earlier row's file.
    ASSERT_EQ(run(dir, input).status, 0);
    EXPECT_EQ(is_binary_file(path(c.out)), c.binary);
    check_all_types(path(c.out));
  }
}

TEST_F(Strata, SettingsGovernTheOutput) {
  write_all_types(path("in.dat"), true);
  ASSERT_EQ(strata({"--set-indent=5", "--set-maxindent=40", "convert", "in.dat", "a.xml"}).status,
            0);
  const auto l = split_lines(file_bytes(path("a.xml")));
  // With an indent of 5, "numbers" at depth one starts after 5 blanks and its children after 10,
  // both below the maximum of 40. The child is matched by its beginning, since attributes follow
  // the name.
  EXPECT_NE(std::find(l.begin(), l.end(), "     <numbers>"), l.end());
  EXPECT_NE(std::find_if(l.begin(), l.end(),
                         [](const std::string& s) { return s.starts_with("          <i4.0 "); }),
            l.end());
  check_all_types(path("a.xml"));
}

TEST_F(Strata, OutputIsNotTheInput) {
  write_all_types(path("in.xml"), false);
  const std::string before = file_bytes(path("in.xml"));
  // The two links and "./in.xml" are other names of one file, so comparing the names as text would
  // let them through.
  fs::create_hard_link(dir / "in.xml", dir / "alias.xml");
  fs::create_symlink(dir / "in.xml", dir / "link.xml");
  for (const std::string out : {"in.xml", "./in.xml", "alias.xml", "link.xml"}) {
    const run_result r = strata({"convert", "in.xml", out});
    EXPECT_TRUE(error_report(r, "Input and output are the same file")) << out << r.err;
    EXPECT_EQ(r.status, 1);
    // The refusal must come before the output is opened: opening it for writing would already have
    // emptied the input.
    EXPECT_EQ(file_bytes(path("in.xml")), before);
  }
}

TEST_F(Strata, UnifiedPseudopotentialRoundTrip) {
  upf_test::build_options o;
  o.dx = 0.05;
  // The comparisons at the end require qfunc, qfcoef, core_charge and jjj to be allocated, so the
  // optional parts that hold them are switched on.
  o.ultrasoft = true;
  o.core_correction = true;
  o.spin_orbit = true;
  o.nqf = 2;
  upf_test::write_file(path("in.xml"), upf_test::make_upf(upf_test::silicon(), o));

  ASSERT_EQ(strata({"convert", "-b", "in.xml", "mid.dat"}).status, 0);
  ASSERT_EQ(strata({"convert", "-t", "mid.dat", "back.xml"}).status, 0);
  EXPECT_TRUE(is_binary_file(path("mid.dat")));
  // cmp gives status 0 for identical files, so even blanks and digits must survive the way through
  // binary.
  EXPECT_EQ(std::system(("cmp -s '" + path("in.xml") + "' '" + path("back.xml") + "'").c_str()), 0);
  EXPECT_TRUE(toolkit_test::xml_well_formed(path("back.xml")));
  const run_result d = strata({"dump", "mid.dat"});
  EXPECT_EQ(d.out + "\n", file_bytes(path("back.xml")));  // the file ends with an empty line

  // The reader sees the same pseudopotential in both files.
  auto read = [](const std::string& file, pseudo_types::pseudo_upf& u,
                 radial_grids::radial_grid_type& g) {
    pseudo_types::nullify_pseudo_upf(u);
    // Differs from the 0 expected below, so a reader that left it untouched would fail the check.
    int status = -1;
    upf_module::read_upf(u, g, status, std::nullopt, file);
    EXPECT_EQ(status, 0) << file;
  };
  pseudo_types::pseudo_upf a, b;
  radial_grids::radial_grid_type ga, gb;
  read(path("in.xml"), a, ga);
  read(path("back.xml"), b, gb);
  EXPECT_TRUE(a.is_ultrasoft && a.core_correction && a.has_so);
  EXPECT_EQ(a.element, b.element);
  EXPECT_EQ(a.functional, b.functional);
  // Reals are compared exactly here, with no tolerance, because the two files are required to be
  // identical byte for byte.
  EXPECT_EQ(a.z_valence, b.z_valence);
  EXPECT_EQ(a.mesh_size, b.mesh_size);
  EXPECT_EQ(a.number_of_proj, b.number_of_proj);
  EXPECT_EQ(a.number_of_wfc, b.number_of_wfc);
  EXPECT_EQ(a.nqf, b.nqf);
  // The assertions leave this lambda only, so one bad array does not keep the others from being
  // compared. The sizes must agree before the elements are run through, or y could be read past
  // its end.
  auto same = [](const auto& x, const auto& y, const char* what) {
    ASSERT_TRUE(x.allocated() && y.allocated()) << what;
    ASSERT_EQ(x.size(), y.size()) << what;
    EXPECT_TRUE(std::equal(x.data(), x.data() + x.size(), y.data())) << what;
  };
  same(a.r, b.r, "r");
  same(a.rab, b.rab, "rab");
  same(a.vloc, b.vloc, "vloc");
  same(a.core_charge, b.core_charge, "core_charge");
  same(a.beta, b.beta, "beta");
  same(a.dij, b.dij, "dij");
  same(a.chi, b.chi, "chi");
  same(a.rho_atom, b.rho_atom, "rho_atom");
  same(a.qqq, b.qqq, "qqq");
  same(a.qfunc, b.qfunc, "qfunc");
  same(a.qfcoef, b.qfcoef, "qfcoef");
  same(a.jjj, b.jjj, "jjj");
}

TEST_F(Strata, LinksAreCopiedNotFollowed) {
  int u = 0;
  strata_free_unit(u);
  strata_open_write(u, path("main.xml"), {.root = "Linked"});
  strata_write_dat(u, "before", 1.5);
  // The two flags reach the file as attributes with the value "T". They describe the linked file,
  // not the one being written, which is textual.
  strata_link(u, "part", "pieces/part.dat", {.binary = true, .raw = true});
  strata_write_dat(u, "after", 7);
  strata_close_write(u);
  // The linked file does not exist: following the link would fail.
  ASSERT_FALSE(fs::exists(dir / "pieces"));

  ASSERT_EQ(strata({"convert", "main.xml", "main.dat"}).status, 0);
  ASSERT_EQ(strata({"convert", "main.dat", "back.xml"}).status, 0);
  EXPECT_EQ(file_bytes(path("back.xml")), file_bytes(path("main.xml")));
  EXPECT_EQ(toolkit_test::xpath(path("back.xml"), "string(/Linked/part/@strata_link)"),
            "pieces/part.dat");
  EXPECT_EQ(toolkit_test::xpath(path("back.xml"), "string(/Linked/part/@strata_binary)"), "T");
  EXPECT_EQ(toolkit_test::xpath(path("back.xml"), "string(/Linked/part/@strata_raw)"), "T");
  const run_result d = strata({"dump", "main.dat"});
  EXPECT_EQ(d.out + "\n", file_bytes(path("main.xml")));  // the file ends with an empty line
  EXPECT_EQ(d.status, 0);
  // The converter and the dump must not have created the linked file or its directory either.
  EXPECT_FALSE(fs::exists(dir / "pieces"));
}

}  // namespace
