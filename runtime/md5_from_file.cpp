#include "runtime/md5_from_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sorvane {

namespace {

// T[i] = floor(2^32 |sin(i + 1)|), RFC 1321 section 3.4.
const std::array<std::uint32_t, 64>& sine_table() {
  static const std::array<std::uint32_t, 64> t = [] {
    std::array<std::uint32_t, 64> k{};
    for (int i = 0; i < 64; ++i)
      k[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    return k;
  }();
  return t;
}

constexpr int shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

std::uint32_t rotate_left(std::uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// One 64-byte block: sixteen little-endian words through the four rounds.
void md5_process(md5_state& s, const std::uint8_t* block) {
  const auto& k = sine_table();
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = std::uint32_t{block[4 * i]} | std::uint32_t{block[4 * i + 1]} << 8 |
           std::uint32_t{block[4 * i + 2]} << 16 | std::uint32_t{block[4 * i + 3]} << 24;
  std::uint32_t a = s.abcd[0], b = s.abcd[1], c = s.abcd[2], d = s.abcd[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    f += a + k[i] + x[g];
    a = d;
    d = c;
    c = b;
    b += rotate_left(f, shift[i]);
  }
  s.abcd[0] += a;
  s.abcd[1] += b;
  s.abcd[2] += c;
  s.abcd[3] += d;
}

// The whole file in text; false when it cannot be read (a directory, an I/O error).
bool readFile(std::FILE* f, std::string& text) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  try {
    std::size_t have = 0;
    // One read for a regular file; more only if it is not what its size said (a pipe, a file
    // that grows while read).
    std::size_t want = S_ISREG(st.st_mode) && st.st_size > 0 ? st.st_size : 65536;
    for (;;) {
      text.resize(have + want);
      const std::size_t got = std::fread(text.data() + have, 1, want, f);
      have += got;
      if (got < want) break;
      want = 65536;
    }
    text.resize(have);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "fatal: %s", "md5_from_file: virtual memory exhausted");
    std::exit(-1);
  }
  return !std::ferror(f);
}

}  // namespace

void md5_init(md5_state& state) {
  state.count[0] = state.count[1] = 0;
  state.abcd[0] = 0x67452301;
  state.abcd[1] = 0xefcdab89;
  state.abcd[2] = 0x98badcfe;
  state.abcd[3] = 0x10325476;
}

void md5_append(md5_state& state, const std::uint8_t* data, int nbytes) {
  if (nbytes <= 0) return;
  std::size_t offset = (state.count[0] >> 3) & 63;
  const std::uint64_t bits =
      ((std::uint64_t{state.count[1]} << 32) | state.count[0]) + std::uint64_t(nbytes) * 8;
  state.count[0] = static_cast<std::uint32_t>(bits);
  state.count[1] = static_cast<std::uint32_t>(bits >> 32);
  std::size_t left = static_cast<std::size_t>(nbytes);
  if (offset) {
    const std::size_t n = std::min(left, 64 - offset);
    std::memcpy(state.buf + offset, data, n);
    data += n;
    left -= n;
    if (offset + n < 64) return;
    md5_process(state, state.buf);
  }
  for (; left >= 64; left -= 64, data += 64) md5_process(state, data);
  if (left) std::memcpy(state.buf, data, left);
}

void md5_finish(md5_state& state, std::uint8_t digest[16]) {
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i)
    length[i] = static_cast<std::uint8_t>(state.count[i >> 2] >> (8 * (i & 3)));
  // A 1 bit, zeros up to 56 bytes modulo 64, then the bit count of the message.
  static const std::uint8_t pad[64] = {0x80};
  const int offset = static_cast<int>((state.count[0] >> 3) & 63);
  md5_append(state, pad, offset < 56 ? 56 - offset : 120 - offset);
  md5_append(state, length, 8);
  for (int i = 0; i < 16; ++i)
    digest[i] = static_cast<std::uint8_t>(state.abcd[i >> 2] >> (8 * (i & 3)));
}

std::string get_md5(const char* file_name) {
  if (!file_name) return "Not computed, file name is empty\n";
  std::FILE* f = std::fopen(file_name, "rb");
  if (!f) return "Not computed, couldn't open file\n";
  std::string text;
  const bool ok = readFile(f, text);
  std::fclose(f);
  if (!ok) return "Not computed, couldn't read file\n";
  // Every byte counts, NUL bytes included; the byte count of one append is a 32-bit number.
  md5_state state;
  md5_init(state);
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t left = text.size(); left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, INT_MAX);
    md5_append(state, p, static_cast<int>(n));
    p += n;
    left -= n;
  }
  std::uint8_t digest[16];
  md5_finish(state, digest);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 32);
}

void md5_from_file(std::string_view file_name, std::string& checksum) {
  const auto last = file_name.find_last_not_of(' ');
  const std::string name(file_name.substr(0, last == std::string_view::npos ? 0 : last + 1));
  // A name with a NUL in it names no file: it is not cut at the NUL.
  const std::string out = name.find('\0') == std::string::npos
                              ? get_md5(name.c_str())
                              : std::string("Not computed, couldn't open file\n");
  checksum = out.substr(0, 32);
}

}  // namespace sorvane
