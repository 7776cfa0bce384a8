/*
 * Exports a saved run for a GW or optical calculation, or writes the maps that let a later run
 * collect its wavefunctions. write_gmaps leaves one map file per process, holding a header and a
 * list of global G indices for each k point; read_and_collect uses these files to place
 * coefficients from the separate wavefunction buffers in common rows. compute_gw takes the bands
 * from its own buffer or through the maps, then derives matrix elements, spectra and
 * exchange-correlation averages. The arrays igk_k and ngk are shared state: gk_sort results must
 * be in them before the projector tables are evaluated. Sums over processes are collective and
 * must be reached by the whole communicator, though the common result files are written by rank 0.
 */
#include "postproc/exporters/exportra.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <system_error>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/splinelib.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "platform/namelist.hpp"
#include "postproc/exporters/bgw_density.hpp"
#include "postproc/exporters/bgw_header.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/input_from_file.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::exportra {

namespace {

using cplx = std::complex<double>;
namespace kps = kpoint_set;

constexpr const char* routine = "exportra";
// The thresholds are single-precision values compared in double precision.
constexpr double occ_threshold = static_cast<double>(1.0e-4f);
// Widening the float keeps its rounding: 0.001f becomes about 0.0010000000475, so a transition
// energy of exactly 0.001 in double precision does not pass the test.
constexpr double energy_threshold = static_cast<double>(0.001f);

// Despite the name, this is the communicator of one image. Ranks, sums and map file numbers here
// are all relative to the image.
MPI_Comm world() { return mp_images::image_comm; }

// The map file of process p in the working directory (the default name of its unit).
constexpr int map_unit(int p) { return 100 + p; }
// Rank 3 gives unit 103 and the file "fort.103". The name is relative to the working directory,
// not to tmp_dir, so the run that reads the maps must start where they were written.
std::string map_name(int p) { return "fort." + std::to_string(map_unit(p)); }

// The first record of each k point in a map file. It carries what another run needs to open and
// decode the wavefunction buffer of the writing process: the file suffix, the record length, the
// leading dimension npwx and the number of bands.
struct map_header {
  std::int32_t ik = 0, first = 0, last = 0, nkstot = 0, kunit = 0, nproc = 0, ispin = 0, nspin = 0,
               gmax = 0, nbnd = 0, npw = 0, recl = 0, npwx = 0, unit = 0;
  std::string nd_nmbr = std::string(6, ' ');
};

// The position in v defines the file layout. write_header and read_header must list the fields in
// the same order, and a change to either makes existing map files unreadable.
int write_header(int unit, const map_header& h) {
  const std::int32_t v[14] = {h.ik,    h.first, h.last, h.nkstot, h.kunit, h.nproc, h.ispin,
                              h.nspin, h.gmax,  h.nbnd, h.npw,    h.recl,  h.npwx,  h.unit};
  return file_units::write_items(unit, v, h.nd_nmbr);
}

int read_header(int unit, map_header& h) {
  std::int32_t v[14] = {};
  // The suffix is given its six characters before the read, matching the length that write_gmaps
  // stores with fixed_text.
  h.nd_nmbr.assign(6, ' ');
  const int ios = file_units::read_items(unit, v, h.nd_nmbr);
  h.ik = v[0], h.first = v[1], h.last = v[2], h.nkstot = v[3], h.kunit = v[4], h.nproc = v[5];
  h.ispin = v[6], h.nspin = v[7], h.gmax = v[8], h.nbnd = v[9], h.npw = v[10], h.recl = v[11];
  h.npwx = v[12], h.unit = v[13];
  return ios;
}

// The pool range of the maps: k points first..last (1-based) of nkstot.
void map_pool_range(int nkstot, int kunit, int& first, int& last) {
  const int nproc = mp::mp_size(world()), nproc_pool = mp_pools::nproc_pool;
  // The k points are dealt out in blocks of kunit that must not be split between pools, hence the
  // total has to be a multiple of kunit.
  if (kunit < 1 || nkstot % kunit != 0) errore(" write_wannier ", " wrong kunit ", 1);
  if (nproc < nproc_pool || nproc % nproc_pool != 0) errore(" write_wannier ", " nproc_pool ", 1);
  const int npool = nproc / nproc_pool, pool = mp_pools::pool_index;
  // Each pool gets nkl points, and the first rest pools get one more block. With nkstot 10, kunit
  // 2 and two pools, nkl is 4 and rest is 1: pool 0 holds points 1 to 6, and pool 1 starts at 4 +
  // 1 + 2 = 7 and ends at 10.
  const int nkl = kunit * ((nkstot / kunit) / npool);
  const int rest = (nkstot - nkl * npool) / kunit;
  int count = nkl;
  if (pool < rest) {
    count = nkl + kunit;
    first = pool * count + 1;
  } else {
    first = pool * nkl + 1 + rest * kunit;
  }
  // A pool without points gets last = first - 1, an empty range that the loops and range tests of
  // write_gmaps skip.
  last = first + count - 1;
}

// Opens a direct-access file tmp_dir + filename + extension with records of recl 8-byte words.
void diropn_gw(int unit, std::string_view filename, int recl, bool& exst,
               std::string_view extension) {
  if (unit < 0) errore("diropn", "wrong unit", 1);
  if (file_units::inquire(unit).opened)
    errore("diropn", "can't open a connected unit", std::abs(unit));
  if (blank(filename)) errore("diropn", "filename not given", 2);
  std::string path = std::string(trim_trailing(io_files::tmp_dir)) +
                     std::string(trim_trailing(filename)) + std::string(extension);
  // A path longer than 256 characters is cut to that length before both the existence test and the
  // opening.
  if (path.size() > 256) path.resize(256);
  // The test has to precede the opening, since opening a missing file creates it and exst would
  // then be true in either case.
  exst = std::filesystem::exists(path);
  // The product is formed in long, so a large recl cannot overflow int; the test then rejects a
  // zero or negative length.
  if (static_cast<long>(recl) * 8 <= 0) errore("diropn", "wrong record length", 3);
  file_units::open_spec how;
  how.file = path;
  how.access = "direct";
  how.form = "unformatted";
  how.recl = 8L * recl;
  if (file_units::open(unit, how) != 0)
    errore("diropn", "error opening " + std::string(filename), unit);
}

// The projector radial table of one species and projector, and its second derivatives, as spans
// of nqx values.
std::span<const double> table(int nb, int nt) {
  namespace it = interpolation_tables;
  // The span starts at the first radial point and relies on the first index of tab running
  // contiguously, so element i of the span is the value at i * dq.
  return {&it::tab(1, nb, nt), static_cast<std::size_t>(it::nqx)};
}
std::span<const double> table_d2y(int nb, int nt) {
  namespace it = interpolation_tables;
  // An empty span stands for second derivatives that were not set up. tabulate accepts it as long
  // as spline is false and stops with an error otherwise.
  if (it::tab_d2y.size() == 0) return {};
  return {&it::tab_d2y(1, nb, nt), static_cast<std::size_t>(it::nqx)};
}

// |k + G| (bohr^-1) of the first npw plane waves of local k point ik.
std::vector<double> kg_norms(int ik, int npw) {
  // The norms depend on the column ik of igk_k, which gk_sort must have filled with at least npw
  // entries beforehand. A negative npw yields an empty result.
  std::vector<double> q(static_cast<std::size_t>(std::max(npw, 0)));
  for (int ig = 1; ig <= npw; ++ig) {
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) {
      const double v = kps::xk(c, ik) + gvect::g(c, kps::igk_k(ig, ik));
      s += v * v;
    }
    // k and G are held in units of tpiba, so the factor turns the norm into bohr^-1, the unit of
    // the table step dq.
    q[ig - 1] = std::sqrt(s) * cell_base::tpiba;
  }
  return q;
}

// out(g) for the npw plane waves of k point ik: the table of nq values (step dq) or, with slope,
// its derivative, at |k + G|; the cubic spline through the table with spline, else the
// four-point formula.
void tabulate(int ik, int npw, std::span<double> out, int nq, std::span<const double> tab,
              bool spline, std::span<const double> tab_d2y, bool slope) {
  namespace it = interpolation_tables;
  // The sizes are checked once here because the loop below indexes without further tests. The
  // second derivatives count only when the spline is in use.
  if (npw < 0 || static_cast<int>(out.size()) < npw || nq < 0 ||
      static_cast<int>(tab.size()) < nq || (spline && static_cast<int>(tab_d2y.size()) < nq))
    errore(routine, "projector table or result shorter than its count", 1);
  // Cutting the table to nq values makes the range check of the four-point formula refer to the
  // requested count and not to the full length of tab.
  const std::span<const double> t = tab.first(static_cast<std::size_t>(nq));
  std::vector<double> x;
  if (spline) {
    x.resize(t.size());
    // The abscissas are needed by the spline alone; the four-point formula finds its interval
    // directly from q / dq.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<double>(i) * it::dq;
  }
  const std::vector<double> q = kg_norms(ik, npw);
  for (int ig = 0; ig < npw; ++ig) {
    if (!spline) {
      out[ig] = slope ? four_point_slope(t, q[ig]) : four_point(t, q[ig]);
      continue;
    }
    const splinelib::in_vec xs(x), ys(t), d2y(tab_d2y.first(t.size()));
    out[ig] =
        slope ? splinelib::splint_deriv(xs, ys, d2y, q[ig]) : splinelib::splint(xs, ys, d2y, q[ig]);
  }
}

// The diagnostic of the projector tables at every k + G of each process's own plane waves,
// written by every process on a file of its own: "exportra.vkb0" for rank 0, "exportra.vkb0.<p>"
// for rank p > 0.
void projector_diagnostic() {
  namespace it = interpolation_tables;
  // The rank selects the file name, so processes that share a working directory do not overwrite
  // each other's output.
  const int me = mp::mp_rank(world());
  const int unit = 15;
  file_units::open_spec how;
  how.file = me == 0 ? std::string("exportra.vkb0") : "exportra.vkb0." + std::to_string(me);
  how.status = "replace";
  how.form = "formatted";
  if (file_units::open(unit, how) != 0) errore(routine, "cannot open " + how.file, 1);
  const bool spline = it::spline_ps;
  for (int ik = 1; ik <= kps::nks; ++ik) {
    // ngk and igk_k must already be set for all k points; compute_gw does this in its first pass
    // over them, before it calls this function.
    const int npw = kps::ngk(ik);
    listio::writel(unit, "npw", npw);
    // The buffer is reused for all projectors of the k point. That is sound because tabulate
    // overwrites each of its npw elements.
    std::vector<double> vkb0(static_cast<std::size_t>(std::max(npw, 0)));
    for (int nt = 1; nt <= ions_base::nsp; ++nt) {
      const auto& upf = uspp_param::upf(nt);
      for (int nb = 1; nb <= upf.number_of_proj; ++nb) {
        gen_us_vkb0(ik, npw, vkb0, it::nqx, table(nb, nt), spline, table_d2y(nb, nt));
        listio::writel(unit, "---------------DEBUG-VKB0----------------------");
        listio::writel(unit, "ik= ", ik);
        listio::writel(unit, "nt= ", nt);
        listio::writel(unit, "nb= ", nb);
        listio::writel(unit, "l= ", upf.lll(nb));
        // A process may hold no plane waves for a k point; it then writes the labels without a row
        // of numbers.
        if (!vkb0.empty()) edit::writef(unit, "(8f15.9)", std::span<const double>(vkb0));
        listio::writel(unit, "--------------END-DEBUG------------------------");
      }
    }
  }
  // The derivatives are evaluated and not kept.
  for (int ik = 1; ik <= kps::nks; ++ik) {
    const int npw = kps::ngk(ik);
    std::vector<double> djl(static_cast<std::size_t>(std::max(npw, 0)));
    for (int nt = 1; nt <= ions_base::nsp; ++nt)
      for (int nb = 1; nb <= uspp_param::upf(nt).number_of_proj; ++nb)
        gen_us_djl(ik, npw, djl, it::nqx, table(nb, nt), spline, table_d2y(nb, nt));
  }
  file_units::close(unit, "keep");
}

}  // namespace

void gen_us_vkb0(int ik, int npw, std::span<double> vkb0, int nq, std::span<const double> tab,
                 bool spline, std::span<const double> tab_d2y) {
  // The tables reach this function as arguments, but the plane waves come from the shared igk_k at
  // column ik.
  tabulate(ik, npw, vkb0, nq, tab, spline, tab_d2y, false);
}

void gen_us_djl(int ik, int npw, std::span<double> djl, int nq, std::span<const double> tab,
                bool spline, std::span<const double> tab_d2y) {
  tabulate(ik, npw, djl, nq, tab, spline, tab_d2y, true);
}

// Blank-padded and case-sensitive: "gw" with trailing blanks only.
bool is_gw(std::string_view what) { return trim_trailing(what) == "gw"; }

// Adds m to each grid point j * d_omega that lies closer to e than half_window. The comparison is
// strict, so an energy exactly half_window away from a point is not counted there, and an energy
// outside the grid leaves acc unchanged. The loop also stops at the end of a shorter acc.
void add_transition(double e, double m, std::span<double> acc) {
  for (int j = 0; j <= n_omega && j < static_cast<int>(acc.size()); ++j)
    if (std::abs(e - d_omega * j) < half_window) acc[j] += m;
}

double four_point(std::span<const double> tab, double q) {
  const double t = q / interpolation_tables::dq;
  const int i = static_cast<int>(t);
  const double px = t - i, ux = 1.0 - px, vx = 2.0 - px, wx = 3.0 - px;
  // The formula reads three points beyond i, so a table of 10 values serves i up to 6. The check
  // comes before the first access to the table.
  if (i + 3 >= static_cast<int>(tab.size())) errore(routine, "|k+G| beyond the projector table", i);
  return tab[i] * ux * vx * wx / 6.0 + tab[i + 1] * px * vx * wx / 2.0 -
         tab[i + 2] * px * ux * wx / 2.0 + tab[i + 3] * px * ux * vx / 6.0;
}

double four_point_slope(std::span<const double> tab, double q) {
  const double t = q / interpolation_tables::dq;
  const int i = static_cast<int>(t);
  const double px = t - i, ux = 1.0 - px, vx = 2.0 - px, wx = 3.0 - px;
  if (i + 3 >= static_cast<int>(tab.size())) errore(routine, "|k+G| beyond the projector table", i);
  return tab[i] * (-vx * wx - ux * wx - ux * vx) / 6.0 +
         tab[i + 1] * (vx * wx - px * wx - px * vx) / 2.0 -
         tab[i + 2] * (ux * wx - px * wx - px * ux) / 2.0 +
         tab[i + 3] * (ux * vx - px * vx - px * ux) / 6.0;
}

// Sorts the plane waves of each local k point, translates them to global G indices, checks that
// the pieces held by the processes fit together, and writes them to the process's own map file.
// igk_k and ngk are refilled on the way.
void write_gmaps(int kunit) {
  const MPI_Comm comm = world();
  const int me = mp::mp_rank(comm), nproc = mp::mp_size(comm);
  const int nkstot = kps::nkstot, nks = kps::nks;
  if (io_roles.image_io)
    edit::writef(io_roles.out_unit, "(/,/,a)", "WRITING G-MAPS for each processor");
  // With no k points the range stays 1 to 0, and the loops that depend on it do nothing.
  int first = 1, last = 0;
  if (nkstot > 0) map_pool_range(nkstot, kunit, first, last);

  int ngm_g = gvect::ngm;
  mp::mp_sum(ngm_g, mp_pools::pool_comm);
  // Dimensions are kept at 1 or more so that the arrays have a first element even on a process
  // without plane waves or k points.
  const int npwx = std::max(kpoint_basis::npwx, 1);
  farray<std::int32_t, 2> igwk(npwx, std::max(nks, 1));
  igwk.fill(0);
  farray<double, 1> gk(npwx);
  int gmax = 0;
  for (int ik = 1; ik <= nks; ++ik) {
    int npw = 0;
    gk_sort(std::span<const double, 3>(&kps::xk(1, ik), 3), gvect::ngm, gvect::g.view(),
            gvecw::gcut_wave, npw, kps::igk_k.column(ik), gk.view());
    for (int ig = 1; ig <= npw; ++ig) {
      // The local index means something on this process alone, while the global one names the same
      // G vector on all of them, which is what a different run can use.
      igwk(ig, ik) = gvect::ig_l2g(kps::igk_k(ig, ik));
      gmax = std::max(gmax, static_cast<int>(igwk(ig, ik)));
    }
    kps::ngk(ik) = npw;
  }
  std::vector<std::int32_t> ngk_g(static_cast<std::size_t>(std::max(nkstot, 1)), 0);
  // Local point ik is global point first + ik - 1, stored one lower because the vector starts at
  // 0. With first = 5, local point 1 goes to element 4. The zeros elsewhere let the sum over
  // processes add the partial plane-wave counts of each k point.
  for (int ik = 1; ik <= nks; ++ik) ngk_g[first + ik - 2] = kps::ngk(ik);
  mp::mp_sum(ngk_g, comm);
  mp::mp_max(gmax, comm);

  // gmax has to be the maximum over the image here: the marker arrays are summed element by
  // element and need the same length on all processes.
  std::vector<std::int32_t> marker(static_cast<std::size_t>(std::max(gmax, 1)));
  for (int ik = 1; ik <= nkstot; ++ik) {
    // The marker is cleared for each k point, otherwise the indices of the previous one would be
    // counted again.
    std::fill(marker.begin(), marker.end(), 0);
    if (ik >= first && ik <= last)
      for (int ig = 1; ig <= kps::ngk(ik - first + 1); ++ig) {
        const int g = igwk(ig, ik - first + 1);
        marker[g - 1] = g;
      }
    mp::mp_sum(marker, comm);
    int ngg = 0;
    // A G vector held by exactly one process leaves its own index g in the sum. One that is
    // missing leaves 0, and one held twice leaves 2g, so neither is counted and ngg falls below
    // the expected number.
    for (int g = 1; g <= gmax; ++g) ngg += marker[g - 1] == g ? 1 : 0;
    // A mismatch is reported and the run goes on. All processes take part in the sum above, so
    // each of them can print this line.
    if (ngg != ngk_g[ik - 1]) listio::writel(6, " ik, ngg, ngk_g = ", ik, ngg, ngk_g[ik - 1]);
  }

  const int unit = map_unit(me);
  file_units::open_spec how;
  how.file = map_name(me);
  how.status = "replace";
  how.form = "unformatted";
  if (file_units::open(unit, how) != 0) errore("write_gmaps", "cannot open " + map_name(me), unit);
  // Two records are written per k point, the header and then npw global indices. read_and_collect
  // reads them in this order and sizes the second one from h.npw.
  for (int ik = 1; ik <= nks; ++ik) {
    map_header h;
    h.ik = first + ik - 1, h.first = first, h.last = last, h.nkstot = nkstot, h.kunit = kunit;
    h.nproc = nproc, h.ispin = spin_layout::lsda ? spin_layout::kpoint_spin(ik) : 1;
    h.nspin = spin_layout::nspin, h.gmax = gmax, h.nbnd = band_set::nbnd, h.npw = kps::ngk(ik);
    // The length is counted in real 8-byte words, as diropn_gw and davcio expect it; a complex
    // coefficient takes two of them.
    h.recl = static_cast<std::int32_t>(2 * pp_wfc::wfc_record_length);
    // The npwx stored here is the real leading dimension of the buffer and not the value raised to
    // at least 1 above, because the reader uses it as the stride between bands.
    h.npwx = kpoint_basis::npwx, h.unit = pp_wfc::iunwfc;
    h.nd_nmbr = fixed_text(io_files::proc_suffix, 6);
    int ios = write_header(unit, h);
    if (ios == 0)
      ios = file_units::write_items(
          unit, std::span<const std::int32_t>(&igwk(1, ik), static_cast<std::size_t>(h.npw)));
    if (ios != 0) errore("write_gmaps", "writing " + map_name(me), std::abs(ios));
  }
  file_units::close(unit, "keep");
}

// Fills c(global G, band) for k point ik from the buffers of the run that wrote the maps. The
// calling process opens all map files itself, without communication, and so obtains whole bands. c
// must be cleared by the caller because rows without a plane wave are not touched.
void read_and_collect(fview<cplx, 2> c, int n, int ik) {
  constexpr const char* where = "read_and_collect";
  const int ldc = static_cast<int>(c.extent(1));
  map_header h0;
  file_units::open_spec how;
  how.file = map_name(0);
  how.status = "old";
  how.form = "unformatted";
  if (file_units::open(map_unit(0), how) != 0) errore(where, "cannot open " + map_name(0), 1);
  // The first map supplies the number of processes of the run that wrote the files, which may
  // differ from the number now running.
  if (read_header(map_unit(0), h0) != 0) errore(where, "cannot read " + map_name(0), 1);
  // The unit has to be released because the loop below opens the same file again for p = 0.
  file_units::close(map_unit(0));
  // Each map file is looked at up to its first header: a k point is found only when it is the
  // first k point of some map; one found nowhere leaves its columns as the caller cleared them.
  for (int p = 0; p < h0.nproc; ++p) {
    how.file = map_name(p);
    if (file_units::open(map_unit(p), how) != 0) errore(where, "cannot open " + map_name(p), p + 1);
    map_header h;
    if (read_header(map_unit(p), h) != 0) errore(where, "cannot read " + map_name(p), p + 1);
    listio::writel(6, "DEBUG nd_nmbr ", std::string(h.nd_nmbr).substr(0, 3));
    if (h.ik == ik && ik >= h.first && ik <= h.last) {
      // The index record follows the header directly, so it must be read here, before anything
      // else moves the position in the file.
      std::vector<std::int32_t> index(static_cast<std::size_t>(std::max(h.npw, 0)));
      if (file_units::read_items(map_unit(p), index) != 0)
        errore(where, "short map file " + map_name(p), p + 1);
      // The running program's own buffer stays open and is read where it is.
      const std::string name = std::string(trim_trailing(io_files::prefix)) + ".wfc";
      const std::string path = std::string(trim_trailing(io_files::tmp_dir)) + name +
                               std::string(trim_trailing(h.nd_nmbr));
      const auto own = file_units::inquire(pp_wfc::iunwfc);
      std::error_code ec;
      // equivalent compares the files themselves, not the spelling of their names. If it fails,
      // for instance because the path does not exist, it returns false and the buffer is treated
      // as belonging to another process.
      const bool mine = own.opened && std::filesystem::equivalent(own.name, path, ec);
      int unit = pp_wfc::iunwfc;
      if (!mine) {
        // A buffer of another process gets a free unit for the duration of one read and is closed
        // with "keep", so that the file survives.
        unit = find_free_unit();
        bool exst = false;
        // A missing buffer is created empty; its record read then fails in davcio.
        diropn_gw(unit, name, h.recl, exst, trim_trailing(h.nd_nmbr));
      }
      // The buffer holds complete bands of npwx coefficients, including the unused tail beyond
      // npw.
      std::vector<cplx> buf(static_cast<std::size_t>(h.npwx) * std::max(h.nbnd, 1));
      // Records in a buffer are numbered from 1 within its pool, so the first k point of the pool
      // is subtracted from the global number.
      io_files::davcio(std::span<cplx>(buf), h.recl, unit, ik - h.first + 1, -1);
      if (!mine) file_units::close(unit, "keep");
      // The smaller of the two band counts decides; further columns of c keep what the caller put
      // there.
      for (int b = 1; b <= n && b <= h.nbnd; ++b)
        for (int g = 1; g <= h.npw; ++g) {
          // The index comes from a file, so it is checked against the rows of c before it is used
          // to store.
          const int row = index[g - 1];
          if (row < 1 || row > ldc) errore(where, "global G index beyond the rows of c", row);
          // Bands are spaced by the npwx of the writing run. With npwx = 100, band 2 and plane
          // wave 3 sit at element 100 + 2 = 102.
          c(row, b) = buf[static_cast<std::size_t>(b - 1) * h.npwx + g - 1];
        }
    }
    file_units::close(map_unit(p));
  }
}

// Runs in a fixed sequence because QPLDA is a sequential file: titles, dimensions, lattice,
// symmetries, G vectors, k points, energies, occupations and then coefficients. Moving a step that
// writes to it changes the layout for its readers. Rank 0 writes while the others join in the
// sums.
void compute_gw(bool use_gmaps) {
  namespace cb = cell_base;
  namespace sb = symm_base;
  const MPI_Comm comm = world();
  const int me = mp::mp_rank(comm), nproc = mp::mp_size(comm);
  const bool root = me == 0;
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;
  // The energies, occupations and spectra below assume a single spin component with up to two
  // electrons per band.
  if (spin_layout::nspin > 1) errore(routine, "Spin polarization not implemented", 1);
  // With a single pool, local and global k-point numbers coincide, and a sum over the image adds
  // each plane wave once.
  if (mp_pools::npool > 1) errore(routine, "parallel run with pools not allowed yet", 1);

  const int nks = kps::nks, nbnd = band_set::nbnd;
  const int npwx = std::max(kpoint_basis::npwx, 1);
  const double tpiba = cb::tpiba;

  // The maps are looked at before any file is written.
  if (use_gmaps && root && !std::filesystem::exists(map_name(0)))
    errore("read_and_collect", "cannot open " + map_name(0), 1);

  int qplda = -1, mtx = -1;
  if (root) {
    edit::writef(out, "(/,/,a)", " writing LDA info on unit io UNFORMATTED");
    qplda = bgw::open_binary("QPLDA", routine);
    mtx = bgw::open_text("matrixelements", routine);
    bgw::check_write(file_units::write_items(qplda, fixed_text("exportra", 80)), "QPLDA", routine);
    bgw::check_write(file_units::write_items(qplda, fixed_text("test version", 80)), "QPLDA",
                     routine);
    listio::writel(out, "qplda title", fixed_text("exportra", 80), "test version");
  }
  // The initializer sets the first element to 1 and the remaining fifteen to 0.
  std::int32_t rec3[16] = {1};
  if (root) bgw::check_write(file_units::write_items(qplda, rec3), "QPLDA", routine);
  if (io) edit::writef(out, "(16I5)", std::span<const std::int32_t>(rec3));

  if (root) {
    float a[9];
    for (int i = 1; i <= 3; ++i)
      for (int c = 1; c <= 3; ++c)
        a[(i - 1) * 3 + c - 1] = static_cast<float>(cb::at(c, i) * cb::alat);
    bgw::check_write(file_units::write_items(qplda, a), "QPLDA", routine);
    listio::writel(out, "Direct lattice vectors");
    for (int i = 1; i <= 3; ++i)
      edit::writef(out, "(a,3E26.18)", "a" + std::to_string(i), cb::at(1, i) * cb::alat,
                   cb::at(2, i) * cb::alat, cb::at(3, i) * cb::alat);
  }
  if (io) {
    listio::writel(out, "nrot=", sb::nsym);
    for (int is = 1; is <= sb::nsym; ++is)
      for (int i = 1; i <= 3; ++i)
        edit::writef(out, "(3E26.18)", static_cast<double>(sb::s(i, 1, is)),
                     static_cast<double>(sb::s(i, 2, is)), static_cast<double>(sb::s(i, 3, is)));
  }
  if (root) {
    const std::int32_t nsym = sb::nsym;
    // The buffer is allocated for at least one operation and cut to exactly 9 * nsym values before
    // it is written.
    std::vector<float> rot(static_cast<std::size_t>(9 * std::max(nsym, 1)));
    for (int is = 1; is <= nsym; ++is)
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
          rot[(is - 1) * 9 + (i - 1) * 3 + j - 1] = static_cast<float>(sb::s(i, j, is));
    bgw::check_write(file_units::write_items(qplda, nsym), "QPLDA", routine);
    rot.resize(static_cast<std::size_t>(9 * nsym));
    bgw::check_write(file_units::write_items(qplda, rot), "QPLDA", routine);
  }
  if (io) {
    listio::writel(out, " nks ", nks);
    listio::writel(out, " k points in  cartesian coordinates");
    for (int ik = 1; ik <= nks; ++ik)
      edit::writef(out, "(1x,3f10.6)", kps::xk(1, ik), kps::xk(2, ik), kps::xk(3, ik));
  }

  // The plane waves of every k point: the largest |k+G|^2 and the largest local G index used.
  farray<double, 1> gk(npwx);
  // gk holds squared norms here, so gkmax is comparable with gg further down. Both maxima cover
  // the local plane waves of all k points, and max_local_index later sets the number of rows of
  // c0.
  double gkmax = 0.0;
  int max_local_index = 0;
  for (int ik = 1; ik <= nks; ++ik) {
    int npw = 0;
    gk_sort(std::span<const double, 3>(&kps::xk(1, ik), 3), gvect::ngm, gvect::g.view(),
            gvecw::gcut_wave, npw, kps::igk_k.column(ik), gk.view());
    kps::ngk(ik) = npw;
    for (int ig = 1; ig <= npw; ++ig) {
      gkmax = std::max(gkmax, gk(ig));
      max_local_index = std::max(max_local_index, kps::igk_k(ig, ik));
    }
  }
  bool beyond = false;
  // Asks whether this process holds a G vector with a squared norm above gkmax. The margin of
  // 1.0e-8 prevents a vector that is equal up to rounding from passing as larger.
  for (int ig = 1; ig <= gvect::ngm && !beyond; ++ig) beyond = gvect::gg(ig) > gkmax + 1.0e-8;
  if (!beyond) errore(routine, "max G not found", gvect::ngm + 1);

  int ndimcp = 0;
  // The scan covers all local indices up to the maximum, including those that no k point uses, so
  // any of them can later serve as a global row number without exceeding ndimcp.
  for (int ig = 1; ig <= max_local_index; ++ig) ndimcp = std::max(ndimcp, gvect::ig_l2g(ig));
  mp::mp_max(ndimcp, comm);
  if (io) listio::writel(out, "NDIMCP = ", ndimcp);
  // Miller indices of every global G up to NDIMCP (each held by one process).
  farray<std::int32_t, 2> miller(3, std::max(ndimcp, 1));
  // Entries of G vectors held by other processes must be zero for the sum below to give the true
  // indices.
  miller.fill(0);
  for (int ig = 1; ig <= max_local_index; ++ig)
    for (int c = 1; c <= 3; ++c) {
      // The product with a lattice vector is an integer apart from rounding. lround matters
      // because a plain cast would turn 1.9999999 into 1.
      const double x = gvect::g(1, ig) * cb::at(1, c) + gvect::g(2, ig) * cb::at(2, c) +
                       gvect::g(3, ig) * cb::at(3, c);
      miller(c, gvect::ig_l2g(ig)) = static_cast<std::int32_t>(std::lround(x));
    }
  mp::mp_sum(miller, comm);
  if (root) {
    listio::writel(out, "end of g-point debug");
    bgw::check_write(file_units::write_items(qplda, static_cast<std::int32_t>(ndimcp)), "QPLDA",
                     routine);
    bgw::check_write(file_units::write_items(qplda, std::span<const std::int32_t>(
                                                        miller.data(), 3 * std::size_t(ndimcp))),
                     "QPLDA", routine);
  }

  // k points in crystal coordinates, single precision.
  farray<double, 2> xk(3, std::max(nks, 1));
  for (int ik = 1; ik <= nks; ++ik)
    for (int c = 1; c <= 3; ++c) xk(c, ik) = kps::xk(c, ik);
  // The conversion to crystal axes works on a copy. kps::xk must stay Cartesian, since gk_sort and
  // the momentum factors below still use it.
  cryst_to_cart(nks, xk.view(), fview<const double, 2>(cb::at.view()), -1);
  std::vector<float> xks(static_cast<std::size_t>(3 * std::max(nks, 1)));
  for (int ik = 1; ik <= nks; ++ik)
    for (int c = 1; c <= 3; ++c) xks[(ik - 1) * 3 + c - 1] = static_cast<float>(xk(c, ik));
  if (root) {
    const int kdat = bgw::open_text("k.dat", routine);
    for (int ik = 1; ik <= nks; ++ik)
      bgw::check_write(
          edit::writef(kdat, "(1x,3f10.6,1x,f10.6)", xks[(ik - 1) * 3], xks[(ik - 1) * 3 + 1],
                       xks[(ik - 1) * 3 + 2], 0.5 * kps::wk(ik)),
          "k.dat", routine);
    bgw::close_file(kdat, "k.dat", routine);
    bgw::check_write(file_units::write_items(qplda, static_cast<std::int32_t>(nks)), "QPLDA",
                     routine);
    listio::writel(out, "nkpt", nks);
    xks.resize(static_cast<std::size_t>(3 * nks));
    bgw::check_write(file_units::write_items(qplda, xks), "QPLDA", routine);
    for (int ik = 1; ik <= nks; ++ik)
      edit::writef(out, "(1x,3f10.6)", xks[(ik - 1) * 3], xks[(ik - 1) * 3 + 1],
                   xks[(ik - 1) * 3 + 2]);
  }

  // This must follow the first pass over the k points, which sets ngk and igk_k, and it comes
  // before the second pass computes them again.
  projector_diagnostic();

  // Energies (Hartree) and occupations (0 to 2).
  farray<double, 2> e(std::max(nbnd, 1), std::max(nks, 1)), f(std::max(nbnd, 1), std::max(nks, 1));
  for (int ik = 1; ik <= nks; ++ik)
    for (int ib = 1; ib <= nbnd; ++ib) {
      e(ib, ik) = 0.5 * band_set::et(ib, ik);
      // wg includes the k-point weight, so dividing by wk recovers the filling: wg = 0.25 with wk
      // = 0.5 gives 1, a half-filled band.
      f(ib, ik) = 2.0 * band_set::wg(ib, ik) / kps::wk(ik);
    }
  if (root) {
    bgw::check_write(file_units::write_items(qplda, static_cast<std::int32_t>(nbnd)), "QPLDA",
                     routine);
    std::vector<float> ev(static_cast<std::size_t>(nbnd) * nks), fv(ev.size());
    for (int ib = 1; ib <= nbnd; ++ib)
      for (int ik = 1; ik <= nks; ++ik) {
        // The k point runs fastest within a band. With four k points, band 2 at point 3 is element
        // 4 + 2 = 6.
        ev[static_cast<std::size_t>(ib - 1) * nks + ik - 1] = static_cast<float>(e(ib, ik));
        fv[static_cast<std::size_t>(ib - 1) * nks + ik - 1] = static_cast<float>(f(ib, ik));
      }
    bgw::check_write(file_units::write_items(qplda, ev), "QPLDA", routine);
    bgw::check_write(file_units::write_items(qplda, fv), "QPLDA", routine);
  }
  // The transition terms are divided by an energy squared in eV and later by a bin width in eV.
  // The three factors of autoev convert these from Hartree, and omega is the cell volume.
  const double c_eps =
      4.0 * std::numbers::pi * std::numbers::pi * autoev * autoev * autoev / cb::omega;
  if (io) {
    listio::writel(out, "nbndsi=", nbnd);
    listio::writel(out, nks);
    listio::writel(out, "weights:");
    std::vector<double> w(static_cast<std::size_t>(nks));
    for (int ik = 1; ik <= nks; ++ik) w[ik - 1] = kps::wk(ik);
    if (!w.empty()) edit::writef(out, "(10f10.7)", std::span<const double>(w));
    for (int ik = 1; ik <= nks; ++ik) {
      listio::writel(out, "ik=", ik);
      edit::writef(out, "(10f10.7)",
                   std::span<const double>(&f(1, ik), static_cast<std::size_t>(nbnd)));
    }
    listio::writel(out, "this is omax = ", n_omega);
    listio::writel(out, "alpha = ", d_omega);
    listio::writel(out, "halfalpha = ", half_window);
    listio::writel(out, "const = ", c_eps);
    listio::writel(out, "checkpoint 6");
  }

  // Accumulators acc(j, ik, d), j = 0..600.
  const int nw = n_omega + 1;
  // Space for at least one k point is reserved, so that the diagnostic print of row(1, d) below
  // stays inside the vector when nks is 0.
  std::vector<double> acc(static_cast<std::size_t>(nw) * std::max(nks, 1) * 3, 0.0);
  // ik counts from 1 and d from 0. With 601 energies and four k points, row(2, 1) starts at (4 +
  // 1) * 601 = 3005.
  const auto row = [&](int ik, int d) {
    return std::span<double>(
        acc.data() + (static_cast<std::size_t>(d) * std::max(nks, 1) + ik - 1) * nw,
        static_cast<std::size_t>(nw));
  };
  if (io) {
    listio::writel(out, row(1, 0)[0], row(1, 1)[0]);
    listio::writel(out, "Building psi and the matrix elements");
    listio::writel(out, "Check: the k points ora devo essere in coordinate cartesiane!");
    for (int ik = 1; ik <= nks; ++ik)
      edit::writef(out, "(1x,3f10.6)", kps::xk(1, ik), kps::xk(2, ik), kps::xk(3, ik));
  }

  const long nword = 2 * pp_wfc::wfc_record_length;
  // nword counts real words, hence half as many complex elements. The same buffer is used again
  // for the exchange-correlation averages after this loop.
  std::vector<cplx> evc(static_cast<std::size_t>(std::max(nword / 2, 1L)));
  farray<cplx, 2> c0(std::max(max_local_index, 1), std::max(nbnd, 1));
  farray<double, 2> kpg(std::max(max_local_index, 1), 3);
  std::vector<cplx> gathered(static_cast<std::size_t>(std::max(ndimcp, 1)));
  // With use_gmaps every process collects the whole bands at their global G index and keeps
  // the coefficients of its own G vectors: the matrix elements run over local indices.
  farray<cplx, 2> collected;
  if (use_gmaps) collected.allocate(std::max(ndimcp, 1), std::max(nbnd, 1));
  std::vector<std::complex<float>> single(static_cast<std::size_t>(ndimcp));
  for (int ik = 1; ik <= nks; ++ik) {
    int npw = 0;
    // The coefficients in a record follow the order of the sorted plane waves, so the list for
    // this k point is needed before they can be assigned to G vectors.
    gk_sort(std::span<const double, 3>(&kps::xk(1, ik), 3), gvect::ngm, gvect::g.view(),
            gvecw::gcut_wave, npw, kps::igk_k.column(ik), gk.view());
    kps::ngk(ik) = npw;
    std::vector<std::int32_t> l2g(static_cast<std::size_t>(npw));
    for (int ig = 1; ig <= npw; ++ig) l2g[ig - 1] = gvect::ig_l2g(kps::igk_k(ig, ik));
    // Rows outside the plane-wave sphere of this k point have to be zero, or the sum over local
    // indices would pick up coefficients of the previous one.
    c0.fill(cplx{});
    if (use_gmaps) {
      collected.fill(cplx{});
      read_and_collect(collected.view(), nbnd, ik);
      // collected has ndimcp rows, and ndimcp is the maximum of ig_l2g over this same range on all
      // processes, so the row number stays in bounds.
      for (int ib = 1; ib <= nbnd; ++ib)
        for (int l = 1; l <= max_local_index; ++l) c0(l, ib) = collected(gvect::ig_l2g(l), ib);
    } else {
      io_files::davcio(std::span<cplx>(evc), static_cast<int>(nword), pp_wfc::iunwfc, ik, -1);
      for (int ig = 1; ig <= npw; ++ig) {
        const int l = kps::igk_k(ig, ik);
        // All rows are checked once per k point, before the band loop stores into c0 without a
        // test.
        if (l < 1 || l > max_local_index) errore(" exportra ", " c0 too small ", 1);
      }
      for (int ib = 1; ib <= nbnd; ++ib) {
        const std::span<const cplx> band(evc.data() + static_cast<std::size_t>(ib - 1) * npwx,
                                         static_cast<std::size_t>(npw));
        // The merged band covers only the G vectors of this k point. Clearing the array first
        // gives zeros in the other rows and not leftovers from the band before.
        std::fill(gathered.begin(), gathered.end(), cplx{});
        // The pieces held by the processes are put together on rank 0 at their global index, the
        // same rank that writes the record of ndimcp single-precision values.
        mp_wave::mergewf(band, gathered, npw, std::span<const std::int32_t>(l2g), me, nproc, 0,
                         comm);
        for (int ig = 1; ig <= npw; ++ig) c0(kps::igk_k(ig, ik), ib) = band[ig - 1];
        if (root) {
          for (int g = 0; g < ndimcp; ++g) single[g] = std::complex<float>(gathered[g]);
          bgw::check_write(file_units::write_items(qplda, single), "QPLDA", routine);
        }
      }
    }
    kpg.fill(0.0);
    // k + G is stored by local G index, like c0, so that the two can be combined row by row; the
    // unit is still tpiba.
    for (int ig = 1; ig <= npw; ++ig) {
      const int l = kps::igk_k(ig, ik);
      for (int d = 1; d <= 3; ++d) kpg(l, d) = kps::xk(d, ik) + gvect::g(d, l);
    }
    for (int v = 1; v <= nbnd; ++v) {
      // A band counts as a starting state when it holds some charge and as a final state when it
      // has some room left. A band with filling 1 is both, so it can also be paired with itself.
      if (f(v, ik) < occ_threshold) continue;
      for (int cband = 1; cband <= nbnd; ++cband) {
        if (!(2.0 - f(cband, ik) > occ_threshold)) continue;
        std::array<cplx, 3> p{};
        for (int l = 1; l <= max_local_index; ++l) {
          // For plane waves the momentum operator is diagonal, so the matrix element is the sum of
          // conj(c_v) * c_c * (k + G) over the G vectors.
          const cplx z = std::conj(c0(l, v)) * c0(l, cband);
          for (int d = 0; d < 3; ++d) p[d] += z * kpg(l, d + 1);
        }
        // The sum is collective and has to come before the jump that sends the other ranks to the
        // next pair. It is taken on the complex amplitude, because squares of partial sums would
        // lose the cross terms.
        mp::mp_sum(p, comm);
        if (!root) continue;
        double m[3];
        // k + G was summed in units of tpiba, so the squared modulus needs tpiba twice to be in
        // bohr^-2.
        for (int d = 0; d < 3; ++d) m[d] = std::norm(p[d]) * tpiba * tpiba;
        const double de = (e(cband, ik) - e(v, ik)) * autoev;
        const double df = f(v, ik) - f(cband, ik);
        bgw::check_write(
            edit::writef(mtx, "(1x,3i5,3e16.8,2f8.4)", ik, v, cband, m[0], m[1], m[2], de, df),
            "matrixelements", routine);
        // The table of matrix elements above receives all pairs, the spectra just those that
        // absorb energy. The lower limit on de also protects the division: a band paired with
        // itself has de = 0 and is left out.
        if (de > energy_threshold && df > occ_threshold)
          for (int d = 0; d < 3; ++d) add_transition(de, m[d] * df / (de * de), row(ik, d));
      }
    }
  }

  // <n|V_xc|n> on the dense grid, eV.
  const farray<double, 2> vxc = bgw::xc_potential(false);
  const auto& dense = fft_base::dfft_dense;
  // The array has room for the full local FFT grid, including any padding, since the transform
  // works in place.
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(dense.nnr, 1)));
  int vxcd = -1;
  if (root) {
    vxcd = bgw::open_text("vxcdiag.dat", routine);
    listio::writel(vxcd, "#         K            BND          <Vxc>");
  }
  // The sum over grid points becomes an average through the total number of points, and rytoev
  // converts the potential to eV. The conversion to double comes before the products, so large
  // grids cannot overflow int.
  const double per_point = rytoev / (static_cast<double>(dense.nr1) * dense.nr2 * dense.nr3);
  for (int ik = 1; ik <= nks; ++ik) {
    // The coefficients are read anew because evc holds the last k point of the previous loop, or
    // nothing when the maps were used.
    const int npw = read_pp_kpoint(ik, gk.view(), std::span<cplx>(evc));
    for (int ib = 1; ib <= nbnd; ++ib) {
      // The grid is larger than the sphere of plane waves, and the array still contains the
      // previous band in real space, so it has to be cleared before the coefficients are placed.
      std::fill(psic.begin(), psic.end(), cplx{});
      // nl gives the grid position counted from 1, which is why one is subtracted.
      for (int ig = 1; ig <= npw; ++ig)
        psic[gvect::nl(kps::igk_k(ig, ik)) - 1] =
            evc[static_cast<std::size_t>(ib - 1) * npwx + ig - 1];
      invfft_x("Dense", std::span<cplx>(psic.data(), static_cast<std::size_t>(dense.nnr)), dense);
      double s = 0.0;
      // The loops visit the real grid points of the local planes, while the strides use the padded
      // dimensions. With nr1x = nr2x = 32, the point i = 3, j = 2, k = 1 is element 3 + 32 * (2 +
      // 32) = 1091.
      for (int k = 0; k < dense.my_npp; ++k)
        for (int j = 0; j < dense.nr2; ++j)
          for (int i = 0; i < dense.nr1; ++i) {
            const long p =
                i + static_cast<long>(dense.nr1x) * (j + static_cast<long>(dense.nr2x) * k);
            s += vxc(p + 1, 1) * std::norm(psic[p]);
          }
      s *= per_point;
      // Each process has integrated its own planes, so the average is complete only after this
      // sum, which all ranks must reach.
      mp::mp_sum(s, comm);
      if (root)
        bgw::check_write(edit::writef(vxcd, "(i1,2x,i1,4x,f18.14)", ik, ib, s), "vxcdiag.dat",
                         routine);
    }
  }
  if (root) bgw::close_file(vxcd, "vxcdiag.dat", routine);

  if (root) {
    listio::writel(out, " out from k-points loop");
    listio::writel(out, " Starting writing epsx,y,z,tot");
    if (nks > 0) listio::writel(out, row(1, 0)[99], row(1, 0)[349]);
    const char* names[4] = {"epsX.dat", "epsY.dat", "epsZ.dat", "epsTOT.dat"};
    int units[4];
    for (int d = 0; d < 4; ++d) units[d] = bgw::open_text(names[d], routine);
    std::vector<double> scaled(acc.size(), 0.0);
    for (int d = 0; d < 3; ++d)
      for (int ik = 1; ik <= nks; ++ik) {
        const auto a = row(ik, d);
        // scaled has the same layout as acc, so the distance of a row from the start of acc
        // locates the matching row here.
        double* s = scaled.data() + (a.data() - acc.data());
        // Dividing by the bin width turns the collected strength into a density in energy. The
        // factor 0.5 applies to the k-point weight, as it does in k.dat.
        for (int j = 1; j <= n_omega; ++j) s[j] = c_eps * kps::wk(ik) * 0.5 / d_omega * a[j];
      }
    if (nks > 0) {
      const std::size_t off = row(1, 0).data() - acc.data();
      listio::writel(out, scaled[off + 149], scaled[off + 299]);
    }
    for (int j = 1; j <= n_omega; ++j) {
      // Values are written at the middle of each interval, as the mean of its two end points. The
      // first line therefore belongs to half of d_omega.
      const double w = 0.5 * (d_omega * (j - 1) + d_omega * j);
      double sum[3] = {};
      for (int d = 0; d < 3; ++d)
        for (int ik = 1; ik <= nks; ++ik) {
          const std::size_t off = row(ik, d).data() - acc.data();
          sum[d] += 0.5 * (scaled[off + j - 1] + scaled[off + j]);
        }
      for (int d = 0; d < 3; ++d)
        bgw::check_write(edit::writef(units[d], "(f15.6,1x,f15.6)", w, sum[d]), names[d], routine);
      // The total is the mean of the three directions: 3, 6 and 9 give 6.
      bgw::check_write(
          edit::writef(units[3], "(f15.6,1x,f15.6)", w, (sum[0] + sum[1] + sum[2]) / 3.0), names[3],
          routine);
    }
    listio::writel(out, " finishing");
    for (int d = 0; d < 4; ++d) bgw::close_file(units[d], names[d], routine);
    bgw::close_file(qplda, "QPLDA", routine);
    bgw::close_file(mtx, "matrixelements", routine);
  }
}

void exportra_main() {
  mp_global::mp_startup();
  environment::environment_start("EXPORTRA");
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = world();
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;

  input in;
  in.outdir = tool_outdir();
  int ios = 0;
  if (io) {
    namelist::group g("inputpp");
    g.add("prefix", in.prefix).add("outdir", in.outdir).add("what", in.what);
    g.add("use_gmaps", in.use_gmaps);
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(out, "(5x,a)", r.message);
    if (ios == 0) io_files::tmp_dir = fixed_text(trimcheck(in.outdir), io_files::name_length);
  }
  // The status goes out first, so that a failed read stops all processes and not just the one that
  // noticed it.
  mp::mp_bcast(ios, root, comm);
  errore(routine, "reading inputpp namelist", std::abs(ios));
  mp::mp_bcast(in.prefix, root, comm);
  // tmp_dir was set on the I/O process alone, so it is broadcast itself and not outdir.
  mp::mp_bcast(io_files::tmp_dir, root, comm);
  mp::mp_bcast(in.what, root, comm);
  mp::mp_bcast(in.use_gmaps, root, comm);
  // The prefix is set before read_file because it names the run, and read_and_collect later builds
  // the buffer names from it.
  io_files::prefix = fixed_text(trim_trailing(in.prefix), io_files::name_length);

  interpolation_tables::spline_ps = false;
  read_file();
  // The export reads this process's buffer; a collection through the maps reads the buffers of
  // the run that wrote them.
  if (is_gw(in.what) && !in.use_gmaps) require_readable_wavefunctions(routine);
  openfil_pp({.nbnd = band_set::nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc});
  // All processes must evaluate the projector tables by the same formula, so the flag is taken
  // from one of them.
  mp::mp_bcast(interpolation_tables::spline_ps, root, comm);

  // A collection through maps takes two runs: one with what set to something other than "gw" to
  // write the map files, then one with "gw" and use_gmaps. The comparison is case-sensitive, so
  // "GW" also leads to the maps.
  if (is_gw(in.what))
    compute_gw(in.use_gmaps);
  else
    write_gmaps(mp_pools::kunit);

  environment::environment_end("EXPORTRA");
  stop_pp();
}

}  // namespace sorvane::exportra
