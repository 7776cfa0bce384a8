/*
 * Builds the projector columns of one k point with the radial function replaced by its derivative
 * in |k+G|. The k+G vectors give the spherical harmonics and the radial derivatives, and
 * assemble_columns joins the two into dvkb. Radial derivatives are held by species and radial
 * function, so atoms of one species share them. The column count that comes back must equal nkb.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "groundstate/forces_stress/projector_derivatives.hpp"
#include "groundstate/hamiltonian/projector_table_lookup.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

void gen_us_dj(int ik, fview<std::complex<double>, 2> dvkb) {
  if (uspp::nkb == 0) return;
  const int npw = kpoint_set::ngk(ik);
  // At least 1, so that the arrays and the address &djl(1, nb, nt) stay valid when this process
  // has no plane waves at ik.
  const int np = std::max(npw, 1);
  const auto& g = gvect::g;
  const double xk[3] = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};

  start_clock("stres_us31");
  farray<double, 2> q(3, np);
  farray<double, 1> q2(np), qt(np);
  for (int p = 1; p <= npw; ++p) {
    const int ig = kpoint_set::igk_k(p, ik);
    for (int c = 1; c <= 3; ++c) q(c, p) = xk[c - 1] + g(c, ig);
    q2(p) = q(1, p) * q(1, p) + q(2, p) * q(2, p) + q(3, p) * q(3, p);
    // q and q2 stay in units of tpiba and tpiba^2; only qt, the argument of the table lookup, is
    // in bohr^-1.
    qt(p) = std::sqrt(q2(p)) * cell_base::tpiba;
  }
  stop_clock("stres_us31");

  start_clock("stres_us32");
  const int lmax = std::max(uspp_param::l_max_beta, 0);
  const int nlm = (lmax + 1) * (lmax + 1);
  farray<double, 2> ylm(np, nlm);
  ylmr2(nlm, npw, q.view(), q2.view(), ylm.view());
  stop_clock("stres_us32");

  // d beta/d|q| once per plane wave and radial function.
  start_clock("stres_us33");
  const int nbm = std::max(uspp_param::nbeta_max, 1);
  farray<double, 3> djl(np, nbm, std::max(ions_base::nsp, 1));
  // The abscissae are computed once for all lookups, and only when spline interpolation is on;
  // otherwise x is a one-element dummy.
  const farray<double, 1> x =
      interpolation_tables::spline_ps ? projector_table::abscissae() : farray<double, 1>(1);
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    for (int nb = 1; nb <= upf.number_of_proj; ++nb) {
      if (upf.analytic_gth)
        m_gth::mk_dffnl_gth(nt, nb, npw, q2.view(), fview<double, 1>(&djl(1, nb, nt), np));
      else
        projector_table::lookup(nt, nb, npw, qt, x, true, &djl(1, nb, nt));
    }
  }
  stop_clock("stres_us33");

  start_clock("stres_us34");
  const int j = projector_table::assemble_columns(ik, npw, djl, ylm, dvkb);
  stop_clock("stres_us34");
  if (j != uspp::nkb) errore("gen_us_dj", "unexpected error", 1);
}

}  // namespace sorvane
