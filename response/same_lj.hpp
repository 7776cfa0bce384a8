// Projector equivalence of the spin-orbit transformations of projection sums.
#pragma once

namespace sorvane {

// True when projectors ih and jh of species t (indices from 1, tables of uspp) have the same l
// and the same radial function. Their j is compared with a tolerance of 1e8, i.e. not at all:
// the two j components of one l share the transformation.
// Defined with the ground-state projection sums (groundstate/density/sum_bec.cpp), which need it
// too.
bool same_lj(int ih, int jh, int t);

}  // namespace sorvane
