// The per-state records of the Lanczos scheme of quasiel and their work files: the compact
// product matrix Q_v of a valence state (rows the polarizability basis, columns the global
// Lanczos basis), built as a sum of alpha V T^T terms from the prepared Lanczos bases and kept
// in "q_lanczos." + five digits of the state; and a complex square matrix under an integer label
// (negative labels allowed) kept in "emat_lanczos." / "emat_lanczos.-" + five digits. All files
// are unformatted sequential, one record per column after the dimensions.
#pragma once

#include "gw/quasiel/basic_structures.hpp"

namespace sorvane::quasiel {

struct compact_q_lanczos {
  int ii = 0;                   // the valence state (1-based)
  int numpw = 0;                // rows: the polarizability basis
  int numt = 0;                 // columns: the global Lanczos basis
  record_array<double, 2> qlm;  // (numpw, numt)
};

struct lanczos_matrix {
  int ii = 0;                  // label; may be negative
  int numt = 0;                // order
  record_array<cplx, 2> emat;  // (numt, numt)
};

std::string compact_q_lanczos_name(int state);
std::string lanczos_matrix_name(int label);

void initialize_compact_q_lanczos(compact_q_lanczos& c);
void free_memory_compact_q_lanczos(compact_q_lanczos& c);
// qlm := qlm + alpha V T^T with V = vt%vt_mat (numpw x numl) and T = tt%tt_mat (numt x numl);
// the caller allocates qlm as numpw x numt and zeroes it before the first term.
void do_compact_q_lanczos(const vt_mat_lanczos& vt, const tt_mat_lanczos& tt, compact_q_lanczos& cq,
                          double alpha);
// The calling process writes the record's file.
void write_compact_q_lanczos(const compact_q_lanczos& c);
// Collective: the root reads the file of the state and every process receives the record.
void read_compact_q_lanczos(compact_q_lanczos& c, int state);

void initialize_lanczos_matrix(lanczos_matrix& m);
void free_memory_lanczos_matrix(lanczos_matrix& m);
// The calling process writes the record's file.
void write_lanczos_matrix(const lanczos_matrix& m);
// The calling process reads the file of the label (which must exist); emat must already be
// allocated with the order stored in the file.
void read_lanczos_matrix(lanczos_matrix& m, int label);

}  // namespace sorvane::quasiel
