// The all-electron run: starting potential, self-consistency and what follows it.
#include "atomic/allelectron/all_electron.hpp"

#include <cmath>

#include "atomic/allelectron/ae_extensions.hpp"
#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/radial/potential_mixing.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/radial/radial_solvers.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "runtime/error_handler.hpp"
#include "xc/funct.hpp"

namespace sorvane {

double vext(double) { return 0.0; }

// Eigenvalues are guessed from a hydrogen-like formula and the potential from a screened nuclear
// charge t that falls with distance; scf starts from both.
void starting_potential(int ndm, int mesh, double zval_in, double zed_in, int nwf_in,
                        fview<const double, 1> oc_in, fview<const int, 1> nn_in,
                        fview<const int, 1> ll_in, fview<const double, 1> r,
                        fview<double, 1> enl_io, fview<double, 1> vnuc_out,
                        fview<double, 1> vxt_out, fview<double, 2> vpot_out, double& nelec_out,
                        int nspin_in) {
  (void)ndm;
  const double zz = std::max(zed_in, zval_in);
  nelec_out = 0.0;
  for (int n = 1; n <= nwf_in; ++n) {
    nelec_out += std::max(oc_in(n), 0.0);
    // The charge seen by state n: the nucleus screened by the states below it and itself.
    double zen = 0.0;
    for (int i = 1; i <= nwf_in; ++i)
      if (nn_in(i) < nn_in(n) || (nn_in(i) == nn_in(n) && ll_in(i) <= ll_in(n)))
        zen += std::max(oc_in(i), 0.0);
    // The + 1 takes the electron's own charge out of the screening. For zz 6 with 1s2 2s2 2p2 the
    // 2s state gets 6 - 4 + 1 = 3 and the guess -(3/2)^2 = -2.25 Ry, the 2p state 1 and -0.25 Ry.
    zen = std::max(zz - zen + 1.0, 1.0);
    // With a frozen core the earlier eigenvalues have to survive, since scf skips core states
    // after configuration 1 and would not replace a guess.
    if (std::abs(enl_io(n)) < 1e-7 || !atomic_state::frozen_core)
      enl_io(n) = -(zen / nn_in(n)) * (zen / nn_in(n));
  }
  for (int i = 1; i <= mesh; ++i) {
    vxt_out(i) = vext(r(i));
    const double x = r(i) * std::cbrt(nelec_out) / 0.885;
    double t = zz / (1.0 + std::sqrt(x) * (0.02747 - x * (0.1486 - 0.007298 * x)) +
                     x * (1.243 + x * (0.2302 + 0.006944 * x)));
    // Far out an electron still sees one unit of charge, so the tail is held at -2 / r.
    t = std::max(t, 1.0);
    vnuc_out(i) = -2.0 * zed_in / r(i);
    vpot_out(i, 1) =
        atomic_state::noscf ? vxt_out(i) - 2.0 * zed_in / r(i) : vxt_out(i) - 2.0 * t / r(i);
  }
  if (nspin_in == 2)
    for (int i = 1; i <= mesh; ++i) vpot_out(i, 2) = vpot_out(i, 1);
}

void scf(int ic) {
  using namespace atomic_state;
  constexpr double thresh = 1e-10;
  constexpr int maxter = 200;
  const bool meta = funct::dft_is_meta();
  const double ze2 = -2.0 * zed;
  const int mesh = grid.mesh;
  farray<double, 1> rhoc_none(ndmx);
  // With a frozen core the core functions of configuration 1 are reused by later ones, so psi must
  // not be cleared then.
  if (!frozen_core || ic == 1) psi.fill(0.0);

  for (iter = 1; iter <= maxter; ++iter) {
    vnew = vpot;
    // The solvers below use this copy, and the mixing at the end needs the old values beside the
    // new ones.
    const farray<double, 1> vtau_in = vtau;
    int nerr = 0;
    for (int n = 1; n <= nwf; ++n) {
      auto psin = psi.column(n);
      // An unused state is zeroed, so its negative occupation adds nothing to the density.
      if (!(oc(n) >= 0.0)) {
        enl(n) = 0.0;
        psin.column(1).fill(0.0);
        psin.column(2).fill(0.0);
        continue;
      }
      if (ic != 1 && frozen_core && core_state(n)) continue;
      const int s = isw(n);
      // vnew is rebuilt from vpot for state n, so the corrections of different states do not pile
      // up. Iteration 1 has no vsic from a density yet.
      if (isic != 0 && iter > 1)
        for (int i = 1; i <= ndmx; ++i) vnew(i, s) = vpot(i, s) - vsic(i, n);
      int nstop = 0;
      if (rel == 0 && !meta) {
        ascheq(nn(n), ll(n), enl(n), mesh, grid, vnew.column(s), ze2, thresh, psin.column(1),
               nstop);
      } else if (rel == 0) {
        int nin = 0;
        lschps_meta(2, zed, thresh, grid, nin, nn(n), ll(n), enl(n), vnew.column(s), vtau_in.view(),
                    psin.column(1), nstop);
      } else if (rel == 1) {
        int nin = 0;
        if (meta)
          lschps_meta(1, zed, thresh, grid, nin, nn(n), ll(n), enl(n), vnew.column(s),
                      vtau_in.view(), psin.column(1), nstop);
        else
          lschps(1, zed, thresh, grid, nin, nn(n), ll(n), enl(n), vnew.column(s), psin.column(1),
                 nstop);
        // An empty state the solver cannot bind is no error.
        if (nstop > 0 && oc(n) < 1e-10) nstop = 0;
      } else if (rel == 2) {
        dirsol(ndmx, mesh, nn(n), ll(n), jj(n), iter, enl(n), thresh, grid, psin, vnew.column(s),
               nstop);
      } else {
        errore("scf", "relativistic not programmed", 1);
      }
      nerr += nstop;
    }

    rho.fill(0.0);
    bool conv = false;
    if (!noscf) {
      // psi(i, 2, n) stays zero outside the Dirac branch, since the other solvers are handed
      // column 1, so one formula serves both cases.
      for (int n = 1; n <= nwf; ++n)
        for (int i = 1; i <= mesh; ++i)
          rho(i, isw(n)) += oc(n) * (psi(i, 1, n) * psi(i, 1, n) + psi(i, 2, n) * psi(i, 2, n));
      if (meta)
        kin_e_density(ndmx, mesh, nwf, ll.view(), oc.view(), psi.view(), grid.r.view(),
                      grid.r2.view(), grid.dx, tau.view());
      // The state-dependent vnew gives way here to the potential of the new density, which is then
      // mixed into vpot.
      new_potential(ndmx, mesh, grid, zed, vxt.view(), lsd, false, latt, nelec, rhoc_none.view(),
                    rho.view(), vh.view(), vnew.view(), 1);
      if (isic != 0)
        for (int n = 1; n <= nwf; ++n) {
          if (!(oc(n) >= 0.0)) continue;
          sic_correction(n, vhn1.view(), vsicnew.view(), egc.view());
          for (int i = 1; i <= ndmx; ++i)
            vsic(i, n) = (1.0 - beta) * vsic(i, n) + beta * vsicnew(i);
        }
      const int mode = (isic != 0 && relpert) ? 1 : 3;
      // The mixer takes one contiguous vector, but the spin columns are ndmx apart. With mesh 1000
      // and ndmx 3500 the second column moves from element 3501 to 1001, and the call with -1
      // moves it back.
      vpack(mesh, ndmx, nspin, vnew.view(), vpot.view(), 1);
      dmixp(mesh * nspin, fview<double, 1>(vnew.data(), mesh * nspin),
            fview<double, 1>(vpot.data(), mesh * nspin), beta, tr2, iter, mode, eps0, conv, maxter);
      vpack(mesh, ndmx, nspin, vnew.view(), vpot.view(), -1);
      if (meta)
        for (int i = 1; i <= ndmx; ++i) vtau(i) = (1.0 - beta) * vtau_in(i) + beta * vtau(i);
    } else {
      conv = true;
      eps0 = 0.0;
    }
    if (conv) {
      // nerr restarts in each iteration, so solver failures on the way to convergence are
      // forgotten and those of the last pass count.
      if (nerr != 0) mark_unsound("scf", "warning: at least one error in KS equations");
      return;
    }
  }
  mark_unsound("scf", "warning: convergence not achieved");
}

void all_electron(bool ild, int ic) {
  using namespace atomic_state;
  starting_potential(ndmx, grid.mesh, zval, zed, nwf, oc.view(), nn.view(), ll.view(),
                     grid.r.view(), enl.view(), vnuc.view(), vxt.view(), vpot.view(), nelec, nspin);
  // scf uses these arrays, so they exist before it starts; they are released at the end of the
  // run.
  if (isic != 0) {
    vsic = farray<double, 2>(ndmx, nwf);
    vsicnew = farray<double, 1>(ndmx);
    vhn1 = farray<double, 1>(ndmx);
    egc = farray<double, 1>(ndmx);
  }
  scf(ic);
  if (relpert) compute_relpert(evel.view(), edar.view(), eso.view());
  elsd(zed, grid, rho.view(), vxt.view(), vh.view(), vxc.view(), exc.view(), excgga.view(), nwf,
       nspin, enl.view(), oc.view(), etot, ekin, encl, ehrt, ecxc, evxt);
  // Works from the etot and ecxc that elsd has just set, so the two calls keep this order.
  if (verbosity == "high") elsd_highv(ic);
  if (isic != 0) esic();
  write_results();
  if (deld > 0.0 && ild) lderiv();
  if (vdw) {
    c6_tfvw(grid.mesh, zed, grid, rho.column(1));
    c6_dft(grid.mesh, zed, grid);
  }
  if (isic != 0) {
    egc.deallocate();
    vhn1.deallocate();
    vsicnew.deallocate();
    vsic.deallocate();
  }
}

}  // namespace sorvane
