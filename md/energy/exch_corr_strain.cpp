// The cell derivative of the exchange-correlation energy (see exch_corr_grid.hpp): the term of
// the density derivative, the gradient term of gradh and the core-charge terms.
#include <mpi.h>

#include <cmath>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/energy/exch_corr_grid.hpp"
#include "md/energy/stress_terms.hpp"
#include "md/tables/core_charge.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// In-place sum of nine values over the band group. It is collective: when the group has several
// processes, each one must reach the call, or the others wait in it.
void sum9(double* x) {
  if (mp_bands::nproc_bgrp > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL)
    MPI_Allreduce(MPI_IN_PLACE, x, 9, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
}

bool has_core(int is) { return uspp_param::upf(is).core_correction; }

}  // namespace

// Integrates v times drhor over the local planes, one strain component at a time, and reduces the
// nine sums together. The factor omega / N, with N the full grid size and not nnr, is the volume
// of one grid point.
void xc_density_strain(int nspin, fview<const double, 2> v, double exc, fview<double, 2> dxc) {
  const auto& dense = fft_base::dfft_dense;
  const int nnr = dense.nnr;
  const auto& drhor = cp_main_variables::drhor;
  if (drhor.extent(1) < nnr || drhor.extent(2) < nspin || drhor.extent(3) < 3 ||
      drhor.extent(4) < 3)
    errore("exch_corr_h", "the cell derivative of the density is missing", 1);
  const double scale = cell_base::omega / (double(dense.nr1) * dense.nr2 * dense.nr3);
  double d[9] = {};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      double s = 0.0;
      for (int sp = 1; sp <= nspin; ++sp)
        for (int r = 1; r <= nnr; ++r) s += v(r, sp) * drhor(r, sp, i, j);
      d[(i - 1) + 3 * (j - 1)] = s * scale;
    }
  sum9(d);
  const auto& ainv = cell_base::ainv;
  // exc ainv^T comes from the derivative of the volume element, since d omega / dh = omega ainv^T.
  // It is added after sum9 because exc is already the group total; added before, it would be
  // counted once per process.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) dxc(i, j) = d[(i - 1) + 3 * (j - 1)] + exc * ainv(j, i);
  if (control_flags::iverbosity > 1 && io_roles.image_io) {
    const int u = io_roles.out_unit;
    listio::writel(u, "derivative of e(xc) - diag - kbar");
    farray<double, 2> p(3, 3);
    const auto& h = cell_base::h;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        // The sum over k forms h ainv, the unit matrix, so the printed part is -exc / omega on the
        // diagonal. The factor 10 turns GPa into kbar.
        double s = 0.0;
        for (int k = 1; k <= 3; ++k) s += exc * ainv(k, i) * h(j, k);
        p(i, j) = -s / cell_base::omega * au_gpa * 10.0;
      }
    print_stress_matrix(u, p.view());
  }
}

// Adds to dxc, so xc_density_strain, which assigns dxc, has to run first. Without a core-corrected
// species dxc is left as it is.
void xc_core_strain(int nspin, fview<const double, 2> v, fview<const double, 1> rhoc,
                    fview<const cplx, 2> sfac, fview<double, 2> dxc) {
  if (!uspp::any_core_correction) return;
  farray<double, 2> dc(3, 3);
  denlcc_x(fft_base::dfft_dense.nnr, nspin, v, sfac, core::drhocg.view(), dc.view());
  const auto& dense = fft_base::dfft_dense;
  const int nnr = dense.nnr;
  const double scale = cell_base::omega / (double(dense.nr1) * dense.nr2 * dense.nr3);
  for (int s = 1; s <= nspin; ++s) {
    double t = 0.0;
    // Integral of the potential of one spin with the core charge. The bound takes the shorter of
    // the two arrays, so an empty rhoc gives t = 0.
    for (int r = 1; r <= std::min<long>(nnr, rhoc.size()); ++r) t += v(r, s) * rhoc(r);
    if (mp_bands::nproc_bgrp > 1 && mp_bands::bgrp_comm != MPI_COMM_NULL)
      MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_SUM, mp_bands::bgrp_comm);
    // The core density varies as 1 / omega, which gives the minus sign with ainv^T. Each spin
    // carries rhoc / nspin, a weight of 0.5 for two spins. Both dc from denlcc_x and t are already
    // reduced here, so dc needs no further sum.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) dc(i, j) -= (1.0 / nspin) * cell_base::ainv(j, i) * t * scale;
  }
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) dxc(i, j) += dc(i, j);
}

// Differentiates the product G_k rho(G) under the gradient: G_k changes with the cell as -G_i
// ainv(j, k), and rho changes by drhog. The result is added to dexc without any reduction.
void gradh_strain(int s, const std::vector<cplx>& wx, const std::vector<cplx>& wyz,
                  fview<const cplx, 2> rhog, fview<double, 2> dexc) {
  const auto& drhog = cp_main_variables::drhog;
  const int ngm = gvect::ngm;
  if (drhog.extent(1) < ngm || drhog.extent(2) < s || drhog.extent(4) < 3)
    errore("gradh", "the cell derivative of the density is missing", 1);
  const double omega = cell_base::omega, tpiba = cell_base::tpiba;
  const auto& ainv = cell_base::ainv;
  const auto& g = gvect::g;
  const cplx I(0.0, 1.0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      cplx t{};
      for (int ig = 1; ig <= ngm; ++ig) {
        const cplx rho = rhog(ig, s), dr = drhog(ig, s, i, j);
        const cplx a = wx[gvect::nl(ig) - 1];
        // Two real fields share one complex transform and are separated using the values at G and
        // -G. For y = 1 + 2i and z = 3 + 4i, b = -3 + 5i and c = 5 + i; then fp = 2 + 6i and fm =
        // -8 + 4i give cy = 1 - 2i and cz = 3 - 4i, the conjugates.
        const cplx b = wyz[gvect::nl(ig) - 1], c = wyz[gvect::nlm(ig) - 1];
        const cplx fp = b + c, fm = b - c;
        const cplx cy = 0.5 * cplx(fp.real(), -fm.imag());  // conj of the y component
        const cplx cz = 0.5 * cplx(fp.imag(), fm.real());   // conj of the z component
        const double gi = g(i, ig);
        t += std::conj(a) * tpiba * (-rho * gi * ainv(j, 1) + g(1, ig) * dr);
        t += cy * tpiba * (-rho * gi * ainv(j, 2) + g(2, ig) * dr);
        t += cz * tpiba * (-rho * gi * ainv(j, 3) + g(3, ig) * dr);
      }
      // Factor 2 stands for the partner -G, which is not stored. G = 0 needs no special weight,
      // because each term carries a component of g and vanishes there.
      dexc(i, j) += 2.0 * (omega * I * t).real();
    }
}

// Takes the potential to G space and contracts it with the derivative of the core form factor, so
// the cost is one transform for any number of species.
void denlcc_x(int nnr, int nspin, fview<const double, 2> vxcr, fview<const cplx, 2> sfac,
              fview<const double, 2> drhocg, fview<double, 2> dcc) {
  const auto& dense = fft_base::dfft_dense;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) dcc(i, j) = 0.0;
  std::vector<cplx> w(std::size_t(std::max(dense.nnr, 1)));
  // With two spins each channel holds half of the core charge: the mean of the potentials.
  const double share = nspin > 1 ? 0.5 : 1.0;
  for (int r = 1; r <= nnr; ++r)
    w[r - 1] = cplx(share * (vxcr(r, 1) + (nspin > 1 ? vxcr(r, 2) : 0.0)), 0.0);
  fwfft_x("Dense", w, dense);
  const int ngms = gvecs::ngms, gs = gvect::first_nonzero_g, nsp = ions_base::nsp;
  const double tpiba2 = cell_base::tpiba2;
  const auto& ainv = cell_base::ainv;
  const auto& g = gvect::g;
  double d[9] = {};
  // Starts past G = 0, where the division by gl below would fail.
  for (int ig = gs; ig <= ngms; ++ig) {
    cplx s{};
    for (int is = 1; is <= nsp; ++is)
      if (has_core(is)) s += sfac(ig, is) * drhocg(ig, is);
    const double gl = std::sqrt(tpiba2 * gvect::gg(ig));
    // The derivative of |G| with the cell is -G_i (G ainv^T)_j / |G|; its minus sign cancels the
    // one in drhocg. The 2 counts the pair (G, -G), and tpiba2 gives the two g factors their
    // units.
    const double f = 2.0 * tpiba2 * (std::conj(s) * w[gvect::nl(ig) - 1]).real() / gl;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        double gk = 0.0;
        for (int k = 1; k <= 3; ++k) gk += g(k, ig) * ainv(j, k);
        d[(i - 1) + 3 * (j - 1)] += f * g(i, ig) * gk;
      }
  }
  for (double& x : d) x *= cell_base::omega;
  sum9(d);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) dcc(i, j) = d[(i - 1) + 3 * (j - 1)];
}

}  // namespace sorvane
