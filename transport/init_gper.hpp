// The two-dimensional plane waves exp(i (k+G).r) of one in-plane k point: the vectors G of the
// in-plane smooth grid with |k+G|^2 within ecut2d, grouped into shells of equal |k+G| and stored
// shell by shell (cond_state group 6). G = 0 is always the first vector of the first shell.
#pragma once

namespace sorvane::cond_gper {

// Builds ngper, ngpsh, gper, ninsh, gnsh (and nl_2ds, nl_2d when lorb) for the k point ik of
// xyk; prints "ngper, shell number = ". Fatal when the previous k point's arrays are still
// allocated.
void init_gper(int ik);

}  // namespace sorvane::cond_gper
