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

std::string image_label(std::string_view launcher, int image_number) {
  const std::string digits(trim_trailing(int_to_char(image_number)));
  if (digits.find('*') != std::string::npos)
    errore(launcher,
           "image number " + std::to_string(image_number) +
               " does not fit the six characters of the image label",
           1);
  return "_" + digits;
}

std::string image_stem(std::string_view cmd_input_file, std::string_view default_stem) {
  const std::string_view stem = trim_trailing(cmd_input_file);
  return std::string(stem.empty() ? default_stem : stem);
}

std::string image_file(std::string_view launcher, std::string_view stem, std::string_view label,
                       std::string_view extension) {
  std::string name(stem);
  name += label;
  name += extension;
  if (name.size() > name_length)
    errore(launcher, "the file name " + name + " is longer than 256 characters", 1);
  return name;
}

std::string image_outdir(std::string_view launcher, std::string_view outdir,
                         std::string_view label) {
  const std::string value(trim_trailing(outdir));
  const bool absolute = !value.empty() && value.front() == '/';
  std::string rest = value;
  int ups = 0;  // ".." components not yet matched by a name before them
  for (;;) {
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.empty()) break;
    const std::size_t slash = rest.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string last = rest.substr(start);
    const std::size_t keep = slash == std::string::npos ? 0 : slash;
    if (last == ".") {
      rest.resize(keep);
    } else if (last == "..") {
      ++ups;
      rest.resize(keep);
    } else if (ups > 0) {
      --ups;
      rest.resize(keep);
    } else {
      // A name: its trailing dots go; a name made only of dots is dropped with them.
      std::size_t end = rest.size();
      while (end > start && rest[end - 1] == '.') --end;
      if (end == start) {
        rest.resize(keep);
        continue;
      }
      rest.resize(end);
      break;
    }
  }
  std::string dir;
  if (rest.empty()) {
    if (absolute)
      errore(launcher,
             "outdir '" + value + "' is the root directory: give a directory for the images", 1);
    for (int k = 0; k < ups; ++k) dir += "../";
    dir += "tmp";
  } else {
    dir = rest;
  }
  dir += label;
  dir += "/";
  if (dir.size() > name_length)
    errore(launcher, "the output directory " + dir + " is longer than 256 characters", 1);
  return dir;
}

}  // namespace sorvane::launchers
