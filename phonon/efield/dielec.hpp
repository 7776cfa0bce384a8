// The high-frequency dielectric tensor from the converged field response and its output: the
// printout, the section of the text dynamical-matrix file, the plot files of the response
// densities.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// t = -16 pi / omega sum_k w_k sum_n Re <ebar_n,i | dpsi_n,j> from the stored field
// perturbations ("ebar") and response bands ("dwf"), summed over band groups and pools, turned
// from lattice directions to Cartesian axes and symmetrized (without the 1 of the vacuum).
void response_to_field_tensor(fview<double, 2> t);

// efield_mod::epsilon = 1 - 16 pi / omega sum_k w_k sum_n Re <ebar_n,i | dpsi_n,j> (the field
// perturbations of "ebar", the response bands of "dwf"), lattice directions turned to
// Cartesian axes and symmetrized with the crystal group; sets done_epsil, prints the summary
// and saves "tensors". Nothing unless epsil is set and the tensor is not yet done. Clock
// "dielec". Collective over the image.
void dielec();

// The tensor (header by lnoloc, lrpa), and the molecular polarizability with the Gamma tricks;
// nothing unless done_epsil.
void summarize_epsilon();

// On the image's I/O process of a text dynamical-matrix file: "Dielectric Tensor:" with
// epsilon and, when they were computed (done_zeu), the "Effective Charges E-U" of zstareu;
// then the summaries.
void write_epsilon_and_zeu(fview<const double, 3> zstareu, fview<const double, 2> epsilon, int nat,
                           int iudyn);

// With fildrho: the response densities of records 1..3 of fildrho + ".E", turned to Cartesian
// directions, written as plot files fildrho + "_e1" .. "_e3" (real part; spin-polarized runs
// both spins).
void punch_plot_e();

}  // namespace sorvane
