/*
 * Changes letter case and trims or tests blanks; the case functions return new strings, while the
 * trimming functions return views into the caller's characters, which must outlive them.
 */
#include "platform/text_basics.hpp"

namespace sorvane {

std::string upper_case(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = capital(c);
  return s;
}

std::string lower_case(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = lowercase(c);
  return s;
}

std::string_view trim_trailing(std::string_view text) {
  // For "ab  " n is 1, the index of the last non-space, so n + 1 characters are kept; a tab stops
  // the trimming.
  std::size_t n = text.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view{} : text.substr(0, n + 1);
}

std::string_view trim_spaces(std::string_view text) {
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

bool blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

bool blank_or_tab(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

bool all_white(std::string_view text) {
  return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace sorvane
