// Character classes and blank handling of the fixed-length, blank-padded texts that hold names,
// keywords and input records. Letters are the 26 unaccented Latin letters; nothing depends on the
// locale. Three meanings of "blank" are in use and kept apart: spaces only (the padding of a
// fixed-length text), spaces and tabs, and spaces, tabs and carriage returns (the separators of a
// free-format record read from a file that may have DOS line ends).
#pragma once

#include <string>
#include <string_view>

namespace sorvane {

// Upper-case letter for a lower-case one; any other character unchanged.
inline char capital(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
// Lower-case letter for an upper-case one; any other character unchanged.
inline char lowercase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// True exactly for the ten decimal digits.
inline bool isnumeric(char c) { return c >= '0' && c <= '9'; }
// True exactly for the 52 Latin letters.
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A space, a tab or a carriage return.
inline bool is_white(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The text with every letter in upper case.
std::string upper_case(std::string_view text);
// The text with every letter in lower case.
std::string lower_case(std::string_view text);

// Text without its trailing spaces.
std::string_view trim_trailing(std::string_view text);
// Text without its leading and trailing spaces.
std::string_view trim_spaces(std::string_view text);

// The text is empty or holds only spaces.
bool blank(std::string_view text);
// The text is empty or holds only spaces and tabs.
bool blank_or_tab(std::string_view text);
// The text is empty or holds only spaces, tabs and carriage returns.
bool all_white(std::string_view text);

}  // namespace sorvane
