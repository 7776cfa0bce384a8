/*
 * Adds the gradient terms in stages: the density is brought to one or two spin channels, the core
 * is added, gradrho supplies the gradients, and the functional yields at each point a local
 * potential and a vector field h. The divergence of h from grad_dot is then subtracted from the
 * potential. For a noncollinear magnetic density, compute_rho makes the two channels and v serves
 * as their work space, so its contents are saved first and restored before the channel potentials
 * are folded back with the same segni.
 */
#include "groundstate/potentials/gradcorr.hpp"

#include <cmath>
#include <new>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/potentials/gradutils.hpp"
#include "numeric/gvect.hpp"
#include "runtime/allocation_failure.hpp"
#include "structure/cell_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "xc/funct.hpp"
#include "xc/xc_gradient.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double e2 = 2.0;
// In the one-channel branch both the density and the squared gradient must pass their threshold;
// in the two-channel branch epsr guards the correlation part only.
constexpr double epsr = 1e-6, epsg = 1e-10;

// Column is of a (3, n, channels) array as a (3, n) view.
fview<double, 2> slab(farray<double, 3>& a, int is) {
  // The view relies on the first index running fastest, so that one channel is contiguous. It owns
  // nothing and ends with the array.
  return fview<double, 2>(&a(1, 1, is), 3, a.extent(2));
}

}  // namespace

void compute_rho(fview<const double, 2> rho, fview<double, 2> rhoout, fview<double, 1> segni,
                 int nrxx) try {
  using noncollin_module::lsign;
  using noncollin_module::ux;
  for (int r = 1; r <= nrxx; ++r) {
    const double mx = rho(r, 2), my = rho(r, 3), mz = rho(r, 4);
    segni(r) = 1.0;
    // With rho = 1, m = (0, 0, -0.6) and ux = (0, 0, 1), segni is -1 and the channels are 0.2 and
    // 0.8; without lsign they are 0.8 and 0.2. A magnetization exactly perpendicular to ux counts
    // as +1.
    if (lsign) segni(r) = (mx * ux[0] + my * ux[1] + mz * ux[2]) >= 0.0 ? 1.0 : -1.0;
    const double amag = std::sqrt(mx * mx + my * my + mz * mz);
    rhoout(r, 1) = 0.5 * (rho(r, 1) + segni(r) * amag);
    rhoout(r, 2) = 0.5 * (rho(r, 1) - segni(r) * amag);
  }
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void gradcorr(fview<const double, 2> rho, fview<const cplx, 2> rhog,
              fview<const double, 1> rho_core, fview<const cplx, 1> rhog_core, double& etxc,
              double& vtxc, fview<double, 2> v) try {
  if (!funct::dft_is_gradient()) return;
  const int nspin = spin_layout::nspin;
  const bool domag = noncollin_module::domag;
  const bool nc_mag = nspin == 4 && domag;
  const int nnr = fft_base::dfft_dense.nnr;
  const int ngm = gvect::ngm;
  // Four components with magnetization reduce to two channels, without it to one. fac then gives
  // each channel one half or all of the core.
  const int nspin0 = nspin == 4 ? (domag ? 2 : 1) : nspin;
  const double fac = 1.0 / nspin0;

  farray<double, 3> h(3, nnr, nspin0), grho(3, nnr, nspin0);
  farray<double, 2> rhoout(nnr, nspin0);
  // At least one row, so that the address of element (1, is) exists even on a process without G
  // vectors.
  farray<cplx, 2> rhogsum(std::max(ngm, 1), nspin0);
  farray<double, 2> vsave;
  farray<double, 1> segni;
  if (nc_mag) {
    vsave.allocate(nnr, nspin);
    segni.allocate(nnr);
    for (int is = 1; is <= nspin; ++is)
      for (int r = 1; r <= nnr; ++r) {
        vsave(r, is) = v(r, is);
        v(r, is) = 0.0;
      }
    compute_rho(rho, rhoout.view(), segni.view(), nnr);
    // The channels depend on |m|, which is not linear in the density, so their coefficients cannot
    // be combined from rhog and need a transform of their own.
    std::vector<cplx> psic(static_cast<std::size_t>(nnr));
    for (int is = 1; is <= nspin0; ++is) {
      for (int r = 1; r <= nnr; ++r) psic[r - 1] = rhoout(r, is);
      fwfft_x("Dense", std::span<cplx>(psic), fft_base::dfft_dense);
      for (int ig = 1; ig <= ngm; ++ig) rhogsum(ig, is) = psic[gvect::nl(ig) - 1];
    }
  } else {
    for (int is = 1; is <= nspin0; ++is) {
      // The columns are used as they stand: for nspin = 2 they must be the up and down densities.
      for (int r = 1; r <= nnr; ++r) rhoout(r, is) = rho(r, is);
      for (int ig = 1; ig <= ngm; ++ig) rhogsum(ig, is) = rhog(ig, is);
    }
  }

  // Gradients of valence plus core.
  for (int is = 1; is <= nspin0; ++is) {
    for (int r = 1; r <= nnr; ++r) rhoout(r, is) += fac * rho_core(r);
    for (int ig = 1; ig <= ngm; ++ig) rhogsum(ig, is) += fac * rhog_core(ig);
    gradrho(nnr, fview<const cplx, 1>(&rhogsum(1, is), ngm), ngm, gvect::g.view(), gvect::nl.view(),
            slab(grho, is));
  }
  rhogsum.deallocate();

  double etxcgc = 0.0, vtxcgc = 0.0;
  if (nspin0 == 1) {
    for (int r = 1; r <= nnr; ++r) {
      const double arho = std::abs(rhoout(r, 1));
      const double grho2 = grho(1, r, 1) * grho(1, r, 1) + grho(2, r, 1) * grho(2, r, 1) +
                           grho(3, r, 1) * grho(3, r, 1);
      // Skipped points still get h = 0, because grad_dot transforms the whole field.
      if (arho > epsr && grho2 > epsg) {
        const double segno = rhoout(r, 1) >= 0.0 ? 1.0 : -1.0;
        double sx, sc, v1x, v2x, v1c, v2c;
        gcxc(arho, grho2, sx, sc, v1x, v2x, v1c, v2c);
        v(r, 1) += e2 * (v1x + v1c);
        for (int i = 1; i <= 3; ++i) h(i, r, 1) = e2 * (v2x + v2c) * grho(i, r, 1);
        // vtxc pairs the potential with the valence density alone, so the core is taken off again
        // here.
        vtxcgc += e2 * (v1x + v1c) * (rhoout(r, 1) - rho_core(r));
        // The functional is called with the absolute density; segno gives the energy the sign of
        // the actual density.
        etxcgc += e2 * (sx + sc) * segno;
      } else {
        for (int i = 1; i <= 3; ++i) h(i, r, 1) = 0.0;
      }
    }
  } else {
    const bool lyp = funct::igcc_is_lyp();
    for (int r = 1; r <= nnr; ++r) {
      const double rho_up = rhoout(r, 1), rho_dw = rhoout(r, 2);
      double gup2 = 0, gdw2 = 0, gud = 0, gtot2 = 0;
      for (int i = 1; i <= 3; ++i) {
        gup2 += grho(i, r, 1) * grho(i, r, 1);
        gdw2 += grho(i, r, 2) * grho(i, r, 2);
        gud += grho(i, r, 1) * grho(i, r, 2);
        const double t = grho(i, r, 1) + grho(i, r, 2);
        gtot2 += t * t;
      }
      double sx, v1x_up, v1x_dw, v2x_up, v2x_dw;
      gcx_spin(rho_up, rho_dw, gup2, gdw2, sx, v1x_up, v1x_dw, v2x_up, v2x_dw);
      double sc = 0, v1c_up = 0, v1c_dw = 0, v2c_up = 0, v2c_dw = 0, v2c_ud = 0;
      const double rh = rho_up + rho_dw;
      if (rh > epsr) {
        if (!lyp) {
          double zeta = (rho_up - rho_dw) / rh;
          // In the noncollinear case rho_up - rho_dw is segni times |m|; this keeps the
          // polarization on the side that segni names. With channels 0.2 and 0.8, zeta is -0.6.
          if (nc_mag) zeta = std::abs(zeta) * segni(r);
          double v2c = 0;
          gcc_spin(rh, zeta, gtot2, sc, v1c_up, v1c_dw, v2c);
          // gcc_spin depends on the gradient of the total density only, so one derivative serves
          // the up, down and mixed terms.
          v2c_up = v2c_dw = v2c_ud = v2c;
        } else {
          gcc_spin_more(rho_up, rho_dw, gup2, gdw2, gud, sc, v1c_up, v1c_dw, v2c_up, v2c_dw,
                        v2c_ud);
        }
      }
      v(r, 1) += e2 * (v1x_up + v1c_up);
      v(r, 2) += e2 * (v1x_dw + v1c_dw);
      for (int i = 1; i <= 3; ++i) {
        // The mixed derivative couples each channel to the gradient of the other one.
        h(i, r, 1) = e2 * ((v2x_up + v2c_up) * grho(i, r, 1) + v2c_ud * grho(i, r, 2));
        h(i, r, 2) = e2 * ((v2x_dw + v2c_dw) * grho(i, r, 2) + v2c_ud * grho(i, r, 1));
      }
      vtxcgc += e2 * (v1x_up + v1c_up) * (rho_up - fac * rho_core(r)) +
                e2 * (v1x_dw + v1c_dw) * (rho_dw - fac * rho_core(r));
      etxcgc += e2 * (sx + sc);
    }
  }

  // Back to the valence density, which the divergence term of vtxcgc needs below.
  for (int is = 1; is <= nspin0; ++is)
    for (int r = 1; r <= nnr; ++r) rhoout(r, is) -= fac * rho_core(r);
  grho.deallocate();

  farray<double, 1> dh(nnr);
  for (int is = 1; is <= nspin0; ++is) {
    grad_dot(nnr, slab(h, is), ngm, gvect::g.view(), gvect::nl.view(), cell_base::alat, dh.view());
    for (int r = 1; r <= nnr; ++r) {
      // Integration by parts turns the dependence on the gradient into minus the divergence of h,
      // in the potential and in vtxcgc alike.
      v(r, is) -= dh(r);
      vtxcgc -= dh(r) * rhoout(r, is);
    }
  }

  const auto& d = fft_base::dfft_dense;
  // Volume per grid point. The cast makes the product a double; as int, 1300 points along each
  // axis would overflow.
  const double dv = cell_base::omega / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);
  vtxc += dv * vtxcgc;
  etxc += dv * etxcgc;

  if (nc_mag) {
    // Channel potentials back to the scalar potential and the field along m.
    farray<double, 2> vgg(nnr, 2);
    for (int r = 1; r <= nnr; ++r) {
      vgg(r, 1) = v(r, 1);
      vgg(r, 2) = v(r, 2);
    }
    for (int is = 1; is <= nspin; ++is)
      for (int r = 1; r <= nnr; ++r) v(r, is) = vsave(r, is);
    for (int r = 1; r <= nnr; ++r) {
      // The mean of the channel potentials goes to the scalar part, half their difference to the
      // field along m. With -0.3 and -0.1 the scalar part gains -0.2 and the field is -0.1 times
      // segni.
      v(r, 1) += 0.5 * (vgg(r, 1) + vgg(r, 2));
      const double amag =
          std::sqrt(rho(r, 2) * rho(r, 2) + rho(r, 3) * rho(r, 3) + rho(r, 4) * rho(r, 4));
      // The direction m / |m| is undefined at vanishing magnetization, so the field gets no
      // correction there.
      if (amag > 1e-12)
        for (int i = 2; i <= 4; ++i)
          v(r, i) += segni(r) * 0.5 * (vgg(r, 1) - vgg(r, 2)) * rho(r, i) / amag;
    }
  }
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
