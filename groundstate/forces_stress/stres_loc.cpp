/*
 * Computes the stress from the local pseudopotential. The charge density is brought to G space and
 * contracted twice with the structure factors: with the potential itself, which gives the energy
 * term on the diagonal, and with the potential's derivative in G^2, which gives the tensor part.
 * That derivative comes from dvloc_of_g for tabulated potentials, from m_gth for analytic ones and
 * from dvloc_coul for bare Coulomb ones. The result is summed over the band group.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/forces_stress/stress.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/m_gth.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {
constexpr double fpi = 12.566370614359172;
constexpr double e2 = 2.0;
constexpr double eps8 = 1.0e-8;
}  // namespace

// Derivative of the transformed local potential with respect to G^2, by shell. The radial integral
// yields the derivative in |G|, and the factor 0.5 / gx converts it to one in G^2. Only the first
// msh points are integrated; mesh merely enlarges the work arrays.
void dvloc_of_g(int mesh, int msh, fview<const double, 1> rab, fview<const double, 1> r,
                fview<const double, 1> vloc_at, double zp, double tpiba2, int ngl,
                fview<const double, 1> gl, double omega, fview<double, 1> dvloc) {
  if (ngl < 1) return;
  const std::size_t n = static_cast<std::size_t>(std::max({mesh, msh, 1}));
  std::vector<double> aux_v(n), aux1_v(n);
  fview<double, 1> aux(aux_v.data(), msh), aux1(aux1_v.data(), msh);
  int igl0 = 1;
  // The formulas divide by G, so the G = 0 shell gets zero. The value does not affect the stress,
  // where it multiplies g_l g_m = 0, but it has to be finite. A process without that shell starts
  // at shell 1.
  if (gl(1) < eps8) {
    dvloc(1) = 0.0;
    igl0 = 2;
  }
  // r V(r) with the -zp e^2 erf(r)/r tail taken out, whose transform is added analytically.
  for (int i = 1; i <= msh; ++i) aux1(i) = r(i) * vloc_at(i) + zp * e2 * sv_erf(r(i));
  for (int igl = igl0; igl <= ngl; ++igl) {
    const double gx = std::sqrt(gl(igl) * tpiba2);
    for (int i = 1; i <= msh; ++i)
      aux(i) = aux1(i) * (r(i) * std::cos(gx * r(i)) / gx - std::sin(gx * r(i)) / (gx * gx));
    double vlcp = 0.0;
    simpson(msh, aux, rab, vlcp);
    const double g2 = gl(igl) * tpiba2, y = g2 / 4.0;
    // The second term is the G^2 derivative of the tail's transform, -4 pi zp e2 exp(-G^2/4) /
    // (omega G^2).
    dvloc(igl) = fpi / omega * 0.5 * vlcp / gx +
                 fpi / omega * zp * e2 * std::exp(-y) * (y + 1.0) / (g2 * g2);
  }
}

// G^2 derivative of -4 pi zp e2 / (omega G^2), the transform of a bare Coulomb potential; the sign
// turns positive.
void dvloc_coul(double zp, double tpiba2, int ngl, fview<const double, 1> gl, double omega,
                fview<double, 1> dvloc) {
  if (ngl < 1) return;
  int igl0 = 1;
  if (gl(1) < eps8) {
    dvloc(1) = 0.0;
    igl0 = 2;
  }
  for (int igl = igl0; igl <= ngl; ++igl)
    dvloc(igl) = fpi * zp * e2 / omega / ((tpiba2 * gl(igl)) * (tpiba2 * gl(igl)));
}

void stres_loc(fview<double, 2> sigmaloc) {
  using cplx = std::complex<double>;
  for (int m = 1; m <= 3; ++m)
    for (int l = 1; l <= 3; ++l) sigmaloc(l, m) = 0.0;
  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, ngm = gvect::ngm, gstart = gvect::first_nonzero_g;
  const auto& rho = scf_state::rho;
  const int nspin_charge = spin_layout::nspin == 4 ? 1 : spin_layout::nspin;

  std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
  for (int is = 1; is <= nspin_charge; ++is)
    for (int r = 1; r <= nnr; ++r) psic[r - 1] += rho.r_space(r, is);
  fwfft_x("Dense", std::span<cplx>(psic.data(), nnr), dfft);
  auto rhog = [&](int ig) { return psic[gvect::nl(ig) - 1]; };

  const double fact = control_flags::gamma_only ? 2.0 : 1.0;
  const auto& strf = local_potential::strf;
  const auto& vloc = local_potential::vloc;
  const auto& g = gvect::g;
  double evloc = 0.0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    // G = 0 is its own partner, so it is counted once, without fact, and only by the process that
    // holds it.
    if (gstart == 2) evloc += (rhog(1) * strf(1, nt)).real() * vloc(gvect::igtongl(1), nt);
    for (int ig = gstart; ig <= ngm; ++ig)
      evloc += (std::conj(rhog(ig)) * strf(ig, nt)).real() * vloc(gvect::igtongl(ig), nt) * fact;
  }

  const int ngl = gvect::ngl;
  const fview<const double, 1> gl = gvect::gshell_sq;
  farray<double, 1> dvloc(std::max(ngl, 1));
  const double tpiba2 = cell_base::tpiba2;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const auto& upf = uspp_param::upf(nt);
    // The order decides: a species with a tabulated potential takes the numerical branch even if
    // it is also marked analytic_gth. dvloc is refilled for each species.
    if (upf.vloc.size() > 0) {
      const auto& grid = read_pseudo_mod::rgrid(nt);
      dvloc_of_g(grid.mesh, read_pseudo_mod::msh(nt), grid.rab, grid.r, upf.vloc, upf.z_valence,
                 tpiba2, ngl, gl, cell_base::omega, dvloc.view());
    } else if (upf.analytic_gth) {
      m_gth::dvloc_gth(nt, upf.z_valence, tpiba2, ngl, gl, cell_base::omega, dvloc.view());
    } else {
      dvloc_coul(upf.z_valence, tpiba2, ngl, gl, cell_base::omega, dvloc.view());
    }
    // Starting at 1 is harmless when that vector is G = 0, because its components are zero.
    for (int ig = 1; ig <= ngm; ++ig) {
      // Under strain G^2 changes by 2 G_l G_m; tpiba2 brings the product of g components to
      // bohr^-2.
      const double w = (std::conj(rhog(ig)) * strf(ig, nt)).real() * 2.0 *
                       dvloc(gvect::igtongl(ig)) * tpiba2 * fact;
      for (int l = 1; l <= 3; ++l)
        for (int m = 1; m <= l; ++m) sigmaloc(l, m) += w * g(l, ig) * g(m, ig);
    }
  }
  for (int l = 1; l <= 3; ++l) {
    // evloc is still a partial sum of this process, so it has to be added before mp_sum.
    sigmaloc(l, l) += evloc;
    for (int m = 1; m < l; ++m) sigmaloc(m, l) = sigmaloc(l, m);
  }
  mp::mp_sum(sigmaloc, mp_bands::bgrp_comm);
}

}  // namespace sorvane
