/*
 * Imports BerkeleyGW wavefunction and density files into the data directory of an existing run.
 * importria_main loads the run, then write_evc and write_cd check each file against it, bring the
 * data into the run's G-vector order and write new files into a shared staging directory; commit
 * renames these into place at the end, so an import that stops earlier has moved nothing. The I/O
 * process does the reading through bgw_file, and what the others need is broadcast. Miller
 * triples, packed by miller_key, link the file's order to the run's.
 */
#include "postproc/exporters/importria.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "datafile/svxml_eigenvalues.hpp"
#include "datafile/svxml_module.hpp"
#include "datafile/xml_io_base.hpp"
#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/restart/io_rho_xml.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/namelist.hpp"
#include "platform/text_basics.hpp"
#include "postproc/exporters/bgw_header.hpp"
#include "postproc/exporters/bgw_wfng.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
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
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

namespace sorvane::importria {

namespace {

using cplx = std::complex<double>;
namespace fs = std::filesystem;

// Despite its name this is the communicator of one image; io_rank is the root that goes with it.
MPI_Comm world() { return mp_images::image_comm; }
int io_rank() { return io_roles.image_io_rank; }
bool io() { return io_roles.image_io; }

void register_input(namelist::group& g, input& in) {
  g.add("prefix", in.prefix).add("outdir", in.outdir).add("real_or_complex", in.real_or_complex);
  g.add("wfng_flag", in.wfng_flag).add("wfng_file", in.wfng_file);
  g.add("wfng_nband", in.wfng_nband).add("rhog_flag", in.rhog_flag).add("rhog_file", in.rhog_file);
}

// The BerkeleyGW file on the I/O process: every read checked, a short or unreadable file fatal
// with the routine's name.
struct bgw_file {
  int unit = -1;
  std::string path;
  const char* routine;

  // Does nothing more away from the I/O process, where unit stays -1. read, skip and block have no
  // such test, so callers must enter them under io(); close tests for itself.
  bgw_file(const std::string& p, const char* r) : path(p), routine(r) {
    if (!io()) return;
    unit = find_free_unit();
    const int ios = file_units::open(unit, {.file = path, .status = "old", .form = "unformatted"});
    if (ios != 0)
      errore(routine, "cannot open " + path + ": " + file_units::iostat_message(ios), 1);
  }
  // One call consumes one record, so items that share a record must be read in one call.
  template <class... T>
  void read(T&&... items) {
    const int ios = file_units::read_items(unit, std::forward<T>(items)...);
    if (ios != 0)
      errore(routine, "error reading " + path + ": " + file_units::iostat_message(ios), 1);
  }
  void skip(int n = 1) {
    for (int i = 0; i < n; ++i) {
      const int ios = file_units::skip_record(unit);
      if (ios != 0)
        errore(routine, "error reading " + path + ": " + file_units::iostat_message(ios), 1);
    }
  }
  // A block of entries of type T: the sub-record count, then per sub-record its length and its
  // entries; the entries joined. A total other than expected is fatal.
  template <class T>
  std::vector<T> block(std::size_t expected, std::size_t per_entry, const char* what) {
    // With expected = 5 the records may be: 2, then 3, three entries, 2, two entries.
    std::int32_t nsub = 0;
    read(nsub);
    std::vector<T> out;
    out.reserve(expected * per_entry);
    std::size_t total = 0;
    for (int s = 0; s < nsub; ++s) {
      std::int32_t n = 0;
      read(n);
      // Tested before part is allocated, so a damaged count cannot ask for more memory than the
      // announced total.
      if (n < 0 || total + static_cast<std::size_t>(n) > expected)
        errore(routine, std::string(what) + ": more entries than announced in " + path, 1);
      std::vector<T> part(static_cast<std::size_t>(n) * per_entry);
      read(part);
      out.insert(out.end(), part.begin(), part.end());
      total += static_cast<std::size_t>(n);
    }
    // Also catches a sub-record count of 0 when entries were expected; with expected = 0 and no
    // sub-records an empty vector is returned.
    if (total != expected)
      errore(routine, std::string(what) + ": fewer entries than announced in " + path, 1);
    return out;
  }
  void close() {
    if (io()) file_units::close(unit, "keep");
  }
};

// Records H1 to H5 of either file.
struct header {
  std::string title;
  int ns = 0, ng = 0, nsym = 0, cell_symmetry = 0, nat = 0;
  int nk = 0, nb = 0, npw_max = 0;  // WFN
  int nr[3] = {0, 0, 0};
  double celvol = 0.0, alat = 0.0, blat = 0.0;
  // In units of alat and blat, which check_header multiplies back in.
  double avec[9] = {}, bvec[9] = {};
};

void read_title(bgw_file& f, header& h, const char* want_real, const char* want_complex,
                int real_or_complex) {
  // d and c are read because they share the record with the title, and are then dropped.
  std::array<char, 32> t{}, d{}, c{};
  if (io()) {
    f.read(t, d, c);
    h.title.assign(t.begin(), t.end());
  }
  mp::mp_bcast(h.title, io_rank(), world());
  const std::string want = real_or_complex == 1 ? want_real : want_complex;
  // The start of the title is compared, not its whole length. A complex file with real_or_complex
  // = 1 stops here, before its values could be read with the wrong size.
  if (h.title.compare(0, want.size(), want) != 0) errore(f.routine, "file header", 1);
}

// Must follow read_title, since the file is read front to back. The wavefunction file has a longer
// first record here; for a density file nk, nb and npw_max end as 0.
void read_header(bgw_file& f, header& h, bool wfn) {
  if (io()) {
    std::int32_t i5[5] = {}, k3[3] = {}, nr[3] = {};
    double ecut = 0.0, ecutwfc = 0.0, adot[9], bdot[9], recvol = 0.0;
    if (wfn)
      f.read(i5, ecut, k3, ecutwfc);
    else
      f.read(i5, ecut);
    h.ns = i5[0], h.ng = i5[1], h.nsym = i5[2], h.cell_symmetry = i5[3], h.nat = i5[4];
    h.nk = k3[0], h.nb = k3[1], h.npw_max = k3[2];
    f.read(nr);
    for (int i = 0; i < 3; ++i) h.nr[i] = nr[i];
    f.read(h.celvol, h.alat, h.avec, adot);
    f.read(recvol, h.blat, h.bvec, bdot);
  }
  const int root = io_rank();
  const MPI_Comm c = world();
  for (int* v : {&h.ns, &h.ng, &h.nsym, &h.cell_symmetry, &h.nat, &h.nk, &h.nb, &h.npw_max,
                 &h.nr[0], &h.nr[1], &h.nr[2]})
    mp::mp_bcast(*v, root, c);
  for (double* v : {&h.celvol, &h.alat, &h.blat}) mp::mp_bcast(*v, root, c);
  std::vector<double> ab(h.avec, h.avec + 9);
  ab.insert(ab.end(), h.bvec, h.bvec + 9);
  mp::mp_bcast(ab, root, c);
  std::copy(ab.begin(), ab.begin() + 9, h.avec);
  std::copy(ab.begin() + 9, ab.end(), h.bvec);
}

// The checks of the sizes and the cell against the loaded run.
void check_header(const header& h, const char* routine, bool wfn) {
  namespace cb = cell_base;
  const auto& d = fft_base::dfft_dense;
  if (h.ns != spin_layout::nspin) errore(routine, "ns", 1);
  if (h.ng != gvect::ngm_g) errore(routine, "ng", 1);
  if (h.nat != ions_base::nat) errore(routine, "na", 1);
  // The run's total is divided by nspin: with nkstot = 16 and nspin = 2 the file must hold 8 k
  // points.
  if (wfn && h.nk != kpoint_set::nkstot / spin_layout::nspin) errore(routine, "nk", 1);
  if (h.nr[0] != d.nr1 || h.nr[1] != d.nr2 || h.nr[2] != d.nr3) errore(routine, "nr", 1);
  // A difference that exceeds the limit stops; a NaN exceeds nothing.
  if (std::abs(h.celvol - cb::omega) > 1.0e-6) errore(routine, "unit cell volume", 1);
  // Each vector is scaled by its own unit first, so a file with another alat can still match: 0.5
  // at alat 10 equals 1.0 at alat 5. The limit applies to the sum of all nine differences.
  double da = 0.0, db = 0.0;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      const int p = (i - 1) + 3 * (j - 1);
      da += std::abs(h.avec[p] * h.alat - cb::at(i, j) * cb::alat);
      db += std::abs(h.bvec[p] * h.blat - cb::bg(i, j) * cb::tpiba);
    }
  if (da > 1.0e-6) errore(routine, "direct lattice vectors", 1);
  if (db > 1.0e-6) errore(routine, "reciprocal lattice vectors", 1);
}

// Packs a triple into one integer of three 21-bit fields. Adding 2^20 makes negative indices
// non-negative: (-1, 0, 2) gives the fields 1048575, 1048576 and 1048578. Keys are unique for
// indices from -1048576 to 1048575; beyond that the fields would overlap.
std::int64_t miller_key(int a, int b, int c) {
  return ((static_cast<std::int64_t>(a) + (1 << 20)) << 42) |
         ((static_cast<std::int64_t>(b) + (1 << 20)) << 21) |
         (static_cast<std::int64_t>(c) + (1 << 20));
}

// Global G index of every Miller triple of the run.
std::unordered_map<std::int64_t, int> run_positions(const farray<std::int32_t, 2>& g) {
  // Indices start at 1, which leaves 0 free to mean absent in write_evc. emplace keeps the first
  // index should a triple occur twice.
  std::unordered_map<std::int64_t, int> m;
  m.reserve(static_cast<std::size_t>(gvect::ngm_g));
  for (int ig = 1; ig <= gvect::ngm_g; ++ig)
    m.emplace(miller_key(g(1, ig), g(2, ig), g(3, ig)), ig);
  return m;
}

// The G-vector order check: the number of local G vectors whose Miller indices differ from the
// file's list at their global index, summed over the pool.
int order_mismatches(const std::vector<std::int32_t>& gvec) {
  int bad = 0;
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    const std::size_t p = 3 * static_cast<std::size_t>(gvect::ig_l2g(ig) - 1);
    for (int c = 0; c < 3; ++c)
      if (gvect::mill(c + 1, ig) != gvec[p + c]) {
        ++bad;
        break;
      }
  }
  mp::mp_sum(bad, mp_pools::pool_comm);
  return bad;
}

void write_gvectors(const std::string& dir, const farray<std::int32_t, 2>& g, int nr1, int nr2,
                    int nr3) {
  if (!io()) return;
  int u = 0;
  strata_free_unit(u);
  strata_open_write(u, dir + "/gvectors.dat", {.binary = true, .omit_root = true});
  std::string attr;
  strata_write_attr(attr, "nr1s", nr1, {.first = true});
  strata_write_attr(attr, "nr2s", nr2);
  strata_write_attr(attr, "nr3s", nr3);
  strata_write_attr(attr, "gvect_number", gvect::ngm_g);
  strata_write_attr(attr, "gamma_only", false);
  strata_write_attr(attr, "units", std::string_view("crystal"));
  strata_write_begin(u, "G-VECTORS");
  strata_write_empty(u, "INFO", attr);
  strata_write_dat(u, "g", fview<const int, 2>(g.data(), 3, gvect::ngm_g), {.columns = 3});
  strata_write_end(u, "G-VECTORS");
  strata_close_write(u);
}

void print(const char* fmt, const std::string& text) {
  if (io()) edit::writef(io_roles.out_unit, fmt, text);
}

// The run's plane waves of every k point of the whole list, as ascending global G indices.
std::vector<std::vector<int>> run_kpoint_lists() {
  namespace kps = kpoint_set;
  // Collective: every process must call it, and each gets the complete lists, also those of k
  // points held by other pools.
  const int nkt = kps::nkstot, nks = kps::nks;
  int first = 1, last = 0;
  bgw::wfng_detail::pool_range(nkt, mp_pools::kunit, mp_pools::npool, mp_pools::pool_index, first,
                               last);
  int gmax = 0;
  for (int ik = 1; ik <= nks; ++ik)
    for (int ig = 1; ig <= kps::ngk(ik); ++ig)
      gmax = std::max(gmax, gvect::ig_l2g(kps::igk_k(ig, ik)));
  // mark needs one length on all processes for the sum, hence a maximum over the image.
  mp::mp_max(gmax, world());
  std::vector<std::vector<int>> lists(static_cast<std::size_t>(nkt));
  std::vector<int> mark(static_cast<std::size_t>(std::max(gmax, 1)));
  for (int ik = 1; ik <= nkt; ++ik) {
    std::fill(mark.begin(), mark.end(), 0);
    // Local index of k point ik: with first = 5, ik = 6 is the second one here. Outside 1..nks the
    // process adds zeros and still joins the sum.
    const int j = ik - first + 1;
    if (j >= 1 && j <= nks)
      for (int ig = 1; ig <= kps::ngk(j); ++ig) {
        const int g = gvect::ig_l2g(kps::igk_k(ig, j));
        // Storing g itself lets the sum be tested: a plane wave held by one process sums to g, an
        // absent one to 0.
        mark[g - 1] = g;
      }
    mp::mp_sum(mark, world());
    // The ascending scan is what sorts the list; write_evc compares against it in order and takes
    // its last entry as the largest.
    for (int g = 1; g <= gmax; ++g)
      if (mark[g - 1] == g) lists[ik - 1].push_back(g);
  }
  return lists;
}

}  // namespace

// A band count of 0 is valid and means all stored bands; write_evc treats a count above the stored
// number the same way.
void check_input(const input& in) {
  if (in.real_or_complex != 1 && in.real_or_complex != 2) errore("IMPORTRIA", "real_or_complex", 1);
  if (in.wfng_nband < 0) errore("IMPORTRIA", "wfng_nband", 1);
}

// Advice on the choice of real or complex files: it warns and lets the import go on, except when
// two inversions are found.
void check_inversion(int real_or_complex) {
  namespace sb = symm_base;
  int ninv = 0;
  for (int isym = 1; isym <= sb::nsym; ++isym) {
    int sum = 0;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        // Adds the identity, so that inversion, minus the identity, gives a zero matrix. Squares
        // cannot cancel: the sum is 0 for inversion and 12 for the identity.
        const int e = sb::s(i, j, isym) + (i == j ? 1 : 0);
        sum += e * e;
      }
    if (sum == 0) ++ninv;
    if (ninv > 1)
      errore("check_inversion", "More than one inversion symmetry operation is present.", ninv);
  }
  if (real_or_complex == 2 && ninv > 0)
    print("(a)", "WARNING: Inversion symmetry is present. The real version would be faster.");
  if (real_or_complex == 1 && ninv == 0) {
    print("(a)", "WARNING: Inversion symmetry is absent in symmetries used to reduce k-grid.");
    print(
        "(a)",
        "Be sure inversion is still a spatial symmetry, or you must use complex version instead.");
  }
}

namespace {

// The wavefunction import into the staging directory `dir`.
void write_evc(const std::string& path, int real_or_complex, int wfng_nband,
               const std::string& dir) {
  namespace kps = kpoint_set;
  constexpr const char* routine = "write_evc";
  print("(5x,a)", "call write_evc");
  start_clock(routine);
  check_inversion(real_or_complex);
  const MPI_Comm comm = world();
  const int root = io_rank();

  bgw_file f(path, routine);
  header h;
  read_title(f, h, "WFN-Real", "WFN-Complex", real_or_complex);
  read_header(f, h, true);
  check_header(h, routine, true);
  const int ns = h.ns, nk = h.nk, ng = h.ng, nb_stored = h.nb;
  // With 20 bands stored, wfng_nband = 10 gives 10, while 0 or 30 gives 20.
  const int nb = wfng_nband > 0 && wfng_nband < nb_stored ? wfng_nband : nb_stored;

  std::vector<std::int32_t> ngk_g(static_cast<std::size_t>(nk));
  std::vector<double> xk(3 * static_cast<std::size_t>(nk));
  std::vector<double> en(static_cast<std::size_t>(nb) * nk * ns), oc(en.size());
  std::vector<std::int32_t> gvec(3 * static_cast<std::size_t>(ng));
  if (io()) {
    // The skipped records are not used here, but the file is read front to back and they have to
    // be passed in order.
    f.skip(3);
    f.read(ngk_g);
    f.skip();
    f.read(xk);
    f.skip(2);
    // Each of the two records holds all stored bands, so it is read at full size before the first
    // nb bands are picked out.
    std::vector<double> e(static_cast<std::size_t>(nb_stored) * nk * ns), o(e.size());
    f.read(e);
    f.read(o);
    for (int is = 0; is < ns; ++is)
      for (int ik = 0; ik < nk; ++ik)
        for (int ib = 0; ib < nb; ++ib) {
          // With nb_stored = 20, nb = 10, nk = 4, ik = 2 and is = 1 the bands move from offset 120
          // to offset 60.
          const std::size_t from = ib + static_cast<std::size_t>(nb_stored) * (ik + nk * is);
          const std::size_t to = ib + static_cast<std::size_t>(nb) * (ik + nk * is);
          // The file has Rydberg; the eigenvalue files are written in Hartree, so 1.0 becomes 0.5.
          en[to] = 0.5 * e[from];
          oc[to] = o[from];
        }
    gvec = f.block<std::int32_t>(static_cast<std::size_t>(ng), 3, "G vectors");
  }
  mp::mp_bcast(ngk_g, root, comm);
  mp::mp_bcast(xk, root, comm);
  mp::mp_bcast(en, root, comm);
  mp::mp_bcast(oc, root, comm);
  mp::mp_bcast(gvec, root, comm);

  // The k points must be the run's (crystal coordinates, 1e-8).
  const int nkt = kps::nkstot, nks = kps::nks;
  // The run's points are spread over the pools and Cartesian, so they are collected first and then
  // taken to crystal coordinates, in which the file gives its own.
  farray<double, 2> xk_run(3, std::max(nkt, 1));
  xk_collect(xk_run.view(),
             fview<const double, 2>(kps::xk.data(), fbounds(3), fbounds(std::max(nks, 1))), nkt,
             nks);
  cryst_to_cart(nkt, xk_run.view(), fview<const double, 2>(cell_base::at.view()), -1);
  // The negated test also refuses a NaN. The first nk points of the run's list are compared.
  for (int ik = 1; ik <= nk; ++ik)
    for (int c = 1; c <= 3; ++c)
      if (!(std::abs(xk[3 * (ik - 1) + c - 1] - xk_run(c, ik)) <= 1.0e-8))
        errore(routine, "k point " + std::to_string(ik) + " differs from the run's", ik);
  // Cartesian, 2 pi / alat.
  farray<double, 2> xk_cart(3, std::max(nk, 1));
  for (int ik = 1; ik <= nk; ++ik)
    for (int c = 1; c <= 3; ++c) xk_cart(c, ik) = xk[3 * (ik - 1) + c - 1];
  cryst_to_cart(nk, xk_cart.view(), fview<const double, 2>(cell_base::bg.view()), 1);

  // A warning is enough: plane waves are matched by Miller triple below, so the order of the
  // file's list has no further effect.
  if (order_mismatches(gvec) > 0) print("(5x,a)", "WARNING: reordering G-vectors");
  // From here on the run's own list: positions in it are the run's global G indices.
  const farray<std::int32_t, 2> g_run = bgw::global_miller();
  const std::unordered_map<std::int64_t, int> position = run_positions(g_run);
  const std::vector<std::vector<int>> run_lists = run_kpoint_lists();
  // The largest global index that any k point uses, written as ngw into every evc file; back()
  // suffices because the lists ascend.
  int ngw = 0;
  for (const auto& l : run_lists)
    if (!l.empty()) ngw = std::max(ngw, l.back());

  xml_io_base::create_directory(dir);
  for (int ik = 1; ik <= nk; ++ik)
    xml_io_base::create_directory(svxml_module::svxml_kpoint_dirname(dir, ik));
  write_gvectors(dir, g_run, fft_base::dfft_dense.nr1, fft_base::dfft_dense.nr2,
                 fft_base::dfft_dense.nr3);

  // One k point at a time on the I/O process: its plane waves looked up in the run's list and
  // put into the run's order (ascending global index), its bands read, then its files written.
  int bad = 0;
  // A mismatch sets bad to the k point instead of stopping at once, so that the staging directory
  // can be removed after the loop. The other processes fall straight through and learn of it from
  // the broadcast.
  for (int ik = 1; ik <= nk && bad == 0; ++ik) {
    if (!io()) continue;
    const int npw = ngk_g[ik - 1];
    const std::vector<int>& want = run_lists[ik - 1];
    // Equal counts are needed first, because want is indexed up to npw below.
    if (npw != static_cast<int>(want.size())) {
      bad = ik;
      break;
    }
    const std::vector<std::int32_t> mill = f.block<std::int32_t>(npw, 3, "plane waves");
    std::vector<int> index(static_cast<std::size_t>(npw));
    for (int j = 0; j < npw; ++j) {
      const auto it = position.find(miller_key(mill[3 * j], mill[3 * j + 1], mill[3 * j + 2]));
      // Global indices start at 1, so a 0 sorts to the front and cannot equal the first entry of
      // want.
      index[j] = it == position.end() ? 0 : it->second;
    }
    // order[j] is the place in the file of the run's plane wave j: index = 7, 2, 5 gives order =
    // 1, 2, 0.
    std::vector<int> order(static_cast<std::size_t>(npw));
    for (int j = 0; j < npw; ++j) order[j] = j;
    std::sort(order.begin(), order.end(), [&](int a, int b) { return index[a] < index[b]; });
    // want ascends strictly, so a triple that occurs twice is caught here as well: 2, 2, 5 fails
    // against 2, 5, 7.
    for (int j = 0; j < npw && bad == 0; ++j)
      if (index[order[j]] != want[j]) bad = ik;
    if (bad != 0) break;

    farray<cplx, 3> coef(std::max(npw, 1), std::max(nb, 1), ns);
    for (int ib = 1; ib <= nb; ++ib) {
      // The type given to block sets the size of each value and has to agree with the kind that
      // read_title accepted. Both kinds end up complex in coef.
      if (real_or_complex == 1) {
        const std::vector<double> c = f.block<double>(npw, ns, "band coefficients");
        for (int is = 1; is <= ns; ++is)
          for (int j = 0; j < npw; ++j)
            coef(j + 1, ib, is) = c[static_cast<std::size_t>(order[j]) + npw * (is - 1)];
      } else {
        const std::vector<cplx> c = f.block<cplx>(npw, ns, "band coefficients");
        for (int is = 1; is <= ns; ++is)
          for (int j = 0; j < npw; ++j)
            coef(j + 1, ib, is) = c[static_cast<std::size_t>(order[j]) + npw * (is - 1)];
      }
    }
    // Bands that are left out must still be passed to reach the next k point: one count, then a
    // length and a data record per sub-record. After the last k point nothing more is read.
    if (ik < nk && nb < nb_stored)
      for (int ib = nb + 1; ib <= nb_stored; ++ib) {
        std::int32_t nsub = 0;
        f.read(nsub);
        f.skip(2 * nsub);
      }

    int u = 0;
    strata_free_unit(u);
    const auto kfile = [&](const char* name, std::optional<int> component, const char* ext) {
      return svxml_module::svxml_wfc_filename(
          dir, name, ik, {.component = component, .extension = std::string_view(ext), .dir = true});
    };
    strata_open_write(u, kfile("gkvectors", std::nullopt, "dat"),
                      {.binary = true, .root = std::string_view("GK-VECTORS")});
    strata_write_dat(u, "NUMBER_OF_GK-VECTORS", npw);
    strata_write_dat(u, "MAX_NUMBER_OF_GK-VECTORS", h.npw_max);
    strata_write_dat(u, "GAMMA_ONLY", false);
    std::string attr;
    strata_write_attr(attr, "UNITS", std::string_view("2 pi / a"), {.first = true});
    farray<double, 1> coords(3);
    for (int c = 1; c <= 3; ++c) coords(c) = xk_cart(c, ik);
    strata_write_dat(u, "K-POINT_COORDS", coords, {.attr = attr});
    farray<int, 1> idx(std::max(npw, 1));
    farray<int, 2> grid(3, std::max(npw, 1));
    // INDEX, GRID and the rows of coef follow the same order, that of want; changing one alone
    // would attach coefficients to the wrong G vectors.
    for (int j = 1; j <= npw; ++j) {
      idx(j) = want[j - 1];
      for (int c = 1; c <= 3; ++c) grid(c, j) = g_run(c, want[j - 1]);
    }
    strata_write_dat(u, "INDEX", fview<const int, 1>(idx.data(), npw));
    strata_write_dat(u, "GRID", fview<const int, 2>(grid.data(), 3, npw), {.columns = 3});
    strata_close_write(u);

    for (int is = 1; is <= ns; ++is) {
      const std::optional<int> comp = ns == 2 ? std::optional<int>(is) : std::nullopt;
      // With nb = 10 and nk = 4, spin 2 of k point 2 starts at 50.
      const std::size_t off = static_cast<std::size_t>(nb) * ((ik - 1) + nk * (is - 1));
      svxml_module::svxml_write_eig(
          u, kfile("eigenval", comp, "xml"), nb, fview<const double, 1>(en.data() + off, nb),
          "Hartree", {.occ = fview<const double, 1>(oc.data() + off, nb), .ik = ik, .ispin = comp});
      strata_open_write(u, kfile("evc", comp, "dat"),
                        {.binary = true, .root = std::string_view("WFC")});
      std::string info;
      strata_write_attr(info, "ngw", ngw, {.first = true});
      strata_write_attr(info, "igwx", npw);
      strata_write_attr(info, "gamma_only", false);
      strata_write_attr(info, "nbnd", nb);
      strata_write_attr(info, "ik", ik);
      strata_write_attr(info, "nk", nk);
      strata_write_attr(info, "ispin", is);
      strata_write_attr(info, "nspin", ns);
      strata_write_attr(info, "scale_factor", 1.0);
      strata_write_empty(u, "INFO", info);
      // The first index of coef runs fastest, so a band is npw neighbouring values and can be
      // handed over as a plain view.
      for (int ib = 1; ib <= nb; ++ib)
        strata_write_dat(u, "evc" + std::string(trim_trailing(strata_index(ib))),
                         fview<const cplx, 1>(&coef(1, ib, is), npw));
      strata_close_write(u);
    }
  }
  mp::mp_bcast(bad, root, comm);
  // Comes before errore, which ends the run; the files written so far would otherwise stay behind.
  if (bad != 0 && io()) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  if (bad != 0)
    errore(routine,
           "the plane waves of k point " + std::to_string(bad) +
               " are not the run's (a Miller triple outside the run's basis, or another count)",
           bad);
  f.close();
  mp::mp_barrier(comm);
  stop_clock(routine);
  if (io()) edit::writef(io_roles.out_unit, "(5x,a,/)", "done write_evc");
}

// The density import into the staging directory.
void write_cd(const std::string& path, int real_or_complex, const std::string& dir) {
  constexpr const char* routine = "write_cd";
  print("(5x,a)", "call write_cd");
  start_clock(routine);
  check_inversion(real_or_complex);
  const MPI_Comm comm = world();
  const int root = io_rank();
  bgw_file f(path, routine);
  header h;
  read_title(f, h, "RHO-Real", "RHO-Complex", real_or_complex);
  read_header(f, h, false);
  check_header(h, routine, false);
  const int ns = h.ns, ng = h.ng;
  std::vector<std::int32_t> gvec(3 * static_cast<std::size_t>(ng));
  std::vector<cplx> rhog(static_cast<std::size_t>(ng) * ns);
  if (io()) {
    f.skip(3);
    gvec = f.block<std::int32_t>(static_cast<std::size_t>(ng), 3, "G vectors");
    if (real_or_complex == 1) {
      const std::vector<double> r = f.block<double>(static_cast<std::size_t>(ng), ns, "density");
      for (std::size_t i = 0; i < r.size(); ++i) rhog[i] = r[i];
    } else {
      rhog = f.block<cplx>(static_cast<std::size_t>(ng), ns, "density");
    }
    // From electrons per cell to electrons per bohr^3: a G = 0 value of 8 in a cell of 250 bohr^3
    // becomes 0.032.
    for (auto& v : rhog) v /= cell_base::omega;
  }
  f.close();
  mp::mp_bcast(gvec, root, comm);
  mp::mp_bcast(rhog, root, comm);

  // Each local G vector takes the file's value at the file position of its Miller triple.
  const bool reorder = order_mismatches(gvec) > 0;
  if (reorder) print("(5x,a)", "WARNING: reordering G-vectors");
  std::unordered_map<std::int64_t, int> file_pos;
  // The map is built for a differing order alone; otherwise the global index already gives the
  // position in the file.
  if (reorder) {
    file_pos.reserve(static_cast<std::size_t>(ng));
    for (int i = 0; i < ng; ++i)
      file_pos.emplace(miller_key(gvec[3 * i], gvec[3 * i + 1], gvec[3 * i + 2]), i);
  }
  auto& rho = scf_state::rho;
  int missing = 0;
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    int i = gvect::ig_l2g(ig) - 1;
    if (reorder) {
      const auto it =
          file_pos.find(miller_key(gvect::mill(1, ig), gvect::mill(2, ig), gvect::mill(3, ig)));
      if (it == file_pos.end()) {
        ++missing;
        continue;
      }
      i = it->second;
    }
    for (int is = 1; is <= ns; ++is)
      rho.g_space(ig, is) =
          rhog[static_cast<std::size_t>(i) + static_cast<std::size_t>(ng) * (is - 1)];
  }
  mp::mp_sum(missing, comm);
  if (missing > 0 && io()) {
    // write_evc may have filled the same directory; its files go as well, and nothing reaches the
    // data directory.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  if (missing > 0)
    errore(routine, "the density file lacks G vectors of the run (duplicate Miller triples)",
           missing);
  const auto& d = fft_base::dfft_dense;
  std::vector<cplx> psic(static_cast<std::size_t>(std::max(d.nnr, 1)));
  for (int is = 1; is <= ns; ++is) {
    // Grid points with no G vector must be zero, and the previous spin's values are still in the
    // buffer.
    std::fill(psic.begin(), psic.end(), cplx{});
    for (int ig = 1; ig <= gvect::ngm; ++ig) psic[gvect::nl(ig) - 1] = rho.g_space(ig, is);
    invfft_x("Dense", std::span<cplx>(psic), d);
    for (int ir = 1; ir <= d.nnr; ++ir) rho.r_space(ir, is) = psic[ir - 1].real();
  }
  xml_io_base::create_directory(dir);
  write_gvectors(dir, bgw::global_miller(), d.nr1, d.nr2, d.nr3);
  // write_rho_only writes into tmp_dir + prefix + ".save": the staging prefix for the call.
  const std::string prefix = io_files::prefix;
  // The resulting name has to be the staging directory of importria_main, or commit would not find
  // the density.
  io_files::prefix =
      fixed_text(std::string(trim_trailing(prefix)) + ".importria", io_files::name_length);
  io_rho_xml::write_rho_only(fview<const double, 2>(rho.r_space.view()), ns);
  // The prefix is shared state, so it is put back as soon as the call returns.
  io_files::prefix = prefix;
  stop_clock(routine);
  if (io()) edit::writef(io_roles.out_unit, "(5x,a,/)", "done write_cd");
}

// Every file of the staging directory renamed into the data directory, then the staging
// directory removed (I/O process); fatal when a rename fails.
void commit(const std::string& staging, const std::string& target) {
  std::string failed;
  if (io()) {
    std::error_code ec;
    // Listed in full before the first rename, because moving files while iterating could upset the
    // walk.
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(staging, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    for (const auto& p : files) {
      // Keeps the path below the staging directory: staging/a/b.dat goes to target/a/b.dat.
      const fs::path to = fs::path(target) / fs::relative(p, staging);
      fs::create_directories(to.parent_path(), ec);
      // Replaces a file of the same name; files of the run with no staged counterpart stay. A
      // rename needs both directories on one file system.
      fs::rename(p, to, ec);
      if (ec) {
        // Stops at the first failure; files moved so far stay moved and the staging directory
        // keeps the others.
        failed = to.string() + ": " + ec.message();
        break;
      }
    }
    if (failed.empty()) fs::remove_all(staging, ec);
  }
  mp::mp_bcast(failed, io_rank(), world());
  if (!failed.empty()) errore("IMPORTRIA", "cannot move the new files into place: " + failed, 1);
}

}  // namespace

void importria_main() {
  mp_global::mp_startup();
  environment::environment_start("IMPORTRIA");
  const int root = io_rank();
  const MPI_Comm comm = world();
  const int out = io_roles.out_unit;

  input in;
  in.outdir = tool_outdir();
  int ios = 0;
  if (io()) {
    input_from_file();
    namelist::group g("input_importria");
    register_input(g, in);
    const namelist::result r = namelist::read(5, g);
    ios = r.iostat;
    if (ios != 0 && !r.message.empty()) edit::writef(out, "(5x,a)", r.message);
  }
  mp::mp_bcast(ios, root, comm);
  if (ios != 0) errore("IMPORTRIA", "input_importria", std::abs(ios));
  if (io()) {
    check_input(in);
    io_files::tmp_dir = fixed_text(trimcheck(in.outdir), io_files::name_length);
  }
  const auto b = [&](auto& v) { mp::mp_bcast(v, root, comm); };
  b(in.outdir), b(io_files::tmp_dir), b(in.prefix), b(in.real_or_complex), b(in.wfng_flag);
  b(in.wfng_file), b(in.wfng_nband), b(in.rhog_flag), b(in.rhog_file);
  io_files::prefix = fixed_text(trim_trailing(in.prefix), io_files::name_length);

  const std::string wfng_path =
      in.wfng_flag ? bgw::file_path(in.outdir, in.wfng_file, "IMPORTRIA") : "";
  const std::string rhog_path =
      in.rhog_flag ? bgw::file_path(in.outdir, in.rhog_file, "IMPORTRIA") : "";

  read_file();
  hinit0();
  openfil_pp({.nbnd = band_set::nbnd,
              .npwx = kpoint_basis::npwx,
              .npol = noncollin_module::npol,
              .natomwfc = band_set::natomwfc});

  const std::string target = io_rho_xml::save_directory();
  const std::string staging = std::string(trim_trailing(io_files::tmp_dir)) +
                              std::string(trim_trailing(io_files::prefix)) + ".importria.save";
  if (in.wfng_flag || in.rhog_flag) {
    if (io()) {
      std::error_code ec;
      // Files left by an earlier, stopped import would otherwise be moved into the run by commit.
      fs::remove_all(staging, ec);
    }
    mp::mp_barrier(comm);
  }
  if (in.wfng_flag) write_evc(wfng_path, in.real_or_complex, in.wfng_nband, staging);
  if (in.rhog_flag) write_cd(rhog_path, in.real_or_complex, staging);
  // One commit after both imports: if the density fails, the new wavefunctions are not moved
  // either.
  if (in.wfng_flag || in.rhog_flag) commit(staging, target);

  if (io()) edit::writef(out, "(\"\")");
  if (in.wfng_flag) print_clock("write_evc");
  if (in.rhog_flag) print_clock("write_cd");
  environment::environment_end("IMPORTRIA");
  stop_pp();
}

}  // namespace sorvane::importria
