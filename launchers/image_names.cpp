#include "launchers/image_names.hpp"

#include "runtime/command_line_options.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::launchers {

int first_image_offset(std::optional<std::string_view> value) {
  if (!value) return 0;
  const std::string field = fixed_text(*value, offset_field);
  return command_line_options::read_free_integer(trim_trailing(field)).value_or(0);
}

std::string image_label(int image_number) {
  return "_" + std::string(trim_trailing(int_to_char(image_number)));
}

void check_labels_apart(std::string_view launcher, int first_number, int images) {
  // Every number int_to_char cannot write gives the label "_*" (or "_-*" below zero): two such
  // images would share their input, their report and their output directory.
  int starred = 0, starred_negative = 0;
  for (int k = 0; k < images; ++k) {
    const std::string label = image_label(first_number + k);
    if (label == "_*") ++starred;
    if (label == "_-*") ++starred_negative;
  }
  if (starred > 1 || starred_negative > 1)
    errore(launcher,
           "image numbers " + std::to_string(first_number) + " to " +
               std::to_string(first_number + images - 1) +
               ": two or more do not fit the six characters of the image label",
           1);
}

std::string image_stem(std::string_view cmd_input_file, std::string_view default_stem) {
  const std::string_view stem = trim_trailing(cmd_input_file);
  return std::string(stem.empty() ? default_stem : stem);
}

std::string image_file(std::string_view stem, std::string_view label, std::string_view extension) {
  std::string name(stem);
  name += label;
  name += extension;
  // Held in a 256-character field: a longer name is cut.
  if (name.size() > name_length) name.resize(name_length);
  return name;
}

std::string image_outdir(std::string_view outdir, std::string_view label) {
  // Trailing blanks, then trailing dots and slashes one at a time; nothing left (the working
  // directory "./", the parent "../", the root "/") names "tmp" in the working directory.
  std::string dir(trim_trailing(outdir));
  while (!dir.empty() && (dir.back() == '.' || dir.back() == '/')) dir.pop_back();
  if (dir.empty()) dir = "tmp";
  dir += label;
  dir += "/";
  if (dir.size() > name_length) dir.resize(name_length);
  return dir;
}

}  // namespace sorvane::launchers
