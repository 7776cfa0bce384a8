// The response of the Hartree plus exchange-correlation potential to a density change: the
// local kernel dmuxc of the ground state (setup_dmuxc) and the potential change of one density
// change at the current q (dv_of_drho).
//
// Layout: the dense grid fft_base::dfft_dense (nnr points of this process), its G vectors
// gvect; columns per density component, ndc = spin_layout::nspin_mag (the ground-state density
// scf_state::rho is up, down for lsda and charge, m_x, m_y, m_z for a magnetic noncollinear
// run); nsl = spin_layout::nspin_channels collinear channels. Potentials in Ry, q = qpoint::xq.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// eqv::dmuxc(r, i, j) = d v_xc(r, i) / d n(r, j) of the ground-state density with the core
// charge local_potential::rho_core (allocated here when it is not (nnr, ndc, ndc)).
void setup_dmuxc();

// dvscf (nnr, ndc): in the lattice-periodic part of a density change at q, out its potential
// change: dmuxc dvscf (skipped with control_lr::lrpa) plus the Hartree term 8 pi n(G) /
// (tpiba2 |q+G|^2) in the collinear channels (|q+G|^2 <= 1e-8 left out; the Martyna-Tuckerman
// correction of an isolated system instead). add_nlcc: drhoc (nnr), the change of the core
// charge, enters the xc part, shared over the channels; add_nlcc without drhoc is fatal.
// A gradient-corrected functional adds dgradcorr (kernels of setup_dgc, fatal when they are not
// set up), a non-local one dnonloccorr, both in the xc part. The ground-state density is left
// exactly as it was. Collective over the band group.
void dv_of_drho(fview<std::complex<double>, 2> dvscf, bool add_nlcc,
                fview<const std::complex<double>, 1> drhoc = {});

}  // namespace sorvane
