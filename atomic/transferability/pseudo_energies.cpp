// Energies of the pseudo-atom, the screened nonlocal coefficients of its potential, and the
// packing of potential and coefficients into one mixing vector.
#include <cmath>
#include <string>

#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "runtime/error_handler.hpp"
#include "xc/funct.hpp"

namespace sorvane {

using namespace atomic_state;

namespace {

constexpr double fpi = 12.566370614359172;

// Integral of a(n) b(n) over the first top points, starting as r^nst.
double product_integral(fview<const double, 1> a, fview<const double, 1> b, int top, int nst) {
  farray<double, 1> w(ndmx);
  for (int n = 1; n <= top; ++n) w(n) = a(n) * b(n);
  return int_0_inf_dr(w.view(), grid, top, nst);
}

}  // namespace

// Returns the exchange-correlation energy of the core charge on its own, or zero without a
// nonlinear core correction.
double core_xc_energy() {
  if (!nlcc) return 0.0;
  const int mesh = grid.mesh;
  farray<double, 1> e(ndmx);
  for (int i = 1; i <= mesh; ++i) {
    const double none[2] = {0.0, 0.0};
    double exc_c = 0.0, v[2] = {0.0, 0.0};
    // Stored charges include the factor 4 pi r^2, which is divided out to get the density that the
    // functional expects. The local product below uses the stored charge directly, while the
    // gradient term is an energy per volume and needs the factor put back.
    vxc_t(lsd, none, rho_core(i) / fpi / grid.r2(i), exc_c, v);
    e(i) = rho_core(i) * exc_c;
  }
  if (funct::dft_is_gradient()) {
    farray<double, 2> zero(ndmx, 2), vgc(ndmx, 2), tau0(ndmx, 2);
    farray<double, 1> egc_c(ndmx), vtau0(ndmx);
    vxcgc(ndmx, mesh, nspin, grid.r.view(), grid.r2.view(), zero.view(), rho_core.view(),
          vgc.view(), egc_c.view(), tau0.view(), vtau0.view(), 1);
    for (int i = 1; i <= mesh; ++i) e(i) += fpi * grid.r2(i) * egc_c(i);
  }
  return int_0_inf_dr(e.view(), grid, mesh, 2);
}

// Gets the kinetic energy without differentiating orbitals. The eigenvalue sum equals kinetic plus
// nonlocal energy plus the charge integrated against the local, Hartree, external and
// exchange-correlation potentials; removing these integrals and then epseu leaves ekin. The core
// energy ecc is stored but is not part of etots.
void elsdps() {
  const int mesh = grid.mesh;
  ecc = core_xc_energy();
  // 1, 2. The local, Hartree, exchange-correlation and external terms; K is the kinetic plus
  // nonlocal energy less the eigenvalue sum.
  farray<double, 1> f1(ndmx), f2(ndmx), f3(ndmx), f4(ndmx), f5(ndmx);
  for (int i = 1; i <= mesh; ++i) {
    const double rh = rho_ps(i, 1) + (lsd == 1 ? rho_ps(i, 2) : 0.0);
    f1(i) = rh * vloc_ps(i);
    f2(i) = rh * vh(i);
    f3(i) = exc(i) * (rh + rho_core(i)) + excgga(i);
    f4(i) = rh * vxt(i);
    double k = -vxc(i, 1) * rho_ps(i, 1);
    if (nspin == 2) k -= vxc(i, 2) * rho_ps(i, 2);
    f5(i) = k - rh * (vloc_ps(i) + vh(i) + vxt(i));
  }
  encl = int_0_inf_dr(f1.view(), grid, mesh, 1);
  // The half corrects for counting each pair of charge elements twice.
  ehrt = 0.5 * int_0_inf_dr(f2.view(), grid, mesh, 2);
  ecxc = int_0_inf_dr(f3.view(), grid, mesh, 2);
  evxt = int_0_inf_dr(f4.view(), grid, mesh, 2);
  const double kin = int_0_inf_dr(f5.view(), grid, mesh, 2);

  // 3. The nonlocal energy.
  epseu = 0.0;
  bool occupied = false;
  double eig_sum = 0.0;
  for (int n = 1; n <= nwf_test; ++n) {
    if (!(oc_test(n) > 0.0)) continue;
    occupied = true;
    eig_sum += oc_test(n) * enl_test(n);
    const int l = ll_test(n), nst = 2 * (l + 1);
    auto phi = phi_test.column(n);
    if (pseudotype == 1) {
      // Picks the second semilocal term for j = l + 1/2: l = 1 with j = 1.5 gives t = 2, and j =
      // 0.5 gives t = 1. For l = 0 there is a single term.
      const bool upper = rel == 2 && l > 0 && std::abs(jj_test(n) - l - 0.5) < 0.001 &&
                         !(std::abs(jj_test(n) - l + 0.5) < 0.001);
      const int t = upper ? 2 : 1;
      // The semilocal potential of channel l vanishes beyond its own range, so the whole grid
      // is the range of every test state.
      farray<double, 1> w(ndmx);
      for (int k = 1; k <= mesh; ++k) w(k) = oc_test(n) * phi(k) * phi(k) * vsemilocal(k, l, t);
      epseu += int_0_inf_dr(w.view(), grid, mesh, nst);
    } else {
      farray<double, 1> b(std::max(nproj, 1));
      // Projections of the test orbital on the projectors, zero unless l and j agree. The energy
      // is their quadratic form with the bare bmat, not with the screened dcoef of newd_at.
      for (int u = 1; u <= nproj; ++u)
        b(u) = lls(u) == l && std::abs(jj_test(n) - jjs(u)) < 1e-7
                   ? product_integral(beta_ps.column(u), phi, ikk(u), nst)
                   : 0.0;
      double s = 0.0;
      for (int u = 1; u <= nproj; ++u)
        for (int v = 1; v <= nproj; ++v) s += b(u) * bmat(u, v) * b(v);
      epseu += oc_test(n) * s;
    }
  }
  // 4, 5.
  ekin = kin - epseu;
  if (occupied) ekin += eig_sum;
  etots = ekin + encl + epseu + ehrt + ecxc + evxt;
}

// Needs the paw_energy table from the PAW Hamiltonian call just before it in run_pseudo. Each term
// adds the first two columns and subtracts the third, so 10, 4 and 3 give 11. It leaves etots
// alone.
void elsdps_paw() {
  ecc = core_xc_energy();
  const auto& e = paw_energy;
  epseu = 0.0;
  encl = e(5, 1) + e(5, 2) - e(5, 3);
  ehrt = e(2, 1) + e(2, 2) - e(2, 3);
  ecxc = e(3, 1) + e(3, 2) - e(3, 3);
  ekin = -encl - (e(4, 1) + e(4, 2) - e(4, 3));
  for (int n = 1; n <= nwf_test; ++n)
    if (oc_test(n) > 0.0) ekin += oc_test(n) * enl_test(n);
}

// Must be called again whenever vtot_ps changes if pseudotype is 3, because the coefficients then
// include integrals of the augmentation functions over that potential. Type 2 copies bmat to each
// spin, and type 1 has nothing to set.
void newd_at() {
  if (pseudotype == 2) {
    for (int s = 1; s <= nspin; ++s)
      for (int j = 1; j <= nwfs_max; ++j)
        for (int i = 1; i <= nwfs_max; ++i) dcoef(i, j, s) = bmat(i, j);
  } else if (pseudotype == 3) {
    const bool psq = which_augfun == "PSQ";
    farray<double, 1> q(ndmx);
    for (int i = 1; i <= nproj; ++i)
      for (int j = 1; j <= i; ++j) {
        // The loop covers j <= i and mirrors the result, so dcoef stays symmetric; pairs of
        // different l or j are passed over and their entries are not touched.
        if (lls(i) != lls(j) || std::abs(jjs(i) - jjs(j)) >= 1e-7) continue;
        for (int n = 1; n <= ikk(i); ++n) q(n) = psq ? qfunc_ps(n, i, j, 0) : qfunc(n, i, j);
        for (int s = 1; s <= nspin; ++s) {
          const double d =
              bmat(i, j) + product_integral(q.view(), vtot_ps.column(s), ikk(i), 2 * (lls(i) + 1));
          dcoef(i, j, s) = dcoef(j, i, s) = d;
        }
      }
  }
}

// The layout must match nvd in run_pseudo: for each spin the mesh values, then the coefficients
// with j running fastest. With 1000 points and 2 projectors a spin takes 1004 entries, so the
// second starts at 1005. PACK fills vd, UNDO reads it back, and points beyond mesh are left as
// they were.
void vdpack(int mesh, int ndm, int nbeta, int nbx, int nspin_in, fview<double, 2> v,
            fview<double, 3> d, fview<double, 1> vd, std::string_view flag) {
  (void)ndm, (void)nbx;
  const bool pack = flag == "PACK";
  if (!pack && flag != "UNDO") errore("vdpack", " wrong flag ", 1);
  long k = 0;
  for (int s = 1; s <= nspin_in; ++s) {
    for (int n = 1; n <= mesh; ++n) {
      ++k;
      if (pack)
        vd(k) = v(n, s);
      else
        v(n, s) = vd(k);
    }
    for (int i = 1; i <= nbeta; ++i)
      for (int j = 1; j <= nbeta; ++j) {
        ++k;
        if (pack)
          vd(k) = d(i, j, s);
        else
          d(i, j, s) = vd(k);
      }
  }
}

}  // namespace sorvane
