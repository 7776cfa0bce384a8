// CASINO file pieces: the step suffix, the G-vector order of create_index2 against a stable
// sort, and the binary records read back by a small reader of the 4-byte framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <vector>

#include "groundstate/casino/casino_files.hpp"
#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
namespace cf = sorvane::casino_files;

namespace {

// The throwing handler turns a fatal stop into an exception that a test can catch; the handler
// found before is put back afterwards, since the setting outlives the test.
struct CasinoFiles : testing::Test {
  fatal_stop_handler previous;
  void SetUp() override { previous = set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override { set_fatal_stop_handler(previous); }
};

TEST_F(CasinoFiles, StepSuffixCarriesTheWholeStepNumber) {
  EXPECT_EQ(cf::file_suffix(0), "");
  EXPECT_EQ(cf::file_suffix(7), ".7");
  EXPECT_EQ(cf::file_suffix(12), ".12");
  EXPECT_EQ(cf::file_suffix(1234), ".1234");
  EXPECT_EQ(cf::file_suffix(12345), ".12345");  // not the file of step 1234
  EXPECT_NE(cf::file_suffix(123456), cf::file_suffix(1234));
}

TEST_F(CasinoFiles, IndexSortOrdersByLength) {
  std::mt19937 gen(2);
  for (const int n : {0, 1, 2, 6, 7, 8, 50, 2000}) {
    // Integer Miller-like vectors: many equal lengths, and the origin once.
    std::uniform_int_distribution<int> d(-4, 4);
    // At least one column is allocated even for n = 0, while the view passed below still has n
    // columns, so the empty case reaches the sort itself.
    farray<double, 2> y(3, std::max(n, 1));
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= 3; ++i) y(i, j) = d(gen);
    // The origin goes into the last column, so for n > 1 the sort has to bring a zero-length
    // vector to the front.
    if (n > 0) y(1, n) = y(2, n) = y(3, n) = 0.0;
    // The indices are 1-based, so an entry left at -1 fails the permutation check.
    std::vector<int> indx(n, -1);
    cf::create_index2(fview<const double, 2>(y.data(), 3, n), indx);
    auto len = [&](int j) { return y(1, j) * y(1, j) + y(2, j) * y(2, j) + y(3, j) * y(3, j); };
    std::vector<int> sorted = indx;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> all(n);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(sorted, all) << n;  // a permutation
    // The lengths are sums of three integer squares, at most 48, hence exact in a double; the
    // comparison needs no tolerance.
    for (int i = 1; i < n; ++i) ASSERT_LE(len(indx[i - 1]), len(indx[i])) << n << " " << i;
    if (n > 0) {
      EXPECT_EQ(len(indx[0]), 0.0);  // the G vector of length 0 first
    }
  }
}

// The test reader: a sequence of records, each a 4-byte length, the bytes, the same length.
std::vector<std::vector<char>> read_records(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::vector<char>> out;
  std::int32_t head = 0;
  // The loop ends when no further length can be read, which is the normal end of the file.
  while (in.read(reinterpret_cast<char*>(&head), 4)) {
    EXPECT_GE(head, 0);
    std::vector<char> rec(head);
    in.read(rec.data(), head);
    // The start value -1 cannot match a valid length, so a record whose closing length is absent
    // fails the comparison.
    std::int32_t tail = -1;
    in.read(reinterpret_cast<char*>(&tail), 4);
    EXPECT_EQ(tail, head);
    out.push_back(rec);
  }
  return out;
}

TEST_F(CasinoFiles, BinaryRecordsAreFramedAndOversizedOnesRefused) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("casino_records_" + std::to_string(::getpid()) + ".b1"))
                               .string();
  const int unit = 78;
  file_units::open_spec spec;
  spec.file = path;
  spec.status = "replace";
  spec.form = "unformatted";
  ASSERT_EQ(file_units::open(unit, spec), 0);
  const std::int32_t n = 3;
  const std::vector<double> v{1.5, -2.25, 4.0};
  // Two separate pieces form one record: 4 bytes of the integer followed by 3 * 8 = 24 bytes of
  // doubles, framed once as 28 bytes.
  const std::vector<std::span<const std::byte>> r1{std::as_bytes(std::span(&n, 1)),
                                                   std::as_bytes(std::span(v))};
  cf::write_record(unit, r1, path);
  const std::vector<float> f{0.5f, 0.25f};
  const std::vector<std::span<const std::byte>> r2{std::as_bytes(std::span(f))};
  cf::write_record(unit, r2, path);
  // Over the limit: refused before writing.
  try {
    // The 28 bytes of r1 exceed the limit of 16 passed here. The count of two records after
    // closing shows that this call added none.
    cf::write_record(unit, r1, path, 16);
    FAIL() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_NE(e.info.message.find("exceeds the 4-byte record-length limit"), std::string::npos);
    EXPECT_NE(e.info.message.find(path), std::string::npos);
  }
  ASSERT_EQ(file_units::close(unit), 0);
  const auto recs = read_records(path);
  ASSERT_EQ(recs.size(), 2u);
  ASSERT_EQ(recs[0].size(), 4u + 24u);
  std::int32_t n_back = 0;
  std::memcpy(&n_back, recs[0].data(), 4);
  EXPECT_EQ(n_back, 3);
  double v_back[3];
  // The doubles start at byte 4 of the record, which need not be aligned for a double, so they are
  // copied out rather than read through a cast pointer.
  std::memcpy(v_back, recs[0].data() + 4, 24);
  EXPECT_EQ(v_back[1], -2.25);
  EXPECT_EQ(recs[1].size(), 8u);
  std::filesystem::remove(path);
}

}  // namespace
