// Work buffers in memory and in direct-access files: records read back bit for bit, opening
// twice, the checks of extension, record length and unwritten records, the "keep" close of
// an in-memory buffer, the growth of the store's index and its memory report.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace fs = std::filesystem;

namespace {

// A record whose every word differs, with values that survive only an exact copy (signed zero,
// subnormal, infinity, a NaN payload).
std::vector<cplx> record(long nword, int seed) {
  // The formula gives finite values that depend on both the word index and the seed, so a record
  // returned from the wrong slot differs from the expected one.
  std::vector<cplx> v(static_cast<std::size_t>(nword));
  for (long i = 0; i < nword; ++i)
    v[static_cast<std::size_t>(i)] = {std::sin(0.37 * i + seed) * 1e-3 * (i + 1),
                                      std::cos(1.1 * seed - 0.2 * i) / 3.0};
  // Short records, such as the two-word ones of the index growth test, keep only the finite
  // values; the special ones need three words to fit.
  if (nword > 4) {
    v[0] = {-0.0, std::numeric_limits<double>::denorm_min()};
    v[1] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::max()};
    // The seed goes into the low bits of the NaN payload, so even the NaN words of two records
    // differ. Copying the bits with memcpy sets the payload exactly, which no arithmetic on
    // doubles would.
    std::uint64_t bits = 0x7ff8dead0000beefULL + static_cast<std::uint64_t>(seed);
    double nan;
    std::memcpy(&nan, &bits, sizeof nan);
    v[2] = {nan, 1.0};
  }
  return v;
}

// Compares bytes, since == would reject the NaN word even after a perfect copy and would accept
// 0.0 in place of -0.0. The sizes are compared first, so memcmp stays within both vectors.
bool same_bits(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(cplx)) == 0;
}

// Prefills the destination with 42, so a get that returns without storing anything shows up as a
// mismatch instead of passing on leftover data.
std::vector<cplx> read(long nword, int unit, int nrec) {
  std::vector<cplx> v(static_cast<std::size_t>(nword), cplx(42.0, 42.0));
  buffers::get_buffer(v, nword, unit, nrec);
  return v;
}

// The buffers, the in-memory store and the naming of files are global state, so each test starts
// from a stopped store, a zero count and fixed names, and leaves no unit or file behind for the
// next one.
struct Buffers : testing::Test {
  fatal_stop_handler previous;
  const std::string dir = "bufdir/";
  void SetUp() override {
    // A fatal stop becomes an exception, which lets stop_of catch it and the test go on.
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    fs::create_directories(dir);
    io_files::prefix = fixed_text("pwb", io_files::name_length);
    io_files::proc_suffix = "1";
    io_files::wfc_dir = fixed_text(dir, io_files::name_length);
    buiol::stop_buiol();
    buffers::open_buffer_count = 0;
  }
  void TearDown() override {
    // The range covers the units used by the tests, 31 to 38. The test for >= 0 rather than > 0
    // matters because a unit of record length 0 is open too; is_init is checked first so that a
    // stopped store is not queried.
    for (int u = 30; u <= 40; ++u) {
      if (buiol::is_init && buiol::buiol_check_unit(u) >= 0) buiol::buiol_close_unit(u);
      file_units::close(u, "keep");
    }
    buiol::stop_buiol();
    buffers::open_buffer_count = 0;
    set_fatal_stop_handler(previous);
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Follows the names set in SetUp: "wfc" gives bufdir/pwb.wfc1, where the last character is the
  // process suffix.
  std::string file(const std::string& ext) const { return dir + "pwb." + ext + "1"; }
};

TEST_F(Buffers, RecordsReadBackBitExactAtEveryLevel) {
  for (int level : {-1, 0, 1, 2}) {
    SCOPED_TRACE("I/O level " + std::to_string(level));
    const long nword = 37;
    EXPECT_FALSE(buffers::open_buffer(31, "wfc", nword, level));
    EXPECT_EQ(buffers::open_buffer_count, 1);
    // Only positive levels create the file at opening; at -1 and 0 the records stay in memory
    // until the buffer is closed with "KEEP".
    EXPECT_EQ(fs::exists(file("wfc")), level > 0);
    // Records 3 and 4 are skipped, so keeping the buffer also has to put record 5 in its proper
    // place behind a gap.
    for (int r : {1, 2, 5}) buffers::save_buffer(record(nword, r), nword, 31, r);
    buffers::save_buffer(record(nword, 20), nword, 31, 2);  // overwritten in place
    EXPECT_TRUE(same_bits(read(nword, 31, 1), record(nword, 1)));
    EXPECT_TRUE(same_bits(read(nword, 31, 2), record(nword, 20)));
    EXPECT_TRUE(same_bits(read(nword, 31, 5), record(nword, 5)));

    // Kept, the records outlive the buffer: a new buffer on the same file reads them, from the
    // file directly or, in memory, by pulling them from it on first use.
    buffers::close_buffer(31, "KEEP");
    EXPECT_EQ(buffers::open_buffer_count, 0);
    EXPECT_TRUE(fs::exists(file("wfc")));
    bool file_existed = false;
    // 1 - level swaps the kind of storage: -1, 0, 1 and 2 reopen as 2, 1, 0 and -1. What was
    // written from memory is thus read as a file, and the other way round.
    const bool existed = buffers::open_buffer(31, "wfc", nword, 1 - level, &file_existed);
    EXPECT_TRUE(file_existed);
    // For a file buffer the result tells whether the file was there; for one in memory it tells
    // whether the unit was already open, which is false after the close.
    EXPECT_EQ(existed, 1 - level > 0);
    EXPECT_TRUE(same_bits(read(nword, 31, 5), record(nword, 5)));
    EXPECT_TRUE(same_bits(read(nword, 31, 2), record(nword, 20)));
    buffers::close_buffer(31, "delete");
    EXPECT_FALSE(fs::exists(file("wfc")));
  }
}

TEST_F(Buffers, OpeningAndLengthChecks) {
  // The level is that of the buffer on unit 33 which the loop opens before running body; the
  // remaining fields are the stop expected from body.
  struct check_case {
    const char* name;
    int level;
    std::function<void()> body;
    const char* routine;
    const char* message;
    int code;
  };
  // The blank extension cases use unit 32, so that their refusal leaves unit 33 untouched. They
  // stop with code 1, the transfer failures with the unit number.
  const check_case cases[] = {
      {"blank extension, in memory", 0, [] { buffers::open_buffer(32, "   ", 10, 0); },
       "open_buffer", "filename extension not given", 1},
      {"blank extension, file", 1, [] { buffers::open_buffer(32, "", 10, 1); }, "open_buffer",
       "filename extension not given", 1},
      {"save of another length, in memory", 0,
       [] { buffers::save_buffer(record(11, 1), 11, 33, 1); }, "save_buffer", "cannot write record",
       33},
      {"save of a longer record, file", 1, [] { buffers::save_buffer(record(11, 1), 11, 33, 1); },
       "davcio", "error while writing from file", 33},
      {"get of another length, in memory", 0, [] { read(9, 33, 1); }, "get_buffer",
       "cannot read record", 33},
      {"get of a longer record, file", 1, [] { read(11, 33, 1); }, "davcio",
       "error while reading from file", 33},
      // Not in memory and no file: the file is opened and the read of it fails.
      {"record never written, in memory without a file", 0, [] { read(10, 33, 2); }, "davcio",
       "error while reading from file", 33},
      {"record never written, a gap of the file", 1, [] { read(10, 33, 2); }, "get_buffer",
       "record never written", 33},
      {"record never written, past the file's end", 1, [] { read(10, 33, 7); }, "davcio",
       "error while reading from file", 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    buffers::open_buffer(33, "chk", 10, c.level);
    // Writing records 1 and 3 makes record 2 a gap inside the file and puts its end after record
    // 3, so that records 2 and 7 reach two different errors.
    buffers::save_buffer(record(10, 1), 10, 33, 1);
    buffers::save_buffer(record(10, 3), 10, 33, 3);
    const fatal_stop_info s = stop_of(c.body);
    EXPECT_EQ(s.routine, c.routine);
    // The file operation's messages end with the file's name.
    EXPECT_EQ(s.message.substr(0, std::strlen(c.message)), c.message);
    EXPECT_EQ(s.code, c.code);
    // The buffer is intact after the refused transfer.
    EXPECT_TRUE(same_bits(read(10, 33, 3), record(10, 3)));
    buffers::close_buffer(33, "delete");
    // Also covers the in-memory case whose failed read opened a file: deleting the buffer must
    // remove that file as well.
    EXPECT_FALSE(fs::exists(file("chk")));
  }
  // In a file, a record shorter than the unit's is written and read back like any other.
  buffers::open_buffer(33, "chk", 10, 1);
  buffers::save_buffer(record(7, 5), 7, 33, 2);
  EXPECT_TRUE(same_bits(read(7, 33, 2), record(7, 5)));
  buffers::close_buffer(33, "delete");
}

TEST_F(Buffers, OpeningAUnitTwiceKeepsTheFirstRecordLength) {
  std::string text;
  {
    capture_unit6 out;
    EXPECT_FALSE(buffers::open_buffer(34, "twice", 10, 0));
    // The second call reports true and warns, but its extension and its length of 25 are dropped;
    // the checks below find 10 and "twice" still in force, and the unit counted once.
    EXPECT_TRUE(buffers::open_buffer(34, "other", 25, 0));
    text = out.text();
  }
  EXPECT_NE(text.find("Message from routine open_buffer:\n     unit already opened"),
            std::string::npos)
      << text;
  EXPECT_EQ(buiol::buiol_check_unit(34), 10);
  EXPECT_EQ(trim_trailing(buiol::buiol_get_ext(34)), "twice");
  EXPECT_EQ(buffers::open_buffer_count, 1);
  buffers::save_buffer(record(10, 4), 10, 34, 1);
  EXPECT_TRUE(same_bits(read(10, 34, 1), record(10, 4)));

  // In memory, existed tells about the unit, file_existed about the file.
  buffers::close_buffer(34, "keep");
  bool file_existed = false;
  EXPECT_FALSE(buffers::open_buffer(34, "twice", 10, 0, &file_existed));
  EXPECT_TRUE(file_existed);
  // No record was read since the reopening, so the file had not been opened and this delete leaves
  // it on disk. The read of record 1 further down opens it, and the same close then removes it.
  buffers::close_buffer(34, "delete");
  // A file only read on a miss is deleted with the buffer.
  EXPECT_TRUE(fs::exists(file("twice")));
  buffers::open_buffer(34, "twice", 10, 0);
  read(10, 34, 1);
  buffers::close_buffer(34, "DELETE");
  EXPECT_FALSE(fs::exists(file("twice")));
}

// Closing lowers the count of open buffers, yet the store still knows the unit: the check gives
// its length 0, not the -1 of an unknown unit, and opening it again warns and returns true.
TEST_F(Buffers, AnInMemoryUnitOfRecordLengthZeroStaysHeldWhenClosed) {
  buffers::open_buffer(38, "empty", 0, 0);
  buffers::close_buffer(38, "delete");
  EXPECT_EQ(buffers::open_buffer_count, 0);
  EXPECT_EQ(buiol::buiol_check_unit(38), 0);
  std::string text;
  {
    capture_unit6 out;
    EXPECT_TRUE(buffers::open_buffer(38, "empty", 0, 0));
    text = out.text();
  }
  EXPECT_NE(text.find("unit already opened"), std::string::npos) << text;
}

TEST_F(Buffers, KeepingAnInMemoryBufferWritesEveryRecordItHolds) {
  const long nword = 8;
  buffers::open_buffer(35, "gaps", nword, 0);
  for (int r : {1, 2, 4}) buffers::save_buffer(record(nword, r), nword, 35, r);
  buffers::close_buffer(35, "KEEP");
  // Records sit at places fixed by their number, so record 3, which was not saved, still takes up
  // room: 4 records of 8 words of 16 bytes make 512 bytes.
  EXPECT_EQ(fs::file_size(file("gaps")), 4u * nword * 16);
  buffers::open_buffer(35, "gaps", nword, 1);
  for (int r : {1, 2, 4}) EXPECT_TRUE(same_bits(read(nword, 35, r), record(nword, r))) << r;
  buffers::close_buffer(35, "delete");
}

TEST_F(Buffers, TheIndexGrowsGeometrically) {
  buiol::init_buiol();
  // Each pair is a record number and the index size expected after writing it. The sizes agree
  // with the larger of 1.5 times the old size and 1.2 times the record number: 1.5 * 1024 = 1536
  // for record 1025, and 1.2 * 5000 = 6000 for record 5000. The unit is reopened for each pair, so
  // both start from 1024.
  for (auto [rec, size] : {std::pair{1025, 1536}, std::pair{5000, 6000}}) {
    ASSERT_EQ(buiol::buiol_open_unit(36, 2, "grow", dir), 0);
    EXPECT_EQ(buiol::find_unit(36)->nrec, 1024);
    EXPECT_EQ(buiol::buiol_write_record(36, 2, rec, record(2, 1)), 0);
    EXPECT_EQ(buiol::find_unit(36)->nrec, size);
    EXPECT_EQ(buiol::buiol_close_unit(36), 0);
  }
  // A negative record length is refused with 1 and leaves no unit behind, so closing it fails and
  // the check gives -1.
  EXPECT_EQ(buiol::buiol_open_unit(36, -1, "grow", dir), 1);
  EXPECT_LT(buiol::buiol_close_unit(36), 0);
  EXPECT_EQ(buiol::buiol_check_unit(36), -1);
}

TEST_F(Buffers, MemoryReport) {
  {
    // Relies on SetUp having stopped the store. The inner scope ends this capture before the
    // second one starts.
    capture_unit6 out;
    buiol::report_buiol();
    EXPECT_EQ(out.text(), "  [BUIOL] not even initialized\n");
  }
  buiol::init_buiol();
  buiol::buiol_open_unit(37, 1000, "rep", dir);
  for (int r = 1; r <= 3; ++r) buiol::buiol_write_record(37, 1000, r, record(1000, r));
  const std::string dashes = "  " + std::string(106, '-') + "\n";
  capture_unit6 out;
  buiol::report_buiol();
  // Three records of 1000 words of 16 bytes make 48000 bytes; divided by 1024 and cut to whole
  // numbers that is 46 KB and 0 MB. The index shows 1024 slots but only 3 allocated records, and
  // the row of unit -1, which holds nothing, is part of the expected text.
  const std::string expected =
      dashes +
      "  [BUIOL] unit:      -1   | recl:      -1   | nrec (idx/alloc):       0       0   | "
      "memory used:           0\n"
      "  [BUIOL] unit:      37   | recl:    1000   | nrec (idx/alloc):    1024       3   | "
      "memory used:       48000\n" +
      dashes + "  [BUIOL] total memory used B/KB/MB         48000            46             0\n" +
      dashes;
  EXPECT_EQ(out.text(), expected);
}

}  // namespace
