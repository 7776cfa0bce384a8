/*
 * Reads and writes the sections that follow the matrix in a dynamical-matrix text file, in one
 * fixed line layout. read_raman works on lines already in memory: it searches for the title, then
 * walks by line index, so its skips must match the blank and title lines that write_raman puts
 * out. The functions keep no state between calls.
 */
#include "phonon_tools/zonecentre/dyn_text.hpp"

#include <string>

#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"

namespace sorvane::dyn_text {

std::vector<std::string> read_text_lines(int unit) {
  std::vector<std::string> lines;
  std::string line;
  while (file_units::read_line(unit, line) == 0) lines.push_back(line);
  return lines;
}

bool begins_with(std::string_view line, std::string_view head) {
  std::string padded(line.substr(0, std::min(line.size(), head.size())));
  // A line shorter than head is filled up with blanks, so "ab" matches the head "ab " but not
  // "abc".
  padded.resize(head.size(), ' ');
  return padded == head;
}

bool read_raman(const std::vector<std::string>& lines, std::size_t from, int nat,
                fview<double, 4> dchi) {
  dchi.fill(0.0);
  std::size_t p = from;
  while (p < lines.size() && !begins_with(lines[p], "     Raman")) ++p;
  if (p >= lines.size()) return false;
  // Steps over the title and the blank line after it, to the first atom line. The ++p in the loop
  // passes that line, and after three rows p is on the next atom line.
  p += 2;
  for (int na = 1; na <= nat; ++na)
    for (int k = 1; k <= 3; ++k) {
      ++p;
      for (int i = 1; i <= 3; ++i, ++p) {
        if (p >= lines.size() || listio::sreadl(lines[p], dchi(i, 1, k, na), dchi(i, 2, k, na),
                                                dchi(i, 3, k, na)) != 0) {
          dchi.fill(0.0);
          return false;
        }
      }
    }
  return true;
}

void write_dielectric(int unit, fview<const double, 2> epsil, fview<const double, 3> zeu, int nat,
                      bool with_zeu) {
  edit::writef(unit, "(/,5x,\"Dielectric Tensor:\",/)");
  for (int i = 1; i <= 3; ++i)
    edit::writef(unit, "(3f24.12)", epsil(i, 1), epsil(i, 2), epsil(i, 3));
  if (!with_zeu) return;
  edit::writef(unit, "(/5x, \"Effective Charges E-U: Z_{alpha}{s,beta}\",/)");
  for (int na = 1; na <= nat; ++na) {
    edit::writef(unit, "(5x,\"atom # \",i4)", na);
    for (int i = 1; i <= 3; ++i)
      edit::writef(unit, "(3f24.12)", zeu(i, 1, na), zeu(i, 2, na), zeu(i, 3, na));
  }
}

void write_raman(int unit, fview<const double, 4> dchi, int nat) {
  edit::writef(unit, "(/,5x,'Raman tensor (A^2)',/)");
  for (int na = 1; na <= nat; ++na)
    for (int k = 1; k <= 3; ++k) {
      edit::writef(unit, "(5x,'atom # ',i4,'    pol.',i3)", na, k);
      for (int i = 1; i <= 3; ++i)
        edit::writef(unit, "(3e24.12)", dchi(i, 1, k, na), dchi(i, 2, k, na), dchi(i, 3, k, na));
    }
}

}  // namespace sorvane::dyn_text
