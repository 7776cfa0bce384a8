// Matrices of the small group of q inside each representation of the displacement patterns.
//
// irrep_matrices(jpert, ipert, irot, irr) is the component along pattern jpert of the image of
// pattern ipert of representation irr under operation irot (max_irrep_dim x max_irrep_dim x 48 x
// 3 nat); irrep_matrices_mq(jpert, ipert, irr) the same for the operation minus_q_op combined with
// time reversal.
#pragma once

#include <mpi.h>

#include <complex>
#include <span>

#include "phonon/symmetry/set_irr.hpp"
#include "platform/farray.hpp"

namespace sorvane {

// The largest npert(irr) over irr = 1..irrep_count (0 when there is none).
int max_irrep_dim_of(fview<const int, 1> npert, int irrep_count);

// Clears both arrays and fills the blocks of representations 1..irrep_count (only representation
// modenum when modenum != 0) for operations 1..nsymq and, with minus_q, for minus_q_op. A matrix
// of the small group that is not unitary within 1e-6 is fatal ("set_irr_sym_new", "wrong
// representation", 100 irr + 10 jpert + ipert). The results are broadcast from root over comm
// (nothing is broadcast when comm is MPI_COMM_NULL).
void set_irr_sym_new(const q_symmetry& q, fview<const std::complex<double>, 2> u,
                     fview<const int, 1> npert, int irrep_count, int modenum,
                     fview<std::complex<double>, 4> irrep_matrices,
                     fview<std::complex<double>, 3> irrep_matrices_mq, int max_irrep_dim,
                     MPI_Comm comm, int root);

// Index-list form: the small group is small_group_ops(1..nsymq) of q (its nsymq, minus_q and
// minus_q_op refer to that list); each matrix is stored under the operation's own index. Fatal
// as set_irr_sym_new under the name "set_irr_sym".
void set_irr_sym(const q_symmetry& q, fview<const int, 1> small_group_ops,
                 fview<const std::complex<double>, 2> u, fview<const int, 1> npert, int irrep_count,
                 int modenum, fview<std::complex<double>, 4> irrep_matrices,
                 fview<std::complex<double>, 3> irrep_matrices_mq, int max_irrep_dim, MPI_Comm comm,
                 int root);

// For single modes (the third-order program): the small group of q.xq from smallgq (q.nsymq,
// q.minus_q (in: search for -q), q.minus_q_op, small_group_ops(48), g_sym_q(3, 48),
// g_minus_q), single-atom patterns (3 nat representations of one pattern) and their matrices
// for those operations, in full double precision and without the unitarity check.
void set_irr_mode(q_symmetry& q, fview<int, 1> small_group_ops, fview<double, 2> g_sym_q,
                  std::span<double, 3> g_minus_q, pattern_views out,
                  fview<std::complex<double>, 4> irrep_matrices,
                  fview<std::complex<double>, 3> irrep_matrices_mq);

// As set_irr_mode, with irrep_matrices(1, 1, 1, irr) = 1 and, with minus_q,
// irrep_matrices_mq(1, 1, irr) = 1 as the only non-zero elements.
void set_irr_nosym(q_symmetry& q, fview<int, 1> small_group_ops, fview<double, 2> g_sym_q,
                   std::span<double, 3> g_minus_q, pattern_views out,
                   fview<std::complex<double>, 4> irrep_matrices,
                   fview<std::complex<double>, 3> irrep_matrices_mq);

}  // namespace sorvane
