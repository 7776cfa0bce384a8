// Copying: a text file line by line; the content of a toolkit file tag by tag onto another
// toolkit unit, each side textual or binary (data elements are read in the source's form and
// written in the destination's); and the index suffixes that number repeated element names.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvane {

// Exactly one of `source` (a file name) and `source_unit` (a connected formatted unit), and
// exactly one of `dest` and `dest_unit`. A source file must exist; a destination file is
// replaced. Units passed in stay open.
struct strata_copyfile_options {
  std::optional<std::string_view> source{};
  std::optional<std::string_view> dest{};
  std::optional<int> source_unit{};
  std::optional<int> dest_unit{};
  int* ierr = nullptr;
};
// Copies every line, without its trailing blanks.
void strata_copyfile(const strata_copyfile_options& opt);

struct strata_copy_tag_options {
  // Data elements with more values than this become, on a textual destination, an empty
  // element with the source's attributes and trunc="T"; -1: no limit.
  long maxsize = -1;
  int* ierr = nullptr;
};
// Copies the tags from the position of the toolkit unit `source` to the unit `dest`, up to the
// end of the source's root element (left to be read next). Links are not followed: a link
// element arrives as an ordinary element. Files in the sv_syntax form are refused.
void strata_copy_tag(int source, int dest, const strata_copy_tag_options& opt = {});

// Copies the data element whose begin tag (attribute string `attr`) was just read on `source`;
// the source then stands at the element's end tag.
void strata_copy_dat(int source, int dest, bool source_binary, bool dest_binary,
                     std::string_view name, std::string_view attr, long maxsize,
                     int* ierr = nullptr);

// Reads the `size` values of that element in the family of its type and kind and writes them
// as a rank-1 element. Reals and complex values from a textual source are read as 8-byte
// values, so they keep every digit the source holds.
void strata_copy_dat_aux(int source, int dest, bool source_binary, bool dest_binary,
                         std::string_view name, std::string_view type, int kind, int size, int len,
                         std::string_view fmt, int columns, std::string_view attr,
                         int* ierr = nullptr);

// "." and the decimal integer, in 12 characters padded with blanks: 7 gives ".7" and ten blanks.
std::string strata_index(int index);
// The suffixes of all elements one after the other ((1, 2, 3) gives ".1.2.3"), then blanks up
// to 12 characters per element.
std::string strata_index(std::span<const int> index);

}  // namespace sorvane
