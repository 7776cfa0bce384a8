// The names of one image of a multi-instance launcher: its number, its label "_N", its input and
// report files (stem, label, ".in" / ".out") and its own output directory. Pure functions of
// texts; a label the image cannot use is refused (fatal, with the launcher's name as routine).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::launchers {

inline constexpr std::size_t name_length = 256;  // every per-image name
inline constexpr std::size_t offset_field = 7;   // characters of FIRST_IMAGE_INDEX read

// The first-image offset from the value of FIRST_IMAGE_INDEX (nullopt: not set): its first 7
// characters read as one free-format integer; 0 when blank or not an integer.
int first_image_offset(std::optional<std::string_view> value);

// "_" and the decimal digits of the image number. Fatal when the number needs more than the six
// characters of the label's number (two images would share the label "_*").
std::string image_label(std::string_view launcher, int image_number);

// The stem: the input file named on the command line, trailing blanks removed, else the
// launcher's default.
std::string image_stem(std::string_view cmd_input_file, std::string_view default_stem);

// stem // label // extension, cut at 256 characters.
std::string image_file(std::string_view stem, std::string_view label, std::string_view extension);

// The output directory of the image: outdir without its trailing blanks and then without its
// trailing "." and "/" characters, followed by the label and "/"; when nothing is left ("",
// "./", "../", "/") "tmp" // label // "/" in the working directory; cut at 256 characters.
std::string image_outdir(std::string_view outdir, std::string_view label);

}  // namespace sorvane::launchers
