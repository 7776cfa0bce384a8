// Conjugate-gradient minimisation of the electrons of swirl (runcg_uspp): at fixed ions and cell
// the Kohn-Sham energy is lowered over the occupied states, kept orthonormal in the metric S, by
// a preconditioned Fletcher-Reeves search with a parabolic line search; then the forces, the
// Lagrange multipliers and the constraint force follow from the converged states. With ensemble
// DFT the occupation matrix is handled by the inner loop of edft_inner_loop.hpp and the energy is
// that of the states rotated to its eigenbasis. Hartree atomic units.
#pragma once

#include <complex>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::cg_sub {

// One minimisation on the run's arrays (cp_main_variables, ions_positions::fion, core::rhoc,
// uspp::vkb, the energies module): c0 (ngw, nbspx) in and out, minimised and S-orthonormal, its
// projections in bec_bgrp; cm the trial states; phi = S c0; ema0bg overwritten with the
// preconditioner; lambda (and, with ensemble DFT, lambdap) the multipliers; fion the ionic
// forces with the nonlocal and constraint terms; with the stress, the cell derivatives of the
// last evaluation. restart_projection: after convergence the previous step's states are
// projected on the converged manifold (one spin, norm-conserving, no ensemble DFT).
//
// The root of the image writes the trace file (trace_file_name) on unit 37: one line per
// iteration (iteration, energy, the two field phases), then the "CG1" and "CG2" lines of its
// line search; reaching maxiter is not reported. More than one band group, task groups and
// the Berry-phase fields stop the run. Collective over the image. Timer "runcg_uspp".
void runcg_uspp(int nfi, bool first_step, bool last_step, fview<std::complex<double>, 2> c0,
                fview<std::complex<double>, 2> cm, fview<std::complex<double>, 2> phi,
                bool restart_projection);

// tmp_dir, prefix, ".", the image index, "_", the rank in the image, never cut (the scratch
// directory and the prefix are those of the input).
std::string trace_file_name(int image_index, int image_rank);

}  // namespace sorvane::cg_sub
