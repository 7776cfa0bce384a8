// Hubbard force of the simplified ("atomic") DFT+U scheme: F(ipol, alpha) = - sum v_ns dn/dtau,
// with the occupation derivatives from the derivatives of the projections <phi|S|psi> of the
// bands on the plain atomic Hubbard wavefunctions, both through the displaced wavefunctions of
// atom alpha and through its projectors inside S.
#include "groundstate/hubbard/force_hub.hpp"

#include <cblas.h>

#include <algorithm>
#include <span>
#include <string>

#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/atomic_wfc.hpp"
#include "groundstate/hamiltonian/band_operators.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "linalg/distools.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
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

// Species numbers start at 1, while has_hubbard and hubbard_l are indexed from 0.
std::size_t slot(int nt) { return static_cast<std::size_t>(nt - 1); }

// Per-k data shared by all displacements.
struct hub_kdata {
  int ik = 0, npw = 0;
  farray<cplx, 2> wfcu;   // (npwx, nwfc_hub) plain atomic Hubbard wavefunctions
  farray<cplx, 2> spsi;   // (npwx, nbnd)
  farray<double, 2> pr;   // (nwfc_hub, nbnd) <wfcu|S|psi>, Gamma only
  farray<cplx, 2> pk;     // the same, complex
  farray<cplx, 2> dwfc;   // (npwx, ldmx)
  farray<cplx, 2> dbeta;  // (npwx, nh_max)
};

// -i G_ipol times the ldim Hubbard wavefunctions of an atom, wfcu(:, o+1..o+ldim): their
// derivative for a displacement of the atom along ipol, (npwx, ldim).
farray<cplx, 2> hubbard_wfc_derivative(const farray<cplx, 2>& wfcu, int npw, int o, int ldim,
                                       int ipol, int ik) {
  const double tpiba = cell_base::tpiba;
  const auto& g = gvect::g;
  const auto& igk = kpoint_set::igk_k;
  farray<cplx, 2> dwfc(kpoint_basis::npwx, ldim);
  // G alone is used, not k+G. The left-out part would add -i k_ipol times the wavefunction, hence
  // i k_ipol proj to this atom's rows of dproj; in finish_dns the products proj conj(dproj) and
  // dproj conj(proj) would then get -i k_ipol and +i k_ipol times the same number and cancel.
  for (int m = 1; m <= ldim; ++m)
    for (int ig = 1; ig <= npw; ++ig)
      dwfc(ig, m) = cplx(0.0, -tpiba * g(ipol, igk(ig, ik))) * wfcu(ig, o + m);
  return dwfc;
}

// The term of atom alpha's projectors inside S, added to dproj over the bands nb_s..nb_e (on
// the band group of mykey 0): <wfcu|dbeta> q <beta|psi> + <wfcu|beta> q <dbeta|psi>, with
// dbeta = -i G_ipol beta; T is double in Gamma-only runs, complex otherwise.
template <class T>
void add_projector_term(const farray<cplx, 2>& wfcu, const farray<T, 2>& becp, int npw, int nt,
                        int ijkb0, int ipol, int ik, int nb_s, int nb_e, int mykey,
                        farray<T, 2>& dproj) {
  const int nbnd = band_set::nbnd, nwfc = ldaU::nwfc_hub;
  const int npwx = kpoint_basis::npwx, nh = uspp_param::nh(nt);
  const double tpiba = cell_base::tpiba;
  const auto& g = gvect::g;
  const auto& igk = kpoint_set::igk_k;
  const auto& evc = wavefunctions_module::evc;
  farray<cplx, 2> dbeta(npwx, nh);
  farray<T, 2> wfatbeta(nwfc, nh), wfatdbeta(nwfc, nh);
  farray<T, 2> dbetapsi(nh, nbnd), qbecp(nh, nbnd), qdbetapsi(nh, nbnd);
  // dbeta starts as a copy of the atom's undisplaced projectors, columns ijkb0+1..ijkb0+nh of vkb.
  // wfatbeta has to be taken from it before the next loop multiplies it in place by -i G_ipol; the
  // two later products need the multiplied form.
  for (int ih = 1; ih <= nh; ++ih)
    for (int ig = 1; ig <= npwx; ++ig) dbeta(ig, ih) = uspp::vkb(ig, ijkb0 + ih);
  becmod::calbec(npw, wfcu.view(), dbeta.view(), wfatbeta.view(), nh);
  for (int ih = 1; ih <= nh; ++ih)
    for (int ig = 1; ig <= npw; ++ig) dbeta(ig, ih) *= cplx(0.0, -tpiba * g(ipol, igk(ig, ik)));
  becmod::calbec(npw, dbeta.view(), evc.view(), dbetapsi.view(), nbnd);
  becmod::calbec(npw, wfcu.view(), dbeta.view(), wfatdbeta.view(), nh);
  qbecp.fill(T(0.0));
  qdbetapsi.fill(T(0.0));
  // Applies the augmentation matrix of the species to both sets of band coefficients first, which
  // leaves a single sum over ih for the update of dproj. becp covers the projectors of all atoms,
  // hence the offset ijkb0; dbetapsi has those of this atom only.
  for (int ib = nb_s; ib <= nb_e; ++ib)
    for (int ih = 1; ih <= nh; ++ih)
      for (int jh = 1; jh <= nh; ++jh) {
        const double q = uspp::qq(ih, jh, nt);
        qdbetapsi(ih, ib) += q * dbetapsi(jh, ib);
        qbecp(ih, ib) += q * becp(ijkb0 + jh, ib);
      }
  if (mykey == 0)
    for (int ib = nb_s; ib <= nb_e; ++ib)
      for (int ih = 1; ih <= nh; ++ih) {
        const T a = qbecp(ih, ib), b = qdbetapsi(ih, ib);
        // A projector without weight in either term for this band changes nothing, so the loop
        // over the wavefunctions is skipped.
        if (a == 0.0 && b == 0.0) continue;
        for (int w = 1; w <= nwfc; ++w) dproj(w, ib) += wfatdbeta(w, ih) * a + wfatbeta(w, ih) * b;
      }
}

}  // namespace

// Two contributions meet in dproj. Moving the wavefunctions of alpha changes only its own rows
// o+1..o+ldim, and spsi already carries S, so a plain product with the derivative is enough.
// Moving its projectors inside S can change the rows of every Hubbard atom, so an atom without
// Hubbard states may still give a nonzero result.
void dprojdtau_k(const farray<cplx, 2>& spsi, const farray<cplx, 2>& wfcu, int npw, int alpha,
                 int ijkb0, int ipol, int ik, int nb_s, int nb_e, int mykey,
                 farray<cplx, 2>& dproj) {
  start_clock("dprojdtau");
  const int nt = ions_base::ityp(alpha), nbnd = band_set::nbnd;
  const int npwx = kpoint_basis::npwx, nh = uspp_param::nh(nt);
  dproj.fill(cplx(0.0));
  if (ldaU::has_hubbard[slot(nt)]) {
    const int ldim = 2 * ldaU::hubbard_l[slot(nt)] + 1, o = ldaU::hubwfc_offset(alpha);
    const farray<cplx, 2> dwfc = hubbard_wfc_derivative(wfcu, npw, o, ldim, ipol, ik);
    farray<cplx, 2> dproj0(ldim, nbnd);
    const cplx one = 1.0, zero = 0.0;
    // A process may hold no plane waves of this k point; it then supplies zeros but must still
    // reach the mp_sum, in which the whole band group takes part.
    if (npw > 0)
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, ldim, nbnd, npw, &one, dwfc.data(),
                  npwx, spsi.data(), npwx, &zero, dproj0.data(), ldim);
    else
      dproj0.fill(cplx(0.0));
    mp::mp_sum(dproj0, mp_bands::bgrp_comm);
    // Columns outside nb_s..nb_e stay zero; finish_dns reads the same range and sums over the pool
    // afterwards.
    for (int ib = nb_s; ib <= nb_e; ++ib)
      for (int m = 1; m <= ldim; ++m) dproj(o + m, ib) = dproj0(m, ib);
  }
  if (nh > 0 && uspp::okvan)  // S = 1 without augmentation: no projector term
    add_projector_term(wfcu, becmod::becp.k, npw, nt, ijkb0, ipol, ik, nb_s, nb_e, mykey, dproj);
  stop_clock("dprojdtau");
}

// Same two contributions as dprojdtau_k, with real results. The matrix product sees each complex
// column as 2 npw real numbers, which gives Re(conj(a) b) directly, and the factor 2 stands for
// the -G half that is not stored: a = 1+2i and b = 3+4i add 2 (1*3 + 2*4) = 22.
void dprojdtau_gamma(const farray<cplx, 2>& spsi, const farray<cplx, 2>& wfcu, int npw, int alpha,
                     int ijkb0, int ipol, int ik, int nb_s, int nb_e, int mykey,
                     farray<double, 2>& dproj) {
  start_clock("dprojdtau");
  const int nt = ions_base::ityp(alpha), nbnd = band_set::nbnd;
  const int npwx = kpoint_basis::npwx, nh = uspp_param::nh(nt);
  dproj.fill(0.0);
  if (ldaU::has_hubbard[slot(nt)]) {
    const int ldim = 2 * ldaU::hubbard_l[slot(nt)] + 1, o = ldaU::hubwfc_offset(alpha);
    const farray<cplx, 2> dwfc = hubbard_wfc_derivative(wfcu, npw, o, ldim, ipol, ik);
    farray<double, 2> dproj0(ldim, nbnd);
    // 2 Re sum_G conj(dwfc) spsi; the G = 0 term of the derivative vanishes.
    if (npw > 0)
      cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, ldim, nbnd, 2 * npw, 2.0,
                  reinterpret_cast<const double*>(dwfc.data()), 2 * npwx,
                  reinterpret_cast<const double*>(spsi.data()), 2 * npwx, 0.0, dproj0.data(), ldim);
    else
      dproj0.fill(0.0);
    mp::mp_sum(dproj0, mp_bands::bgrp_comm);
    for (int ib = nb_s; ib <= nb_e; ++ib)
      for (int m = 1; m <= ldim; ++m) dproj(o + m, ib) = dproj0(m, ib);
  }
  if (nh > 0 && uspp::okvan)  // S = 1 without augmentation: no projector term
    add_projector_term(wfcu, becmod::becp.r, npw, nt, ijkb0, ipol, ik, nb_s, nb_e, mykey, dproj);
  stop_clock("dprojdtau");
}

namespace {

// dns from the projections and their derivatives of the owned bands, summed over the pool,
// halved for nspin = 1, lower triangle filled.
template <class P>
void finish_dns(int ik, int nb_s, int nb_e, int mykey, const farray<P, 2>& proj,
                const farray<P, 2>& dproj, farray<double, 4>& dns) {
  dns.fill(0.0);
  // Only this spin's part of dns is filled and the other stays zero, so current_spin must still be
  // that of ik when this runs.
  const int is = spin_layout::current_spin;
  // Where mykey is not 0 the process adds zeros but still joins the pool sum below, so a block of
  // bands shared by several processes is counted once.
  if (mykey == 0)
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na);
      if (!ldaU::has_hubbard[slot(nt)]) continue;
      const int o = ldaU::hubwfc_offset(na), ldim = 2 * ldaU::hubbard_l[slot(nt)] + 1;
      // x is unchanged when m1 and m2 are swapped, so only m2 >= m1 is summed, 15 of 25 elements
      // for ldim = 5; the rest is copied after the pool sum.
      for (int m1 = 1; m1 <= ldim; ++m1)
        for (int m2 = m1; m2 <= ldim; ++m2) {
          double s = 0.0;
          for (int ib = nb_s; ib <= nb_e; ++ib) {
            double x;
            if constexpr (std::is_same_v<P, double>)
              x = proj(o + m1, ib) * dproj(o + m2, ib) + dproj(o + m1, ib) * proj(o + m2, ib);
            else
              x = (proj(o + m1, ib) * std::conj(dproj(o + m2, ib))).real() +
                  (dproj(o + m1, ib) * std::conj(proj(o + m2, ib))).real();
            s += band_set::wg(ib, ik) * x;
          }
          dns(m1, m2, is, na) += s;
        }
    }
  mp::mp_sum(dns, mp_pools::pool_comm);
  // Makes dns the derivative for one spin: a band with weight 2 and x = 0.3 enters as 0.6 and
  // leaves as 0.3. force_hub restores the factor 2 at its end, so the two must be changed
  // together.
  if (spin_layout::nspin == 1)
    for (std::size_t i = 0; i < dns.size(); ++i) dns.data()[i] *= 0.5;
  // The copy runs over the full leading dimension; for a shell smaller than the largest one the
  // extra elements are zero on both sides.
  const int ld = static_cast<int>(dns.extent(1));
  for (int na = 1; na <= ions_base::nat; ++na)
    for (int s = 1; s <= static_cast<int>(dns.extent(3)); ++s)
      for (int m1 = 1; m1 <= ld; ++m1)
        for (int m2 = m1 + 1; m2 <= ld; ++m2) dns(m2, m1, s, na) = dns(m1, m2, s, na);
}

}  // namespace

// proj is the projection at the undisplaced positions and serves all atoms and directions of a k
// point, while dproj is rebuilt here for each displacement. proj, spsi and wfcu must all belong to
// ik.
void dndtau_k(const farray<cplx, 2>& proj, const farray<cplx, 2>& spsi, const farray<cplx, 2>& wfcu,
              int npw, int alpha, int ijkb0, int ipol, int ik, int nb_s, int nb_e, int mykey,
              farray<double, 4>& dns) {
  start_clock("dndtau");
  farray<cplx, 2> dproj(std::max(ldaU::nwfc_hub, 1), band_set::nbnd);
  dprojdtau_k(spsi, wfcu, npw, alpha, ijkb0, ipol, ik, nb_s, nb_e, mykey, dproj);
  finish_dns(ik, nb_s, nb_e, mykey, proj, dproj, dns);
  stop_clock("dndtau");
}

// Gamma-only counterpart of dndtau_k: the projections are real, so finish_dns takes its branch
// without conjugation.
void dndtau_gamma(const farray<double, 2>& proj, const farray<cplx, 2>& spsi,
                  const farray<cplx, 2>& wfcu, int npw, int alpha, int ijkb0, int ipol, int ik,
                  int nb_s, int nb_e, int mykey, farray<double, 4>& dns) {
  start_clock("dndtau");
  farray<double, 2> dproj(std::max(ldaU::nwfc_hub, 1), band_set::nbnd);
  dprojdtau_gamma(spsi, wfcu, npw, alpha, ijkb0, ipol, ik, nb_s, nb_e, mykey, dproj);
  finish_dns(ik, nb_s, nb_e, mykey, proj, dproj, dns);
  stop_clock("dndtau");
}

void hubbard_kpoint(int ik, becmod::bec_type& becp, farray<cplx, 2>& spsi, farray<cplx, 2>& wfcatom,
                    farray<cplx, 2>& wfcu) {
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, natw = band_set::natomwfc;
  auto& evc = wavefunctions_module::evc;
  // Comes first because the calbec call below combines vkb with evc, and both have to belong to ik
  // by then.
  band_operators::load_kpoint(ik);
  const int npw = kpoint_set::ngk(ik);
  // With a single k point the bands are already in evc and nothing is read.
  if (kpoint_set::nks > 1) {
    const long nword = work_buffers::wfc.nword;
    buffers::get_buffer(std::span<cplx>(evc.data(), nword), nword, work_buffers::wfc.unit, ik);
  }
  becmod::calbec(npw, uspp::vkb.view().columns(1, std::max(uspp::nkb, 0)), evc.view(), becp);
  s_psi(npwx, npw, nbnd, evc.view(), spsi.view());
  // The same memory is seen with a middle dimension of 1 here, one spin component per
  // wavefunction, and as a plain matrix by copy_u_wfc, which picks the Hubbard columns out of all
  // natomwfc ones.
  atomic_wfc(ik, fview<cplx, 3>(wfcatom.data(), npwx, 1, natw));
  wfcu.fill(cplx(0.0));
  copy_u_wfc(fview<const cplx, 2>(wfcatom.data(), npwx, natw), false, wfcu.view());
}

// For each k point the projections are computed once; then each atom and direction gets its own
// dns, which is contracted with the Hubbard potential v.ns and subtracted from the force.
// Unsupported schemes are refused before the clock starts or any array is allocated.
void force_hub(fview<double, 2> forceh) {
  if (trim_trailing(ldaU::u_projection) != "atomic")
    errore("force_hub", " forces for this U_projection_type not implemented", 1);
  if (ldaU::lda_plus_u_kind == 1)
    errore("force_hub", " forces in full LDA+U scheme are not yet implemented", 1);
  start_clock("force_hub");
  const int nat = ions_base::nat, nspin = spin_layout::nspin, nbnd = band_set::nbnd;
  const int npwx = kpoint_basis::npwx, natw = band_set::natomwfc, nwfc = ldaU::nwfc_hub;
  const int ldim = 2 * ldaU::hubbard_lmax + 1;
  const bool gamma = control_flags::gamma_only;
  auto& becp = becmod::becp;
  const auto& v_ns = scf_state::v.ns;

  farray<double, 4> dns(ldim, ldim, nspin, nat);
  farray<cplx, 2> spsi(npwx, nbnd), wfcatom(npwx, std::max(natw, 1));
  farray<cplx, 2> wfcu(npwx, std::max(nwfc, 1));
  farray<double, 2> pr;
  farray<cplx, 2> pk;
  if (gamma)
    pr.allocate(std::max(nwfc, 1), nbnd);
  else
    pk.allocate(std::max(nwfc, 1), nbnd);
  // becp is shared module state and may still be allocated from earlier work, so it is released
  // and sized anew for nkb projectors and nbnd bands. It is freed again after the k-point loop, so
  // callers cannot expect its former contents.
  if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
  becmod::allocate_bec_type(uspp::nkb, nbnd, becp);

  int nb_s = 1, nb_e = nbnd, mykey = 0;
  // Splits the bands over the processes of the pool; this range and mykey are passed unchanged to
  // each dndtau call, which relies on them to count each band once.
  block_distribute(nbnd, mp_pools::pool_rank, mp_pools::nproc_pool, nb_s, nb_e, mykey);

  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) forceh(i, na) = 0.0;

  const int nks = kpoint_set::nks;
  for (int ik = 1; ik <= nks; ++ik) {
    hubbard_kpoint(ik, becp, spsi, wfcatom, wfcu);
    const int npw = kpoint_set::ngk(ik);
    // Applying calbec to spsi instead of evc yields <wfcu|S|psi>. Only the array matching the run
    // type, pr or pk, was allocated.
    if (gamma)
      becmod::calbec(npw, wfcu.view(), spsi.view(), pr.view(), nbnd);
    else
      becmod::calbec(npw, wfcu.view(), spsi.view(), pk.view(), nbnd);
    // Runs over all atoms, not only Hubbard ones, because the projectors of any atom can alter the
    // occupations through S.
    for (int alpha = 1; alpha <= nat; ++alpha) {
      const int ijkb0 = uspp::indv_ijkb0(alpha);
      for (int ipol = 1; ipol <= 3; ++ipol) {
        if (gamma)
          dndtau_gamma(pr, spsi, wfcu, npw, alpha, ijkb0, ipol, ik, nb_s, nb_e, mykey, dns);
        else
          dndtau_k(pk, spsi, wfcu, npw, alpha, ijkb0, ipol, ik, nb_s, nb_e, mykey, dns);
        // dns is already summed over the pool, so f is the same on all its processes. That is why
        // only the sum across pools follows after the loop; another sum inside the pool would
        // multiply the force by the number of processes.
        double f = 0.0;
        for (int na = 1; na <= nat; ++na) {
          if (!ldaU::has_hubbard[slot(ions_base::ityp(na))]) continue;
          for (int is = 1; is <= nspin; ++is)
            for (int m2 = 1; m2 <= ldim; ++m2)
              for (int m1 = 1; m1 <= ldim; ++m1) f += v_ns(m2, m1, is, na) * dns(m1, m2, is, na);
        }
        forceh(ipol, alpha) -= f;
      }
    }
  }
  mp::mp_sum(forceh, mp_pools::pool_cross_comm);
  becmod::deallocate_bec_type(becp);
  // Counts both spins, undoing the halving in finish_dns: a contraction of 0.3 for one spin
  // contributes 0.6.
  if (nspin == 1)
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) forceh(i, na) *= 2.0;
  // Symmetrization acts on the complete force, so it has to follow the sum over pools.
  symme::symvector(nat, forceh);
  stop_clock("force_hub");
}

}  // namespace sorvane
