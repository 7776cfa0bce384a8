// Projector products of one band added to the band-summed projections (uspp::becsum) of the
// augmented species, for the densities the post-processing tools build state by state.
#pragma once

#include <complex>
#include <vector>

namespace sorvane {

// The spin-orbit rotation of the projections of band ibnd on the nh projectors of an atom of
// species nt starting after k0: be1(ih, s) = sum fcoef(ih, kh, s, s') b(kh, s') and be2(ih, s) =
// sum fcoef(kh, ih, s', s) conj(b(kh, s')) over the kh of the same l, j and radial index; element
// (ih, s) at ih - 1 + nh (s - 1).
void rotate_so(int nt, int k0, int ibnd, std::vector<std::complex<double>>& be1,
               std::vector<std::complex<double>>& be2);

// Adds weight w times the projector products of band ibnd of becmod::becp to the band-summed
// projections of every atom of an augmented species, column spin (pairs ih <= jh, upper
// triangle by rows). be1, be2: work space of 2 nh_max.
void add_becsum_band(int ibnd, double w, int spin, std::vector<std::complex<double>>& be1,
                     std::vector<std::complex<double>>& be2);

}  // namespace sorvane
