// The one row layout of every projection array of swirl (bec_bgrp, becp_bgrp, becdr_bgrp, dbec,
// becphi): the rows of species is form one block after cp_uspp::kb_offset(is), and inside it the
// atom index runs fastest, so projector iv of atom ia (counted within the species) is row
// kb_offset(is) + (iv - 1) na(is) + ia. The density, the constraints and the restart files read
// the rows through this function. Indices from 1.
#pragma once

#include "md/tables/nonlocal_tables.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::cp_uspp {

inline int proj_row(int is, int iv, int ia) {
  return kb_offset(is) + (iv - 1) * ions_base::na[is - 1] + ia;
}

// The global atom index of atom ia of species is (atoms ordered by species).
inline int atom_of(int is, int ia) {
  int a = ia;
  for (int k = 1; k < is; ++k) a += ions_base::na[k - 1];
  return a;
}

// The packed index of the projector pair iv <= jv: jv (jv - 1) / 2 + iv.
inline int pair_index(int iv, int jv) { return jv * (jv - 1) / 2 + iv; }

}  // namespace sorvane::cp_uspp
