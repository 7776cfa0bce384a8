/*
 * Cuts, pads, compares and formats blank-padded text. fixed_text does the padding for int_to_char
 * and trimcheck, and trim_trailing is applied before a search, so blanks at the end of a text do
 * not affect it.
 */
#include "runtime/text_helpers.hpp"

#include <cstdlib>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {
constexpr std::size_t directory_length = 256;
}  // namespace

// -12345 fills all six places, -123456 becomes "-*" and four blanks, and 1234567 becomes "*" and
// five.
std::string int_to_char(int value) {
  // Digits of the magnitude without overflow for the most negative value.
  long long magnitude = std::llabs(static_cast<long long>(value));
  std::string digits = std::to_string(magnitude);
  std::string text;
  if (value < 0) {
    text = digits.size() <= 5 ? "-" + digits : "-*";
  } else {
    text = digits.size() <= 6 ? digits : "*";
  }
  return fixed_text(text, 6);
}

// Blanks are dropped at the end only: a leading blank in string1 has to be found too.
bool matches(std::string_view string1, std::string_view string2) {
  return trim_trailing(string2).find(trim_trailing(string1)) != std::string_view::npos;
}

bool imatches(std::string_view string1, std::string_view string2) {
  std::string a(string1), b(string2);
  for (char& c : a) c = lowercase(c);
  for (char& c : b) c = lowercase(c);
  return matches(a, b);
}

void remove_comments_from_string(std::string& text) {
  std::size_t p = trim_trailing(text).find('!');
  // The replacement is as long as what it covers, so text keeps its size: "a=1 !x" becomes "a=1"
  // and three blanks.
  if (p != std::string_view::npos) text.replace(p, text.size() - p, text.size() - p, ' ');
}

std::string trimcheck(std::string_view directory) {
  std::string_view trimmed = trim_trailing(directory);
  const std::size_t l = trimmed.size();
  if (l == 0) errore("trimcheck", " input name empty", 1);
  std::string_view name = trimmed.substr(trimmed.find_first_not_of(' '));
  if (trimmed.back() == '/') {
    // A name that ends in "/" is kept as it is; one too long for the result is refused rather
    // than cut.
    if (name.size() > directory_length)
      errore("trimcheck", " input name too long", static_cast<int>(l));
    return fixed_text(name, directory_length);
  }
  // One place is held back for the added slash: 255 characters fit, 256 do not.
  if (l <= directory_length - 1) return fixed_text(std::string(name) + "/", directory_length);
  errore("trimcheck", " input name too long", static_cast<int>(l));
  return {};
}

std::string fixed_text(std::string_view text, std::size_t length) {
  std::string s(text.substr(0, length));
  s.resize(length, ' ');
  return s;
}

}  // namespace sorvane
