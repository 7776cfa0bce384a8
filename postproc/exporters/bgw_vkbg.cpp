/*
 * Writes the projector file in one pass: every process gathers the k-point lists and the global G
 * list, the I/O process writes the header records, and then all processes walk the k points in
 * file order. At each k point the processes holding it compute the projectors, which are merged
 * column by column and written at once, so only one global column is in memory at a time. The
 * merging steps are collective, so the loop bounds must be the same on every process, and only the
 * writes depend on io.
 */
#include "postproc/exporters/bgw_vkbg.hpp"

#include <algorithm>
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/file_units.hpp"
#include "postproc/exporters/bgw_header.hpp"
#include "postproc/exporters/bgw_wfng.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"

namespace sorvane::bgw {

namespace {
std::span<const std::byte> as_bytes_of(const void* p, std::size_t n) {
  // n is in bytes, and the view owns nothing: the memory behind p must stay alive and unchanged
  // until the write is done.
  return {static_cast<const std::byte*>(p), n};
}
}  // namespace

void write_vkbg(const std::string& path, const vkbg_options& opt) {
  namespace kps = kpoint_set;
  using namespace wfng_detail;
  constexpr const char* routine = "write_vkbg";
  const MPI_Comm comm = mp_images::image_comm;
  const int io_rank = io_roles.image_io_rank;
  const bool io = io_roles.image_io;
  const int nkt = kps::nkstot, ns = spin_layout::nspin;
  const int nk = nkt / ns, npool = mp_pools::npool;
  const int nat = ions_base::nat, nsp = ions_base::nsp, nkb = uspp::nkb;
  const int nhm = uspp_param::nh_max;

  int kgrid[3];
  double kshift[3];
  header_kgrid(opt.kgrid, opt.nk, opt.dk, kgrid, kshift);
  const title_record title = make_title("VKB", 2);

  // The empty range 1..0 stands until pool_range sets this pool's first and last k point; local
  // then tells whether a global index falls inside it.
  int iks = 1, ike = 0;
  pool_range(nkt, mp_pools::kunit, npool, mp_pools::pool_index, iks, ike);
  const auto local = [&](int ik) { return ik >= iks && ik <= ike; };
  check_spin_map(nkt, ns, iks, ike, comm, routine);

  // Built on every process although only one writes it, so an unknown lattice stops the run on all
  // of them before the file is opened.
  const cell_records cell = make_cell_records(routine, opt.symm_type);

  const kpoint_lists lists = collect_kpoint_lists(iks, comm);
  const auto& wk_g = lists.wk;
  const auto& xk_g = lists.xk;
  const std::vector<std::int32_t>& ngk_g = lists.ngk;
  const int gmax_index = lists.gmax_index, npwx_g = lists.npwx;

  const farray<std::int32_t, 2> g_g = global_miller();
  const int ngm_g = gvect::ngm_g;
  const int npwx = std::max(kpoint_basis::npwx, 1);

  int unit = -1;
  if (io) {
    using file_units::write_items;
    unit = open_binary(path, routine);
    write_title(unit, title, path, routine);
    // This record mixes types in a fixed order: five integers, a real, five integers, a real.
    // Their payload is 20 + 8 + 20 + 8 = 56 bytes, and a reader finds the fields by position
    // alone.
    const std::int32_t h2i[5] = {ns, ngm_g, cell.nsym, cell.cell_symmetry, nat};
    const std::int32_t h2k[5] = {nk, nsp, nkb, nhm, npwx_g};
    check_write(write_items(unit, h2i, gvect::ecutrho, h2k, gvecw::ecutwfc), path, routine);
    const auto& d = fft_base::dfft_dense;
    const std::int32_t nr[3] = {d.nr1, d.nr2, d.nr3};
    const std::int32_t kg[3] = {kgrid[0], kgrid[1], kgrid[2]};
    check_write(write_items(unit, nr, kg, kshift), path, routine);
    write_cell_records(unit, cell, path, routine);
    std::vector<double> k2(static_cast<std::size_t>(nk));
    // The factor puts the weights on the same scale for one and two spins: with one spin a weight
    // of 2 becomes 1, with two spins a weight of 1 stays 1.
    for (int ik = 1; ik <= nk; ++ik) k2[ik - 1] = wk_g(1, ik) * ns * 0.5;
    // A copy, because cryst_to_cart converts in place and the gathered list is still needed
    // unchanged. Direction -1 goes from Cartesian to crystal coordinates; all nkt points are
    // converted, but only the first nk are written, since the file lists each k point once and not
    // per spin.
    farray<double, 2> xc(3, std::max(nkt, 1));
    for (int ik = 1; ik <= nkt; ++ik)
      for (int i = 1; i <= 3; ++i) xc(i, ik) = xk_g(i, ik);
    cryst_to_cart(nkt, xc.view(), fview<const double, 2>(cell_base::at.view()), -1);
    check_write(write_items(unit, std::span<const std::int32_t>(ngk_g.data(), std::size_t(nk))),
                path, routine);
    check_write(write_items(unit, k2), path, routine);
    check_write(write_items(unit, std::span<const double>(xc.data(), 3 * std::size_t(nk))), path,
                routine);
    std::vector<std::int32_t> k4(static_cast<std::size_t>(nat)), k5(static_cast<std::size_t>(nsp));
    for (int na = 1; na <= nat; ++na) k4[na - 1] = ions_base::ityp(na);
    for (int nt = 1; nt <= nsp; ++nt) k5[nt - 1] = uspp_param::nh(nt);
    check_write(write_items(unit, k4), path, routine);
    check_write(write_items(unit, k5), path, routine);
    // D of every atom and spin: norm-conserving species only reach this writer, whose
    // coefficients are the bare ones of the species, the same for both spins.
    std::vector<double> k6(static_cast<std::size_t>(nhm) * nhm * nat * ns, 0.0);
    for (int is = 1; is <= ns; ++is)
      for (int na = 1; na <= nat; ++na) {
        const int nt = ions_base::ityp(na);
        for (int jh = 1; jh <= uspp_param::nh(nt); ++jh)
          for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
            k6[static_cast<std::size_t>((ih - 1) +
                                        nhm * ((jh - 1) + nhm * ((na - 1) + nat * (is - 1))))] =
                uspp::dvan(ih, jh, nt);
      }
    check_write(write_items(unit, k6), path, routine);
    // The entry count is the number of G vectors, while the byte length covers three integers for
    // each.
    write_block(unit, ngm_g, as_bytes_of(g_g.data(), 3 * sizeof(std::int32_t) * ngm_g), path,
                routine);
  }

  kpoint_gvectors kg(gmax_index, npwx, comm);
  farray<cplx, 2> vkb(npwx, std::max(nkb, 1));
  std::vector<cplx> vkb_g;

  for (int i = 1; i <= nkt; ++i) {
    int is = 0, ik = 0;
    // i is the position in the file and ik the k point's index in the run's list; everything below
    // is looked up by ik.
    file_position(i, nkt, ns, is, ik);
    const bool holds = local(ik);
    // The index within this pool, meaningful only where holds is true.
    const int ikl = ik - iks + 1;

    // Called for every k point on every process, whether it holds the point or not, and before the
    // two lengths below are read, as they describe the current k point.
    kg.gather(ik, ikl, is, holds, lists, g_g, unit, io_rank, path, routine);
    const int list_len = kg.list_len, npw_local = kg.npw_local;
    // Only processes holding the k point have its wave vector and plane-wave indices, so the
    // others skip this and vkb keeps its old contents there.
    if (holds && nkb > 0)
      init_us_2(npw_local,
                fview<const int, 1>(&kps::igk_k(1, ikl), fbounds(std::max(npw_local, 1))),
                std::span<const double, 3>(&kps::xk(1, ikl), 3), vkb.view());
    vkb_g.assign(static_cast<std::size_t>(std::max(list_len, 1)), cplx{});
    for (int ikb = 1; ikb <= nkb; ++ikb) {
      // Just the first npw_local rows of the column are in use; the leading dimension npwx is the
      // largest count over the k points.
      const std::span<const cplx> column(&vkb(1, ikb), static_cast<std::size_t>(npw_local));
      kg.merge(column, vkb_g, io_rank, ikb);
      if (io)
        write_block(unit, ngk_g[ik - 1], as_bytes_of(vkb_g.data(), sizeof(cplx) * list_len), path,
                    routine);
    }
  }
  if (io) close_file(unit, path, routine);
}

}  // namespace sorvane::bgw
