/*
 * Carries the semicore states from one run to the next through scratch files. semicore puts
 * wavefunctions on the dense real-space grid, multiplies them pairwise, transforms the products
 * back and writes them with the states; semicore_read takes these records in the same order,
 * matches states by overlap and integrates the pair densities against the Coulomb-weighted basis
 * vectors. Only process 0 opens these files, so vectors are gathered to it before a write and
 * split from it after a read, and each status goes through root_verdict. Both routines are
 * therefore collective and rest on the current evc and k-point basis. The two read_sc functions
 * load a finished file on the calling process alone.
 */
#include "gw/preparation/semicore_states.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/exchange_energies.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"

namespace sorvane::wannier_gw {

namespace {

using cplx = std::complex<double>;
namespace kb = kpoint_basis;

using gw_run::my_rank;
using gw_run::n_procs;
using gw_run::say;
using gw_run::world;

// Nothing is put between directory and prefix, so tmp_dir has to bring its own closing separator.
std::string scratch_name(const std::string& suffix) {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + suffix;
}

// A fatal stop on every process when the root found a fault (ok is read on the root only).
void root_verdict(bool ok, const std::string& routine, const std::string& message) {
  // The root's flag is broadcast before the test, so the processes stop together instead of the
  // others waiting in the next collective call. Each process must reach this call.
  int bad = ok ? 0 : 1;
  mp::mp_bcast(bad, 0, world());
  if (bad) errore(routine, message, 1);
}

// Global index of each plane wave of this process, the map of mergewf and splitwf.
std::vector<std::int32_t> global_map() {
  // Keeps one entry even when this process has no plane waves.
  std::vector<std::int32_t> map(std::max(kb::npw, 1), 0);
  for (int g = 1; g <= kb::npw; ++g) map[g - 1] = gvect::ig_l2g(kb::igk(g));
  return map;
}

// P: the largest plane-wave count of each process summed over the run.
int global_length() {
  // Sums npwx, not npw, so the length can exceed the number of G vectors in the sphere and changes
  // with the process count.
  int p = kb::npwx;
  mp::mp_sum(p, world());
  return p;
}

// The real points of this process's part of a dense-grid array.
long dense_points() {
  const auto& d = fft_base::dfft_dense;
  // nnr may exceed the points really held, and it is the allocated length; loops over real-space
  // values stop at this smaller count.
  return std::min<long>(static_cast<long>(d.my_npp) * d.plane_size, std::max(d.nnr, 1));
}

// The plane-wave vectors a and b (b null for none) of the wave sphere as the real and imaginary
// parts of psic on the dense grid: a + i b at G, conj(a) + i conj(b) at -G, transformed.
void pair_to_dense(const cplx* a, const cplx* b, std::span<cplx> psic) {
  // True on the process whose first G vector is G = 0.
  const bool has_g0 = gvect::first_nonzero_g == 2;
  const cplx im(0.0, 1.0);
  std::fill(psic.begin(), psic.end(), cplx{});
  for (int g = 1; g <= kb::npw; ++g) {
    const int ig = kb::igk(g);
    const cplx x = a[g - 1], y = b ? b[g - 1] : cplx{};
    if (g == 1 && has_g0) {
      // G = 0 is its own mirror, so there is a single grid entry to set. Keeping just the real
      // parts makes both functions real in space.
      psic[gvect::nl(ig) - 1] = cplx(x.real(), y.real());
      continue;
    }
    // Each vector alone has conjugate values at G and -G and so is real in space; after the
    // transform the real part of psic is a(r) and the imaginary part is b(r). With x = 1+2i and y
    // = 3+i the entries are 5i at G and 2+i at -G.
    psic[gvect::nl(ig) - 1] = x + im * y;
    psic[gvect::nlm(ig) - 1] = std::conj(x) + im * std::conj(y);
  }
  invfft_x("Dense", psic, fft_base::dfft_dense);
}

}  // namespace

std::string semicore_states_name(int is) {
  return scratch_name(is == 1 ? ".sc_states" : ".sc_states2");
}
std::string semicore_gvphi_name(int is) {
  return scratch_name(is == 1 ? ".sc_gvphi" : ".sc_gvphi2");
}

// Works in three steps: semicore states to real space, the header and pair densities to the file,
// then the higher states. The record order j outer, i inner is what semicore_read counts on.
void semicore(int n_semicore, int num_nbnds, int is) {
  constexpr const char* routine = "semicore";
  using wavefunctions_module::evc;
  const int m = n_semicore, n = num_nbnds, npw = kb::npw;
  if (!control_flags::gamma_only) errore(routine, "the semicore states need a Gamma-only run", 1);
  if (m < 0 || m > n || n > band_set::nbnd)
    errore(routine,
           "n_semicore = " + std::to_string(m) + " and num_nbnds = " + std::to_string(n) +
               " must satisfy 0 <= n_semicore <= num_nbnds <= " + std::to_string(band_set::nbnd),
           1);
  const auto& dense = fft_base::dfft_dense;
  const long nnr = std::max(dense.nnr, 1), points = dense_points();
  const bool has_g0 = gvect::first_nonzero_g == 2;
  const int me = my_rank(), np = n_procs();
  farray<cplx, 1> psic(nnr);
  const std::span<cplx> w(psic.data(), psic.size());
  // Address of the first coefficient of band b; the coefficients of one band lie contiguously.
  auto state = [&](int b) { return &evc(1, b); };

  // The semicore states in real space, two per transform.
  farray<double, 2> phi(nnr, m);
  // For m = 3 the first pass handles states 1 and 2 together and the second handles state 3 alone,
  // with a null partner.
  for (int i = 1; i <= m; i += 2) {
    const bool pair = i < m;
    pair_to_dense(state(i), pair ? state(i + 1) : nullptr, w);
    for (long r = 1; r <= points; ++r) {
      phi(r, i) = psic(r).real();
      if (pair) phi(r, i + 1) = psic(r).imag();
    }
  }

  const int p = global_length();
  const std::vector<std::int32_t> map = global_map();
  // Only the root holds the global vector; the others pass an empty one.
  std::vector<cplx> global(me == 0 ? std::max(p, 1) : 0);
  const std::string name = semicore_states_name(is);
  int unit = -1, ios = 0;
  // Once a step fails, the later writes are skipped and the first status is kept for the verdict
  // below, which the other processes join with ios = 0.
  if (me == 0) {
    unit = find_free_unit();
    ios = open_unformatted(unit, name, "unknown");
    if (!ios) ios = file_units::write_items(unit, n);
    if (!ios) ios = file_units::write_items(unit, m);
    if (!ios) ios = file_units::write_items(unit, p);
    std::vector<double> et(n);
    for (int b = 1; b <= n; ++b) et[b - 1] = band_set::et(b, is);
    if (!ios) ios = file_units::write_items(unit, et);
  }
  root_verdict(ios == 0, routine, "cannot write \"" + name + "\"");
  // One global record from a vector of this process's plane waves.
  auto write_global = [&](std::span<const cplx> local) {
    // Clears what the previous record left, so entries that belong to no plane wave of the run are
    // written as zero.
    std::fill(global.begin(), global.end(), cplx{});
    mp_wave::mergewf(local, global, npw, map, me, np, 0, world());
    int status = 0;
    // Writes exactly p entries, the length announced in the header.
    if (me == 0) status = file_units::write_items(unit, std::span<const cplx>(global.data(), p));
    root_verdict(status == 0, routine, "error writing \"" + name + "\"");
  };

  farray<double, 1> psi(nnr);
  farray<cplx, 1> prod(nnr);
  const std::span<cplx> pr(prod.data(), prod.size());
  std::vector<cplx> rho_a(std::max(npw, 1)), rho_b(std::max(npw, 1));
  const cplx im(0.0, 1.0);
  for (int j = m + 1; j <= n; ++j) {
    pair_to_dense(state(j), nullptr, w);
    // The partner was null, so the imaginary part carries nothing.
    for (long r = 1; r <= points; ++r) psi(r) = psic(r).real();
    for (int i = 1; i <= m; i += 2) {
      const bool pair = i < m;
      // The array still holds the G coefficients of the previous in-place transform; entries
      // beyond points would otherwise enter the next one.
      std::fill(pr.begin(), pr.end(), cplx{});
      // Two real products share one complex array, and one forward transform serves both.
      for (long r = 1; r <= points; ++r)
        prod(r) = cplx(phi(r, i) * psi(r), pair ? phi(r, i + 1) * psi(r) : 0.0);
      fwfft_x("Dense", pr, dense);
      for (int g = 1; g <= npw; ++g) {
        const int ig = kb::igk(g);
        const cplx pg = prod(gvect::nl(ig));
        // At G = 0 the mirror is the entry itself, so the split below gives the real part of pg to
        // the first density and the imaginary part to the second.
        const cplx pm = (g == 1 && has_g0) ? pg : prod(gvect::nlm(ig));
        // Undoes the packing by the symmetry of real functions. With pg = 5i and pm = 2+i, rho_a =
        // 0.5 (5i + 2-i) = 1+2i and rho_b = -0.5i (5i - 2+i) = 3+i.
        if (pair) {
          rho_a[g - 1] = 0.5 * (pg + std::conj(pm));
          rho_b[g - 1] = -im * 0.5 * (pg - std::conj(pm));
        } else {
          rho_a[g - 1] = pg;
        }
      }
      // The value is printed before it is dropped; only the process holding G = 0 does this, and
      // semicore_read prints the entry again as a check.
      if (has_g0 && npw > 0) {
        say("Putting to zero:", i, j, rho_a[0]);
        rho_a[0] = cplx{};
        if (pair) {
          say("Putting to zero:", i + 1, j, rho_b[0]);
          rho_b[0] = cplx{};
        }
      }
      write_global(std::span<const cplx>(rho_a.data(), rho_a.size()));
      if (pair) write_global(std::span<const cplx>(rho_b.data(), rho_b.size()));
    }
  }
  // Written after the last pair density, so a reader has to pass (n - m) m records before the
  // first state.
  for (int j = m + 1; j <= n; ++j)
    write_global(std::span<const cplx>(state(j), static_cast<std::size_t>(std::max(npw, 1))));
  if (me == 0) file_units::close(unit);
  file_units::flush(6);
}

// Reads the semicore file to its last state, matches the states, then writes n records for each of
// the numw_prod basis vectors. The matching needs evc to hold the states of channel is in the same
// plane-wave order as the records split here.
void semicore_read(int num_nbnds, int numw_prod, int is) {
  constexpr const char* routine = "semicore_read";
  using wavefunctions_module::evc;
  const int n = num_nbnds, k_count = numw_prod, npw = kb::npw, npwx = kb::npwx;
  if (!control_flags::gamma_only) errore(routine, "the semicore states need a Gamma-only run", 1);
  if (n < 1 || n > band_set::nbnd)
    errore(routine, "num_nbnds = " + std::to_string(n) + " is outside the bands", 1);
  if (k_count < 0) errore(routine, "numw_prod must not be negative", 1);
  const auto& dense = fft_base::dfft_dense;
  const long nnr = std::max(dense.nnr, 1), points = dense_points();
  const bool has_g0 = gvect::first_nonzero_g == 2;
  const int me = my_rank(), np = n_procs();

  // The Coulomb factor of the leading max_ngm dense G vectors.
  const farray<double, 1> fac = exchange_coulomb_factor();
  // The basis records cover max_ngm vectors, but this process may hold fewer dense G vectors.
  const int ngm_basis = std::min(max_ngm, gvect::ngm);

  const std::string name = semicore_states_name(is);
  int unit = -1, ios = 0;
  std::vector<int> head(3, 0);  // N_sc, M, P_sc
  if (me == 0) {
    unit = find_free_unit();
    ios = open_unformatted(unit, name, "old");
  }
  root_verdict(ios == 0, routine,
               "cannot open \"" + name + "\" of the semicore run (l_semicore): it must be there");
  // Only the root fills item; elsewhere it is left untouched, so values needed on other processes
  // must be broadcast or split afterwards.
  auto read_record = [&](auto& item, std::int64_t bytes, const std::string& what) {
    int bad = 0;
    if (me == 0) {
      std::int64_t len = -1;
      // A longer record gives its head.
      bad = file_units::next_record_length(unit, len) || len < bytes ||
            file_units::read_items(unit, item);
    }
    root_verdict(!bad, routine, "\"" + name + "\": " + what + " is missing or of another length");
  };
  for (int& h : head) read_record(h, 4, "a header record");
  mp::mp_bcast(head, 0, world());
  const int n_sc = head[0], m = head[1], p_sc = head[2];
  // At least one state above the semicore ones is required, while m = 0 passes and gives empty
  // pair loops.
  if (m < 0 || n_sc <= m || p_sc < 1)
    errore(routine,
           "\"" + name + "\" announces " + std::to_string(n_sc) + " states with " +
               std::to_string(m) + " semicore states: not a file of the semicore run",
           1);
  // The vectors are split by global G index: they must reach the last one of this run's sphere
  // (their length itself depends on the process count of the writing run).
  const std::vector<std::int32_t> map = global_map();
  // Each process knows only its own G vectors, so the furthest index is the maximum over the run;
  // a process without plane waves contributes 0.
  int last_g = 0;
  for (int g = 1; g <= npw; ++g) last_g = std::max(last_g, static_cast<int>(map[g - 1]));
  mp::mp_max(last_g, world());
  if (p_sc < last_g)
    errore(routine,
           "\"" + name + "\" holds plane-wave vectors of " + std::to_string(p_sc) +
               " entries, this run's sphere reaches G vector " + std::to_string(last_g) +
               ": the two runs must use the same cell and cut-offs",
           1);
  std::vector<double> et_sc(n_sc);
  read_record(et_sc, 8L * n_sc, "the band energies");
  mp::mp_bcast(et_sc, 0, world());
  say("NUM. SEMICORE:", m);
  say("NUM. BANDS SC:", n_sc);
  say("NUM. BANDS:", n);
  say("NPWX_G_SC:", p_sc);
  say("ET_SC:", et_sc);

  const std::string gv_name = semicore_gvphi_name(is);
  int gv_unit = -1;
  ios = 0;
  if (me == 0) {
    gv_unit = find_free_unit();
    ios = open_unformatted(gv_unit, gv_name, "unknown");
    if (!ios) ios = file_units::write_items(gv_unit, m);
    // Only the leading m energies, those of the semicore states, go into this file.
    if (!ios) ios = file_units::write_items(gv_unit, std::span<const double>(et_sc.data(), m));
    if (!ios) ios = file_units::write_items(gv_unit, n);
    if (!ios) ios = file_units::write_items(gv_unit, k_count);
  }
  root_verdict(ios == 0, routine, "cannot write \"" + gv_name + "\"");

  std::vector<cplx> global(me == 0 ? p_sc : 0);
  std::vector<cplx> local(std::max(npw, 1));
  // Collective: the root reads one global vector, then each process receives its npw coefficients
  // in local.
  auto read_global = [&](const std::string& what) {
    read_record(global, 16L * p_sc, what);
    mp_wave::splitwf(local, global, npw, map, me, np, 0, world());
  };
  farray<cplx, 1> psic(nnr);
  const std::span<cplx> w(psic.data(), psic.size());

  // Pair densities in real space: R(r, s, j), j the state above the semicore ones.
  farray<double, 3> r_pair(std::max(points, 1L), m, n);
  // Index j = 1 stands for state m + 1 of the semicore run. Columns with no state in the file stay
  // zero.
  r_pair.fill(0.0);
  for (int j = 1; j <= n_sc - m; ++j)
    for (int i = 1; i <= m; ++i) {
      say("Reading state:", j, i);
      file_units::flush(6);
      read_global("a pair density");
      if (has_g0 && npw > 0) say("It should be zero:", local[0]);
      // The skip comes after the read because the file is sequential: the records of unused states
      // must still be consumed to reach the wavefunctions.
      if (j > n) continue;
      pair_to_dense(local.data(), nullptr, w);
      for (long r = 1; r <= points; ++r) r_pair(r, i, j) = psic(r).real();
    }
  // The states of the semicore run above its semicore states.
  farray<cplx, 2> a_sc(std::max(npwx, 1), n);
  a_sc.fill(cplx{});
  // Same rule as above: states beyond n are read past but not kept.
  for (int j = 1; j <= n_sc - m; ++j) {
    say("Reading KS all-electron state:", j);
    read_global("a state");
    if (j <= n) std::copy_n(local.data(), npw, &a_sc(1, j));
  }
  if (me == 0) file_units::close(unit);

  // Overlaps among the semicore run's states and with this run's states.
  farray<double, 2> o1(n, n), o2(n, n);
  // These are sums over local plane waves only; they become overlaps after the mp_sum calls below.
  // In o2 the row is the semicore run's state and the column this run's.
  gamma_vectors::local_overlaps(npw, n, n, a_sc.data(), std::max(npwx, 1), a_sc.data(),
                                std::max(npwx, 1), gvect::first_nonzero_g, o1.data(), n);
  gamma_vectors::local_overlaps(npw, n, n, a_sc.data(), std::max(npwx, 1), &evc(1, 1),
                                static_cast<int>(evc.extent(1)), gvect::first_nonzero_g, o2.data(),
                                n);
  mp::mp_sum(o1, world());
  mp::mp_sum(o2, world());
  for (int b = 1; b <= n; ++b) say("Orthonormality:", b, o1.column(b));
  // Indexed from 1 like the bands; 0 means no match yet.
  std::vector<int> match(n + 1, 0);
  // The absolute value is compared because the sign of a state is arbitrary: overlaps 0.02, -0.97,
  // 0.10 give match 2 with best 0.97. On a tie the lower index wins, and two states may share one
  // match.
  for (int b = 1; b <= n; ++b) {
    double best = 0.0;
    for (int a = 1; a <= n; ++a)
      if (std::abs(o2(a, b)) > best) {
        best = std::abs(o2(a, b));
        match[b] = a;
      }
    if (match[b] == 0)
      errore(routine,
             "state " + std::to_string(b) +
                 " of this run overlaps no state of the semicore run \"" + name +
                 "\": the two runs do not match",
             1);
    say("KS state:", b, "corresponds to AE state:", match[b], best);
  }
  // The reverse search is printed only; the elements below use match.
  for (int a = 1; a <= n; ++a) {
    double best = 0.0;
    int which = 0;
    for (int b = 1; b <= n; ++b)
      if (std::abs(o2(a, b)) > best) {
        best = std::abs(o2(a, b));
        which = b;
      }
    say("AE state", a, "corresponds to pseudo  state:", which, best);
  }
  file_units::flush(6);

  // The Coulomb elements with every basis vector.
  const int basis_unit = open_basis_file();
  farray<cplx, 1> record(std::max(max_ngm, 1));
  farray<double, 1> vw(std::max(points, 1L));
  farray<double, 2> v(m, n);
  // The cast comes first so the product is formed in floating point; a grid of 1500 points a side
  // has 3.375e9 points, beyond a 32-bit integer.
  const double n_points = static_cast<double>(dense.nr1) * dense.nr2 * dense.nr3;
  for (int k = 1; k <= k_count; ++k) {
    read_basis_record(basis_unit, k, record.view());
    // The transform works in place, so the previous basis vector's real-space values must go
    // before the coefficients are set.
    std::fill(w.begin(), w.end(), cplx{});
    for (int ig = 1; ig <= ngm_basis; ++ig) {
      const cplx x = fac(ig) * record(ig);
      // The mirror entry is set first: at G = 0 both indices name the same entry, and the plain
      // value x must be the one that stays.
      psic(gvect::nlm(ig)) = std::conj(x);
      psic(gvect::nl(ig)) = x;
    }
    invfft_x("Dense", w, dense);
    for (long r = 1; r <= points; ++r) vw(r) = psic(r).real();
    v.fill(0.0);
    // One matrix-vector product per state: the M pair densities of its match against v w_k.
    const int ld = static_cast<int>(std::max(points, 1L));
    // A process without grid points skips the product, leaves its part of v at zero and still
    // joins the sum below.
    for (int i = 1; i <= n && points > 0 && m > 0; ++i)
      cblas_dgemv(CblasColMajor, CblasTrans, static_cast<int>(points), m, 1.0,
                  &r_pair(1, 1, match[i]), ld, vw.data(), 1, 0.0, &v(1, i), 1);
    mp::mp_sum(v, world());
    ios = 0;
    if (me == 0)
      for (int i = 1; i <= n && !ios; ++i) {
        std::vector<double> out(m);
        // Dividing the grid sum by the number of points of the whole grid, not of this process's
        // part, turns it into an average over the cell.
        for (int s = 1; s <= m; ++s) out[s - 1] = v(s, i) / n_points;
        ios = file_units::write_items(gv_unit, out);
      }
    // Checked once per basis vector, so a failed write stops the run before the next one is
    // computed.
    root_verdict(ios == 0, routine, "error writing \"" + gv_name + "\"");
  }
  file_units::close(basis_unit);
  if (me == 0) file_units::close(gv_unit);
  file_units::flush(6);
}

// Reads on the calling process with no communication. Each record must have exactly the expected
// length, unlike in semicore_read, which accepts longer ones.
sc_states_file read_sc_states_file(const std::string& path) {
  record_reader in(path, "read_sc_states_file");
  sc_states_file f;
  in.read(f.n, 4);
  in.read(f.m, 4);
  in.read(f.p, 4);
  // Stricter than semicore_read: a file with m = 0 is refused here.
  if (f.m < 1 || f.n <= f.m || f.p < 1)
    errore(in.routine, "\"" + path + "\": a header of impossible counts", 1);
  // The (n - m)(m + 1) records of p complex values (the n energies come besides).
  in.fits("p", f.p, checked_reads::bytes_of({1LL * (f.n - f.m) * (f.m + 1), f.p}, 16));
  f.et.resize(f.n);
  in.read(f.et, 8L * f.n);
  // The density of semicore state i with state j is rho[(j - m - 1) m + i - 1]; for n = 5 and m =
  // 2, the pair j = 4, i = 2 is rho[3].
  f.rho.assign(static_cast<std::size_t>(f.n - f.m) * f.m, std::vector<cplx>(f.p));
  for (auto& r : f.rho) in.read(r, 16L * f.p);
  f.psi.assign(f.n - f.m, std::vector<cplx>(f.p));
  for (auto& r : f.psi) in.read(r, 16L * f.p);
  in.at_end();
  // Three counts, the energies and the vectors: n = 5 and m = 2 give 4 + 3 * 3 = 13 records.
  f.records = in.count;
  return f;
}

// The counts n and k come after the energies in this file, so the header is checked in two stages,
// m first because it sizes the energies.
sc_gvphi_file read_sc_gvphi_file(const std::string& path) {
  record_reader in(path, "read_sc_gvphi_file");
  sc_gvphi_file f;
  in.read(f.m, 4);
  if (f.m < 1) errore(in.routine, "\"" + path + "\": a header of impossible counts", 1);
  in.fits("m", f.m, checked_reads::bytes_of({f.m}, 8));
  f.et.resize(f.m);
  in.read(f.et, 8L * f.m);
  in.read(f.n, 4);
  in.read(f.k, 4);
  if (f.n < 1 || f.k < 0) errore(in.routine, "\"" + path + "\": a header of impossible counts", 1);
  // Each record takes 8 m bytes of data and 8 bytes for its two markers: k = 10, n = 4, m = 2 need
  // 10 * 4 * 24 = 960 bytes. Checking this before the allocation keeps a bad count from claiming
  // memory. k = 0 is allowed and leaves v empty.
  in.fits("k", f.k, checked_reads::bytes_of({f.k, f.n, 8LL * f.m + 8}, 1));
  f.v.assign(f.k, std::vector<std::vector<double>>(f.n, std::vector<double>(f.m)));
  for (auto& kk : f.v)
    for (auto& row : kk) in.read(row, 8L * f.m);
  in.at_end();
  f.records = in.count;
  return f;
}

}  // namespace sorvane::wannier_gw
