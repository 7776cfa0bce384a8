/*
 * Fills vkb with the projector functions of all atoms for one wave vector q. The costly part, a
 * radial factor times a spherical harmonic, depends on the species alone, so it is computed once
 * per species into f and reused by its atoms. Each atom then multiplies f by its structure factor,
 * a constant phase and (-i)^l to give its columns. The radial tables, the one-dimensional phases
 * of gvect and the index maps of uspp are read as they stand, so they must be filled before the
 * call.
 */
#include <cmath>
#include <complex>
#include <new>
#include <numbers>
#include <span>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/splinelib.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// b(ig) = the radial form factor of projector nb of species nt at the moduli kappa (bohr^-1):
// analytic for GTH species, else interpolated in the table (spline or 4-point Lagrange).
void radial_factor(int nt, int nb, int npw, const farray<double, 1>& kappa,
                   const farray<double, 1>& xdata, farray<double, 1>& b) {
  namespace it = interpolation_tables;
  if (uspp_param::upf(nt).analytic_gth) {
    m_gth::mk_ffnl_gth(nt, nb, npw, kappa.view(), b.view());
    return;
  }
  const double* tab = &it::tab(1, nb, nt);
  if (it::spline_ps) {
    const std::span<const double> y(tab, static_cast<std::size_t>(it::nqx));
    const std::span<const double> d2y(&it::tab_d2y(1, nb, nt), static_cast<std::size_t>(it::nqx));
    for (int ig = 1; ig <= npw; ++ig) b(ig) = splinelib::splint(xdata, y, d2y, kappa(ig));
    return;
  }
  // tab[i0 - 1] is table point i0.
  for (int ig = 1; ig <= npw; ++ig) {
    // Cubic Lagrange interpolation through the points trunc(t) to trunc(t) + 3. With dq = 0.5 and
    // kappa = 1.25, t = 2.5, i0 = 2 and p = 0.5; the weights of tab[2] to tab[5] are 0.3125,
    // 0.9375, -0.3125 and 0.0625, which sum to 1. The table must therefore reach three points past
    // the largest trunc(t).
    const double t = kappa(ig) / it::dq;
    const double tr = std::trunc(t);
    const long i0 = static_cast<long>(tr);  // zero-based index of point trunc(t) + 1
    const double p = t - tr, u = 1.0 - p, v = 2.0 - p, w = 3.0 - p;
    b(ig) = tab[i0] * u * v * w / 6.0 + tab[i0 + 1] * p * v * w / 2.0 -
            tab[i0 + 2] * p * u * w / 2.0 + tab[i0 + 3] * p * u * v / 6.0;
  }
}

}  // namespace

void init_us_2(int npw, fview<const int, 1> igk, std::span<const double, 3> q,
               fview<cplx, 2> vkb) try {
  const int lmaxkb = uspp_param::l_max_beta;
  // Leaves before the clock starts, so that start and stop stay paired.
  if (lmaxkb < 0) return;
  start_clock("init_us_2");
  const long npwx = vkb.extent(1);
  if (npw < 0 || npw > npwx || npw > igk.extent(1))
    errore("init_us_2", "plane-wave count exceeds the arrays", 1);
  if (vkb.extent(2) < uspp::nkb) errore("init_us_2", "vkb has fewer columns than nkb", 1);
  const auto& g = gvect::g;
  const auto& mill = gvect::mill;
  // At least one row, so that element addresses such as &f(1, ih) exist even when this process has
  // no plane waves.
  const int np = std::max(npw, 1);

  // k+G, its square (2 pi/alat units), harmonics, modulus in bohr^-1.
  farray<double, 2> kg(3, np);
  farray<double, 1> kg2(np), kappa(np);
  for (int ig = 1; ig <= npw; ++ig) {
    const int ng = igk(ig);
    for (int c = 1; c <= 3; ++c) kg(c, ig) = q[c - 1] + g(c, ng);
    kg2(ig) = kg(1, ig) * kg(1, ig) + kg(2, ig) * kg(2, ig) + kg(3, ig) * kg(3, ig);
  }
  const int nlm = (lmaxkb + 1) * (lmaxkb + 1);
  farray<double, 2> ylm(np, nlm);
  ylmr2(nlm, npw, kg.view(), kg2.view(), ylm.view());
  // The tables are in bohr^-1, while kg2 stays in 2 pi/alat units for the harmonics.
  for (int ig = 1; ig <= npw; ++ig) kappa(ig) = std::sqrt(kg2(ig)) * cell_base::tpiba;

  farray<double, 1> xdata;
  // Only the spline branch of radial_factor reads the abscissas; otherwise xdata stays
  // unallocated.
  if (interpolation_tables::spline_ps) {
    xdata.allocate(std::max(interpolation_tables::nqx, 1));
    for (int iq = 1; iq <= interpolation_tables::nqx; ++iq)
      xdata(iq) = (iq - 1) * interpolation_tables::dq;
  }

  const int nhm = std::max(uspp_param::nh_max, 1);
  farray<double, 1> b(np);
  farray<double, 2> f(np, nhm);
  farray<cplx, 1> s(np);
  const cplx minus_i(0.0, -1.0);
  // Runs on across species and atoms and is never reset; this alone fixes the column order of vkb.
  int col = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const int nbeta = uspp_param::upf(nt).number_of_proj;
    if (nbeta < 1) continue;
    const int nh = uspp_param::nh(nt);
    for (int nb = 1; nb <= nbeta; ++nb) {
      radial_factor(nt, nb, npw, kappa, xdata, b);
      for (int ih = 1; ih <= nh; ++ih) {
        // indv names the radial projector behind function ih, so functions that differ only in
        // their harmonic share one b.
        if (uspp::indv(ih, nt) != nb) continue;
        const int lm = uspp::nhtolm(ih, nt);
        for (int ig = 1; ig <= npw; ++ig) f(ig, ih) = ylm(ig, lm) * b(ig);
      }
    }
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      // q is in 2 pi/alat and tau in alat, so 2 pi q.tau is a pure angle, and phase is exp(-i
      // q.tau).
      const double phi = 2.0 * std::numbers::pi *
                         (q[0] * ions_base::tau(1, na) + q[1] * ions_base::tau(2, na) +
                          q[2] * ions_base::tau(3, na));
      const cplx phase(std::cos(phi), -std::sin(phi));
      for (int ig = 1; ig <= npw; ++ig) {
        const int ng = igk(ig);
        // exp(-i G.tau) as a product of three tabulated factors, one per Miller index, which
        // spares a sine and cosine per plane wave.
        s(ig) = gvect::eigts1(mill(1, ng), na) * gvect::eigts2(mill(2, ng), na) *
                gvect::eigts3(mill(3, ng), na);
      }
      for (int ih = 1; ih <= nh; ++ih) {
        ++col;
        cplx z = phase;
        // Gives (-i)^l: l = 2 turns the phase by -1 and l = 3 by +i. z is constant over the
        // column.
        for (int l = 0; l < uspp::nhtol(ih, nt); ++l) z *= minus_i;
        cplx* out = &vkb(1, col);
        const double* fi = &f(1, ih);
        const cplx* si = s.data();
        for (int ig = 0; ig < npw; ++ig) out[ig] = fi[ig] * si[ig] * z;
        // Clears what an earlier call with more plane waves may have left in these rows.
        for (long ig = npw; ig < npwx; ++ig) out[ig] = 0.0;
      }
    }
  }
  stop_clock("init_us_2");
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
