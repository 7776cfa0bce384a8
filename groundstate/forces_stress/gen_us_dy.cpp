/*
 * Builds the projector columns of one k point with Y_lm replaced by its derivative along the
 * direction u. The Cartesian derivatives of the harmonics are combined with the components of u,
 * the undifferentiated radial functions are evaluated by species, and assemble_columns joins the
 * two. It mirrors gen_us_dj, which differentiates the radial factor instead.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "groundstate/forces_stress/projector_derivatives.hpp"
#include "groundstate/hamiltonian/projector_table_lookup.hpp"
#include "numeric/gvect.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/list_io.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

// u is used as given, without normalization, so the result scales linearly with its length.
void gen_us_dy(int ik, std::span<const double, 3> u, fview<std::complex<double>, 2> dvkb) {
  // Zeroing comes before the early return, which therefore leaves a valid zero result. It covers
  // the full row extent, including rows beyond ngk(ik), but no column beyond nkb.
  for (long j = 1; j <= std::min<long>(dvkb.extent(2), uspp::nkb); ++j)
    for (long p = 1; p <= dvkb.extent(1); ++p) dvkb(p, j) = 0.0;
  // Only l = 0 projectors: the angular derivative vanishes.
  if (uspp_param::l_max_beta <= 0) return;
  const int npw = kpoint_set::ngk(ik);
  const int np = std::max(npw, 1);
  const auto& g = gvect::g;
  const double xk[3] = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};

  farray<double, 2> q(3, np);
  farray<double, 1> q2(np), qt(np);
  for (int p = 1; p <= npw; ++p) {
    const int ig = kpoint_set::igk_k(p, ik);
    for (int c = 1; c <= 3; ++c) q(c, p) = xk[c - 1] + g(c, ig);
    q2(p) = q(1, p) * q(1, p) + q(2, p) * q(2, p) + q(3, p) * q(3, p);
    qt(p) = std::sqrt(q2(p)) * cell_base::tpiba;
  }

  // u . grad Y_lm at every q.
  const int lmax = uspp_param::l_max_beta;
  // One column per (l, m) pair up to lmax: lmax = 2 gives 1 + 3 + 5 = 9.
  const int nlm = (lmax + 1) * (lmax + 1);
  farray<double, 2> dylm_u(np, nlm), dylm(np, nlm);
  for (int i = 1; i <= 3; ++i) {
    // Skipping a zero component saves a dylmr2 call and changes nothing in the sum: u = (0, 0, 1)
    // needs only the call with i = 3.
    if (u[i - 1] == 0.0) continue;
    dylmr2(nlm, npw, q.view(), q2.view(), dylm.view(), i);
    for (int lm = 1; lm <= nlm; ++lm)
      for (int p = 1; p <= npw; ++p) dylm_u(p, lm) += u[i - 1] * dylm(p, lm);
  }

  // Radial values: analytic for GTH species (whose projectors have no table), else the table.
  const int nbm = std::max(uspp_param::nbeta_max, 1);
  farray<double, 3> vkb0(np, nbm, std::max(ions_base::nsp, 1));
  const farray<double, 1> x =
      interpolation_tables::spline_ps ? projector_table::abscissae() : farray<double, 1>(1);
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int nb = 1; nb <= uspp_param::upf(nt).number_of_proj; ++nb) {
      if (uspp_param::upf(nt).analytic_gth)
        m_gth::mk_ffnl_gth(nt, nb, npw, qt.view(), fview<double, 1>(&vkb0(1, nb, nt), np));
      else
        projector_table::lookup(nt, nb, npw, qt, x, false, &vkb0(1, nb, nt));
    }

  const int j = projector_table::assemble_columns(ik, npw, vkb0, dylm_u, dvkb);
  // The two counts are printed before the fatal stop, so that the mismatch can be read from the
  // output.
  if (j != uspp::nkb) {
    listio::writel(6, j, uspp::nkb);
    errore("gen_us_dy", "unexpected error", 1);
  }
}

}  // namespace sorvane
