/*
 * Splits the run's k points into contiguous blocks, one per pool, and walks this pool's block,
 * combining counts and index marks over the run with sums and maxima. read_export takes its first
 * k point from export_pool_layout, and that offset ties local k numbers to global ones in the
 * counts, the index lists and the wavefunction records. The plane-wave sets come first, because
 * the counts, the largest index and the duplicate check are derived from them. Results stay in the
 * shared k-point, band and wavefunction modules.
 */
#include "gw/excitor/bse_read_export.hpp"

#include <algorithm>
#include <complex>
#include <new>
#include <span>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/list_io.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::bse {

// Whole groups of kunit points are dealt out, and the first nkr pools get one group more. With
// nkstot = 10, kunit = 2 and three pools, nkl starts at 2 and nkr is 2, so the pools hold 1..4,
// 5..8 and 9..10.
pool_range export_pool_layout(int nkstot, int kunit, int nproc, int nproc_pool, int pool_index) {
  pool_range r;
  if (nkstot <= 0) return r;
  // The checks of the exporter this walk follows, under its name.
  if (kunit < 1 || nkstot % kunit != 0) errore(" write_export ", " wrong kunit ", 1);
  if (nproc_pool < 1 || nproc < nproc_pool || nproc % nproc_pool != 0)
    errore(" write_export ", " nproc_pool ", 1);
  const int npool = nproc / nproc_pool;
  int nkl = kunit * (nkstot / kunit / npool);
  const int nkr = (nkstot - nkl * npool) / kunit;
  if (pool_index < nkr) {
    nkl += kunit;
    r.iks = nkl * pool_index + 1;
  } else {
    // The pools before this one hold nkr extra groups between them, hence the shift by nkr *
    // kunit.
    r.iks = nkl * pool_index + nkr * kunit + 1;
  }
  r.ike = r.iks + nkl - 1;
  return r;
}

void read_export(int kunit) {
  namespace ks = kpoint_set;
  namespace kb = kpoint_basis;
  namespace bs = band_set;
  using cplx = std::complex<double>;
  start_clock("read_export");
  const MPI_Comm world = gw_run::world();
  const int nkstot = ks::nkstot, nks = ks::nks, npwx = kb::npwx, nbnd = bs::nbnd;

  listio::writel(6, "nkstot=", nkstot);
  const pool_range range = export_pool_layout(nkstot, kunit, gw_run::n_procs(),
                                              mp_pools::nproc_pool, mp_pools::pool_index);
  const int iks = range.iks;
  listio::writel(6, "after first init");

  // The plane waves of every local k point and their global indices.
  farray<int, 2> igk_l2g(std::max(npwx, 1), std::max(nks, 1));
  igk_l2g.fill(0);
  if (!ks::ngk.allocated() || ks::ngk.size() < static_cast<std::size_t>(nks))
    ks::ngk = farray<int, 1>(std::max(nks, 1));
  if (!kb::igk.allocated()) kb::igk = farray<int, 1>(std::max(npwx, 1));
  if (!kb::g2kin.allocated() || kb::g2kin.size() < static_cast<std::size_t>(npwx))
    kb::g2kin = farray<double, 1>(std::max(npwx, 1));
  for (int ik = 1; ik <= nks; ++ik) {
    int npw = npwx;
    gk_sort(std::span<const double, 3>(&ks::xk(1, ik), 3), gvect::ngm, gvect::g.view(),
            gvecw::gcut_wave, npw, kb::igk.view(), kb::g2kin.view());
    // Overwritten on each pass; make_v_state and make_c_state take their plane-wave count from
    // this global.
    kb::npw = npw;
    for (int ig = 1; ig <= npw; ++ig) igk_l2g(ig, ik) = gvect::ig_l2g(kb::igk(ig));
    ks::ngk(ik) = npw;
  }

  // The global counts of every k point; the largest global index of any of them.
  farray<int, 1> ngk_g(std::max(nkstot, 1));
  ngk_g.fill(0);
  // Each process fills only the slots of its own k points, so the sum adds up the local counts of
  // the processes that share a k point.
  for (int ik = 1; ik <= nks; ++ik) ngk_g(iks + ik - 1) = ks::ngk(ik);
  mp::mp_sum(ngk_g, world);
  int npw_g = 0;
  for (int ik = 1; ik <= nks; ++ik)
    for (int ig = 1; ig <= ks::ngk(ik); ++ig) npw_g = std::max(npw_g, igk_l2g(ig, ik));
  mp::mp_max(npw_g, world);
  listio::writel(6, "after g stuff");

  // The global list of every k point: each global index marked once.
  for (int ik = 1; ik <= nkstot; ++ik) {
    std::vector<int> itmp1;
    try {
      itmp1.assign(std::max(npw_g, 1), 0);
    } catch (const std::bad_alloc&) {
      errore("spillway", "allocating itmp1", 1);
    }
    if (ik >= iks && ik <= range.ike)
      for (int ig = 1; ig <= ks::ngk(ik - iks + 1); ++ig) {
        const int g = igk_l2g(ig, ik - iks + 1);
        // The mark is the index itself, so after the sum a slot equals ig only when one process
        // holds that index: index 5 held by two processes sums to 10 and is not counted.
        itmp1[g - 1] = g;
      }
    mp::mp_sum(itmp1, world);
    int ngg = 0;
    for (int ig = 1; ig <= npw_g; ++ig)
      if (itmp1[ig - 1] == ig) ++ngg;
    // A mismatch is only printed, and the pass goes on.
    if (ngg != ngk_g(ik)) listio::writel(6, " ik, ngg, ngk_g = ", ik, ngg, ngk_g(ik));
  }
  listio::writel(6, "after wfc waves");

  if (nkstot > 0) poolcollect(bs::et.view(), nbnd, nkstot, nks);

  auto& evc = wavefunctions_module::evc;
  const int npol = noncollin_module::npol;
  farray<cplx, 2> buffer(std::max(npwx * npol, 1), std::max(nbnd, 1));
  for (int ik = range.iks; ik <= range.ike; ++ik)
    io_files::davcio(buffer, static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc,
                     ik - iks + 1, -1);
  // Without a local k point, or with an evc of another size, evc stays as it was.
  if (evc.allocated() && range.ike >= range.iks && evc.size() == buffer.size()) evc = buffer;
  listio::writel(6, "after davcio");
  stop_clock("read_export");
}

}  // namespace sorvane::bse
