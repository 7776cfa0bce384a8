// Gradient corrections of the PAW one-centre exchange-correlation terms.
#include <array>
#include <cmath>
#include <vector>

#include "groundstate/paw/paw_onecenter.hpp"
#include "groundstate/paw/paw_onecenter_internal.hpp"
#include "numeric/radial_integration.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"
#include "xc/xc_gradient.hpp"

namespace sorvane::paw_onecenter {

using namespace detail;

// Gradient of the density along direction ix: radial (1), phi (2) and theta (3) components. rho_lm
// and rho_pt hold r^2 times the density, core the plain core density. grad2_pt is overwritten with
// the squared modulus; grad_pt may be a null view, and then only the square is computed.
void paw_gradient(const paw_info& i, int ix, fview<const double, 3> rho_lm,
                  fview<const double, 2> rho_pt, fview<const double, 1> core,
                  fview<double, 2> grad2_pt, fview<double, 3> grad_pt) {
  start_clock("PAW_grad");
  const auto& g = grid_of(i);
  const auto& rad = rad_of(i);
  const int m = i.mesh, L2 = i.l_plus1 * i.l_plus1, ng = spin_layout::nspin_grad;
  const bool with_grad = grad_pt.data() != nullptr;
  std::vector<double> f(static_cast<std::size_t>(m)), d(static_cast<std::size_t>(m));
  grad2_pt.fill(0.0);
  for (int s = 1; s <= ng; ++s) {
    // The r^2 factor has to go before the derivative is taken. Each channel gets an equal share of
    // the core charge, half each when ng = 2.
    for (int k = 1; k <= m; ++k) f[k - 1] = rho_pt(k, s) * g.inv_r2(k) + core(k) / ng;
    radial_gradient(fview<const double, 1>(f.data(), m), fview<double, 1>(d.data(), m), g.r.view(),
                    m, 0);
    for (int k = 1; k <= m; ++k) {
      grad2_pt(k, s) = d[k - 1] * d[k - 1];
      if (with_grad) grad_pt(k, 1, s) = d[k - 1];
    }
  }
  for (int s = 1; s <= ng; ++s)
    for (int k = 1; k <= m; ++k) {
      double aphi = 0.0, atheta = 0.0;
      // The lm = 1 harmonic is constant and has no angular derivative. The phi table already
      // contains 1/sin(theta), so no sine appears here.
      for (int lm = 2; lm <= L2; ++lm) {
        aphi += rad.harmonics_dphi(ix, lm) * rho_lm(k, lm, s);
        atheta += rad.harmonics_dtheta(ix, lm) * rho_lm(k, lm, s);
      }
      const double ir3 = g.inv_r3(k);
      grad2_pt(k, s) += (aphi * aphi + atheta * atheta) * ir3 * ir3;
      if (with_grad) {
        grad_pt(k, 2, s) = aphi * ir3;
        grad_pt(k, 3, s) = atheta * ir3;
      }
    }
  stop_clock("PAW_grad");
}

// Projects the three components of a vector field on the harmonics up to l = L_f - 1: weight times
// harmonic is summed over this process's directions, then over the group.
void paw_rad2lm3(const paw_info& i, fview<const double, 4> F_pt, fview<double, 4> F_lm, int L_f) {
  start_clock("PAW_rad2lm3");
  const auto& rad = rad_of(i);
  const int m = i.mesh, L2 = L_f * L_f, ng = spin_layout::nspin_grad;
  if (L2 > rad.n_lm) errore("PAW_rad2lm3", "more harmonics asked for than tabulated", L2);
  for (int s = 1; s <= ng; ++s)
    for (int lm = 1; lm <= L2; ++lm)
      for (int c = 1; c <= 3; ++c) {
        for (int k = 1; k <= m; ++k) F_lm(k, c, lm, s) = 0.0;
        for (int ix = first_point; ix <= last_point; ++ix) {
          const double w = rad.weighted_harmonics(ix, lm);
          for (int k = 1; k <= m; ++k) F_lm(k, c, lm, s) += w * F_pt(k, c, ix, s);
        }
      }
  // The sum runs over one contiguous stretch, so F_lm must be dimensioned exactly (mesh, 3, L_f^2,
  // ng); with a larger third dimension part of the last spin would be missed.
  mp::mp_sum(fview<double, 1>(F_lm.data(), static_cast<long>(m) * 3 * L2 * ng), paw_group_comm);
  stop_clock("PAW_rad2lm3");
}

// Divergence of a field F given as harmonics of r^2 F, its theta component already divided by
// sin(theta). The angular part is built on the directions and projected back; the radial part is
// differentiated harmonic by harmonic. That step reads F_lm up to L_out^2, so L_out must not
// exceed L_in.
void paw_divergence(const paw_info& i, fview<const double, 4> F_lm, fview<double, 3> div_lm,
                    int L_in, int L_out) {
  start_clock("PAW_div");
  const auto& g = grid_of(i);
  const auto& rad = rad_of(i);
  const int m = i.mesh, N = rad.n_points, ng = spin_layout::nspin_grad;
  const int Lin2 = L_in * L_in, Lout2 = L_out * L_out;
  farray<double, 3> div_pt(m, N, ng);
  div_pt.fill(0.0);
  for (int s = 1; s <= ng; ++s)
    for (int ix = first_point; ix <= last_point; ++ix) {
      for (int lm = 2; lm <= Lin2; ++lm) {
        const double y = rad.harmonics_dphi(ix, lm);
        for (int k = 1; k <= m; ++k) div_pt(k, ix, s) += F_lm(k, 2, lm, s) * y;
      }
      // With G = F_theta / sin(theta), the term (1/sin) d(sin F_theta)/dtheta becomes sin
      // dG/dtheta + 2 cos G. The cosine part does not vanish for a constant harmonic, so this loop
      // starts at 1 and the phi loop at 2.
      for (int lm = 1; lm <= Lin2; ++lm) {
        const double y = rad.harmonics_dtheta(ix, lm) * rad.sin_theta(ix) +
                         2.0 * rad.harmonics(ix, lm) * rad.cos_theta(ix);
        for (int k = 1; k <= m; ++k) div_pt(k, ix, s) += F_lm(k, 3, lm, s) * y;
      }
    }
  paw_rad2lm(i, div_pt.view(), div_lm, L_out, ng);
  std::vector<double> f(static_cast<std::size_t>(m)), d(static_cast<std::size_t>(m));
  for (int s = 1; s <= ng; ++s)
    for (int lm = 1; lm <= Lout2; ++lm) {
      for (int k = 1; k <= m; ++k) {
        // The r^2 in F and the 1/r of the angular derivative combine to 1/r^3; the radial part,
        // (1/r^2) d(r^2 F_r)/dr, takes only 1/r^2.
        div_lm(k, lm, s) *= g.inv_r3(k);
        f[k - 1] = F_lm(k, 1, lm, s);
      }
      radial_gradient(fview<const double, 1>(f.data(), m), fview<double, 1>(d.data(), m),
                      g.r.view(), m, 0);
      for (int k = 1; k <= m; ++k) div_lm(k, lm, s) += d[k - 1] * g.inv_r2(k);
    }
  stop_clock("PAW_div");
}

// Subtracts 2 n (n . v) from components 2 to 4 of g_pt, n being the unit vector of direction ix
// and v the magnetic part of v_pt. With n along z and v = (0, 0, 0.1), component 4 changes by
// -0.2.
void compute_g(const paw_info& i, int ix, fview<const double, 3> v_pt, fview<double, 3> g_pt) {
  const auto& rad = rad_of(i);
  const double rh[3] = {rad.sin_theta(ix) * rad.cos_phi(ix), rad.sin_theta(ix) * rad.sin_phi(ix),
                        rad.cos_theta(ix)};
  for (int k = 1; k <= i.mesh; ++k) {
    const double dot = rh[0] * v_pt(k, ix, 2) + rh[1] * v_pt(k, ix, 3) + rh[2] * v_pt(k, ix, 4);
    for (int c = 1; c <= 3; ++c) g_pt(k, ix, 1 + c) -= 2.0 * rh[c - 1] * dot;
  }
}

// Adds the gradient-correction potential to v_lm and, if energy is not null, the energy to
// *energy; both keep what they held. On each direction the functional gives the derivative by the
// density (v1_pt) and, times r^2, the derivative by the gradient (flux_pt); the potential is the
// first minus the divergence of the second.
void paw_gcxc_potential(const paw_info& i, fview<const double, 3> rho_lm,
                        fview<const double, 1> core, fview<double, 3> v_lm, double* energy) {
  start_clock("PAW_gcxc_v");
  const auto& g = grid_of(i);
  const auto& rad = rad_of(i);
  const int m = i.mesh, N = rad.n_points, L = i.l_plus1, L2 = L * L;
  const int ng = spin_layout::nspin_grad, nspin_magn = spin_layout::nspin_mag,
            nspin = spin_layout::nspin;
  // The flux is expanded l_added further than the density, since the sine and cosine factors in
  // paw_divergence couple neighbouring l.
  const int Lf = L + rad.l_added;

  farray<double, 3> v1_pt(m, N, ng), v1_lm(m, L2, ng), div_flux_lm(m, L2, ng), rhoout_lm(m, L2, ng),
      vout_lm(m, L2, ng);
  farray<double, 4> flux_pt(m, 3, N, ng), flux_lm(m, 3, Lf * Lf, ng);
  farray<double, 2> sign_pt(m, N);
  v1_pt.fill(0.0);
  flux_pt.fill(0.0);
  vout_lm.fill(0.0);
  farray<double, 2> rho_pt(m, ng), grad2_pt(m, ng);
  farray<double, 3> grad_pt(m, 3, ng);
  std::vector<double> e_rad(static_cast<std::size_t>(m), 0.0);

  // Up and down densities of the spin terms.
  if (nspin_magn == 2 || nspin_magn == 4) {
    if (!noncollin_module::noncolin) {
      for (int s = 1; s <= ng; ++s)
        for (int lm = 1; lm <= L2; ++lm)
          for (int k = 1; k <= m; ++k) rhoout_lm(k, lm, s) = rho_lm(k, lm, s);
    } else {
      if (nspin != 4) errore("compute_rho_spin_lm", "called in the wrong case", 1);
      sign_pt.fill(0.0);
      farray<double, 3> chan_pt(m, N, 2);
      chan_pt.fill(0.0);
      farray<double, 2> rho4(m, 4);
      const auto& ux = noncollin_module::ux;
      for (int ix = first_point; ix <= last_point; ++ix) {
        paw_lm2rad(i, ix, rho_lm, rho4.view(), 4);
        if (with_small_mag) add_small_mag(i, ix, rho4.view());
        for (int k = 1; k <= m; ++k) {
          for (int s = 1; s <= 4; ++s) rho4(k, s) *= g.inv_r2(k);
          double amag = std::sqrt(rho4(k, 2) * rho4(k, 2) + rho4(k, 3) * rho4(k, 3) +
                                  rho4(k, 4) * rho4(k, 4));
          if (amag >= 1.0e-12) {
            // The modulus takes the sign of its projection on ux, so a reversing magnetization
            // passes smoothly through zero, where the bare modulus has a kink that would spoil the
            // gradient. Density 1.0, modulus 0.4 and sigma -1 give up 0.3 and down 0.7.
            const double dot =
                (rho4(k, 2) * ux[0] + rho4(k, 3) * ux[1] + rho4(k, 4) * ux[2]) / amag;
            const double sigma = std::signbit(dot) ? -1.0 : 1.0;
            sign_pt(k, ix) = sigma;
            amag *= sigma;
          } else {
            sign_pt(k, ix) = 1.0;
          }
          chan_pt(k, ix, 1) = g.r2(k) * 0.5 * (rho4(k, 1) + amag);
          chan_pt(k, ix, 2) = g.r2(k) * 0.5 * (rho4(k, 1) - amag);
        }
      }
      paw_rad2lm(i, chan_pt.view(), rhoout_lm.view(), L, 2);
      // Each process has set the signs of its own directions and left zeros elsewhere, so the sum
      // merges the pieces.
      mp::mp_sum(sign_pt, paw_group_comm);
    }
  }

  double e = 0.0;
  if (nspin_magn == 1) {
    for (int ix = first_point; ix <= last_point; ++ix) {
      paw_lm2rad(i, ix, rho_lm, rho_pt.view(), 1);
      paw_gradient(i, ix, rho_lm, rho_pt.view(), core, grad2_pt.view(), grad_pt.view());
      for (int k = 1; k <= m; ++k) {
        const double rho = rho_pt(k, 1) * g.inv_r2(k) + core(k);
        const double a = std::abs(rho);
        if (a > 1.0e-6 && grad2_pt(k, 1) > 1.0e-10) {
          double sx, sc, v1x, v2x, v1c, v2c;
          gcxc(a, grad2_pt(k, 1), sx, sc, v1x, v2x, v1c, v2c);
          e_rad[k - 1] = 2.0 * (sx + sc) * g.r2(k) * (std::signbit(rho) ? -1.0 : 1.0);
          v1_pt(k, ix, 1) = v1x + v1c;
          for (int c = 1; c <= 3; ++c)
            flux_pt(k, c, ix, 1) = (v2x + v2c) * grad_pt(k, c, 1) * g.r2(k);
        } else {
          // e_rad is reused from one direction to the next; without the reset an old value would
          // be integrated again.
          e_rad[k - 1] = 0.0;
          v1_pt(k, ix, 1) = 0.0;
          for (int c = 1; c <= 3; ++c) flux_pt(k, c, ix, 1) = 0.0;
        }
      }
      if (energy) {
        double s = 0.0;
        simpson(m, fview<const double, 1>(e_rad.data(), m), g.rab.view(), s);
        e += rad.point_weights(ix) * s;
      }
    }
  } else if (nspin_magn == 2 || nspin_magn == 4) {
    std::vector<double> up(m), dw(m), sx(m), v1xu(m), v1xd(m), v2xu(m), v2xd(m);
    const auto col = [m](std::vector<double>& v) { return fview<double, 1>(v.data(), m); };
    for (int ix = first_point; ix <= last_point; ++ix) {
      paw_lm2rad(i, ix, rhoout_lm.view(), rho_pt.view(), 2);
      paw_gradient(i, ix, rhoout_lm.view(), rho_pt.view(), core, grad2_pt.view(), grad_pt.view());
      for (int k = 1; k <= m; ++k) {
        up[k - 1] = rho_pt(k, 1) * g.inv_r2(k) + 0.5 * core(k);
        dw[k - 1] = rho_pt(k, 2) * g.inv_r2(k) + 0.5 * core(k);
      }
      gcx_spin_vec(col(up), col(dw), grad2_pt.column(1), grad2_pt.column(2), col(sx), col(v1xu),
                   col(v1xd), col(v2xu), col(v2xd), m);
      for (int k = 1; k <= m; ++k) {
        const double rho = up[k - 1] + dw[k - 1];
        double sc = 0.0, v1cu = 0.0, v1cd = 0.0, v2cu = 0.0, v2cd = 0.0, v2cud = 0.0;
        if (rho > 1.0e-6) {
          if (!funct::igcc_is_lyp()) {
            double zeta = (up[k - 1] - dw[k - 1]) / rho;
            double g2 = 0.0;
            for (int c = 1; c <= 3; ++c) {
              const double t = grad_pt(k, c, 1) + grad_pt(k, c, 2);
              g2 += t * t;
            }
            double v2c = 0.0;
            gcc_spin(rho, zeta, g2, sc, v1cu, v1cd, v2c);
            // This form depends on the total gradient only, so three equal coefficients make the
            // flux of either channel v2c times (grad up + grad down). The LYP branch needs the
            // up-up, down-down and up-down products separately.
            v2cu = v2cd = v2cud = v2c;
          } else {
            double gud = 0.0;
            for (int c = 1; c <= 3; ++c) gud += grad_pt(k, c, 1) * grad_pt(k, c, 2);
            gcc_spin_more(up[k - 1], dw[k - 1], grad2_pt(k, 1), grad2_pt(k, 2), gud, sc, v1cu, v1cd,
                          v2cu, v2cd, v2cud);
          }
        }
        // This factor 2 and the one in vout_lm belong together: energy and potential must be
        // scaled alike.
        e_rad[k - 1] = 2.0 * (sx[k - 1] + sc) * g.r2(k);
        v1_pt(k, ix, 1) = v1xu[k - 1] + v1cu;
        v1_pt(k, ix, 2) = v1xd[k - 1] + v1cd;
        for (int c = 1; c <= 3; ++c) {
          flux_pt(k, c, ix, 1) =
              ((v2xu[k - 1] + v2cu) * grad_pt(k, c, 1) + v2cud * grad_pt(k, c, 2)) * g.r2(k);
          flux_pt(k, c, ix, 2) =
              ((v2xd[k - 1] + v2cd) * grad_pt(k, c, 2) + v2cud * grad_pt(k, c, 1)) * g.r2(k);
        }
      }
      if (energy) {
        double s = 0.0;
        simpson(m, fview<const double, 1>(e_rad.data(), m), g.rab.view(), s);
        e += rad.point_weights(ix) * s;
      }
    }
  } else {
    errore("PAW_gcxc_v", "unknown spin number", 2);
  }

  if (energy) {
    // The sum is collective, so all processes of the group must agree on whether energy is passed.
    mp::mp_sum(e, paw_group_comm);
    *energy += e;
  }
  paw_rad2lm(i, v1_pt.view(), v1_lm.view(), L, ng);
  // paw_divergence expects F_theta / sin(theta). The Gauss-Legendre nodes lie strictly between -1
  // and 1, so the sine is not zero.
  for (int s = 1; s <= ng; ++s)
    for (int ix = first_point; ix <= last_point; ++ix)
      for (int k = 1; k <= m; ++k) flux_pt(k, 3, ix, s) /= rad.sin_theta(ix);
  paw_rad2lm3(i, flux_pt.view(), flux_lm.view(), Lf);
  paw_divergence(i, flux_lm.view(), div_flux_lm.view(), Lf, L);
  for (int s = 1; s <= ng; ++s)
    for (int lm = 1; lm <= L2; ++lm)
      for (int k = 1; k <= m; ++k)
        vout_lm(k, lm, s) += 2.0 * (v1_lm(k, lm, s) - div_flux_lm(k, lm, s));

  if (nspin_magn != 4) {
    for (int s = 1; s <= nspin_magn; ++s)
      for (int lm = 1; lm <= L2; ++lm)
        for (int k = 1; k <= m; ++k) v_lm(k, lm, s) += vout_lm(k, lm, s);
  } else {
    if (nspin != 4) errore("compute_pot_nonc", "called in the wrong case", 1);
    farray<double, 3> v_pt(m, N, 4), g_pt;
    v_pt.fill(0.0);
    if (with_small_mag) {
      g_pt.allocate(m, N, 4);
      g_pt.fill(0.0);
    }
    farray<double, 2> vo(m, 2), rho4(m, 4);
    for (int ix = first_point; ix <= last_point; ++ix) {
      paw_lm2rad(i, ix, vout_lm.view(), vo.view(), 2);
      paw_lm2rad(i, ix, rho_lm, rho4.view(), 4);
      // The small magnetization is added as in the first pass, or the direction used here would
      // not match the one sign_pt was taken from.
      if (with_small_mag) add_small_mag(i, ix, rho4.view());
      for (int k = 1; k <= m; ++k) {
        for (int s = 1; s <= 4; ++s) rho4(k, s) *= g.inv_r2(k);
        // Mean and half difference of up and down: vo = (-0.5, -0.3) gives -0.4 for the charge and
        // -0.1 along the magnetization. sign_pt undoes the exchange of channels made where the
        // magnetization opposes ux.
        v_pt(k, ix, 1) = 0.5 * (vo(k, 1) + vo(k, 2));
        const double vs = 0.5 * (vo(k, 1) - vo(k, 2));
        const double amag =
            std::sqrt(rho4(k, 2) * rho4(k, 2) + rho4(k, 3) * rho4(k, 3) + rho4(k, 4) * rho4(k, 4));
        if (amag > 1.0e-12)
          for (int c = 1; c <= 3; ++c)
            v_pt(k, ix, 1 + c) = vs * sign_pt(k, ix) * rho4(k, 1 + c) / amag;
      }
      // Reads components 2 to 4 of v_pt for this direction, so it has to follow the mesh loop.
      if (with_small_mag) compute_g(i, ix, v_pt.view(), g_pt.view());
    }
    farray<double, 3> add(m, L2, 4);
    paw_rad2lm(i, v_pt.view(), add.view(), L, 4);
    for (int s = 1; s <= 4; ++s)
      for (int lm = 1; lm <= L2; ++lm)
        for (int k = 1; k <= m; ++k) v_lm(k, lm, s) += add(k, lm, s);
    if (with_small_mag) {
      paw_rad2lm(i, g_pt.view(), add.view(), L, 4);
      for (int s = 1; s <= 4; ++s)
        for (int lm = 1; lm <= L2; ++lm)
          for (int k = 1; k <= m; ++k) g_lm(k, lm, s) += add(k, lm, s);
    }
  }
  stop_clock("PAW_gcxc_v");
}

}  // namespace sorvane::paw_onecenter
