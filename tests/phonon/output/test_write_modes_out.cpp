// The printout of the patterns of one representation: the heading, the mode numbers and the
// pattern values in the layouts of one, two, three and more patterns.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "phonon/driver/phcom.hpp"
#include "phonon/output/write_modes_out.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

// Two atoms: u(mu, nu) = (mu + nu / 10, -mu nu / 100), distinct in every entry.
void set_patterns(std::vector<int> dims) {
  modes::u = farray<cplx, 2>(6, 6);
  for (int mu = 1; mu <= 6; ++mu)
    for (int nu = 1; nu <= 6; ++nu) modes::u(mu, nu) = {mu + nu / 10.0, -mu * nu / 100.0};
  modes::npert = farray<int, 1>(6);
  for (std::size_t i = 0; i < dims.size(); ++i) modes::npert(int(i) + 1) = dims[i];
}

std::string fixed(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%10.5f", x);
  return b;
}
std::string pair(const cplx& z) { return fixed(z.real()) + fixed(z.imag()); }
std::string number(int m) {
  char b[16];
  std::snprintf(b, sizeof b, "%3d", m);
  return b;
}

std::string rtrim(std::string s) {
  std::ostringstream out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) {
    line.erase(line.find_last_not_of(' ') + 1);
    out << line << "\n";
  }
  return out.str();
}

// The expected text of representation irr with its n patterns from mode offset m0.
std::string expected(int n, int m0) {
  std::string t = "     Irreps are as follows:\n\n";
  const std::string blanks10(10, ' '), blanks13(13, ' '), blanks16(16, ' ');
  if (n == 1) {
    t += std::string(20, ' ') + " mode # " + number(m0 + 1) + "\n";
    for (int mu = 1; mu <= 6; ++mu)
      t += std::string(20, ' ') + " (" + pair(modes::u(mu, m0 + 1)) + "   ) \n";
  } else if (n == 2) {
    t += blanks10 + " mode # " + number(m0 + 1) + blanks16 + blanks10 + " mode # " +
         number(m0 + 2) + blanks16 + "\n";
    for (int mu = 1; mu <= 6; ++mu)
      t += blanks10 + " (" + pair(modes::u(mu, m0 + 1)) + "   ) " + blanks10 + " (" +
           pair(modes::u(mu, m0 + 2)) + "   ) \n";
  } else {
    const int per_line = n == 3 ? 3 : 4;
    t += "    ";
    for (int k = 1; k <= per_line; ++k) t += " mode # " + number(m0 + k) + blanks13;
    t += "\n";
    // The values of every row, in one list, per_line to a line.
    std::vector<cplx> list;
    for (int mu = 1; mu <= 6; ++mu)
      for (int k = 1; k <= n; ++k) list.push_back(modes::u(mu, m0 + k));
    for (std::size_t i = 0; i < list.size(); i += per_line) {
      t += "     ";
      for (std::size_t k = i; k < std::min(list.size(), i + per_line); ++k)
        t += "(" + pair(list[k]) + " ) ";
      t += "\n";
    }
  }
  return rtrim(t);
}

}  // namespace

// Representations of one, two and three patterns, each with its own layout and the first mode
// after the earlier representations.
TEST(WriteModesOut, OneTwoAndThreePatterns) {
  set_patterns({1, 2, 3});
  const int offset[] = {0, 1, 3};
  for (int irr = 1; irr <= 3; ++irr) {
    capture_unit6 out;
    write_modes_out(irr, offset[irr - 1]);
    EXPECT_EQ(rtrim(out.text()), expected(irr, offset[irr - 1])) << "irr " << irr;
  }
}

// Six patterns: the first four mode numbers only, then the 36 values four to a line, running on
// from one row to the next (each line of the values holds parts of two rows from line 2 on).
TEST(WriteModesOut, SixPatternsRunOnAcrossRows) {
  set_patterns({6});
  capture_unit6 out;
  write_modes_out(1, 0);
  const std::string text = rtrim(out.text());
  EXPECT_EQ(text, expected(6, 0));
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 3 + 9);  // heading, empty line, numbers, 36 / 4 value lines
  // The given patterns rather than the run's: the same text.
  farray<cplx, 2> u = modes::u;
  farray<int, 1> npert = modes::npert;
  modes::u.fill(cplx{});
  capture_unit6 again;
  write_modes_out(u.view(), npert.view(), 1, 0);
  modes::u = u;
  EXPECT_EQ(rtrim(again.text()), expected(6, 0));
}
