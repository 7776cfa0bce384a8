// The self-interaction correction of the all-electron atom: the Hartree and exchange-correlation
// potential of each orbital density alone, and the energies it removes.
#include <cmath>

#include "atomic/allelectron/ae_extensions.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {
// Turns the density of one orbital into the Hartree and exchange-correlation potential it exerts
// on itself, then sums the matching energies over the states. esic() drives this: for each state
// it calls sic_correction(), rebuilds the same density with orbital_density() and integrates the
// products. It adds to ekin, ecxc and etot, so those totals must be set beforehand and a second
// call would count the correction twice.
constexpr double fpi = 12.566370614359172;

// The orbital density of state n (large and, in the Dirac case, small component) in the first
// column of rhon(ndmx, 2); the second column stays zero.
void orbital_density(int n, fview<double, 2> rhon) {
  using namespace atomic_state;
  rhon.fill(0.0);
  for (int i = 1; i <= grid.mesh; ++i) {
    rhon(i, 1) = psi(i, 1, n) * psi(i, 1, n);
    if (rel == 2) rhon(i, 1) += psi(i, 2, n) * psi(i, 2, n);
  }
}
}  // namespace

void sic_correction(int n, fview<double, 1> vhn, fview<double, 1> vsic_n, fview<double, 1> egc_n) {
  using namespace atomic_state;
  const int mesh = grid.mesh;
  vhn.fill(0.0);
  vsic_n.fill(0.0);
  // nspin is shared state, rewritten from lsd on each call because vxcgc below takes it.
  nspin = lsd == 1 ? 2 : 1;
  farray<double, 2> rhon(ndmx, 2);
  orbital_density(n, rhon.view());
  radial_grids::hartree(0, 2, mesh, grid, rhon.column(1), vhn);
  for (int i = 1; i <= mesh; ++i) vhn(i) *= 2.0;
  for (int i = 1; i <= mesh; ++i) {
    // rhon is 4 pi r^2 n, so the division gives a density per volume, all of it in the first spin.
    const double dens[2] = {rhon(i, 1) / (fpi * grid.r2(i)), 0.0};
    const double core = nlcc ? rho_core(i) / (fpi * grid.r2(i)) : 0.0;
    double e = 0.0, v[2] = {0.0, 0.0};
    vxc_t(lsd, dens, core, e, v);
    vsic_n(i) = vhn(i) + v[0];
    egc_n(i) = rhon(i, 1) * e;
  }
  if (funct::dft_is_gradient()) {
    farray<double, 1> e0(ndmx), vtau0(ndmx);
    farray<double, 2> vgc(ndmx, 2), tau0(ndmx, 2);
    farray<double, 1> core(ndmx);
    if (nlcc)
      for (int i = 1; i <= ndmx; ++i) core(i) = rho_core(i);
    for (int i = 1; i <= ndmx; ++i) e0(i) = egc_n(i);
    vxcgc(ndmx, mesh, nspin, grid.r.view(), grid.r2.view(), rhon.view(), core.view(), vgc.view(),
          egc_n, tau0.view(), vtau0.view(), 1);
    for (int i = 1; i <= mesh; ++i) {
      vsic_n(i) += vgc(i, 1);
      // vxcgc leaves an energy per volume in egc_n; 4 pi r^2 brings it to the radial form of the
      // local part, which e0 saved beforehand.
      egc_n(i) = fpi * grid.r2(i) * egc_n(i) + e0(i);
    }
  }
}

void esic() {
  using namespace atomic_state;
  const int mesh = grid.mesh;
  esich = 0.0;
  esicxc = 0.0;
  double a = 0.0;
  farray<double, 1> vh_n(ndmx), vs_n(ndmx), e_n(ndmx);
  farray<double, 2> rhon(ndmx, 2);
  for (int n = 1; n <= nwf; ++n) {
    sic_correction(n, vh_n.view(), vs_n.view(), e_n.view());
    orbital_density(n, rhon.view());
    for (int i = 1; i <= mesh; ++i) {
      vh_n(i) *= rhon(i, 1);
      vs_n(i) *= rhon(i, 1);
    }
    a += oc(n) * int_0_inf_dr(vs_n.view(), grid, mesh, 2 * (ll(n) + 1));
    // The half undoes the double counting of the Hartree energy; the minus sign takes the term out
    // of the total.
    esich -= 0.5 * oc(n) * int_0_inf_dr(vh_n.view(), grid, mesh, 2);
    esicxc -= oc(n) * int_0_inf_dr(e_n.view(), grid, mesh, 2);
  }
  ekin += a;
  ecxc += esicxc + esich;
  etot += esich + esicxc + a;
}

}  // namespace sorvane
