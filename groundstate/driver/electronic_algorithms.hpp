// Settings of the iterative diagonalization, the self-consistency cycle, the density mixing
// and the extrapolation between ionic steps.
#pragma once

namespace sorvane::electronic_algorithms {

inline int diag_kind = 0;            // 0 Davidson, 1 conjugate gradient
inline int david_ndim = 2;           // Davidson basis factor
inline int cg_maxiter = 0;           // conjugate-gradient iteration limit
inline bool diago_full_acc = false;  // empty bands converged as tightly as filled ones
inline int nbnd_basis = 0;           // largest iterative basis: nbnd, or david_ndim nbnd (set-up)
inline bool parallel_diag = false;   // subspace diagonalization distributed (set-up)
inline double scf_thr = 0.0;         // Ry
inline double scf_thr_init = 0.0;
inline double scf_thr_multi = 0.0;
inline bool adaptive_thr = false;
inline int scf_maxiter = 0;
inline bool scf_must_converge = true;
inline int mix_kind = 0;  // 0 plain, 1 TF, 2 local-TF
inline double mixing_beta = 0.0;
inline int mixing_ndim = 0;
inline int mixing_fixed_ns = 0;  // first SCF step mixing the DFT+U occupations
// -1 from wavefunctions, 0 none, 1 atomic, 2 first order, 3 second order.
inline int pot_order = 1;
inline int wfc_order = 0;  // 0 none, 2 first order, 3 second order

}  // namespace sorvane::electronic_algorithms
