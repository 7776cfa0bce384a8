// The electric-field stage of a phonon run at q = 0: the driver of the field tasks (phescf) and
// the self-consistent linear response of the occupied bands to a uniform field along a_1, a_2,
// a_3 (solve_e).
#pragma once

#include <complex>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// Runs the field tasks the run still needs (the polarizability at imaginary frequencies, the
// dielectric tensor, effective charges, Raman and electro-optic tensors), prints the summaries
// of those already done and records the restart point "after_diel" (recover_code 2). A field cycle
// that does not converge ends the run with stop_ph(false).
void phescf();

// The self-consistent field response: first-order bands of every response k point and direction
// in the buffer "dwf" (record (ipol - 1) nksq + ik), the response densities as records 1..3 of
// field_drho_stem() + ".E" when fildrho is given; control_ph::scf_converged tells whether it
// converged in niter_ph iterations. After every iteration the restart record "solve_e..." is
// written with recover_code -20; a stop file ends the run there and recover resumes with the next
// iteration. Insulators at q = 0 only ("called in the wrong case"). Clock "solve_e".
void solve_e();

// The stem of the field response files: fildrho itself, or, for an "auto:" fildrho, the name the
// response-file index of the scratch directory gives q = 0 (the entry of the pattern file).
// Meaningful on the image's I/O process only (blank elsewhere).
std::string field_drho_stem();

// On the image's I/O process: (re)opens units_ph::iudrho as the direct-access file
// field_drho_stem() + ".E" (records 1..3, one dense-grid density of all components each),
// closing it first when open. Nothing without fildrho.
void open_field_drho();

// The PAW projector-sum change (p(p+1)/2, atoms, spin components, 3) of the three field
// directions a_1, a_2, a_3, symmetrized over the crystal operations.
void paw_field_symmetrize(farray<std::complex<double>, 4>& dbecsum);

}  // namespace sorvane
