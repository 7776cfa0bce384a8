// Report lines of two runs that iterate from other starts (tr2 1e-14: levels to ~1e-7 Ry): the
// same words, and numbers that agree to one unit of their last printed digit, which may round
// either way.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace printed_numbers {

// The first want.size() lines of got against want.
inline void expect_same_printed(const std::vector<std::string>& got,
                                const std::vector<std::string>& want) {
  ASSERT_GE(got.size(), want.size());
  // A number with the blanks before it: "-0.00000" and "0.00000" fill the same field.
  const std::regex number(R"(\s*[-+]?[0-9]*\.([0-9]+))");
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(std::regex_replace(got[k], number, " #"), std::regex_replace(want[k], number, " #"));
    const std::sregex_iterator end;
    std::sregex_iterator a(got[k].begin(), got[k].end(), number);
    std::sregex_iterator b(want[k].begin(), want[k].end(), number);
    for (; a != end && b != end; ++a, ++b) {
      const double unit = std::pow(10.0, -static_cast<double>((*b)[1].length()));
      EXPECT_NEAR(std::stod(a->str()), std::stod(b->str()), unit + 1e-7) << want[k];
    }
  }
}

}  // namespace printed_numbers
