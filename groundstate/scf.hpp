// Density-like records of the SCF cycle. scf_type is the full form (dense grid, real and
// reciprocal space, per spin component); mix_type the compact form the mixing works on
// (coefficients inside the smooth cut-off). Spin components: nspin 1 the total; 2 up, down;
// 4 the charge and m_x, m_y, m_z. A record owns its arrays and copies deeply; an absent field
// stays unallocated (kin_* of scf_type are 1 x 1 placeholders instead).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::scf {

struct scf_type {
  farray<double, 2> r_space;                    // (nnr, nspin) real-space values
  farray<std::complex<double>, 2> g_space;      // (ngm, nspin) Fourier coefficients
  farray<double, 2> kin_r_space;                // (nnr, nspin) kinetic-energy density, or (1, 1)
  farray<std::complex<double>, 2> kin_g_space;  // (ngm, nspin), or (1, 1)
  farray<double, 4> ns;                         // (2L+1, 2L+1, nspin, nat) Hubbard occupations
  farray<std::complex<double>, 4> ns_nc;        // (2L+1, 2L+1, 4, nat) noncollinear form
  farray<double, 3> becsum;                     // (nh(nh+1)/2, nat, nspin) PAW sums
};

struct mix_type {
  farray<std::complex<double>, 2> g_space;      // (ngms, nspin)
  farray<std::complex<double>, 2> kin_g_space;  // (ngms, nspin) meta-GGA or XDM only
  farray<double, 4> ns;
  farray<std::complex<double>, 4> ns_nc;
  farray<double, 3> becsum;
  double el_dip = 0.0;  // electronic dipole along the field (dipole correction)
};

}  // namespace sorvane::scf
