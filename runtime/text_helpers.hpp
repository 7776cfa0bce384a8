// Small operations on the fixed-length, blank-padded texts that hold names, keywords and input
// lines. Letters are the 26 unaccented Latin letters; nothing depends on the locale.
#pragma once

#include <string>
#include <string_view>

#include "platform/text_basics.hpp"

namespace sorvane {

// The character classes, case mappings, trims and blank tests of platform/text_basics.hpp come
// with this header.

// Six characters: the decimal digits left-aligned and blank-padded; "*" (after "-" when
// negative) when they do not fit (6 digits, or 5 after a minus sign).
std::string int_to_char(int value);

// The trimmed string1 occurs in the trimmed string2 (exact case; a blank string1 matches all).
bool matches(std::string_view string1, std::string_view string2);
// The same, both texts compared in lower case.
bool imatches(std::string_view string1, std::string_view string2);

// Blanks everything from the first "!" of the text to its end.
void remove_comments_from_string(std::string& text);

// A directory name as 256 characters: leading and trailing blanks removed, ending in one "/".
// Fatal for an empty name and for a name that does not fit.
std::string trimcheck(std::string_view directory);

// Text cut or blank-padded to `length` characters.
std::string fixed_text(std::string_view text, std::size_t length);

}  // namespace sorvane
