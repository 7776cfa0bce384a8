/*
 * Turns the first-order change of the PAW projection sums into the change of the one-centre D
 * coefficients. For an atom, paw_dpotential builds densities on the radial mesh, derives the
 * Hartree and xc response potentials from them and integrates these against the density of a
 * projector pair, all-electron part minus pseudo part. paw_dxc_potential supplies the xc response
 * direction by direction and calls paw_dgcxc_potential for gradient functionals, which adds to its
 * result. Densities in lm form carry a factor r^2, so they are multiplied by inv_r2 before a
 * functional sees them; the core density carries no such factor.
 */
#include "response/paw_dpotential.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "groundstate/paw/paw_init.hpp"
#include "groundstate/paw/paw_onecenter.hpp"
#include "groundstate/paw/paw_onecenter_internal.hpp"
#include "numeric/radial_integration.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"
#include "xc/xc_gradient.hpp"
#include "xc/xc_local.hpp"

namespace sorvane::paw_onecenter {

using namespace detail;
using cplx = std::complex<double>;

// The radial routines work on real arrays, so the complex response goes through them twice, once
// for its real and once for its imaginary part, and is put together again in the last integral.
// This works because the response potential is linear in the density change. Earlier contents of
// int3_paw are discarded.
void paw_dpotential(fview<const cplx, 4> dbecsum, fview<const double, 3> becsum,
                    fview<cplx, 5> int3_paw, int npe) {
  start_clock("PAW_dpot");
  int3_paw.fill(cplx(0.0));
  const int nat = ions_base::nat, nspin_magn = spin_layout::nspin_mag,
            nc = spin_layout::nspin_channels;
  const long npair = becsum.extent(1);
  int ia_s = 1, ia_e = 0, key = 0;
  paw_init::paw_atom_block(ia_s, ia_e, key);
  make_group(ia_s);
  // Scratch with two uses: first the real or imaginary part of dbecsum, later a single 1 that
  // selects one projector pair.
  farray<double, 3> unit_becsum(npair, std::max(nat, 1), nspin_magn);

  for (int ia = ia_s; ia <= ia_e; ++ia) {
    const int nt = ions_base::ityp(ia);
    const auto& u = uspp_param::upf(nt);
    if (!u.is_paw) continue;
    paw_info i = info_of(ia, 1);
    set_points(i);
    const int m = i.mesh, L2 = i.l_plus1 * i.l_plus1;
    const auto& g = grid_of(i);
    farray<double, 3> rho_lm(m, L2, nspin_magn), v_lm(m, L2, nspin_magn),
        pair_lm(m, L2, nspin_magn);
    farray<double, 4> drho_re(m, L2, nspin_magn, npe), drho_im(m, L2, nspin_magn, npe),
        dv_re(m, L2, nspin_magn, npe), dv_im(m, L2, nspin_magn, npe);
    std::vector<double> aux(static_cast<std::size_t>(m));
    farray<double, 2> vh(m, L2);
    for (int part = 1; part <= 2; ++part) {
      i.part = part;
      const std::vector<double> core = core_of(i);
      const double sign = part == 1 ? 1.0 : -1.0;
      const fview<const double, 3> pfunc =
          part == 1 ? u.paw.ae_products.view() : u.paw.ps_products.view();
      // The augmentation functions belong to the pseudo part only; the all-electron part passes an
      // empty view.
      const fview<const double, 3> aug =
          part == 1 ? fview<const double, 3>() : fview<const double, 3>(u.qfunc_by_l.view());
      paw_rho_lm(i, becsum, pfunc, rho_lm.view(), aug);
      for (int p = 1; p <= npe; ++p)
        for (int reim = 0; reim < 2; ++reim) {
          for (int s = 1; s <= nspin_magn; ++s)
            for (int a = 1; a <= nat; ++a)
              for (long q = 1; q <= npair; ++q) {
                const cplx z = dbecsum(q, a, s, p);
                unit_becsum(q, a, s) = reim == 0 ? z.real() : z.imag();
              }
          auto& dr = reim == 0 ? drho_re : drho_im;
          paw_rho_lm(i, unit_becsum.view(), pfunc,
                     fview<double, 3>(&dr(1, 1, 1, p), m, L2, nspin_magn), aug);
        }
      dv_re.fill(0.0);
      dv_im.fill(0.0);
      for (int p = 1; p <= npe; ++p)
        for (int reim = 0; reim < 2; ++reim) {
          auto& dr = reim == 0 ? drho_re : drho_im;
          auto& dv = reim == 0 ? dv_re : dv_im;
          const fview<const double, 3> drp(&dr(1, 1, 1, p), m, L2, nspin_magn);
          paw_h_potential(i, drp, vh.view());
          // The Hartree response is assigned and the xc response added below, so the order
          // matters. Components beyond nc get xc alone.
          for (int s = 1; s <= nc; ++s)
            for (int lm = 1; lm <= L2; ++lm)
              for (int k = 1; k <= m; ++k) dv(k, lm, s, p) = vh(k, lm);
          paw_dxc_potential(i, drp, rho_lm.view(), view_of(core), v_lm.view());
          for (int s = 1; s <= nspin_magn; ++s)
            for (int lm = 1; lm <= L2; ++lm)
              for (int k = 1; k <= m; ++k) dv(k, lm, s, p) += v_lm(k, lm, s);
        }
      unit_becsum.fill(0.0);
      const int kk = u.kkbeta;
      for (int s = 1; s <= nspin_magn; ++s) {
        unit_becsum.fill(0.0);
        for (int nb = 1; nb <= uspp_param::nh(nt); ++nb)
          for (int mb = nb; mb <= uspp_param::nh(nt); ++mb) {
            const int ijh = uspp::ijtoh(nb, mb, nt);
            // With a lone 1 in the sums, paw_rho_lm returns the density of the pair (nb, mb)
            // itself, the weight for the integral with the response potential.
            unit_becsum(ijh, ia, s) = 1.0;
            paw_rho_lm(i, unit_becsum.view(), pfunc, pair_lm.view(), aug);
            for (int p = 1; p <= npe; ++p) {
              for (int lm = 1; lm <= L2; ++lm) {
                double ire = 0.0, iim = 0.0;
                for (int k = 1; k <= m; ++k) aux[k - 1] = pair_lm(k, lm, s) * dv_re(k, lm, s, p);
                // Integrates over the first kk mesh points only, although aux is filled up to m.
                simpson(kk, fview<const double, 1>(aux.data(), m), g.rab.view(), ire);
                for (int k = 1; k <= m; ++k) aux[k - 1] = pair_lm(k, lm, s) * dv_im(k, lm, s, p);
                simpson(kk, fview<const double, 1>(aux.data(), m), g.rab.view(), iim);
                int3_paw(nb, mb, ia, s, p) += sign * cplx(ire, iim);
              }
              // Copied, not added, because int3_paw(nb, mb) already accumulates over both parts.
              // If part 1 integrates to 0.7 and part 2 to 0.5, the mirror element is 0.7 after the
              // first pass and 0.2 after the second.
              if (nb != mb) int3_paw(mb, nb, ia, s, p) = int3_paw(nb, mb, ia, s, p);
            }
            // Without this reset the next pair density would also contain this pair.
            unit_becsum(ijh, ia, s) = 0.0;
          }
      }
    }
  }
  // Processes with a nonzero key drop their result, so that the sum over the image counts a block
  // of atoms once.
  if (key != 0) int3_paw.fill(cplx(0.0));
  mp::mp_sum(fview<cplx, 1>(int3_paw.data(), static_cast<long>(int3_paw.size())),
             mp_images::image_comm);
  free_group();
  stop_clock("PAW_dpot");
}

// The kernel is taken at the unperturbed valence plus core density and multiplied by the valence
// change alone, since the core stays frozen at first order.
void paw_dxc_potential(const paw_info& i, fview<const double, 3> drho_lm,
                       fview<const double, 3> rho_lm, fview<const double, 1> core,
                       fview<double, 3> dv_lm) {
  start_clock("PAW_dxc_pot");
  const auto& g = grid_of(i);
  const auto& rad = rad_of(i);
  const int m = i.mesh, N = rad.n_points, nsm = spin_layout::nspin_mag;
  farray<double, 3> dv_pt(m, N, nsm), mat(m, 2, 2);
  // Directions outside first_point..last_point are not computed by this process and stay zero.
  dv_pt.fill(0.0);
  farray<double, 2> rho_pt(m, nsm), drho_pt(m, nsm);
  std::vector<double> kern(static_cast<std::size_t>(m), 0.0);
  for (int ix = first_point; ix <= last_point; ++ix) {
    paw_lm2rad(i, ix, rho_lm, rho_pt.view(), nsm);
    for (int k = 1; k <= m; ++k) {
      if (nsm == 2) {
        // The two components are the spin densities, so each takes half of the spin-unpolarized
        // core.
        const double n1 = rho_pt(k, 1) * g.inv_r2(k) + 0.5 * core(k);
        const double n2 = rho_pt(k, 2) * g.inv_r2(k) + 0.5 * core(k);
        dmxc_spin(n1, n2, mat(k, 1, 1), mat(k, 1, 2), mat(k, 2, 1), mat(k, 2, 2));
      } else {
        const double n = rho_pt(k, 1) * g.inv_r2(k) + core(k);
        // A negative density uses the kernel of its magnitude with the sign reversed, and a
        // vanishing one gives zero: n = -0.002 yields -dmxc(0.002), n = 1e-31 yields 0.
        kern[k - 1] = n > 1.0e-30 ? dmxc(n) : n < -1.0e-30 ? -dmxc(-n) : 0.0;
      }
    }
    paw_lm2rad(i, ix, drho_lm, drho_pt.view(), nsm);
    for (int k = 1; k <= m; ++k) {
      if (nsm == 1) {
        dv_pt(k, ix, 1) = kern[k - 1] * drho_pt(k, 1) * g.inv_r2(k);
      } else {
        for (int s = 1; s <= nsm; ++s) {
          double v = 0.0;
          // Row s is the potential and column t the density change, so a change of one spin also
          // moves the potential of the other.
          for (int t = 1; t <= nsm; ++t) v += mat(k, s, t) * drho_pt(k, t) * g.inv_r2(k);
          dv_pt(k, ix, s) = v;
        }
      }
    }
  }
  paw_rad2lm(i, dv_pt.view(), dv_lm, i.l_plus1, nsm);
  // Must follow the projection, because the gradient part is added to dv_lm. The argument order
  // differs too: here the unperturbed density comes before its change.
  if (funct::dft_is_gradient()) paw_dgcxc_potential(i, rho_lm, core, drho_lm, dv_lm);
  stop_clock("PAW_dxc_pot");
}

// Linearizes the gradient correction into a scalar field kern_pt, the response of the density
// derivative, and a vector field vec_pt, the response of the gradient derivative. The potential is
// the scalar minus the divergence of the vector, as integration by parts gives.
void paw_dgcxc_potential(const paw_info& i, fview<const double, 3> rho_lm,
                         fview<const double, 1> core, fview<const double, 3> drho_lm,
                         fview<double, 3> dv_lm) {
  const auto& g = grid_of(i);
  const auto& rad = rad_of(i);
  const int m = i.mesh, N = rad.n_points, L = i.l_plus1, L2 = L * L;
  const int ng = spin_layout::nspin_grad, nsm = spin_layout::nspin_mag;
  // The vector field is expanded to the larger cutoff Lf; its divergence is kept only up to L.
  const int Lf = L + rad.l_added;
  if (nsm != 1 && nsm != 2) errore("PAW_gcxc_v", "unknown spin number", 2);
  farray<double, 3> kern_pt(m, N, ng), kern_lm(m, L2, ng), div_lm(m, L2, ng);
  farray<double, 4> vec_pt(m, 3, N, ng), vec_lm(m, 3, Lf * Lf, ng);
  kern_pt.fill(0.0);
  vec_pt.fill(0.0);
  farray<double, 2> rho_pt(m, ng), grad2(m, ng), drho_pt(m, ng), dgrad2(m, ng);
  farray<double, 3> grad(m, 3, ng), dgrad(m, 3, ng);
  const std::vector<double> zero(static_cast<std::size_t>(m), 0.0);
  const fview<const double, 1> zero_core(zero.data(), m);

  for (int ix = first_point; ix <= last_point; ++ix) {
    paw_lm2rad(i, ix, rho_lm, rho_pt.view(), ng);
    paw_gradient(i, ix, rho_lm, rho_pt.view(), core, grad2.view(), grad.view());
    paw_lm2rad(i, ix, drho_lm, drho_pt.view(), ng);
    // The change has no core contribution, hence the zero core here against the real one above.
    paw_gradient(i, ix, drho_lm, drho_pt.view(), zero_core, dgrad2.view(), dgrad.view());
    for (int k = 1; k <= m; ++k) {
      const double r2 = g.r2(k);
      if (nsm == 1) {
        const double rho = rho_pt(k, 1) * g.inv_r2(k) + core(k);
        const double drho = drho_pt(k, 1) * g.inv_r2(k);
        // Skipped points keep the zeros set before the loop.
        if (std::abs(rho) <= 1.0e-12 || grad2(k, 1) <= 1.0e-24) continue;
        double sx, sc, v1x, v2x, v1c, v2c;
        gcxc(std::abs(rho), grad2(k, 1), sx, sc, v1x, v2x, v1c, v2c);
        double vrrx, vsrx, vssx, vrrc, vsrc, vssc;
        dgcxc(std::abs(rho), grad2(k, 1), vrrx, vsrx, vssx, vrrc, vsrc, vssc);
        // p is half the first-order change of the squared gradient. With grad = (2, 0, 0) and
        // dgrad = (0.1, 0.3, 0), p = 0.2, and the second component of the vector comes only from
        // the v2 term, r2 * v2 * 0.3.
        double p = 0.0;
        for (int c = 1; c <= 3; ++c) p += grad(k, c, 1) * dgrad(k, c, 1);
        kern_pt(k, ix, 1) = (vrrx + vrrc) * drho + p * (vsrx + vsrc);
        for (int c = 1; c <= 3; ++c)
          vec_pt(k, c, ix, 1) = r2 * (grad(k, c, 1) * (drho * (vsrx + vsrc) + p * (vssx + vssc)) +
                                      (v2x + v2c) * dgrad(k, c, 1));
      } else {
        std::array<double, 2> rs, drs;
        std::array<vec3, 2> gr, dgr;
        for (int s = 0; s < 2; ++s) {
          rs[s] = rho_pt(k, s + 1) * g.inv_r2(k) + 0.5 * core(k);
          drs[s] = drho_pt(k, s + 1) * g.inv_r2(k);
          for (int c = 0; c < 3; ++c) {
            gr[s][c] = grad(k, c + 1, s + 1);
            dgr[s][c] = dgrad(k, c + 1, s + 1);
          }
        }
        double sx, v1xu, v1xd, v2xu, v2xd;
        gcx_spin(rs[0], rs[1], grad2(k, 1), grad2(k, 2), sx, v1xu, v1xd, v2xu, v2xd);
        const std::array<double, 2> v2x{v2xu, v2xd};
        std::array<double, 2> vrrx, vsrx, vssx, vrrc, vsrc, vrzc;
        double vssc;
        dgcxc_spin(rs, gr, vrrx, vsrx, vssx, vrrc, vsrc, vssc, vrzc);
        const double rho = rs[0] + rs[1];
        double A[2][2] = {{0, 0}, {0, 0}}, B[2][2] = {{0, 0}, {0, 0}};
        // Below the threshold A and B stay zero, which also avoids dividing by a vanishing rho.
        if (rho > 1.0e-12) {
          double zeta = (rs[0] - rs[1]) / rho;
          double g2 = 0.0;
          for (int c = 0; c < 3; ++c) g2 += (gr[0][c] + gr[1][c]) * (gr[0][c] + gr[1][c]);
          double sc, v1cu, v1cd, v2c;
          gcc_spin(rho, zeta, g2, sc, v1cu, v1cd, v2c);
          // The vrzc terms are the chain rule through zeta, whose derivatives are (1 - zeta) / rho
          // for spin up and -(1 + zeta) / rho for spin down. For densities 0.3 and 0.1, rho = 0.4
          // and zeta = 0.5, giving 1.25 and -3.75. Exchange enters the diagonal only.
          A[0][0] = vrrx[0] + vrrc[0] + (1.0 - zeta) * vrzc[0] / rho;
          A[0][1] = vrrc[0] - (1.0 + zeta) * vrzc[0] / rho;
          A[1][0] = vrrc[1] + (1.0 - zeta) * vrzc[1] / rho;
          A[1][1] = vrrx[1] + vrrc[1] - (1.0 + zeta) * vrzc[1] / rho;
          for (int s = 0; s < 2; ++s)
            for (int t = 0; t < 2; ++t) B[s][t] = s == t ? v2x[s] + v2c : v2c;
        }
        double p[2][2];
        // Not symmetric: the first index is the spin of the unperturbed gradient, the second that
        // of its change.
        for (int t = 0; t < 2; ++t)
          for (int u = 0; u < 2; ++u) {
            p[t][u] = 0.0;
            for (int c = 0; c < 3; ++c) p[t][u] += gr[t][c] * dgr[u][c];
          }
        for (int s = 0; s < 2; ++s) {
          double kern = 0.0;
          for (int t = 0; t < 2; ++t) kern += A[s][t] * drs[t];
          for (int t = 0; t < 2; ++t)
            for (int u = 0; u < 2; ++u) {
              // Exchange couples equal spins only, while correlation depends on the total gradient
              // and so contributes for any t and u.
              const double a = s == t && t == u ? vsrx[s] + vsrc[s] : vsrc[s];
              kern += a * p[t][u];
            }
          kern_pt(k, ix, s + 1) = kern;
          for (int c = 0; c < 3; ++c) {
            double v = 0.0;
            for (int t = 0; t < 2; ++t) v += B[s][t] * dgr[t][c];
            for (int t = 0; t < 2; ++t)
              for (int u = 0; u < 2; ++u) {
                // Here the density change has spin t, so the correlation derivative is taken at t,
                // whereas the scalar term above takes it at s.
                const double cc = s == t && t == u ? vsrx[s] + vsrc[s] : vsrc[t];
                v += cc * drs[t] * gr[u][c];
                for (int f = 0; f < 2; ++f) {
                  const double b = s == t && t == u && u == f ? vssx[s] + vssc : vssc;
                  v += b * p[t][u] * gr[f][c];
                }
              }
            vec_pt(k, c + 1, ix, s + 1) = r2 * v;
          }
        }
      }
    }
  }
  paw_rad2lm(i, kern_pt.view(), kern_lm.view(), L, ng);
  // The third component must be divided by sin_theta before the projection, since paw_divergence
  // receives only the lm expansion, where the angle is no longer available.
  for (int s = 1; s <= ng; ++s)
    for (int ix = first_point; ix <= last_point; ++ix)
      for (int k = 1; k <= m; ++k) vec_pt(k, 3, ix, s) /= rad.sin_theta(ix);
  paw_rad2lm3(i, vec_pt.view(), vec_lm.view(), Lf);
  paw_divergence(i, vec_lm.view(), div_lm.view(), Lf, L);
  for (int s = 1; s <= nsm; ++s)
    for (int lm = 1; lm <= L2; ++lm)
      for (int k = 1; k <= m; ++k) dv_lm(k, lm, s) += 2.0 * (kern_lm(k, lm, s) - div_lm(k, lm, s));
}

}  // namespace sorvane::paw_onecenter
