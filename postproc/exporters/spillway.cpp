/*
 * Turns a loaded run into an index file of tagged sections, with the bulky grids and wavefunctions
 * either inline or in linked files beside it. The entry routine reads the input on the I/O
 * process, broadcasts it, loads the run and opens its wavefunctions, after which the export
 * routine does the writing. Data spread over processes and pools is first gathered by global G
 * index and by run-wide k index, and only the I/O process writes. The sorted plane-wave list built
 * for each k point is the link between sections, because the coefficients are later stored in
 * exactly that order. The gathering steps are collective, so all processes of the image must pass
 * through the same loops in the same order.
 */
#include "postproc/exporters/spillway.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <new>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "postproc/exporters/bgw_header.hpp"
#include "postproc/exporters/bgw_wfng.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/init_at_1.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/pseudo_files.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_link.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::spillway {

namespace {

using cplx = std::complex<double>;
// The unit that all sections go to. It is opened, written and closed on the I/O process alone, so
// each call that uses it sits behind an io test.
constexpr int iunpun = 50;

// Collectives here span the image, not all of MPI, which matches the I/O rank used with them: that
// rank is numbered within the image.
MPI_Comm world() { return mp_images::image_comm; }

// A progress line on standard error.
void progress(std::string_view text) { listio::writel(0, std::string(text)); }

std::string indexed(std::string_view name, int i) { return std::string(name) + strata_index(i); }

// Also used on array columns such as &xk(1, ik), which works because the first index runs fastest
// and the three components are adjacent.
fview<const double, 1> vec3(const double* p) { return fview<const double, 1>(p, fbounds(3)); }

// The pool range of this process (k points kfirst..klast, 0..0 without k points), with the
// checks of the granularity and of the pool layout.
void pool_range(int nkstot, int kunit, int& kfirst, int& klast) {
  // The range 0..0 is what makes later tests of the form ik >= kfirst && ik <= klast fail for any
  // real k point, since those start at 1.
  kfirst = klast = 0;
  if (nkstot <= 0) return;
  const int nproc = mp::mp_size(world()), nproc_pool = mp_pools::nproc_pool;
  // K points are dealt out in groups of kunit, so the total must divide evenly: 8 k points with
  // kunit 2 pass, with kunit 3 the run stops.
  if (kunit < 1 || nkstot % kunit != 0) errore(" write_export ", " wrong kunit ", 1);
  // Pools must tile the image exactly, because the quotient nproc / nproc_pool below is used as
  // the pool count: 8 processes in pools of 4 give 2, pools of 3 stop the run.
  if (nproc_pool > nproc || nproc % nproc_pool != 0) errore(" write_export ", " nproc_pool ", 1);
  bgw::wfng_detail::pool_range(nkstot, kunit, nproc / nproc_pool, mp_pools::pool_index, kfirst,
                               klast);
}

// The wavefunction block Kpoint.ik of one k point: every process calls it for every k point;
// npw_local is 0 outside the pool holding ik. wf holds the bands as the run stores them: band j
// at (j - 1) * npwx * npol, its spinor component c at a further (c - 1) * npwx. l2g is the
// position of each local plane wave in the k point's sorted list. Wfc.j holds the igwx values
// of each component of band j, one component after the other (2 igwx values in a noncollinear
// run), so that every band of the run is written whole and none mixes with another.
void write_restart_wfc1(int ik, int nk, int kunit, int ispin, int nspin, double scal,
                        const cplx* wf, long npwx, int npol, std::string_view element, int ngw,
                        bool gamma_only, int nbnd, std::span<const std::int32_t> l2g,
                        int npw_local) {
  const MPI_Comm comm = world();
  const bool io = io_roles.image_io;
  const int me = mp::mp_rank(comm), nproc = mp::mp_size(comm), io_rank = io_roles.image_io_rank;
  int kfirst = 0, klast = 0;
  pool_range(nk, kunit, kfirst, klast);
  const bool holds = ik >= kfirst && ik <= klast;
  const int npool = mp_pools::npool;

  // Finds the image rank that will hold the merged bands. Only the root of the pool holding ik
  // marks itself, and the sum tells everyone which rank that is. With a single pool the bands are
  // merged straight onto the I/O rank, so source stays there and no transfer follows.
  int source = io_rank;
  if (npool > 1) {
    std::vector<int> mask(static_cast<std::size_t>(nproc), 0);
    if (holds && mp_pools::pool_rank == mp_pools::pool_root) mask[me] = 1;
    mp::mp_sum(mask, comm);
    for (int r = 0; r < nproc; ++r)
      if (mask[r] == 1) source = r;
  }
  // The size check is only recorded here and reduced over the image below, so all processes reach
  // the same verdict together instead of one stopping while the others wait in a collective.
  int igwx = 0, flag = 0;
  if (holds) {
    if (npw_local > static_cast<int>(l2g.size())) {
      flag = 1;
    } else {
      // Positions count from 1, so the largest one over the pool is the length of the k point's
      // list. A process without plane waves offers INT_MIN, which cannot win the maximum.
      igwx = npw_local > 0 ? *std::max_element(l2g.begin(), l2g.begin() + npw_local) : INT_MIN;
    }
  }
  mp::mp_max(igwx, mp_pools::pool_comm);
  mp::mp_max(flag, comm);
  if (flag > 0) errore(" write_restart_wfc ", " wrong size ngl ", flag);
  // Outside the holding pool igwx is still 0, so the I/O rank needs the real value before it
  // writes the Info tag and sizes its receive buffer.
  if (source != io_rank) mp::mp_get(igwx, igwx, me, io_rank, source, 1, comm);
  // Brings INT_MIN back to 0 when no process of the pool had a plane wave, so that the sizes
  // computed from it below stay non-negative.
  igwx = std::max(igwx, 0);

  if (io) {
    std::string attr;
    strata_write_begin(iunpun, indexed("Kpoint", ik));
    strata_write_attr(attr, "ngw", ngw, {.first = true});
    strata_write_attr(attr, "nbnd", nbnd);
    strata_write_attr(attr, "gamma_only", gamma_only);
    strata_write_attr(attr, "ik", ik);
    strata_write_attr(attr, "nk", nk);
    strata_write_attr(attr, "kunit", kunit);
    strata_write_attr(attr, "ispin", ispin);
    strata_write_attr(attr, "nspin", nspin);
    strata_write_attr(attr, "scal", scal);
    strata_write_attr(attr, "igwx", igwx);
    strata_write_empty(iunpun, "Info", attr);
  }
  const std::size_t ncomp = static_cast<std::size_t>(igwx);
  // Sized for all components of one band and reused from band to band. At least one element is
  // kept so that an empty k point still has a buffer to pass on.
  std::vector<cplx> wtmp(std::max<std::size_t>(ncomp * npol, 1), cplx{});
  const std::span<const std::int32_t> map(l2g.data(), static_cast<std::size_t>(npw_local));
  for (int j = 1; j <= nbnd; ++j) {
    for (int c = 0; c < npol; ++c) {
      // With npwx 100 and npol 2, the second component (c = 1) of band 3 starts at (2 * 2 + 1) *
      // 100 = 500. A process outside the holding pool passes an empty span, and its offset is held
      // at 0 so the pointer never moves past a buffer it did not fill for this k point.
      const std::span<const cplx> band(wf + (holds ? ((j - 1) * npol + c) * npwx : 0),
                                       static_cast<std::size_t>(npw_local));
      // Packs the components by igwx, not by npwx as in the run's storage: with igwx 90 the second
      // component fills elements 90 to 179, leaving no padding in the written record.
      const std::span<cplx> part =
          std::span<cplx>(wtmp).subspan(c * ncomp, npol == 1 ? wtmp.size() : ncomp);
      // One pool merges over the image directly onto the I/O rank. With several, only the holding
      // pool merges, onto its own root, and the transfer after the component loop carries the
      // result on.
      if (npool == 1) {
        mp_wave::mergewf(band, part, npw_local, map, me, nproc, io_rank, comm);
      } else if (holds) {
        mp_wave::mergewf(band, part, npw_local, map, mp_pools::pool_rank, mp_pools::nproc_pool,
                         mp_pools::pool_root, mp_pools::pool_comm);
      }
    }
    // Runs once per band, after all its components are merged, with the band number as message
    // tag. Both ends have a buffer of the same size because igwx was passed to the I/O rank
    // beforehand.
    if (npool > 1 && source != io_rank) mp::mp_get(wtmp, wtmp, me, io_rank, source, j, comm);
    if (io)
      strata_write_dat(iunpun, indexed(element, j),
                       fview<const cplx, 1>(wtmp.data(), fbounds(igwx * npol)));
  }
  if (io) strata_write_end(iunpun, indexed("Kpoint", ik));
}

}  // namespace

// Finds each global index by binary search, so sorted must be ascending. Positions count from 1
// and 0 marks an index that is not in the list: sorted {2, 5, 9} with global {9, 2, 4} gives {3,
// 1, 0}.
std::vector<int> l2g_new(std::span<const std::int32_t> sorted,
                         std::span<const std::int32_t> global) {
  std::vector<int> p(global.size(), 0);
  for (std::size_t n = 0; n < global.size(); ++n) {
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), global[n]);
    if (it != sorted.end() && *it == global[n]) p[n] = static_cast<int>(it - sorted.begin()) + 1;
  }
  return p;
}

// Needs the run loaded and its wavefunction file open. All processes of the image must call it,
// since sums, pool collections and band transfers alternate with the writes of the I/O process.
void write_export(const std::string& index_path, std::string_view pp_file, int kunit,
                  const export_options& opt) {
  namespace kps = kpoint_set;
  namespace cb = cell_base;
  namespace sb = symm_base;
  const MPI_Comm comm = world();
  const bool io = io_roles.image_io;
  const int nkstot = kps::nkstot, nbnd = band_set::nbnd, nspin = spin_layout::nspin;
  const int npwx = std::max(kpoint_basis::npwx, 1);
  const bool gamma = control_flags::gamma_only;
  // Without single_file, the main grid, the grid of each k point and the wavefunctions of each k
  // point go to linked files, and the index keeps the small sections.
  const bool link = !opt.single_file;
  const strata_link_options lopt{.binary = !opt.ascii, .raw = opt.raw, .create = true};

  int kfirst = 0, klast = 0;
  pool_range(nkstot, kunit, kfirst, klast);
  const int nks = kps::nks;

  // Starts as the local count of G vectors and becomes the total over the pool, which is the
  // length of the global list.
  int ng = gvect::ngm;
  mp::mp_sum(ng, mp_pools::pool_comm);

  if (io) {
    progress("Opening file " + std::string(trim_trailing(pp_file)));
    strata_open_write(iunpun, std::string(trim_trailing(index_path)));
    progress("Reconstructing the main grid");
  }

  // The global G list: Miller indices and |G|^2 by global index.
  farray<std::int32_t, 2> itmp(3, std::max(ng, 1));
  // The zeros matter: each process fills only the columns of its own G vectors, and the sum over
  // the pool then acts as a gather.
  itmp.fill(0);
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    for (int i = 1; i <= 3; ++i) itmp(i, gvect::ig_l2g(ig)) = gvect::mill(i, ig);
  mp::mp_sum(itmp, mp_pools::pool_comm);
  farray<double, 2> xg(3, std::max(ng, 1));
  for (int n = 1; n <= ng; ++n)
    for (int i = 1; i <= 3; ++i) xg(i, n) = itmp(i, n);
  // Takes the Miller indices to Cartesian components along bg, which is in units of tpiba, so the
  // squared lengths below come out in the tpiba^2 that the gg record declares.
  cryst_to_cart(ng, xg.view(), fview<const double, 2>(cb::bg.view()), 1);
  farray<double, 1> gg(std::max(ng, 1));
  for (int n = 1; n <= ng; ++n)
    gg(n) = (xg(2, n) * xg(2, n) + xg(1, n) * xg(1, n)) + xg(3, n) * xg(3, n);

  // Plane-wave lists: global indices of the local plane waves, counts of every k point.
  farray<std::int32_t, 2> l2g(npwx, std::max(nks, 1));
  // Entries beyond a k point's own count stay 0, which is no valid global index because those
  // start at 1.
  l2g.fill(0);
  std::vector<std::int32_t> ngk_g(static_cast<std::size_t>(std::max(nkstot, 1)), 0);
  // Highest global G index used by any k point. It sets the length of the marking array below and
  // is written as ngw in the wavefunction sections.
  int gtop = 0;
  for (int ik = 1; ik <= nks; ++ik) {
    for (int ig = 1; ig <= kps::ngk(ik); ++ig) {
      // Two maps in a row: igk_k leads from plane wave to local G vector, ig_l2g from there to the
      // global list.
      l2g(ig, ik) = gvect::ig_l2g(kps::igk_k(ig, ik));
      gtop = std::max(gtop, static_cast<int>(l2g(ig, ik)));
    }
    // Shifts a local k index to its zero-based place in the run: with kfirst 5, local k point 1
    // lands in slot 4, that of k point 5. Processes of one pool add their shares in the same slot,
    // so the sum over the image gives full counts.
    ngk_g[kfirst + ik - 2] = kps::ngk(ik);
  }
  mp::mp_sum(ngk_g, comm);
  // All processes must agree on this value, because it is the length of an array they later sum
  // together.
  mp::mp_max(gtop, comm);
  // The largest whole list of any k point, unlike npwx, which is a dimension for the local share
  // of one process.
  const int npwmax = nkstot > 0 ? *std::max_element(ngk_g.begin(), ngk_g.begin() + nkstot) : 0;

  // The k list of the whole run.
  farray<double, 2> xk(3, std::max(nkstot, 1)), wk(1, std::max(nkstot, 1));
  xk_collect(xk.view(),
             fview<const double, 2>(kps::xk.data(), fbounds(3), fbounds(std::max(nks, 1))), nkstot,
             nks);
  // Pool collection works in place: each pool puts its values in the first nks columns, and the
  // call leaves the list of the whole run in k order. The energies and occupations further down
  // follow the same pattern.
  wk.fill(0.0);
  for (int ik = 1; ik <= nks; ++ik) wk(1, ik) = kps::wk(ik);
  poolcollect(wk.view(), 1, nkstot, nks);
  // In an lsda run the k list holds the spin-up points first and then the same number for spin
  // down: with 8 entries, 1 to 4 are spin 1 and 5 to 8 are spin 2.
  const auto kspin = [&](int ik) { return spin_layout::lsda && ik > nkstot / 2 ? 2 : 1; };

  const auto& dense = fft_base::dfft_dense;
  if (io) {
    std::string a;
    progress("Writing header");
    strata_write_begin(iunpun, "Header");
    // The attribute string is reused from tag to tag. The first option starts it afresh, so
    // leaving it out on a tag's first attribute would carry over those of the tag before.
    strata_write_attr(a, "name", "SVXPT", {.first = true});
    strata_write_attr(a, "version", "1.1.0");
    strata_write_empty(iunpun, "format", a);
    strata_write_attr(a, "name", "Sorvane", {.first = true});
    strata_write_attr(a, "version", trim_trailing(environment::suite_version));
    strata_write_empty(iunpun, "creator", a);
    strata_write_end(iunpun, "Header");

    progress("Writing dimensions");
    strata_write_begin(iunpun, "Dimensions");
    strata_write_attr(a, "nktot", nkstot, {.first = true});
    strata_write_attr(a, "nspin", nspin);
    strata_write_attr(a, "nk1", start_k::nk1);
    strata_write_attr(a, "nk2", start_k::nk2);
    strata_write_attr(a, "nk3", start_k::nk3);
    strata_write_attr(a, "s1", start_k::k1);
    strata_write_attr(a, "s2", start_k::k2);
    strata_write_attr(a, "s3", start_k::k3);
    strata_write_empty(iunpun, "Kpoints", a);
    strata_write_attr(a, "nbnd", nbnd, {.first = true});
    strata_write_empty(iunpun, "Bands", a);
    strata_write_attr(a, "gamma_only", gamma, {.first = true});
    strata_write_empty(iunpun, "Gamma_tricks", a);
    strata_write_attr(a, "npw", ng, {.first = true});
    strata_write_empty(iunpun, "Main_grid", a);
    strata_write_attr(a, "npwx", npwmax, {.first = true});
    strata_write_empty(iunpun, "Wfc_grid", a);
    strata_write_attr(a, "natoms", ions_base::nat, {.first = true});
    strata_write_empty(iunpun, "Atoms", a);
    strata_write_attr(a, "nsym", sb::nsym, {.first = true});
    strata_write_empty(iunpun, "Symmops", a);
    strata_write_end(iunpun, "Dimensions");

    progress("Writing cell");
    strata_write_attr(a, "units", "a.u.", {.first = true});
    strata_write_begin(iunpun, "Cell", a);
    strata_write_attr(a, "alat", cb::alat, {.first = true});
    strata_write_attr(a, "omega", cb::omega);
    strata_write_attr(a, "tpiba", cb::tpiba);
    strata_write_attr(a, "tpiba2", cb::tpiba2);
    strata_write_empty(iunpun, "Data", a);
    for (int i = 1; i <= 3; ++i) {
      std::array<double, 3> v{};
      // Lattice vectors are kept in units of alat and reciprocal ones in units of tpiba, so both
      // are scaled here to match the a.u. declared on the section. The atomic positions below are
      // left in alat and say so.
      for (int c = 1; c <= 3; ++c) v[c - 1] = cb::at(c, i) * cb::alat;
      strata_write_attr(a, "xyz", vec3(v.data()), {.first = true});
      strata_write_empty(iunpun, "a" + std::to_string(i), a);
    }
    for (int i = 1; i <= 3; ++i) {
      std::array<double, 3> v{};
      for (int c = 1; c <= 3; ++c) v[c - 1] = cb::bg(c, i) * cb::tpiba;
      strata_write_attr(a, "xyz", vec3(v.data()), {.first = true});
      strata_write_empty(iunpun, "b" + std::to_string(i), a);
    }
    strata_write_end(iunpun, "Cell");

    progress("Writing atoms");
    strata_write_begin(iunpun, "Atoms");
    strata_write_attr(a, "natoms", ions_base::nat, {.first = true});
    strata_write_attr(a, "nspecies", ions_base::nsp);
    strata_write_empty(iunpun, "Data", a);
    strata_write_attr(a, "units", "alat", {.first = true});
    strata_write_begin(iunpun, "Positions", a);
    for (int na = 1; na <= ions_base::nat; ++na) {
      strata_write_attr(a, "type", trim_trailing(ions_base::atm[ions_base::ityp(na) - 1]),
                        {.first = true});
      strata_write_attr(a, "xyz", vec3(&ions_base::tau(1, na)));
      strata_write_empty(iunpun, indexed("atom", na), a);
    }
    strata_write_end(iunpun, "Positions");
    strata_write_begin(iunpun, "Types");
    strata_write_attr(a, "pseudo_dir", trim_trailing(io_files::pseudo_dir), {.first = true});
    strata_write_empty(iunpun, "Data", a);
    for (int nt = 1; nt <= ions_base::nsp; ++nt) {
      strata_write_attr(a, "type", trim_trailing(ions_base::atm[nt - 1]), {.first = true});
      strata_write_attr(a, "pseudo_file", trim_trailing(io_files::species_file[nt - 1]));
      strata_write_empty(iunpun, indexed("specie", nt), a);
    }
    strata_write_end(iunpun, "Types");
    strata_write_end(iunpun, "Atoms");

    progress("Writing symmetry operations");
    strata_write_begin(iunpun, "Symmetry");
    strata_write_attr(a, "nsym", sb::nsym, {.first = true});
    strata_write_attr(a, "invsym", sb::invsym);
    strata_write_empty(iunpun, "symmops", a);
    const int nr[3] = {dense.nr1, dense.nr2, dense.nr3};
    for (int i = 1; i <= sb::nsym; ++i) {
      strata_write_attr(a, "name", trim_trailing(sb::op_name[i - 1]), {.first = true});
      strata_write_empty(iunpun, indexed("info", i), a);
      strata_write_attr(a, "units", "crystal", {.first = true});
      strata_write_dat(iunpun, indexed("sym", i),
                       fview<const int, 2>(&sb::s(1, 1, i), fbounds(3), fbounds(3)),
                       {.attr = a, .columns = 3});
      std::array<double, 3> t{};
      // Translations are stored as whole steps of the dense grid, and dividing by the grid size
      // makes them fractions of the cell: 12 steps on an axis of 24 points give 0.5.
      for (int c = 1; c <= 3; ++c)
        t[c - 1] = static_cast<double>(sb::frac_tr_grid(c, i)) / nr[c - 1];
      strata_write_dat(iunpun, indexed("trasl", i), vec3(t.data()), {.attr = a});
    }
    strata_write_end(iunpun, "Symmetry");

    progress("Writing k-mesh");
    strata_write_attr(a, "nk", nkstot, {.first = true});
    strata_write_begin(iunpun, "Kmesh", a);
    strata_write_dat(iunpun, "weights", fview<const double, 1>(wk.data(), fbounds(nkstot)));
    strata_write_dat(iunpun, "k", fview<const double, 2>(xk.data(), fbounds(3), fbounds(nkstot)),
                     {.fmt = "(3f15.9)"});
    strata_write_end(iunpun, "Kmesh");

    progress("Writing other parameters");
    strata_write_begin(iunpun, "Other_parameters");
    strata_write_attr(a, "wfc", gvecw::ecutwfc, {.first = true});
    strata_write_attr(a, "rho", gvecw::ecutwfc * gvecs::dual);
    strata_write_attr(a, "units", "Rydberg");
    strata_write_empty(iunpun, "Cutoff", a);
    strata_write_attr(a, "nr1", dense.nr1, {.first = true});
    strata_write_attr(a, "nr2", dense.nr2);
    strata_write_attr(a, "nr3", dense.nr3);
    strata_write_empty(iunpun, "Space_grid", a);
    strata_write_attr(a, "nelec", kps::nelec, {.first = true});
    strata_write_empty(iunpun, "Charge", a);
    strata_write_end(iunpun, "Other_parameters");

    progress("Writing main grid");
    // The link is made just before the section of the same name is begun, so that the section's
    // content goes to the linked file.
    if (link) strata_link(iunpun, "Main_grid", "mgrid", lopt);
    strata_write_attr(a, "npw", ng, {.first = true});
    strata_write_attr(a, "gamma_only", gamma);
    strata_write_attr(a, "cutoff", "NOT AVAILABLE");
    strata_write_begin(iunpun, "Main_grid", a);
    strata_write_attr(a, "units", "crystal", {.first = true});
    strata_write_dat(iunpun, "g",
                     fview<const std::int32_t, 2>(itmp.data(), fbounds(3), fbounds(ng)),
                     {.attr = a, .fmt = "(3i5)"});
    strata_write_attr(a, "units", "tpiba^2", {.first = true});
    strata_write_dat(iunpun, "gg", fview<const double, 1>(gg.data(), fbounds(ng)), {.attr = a});
    strata_write_end(iunpun, "Main_grid");
  }

  // The sorted plane-wave list of every k point.
  progress("Writing grids for wfc");
  // Kept on all processes, not just the I/O one, because the pool holding a k point later looks up
  // its plane waves in this list.
  std::vector<std::vector<std::int32_t>> sorted(static_cast<std::size_t>(std::max(nkstot, 0)));
  std::vector<std::int32_t> itmp1;
  try {
    itmp1.assign(static_cast<std::size_t>(std::max(gtop, 1)), 0);
  } catch (const std::bad_alloc&) {
    errore("spillway", "allocating itmp1", 1);
  }
  if (io) {
    std::string a;
    strata_write_attr(a, "npwx", npwmax, {.first = true});
    strata_write_begin(iunpun, "Wfc_grids", a);
  }
  for (int ik = 1; ik <= nkstot; ++ik) {
    // Clears the marks of the previous k point, which would otherwise be summed again into this
    // one.
    std::fill(itmp1.begin(), itmp1.end(), 0);
    if (ik >= kfirst && ik <= klast)
      for (int ig = 1; ig <= kps::ngk(ik - kfirst + 1); ++ig) {
        const int g = l2g(ig, ik - kfirst + 1);
        // Marks G vector g with its own index. After the sum an entry equal to g was set by
        // exactly one process: for g = 5, one owner gives 5 and is listed, no owner gives 0 and is
        // not.
        itmp1[g - 1] = g;
      }
    // Processes that do not hold this k point still take part, adding zeros. Skipping the call for
    // them would hang the sum.
    mp::mp_sum(itmp1, comm);
    auto& list = sorted[ik - 1];
    // Scanning upwards gives an ascending list without a sort, and the binary search in l2g_new
    // depends on that order.
    for (int g = 1; g <= gtop; ++g)
      if (itmp1[g - 1] == g) list.push_back(g);
    const int ngg = static_cast<int>(list.size());
    // Compares the list with the summed plane-wave count. A difference is printed and the export
    // goes on.
    if (ngg != ngk_g[ik - 1]) listio::writel(6, " ik, ngg, ngk_g = ", ik, ngg, ngk_g[ik - 1]);
    if (io) {
      if (link) strata_link(iunpun, indexed("Kpoint", ik), indexed("grid", ik), lopt);
      std::string a;
      strata_write_attr(a, "npw", ngk_g[ik - 1], {.first = true});
      strata_write_attr(a, "gamma_only", gamma);
      strata_write_attr(a, "kcry", vec3(&xk(1, ik)));
      strata_write_begin(iunpun, indexed("Kpoint", ik), a);
      strata_write_dat(iunpun, "index", fview<const std::int32_t, 1>(list.data(), fbounds(ngg)));
      farray<std::int32_t, 2> mill(3, std::max(ngg, 1));
      for (int p = 1; p <= ngg; ++p)
        for (int i = 1; i <= 3; ++i) mill(i, p) = itmp(i, list[p - 1]);
      strata_write_dat(iunpun, "grid",
                       fview<const std::int32_t, 2>(mill.data(), fbounds(3), fbounds(ngg)),
                       {.fmt = "(3i5)"});
      strata_write_end(iunpun, indexed("Kpoint", ik));
    }
  }
  if (io) strata_write_end(iunpun, "Wfc_grids");

  // Band energies and occupations of the whole run.
  farray<double, 2> et(std::max(nbnd, 1), std::max(nkstot, 1)),
      wg(std::max(nbnd, 1), std::max(nkstot, 1));
  et.fill(0.0);
  wg.fill(0.0);
  for (int ik = 1; ik <= nks; ++ik)
    for (int ib = 1; ib <= nbnd; ++ib)
      et(ib, ik) = band_set::et(ib, ik), wg(ib, ik) = band_set::wg(ib, ik);
  poolcollect(et.view(), nbnd, nkstot, nks);
  poolcollect(wg.view(), nbnd, nkstot, nks);
  progress("Writing band structure");
  if (io) {
    std::string a;
    strata_write_attr(a, "nspin", nspin, {.first = true});
    strata_write_attr(a, "nk", nkstot);
    strata_write_attr(a, "nbnd", nbnd);
    strata_write_attr(a, "efermi", scf_state::energy_terms.fermi);
    strata_write_attr(a, "units", "Rydberg");
    strata_write_begin(iunpun, "Eigenvalues", a);
    for (int ik = 1; ik <= nkstot; ++ik)
      strata_write_dat(iunpun, indexed("e", ik), fview<const double, 1>(&et(1, ik), fbounds(nbnd)));
    strata_write_end(iunpun, "Eigenvalues");
    strata_write_attr(a, "nspin", nspin, {.first = true});
    strata_write_attr(a, "nk", nkstot);
    strata_write_attr(a, "nbnd", nbnd);
    strata_write_begin(iunpun, "OCCUPATIONS", a);
    std::vector<double> raux(static_cast<std::size_t>(std::max(nbnd, 1)));
    for (int ik = 1; ik <= nkstot; ++ik) {
      const double w = wk(1, ik);
      // The stored occupations include the k-point weight, which is divided out: 0.5 at weight
      // 0.25 is written as 2. A k point of weight zero keeps its stored value, avoiding a division
      // by zero.
      for (int ib = 1; ib <= nbnd; ++ib) raux[ib - 1] = w == 0.0 ? wg(ib, ik) : wg(ib, ik) / w;
      strata_write_dat(iunpun, indexed("wg", ik),
                       fview<const double, 1>(raux.data(), fbounds(nbnd)));
    }
    strata_write_end(iunpun, "OCCUPATIONS");
  }

  // The record length counts complex values, while the read below wants it in doubles, hence the
  // factor of two here and the half in the buffer size.
  const long nword = 2 * pp_wfc::wfc_record_length;
  std::vector<cplx> evc(static_cast<std::size_t>(std::max(nword / 2, 1L)));
  // Shared by both wavefunction sections. The coefficients argument takes a pool-local k index and
  // returns the bands in the run's layout. It is called only in the pool that holds the k point,
  // and its result need only last until the next call, as it is written at once.
  const auto block = [&](std::string_view section, std::string_view file,
                         const auto& coefficients) {
    if (io) strata_write_begin(iunpun, section);
    for (int ik = 1; ik <= nkstot; ++ik) {
      if (io && link) strata_link(iunpun, indexed("Kpoint", ik), indexed(file, ik), lopt);
      const bool holds = ik >= kfirst && ik <= klast;
      int npw_local = 0;
      const cplx* wf = evc.data();
      std::vector<std::int32_t> l2g_new_list;
      if (holds) {
        const int ikl = ik - kfirst + 1;
        npw_local = kps::ngk(ikl);
        wf = coefficients(ikl);
        // Looks positions up in the same list that was written as this k point's grid, so value n
        // of a band component belongs to row n of that grid.
        const std::vector<int> positions = l2g_new(
            sorted[ik - 1],
            std::span<const std::int32_t>(&l2g(1, ikl), static_cast<std::size_t>(npw_local)));
        l2g_new_list.assign(positions.begin(), positions.end());
      }
      // Reached by all processes for each k point, including those with nothing to give, which
      // pass an empty list and a count of 0. The merging and transfers inside rely on it.
      write_restart_wfc1(ik, nkstot, kunit, kspin(ik), nspin, 1.0, wf, npwx, noncollin_module::npol,
                         "Wfc", gtop, gamma, nbnd, l2g_new_list, npw_local);
    }
    if (io) strata_write_end(iunpun, section);
  };

  progress("Writing Eigenvectors");
  block("Eigenvectors", "wfc", [&](int ikl) {
    // Records are numbered by the pool's own k index, so each pool starts at record 1 whatever its
    // first k point in the run is.
    io_files::davcio(std::span<cplx>(evc), static_cast<int>(nword), pp_wfc::iunwfc, ikl, -1);
    return static_cast<const cplx*>(evc.data());
  });

  // A run without projectors gets no such section, even when the input asks for one.
  if (opt.uspp_spsi && uspp::nkb > 0) {
    // Same leading dimension as the stored wavefunctions, components included, since the writer
    // steps through both kinds of block with npwx * npol per band.
    const long rows = static_cast<long>(npwx) * noncollin_module::npol;
    farray<cplx, 2> sevc;
    try {
      sevc = farray<cplx, 2>(rows, std::max(nbnd, 1));
    } catch (const std::bad_alloc&) {
      errore(" write_export ", " Unable to allocate SEVC ", 1);
    }
    progress("Writing Eigenvectors_Spsi");
    // The projector tables are set up before the loop, because init_us_2 builds the projectors of
    // each k point from them.
    init_us_1();
    if (interpolation_tables::tab_at.size() > 0) init_at_1();
    auto& becp = becmod::becp;
    // An array left allocated earlier is released first, so the new one is sure to have room for
    // all projectors and bands of this export.
    if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
    becmod::allocate_bec_type(uspp::nkb, nbnd, becp);
    farray<double, 1> gk(npwx);
    block("Eigenvectors_Spsi", "swfc", [&](int ikl) {
      // The order is fixed: read the bands, build the projectors at this k point, project the
      // bands onto them into becp, then apply S, which uses both the projectors and becp. The
      // projectors and becp are overwritten for each k point, so neither may be taken from an
      // earlier pass.
      const int npw = read_pp_kpoint(ikl, gk.view(), std::span<cplx>(evc));
      const fview<const cplx, 2> psi(evc.data(), fbounds(rows), fbounds(std::max(nbnd, 1)));
      init_us_2(npw, kps::igk_k.column(ikl), std::span<const double, 3>(&kps::xk(1, ikl), 3),
                uspp::vkb.view());
      becmod::calbec(npw, uspp::vkb.view(), psi, becp);
      if (gamma) listio::writel(0, "Gamma only SPILLWAY not yet tested");
      s_psi(npwx, npw, nbnd, psi, sevc.view());
      return static_cast<const cplx*>(sevc.data());
    });
    becmod::deallocate_bec_type(becp);
  }

  if (io) strata_close_write(iunpun);
}

void spillway_main() {
  mp_global::mp_startup();
  environment::environment_start("SPILLWAY");
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = world();
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;

  input in;
  // Set before the namelist is read, so it acts as the default that an outdir in the input
  // replaces.
  in.outdir = tool_outdir();
  int ios = 0;
  if (io) {
    input_from_file();
    namelist::group g("inputpp");
    g.add("prefix", in.prefix).add("outdir", in.outdir).add("pp_file", in.pp_file);
    g.add("uspp_spsi", in.uspp_spsi).add("ascii", in.ascii).add("single_file", in.single_file);
    g.add("raw", in.raw).add("psfile", in.psfile).add("pseudo_dir", in.pseudo_dir);
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(out, "(5x,a)", r.message);
    // Also called after a good read, with code 0, in which case it returns. The checks below
    // therefore only see values that were read without error.
    errore("spillway", "reading inputpp namelist", std::abs(ios));
    // The index file is named from input: it must stay under outdir.
    if (!blank(in.pp_file) && !stays_inside(trim_spaces(in.pp_file)))
      errore("spillway", "pp_file " + std::string(trim_spaces(in.pp_file)) + " leaves outdir", 1);
    require_plain_prefix(trim_spaces(in.prefix), "spillway");
    // The default path is built from the prefix, so "si" gives si.export/index.xml under outdir,
    // and the directory is made here only for that default. The prefix has been checked by then,
    // as it becomes part of a path.
    if (blank(in.pp_file)) {
      in.pp_file = std::string(trim_trailing(in.prefix)) + ".export/index.xml";
      wrappers::f_mkdir_safe(std::string(trim_trailing(in.outdir)) + "/" +
                             std::string(trim_trailing(in.prefix)) + ".export");
    }
  }
  mp::mp_bcast(ios, root, comm);
  // Only the I/O process has the outdir from the input at this point. The others receive both
  // forms from the broadcasts that follow.
  if (io) io_files::tmp_dir = fixed_text(trimcheck(in.outdir), io_files::name_length);
  mp::mp_bcast(in.outdir, root, comm);
  mp::mp_bcast(io_files::tmp_dir, root, comm);
  mp::mp_bcast(in.prefix, root, comm);
  mp::mp_bcast(in.pp_file, root, comm);
  mp::mp_bcast(in.uspp_spsi, root, comm);
  mp::mp_bcast(in.ascii, root, comm);
  mp::mp_bcast(in.single_file, root, comm);
  mp::mp_bcast(in.raw, root, comm);
  mp::mp_bcast(in.pseudo_dir, root, comm);
  mp::mp_bcast(in.psfile, root, comm);
  // Done on each process after the broadcast. Together with tmp_dir it tells read_file, which
  // takes no arguments, which run to load.
  io_files::prefix = fixed_text(trim_trailing(in.prefix), io_files::name_length);
  // psfile and pseudo_dir are the shared pseudopotential names; loading the run replaces them.
  io_files::pseudo_dir = fixed_text(in.pseudo_dir, io_files::name_length);
  // Stops at the shorter of the two lists, so extra names in the input are ignored and species
  // without one keep what they had.
  for (std::size_t i = 0; i < io_files::species_file.size() && i < in.psfile.size(); ++i)
    io_files::species_file[i] = fixed_text(in.psfile[i], io_files::name_length);

  // The index file and the files linked beside it never land in the run being read.
  const std::string index_path =
      std::string(trim_trailing(in.outdir)) + "/" + std::string(trim_trailing(in.pp_file));
  // Comes before the run is loaded and before anything is opened for writing, so a bad path stops
  // the program with the saved data untouched.
  refuse_output_in_save(index_path, "spillway");

  read_file();
  // The run's own pseudopotential directory is the one the index records.
  io_files::pseudo_dir = fixed_text(pw_restart::saved_pseudo_dir, io_files::name_length);
  require_readable_wavefunctions("spillway");
  // Has to follow read_file, since the band, basis and component counts come from the loaded run,
  // and has to precede the export, which reads wavefunctions through the unit opened here.
  openfil_pp({.nbnd = band_set::nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc});
  write_export(
      index_path, in.pp_file, mp_pools::kunit,
      {.uspp_spsi = in.uspp_spsi, .ascii = in.ascii, .single_file = in.single_file, .raw = in.raw});

  environment::environment_end("SPILLWAY");
  stop_pp();
}

}  // namespace sorvane::spillway
