// The partially occupied states of a run with fractional occupations (l_frac_occ): for the
// valence states v = num_nbndv_min(ispin) + 1 .. num_nbndv(ispin) and every valence state w, the
// projections of the orbital product phi_v phi_w on the polarizability basis "wiwjwfc_red",
// <w_k|phi_v phi_w> with the product cut to the plane waves of the custom grid of ratio dual_vt,
// with the occupations. Written by the I/O process to ".occ_mat" (".occ_mat2" for spin 2):
//   num_nbndv_min(ispin); nv = num_nbndv(ispin); numpw; the nv occupations (wg / 2 when nspin is
//   1, wg otherwise); then for v (outer) and w = 1 .. nv (inner) the numpw projections.
// Collective over mp_world::run_comm.
#pragma once

namespace sorvane::wannier_gw {

void pola_partial(int numpw, int ispin);

}  // namespace sorvane::wannier_gw
