/*
 * Applies the momentum operator to the occupied bands of a k point and writes the squared matrix
 * elements between occupied and empty bands. write_p_avg drives the work: it gathers the energies
 * to fix the occupied counts, lets each pool handle its own points, and passes the results to the
 * I/O process in list order. compute_ppsi does one Cartesian direction at a time and takes its
 * input from shared module state. The wavefunctions, the projectors and their projections becp of
 * the same k point must therefore be in place before it is called.
 */
#include "postproc/bands/bands_momentum.hpp"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/forces_stress/projector_derivatives.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "postproc/bands/bands_kpoints.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/uspp.hpp"
#include "response/compute_qdipol.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
const cplx I(0.0, 1.0);

// Spin pair (s1, s2) of the four noncollinear blocks.
int pair_index(int s1, int s2) { return 2 * (s1 - 1) + s2; }

}  // namespace

// Builds in ppsi the kinetic part (k+G) psi plus half the k derivative of the nonlocal potential
// acting on psi, for direction ipol and bands 1..nocc. With ultrasoft projectors, ppsi_us receives
// a separate overlap part, which the caller scales with the energy difference of each band pair.
// It expects evc, uspp::vkb and becmod::becp of point ik, and overwrites kpoint_basis::g2kin.
void compute_ppsi(fview<cplx, 2> ppsi, fview<cplx, 2> ppsi_us, int ik, int ipol, int nocc,
                  int spin) {
  const int npw = kpoint_set::ngk(ik), npwx = kpoint_basis::npwx, nkb = uspp::nkb;
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncolin ? 2 : 1;
  const auto& evc = wavefunctions_module::evc;
  const double tpiba = cell_base::tpiba;
  const long ld = ppsi.extent(1);
  // The whole array is cleared, including the rows between npw and npwx. Only the first npw rows
  // of each component are filled later, so the caller's products over full spinor columns get
  // nothing from the padding.
  for (auto& x : ppsi) x = 0.0;
  // With no occupied band ppsi is zero and ppsi_us stays untouched. Going on would leave the
  // projector count at zero and trip the check against nkb.
  if (nocc < 1) return;

  // Kinetic term: (k+G)_ipol on each spinor component.
  std::vector<std::array<double, 3>> gk(std::max(npw, 1));
  for (int j = 1; j <= npw; ++j) {
    const int ig = kpoint_set::igk_k(j, ik);
    double g2 = 0.0;
    for (int c = 0; c < 3; ++c) {
      gk[j - 1][c] = (kpoint_set::xk(c + 1, ik) + gvect::g(c + 1, ig)) * tpiba;
      g2 += gk[j - 1][c] * gk[j - 1][c];
    }
    // Holds |k+G|^2 in bohr^-2, since gk already carries tpiba; the projector step below reads it
    // back.
    kpoint_basis::g2kin(j) = g2;
  }
  for (int v = 1; v <= nocc; ++v)
    for (int s = 0; s < npol; ++s)
      for (int j = 1; j <= npw; ++j)
        ppsi(s * npwx + j, v) = gk[j - 1][ipol - 1] * evc(s * npwx + j, v);
  // Without projectors the kinetic term is the whole result, but ppsi_us still has to be cleared,
  // because the caller uses it whenever okvan is set.
  if (nkb == 0) {
    if (uspp::okvan)
      for (auto& x : ppsi_us) x = 0.0;
    return;
  }

  // The derivative of every projector along the direction, bohr^-1 (the angular derivative of
  // gen_us_dy is per 2 pi/alat).
  farray<cplx, 2> dvkb(npwx, nkb), dvkb1(npwx, nkb), work(npwx, nkb);
  gen_us_dj(ik, dvkb.view());
  std::array<double, 3> u{0.0, 0.0, 0.0};
  u[ipol - 1] = 1.0;
  // u is the unit vector along ipol, so the angular derivative is taken along the same direction
  // as the radial part below.
  gen_us_dy(ik, u, dvkb1.view());
  work.fill(0.0);
  for (int p = 1; p <= nkb; ++p)
    for (int j = 1; j <= npw; ++j) {
      const double g2 = kpoint_basis::g2kin(j);
      // The radial derivative is projected on the direction by the cosine (k+G)_ipol / |k+G|. At
      // k+G = 0 that direction is undefined, so the radial part is dropped there instead of
      // dividing by zero.
      const double unit = g2 < 1.0e-10 ? 0.0 : gk[j - 1][ipol - 1] / std::sqrt(g2);
      work(j, p) = dvkb1(j, p) / tpiba + dvkb(j, p) * unit;
    }

  const auto& becp = becmod::becp;
  const int nat = ions_base::nat, nsp = ions_base::nsp, nhm = std::max(uspp_param::nh_max, 1);
  // The energies of one k point are contiguous, so et[v - 1] is the energy of band v.
  const double* et = &band_set::et(1, ik);
  int ijkb_end = 0;
  if (!noncolin) {
    farray<cplx, 2> becp2(nkb, nocc);
    // becp2 holds the projections on the differentiated projectors, while becp holds those on the
    // projectors themselves; each term below needs one of each.
    becmod::calbec(npw, work.view(), evc.view(), becp2.view(), nocc);
    farray<cplx, 3> ps2(nkb, nocc, 2);
    ps2.fill(0.0);
    farray<double, 3> deff(nhm, nhm, std::max(nat, 1));
    const int saved_spin = spin_layout::active_spin;
    // compute_deff has no spin argument; the spin of this k point is handed over through
    // active_spin, which is put back after the loop so that later code sees its old value.
    spin_layout::active_spin = spin;
    for (int v = 1; v <= nocc; ++v) {
      // The coefficients are computed from the band's own energy, so this call must stay inside
      // the loop over bands.
      dfunct::compute_deff(deff.view(), et[v - 1]);
      // ijkb is the number of projectors before the current atom. The order is by type, then by
      // atom within the type, then by projector, and it must match the columns of vkb. With two
      // atoms of 4 projectors and then one of 8, the offsets are 0, 4 and 8.
      int ijkb = 0;
      for (int nt = 1; nt <= nsp; ++nt)
        for (int na = 1; na <= nat; ++na) {
          // The outer loop runs over types, so atoms of other types are passed over here and
          // picked up in their own turn.
          if (ions_base::ityp(na) != nt) continue;
          const int nh = uspp_param::nh(nt);
          for (int ih = 1; ih <= nh; ++ih)
            for (int jh = 1; jh <= nh; ++jh) {
              const double d = deff(ih, jh, na);
              // Slot 1 pairs the differentiated projection with the plain projector and slot 2 the
              // other way round, the two halves of the product rule.
              ps2(ijkb + ih, v, 1) += -I * becp2(ijkb + jh, v) * d;
              ps2(ijkb + ih, v, 2) += -I * becp.k(ijkb + jh, v) * d;
            }
          ijkb += nh;
        }
      ijkb_end = ijkb;
    }
    spin_layout::active_spin = saved_spin;
    // The walk over types and atoms must have visited exactly nkb projectors; otherwise
    // coefficients and columns of vkb would not correspond.
    if (ijkb_end != nkb) errore("compute_ppsi", "unexpected error", 1);
    // The factor i/2 cancels the -i stored in ps2: 0.5 i * (-i) = 0.5. The two products thus add
    // half of D (|beta><dbeta| + |dbeta><beta|) to psi, and beta = 1 keeps the kinetic term
    // already in ppsi.
    const cplx half_i = 0.5 * I, one = 1.0;
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, nocc, nkb, &half_i,
                uspp::vkb.data(), static_cast<int>(uspp::vkb.extent(1)), &ps2(1, 1, 1), nkb, &one,
                ppsi.data(), static_cast<int>(ld));
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, nocc, nkb, &half_i, work.data(),
                npwx, &ps2(1, 1, 2), nkb, &one, ppsi.data(), static_cast<int>(ld));
    if (!uspp::okvan) return;
    for (auto& x : ppsi_us) x = 0.0;
    farray<double, 4> dpqq(nhm, nhm, 3, std::max(nsp, 1));
    // dpqq is indexed by atom type and direction, so one call serves all atoms and does not depend
    // on the band.
    compute_qdipol(dpqq.view());
    int ikb = 0;
    for (int nt = 1; nt <= nsp; ++nt)
      for (int na = 1; na <= nat; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        const int nh = uspp_param::nh(nt);
        for (int ih = 1; ih <= nh; ++ih)
          for (int v = 1; v <= nocc; ++v) {
            // ps collects the coefficient of one projector: the overlap integrals with the
            // differentiated projections plus the qdipol integrals with the plain ones. The offset
            // ikb repeats the order by type and atom used above.
            cplx ps = 0.0;
            for (int jh = 1; jh <= nh; ++jh)
              ps += I * uspp::qq(ih, jh, nt) * becp2(ikb + jh, v) +
                    dpqq(ih, jh, ipol, nt) * becp.k(ikb + jh, v);
            if (ps == cplx(0.0)) continue;
            for (int j = 1; j <= npw; ++j) ppsi_us(j, v) += ps * uspp::vkb(j, ikb + ih);
          }
        ikb += nh;
      }
    return;
  }

  // Spinors: projections per component, D per spin pair.
  const bool lspinorb = noncollin_module::lspinorb;
  // The spin index sits between projector and band, so each band holds the nkb values of component
  // 1 followed by those of component 2.
  farray<cplx, 3> becp2(nkb, 2, nocc);
  becmod::calbec(npw, work.view(), evc.view(), becp2.view(), nocc);
  farray<cplx, 4> psc(nkb, 2, nocc, 2);
  psc.fill(0.0);
  farray<cplx, 4> deff(nhm, nhm, std::max(nat, 1), spin_layout::nspin);
  for (int v = 1; v <= nocc; ++v) {
    dfunct::compute_deff_nc(deff.view(), et[v - 1], lspinorb);
    int ijkb = 0;
    for (int nt = 1; nt <= nsp; ++nt)
      for (int na = 1; na <= nat; ++na) {
        if (ions_base::ityp(na) != nt) continue;
        const int nh = uspp_param::nh(nt);
        for (int ih = 1; ih <= nh; ++ih)
          for (int jh = 1; jh <= nh; ++jh)
            for (int s1 = 1; s1 <= 2; ++s1)
              for (int s2 = 1; s2 <= 2; ++s2) {
                // All four spin pairs enter, even without spin-orbit coupling: component s1 of the
                // result takes projections of both components s2.
                const cplx d = deff(ih, jh, na, pair_index(s1, s2));
                psc(ijkb + ih, s1, v, 1) += -I * becp2(ijkb + jh, s2, v) * d;
                psc(ijkb + ih, s1, v, 2) += -I * becp.nc(ijkb + jh, s2, v) * d;
              }
        ijkb += nh;
      }
    ijkb_end = ijkb;
  }
  if (ijkb_end != nkb) errore("compute_ppsi", "unexpected error", 1);
  const cplx half_i = 0.5 * I, one = 1.0;
  for (int s = 1; s <= 2; ++s) {
    // The second component of a spinor begins npwx rows down, not npw, so the output pointer moves
    // by the full allocated length.
    cplx* out = ppsi.data() + (s - 1) * npwx;
    // Component s of band v starts at psc(1, s, v, 1), so consecutive bands are 2 * nkb apart, and
    // this leading dimension steps over the other component. With nkb = 10 the columns of one
    // component lie 20 elements apart.
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, nocc, nkb, &half_i,
                uspp::vkb.data(), static_cast<int>(uspp::vkb.extent(1)), &psc(1, s, 1, 1), 2 * nkb,
                &one, out, static_cast<int>(ld));
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, npw, nocc, nkb, &half_i, work.data(),
                npwx, &psc(1, s, 1, 2), 2 * nkb, &one, out, static_cast<int>(ld));
  }
  if (!uspp::okvan) return;
  for (auto& x : ppsi_us) x = 0.0;
  farray<double, 4> dpqq(nhm, nhm, 3, std::max(nsp, 1));
  compute_qdipol(dpqq.view());
  farray<cplx, 5> dpqq_so;
  // The spin-resolved integrals are only allocated and filled with spin-orbit coupling; the loops
  // below must not touch dpqq_so otherwise.
  if (lspinorb) {
    dpqq_so = farray<cplx, 5>(nhm, nhm, spin_layout::nspin, 3, std::max(nsp, 1));
    compute_qdipol_so(dpqq.view(), dpqq_so.view());
  }
  int ikb = 0;
  for (int nt = 1; nt <= nsp; ++nt)
    for (int na = 1; na <= nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      const int nh = uspp_param::nh(nt);
      for (int ih = 1; ih <= nh; ++ih)
        for (int v = 1; v <= nocc; ++v)
          for (int s1 = 1; s1 <= 2; ++s1) {
            cplx ps = 0.0;
            for (int jh = 1; jh <= nh; ++jh)
              for (int s2 = 1; s2 <= 2; ++s2) {
                // Without spin-orbit coupling the integrals qq and dpqq carry no spin index and
                // act as a unit matrix in spin, so the mixed pairs have to be skipped.
                if (!lspinorb && s1 != s2) continue;
                const int ijs = pair_index(s1, s2);
                const cplx q = lspinorb ? uspp::qq_so(ih, jh, ijs, nt) : cplx(uspp::qq(ih, jh, nt));
                const cplx dq =
                    lspinorb ? dpqq_so(ih, jh, ijs, ipol, nt) : cplx(dpqq(ih, jh, ipol, nt));
                ps += I * q * becp2(ikb + jh, s2, v) + dq * becp.nc(ikb + jh, s2, v);
              }
            if (ps == cplx(0.0)) continue;
            for (int j = 1; j <= npw; ++j)
              ppsi_us((s1 - 1) * npwx + j, v) += ps * uspp::vkb(j, ikb + ih);
          }
      ikb += nh;
    }
}

// Writes, for each point of the range, the table of |p_cv|^2 in three directions, with one group
// of rows per empty band and one value per occupied band. All processes of the image must call it,
// because it gathers energies and broadcasts results across the pools.
void write_p_avg(std::string_view filp, int spin_component, int firstk, int lastk) {
  if (ldaU::lda_plus_u) errore("write_p_avg", "write_p_avg not working with LDA+U", 1);
  const int nbnd = band_set::nbnd, nkstot = kpoint_set::nkstot, nks = kpoint_set::nks;
  const int nspin = spin_layout::nspin;
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncolin ? 2 : 1, npwx = kpoint_basis::npwx, nkb = uspp::nkb;

  // The range in the whole list; with collinear spin the half of the spin component.
  int first = 0, last = 0;
  if (nspin != 2) {
    // Without collinear spin there is only one block, so a request for another component is
    // refused rather than ignored.
    if (spin_component != 1) errore("write_p_avg", "incorrect spin_component", 1);
    first = std::max(firstk, 1);
    last = std::min(lastk, nkstot);
  } else {
    const int half = nkstot / 2;
    if (spin_component == 1) {
      first = std::max(firstk, 1);
      last = std::min(lastk, half);
    } else if (spin_component == 2) {
      first = std::max(firstk, 1) + half;
      // Cutting lastk to half before the shift keeps the range within the second spin block; with
      // 20 points and the default lastk it ends at 10 + 10 = 20.
      last = std::min(half, lastk) + half;
    } else {
      errore("write_p_avg", "incorrect spin_component", 1);
    }
  }

  const int iunout = find_free_unit();
  int ios = 0;
  if (io_roles.image_io) {
    file_units::open_spec spec;
    spec.file = std::string(trim_trailing(filp));
    spec.status = "unknown";
    spec.form = "formatted";
    spec.position = "rewind";
    ios = file_units::open(iunout, spec);
  }
  // Only the I/O process opened the file, so its status is shared to let all processes stop
  // together on failure.
  mp::mp_bcast(ios, io_roles.image_io_rank, mp_images::image_comm);
  if (ios != 0) errore("write_p_avg", "Opening filband file", std::abs(ios));

  // Energies and points of the whole list on every process, for the occupied counts.
  farray<double, 2> xk_all(3, std::max(nkstot, 1)), et_all(nbnd, std::max(nkstot, 1));
  // A pool may need the count of a point it does not hold, since an empty count is taken over from
  // the preceding point.
  xk_et_collect(xk_all.view(), et_all.view(), kpoint_set::xk.view(), band_set::et.view(), nkstot,
                nks, nbnd);
  const double ef = scf_state::energy_terms.fermi;
  // Bands at or below the Fermi energy; a point with none keeps the count of the point before
  // (the first point of the range with none has none).
  std::vector<int> nocc_of(static_cast<std::size_t>(nkstot + 1), 0);
  int previous = 0;
  for (int ik = first; ik <= last; ++ik) {
    int n = 0;
    for (int b = 1; b <= nbnd; ++b)
      if (et_all(b, ik) <= ef) n = b;
    if (n == 0) n = previous;
    // Indexed by the position in the whole list, so the pool that computes a point and the process
    // that prints it use the same count.
    nocc_of[ik] = previous = n;
  }

  int count = 0, offset = 0;
  pool_share_of(nkstot, mp_pools::pool_index, count, offset);
  // |p_cv|^2 of this pool's points of the range: (nbnd - nocc) x nocc per direction.
  const long block = static_cast<long>(nbnd) * nbnd * 3;
  // One block per local point, in the order empty band, occupied band, direction. With nbnd = 8 a
  // block has 192 values, and c = 2, v = 3, d = 2 lies at 1 + 2 * 8 + 64 = 81. Points that are
  // skipped below keep their zeros.
  std::vector<double> mine(static_cast<std::size_t>(std::max(count, 1) * block), 0.0);

  auto& evc = wavefunctions_module::evc;
  if (evc.extent(1) != static_cast<long>(npwx) * npol || evc.extent(2) != nbnd)
    evc = farray<cplx, 2>(static_cast<long>(npwx) * npol, nbnd);
  becmod::allocate_bec_type(nkb, nbnd, becmod::becp);
  farray<cplx, 2> ppsi(static_cast<long>(npwx) * npol, nbnd),
      ppsi_us(static_cast<long>(npwx) * npol, uspp::okvan ? nbnd : 1);
  // The ultrasoft arrays shrink to a minimum when okvan is false, because neither this function
  // nor compute_ppsi touches them then.
  farray<cplx, 2> matp(nbnd, nbnd), us(uspp::okvan ? nbnd : 1, uspp::okvan ? nbnd : 1);
  const long wfc_words = 2 * pp_wfc::wfc_record_length;
  const cplx one = 1.0, zero = 0.0;
  for (int ik = 1; ik <= count; ++ik) {
    const int g = offset + ik;
    if (g < first || g > last) continue;
    const int nocc = nocc_of[g], nempty = nbnd - nocc;
    // A matrix element needs at least one occupied and one empty band; without such a pair the
    // point needs no wavefunctions.
    if (nocc < 1 || nempty < 1) continue;
    const int npw = kpoint_set::ngk(ik);
    // The record number is the local index ik, not the position g in the whole list, as each pool
    // reads its own points.
    io_files::davcio(evc, static_cast<int>(wfc_words), pp_wfc::iunwfc, ik, -1);
    if (nkb > 0) {
      const std::array<double, 3> xk = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik),
                                        kpoint_set::xk(3, ik)};
      init_us_2(npw, kpoint_set::igk_k.column(ik), xk, uspp::vkb.view());
      // compute_ppsi reads vkb and becp from the modules, so both must be renewed for each k
      // point, and the projectors before the projections made with them. Neither depends on the
      // direction, so once per point is enough.
      becmod::calbec(npw, uspp::vkb.view(), evc.view(), becmod::becp, nocc);
    }
    const int spin = nspin == 2 ? spin_layout::kpoint_spin(ik) : 1;
    // Rows of the dot products: the plane waves of both components for spinors.
    const int rows = noncolin ? npwx * npol : npw;
    const int lde = static_cast<int>(evc.extent(1)), ldp = static_cast<int>(ppsi.extent(1));
    for (int d = 1; d <= 3; ++d) {
      compute_ppsi(ppsi.view(), ppsi_us.view(), ik, d, nocc, spin);
      // The conjugate transpose of the empty bands times ppsi gives element (c, v), where c counts
      // from the first empty band, so c = 1 is band nocc + 1.
      cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nempty, nocc, rows, &one,
                  &evc(1, nocc + 1), lde, ppsi.data(), ldp, &zero, matp.data(), nbnd);
      if (uspp::okvan) {
        cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nempty, nocc, rows, &one,
                    &evc(1, nocc + 1), lde, ppsi_us.data(), ldp, &zero, us.data(), nbnd);
        for (int v = 1; v <= nocc; ++v)
          for (int c = 1; c <= nempty; ++c)
            matp(c, v) += 0.5 * I * (band_set::et(nocc + c, ik) - band_set::et(v, ik)) * us(c, v);
      }
      // Each process has summed only its own plane waves, so the modulus may be taken only after
      // this sum; squares of partial sums would not add up to it.
      mp::mp_sum(matp, mp_bands::bgrp_comm);
      double* out = mine.data() + (ik - 1) * block + (d - 1) * static_cast<long>(nbnd) * nbnd;
      for (int v = 1; v <= nocc; ++v)
        for (int c = 1; c <= nempty; ++c)
          out[(c - 1) + (v - 1) * static_cast<long>(nbnd)] = std::norm(matp(c, v));
    }
  }
  becmod::deallocate_bec_type(becmod::becp);

  // Point by point, from the pool that holds it to the I/O process.
  const int out = io_roles.out_unit;
  // The header goes before the first point: an empty range leaves the file empty.
  if (io_roles.image_io && first <= last)
    edit::writef(iunout, "(' &p_mat nbnd=',i4,', nks=',i4,' /')", nbnd, last - first + 1);
  std::vector<double> buf(static_cast<std::size_t>(block));
  for (int g = first; g <= last; ++g) {
    int owner = 0, c0 = 0, o0 = 0;
    for (int p = 0; p < mp_pools::npool; ++p) {
      pool_share_of(nkstot, p, c0, o0);
      // Pool p holds the points o0 + 1 to o0 + c0, so exactly one pool matches each g. Every
      // process works this out alike, which gives them all the same root for the broadcast.
      if (g > o0 && g <= o0 + c0) owner = p;
    }
    // Only the owner has valid data for g; g - offset - 1 is its zero-based local position.
    if (owner == mp_pools::pool_index)
      std::copy_n(mine.begin() + (g - offset - 1) * block, block, buf.begin());
    // All pools must enter this broadcast for each point, so the processes without output leave
    // the loop body only afterwards.
    if (mp_pools::npool > 1) mp::mp_bcast(buf, owner, mp_pools::pool_cross_comm);
    if (!io_roles.image_io) continue;
    const int nocc = nocc_of[g];
    if (nocc == nbnd)
      edit::writef(out, "(5x,'No empty band at point ',i4,3f10.5)", g, xk_all(1, g), xk_all(2, g),
                   xk_all(3, g));
    edit::writef(iunout, "(10x,3f10.6,i7)", xk_all(1, g), xk_all(2, g), xk_all(3, g), nocc);
    for (int d = 1; d <= 3; ++d) {
      edit::writef(iunout, "(i3)", d);
      // A point without occupied bands still gets its three direction lines, so every point keeps
      // the same frame in the file; a point without empty bands does too, since the loop below
      // does not run.
      if (nocc < 1) continue;
      for (int c = 1; c <= nbnd - nocc; ++c) {
        // Each empty band starts a new record, and the format breaks it after five values: 12
        // occupied bands give lines of 5, 5 and 2.
        std::vector<double> row(static_cast<std::size_t>(nocc));
        for (int v = 1; v <= nocc; ++v)
          row[static_cast<std::size_t>(v - 1)] =
              buf[(d - 1) * static_cast<std::size_t>(nbnd) * nbnd + (c - 1) +
                  (v - 1) * static_cast<std::size_t>(nbnd)];
        edit::writef(iunout, "(5f15.8)", std::span<const double>(row));
      }
    }
  }
  if (io_roles.image_io) file_units::close(iunout, "keep");
}

}  // namespace sorvane
