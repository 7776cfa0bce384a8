/*
 * Projects the dielectric wings read from the ".e_head" file onto the polarizability basis vectors
 * and writes the result to ".wing". calculate_wing maps its plane waves to positions in an ordered
 * list of G vectors, which wing_global_list builds and ktogamma_ig_l2g searches. One process reads
 * the wing records and each is dealt out through that map; every process sums over its own plane
 * waves, and the partial sums are added before one process writes them. All processes of the image
 * have to pass the same checks and broadcasts in the same order.
 */
#include "gw/preparation/dielectric_wings.hpp"

#include <algorithm>
#include <complex>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "fft/fft_base.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/checked_reads.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "gw/preparation/wannier_arrays.hpp"
#include "numeric/gvect.hpp"
#include "numeric/hpsort.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::wannier_gw {

namespace {

using cplx = std::complex<double>;
constexpr const char* routine = "calculate_wing";

void say(const char* text) {
  listio::writel(6, text);
  file_units::flush(6);
}

// Packs three indices as digits of base 200001, each shifted by 100000 to be non-negative.
// Distinct triples give distinct keys while each index stays within -100000..100000, and the
// largest key, about 8e15, fits in 64 bits.
std::int64_t key_of(int a, int b, int c) {
  return ((std::int64_t(a) + 100000) * 200001 + (b + 100000)) * 200001 + (c + 100000);
}

// A stop on every process when the I/O process (root of comm) met status ios; the unit open there
// (if any) is closed first.
void collective_check(int ios, int root, MPI_Comm comm, const std::string& message, int unit) {
  // Only the reading process knows the real status, so it is broadcast before anyone decides;
  // otherwise that process would stop while the others waited in the next broadcast.
  mp::mp_bcast(ios, root, comm);
  if (ios == 0) return;
  if (unit > 0 && file_units::inquire(unit).opened) file_units::close(unit);
  errore(routine, message, std::abs(ios) > 0 ? std::abs(ios) : 1);
}

}  // namespace

std::vector<std::array<int, 3>> wing_global_list(fview<const double, 2> bg, int nr1, int nr2,
                                                 int nr3, double gcutm, long capacity) {
  std::vector<std::array<int, 3>> mill;
  std::vector<double> g2;
  // The bounds are symmetric, so with each G the loops also visit -G: nr1 = 48 gives i = -23..23
  // and nr1 = 45 gives -22..22.
  const int n1 = (nr1 - 1) / 2, n2 = (nr2 - 1) / 2, n3 = (nr3 - 1) / 2;
  for (int i = -n1; i <= n1; ++i)
    for (int j = -n2; j <= n2; ++j)
      for (int k = -n3; k <= n3; ++k) {
        double t = 0.0;
        for (int c = 1; c <= 3; ++c) {
          const double gc = i * bg(c, 1) + j * bg(c, 2) + k * bg(c, 3);
          t += gc * gc;
        }
        if (t > gcutm) continue;
        if (static_cast<long>(mill.size()) >= capacity)
          errore("ktogamma_ig_l2g", "more G vectors within the cut-off than the list holds", 1);
        mill.push_back({i, j, k});
        g2.push_back(t > 1e-8 ? t : 0.0);
      }
  const int n = static_cast<int>(g2.size());
  farray<double, 1> ra(std::max(n, 1));
  farray<int, 1> ind(std::max(n, 1));
  for (int i = 1; i <= n; ++i) ra(i) = g2[i - 1];
  ind(1) = 0;
  // Afterwards ind(i) is used as the one-based position in mill of the i-th vector by length. The
  // wing records are taken to be in this order, so the loops above, the tolerance and the sort
  // have to agree with the program that wrote them. A change could mix up vectors of equal length
  // unnoticed, since only the list length is compared.
  hpsort_eps(n, ra.view(), ind.view(), 1e-8);
  std::vector<std::array<int, 3>> sorted(n);
  for (int i = 1; i <= n; ++i) sorted[i - 1] = mill[ind(i) - 1];
  return sorted;
}

void ktogamma_ig_l2g(fview<int, 1> map, fview<const double, 2> /*at*/, fview<const double, 2> bg) {
  const auto& dense = fft_base::dfft_dense;
  // The list holds both G and -G, so it can be nearly twice ngm_g when a run keeps one of each
  // pair; the limit of 3 * ngm_g leaves room for that.
  const auto list = wing_global_list(bg, dense.nr1, dense.nr2, dense.nr3, gvect::gcutm,
                                     3L * std::max(gvect::ngm_g, 1));
  std::unordered_map<std::int64_t, int> where;
  where.reserve(list.size());
  for (std::size_t p = 0; p < list.size(); ++p)
    where.emplace(key_of(list[p][0], list[p][1], list[p][2]), static_cast<int>(p + 1));
  if (map.extent(1) < gvect::ngm) errore("ktogamma_ig_l2g", "the map is shorter than ngm", 1);
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    const int a = gvect::mill(1, ig), b = gvect::mill(2, ig), c = gvect::mill(3, ig);
    const auto it = where.find(key_of(a, b, c));
    if (it == where.end())
      errore("ktogamma_ig_l2g",
             "G vector (" + std::to_string(a) + ", " + std::to_string(b) + ", " +
                 std::to_string(c) + ") is not in the global list",
             1);
    map(ig) = it->second;
  }
}

void calculate_wing(int nset, int selector) {
  namespace kb = kpoint_basis;
  const MPI_Comm comm = mp_images::image_comm;
  const int root = io_roles.image_io_rank;
  const int mpime = mp_images::image_rank, nproc = mp_images::nproc_image;
  const bool io = io_roles.image_io;
  const int npw = kb::npw;
  const int numw = options.numw_prod;
  if (nset < 1) errore(routine, "nset must be positive", 1);
  if (numw < 0) errore(routine, "numw_prod is negative", 1);
  if (max_ngm < 0 || max_ngm > npw)
    errore(routine, "max_ngm = " + std::to_string(max_ngm) + " is not within the plane waves", 1);
  say("Routine calculate_wing");

  farray<int, 1> map(std::max(gvect::ngm, 1));
  ktogamma_ig_l2g(map.view(), cell_base::at.view(), cell_base::bg.view());
  farray<int, 1> pw_map(std::max(npw, 1));
  // Chains two lookups: from plane wave g to its index among this process's G vectors, and from
  // there to its position in the global list, which is also its position in a wing record.
  for (int g = 1; g <= npw; ++g) pw_map(g) = map(kb::igk(g));
  say("ATT0.1");
  const auto& dense = fft_base::dfft_dense;
  const long list_length =
      static_cast<long>(wing_global_list(cell_base::bg.view(), dense.nr1, dense.nr2, dense.nr3,
                                         gvect::gcutm, 3L * std::max(gvect::ngm_g, 1))
                            .size());

  // The head program's file.
  std::string tmp(trim_trailing(io_files::tmp_dir));
  if (!tmp.empty() && tmp.back() != '/') tmp += '/';
  const std::string head = tmp + "_ph0/" + std::string(trim_trailing(io_files::prefix)) + ".e_head";
  int unit = -1, ios = 0;
  if (io) {
    unit = find_free_unit();
    file_units::open_spec spec;
    spec.file = head;
    spec.form = "unformatted";
    spec.status = "old";
    spec.action = "read";
    ios = file_units::open(unit, spec);
  }
  collective_check(ios, root, comm, "cannot open \"" + head + "\"", unit);
  const std::string bad_read = "error reading \"" + head + "\"";
  int n = 0, m = 0;
  double omega_gauss = 0.0;
  if (io) ios = file_units::read_items(unit, n);
  collective_check(ios, root, comm, bad_read + " (the frequency count)", unit);
  if (io) ios = file_units::read_items(unit, omega_gauss);
  collective_check(ios, root, comm, bad_read + " (omega_gauss)", unit);
  mp::mp_bcast(n, root, comm);
  mp::mp_bcast(omega_gauss, root, comm);
  // Tested on every process before n sizes freq, wing and p, which all hold the n + 1 frequencies
  // 0..n.
  if (n < 0) {
    if (io) file_units::close(unit);
    errore(routine, "\"" + head + "\" holds " + std::to_string(n) + " as its frequency count", 1);
  }
  farray<double, 1> freq;
  allocate_named(freq, "freq", routine, static_cast<long>(n) + 1);
  if (io) ios = file_units::read_items(unit, freq);
  collective_check(ios, root, comm, bad_read + " (the frequencies)", unit);
  mp::mp_bcast(freq, root, comm);
  say("ATT0.2");
  if (io) ios = file_units::read_items(unit, m);
  collective_check(ios, root, comm, bad_read + " (the wing length)", unit);
  mp::mp_bcast(m, root, comm);
  // pw_map holds positions up to list_length, so a wing of another length would be addressed
  // wrongly or past its end.
  if (m != list_length) {
    if (io) file_units::close(unit);
    errore(routine,
           "\"" + head + "\" holds wings of " + std::to_string(m) +
               " G vectors, but this run has " + std::to_string(list_length) +
               " within the density cut-off: the head program ran with another cut-off or cell",
           1);
  }

  farray<cplx, 3> wing;
  allocate_named(wing, "wing", routine, std::max(npw, 1), static_cast<long>(n) + 1, 3);
  farray<cplx, 1> global(std::max(m, 1)), local(std::max(npw, 1));
  for (int f = 0; f <= n; ++f)
    for (int a = 1; a <= 3; ++a) {
      global.fill(cplx{});
      // A longer record gives its first m values.
      if (io) ios = file_units::read_items(unit, global);
      collective_check(ios, root, comm,
                       bad_read + ": no record of " + std::to_string(m) + " complex values for " +
                           "frequency " + std::to_string(f) + ", direction " + std::to_string(a),
                       unit);
      mp_wave::splitwf(local, global, npw, pw_map, mpime, nproc, root, comm);
      for (int g = 1; g <= npw; ++g) wing(g, f + 1, a) = local(g);
    }
  if (io) file_units::close(unit);
  say("ATT1");
  say("ATT2");

  // The basis vectors.
  // The basis file "wiwjwfc_red" through the reader next to its writer (o_1psi.hpp).
  const char* basis_name = selector == 0 ? "wiwjwfc" : selector == 1 ? "wiwjwfc_on" : "wiwjwfc_red";
  const int words = basis_record_words();
  int bunit = -1;
  if (selector == 2) {
    bunit = open_basis_file();
  } else {
    bunit = find_free_unit();
    bool exists = false;
    io_files::diropn(bunit, basis_name, -1, exists);
    // The call with length -1 serves to learn whether this process's file exists. The missing
    // files are counted over all processes so that they stop together; if there are none, the next
    // call opens the same unit with the real record length.
    int missing = exists ? 0 : 1;
    mp::mp_sum(missing, comm);
    if (missing != 0)
      errore(routine,
             "file " + std::string(trim_trailing(io_files::prefix)) + "." + basis_name +
                 " of the polarizability basis is missing on " + std::to_string(missing) +
                 " process(es): it is written by stage 1 on as many processes",
             1);
    io_files::diropn(bunit, basis_name, words, exists);
  }
  farray<double, 3> p(std::max(numw, 1), n + 1, 3);
  p.fill(0.0);
  farray<cplx, 1> b(std::max(max_ngm, 1));
  // Rounds up: numw = 10 with nset = 4 gives blocks 1..4, 5..8 and 9..10, and numw = 0 gives none.
  // Vectors are read one at a time, so nset changes the number of "ATT3" lines but not the
  // projections.
  const int nblocks = (numw + nset - 1) / nset;
  for (int blk = 1; blk <= nblocks; ++blk) {
    const int first = (blk - 1) * nset + 1, last = std::min(blk * nset, numw);
    say("ATT3");
    for (int v = first; v <= last; ++v) {
      io_files::davcio(b, words, bunit, v, -1);
      for (int a = 1; a <= 3; ++a)
        for (int f = 0; f <= n; ++f) {
          double s = 0.0;
          for (int g = 1; g <= max_ngm; ++g) {
            const cplx w = wing(g, f + 1, a);
            // Adds 2 Re(conj(b) w), which covers G and -G together when only one of the pair is
            // held.
            s += 2.0 * (b(g).real() * w.real() + b(g).imag() * w.imag());
          }
          p(v, f + 1, a) = s;
        }
    }
  }
  mp::mp_sum(p, comm);
  say("ATT4");

  if (io) {
    const std::string name = std::string(trim_trailing(io_files::tmp_dir)) +
                             std::string(trim_trailing(io_files::prefix)) + ".wing";
    const int wunit = open_sequential(routine, name);
    // The records follow the order read_wing_file expects: three single values, then for each
    // direction the frequencies 0..n, each a record of numw reals. The first failed write ends the
    // loops and its status goes into the message.
    int e = file_units::write_items(wunit, n);
    if (!e) e = file_units::write_items(wunit, omega_gauss);
    if (!e) e = file_units::write_items(wunit, numw);
    std::vector<double> column(numw);
    for (int a = 1; a <= 3 && !e; ++a)
      for (int f = 0; f <= n && !e; ++f) {
        for (int v = 1; v <= numw; ++v) column[v - 1] = p(v, f + 1, a);
        e = file_units::write_items(wunit, column);
      }
    if (e) errore(routine, "error writing \"" + name + "\": " + file_units::iostat_message(e), 1);
    file_units::close(wunit);
  }
  file_units::close(bunit, "keep");
}

wing_file read_wing_file(const std::string& path, bool skip_extra) {
  constexpr const char* reader = "read_wing_file";
  wing_file w;
  checked_file in(path, reader);
  in.file.extra_ok = skip_extra;
  in.read(w.n);
  in.read(w.omega_gauss);
  in.read(w.numw_prod);
  // Both counts go on to size the arrays. The check that follows allows 8 bytes of markers per
  // record, so n = 2 and numw_prod = 10 need 3 * 3 * 88 = 792 bytes.
  if (w.n < 0 || w.numw_prod < 0) errore(reader, "\"" + path + "\": negative counts", 1);
  // three directions of n + 1 framed records of numw_prod reals
  checked_reads::check_in_file(reader, path, "n", w.n,
                               checked_reads::bytes_of({3, w.n + 1LL, 8LL * w.numw_prod + 8}, 1));
  w.p.assign(3, std::vector<std::vector<double>>(w.n + 1, std::vector<double>(w.numw_prod)));
  for (int a = 0; a < 3; ++a)
    for (int f = 0; f <= w.n; ++f) {
      std::int64_t bytes = 0;
      // Looks at the length of the next record before reading it. With skip_extra a longer record
      // passes and only a shorter one is fatal; without it the length must match exactly. If the
      // length cannot be had, the test is passed over and in.read meets the record itself.
      if (file_units::next_record_length(in.unit, bytes) == 0 &&
          (skip_extra ? bytes < 8LL * w.numw_prod : bytes != 8LL * w.numw_prod))
        errore(reader, "\"" + path + "\": a projection record of the wrong length", 1);
      in.read(w.p[a][f]);
    }
  in.close_at_end("the projections");
  w.records = in.records;
  return w;
}

}  // namespace sorvane::wannier_gw
