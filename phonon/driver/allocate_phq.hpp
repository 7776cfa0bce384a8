// Creation and release of the arrays of a phonon run: those of one q point (allocate_phq /
// deallocate_phq), the run's choice of representations and atoms (allocate_part /
// deallocate_part) and the representation matrices of the small group of q (allocate_pert /
// deallocate_pert). The arrays are declared in phonon/driver/phcom.hpp.
#pragma once

namespace sorvane {

// Every array of the current q point, sized from the loaded ground state, qpoint::lgamma,
// qpoint::nksq, freq_ph::nfreq and el_phon::elph. At q = 0 eqv::evc_kq and eqv::igkq point at
// evc and igk. An array that still exists is a fatal error naming it.
void allocate_phq();
// Frees what exists of the arrays of the q point, including those other stages create for it
// (ikks, ikqs, int3, the representation matrices, the gradient-correction kernels, ...).
void deallocate_phq();

// comp_irr and done_irr (0:3nat), with elph comp_elph and done_elph (1:3nat), atomo (nat).
void allocate_part(int nat);
void deallocate_part();

// rep_sym and rep_sym_minus_q for modes::npertx and the atoms of the run.
void allocate_pert();
void deallocate_pert();

}  // namespace sorvane
