// The Wannier-projection option: the projection functions of the run (each a combination of
// atomic orbitals of one atom, with a window of bands or energies and a constraining
// potential), the arrays the Wannier tools fill, and the buffers they read and write. The
// descriptions come from wannier_new::wannier_ac_table (input/wannier_ac.hpp, filled by the
// WANNIER_AC card); wannier_new::nwan and use_energy_int are set by the program first.
//
// Buffers, one record per k point of the pool, complex words, in the wavefunction directory as
// direct-access files whatever the run's I/O level:
//   "wproj"  (nbnd, nwan, npol) projections of the bands on the functions;
//   "wwf"    (npwx, nwan, npol) the functions in plane waves;
//   "satwfc" (npwx npol, natomwfc) S phi of the atomic wavefunctions (work_buffers::satwfc,
//            opened here when the run has not opened it).
#pragma once

#include <complex>

#include "groundstate/driver/stop_run.hpp"
#include "input/wannier_ac.hpp"
#include "numeric/constants.hpp"
#include "platform/farray.hpp"

namespace sorvane::wannier_new {

// Allocated by wannier_init, freed by wannier_clean; spin index: the collinear spin channels.
inline farray<wannier_data, 2> wan_in;             // (nwan, nspin) the descriptions
inline farray<double, 2> wan_pot;                  // (nwan, nspin) constraining potential, Ry
inline farray<double, 2> wannier_energy;           // (nwan, nspin)
inline farray<double, 3> wannier_occ;              // (nwan, nwan, nspin)
inline farray<std::complex<double>, 2> band_proj;  // (nwan, nbnd)
inline farray<std::complex<double>, 3> coef;       // (natomwfc, nwan, nspin)

inline work_buffers::buffer wproj{"wproj", 113};
inline work_buffers::buffer wwf{"wwf", 114};

}  // namespace sorvane::wannier_new

namespace sorvane {

// Sets the option up: allocates the arrays (zeroed), copies the first nwan descriptions of
// every spin and their potentials (input_parameters::constrain_pot), opens "wproj", "wwf" and,
// when not open yet, "satwfc", and allocates basis::swfcatom. hwf false: energy windows are
// converted from eV to Ry and wannier_check runs; hwf true: the descriptions stay as read.
// Fatal (routine "wannier_init"): an array still allocated, nwan outside 0..50.
void wannier_init(bool hwf);

// Checks the descriptions, sets iatomwfc of every ingredient (0 when no atomic state of that
// atom has its l and m) and prints the report. Fatal (routine "wannier_check"): several pools
// ("not implemented 1"), Gamma-only runs ("gamma_only calculation not implemented"), an atom
// outside 1..nat ("wrong atom of a Wannier function", code: the function), l above 3 ("l > 3
// not yet implemented"), a count of atomic states other than natomwfc ("wrong # of atomic
// wfcs?"), nbnd < nwan ("too few bands", code nwan - nbnd).
void wannier_check();

// Frees the arrays, closes "wproj" and "wwf" keeping their files, and closes "satwfc" deleting
// its file unless DFT+U or one-atom occupations still use it; frees basis::swfcatom.
void wannier_clean();

}  // namespace sorvane
