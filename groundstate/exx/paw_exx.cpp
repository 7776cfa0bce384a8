/*
 * Builds, for each species, a four-index table of Coulomb integrals between pairs of projector
 * functions, and contracts it with orbital projections. paw_init_keeq fills the shared table ke
 * once from two paw_keeq calls, all-electron minus pseudo; each call builds pair densities with
 * paw_rho_lm_ij, solves for their potential and integrates. The table must exist before
 * paw_xx_energy or paw_newdxx is called, and both stop otherwise. Those two return or add their
 * result on the first process of the band group alone, so a later sum over the group counts it
 * once.
 */
#include "groundstate/exx/paw_exx.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "groundstate/paw/paw_onecenter.hpp"
#include "numeric/radial_integration.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::paw_exx {

namespace {

using cplx = std::complex<double>;

int ntyp() { return static_cast<int>(uspp_param::upf.size()); }

}  // namespace

// Extents are at least 1, so a species without projectors still owns an allocated array, which
// deallocate_keeq insists on.
void allocate_keeq(int n, fview<const int, 1> nh, farray<paw_keeq_type, 1>& keeq) {
  keeq.allocate(std::max(n, 1));
  for (int nt = 1; nt <= n; ++nt) {
    const int m = std::max(nh(nt), 1);
    keeq(nt).k.allocate(m, m, m, m);
    keeq(nt).k.fill(0.0);
  }
}

void deallocate_keeq(int n, farray<paw_keeq_type, 1>& keeq) {
  for (int nt = 1; nt <= n; ++nt) {
    if (!keeq(nt).k.allocated()) errore("deallocate_keeq", "kernel not allocated", nt);
    keeq(nt).k.deallocate();
  }
}

// Species without PAW get a zero table, since paw_keeq returns zeros for them. Later calls do
// nothing until paw_destroy_keeq resets the flag.
void paw_init_keeq() {
  if (keeq_built) return;
  keeq_built = true;
  const int n = ntyp();
  allocate_keeq(n, uspp_param::nh.view(), ke);
  for (int nt = 1; nt <= n; ++nt) {
    const int nh = std::max(uspp_param::nh(nt), 1);
    farray<double, 4> ae(nh, nh, nh, nh), ps(nh, nh, nh, nh);
    paw_keeq("AE", nt, ae.view());
    paw_keeq("PS", nt, ps.view());
    auto& k = ke(nt).k;
    auto d = [&](int i, int j, int a, int b) { return ae(i, j, a, b) - ps(i, j, a, b); };
    // Averages the four index orders that are equal for exact integrals, since numerical
    // integration leaves them slightly different. With d(1,1,2,2) = 1.00 and d(2,2,1,1) = 1.02
    // both entries become 1.01. paw_xx_energy relies on the exchange of the two pairs to get a
    // real energy.
    for (int l = 1; l <= uspp_param::nh(nt); ++l)
      for (int kk = 1; kk <= uspp_param::nh(nt); ++kk)
        for (int j = 1; j <= uspp_param::nh(nt); ++j)
          for (int i = 1; i <= uspp_param::nh(nt); ++i)
            k(i, j, kk, l) =
                0.25 * (d(i, j, kk, l) + d(kk, l, i, j) + d(j, i, l, kk) + d(l, kk, j, i));
  }
}

void paw_destroy_keeq() {
  if (!keeq_built) return;
  keeq_built = false;
  deallocate_keeq(static_cast<int>(ke.size()), ke);
  ke.deallocate();
}

// The product of two spherical harmonics is expanded in single ones: lm_list names the components
// that occur and ap their coefficients, and each adds the radial product of the two partial waves.
// rho_lm is cleared first, so nothing carries over from an earlier pair.
void paw_rho_lm_ij(const paw_variables::paw_info& i, int ih, int jh, fview<const double, 3> pfunc,
                   fview<double, 2> rho_lm, fview<const double, 3> aug) {
  const int nt = i.species, m = i.mesh, L2 = i.l_plus1 * i.l_plus1;
  for (int lm = 1; lm <= L2; ++lm)
    for (int r = 1; r <= m; ++r) rho_lm(r, lm) = 0.0;
  const int lm_i = uspp::nhtolm(ih, nt), lm_j = uspp::nhtolm(jh, nt);
  const int mb = uspp::indv(ih, nt), nb = uspp::indv(jh, nt);
  const bool with_aug = aug.data() != nullptr;
  const int n = std::max(mb, nb), np = std::min(mb, nb);
  // Position of the unordered pair in a packed triangle: radial functions 2 and 3, in either
  // order, give n = 3, np = 2 and p = 5.
  const int p = n * (n - 1) / 2 + np;
  for (int c = 1; c <= uspp::lm_count(lm_j, lm_i); ++c) {
    const int lm = uspp::lm_list(lm_j, lm_i, c);
    if (lm > L2) continue;  // beyond the dataset's augmentation expansion
    const double coef = uspp::ap(lm, lm_i, lm_j);
    for (int r = 1; r <= m; ++r) rho_lm(r, lm) += coef * pfunc(r, mb, nb);
    if (with_aug) {
      // Recovers l from the combined index: lm = 1 gives 0, 2 to 4 give 1, 5 to 9 give 2. The
      // small offset stops a root that rounds just below an integer from being cut to the l
      // beneath.
      const int l = static_cast<int>(std::sqrt(static_cast<double>(lm - 1)) + 1e-9);
      for (int r = 1; r <= m; ++r) rho_lm(r, lm) += coef * aug(r, p, l);
    }
  }
}

void paw_keeq(std::string_view what, int np, fview<double, 4> kernel) {
  if (what != "AE" && what != "PS") errore("PAW_keeq", "can only do all-electron or pseudo", 1);
  kernel.fill(0.0);
  const auto& u = uspp_param::upf(np);
  if (!u.is_paw) return;
  start_clock("PAW_keeq");
  paw_variables::paw_info i{-1, np, u.mesh_size, u.number_of_proj, u.l_max_rho + 1, 0};
  const int m = i.mesh, L2 = i.l_plus1 * i.l_plus1, nh = uspp_param::nh(np);
  const int nspin = std::max(spin_layout::nspin, spin_layout::nspin_channels);
  const bool ae = what == "AE";
  const fview<const double, 3> pfunc = ae ? u.paw.ae_products.view() : u.paw.ps_products.view();
  const fview<const double, 3> aug = ae ? fview<const double, 3>() : u.qfunc_by_l.view();
  const auto& rab = read_pseudo_mod::rgrid(np).rab;
  const int kk = u.kkbeta;
  farray<double, 3> rho(m, std::max(L2, 1), nspin);
  farray<double, 2> v(m, std::max(L2, 1)), rho2(m, std::max(L2, 1));
  std::vector<double> f(static_cast<std::size_t>(m));
  // The potential is solved once per (i1, i2) and reused for all (i3, i4), which keeps the costly
  // solve out of the two inner loops.
  for (int i1 = 1; i1 <= nh; ++i1)
    for (int i2 = 1; i2 <= nh; ++i2) {
      rho.fill(0.0);
      paw_rho_lm_ij(i, i1, i2, pfunc, rho.column(1), aug);
      paw_onecenter::paw_h_potential(i, rho.view(), v.view());
      for (int i3 = 1; i3 <= nh; ++i3)
        for (int i4 = 1; i4 <= nh; ++i4) {
          paw_rho_lm_ij(i, i3, i4, pfunc, rho2.view(), aug);
          double sum = 0.0;
          for (int lm = 1; lm <= L2; ++lm) {
            // The radial integral ends at kkbeta for both kinds, so the all-electron and pseudo
            // values that are later subtracted cover the same sphere.
            for (int r = 1; r <= kk; ++r) f[r - 1] = v(r, lm) * rho2(r, lm);
            double s = 0.0;
            simpson(kk, fview<const double, 1>(f.data(), kk), rab.view(), s);
            sum += s;
          }
          // Stored doubled; the contractions below multiply by 0.5. A sum of 0.3 is stored as 0.6
          // and enters the energy as 0.3.
          kernel(i1, i2, i3, i4) = 2.0 * sum;
        }
    }
  stop_clock("PAW_keeq");
}

double paw_xx_energy(fview<const cplx, 1> becphi, fview<const cplx, 1> becpsi) {
  if (!keeq_built) errore("PAW_xx_energy", "you have to initialize paw keeq before", 1);
  if (mp_bands::bgrp_rank != 0) return 0.0;
  start_clock("PAW_xx_nrg");
  double energy = 0.0;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!uspp_param::upf(nt).is_paw) continue;
    const int ikb0 = uspp::indv_ijkb0(na), nh = uspp_param::nh(nt);
    const auto& k = ke(nt).k;
    cplx e = 0.0;
    for (int l = 1; l <= nh; ++l)
      for (int kk = 1; kk <= nh; ++kk)
        for (int j = 1; j <= nh; ++j)
          for (int i = 1; i <= nh; ++i)
            e += 0.5 * k(i, j, kk, l) * std::conj(becpsi(ikb0 + i)) * becphi(ikb0 + j) *
                 becpsi(ikb0 + kk) * std::conj(becphi(ikb0 + l));
    // Swapping (i, j) with (kk, l) turns a term into its conjugate while the symmetrized kernel
    // stays the same, so the imaginary part is just round-off.
    energy += e.real();
  }
  stop_clock("PAW_xx_nrg");
  return energy;
}

// Summed over jh and contracted with conj(becpsi) over ih, this gives back the atom's
// paw_xx_energy term. It does not check that ke is built; paw_newdxx does so before calling.
cplx paw_deexx(int na, int ih, int jh, int ikb0, fview<const cplx, 1> becphi,
               fview<const cplx, 1> becpsi) {
  const int nt = ions_base::ityp(na);
  if (!uspp_param::upf(nt).is_paw) return 0.0;
  const int nh = uspp_param::nh(nt);
  const auto& k = ke(nt).k;
  cplx d = 0.0;
  for (int kk = 1; kk <= nh; ++kk)
    for (int l = 1; l <= nh; ++l)
      d += 0.5 * k(ih, jh, l, kk) * becphi(ikb0 + jh) * std::conj(becphi(ikb0 + kk)) *
           becpsi(ikb0 + l);
  return d;
}

void paw_newdxx(double weight, fview<const cplx, 1> becphi, fview<const cplx, 1> becpsi,
                fview<cplx, 1> deexx) {
  if (!keeq_built) errore("PAW_deexx", "you have to initialize paw keeq before", 1);
  if (!paw_variables::paw_enabled || mp_bands::bgrp_rank != 0) return;
  start_clock("PAW_newdxx");
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    if (!uspp_param::upf(nt).is_paw) continue;
    const int ikb0 = uspp::indv_ijkb0(na), nh = uspp_param::nh(nt);
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = 1; jh <= nh; ++jh)
        deexx(ikb0 + ih) -= weight * paw_deexx(na, ih, jh, ikb0, becphi, becpsi);
  }
  stop_clock("PAW_newdxx");
}

}  // namespace sorvane::paw_exx
