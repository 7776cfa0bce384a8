/*
 * Rebuilds the plane-wave bookkeeping of a loaded run and reads its wavefunctions back, k point by
 * k point. The k points are first dealt out to the pools; each process finds the plane waves of
 * its own share, and sums over the pool and the image merge the pieces into global lists. The
 * records are read after that, with a second pass through the overlap operator if it is requested
 * and projectors exist. The merged lists end with the call, while ngk, igk, npw, the collected
 * band energies and the last record in evc stay in shared modules. The sums are collective, so all
 * processes of the image must enter together.
 */
#include "gw/preparation/read_export.hpp"

#include <algorithm>
#include <complex>
#include <span>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/list_io.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_at_1.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::wannier_gw {

namespace {
constexpr int iunsat = 14;  // the atomic wavefunctions of a DFT+U run
}

export_pool_range export_pool_layout(int nkstot, int kunit, int nproc, int nproc_pool,
                                     int pool_index) {
  export_pool_range r;
  // Without k points the default range goes back before any check or division.
  if (nkstot <= 0) return r;
  if (kunit < 1 || nkstot % kunit != 0) errore(" write_export ", " wrong kunit ", 1);
  if (nproc_pool < 1 || nproc < nproc_pool || nproc % nproc_pool != 0)
    errore(" write_export ", " nproc_pool ", 1);
  const int npool = nproc / nproc_pool;
  const int nkbl = nkstot / kunit;
  // Whole blocks of kunit points are dealt out, and the first nkr pools take one block more. For
  // 10 points, kunit 2 and 2 pools there are 5 blocks: nkl is 4 and nkr is 1, so pool 0 gets
  // points 1 to 6 and pool 1 gets 7 to 10.
  int nkl = kunit * (nkbl / npool);
  const int nkr = (nkstot - nkl * npool) / kunit;
  if (pool_index < nkr) {
    nkl += kunit;
    r.iks = nkl * pool_index + 1;
  } else {
    // The extra blocks of the nkr earlier pools shift the start. With more pools than blocks nkl
    // is 0 here and ike becomes iks - 1, an empty range that the loops of read_export pass over.
    r.iks = nkl * pool_index + nkr * kunit + 1;
  }
  r.ike = r.iks + nkl - 1;
  return r;
}

void read_export(std::string_view /*pp_file*/, int kunit, bool uspp_spsi, bool /*ascii*/,
                 bool /*single_file*/, bool /*raw*/) {
  namespace ks = kpoint_set;
  namespace kb = kpoint_basis;
  namespace bs = band_set;
  using cplx = std::complex<double>;
  const MPI_Comm world = mp_images::image_comm;
  const MPI_Comm pool = mp_pools::pool_comm;
  const int nkstot = ks::nkstot, nks = ks::nks, npwx = kb::npwx, nbnd = bs::nbnd;

  listio::writel(6, "nkstot=", nkstot);
  int nproc = 1;
  MPI_Comm_size(world, &nproc);
  const export_pool_range range =
      export_pool_layout(nkstot, kunit, nproc, mp_pools::nproc_pool, mp_pools::pool_index);
  const int iks = range.iks, ike = range.ike;
  listio::writel(6, "after first init");

  // The global G list: Miller indices at their global places, their Cartesian squared lengths.
  const int ngm = gvect::ngm;
  int ngm_g = ngm;
  mp::mp_sum(ngm_g, pool);
  {
    farray<int, 2> mill_g(3, std::max(ngm_g, 1));
    for (int ig = 1; ig <= ngm; ++ig)
      for (int d = 1; d <= 3; ++d) mill_g(d, gvect::ig_l2g(ig)) = gvect::mill(d, ig);
    // Each process filled only the columns of its own G vectors, so the sum acts as a gather: a
    // column has one contributor, and the others must add zeros.
    mp::mp_sum(mill_g, pool);
    std::vector<double> g2(ngm_g);
    for (int ig = 1; ig <= ngm_g; ++ig) {
      double s = 0.0;
      for (int d = 1; d <= 3; ++d) {
        const double c = mill_g(1, ig) * cell_base::bg(d, 1) + mill_g(2, ig) * cell_base::bg(d, 2) +
                         mill_g(3, ig) * cell_base::bg(d, 3);
        s += c * c;
      }
      g2[ig - 1] = s;
    }
  }

  // The plane waves of every local k point and their global indices.
  farray<int, 2> igk_l2g(std::max(npwx, 1), std::max(nks, 1));
  if (!ks::ngk.allocated() || ks::ngk.size() < static_cast<std::size_t>(nks))
    ks::ngk = farray<int, 1>(std::max(nks, 1));
  if (!kb::igk.allocated()) kb::igk = farray<int, 1>(std::max(npwx, 1));
  farray<double, 1> gk(std::max(npwx, 1));
  for (int ik = 1; ik <= nks; ++ik) {
    // npw is preset to the array limit npwx and holds this k point's own count after the call.
    int npw = npwx;
    gk_sort(std::span<const double, 3>(&ks::xk(1, ik), 3), ngm, gvect::g.view(), gvecw::gcut_wave,
            npw, kb::igk.view(), gk.view());
    kb::npw = npw;
    for (int ig = 1; ig <= npw; ++ig) igk_l2g(ig, ik) = gvect::ig_l2g(kb::igk(ig));
    ks::ngk(ik) = npw;
  }

  farray<int, 1> ngk_g(std::max(nkstot, 1));
  for (int ik = 1; ik <= nks; ++ik) ngk_g(iks + ik - 1) = ks::ngk(ik);
  // The plane waves of a k point are spread over the processes of one pool, and other pools add
  // nothing to its slot, so the sum over the image is its full count.
  mp::mp_sum(ngk_g, world);
  // This is the largest global index in use, not a count, because itmp1 is addressed by global
  // index. For the indices 1, 2, 4 and 7 it is 7, while the k point has 4 plane waves.
  int npw_g = 0;
  for (int ik = 1; ik <= nks; ++ik)
    for (int ig = 1; ig <= npwx; ++ig) npw_g = std::max(npw_g, igk_l2g(ig, ik));
  mp::mp_max(npw_g, world);
  int npwx_g = 0;
  for (int ik = 1; ik <= nkstot; ++ik) npwx_g = std::max(npwx_g, ngk_g(ik));
  listio::writel(6, "after g stuff");

  // The global plane-wave list of every k point, in increasing global index.
  farray<int, 2> igwk(std::max(npwx_g, 1), std::max(nkstot, 1));
  for (int ik = 1; ik <= nkstot; ++ik) {
    std::vector<int> itmp1;
    try {
      itmp1.assign(std::max(npw_g, 1), 0);
    } catch (const std::bad_alloc&) {
      errore("spillway", "allocating itmp1", 1);
    }
    // Only the pool that owns ik writes, yet all processes must join the sum, which is why the
    // loop runs over nkstot. An index stored at its own place survives the sum: the pieces 1, 4
    // and 2, 7 from two processes merge to 1, 2, 0, 4, 0, 0, 7.
    if (ik >= iks && ik <= ike)
      for (int ig = 1; ig <= ks::ngk(ik - iks + 1); ++ig) {
        const int g = igk_l2g(ig, ik - iks + 1);
        itmp1[g - 1] = g;
      }
    mp::mp_sum(itmp1, world);
    int ngg = 0;
    // Skipping the gaps packs that example to 1, 2, 4, 7. ngg keeps counting beyond npwx_g
    // although nothing more is stored, so an excess still shows in the comparison below, which
    // prints a line and lets the run go on.
    for (int ig = 1; ig <= npw_g; ++ig)
      if (itmp1[ig - 1] == ig && ++ngg <= npwx_g) igwk(ngg, ik) = ig;
    if (ngg != ngk_g(ik)) listio::writel(6, " ik, ngg, ngk_g = ", ik, ngg, ngk_g(ik));
  }
  listio::writel(6, "after wfc waves");

  if (nkstot > 0) poolcollect(bs::et.view(), nbnd, nkstot, nks);

  auto& evc = wavefunctions_module::evc;
  const int npol = noncollin_module::npol;
  if (!evc.allocated()) evc = farray<cplx, 2>(std::max(npwx * npol, 1), std::max(nbnd, 1));
  // The place of each local plane wave in the global list of its k point.
  auto positions = [&](int ik) {
    const int ikl = ik - iks + 1;
    std::vector<int> where(ks::ngk(ikl));
    const int* first = &igwk(1, ik);
    const int* last = first + ngk_g(ik);
    for (int ig = 1; ig <= ks::ngk(ikl); ++ig)
      where[ig - 1] = static_cast<int>(std::lower_bound(first, last, igk_l2g(ig, ikl)) - first) + 1;
    return where;
  };
  farray<cplx, 2> atwfc;
  if (ldaU::lda_plus_u)
    atwfc = farray<cplx, 2>(std::max(npwx * npol, 1), std::max(bs::natomwfc, 1));
  for (int ik = iks; ik <= ike; ++ik) {
    // Records are numbered from 1 within the pool's share, hence the shift by iks. Each read
    // replaces the one before, so evc ends with the last local k point.
    io_files::davcio(evc, static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc,
                     ik - iks + 1, -1);
    if (ldaU::lda_plus_u)
      io_files::davcio(atwfc, static_cast<int>(pp_wfc::atwfc_record_length), iunsat, ik - iks + 1,
                       -1);
    (void)positions(ik);
  }
  listio::writel(6, "after davcio");

  if (uspp_spsi && uspp::nkb > 0) {
    farray<cplx, 2> sevc;
    try {
      sevc = farray<cplx, 2>(std::max(npwx, 1), std::max(nbnd, 1));
    } catch (const std::bad_alloc&) {
      errore(" read_export ", " Unable to allocate SEVC ", 1);
    }
    init_us_1();
    init_at_1();
    // s_psi reads the projections of the run's record.
    auto& becp = becmod::becp;
    // A becp that was already allocated belongs to someone else and is left in place; only one
    // allocated here is released at the end.
    const bool had_becp = becmod::is_allocated_bec_type(becp);
    if (!had_becp) becmod::allocate_bec_type(uspp::nkb, nbnd, becp);
    for (int ik = iks; ik <= ike; ++ik) {
      const int ikl = ik - iks + 1;
      int npw = npwx;
      const std::span<const double, 3> xk(&ks::xk(1, ikl), 3);
      // igk holds one k point at a time and the first pass left it at the last one, so the list is
      // built again for each k point.
      gk_sort(xk, ngm, gvect::g.view(), gvecw::gcut_wave, npw, kb::igk.view(), gk.view());
      kb::npw = npw;
      io_files::davcio(evc, static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, ikl,
                       -1);
      // The order is fixed: vkb must belong to this k point before calbec projects evc on it, and
      // s_psi takes those projections from becp, not from an argument.
      init_us_2(npw, kb::igk.view(), xk, uspp::vkb.view());
      becmod::calbec(npw, uspp::vkb.view(), evc.view(), becp);
      s_psi(npwx, npw, nbnd, evc.view(), sevc.view());
      (void)positions(ik);
    }
    if (!had_becp) becmod::deallocate_bec_type(becp);
  }
}

}  // namespace sorvane::wannier_gw
