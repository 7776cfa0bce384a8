// The starting bands of a run: read from a saved run, or built from the atomic orbitals
// (optionally randomized) and random vectors, then rotated into the lowest nbnd combinations.
#pragma once

namespace sorvane {

// Opens the wavefunction buffer ("wfc", one record of npwx npol nbnd words per local k point),
// reports the kind of start (control_flags::wfc_start) and, in an SCF or finite-field run
// whose start is not "file", makes the starting bands of every local k point and stores them
// (with one k point they stay in evc). A "file" start whose saved wavefunctions cannot be read
// falls back to "atomic+random".
void wfcinit();

// The starting bands of local k point ik in evc and their eigenvalues in et(1..nbnd, ik), from
// max(natomwfc, nbnd) atomic and random vectors ("atomic", "atomic+random"; atomic vectors are
// randomized by 5% only when no random vectors are needed) or nbnd random vectors ("random"),
// the same in every band group. Needs the k-point set-up of the band driver (basis, spin,
// projectors).
void init_wfc(int ik);

}  // namespace sorvane
