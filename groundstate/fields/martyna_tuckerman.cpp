/*
 * Replaces the periodic long-range Coulomb interaction by its minimum-image form through one
 * kernel in G space, which the Hartree, local, Ewald and force terms share. Each term first calls
 * ensure_kernel, so the kernel is built on first use and again after it has been tagged obsolete.
 * As the build includes a distributed FFT, the processes of a band group have to enter a term
 * together. The ngm passed to a term must not exceed the gvect::ngm for which the kernel was
 * allocated.
 */
#include "groundstate/fields/martyna_tuckerman.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ws_base.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"

namespace sorvane::martyna_tuckerman {

namespace {

using cplx = std::complex<double>;
constexpr double fpi = 4.0 * std::numbers::pi;
constexpr double tpi = 2.0 * std::numbers::pi;

void ensure_kernel() {
  if (!wg_corr_up_to_date) init_wg_corr();
}

// The ionic charge density in G space at local vector ig.
cplx rho_ion(double omega, int ntyp, int ig, std::span<const double> zv,
             fview<const cplx, 2> strf) {
  cplx r(0.0, 0.0);
  for (int nt = 1; nt <= ntyp; ++nt) r += zv[nt - 1] * strf(ig, nt);
  return r / omega;
}

}  // namespace

void init_wg_corr() {
  const int ngm = gvect::ngm;
  wg_corr.deallocate();
  wg_corr.allocate(std::max(ngm, 1));

  // The smallest Gaussian range split whose long-range tail is below the density cut-off.
  double alpha = 2.8;
  // Steps down from 2.8, so the first accepted value is the largest one tried that meets the
  // tolerance. With ecutrho = 100, alpha = 1.8 leaves a tail of about 2.1e-7 and 1.7 about 8.6e-8,
  // so the loop ends there.
  for (;;) {
    const double tail = 2.0 * std::sqrt(alpha / std::numbers::pi) *
                        sv_erfc(std::sqrt(gvect::ecutrho / 4.0 / alpha));
    if (tail <= 1.0e-7) break;
    alpha -= 0.1;
    if (alpha <= 0.0) errore("init_wg_corr", "optimal alpha not found", 1);
  }
  mt_alpha = alpha;
  mt_beta = 0.5 / alpha;

  ws_base::ws_init(cell_base::at.view(), mt_ws);
  // The terms undo the Gamma doubling with these copies, so they stay consistent with the kernel
  // as it was built.
  mt_gamma_only = control_flags::gamma_only;
  mt_first_g = gvect::first_nonzero_g;

  // The long-range Coulomb potential at the minimum-image distance of every local point.
  const auto& dfft = fft_base::dfft_dense;
  std::vector<cplx> aux(static_cast<std::size_t>(dfft.nnr), cplx(0.0, 0.0));
  const int plane = dfft.nr1x * dfft.nr2x;
  const int p0 = dfft.plane_offset(dfft.my_rank + 1);
  const int npoints = plane * dfft.my_npp;
  const double sqa = std::sqrt(alpha);
  for (int n = 0; n < npoints; ++n) {
    const int m = n + plane * p0;
    // Indices are decoded with the padded dimensions, but the fractions below divide by the true
    // grid sizes. With nr1x = 4 and nr2x = 3, m = 17 gives k = 1, j = 1, i = 1.
    const int k = m / plane, j = (m % plane) / dfft.nr1x, i = m % dfft.nr1x;
    std::array<double, 3> r{};
    for (int c = 1; c <= 3; ++c)
      r[c - 1] = cell_base::at(c, 1) * i / dfft.nr1 + cell_base::at(c, 2) * j / dfft.nr2 +
                 cell_base::at(c, 3) * k / dfft.nr3;
    const double d = ws_base::ws_dist(r, mt_ws) * cell_base::alat;
    // Near d = 0 the quotient is replaced by its limit, 2 sqrt(alpha / pi).
    aux[static_cast<std::size_t>(n)] =
        d > 1.0e-6 ? sv_erf(sqa * d) / d : 2.0 * sqa / std::sqrt(std::numbers::pi);
  }
  fwfft_x("Dense", aux, dfft);

  // Minus the periodic long-range term, smoothed at the cut-off.
  for (int ig = 1; ig <= ngm; ++ig) {
    const double q2 = cell_base::tpiba2 * gvect::gg(ig);
    const double a = cell_base::omega * aux[static_cast<std::size_t>(gvect::nl(ig) - 1)].real();
    // At G = 0 the divergent 1/q2 is dropped and the constant left by expanding both exponentials
    // is kept. Since mt_beta = 0.5 / alpha it equals 2 pi / alpha, for example pi at alpha = 2.
    double w = q2 > 1.0e-6 ? a - fpi * std::exp(-q2 / 4.0 / alpha) / q2
                           : a + fpi * (2.0 * mt_beta / 4.0 + 1.0 / 4.0 / alpha);
    w *= std::exp(-q2 * mt_beta / 2.0);
    wg_corr(ig) = w;
  }
  // At Gamma each stored vector but G = 0 stands for G and -G.
  if (mt_gamma_only)
    for (int ig = mt_first_g; ig <= ngm; ++ig) wg_corr(ig) *= 2.0;
  // Set last, so the flag vouches only for a completed kernel.
  wg_corr_up_to_date = true;
}

void wg_corr_h(double omega, int ngm, fview<const cplx, 1> rho, fview<cplx, 1> v, double& eh_corr) {
  ensure_kernel();
  double e = 0.0;
  for (int ig = 1; ig <= ngm; ++ig) {
    // v is the derivative of the energy summed in e, hence the factor 2. It overwrites the
    // caller's array and does not add to it.
    v(ig) = 2.0 * wg_corr(ig) * rho(ig);
    e += wg_corr(ig) * std::norm(rho(ig));
  }
  // The doubled kernel belongs to the energy sum only.
  if (mt_gamma_only)
    for (int ig = mt_first_g; ig <= ngm; ++ig) v(ig) *= 0.5;
  eh_corr = omega * e;
}

void wg_corr_loc(double omega, int ntyp, int ngm, std::span<const double> zv,
                 fview<const cplx, 2> strf, fview<cplx, 1> v) {
  ensure_kernel();
  // The same potential as in wg_corr_h, with the ionic density as source and a minus sign because
  // electrons are attracted to it.
  for (int ig = 1; ig <= ngm; ++ig) v(ig) = -2.0 * wg_corr(ig) * rho_ion(omega, ntyp, ig, zv, strf);
  if (mt_gamma_only)
    for (int ig = mt_first_g; ig <= ngm; ++ig) v(ig) *= 0.5;
}

double wg_corr_ewald(double omega, int ntyp, int ngm, std::span<const double> zv,
                     fview<const cplx, 2> strf) {
  ensure_kernel();
  double e = 0.0;
  for (int ig = 1; ig <= ngm; ++ig)
    e += wg_corr(ig) * std::norm(rho_ion(omega, ntyp, ig, zv, strf));
  // The doubled Gamma kernel is kept here, since the sum needs both G and -G. The result covers
  // local vectors only, so the caller has to sum it over the band group.
  return omega * e;
}

void wg_corr_force(bool with_nuclei, double omega, int nat, int ntyp, fview<const int, 1> ityp,
                   int ngm, fview<const double, 2> g, fview<const double, 2> tau,
                   std::span<const double> zv, fview<const cplx, 2> strf, int nspin,
                   fview<const cplx, 2> rho, fview<double, 2> force) {
  ensure_kernel();
  std::vector<cplx> a(static_cast<std::size_t>(std::max(ngm, 1)));
  for (int ig = 1; ig <= ngm; ++ig) {
    cplx r = rho(ig, 1);
    // For other nspin values the first column alone is taken as the total density.
    if (nspin == 2) r += rho(ig, 2);
    if (with_nuclei) r -= rho_ion(omega, ntyp, ig, zv, strf);
    a[static_cast<std::size_t>(ig - 1)] = 2.0 * wg_corr(ig) * r;
  }
  farray<double, 2> sum(3, std::max(nat, 1));
  for (int na = 1; na <= nat; ++na) {
    double f[3] = {0.0, 0.0, 0.0};
    for (int ig = 1; ig <= ngm; ++ig) {
      const double phi =
          tpi * (g(1, ig) * tau(1, na) + g(2, ig) * tau(2, na) + g(3, ig) * tau(3, na));
      const cplx ag = a[static_cast<std::size_t>(ig - 1)];
      // The imaginary part of a(G) exp(i G tau), which comes from differentiating the ion's
      // structure factor with respect to its position.
      const double s = ag.real() * std::sin(phi) + ag.imag() * std::cos(phi);
      for (int i = 0; i < 3; ++i) f[i] += g(i + 1, ig) * s;
    }
    // g is in units of tpiba, so this factor restores the length unit; the minus sign turns the
    // energy gradient into a force. The cell volume has already cancelled between the energy and
    // the ionic density.
    const double fac = -zv[ityp(na) - 1] * cell_base::tpiba;
    for (int i = 1; i <= 3; ++i) sum(i, na) = fac * f[i - 1];
  }
  mp::mp_sum(sum, mp_bands::bgrp_comm);
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) force(i, na) = sum(i, na);
}

// Only the flag changes; the old array stays allocated until init_wg_corr replaces it.
void tag_wg_corr_as_obsolete() { wg_corr_up_to_date = false; }

}  // namespace sorvane::martyna_tuckerman
