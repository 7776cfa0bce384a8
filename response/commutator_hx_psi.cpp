/*
 * Applies to the occupied bands of a k point the commutator of the Hamiltonian with the position
 * along a lattice vector, and adds the matching ultrasoft augmentation term to another block. The
 * first routine writes the kinetic part, builds the projectors' derivatives, and leaves the bands'
 * projections on them in becp2; the second takes such projections as input. Both combine them with
 * the plain projections becp1_k. Atoms are walked species by species, with a running offset that
 * must follow the column order of uspp::vkb, and spinors go through separate helpers.
 */
#include "response/commutator_hx_psi.hpp"

#include <cblas.h>

#include <array>
#include <cmath>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/forces_stress/projector_derivatives.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// The projection of band b on projector p of the record: real at Gamma, complex otherwise.
cplx bec_at(const becmod::bec_type& bec, int p, int b) {
  if (control_flags::gamma_only) return bec.r(p, b);
  return bec.k(p, b);
}

// The non-local part of the commutator for spinors: the projection sums carry the spinor
// index s and run over s' with the coefficients deff_nc of the spin pair (s - 1) 2 + s';
// dpsi += vkb ps(1) + W ps(2) with the npol n_occ spinor columns as those of one matrix.
void add_nonlocal_nc(int ik, int n_occ, const becmod::bec_type& becp1_k,
                     const becmod::bec_type& becp2, const farray<cplx, 2>& work,
                     fview<cplx, 2> dpsi) {
  const int npol = 2, nkb = uspp::nkb, npw = kpoint_basis::npw, npwx = kpoint_basis::npwx;
  const int nat = ions_base::nat, nhm = std::max(uspp_param::nh_max, 1);
  const cplx mi(0.0, -1.0);
  farray<cplx, 4> ps(nkb, npol, std::max(n_occ, 1), 2);
  farray<cplx, 4> deff(nhm, nhm, std::max(nat, 1), 4);
  int jkb_last = 0;
  for (int b = 1; b <= n_occ; ++b) {
    // The coefficients depend on the band energy, so they are rebuilt for each band.
    dfunct::compute_deff_nc(deff.view(), band_set::et(b, ik), noncollin_module::lspinorb);
    int ijkb = 0;
    // Species form the outer loop because the projectors are grouped that way: atoms of species 1,
    // 2, 1 are visited in the order 1, 3, 2.
    for (int nt = 1; nt <= ions_base::nsp; ++nt)
      for (int na = 1; na <= nat; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        const int nh = uspp_param::nh(nt);
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = 1; jh <= nh; ++jh)
            for (int is = 1; is <= npol; ++is)
              for (int js = 1; js <= npol; ++js) {
                // The spin pairs 11, 12, 21 and 22 map to 1, 2, 3 and 4.
                const cplx d = deff(ih, jh, na, (is - 1) * npol + js);
                // The two sums are the two terms of a product rule: plain projectors with
                // derivative projections, then derivative projectors with plain projections.
                ps(ijkb + ih, is, b, 1) += mi * becp2.nc(ijkb + jh, js, b) * d;
                ps(ijkb + ih, is, b, 2) += mi * becp1_k.nc(ijkb + jh, js, b) * d;
              }
        ijkb += nh;
      }
    jkb_last = ijkb;
  }
  // The offset must end at the total number of projectors, otherwise sums and projector columns
  // would not match.
  if (n_occ > 0 && jkb_last != nkb) errore("commutator_Hx_psi", "unexpected error", 1);
  if (n_occ == 0) return;
  const cplx one(1.0);
  // The block is taken as npwx rows by 2 n_occ columns, so component s of band b is column 2 (b -
  // 1) + s; band 2, first component, is column 3. This matches ps, where the spinor index runs
  // right after the projector, and it holds only if dpsi has exactly 2 npwx rows. The result is
  // added to the kinetic part already there.
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, npol * n_occ, nkb, &one,
              uspp::vkb.data(), static_cast<int>(uspp::vkb.extent(1)), &ps(1, 1, 1, 1), nkb, &one,
              dpsi.data(), npwx);
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, npol * n_occ, nkb, &one, work.data(),
              npwx, &ps(1, 1, 1, 2), nkb, &one, dpsi.data(), npwx);
}

}  // namespace

// Expects kpoint_basis, evc and uspp::vkb to belong to ik already. dpsi is overwritten and g2kin
// is recomputed on the way. becp2 receives the projections of all nbnd bands, not just the
// occupied ones, and is left as it was when there are no projectors.
void commutator_hx_psi(int ik, int n_occ, const becmod::bec_type& becp1_k, becmod::bec_type& becp2,
                       int ipol, fview<cplx, 2> dpsi) {
  const char* routine = "commutator_Hx_psi";
  if (ipol < 1 || ipol > 3) errore(routine, "wrong direction", 1);
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncolin ? 2 : 1;
  const int npw = kpoint_basis::npw, npwx = kpoint_basis::npwx;
  // Spinor components are npwx rows apart in dpsi as in evc.
  if (noncolin && dpsi.extent(1) != long(npwx) * npol) errore(routine, "wrong block dimensions", 1);
  start_clock(routine);
  const int nbnd = band_set::nbnd, nkb = uspp::nkb;
  const bool gamma = control_flags::gamma_only;
  const auto& evc = wavefunctions_module::evc;
  const double tpiba = cell_base::tpiba;
  // ipol picks a lattice vector, given by its three Cartesian components, and not a Cartesian
  // axis.
  const std::array<double, 3> a{cell_base::at(1, ipol), cell_base::at(2, ipol),
                                cell_base::at(3, ipol)};
  const cplx I(0.0, 1.0);

  // Columns beyond n_occ are cleared too and stay zero, as the later loops write only occupied
  // bands.
  for (int b = 1; b <= nbnd; ++b)
    for (long i = 1; i <= dpsi.extent(1); ++i) dpsi(i, b) = 0.0;
  farray<double, 2> gk(3, std::max(npwx, 1));
  for (int j = 1; j <= npw; ++j) {
    const int ig = kpoint_basis::igk(j);
    double g2 = 0.0;
    for (int c = 1; c <= 3; ++c) {
      // k+G in bohr^-1, at its full length for the kinetic term.
      gk(c, j) = (kpoint_set::xk(c, ik) + gvect::g(c, ig)) * tpiba;
      g2 += gk(c, j) * gk(c, j);
    }
    // The squared length is kept because gk itself is normalized later.
    kpoint_basis::g2kin(j) = g2;
  }
  // Kinetic term.
  for (int b = 1; b <= n_occ; ++b)
    for (int j = 1; j <= npw; ++j) {
      // With a.(k+G) = 0.5 the coefficient is multiplied by -i.
      const double ag = a[0] * gk(1, j) + a[1] * gk(2, j) + a[2] * gk(3, j);
      for (int c = 0; c < npol; ++c) dpsi(j + c * npwx, b) = -2.0 * I * ag * evc(j + c * npwx, b);
    }
  if (nkb == 0) {
    stop_clock(routine);
    return;
  }

  farray<cplx, 2> dvkb(npwx, nkb), dvkb1(npwx, nkb), work(npwx, nkb);
  gen_us_dj(ik, dvkb.view());
  gen_us_dy(ik, a, dvkb1.view());
  // From here on gk holds unit vectors, so this must stay after the kinetic term. A vector of
  // almost zero length has no direction and becomes zero, which avoids dividing by zero.
  for (int j = 1; j <= npw; ++j) {
    const double g2 = kpoint_basis::g2kin(j);
    const double norm = g2 < 1.0e-10 ? 0.0 : 1.0 / std::sqrt(g2);
    for (int c = 1; c <= 3; ++c) gk(c, j) *= norm;
  }
  // W: the derivative of every projector along a (bohr^-1); the angular derivative of
  // gen_us_dy is per 2 pi/alat.
  for (int p = 1; p <= nkb; ++p)
    for (int j = 1; j <= npw; ++j) {
      const double ag = a[0] * gk(1, j) + a[1] * gk(2, j) + a[2] * gk(3, j);
      // Angular part plus the radial derivative times the component of the unit vector along a.
      work(j, p) = dvkb1(j, p) / tpiba + dvkb(j, p) * ag;
      // The factor i makes the derivative projector a real function in space, so its projections
      // on the Gamma bands are real as well.
      if (gamma) work(j, p) *= I;
    }
  becmod::calbec(npw, work.view(), evc.view(), becp2, nbnd);

  const int nat = ions_base::nat, nsp = ions_base::nsp, nhm = std::max(uspp_param::nh_max, 1);
  if (noncolin) {
    add_nonlocal_nc(ik, n_occ, becp1_k, becp2, work, dpsi);
    stop_clock(routine);
    return;
  }
  farray<cplx, 3> ps(nkb, std::max(n_occ, 1), 2);
  farray<double, 3> deff(nhm, nhm, std::max(nat, 1));
  // At Gamma W already carries a factor i. Projecting on i W yields -i times the projection on W,
  // so c1 is 1; and -i W equals -(i W), so c2 is -1. Both choices give the same commutator as the
  // general case.
  const cplx c1 = gamma ? cplx(1.0) : -I, c2 = gamma ? cplx(-1.0) : -I;
  int jkb_last = 0;
  for (int b = 1; b <= n_occ; ++b) {
    dfunct::compute_deff(deff.view(), band_set::et(b, ik));
    int ijkb = 0;
    for (int nt = 1; nt <= nsp; ++nt)
      for (int na = 1; na <= nat; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        const int nh = uspp_param::nh(nt);
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = 1; jh <= nh; ++jh) {
            const double d = deff(ih, jh, na);
            ps(ijkb + ih, b, 1) += c1 * bec_at(becp2, ijkb + jh, b) * d;
            ps(ijkb + ih, b, 2) += c2 * bec_at(becp1_k, ijkb + jh, b) * d;
          }
        // Moves on only after every projector pair of the atom: atoms with 8 projectors each start
        // at 0, 8 and 16.
        ijkb += nh;
      }
    jkb_last = ijkb;
  }
  if (n_occ > 0 && jkb_last != nkb) errore(routine, "unexpected error", 1);
  if (n_occ > 0) {
    const cplx one(1.0);
    const int ld = static_cast<int>(dpsi.extent(1));
    // Here the spinor dimension is absent and dpsi keeps its own leading dimension. Both products
    // add to the kinetic part, the first with the plain projectors and the second with W.
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, n_occ, nkb, &one, uspp::vkb.data(),
                static_cast<int>(uspp::vkb.extent(1)), &ps(1, 1, 1), nkb, &one, dpsi.data(), ld);
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, n_occ, nkb, &one, work.data(), npwx,
                &ps(1, 1, 2), nkb, &one, dpsi.data(), ld);
  }
  stop_clock(routine);
}

namespace {

// Spinors: per spinor s, i qq <W|psi_s> + dpqq <beta|psi_s>; with spin-orbit the sums run over
// s' with qq_so and dpqq_so of the spin pair (s - 1) 2 + s'.
void adddvepsi_us_nc(const becmod::bec_type& becp1_k, const becmod::bec_type& becp2, int ipol,
                     int kpoint, fview<cplx, 2> dvpsi) {
  const int npol = 2, npw = kpoint_basis::npw, npwx = kpoint_basis::npwx, nkb = uspp::nkb;
  // The number of occupied bands comes from kpoint, while the plane waves and projectors come from
  // the current kpoint_basis and uspp, so the two must describe the same point.
  const int nocc = control_lr::nbnd_occ(kpoint);
  const bool so = noncollin_module::lspinorb;
  if (dvpsi.extent(1) != long(npwx) * npol) errore("adddvepsi_us", "wrong block dimensions", 1);
  const cplx I(0.0, 1.0);
  int ijkb = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      const int nh = uspp_param::nh(nt);
      for (int ih = 1; ih <= nh; ++ih)
        for (int b = 1; b <= nocc; ++b)
          for (int is = 1; is <= npol; ++is) {
            cplx ps = 0.0;
            for (int jh = 1; jh <= nh; ++jh) {
              // With spin-orbit the coefficients couple both spinor components. Without it they
              // are diagonal in spin, so component is takes only its own projections.
              if (so) {
                for (int js = 1; js <= npol; ++js) {
                  const int ijs = (is - 1) * npol + js;
                  ps += I * uspp::qq_so(ih, jh, ijs, nt) * becp2.nc(ijkb + jh, js, b) +
                        phus::dpqq_so(ih, jh, ijs, ipol, nt) * becp1_k.nc(ijkb + jh, js, b);
                }
              } else {
                ps += I * uspp::qq(ih, jh, nt) * becp2.nc(ijkb + jh, is, b) +
                      phus::dpqq(ih, jh, ipol, nt) * becp1_k.nc(ijkb + jh, is, b);
              }
            }
            // A zero sum would add nothing, so the loop over plane waves is skipped.
            if (ps == cplx(0.0)) continue;
            // The second component starts npwx rows down, at row 1001 for npwx = 1000.
            cplx* out = &dvpsi(1 + (is - 1) * npwx, b);
            for (int j = 1; j <= npw; ++j) out[j - 1] += ps * uspp::vkb(j, ijkb + ih);
          }
      ijkb += nh;
    }
  if (ijkb != nkb) errore("adddvepsi_us", "unexpected error", 1);
}

}  // namespace

// Adds to dvpsi without clearing it, so the caller must supply a defined block. becp2 must hold
// derivative projections for the same direction ipol, because dpqq is taken for that direction.
void adddvepsi_us(const becmod::bec_type& becp1_k, const becmod::bec_type& becp2, int ipol,
                  int kpoint, fview<cplx, 2> dvpsi) {
  if (noncollin_module::noncolin) {
    adddvepsi_us_nc(becp1_k, becp2, ipol, kpoint, dvpsi);
    return;
  }
  const int npw = kpoint_basis::npw, nkb = uspp::nkb;
  const int nocc = control_lr::nbnd_occ(kpoint);
  const bool gamma = control_flags::gamma_only;
  const cplx I(0.0, 1.0);
  int ijkb = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      const int nh = uspp_param::nh(nt);
      for (int ih = 1; ih <= nh; ++ih)
        for (int b = 1; b <= nocc; ++b) {
          cplx ps = 0.0;
          for (int jh = 1; jh <= nh; ++jh) {
            // q weights the derivative projections and d the plain ones. Both depend on the
            // species and not on the atom or the band.
            const double q = uspp::qq(ih, jh, nt), d = phus::dpqq(ih, jh, ipol, nt);
            ps += (gamma ? cplx(q) : I * q) * bec_at(becp2, ijkb + jh, b) +
                  d * bec_at(becp1_k, ijkb + jh, b);
          }
          if (ps == cplx(0.0)) continue;
          for (int j = 1; j <= npw; ++j) dvpsi(j, b) += ps * uspp::vkb(j, ijkb + ih);
        }
      ijkb += nh;
    }
  // The same closing check on the offset, made here after the block has been updated.
  if (ijkb != nkb) errore("adddvepsi_us", "unexpected error", 1);
}

}  // namespace sorvane
