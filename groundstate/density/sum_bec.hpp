// Band-summed, occupation-weighted products of the projections of one k point's bands,
// accumulated into uspp::becsum (packed pairs ih <= jh per atom and spin component), for the
// augmentation charge and the PAW one-centre terms.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Projections of bands first..last of evc (computed here into becmod::becp with vkb of ik) into
// becsum(:, :, current_spin), or its spinor components. count: bands of this band group.
// Timer "sum_band:becsum" on the accumulation.
void sum_bec(int ik, int current_spin, int first, int last, int count);

// Adds the spinor products b(nh, npol, nh, npol) of atom na (species np) to becsum: the charge
// into component 1, with magnetization also components 2..4.
void add_becsum_nc(int na, int np, fview<const std::complex<double>, 4> b, fview<double, 3> becsum);
// The same for a spin-orbit species, through the spin-orbit coefficients spin_orbit::fcoef.
void add_becsum_so(int na, int np, fview<const std::complex<double>, 4> b, fview<double, 3> becsum);

// Projectors ih and jh of species np have the same l and radial function (the j test is
// always passed: its tolerance is 1e8).
bool same_lj(int ih, int jh, int np);

}  // namespace sorvane
