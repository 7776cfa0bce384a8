// Electron-phonon export for an outside many-body program (electron_phonon = 'yambo'): the
// matrix elements of the current q in the basis of the phonon modes and, at q = 0, of the
// Cartesian atomic displacements, with the band energies at k and k+q, the squared frequencies
// and the mode vectors, in one sequential unformatted file "elph_dir/s.dbph_<iq, six digits>".
//
// Records (4-byte integers, 8-byte reals, 16-byte complex, native byte order, each framed by
// 4-byte length markers), K the k points of the whole run (every pool's points, in the order of
// the run's list):
//   1  3 nat, K, nbnd
//   2  alat (bohr), xq(3), xk(3, K) (Cartesian, 2 pi / alat)
//   3  w2(3 nat) (Ry^2)
//   per k point: a  G_mode(nbnd, nbnd, 3 nat)   b  E(3 nat, nat, 3)
//                c  (q = 0 only) G_disp(nbnd, nbnd, nat, 3)
//                d  et(nbnd) at k (Ry)           e  et(nbnd) at k+q (Ry)
// with g = el_phon::el_ph_mat (band at k+q first, pattern basis u), dyn the displacement
// eigenvectors (columns of dynmat::dyn):
//   G_disp(b1, b2, a, d) = sum_nu' g(b1, b2, k, nu') conj(u(3(a-1)+d, nu'))
//   G_mode(b1, b2, nu)   = sum_mu G_disp(b1, b2, mu) dyn(mu, nu),   E(nu, a, d) = dyn(3(a-1)+d, nu)
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Writes the export file of the current q (control_ph::current_iq) once every representation's
// elements are done; the file appears under its name only when complete (it is written under
// name + ".part" and renamed). Collective over the image.
void elph_yambo_eval_and_io();

// The elements g_k (nbnd, nbnd, 3 nat; pattern basis u) of one k point in Cartesian
// displacements, disp (nbnd, nbnd, nat, 3), filled only when lgamma; vec (3 nat, nat, 3) the mode
// vectors of dyn (3 nat, 3 nat) in the file's layout, always filled. cart (nbnd * nbnd, 3 nat)
// is work space.
void debye_waller(fview<const std::complex<double>, 3> g_k, fview<const std::complex<double>, 2> u,
                  fview<const std::complex<double>, 2> dyn, bool lgamma,
                  fview<std::complex<double>, 2> cart, fview<std::complex<double>, 4> disp,
                  fview<std::complex<double>, 3> vec);

}  // namespace sorvane
