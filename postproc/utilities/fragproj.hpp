// fragproj: the projection files it reads and the overlaps of full-system states with the
// orbitals of a fragment.
#pragma once

#include <complex>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::fragproj {

using cplx = std::complex<double>;

// One projection file ("atomic_proj" .xml). For two spins k index ik + num_k_points holds the
// second spin of k point ik.
struct projfile {
  int nbnd = 0, nkstot = 0, num_k_points = 0, nspin = 0, natomwfc = 0;
  farray<double, 2> xk;   // (3, num_k_points), 2 pi/a
  farray<double, 1> wk;   // (num_k_points)
  farray<double, 2> et;   // (nbnd, nkstot), Ry
  farray<cplx, 3> projs;  // (natomwfc, nbnd, nkstot)
};

// Reads a projection file; fatal "error reading file" when it cannot be opened, "noncolin not
// implemented in fragproj" for a non-collinear one.
void readprojfile(const std::string& filename, projfile& p);

// W(m, n, ik) = |sum_a conj(part(atw_part + a, bnd_part + m - 1, ik))
//                      full(atw_full + a, bnd_full + n - 1, ik)|^2, a = 0 .. natw - 1.
farray<double, 3> fragproj_weights(const projfile& full, const projfile& part, int atw_full,
                                   int atw_part, int natw, int bnd_full, int nf, int bnd_part,
                                   int np);

}  // namespace sorvane::fragproj
