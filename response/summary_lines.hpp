// Report lines that the summaries of the response programs share: one crystal operation of the
// small group of q (write_operation_matrices) and the list of k points of the whole run
// (gather_kpoints, write_kpoint_lines). Headings and the choice of what to print stay with each
// summary.
#pragma once

#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// The blanks between a matrix row and the column of the fractional translation, which the
// summaries lay out differently: on the first row of both matrices before "f =( ", and on the
// second row of the crystal matrix before "( " (the other rows have seven).
struct translation_gaps {
  std::string_view first_rows;
  std::string_view second_crystal_row;
};

// The six lines of operation isym of symm_base, labelled k: s in crystal axes, then in Cartesian
// axes (format f11.7), each with the fractional translation (crystal, then Cartesian, in units
// of alat) beside it when the operation has one. Written to unit.
void write_operation_matrices(int unit, int k, int isym, const translation_gaps& gaps);

// The k points of every pool with their weights, xk(3, nkstot) Cartesian in units 2 pi/alat and
// wk(1, nkstot) (at least one column each). Collective over the pools.
void gather_kpoints(farray<double, 2>& xk, farray<double, 2>& wk);

// The lines "k(ik) = (...), wk =" of the first nkstot points of xk and wk, in Cartesian
// coordinates or, with crystal, in crystal coordinates (components along the lattice vectors).
void write_kpoint_lines(int unit, const farray<double, 2>& xk, const farray<double, 2>& wk,
                        int nkstot, bool crystal);

}  // namespace sorvane
