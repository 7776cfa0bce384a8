/*
 * Checks names purely as text before they are joined to a directory: path_inside relies on
 * stays_inside, while require_plain_prefix is a separate, stricter test.
 */
#include "runtime/path_inside.hpp"

#include "runtime/error_handler.hpp"

namespace sorvane {

bool stays_inside(std::string_view name) {
  if (!name.empty() && name.front() == '/') return false;
  // Components entered minus those left: "a/../b" runs 1, 0, 1 and passes, "a/../../b" reaches -1
  // and fails at once.
  long depth = 0;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    // The last component has no slash; going on would wrap npos + 1 to 0 and loop forever.
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return true;
}

void require_plain_prefix(std::string_view prefix, std::string_view routine) {
  if (prefix.find('/') != std::string_view::npos || prefix.find("..") != std::string_view::npos)
    errore(routine,
           "prefix " + std::string(prefix) + " must be a plain name, without \"/\" or \"..\"", 1);
}

std::string path_inside(std::string_view dir, std::string_view name, std::string_view routine) {
  if (!stays_inside(name)) {
    std::string message = "file name leaves its directory: ";
    message += name;
    errore(routine, message, 1);
  }
  std::string path(dir);
  path += name;
  return path;
}

}  // namespace sorvane
