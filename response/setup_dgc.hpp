// The gradient-corrected part of the exchange-correlation response: the kernels of the ground
// state on the dense grid (setup_dgc, with compute_vsgga for a magnetic noncollinear run), their
// action on one density change at q (dgradcorr) and the two q-aware derivatives it uses
// (qgradient, qgrad_dot).
//
// ns (spin_layout::nspin_grad) is 1 unpolarized, 2 spin-polarized or magnetic noncollinear; the
// kernels hold twice the values of the functional services (Rydberg), spin order (up, down).
#pragma once

#include <array>
#include <complex>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

namespace gc_lr {
inline farray<double, 3> dvxc_rr;  // (nnr, ns, ns) d2 E / dn_i dn_j
inline farray<double, 3> dvxc_sr;  // (nnr, ns, ns) mixed density-gradient derivative
inline farray<double, 3> dvxc_ss;  // (nnr, ns, ns) gradient-gradient derivative
inline farray<double, 3> dvxc_s;   // (nnr, ns, ns) first derivative by the gradient
inline farray<double, 3> grho;     // (3, nnr, ns) gradient of each spin density, core included
inline farray<double, 1> segni;    // (nnr) side of the local magnetization (noncollinear)
inline farray<double, 1> vsgga;  // (nnr) up minus down gradient-corrected potential (noncollinear)
}  // namespace gc_lr

// Fatal for routine unless setup_dgc has filled the kernels for the dense grid.
void require_gradient_kernels(std::string_view routine);

// While alive, the ground-state density scf_state::rho.r_space carries fraction * rho_core in its
// first `channels` columns, as the gradient-corrected and non-local kernels read it; the exact
// density is put back on destruction (adding and subtracting would round it).
class core_share_in_density {
 public:
  core_share_in_density(int channels, double fraction);
  ~core_share_in_density();
  core_share_in_density(const core_share_in_density&) = delete;
  core_share_in_density& operator=(const core_share_in_density&) = delete;

 private:
  farray<double, 2> saved_;
};

// Fills the gc_lr kernels from scf_state::rho, the core charge and the functional. Returns at
// once, allocating nothing, without gradient correction. The reciprocal-space ground-state
// density is left exactly as it was. Collective over the band group.
void setup_dgc();

// vsgga(nnr) = v_up - v_down of the gradient correction of the local-frame densities
// rhoout(nnr, 2) with gradients grho(3, nnr, 2). Magnetic noncollinear runs only.
void compute_vsgga(fview<const double, 2> rhoout, fview<const double, 3> grho,
                   fview<double, 1> vsgga);

// Adds to dvxc(nnr, nspin) the gradient-correction response of the density change
// drho(nnr, nspin) at q (xq, Cartesian, 2 pi/alat) with the kernels of setup_dgc; rho is the
// ground-state density (core share included). Collective over the band group.
void dgradcorr(fview<const double, 2> rho, fview<const double, 3> grho,
               fview<const double, 3> dvxc_rr, fview<const double, 3> dvxc_sr,
               fview<const double, 3> dvxc_ss, fview<const double, 3> dvxc_s,
               const std::array<double, 3>& xq, fview<const std::complex<double>, 2> drho, int nrxx,
               int nspin, int nspin_gga, fview<const int, 1> nl, int ngm, fview<const double, 2> g,
               double alat, fview<std::complex<double>, 2> dvxc);

// ga(3, nrxx): the gradient of a(r) e^{iq.r} without the phase, bohr^-1.
void qgradient(const std::array<double, 3>& xq, int nrxx, fview<const std::complex<double>, 1> a,
               int ngm, fview<const double, 2> g, fview<const int, 1> nl, double alat,
               fview<std::complex<double>, 2> ga);

// da(nrxx): the divergence of a(3, r) e^{iq.r} without the phase, bohr^-1.
void qgrad_dot(const std::array<double, 3>& xq, int nrxx, fview<const std::complex<double>, 2> a,
               int ngm, fview<const double, 2> g, fview<const int, 1> nl, double alat,
               fview<std::complex<double>, 1> da);

}  // namespace sorvane
