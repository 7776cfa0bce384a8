// MD5 message digest (RFC 1321) of a file's contents, as 32 lower-case hexadecimal characters.
// The suite records it for every file that determines a calculation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvane {

// Digest state: bit count (low word first), chaining words, the pending incomplete block.
struct md5_state {
  std::uint32_t count[2];
  std::uint32_t abcd[4];
  std::uint8_t buf[64];
};

void md5_init(md5_state& state);
// Adds nbytes bytes (nothing when nbytes <= 0).
void md5_append(md5_state& state, const std::uint8_t* data, int nbytes);
// Pads, adds the bit count, and gives the 16 digest bytes.
void md5_finish(md5_state& state, std::uint8_t digest[16]);

// The 32 hexadecimal characters of the digest of every byte of the named file, or a notice
// ending in a line feed: "Not computed, file name is empty" (no name), "Not computed, couldn't
// open file", "Not computed, couldn't read file". A file too large for memory is a fatal error.
std::string get_md5(const char* file_name);

// checksum := the digest of the file named (trailing blanks dropped), or a 32-character notice.
void md5_from_file(std::string_view file_name, std::string& checksum);

}  // namespace sorvane
