// The tag writer: begin, end and empty-element tags, processing instructions and comments, as
// indented text lines (long tags split over several lines) or as pairs of framed records.
//
// Every operation acts on the unit in use, strata_phys_unit(unit): while a linked file is being
// written that is the linked file. The unit's record keeps the nesting level that drives the
// indentation: a begin tag raises it, an end tag lowers it; the end tag that closes the element
// of a linked file also closes that file, and writing goes on in the file that links to it. On
// a raw unit nothing is written, but the level is still kept.
//
// Binary form of one tag of kind k (1 begin, 2 end, 3 empty, 4 comment, 5 instruction) with
// text T and I blanks of indentation: a record holding the 4-byte word L*256+k, then a record
// holding the word L*256+128 and L characters (line feed, I blanks, opening marker, T, closing
// marker, line feed), L = markers + |T| + 2 + I. A tag whose L would reach 65536 is refused:
// the scanner takes L from 16 bits. A textual tag whose text (joined over its lines) would
// exceed the scanner's 65534 characters is refused as well.
#pragma once

#include <string_view>

namespace sorvane {

inline constexpr int strata_tag_begin = 1;
inline constexpr int strata_tag_end = 2;
inline constexpr int strata_tag_empty = 3;
inline constexpr int strata_tag_comment = 4;
inline constexpr int strata_tag_pi = 5;
inline constexpr int strata_tag_doctype = 6;  // read only

struct strata_write_begin_options {
  bool own_line = true;  // false: the line stays open after the tag
  int* ierr = nullptr;
};
struct strata_write_end_options {
  bool own_line = true;  // false: no indentation, so that the tag follows an open line
  int* ierr = nullptr;
};
struct strata_write_options {
  int* ierr = nullptr;
};

// Writes the begin tag of element `name` with the attribute string `attr` and enters it.
void strata_write_begin(int unit, std::string_view name, std::string_view attr = {},
                        const strata_write_begin_options& opt = {});
// Writes the end tag of element `name` and leaves it.
void strata_write_end(int unit, std::string_view name, const strata_write_end_options& opt = {});
// Writes an empty-element tag.
void strata_write_empty(int unit, std::string_view name, std::string_view attr = {},
                        const strata_write_options& opt = {});
// Writes a processing instruction with target `name`.
void strata_write_pi(int unit, std::string_view name, std::string_view attr = {},
                     const strata_write_options& opt = {});
// Writes a comment holding `text` ('&', '<' and '>' as entity references).
void strata_write_comment(int unit, std::string_view text, const strata_write_options& opt = {});
// Writes one tag of kind `control` with text `tag` on a unit known to be binary or textual,
// indented by `indent` blanks (at most strata_maxindent). `line_end` false leaves a textual line
// open. ierr := 0 or the handle of the failure.
void strata_write_tag(int unit, int control, std::string_view tag, bool binary, int indent,
                      int& ierr, bool line_end = true);

}  // namespace sorvane
