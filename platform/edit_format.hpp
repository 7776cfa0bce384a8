// Edit formats: the Fortran format notation, for output and input, on units and on strings.
//
//   edit::writef(6, "(5x,'total energy',t30,'=',f17.8,' Ry')", etot);
//   std::string s = edit::sformat("(i6)", n);
//   edit::readf(5, "(a)", line);
//
// Descriptors: Iw[.m], Fw.d, Ew.d[Ee], ESw.d[Ee], ENw.d[Ee], Dw.d, Gw.d[Ee], Lw, A[w], nX, Tn,
// TLn, TRn, '/', ':', kP, SP, SS, S, BN, BZ, quoted literals ('..' or ".."), repeat counts, nested
// groups and format reversion. A format text is parsed once and kept in a cache of the texts used
// last (a few thousand), keyed by the text.
//
// Output matches gfortran character for character: correctly rounded digits (ties to even on the
// exact binary value), '*' filling a field too narrow, NaN/Inf/Infinity, the zero-width forms
// (I0, F0.d, E0.d, G0, G0.d). Output records are separated by '\n'; an advancing write ends
// with its last record closed; a write that fails writes nothing.
//
// Input: blanks in numeric fields are ignored (BN, the default) or zeros (BZ); an all-blank
// numeric field is zero; reals without a point take the last d digits as the fraction; past the
// end of the record a field reads as blanks (pad "yes"). A std::string read with Aw gets exactly
// w characters; with A, the rest of the record (a non-advancing read then ends the record with
// ios_eor). A string being read holds records separated by '\n' (a final '\n' ends the last).
//
// A write whose format is malformed (or whose nested repeat counts make one pass over its control
// descriptors exceed 10^7 steps), or whose item the descriptor cannot edit (a text under F, a real
// under I), is a fault of the program: write, write_string, writef and sformat report it on
// standard error, with the format and the item, and abort. write_iostat and write_string_iostat
// return it as a status instead, for a format that the caller was given and reports on.
//
// Statuses are those of platform/file_units.hpp (err_format for a malformed format,
// err_type_mismatch for an item the descriptor cannot edit, err_bad_value on input, ios_end,
// ios_eor).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/io_item.hpp"

namespace sorvane::edit {

// The status of the unit's write (a malformed format or a mismatched item aborts).
int write(int unit, std::string_view format, std::span<const io::out_item> items,
          bool advance = true);
// Internal write: appends the text to `out` (records separated by '\n', no final '\n').
void write_string(std::string& out, std::string_view format, std::span<const io::out_item> items);
// The same writes returning err_format and err_type_mismatch as statuses (nothing is written).
int write_iostat(int unit, std::string_view format, std::span<const io::out_item> items,
                 bool advance = true);
int write_string_iostat(std::string& out, std::string_view format,
                        std::span<const io::out_item> items);

int read(int unit, std::string_view format, std::span<const io::in_item> items,
         bool advance = true);
// Internal read: `text` holds the records, separated by '\n'.
int read_string(std::string_view text, std::string_view format, std::span<const io::in_item> items);

// The message of the last error status returned by this module (the position and text of a
// malformed format, the item that does not fit its descriptor, the field that is no number).
std::string last_error();

std::string sformat_items(std::string_view format, std::span<const io::out_item> items);

template <class... A>
int writef(int unit, std::string_view format, const A&... args) {
  const io::out_item items[sizeof...(A) + 1] = {io::out(args)...};
  return write(unit, format, std::span<const io::out_item>(items, sizeof...(A)));
}
template <class... A>
int writef_noadvance(int unit, std::string_view format, const A&... args) {
  const io::out_item items[sizeof...(A) + 1] = {io::out(args)...};
  return write(unit, format, std::span<const io::out_item>(items, sizeof...(A)), false);
}
template <class... A>
std::string sformat(std::string_view format, const A&... args) {
  const io::out_item items[sizeof...(A) + 1] = {io::out(args)...};
  return sformat_items(format, std::span<const io::out_item>(items, sizeof...(A)));
}
template <class... A>
int readf(int unit, std::string_view format, A&&... args) {
  const io::in_item items[sizeof...(A) + 1] = {io::in(args)...};
  return read(unit, format, std::span<const io::in_item>(items, sizeof...(A)));
}
template <class... A>
int sreadf(std::string_view text, std::string_view format, A&&... args) {
  const io::in_item items[sizeof...(A) + 1] = {io::in(args)...};
  return read_string(text, format, std::span<const io::in_item>(items, sizeof...(A)));
}

}  // namespace sorvane::edit
