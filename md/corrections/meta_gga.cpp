/*
 * Carries the kinetic-energy density tau from the bands to the energy, the potential, the cell
 * derivative and the band forces. kedtauofr_meta builds tau on the smooth grid and interpolates it
 * to the dense one; tpssmeta replaces its inputs by potentials; vofrho_meta brings the tau
 * potential back to the smooth grid, where dforce_meta applies it to a pair of bands. The shared
 * arrays hold tau first and half its potential later, so these calls must keep that order. Two
 * real fields, either two bands or two spins, share one complex transform.
 */
#include "md/corrections/meta_gga.hpp"

#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "numeric/gvect.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/electrons_base.hpp"
#include "xc/xc_gradient.hpp"

namespace sorvane::metagga {

namespace {

namespace mv = cp_main_variables;
namespace eb = electrons_base;

// The slot of the unordered pair (p, q) of directions.
constexpr int slot[3][3] = {{1, 2, 4}, {2, 3, 5}, {4, 5, 6}};

// Two real fields a, b of a complex transform in G space: the coefficients of each.
std::pair<cplx, cplx> split(cplx at_g, cplx at_minus_g) {
  // Relies on a and b being real, so that their coefficients at -G are the conjugates of those at
  // G. With A = 1+2i and B = 3+4i the inputs are A+iB = -3+5i and conj(A)+i conj(B) = 5+i; then fp
  // = 2+6i and fm = -8+4i give back A and B.
  const cplx fp = at_g + at_minus_g, fm = at_g - at_minus_g;
  return {0.5 * cplx(fp.real(), fm.imag()), 0.5 * cplx(fp.imag(), -fm.real())};
}

}  // namespace

void kedtauofr_meta(fview<cplx, 2> c, bool stress) {
  const auto& ds = fft_base::dffts;
  const auto& dd = fft_base::dfft_dense;
  const int nnrs = ds.nnr, nnr = dd.nnr, ngw = gvecw::ngw, nbsp = eb::nbsp, nspin = eb::nspin;
  const double omega = cell_base::omega, tpiba = cell_base::tpiba;
  auto& kr = mv::kedtaur;
  auto& ks = mv::kedtaus;
  auto& kg = mv::kedtaug;
  if (ks.extent(1) < nnrs || kr.extent(1) < nnr || kg.extent(1) < gvect::ngm ||
      ks.extent(2) < nspin)
    errore("kedtauofr_meta", "kinetic-energy density arrays smaller than the grids", 1);
  if (nbsp % 2 == 1 && c.extent(2) < nbsp + 1)
    errore("kedtauofr_meta", "an odd band count needs the column after the last band", 1);
  kr = 0.0;
  ks = 0.0;
  kg = cplx{};
  if (stress) {
    if (crosstaus.extent(1) != std::max(nnrs, 1) || crosstaus.extent(3) != nspin) {
      crosstaus.deallocate();
      dkedtaus.deallocate();
      crosstaus.allocate(std::max(nnrs, 1), 6, nspin);
      dkedtaus.allocate(std::max(nnrs, 1), 3, 3, nspin);
    }
    // crosstaus is summed over the bands and must start from zero; dkedtaus needs no clearing
    // because it is assigned at every smooth point below.
    crosstaus = 0.0;
  }
  if (nbsp % 2 == 1)
    for (int G = 1; G <= ngw; ++G) c(G, nbsp + 1) = cplx{};
  const cplx I(0.0, 1.0);
  std::vector<cplx> psis(static_cast<std::size_t>(std::max(nnrs, 1)));
  farray<cplx, 2> gradwfc;
  if (stress) gradwfc.allocate(std::max(nnrs, 1), 3);
  for (int i = 1; i <= nbsp; i += 2) {
    const int iss1 = eb::ispin(i);
    const double sa1 = eb::f(i) / omega;
    // With an odd count the last band is paired with the zeroed column: for nbsp = 5 the pair i =
    // 5 has sa2 = 0, and iss2 repeats iss1 so that ispin and f are not read past the last band.
    const bool last = i + 1 > nbsp;
    const int iss2 = last ? iss1 : eb::ispin(i + 1);
    const double sa2 = last ? 0.0 : eb::f(i + 1) / omega;
    for (int p = 1; p <= 3; ++p) {
      std::fill(psis.begin(), psis.end(), cplx{});
      for (int G = 1; G <= ngw; ++G) {
        const double gp = tpiba * gvect::g(p, G);
        // This is i g (c1 + i c2), and the next line is its counterpart at -G, so after the
        // transform the real part is the gradient of band i and the imaginary part that of band i
        // + 1.
        psis[std::size_t(gvecs::nls(G) - 1)] = gp * (I * c(G, i) - c(G, i + 1));
        psis[std::size_t(gvecs::nlsm(G) - 1)] = gp * std::conj(I * c(G, i) + c(G, i + 1));
      }
      invfft_x("Wave", psis, ds);
      for (int r = 1; r <= nnrs; ++r) {
        const cplx z = psis[std::size_t(r - 1)];
        ks(r, iss1) += 0.5 * sa1 * z.real() * z.real();
        ks(r, iss2) += 0.5 * sa2 * z.imag() * z.imag();
      }
      if (stress)
        for (int r = 1; r <= nnrs; ++r) gradwfc(r, p) = psis[std::size_t(r - 1)];
    }
    if (stress)
      for (int p = 1; p <= 3; ++p)
        for (int q = 1; q <= p; ++q) {
          const int k = slot[p - 1][q - 1];
          for (int r = 1; r <= nnrs; ++r) {
            // There is no factor 0.5 here, unlike in ks: differentiating the square of the
            // gradient gives a 2 that cancels it in dkedtaus.
            crosstaus(r, k, iss1) += sa1 * gradwfc(r, p).real() * gradwfc(r, q).real();
            crosstaus(r, k, iss2) += sa2 * gradwfc(r, p).imag() * gradwfc(r, q).imag();
          }
        }
  }
  if (stress) {
    const auto& ainv = cell_base::ainv;
    for (int s = 1; s <= nspin; ++s)
      for (int j = 1; j <= 3; ++j)
        for (int p = 1; p <= 3; ++p)
          for (int r = 1; r <= nnrs; ++r) {
            // The first term comes from the 1/omega in tau, since d omega / d h(p, j) = omega
            // ainv(j, p); the sum over k comes from the gradients following the inverse cell. Only
            // q <= p was stored, but the symmetric slot table also serves p < k: (2, 3) reads slot
            // 5, filled as (3, 2).
            double d = -ks(r, s) * ainv(j, p);
            for (int k = 1; k <= 3; ++k) d -= crosstaus(r, slot[p - 1][k - 1], s) * ainv(j, k);
            dkedtaus(r, p, j, s) = d;
          }
  }

  // tau on the dense grid through its smooth G coefficients.
  std::fill(psis.begin(), psis.end(), cplx{});
  for (int r = 1; r <= nnrs; ++r)
    psis[std::size_t(r - 1)] = cplx(ks(r, 1), nspin == 2 ? ks(r, 2) : 0.0);
  fwfft_x("Smooth", psis, ds);
  for (int G = 1; G <= gvecs::ngms; ++G) {
    const cplx a = psis[std::size_t(gvecs::nls(G) - 1)];
    if (nspin == 1) {
      kg(G, 1) = a;
    } else {
      const auto [t1, t2] = split(a, psis[std::size_t(gvecs::nlsm(G) - 1)]);
      kg(G, 1) = t1;
      kg(G, 2) = t2;
    }
  }
  std::vector<cplx> psi(static_cast<std::size_t>(std::max(nnr, 1)));
  // Coefficients beyond ngms stay zero on the dense grid, so this is a Fourier interpolation that
  // adds no new components.
  for (int G = 1; G <= gvecs::ngms; ++G) {
    const cplx a = kg(G, 1), b = nspin == 2 ? kg(G, 2) : cplx{};
    psi[std::size_t(gvect::nlm(G) - 1)] = std::conj(a) + I * std::conj(b);
    psi[std::size_t(gvect::nl(G) - 1)] = a + I * b;
  }
  invfft_x("Dense", psi, dd);
  for (int r = 1; r <= nnr; ++r) {
    kr(r, 1) = psi[std::size_t(r - 1)].real();
    if (nspin == 2) kr(r, 2) = psi[std::size_t(r - 1)].imag();
  }
}

// Works point by point and in place: once it returns, the density, gradient and tau passed in are
// gone.
void tpssmeta(int nnr, int nspin, fview<double, 3> grho, fview<double, 2> rho,
              fview<double, 2> kedtau, double& etxc) {
  etxc = 0.0;
  if (nnr < 1) return;
  for (int k = 1; k <= nnr; ++k) {
    if (nspin == 1) {
      const double g2 = grho(k, 1, 1) * grho(k, 1, 1) + grho(k, 2, 1) * grho(k, 2, 1) +
                        grho(k, 3, 1) * grho(k, 3, 1);
      // All three thresholds must be passed, otherwise the point adds no energy and its potentials
      // are zero. A point with rho = 1e-3 but g2 = 1e-12 is therefore skipped.
      if (std::abs(rho(k, 1)) > 1e-6 && g2 > 1e-10 && std::abs(kedtau(k, 1)) > 1e-6) {
        double sx, sc, v1x, v2x, v3x, v1c, v2c, v3c;
        tau_xc(std::abs(rho(k, 1)), g2, kedtau(k, 1), sx, sc, v1x, v2x, v3x, v1c, v2c, v3c);
        // The functional sees the absolute density, so a negative density gets its sign back in
        // the energy only.
        etxc += (sx + sc) * (rho(k, 1) < 0.0 ? -1.0 : 1.0);
        rho(k, 1) = v1x + v1c;
        for (int p = 1; p <= 3; ++p) grho(k, p, 1) *= v2x + v2c;
        kedtau(k, 1) = 0.5 * (v3x + v3c);
      } else {
        rho(k, 1) = 0.0;
        for (int p = 1; p <= 3; ++p) grho(k, p, 1) = 0.0;
        kedtau(k, 1) = 0.0;
      }
    } else {
      if (rho(k, 1) + rho(k, 2) > 1e-6) {
        // Copies are taken because the loop below overwrites rho, grho and kedtau with potentials.
        const std::array<double, 2> r = {rho(k, 1), rho(k, 2)};
        const std::array<vec3, 2> g = {vec3{grho(k, 1, 1), grho(k, 2, 1), grho(k, 3, 1)},
                                       vec3{grho(k, 1, 2), grho(k, 2, 2), grho(k, 3, 2)}};
        const std::array<double, 2> t = {kedtau(k, 1), kedtau(k, 2)};
        double sx, sc;
        std::array<double, 2> v1x, v2x, v3x, v1c, v3c;
        std::array<vec3, 2> v2c;
        tau_xc_spin(r, g, t, sx, sc, v1x, v2x, v3x, v1c, v2c, v3c);
        for (int s = 1; s <= 2; ++s) {
          rho(k, s) = v1x[s - 1] + v1c[s - 1];
          // Exchange gives a scalar that multiplies the gradient of its own spin, whereas
          // correlation already comes as a vector for each spin.
          for (int p = 1; p <= 3; ++p)
            grho(k, p, s) = v2x[s - 1] * grho(k, p, s) + v2c[s - 1][p - 1];
          kedtau(k, s) = 0.5 * (v3x[s - 1] + v3c[s - 1]);
        }
        etxc += sx + sc;
      } else {
        for (int s = 1; s <= 2; ++s) {
          rho(k, s) = kedtau(k, s) = 0.0;
          for (int p = 1; p <= 3; ++p) grho(k, p, s) = 0.0;
        }
      }
    }
  }
}

// Goes through G space and keeps only the ngms smooth coefficients. kedtaus is overwritten, so the
// tau it held is lost; the stress part needs dkedtaus from an earlier kedtauofr_meta call with
// stress on.
void vofrho_meta(bool stress, fview<double, 2> dxc) {
  const auto& ds = fft_base::dffts;
  const auto& dd = fft_base::dfft_dense;
  const int nnr = dd.nnr, nnrs = ds.nnr, nspin = eb::nspin;
  auto& kr = mv::kedtaur;
  auto& ks = mv::kedtaus;
  auto& kg = mv::kedtaug;
  const cplx I(0.0, 1.0);
  std::vector<cplx> v(static_cast<std::size_t>(std::max(nnr, 1)));
  for (int r = 1; r <= nnr; ++r)
    v[std::size_t(r - 1)] = cplx(kr(r, 1), nspin == 2 ? kr(r, 2) : 0.0);
  fwfft_x("Dense", v, dd);
  for (int G = 1; G <= gvect::ngm; ++G) {
    const cplx a = v[std::size_t(gvect::nl(G) - 1)];
    if (nspin == 1) {
      kg(G, 1) = a;
    } else {
      const auto [t1, t2] = split(a, v[std::size_t(gvect::nlm(G) - 1)]);
      kg(G, 1) = t1;
      kg(G, 2) = t2;
    }
  }
  std::vector<cplx> vs(static_cast<std::size_t>(std::max(nnrs, 1)));
  for (int G = 1; G <= gvecs::ngms; ++G) {
    const cplx a = kg(G, 1), b = nspin == 2 ? kg(G, 2) : cplx{};
    vs[std::size_t(gvecs::nlsm(G) - 1)] = std::conj(a) + I * std::conj(b);
    vs[std::size_t(gvecs::nls(G) - 1)] = a + I * b;
  }
  invfft_x("Smooth", vs, ds);
  for (int r = 1; r <= nnrs; ++r) {
    ks(r, 1) = vs[std::size_t(r - 1)].real();
    if (nspin == 2) ks(r, 2) = vs[std::size_t(r - 1)].imag();
  }
  if (!stress) return;
  if (dkedtaus.extent(1) < nnrs) errore("vofrho_meta", "the cell derivative of tau is missing", 1);
  const double w = cell_base::omega / (double(ds.nr1) * ds.nr2 * ds.nr3);
  // The points proper of this process (the padding of the leading sizes left out).
  const long planes = long(ds.nr1x) * ds.nr2x * ds.my_npp;
  double d[3][3] = {};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      double& sum = d[j - 1][i - 1];
      for (int s = 1; s <= nspin; ++s)
        for (int k = 0; k < ds.my_npp; ++k)
          for (int y = 0; y < ds.nr2; ++y)
            for (int x = 0; x < ds.nr1; ++x) {
              // Rows and planes are stored with their padded sizes: with nr1 = 8 and nr1x = 10 the
              // second row starts at r = 11, and points 9 and 10 are never summed.
              const long r = 1 + x + long(y) * ds.nr1x + long(k) * ds.nr1x * ds.nr2x;
              if (r > planes || r > nnrs) continue;
              // The 2 undoes the half carried by the stored potential.
              sum += 2.0 * ks(r, s) * dkedtaus(r, i, j, s);
            }
    }
  // The reduction acts on the local sums before they are added to dxc, so what dxc already holds
  // is not counted once per process.
  if (mp_bands::nproc_bgrp > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL)
    MPI_Allreduce(MPI_IN_PLACE, &d[0][0], 9, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) dxc(i, j) += w * d[j - 1][i - 1];
}

// Takes the gradient of both bands, multiplies it by the potential in real space and takes the
// divergence in G space, one direction at a time. vofrho_meta must have filled kedtaus with the
// potential first.
void dforce_meta(std::span<const cplx> c, std::span<const cplx> ca, std::span<cplx> df,
                 std::span<cplx> da, int iss1, int iss2, double fi, double fip) {
  const auto& ds = fft_base::dffts;
  const int nnrs = ds.nnr, ngw = gvecw::ngw;
  const double tpiba2 = cell_base::tpiba2;
  const auto& ks = mv::kedtaus;
  const cplx I(0.0, 1.0);
  std::vector<cplx> psi(static_cast<std::size_t>(std::max(nnrs, 1)));
  for (int p = 1; p <= 3; ++p) {
    // psi still holds the previous direction's transform, so points outside the wave sphere must
    // be cleared.
    std::fill(psi.begin(), psi.end(), cplx{});
    for (int G = 1; G <= ngw; ++G) {
      const double g = gvect::g(p, G);
      const cplx a = c[std::size_t(G - 1)], b = ca[std::size_t(G - 1)];
      psi[std::size_t(gvecs::nls(G) - 1)] = g * (I * a - b);
      psi[std::size_t(gvecs::nlsm(G) - 1)] = g * std::conj(I * a + b);
    }
    invfft_x("Wave", psi, ds);
    for (int r = 1; r <= nnrs; ++r) {
      const cplx z = psi[std::size_t(r - 1)];
      // The parts are scaled separately because the two bands may have different spins and so
      // different potentials.
      psi[std::size_t(r - 1)] = cplx(z.real() * ks(r, iss1), z.imag() * ks(r, iss2));
    }
    fwfft_x("Wave", psi, ds);
    for (int G = 1; G <= ngw; ++G) {
      const cplx fp = psi[std::size_t(gvecs::nls(G) - 1)] + psi[std::size_t(gvecs::nlsm(G) - 1)];
      const cplx fm = psi[std::size_t(gvecs::nls(G) - 1)] - psi[std::size_t(gvecs::nlsm(G) - 1)];
      const double g = gvect::g(p, G);
      // fp and fm are used without the 0.5 of split, which supplies the factor 2 of the force;
      // tpiba2 collects the tpiba left out of the gradient and that of the divergence.
      df[std::size_t(G - 1)] -= I * tpiba2 * fi * g * cplx(fp.real(), fm.imag());
      da[std::size_t(G - 1)] -= I * tpiba2 * fip * g * cplx(fp.imag(), -fm.real());
    }
  }
}

void deallocate_metagga() {
  mv::kedtaur.deallocate();
  mv::kedtaus.deallocate();
  mv::kedtaug.deallocate();
}

}  // namespace sorvane::metagga
