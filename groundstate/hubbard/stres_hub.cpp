// Hubbard stress of the simplified ("atomic") DFT+U scheme: sigma(i, j) = - sum v_ns dn/deps_ij
// / omega, the occupation derivatives from the strain derivatives of the projections
// <phi|S|psi> (bands fixed): every plane-wave function f(q) of the Hubbard wavefunctions and of
// the projectors inside S changes by -q_j df/dq_i - delta_ij f / 2.
#include "groundstate/hubbard/stres_hub.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/forces_stress/projector_derivatives.hpp"
#include "groundstate/hamiltonian/atomic_wfc.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/hubbard/atomic_wfc_derivatives.hpp"
#include "groundstate/hubbard/force_hub.hpp"
#include "linalg/distools.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symme.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

// Species numbers start at 1 and the per-species containers at 0, so species 1 reads element 0. nt
// must be at least 1, because 0 would wrap round to a huge unsigned index.
std::size_t slot(int nt) { return static_cast<std::size_t>(nt - 1); }

// Strain derivative of the projections of the bands nb_s..nb_e of k point ik (becp, vkb of ik
// loaded) on the plain Hubbard wavefunctions wfcu: P(w, band) with the complex products, or R
// with the Gamma-only ones.
template <class T>
void dprojdepsilon(const farray<cplx, 2>& spsi, const farray<cplx, 2>& wfcu, int ik, int ipol,
                   int jpol, int nb_s, int nb_e, int mykey, farray<T, 2>& dproj) {
  // With S = 1 + sum |beta> q <beta|, the derivative of <phi|S|psi> at fixed bands has three
  // parts: <dphi|S psi>, <phi|dbeta> q <beta|psi> and <phi|beta> q <dbeta|psi>. The first is
  // formed for all bands right away. The other two are added atom by atom, only for the bands
  // nb_s..nb_e and only where mykey is 0, so the caller may use dproj only within that band block.
  const int npw = kpoint_set::ngk(ik), npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  const int nwfc = ldaU::nwfc_hub, nkb = uspp::nkb;
  const double tpiba = cell_base::tpiba;
  const auto& evc = wavefunctions_module::evc;
  dproj.fill(T(0.0));
  farray<double, 2> gk(3, std::max(npw, 1));
  farray<double, 1> a1(std::max(npw, 1));
  for (int ig = 1; ig <= npw; ++ig) {
    const int ng = kpoint_set::igk_k(ig, ik);
    double q2 = 0.0;
    for (int c = 1; c <= 3; ++c) {
      gk(c, ig) = (kpoint_set::xk(c, ik) + gvect::g(c, ng)) * tpiba;
      q2 += gk(c, ig) * gk(c, ig);
    }
    const double q = std::sqrt(q2);
    // a1 is 1/q, which turns a radial derivative into a Cartesian one through dq/dq_i = q_i/q. At
    // q = 0 it is set to 0 to avoid the division; the term it multiplies also carries q_i q_j and
    // vanishes there.
    a1(ig) = q > 1.0e-8 ? 1.0 / q : 0.0;
  }
  std::array<double, 3> u{0.0, 0.0, 0.0};
  u[static_cast<std::size_t>(ipol - 1)] = 1.0;
  // The unit vector along ipol picks the Cartesian direction of the angular derivative; jpol
  // enters only through the factor -q_j.
  const std::span<const double, 3> dir(u);

  // Hubbard wavefunctions.
  {
    farray<cplx, 2> dwfc(npwx, std::max(nwfc, 1)), aux(npwx, std::max(nwfc, 1));
    std::span<const bool> hub(ldaU::has_hubbard.data(), ldaU::has_hubbard.size());
    std::span<const int> hl(ldaU::hubbard_l.data(), ldaU::hubbard_l.size());
    gen_at_dj(ik, nwfc, hub, hl, dwfc.view());
    gen_at_dy(ik, nwfc, hub, hl, dir, aux.view());
    for (int s = 1; s <= nwfc; ++s)
      for (int ig = 1; ig <= npw; ++ig) {
        // A wavefunction is a radial part times an angular part, so the product rule gives two
        // terms: aux holds the angular derivative along ipol, dwfc the radial one. dwfc is both
        // read and overwritten here, so each element must be converted exactly once.
        dwfc(ig, s) =
            -gk(jpol, ig) * aux(ig, s) - gk(ipol, ig) * gk(jpol, ig) * a1(ig) * dwfc(ig, s);
        // The plane-wave normalization goes as 1/sqrt(omega). A diagonal strain changes omega to
        // first order by its own amount, hence -1/2 of the function itself; a shear strain leaves
        // the volume unchanged to first order and adds nothing.
        if (ipol == jpol) dwfc(ig, s) -= 0.5 * wfcu(ig, s);
      }
    becmod::calbec(npw, dwfc.view(), spsi.view(), dproj.view(), nbnd);
  }
  // From here on only the strain dependence of S itself is treated. Without augmentation the first
  // part, <dphi|S psi>, is already the whole result.
  if (nkb < 1 || !uspp::okvan) return;  // S = 1 without augmentation

  // Projectors of every atom inside S. gen_us_dy differentiates in units of 2 pi/alat.
  farray<cplx, 2> dvkb(npwx, nkb), dvkb1(npwx, nkb);
  gen_us_dj(ik, dvkb.view());
  gen_us_dy(ik, dir, dvkb1.view());
  const auto& becp = becmod::becp;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    const int nh = uspp_param::nh(nt);
    if (nh < 1) continue;
    farray<cplx, 2> dbeta(npwx, nh);
    farray<T, 2> dbetapsi(nh, nbnd), wfatbeta(std::max(nwfc, 1), nh),
        wfatdbeta(std::max(nwfc, 1), nh), qdb(nh, nbnd), qb(nh, nbnd);
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      // The projectors of atom na are the columns j0 + 1 .. j0 + nh of vkb, dvkb and dvkb1, and
      // the same rows of becp.
      const int j0 = uspp::indv_ijkb0(na);
      for (int ih = 1; ih <= nh; ++ih)
        for (int ig = 1; ig <= npw; ++ig) {
          dbeta(ig, ih) = -gk(jpol, ig) * dvkb1(ig, j0 + ih) / tpiba -
                          gk(ipol, ig) * gk(jpol, ig) * a1(ig) * dvkb(ig, j0 + ih);
          if (ipol == jpol) dbeta(ig, ih) -= 0.5 * uspp::vkb(ig, j0 + ih);
        }
      // dbeta serves twice: here it holds the strain derivatives of the projectors, and further
      // down it is overwritten by the projectors themselves. Both products that need the
      // derivatives must therefore be taken before that copy.
      becmod::calbec(npw, dbeta.view(), evc.view(), dbetapsi.view(), nbnd);
      becmod::calbec(npw, wfcu.view(), dbeta.view(), wfatdbeta.view(), nh);
      for (int ih = 1; ih <= nh; ++ih)
        for (int ig = 1; ig <= npw; ++ig) dbeta(ig, ih) = uspp::vkb(ig, j0 + ih);
      becmod::calbec(npw, wfcu.view(), dbeta.view(), wfatbeta.view(), nh);
      qdb.fill(T(0.0));
      qb.fill(T(0.0));
      for (int ib = nb_s; ib <= nb_e; ++ib)
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = 1; jh <= nh; ++jh) {
            // qb and qdb are the projections <beta|psi> and <dbeta|psi> already multiplied by the
            // augmentation matrix of the species. Folding q in here reduces the last step to a
            // plain sum over ih.
            const double q = uspp::qq(ih, jh, nt);
            qdb(ih, ib) += q * dbetapsi(jh, ib);
            if constexpr (std::is_same_v<T, double>)
              qb(ih, ib) += q * becp.r(j0 + jh, ib);
            else
              qb(ih, ib) += q * becp.k(j0 + jh, ib);
          }
      // The test comes after the calbec calls, so every process makes the same sequence of calls
      // whatever its mykey; only the accumulation into dproj is skipped.
      if (mykey != 0) continue;
      for (int ib = nb_s; ib <= nb_e; ++ib)
        for (int ih = 1; ih <= nh; ++ih)
          for (int w = 1; w <= nwfc; ++w)
            dproj(w, ib) += wfatdbeta(w, ih) * qb(ih, ib) + wfatbeta(w, ih) * qdb(ih, ib);
    }
  }
}

}  // namespace

// For each k point the projections P = <phi|S|psi> and their strain derivatives dP are combined
// into dn(m1, m2) = sum over bands of wg (dP(m1) P*(m2) + P(m1) dP*(m2)), real part. Sums run
// first over the processes of the pool, then over the pools. dns is reset on entry, so a caller
// can reuse the same array for each strain component, but its extents must already be set.
void dndepsilon(int ipol, int jpol, int ldim, farray<double, 4>& dns) {
  const int nat = ions_base::nat, nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  const int natw = band_set::natomwfc, nwfc = ldaU::nwfc_hub;
  const bool gamma = control_flags::gamma_only;
  int nb_s = 1, nb_e = nbnd, mykey = 0;
  // The bands are divided among the processes of the pool. A process with nonzero mykey adds
  // nothing to the occupations, so that a band block is not counted more than once in the pool
  // sum.
  block_distribute(nbnd, mp_pools::pool_rank, mp_pools::nproc_pool, nb_s, nb_e, mykey);
  auto& becp = becmod::becp;
  farray<cplx, 2> spsi(npwx, nbnd), wfcatom(npwx, std::max(natw, 1)), wfcu(npwx, std::max(nwfc, 1));
  farray<double, 2> pr, dpr;
  farray<cplx, 2> pk, dpk;
  if (gamma) {
    pr.allocate(std::max(nwfc, 1), nbnd);
    dpr.allocate(std::max(nwfc, 1), nbnd);
  } else {
    pk.allocate(std::max(nwfc, 1), nbnd);
    dpk.allocate(std::max(nwfc, 1), nbnd);
  }
  // becmod::becp is shared module state. Whatever an earlier user left in it is dropped, it is
  // sized here for nkb projectors and nbnd bands, and it is released again at the end, so callers
  // must not expect its contents to survive this call.
  if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
  becmod::allocate_bec_type(uspp::nkb, nbnd, becp);
  farray<double, 4> dns_(dns.extent(1), dns.extent(2), dns.extent(3), dns.extent(4));
  dns.fill(0.0);
  const int nks = kpoint_set::nks;
  for (int ik = 1; ik <= nks; ++ik) {
    // This has to come before the projections: dprojdepsilon reads evc, vkb and becp as module
    // state and relies on them belonging to the same ik as spsi and wfcu.
    hubbard_kpoint(ik, becp, spsi, wfcatom, wfcu);
    const int npw = kpoint_set::ngk(ik);
    if (gamma) {
      becmod::calbec(npw, wfcu.view(), spsi.view(), pr.view(), nbnd);
      dprojdepsilon(spsi, wfcu, ik, ipol, jpol, nb_s, nb_e, mykey, dpr);
    } else {
      becmod::calbec(npw, wfcu.view(), spsi.view(), pk.view(), nbnd);
      dprojdepsilon(spsi, wfcu, ik, ipol, jpol, nb_s, nb_e, mykey, dpk);
    }
    dns_.fill(0.0);
    const int is = spin_layout::current_spin;
    if (mykey == 0)
      for (int na = 1; na <= nat; ++na) {
        const int nt = ions_base::ityp(na);
        if (!ldaU::has_hubbard[slot(nt)]) continue;
        const int o = ldaU::hubwfc_offset(na), ld = 2 * ldaU::hubbard_l[slot(nt)] + 1;
        // The matrix is symmetric, so only m2 >= m1 is accumulated and the other triangle is
        // filled after the sums: for l = 2, 15 of 25 elements.
        for (int m1 = 1; m1 <= ld; ++m1)
          for (int m2 = m1; m2 <= ld; ++m2) {
            double s = 0.0;
            for (int ib = nb_s; ib <= nb_e; ++ib) {
              const double x =
                  gamma ? pr(o + m1, ib) * dpr(o + m2, ib) + pr(o + m2, ib) * dpr(o + m1, ib)
                        : (pk(o + m1, ib) * std::conj(dpk(o + m2, ib))).real() +
                              (dpk(o + m1, ib) * std::conj(pk(o + m2, ib))).real();
              s += band_set::wg(ib, ik) * x;
            }
            dns_(m1, m2, is, na) += s;
          }
      }
    // Each k point is reduced in the scratch array dns_ and then added to dns. Reducing dns itself
    // inside the loop would sum the k points already collected once more over the pool.
    mp::mp_sum(dns_, mp_pools::pool_comm);
    for (std::size_t i = 0; i < dns.size(); ++i) dns.data()[i] += dns_.data()[i];
  }
  // By now every process of a pool holds the same pool total, so the sum across pools adds one
  // copy of each.
  mp::mp_sum(dns, mp_pools::pool_cross_comm);
  // Without spin polarization the band weights count both spins, while the occupation matrices are
  // kept per spin.
  if (spin_layout::nspin == 1)
    for (std::size_t i = 0; i < dns.size(); ++i) dns.data()[i] *= 0.5;
  for (int na = 1; na <= nat; ++na) {
    const int ld = std::min(ldim, 2 * ldaU::hubbard_l[slot(ions_base::ityp(na))] + 1);
    for (int s = 1; s <= static_cast<int>(dns.extent(3)); ++s)
      for (int m1 = 1; m1 <= ld; ++m1)
        for (int m2 = m1 + 1; m2 <= ld; ++m2) dns(m2, m1, s, na) = dns(m1, m2, s, na);
  }
  becmod::deallocate_bec_type(becp);
}

// The stress is the trace of the Hubbard potential with the occupation derivative, divided by
// -omega. scf_state::v.ns must hold the potential matrices before the call; it is only read here.
void stres_hub(fview<double, 2> sigmah) {
  start_clock("stres_hub");
  if (trim_trailing(ldaU::u_projection) != "atomic")
    errore("stres_hub", " stress for this U_projection_type not implemented", 1);
  if (ldaU::lda_plus_u_kind == 1)
    errore("stres_hub", " stress in full LDA+U scheme is not yet implemented", 1);
  const int nat = ions_base::nat, nspin = spin_layout::nspin;
  const int ldim = 2 * ldaU::hubbard_lmax + 1;
  const double omega = cell_base::omega;
  const auto& v_ns = scf_state::v.ns;
  // The components are accumulated by subtraction below, so whatever the caller passed in has to
  // be cleared first.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) sigmah(i, j) = 0.0;
  farray<double, 4> dns(ldim, ldim, nspin, nat);
  for (int ipol = 1; ipol <= 3; ++ipol)
    for (int jpol = 1; jpol <= 3; ++jpol) {
      // All nine components are computed, not just six, at the price of a full pass over the k
      // points for each. That makes sigma(i, j) and sigma(j, i) separate results, which the
      // comparison at the end needs in order to tell anything.
      dndepsilon(ipol, jpol, ldim, dns);
      for (int na = 1; na <= nat; ++na) {
        const int nt = ions_base::ityp(na);
        if (!ldaU::has_hubbard[slot(nt)]) continue;
        const int ld = 2 * ldaU::hubbard_l[slot(nt)] + 1;
        for (int is = 1; is <= nspin; ++is)
          for (int m2 = 1; m2 <= ld; ++m2)
            for (int m1 = 1; m1 <= ld; ++m1)
              sigmah(ipol, jpol) -= v_ns(m2, m1, is, na) * dns(m1, m2, is, na) / omega;
      }
    }
  // dns and v_ns describe one spin when nspin = 1; the second spin contributes the same amount.
  if (nspin == 1)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) sigmah(i, j) *= 2.0;
  symme::symmatrix(sigmah);
  // What symmetrization leaves unsymmetric beyond rounding means a wrong term.
  constexpr double tol = 1.0e-6;  // Ry/bohr^3
  for (int i = 1; i <= 3; ++i)
    for (int j = i; j <= 3; ++j) {
      if (std::abs(sigmah(i, j) - sigmah(j, i)) > tol) {
        edit::writef(io_roles.out_unit, "(2i3,2f12.7)", i, j, sigmah(i, j), sigmah(j, i));
        errore("stres_hub", " non-symmetric stress contribution", 1);
      }
      // What is left of the difference is averaged away, so the returned matrix is exactly
      // symmetric. For i = j this leaves the value as it is.
      sigmah(i, j) = sigmah(j, i) = 0.5 * (sigmah(i, j) + sigmah(j, i));
    }
  stop_clock("stres_hub");
}

}  // namespace sorvane
