/*
 * Builds, for the plane waves of one k point, a matrix with one column per Hubbard orbital that
 * holds either the radial or the angular derivative of the atomic wavefunctions. Both entry points
 * compute k+G with kplusg, prepare one radial and one angular table and hand them to assemble,
 * which multiplies them with i^l and the structure factor. gen_at_dj pairs the slope of the
 * interpolated radial table with plain harmonics; gen_at_dy pairs its value with harmonics
 * differentiated along u. check_count then compares the columns found with the natw of the caller.
 */
#include "groundstate/hubbard/atomic_wfc_derivatives.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/list_io.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Position in the radial table: i0 is the first of four neighbouring entries, px the fraction of a
// step past it, in [0, 1), and ux, vx, wx the distances to the other three, in table steps.
struct tab_point {
  int i0;
  double px, ux, vx, wx;
};

// Four-point Lagrange stencil of tab_at at |q| (bohr^-1), the table checked to reach it.
tab_point stencil(double q, const char* who) {
  // With q/dq = 12.25 this gives i0 = 13, because entry 1 belongs to q = 0, and px = 0.25, ux =
  // 0.75, vx = 1.75, wx = 2.75; entries 13 to 16 are read, so i0 + 3 must fit the table.
  const double qt = q / interpolation_tables::dq;
  tab_point t{static_cast<int>(qt) + 1, qt - static_cast<int>(qt), 0.0, 0.0, 0.0};
  t.ux = 1.0 - t.px;
  t.vx = 2.0 - t.px;
  t.wx = 3.0 - t.px;
  if (t.i0 + 3 > interpolation_tables::tab_at.extent(1))
    errore(who, "|k+G| beyond the table of atomic wavefunctions", t.i0 + 3);
  return t;
}

// Cubic through the four entries; at px = 0 the weights are 1, 0, 0, 0, so a table node is
// returned exactly.
double value(const tab_point& t, int nb, int nt) {
  const auto& tab = interpolation_tables::tab_at;
  return tab(t.i0, nb, nt) * t.ux * t.vx * t.wx / 6.0 +
         tab(t.i0 + 1, nb, nt) * t.px * t.vx * t.wx / 2.0 -
         tab(t.i0 + 2, nb, nt) * t.px * t.ux * t.wx / 2.0 +
         tab(t.i0 + 3, nb, nt) * t.px * t.ux * t.vx / 6.0;
}

// The weights of value differentiated by px; dividing by dq turns a slope per table step into one
// per bohr^-1. At px = 0 they are -11/6, 3, -3/2 and 1/3, which add to zero, so a constant table
// has no slope.
double slope(const tab_point& t, int nb, int nt) {
  const auto& tab = interpolation_tables::tab_at;
  const double px = t.px, ux = t.ux, vx = t.vx, wx = t.wx;
  return (tab(t.i0, nb, nt) * (-vx * wx - ux * wx - ux * vx) / 6.0 +
          tab(t.i0 + 1, nb, nt) * (vx * wx - px * wx - px * vx) / 2.0 -
          tab(t.i0 + 2, nb, nt) * (ux * wx - px * wx - px * ux) / 2.0 +
          tab(t.i0 + 3, nb, nt) * (ux * vx - px * vx - px * ux) / 6.0) /
         interpolation_tables::dq;
}

// k+G (2 pi/alat) and |k+G|^2 of the plane waves of ik.
void kplusg(int ik, int npw, farray<double, 2>& gk, farray<double, 1>& q2) {
  for (int ig = 1; ig <= npw; ++ig) {
    const int ng = kpoint_set::igk_k(ig, ik);
    for (int c = 1; c <= 3; ++c) gk(c, ig) = kpoint_set::xk(c, ik) + gvect::g(c, ng);
    q2(ig) = gk(1, ig) * gk(1, ig) + gk(2, ig) * gk(2, ig) + gk(3, ig) * gk(3, ig);
  }
}

// Zero when no species is a Hubbard one, so the harmonics arrays sized from it keep at least one
// column.
int lmax_hub(std::span<const bool> is_hubbard, std::span<const int> hubbard_l) {
  int lmax = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    if (is_hubbard[nt - 1]) lmax = std::max(lmax, hubbard_l[nt - 1]);
  return lmax;
}

// Fills the columns: radial(ig, nb, nt) times angular(ig, lm) with i^l and the structure factor.
int assemble(int ik, int npw, std::span<const bool> is_hubbard, std::span<const int> hubbard_l,
             const farray<double, 3>& radial, const farray<double, 2>& angular, double scale,
             fview<cplx, 2> dwfcat, int natw) {
  const double tpi = 2.0 * std::numbers::pi;
  farray<cplx, 1> sk(std::max(npw, 1));
  int iatw = 0;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!is_hubbard[nt - 1]) continue;
    const double arg = tpi * (kpoint_set::xk(1, ik) * ions_base::tau(1, na) +
                              kpoint_set::xk(2, ik) * ions_base::tau(2, na) +
                              kpoint_set::xk(3, ik) * ions_base::tau(3, na));
    // exp(-i k.tau) is common to all plane waves of the atom; the part that depends on G comes
    // from the eigts factors.
    const cplx kphase(std::cos(arg), -std::sin(arg));
    for (int ig = 1; ig <= npw; ++ig) {
      const int ng = kpoint_set::igk_k(ig, ik);
      sk(ig) = kphase * gvect::eigts1(gvect::mill(1, ng), na) *
               gvect::eigts2(gvect::mill(2, ng), na) * gvect::eigts3(gvect::mill(3, ng), na);
    }
    const auto& upf = uspp_param::upf(nt);
    for (int nb = 1; nb <= upf.number_of_wfc; ++nb) {
      const int l = upf.lchi(nb);
      if (!(upf.oc(nb) > 0.0) || l != hubbard_l[nt - 1]) continue;
      const cplx phase = std::pow(cplx(0.0, 1.0), l);
      for (int m = 1; m <= 2 * l + 1; ++m) {
        const int lm = l * l + m;
        ++iatw;
        // Counting goes on past natw while nothing is written there, so dwfcat is not overrun and
        // check_count can print the full number of columns.
        if (iatw > natw) continue;
        for (int ig = 1; ig <= npw; ++ig)
          dwfcat(ig, iatw) = phase * sk(ig) * radial(ig, nb, nt) * angular(ig, lm) * scale;
      }
    }
  }
  return iatw;
}

void check_count(int iatw, int natw, const char* who) {
  if (iatw == natw) return;
  listio::writel(io_roles.out_unit, "iatw =", iatw, "natw =", natw);
  errore(who, "unexpected error", 1);
}

int nchi_max() {
  int n = 1;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) n = std::max(n, uspp_param::upf(nt).number_of_wfc);
  return n;
}

}  // namespace

void gen_at_dj(int ik, int natw, std::span<const bool> is_hubbard, std::span<const int> hubbard_l,
               fview<cplx, 2> dwfcat) {
  const int npw = kpoint_set::ngk(ik), np = std::max(npw, 1);
  const int lmax = lmax_hub(is_hubbard, hubbard_l), nlm = (lmax + 1) * (lmax + 1);
  farray<double, 2> gk(3, np), ylm(np, nlm);
  farray<double, 1> q2(np);
  kplusg(ik, npw, gk, q2);
  ylmr2(nlm, npw, gk.view(), q2.view(), ylm.view());
  farray<double, 3> djl(np, nchi_max(), std::max(ions_base::nsp, 1));
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    for (int nb = 1; nb <= upf.number_of_wfc; ++nb) {
      if (upf.oc(nb) < 0.0) continue;
      for (int ig = 1; ig <= npw; ++ig)
        djl(ig, nb, nt) = slope(stencil(cell_base::tpiba * std::sqrt(q2(ig)), "gen_at_dj"), nb, nt);
    }
  }
  check_count(assemble(ik, npw, is_hubbard, hubbard_l, djl, ylm, 1.0, dwfcat, natw), natw,
              "gen_at_dj");
}

void gen_at_dy(int ik, int natw, std::span<const bool> is_hubbard, std::span<const int> hubbard_l,
               std::span<const double, 3> u, fview<cplx, 2> dwfcat) {
  for (long c = 1; c <= std::min<long>(natw, dwfcat.extent(2)); ++c)
    for (long ig = 1; ig <= dwfcat.extent(1); ++ig) dwfcat(ig, c) = 0.0;
  const int npw = kpoint_set::ngk(ik), np = std::max(npw, 1);
  const int lmax = lmax_hub(is_hubbard, hubbard_l), nlm = (lmax + 1) * (lmax + 1);
  farray<double, 2> gk(3, np), dylm(np, nlm), dylm_u(np, nlm);
  farray<double, 1> q2(np);
  kplusg(ik, npw, gk, q2);
  // The derivative along u is a sum over its components; one that is zero adds nothing, so its
  // dylmr2 call is saved.
  for (int p = 1; p <= 3; ++p) {
    if (u[p - 1] == 0.0) continue;
    dylmr2(nlm, npw, gk.view(), q2.view(), dylm.view(), p);
    for (int lm = 1; lm <= nlm; ++lm)
      for (int ig = 1; ig <= npw; ++ig) dylm_u(ig, lm) += u[p - 1] * dylm(ig, lm);
  }
  farray<double, 3> chiq(np, nchi_max(), std::max(ions_base::nsp, 1));
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    for (int nb = 1; nb <= upf.number_of_wfc; ++nb) {
      if (upf.oc(nb) < 0.0) continue;
      for (int ig = 1; ig <= npw; ++ig)
        chiq(ig, nb, nt) =
            value(stencil(cell_base::tpiba * std::sqrt(q2(ig)), "gen_at_dy"), nb, nt);
    }
  }
  // The harmonics were differentiated with k+G in units of 2 pi/alat; the factor 1/tpiba makes the
  // result per bohr^-1.
  check_count(
      assemble(ik, npw, is_hubbard, hubbard_l, chiq, dylm_u, 1.0 / cell_base::tpiba, dwfcat, natw),
      natw, "gen_at_dy");
}

}  // namespace sorvane
