// The dipole polarizability of a closed-shell atom at imaginary frequencies and its C6
// dispersion coefficient, C6 = (3/pi) int alpha(iu)^2 du: once with the density as one nodeless
// orbital of Thomas-Fermi-von Weizsaecker kinetic response, once with every state answering
// through its own Sternheimer equation.
#include <cmath>
#include <complex>
#include <functional>
#include <string>

#include "atomic/allelectron/ae_extensions.hpp"
#include "atomic/allelectron/response_kernels.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/radial/radial_solvers.hpp"
#include "atomic/state/atomic_state.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using namespace atomic_state;
using cplx = std::complex<double>;
// Two drivers, c6_tfvw and c6_dft, prepare the unperturbed problem on the shared grid and hand
// frequency_loop a callback that turns a perturbing potential into a density change. The loop
// passes that change to dv_of_drho, mixes the resulting potential back in and repeats until the
// dipole integral settles, then adds its weighted square to the C6 sum. Both drivers shorten
// grid.mesh to the range where the density is not negligible, so the guard has to exist before the
// cut. c6_dft also rewrites rho and psi of atomic_state, and those changes stay after it returns.
constexpr double fpi = 12.566370614359172;
constexpr double pi = 3.14159265358979323846;
// This is the last index, not the number of points: k runs from 0 to 230, giving 231 frequencies
// up to 5.0 + 0.25 * 180 = 50 Ry.
constexpr int nfreq = 230;
// Self-consistent iterations allowed at one frequency.
constexpr int max_scf = 20000;

template <class... A>
void out(std::string_view format, const A&... args) {
  edit::writef(io_roles.out_unit, format, args...);
}

// The imaginary frequency u_k (Ry) and its trapezoid weight.
double freq(int k) { return k <= 50 ? 0.1 * k : 5.0 + 0.25 * (k - 50); }
// Each weight is half the distance to the neighbours on both sides: at k = 50 the step changes
// from 0.1 to 0.25, hence 0.05 + 0.125 = 0.175. The weights add up to 50, the length of the range,
// so a change in freq needs a matching change here.
double weight(int k) {
  if (k == 0) return 0.05;
  if (k < 50) return 0.1;
  if (k == 50) return 0.175;
  if (k < nfreq) return 0.25;
  return 0.125;
}

// Restores the grid's point count on every way out.
struct mesh_guard {
  int saved;
  ~mesh_guard() { grid.mesh = saved; }
};

// Spin-polarized or open-shell atoms are refused.
void check_closed_shells(std::string_view routine) {
  if (lsd != 0) errore(routine, "implemented only for non-magnetic ions", lsd);
  // Indexed by l, the entries are 2(2l + 1). The range test on ll(n) stands first in the condition
  // below, so the table is not read out of bounds; the comparison is exact, and a p state with 5.5
  // electrons is refused.
  static constexpr double full[] = {2.0, 6.0, 10.0, 14.0};
  for (int n = 1; n <= nwf; ++n)
    if (ll(n) < 0 || ll(n) > 3 || oc(n) != full[ll(n)])
      errore(routine, "implemented only for closed-shell ions", 1);
}

// The frequency loop: at each u_k the perturbing potential is mixed until alpha settles; the
// table goes to `file`, the static value and C6 to the report.
void frequency_loop(
    std::string_view routine, const std::string& file, std::string_view static_format, int mesh,
    fview<const double, 1> n, bool tf,
    const std::function<void(double, fview<const double, 1>, fview<double, 1>)>& response) {
  farray<double, 1> dvpot(mesh), dvxc(mesh), dvscf(mesh), drho(mesh), dv(mesh), work(mesh);
  init_dpot(grid.r.view(), mesh, dvpot.view());
  dvxc_dn(mesh, n, dvxc.view());
  out("(5x,'Frequency dependent polarizability is written into freq-pol.dat',/)");
  constexpr int unit = 1;
  int ios = 0;
  if (io_roles.run_io) {
    ios = file_units::open(unit, {.file = file, .status = "unknown"});
    if (ios == 0)
      edit::writef(unit, "(15x,\"    u          alpha(angstrom)       alpha(a.u.)  \",/)");
  }
  errore(routine, "opening file " + file, std::abs(ios));
  // The mixing factor is 0.05 as a single-precision number.
  constexpr double mix = 0.05000000074505806;
  double sum = 0.0;
  for (int k = 0; k <= nfreq; ++k) {
    const double u = freq(k);
    // Only the first frequency starts from the bare field; each later one starts from the settled
    // dvscf of its predecessor, so the frequencies have to run in order.
    if (k == 0)
      for (int i = 1; i <= mesh; ++i) dvscf(i) = dvpot(i);
    double alpha_prev = 0.0, alpha = 0.0;
    for (int it = 1;; ++it) {
      response(u, dvscf.view(), drho.view());
      dv_of_drho(mesh, grid.dx, grid.r.view(), grid.r2.view(), n, drho.view(), dv.view(),
                 dvxc.view(), work.view(), tf);
      // dv_of_drho leaves the running dipole integral in work, so the last element is the integral
      // over the whole mesh.
      alpha = work(mesh);
      // One step keeps 95 % of the old potential and takes 5 % of dvpot + dv; it comes to rest
      // when dvscf equals the external field plus the response it causes.
      for (int i = 1; i <= mesh; ++i) dvscf(i) += mix * (dvpot(i) + dv(i) - dvscf(i));
      // alpha_prev is 0 at each new frequency, so the first pass compares alpha itself with the
      // limit and a second pass normally follows.
      const double change = std::abs(alpha - alpha_prev);
      if (!(change > 1e-9)) break;
      if (it == max_scf || !std::isfinite(change))
        errore(routine,
               "polarizability not converged at u =" + edit::sformat("(f9.4)", u) +
                   " Ry: change of alpha" + edit::sformat("(1pe10.2)", change) + " after " +
                   std::to_string(it) + " iterations",
               1);
      alpha_prev = alpha;
    }
    if (io_roles.run_io)
      edit::writef(unit, "(17x, f8.4, 3x, 1PE14.6, 9x, 1PE14.6)", u, bohr3_angs3 * alpha, alpha);
    if (k == 0) out(static_format, bohr3_angs3 * alpha, alpha);
    sum += weight(k) * alpha * alpha;
  }
  // The written table is complete before the run goes on.
  if (io_roles.run_io) file_units::close(unit);
  // 0.5 turns the Rydberg frequency into Hartree.
  const double c6 = 3.0 / pi * 0.5 * sum;
  out("(/, 5x, a, f12.6)", std::string("C6 coefficient in units [e2*a0**5]"), c6);
  out("(/,5x,20('-'),' End of C6 calculation ',20('-'),/)");
}

}  // namespace

void c6_tfvw(int mesh_in, double zed_in, const radial_grids::radial_grid_type& grid_in,
             fview<const double, 1> rho_in) {
  (void)grid_in;
  out("(/,/,/,5x,10('-'),' Compute C6 from polarizability with TFvW approx.',10('-'),/)");
  if (vw_lambda != 1.0) listio::writel(io_roles.out_unit, " value of vw_lambda ", vw_lambda);
  if (mesh_in != grid.mesh) errore("c6_tfwv", " mesh dimension is not as expected", 1);
  mesh_guard guard{grid.mesh};
  int count = 0;
  for (int i = 1; i <= grid.mesh; ++i)
    if (rho_in(i) / (fpi * grid.r2(i)) > 1e-30) ++count;
  // One point past the counted ones is kept, and the minimum holds this inside the grid: 1000
  // points above the threshold on a grid of 1200 give 1001. The tail has to go because veff_of_rho
  // divides by phi and dv_of_drho by n.
  const int mesh = std::min(count + 1, grid.mesh);
  grid.mesh = mesh;
  check_closed_shells("c6_tfwv");

  farray<double, 1> n(mesh), phi(mesh), veff(mesh), y(ndmx);
  for (int i = 1; i <= mesh; ++i) n(i) = rho_in(i) / (fpi * grid.r2(i));
  veff_of_rho(mesh, grid.dx, grid.r.view(), grid.r2.view(), n.view(), phi.view(), veff.view());
  double nel = 0.0;
  // On the logarithmic grid dr = r dx, so the volume element r^2 dr becomes r^3 dx.
  for (int i = 1; i <= mesh; ++i) nel += fpi * n(i) * std::pow(grid.r(i), 3) * grid.dx;
  {
    // veff is measured from the level of phi, so the lowest state should lie at zero energy; the
    // search starts just below it.
    double e = -1e-7;
    int nstop = 0;
    farray<double, 1> vfull(ndmx);
    for (int i = 1; i <= mesh; ++i) vfull(i) = veff(i);
    ascheq(1, 0, e, mesh, grid, vfull.view(), -2.0 * zed_in, 1e-14, y.view(), nstop);
    double err = 0.0;
    for (int i = 1; i <= mesh; ++i) {
      // y is normalized to one electron and lacks the factor 1/sqrt(r) that phi contains, so both
      // are brought to the form of phi before they are compared.
      const double d = phi(i) - std::sqrt(nel) * y(i) / grid.sqr(i);
      err += d * d * grid.r2(i) * grid.dx;
    }
    // Written as a negated comparison, the test also stops on a NaN error.
    if (!(err <= 1e-8)) errore("c6_tfwv", "auxiliary funtions veff(r) and y(r) are inaccurate", 1);
  }
  farray<cplx, 1> dphi(mesh);
  frequency_loop(
      "c6_tfwv", "freq-pol.dat",
      "(5x, \"Static polarizability: \", f10.5, \" (in A^3) --->\", f10.5, \"  (in e^2a0^3)\")",
      mesh, n.view(), true, [&](double u, fview<const double, 1> dvscf, fview<double, 1> drho) {
        // vw_lambda acts twice, on the frequency passed in and on the returned dphi; at vw_lambda
        // = 1 neither changes anything.
        sternheimer(vw_lambda * u, 1, 0, mesh, grid.dx, grid.r.view(), grid.sqr.view(),
                    grid.r2.view(), veff.view(), zed_in, phi.view(), dvscf, dphi.view());
        for (int i = 1; i <= mesh; ++i) dphi(i) *= vw_lambda;
        // phi^2 already holds the density of all electrons, so no occupation factor appears, and
        // drho is overwritten rather than summed.
        drho_of_r(mesh, 1, grid.r.view(), grid.r2.view(), phi.view(), dphi.view(), drho);
      });
}

void c6_dft(int mesh_in, double zed_in, const radial_grids::radial_grid_type& grid_in) {
  (void)grid_in;
  out("(/,/,/,5x,20('-'),' Compute C6 from polarizability.',10('-'),/)");
  if (mesh_in != grid.mesh) errore("c6_dft", " mesh dimension is not as expected", 1);
  mesh_guard guard{grid.mesh};
  int count = 0;
  for (int i = 1; i <= grid.mesh; ++i)
    if (rho(i, 1) > 1e-30) ++count;
  // The threshold here applies to rho with its r^2 factor included, whereas c6_tfvw divides that
  // factor out first.
  const int mesh = std::min(count + 1, grid.mesh);
  grid.mesh = mesh;
  check_closed_shells("c6_dft");
  // The angular channels below cover s, p and d states only.
  for (int k = 1; k <= nwf; ++k)
    if (ll(k) > 2) errore("c6_dft", "dipole response of f states (l = 3) is not implemented", 1);

  // The density of the states, which must be the one of the converged potential.
  farray<double, 2> rho_old(ndmx, 2), v(ndmx, 2);
  // The copy must be taken before rho is cleared, as the drift below compares the rebuilt density
  // with it.
  rho_old = rho;
  rho.fill(0.0);
  for (int k = 1; k <= nwf; ++k)
    for (int i = 1; i <= ndmx; ++i)
      rho(i, isw(k)) += oc(k) * (psi(i, 1, k) * psi(i, 1, k) + psi(i, 2, k) * psi(i, 2, k));
  double drift = 0.0;
  for (int i = 1; i <= mesh; ++i)
    drift += grid.dx * grid.r(i) *
             (std::abs(rho(i, 1) - rho_old(i, 1)) + std::abs(rho(i, 2) - rho_old(i, 2)));
  if (drift > 1e-8) {
    listio::writel(io_roles.out_unit, drift);
    errore("c6_dft", "charge density rho from last vnew is inaccurate", 1);
  }
  farray<double, 1> vh_new(ndmx), rhoc_none(ndmx);
  new_potential(ndmx, mesh, grid, zed_in, vxt.view(), lsd, false, latt, nelec, rhoc_none.view(),
                rho.view(), vh_new.view(), v.view(), 1);
  // Unlike the density drift, this difference between the stored and the rebuilt potential is only
  // reported and stops nothing.
  double dvs = 0.0;
  for (int i = 1; i <= mesh; ++i)
    dvs += grid.dx * grid.r(i) * (std::abs(vpot(i, 1) - v(i, 1)) + std::abs(vpot(i, 2) - v(i, 2)));
  listio::writel(io_roles.out_unit, "Vpot-Vnew", dvs);
  for (int k = 1; k <= nwf; ++k) {
    if (oc(k) >= 0.0) {
      int nstop = 0;
      // The states are solved again in v because the response uses v as their potential; functions
      // of another potential would not satisfy the unperturbed equation that the Sternheimer step
      // relies on.
      ascheq(nn(k), ll(k), enl(k), mesh, grid, v.column(isw(k)), -2.0 * zed_in, 1e-10,
             psi.column(k).column(1), nstop);
      out("(4i3,2f10.5,i5)", k, nn(k), ll(k), isw(k), oc(k), enl(k), nstop);
    } else {
      enl(k) = 0.0;
      psi.column(k).fill(0.0);
    }
  }
  farray<double, 1> n(mesh);
  for (int i = 1; i <= mesh; ++i) n(i) = rho(i, 1) / (fpi * grid.r2(i));

  // Per state: y = psi / sqrt(r) and its potential relative to its level.
  farray<double, 2> ys(mesh, nwf), vs(mesh, nwf);
  for (int k = 1; k <= nwf; ++k)
    for (int i = 1; i <= mesh; ++i) {
      ys(i, k) = psi(i, 1, k) / grid.sqr(i);
      // Subtracting the level puts the state at zero energy, the convention sternheimer expects
      // and veff follows in c6_tfvw.
      vs(i, k) = v(i, isw(k)) - enl(k);
    }
  farray<cplx, 1> dy(mesh);
  frequency_loop(
      "c6_dft", "freq-pol-dft.dat",
      "(5x, \"Static polarizability: \", f10.5, \" (in angstrom^3)   --->\", f10.5, \"  (in "
      "e^2a0^3)\")",
      mesh, n.view(), false, [&](double u, fview<const double, 1> dvscf, fview<double, 1> drho) {
        // inc_drho_of_r adds to drho, so without this reset each iteration would pile onto the one
        // before.
        drho.fill(0.0);
        for (int k = 1; k <= nwf; ++k) {
          const int l = ll(k);
          // Dipole channels l + 1 and l - 1 with the angular weights of a full shell.
          const int lp[2] = {l + 1, l - 1};
          // The two weights add up to the shell's occupation: a p shell gives 4 to the d channel
          // and 2 to the s channel, 6 in all.
          const double wt[2] = {2.0 * (l + 1), 2.0 * l};
          for (int c = 0; c < 2; ++c) {
            // An s state has no lower channel; l = -1 would make sternheimer divide by 2(l + 1) =
            // 0 in its starting values.
            if (lp[c] < 0) continue;
            sternheimer(u, lp[c], l, mesh, grid.dx, grid.r.view(), grid.sqr.view(), grid.r2.view(),
                        vs.column(k), zed_in, ys.column(k), dvscf, dy.view());
            inc_drho_of_r(mesh, l, grid.r.view(), grid.r2.view(), ys.column(k), dy.view(), wt[c],
                          drho);
          }
        }
      });
}

}  // namespace sorvane
