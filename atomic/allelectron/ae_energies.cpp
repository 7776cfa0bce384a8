// The all-electron total energy and its terms, and their core/valence split.
#include <cmath>

#include "atomic/allelectron/ae_extensions.hpp"
#include "atomic/allelectron/all_electron.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {
constexpr double fpi = 12.566370614359172;
}

// The kinetic energy is not integrated from the orbitals: the occupied eigenvalues are summed and
// the potential energy they contain is taken off point by point in f5. So enl must belong to the
// potentials passed in.
void elsd(double zed, const radial_grids::radial_grid_type& grid, fview<const double, 2> rho,
          fview<const double, 1> vxt, fview<const double, 1> vh, fview<const double, 2> vxc,
          fview<const double, 1> exc, fview<const double, 1> excgga, int nwf, int nspin,
          fview<const double, 1> enl, fview<const double, 1> oc, double& etot, double& ekin,
          double& encl, double& ehrt, double& ecxc, double& evxt) {
  using atomic_state::ndmx;
  // A run without self-consistency leaves the six output arguments as they were.
  if (atomic_state::noscf) return;
  const int mesh = grid.mesh;
  const bool oep = funct::get_iexch() == 4, meta = funct::dft_is_meta();
  farray<double, 1> f1(ndmx), f2(ndmx), f3(ndmx), f4(ndmx), f5(ndmx);
  for (int i = 1; i <= mesh; ++i) {
    const double rhot = rho(i, 1) + (nspin == 2 ? rho(i, 2) : 0.0);
    const double r = grid.r(i);
    f1(i) = -2.0 * zed * rhot / r;
    f2(i) = rhot * vh(i);
    // excgga is an energy per unit radius already, so unlike exc it takes no density factor.
    f3(i) = exc(i) * rhot + excgga(i);
    f4(i) = rhot * vxt(i);
    // Sum of eigenvalues minus the potential energy of the effective potential.
    double t = 2.0 * zed * rhot / r - rhot * vh(i) - rhot * vxt(i);
    for (int s = 1; s <= nspin; ++s) {
      t -= vxc(i, s) * rho(i, s);
      if (oep) t -= atomic_state::vx(i, s) * rho(i, s);
      // rho carries the factor 4 pi r^2 but tau does not, so it is supplied here.
      if (meta) t -= fpi * grid.r2(i) * atomic_state::vtau(i) * atomic_state::tau(i, s);
    }
    f5(i) = t;
  }
  // The last argument is the leading power of r at the origin: the density starts as r^2, and
  // dividing by r leaves 1.
  encl = int_0_inf_dr(f1.view(), grid, mesh, 1);
  ehrt = 0.5 * int_0_inf_dr(f2.view(), grid, mesh, 2);
  ecxc = int_0_inf_dr(f3.view(), grid, mesh, 2);
  evxt = int_0_inf_dr(f4.view(), grid, mesh, 2);
  ekin = int_0_inf_dr(f5.view(), grid, mesh, 1);
  for (int n = 1; n <= nwf; ++n)
    if (oc(n) > 0.0) ekin += oc(n) * enl(n);
  // This has to come before the sum below; it also sets eig_shift, which the report reads.
  if (oep) add_exchange(ecxc);
  etot = ekin + encl + ehrt + ecxc + evxt;
}

void elsd_highv(int ic) {
  using namespace atomic_state;
  if (iswitch == 1) return;
  const int mesh = grid.mesh;
  set_rc_rv();
  farray<double, 1> v_val(ndmx), v_core(ndmx);
  farray<double, 2> vnew_discard(ndmx, 2);
  v_of_rho_at(rhov.view(), rhoc.view(), v_val.view(), vxc.view(), exc.view(), excgga.view(),
              vnew_discard.view(), true, 1);
  radial_grids::hartree(0, 2, mesh, grid, rhoc.view(), v_core.view());
  for (int i = 1; i <= ndmx; ++i) v_core(i) *= 2.0;
  farray<double, 1> f1c(ndmx), f1v(ndmx), f2vv(ndmx), f2cc(ndmx), f2cv(ndmx), fkc(ndmx), fkv(ndmx);
  for (int i = 1; i <= mesh; ++i) {
    const double rv = rhov(i, 1) + (nspin == 2 ? rhov(i, 2) : 0.0), rc = rhoc(i);
    const double vn = -2.0 * zed / grid.r(i);
    f1c(i) = vn * rc;
    f1v(i) = vn * rv;
    f2vv(i) = v_val(i) * rv;
    f2cc(i) = v_core(i) * rc;
    f2cv(i) = v_core(i) * rv;
    const double vxcsum = vxc(i, 1) + (nspin == 2 ? vxc(i, 2) : 0.0);
    // The core density has no spin columns, so it meets the spin average of vxc, while the valence
    // below is paired spin by spin.
    fkc(i) = -rc * vxcsum / nspin - vn * rc - v_val(i) * rc - v_core(i) * rc;
    fkv(i) = -vxc(i, 1) * rhov(i, 1) - (nspin == 2 ? vxc(i, 2) * rhov(i, 2) : 0.0) - vn * rv -
             v_core(i) * rv - v_val(i) * rv;
  }
  enclc = int_0_inf_dr(f1c.view(), grid, mesh, 1);
  enclv = int_0_inf_dr(f1v.view(), grid, mesh, 1);
  ehvv = 0.5 * int_0_inf_dr(f2vv.view(), grid, mesh, 2);
  ehcc = 0.5 * int_0_inf_dr(f2cc.view(), grid, mesh, 2);
  // No factor one half here: a core-valence pair is counted once, whereas the integrals for ehvv
  // and ehcc count their pairs twice.
  ehcv = int_0_inf_dr(f2cv.view(), grid, mesh, 2);
  ekinc = int_0_inf_dr(fkc.view(), grid, mesh, 1);
  ekinv = int_0_inf_dr(fkv.view(), grid, mesh, 1);
  for (int n = 1; n <= nwf; ++n) {
    if (oc(n) <= 0.0) continue;
    if (core_state(n))
      ekinc += oc(n) * enl(n);
    else
      ekinv += oc(n) * enl(n);
  }
  if (ic == 1) {
    ekinc0 = ekinc;
  } else if (frozen_core && ic > 1) {
    // A frozen core keeps the kinetic energy of configuration 1: with etot -100.0, ekinc 50.2 and
    // ekinc0 50.0, etot becomes -100.2.
    etot = etot - ekinc + ekinc0;
    ekinc = ekinc0;
  }
  // The core-only terms ekinc, enclc and ehcc are left out; ecxc is kept whole because it is not
  // linear in the density and does not split.
  etotfc = ekinv + ehvv + ehcv + ecxc + enclv;
}

}  // namespace sorvane
