// List-directed (free-form) input and output, on units and on strings.
//
// Input: values separated by blanks, commas or line ends; repeat counts (3*1.0) and null values
// (an empty field or r*) leave their items unchanged; '/' ends the read, leaving the rest
// unchanged; texts quoted ('..' or "..", doubled quotes inside) or bare; complex as (re,im);
// d/D exponents; logicals T, F, .true., .false. in any case. A read takes as many records as its
// items need and leaves the unit at the start of the next record.
//
// Output: the layout of gfortran's list-directed write (a leading blank, each value in its
// default field), so doubles round-trip exactly.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/io_item.hpp"

namespace sorvane::listio {

int read(int unit, std::span<const io::in_item> items);
// `text` may hold several records separated by '\n'.
int read_string(std::string_view text, std::span<const io::in_item> items);

int write(int unit, std::span<const io::out_item> items);
// Appends the text of one list-directed write (records separated by '\n', no final '\n').
void write_string(std::string& out, std::span<const io::out_item> items);

template <class... A>
int readl(int unit, A&&... args) {
  const io::in_item items[sizeof...(A) + 1] = {io::in(args)...};
  return read(unit, std::span<const io::in_item>(items, sizeof...(A)));
}
template <class... A>
int sreadl(std::string_view text, A&&... args) {
  const io::in_item items[sizeof...(A) + 1] = {io::in(args)...};
  return read_string(text, std::span<const io::in_item>(items, sizeof...(A)));
}
template <class... A>
int writel(int unit, const A&... args) {
  const io::out_item items[sizeof...(A) + 1] = {io::out(args)...};
  return write(unit, std::span<const io::out_item>(items, sizeof...(A)));
}
template <class... A>
std::string swritel(const A&... args) {
  const io::out_item items[sizeof...(A) + 1] = {io::out(args)...};
  std::string s;
  write_string(s, std::span<const io::out_item>(items, sizeof...(A)));
  return s;
}

}  // namespace sorvane::listio

// Internals shared with the namelist reader (platform/namelist.cpp).
namespace sorvane::listio::detail {

// Input records from a unit or from a string, one record current at a time. A unit's record is
// copied, so it stays valid whatever else the unit does.
struct source {
  int unit = -1;          // < 0: records come from `text`
  std::string_view text;  // records separated by '\n'
  std::size_t next = 0;   // text: offset of the record after the current one
  std::size_t start = 0;  // text: offset of the current record
  std::string buffer;     // unit: the current record
  std::string_view rec;   // the current record (from the position the read started at)
  std::size_t pos = 0;    // position in `rec`
  bool current = false;   // `rec` holds a record
};
// Makes the next record current (a unit's current record is ended first); ios_end at the end.
int next_record(source& s);

// How a run of values ended: all items filled, at '/' (list-directed: consumed), or, in
// namelist mode, before '/', '&', '$' or the next "name=" (nothing consumed).
enum class ending { full, stop };
struct values_status {
  int iostat = 0;
  ending end = ending::full;
  std::string message;  // what was wrong, on an error
};
// Reads list-directed values into the items. Namelist mode: '!' starts a comment, values end
// before the next name, and more values than items is an error.
values_status read_values(source& s, std::span<const io::in_item> items, bool namelist);

}  // namespace sorvane::listio::detail
