/*
 * Adds to dvxc the first-order change of the gradient-corrected exchange-correlation potential
 * caused by a density change at wave vector xq. dgradcorr forms one or two channel densities,
 * takes their gradients with qgradient, builds a local term dv and a vector field h at each point
 * from the kernel tables, and subtracts the divergence of h from qgrad_dot. For noncollinear
 * magnetism the channels follow the local magnetization, and the result is turned back to charge
 * and magnetization at the end; gc_lr::segni and gc_lr::vsgga must be filled beforehand.
 */
#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "numeric/gvect.hpp"
#include "response/setup_dgc.hpp"
#include "runtime/error_handler.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
// Floors for the density, the squared gradient and the length of the magnetization; the first two
// are tested in the one-channel branch alone.
constexpr double epsr = 1e-6, epsg = 1e-10, epsm = 1e-12;

std::span<cplx> whole(std::vector<cplx>& v) { return {v.data(), v.size()}; }

}  // namespace

// The array holds the periodic part of a field that carries the phase exp(i q.r), so
// differentiating multiplies the G coefficient by i(q + G). xq and g are in units of 2 pi / alat,
// which tpiba restores at the end.
void qgradient(const std::array<double, 3>& xq, int nrxx, fview<const cplx, 1> a, int ngm,
               fview<const double, 2> g, fview<const int, 1> nl, double alat, fview<cplx, 2> ga) {
  const auto& dfft = fft_base::dfft_dense;
  const double tpiba = 2.0 * std::numbers::pi / alat;
  const auto n = static_cast<std::size_t>(nrxx);
  std::vector<cplx> aux(a.data(), a.data() + n), gaux(n);
  fwfft_x("Dense", whole(aux), dfft);
  for (int i = 1; i <= 3; ++i) {
    // The previous direction left real-space values here; grid positions outside the G sphere must
    // be zero before the next inverse transform.
    std::fill(gaux.begin(), gaux.end(), cplx{});
    for (int ig = 1; ig <= ngm; ++ig)
      gaux[nl(ig) - 1] = cplx(0.0, xq[i - 1] + g(i, ig)) * aux[nl(ig) - 1];
    // With gamma_only the list holds half of the G vectors; the -G half is the complex conjugate,
    // as for a real field.
    if (control_flags::gamma_only)
      for (int ig = 1; ig <= ngm; ++ig) gaux[gvect::nlm(ig) - 1] = std::conj(gaux[nl(ig) - 1]);
    invfft_x("Dense", whole(gaux), dfft);
    for (int r = 1; r <= nrxx; ++r) ga(i, r) = tpiba * gaux[r - 1];
  }
}

// The three components are summed in reciprocal space, so the divergence takes three forward
// transforms but a single inverse one.
void qgrad_dot(const std::array<double, 3>& xq, int nrxx, fview<const cplx, 2> a, int ngm,
               fview<const double, 2> g, fview<const int, 1> nl, double alat, fview<cplx, 1> da) {
  const auto& dfft = fft_base::dfft_dense;
  const double tpiba = 2.0 * std::numbers::pi / alat;
  const auto n = static_cast<std::size_t>(nrxx);
  std::vector<cplx> aux(n), sum(n);
  for (int i = 1; i <= 3; ++i) {
    for (int r = 1; r <= nrxx; ++r) aux[r - 1] = a(i, r);
    fwfft_x("Dense", whole(aux), dfft);
    for (int ig = 1; ig <= ngm; ++ig)
      sum[nl(ig) - 1] += cplx(0.0, xq[i - 1] + g(i, ig)) * aux[nl(ig) - 1];
  }
  if (control_flags::gamma_only)
    for (int ig = 1; ig <= ngm; ++ig) sum[gvect::nlm(ig) - 1] = std::conj(sum[nl(ig) - 1]);
  invfft_x("Dense", whole(sum), dfft);
  for (int r = 1; r <= nrxx; ++r) da(r) = tpiba * sum[r - 1];
}

void dgradcorr(fview<const double, 2> rho, fview<const double, 3> grho,
               fview<const double, 3> dvxc_rr, fview<const double, 3> dvxc_sr,
               fview<const double, 3> dvxc_ss, fview<const double, 3> dvxc_s,
               const std::array<double, 3>& xq, fview<const cplx, 2> drho, int nrxx, int nspin,
               int nspin_gga, fview<const int, 1> nl, int ngm, fview<const double, 2> g,
               double alat, fview<cplx, 2> dvxc) {
  const int ns = nspin_gga;
  const bool nc_mag = nspin == 4 && noncollin_module::domag;
  // The noncollinear magnetic case needs two channels, up and down along the local axis.
  if (ns < 1 || ns > 2 || (nc_mag && ns != 2))
    errore("dgradcorr", "wrong number of spin components of the gradient correction", 1);
  const long nr = std::max(nrxx, 1);
  farray<cplx, 2> d(nr, ns), dv(nr, ns);
  farray<cplx, 3> G(3, nr, ns), h(3, nr, ns);
  auto magnetization = [&](int k, double m[3], double& amag) {
    for (int j = 0; j < 3; ++j) m[j] = rho(k, j + 2);
    amag = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
  };

  // The density change of each spin channel. Along the local magnetization the channel
  // changes are (dn +- segni d|m|) / 2 with d|m| = m.dm / |m|; their gradients are taken of
  // the channel changes themselves, so the change of the magnetization's direction enters.
  if (nc_mag) {
    const auto& segni = gc_lr::segni;
    for (int k = 1; k <= nrxx; ++k) {
      double m[3], amag;
      magnetization(k, m, amag);
      // Example with segni = 1: dn = 0.2 and a change 0.1 along m give 0.15 and 0.05. Where m
      // vanishes there is no axis, and both channels keep dn / 2.
      for (int s = 1; s <= 2; ++s) d(k, s) = 0.5 * drho(k, 1);
      if (amag > epsm) {
        const cplx mdm = m[0] * drho(k, 2) + m[1] * drho(k, 3) + m[2] * drho(k, 4);
        for (int s = 1; s <= 2; ++s) d(k, s) += (s == 1 ? 0.5 : -0.5) * segni(k) * mdm / amag;
      }
    }
  } else {
    for (int s = 1; s <= ns; ++s)
      for (int k = 1; k <= nrxx; ++k) d(k, s) = drho(k, s);
  }
  for (int s = 1; s <= ns; ++s)
    qgradient(xq, nrxx, fview<const cplx, 1>(&d(1, s), nr), ngm, g, nl, alat,
              fview<cplx, 2>(&G(1, 1, s), 3, nr));

  for (int k = 1; k <= nrxx; ++k) {
    if (ns == 1) {
      const double g2 = grho(1, k, 1) * grho(1, k, 1) + grho(2, k, 1) * grho(2, k, 1) +
                        grho(3, k, 1) * grho(3, k, 1);
      if (!(std::abs(rho(k, 1)) > epsr && g2 > epsg)) continue;
      cplx s1 = 0.0;
      for (int x = 1; x <= 3; ++x) s1 += grho(x, k, 1) * G(x, k, 1);
      dv(k, 1) += dvxc_rr(k, 1, 1) * d(k, 1) + dvxc_sr(k, 1, 1) * s1;
      // s1 is half the change of the squared gradient. w is the change of the factor in front of
      // grad rho; the last term of h keeps that factor and changes the gradient.
      const cplx w = dvxc_sr(k, 1, 1) * d(k, 1) + dvxc_ss(k, 1, 1) * s1;
      for (int x = 1; x <= 3; ++x) h(x, k, 1) = w * grho(x, k, 1) + dvxc_s(k, 1, 1) * G(x, k, 1);
      continue;
    }
    // Spin-polarized kernel tables of the point.
    auto sr = [&](int i, int j) { return dvxc_sr(k, i, j); };
    // Mixed entries are chosen by the first index here but by the second in c: a(1, 2, 2) is sr(1,
    // 2), while c(1, 2, 2) is sr(2, 1).
    auto a = [&](int i, int j, int l) {
      return (i == j && j == l) ? sr(i, i) : (i == 1 ? sr(1, 2) : sr(2, 1));
    };
    auto c = [&](int i, int j, int l) {
      return (i == j && j == l) ? sr(i, i) : (j == 1 ? sr(1, 2) : sr(2, 1));
    };
    auto b = [&](int i, int j, int l, int m) {
      return (i == j && j == l && l == m) ? dvxc_ss(k, i, i)
                                          : (i == 1 ? dvxc_ss(k, 1, 2) : dvxc_ss(k, 2, 1));
    };
    // The first index is the ground-state gradient, the second the changed one; the table is not
    // symmetric under exchange.
    cplx ps[2][2];
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 2; ++j) {
        ps[i - 1][j - 1] = 0.0;
        for (int x = 1; x <= 3; ++x) ps[i - 1][j - 1] += grho(x, k, i) * G(x, k, j);
      }
    for (int i = 1; i <= 2; ++i) {
      cplx dvi = 0.0;
      for (int j = 1; j <= 2; ++j) {
        dvi += dvxc_rr(k, i, j) * d(k, j);
        for (int l = 1; l <= 2; ++l) dvi += a(i, j, l) * ps[j - 1][l - 1];
      }
      dv(k, i) += dvi;
      for (int x = 1; x <= 3; ++x) {
        cplx hx = 0.0;
        for (int j = 1; j <= 2; ++j) {
          hx += dvxc_s(k, i, j) * G(x, k, j);
          for (int l = 1; l <= 2; ++l) {
            hx += c(i, j, l) * d(k, j) * grho(x, k, l);
            for (int m = 1; m <= 2; ++m) hx += b(i, j, l, m) * ps[j - 1][l - 1] * grho(x, k, m);
          }
        }
        h(x, k, i) += hx;
      }
    }
  }

  farray<cplx, 1> div(nr);
  for (int s = 1; s <= ns; ++s) {
    // The potential contains minus the divergence of the gradient derivative of the energy, hence
    // the subtraction.
    qgrad_dot(xq, nrxx, fview<const cplx, 2>(&h(1, 1, s), 3, nr), ngm, g, nl, alat, div.view());
    for (int k = 1; k <= nrxx; ++k) dv(k, s) -= div(k);
  }

  if (!nc_mag) {
    for (int s = 1; s <= ns; ++s)
      for (int k = 1; k <= nrxx; ++k) dvxc(k, s) += dv(k, s);
    return;
  }
  // Back from the local up/down frame to charge and magnetization.
  const auto& segni = gc_lr::segni;
  const auto& vsgga = gc_lr::vsgga;
  for (int k = 1; k <= nrxx; ++k) {
    dvxc(k, 1) += 0.5 * (dv(k, 1) + dv(k, 2));
    double m[3], amag;
    magnetization(k, m, amag);
    if (!(amag > epsm)) continue;
    const cplx mdm = m[0] * drho(k, 2) + m[1] * drho(k, 3) + m[2] * drho(k, 4);
    // The channel difference acts along m; the vsgga term acts on the part of dm perpendicular to
    // it. For m = (0, 0, 2) and dm = (0.1, 0, 0.3), m.dm = 0.6 and the projection removed is 2 *
    // 0.6 / 4 = 0.3 in z, leaving (0.1, 0, 0).
    for (int j = 2; j <= 4; ++j)
      dvxc(k, j) += 0.5 * segni(k) *
                    ((dv(k, 1) - dv(k, 2)) * m[j - 2] +
                     vsgga(k) * (drho(k, j) - m[j - 2] * mdm / (amag * amag))) /
                    amag;
  }
}

}  // namespace sorvane
