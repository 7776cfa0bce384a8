// A unified-format pseudopotential read for the tests (iswitch 2 and 4): the root reads
// file_pseudo with the suite's reader and moves the record into the atomic-code state in the
// form the generation leaves it; every process then holds the same state.
#pragma once

namespace sorvane {

// Reads file_pseudo (the test's zed fixes the grid) into the state: grid, nproj, nwfs, the
// projector data (lls, jjs, ikk, els, rcut, rcutus, beta_ps, bmat), augmentation (qq, qfunc,
// qfunc_ps, which_augfun), rho_core, rho_ps, phi_ps, psi_gen, vloc_ps, lloc = -1, zval, nlcc,
// pseudotype, lpaw, etots, lmax and the functional. A bare Coulomb file (no local potential)
// is refused; PAW datasets stop with "set_pawsetup: not yet available".
void import_upf();

}  // namespace sorvane
