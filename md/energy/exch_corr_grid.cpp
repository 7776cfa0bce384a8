/*
 * Turns the density on the dense grid into the exchange-correlation energy, its potential and,
 * with stress on, its cell derivative. exch_corr_h drives the sequence: fillgrad_x builds the
 * real-space gradient from rhog, exch_corr_cp evaluates the functional point by point through
 * exch_corr_wrapper, and gradh adds the divergence term. The arrays change meaning on the way:
 * after the evaluation rhor holds the potential and gradr the flux, so anything that needs the
 * density or its gradient must be copied or computed before. Energies are sums over the local grid
 * points until exch_corr_h adds them over the band group and multiplies by the volume per point.
 */
#include "md/energy/exch_corr_grid.hpp"

#include <mpi.h>

#include <cmath>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/corrections/meta_gga.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "numeric/gvect.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "xc/funct.hpp"
#include "xc/xc_gradient.hpp"
#include "xc/xc_local.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// A reduction is collective, so every process of the band group has to reach the same calls in the
// same order; with one process or a null communicator x stays as it is.
void sum_bgrp(double& x) {
  if (mp_bands::nproc_bgrp > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL)
    mp::mp_sum(x, mp_bands::bgrp_comm);
}

void check_grid(const char* routine, long nnr, long points, int nspin) {
  if (nspin != 1 && nspin != 2) errore(routine, "nspin must be 1 or 2", nspin);
  if (points < nnr) errore(routine, "array shorter than the local grid", 1);
}

// Clamps a spin polarisation to [-1, 1].
double clamp_zeta(double zeta) { return std::abs(zeta) > 1.0 ? std::copysign(1.0, zeta) : zeta; }

}  // namespace

// Works in two passes: the local part sets v and etxc at each point, then the gradient part adds
// to them and fills h. etxc is a bare sum over this process's points, without volume factor or
// reduction. v must not overlap rhor, because the second pass reads the density again after v has
// been written.
void exch_corr_wrapper(int nnr, int nspin, fview<const double, 3> gradr,
                       fview<const double, 2> rhor, double& etxc, fview<double, 2> v,
                       fview<double, 3> h) {
  check_grid("exch_corr_wrapper", nnr, rhor.extent(1), nspin);
  if (rhor.extent(2) < nspin || v.extent(1) < nnr || v.extent(2) < nspin)
    errore("exch_corr_wrapper", "density or potential smaller than the grid and spins", 1);
  const bool gradient = funct::dft_is_gradient();
  if (gradient && (gradr.extent(1) < nnr || gradr.extent(2) < 3 || gradr.extent(3) < nspin ||
                   h.extent(1) < nnr || h.extent(2) < nspin || h.extent(3) < nspin))
    errore("exch_corr_wrapper", "gradient or coefficient array smaller than the grid", 1);
  etxc = 0.0;
  double ex, ec, vx, vc, vxs[2], vcs[2];
  for (int r = 1; r <= nnr; ++r) {
    if (nspin == 1) {
      const double rho = rhor(r, 1);
      // The kernel takes |rho|, while the energy below is weighted with the signed rho, so a point
      // of negative density contributes with the opposite sign. Below the threshold the potential
      // is set to zero explicitly, as v is not cleared beforehand.
      if (std::abs(rho) > 1e-30) {
        xc(std::abs(rho), ex, ec, vx, vc);
        v(r, 1) = vx + vc;
        etxc += (ex + ec) * rho;
      } else {
        v(r, 1) = 0.0;
      }
    } else {
      const double rho = rhor(r, 1) + rhor(r, 2);
      if (std::abs(rho) > 1e-30) {
        // A slightly negative channel pushes the ratio out of range: up = 0.03 and dw = -0.01 give
        // 0.04 / 0.02 = 2, which becomes 1. The threshold above also keeps this division away from
        // zero.
        const double zeta = clamp_zeta((rhor(r, 1) - rhor(r, 2)) / std::abs(rho));
        xc_spin(std::abs(rho), zeta, ex, ec, vxs[0], vxs[1], vcs[0], vcs[1]);
        v(r, 1) = vxs[0] + vcs[0];
        v(r, 2) = vxs[1] + vcs[1];
        etxc += (ex + ec) * rho;
      } else {
        v(r, 1) = 0.0;
        v(r, 2) = 0.0;
      }
    }
  }
  if (!gradient) return;

  // Only the plain LYP index takes the spin-resolved kernel; B3LYP's (7) goes to gcc_spin.
  const bool lyp = funct::get_igcc() == 3;
  for (int r = 1; r <= nnr; ++r) {
    if (nspin == 1) {
      const double rho = rhor(r, 1);
      const double grho = gradr(r, 1, 1) * gradr(r, 1, 1) + gradr(r, 2, 1) * gradr(r, 2, 1) +
                          gradr(r, 3, 1) * gradr(r, 3, 1);
      // The local part of v and etxc stays for such a point; h still has to be written, since
      // exch_corr_cp multiplies the gradient by it.
      if (std::abs(rho) <= 1e-10 || grho <= 1e-10) {
        h(r, 1, 1) = 0.0;
        continue;
      }
      double sx, sc, v1x, v2x, v1c, v2c;
      gcxc(std::abs(rho), grho, sx, sc, v1x, v2x, v1c, v2c);
      h(r, 1, 1) = v2x + v2c;
      v(r, 1) += v1x + v1c;
      // The gradient kernel returns energy per volume, not per electron, so only the sign of rho
      // enters here and not its size.
      etxc += (sx + sc) * (rho < 0.0 ? -1.0 : 1.0);
    } else {
      const double up = rhor(r, 1), dw = rhor(r, 2);
      double gup = 0, gdw = 0, gud = 0, gtot = 0;
      for (int k = 1; k <= 3; ++k) {
        const double a = gradr(r, k, 1), b = gradr(r, k, 2);
        gup += a * a;
        gdw += b * b;
        gud += a * b;
        // Squared gradient of the total density, equal to gup + gdw + 2 gud. With a = 0.2 and b =
        // -0.1 along one axis: 0.04 + 0.01 - 0.04 = 0.01.
        gtot += (a + b) * (a + b);
      }
      double sx, v1x_up, v1x_dw, v2x_up, v2x_dw;
      gcx_spin(up, dw, gup, gdw, sx, v1x_up, v1x_dw, v2x_up, v2x_dw);
      double sc = 0, v1c_up = 0, v1c_dw = 0, v2c_up = 0, v2c_dw = 0, v2c_ud = 0;
      const double rho = up + dw;
      // Tested without an absolute value: where the total density is negative or tiny the
      // correlation terms keep their zeros, while the exchange from gcx_spin is still added.
      if (rho > 1e-10) {
        if (lyp) {
          gcc_spin_more(up, dw, gup, gdw, gud, sc, v1c_up, v1c_dw, v2c_up, v2c_dw, v2c_ud);
        } else {
          // Not clamped: where a spin density is negative |zeta| > 1 and the kernel adds
          // nothing.
          double zeta = (up - dw) / rho, v2c = 0.0;
          gcc_spin(rho, zeta, gtot, sc, v1c_up, v1c_dw, v2c);
          // This kernel depends on the gradient of the total density alone, so one coefficient
          // fills the three slots and the flux of either spin gets v2c times the sum of both
          // gradients.
          v2c_up = v2c_dw = v2c_ud = v2c;
        }
      }
      h(r, 1, 1) = v2x_up + v2c_up;
      h(r, 1, 2) = v2c_ud;
      h(r, 2, 1) = v2c_ud;
      h(r, 2, 2) = v2x_dw + v2c_dw;
      v(r, 1) += v1x_up + v1c_up;
      v(r, 2) += v1x_dw + v1c_dw;
      etxc += sx + sc;
    }
  }
}

// Works in place: on return rhor holds the potential and, for a gradient functional, gradr holds
// the flux h times gradient that gradh expects. etxc is still the unscaled sum of this process.
void exch_corr_cp(int nnr, int nspin, fview<double, 3> gradr, fview<double, 2> rhor, double& etxc) {
  check_grid("exch_corr_cp", nnr, rhor.extent(1), nspin);
  const bool gradient = funct::dft_is_gradient();
  farray<double, 2> v(std::max(nnr, 1), nspin);
  farray<double, 3> h;
  // Without gradients a single element is enough, because exch_corr_wrapper returns before it
  // touches h.
  if (gradient)
    h.allocate(std::max(nnr, 1), nspin, nspin);
  else
    h.allocate(1, 1, 1);
  exch_corr_wrapper(nnr, nspin, gradr, rhor, etxc, v.view(), h.view());
  if (gradient) {
    for (int k = 1; k <= 3; ++k)
      for (int r = 1; r <= nnr; ++r) {
        if (nspin == 1) {
          gradr(r, k, 1) *= h(r, 1, 1);
        } else {
          // Both old gradients are read first; the second line needs the value of channel 1 that
          // the first line overwrites.
          const double g1 = gradr(r, k, 1), g2 = gradr(r, k, 2);
          gradr(r, k, 1) = h(r, 1, 1) * g1 + h(r, 1, 2) * g2;
          gradr(r, k, 2) = h(r, 2, 2) * g2 + h(r, 2, 1) * g1;
        }
      }
  }
  for (int s = 1; s <= nspin; ++s)
    for (int r = 1; r <= nnr; ++r) rhor(r, s) = v(r, s);
}

// Differentiates in G space by multiplying with i G, where tpiba converts the stored G components
// to inverse length. Half of the G vectors are stored, so the coefficient at -G is filled with the
// complex conjugate, which makes the transformed field real.
void fillgrad_x(int nspin, fview<const cplx, 2> rhog, fview<double, 3> gradr) {
  const auto& dense = fft_base::dfft_dense;
  const int nnr = dense.nnr, ngm = gvect::ngm;
  check_grid("fillgrad_x", nnr, gradr.extent(1), nspin);
  if (rhog.extent(1) < ngm || rhog.extent(2) < nspin || gradr.extent(2) < 3 ||
      gradr.extent(3) < nspin)
    errore("fillgrad_x", "density or gradient array smaller than the G vectors and spins", 1);
  const double tpiba = cell_base::tpiba;
  const cplx I(0.0, 1.0);
  std::vector<cplx> w(std::size_t(std::max(nnr, 1)));
  for (int s = 1; s <= nspin; ++s) {
    std::fill(w.begin(), w.end(), cplx{});
    for (int ig = 1; ig <= ngm; ++ig) {
      const cplx t = I * tpiba * gvect::g(1, ig) * rhog(ig, s);
      w[gvect::nlm(ig) - 1] = std::conj(t);
      w[gvect::nl(ig) - 1] = t;
    }
    invfft_x("Dense", w, dense);
    for (int r = 1; r <= nnr; ++r) gradr(r, 1, s) = w[r - 1].real();

    // The y and z components travel together as the real and imaginary parts.
    std::fill(w.begin(), w.end(), cplx{});
    // The packed field is y + i z. Its z part at G is i (i gz rho) = -gz rho, and at -G it is i
    // conj(i gz rho) = +gz conj(rho), hence the opposite signs in the two lines.
    for (int ig = 1; ig <= ngm; ++ig) {
      const cplx rho = rhog(ig, s);
      const cplx gy = I * gvect::g(2, ig) * rho;
      w[gvect::nlm(ig) - 1] = tpiba * (std::conj(gy) + gvect::g(3, ig) * std::conj(rho));
      w[gvect::nl(ig) - 1] = tpiba * (gy - gvect::g(3, ig) * rho);
    }
    invfft_x("Dense", w, dense);
    for (int r = 1; r <= nnr; ++r) {
      gradr(r, 2, s) = w[r - 1].real();
      gradr(r, 3, s) = w[r - 1].imag();
    }
  }
}

// Subtracts from v the divergence of the flux. gradr must therefore already have been multiplied
// by the h coefficients; a plain density gradient would give a wrong potential. dexc is reset on
// entry and receives only this process's share, which the caller sums.
void gradh(int nspin, fview<const double, 3> gradr, fview<const cplx, 2> rhog, fview<double, 2> v,
           fview<double, 2> dexc) {
  const auto& dense = fft_base::dfft_dense;
  const int nnr = dense.nnr, ngm = gvect::ngm;
  check_grid("gradh", nnr, v.extent(1), nspin);
  if (gradr.extent(1) < nnr || gradr.extent(2) < 3 || gradr.extent(3) < nspin ||
      v.extent(2) < nspin || rhog.extent(2) < nspin)
    errore("gradh", "gradient or potential array smaller than the grid and spins", 1);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) dexc(i, j) = 0.0;
  const double tpiba = cell_base::tpiba;
  const cplx I(0.0, 1.0);
  std::vector<cplx> w(std::size_t(std::max(nnr, 1))), x(std::size_t(std::max(ngm, 1)));
  const bool stress = control_flags::stress_on;
  std::vector<cplx> wx;
  for (int s = 1; s <= nspin; ++s) {
    for (int r = 1; r <= nnr; ++r) w[r - 1] = cplx(gradr(r, 1, s), 0.0);
    fwfft_x("Dense", w, dense);
    for (int ig = 1; ig <= ngm; ++ig)
      x[ig - 1] = I * tpiba * gvect::g(1, ig) * w[gvect::nl(ig) - 1];
    // The x transform is saved because w is reused for y and z, and gradh_strain needs the three
    // components together.
    if (stress) wx = w;

    for (int r = 1; r <= nnr; ++r) w[r - 1] = cplx(gradr(r, 2, s), gradr(r, 3, s));
    fwfft_x("Dense", w, dense);
    if (stress) gradh_strain(s, wx, w, rhog, dexc);
    for (int ig = 1; ig <= ngm; ++ig) {
      const cplx a = w[gvect::nl(ig) - 1], b = w[gvect::nlm(ig) - 1];
      // Separates two real fields sent through one transform: at G it gives Fy + i Fz, at -G
      // conj(Fy) + i conj(Fz). Half the sum and difference then yield Fy and Fz, for instance Re
      // Fy from the real part of a + b.
      const cplx fp = a + b, fm = a - b;
      const cplx fy = 0.5 * cplx(fp.real(), fm.imag());
      const cplx fz = 0.5 * cplx(fp.imag(), -fm.real());
      x[ig - 1] += I * tpiba * gvect::g(2, ig) * fy + I * tpiba * gvect::g(3, ig) * fz;
    }

    std::fill(w.begin(), w.end(), cplx{});
    for (int ig = 1; ig <= ngm; ++ig) {
      w[gvect::nlm(ig) - 1] = std::conj(x[ig - 1]);
      w[gvect::nl(ig) - 1] = x[ig - 1];
    }
    invfft_x("Dense", w, dense);
    for (int r = 1; r <= nnr; ++r) v(r, s) -= w[r - 1].real();
  }
}

void exch_corr_h(int nspin, fview<const cplx, 2> rhog, fview<double, 2> rhor,
                 fview<const double, 1> rhoc, fview<const cplx, 2> sfac, double& exc,
                 fview<double, 2> dxc, double& self_exc, const xc_sic& sic) {
  const auto& dense = fft_base::dfft_dense;
  const int nnr = dense.nnr;
  check_grid("exch_corr_h", nnr, rhor.extent(1), nspin);
  if (rhor.extent(2) < nspin || rhog.extent(2) < nspin || rhog.extent(1) < gvect::ngm)
    errore("exch_corr_h", "density smaller than the grid, G vectors and spins", 1);
  if (dxc.extent(1) < 3 || dxc.extent(2) < 3) errore("exch_corr_h", "dxc must be 3 x 3", 1);
  // The presence of alpha selects the correction, not its value: an alpha of 0 still takes this
  // branch and its restrictions.
  const bool tsic = sic.alpha.has_value();
  if (tsic) {
    if (funct::dft_is_meta()) errore("exch_corr_h", "SIC and meta-GGA not together", 1);
    if (control_flags::stress_on) errore("exch_corr_h", "SIC and stress not implemented", 1);
    if (nspin != 2) errore("exch_corr_h", "the self-interaction correction needs two spins", 1);
  }
  const bool meta = funct::dft_is_meta();
  if (meta && cp_main_variables::kedtaur.extent(1) < nnr)
    errore("exch_corr_h", "the kinetic-energy density is missing", 1);

  const bool gradient = funct::dft_is_gradient() || meta;
  const long n = gradient ? std::max(nnr, 1) : 1;
  farray<double, 3> gradr(n, 3, gradient ? nspin : 1);
  if (gradient) fillgrad_x(nspin, rhog, gradr.view());
  // Volume per grid point: a cell of 1000 on a 50 x 50 x 40 grid gives 0.01. The cast makes the
  // product floating point, so large grids cannot overflow an int.
  const double scale = cell_base::omega / (double(dense.nr1) * dense.nr2 * dense.nr3);

  farray<double, 2> rhou;
  farray<cplx, 2> rhoug;
  farray<double, 3> gradu;
  if (!tsic) {
    self_exc = 0.0;
    if (meta)
      metagga::tpssmeta(nnr, nspin, gradr.view(), rhor, cp_main_variables::kedtaur.view(), exc);
    else
      exch_corr_cp(nnr, nspin, gradr.view(), rhor, exc);
    sum_bgrp(exc);
    exc *= scale;
  } else {
    // The unpaired density: the second channel in both spins.
    const double alpha = *sic.alpha;
    // These copies, and gradu below, must come before the first exch_corr_cp call, which replaces
    // rhor and gradr.
    rhou.allocate(std::max(nnr, 1), 2);
    rhoug.allocate(std::max(gvect::ngm, 1), 2);
    for (int s = 1; s <= 2; ++s) {
      for (int r = 1; r <= nnr; ++r) rhou(r, s) = rhor(r, 2);
      for (int ig = 1; ig <= gvect::ngm; ++ig) rhoug(ig, s) = rhog(ig, 2);
    }
    gradu.allocate(n, 3, gradient ? 2 : 1);
    if (gradient)
      for (int s = 1; s <= 2; ++s)
        for (int k = 1; k <= 3; ++k)
          for (int r = 1; r <= nnr; ++r) gradu(r, k, s) = gradr(r, k, 2);
    double eu = 0.0;
    exch_corr_cp(nnr, nspin, gradr.view(), rhor, exc);
    exch_corr_cp(nnr, 2, gradu.view(), rhou.view(), eu);
    // The corrected energy is (1 - alpha) exc + alpha eu. With alpha = 0.5, exc = -10 and eu = -8,
    // self_exc is -1 and exc becomes -9.
    self_exc = alpha * (exc - eu);
    exc -= self_exc;
    sum_bgrp(exc);
    sum_bgrp(self_exc);
    exc *= scale;
    self_exc *= scale;
  }

  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) dxc(i, j) = 0.0;
  const bool stress = control_flags::stress_on;
  // Runs before gradh, so rhor still lacks the divergence term; the gradient share of the cell
  // derivative arrives separately through dg.
  if (stress) xc_density_strain(nspin, rhor, exc, dxc);
  farray<double, 2> dg(3, 3);
  if (gradient) gradh(nspin, gradr.view(), rhog, rhor, dg.view());
  if (gradient && stress) {
    if (mp_bands::nproc_bgrp > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL)
      MPI_Allreduce(MPI_IN_PLACE, dg.data(), 9, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) dxc(i, j) += dg(i, j);
  }
  if (tsic) {
    const double alpha = *sic.alpha;
    // dg is only scratch here, since the correction is refused together with stress.
    if (gradient) gradh(2, gradu.view(), rhoug.view(), rhou.view(), dg.view());
    for (int r = 1; r <= nnr; ++r) {
      rhor(r, 1) = (1.0 - alpha) * rhor(r, 1);
      // Derivative of the mixed energy with respect to the second channel. That density fills both
      // spins of rhou, so the chain rule adds both of its potentials; the first channel does not
      // enter rhou and is merely scaled.
      rhor(r, 2) = (1.0 - alpha) * rhor(r, 2) + alpha * (rhou(r, 1) + rhou(r, 2));
    }
  }
  // Comes last because it is given the finished potential, divergence included.
  if (stress) xc_core_strain(nspin, rhor, rhoc, sfac, dxc);
}

}  // namespace sorvane
