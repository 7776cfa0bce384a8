/*
 * Builds the second-derivative kernels of the gradient correction on the dense real-space grid
 * from the ground-state density. setup_dgc assembles spin densities with their core share, takes
 * their gradients into grho, then evaluates the functional point by point into the gc_lr arrays.
 * In magnetic noncollinear runs it works on local up and down densities and ends with
 * compute_vsgga, which needs both those densities and grho. core_share_in_density is independent
 * of this and changes the shared density for the lifetime of a scope.
 */
#include "response/setup_dgc.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/potentials/gradcorr.hpp"
#include "groundstate/potentials/gradutils.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"
#include "xc/xc_gradient.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
// Points below these thresholds are skipped; epsg is compared with a squared gradient, so 1e-10
// means a gradient of 1e-5.
constexpr double epsr = 1e-6, epsg = 1e-10;

bool magnetic_noncollinear() { return noncollin_module::noncolin && noncollin_module::domag; }

// Reuses storage of the right shape but clears it on each call, because grid points skipped in
// setup_dgc must read as zero rather than keep values of an earlier density.
void allocate_kernel(farray<double, 3>& a, long n1, long n2, long n3) {
  if (!a.allocated() || a.extent(1) != n1 || a.extent(2) != n2 || a.extent(3) != n3)
    a.allocate(n1, n2, n3);
  a.fill(0.0);
}

fview<double, 2> slab(farray<double, 3>& a, int s) {
  return fview<double, 2>(&a(1, 1, s), 3, a.extent(2));
}

double norm2(const double* v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

}  // namespace

void require_gradient_kernels(std::string_view routine) {
  if (!gc_lr::dvxc_rr.allocated() || gc_lr::dvxc_rr.extent(1) != fft_base::dfft_dense.nnr)
    errore(routine, "the gradient-correction kernels are not set up (setup_dgc)", 1);
}

core_share_in_density::core_share_in_density(int channels, double fraction) {
  const int nnr = fft_base::dfft_dense.nnr;
  auto& rho = scf_state::rho.r_space;
  saved_.allocate(std::max(nnr, 1), channels);
  for (int s = 1; s <= channels; ++s)
    for (int r = 1; r <= nnr; ++r) {
      saved_(r, s) = rho(r, s);
      rho(r, s) += fraction * local_potential::rho_core(r);
    }
}

// Restores as many columns as the constructor saved; whatever else was written to them in between
// is lost, and nnr must not have changed since.
core_share_in_density::~core_share_in_density() {
  const int nnr = fft_base::dfft_dense.nnr;
  auto& rho = scf_state::rho.r_space;
  for (int s = 1; s <= static_cast<int>(saved_.extent(2)); ++s)
    for (int r = 1; r <= nnr; ++r) rho(r, s) = saved_(r, s);
}

void setup_dgc() {
  if (!funct::dft_is_gradient()) return;
  using namespace gc_lr;
  const int nnr = fft_base::dfft_dense.nnr, ngm = gvect::ngm;
  const int ns = spin_layout::nspin_grad;
  const bool nc_mag = magnetic_noncollinear();
  if (nc_mag) {
    // The kernels below are reused on a second call, but these two arrays must have been released
    // first, or the call is fatal.
    if (segni.allocated() || vsgga.allocated())
      errore("setup_dgc", "segni or vsgga already allocated", 1);
    segni.allocate(std::max(nnr, 1));
    vsgga.allocate(std::max(nnr, 1));
  }
  for (auto* a : {&dvxc_rr, &dvxc_sr, &dvxc_ss, &dvxc_s}) allocate_kernel(*a, nnr, ns, ns);
  allocate_kernel(grho, 3, nnr, ns);

  // The core charge is split equally: with ns = 2 each spin density receives half of rho_core.
  const double f = 1.0 / ns;
  const bool core = uspp::any_core_correction;
  const auto& rho = scf_state::rho;
  const auto& rho_core = local_potential::rho_core;
  farray<double, 2> rhoout(std::max(nnr, 1), ns);
  // The gradients are taken from a copy of rho(G) plus the core share: the shared record is
  // never written.
  farray<cplx, 1> rhog(std::max(ngm, 1));
  if (nc_mag) {
    // The local up and down densities are formed in real space, so each is transformed to G here
    // before its gradient is taken.
    compute_rho(rho.r_space.view(), rhoout.view(), segni.view(), nnr);
    std::vector<cplx> psic(static_cast<std::size_t>(nnr));
    for (int s = 1; s <= ns; ++s) {
      if (core)
        for (int r = 1; r <= nnr; ++r) rhoout(r, s) += f * rho_core(r);
      for (int r = 1; r <= nnr; ++r) psic[r - 1] = rhoout(r, s);
      fwfft_x("Dense", std::span<cplx>(psic), fft_base::dfft_dense);
      for (int ig = 1; ig <= ngm; ++ig) rhog(ig) = psic[gvect::nl(ig) - 1];
      gradrho(nnr, rhog.view(), ngm, gvect::g.view(), gvect::nl.view(), slab(grho, s));
    }
  } else {
    for (int s = 1; s <= ns; ++s) {
      for (int r = 1; r <= nnr; ++r) rhoout(r, s) = rho.r_space(r, s);
      for (int ig = 1; ig <= ngm; ++ig) rhog(ig) = rho.g_space(ig, s);
      if (core) {
        for (int r = 1; r <= nnr; ++r) rhoout(r, s) += f * rho_core(r);
        // rhog gets the same core share as rhoout, otherwise density and gradient would describe
        // different charges.
        for (int ig = 1; ig <= ngm; ++ig) rhog(ig) += f * local_potential::rhog_core(ig);
      }
      gradrho(nnr, rhog.view(), ngm, gvect::g.view(), gvect::nl.view(), slab(grho, s));
    }
  }

  for (int k = 1; k <= nnr; ++k) {
    const double g1 = norm2(&grho(1, k, 1));
    if (ns == 1) {
      // Written as a negated test so that a NaN is skipped as well; the kernels stay zero there.
      if (!(std::abs(rhoout(k, 1)) > epsr && g1 > epsg)) continue;
      double sx, sc, v1x, v2x, v1c, v2c, vrrx, vsrx, vssx, vrrc, vsrc, vssc;
      gcxc(rhoout(k, 1), g1, sx, sc, v1x, v2x, v1c, v2c);
      dgcxc(rhoout(k, 1), g1, vrrx, vsrx, vssx, vrrc, vsrc, vssc);
      dvxc_rr(k, 1, 1) = 2.0 * (vrrx + vrrc);
      dvxc_sr(k, 1, 1) = 2.0 * (vsrx + vsrc);
      dvxc_ss(k, 1, 1) = 2.0 * (vssx + vssc);
      dvxc_s(k, 1, 1) = 2.0 * (v2x + v2c);
      continue;
    }
    const double up = rhoout(k, 1), dw = rhoout(k, 2);
    const double g2 = norm2(&grho(1, k, 2));
    double sx, v1x_up, v1x_dw, v2x_up, v2x_dw;
    gcx_spin(up, dw, g1, g2, sx, v1x_up, v1x_dw, v2x_up, v2x_dw);
    std::array<double, 2> vrrx, vsrx, vssx, vrrc, vsrc, vrzc;
    double vssc;
    const std::array<vec3, 2> grad = {vec3{grho(1, k, 1), grho(2, k, 1), grho(3, k, 1)},
                                      vec3{grho(1, k, 2), grho(2, k, 2), grho(3, k, 2)}};
    dgcxc_spin({up, dw}, grad, vrrx, vsrx, vssx, vrrc, vsrc, vssc, vrzc);
    const double r = up + dw;
    if (r > epsr) {
      // z is the polarization: up = 0.3 and dw = 0.1 give r = 0.4 and z = 0.5. The division is why
      // this block needs r above epsr.
      double z = (up - dw) / r;
      double gt = 0.0;
      for (int i = 0; i < 3; ++i) gt += (grad[0][i] + grad[1][i]) * (grad[0][i] + grad[1][i]);
      double sc, v1c_up, v1c_dw, v2c;
      gcc_spin(r, z, gt, sc, v1c_up, v1c_dw, v2c);
      // Correlation depends on the gradient of the total density, so v2c enters all four entries,
      // while exchange couples each spin only to itself.
      dvxc_s(k, 1, 1) = 2.0 * (v2x_up + v2c);
      dvxc_s(k, 1, 2) = dvxc_s(k, 2, 1) = 2.0 * v2c;
      dvxc_s(k, 2, 2) = 2.0 * (v2x_dw + v2c);
      // Chain rule through z: its derivative is (1 - z) / r by up and -(1 + z) / r by dw, or 1.25
      // and -3.75 for the densities 0.3 and 0.1. The second index is the spin differentiated this
      // way.
      dvxc_rr(k, 1, 1) = 2.0 * (vrrx[0] + vrrc[0] + vrzc[0] * (1.0 - z) / r);
      dvxc_rr(k, 1, 2) = 2.0 * (vrrc[0] - vrzc[0] * (1.0 + z) / r);
      dvxc_rr(k, 2, 1) = 2.0 * (vrrc[1] + vrzc[1] * (1.0 - z) / r);
      dvxc_rr(k, 2, 2) = 2.0 * (vrrx[1] + vrrc[1] - vrzc[1] * (1.0 + z) / r);
    }
    dvxc_sr(k, 1, 1) = 2.0 * (vsrx[0] + vsrc[0]);
    dvxc_sr(k, 1, 2) = 2.0 * vsrc[0];
    dvxc_sr(k, 2, 1) = 2.0 * vsrc[1];
    dvxc_sr(k, 2, 2) = 2.0 * (vsrx[1] + vsrc[1]);
    dvxc_ss(k, 1, 1) = 2.0 * (vssx[0] + vssc);
    dvxc_ss(k, 1, 2) = dvxc_ss(k, 2, 1) = 2.0 * vssc;
    dvxc_ss(k, 2, 2) = 2.0 * (vssx[1] + vssc);
  }

  if (nc_mag) compute_vsgga(rhoout.view(), grho.view(), vsgga.view());
}

void compute_vsgga(fview<const double, 2> rhoout, fview<const double, 3> grho,
                   fview<double, 1> vsgga) {
  if (!funct::dft_is_gradient()) return;
  if (!magnetic_noncollinear()) errore("compute_vsgga", "routine called in the wrong case", 1);
  const int nnr = fft_base::dfft_dense.nnr;
  // Correlation index 3 has the spin-resolved gradient terms; every other index one term.
  const bool more = funct::get_igcc() == 3;
  farray<double, 3> h(3, std::max(nnr, 1), 2);
  farray<double, 2> v(std::max(nnr, 1), 2);
  for (int k = 1; k <= nnr; ++k) {
    const double up = rhoout(k, 1), dw = rhoout(k, 2), r = up + dw;
    const double* gu = &grho(1, k, 1);
    const double* gd = &grho(1, k, 2);
    const double gu2 = norm2(gu), gd2 = norm2(gd);
    // One spin gradient above the threshold is enough; r is then nonzero for the division that
    // forms z.
    if (!(std::abs(r) > epsr && (gu2 > epsg || gd2 > epsg))) continue;
    double sx, v1x_up, v1x_dw, v2x_up, v2x_dw;
    gcx_spin(up, dw, gu2, gd2, sx, v1x_up, v1x_dw, v2x_up, v2x_dw);
    double sc = 0, v1c_up = 0, v1c_dw = 0, v2c_up = 0, v2c_dw = 0, v2c_ud = 0;
    if (more) {
      const double gud = gu[0] * gd[0] + gu[1] * gd[1] + gu[2] * gd[2];
      gcc_spin_more(up, dw, gu2, gd2, gud, sc, v1c_up, v1c_dw, v2c_up, v2c_dw, v2c_ud);
    } else {
      double z = (up - dw) / r, gt = 0.0, v2c = 0.0;
      for (int i = 0; i < 3; ++i) gt += (gu[i] + gd[i]) * (gu[i] + gd[i]);
      gcc_spin(r, z, gt, sc, v1c_up, v1c_dw, v2c);
      // With a single coefficient the correlation part of h becomes twice v2c times the total
      // gradient for both spins.
      v2c_up = v2c_dw = v2c_ud = v2c;
    }
    for (int i = 1; i <= 3; ++i) {
      h(i, k, 1) = 2.0 * ((v2x_up + v2c_up) * gu[i - 1] + v2c_ud * gd[i - 1]);
      h(i, k, 2) = 2.0 * ((v2x_dw + v2c_dw) * gd[i - 1] + v2c_ud * gu[i - 1]);
    }
    v(k, 1) = 2.0 * (v1x_up + v1c_up);
    v(k, 2) = 2.0 * (v1x_dw + v1c_dw);
  }
  farray<double, 1> dh(std::max(nnr, 1));
  for (int s = 1; s <= 2; ++s) {
    // grad_dot needs h on the whole grid, so the divergence waits until the point loop has ended.
    // Subtracting it completes the potential of each spin.
    grad_dot(nnr, slab(h, s), gvect::ngm, gvect::g.view(), gvect::nl.view(), cell_base::alat,
             dh.view());
    for (int k = 1; k <= nnr; ++k) v(k, s) -= dh(k);
  }
  for (int k = 1; k <= nnr; ++k) vsgga(k) = v(k, 1) - v(k, 2);
}

}  // namespace sorvane
