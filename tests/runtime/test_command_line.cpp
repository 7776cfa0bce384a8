/*
 * Checks how the command line text becomes the run's settings: option values go to the variables
 * of command_line_options, and the remaining words are gathered in other_arguments. Those
 * variables are global and keep their values from one parse to the next, so the fixture resets
 * them before a test, and some tests rely on values carried over between calls. The parse is
 * collective: the root reads the text and the other processes receive its values, so expectations
 * on values hold on every process, while notices are expected on the root only. The word helpers,
 * the integer reader and the plugin switches are checked on their own at the end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_units.hpp"
#include "runtime/command_line_options.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/plugin_arguments.hpp"

using namespace sorvane;
namespace opt = sorvane::command_line_options;

namespace {

// Precondition: s is no longer than n. The subtraction is unsigned, so a longer s would wrap round
// to a huge count.
std::string padded(const std::string& s, std::size_t n) {
  return s + std::string(n - s.size(), ' ');
}

class CommandLine : public testing::Test {
 protected:
  // Also called by hand inside tests that run several cases. Clearing cmd_preset matters most:
  // left true by an earlier test, it would make get_command_line skip the parse.
  void SetUp() override {
    opt::cmd_input_file.assign(opt::input_file_length, ' ');
    opt::cmd_nimage = opt::cmd_npool = opt::cmd_ntg = opt::cmd_nbgrp = 1;
    opt::cmd_ndiag = 0;
    opt::cmd_nargs = 0;
    opt::cmd_preset = false;
  }
  // Parses `text` with unit 6 on a file of this process; returns what was written there.
  static std::string parse_capturing(const std::string& text) {
    // The rank in the name keeps processes that share a working directory from writing over each
    // other's file.
    const std::string file = "notice_" + std::to_string(mp_world::world_rank) + ".txt";
    file_units::open_spec spec;
    spec.file = file;
    // Replacing the file drops the text of an earlier call, which would otherwise be taken for
    // this one's.
    spec.status = "replace";
    EXPECT_EQ(file_units::open(6, spec), 0);
    opt::get_command_line(text);
    // Close before reading, so that the text has reached the file, then give unit 6 back to
    // standard output for whatever is written next.
    file_units::close(6);
    file_units::reconnect_standard(6);
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string notice(const std::string& text) {
    return "     Message from routine get_command_line:\n     " + text + "\n";
  }
};

}  // namespace

TEST_F(CommandLine, OptionsAndTheirValues) {
  opt::get_command_line("-nk 4 -nd 9");
  EXPECT_EQ(opt::cmd_npool, 4);
  EXPECT_EQ(opt::cmd_ndiag, 9);
  EXPECT_EQ(opt::cmd_nimage, 1);
  EXPECT_EQ(opt::cmd_ntg, 1);
  EXPECT_EQ(opt::cmd_nbgrp, 1);
  EXPECT_EQ(opt::cmd_input_file, std::string(256, ' '));
  EXPECT_EQ(opt::other_arguments, std::string(512, ' '));
  // Counts words, options and values alike: two options with their values make 4.
  EXPECT_EQ(opt::cmd_nargs, 4);

  // "2,3" reads as 2, then the last -nk sets 3. The plain words x and y are each stored with a
  // blank in front.
  opt::get_command_line("x -ni 2 y -nk 2,3 -nk 3");  // a later value wins
  EXPECT_EQ(opt::cmd_nargs, 8);
  EXPECT_EQ(opt::cmd_nimage, 2);
  EXPECT_EQ(opt::cmd_npool, 3);
  EXPECT_EQ(opt::other_arguments, padded(" x y", 512));

  // Options are exact, case included: these are plain arguments.
  opt::get_command_line("-NK 4 --nk 5 -nk= 6");
  // Still 3 from the call before: a parse changes only the settings whose options it meets,
  // whereas other_arguments starts afresh.
  EXPECT_EQ(opt::cmd_npool, 3);
  EXPECT_EQ(opt::other_arguments, padded(" -NK 4 --nk 5 -nk= 6", 512));

  // The value of an option is taken even when it looks like an option.
  opt::get_command_line("-i -nk");
  EXPECT_EQ(opt::cmd_input_file, padded("-nk", 256));
  EXPECT_EQ(opt::cmd_npool, 3);
}

TEST_F(CommandLine, EveryFormOfEveryOption) {
  const struct {
    std::vector<const char*> forms;
    int* target;
  } counts[] = {{{"-ni", "-nimage", "-nimages", "-npot"}, &opt::cmd_nimage},
                {{"-nk", "-npool", "-npools"}, &opt::cmd_npool},
                {{"-nb", "-nband", "-nband_group", "-nbgrp"}, &opt::cmd_nbgrp},
                {{"-nt", "-ntg", "-ntask_groups"}, &opt::cmd_ntg},
                {{"-nd", "-ndiag", "-northo", "-nproc_diag", "-nproc_ortho"}, &opt::cmd_ndiag}};
  // A new value for each form, so a form that is not recognised cannot pass on what the previous
  // one stored. The four -ni forms take 11 to 14, the three -nk forms 15 to 17, and so on up to
  // 29, which gives the final values checked below.
  int value = 10;
  for (const auto& c : counts)
    for (const char* form : c.forms) {
      ++value;
      opt::get_command_line(std::string(form) + " " + std::to_string(value));
      EXPECT_EQ(*c.target, value) << form;
      EXPECT_EQ(opt::other_arguments, std::string(512, ' ')) << form;
    }
  for (const char* form : {"-i", "-in", "-inp", "-input"}) {
    const std::string name = std::string("file") + form + ".in";
    opt::get_command_line(std::string(form) + " " + name);
    EXPECT_EQ(opt::cmd_input_file, padded(name, 256)) << form;
  }
  // Each option left what the others set alone.
  EXPECT_EQ(opt::cmd_nimage, 14);
  EXPECT_EQ(opt::cmd_npool, 17);
  EXPECT_EQ(opt::cmd_nbgrp, 21);
  EXPECT_EQ(opt::cmd_ntg, 24);
  EXPECT_EQ(opt::cmd_ndiag, 29);
}

TEST_F(CommandLine, DanglingOrUnreadableValuesGiveANoticeOnTheRootOnly) {
  const bool root = io_roles.run_io;
  // The number in a notice is the position of the value, counted from 1: in "a -nk 1.5 b" it is 3.
  // For an option that ends the line it is one past the last word. A rejected value is used up all
  // the same: it leaves the setting at its default and does not appear among the other arguments.
  const struct {
    const char* args;
    const char* notice;  // empty: none
    int npool;
    const char* other;
  } cases[] = {
      {"-nk", "unexpected argument # 2     :", 1, ""},
      {"-i", "unexpected argument # 2     :-i", 1, ""},
      {"-nk four -nd 4", "unexpected argument # 2     :four", 1, ""},
      {"a -nk 1.5 b", "unexpected argument # 3     :1.5", 1, " a b"},
      {"-nk +-2", "unexpected argument # 2     :+-2", 1, ""},
      {"-nk 99999999999", "unexpected argument # 2     :99999999999", 1, ""},
      {"-nk 3*2", "unexpected argument # 2     :3*2", 1, ""},
      {"-nk -3", "", -3, ""},  // counts are checked by the layout, not here
      {"-nk +7/", "", 7, ""},
  };
  for (const auto& c : cases) {
    SetUp();
    const std::string out = parse_capturing(c.args);
    // An empty notice text is recognised by its first character, the terminating zero; then the
    // file must be empty on the root too.
    EXPECT_EQ(out, root && *c.notice ? notice(c.notice) : "") << c.args;
    EXPECT_EQ(opt::cmd_npool, c.npool) << c.args;
    EXPECT_EQ(opt::other_arguments, padded(c.other, 512)) << c.args;
  }
  // The walk went on after the bad value.
  SetUp();
  parse_capturing("-nk four -nd 4");
  EXPECT_EQ(opt::cmd_ndiag, 4);
  EXPECT_EQ(opt::cmd_input_file, std::string(256, ' '));
  // A dangling last "-i" blanks the name an earlier one gave: input comes from standard input.
  SetUp();
  const std::string out = parse_capturing("-i in.txt -i");
  EXPECT_EQ(out, root ? notice("unexpected argument # 4     :-i") : "");
  EXPECT_EQ(opt::cmd_input_file, std::string(256, ' '));
}

TEST_F(CommandLine, EveryProcessEndsWithTheRootsValues) {
  // Only the root reads the arguments: a text given elsewhere is not looked at.
  const std::string mine = io_roles.run_io ? "-nk 2 -nt 3 -i in.txt word" : "-nk 9 other";
  // With more than one process the texts differ, so a process that parsed its own would end with 9
  // pools and "other".
  opt::get_command_line(mine);
  EXPECT_EQ(opt::cmd_npool, 2);
  EXPECT_EQ(opt::cmd_ntg, 3);
  EXPECT_EQ(opt::cmd_input_file, padded("in.txt", 256));
  EXPECT_EQ(opt::other_arguments, padded(" word", 512));
}

TEST_F(CommandLine, LongTextsAreCutWhereTheyMustBeAndKeptWhereTheyMust) {
  std::string args, joined;
  // With its blank a word takes 12 characters, 720 in all. The cut at 512 keeps 42 whole words
  // (504 characters) and the first 8 characters of the next, blank included.
  for (int i = 0; i < 60; ++i) {
    const std::string w = "w" + std::to_string(1000000000 + i);  // 11 characters
    args += w + " ";
    joined += " " + w;
  }
  opt::get_command_line(args);
  EXPECT_EQ(opt::other_arguments, joined.substr(0, 512));
  // An input file name is never cut.
  const std::string path = std::string(300, 'p') + ".in";
  // 303 characters, beyond the 256 that shorter names are padded to: the string grows instead of
  // losing its end.
  opt::get_command_line("-i " + path);
  EXPECT_EQ(opt::cmd_input_file, path);
}

TEST_F(CommandLine, PresetValuesSkipTheParse) {
  opt::get_command_line("-nk 4 word");
  // From here on the preset values stand: neither the 4 pools parsed before nor the 8 given after
  // survive, and "word" is gone from other_arguments.
  opt::set_command_line({.npool = 2, .ndiag = 1});
  opt::get_command_line("-nk 8 -nb 2 other");
  EXPECT_EQ(opt::cmd_npool, 2);
  EXPECT_EQ(opt::cmd_ndiag, 1);
  EXPECT_EQ(opt::cmd_nbgrp, 1);
  EXPECT_EQ(opt::other_arguments, std::string(512, ' '));
}

TEST(CommandLineWords, CountingAndTakingWords) {
  EXPECT_EQ(opt::my_iargc(""), 0);
  EXPECT_EQ(opt::my_iargc("   "), 0);
  EXPECT_EQ(opt::my_iargc("  a  bb c"), 3);
  EXPECT_EQ(opt::my_iargc("a\tb"), 1);  // only the space separates
  // The arguments are the text, the word's position from 1 and the length of the result, which is
  // padded with blanks or cut to fit. A position of 0 or past the last word gives blanks only.
  EXPECT_EQ(opt::my_getarg("  a  bb c", 2, 4), "bb  ");
  EXPECT_EQ(opt::my_getarg("  a  bb c", 3, 1), "c");
  EXPECT_EQ(opt::my_getarg("abc", 1, 2), "ab");
  EXPECT_EQ(opt::my_getarg("a b", 0, 3), "   ");
  EXPECT_EQ(opt::my_getarg("a b", 3, 3), "   ");
}

TEST(CommandLineWords, FreeFormIntegers) {
  // A blank, comma or slash ends the number and what follows is ignored; any other character
  // joined to it spoils the whole, as in "4x". The largest int is accepted and one more gives no
  // value, with no wrapping.
  const struct {
    const char* text;
    std::optional<int> value;
  } cases[] = {{"4", 4},   {"   12  ", 12},    {"-7", -7},    {"+7", 7},
               {"2,3", 2}, {"5/", 5},          {"6 junk", 6}, {"2147483647", 2147483647},
               {"", {}},   {"   ", {}},        {"four", {}},  {"1.5", {}},
               {"4x", {}}, {"+-2", {}},        {"--2", {}},   {"- 2", {}},
               {",3", {}}, {"2147483648", {}}, {"3*2", {}},   {"1e2", {}}};
  for (const auto& c : cases) EXPECT_EQ(opt::read_free_integer(c.text), c.value) << c.text;
}

TEST(PluginArguments, SwitchesAfterOneOrTwoDashesInAnyCase) {
  // A switch needs one or two dashes and the exact name: three dashes, none, or a longer name such
  // as "-plumed2" do not count, but trailing blanks are ignored.
  const struct {
    std::vector<std::string> args;
    bool plumed, casino, environ_;
  } cases[] = {
      {{"prog"}, false, false, false},
      {{"-plumed"}, false, false, false},  // the program name is not looked at
      {{"prog", "-plumed"}, true, false, false},
      {{"prog", "--PluMed", "-TARVEL2CASINO"}, true, true, false},
      {{"prog", "--Environ"}, false, false, true},
      {{"prog", "-environment", "---environ", "environ", "-plumed2"}, false, false, false},
      {{"prog", "-i", "x", "--environ  "}, false, false, true},
  };
  for (const auto& c : cases) {
    plumed_requested = casino_export_requested = environ_requested = true;  // all reset
    plugin_arguments(c.args);
    EXPECT_EQ(plumed_requested, c.plumed) << c.args.size();
    EXPECT_EQ(casino_export_requested, c.casino) << c.args.size();
    EXPECT_EQ(environ_requested, c.environ_) << c.args.size();
  }
}

TEST(PluginArguments, BroadcastFromTheRoot) {
  const bool root = io_roles.run_io;
  // The other processes start with the opposite of the root's values, so the result can only have
  // come from the root. One flag is false there, to show that false is sent as well as true.
  plumed_requested = root;
  casino_export_requested = !root;
  environ_requested = root;
  plugin_arguments_bcast(0, mp_world::run_comm);
  EXPECT_TRUE(plumed_requested);
  EXPECT_FALSE(casino_export_requested);
  EXPECT_TRUE(environ_requested);
}
