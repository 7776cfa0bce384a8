// The local potential applied to a block of bands: each band to the real-space smooth grid, times
// the potential, back to plane waves, added to hpsi (rows 1..n of each spinor component; spare
// rows untouched). Two real bands share one complex transform at the Gamma point; with task
// groups on the smooth layout and at least ntg bands, ntg transforms run as one.
//
// Blocks are wavefunction blocks: lda*npol rows, one band per column, the n coefficients in the
// order of kpoint_basis::igk. Collective over the smooth layout's processes (fft_base::dffts).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// v: the potential on this process's smooth-grid points (at least dffts.nnr values).
void vloc_psi_gamma(int lda, int n, int m, fview<const std::complex<double>, 2> psi,
                    fview<const double, 1> v, fview<std::complex<double>, 2> hpsi);
void vloc_psi_k(int lda, int n, int m, fview<const std::complex<double>, 2> psi,
                fview<const double, 1> v, fview<std::complex<double>, 2> hpsi);
// v: the whole potential (dense-grid leading dimension, smooth values first): column 1 the
// scalar potential and, with noncollin_module::domag, columns 2..4 the magnetic field x, y, z.
void vloc_psi_nc(int lda, int n, int m, fview<const std::complex<double>, 2> psi,
                 fview<const double, 2> v, fview<std::complex<double>, 2> hpsi);

}  // namespace sorvane
