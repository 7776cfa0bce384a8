// Operating-system services, checked against the file system and the C library directly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "runtime/wrappers.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

// Each test works in a fresh directory of its own, removed afterwards.
class Wrappers : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so it needs a writable string rather than a literal.
    std::string tmpl = (fs::temp_directory_path() / "sorvane_wrappers_XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  // Steps out of the directory before removing it. The tests use relative names, which resolve
  // inside dir_ until then.
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path dir_, old_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the file or replaces its content. The stream closes on return, so the text is on file
// before the code under test opens it.
void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

}  // namespace

// Pins both return codes and exact stderr text. c_mkdir_safe gives 0 for a directory it made, -1
// for a usable one already there and 1 for a failure. check_writable_dir gives 0 when usable and
// -1, -2 or -3 for missing permissions, not a directory and not there.
TEST_F(Wrappers, MkdirSafeOutcomesAndMessages) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(c_mkdir_safe("fresh"), 0);
  EXPECT_TRUE(fs::is_directory("fresh"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  EXPECT_EQ(c_mkdir_safe("fresh"), -1);  // there already and usable: nothing said
  EXPECT_EQ(check_writable_dir("fresh"), 0);
  EXPECT_EQ(check_writable_dir("nowhere"), -3);  // silent
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  spit("plain", "x");
  const std::string not_dir =
      "\ncheck_writable_dir fail: file 'plain' exists but is NOT a directory\n";
  testing::internal::CaptureStderr();
  EXPECT_EQ(check_writable_dir("plain"), -2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), not_dir);
  testing::internal::CaptureStderr();
  EXPECT_EQ(c_mkdir_safe("plain"), 1);  // before and after the failed creation
  EXPECT_EQ(testing::internal::GetCapturedStderr(), not_dir + not_dir);

  testing::internal::CaptureStderr();
  // The check is silent about a path that doesn't exist, so the only message comes from mkdir
  // itself, with 2 as the number of ENOENT.
  EXPECT_EQ(c_mkdir_safe("missing/child"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("\nmkdir fail: [2] ") + std::strerror(ENOENT) + "\n");
}

TEST_F(Wrappers, DirectoryWithoutPermissions) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  fs::create_directory("locked");
  // Read and search permission without write, which is enough to make the directory unusable.
  chmod("locked", 0500);
  testing::internal::CaptureStderr();
  EXPECT_EQ(check_writable_dir("locked"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\ncheck_writable_dir fail: insufficient permissions to access 'locked'\n");
  chmod("locked", 0700);
}

TEST_F(Wrappers, CopyMovesEveryByteAndReportsEachFailure) {
  // The fixed seed gives the same bytes on each run.
  std::mt19937 gen(7);
  std::string data(3 * 8192 + 123, '\0');  // several chunks and a partial one
  // Keeping only the low byte yields arbitrary values, zero bytes and newlines among them, so a
  // copy that treated the data as text would show.
  for (char& c : data) c = static_cast<char>(gen());
  spit("src", data);
  EXPECT_EQ(copy("src", "dst"), 0);
  EXPECT_EQ(slurp("dst"), data);

  // 50000 bytes against 24699 in the source: without emptying the destination, 25301 old z's would
  // remain at the end.
  spit("longer", std::string(50000, 'z'));
  EXPECT_EQ(copy("src", "longer"), 0);  // the destination is emptied first
  EXPECT_EQ(slurp("longer"), data);

  spit("empty", "");
  EXPECT_EQ(copy("empty", "dst_empty"), 0);
  EXPECT_TRUE(fs::exists("dst_empty"));
  EXPECT_EQ(fs::file_size("dst_empty"), 0u);

  spit("kept", "untouched");
  // A missing source must be noticed before the destination is opened for writing, or "kept" would
  // already be empty.
  EXPECT_EQ(copy("absent", "kept"), -1);
  EXPECT_EQ(slurp("kept"), "untouched");

  EXPECT_EQ(copy("src", "no_such_dir/dst"), -2);
  // Copying a file onto itself would empty it before it is read.
  EXPECT_EQ(copy("src", "./src"), -2);
  EXPECT_EQ(slurp("src"), data);
  // A directory opens for reading but every read fails: a failure, not an empty source.
  fs::create_directory("a_dir");
  EXPECT_EQ(copy("a_dir", "from_dir"), -5);
}

TEST_F(Wrappers, FrontEndsDropTrailingBlanks) {
  EXPECT_EQ(wrappers::f_mkdir("made   ", 0755), 0);
  EXPECT_TRUE(fs::is_directory("made"));
  EXPECT_EQ(wrappers::f_mkdir("made", 0755), -1);
  EXPECT_EQ(wrappers::f_mkdir_safe("safe  "), 0);
  EXPECT_TRUE(fs::is_directory("safe"));

  EXPECT_EQ(wrappers::f_chdir("made    "), 0);
  // The string's size is the field's length: the path is written from the start and blanks fill
  // the rest, leaving none of the x's.
  std::string text(512, 'x');
  wrappers::f_getcwd(text);
  const std::string here = (dir_ / "made").string();
  EXPECT_EQ(text, here + std::string(512 - here.size(), ' '));
  std::string exact(here.size(), 'x');  // a name that just fits
  wrappers::f_getcwd(exact);
  EXPECT_EQ(exact, here);
  // One character too few: the field comes back all blank, not with a shortened path that could
  // name another directory.
  std::string short_text(here.size() - 1, 'x');
  wrappers::f_getcwd(short_text);
  EXPECT_EQ(short_text, std::string(here.size() - 1, ' '));
  // Returns to the test's directory, which the relative names below depend on, and leaves "made"
  // so that it can be removed later.
  EXPECT_EQ(wrappers::f_chdir(".. "), 0);
  EXPECT_EQ(wrappers::f_chdir("absent"), -1);

  // The inner blank belongs to the name and must survive while the trailing ones are dropped.
  spit("a file", "1");
  spit("copied", "");
  EXPECT_EQ(wrappers::f_copy("a file   ", "copied  "), 0);
  EXPECT_EQ(slurp("copied"), "1");
  EXPECT_EQ(wrappers::f_remove("a file   "), 0);
  EXPECT_FALSE(fs::exists("a file"));
  EXPECT_EQ(wrappers::f_remove("a file"), -1);
  EXPECT_EQ(wrappers::f_remove("safe "), 0);  // an empty directory
  EXPECT_EQ(wrappers::f_rmdir("made   "), 0);
  EXPECT_FALSE(fs::exists("made"));
  EXPECT_EQ(wrappers::f_rmdir("made"), -1);
  EXPECT_EQ(wrappers::f_rmdir("    "), -1);  // all blanks: the empty name
}

TEST(SystemClocks, WallClockAgreesWithTimeAndCpuTimeIsUserTime) {
  // The two whole-second readings bracket cclock, whose fraction is cut off before comparing.
  const std::time_t before = std::time(nullptr);
  const double now = cclock();
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(static_cast<std::time_t>(now), before);
  EXPECT_LE(static_cast<std::time_t>(now), after);

  const double cpu0 = scnds();
  // volatile keeps the compiler from dropping the loop, which exists only to use up CPU time
  // between the two readings.
  volatile double sink = 0;
  for (int i = 0; i < 20000000; ++i) sink = sink + 1e-9 * i;
  const double cpu1 = scnds();
  EXPECT_GT(cpu1, cpu0);
  // User time is part of the user + system time the C library counts.
  EXPECT_LE(cpu1, static_cast<double>(std::clock()) / CLOCKS_PER_SEC + 1e-3);
}

TEST(SystemClocks, HeapSizeCountsMappedBlocksInWholeKilobytes) {
  // Division by 1024 drops the remainder: 2047 bytes count as 1 kilobyte and 1023 as 0.
  EXPECT_EQ(detail::kilobytes_of(2047), 1);
  EXPECT_EQ(detail::kilobytes_of(1023), 0);
  EXPECT_EQ(detail::kilobytes_of(1 << 20), 1024);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer replaces the allocator whose statistics memstat reads";
#endif
  int before = 0, during = 0, after = 0;
  memstat(before);
  // 64 MiB, so the reading must rise by at least 65536 kilobytes. A block this large gets a
  // mapping of its own and leaves the count again once freed.
  constexpr std::size_t big = 64u << 20;  // far above the allocator's mapping threshold
  char* p = static_cast<char*>(std::malloc(big));
  ASSERT_NE(p, nullptr);
  // Writing to both ends makes real use of the block.
  p[0] = p[big - 1] = 1;
  memstat(during);
  std::free(p);
  memstat(after);
  EXPECT_GE(during - before, static_cast<int>(big / 1024));
  EXPECT_LT(after, during);
}
