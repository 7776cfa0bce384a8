// The per-q tables of the phonon response: the phases exp(-i 2 pi q.tau) of the atoms, the core
// charge and the local pseudopotential at q + G, the plane waves of k and k+q, the projections
// becp1 of the bands at k and alphap of their k-derivatives, the preconditioner scale eprec of
// the occupied bands, the ultrasoft terms, the dipoles of the augmentation charges and the bare
// dynamical matrix; and the axis change of a complex 3-vector (trnvecc).
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// Runs after openfilq; returns at once when control_ph::q_all_done. Leaves npw, igk, vkb, evc,
// evc_kq and npw_kq set for the last response k point. Fatal ("phq_init", "wrong order of k
// points") when some k+q of the list is not k + q. Clock "phq_init". Collective over the image.
void phq_init();

// iflg > 0: u_i = sum_j at(i, j) u_j (crystal to Cartesian components); iflg <= 0: u_i = sum_j
// bg(j, i) u_j (Cartesian to crystal).
void trnvecc(std::span<std::complex<double>, 3> u, fview<const double, 2> at,
             fview<const double, 2> bg, int iflg);

}  // namespace sorvane
