// Per-k-point files and plane-wave index maps of the data directory (pw_restart_kpoints.hpp).
#include "groundstate/restart/pw_restart_kpoints.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "datafile/svxml_module.hpp"
#include "datafile/xml_io_records.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_link.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::pw_restart {

namespace {

// Rows first_row .. first_row + npwx - 1 of every band of evc as an (npwx, nbnd) view that keeps
// evc's column stride: one spinor component of noncollinear bands, whose columns hold npol
// components one after the other.
template <class T>
fview<T, 2> component_block(T* evc_data, long ld, long nbnd, int first_row) {
  // At least one row is kept, so the view has a valid shape even when npwx is 0.
  const long rows = std::max<long>(kpoint_basis::npwx, 1);
  detail::fshape<2> shape(std::array<fbounds, 2>{fbounds(rows), fbounds(nbnd)});
  // Stepping by ld instead of npwx moves from band to band over all components: with npwx 100 and
  // npol 2, ld is 200, and first_row 101 picks rows 101 to 200 of each column.
  shape.stride[1] = ld;
  // The offset is worked out again because the stride above was replaced; the lower-bound element
  // must land exactly on the pointer handed to the view.
  shape.offset = shape.lo[0] * shape.stride[0] + shape.lo[1] * shape.stride[1];
  return fview<T, 2>(evc_data + (first_row - 1), shape);
}

// Trailing blanks of the index text are cut off. Writer and reader both build the K-POINT and WFC
// element names here, which keeps the names they write and look for the same.
std::string indexed(std::string_view name, int i) {
  return std::string(name) + std::string(trim_trailing(strata_index(i)));
}

// Sum over the pools, then within the pool, then the band groups' copies taken out.
void sum_over_pools(std::vector<int>& v) {
  // The band groups of a pool hold the same plane waves, so the two sums count each contribution
  // nbgrp times. With two band groups a mark of 7 arrives as 14 and is divided back to 7; the
  // division is exact because the copies are equal.
  mp::mp_sum(v, mp_pools::pool_cross_comm);
  mp::mp_sum(v, mp_pools::pool_comm);
  for (int& x : v) x /= mp_bands::nbgrp;
}

// Steps shared by writer and reader once igk_l2g holds the pool's global indices.
void finish_maps(kpoint_maps& m, int nkstot, int nks) {
  // A process fills in its local plane-wave counts for its pool's k points and leaves the other
  // entries 0. After the sum, ngk_g(ik) is the full count: two band groups whose processes hold 50
  // and 60 waves give 220, halved to 110.
  std::vector<int> counts(static_cast<std::size_t>(nkstot), 0);
  for (int j = 1; j <= nks; ++j)
    counts[static_cast<std::size_t>(m.first_k + j - 2)] = kpoint_set::ngk(j);
  sum_over_pools(counts);
  m.ngk_g = farray<int, 1>(std::max(nkstot, 1));
  for (int ik = 1; ik <= nkstot; ++ik) m.ngk_g(ik) = counts[static_cast<std::size_t>(ik - 1)];

  // The unused entries of igk_l2g are 0 and cannot raise the maximum. The result has to agree on
  // all processes, because it sets the length of the mark arrays that are later summed element by
  // element.
  int gmax = 0;
  for (std::size_t i = 0; i < m.igk_l2g.size(); ++i) gmax = std::max(gmax, m.igk_l2g.data()[i]);
  mp::mp_max(gmax, mp_pools::pool_cross_comm);
  mp::mp_max(gmax, mp_pools::pool_comm);
  m.max_gindex = gmax;
  m.max_npw_global = 0;
  for (int ik = 1; ik <= nkstot; ++ik) m.max_npw_global = std::max(m.max_npw_global, m.ngk_g(ik));

  // Allocated only now, since the number of rows is the largest global count found just above. One
  // column exists even in a pool without k points, so column 1 can still be passed to the
  // collective wavefunction calls.
  m.igk_l2g_kdip = farray<int, 2>(std::max(m.max_npw_global, 1), std::max(nks, 1));
  for (int ik = m.first_k; ik <= m.last_k; ++ik) {
    // Local column of a global k point: with first_k 5, point 6 is column 2.
    const int j = ik - m.first_k + 1;
    fview<int, 1> column = m.igk_l2g_kdip.column(j);
    gk_l2gmap_kdip(m.max_gindex, m.ngk_g(ik), kpoint_set::ngk(j), m.igk_l2g.column(j), &column);
  }
}

// The dense G vectors are distributed over the processes of a band group, so the sum over that
// group gives the count for the run.
int ngm_global_sum() {
  int n = gvect::ngm;
  mp::mp_sum(n, mp_bands::bgrp_comm);
  return n;
}

// False for every ik in a pool without k points, because last_k is then first_k - 1.
bool pool_holds(const kpoint_maps& m, int ik) { return ik >= m.first_k && ik <= m.last_k; }

}  // namespace

void kpoint_range(int nkstot, int& first_k, int& last_k) {
  int count = 0;
  xml_io_base::kpoint_pool_range(nkstot, std::max(mp_pools::kunit, 1), mp_pools::npool,
                                 mp_pools::pool_index, first_k, count);
  // A count of 0 gives last_k = first_k - 1, an empty range that the loops over first_k to last_k
  // skip; first_k 5 with a count of 4 gives last_k 8.
  last_k = first_k + count - 1;
}

void build_maps(kpoint_maps& m, int nkstot, int nks, int npwx, bool writer) {
  kpoint_range(nkstot, m.first_k, m.last_k);
  m.ngm_global = ngm_global_sum();
  if (writer) {
    // Each process enters the Miller indices of its own G vectors at their global positions, and
    // the sum over the band group merges the pieces. Only the writer needs the table, for the GRID
    // record of write_gk_file.
    m.mill_g = farray<int, 2>(3, std::max(m.ngm_global, 1));
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      for (int c = 1; c <= 3; ++c) m.mill_g(c, gvect::ig_l2g(ig)) = gvect::mill(c, ig);
    mp::mp_sum(m.mill_g, mp_bands::bgrp_comm);
  }
  // Two index steps per wave: igk_k leads from the plane wave to a local G vector, and ig_l2g from
  // there to the global index that does not depend on the distribution.
  m.igk_l2g = farray<int, 2>(std::max(npwx, 1), std::max(nks, 1));
  for (int j = 1; j <= nks; ++j)
    for (int i = 1; i <= kpoint_set::ngk(j); ++i)
      m.igk_l2g(i, j) = gvect::ig_l2g(kpoint_set::igk_k(i, j));
  finish_maps(m, nkstot, nks);
}

void gk_l2gmap_kdip(int max_gindex, int ngk_g, int ngk, fview<const int, 1> igk_l2g,
                    fview<int, 1>* igk_l2g_kdip) {
  // Suppose one process holds the global indices 2 and 9 and another holds 5. The summed marks are
  // nonzero at 2, 5 and 9, which get positions 1, 2 and 3, so the first process receives 1 and 3
  // and the second receives 2.
  std::vector<int> mark(static_cast<std::size_t>(std::max(max_gindex, 1)), 0);
  for (int i = 1; i <= ngk; ++i) mark[static_cast<std::size_t>(igk_l2g(i) - 1)] = igk_l2g(i);
  mp::mp_sum(mark, mp_bands::bgrp_comm);
  std::vector<int> position(mark.size(), 0);
  int n = 0;
  // An index counts only when its mark equals itself. If two processes of the band group held the
  // same index g, the sum would be 2g, the index would be passed over and the count check below
  // would stop the run.
  for (int g = 1; g <= max_gindex; ++g)
    if (mark[static_cast<std::size_t>(g - 1)] == g) position[static_cast<std::size_t>(g - 1)] = ++n;
  if (n != ngk_g) errore("gk_l2gmap_kdip", "unexpected dimension in ngg", 1);
  // With a null pointer only the count is checked and no positions are returned.
  if (igk_l2g_kdip)
    for (int i = 1; i <= ngk; ++i)
      (*igk_l2g_kdip)(i) = position[static_cast<std::size_t>(igk_l2g(i) - 1)];
}

void write_gk_file(const kpoint_maps& m, int ik, std::span<const double, 3> xk,
                   std::string_view filename) {
  // Only the pool that holds ik sets marks, the other pools contribute zeros. The array covers all
  // indices up to max_gindex, so it has the same length everywhere.
  std::vector<int> mark(static_cast<std::size_t>(std::max(m.max_gindex, 1)), 0);
  if (pool_holds(m, ik)) {
    const int j = ik - m.first_k + 1;
    for (int i = 1; i <= kpoint_set::ngk(j); ++i)
      mark[static_cast<std::size_t>(m.igk_l2g(i, j) - 1)] = m.igk_l2g(i, j);
  }
  // The sum comes before the early return of the processes that do no I/O, since all of them must
  // enter it; otherwise the I/O process would wait in it forever.
  sum_over_pools(mark);
  if (!io_roles.image_io) return;
  const int n = m.ngk_g(ik);
  farray<int, 1> index(std::max(n, 1));
  farray<int, 2> grid(3, std::max(n, 1));
  int count = 0;
  // Ascending index order is the order of gk_l2gmap_kdip too, so entry m of INDEX and GRID
  // describes the wave at canonical position m. The Miller indices come from mill_g, which means
  // the maps must have been built with writer set.
  for (int g = 1; g <= m.max_gindex && count < n; ++g)
    if (mark[static_cast<std::size_t>(g - 1)] == g) {
      ++count;
      index(count) = g;
      for (int c = 1; c <= 3; ++c) grid(c, count) = m.mill_g(c, g);
    }
  strata_open_write(iunout, filename, {.binary = true, .root = std::string_view("GK-VECTORS")});
  strata_write_dat(iunout, "NUMBER_OF_GK-VECTORS", n);
  strata_write_dat(iunout, "MAX_NUMBER_OF_GK-VECTORS", m.max_npw_global);
  strata_write_dat(iunout, "GAMMA_ONLY", control_flags::gamma_only);
  std::string attr;
  strata_write_attr(attr, "UNITS", std::string_view("2 pi / a"), {.first = true});
  farray<double, 1> coords(3);
  for (int c = 1; c <= 3; ++c) coords(c) = xk[static_cast<std::size_t>(c - 1)];
  strata_write_dat(iunout, "K-POINT_COORDS", coords, {.attr = attr});
  // The views have exactly n entries, while the arrays behind them are padded to at least one.
  strata_write_dat(iunout, "INDEX", fview<const int, 1>(index.data(), n));
  strata_write_dat(iunout, "GRID", fview<const int, 2>(grid.data(), 3, n), {.columns = 3});
  strata_close_write(iunout);
}

namespace {

// The wavefunction file of one component of global k point ik from the current bands.
void write_component(const kpoint_maps& m, int ik, int component, int ncomponents,
                     std::string_view dirname, int digit, int first_row) {
  namespace wm = wavefunctions_module;
  // A digit of 0 means a single component: neither the element name nor the file name then carries
  // a component number.
  const bool lkdir = run_switches::lkpoint_dir;
  const svxml_module::svxml_wfc_filename_options name_opt =
      digit > 0 ? svxml_module::svxml_wfc_filename_options{.component = digit, .dir = lkdir}
                : svxml_module::svxml_wfc_filename_options{.dir = lkdir};
  if (io_roles.image_io) {
    // The link is written relative to the data directory (\".\"), while the file itself is created
    // under dirname, so the directory can be moved as a whole.
    const std::string link = svxml_module::svxml_wfc_filename(".", "evc", ik, name_opt);
    strata_link(iunpun, digit > 0 ? indexed("WFC", digit) : std::string("WFC"), link,
                {.binary = true});
  }
  // Processes of other pools still call write_wfc, which works over the pool and image
  // communicators. They pass column 1 and zero plane waves as placeholders.
  const bool mine = pool_holds(m, ik);
  const int j = mine ? ik - m.first_k + 1 : 1;
  const int ngwl = mine ? kpoint_set::ngk(j) : 0;
  const fview<const std::complex<double>, 2> block = component_block<const std::complex<double>>(
      wm::evc.data(), wm::evc.extent(1), wm::evc.extent(2), first_row);
  xml_io_base::write_wfc(
      iunout, ik, kpoint_set::nkstot, mp_pools::kunit, component, ncomponents, block, m.max_gindex,
      control_flags::gamma_only, band_set::nbnd, m.igk_l2g_kdip.column(j), ngwl,
      svxml_module::svxml_wfc_filename(dirname, "evc", ik, name_opt), 1.0, io_roles.image_io, 0,
      mp_pools::pool_comm, mp_pools::pool_cross_comm, mp_images::image_comm);
}

void load_bands(const kpoint_maps& m, int ik, int nks) {
  // With a single k point in the pool the bands are already in evc and no buffer record is read.
  // Otherwise the record number is the local k index, the same numbering that read_wavefunctions
  // uses to store.
  if (!pool_holds(m, ik) || nks <= 1) return;
  auto& evc = wavefunctions_module::evc;
  buffers::get_buffer(std::span(evc.data(), evc.size()), work_buffers::wfc.nword,
                      work_buffers::wfc.unit, ik - m.first_k + 1);
}

}  // namespace

void write_eigenvectors(const kpoint_maps& m, bool save_wfc, std::string_view dirname,
                        fview<const double, 2> xk_all) {
  const int nkstot = kpoint_set::nkstot, nks = kpoint_set::nks;
  // With lsda the list holds the spin-up points followed by their spin-down copies. Of 8 points 4
  // blocks are written, and each block covers both spins.
  const int nk_written = spin_layout::lsda ? nkstot / 2 : nkstot;
  const bool lkdir = run_switches::lkpoint_dir;
  for (int ik = 1; ik <= nk_written; ++ik) {
    if (io_roles.image_io) {
      strata_write_begin(iunpun, indexed("K-POINT", ik));
      strata_write_dat(iunpun, "NUMBER_OF_GK-VECTORS", m.ngk_g(ik));
    }
    // Without wavefunctions the block holds just the plane-wave count, and it must be closed here
    // before going on to the next point.
    if (!save_wfc) {
      if (io_roles.image_io) strata_write_end(iunpun, indexed("K-POINT", ik));
      continue;
    }
    if (io_roles.image_io)
      strata_link(iunpun, "GK-VECTORS",
                  svxml_module::svxml_wfc_filename(".", "gkvectors", ik, {.dir = lkdir}),
                  {.binary = true});
    if (!control_flags::small_memory)
      write_gk_file(m, ik, std::span<const double, 3>(&xk_all(1, ik), 3),
                    svxml_module::svxml_wfc_filename(dirname, "gkvectors", ik, {.dir = lkdir}));
    load_bands(m, ik, nks);
    if (spin_layout::lsda) {
      write_component(m, ik, 1, 2, dirname, 1, 1);
      // The spin-down partner of ik: with 8 points in all, point 3 pairs with point 7.
      const int second_k = ik + nk_written;
      load_bands(m, second_k, nks);
      // The spin-down copy lives in the directory of ik under digit 2.
      namespace wm = wavefunctions_module;
      // The pool that holds the spin-down point need not be the one that holds ik, so ownership
      // and local column are worked out afresh.
      const bool mine = pool_holds(m, second_k);
      const int j = mine ? second_k - m.first_k + 1 : 1;
      if (io_roles.image_io)
        strata_link(
            iunpun, indexed("WFC", 2),
            svxml_module::svxml_wfc_filename(".", "evc", ik, {.component = 2, .dir = lkdir}),
            {.binary = true});
      xml_io_base::write_wfc(
          iunout, second_k, nkstot, mp_pools::kunit, 2, 2, wm::evc.view(), m.max_gindex,
          control_flags::gamma_only, band_set::nbnd, m.igk_l2g_kdip.column(j),
          mine ? kpoint_set::ngk(j) : 0,
          svxml_module::svxml_wfc_filename(dirname, "evc", ik, {.component = 2, .dir = lkdir}), 1.0,
          io_roles.image_io, 0, mp_pools::pool_comm, mp_pools::pool_cross_comm,
          mp_images::image_comm);
    } else if (noncollin_module::noncolin) {
      // Component c starts at row (c - 1) * npwx + 1 of evc; with npwx 100 the second one starts
      // at row 101. The bands loaded once above serve all components.
      for (int c = 1; c <= noncollin_module::npol; ++c)
        write_component(m, ik, c, noncollin_module::npol, dirname, c,
                        (c - 1) * kpoint_basis::npwx + 1);
    } else {
      write_component(m, ik, 1, 1, dirname, 0, 1);
    }
    if (io_roles.image_io) strata_write_end(iunpun, indexed("K-POINT", ik));
  }
}

void read_wavefunctions(std::string_view dirname, int& ierr) {
  namespace wm = wavefunctions_module;
  ierr = 0;
  // Caught before any data are read, because the bands read below are stored through this unit.
  if (work_buffers::wfc.unit > 0 && !work_buffers::wfc.opened)
    errore("read_wavefunctions", "wavefunctions unit (iunwfc) is not opened", 1);
  const int nkstot = kpoint_set::nkstot, nks = kpoint_set::nks;
  const int npwx = kpoint_basis::npwx;
  kpoint_maps m;
  kpoint_range(nkstot, m.first_k, m.last_k);
  m.ngm_global = ngm_global_sum();
  // The plane-wave lists of the current G vectors.
  m.igk_l2g = farray<int, 2>(std::max(npwx, 1), std::max(nks, 1));
  farray<double, 1> gk(std::max(npwx, 1));
  for (int j = 1; j <= nks; ++j) {
    fview<int, 1> igk = kpoint_set::igk_k.column(j);
    // Cleared first so that entries beyond the new count do not keep indices of an earlier list.
    for (long i = 1; i <= igk.extent(1); ++i) igk(i) = 0;
    int ngk = 0;
    gk_sort(std::span<const double, 3>(&kpoint_set::xk(1, j), 3), gvect::ngm, gvect::g.view(),
            gvecw::ecutwfc / cell_base::tpiba2, ngk, igk, gk.view());
    // The count is stored before finish_maps runs, which takes the local counts from
    // kpoint_set::ngk.
    kpoint_set::ngk(j) = ngk;
    for (int i = 1; i <= ngk; ++i) m.igk_l2g(i, j) = gvect::ig_l2g(igk(i));
  }
  finish_maps(m, nkstot, nks);

  const int nk_written = spin_layout::lsda ? nkstot / 2 : nkstot;
  const bool lkdir = run_switches::lkpoint_dir;
  const bool ionode = io_roles.image_io;
  const std::string first_wfc =
      spin_layout::lsda || noncollin_module::noncolin ? indexed("WFC", 1) : std::string("WFC");
  if (ionode) strata_scan_begin(iunpun, "EIGENVECTORS");
  auto& evc = wm::evc;
  // Here ik selects the owning pool and the plane waves, while dir_k selects the file name. They
  // differ for spin-down, whose file is stored under the number of its spin-up point.
  const auto read_one = [&](int ik, int component, int ncomponents, int digit, int dir_k,
                            int first_row) {
    const bool mine = pool_holds(m, ik);
    const int j = mine ? ik - m.first_k + 1 : 1;
    const svxml_module::svxml_wfc_filename_options opt =
        digit > 0 ? svxml_module::svxml_wfc_filename_options{.component = digit, .dir = lkdir}
                  : svxml_module::svxml_wfc_filename_options{.dir = lkdir};
    const std::string file =
        ionode ? svxml_module::svxml_wfc_filename(dirname, "evc", dir_k, opt) : std::string();
    const fview<std::complex<double>, 2> block =
        component_block<std::complex<double>>(evc.data(), evc.extent(1), evc.extent(2), first_row);
    // These variables are passed as arguments that the call may change; their values are dropped
    // afterwards.
    int ispin = component, nspin = ncomponents, ngw = 0, nbnd = 0;
    double scalef = 1.0;
    xml_io_base::read_wfc(iunout, ik, nkstot, mp_pools::kunit, ispin, nspin, block, ngw, nbnd,
                          m.igk_l2g_kdip.column(j), mine ? kpoint_set::ngk(j) : 0, file, scalef,
                          ionode, 0, mp_pools::pool_comm, mp_pools::pool_cross_comm,
                          mp_images::image_comm);
  };
  const auto store = [&](int ik) {
    if (!pool_holds(m, ik)) return;
    buffers::save_buffer(std::span<const std::complex<double>>(evc.data(), evc.size()),
                         work_buffers::wfc.nword, work_buffers::wfc.unit, ik - m.first_k + 1);
  };
  // Clearing evc before each point keeps coefficients of the previous one out of the elements that
  // the next read leaves untouched.
  const auto zero = [&] { std::fill(evc.data(), evc.data() + evc.size(), std::complex<double>()); };
  for (int ik = 1; ik <= nk_written; ++ik) {
    bool found = false;
    if (ionode) {
      strata_scan_begin(iunpun, indexed("K-POINT", ik));
      strata_scan_begin(iunpun, first_wfc, {.found = &found});
      if (found) strata_scan_end(iunpun, first_wfc);
    }
    // All processes need the same answer, because it decides whether they enter the collective
    // reads below or leave the loop.
    mp::mp_bcast(found, io_roles.image_io_rank, mp_images::image_comm);
    control_flags::collect_wfc = found;
    if (!found) {
      // The K-POINT element is closed before the break, and EIGENVECTORS after the loop, so the
      // file position is left properly nested for later sections.
      if (ionode) strata_scan_end(iunpun, indexed("K-POINT", ik));
      break;
    }
    zero();
    if (spin_layout::lsda) {
      read_one(ik, 1, 2, 1, ik, 1);
      // evc holds one k point at a time, so the spin-up bands go to the buffer before evc is
      // cleared for spin-down.
      store(ik);
      zero();
      read_one(ik + nk_written, 2, 2, 2, ik, 1);
      store(ik + nk_written);
    } else if (noncollin_module::noncolin) {
      // All components of the point are gathered in one evc, which is therefore cleared once
      // before and stored once after the loop.
      for (int c = 1; c <= noncollin_module::npol; ++c)
        read_one(ik, c, noncollin_module::npol, c, ik, (c - 1) * npwx + 1);
      store(ik);
    } else {
      read_one(ik, 1, spin_layout::nspin, 0, ik, 1);
      store(ik);
    }
    if (ionode) strata_scan_end(iunpun, indexed("K-POINT", ik));
  }
  if (ionode) strata_scan_end(iunpun, "EIGENVECTORS");
}

}  // namespace sorvane::pw_restart
