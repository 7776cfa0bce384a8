// Displacement patterns of a phonon wave vector grouped into irreducible representations of its
// small group, found without tables: a random Hermitian matrix with the crystal's symmetry is
// symmetrized by the small group and diagonalized; its eigenvectors are the patterns and each set
// of degenerate eigenvalues one representation.
//
// u(3 nat, 3 nat): pattern imode is column imode, component 3 (na - 1) + ipol for direction ipol of
// atom na; the patterns of representation irr are the npert(irr) columns after those of the
// earlier representations. The generator randy is restarted with seed 0 and drawn in a fixed
// order, so one structure always gives the same patterns, phases and order.
#pragma once

#include <mpi.h>

#include <array>
#include <complex>
#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// The symmetry of the current q that the patterns and their representation matrices read (the
// operations reordered with the small group first, as set_small_group_of_q leaves them).
struct q_symmetry {
  std::array<double, 3> xq{};  // Cartesian, 2 pi/a
  bool lgamma = false;         // q = 0
  int nsym = 1;                // operations of the crystal
  int nsymq = 1;               // operations 1..nsymq of the small group
  bool minus_q = false;        // operation minus_q_op sends q to -q + G
  int minus_q_op = 0;
  int nat = 0;
  fview<const int, 3> s;          // (3, 3, 48) crystal axes
  fview<const int, 1> invs;       // (48)
  fview<const int, 2> irt;        // (48, nat)
  fview<const double, 3> sr;      // (3, 3, 48) Cartesian
  fview<const double, 3> rtau;    // (3, 48, nat), a
  fview<const double, 2> at, bg;  // (3, 3)
};

// Atoms, masses and the mode-symmetry search flag of the pattern construction.
struct pattern_options {
  fview<const double, 2> tau;    // (3, nat), a
  fview<const double, 1> amass;  // (ntyp)
  fview<const int, 1> ityp;      // (nat)
  int ntyp = 0;
  bool search_sym = false;  // label the patterns (needs prepare_sym_analysis for this q)
  int iverbosity = 0;       // 1: print every eigenvalue and pattern
};

// Patterns out: u, npert(3 nat), irrep_count, and with search_sym num_rap_mode(3 nat) and
// name_rap_mode(3 nat) (15 characters).
struct pattern_views {
  fview<std::complex<double>, 2> u;
  fview<int, 1> npert;
  int* irrep_count = nullptr;
  fview<int, 1> num_rap_mode;
  fview<std::string, 1> name_rap_mode;
};

// phi(3, 3, nat, nat) random Hermitian (real at q = 0), with non-zero blocks only between atoms
// that an operation of the small group (or minus_q_op) connects.
void random_matrix_new(fview<const int, 2> irt, int nsymq, bool minus_q, int minus_q_op, int nat,
                       fview<std::complex<double>, 4> phi, bool lgamma);
// The same with the small group given as the index list small_group_ops(1..nsymq).
void random_matrix(fview<const int, 2> irt, fview<const int, 1> small_group_ops, int nsymq,
                   bool minus_q, int minus_q_op, int nat, fview<std::complex<double>, 4> phi,
                   bool lgamma);

// The patterns of q from the symmetrized random matrix; eigen(3 nat) its eigenvalues in the
// order of the patterns. With search_sym the patterns are labelled (find_mode_sym_new, fatal on a
// non-integer decomposition) and ordered by label. The results are broadcast from root over comm
// (nothing is broadcast when comm is MPI_COMM_NULL).
void set_irr_new(const q_symmetry& q, const pattern_options& opt, pattern_views out,
                 fview<double, 1> eigen, MPI_Comm comm, int root);

// Cartesian displacements of single atoms as patterns, each its own representation; with
// search_sym every label is 1 and every name "A".
void set_irr_nosym_new(int nat, bool search_sym, pattern_views out);

// set_irr_new when nsym > 1, gamma_tricks is false and modenum is 0; set_irr_nosym_new otherwise.
void find_irrep(const q_symmetry& q, const pattern_options& opt, pattern_views out,
                bool gamma_tricks, int modenum, MPI_Comm comm, int root);

// Older form on an index list of the small group (used for rotated q of the star): finds the
// small group of q.xq among operations 1..q.nsym with smallgq (q.minus_q in: search for -q; out:
// q.nsymq, q.minus_q, q.minus_q_op, small_group_ops(48), g_sym_q(3, 48), g_minus_q), q.lgamma
// from xq = 0 exactly. The labels are searched when opt.search_sym is set and the operations
// of the list have no fractional translation (ft_grid(3, 48)) or need no G; prepare_sym_analysis
// then runs on them (t_rev(48), magnetic for four magnetization components). With
// patterns_known the given u and eigen are only grouped into representations. q.rtau must hold
// the vectors of all nsym operations. Every num_rap_mode starts at -1.
void set_irr(q_symmetry& q, fview<const int, 2> ft_grid, fview<const int, 1> t_rev, bool magnetic,
             const pattern_options& opt, bool patterns_known, fview<int, 1> small_group_ops,
             fview<double, 2> g_sym_q, std::span<double, 3> g_minus_q, pattern_views out,
             fview<double, 1> eigen, MPI_Comm comm, int root);

}  // namespace sorvane
