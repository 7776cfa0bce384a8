// Helpers shared by the source files of the input transfer.
#pragma once

#include <string>
#include <string_view>

#include "runtime/text_helpers.hpp"

namespace sorvane::iosys_detail {

// A keyword without its trailing blanks, as values are matched and inserted into messages.
inline std::string tr(std::string_view s) { return std::string(trim_trailing(s)); }

inline bool is_one_of(std::string_view value, std::initializer_list<std::string_view> names) {
  const std::string_view v = trim_trailing(value);
  for (auto n : names)
    if (v == n) return true;
  return false;
}

}  // namespace sorvane::iosys_detail
