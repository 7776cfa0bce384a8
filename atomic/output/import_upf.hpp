// A unified-format pseudopotential read for the tests (iswitch 2 and 4): the root reads
// file_pseudo with the suite's reader and moves the record into the atomic-code state in the
// form the generation leaves it; every process then holds the same state.
#pragma once

#include "atomic/state/paw_type.hpp"
#include "pseudo/pseudo_types.hpp"

namespace sorvane {

// Reads file_pseudo (the test's zed fixes the grid) into the state: grid, nproj, nwfs, the
// projector data (lls, jjs, ikk, els, rcut, rcutus, beta_ps, bmat), augmentation (qq, qfunc,
// qfunc_ps, which_augfun), rho_core, rho_ps, phi_ps, psi_gen, vloc_ps, lloc = -1, zval, nlcc,
// pseudotype, lpaw, etots, lmax and the functional. A bare Coulomb file (no local potential)
// is refused. A PAW dataset also fills pawset (set_pawsetup), which_augfun and rmatch_augfun.
void import_upf();
// The PAW dataset of a record read from a file into paw (allocated for its mesh, projectors
// and l_max, its grid too); the kinetic part kdiff is what the bare coefficients dij leave
// beyond the local-potential part.
void set_pawsetup(paw_type::paw_t& paw, const pseudo_types::pseudo_upf& u);

}  // namespace sorvane
