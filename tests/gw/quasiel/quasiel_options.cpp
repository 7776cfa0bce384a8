// The options of quasiel: the group read from text, the values derived on the root and the
// lines printed, one row per case; the checks made before any stage; the broadcast; the rows of
// a block transform clamped to the basis. On 1 and 2 processes.
#include "gw/quasiel/quasiel_options.hpp"

#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gw/quasiel/work_distribution.hpp"
#include "platform/namelist.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;

namespace {

// The check of a row sees one read through these three members. The output directory is not among
// them: it goes into the global io_files::tmp_dir, which a check reads directly.
struct read_result {
  input_options o;
  std::string printed;
  int iostat = 0;
};

// The body of a group: read, then completed as on the root.
read_result read_group(const std::string& body) {
  read_result r;
  // The group is bound to the fields of r.o, so reading the text fills the options in place, and
  // completion then works on the same object.
  const namelist::group g = quasiel_group(r.o);
  // An empty body still makes a well-formed group, which leaves the defaults as they are. The
  // status is only stored, and completion runs after a failed read too, so the caller has to look
  // at iostat.
  r.iostat = namelist::read_string("&inputquasiel\n" + body + "\n/\n", g).iostat;
  // The capture starts after the read, so printed holds only the lines of the completion.
  capture_unit6 out;
  complete_quasiel_options(r.o);
  r.printed = out.text();
  return r;
}

std::string trimmed(const std::string& s) { return std::string(trim_trailing(s)); }

// The printed line that starts with label (after the leading blank), or "".
std::string line_of(const std::string& text, const std::string& label) {
  // Searching with the newline in front ties the label to the start of a line; the same words
  // further along a line do not match.
  std::size_t at = text.find("\n " + label);
  // With position 0, rfind can match only at the very start, which covers a label on the first
  // line, where no newline precedes it.
  if (text.rfind(" " + label, 0) == 0)
    at = 0;
  else if (at == std::string::npos)
    return "";
  else
    ++at;
  // The leading blank stays in the result. For a last line without a newline the count is huge,
  // and substr cuts it at the end of the text.
  return text.substr(at, text.find('\n', at) - at);
}

struct option_case {
  const char* name;
  std::string body;
  std::function<void(const read_result&)> check;
};

TEST(quasiel_options, table_of_reads) {
  const std::vector<option_case> cases = {
      {"empty group: defaults", "",
       [](const read_result& r) {
         EXPECT_EQ(r.o.prefix, "prefix");
         EXPECT_EQ(r.o.outdir, "./");
         EXPECT_EQ(trimmed(io_files::tmp_dir), "./");
         EXPECT_EQ(r.o.n, 0);
         EXPECT_EQ(r.o.num_rows, 50);
         EXPECT_EQ(r.o.starting_point, 1);
         EXPECT_EQ(r.o.ending_point, 7);
         EXPECT_EQ(r.o.grid_time, 3);
         EXPECT_EQ(r.o.grid_freq, 3);
         EXPECT_EQ(r.o.grid_fit, 1);
         EXPECT_DOUBLE_EQ(r.o.fit_thres, 1.0e-5);
         EXPECT_DOUBLE_EQ(r.o.real_energy_min, -1.0);
         EXPECT_EQ(r.o.nspin, 1);
         EXPECT_TRUE(r.o.lconduction && r.o.l_self_lanczos && r.o.l_self_time);
         EXPECT_NE(r.printed.find(" Use truncated Coulomb interaction\n"), std::string::npos);
         EXPECT_EQ(line_of(r.printed, "Treatment of W divergence:"),
                   " Treatment of W divergence:           0");
         EXPECT_EQ(r.o.w_divergence, 0);
         EXPECT_FALSE(r.o.l_head_epsilon);
         EXPECT_FALSE(r.o.l_wing_epsilon);
         EXPECT_FALSE(r.o.l_yet_pola);
         // tau = (2 / omega) n = inf * 0 (the checks then stop such a run).
         EXPECT_TRUE(std::isnan(r.o.tau));
       }},
      {"tau from n and omega", "ggwin%tau=0.0, ggwin%n=20, ggwin%omega=20.0",
       [](const read_result& r) {
         // tau was given as 0, so it is derived: (2 / 20) * 20 = 2. The next row has the same n
         // and omega with tau 1.5 and keeps its 1.5, so only a zero tau is replaced.
         EXPECT_DOUBLE_EQ(r.o.tau, 2.0);
         EXPECT_NE(line_of(r.printed, "Maximum imaginary time:").find("2.0000000"),
                   std::string::npos);
       }},
      {"a given tau is kept", "ggwin%tau=1.5, ggwin%n=20, ggwin%omega=20.0",
       [](const read_result& r) { EXPECT_DOUBLE_EQ(r.o.tau, 1.5); }},
      {"extended interaction", "ggwin%l_truncated_coulomb=.false., ggwin%w_divergence=2",
       [](const read_result& r) {
         // The line shows the 2 that was given, although the option ends as 3 below. The printed
         // value is the one from before the replacement.
         EXPECT_EQ(line_of(r.printed, "Treatment of W divergence:"),
                   " Treatment of W divergence:           2");
         EXPECT_NE(r.printed.find(" Use truncated Extended interaction\n"), std::string::npos);
         EXPECT_EQ(r.o.w_divergence, 3);
         EXPECT_TRUE(r.o.l_head_epsilon);
       }},
      {"outdir gets its slash", "ggwin%outdir='/scratch/run', ggwin%prefix='si'",
       [](const read_result&) {
         EXPECT_EQ(trimmed(io_files::tmp_dir), "/scratch/run/");
         // The number in the name is the argument plus one, in five digits: 41 gives 00042. The
         // directory and prefix are those of this row's read, so the name has to be asked for
         // inside its check.
         EXPECT_EQ(process_output_name(41), "/scratch/run/si-out_00042");
         EXPECT_EQ(process_output_name(0), "/scratch/run/si-out_00001");
       }},
      {"scissor as a list", "ggwin%l_scissor=.true., ggwin%scissor=0.5, 1.5",
       [](const read_result& r) {
         // A list assigned to the bare array name fills it from element 1 on, 0.5 and then 1.5.
         EXPECT_DOUBLE_EQ(r.o.scissor(1), 0.5);
         EXPECT_DOUBLE_EQ(r.o.scissor(2), 1.5);
         EXPECT_NE(line_of(r.printed, "USE SCISSOR:").find("1.5000"), std::string::npos);
       }},
      {"scissor by index", "ggwin%scissor(2)=2.5",
       [](const read_result& r) {
         // A subscript sets that element alone, so the first keeps its default.
         EXPECT_DOUBLE_EQ(r.o.scissor(1), 0.0);
         EXPECT_DOUBLE_EQ(r.o.scissor(2), 2.5);
       }},
      {"the record in declared order", "ggwin = 7, 1.5, .true., 9",
       [](const read_result& r) {
         // Values without names go to the members in the order the group declares them. Moving one
         // of these four would send the values of such an input to other options.
         EXPECT_EQ(r.o.n, 7);
         EXPECT_DOUBLE_EQ(r.o.tau, 1.5);
         EXPECT_TRUE(r.o.whole_s);
         EXPECT_EQ(r.o.max_i, 9);
       }},
      {"off-diagonal range from the states", "ggwin%whole_s=.true., ggwin%i_min=3, ggwin%i_max=8",
       [](const read_result& r) {
         // Neither bound was given: with whole_s on, they are taken from i_min and i_max.
         EXPECT_EQ(r.o.i_min_whole, 3);
         EXPECT_EQ(r.o.i_max_whole, 8);
         EXPECT_NE(line_of(r.printed, "Calculate off-diagonal elements in range:").find("8"),
                   std::string::npos);
       }},
      {"restart after the dressed polarization", "ggwin%starting_point=6, ggwin%l_yet_pola=.true.",
       [](const read_result& r) {
         EXPECT_NE(r.printed.find(" Dressed polarization already calculated\n"), std::string::npos);
         EXPECT_TRUE(r.o.l_yet_pola);
       }},
      {"analytic convolution forces the fit grid",
       "ggwin%l_self_time=.false., ggwin%n=12, ggwin%omega=30.0, ggwin%grid_fit=2",
       [](const read_result& r) {
         // The grid_fit=2 of the input is overridden, and the fit grid takes over n and omega of
         // the frequency grid, 12 and 30.
         EXPECT_EQ(r.o.grid_fit, 1);
         EXPECT_EQ(r.o.n_grid_fit, 12);
         EXPECT_DOUBLE_EQ(r.o.omega_fit, 30.0);
       }},
      {"real axis lines for any count but 0", "ggwin%n_real_axis=-4",
       [](const read_result& r) {
         // The lines depend on the count being nonzero, not on its being positive.
         EXPECT_NE(r.printed.find("REAL frequency range:"), std::string::npos);
       }},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.name);
    const read_result r = read_group(c.body);
    // A failed read ends the whole test here, because the checks would otherwise look at options
    // that were only partly filled.
    ASSERT_EQ(r.iostat, 0);
    c.check(r);
  }
}

TEST(quasiel_options, bad_values_stop_with_the_option_named) {
  // The bad rows append to this text, and a later assignment to a name replaces the earlier one,
  // so a row differs from an accepted input only in what it adds. Here tau becomes (2 / 20) * 4 =
  // 0.4.
  const std::string good =
      "ggwin%n=4, ggwin%omega=20.0, ggwin%n_fit=10, ggwin%n_grid_fit=5, ggwin%prefix='si'";
  // An empty message means that nothing stopped. Without this baseline, a row below could stop for
  // a reason of its own in the shared text.
  EXPECT_EQ(stop_or_none([&] { check_quasiel_options(read_group(good).o); }).message, "");
  struct bad {
    std::string extra;
    std::string word;
  };
  // Both upper limits are inclusive, and the rows use the first value beyond them. The negative
  // n_grid_fit appears twice, to show that it is refused for the default grid_fit of 1 as well as
  // for 2.
  const std::vector<bad> cases = {
      {"ggwin%omega=0.0", "omega must not be 0 with tau 0"},
      {"ggwin%n=-1", "n must not be negative"},
      {"ggwin%n_grid_fit=-1", "n_grid_fit must not be negative"},
      {"ggwin%grid_fit=2, ggwin%n_grid_fit=-1", "n_grid_fit must not be negative"},
      {"ggwin%n=100000", "n must be at most 99999"},
      {"ggwin%max_i=10000", "max_i must be at most 9999"},
      {"ggwin%prefix='../up'", "prefix"},
      {"ggwin%prefix='a/b'", "prefix"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.extra);
    const fatal_stop_info stop =
        stop_of([&] { check_quasiel_options(read_group(good + ", " + c.extra).o); });
    EXPECT_EQ(stop.code, 1);
    EXPECT_NE(stop.message.find(c.word), std::string::npos) << stop.message;
  }
  // An empty group: tau = 2 n / omega = 0/0.
  EXPECT_NE(stop_of([&] { check_quasiel_options(read_group("").o); }).message.find("omega"),
            std::string::npos);
  // Values that make no sense for the stages but leave the grids whole reach them as they are:
  // a negative omega, a zero omega with a given tau (a non-finite one too), no intervals, a fit
  // grid of one point.
  for (const char* extra : {"ggwin%omega=-2.0", "ggwin%omega=0.0, ggwin%tau=3.0",
                            "ggwin%omega=0.0, ggwin%tau=NaN", "ggwin%omega=0.0, ggwin%tau=Infinity",
                            "ggwin%n=0", "ggwin%n_grid_fit=0", "ggwin%max_i=0"}) {
    SCOPED_TRACE(extra);
    EXPECT_EQ(
        stop_or_none([&] { check_quasiel_options(read_group(good + ", " + extra).o); }).message,
        "");
  }
  // The sign of omega carries over: (2 / -2) * 4 = -4.
  EXPECT_EQ(read_group("ggwin%n=4, ggwin%omega=-2.0").o.tau, -4.0);
  // NaN does not compare equal to 0, so it counts as given. Had it been replaced, (2 / 0) * 4
  // would be infinite and isnan would fail.
  EXPECT_TRUE(std::isnan(read_group("ggwin%n=4, ggwin%omega=0.0, ggwin%tau=NaN").o.tau));
  // n_fit serves only the fit of stage 7, which checks it there.
  EXPECT_EQ(
      stop_or_none([&] { check_quasiel_options(read_group(good + ", ggwin%n_fit=0").o); }).message,
      "");
  // The uniform fit grid needs points; the Gauss-Legendre one is sized elsewhere.
  EXPECT_EQ(stop_or_none([&] {
              check_quasiel_options(read_group(good + ", ggwin%grid_fit=2, ggwin%n_grid_fit=0").o);
            }).message,
            "");
  // An unknown key is a read error.
  EXPECT_NE(read_group("ggwin%nope=1").iostat, 0);
}

TEST(quasiel_options, broadcast_gives_every_process_the_root_values) {
  input_options o;
  // The other processes keep their defaults, so the values expected below can reach them only
  // through the broadcast.
  if (world_rank() == 0) {
    o.n = 13;
    o.omega = 7.5;
    o.prefix = "abc";
    o.scissor(2) = 0.25;
    o.l_verbose = true;
    o.n_real_axis = 3;
    o.outdir = "/only/root";
    // The directory is a global and no member of o, yet it has to travel with the options. It is
    // padded to a fixed length, hence the trimming before the comparison.
    io_files::tmp_dir = fixed_text("/root/dir/", io_files::name_length);
  }
  broadcast_quasiel_options(o, 0, MPI_COMM_WORLD);
  EXPECT_EQ(o.n, 13);
  EXPECT_DOUBLE_EQ(o.omega, 7.5);
  EXPECT_EQ(o.prefix, "abc");
  EXPECT_DOUBLE_EQ(o.scissor(2), 0.25);
  EXPECT_TRUE(o.l_verbose);
  EXPECT_EQ(o.n_real_axis, 3);
  EXPECT_EQ(trimmed(io_files::tmp_dir), "/root/dir/");
  // outdir is not sent: nothing reads it after the read.
  if (world_rank() != 0) {
    EXPECT_EQ(o.outdir, "./");
  }
}

}  // namespace
