// Scratch files: names per process, direct-access records, the probe and the stale-file removal.
// Runs under mpiexec; every process of the run shares one working directory.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

int me() { return mp_world::world_rank; }
// Spans the whole run, so each process has to reach the same barriers in the same order or the run
// hangs.
void barrier() { mp::mp_barrier(mp_world::run_comm); }

// One image of the whole run; the scratch names as a program of prefix "tarvel" sets them.
class IoFiles : public testing::Test {
 protected:
  // The image must be set up before its rank is used for the suffix. The barrier holds the other
  // processes back until process 0 has made the directory they open files in.
  void SetUp() override {
    mp_images::mp_init_image(mp_world::run_comm);
    io_files::prefix = fixed_text("tarvel", 256);
    io_files::tmp_dir = trimcheck("./tmp");
    // Suffixes count from 1, so the first process of the image gets "1".
    io_files::proc_suffix = int_to_char(mp_images::image_rank + 1);
    if (me() == 0) fs::create_directories("tmp");
    barrier();
  }
  // Units are closed and the processes meet before process 0 removes the directory, since another
  // process might still be using its files. The names are global and are set back for other tests;
  // the last barrier keeps everyone here until the removal is done.
  void TearDown() override {
    for (int u = 1; u <= 99; ++u) file_units::close(u);
    barrier();
    if (me() == 0) fs::remove_all("tmp");
    io_files::prefix = fixed_text("os", 256);
    io_files::tmp_dir = fixed_text("./", 256);
    io_files::proc_suffix = "000000";
    barrier();
  }
};

// Binary mode keeps the bytes as they are on disk, which the record comparison relies on.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(IoFiles, NamesCarryTheProcessorSuffixAsTheRuleSays) {
  const std::string n = std::to_string(me() + 1);
  bool exists = true;
  // Direct-access names carry the suffix on every process, sequential ones on all but the first.
  // With two processes the files are tarvel.wfc1 and tarvel.wfc2, but tarvel.mix and tarvel.mix2.
  io_files::diropn(11, "wfc", 4, exists);
  EXPECT_FALSE(exists);
  EXPECT_EQ(file_units::inquire(11).name, "./tmp/tarvel.wfc" + n);
  io_files::seqopn(12, "mix", "unformatted", exists);
  EXPECT_FALSE(exists);
  EXPECT_EQ(file_units::inquire(12).name, me() == 0 ? "./tmp/tarvel.mix" : "./tmp/tarvel.mix" + n);
  EXPECT_EQ(file_units::inquire(12).form, "UNFORMATTED");
  EXPECT_EQ(file_units::inquire(12).access, "SEQUENTIAL");
  // An explicit directory replaces tmp_dir and is joined without a separator.
  io_files::seqopn(13, "dat", "formatted", exists, "./tmp/sub_ ");
  EXPECT_EQ(file_units::inquire(13).name,
            me() == 0 ? "./tmp/sub_tarvel.dat" : "./tmp/sub_tarvel.dat" + n);
  EXPECT_EQ(file_units::inquire(13).form, "FORMATTED");
  barrier();
  // No two processes share a file.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator("tmp")) names.insert(e.path().filename().string());
  // Each process has opened three files, so a name used twice would make the count fall short. The
  // barrier before the listing makes sure that all of them exist.
  EXPECT_EQ(names.size(), 3u * mp_world::nproc);
  barrier();
  // A connected unit cannot be opened again, so unit 11 has to be released before the probe.
  file_units::close(11);
  file_units::close(12);
  io_files::diropn(11, "wfc", -1, exists);  // the file is there now; nothing is connected
  EXPECT_TRUE(exists);
  EXPECT_FALSE(file_units::is_connected(11));
}

TEST_F(IoFiles, FirstProcessSuffixWrittenWithZeros) {
  // Any spelling of 1 marks the first process of an image for the sequential files.
  const struct {
    const char* suffix;
    const char* seq;
  } cases[] = {{"1     ", "./tmp/tarvel.log"},   {"000001", "./tmp/tarvel.log"},
               {"01", "./tmp/tarvel.log"},       {"000000", "./tmp/tarvel.log000000"},
               {"10    ", "./tmp/tarvel.log10"}, {"0010  ", "./tmp/tarvel.log0010"}};
  for (const auto& c : cases) {
    // The suffix is compared as a number but appended as text: "01" counts as 1 and disappears,
    // while "0010" is kept with its zeros and loses only the trailing blanks.
    io_files::proc_suffix = c.suffix;
    bool exists = false;
    io_files::seqopn(20, "log", "formatted", exists);
    EXPECT_EQ(file_units::inquire(20).name, c.seq) << c.suffix;
    file_units::close(20, "delete");
    // A record length of -1 connects nothing, so unit 20 is free again for the next case.
    io_files::diropn(20, "log", -1, exists);
  }
  io_files::proc_suffix = "000000";  // before start-up: both opens append it
  bool exists = false;
  io_files::diropn(21, "wfc", 1, exists);
  EXPECT_EQ(file_units::inquire(21).name, "./tmp/tarvel.wfc000000");
  file_units::close(21, "delete");
}

TEST_F(IoFiles, DavcioWritesAndReadsRecordsAtTheirOffsets) {
  constexpr int n = 5;  // complex values per record: 2n words
  // Lengths count 8-byte words and a complex value takes two, so a record here is 10 words or 80
  // bytes.
  const int recl = 2 * n;
  bool exists = false;
  io_files::diropn(30, "wfc", recl, exists);
  farray<std::complex<double>, 1> a(n), b(n);
  for (int rec = 1; rec <= 3; ++rec) {
    // Rank, record and index all enter the value, so data from a wrong place shows up: on rank 0,
    // element 3 of record 2 is (23, -1.5).
    for (int i = 1; i <= n; ++i) a(i) = {100.0 * me() + 10 * rec + i, -i * 0.5};
    // A positive last argument writes and a negative one reads.
    io_files::davcio(a, 2 * n, 30, rec, +1);
  }
  for (int i = 1; i <= n; ++i) a(i) = {-1.0 * i, 2.0 * me()};
  io_files::davcio(a, 2 * n, 30, 2, 1);  // rewritten in place
  // The file is read below through a separate stream, which sees only what has left the unit's
  // buffer.
  file_units::flush(30);

  // The file holds the records back to back, 8 * recl bytes each, no header and no markers.
  const std::string raw = slurp(file_units::inquire(30).name);
  // Three records of 80 bytes give 240, so rewriting record 2 must not have added a fourth.
  ASSERT_EQ(raw.size(), 3u * 8 * recl);
  for (int rec = 1; rec <= 3; ++rec) {
    std::vector<std::complex<double>> expect(n);
    for (int i = 1; i <= n; ++i)
      expect[i - 1] = rec == 2 ? std::complex<double>(-1.0 * i, 2.0 * me())
                               : std::complex<double>(100.0 * me() + 10 * rec + i, -i * 0.5);
    // Record numbers start at 1, so record 3 begins at byte 2 * 80 = 160.
    EXPECT_EQ(std::memcmp(raw.data() + (rec - 1) * 8 * recl, expect.data(), 8 * recl), 0) << rec;
    io_files::davcio(b, 2 * n, 30, rec, -1);
    for (int i = 1; i <= n; ++i) EXPECT_EQ(b(i), expect[i - 1]) << rec << " " << i;
  }
  // Part of a record: the first words only.
  std::vector<double> head(3, 0.0);
  // Three words are the first complex value and the real part of the second: 31, -0.5 and 32 on
  // rank 0.
  io_files::davcio(head, 3, 30, 3, -1);
  EXPECT_EQ(head[0], 100.0 * me() + 31);
  EXPECT_EQ(head[1], -0.5);
  EXPECT_EQ(head[2], 100.0 * me() + 32);
  EXPECT_GE(clocks::calls_done(1), 1);  // timed under "davcio"
  EXPECT_EQ(clocks::timer_name(1).substr(0, 6), "davcio");
}

TEST_F(IoFiles, DavcioFailures) {
  bool exists = false;
  // Records of two words, with a buffer of four: a request for 3 words fits the buffer but not the
  // record, and one for 5 already fails the buffer check.
  io_files::diropn(31, "wfc", 2, exists);
  std::vector<double> buf(4, 1.0);
  const std::string name = "./tmp/tarvel.wfc" + std::to_string(me() + 1);
  // A null message marks the cases that fail in the transfer itself, where the text names the
  // file. Argument errors have the fixed codes 1 to 3; an unopened unit and a failed transfer give
  // the unit number. The unit must be open even when io is 0.
  const struct {
    int nword, unit, nrec, io;
    const char* message;
    int code;
  } cases[] = {
      {2, 0, 1, 1, "wrong unit", 1},
      {2, 31, 0, 1, "wrong record number", 2},
      {0, 31, 1, 1, "wrong record length", 3},
      {5, 31, 1, 1, "buffer shorter than the record length", 3},
      {2, 32, 1, 1, "unit is not opened", 32},
      {2, 32, 1, 0, "unit is not opened", 32},
      {3, 31, 1, 1, nullptr, 31},   // longer than the record
      {2, 31, 7, -1, nullptr, 31},  // never written
  };
  for (const auto& c : cases) {
    fatal_stop_info f = stop_of([&] { io_files::davcio(buf, c.nword, c.unit, c.nrec, c.io); });
    EXPECT_EQ(f.routine, "davcio");
    if (c.message) {
      EXPECT_EQ(f.message, c.message);
    } else {
      EXPECT_EQ(f.message, std::string(c.io > 0 ? "error while writing from file \""
                                                : "error while reading from file \"") +
                               name + "\"");
    }
    EXPECT_EQ(f.code, c.code) << f.message;
  }
  // io 0 says so and moves nothing.
  capture_unit6 out;
  io_files::davcio(buf, 2, 31, 1, 0);
  EXPECT_EQ(out.text(),
            me() == 0 ? "     Message from routine davcio:\n     nothing to do?\n" : "");
  // The size also shows that none of the refused writes above left any bytes behind.
  EXPECT_EQ(fs::file_size(name), 0u);
}

TEST_F(IoFiles, OpenFailures) {
  bool exists = false;
  // Keeps unit 40 connected for the cases that expect a refusal. Unit 41 stays free because each
  // open on it fails.
  io_files::seqopn(40, "mix", "formatted", exists);
  // recl has no meaning for seqopn and is 0 in its rows. The two routines word the missing
  // extension differently, seqopn with two blanks before "not".
  const struct {
    const char* routine;
    int unit;
    const char* extension;
    int recl;
    std::string message;
    int code;
  } cases[] = {
      {"seqopn", 0, "x", 0, "wrong unit", 1},
      {"seqopn", 40, "x", 0, "can't open a connected unit", 40},
      {"seqopn", 41, "   ", 0, "filename extension  not given", 2},
      {"diropn", -3, "x", 1, "wrong unit", 1},
      {"diropn", 40, "x", 1, "can't open a connected unit", 40},
      {"diropn", 41, "", 1, "filename extension not given", 2},
      {"diropn", 41, "x", 0, "wrong record length", 3},
      {"diropn", 41, "x", -5, "wrong record length", 3},
  };
  for (const auto& c : cases) {
    fatal_stop_info f = stop_of([&] {
      if (std::string(c.routine) == "seqopn")
        io_files::seqopn(c.unit, c.extension, "formatted", exists);
      else
        io_files::diropn(c.unit, c.extension, c.recl, exists);
    });
    EXPECT_EQ(f.routine, c.routine);
    EXPECT_EQ(f.message, c.message);
    EXPECT_EQ(f.code, c.code);
  }
  // A directory that does not exist.
  const std::string n = std::to_string(me() + 1);
  // The directory is not created on demand; the failed open reports the unit as its code and
  // leaves it unconnected.
  fatal_stop_info f = stop_of([&] { io_files::diropn(42, "wfc", 1, exists, "./missing/"); });
  EXPECT_EQ(f.routine, "diropn");
  EXPECT_EQ(f.message, "error opening ./missing/tarvel.wfc" + n);
  EXPECT_EQ(f.code, 42);
  EXPECT_FALSE(file_units::is_connected(42));
  f = stop_of([&] { io_files::seqopn(42, "mix", "sideways", exists); });  // no such form
  EXPECT_EQ(f.message.substr(0, 14), "error opening ");
}

TEST_F(IoFiles, NamesAreNeverCutAndStayInTheirDirectory) {
  bool exists = false;
  // 256 characters exactly is allowed; one more would be cut and is refused.
  const std::string dir = "./tmp/";
  // The directory takes 6 characters, "tarvel." 7 and the suffix 1, which leaves 242 for the
  // extension.
  std::string ext(256 - dir.size() - std::string("tarvel.").size() - 1, 'e');
  // A fixed suffix of one character keeps the lengths the same on every rank. It is not 1, so
  // seqopn appends it too.
  io_files::proc_suffix = "7     ";
  io_files::diropn(50, ext, 1, exists, dir);
  EXPECT_EQ(file_units::inquire(50).name.size(), 256u);
  file_units::close(50, "delete");
  ext += 'e';
  fatal_stop_info f = stop_of([&] { io_files::diropn(50, ext, 1, exists, dir); });
  EXPECT_EQ(f.routine, "diropn");
  EXPECT_EQ(f.message.substr(0, 38), "file name longer than 256 characters: ");
  EXPECT_EQ(f.code, 257);
  // The code is the full length the name would have: 6 + 7 + 245 + 1 = 259.
  f = stop_of([&] { io_files::seqopn(50, ext + "ee", "formatted", exists, dir); });
  EXPECT_EQ(f.routine, "seqopn");
  EXPECT_EQ(f.code, 259);

  // The first climbs out at once, the second is absolute, and the third goes down one level but up
  // two.
  for (const char* prefix : {"../escape", "/etc/x", "a/../../b"}) {
    io_files::prefix = fixed_text(prefix, 256);
    f = stop_of([&] { io_files::seqopn(51, "mix", "formatted", exists); });
    EXPECT_EQ(f.routine, "seqopn");
    EXPECT_EQ(f.message, std::string("file name leaves its directory: ") + prefix + ".mix7");
  }
  io_files::prefix = fixed_text("sub/../tarvel", 256);  // stays inside
  // The system resolves "sub/.." step by step, so sub must exist even though the file ends up
  // beside it.
  if (me() == 0) fs::create_directories("tmp/sub");
  barrier();
  io_files::seqopn(51, "mix", "formatted", exists);
  EXPECT_EQ(file_units::inquire(51).name, "./tmp/sub/../tarvel.mix7");
}

TEST_F(IoFiles, CheckWritableProbesWithoutTouchingExistingFiles) {
  // A directory per process, because the probe of another process would upset the emptiness and
  // entry counts.
  const std::string mine = "tmp/r" + std::to_string(me()) + "/";
  fs::create_directories(mine);
  EXPECT_EQ(io_files::check_writable("./" + mine, me()), 0);
  EXPECT_TRUE(fs::is_empty(mine));
  // A user's file under the probe's name is left as it was.
  const std::string probe = mine + "test" + std::to_string(me());
  { std::ofstream(probe) << "user data"; }
  EXPECT_EQ(io_files::check_writable(mine, me()), 0);
  EXPECT_EQ(slurp(probe), "user data");
  EXPECT_EQ(std::distance(fs::directory_iterator(mine), fs::directory_iterator()), 1);
  // A directory that is absent comes back as an error code, not as a fatal stop.
  EXPECT_EQ(io_files::check_writable(mine + "absent/", me()), file_units::err_open_failed);
  // Without the trailing "/" the probe is a file of the parent: mine + "runtest".
  EXPECT_EQ(io_files::check_writable(mine + "run"), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(mine), fs::directory_iterator()), 1);
  // The probe must have released its unit; 5 and 6 are exempt from the check.
  for (int u = 1; u <= 99; ++u) EXPECT_FALSE(u != 5 && u != 6 && file_units::is_connected(u)) << u;
}

TEST_F(IoFiles, DeleteIfPresentActsOnceOnTheImageIoProcess) {
  if (me() == 0) std::ofstream("tmp/stale.dat") << "old";
  barrier();
  capture_unit6 out;
  // Every process makes the call, but only process 0 deletes and prints, as the whole run is one
  // image.
  io_files::delete_if_present("tmp/stale.dat", true);
  io_files::delete_if_present("tmp/never.dat", true);  // absent: nothing at all
  // Without this, another process could look for the file before process 0 has deleted it.
  barrier();
  EXPECT_FALSE(fs::exists("tmp/stale.dat"));
  if (me() == 0)
    EXPECT_EQ(out.text(), "\n     WARNING: tmp/stale.dat file was present; old file deleted\n");
  else
    EXPECT_EQ(out.text(), "");
  for (int u = 1; u <= 99; ++u) EXPECT_FALSE(u != 5 && u != 6 && file_units::is_connected(u)) << u;
}
