/*
 * Drives numbered Fortran-style file units through real files and checks the returned statuses as
 * well as the bytes left on disk. A typical test opens a unit, transfers records, then flushes or
 * closes it before looking at the file through a separate stream. Unit numbers are shared by the
 * whole process, so the fixture closes the ones used here and reconnects unit 6 after each test.
 * Status zero means success and end of file is negative. One test also runs a reference program
 * and compares its files byte for byte with those written here.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/file_units.hpp"

namespace u = sorvane::file_units;
namespace fs = std::filesystem;

namespace {

// Each test works in a fresh temporary directory, removed at the end.
class Units : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, so the template has to be a writable string;
    // afterwards it holds the real directory name.
    std::string tmpl = (fs::temp_directory_path() / "sorvane_units_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Closing a unit that is not connected returns 0, so units a test never opened can be closed
    // here too. Files are closed before their directory is removed.
    for (int n : {10, 11, 12, 13}) u::close(n);
    u::reconnect_standard(6);
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

std::string contents(const std::string& file) {
  // Binary mode keeps carriage returns and markers unchanged. A file that cannot be opened yields
  // an empty string.
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::int32_t marker_at(const std::string& bytes, std::size_t off) {
  std::int32_t m;
  // The offset need not be aligned for a 32-bit integer, so the bytes are copied instead of read
  // through a cast pointer. Four bytes must exist at off.
  std::memcpy(&m, bytes.data() + off, 4);
  return m;
}

// The (leading, trailing) markers of every subrecord of an unformatted sequential file.
std::vector<std::pair<int, int>> subrecord_markers(const std::string& bytes) {
  std::vector<std::pair<int, int>> out;
  // The sign of the head is only a flag, so its absolute value is the payload length. With a head
  // of -16 at offset 0, the tail is at 20 and the next head at 24. The tail is read without a
  // bounds check, so the file must hold complete subrecords.
  for (std::size_t off = 0; off + 8 <= bytes.size();) {
    const std::int32_t head = marker_at(bytes, off);
    const std::size_t len = static_cast<std::size_t>(std::abs(head));
    out.emplace_back(head, marker_at(bytes, off + 4 + len));
    off += len + 8;
  }
  return out;
}

u::open_spec unformatted(const std::string& file, const char* status = "replace") {
  return {.file = file, .status = status, .form = "unformatted"};
}

}  // namespace

TEST_F(Units, UnformattedRecordsAreFramedAndReadBack) {
  const std::string f = path("rec.bin");
  ASSERT_EQ(u::open(10, unformatted(f)), 0);
  const std::int32_t seven = 7;
  const std::vector<double> x = {1.5, -2.25, 1e100};
  ASSERT_EQ(u::write_items(10, seven), 0);
  ASSERT_EQ(u::write_items(10, x), 0);
  // The file is read through another stream while the unit is still open, so buffered bytes must
  // reach it first.
  ASSERT_EQ(u::flush(10), 0);
  const std::string bytes = contents(f);
  // Each record is its payload between two 4-byte markers: 4 + 4 + 4 = 12 bytes for the integer
  // and 4 + 24 + 4 = 32 for the three doubles. The second record therefore starts at 12 and its
  // tail is at 40.
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(marker_at(bytes, 0), 4);
  EXPECT_EQ(marker_at(bytes, 8), 4);
  EXPECT_EQ(marker_at(bytes, 12), 24);
  EXPECT_EQ(marker_at(bytes, 40), 24);

  // Backspace over the second record and read it again.
  ASSERT_EQ(u::backspace(10), 0);
  std::vector<double> y(3);
  ASSERT_EQ(u::read_items(10, y), 0);
  EXPECT_EQ(y, x);
  EXPECT_EQ(u::read_items(10, y), u::ios_end);

  // A short read skips the rest of its record.
  ASSERT_EQ(u::rewind(10), 0);
  std::int64_t len = 0;
  // Asking for the length does not consume the record: the skip that follows still passes the
  // first one.
  ASSERT_EQ(u::next_record_length(10, len), 0);
  EXPECT_EQ(len, 4);
  ASSERT_EQ(u::skip_record(10), 0);
  double first = 0;
  ASSERT_EQ(u::read_items(10, first), 0);
  EXPECT_EQ(first, 1.5);
  // Only 8 of the 24 bytes were taken, yet the next read meets the end of the file and not -2.25,
  // because one read call uses up one whole record.
  EXPECT_EQ(u::read_items(10, first), u::ios_end);

  // Reading past the end of a record: a positive status, and the record is passed.
  ASSERT_EQ(u::rewind(10), 0);
  std::int32_t a = 0, b = 0;
  // The record holds 4 bytes and 8 are asked for. The first item is set before the overrun is
  // noticed, and the next read starts at the doubles.
  EXPECT_EQ(u::read_items(10, a, b), u::err_record_overrun);
  EXPECT_EQ(a, 7);
  ASSERT_EQ(u::read_items(10, y), 0);
  EXPECT_EQ(y, x);
}

TEST_F(Units, LongRecordsAreSplitIntoSubrecordsTheGfortranWay) {
  // Layouts checked against gfortran -fmax-subrecord-length=16 (head negative when more
  // follow, tail negative when continuing).
  struct layout {
    std::size_t ints;
    std::vector<std::pair<int, int>> markers;
  };
  // With a 16-byte limit, 10 integers are 40 bytes and split into 16 + 16 + 8. The first head is
  // negative since more follows, the middle subrecord has both markers negative, and the last has
  // only its tail negative. An empty record still gets a pair of zero markers.
  const std::vector<layout> cases = {
      {0, {{0, 0}}},
      {4, {{16, 16}}},
      {8, {{-16, 16}, {16, -16}}},
      {10, {{-16, 16}, {-16, -16}, {8, -8}}},
  };
  u::detail::set_max_subrecord(16);
  for (const layout& c : cases) {
    SCOPED_TRACE(c.ints);
    const std::string f = path("sub.bin");
    ASSERT_EQ(u::open(10, unformatted(f)), 0);
    std::vector<std::int32_t> v(c.ints);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::int32_t(i + 1);
    // A second, short record shows whether the calls below treat a split record as one unit: each
    // of them has to land exactly on 77.
    const std::int32_t tag = 77;
    ASSERT_EQ(u::write_items(10, v), 0);
    ASSERT_EQ(u::write_items(10, tag), 0);
    ASSERT_EQ(u::flush(10), 0);
    auto markers = subrecord_markers(contents(f));
    // The tag is the last record in the file, so its marker pair is checked and dropped before the
    // rest is compared.
    ASSERT_EQ(markers.back(), std::make_pair(4, 4));
    markers.pop_back();
    EXPECT_EQ(markers, c.markers);

    // Read back: whole, in part, by length, after backspaces.
    ASSERT_EQ(u::rewind(10), 0);
    std::int64_t len = -1;
    ASSERT_EQ(u::next_record_length(10, len), 0);
    // The length is that of the whole record, summed over its subrecords: 40 for 10 integers, not
    // 16.
    EXPECT_EQ(len, std::int64_t(4 * c.ints));
    // At most three integers are read, which for the longer cases stays inside the first
    // subrecord. The following read must still pass all the remaining subrecords to reach the tag.
    std::vector<std::int32_t> part(std::min<std::size_t>(3, c.ints));
    ASSERT_EQ(u::read_items(10, part), 0);
    std::int32_t t = 0;
    ASSERT_EQ(u::read_items(10, t), 0);
    EXPECT_EQ(t, 77);
    // One step goes back over the tag, the other over the entire split record, however many
    // subrecords it has.
    ASSERT_EQ(u::backspace(10), 0);
    ASSERT_EQ(u::backspace(10), 0);
    std::vector<std::int32_t> w(c.ints, -1);
    ASSERT_EQ(u::read_items(10, w), 0);
    EXPECT_EQ(w, v);
    ASSERT_EQ(u::close(10), 0);
  }
  // The limit is not tied to a unit, so it would otherwise stay in force for the tests that run
  // later.
  u::detail::set_max_subrecord(0);
}

TEST_F(Units, CorruptAndTruncatedRecords) {
  const std::string f = path("bad.bin");
  struct bad {
    const char* what;
    std::vector<std::int32_t> words;
  };
  // The words are the raw file contents. The first case has a head of 8, eight data bytes and a
  // tail of 4; the second promises 8 bytes but has 4; the third has all its data but ends before
  // the tail. The last one must fail too, although its value could be read.
  const std::vector<bad> cases = {
      {"markers disagree", {8, 1, 2, 4}},
      {"truncated data", {8, 1}},
      {"no trailing marker", {4, 1}},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The inner scope closes the stream, so the bytes are in the file before the unit opens it.
      std::ofstream out(f, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.words.data()), std::streamsize(4 * c.words.size()));
    }
    ASSERT_EQ(u::open(10, unformatted(f, "old")), 0);
    std::int32_t v = 0;
    EXPECT_EQ(u::read_items(10, v), u::err_corrupt_record);
    ASSERT_EQ(u::close(10), 0);
  }
}

TEST_F(Units, DirectAccessRecords) {
  const std::string f = path("dir.bin");
  ASSERT_EQ(u::open(10, {.file = f, .status = "new", .access = "direct", .recl = 10}), 0);
  // No form was given, and direct access makes it unformatted.
  EXPECT_EQ(u::inquire(10).form, "UNFORMATTED");
  const std::int32_t v = 123;
  ASSERT_EQ(u::write_direct_items(10, 3, v), 0);
  EXPECT_EQ(u::inquire(10).nextrec, 4);
  ASSERT_EQ(u::flush(10), 0);
  // Writing record 3 first extends the file to 3 * 10 bytes: the 4-byte item is filled up to the
  // record length and records 1 and 2 are left as a hole.
  EXPECT_EQ(fs::file_size(f), 30u);

  std::int32_t r = -1;
  EXPECT_GT(u::read_direct_items(10, 5, r), 0);
  EXPECT_EQ(u::read_direct_items(10, 5, r), u::err_bad_record);
  EXPECT_EQ(u::read_direct_items(10, 0, r), u::err_bad_record);
  ASSERT_EQ(u::read_direct_items(10, 1, r), 0);  // a hole reads as zeros
  EXPECT_EQ(r, 0);
  ASSERT_EQ(u::read_direct_items(10, 3, r), 0);
  EXPECT_EQ(r, 123);
  const std::array<double, 2> big{};
  // Two doubles are 16 bytes and do not fit a 10-byte record. A direct record cannot grow, so this
  // is an error.
  EXPECT_EQ(u::write_direct_items(10, 1, big), u::err_record_overrun);
  // Rewrite, then read in order: the position is followed across reads and writes.
  for (std::int32_t rec = 1; rec <= 4; ++rec) ASSERT_EQ(u::write_direct_items(10, rec, rec), 0);
  for (std::int32_t rec = 1; rec <= 4; ++rec) {
    ASSERT_EQ(u::read_direct_items(10, rec, r), 0);
    EXPECT_EQ(r, rec);
  }
  // Records without a number belong to sequential access and are refused on this unit.
  EXPECT_EQ(u::write_record(10, {}), u::err_wrong_access);
  ASSERT_EQ(u::close(10), 0);
  EXPECT_EQ(fs::file_size(f), 40u);
}

TEST_F(Units, FormattedPartialReadsAndEndOfFile) {
  const std::string f = path("text.txt");
  ASSERT_EQ(u::open(10, {.file = f, .status = "replace"}), 0);
  ASSERT_EQ(u::write_formatted(10, "hello world\nsecond"), 0);
  // The last argument false leaves the line open. Closing the unit then ends it, which is where
  // the final line feed in the expected text comes from.
  ASSERT_EQ(u::write_formatted(10, "last, no line feed", false), 0);
  ASSERT_EQ(u::close(10), 0);
  EXPECT_EQ(contents(f), "hello world\nsecond\nlast, no line feed\n");
  {
    // The file is rewritten from outside with a CR LF line and no final line feed, two shapes the
    // unit's own writes above do not produce.
    std::ofstream out(f, std::ios::binary | std::ios::trunc);
    out << "hello world\nab\r\nlast";
  }
  ASSERT_EQ(u::open(10, {.file = f, .status = "old", .action = "read"}), 0);
  std::string s;
  ASSERT_EQ(u::read_chars(10, 5, s), 0);
  EXPECT_EQ(s, "hello");
  std::string_view rest;
  // This shows the unread part of the record without moving. The unit only moves when told to, so
  // advancing by 1 skips the blank and leaves "world" for the line read.
  ASSERT_EQ(u::current_record(10, rest), 0);
  EXPECT_EQ(rest, " world");
  u::advance_in_record(10, 1);
  ASSERT_EQ(u::read_line(10, s), 0);
  EXPECT_EQ(s, "world");
  // Five characters are asked for and two are there. The short text is still delivered, the CR is
  // not part of it, and the unit moves on to the next record.
  EXPECT_EQ(u::read_chars(10, 5, s), u::ios_eor);  // a CR LF line: "ab"
  EXPECT_EQ(s, "ab");
  ASSERT_EQ(u::read_line(10, s), 0);  // the last line has no line feed: still a record
  EXPECT_EQ(s, "last");
  EXPECT_LT(u::read_line(10, s), 0);
  EXPECT_EQ(u::current_record(10, rest), u::ios_end);
  // The unit was opened for reading only, so the write is refused even though it stands at the
  // end.
  EXPECT_EQ(u::write_formatted(10, "x"), u::err_read_only);
}

TEST_F(Units, NonAdvancingWritesAndLineEnds) {
  const std::string f = path("na.txt");
  // A case is a plain function pointer, so its lambda captures nothing and gets the unit number as
  // an argument. Statuses inside act are not checked; a failure shows up in the bytes compared
  // after the close.
  struct step {
    const char* what;
    void (*act)(int);
    const char* expect;
  };
  const std::vector<step> cases = {
      {"continued line",
       [](int n) {
         u::write_formatted(n, "abc", false);
         u::write_formatted(n, "def");
       },
       "abcdef\n"},
      {"open line ended at close", [](int n) { u::write_formatted(n, "x", false); }, "x\n"},
      {"empty open line ended at close", [](int n) { u::write_formatted(n, "", false); }, "\n"},
      {"backspace ends the line, then steps over it",
       [](int n) {
         // After the step back the unit stands in front of "l2", so the next write replaces that
         // line and the file keeps "l1" and "l3".
         u::write_formatted(n, "l1");
         u::write_formatted(n, "l2", false);
         u::backspace(n);
         u::write_formatted(n, "l3");
       },
       "l1\nl3\n"},
      {"rewind ends the line",
       [](int n) {
         u::write_formatted(n, "a", false);
         u::rewind(n);
         std::string s;
         u::read_line(n, s);
         // A failed read-back would put "bad" in the file, which carries the result out of the
         // lambda to the comparison.
         u::write_formatted(n, s == "a" ? "ok" : "bad");
       },
       "a\nok\n"},
  };
  for (const step& c : cases) {
    SCOPED_TRACE(c.what);
    // Replacing the file makes each case start empty, whatever the one before it left.
    ASSERT_EQ(u::open(10, {.file = f, .status = "replace"}), 0);
    c.act(10);
    ASSERT_EQ(u::close(10), 0);
    EXPECT_EQ(contents(f), c.expect);
  }
}

TEST_F(Units, SequentialWriteMakesTheLastRecord) {
  // Formatted: after reading one line, a write replaces everything after it.
  const std::string f = path("seq.txt");
  ASSERT_EQ(u::open(10, {.file = f, .status = "replace"}), 0);
  // Line feeds inside the text separate records, so this one call writes three.
  ASSERT_EQ(u::write_formatted(10, "a1\na2\na3"), 0);
  ASSERT_EQ(u::rewind(10), 0);
  std::string s;
  ASSERT_EQ(u::read_line(10, s), 0);
  // This write drops "a2" and "a3". The next one finds nothing behind it and simply adds a line.
  ASSERT_EQ(u::write_formatted(10, "b2"), 0);
  ASSERT_EQ(u::write_formatted(10, "b3"), 0);
  ASSERT_EQ(u::close(10), 0);
  EXPECT_EQ(contents(f), "a1\nb2\nb3\n");

  // Read to the end, backspace, write: appended (as gfortran does).
  ASSERT_EQ(u::open(10, {.file = f, .status = "old"}), 0);
  while (u::read_line(10, s) == 0) {
  }
  // After the failed read the unit is past the end-of-file position, so this step only returns to
  // the end of the data. It does not go back over "b3", and the write below adds to the file.
  ASSERT_EQ(u::backspace(10), 0);
  ASSERT_EQ(u::write_formatted(10, "b4"), 0);
  // Two steps pass "b4" and "b3", so the read returns "b3". Closing in the middle after a read
  // cuts nothing off: "b4" is still there.
  ASSERT_EQ(u::backspace(10), 0);
  ASSERT_EQ(u::backspace(10), 0);
  ASSERT_EQ(u::read_line(10, s), 0);
  EXPECT_EQ(s, "b3");
  ASSERT_EQ(u::close(10), 0);
  EXPECT_EQ(contents(f), "a1\nb2\nb3\nb4\n");

  // Unformatted: the same, by records; opening an existing file and writing replaces it.
  const std::string g = path("seq.bin");
  ASSERT_EQ(u::open(10, unformatted(g)), 0);
  for (std::int32_t i = 1; i <= 3; ++i) ASSERT_EQ(u::write_items(10, i), 0);
  ASSERT_EQ(u::rewind(10), 0);
  ASSERT_EQ(u::skip_record(10), 0);
  ASSERT_EQ(u::write_items(10, std::int32_t(9)), 0);
  ASSERT_EQ(u::close(10), 0);
  // Each integer record takes 12 bytes. Records 2 and 3 were replaced by the single 9, which
  // leaves two.
  EXPECT_EQ(fs::file_size(g), 24u);
  // An old file is opened at its start, so the first write leaves one 12-byte record in it.
  ASSERT_EQ(u::open(10, unformatted(g, "old")), 0);
  ASSERT_EQ(u::write_items(10, std::int32_t(5)), 0);
  ASSERT_EQ(u::close(10), 0);
  EXPECT_EQ(fs::file_size(g), 12u);

  // Append, then endfile after the first record.
  ASSERT_EQ(u::open(10, {.file = f, .status = "old", .position = "append"}), 0);
  ASSERT_EQ(u::write_formatted(10, "b5"), 0);
  ASSERT_EQ(u::rewind(10), 0);
  ASSERT_EQ(u::read_line(10, s), 0);
  // The unit stands behind "a1", so ending the file here removes the four lines that follow.
  ASSERT_EQ(u::endfile(10), 0);
  EXPECT_EQ(u::read_line(10, s), u::ios_end);
  ASSERT_EQ(u::close(10), 0);
  EXPECT_EQ(contents(f), "a1\n");
}

// Two writers append to one file (two processes recording a fatal stop together): each record
// lands at the end as it is written, none over the other; once rewound, the unit writes where it
// stands.
TEST_F(Units, AppendingWritersKeepEachOthersRecords) {
  const std::string f = path("CRASH");
  { std::ofstream(f) << "old\n"; }
  ASSERT_EQ(u::open(10, {.file = f, .status = "unknown", .position = "append", .action = "write"}),
            0);
  { std::ofstream(f, std::ios::app) << "other\n"; }  // the other writer, after our open
  // The end was at byte 4 when the unit was opened and is at byte 10 now. A write at the
  // remembered offset would land on top of "other".
  ASSERT_EQ(u::write_formatted(10, "ours"), 0);
  ASSERT_EQ(u::close(10), 0);
  EXPECT_EQ(contents(f), "old\nother\nours\n");

  ASSERT_EQ(u::open(10, {.file = f, .status = "old", .position = "append", .action = "write"}), 0);
  ASSERT_EQ(u::rewind(10), 0);
  // The rewind ends the appending, and a sequential write at the start discards all three old
  // lines.
  ASSERT_EQ(u::write_formatted(10, "new"), 0);
  ASSERT_EQ(u::close(10), 0);
  EXPECT_EQ(contents(f), "new\n");
}

TEST_F(Units, FormattedBackspaceByLines) {
  const std::string f = path("bs.txt");
  ASSERT_EQ(u::open(10, {.file = f, .status = "replace"}), 0);
  ASSERT_EQ(u::backspace(10), 0);  // at the start: nothing
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "line " + std::to_string(i) + "\n";  // > 4 KiB
  ASSERT_EQ(u::write_formatted(10, lines, false), 0);
  ASSERT_EQ(u::rewind(10), 0);
  std::string s;
  for (int i = 0; i < 2999; ++i) ASSERT_EQ(u::read_line(10, s), 0);
  ASSERT_EQ(u::backspace(10), 0);
  ASSERT_EQ(u::read_line(10, s), 0);
  EXPECT_EQ(s, "line 2998");
  ASSERT_EQ(u::read_chars(10, 4, s), 0);  // inside a record: back to its start
  ASSERT_EQ(u::backspace(10), 0);
  ASSERT_EQ(u::read_line(10, s), 0);
  EXPECT_EQ(s, "line 2999");
  ASSERT_EQ(u::read_line(10, s), 0);  // the empty line the close-time line end will make
  EXPECT_EQ(s, "");
}

TEST_F(Units, UnitSixRepointedAndRestored) {
  const std::string f = path("out6.txt");
  ASSERT_EQ(u::open(6, {.file = f, .status = "replace"}), 0);
  ASSERT_EQ(u::write_formatted(6, "to the file"), 0);
  ASSERT_EQ(u::close(6), 0);
  EXPECT_EQ(contents(f), "to the file\n");
  // Closing unit 6 does not bring standard output back. It stays unconnected until it is opened
  // again or reconnected.
  EXPECT_FALSE(u::is_connected(6));
  EXPECT_EQ(u::write_formatted(6, "lost"), u::err_not_connected);

  // Only the file is named, so status and access take their defaults; an existing device must be
  // acceptable to them.
  ASSERT_EQ(u::open(6, {.file = "/dev/null"}), 0);
  ASSERT_EQ(u::open(11, {.file = "/dev/null"}), 0);  // devices may be shared
  EXPECT_EQ(u::write_formatted(6, "discarded"), 0);
  ASSERT_EQ(u::open(6, {.file = "/dev/stdout"}), 0);
  EXPECT_EQ(u::inquire(6).name, "/dev/stdout");
  ASSERT_EQ(u::reconnect_standard(6), 0);
  const u::unit_info i6 = u::inquire(6);
  EXPECT_TRUE(i6.opened);
  // Once reconnected, the unit is open but has no file name, unlike the explicit open of
  // /dev/stdout above.
  EXPECT_EQ(i6.name, "");
  EXPECT_EQ(i6.action, "WRITE");
  EXPECT_EQ(u::write_formatted(6, "(unit 6 is standard output again)"), 0);
  EXPECT_EQ(u::inquire(5).action, "READ");
  EXPECT_EQ(u::reconnect_standard(7), u::err_bad_specifier);
}

// Standard input from a file goes back to its start on rewind; from a pipe it cannot.
TEST_F(Units, RewindOfStandardInput) {
  const std::string name = path("in.txt");
  std::ofstream(name) << "first\nsecond\n";
  // freopen closes the descriptor behind stdin, so a duplicate is kept to restore the real
  // standard input at the end.
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  // Unit 5 reads the C stream stdin, so redirecting that stream changes what the unit sees.
  ASSERT_NE(std::freopen(name.c_str(), "r", stdin), nullptr);
  std::string line;
  ASSERT_EQ(u::read_line(5, line), 0);
  EXPECT_EQ(line, "first");
  ASSERT_EQ(u::read_line(5, line), 0);
  EXPECT_EQ(line, "second");
  EXPECT_EQ(u::read_line(5, line), u::ios_end);
  EXPECT_EQ(u::rewind(5), 0);
  ASSERT_EQ(u::read_line(5, line), 0);
  EXPECT_EQ(line, "first");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "piped\n", 6), 6);
  // The six bytes fit in the pipe's buffer, so the write returns without a reader. With the write
  // end closed, the data is followed by end of file.
  close(p[1]);
  // Opening /dev/fd/N gives stdin its own descriptor for the pipe, which is why p[0] can be closed
  // right after.
  ASSERT_NE(std::freopen(("/dev/fd/" + std::to_string(p[0])).c_str(), "r", stdin), nullptr);
  close(p[0]);
  // A pipe cannot seek, so the rewind must report a system error and not claim success.
  EXPECT_EQ(u::rewind(5), u::err_system);
  ASSERT_NE(std::freopen(("/dev/fd/" + std::to_string(saved)).c_str(), "r", stdin), nullptr);
  close(saved);
  // Standard output is left as it is.
  EXPECT_EQ(u::rewind(6), 0);
}

TEST_F(Units, MatchesGfortranBytes) {
  const std::string gseq = path("g_seq.bin"), gdir = path("g_dir.bin");
  // The reference program gets two output paths, sequential first and direct second. The quotes
  // keep paths with blanks in one piece for the shell.
  const std::string cmd =
      std::string("'") + FREF_file_units_ref + "' '" + gseq + "' '" + gdir + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  const std::string oseq = path("o_seq.bin"), odir = path("o_dir.bin");
  const std::int32_t seven = 7, forty_two = 42;
  const std::vector<double> x = {1.5, -2.25, 1e100};
  const double half = 2.5;
  const std::string hello = "hello";
  const std::array<std::int32_t, 3> ints = {1, 2, 3};
  const std::int64_t big = 123456789012;
  ASSERT_EQ(u::open(10, unformatted(oseq)), 0);
  ASSERT_EQ(u::write_items(10, seven), 0);
  ASSERT_EQ(u::write_items(10, x), 0);
  // All items of a call share one record and lie back to back: 4 + 8 + 5 + 12 + 8 = 37 bytes of
  // payload. The string adds its characters only, without a length.
  ASSERT_EQ(u::write_items(10, forty_two, half, hello, ints, big), 0);
  ASSERT_EQ(u::close(10), 0);
  ASSERT_EQ(u::open(10, {.file = odir, .status = "replace", .access = "direct", .recl = 16}), 0);
  // Record 3 goes first and record 2 is never written, so the comparison also covers the hole and
  // the fill behind short items. Three records of 16 bytes make 48.
  ASSERT_EQ(u::write_direct_items(10, 3, std::int32_t(3), 3.5), 0);
  ASSERT_EQ(u::write_direct_items(10, 1, std::int32_t(1)), 0);
  ASSERT_EQ(u::close(10), 0);
  EXPECT_EQ(contents(oseq), contents(gseq));
  EXPECT_EQ(contents(odir), contents(gdir));
  EXPECT_EQ(contents(gdir).size(), 48u);

  // Read the gfortran file back.
  ASSERT_EQ(u::open(10, {.file = gseq, .status = "old", .action = "read", .form = "unformatted"}),
            0);
  std::int32_t n = 0;
  std::vector<double> y(3);
  ASSERT_EQ(u::read_items(10, n), 0);
  EXPECT_EQ(n, 7);
  ASSERT_EQ(u::read_items(10, y), 0);
  EXPECT_EQ(y, x);
  std::int32_t m = 0;
  double h = 0;
  // The file does not store the string's length, so the string must have its 5 characters before
  // the read.
  std::string w(5, ' ');
  std::array<std::int32_t, 3> k{};
  std::int64_t b = 0;
  ASSERT_EQ(u::read_items(10, m, h, w, k, b), 0);
  EXPECT_EQ(m, 42);
  EXPECT_EQ(h, 2.5);
  EXPECT_EQ(w, "hello");
  EXPECT_EQ(k, ints);
  EXPECT_EQ(b, big);
  EXPECT_EQ(u::read_items(10, m), u::ios_end);
  ASSERT_EQ(
      u::open(11,
              {.file = gdir, .status = "old", .action = "read", .access = "direct", .recl = 16}),
      0);
  ASSERT_EQ(u::read_direct_items(11, 3, m, h), 0);
  EXPECT_EQ(m, 3);
  EXPECT_EQ(h, 3.5);
  EXPECT_GT(u::read_direct_items(11, 4, m), 0);
}

TEST_F(Units, InquireAndOpenStatuses) {
  const std::string f = path("inq.txt");
  EXPECT_FALSE(u::inquire_file(f).exists);
  EXPECT_EQ(u::open(10, {.file = f, .status = "old"}), u::err_file_missing);
  // Without a status a missing file could be created, but not by an open that may only read.
  EXPECT_EQ(u::open(10, {.file = f, .action = "read"}), u::err_file_missing);
  EXPECT_FALSE(u::is_connected(10));
  // Specifiers are matched without regard to case, and trailing blanks do not count, as in
  // Fortran.
  ASSERT_EQ(u::open(10, {.file = f, .status = "NEW  ", .blank = "Zero", .pad = "no"}), 0);
  EXPECT_EQ(u::open(11, {.file = f, .status = "new"}), u::err_file_exists);
  // The path is spelled differently but leads to the file already on unit 10, so files are matched
  // by identity and not by the text of the name.
  EXPECT_EQ(u::open(11, {.file = path("./inq.txt")}), u::err_bad_specifier);  // on unit 10

  const u::unit_info i = u::inquire(10);
  EXPECT_TRUE(i.exists);
  EXPECT_TRUE(i.opened);
  EXPECT_EQ(i.name, f);
  EXPECT_EQ(i.form, "FORMATTED");
  EXPECT_EQ(i.access, "SEQUENTIAL");
  EXPECT_EQ(i.action, "READWRITE");
  EXPECT_EQ(i.blank, "ZERO");
  EXPECT_EQ(i.pad, "NO");
  EXPECT_FALSE(i.is_scratch);
  // The detour through the parent directory must still find the connected unit.
  const u::file_info fi =
      u::inquire_file(dir_.string() + "/../" + dir_.filename().string() + "/inq.txt");
  EXPECT_TRUE(fi.exists);
  EXPECT_TRUE(fi.opened);
  EXPECT_EQ(fi.unit, 10);

  const u::unit_info none = u::inquire(12345);
  // A valid unit number exists even when nothing is connected to it; a negative one does not.
  EXPECT_TRUE(none.exists);
  EXPECT_FALSE(none.opened);
  EXPECT_EQ(none.form, "UNDEFINED");
  EXPECT_FALSE(u::inquire(-1).exists);

  // Reopening a unit closes its file first; then it is no longer opened on 10.
  const std::string g = path("other.txt");
  ASSERT_EQ(u::open(10, {.file = g, .status = "replace", .action = "write"}), 0);
  EXPECT_FALSE(u::inquire_file(f).opened);
  EXPECT_EQ(u::inquire_file(g).unit, 10);
  std::string_view rest;
  EXPECT_EQ(u::current_record(10, rest), u::err_write_only);
  ASSERT_EQ(u::close(10, "delete"), 0);
  EXPECT_FALSE(u::inquire_file(g).exists);
}

TEST_F(Units, BadSpecifiersAndWrongTransfers) {
  const std::string f = path("spec.bin");
  struct bad {
    const char* what;
    u::open_spec spec;
  };
  // Each entry has one bad value or one combination that contradicts itself. All must be rejected
  // by open itself, before any transfer.
  const std::vector<bad> cases = {
      {"status", {.file = f, .status = "bogus"}},
      {"access", {.file = f, .access = "random"}},
      {"direct without recl", {.file = f, .access = "direct"}},
      {"direct with position", {.file = f, .position = "append", .access = "direct", .recl = 4}},
      {"scratch with a name", {.file = f, .status = "scratch"}},
      {"new for reading", {.file = f, .status = "new", .action = "read"}},
      {"form", {.file = f, .form = "binary"}},
      {"pad", {.file = f, .pad = "maybe"}},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(u::open(10, c.spec), u::err_bad_specifier);
  }
  EXPECT_EQ(u::open(-1, {.file = f}), u::err_bad_unit);
  EXPECT_EQ(u::close(10, "maybe"), u::err_bad_specifier);
  EXPECT_EQ(u::close(99), 0);  // not connected: no error

  ASSERT_EQ(u::open(10, unformatted(f)), 0);
  // A connected unit accepts only transfers that fit its form and access; the checks below try
  // each mismatch, then a free unit and a negative number.
  EXPECT_EQ(u::write_formatted(10, "x"), u::err_wrong_form);
  EXPECT_EQ(u::write_direct_items(10, 1, 1), u::err_wrong_access);
  ASSERT_EQ(u::open(11, {.file = path("spec.txt"), .status = "replace"}), 0);
  EXPECT_EQ(u::write_items(11, 1), u::err_wrong_form);
  EXPECT_EQ(u::write_formatted(12, "x"), u::err_not_connected);
  EXPECT_EQ(u::write_formatted(-3, "x"), u::err_bad_unit);
  for (int s : {-2, -1, 0, 1, 12, 13, 18}) EXPECT_FALSE(u::iostat_message(s).empty());
}

TEST_F(Units, ScratchStreamAndDefaultNames) {
  // A scratch unit is opened without a name; the table of bad specifiers shows that giving one is
  // an error.
  ASSERT_EQ(u::open(10, {.status = "scratch", .form = "unformatted"}), 0);
  EXPECT_TRUE(u::inquire(10).is_scratch);
  ASSERT_EQ(u::write_items(10, 2.5), 0);
  ASSERT_EQ(u::rewind(10), 0);
  double d = 0;
  ASSERT_EQ(u::read_items(10, d), 0);
  EXPECT_EQ(d, 2.5);
  ASSERT_EQ(u::close(10), 0);

  const std::string f = path("s.bin");
  ASSERT_EQ(u::open(10, {.file = f, .status = "replace", .access = "stream"}), 0);
  EXPECT_EQ(u::inquire(10).form, "UNFORMATTED");
  const std::string abc = "abcdefgh";
  ASSERT_EQ(u::write_stream(10, std::as_bytes(std::span(abc))), 0);
  // Stream positions count bytes from 1, so position 4 overwrites "de". Unlike a sequential write,
  // this keeps the bytes behind it.
  ASSERT_EQ(u::write_stream(10, std::as_bytes(std::span(abc).first(2)), 4), 0);  // "abcabfgh"
  std::array<char, 3> got{};
  // Bytes 3 to 5 are "cab". The read leaves the unit at byte 6, where the next one, without a
  // position, continues.
  ASSERT_EQ(u::read_stream(10, std::as_writable_bytes(std::span(got)), 3), 0);
  EXPECT_EQ(std::string(got.data(), 3), "cab");
  ASSERT_EQ(u::read_stream(10, std::as_writable_bytes(std::span(got))), 0);  // current position
  EXPECT_EQ(std::string(got.data(), 3), "fgh");
  EXPECT_EQ(u::read_stream(10, std::as_writable_bytes(std::span(got))), u::ios_end);
  ASSERT_EQ(u::close(10), 0);
  EXPECT_EQ(contents(f), "abcabfgh");

  // No name: fort.N in the current directory.
  const fs::path here = fs::current_path();
  fs::current_path(dir_);
  ASSERT_EQ(u::open(13, {}), 0);
  EXPECT_EQ(u::inquire(13).name, "fort.13");
  ASSERT_EQ(u::write_formatted(13, "x"), 0);
  ASSERT_EQ(u::close(13), 0);
  fs::current_path(here);
  EXPECT_EQ(contents(path("fort.13")), "x\n");
}
