// The volume and surface of a cluster under an external pressure (the press_ai options abivol
// and abisur of swirl, settings in sic_pres_settings.hpp). A grid point belongs to the cluster
// to the degree theta(rho) of a step in the total density at rho_thr, smoothed by a Gaussian of
// width sigma = rho_thr / 3 and tabulated once per run on 121 points over rho_thr +- 5 sigma.
// The volume is the integral of theta; the surface the integral of |grad rho| over the shell
// between rho_thr and rho_thr + dthr, divided by dthr. vol_clu also gives v_vol, the potential
// these terms add to the Kohn-Sham potential of every spin. Hartree atomic units (densities in
// electrons per bohr^3).
#pragma once

#include <array>
#include <complex>

#include "platform/farray.hpp"

namespace sorvane::pres_ai_mod {

inline farray<double, 1> rho_gaus;  // (dense nnr) total density of the boundary
inline farray<double, 1> v_vol;     // (dense nnr) cluster potential
inline double cluster_volume = 0.0, cluster_surface = 0.0, cluster_electrons = 0.0;

// The smoothed step of one run: G_sigma, the table T and the lookup theta(x) at x = rho - rho_thr
// (0 below the table, 1 above it).
struct cluster_step {
  double sigma = 0.0, L = 0.0, s = 0.0;
  std::array<double, 121> T{};
  void build(double rho_thr);
  double gauss(double x) const;
  double theta(double x) const;
};
// The table of the current run: built by the first vol_clu of the run (and again when rho_thr
// changes); deallocate_cluster forgets it.
const cluster_step& step_table();

// rhor (dense nnr, nspin) the density on the dense grid, rhog (ngm, nspin) its coefficients, nfi
// the step (only reported). Fills rho_gaus, v_vol and the three results; the sums run over the
// band group. Collective over the band group.
void vol_clu(fview<const double, 2> rhor, fview<const std::complex<double>, 2> rhog, int nfi);

// From the coefficients of nspin densities, summed over the spins: the gradient drho (3, nnr),
// the diagonal second derivatives d2rho (3, nnr) and the mixed ones dxy, dxz, dyz (nnr), on the
// dense grid.
void gradrho(int nspin, fview<const std::complex<double>, 2> rhog, fview<double, 2> drho,
             fview<double, 2> d2rho, fview<double, 1> dxy, fview<double, 1> dxz,
             fview<double, 1> dyz);

// Frees rho_gaus and v_vol and forgets the step table (the next run builds it again).
void deallocate_cluster();

}  // namespace sorvane::pres_ai_mod
