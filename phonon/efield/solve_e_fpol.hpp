// The polarizability at imaginary frequencies: the self-consistent response to a uniform field
// with the shifted energies e_n + i omega (solve_e_fpol, solved by restarted GMRES), the tensor
// alpha(i omega) of the cell in Clausius-Mossotti form (polariz) and its printout.
#pragma once

#include <complex>

namespace sorvane {

// The preconditioner of one band and plane wave at the frequency omega: 1 / (x - i omega) with
// x = max(1, g2kin / eprec) - e_n when |omega| < 0.05 (single precision) or |omega| > 1, else 1
// (no preconditioning in between).
std::complex<double> fpol_h_diag(double omega, double g2kin, double eprec, double e_n);

// The field response at the imaginary frequency i omega (omega in Ry): first-order bands of every
// response k point and direction in "dwf" (record (ipol - 1) nksq + ik), the response densities
// as records 1..3 of field_drho_stem() + ".E" with fildrho; control_ph::scf_converged tells
// whether it converged in niter_ph iterations. Every call iterates from zero response: no restart
// record is written, so a frequency not marked done is computed again in full. A stop file ends
// the run after an iteration (the frequencies already done are in their "polarization" files).
// PAW runs mix the projector-sum change with the potential and leave in phus::int3_paw the
// one-centre change of the D coefficients of the last mixed one.
// Insulators at q = 0, unpolarized ("called in the wrong case", " LSDA not implemented").
// Clock "solve_e".
void solve_e_fpol(double omega);

// The dielectric tensor eps(i omega) from "ebar" and "dwf", then alpha = 3 Omega / (4 pi)
// (eps - 1)(eps + 2)^-1 as a tensor (every element converted the same way), printed and stored
// in freq_ph::polar(:, :, iu); marks disp::done_iu(iu) and writes "polarization.<iu>.xml".
void polariz(double omega, int iu);

// The printout of polar(:, :, iu) in bohr^3 and Angstrom^3.
void write_polariz(int iu);

// write_polariz of every frequency done, from the last to the first.
void summarize_fpol();

}  // namespace sorvane
