// Toolkit text: size limits, the process-wide settings, string primitives and scalar conversions.
//
// Text conventions of the toolkit:
// - A text passed in (std::string_view) ends at its first NUL (strata_eos), or at its end when it
//   holds none. Fixed-length texts are blank-padded, so trailing blanks are often not significant.
// - A target (std::string&) receives the text itself, and the operation is told the capacity of
//   the buffer the target stands for: an operation that would need more stops there, or fails
//   where it says so (strata_strcpy, strata_strcat).
// - strata_toupper, strata_tolower, strata_strtrim and strata_strpad keep the buffer form: their
//   result has the size of their argument, with a NUL after the text when it is shorter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorvane {

inline constexpr std::size_t strata_namlenx = 256;    // longest tag or attribute name
inline constexpr std::size_t strata_vallenx = 32768;  // text of one attribute value
inline constexpr std::size_t strata_attlenx = 65278;  // an attribute string
inline constexpr std::size_t strata_taglenx = 65535;  // a tag: name, blank, attribute string
inline constexpr std::size_t strata_linlenx = 4096;   // a line of a textual file; indentations
inline constexpr char strata_eos = '\0';              // end of the text in a buffer

// Settings, in place from the start of the process; strata_set changes them (strata_misc.hpp).
inline int strata_unitmin = 90000;            // lowest unit strata_free_unit returns
inline int strata_unitmax = 99999;            // highest unit strata_free_unit returns
inline int strata_getline_buffer = 1024;      // kept and reported only
inline bool strata_overflow_warning = false;  // warn when the error list drops its oldest error
inline int strata_linlen = 128;               // longest piece of tag text per line
inline int strata_indent = 2;                 // blanks of indentation per nesting level
inline int strata_maxindent = 12;             // most blanks of indentation
inline int strata_error_unit = 0;             // unit of the error reports
inline int strata_output_unit = 6;            // kept and reported only

// ---- string primitives ----

// The text of a buffer: everything before its first NUL.
std::string_view strata_text(std::string_view s);
// Position of the first NUL less one, or the whole length.
std::size_t strata_strlen(std::string_view s);
// Length of the text without trailing blanks.
std::size_t strata_strlen_trim(std::string_view s);
// The text without trailing blanks, then a NUL when shorter than the buffer (same size).
std::string strata_strtrim(std::string_view s);
// The text followed by blanks up to the full size, no NUL.
std::string strata_strpad(std::string_view s);
// The text with a-z turned into A-Z (strata_toupper) or the reverse; same size.
std::string strata_toupper(std::string_view s);
std::string strata_tolower(std::string_view s);
// Position (from 1) of the first, or with `back` the last, character of the text of `s` that
// occurs in the text of `set`; 0 when none.
int strata_strscan(std::string_view s, std::string_view set, bool back = false);
// True exactly when the two texts are equal.
bool strata_strcomp(std::string_view a, std::string_view b);
// Every character of the text that is not a letter, a digit, '_', '+', '-' or '.' becomes a
// blank (the rest of the buffer after a NUL is left alone).
void strata_str_clean(std::string& s);

// Reading direction: "&amp;", "&apos;", "&gt;", "&lt;", "&quot;" become their characters; any
// other text from '&' to the next ';', and a '&' with no ';' after it, is copied unchanged. The
// output stops at `capacity` characters.
void strata_escape(std::string& target, std::size_t capacity, std::string_view source);
// Writing direction: '&', '<', '>' always, '"' with `quotes` and '\'' with `apostrophes` become
// entity references. A reference that does not fit completely is left out and the output ends.
void strata_deescape(std::string& target, std::size_t capacity, std::string_view source,
                     bool quotes = false, bool apostrophes = false);

// Copies the text of `source`. Longer than `capacity`: the target keeps the characters that fit
// and the copy fails (error on `ierr`; without it the error handler stops the run).
void strata_strcpy(std::string& target, std::size_t capacity, std::string_view source,
                   int* ierr = nullptr);
// Appends the text of `source` to the text of `target`. When both exceed `capacity` it fails and
// the target is left unchanged.
void strata_strcat(std::string& target, std::size_t capacity, std::string_view source,
                   int* ierr = nullptr);

// ---- scalar conversions ----

// Decimal text to a 4-byte integer: leading blanks, an optional sign, digits as long as they
// fit; `check` tells whether only blanks follow what was read (and something was read).
void strata_atoi(std::int32_t& val, std::string_view string, bool* check = nullptr);
// 11 characters: the decimal text left-justified, padded with blanks; `length` receives the
// number of significant characters.
std::string strata_itoa(std::int32_t val, int* length = nullptr);
// Logical text: leading blanks and full stops skipped, then T or F in either case; the rest is
// not looked at. `check` is false when neither letter is found.
bool strata_atol(std::string_view string, bool* check = nullptr);
// 'T' or 'F'.
char strata_ltoa(bool val);

}  // namespace sorvane
