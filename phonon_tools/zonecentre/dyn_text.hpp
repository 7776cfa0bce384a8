// The sections of a zone-centre text dynamical-matrix file that follow the matrix: the dielectric
// tensor with the effective charges E-U, and the Raman tensor (A^2). The tools read the whole
// file as lines on the I/O process (`read_text_lines`) and parse from there.
//
// zeu(i, j, na): i the field direction, j the displacement; dchi(i, j, k, na): the derivative of
// the susceptibility (i, j) for atom na moved along k, as its lines stand in the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::dyn_text {

// The lines of the file connected to `unit`, from its current record to its end.
std::vector<std::string> read_text_lines(int unit);

// True when `line` begins with `head` (blank-padded comparison of the first head.size() chars).
bool begins_with(std::string_view line, std::string_view head);

// The Raman section: from line `from` on, the first line beginning with "     Raman", one line
// skipped, then per atom na and direction k a skipped line and the three rows i of
// dchi(i, 1..3, k, na), read as they stand. False (dchi zeroed) when the section is absent or
// damaged.
bool read_raman(const std::vector<std::string>& lines, std::size_t from, int nat,
                fview<double, 4> dchi);

// The layouts vibrax appends at q = 0 ("Dielectric Tensor:", the charges E-U when with_zeu,
// "Raman tensor (A^2)" with dchi as read).
void write_dielectric(int unit, fview<const double, 2> epsil, fview<const double, 3> zeu, int nat,
                      bool with_zeu);
void write_raman(int unit, fview<const double, 4> dchi, int nat);

}  // namespace sorvane::dyn_text
