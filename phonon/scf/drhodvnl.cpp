// The non-local and local parts of the response term of the dynamical matrix (see drhodv.hpp).
#include <algorithm>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/driver/band_set.hpp"
#include "phonon/bare/local_q.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/scf/drhodv.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

using cplx = std::complex<double>;

// First contracts the projections of psi with the coefficients D into ps1 and ps2, which do not
// depend on the pattern, then takes their products with the projections of dpsi for each pattern.
// It reads spin_layout::current_spin, which the caller must have set for this k point.
void drhodvnl(int ik, int ikk, int npat, int mode_offset, fview<cplx, 2> dynwrk,
              farray<becmod::bec_type, 1>& dbecq, farray<becmod::bec_type, 2>& dalpq) {
  const int nbnd = band_set::nbnd, nkb = uspp::nkb, nat = ions_base::nat, n3 = 3 * nat;
  const bool noncolin = noncollin_module::noncolin, okvan = uspp::okvan;
  const int npol = noncolin ? 2 : 1;
  const int nhm = std::max(uspp_param::nh_max, 1);
  const int spin = spin_layout::current_spin;
  int first = 1, last = nbnd;
  // Restricts the band loops to this process's share, first to last. ps1 and ps2 stay zero for the
  // other bands, which are not read here.
  divide(mp_bands::bgrp_comm, nbnd, first, last);
  // A separate matrix for this k point. Summing dynwrk itself over the band group would count the
  // k points already added to it once more per process.
  farray<cplx, 2> dynloc(n3, n3);
  if (nkb > 0) {
    // ps1 (nkb, npol, nbnd) = D <beta|psi>, ps2 (nkb, npol, nbnd, 3) = D <beta|i(k+G) psi> (+
    // int1).
    farray<cplx, 3> ps1(nkb, npol, nbnd);
    farray<cplx, 4> ps2(nkb, npol, nbnd, 3);
    farray<double, 3> deff;
    farray<cplx, 4> deff_nc;
    if (noncolin)
      deff_nc = farray<cplx, 4>(nhm, nhm, nat, spin_layout::nspin);
    else
      deff = farray<double, 3>(nhm, nhm, nat);
    const auto& b1 = phus::becp1(ik);
    // The effective coefficients take the band energy as an argument, so they are recomputed for
    // each band.
    for (int n = first; n <= last; ++n) {
      if (noncolin)
        dfunct::compute_deff_nc(deff_nc.view(), band_set::et(n, ikk), noncollin_module::lspinorb);
      else
        dfunct::compute_deff(deff.view(), band_set::et(n, ikk));
      // Offset of the current atom's projectors, which are ordered by species and then by atom. If
      // atoms 1 and 3 are of species 1 with 4 projectors and atom 2 is of species 2, the offsets
      // are 0 for atom 1, 4 for atom 3 and 8 for atom 2. Skipped atoms must not advance it.
      int ijkb0 = 0;
      for (int nt = 1; nt <= ions_base::nsp; ++nt) {
        const int nh = uspp_param::nh(nt);
        for (int na = 1; na <= nat; ++na) {
          if (ions_base::ityp(na) != nt) continue;
          for (int ih = 1; ih <= nh; ++ih) {
            const int ikb = ijkb0 + ih;
            for (int jh = 1; jh <= nh; ++jh) {
              const int jkb = ijkb0 + jh;
              if (!noncolin) {
                const double d = deff(ih, jh, na);
                ps1(ikb, 1, n) += d * b1.k(jkb, n);
                for (int a = 1; a <= 3; ++a) {
                  ps2(ikb, 1, n, a) += d * phus::alphap(a, ik).k(jkb, n);
                  // The int1 term goes into ps2 because it multiplies the undifferentiated
                  // projection of dpsi, as the alphap term does.
                  if (okvan) ps2(ikb, 1, n, a) += phus::int1(ih, jh, a, na, spin) * b1.k(jkb, n);
                }
              } else {
                for (int is = 1; is <= 2; ++is)
                  for (int js = 1; js <= 2; ++js) {
                    // Spin pairs (1,1), (1,2), (2,1), (2,2) map to 1, 2, 3, 4.
                    const int ijs = 2 * (is - 1) + js;
                    const cplx d = deff_nc(ih, jh, na, ijs);
                    ps1(ikb, is, n) += d * b1.nc(jkb, js, n);
                    for (int a = 1; a <= 3; ++a) {
                      ps2(ikb, is, n, a) += d * phus::alphap(a, ik).nc(jkb, js, n);
                      if (okvan)
                        ps2(ikb, is, n, a) += phus::int1_nc(ih, jh, a, na, ijs) * b1.nc(jkb, js, n);
                    }
                  }
              }
            }
          }
          ijkb0 += nh;
        }
      }
    }
    // The weight is looked up with ikk, the position in the k list, while becp1 and alphap are
    // indexed with the response index ik.
    const double w = 2.0 * kpoint_set::wk(ikk);
    int ijkb0 = 0;
    for (int nt = 1; nt <= ions_base::nsp; ++nt) {
      const int nh = uspp_param::nh(nt);
      for (int na = 1; na <= nat; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        for (int a = 1; a <= 3; ++a)
          for (int mu = 1; mu <= npat; ++mu) {
            const auto& dq = dbecq(mu);
            const auto& da = dalpq(a, mu);
            cplx s = 0.0;
            for (int n = first; n <= last; ++n)
              for (int ih = 1; ih <= nh; ++ih) {
                const int ikb = ijkb0 + ih;
                if (!noncolin) {
                  // Product rule: the derivative acts either on the projector next to dpsi (da
                  // with ps1) or on the rest, meaning the projector next to psi and the
                  // coefficients (dq with ps2).
                  s += std::conj(da.k(ikb, n)) * ps1(ikb, 1, n) +
                       std::conj(dq.k(ikb, n)) * ps2(ikb, 1, n, a);
                } else {
                  for (int is = 1; is <= 2; ++is)
                    s += std::conj(da.nc(ikb, is, n)) * ps1(ikb, is, n) +
                         std::conj(dq.nc(ikb, is, n)) * ps2(ikb, is, n, a);
                }
              }
            // Column 3 (na - 1) + a: atom 2 along z is column 6.
            dynloc(mode_offset + mu, 3 * (na - 1) + a) += w * s;
          }
        ijkb0 += nh;
      }
    }
    // Ultrasoft cross terms: the displacement of atom na changes the augmentation seen by nb.
    if (okvan) {
      int ijkb0_nb = 0;
      for (int ntb = 1; ntb <= ions_base::nsp; ++ntb) {
        const int nh = uspp_param::nh(ntb);
        for (int nb = 1; nb <= nat; ++nb) {
          if (ions_base::ityp(nb) != ntb) continue;
          // na is the displaced atom and nb the one whose projectors are used, so the column
          // follows na while the offset follows nb.
          for (int na = 1; na <= nat; ++na)
            for (int a = 1; a <= 3; ++a)
              for (int n = first; n <= last; ++n)
                for (int ih = 1; ih <= nh; ++ih) {
                  const int ikb = ijkb0_nb + ih;
                  // Sum over jh for one projector and band, formed once before the pattern loop
                  // because it does not depend on mu. The second entry is used for spinors.
                  cplx t[2] = {0.0, 0.0};
                  for (int jh = 1; jh <= nh; ++jh) {
                    const int jkb = ijkb0_nb + jh;
                    if (!noncolin) {
                      t[0] += phus::int2(ih, jh, a, na, nb) * b1.k(jkb, n);
                    } else if (noncollin_module::lspinorb) {
                      for (int is = 1; is <= 2; ++is)
                        for (int js = 1; js <= 2; ++js)
                          t[is - 1] += phus::int2_so(ih, jh, a, na, nb, 2 * (is - 1) + js) *
                                       b1.nc(jkb, js, n);
                    } else {
                      // Without spin-orbit coupling int2 has no spin indices, so each spinor
                      // component couples to itself.
                      for (int is = 1; is <= 2; ++is)
                        t[is - 1] += phus::int2(ih, jh, a, na, nb) * b1.nc(jkb, is, n);
                    }
                  }
                  for (int mu = 1; mu <= npat; ++mu) {
                    const auto& dq = dbecq(mu);
                    cplx s = 0.0;
                    if (!noncolin)
                      s = std::conj(dq.k(ikb, n)) * t[0];
                    else
                      s = std::conj(dq.nc(ikb, 1, n)) * t[0] + std::conj(dq.nc(ikb, 2, n)) * t[1];
                    dynloc(mode_offset + mu, 3 * (na - 1) + a) += w * s;
                  }
                }
          ijkb0_nb += nh;
        }
      }
    }
  }
  // Outside the nkb test, so the sum is also reached without projectors, where it adds up zeros.
  mp::mp_sum(dynloc, mp_bands::bgrp_comm);
  for (int j = 1; j <= n3; ++j)
    for (int i = 1; i <= n3; ++i) dynwrk(i, j) += dynloc(i, j);
}

// Obtains the potential change of each pattern nu once and integrates it with the npat response
// densities. The result is collected in w, so the band group sum leaves what wdyn already holds
// untouched.
void drhodvloc(int mode_offset, int npat, fview<cplx, 3> drhoscf, fview<cplx, 2> wdyn) {
  const int n3 = 3 * ions_base::nat;
  const auto& dffts = fft_base::dffts;
  const int nnrs = dffts.nnr;
  // The local potential does not act on the spin. A noncollinear run therefore uses component 1,
  // the charge, and a collinear one adds up its spin channels.
  const int nsc = noncollin_module::noncolin ? 1 : spin_layout::nspin_channels;
  // The conversion to double makes the whole product floating point; as a 32-bit int it would
  // overflow from about 1291 points per direction.
  const double fac = cell_base::omega / (double(dffts.nr1) * dffts.nr2 * dffts.nr3);
  farray<cplx, 2> w(n3, n3);
  // At least one element, so that a process without grid points still has an array to pass.
  farray<cplx, 1> dvloc(std::max(nnrs, 1));
  for (int nu = 1; nu <= n3; ++nu) {
    compute_dvloc(nu, dvloc.view());
    for (int mu = 1; mu <= npat; ++mu)
      for (int is = 1; is <= nsc; ++is) {
        cplx s = 0.0;
        for (int r = 1; r <= nnrs; ++r) s += std::conj(drhoscf(r, is, mu)) * dvloc(r);
        w(mode_offset + mu, nu) += fac * s;
      }
  }
  mp::mp_sum(w, mp_bands::bgrp_comm);
  for (int j = 1; j <= n3; ++j)
    for (int i = 1; i <= n3; ++i) wdyn(i, j) += w(i, j);
}

}  // namespace sorvane
