// State shared by the linear-response library and the programs that drive it: the occupied-band
// counts and the shift of the Sternheimer operator (control_lr), the current wave vector and the
// response k points of this pool (qpoint), the bands at k+q with their plane-wave list (eqv), and
// the projections and augmentation integrals the perturbations apply (phus). The phonon program
// adds its own members to qpoint, eqv and phus in phonon/driver/phcom.hpp.
//
// At q = 0 eqv::evc_kq and eqv::igkq point at wavefunctions_module::evc and kpoint_basis::igk
// (the same storage, never a copy); otherwise at evc_kq_storage and igkq_storage.
#pragma once

#include <array>
#include <complex>

#include "platform/farray.hpp"
#include "pseudo/becmod.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

namespace control_lr {
inline farray<int, 1> nbnd_occ(kpoint_set::npk);  // occupied bands of each k point of the pool
inline double alpha_pv = 0.0;                     // shift of the occupied manifold, Ry
inline bool eels_mode = false;  // the loss-spectrum program: evc are the bands at k+q
inline bool lrpa = false;       // response in the random-phase approximation: no xc kernel
}  // namespace control_lr

namespace qpoint {
inline std::array<double, 3> xq{};  // Cartesian, 2 pi / alat
inline bool lgamma = false;         // xq is zero
inline int nksq = 0;                // response k points of this pool
inline int nksqtot = 0;             // of the whole run
inline farray<int, 1> ikks, ikqs;   // (nksq) positions of k and k+q in the pool's k list
inline farray<std::complex<double>, 1> eigqts;  // (nat) exp(-i 2 pi q.tau)
}  // namespace qpoint

namespace eqv {
inline farray<std::complex<double>, 2>* evc_kq = nullptr;  // (npwx npol, nbnd) bands at k+q
inline farray<int, 1>* igkq = nullptr;                     // (npwx) plane waves of k+q
inline int npw_kq = 0;                                     // their count
inline farray<std::complex<double>, 2> evc_kq_storage;
inline farray<int, 1> igkq_storage;
inline farray<std::complex<double>, 2> dvpsi, dpsi;  // (npwx npol, nbnd)
inline farray<double, 3> dmuxc;  // (nnr dense, ndc, ndc) local xc kernel, Ry (setup_dmuxc)
}  // namespace eqv

namespace phus {
inline farray<std::complex<double>, 5> int3;      // (nhm, nhm, nat, ndc, npert)
inline farray<std::complex<double>, 5> int3_nc;   // (nhm, nhm, nat, nspin, npert) spinor form
inline farray<std::complex<double>, 5> int3_paw;  // the PAW part of int3
inline farray<double, 4> dpqq;                    // (nhm, nhm, 3, ntyp) dipoles of the q functions
inline farray<std::complex<double>, 5> dpqq_so;   // (nhm, nhm, nspin, 3, ntyp)
inline farray<becmod::bec_type, 1> becp1;         // (nksq) <beta|psi> of the bands at k
inline becmod::bec_type bec_work;                 // shared projection work record
}  // namespace phus

}  // namespace sorvane
