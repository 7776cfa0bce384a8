// The Wannier electron-phonon mode: refolding of k + q and the matrix elements (see
// elph_wannier.hpp).
#include "phonon/elph/elph_wannier.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/elph/elphon.hpp"
#include "phonon/qpoint/openfilq.hpp"
#include "phonon/scf/dvqpsi_us.hpp"
#include "phonon/scf/kq_pair.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_state.hpp"
#include "response/newdq.hpp"
#include "response/perturbations.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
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
namespace ep = el_phon;

// The number in xk_gamma (the pairs of the whole run) of this pool's first pair, minus one.
int pair_offset() {
  // A pool without pairs has no first pair to look up. It returns 0, and its loops over 1..nksq
  // then do nothing.
  if (qpoint::nksq < 1) return 0;
  // ikks(1) is a position in this pool's own k list; find_current_k turns it into the position in
  // the list of the whole run.
  const int k0 = find_current_k(qpoint::ikks(1), kpoint_set::nkstot, kpoint_set::nks);
  // At q = 0 the run's list holds one point per pair. Otherwise k and k+q alternate, so a first
  // point k0 = 7 has six points, three pairs, before it: (7 + 1) / 2 - 1 = 3.
  return qpoint::lgamma ? k0 - 1 : (k0 + 1) / 2 - 1;
}

// Column ik of g_kpq holds G as integers along the reciprocal vectors. Weighting the columns of bg
// with them gives G in the Cartesian units of gvect::g, so the two can be compared component by
// component.
std::array<double, 3> cart_g(fview<const int, 2> g_kpq, int ik) {
  std::array<double, 3> g{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) g[i - 1] += cell_base::bg(i, j) * g_kpq(j, ik);
  return g;
}

}  // namespace

// With nbnd = 8 the window 5..9 stops the run, while 6..5 is empty and is returned unchanged, so
// callers must accept b2 < b1.
std::array<int, 2> elph_band_window(const char* routine, int nbnd_min, int nbnd_max, int nbnd) {
  const int b1 = nbnd_min, b2 = nbnd_max;
  // An empty window (b2 < b1) writes empty records; a window that reaches outside the bands
  // would read past the energies and elements.
  if (b1 <= b2 && (b1 < 1 || b2 > nbnd))
    errore(routine,
           "the band window elph_nbnd_min = " + std::to_string(nbnd_min) +
               ", elph_nbnd_max = " + std::to_string(nbnd_max) +
               " is not 1 <= min <= max <= nbnd = " + std::to_string(nbnd),
           1);
  return {b1, b2};
}

// Works in two stages: a search in crystal coordinates fixes k' and G of each pair, then G is
// looked up among this process's own vectors. The tables hold for one q and must be in place
// before elphel_refolded runs for it.
void get_equivalent_kpq(fview<const double, 2> xk_gamma, std::span<const double, 3> xq,
                        fview<int, 1> kpq, fview<int, 2> g_kpq, fview<int, 1> igqg) {
  const int ntot = static_cast<int>(xk_gamma.extent(2));
  const int nksq = static_cast<int>(kpq.extent(1));
  const int offset = pair_offset();
  // The conversion below overwrites its input, so it works on a copy: xk_gamma has to stay
  // Cartesian for calculate_and_apply_phase.
  farray<double, 2> xk_c(3, std::max(ntot, 1));
  for (int k = 1; k <= ntot; ++k)
    for (int i = 1; i <= 3; ++i) xk_c(i, k) = xk_gamma(i, k);
  std::array<double, 3> xq_c{xq[0], xq[1], xq[2]};
  // In crystal coordinates two equivalent points differ by integers, which is what lets the search
  // below run over integer triples.
  cryst_to_cart(ntot, xk_c.view(), cell_base::at.view(), -1);
  cryst_to_cart(1, xq_c.data(), cell_base::at.view(), -1);
  for (int ik = 1; ik <= nksq; ++ik) {
    const int kg = offset + ik;
    bool found = false;
    // The flag `found` ends all four loops at once, so the first hit is kept; if the list holds
    // equivalent points, the lowest jk wins.
    for (int jk = 1; jk <= ntot && !found; ++jk)
      for (int i1 = -4; i1 <= 4 && !found; ++i1)
        for (int i2 = -4; i2 <= 4 && !found; ++i2)
          for (int i3 = -4; i3 <= 4 && !found; ++i3) {
            const int n[3] = {i1, i2, i3};
            bool match = true;
            // Tests k' = k + q + n. With k = 0.75 and q = 0.5 along one axis, k + q = 1.25 matches
            // k' = 0.25 for n = -1.
            for (int m = 1; m <= 3 && match; ++m)
              match = std::abs(xk_c(m, jk) - (n[m - 1] + xq_c[m - 1] + xk_c(m, kg))) < 1.0e-6;
            if (match) {
              found = true;
              kpq(ik) = jk;
              // The sign turns round because the table stores G of k + q = k' + G: n = -1 gives G
              // = 1, and 0.25 + 1 = 1.25.
              for (int m = 1; m <= 3; ++m) g_kpq(m, ik) = -n[m - 1];
            }
          }
    if (!found) errore("get_equivalent_kpq", "cannot find index k+q ", 2);
  }
  // The G of each pair among this process's smooth-grid vectors (ordered by |G|^2): only those
  // have a place on the smooth grid, where the phase is built.
  igqg.fill(0);
  const int ngms = gvecs::ngms;
  for (int ik = 1; ik <= nksq; ++ik) {
    const std::array<double, 3> g = cart_g(g_kpq, ik);
    const double g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    // The vectors are sorted by length, so the scan can stop once |G|^2 passes that of the target;
    // the margin keeps vectors of equal length from being cut off by rounding.
    for (int ig = 1; ig <= ngms && gvect::gg(ig) <= g2 + 1.0e-6; ++ig)
      if (std::abs(gvect::g(1, ig) - g[0]) < 1.0e-6 && std::abs(gvect::g(2, ig) - g[1]) < 1.0e-6 &&
          std::abs(gvect::g(3, ig) - g[2]) < 1.0e-6) {
        // A position in this process's list only. Processes that do not hold G keep 0, which
        // calculate_and_apply_phase reads as "add nothing".
        igqg(ik) = ig;
        break;
      }
  }
  farray<int, 1> present(std::max(nksq, 1));
  // A zero in igqg is normal on one process, so only the sum over the band group can tell whether
  // G is absent everywhere. Flags are summed because the positions themselves differ between
  // processes.
  for (int ik = 1; ik <= nksq; ++ik) present(ik) = igqg(ik) > 0 ? 1 : 0;
  mp::mp_sum(present, mp_bands::bgrp_comm);
  for (int ik = 1; ik <= nksq; ++ik)
    if (present(ik) == 0)
      errore("get_equivalent_kpq", " g_kpq vector is not in the list of Gs", 100 * (offset + ik));
}

// Each band goes from file to root, to the whole pool, to the local planes and then to plane
// waves. Rows above npw are left as they were, so the caller clears evc first if it needs zeros
// there.
void read_wfc_rspace_and_fwfft(fview<cplx, 2> evc, int ik, int lrec, int iunit, int npw,
                               fview<const int, 1> igmap) {
  const auto& d = fft_base::dffts;
  const int nbnd = band_set::nbnd, npol = noncollin_module::npol, npwx = kpoint_basis::npwx;
  const long whole = static_cast<long>(d.nr1x) * d.nr2x * d.nr3x;
  // lrec counts real words, two per complex value: a 48 x 48 x 48 grid with npol = 1 needs 2 *
  // 110592 = 221184. A mismatch would shift each record after the first.
  if (2 * whole * npol != lrec)
    errore("read_wfc_rspace_and_fwfft", "record length of the real-space file is not the grid's",
           1);
  farray<cplx, 2> all(whole, npol), local(std::max(d.nnr, 1), npol);
  const bool reader = mp_pools::pool_rank == mp_pools::pool_root;
  for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
    // Records run over bands first, then points: with nbnd = 8, band 2 of point 3 is record 2 * 8
    // + 2 = 18. ik must therefore be the number in the whole run's list, not the pool's.
    if (reader)
      io_files::davcio(std::as_writable_bytes(std::span<cplx>(all.data(), all.size())),
                       static_cast<int>(lrec), iunit, (ik - 1) * nbnd + ibnd, -1);
    // Every process receives the full grid and then cuts out its own part, so `all` must have the
    // full size on each of them.
    if (mp_pools::nproc_pool > 1) mp::mp_bcast(all, mp_pools::pool_root, mp_pools::pool_comm);
    for (int s = 1; s <= npol; ++s) {
      scatter_mod::scatter_complex_grid(d, std::span<const cplx>(&all(1, s), whole),
                                        std::span<cplx>(&local(1, s), local.extent(1)));
      fwfft_x("Wave", std::span<cplx>(&local(1, s), d.nnr), d);
      // igmap(n) is a position in the G list and nls gives its place on the smooth grid. The order
      // of igmap becomes the order of the rows in evc.
      for (int n = 1; n <= npw; ++n) evc(n + (s - 1) * npwx, ibnd) = local(gvecs::nls(igmap(n)), s);
    }
  }
}

// A product with exp(-i G.r) moves the coefficient at G' to G' - G. Since k' + G' = (k' + G) + (G'
// - G), the wave itself is unchanged and only its labels now refer to k' + G.
void calculate_and_apply_phase(int ik, int ikqg, fview<const int, 1> igqg, int& npwq_refolded,
                               fview<const int, 2> g_kpq, fview<const double, 2> xk_gamma,
                               fview<cplx, 2> evcq, bool lread) {
  const auto& d = fft_base::dffts;
  const int npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  farray<int, 1> igk_(npwx);
  if (!ep::igkq_refolded.allocated() || ep::igkq_refolded.extent(1) != npwx)
    ep::igkq_refolded = farray<int, 1>(npwx);
  // The list outlives the call and is compared with igkq by elphel_refolded, so entries beyond the
  // new count must not keep values from the previous point.
  ep::igkq_refolded.fill(0);
  farray<double, 1> gk(npwx);
  farray<cplx, 1> psi(std::max(d.nnr, 1)), phase(std::max(d.nnr, 1));
  file_units::flush(io_roles.out_unit);
  const std::array<double, 3> g = cart_g(g_kpq, ik);
  const std::array<double, 3> xk_eq{xk_gamma(1, ikqg), xk_gamma(2, ikqg), xk_gamma(3, ikqg)};
  const std::array<double, 3> xkqg{xk_eq[0] + g[0], xk_eq[1] + g[1], xk_eq[2] + g[2]};
  int npw_ = 0;
  // The sphere of k' comes first: its count and order are needed to read the bands from the file
  // and, below, to put evcq on the grid.
  gk_sort(xk_eq, gvect::ngm, gvect::g.view(), gvecw::gcut_wave, npw_, igk_.view(), gk.view());
  if (lread)
    read_wfc_rspace_and_fwfft(evcq, ikqg, units_ph::lrwfcr, units_ph::iunwfcwann, npw_,
                              igk_.view());
  gk_sort(xkqg, gvect::ngm, gvect::g.view(), gvecw::gcut_wave, npwq_refolded,
          ep::igkq_refolded.view(), gk.view());
  // The two spheres are the same set of plane waves shifted by G: a different count would drop
  // coefficients of the bands. The shift moves plane waves between processes, so the counts
  // are those of the band group.
  std::array<int, 2> counts{npw_, npwq_refolded};
  // A local difference is allowed, for example 520 against 512 on one process and 512 against 520
  // on another; only the totals have to agree.
  mp::mp_sum(counts, mp_bands::bgrp_comm);
  if (counts[0] != counts[1])
    errore("calculate_and_apply_phase",
           "the refolded k+q point has " + std::to_string(counts[1]) +
               " plane waves, its equivalent point " + std::to_string(ikqg) + " has " +
               std::to_string(counts[0]),
           1);
  // exp(-i G.r) on the local planes: the inverse transform of one unit coefficient, conjugated.
  // The vector need not lie on a wave stick, so the whole smooth grid is transformed.
  phase.fill(cplx{});
  // At most one process sets the coefficient, but all of them must still call the transform,
  // because it works on the distributed grid.
  if (igqg(ik) > 0) phase(gvecs::nls(igqg(ik))) = 1.0;
  invfft_x("Smooth", std::span<cplx>(phase.data(), d.nnr), d);
  for (int r = 1; r <= d.nnr; ++r) phase(r) = std::conj(phase(r));
  for (int ibnd = 1; ibnd <= nbnd; ++ibnd) {
    psi.fill(cplx{});
    for (int n = 1; n <= npw_; ++n) psi(gvecs::nls(igk_(n))) = evcq(n, ibnd);
    invfft_x("Wave", std::span<cplx>(psi.data(), d.nnr), d);
    for (int r = 1; r <= d.nnr; ++r) psi(r) *= phase(r);
    fwfft_x("Wave", std::span<cplx>(psi.data(), d.nnr), d);
    // The coefficients are picked up in the order of the new list, so row n of evcq now belongs to
    // igkq_refolded(n) and no longer to igk_(n).
    for (int n = 1; n <= npwq_refolded; ++n) evcq(n, ibnd) = psi(gvecs::nls(ep::igkq_refolded(n)));
    // evcq is changed in place. If this process held 520 plane waves of k' and now holds 512, rows
    // 513 to 520 would still carry old coefficients without this.
    for (int n = npwq_refolded + 1; n <= npwx; ++n) evcq(n, ibnd) = cplx{};
  }
}

// For each pair the bands at k are read, those at k+q refolded, and the two joined through dvpsi.
// The refolding tables, u and the grid potentials must already belong to the current q.
void elphel_refolded(int npat, int mode_offset, fview<const cplx, 3> dvscfins) {
  auto& dffts = fft_base::dffts;
  const bool tg_saved = dffts.use_tg;
  // Task groups are off for the whole routine, whose work arrays have the plain nnr size; the
  // setting found on entry is put back at the end.
  dffts.use_tg = false;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx, nksq = qpoint::nksq;
  const int npol = noncollin_module::npol;
  const int nnrs = dffts.nnr;
  const long ld = static_cast<long>(npwx) * npol;
  const int offset = pair_offset();
  farray<cplx, 2> evcq(ld, nbnd), aux1(std::max(nnrs, 1), npol), aux2(ld, nbnd);
  farray<cplx, 3> elphmat(nbnd, nbnd, std::max(npat, 1));
  auto& evc = wavefunctions_module::evc;
  auto& dvpsi = eqv::dvpsi;
  auto& kb_igk = kpoint_basis::igk;
  // The index records are read one after another, k and then k+q for each pair, so the loop must
  // start at the top of the file and skip none. With a single pair nothing is read and the lists
  // in memory are used.
  if (nksq > 1) file_units::rewind(units_ph::iuigkq);
  for (int ik = 1; ik <= nksq; ++ik) {
    if (nksq > 1) {
      read_igk_record(kpoint_basis::npw, kb_igk, "elphel_refolded", "reading igk");
      // At q = 0 no second record is read, so the count for k+q has to follow that of k here.
      if (qpoint::lgamma) eqv::npw_kq = kpoint_basis::npw;
    }
    // ikqg is a number in the whole run's list. The equivalent point may belong to another pool,
    // which is no obstacle because its bands come from the file.
    const int ikqg = ep::kpq(ik);
    if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(qpoint::ikks(ik));
    if (!qpoint::lgamma && nksq > 1)
      read_igk_record(eqv::npw_kq, *eqv::igkq, "elphel_refolded", "reading igkq");
    const int npwq = eqv::npw_kq, ikq = qpoint::ikqs(ik);
    const std::array<double, 3> xkq{kpoint_set::xk(1, ikq), kpoint_set::xk(2, ikq),
                                    kpoint_set::xk(3, ikq)};
    if (uspp::nkb > 0) init_us_2(npwq, eqv::igkq->view(), xkq, uspp::vkb.view());
    evc.fill(cplx{});
    read_wfc_rspace_and_fwfft(evc.view(), offset + ik, units_ph::lrwfcr, units_ph::iunwfcwann,
                              kpoint_basis::npw, kb_igk.view());
    evcq.fill(cplx{});
    calculate_and_apply_phase(ik, ikqg, ep::igqg.view(), ep::npwq_refolded, ep::g_kpq.view(),
                              ep::xk_gamma.view(), evcq.view(), true);
    // The elements are sums over the plane waves of k + q: the refolded bands must be on them.
    bool same = ep::npwq_refolded == npwq;
    // The order is compared too, not just the content: the product below pairs row n of evcq with
    // row n of dvpsi.
    for (int n = 1; same && n <= npwq; ++n) same = ep::igkq_refolded(n) == (*eqv::igkq)(n);
    if (!same)
      errore("elphel_refolded",
             "the refolded bands of k point " + std::to_string(offset + ik) +
                 " are not on the plane waves of k+q (" + std::to_string(ep::npwq_refolded) +
                 " against " + std::to_string(npwq) + ")",
             1);
    for (int ipert = 1; ipert <= npat; ++ipert) {
      dvqpsi_us(ik, modes::u.column(mode_offset + ipert), false);
      add_dvscf_psi(ik, ipert, dvscfins, aux1.view(), aux2.view());
      const cplx one(1.0), zero(0.0);
      // Gives elphmat(j, i) = sum over n of conj(evcq(n, j)) dvpsi(n, i). The first spinor
      // component overwrites the matrix and the second adds to it, so no clearing is needed
      // between pairs.
      for (int s = 0; s < npol; ++s)
        cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, nbnd, ep::npwq_refolded,
                    &one, evcq.data() + static_cast<long>(s) * npwx, ld,
                    dvpsi.data() + static_cast<long>(s) * npwx, ld, s == 0 ? &zero : &one,
                    &elphmat(1, 1, ipert), nbnd);
    }
    // Each process has summed only over its own plane waves; one reduction after the loop
    // completes all npat matrices together.
    mp::mp_sum(elphmat, mp_bands::bgrp_comm);
    // The modes are numbered through all representations: with mode_offset = 3, ipert = 2 goes to
    // mode 5.
    for (int ipert = 1; ipert <= npat; ++ipert)
      for (int i = 1; i <= nbnd; ++i)
        for (int j = 1; j <= nbnd; ++j)
          ep::el_ph_mat(j, i, ik, mode_offset + ipert) = elphmat(j, i, ipert);
  }
  dffts.use_tg = tg_saved;
}

void ep_matrix_element_wannier() {
  namespace ib = ions_base;
  namespace cb = cell_base;
  // The window of the file, checked before the elements are computed.
  elph_band_window("ep_matrix_element_wannier", ep::elph_nbnd_min, ep::elph_nbnd_max,
                   band_set::nbnd);
  start_clock("elphon");
  const int o = io_roles.out_unit;
  listio::writel(o, "");
  listio::writel(o, "Reading dvscf in cartesian coordinates !");
  listio::writel(o, "");
  const int nat = ib::nat, n3 = 3 * nat;
  modes::u.fill(cplx{});
  // With unit patterns, mode m moves one atom along one axis, so the potentials read below must be
  // stored per Cartesian displacement in the same order.
  for (int m = 1; m <= n3; ++m) modes::u(m, m) = 1.0;

  const auto& dfft = fft_base::dfft_dense;
  const int nnr = dfft.nnr, nnrs = fft_base::dffts.nnr, ns = spin_layout::nspin_mag;
  const bool okvan = uspp::okvan;
  const bool dual = gvecs::smooth_differs;
  const int nhm = std::max(uspp_param::nh_max, 1);
  int mode_offset = 0;
  for (int irr = 1; irr <= modes::nirr; ++irr) {
    const int npat = modes::npert(irr);
    farray<cplx, 3> dvscfin(nnr, ns, npat);
    // These arrays are sized by npat, so they are made anew for each representation and released
    // at its end.
    if (okvan) {
      phus::int3 = farray<cplx, 5>(nhm, nhm, nat, ns, npat);
      if (noncollin_module::noncolin)
        phus::int3_nc = farray<cplx, 5>(nhm, nhm, nat, spin_layout::nspin, npat);
    }
    for (int ipert = 1; ipert <= npat; ++ipert)
      davcio_drho(fview<cplx, 2>(&dvscfin(1, 1, ipert), nnr, ns), units_ph::lrdrho,
                  units_ph::iudvscf, mode_offset + ipert, -1);
    farray<cplx, 3> dvscfins_storage;
    // The elements are formed on the smooth grid while the file holds dense-grid potentials. When
    // the two grids coincide, the array that was read is passed on directly.
    if (dual) {
      dvscfins_storage = farray<cplx, 3>(std::max(nnrs, 1), ns, npat);
      for (int is = 1; is <= ns; ++is)
        for (int ipert = 1; ipert <= npat; ++ipert)
          cinterpolate(fview<cplx, 1>(&dvscfin(1, is, ipert), nnr),
                       fview<cplx, 1>(&dvscfins_storage(1, is, ipert), dvscfins_storage.extent(1)),
                       -1);
    }
    // Takes the dense-grid potential, before the smooth copy is used, and has to precede
    // elphel_refolded so that the augmentation terms belong to the same displacements.
    newdq(dvscfin.view(), npat);
    elphel_refolded(npat, mode_offset, dual ? dvscfins_storage.view() : dvscfin.view());
    mode_offset += npat;
    if (okvan) {
      phus::int3.deallocate();
      phus::int3_nc.deallocate();
    }
  }

  if (output::dyn_xml)
    errore("ep_matrix_element_wannier",
           "the Wannier mode reads the modes from a text dynamical-matrix file, not " +
               std::string(trim_trailing(output::fildyn)),
           1);
  // A copy of the first nsp masses, one per species, as readmat_findq expects.
  std::vector<double> amass(ib::amass.begin(), ib::amass.begin() + ib::nsp);
  readmat_findq(units_ph::iudyn, cb::ibrav, std::span<const double, 6>(cb::celldm), nat, ib::nsp,
                ib::ityp.view(), cb::omega, amass, ib::tau.view(),
                std::span<const double, 3>(qpoint::xq.data(), 3), dynmat::w2.view(),
                dynmat::dyn.view());
  // The tables depend on q, so get_equivalent_kpq needs newly allocated ones for the next q.
  ep::xk_gamma.deallocate();
  ep::kpq.deallocate();
  ep::g_kpq.deallocate();
  ep::igqg.deallocate();
  stop_clock("elphon");
}

}  // namespace sorvane
