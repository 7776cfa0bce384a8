// The valence index of an exciton amplitude between the Kohn-Sham valence states and the
// localized valence states of the GW preparation: urot_a reads the transformation from the
// preparation's ".wannier" file at every call, takes the real part of its valence block of spin
// channel 1 and multiplies the amplitude by it (iflag 0) or by its transpose (iflag 1).
#pragma once

#include <complex>

#include "gw/excitor/bse_amplitude.hpp"
#include "platform/farray.hpp"

namespace sorvane::bse {

// The transformation of every spin channel (nbnd, nbnd, nspin), alive inside urot_a only.
inline farray<std::complex<double>, 3> u_trans;

// a_out = a_in U (iflag 0) or a_in U^T (iflag 1), U = Re u_trans(1:n_val, 1:n_val, 1); any other
// iflag leaves a_out untouched (the file is still read). a_in and a_out may be the same record.
// Timer "urot_a". Collective.
void urot_a(const exc& a_in, exc& a_out, int iflag);

// u_trans from tmp_dir + prefix + ".wannier", read on the I/O process, one broadcast per column;
// a file of another band count, or a missing or short one, is fatal. Timer
// "read_wannier_matrix". Collective.
void read_wannier_matrix();

// The product itself (real and imaginary parts by the same real U); s has no effect. Prints
// "rotate wannier #1". Timer "rotate_wannier_gamma_bse". Local.
void rotate_wannier_gamma_bse(fview<const double, 2> u, const exc& a_in, exc& a_out, int s,
                              int iflag);

}  // namespace sorvane::bse
