#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/md5_from_file.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

std::string to_hex(const std::uint8_t d[16]) {
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

std::string hex_digest(const std::string& message, std::size_t piece = 0) {
  md5_state s;
  md5_init(s);
  const auto* p = reinterpret_cast<const std::uint8_t*>(message.data());
  if (piece == 0) piece = message.size() + 1;
  for (std::size_t at = 0; at < message.size(); at += piece)
    md5_append(s, p + at, static_cast<int>(std::min(piece, message.size() - at)));
  std::uint8_t d[16];
  md5_finish(s, d);
  return to_hex(d);
}

struct scratch_dir {
  fs::path dir = fs::temp_directory_path() / ("md5_test_" + std::to_string(::getpid()));
  scratch_dir() { fs::create_directories(dir); }
  ~scratch_dir() { fs::remove_all(dir); }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
};

// md5sum of every file, in one run of the command.
std::map<std::string, std::string> md5sum(const std::vector<std::string>& files) {
  std::string cmd = "md5sum";
  for (const auto& f : files) cmd += " '" + f + "'";
  std::map<std::string, std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    if (l.size() < 35) continue;
    if (l.back() == '\n') l.pop_back();
    out[l.substr(34)] = l.substr(0, 32);
  }
  pclose(p);
  return out;
}

}  // namespace

TEST(Md5, TestSuiteOfRfc1321) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890"
       "123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [message, digest] : vectors) {
    EXPECT_EQ(hex_digest(message), digest) << message;
    // The split into appends does not matter, across block boundaries or not.
    for (std::size_t piece : {1u, 3u, 63u, 64u, 65u}) EXPECT_EQ(hex_digest(message, piece), digest);
  }
  // A count of zero or less adds nothing.
  md5_state s;
  md5_init(s);
  const std::uint8_t junk[4] = {1, 2, 3, 4};
  md5_append(s, junk, -4);
  md5_append(s, junk, 0);
  std::uint8_t d[16];
  md5_finish(s, d);
  EXPECT_EQ(to_hex(d), vectors[0].second);
}

TEST(Md5, FilesAgreeWithMd5sumNulBytesIncluded) {
  scratch_dir tmp;
  std::mt19937 gen(20240611);
  std::vector<std::string> files;
  // Lengths around the 56- and 64-byte boundaries of the padding, and a file of many blocks.
  for (std::size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 300001u}) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(gen() & 0xff);
    if (n > 10) bytes[5] = '\0';  // a NUL early on: the bytes after it count as well
    files.push_back(tmp.write("binary_" + std::to_string(n), bytes));
  }
  files.push_back(tmp.write("text", "&INPUT\n  element = 'Si'\n  z_valence = 4.0\n/\n"));
  // Two files equal up to their first NUL byte and different after it.
  files.push_back(tmp.write("after_nul_a", std::string("head\0tail-a", 11)));
  files.push_back(tmp.write("after_nul_b", std::string("head\0tail-b", 11)));
  const auto reference = md5sum(files);
  ASSERT_EQ(reference.size(), files.size()) << "md5sum did not run";
  for (const auto& f : files) {
    std::string checksum;
    md5_from_file(f, checksum);
    EXPECT_EQ(checksum, reference.at(f)) << f;
    EXPECT_EQ(get_md5(f.c_str()), reference.at(f));
  }
  EXPECT_NE(reference.at(files[files.size() - 1]), reference.at(files[files.size() - 2]));
}

TEST(Md5, NamesAndNotices) {
  scratch_dir tmp;
  const std::string f = tmp.write("plain", "abc");
  std::string checksum;
  md5_from_file(f + "    ", checksum);  // trailing blanks are not part of the name
  EXPECT_EQ(checksum, "900150983cd24fb0d6963f7d28e17f72");

  const std::string cannot_open = "Not computed, couldn't open file";
  ASSERT_EQ(cannot_open.size(), 32u);
  for (const std::string& name : {(tmp.dir / "missing").string(), std::string("    "),
                                  std::string(""), f + std::string(1, '\0')}) {
    md5_from_file(name, checksum);
    EXPECT_EQ(checksum, cannot_open) << name;
  }
  EXPECT_EQ(get_md5((tmp.dir / "missing").c_str()), cannot_open + "\n");
  EXPECT_EQ(get_md5(nullptr), "Not computed, file name is empty\n");
  // A directory opens but cannot be read: no digest of an empty message for it.
  md5_from_file(tmp.dir.string(), checksum);
  EXPECT_EQ(checksum, "Not computed, couldn't read file");
}

#if defined(__SANITIZE_ADDRESS__)
#define MD5_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MD5_TEST_ASAN 1
#endif
#endif

TEST(Md5DeathTest, BufferThatCannotBeAllocatedEndsTheProcess) {
#ifdef MD5_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
  scratch_dir tmp;
  const std::string f = tmp.write("sparse", "");
  // A sparse file of 64 GiB in a process limited to 2 GiB of address space.
  ASSERT_EQ(::truncate(f.c_str(), off_t{64} << 30), 0);
  const auto digest_limited = [&f] {
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = rlim_t{2} << 30;
    setrlimit(RLIMIT_AS, &lim);
    std::string checksum;
    md5_from_file(f, checksum);
  };
  EXPECT_EXIT(digest_limited(), ::testing::ExitedWithCode(255),
              "fatal: md5_from_file: virtual memory exhausted");
#endif
}
