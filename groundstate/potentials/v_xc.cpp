// Exchange-correlation potential: the local part point by point, then the gradient and
// non-local corrections; and the meta-GGA form with the potential of the kinetic-energy density.
#include <array>
#include <cmath>
#include <new>

#include "fft/fft_base.hpp"
#include "groundstate/potentials/gradcorr.hpp"
#include "groundstate/potentials/gradutils.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"
#include "xc/nlc.hpp"
#include "xc/xc_gradient.hpp"
#include "xc/xc_local.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double e2 = 2.0;

// Volume of one grid point.
double grid_volume() {
  // The full grid dimensions are used, not the local nnr, because omega is the volume of the whole
  // cell. The cast makes the product floating point: 2000 points per direction give 8e9, too large
  // for a 32-bit int.
  const auto& d = fft_base::dfft_dense;
  return cell_base::omega / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);
}

// Integrated negative densities, summed over the band group and reported when not negligible.
void report_negative(std::array<double, 2> rhoneg, const char* format) {
  // The sum is collective, so it runs on every process before the test that limits the output to
  // one. The entries are magnitudes, hence the comparison with a positive threshold.
  mp::mp_sum(rhoneg, mp_bands::bgrp_comm);
  const double dv = grid_volume();
  rhoneg[0] *= dv;
  rhoneg[1] *= dv;
  if ((rhoneg[0] > 1e-8 || rhoneg[1] > 1e-8) && io_roles.image_io)
    edit::writef(io_roles.out_unit, format, rhoneg[0], rhoneg[1]);
}

}  // namespace

// Sums energies per point, turns them into integrals, lets the gradient and non-local corrections
// add to them, and sums over processes last. The kernels receive the density with the core charge;
// vtxc is formed with the valence density alone.
void v_xc(const scf::scf_type& rho, fview<const double, 1> rho_core, fview<const cplx, 1> rhog_core,
          double& etxc, double& vtxc, fview<double, 2> v) try {
  start_clock("v_xc");
  constexpr double vanishing_charge = 1e-10, vanishing_mag = 1e-20;
  const int nspin = spin_layout::nspin;
  const int nnr = fft_base::dfft_dense.nnr;
  const auto& rs = rho.r_space;
  etxc = vtxc = 0.0;
  // Points below the density threshold are skipped later and rely on these zeros.
  for (int is = 1; is <= nspin; ++is)
    for (int r = 1; r <= nnr; ++r) v(r, is) = 0.0;
  std::array<double, 2> rhoneg{0.0, 0.0};

  // Without magnetization, nspin 4 is treated like the unpolarized case, and components 2..4 stay
  // zero.
  if (nspin == 1 || (nspin == 4 && !noncollin_module::domag)) {
    for (int r = 1; r <= nnr; ++r) {
      const double rhox = rs(r, 1) + rho_core(r);
      const double arhox = std::abs(rhox);
      if (arhox > vanishing_charge) {
        double ex, ec, vx, vc;
        xc(arhox, ex, ec, vx, vc);
        v(r, 1) = e2 * (vx + vc);
        // The kernel gets the absolute density, but the energy is weighted with the signed one,
        // core included.
        etxc += e2 * (ex + ec) * rhox;
        vtxc += v(r, 1) * rs(r, 1);
      }
      if (rs(r, 1) < 0.0) rhoneg[0] -= rs(r, 1);
    }
  } else if (nspin == 2) {
    for (int r = 1; r <= nnr; ++r) {
      const double rhox = rs(r, 1) + rs(r, 2) + rho_core(r);
      const double arhox = std::abs(rhox);
      if (arhox <= vanishing_charge) continue;
      // The core charge enters only the denominator: up 0.3, down 0.1 and core 0.4 give zeta = 0.2
      // / 0.8 = 0.25. A negative spin density can push it out of range: up 0.3 and down -0.1
      // without core give 2, which is cut to 1.
      double zeta = (rs(r, 1) - rs(r, 2)) / arhox;
      if (std::abs(zeta) > 1.0) zeta = zeta > 0.0 ? 1.0 : -1.0;
      for (int s = 1; s <= 2; ++s)
        if (rs(r, s) < 0.0) rhoneg[s - 1] -= rs(r, s);
      double ex, ec, vx_up, vx_dw, vc_up, vc_dw;
      xc_spin(arhox, zeta, ex, ec, vx_up, vx_dw, vc_up, vc_dw);
      v(r, 1) = e2 * (vx_up + vc_up);
      v(r, 2) = e2 * (vx_dw + vc_dw);
      etxc += e2 * (ex + ec) * rhox;
      vtxc += v(r, 1) * rs(r, 1) + v(r, 2) * rs(r, 2);
    }
  } else {
    for (int r = 1; r <= nnr; ++r) {
      if (rs(r, 1) < 0.0) rhoneg[0] -= rs(r, 1);
      const double rhox = rs(r, 1) + rho_core(r);
      const double arhox = std::abs(rhox);
      if (arhox <= vanishing_charge) continue;
      const double amag =
          std::sqrt(rs(r, 2) * rs(r, 2) + rs(r, 3) * rs(r, 3) + rs(r, 4) * rs(r, 4));
      double zeta = amag / arhox;
      if (zeta > 1.0) {
        // Here the second entry counts points where the magnetization exceeds the charge. After
        // multiplication by the grid volume, each such point adds 1 / (nr1 nr2 nr3), so the
        // reported number is a fraction of the grid.
        rhoneg[1] += 1.0 / cell_base::omega;
        zeta = 1.0;
      }
      double ex, ec, vx_up, vx_dw, vc_up, vc_dw;
      xc_spin(arhox, zeta, ex, ec, vx_up, vx_dw, vc_up, vc_dw);
      // Half the up-down difference is the field strength, half the sum the scalar potential.
      // Kernel values of -0.6 and -0.4 give vs = -0.1 and, after the factor e2, a scalar potential
      // of -1.0 and a field of -0.2 along the magnetization.
      const double vs = 0.5 * (vx_up + vc_up - vx_dw - vc_dw);
      v(r, 1) = e2 * 0.5 * (vx_up + vc_up + vx_dw + vc_dw);
      // Guards the division by amag; at a nonmagnetic point the field components stay zero.
      if (amag > vanishing_mag)
        for (int i = 2; i <= 4; ++i) {
          v(r, i) = e2 * vs * rs(r, i) / amag;
          vtxc += v(r, i) * rs(r, i);
        }
      vtxc += v(r, 1) * rs(r, 1);
      etxc += e2 * (ex + ec) * rhox;
    }
  }

  report_negative(rhoneg, "(/,5X,\"negative rho (up, down): \",2ES10.3)");
  const double dv = grid_volume();
  // Done before the corrections, so what they add to etxc and vtxc is not multiplied by dv here.
  etxc *= dv;
  vtxc *= dv;

  gradcorr(rs.view(), rho.g_space.view(), rho_core, rhog_core, etxc, vtxc, v);
  if (funct::dft_is_nonlocc()) funct::nlc(rs.view(), rho_core, nspin, etxc, vtxc, v);

  // Summed once, after the corrections have added their local shares.
  mp::mp_sum(vtxc, mp_bands::bgrp_comm);
  mp::mp_sum(etxc, mp_bands::bgrp_comm);
  stop_clock("v_xc");
} catch (const std::bad_alloc&) {
  allocation_failed();
}

// Works in two passes: the point loop collects the direct terms and the vector field h, then the
// divergence of h is subtracted from the potential. The second pass needs h on the whole grid, so
// the loops cannot be merged.
void v_xc_meta(const scf::scf_type& rho, fview<const double, 1> rho_core,
               fview<const cplx, 1> rhog_core, double& etxc, double& vtxc, fview<double, 2> v,
               fview<double, 2> kedtaur) try {
  start_clock("v_xc_meta");
  const int nspin = spin_layout::nspin;
  if (nspin != 1 && nspin != 2)
    errore("v_xc_meta", "meta-GGA functionals need nspin 1 or 2 (no noncollinear magnetism)", 1);
  const int nnr = fft_base::dfft_dense.nnr;
  const int ngm = gvect::ngm;
  const auto& rs = rho.r_space;
  const auto& ks = rho.kin_r_space;
  etxc = vtxc = 0.0;
  for (int is = 1; is <= nspin; ++is)
    for (int r = 1; r <= nnr; ++r) v(r, is) = kedtaur(r, is) = 0.0;
  std::array<double, 2> rhoneg{0.0, 0.0};
  // Splits the core charge evenly over the spins: with nspin 2, a core density of 0.4 adds 0.2 to
  // each.
  const double fac = 1.0 / nspin;

  farray<double, 3> grho(3, nnr, nspin), h(3, nnr, nspin);
  farray<double, 2> rhoout(nnr, nspin);
  farray<cplx, 1> rhogsum(std::max(ngm, 1));
  for (int is = 1; is <= nspin; ++is) {
    // rhoout and rhogsum hold the same core-corrected density in real and reciprocal space; the
    // gradient is taken from the latter.
    for (int r = 1; r <= nnr; ++r) rhoout(r, is) = rs(r, is) + fac * rho_core(r);
    for (int ig = 1; ig <= ngm; ++ig) rhogsum(ig) = rho.g_space(ig, is) + fac * rhog_core(ig);
    gradrho(nnr, rhogsum.view(), ngm, gvect::g.view(), gvect::nl.view(),
            fview<double, 2>(&grho(1, 1, is), 3, nnr));
  }

  for (int r = 1; r <= nnr; ++r) {
    std::array<double, 2> grho2{0.0, 0.0};
    for (int is = 1; is <= nspin; ++is)
      for (int i = 1; i <= 3; ++i) grho2[is - 1] += grho(i, r, is) * grho(i, r, is);
    if (nspin == 1) {
      const double arho = std::abs(rs(r, 1));
      const double tau = ks(r, 1) / e2;  // Ry to hartree
      // Where density, gradient or kinetic-energy density is negligible the kernel is not called;
      // v and kedtaur keep their initial zeros.
      if (arho <= 1e-8 || grho2[0] <= 1e-12 || std::abs(tau) <= 1e-8) {
        for (int i = 1; i <= 3; ++i) h(i, r, 1) = 0.0;
      } else {
        double ex, ec, v1x, v2x, v3x, v1c, v2c, v3c;
        tau_xc(arho, grho2[0], tau, ex, ec, v1x, v2x, v3x, v1c, v2c, v3c);
        v(r, 1) = e2 * (v1x + v1c);
        for (int i = 1; i <= 3; ++i) h(i, r, 1) = e2 * (v2x + v2c) * grho(i, r, 1);
        // No factor e2: the one for the energy cancels the one from dividing the kinetic-energy
        // density by e2.
        kedtaur(r, 1) = v3x + v3c;
        vtxc += v(r, 1) * arho;
        // Not multiplied by the density, unlike in v_xc, since these kernel energies are already
        // per volume.
        etxc += e2 * (ex + ec);
      }
      if (rs(r, 1) < 0.0) rhoneg[0] -= rs(r, 1);
    } else {
      const double rho_up = rs(r, 1), rho_dw = rs(r, 2), rh = rho_up + rho_dw;
      const double tau_up = ks(r, 1) / e2, tau_dw = ks(r, 2) / e2;
      // The total density is tested with its sign, so points with a negative total are skipped as
      // well.
      if (rh <= 1e-8 || 4.0 * (grho2[0] + grho2[1]) <= 1e-12 || std::abs(tau_up + tau_dw) <= 1e-8) {
        for (int is = 1; is <= 2; ++is)
          for (int i = 1; i <= 3; ++i) h(i, r, is) = 0.0;
      } else {
        const std::array<vec3, 2> grad = {vec3{grho(1, r, 1), grho(2, r, 1), grho(3, r, 1)},
                                          vec3{grho(1, r, 2), grho(2, r, 2), grho(3, r, 2)}};
        double ex, ec;
        std::array<double, 2> v1x, v2x, v3x, v1c, v3c;
        std::array<vec3, 2> v2c;
        tau_xc_spin({rho_up, rho_dw}, grad, {tau_up, tau_dw}, ex, ec, v1x, v2x, v3x, v1c, v2c, v3c);
        v(r, 1) = e2 * (v1x[0] + v1c[0]);
        v(r, 2) = e2 * (v1x[1] + v1c[1]);
        // The kernels give the correlation term as the vector d ec / d(grad n_s).
        for (int is = 1; is <= 2; ++is)
          for (int i = 1; i <= 3; ++i)
            h(i, r, is) = e2 * (v2x[is - 1] * grad[is - 1][i - 1] + v2c[is - 1][i - 1]);
        // Each spin's potential times its own density.
        vtxc += v(r, 1) * rho_up + v(r, 2) * rho_dw;
        kedtaur(r, 1) = v3x[0] + v3c[0];
        kedtaur(r, 2) = v3x[1] + v3c[1];
        etxc += e2 * (ex + ec);
      }
      for (int s = 1; s <= 2; ++s)
        if (rs(r, s) < 0.0) rhoneg[s - 1] -= rs(r, s);
    }
  }

  farray<double, 1> dh(nnr);
  for (int is = 1; is <= nspin; ++is) {
    // The views address the 3 by nnr block of one spin inside h, without copying it.
    grad_dot(nnr, fview<const double, 2>(&h(1, 1, is), 3, nnr), ngm, gvect::g.view(),
             gvect::nl.view(), cell_base::alat, dh.view());
    for (int r = 1; r <= nnr; ++r) {
      v(r, is) -= dh(r);
      // Takes the core share off again, so that vtxc is formed with the valence density only.
      rhoout(r, is) -= fac * rho_core(r);
      vtxc -= dh(r) * rhoout(r, is);
    }
  }

  report_negative(rhoneg, "(/,5x, \"negative rho (up,down): \", 2es10.3)");
  const double dv = grid_volume();
  // The divergence term is already in vtxc as a plain sum over points, so one scaling covers both
  // passes.
  etxc *= dv;
  vtxc *= dv;
  mp::mp_sum(vtxc, mp_bands::bgrp_comm);
  mp::mp_sum(etxc, mp_bands::bgrp_comm);
  stop_clock("v_xc_meta");
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
