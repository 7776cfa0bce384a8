// The dynamical matrix of one q made symmetric and brought to Cartesian blocks, the matrices of
// the star of q, and the text dynamical-matrix file.
//
// Compact form: dyn(3 nat, 3 nat), element (3 (na - 1) + i, 3 (nb - 1) + j); block form:
// phi(3, 3, nat, nat), element (i, j, na, nb). s(3, 3, 48) crystal rotations, invs(48) inverses,
// irt(48, nat) atom maps, rtau(3, 48, nat) rotated-atom vectors (alat), q in 2 pi / alat.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// dyn(3 nat, 3 nat) <-> phi(3, 3, nat, nat).
void compact_dyn(int nat, fview<std::complex<double>, 2> dyn,
                 fview<const std::complex<double>, 4> phi);
void scompact_dyn(int nat, fview<const std::complex<double>, 2> dyn,
                  fview<std::complex<double>, 4> phi);

// phi = u dyn u^H: from the pattern basis (columns of u) to Cartesian blocks.
void dyn_pattern_to_cart(int nat, fview<const std::complex<double>, 2> u,
                         fview<const std::complex<double>, 2> dyn,
                         fview<std::complex<double>, 4> phi);

// dyn in the pattern basis in, symmetrized Cartesian matrix (compact form) out: Hermitian, the
// -q operation with time reversal when minus_q, the small group 1..nsymq with Bloch phases.
void symdyn_munu_new(fview<std::complex<double>, 2> dyn, fview<const std::complex<double>, 2> u,
                     std::span<const double, 3> xq, fview<const int, 3> s, fview<const int, 1> invs,
                     fview<const double, 3> rtau, fview<const int, 2> irt,
                     fview<const double, 2> at, fview<const double, 2> bg, int nsymq, int nat,
                     int minus_q_op, bool minus_q);

// The same with the small group given as the index list small_group_ops(1..nsymq) of the
// operations s, invs, irt, rtau (symdynph_gq).
void symdyn_munu(fview<std::complex<double>, 2> dyn, fview<const std::complex<double>, 2> u,
                 std::span<const double, 3> xq, fview<const int, 3> s, fview<const int, 1> invs,
                 fview<const double, 3> rtau, fview<const int, 2> irt,
                 fview<const int, 1> small_group_ops, fview<const double, 2> at,
                 fview<const double, 2> bg, int nsymq, int nat, int minus_q_op, bool minus_q);

// phi2 += the image of phi (crystal axes) under operation isym with the phases of sq.
void rotate_and_add_dyn(fview<const std::complex<double>, 4> phi,
                        fview<std::complex<double>, 4> phi2, int nat, int isym,
                        fview<const int, 3> s, fview<const int, 1> invs, fview<const int, 2> irt,
                        fview<const double, 3> rtau, std::span<const double, 3> sq);

// Writes the matrix of every member of the star (and of -q when it is not in the star) on the
// text file iudyn; when -q is in the star dyn becomes its average with the time-reversed image.
// Fatal "wrong degeneracy" when nsym is not a multiple of nqs.
void symfold_ph(fview<std::complex<double>, 2> dyn, fview<const double, 2> at,
                fview<const double, 2> bg, int nat, int nsym, fview<const int, 3> s,
                fview<const int, 1> invs, fview<const int, 2> irt, fview<const double, 3> rtau,
                int nqs, fview<double, 2> q_star, fview<const int, 1> star_index, int minus_q_index,
                int iudyn);

// Gamma-Gamma runs: the rows of atoms with an equivalent earlier atom rebuilt from the rows of
// the representative of each site.
void generate_dynamical_matrix(int nat, int nsym, fview<const int, 3> s, fview<const int, 1> invs,
                               fview<const int, 2> irt, fview<const double, 2> at,
                               fview<const double, 2> bg, int n_diff_sites,
                               fview<const int, 2> equiv_atoms, fview<const int, 1> has_equivalent,
                               fview<std::complex<double>, 2> dyn);

// Gamma-Gamma runs: zstar(3, 3, nat), in crystal axes on entry, Cartesian on exit. The charges
// of the atoms with an equivalent earlier atom are rebuilt by rotating those of the
// representative of their site; then the ionic charge zv(ityp(na)) goes on the diagonal, and
// with asr the charge of asr_atom (when > 0) becomes minus the sum of the others.
void generate_effective_charges_c(int nat, int nsym, fview<const int, 3> s,
                                  fview<const int, 1> invs, fview<const int, 2> irt,
                                  int n_diff_sites, fview<const int, 2> equiv_atoms,
                                  fview<const int, 1> has_equivalent, bool asr, int asr_atom,
                                  fview<const double, 1> zv, fview<const int, 1> ityp,
                                  fview<double, 3> zstar);

// Text dynamical-matrix file: the header from the ground-state data, and one matrix block.
void write_old_dyn_mat_head(int iudyn);
void write_dyn_on_file(std::span<const double, 3> xq, fview<const std::complex<double>, 4> phi,
                       int nat, int iudyn);

// Completion of the current q point: completion of missing representations, symmetrization,
// star, file, diagonalization, mode labels, status "dynmatrix." (code 30).
void dynmatrix_new(int iq);
// The older completion, called by nothing: symmetrized by symdyn_munu, a missing representation
// of a single-q run ends with stop_ph, the rotated response files of the star (drho_star,
// dvscf_star) written here, the modes labelled and printed by find_mode_sym, no omega_disp.
void dynmatrix(int iq);

}  // namespace sorvane
