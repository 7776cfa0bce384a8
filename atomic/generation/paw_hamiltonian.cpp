// The PAW one-centre Hamiltonian of a dataset: projections of pseudo-wavefunctions, the smooth
// and one-centre charges, their Hartree and exchange-correlation potentials and energies, the
// screened and bare D coefficients and the total energy of the pseudo-atom.
#include <cmath>
#include <numbers>
#include <string>

#include "atomic/generation/atomic_paw.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "runtime/error_handler.hpp"
#include "xc/funct.hpp"

namespace sorvane::atomic_paw {

namespace {

using atomic_state::ndmx;
using atomic_state::nwfs_max;
constexpr double fpi = 4.0 * std::numbers::pi;

// Integral of a(k) b(k) c(k) over the first top points of the dataset's grid, as r^nst.
double integral3(const paw_type::paw_t& paw, int top, int nst, auto&& f) {
  farray<double, 1> w(ndmx);
  // Only points 1 through top are filled, so f must be defined there and top must not exceed ndmx.
  for (int k = 1; k <= top; ++k) w(k) = f(k);
  return int_0_inf_dr(w.view(), paw.grid, top, nst);
}

// The pair factor of a symmetric sum over j <= i.
double pair_factor(int i, int j) { return i == j ? 1.0 : 2.0; }

}  // namespace

// Works in two stages: the projection of each pseudo-wavefunction on each projector is stored in
// proj, then products of these are summed with the occupations into one matrix per spin.
void compute_projsum(fview<double, 3> projsum, const paw_type::paw_t& paw, int nwf,
                     fview<const int, 1> l, fview<const double, 1> jj, fview<const int, 1> spin,
                     fview<const double, 2> pswfc, fview<const double, 1> oc) {
  const int nb = paw.nwfc;
  // The full arrays are cleared, not just the nb block, so a spin channel without electrons reads
  // as zero and is skipped by the charge loops.
  for (int s = 1; s <= 2; ++s)
    for (int j = 1; j <= nwfs_max; ++j)
      for (int i = 1; i <= nwfs_max; ++i) projsum(i, j, s) = 0.0;
  farray<double, 2> proj(nwfs_max, std::max(nwf, 1));
  for (int n = 1; n <= nwf; ++n)
    for (int i = 1; i <= nb; ++i) {
      proj(i, n) = 0.0;
      // Functions of different l or j are orthogonal through their angular parts, so their
      // projection stays zero.
      if (l(n) != paw.l(i) || jj(n) != paw.jj(i)) continue;
      // Both factors start as r^(l+1) near the origin, hence the power 2(l+1): 2 for s, 4 for p.
      proj(i, n) = integral3(paw, paw.ikk(i), 2 * (l(n) + 1),
                             [&](int k) { return paw.proj(k, i) * pswfc(k, n); });
    }
  for (int i = 1; i <= nb; ++i)
    for (int j = 1; j <= i; ++j) {
      // States with zero or negative occupation add nothing. With oc = 2 and projections 0.5 and
      // 0.1, the state adds 0.1 to projsum(i, j).
      for (int n = 1; n <= nwf; ++n)
        if (oc(n) > 0.0) projsum(i, j, spin(n)) += oc(n) * proj(i, n) * proj(j, n);
      for (int s = 1; s <= 2; ++s) projsum(j, i, s) = projsum(i, j, s);
    }
}

// Expands the charge inside the sphere in partial waves, weighted by projsum. The result is the
// radial charge, 4 pi r^2 times the density, one column per spin.
void compute_onecenter_charge(fview<double, 2> charge, const paw_type::paw_t& paw,
                              fview<const double, 3> projsum, int nspin, std::string_view which) {
  const bool ae = which == "AE";
  if (!ae && which != "PS") errore("compute_onecenter_charge", "specify AE or PS wavefunctions", 1);
  const int mesh = paw.grid.mesh, nb = paw.nwfc;
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= ndmx; ++k) charge(k, s) = 0.0;
  for (int s = 1; s <= nspin; ++s)
    for (int i = 1; i <= nb; ++i)
      for (int j = 1; j <= i; ++j) {
        // Only j <= i is visited, so an off-diagonal element stands for two: projsum(2, 1) = 0.1
        // gives the weight 0.2. This relies on projsum being symmetric.
        const double w = pair_factor(i, j) * projsum(i, j, s);
        if (w == 0.0) continue;
        if (ae) {
          for (int k = 1; k <= mesh; ++k) charge(k, s) += w * paw.aewfc(k, i) * paw.aewfc(k, j);
          // For rel == 2 the second component of the all-electron waves carries charge too; it is
          // added up to irmax, unlike the first, which runs over the mesh.
          if (paw.rel == 2)
            for (int k = 1; k <= paw.irmax; ++k)
              charge(k, s) += w * paw.aewfc_rel(k, i) * paw.aewfc_rel(k, j);
        } else {
          for (int k = 1; k <= mesh; ++k) charge(k, s) += w * paw.pswfc(k, i) * paw.pswfc(k, j);
        }
      }
}

void compute_charges(fview<double, 3> projsum, fview<double, 2> chargeps, fview<double, 2> charge1,
                     fview<double, 2> charge1ps, const paw_type::paw_t& paw, int nwf,
                     fview<const int, 1> l, fview<const double, 1> jj, int nspin,
                     fview<const int, 1> spin, fview<const double, 1> oc,
                     fview<const double, 2> pswfc, int iflag) {
  const int mesh = paw.grid.mesh, nb = paw.nwfc;
  // 1.
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= ndmx; ++k) chargeps(k, s) = 0.0;
  for (int n = 1; n <= nwf; ++n)
    if (oc(n) > 0.0)
      for (int k = 1; k <= mesh; ++k) chargeps(k, spin(n)) += oc(n) * pswfc(k, n) * pswfc(k, n);
  // 2.
  compute_projsum(projsum, paw, nwf, l, jj, spin, pswfc, oc);
  compute_onecenter_charge(charge1ps, paw, projsum, nspin, "PS");
  compute_onecenter_charge(charge1, paw, projsum, nspin, "AE");
  // 3. The L = 0 augmentation.
  for (int s = 1; s <= nspin; ++s)
    for (int i = 1; i <= nb; ++i)
      for (int j = 1; j <= i; ++j) {
        const double w = pair_factor(i, j) * projsum(i, j, s);
        if (w == 0.0) continue;
        for (int k = 1; k <= mesh; ++k) {
          // The same augmentation goes into the smooth charge and the pseudo one-centre charge, so
          // their difference is unchanged by it.
          const double q = w * paw.augfun(k, i, j, 0);
          chargeps(k, s) += q;
          charge1ps(k, s) += q;
        }
      }
  // 4.
  for (int k = paw.irmax + 1; k <= mesh; ++k) {
    // Beyond irmax the one-centre charges are cut to zero, at every point for iflag 1 and
    // otherwise only where the smooth charge has fallen below 1e-11.
    const double smooth = chargeps(k, 1) + (nspin == 2 ? chargeps(k, 2) : 0.0);
    if (iflag == 1 || smooth < 1e-11)
      for (int s = 1; s <= nspin; ++s) charge1(k, s) = charge1ps(k, s) = 0.0;
  }
}

// Returns the Hartree plus exchange-correlation energy minus the integral of the potential with
// the charge, the correction to be added to a sum of eigenvalues. veff covers the whole mesh,
// while the energies stop at i_last.
void compute_onecenter_energy(double& energy, fview<double, 2> veff, const paw_type::paw_t& paw,
                              fview<const double, 2> charge, bool with_core,
                              fview<const double, 1> ccharge, int nspin, int i_last,
                              fview<const double, 1> vloc, fview<double, 1> energies) {
  const int mesh = paw.grid.mesh;
  const auto& g = paw.grid;
  // 1, 2.
  farray<double, 1> ntot(ndmx), vh(ndmx);
  for (int k = 1; k <= mesh; ++k) ntot(k) = charge(k, 1) + (nspin == 2 ? charge(k, 2) : 0.0);
  radial_grids::hartree(0, 2, mesh, g, ntot.view(), vh.view());
  // The factor 2 is e^2 in Rydberg units.
  for (int k = 1; k <= mesh; ++k) vh(k) *= 2.0;
  // The core charge does not enter here; it acts only through exchange and correlation below.
  const double eh = integral3(paw, i_last, 2, [&](int k) { return vh(k) * ntot(k); });
  // 3.
  const int lsd = nspin == 2 ? 1 : 0;
  farray<double, 1> core(ndmx), integrand(ndmx);
  farray<double, 2> vxc(ndmx, 2);
  for (int k = 1; k <= mesh; ++k) {
    core(k) = with_core ? ccharge(k) : 0.0;
    double n[2] = {0.0, 0.0}, v[2] = {0.0, 0.0}, exc = 0.0;
    // Dividing by 4 pi r^2 turns the radial charge into the true density that the functional
    // expects.
    for (int s = 1; s <= nspin; ++s) n[s - 1] = charge(k, s) / fpi / g.r2(k);
    vxc_t(lsd, n, core(k) / fpi / g.r2(k), exc, v);
    for (int s = 1; s <= nspin; ++s) vxc(k, s) = v[s - 1];
    // exc is an energy per electron, so it multiplies the radial charge, core included.
    integrand(k) = exc * (ntot(k) + core(k));
  }
  // 4.
  if (funct::dft_is_gradient()) {
    farray<double, 2> vgc(ndmx, 2), tau0(ndmx, 2), rho_in(ndmx, 2);
    farray<double, 1> egc(ndmx), vtau0(ndmx);
    for (int s = 1; s <= nspin; ++s)
      for (int k = 1; k <= mesh; ++k) rho_in(k, s) = charge(k, s);
    vxcgc(ndmx, mesh, nspin, g.r.view(), g.r2.view(), rho_in.view(), core.view(), vgc.view(),
          egc.view(), tau0.view(), vtau0.view(), 1);
    for (int s = 1; s <= nspin; ++s)
      for (int k = 1; k <= mesh; ++k) vxc(k, s) += vgc(k, s);
    // egc is an energy per volume, so it needs the shell factor 4 pi r^2 before joining the same
    // radial integrand.
    for (int k = 1; k <= mesh; ++k) integrand(k) += egc(k) * fpi * g.r2(k);
  }
  // 5, 6, 7.
  const double exc = int_0_inf_dr(integrand.view(), g, i_last, 2);
  double vn = 0.0, vlocn = 0.0;
  for (int s = 1; s <= nspin; ++s) {
    for (int k = 1; k <= mesh; ++k) veff(k, s) = vxc(k, s) + vh(k);
    vn += integral3(paw, i_last, 2, [&](int k) { return veff(k, s) * charge(k, s); });
    // The local potential energy is only reported in energies(5); it enters neither veff nor
    // energy.
    if (!vloc.empty())
      vlocn += integral3(paw, i_last, 2, [&](int k) { return vloc(k) * charge(k, s); });
  }
  // 8.
  energy = 0.5 * eh + exc - vn;
  if (!energies.empty()) {
    energies(1) = energy;
    energies(2) = 0.5 * eh;
    energies(3) = exc;
    energies(4) = vn;
    energies(5) = vlocn;
  }
}

// Computes the bare D: the all-electron matrix element of aeloc minus the pseudo one of psloc,
// plus the kinetic difference kdiff. No valence charge enters, so it depends on the dataset alone.
void compute_nonlocal_coeff_ion(fview<double, 2> ddd, const paw_type::paw_t& paw) {
  const int nb = paw.nwfc;
  for (int j = 1; j <= nwfs_max; ++j)
    for (int i = 1; i <= nwfs_max; ++i) ddd(i, j) = 0.0;
  for (int i = 1; i <= nb; ++i)
    for (int j = 1; j <= i; ++j) {
      // A spherical potential does not couple different l or j, so these elements keep the zero
      // set above.
      if (paw.l(i) != paw.l(j) || std::abs(paw.jj(i) - paw.jj(j)) >= 1e-8) continue;
      const int nst = 2 * (paw.l(i) + 1);
      double a = integral3(paw, paw.irmax, nst,
                           [&](int k) { return paw.aewfc(k, i) * paw.aewfc(k, j) * paw.aeloc(k); });
      if (paw.rel == 2)
        a += integral3(paw, paw.irmax, nst, [&](int k) {
          return paw.aewfc_rel(k, i) * paw.aewfc_rel(k, j) * paw.aeloc(k);
        });
      // The pseudo product is completed with its augmentation, so that the pseudo side carries the
      // same compensated charge as charge1ps.
      const double p = integral3(paw, paw.irmax, nst, [&](int k) {
        return (paw.pswfc(k, i) * paw.pswfc(k, j) + paw.augfun(k, i, j, 0)) * paw.psloc(k);
      });
      ddd(i, j) = ddd(j, i) = a - p + paw.kdiff(i, j);
    }
}

// One step from wavefunctions to potentials: charges first, then the three energy terms and their
// potentials, then D and the total energy. The eigenvalues in eig should belong to the pswfc
// passed in, since band is combined with terms built from those functions.
void new_paw_hamiltonian(fview<double, 2> veffps, fview<double, 3> ddd, double& etot,
                         paw_type::paw_t& paw, int nwfc, fview<const int, 1> l,
                         fview<const double, 1> j, int nspin, fview<const int, 1> spin,
                         fview<const double, 1> oc, fview<double, 2> pswfc,
                         fview<const double, 1> eig, fview<double, 2> paw_energy,
                         fview<double, 2> dddion) {
  const int mesh = paw.grid.mesh, nb = paw.nwfc;
  // 1, 2.
  farray<double, 3> projsum(nwfs_max, nwfs_max, 2);
  farray<double, 2> charge(ndmx, 2), charge1(ndmx, 2), charge1ps(ndmx, 2);
  compute_charges(projsum.view(), charge.view(), charge1.view(), charge1ps.view(), paw, nwfc, l, j,
                  nspin, spin, oc, pswfc, 1);
  // Augmentation can make the charge slightly negative; rounding down to -1e-12 is tolerated and
  // anything lower stops the run.
  for (int s = 1; s <= nspin; ++s)
    for (int k = 2; k <= mesh; ++k)
      if (charge(k, s) < -1e-12) errore("new_paw_hamiltonian", "negative rho", 1);
  // 3.
  farray<double, 2> v1(ndmx, 2), v1ps(ndmx, 2);
  farray<double, 2> e(5, 3);
  double es = 0.0, e1 = 0.0, e1ps = 0.0;
  // The smooth term is integrated over the whole mesh, the two one-centre terms only up to irmax.
  // The all-electron term always has its core, the pseudo terms only with nlcc.
  compute_onecenter_energy(es, veffps, paw, charge.view(), paw.nlcc, paw.psccharge.view(), nspin,
                           mesh, paw.psloc.view(), e.column(1));
  compute_onecenter_energy(e1, v1.view(), paw, charge1.view(), true, paw.aeccharge.view(), nspin,
                           paw.irmax, paw.aeloc.view(), e.column(2));
  compute_onecenter_energy(e1ps, v1ps.view(), paw, charge1ps.view(), paw.nlcc, paw.psccharge.view(),
                           nspin, paw.irmax, paw.psloc.view(), e.column(3));
  // 4.
  for (int s = 1; s <= nspin; ++s)
    for (int k = 1; k <= mesh; ++k) {
      // The local potentials are added only after the energies are taken. The eigenvalues already
      // contain the local energy once, so it must not be part of the term subtracted as vn.
      veffps(k, s) += paw.psloc(k);
      v1(k, s) += paw.aeloc(k);
      v1ps(k, s) += paw.psloc(k);
    }
  // 5.
  for (int s = 1; s <= nspin; ++s) {
    for (int b = 1; b <= nwfs_max; ++b)
      for (int a = 1; a <= nwfs_max; ++a) ddd(a, b, s) = 0.0;
    for (int a = 1; a <= nb; ++a)
      for (int b = 1; b <= a; ++b) {
        if (paw.l(a) != paw.l(b) || std::abs(paw.jj(a) - paw.jj(b)) >= 1e-8) continue;
        const int nst = 2 * (paw.l(a) + 1), top = paw.irmax;
        // Screened D: the augmentation feels the full smooth potential, and the one-centre part is
        // the all-electron element minus the augmented pseudo element, plus kdiff.
        double d =
            integral3(paw, top, nst, [&](int k) { return paw.augfun(k, a, b, 0) * veffps(k, s); });
        d += integral3(paw, top, nst,
                       [&](int k) { return paw.aewfc(k, a) * paw.aewfc(k, b) * v1(k, s); });
        if (paw.rel == 2)
          d += integral3(paw, top, nst, [&](int k) {
            return paw.aewfc_rel(k, a) * paw.aewfc_rel(k, b) * v1(k, s);
          });
        d -= integral3(paw, top, nst, [&](int k) {
          return (paw.pswfc(k, a) * paw.pswfc(k, b) + paw.augfun(k, a, b, 0)) * v1ps(k, s);
        });
        d += paw.kdiff(a, b);
        ddd(a, b, s) = ddd(b, a, s) = d;
      }
  }
  // 6.
  if (!dddion.empty()) compute_nonlocal_coeff_ion(dddion, paw);
  // 7.
  double band = 0.0;
  for (int n = 1; n <= nwfc; ++n)
    if (oc(n) > 0.0) band += oc(n) * eig(n);
  // The pseudo one-centre energy is subtracted because the smooth term already contains it inside
  // the sphere. With band = -3, es = -2, e1 = -5 and e1ps = -4, etot is -6.
  etot = band + es + e1 - e1ps;
  if (!paw_energy.empty())
    for (int c = 1; c <= 3; ++c)
      for (int r = 1; r <= 5; ++r) paw_energy(r, c) = e(r, c);
}

}  // namespace sorvane::atomic_paw
