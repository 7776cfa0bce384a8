// An operator on a block of bands with the bands split over the band groups: each group applies
// it to its own columns, the other columns are zero, and the sum over the groups completes them
// all. h_psi and s_psi run this way when there are several band groups.
#pragma once

#include <algorithm>
#include <complex>

#include "platform/farray.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::band_group_split {

// Columns b1..b2 of a block as a block of its own, indexed from 1.
template <class T>
fview<T, 2> band_columns(fview<T, 2> a, int b1, int b2) {
  return fview<T, 2>(&a(1, b1), a.extent(1), b2 - b1 + 1);
}

// out(:, 1:m) = op(psi(:, 1:m)), where op(count, psi_part, out_part) acts on the columns of this
// band group; rows are lda * npol.
template <class Op>
void apply(int lda, int m, fview<const std::complex<double>, 2> psi,
           fview<std::complex<double>, 2> out, Op&& op) {
  const long rows = long(lda) * noncollin_module::npol;
  for (int b = 1; b <= m; ++b) std::fill_n(&out(1, b), rows, std::complex<double>{});
  int b1 = 0, b2 = 0;
  mp_bands::set_bgrp_indices(m, b1, b2);
  if (b2 >= b1) op(b2 - b1 + 1, band_columns(psi, b1, b2), band_columns(out, b1, b2));
  mp::mp_sum(fview<std::complex<double>, 2>(out.data(), rows, m), mp_bands::bgrp_cross_comm);
}

}  // namespace sorvane::band_group_split
