// The names of one image of a multi-instance launcher: its number, its label "_N", its input and
// report files (stem, label, ".in" / ".out") and its own output directory. Pure functions of
// texts; labels that two images would share are refused (fatal, with the launcher's name as
// routine).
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

// "_" and the image number as int_to_char writes it: "_*" ("_-*" below zero) when the number
// needs more than its six characters.
std::string image_label(int image_number);

// Fatal when two or more of the image numbers first_number .. first_number + images - 1 get the
// same label "_*" or "_-*" (they would share one input, one report and one output directory).
void check_labels_apart(std::string_view launcher, int first_number, int images);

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
