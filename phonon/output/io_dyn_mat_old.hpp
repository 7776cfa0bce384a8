// Reader of text dynamical-matrix files (header, the matrices of a star, the dielectric block).
#pragma once

#include <array>
#include <complex>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::io_dyn_mat_old {

inline constexpr int max_matrices = 48;
inline bool first = true;                     // no file read yet: the next one fixes the crystal
inline farray<int, 1> ityp;                   // (nat) of the first file
inline farray<double, 2> tau;                 // (3, nat) of the first file
inline farray<std::complex<double>, 5> phiq;  // (3, 3, nat, nat, 48) matrices of the last file
inline farray<double, 3> zeu;                 // (3, 3, nat) effective charges of the last file

}  // namespace sorvane::io_dyn_mat_old

namespace sorvane {

// Reads the whole file connected to unit 1 (on the image root; the text is shared over the
// image, so every process takes the same branches). On the first call ntyp, nat, ibrav, celldm,
// at (ibrav 0), atm and amass are read; on later calls they are compared with the file (1e-8).
// nqs matrices go to io_dyn_mat_old::phiq with their q in xq(3, 48); a star ending at q = 0 also
// gives epsil(3, 3), lrigid and the charges zeu when the file has a dielectric block.
// Refused, naming the file: counts of species or atoms out of range (the species beyond the
// entries of atm and amass, more atoms than the file has lines or its matrix can hold), an atom
// of a species the file does not have, non-finite values.
void read_dyn_from_file(int& nqs, fview<double, 2> xq, fview<double, 2> epsil, bool& lrigid,
                        int& ntyp, int& nat, int& ibrav, std::array<double, 6>& celldm,
                        fview<double, 2> at, fview<std::string, 1> atm, fview<double, 1> amass);

}  // namespace sorvane
