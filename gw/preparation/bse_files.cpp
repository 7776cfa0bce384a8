/*
 * Prepares the files of orbital pairs for one spin channel, and reads such files back. Orbitals
 * are moved to a custom grid and squared in real space to measure how much their densities
 * overlap; the pairs at or above the threshold s_bse form one ordered list. Every later output
 * follows that list: the pair potentials, their overlaps with the basis potentials, and the table
 * of partners. The root writes the shared files and each process its own direct-access file of
 * potentials. The readers check the counts in the headers before they fill their arrays.
 */
#include "gw/preparation/bse_files.hpp"

#include <cblas.h>
#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <span>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/kernels/gamma_vectors.hpp"
#include "gw/pola_basis/o_1psi.hpp"
#include "gw/preparation/exchange_energies.hpp"
#include "gw/preparation/fft_custom_grid.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "numeric/fft_custom.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_wave.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::wannier_gw {

namespace {

using cplx = std::complex<double>;
namespace kb = kpoint_basis;
namespace fq = fft_custom_quasiel;
constexpr const char* routine = "wannier_bse";

using gw_run::say;
using gw_run::world;

// A fatal stop on every process when the root found a fault (ok is read on the root only).
void root_verdict(bool ok, const std::string& message) {
  // Only the root's value survives the broadcast, so other processes may pass any ok, such as an
  // ios they left at zero.
  int bad = ok ? 0 : 1;
  mp::mp_bcast(bad, 0, world());
  if (bad) errore(routine, message, 1);
}

// Coefficient vectors between the run's plane waves and the custom grid's: copied when both
// hold the same vectors in the same order, else through a global vector on the root.
struct plane_wave_mover {
  // Held by reference, so the grid must be initialised before the mover is built and must outlive
  // it.
  const fft_custom::fft_cus& fc;
  bool copy = false;
  int me = 0, nproc = 1;
  // Entry g - 1 is the global number of local plane wave g. A padding zero keeps the arrays
  // non-empty on a process without plane waves.
  std::vector<std::int32_t> run_map, grid_map;
  std::vector<cplx> global;

  plane_wave_mover(const fft_custom::fft_cus& grid, bool copy_path) : fc(grid) {
    MPI_Comm_rank(world(), &me);
    MPI_Comm_size(world(), &nproc);
    run_map.assign(std::max(kb::npw, 1), 0);
    for (int g = 1; g <= kb::npw; ++g) run_map[g - 1] = gvect::ig_l2g(kb::igk(g));
    grid_map.assign(std::max(fc.npw_custom, 1), 0);
    for (int g = 1; g <= fc.npw_custom; ++g) grid_map[g - 1] = fc.ig_l2g_custom(g);
    bool same = kb::npw == fc.npw_custom;
    for (int g = 1; g <= kb::npw && same; ++g) same = run_map[g - 1] == grid_map[g - 1];
    int flag = same ? 1 : 0;
    // The choice must be the same everywhere, because the other route is collective. One process
    // with a different order sends all of them through the root.
    mp::mp_min(flag, world());
    copy = copy_path && flag == 1;
    // The global vector must reach the highest number of either set: with 500 for the run and 800
    // for the grid, the root allocates 800 in both directions.
    int top = 0;
    for (int g : run_map) top = std::max(top, g);
    for (int g : grid_map) top = std::max(top, g);
    mp::mp_max(top, world());
    global.assign(me == 0 ? std::max(top, 1) : 0, cplx{});  // the root's only
  }
  // Gathers the source coefficients on the root by global number and hands them out by the
  // target's numbers. Unless the copy route is taken, all processes must call it together.
  void move(const cplx* from, int n_from, const std::vector<std::int32_t>& m_from, cplx* to,
            int n_to, const std::vector<std::int32_t>& m_to) {
    if (copy) {
      std::copy_n(from, n_from, to);
      return;
    }
    // The vector is reused between calls. Clearing it gives zero to target plane waves that the
    // source set lacks, instead of coefficients of the previous orbital.
    std::fill(global.begin(), global.end(), cplx{});
    // The spans are at least one element long, so callers must pass buffers of that size even
    // where the count is zero.
    mp_wave::mergewf(std::span<const cplx>(from, std::max(n_from, 1)), global, n_from, m_from, me,
                     nproc, 0, world());
    mp_wave::splitwf(std::span<cplx>(to, std::max(n_to, 1)), global, n_to, m_to, me, nproc, 0,
                     world());
  }
  void to_grid(const cplx* run, cplx* grid) {
    move(run, kb::npw, run_map, grid, fc.npw_custom, grid_map);
  }
  void to_run(const cplx* grid, cplx* run) {
    move(grid, fc.npw_custom, grid_map, run, kb::npw, run_map);
  }
};

std::string digit(int is) { return is == 1 ? "1" : "2"; }

}  // namespace

// The suffix brings its own dot: ".wbse" and spin 2 give the prefix followed by ".wbse2".
std::string bse_file_name(const std::string& suffix, int is) {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + suffix + digit(is);
}

// The process suffix makes the name different on each process. It must match the name built by
// diropn in wannier_bse, or the removal there would miss the old file.
std::string vww_bse_file_name(int is) {
  return std::string(trim_trailing(io_files::tmp_dir)) +
         std::string(trim_trailing(io_files::prefix)) + ".vww_bse" + digit(is) + "." +
         io_files::proc_suffix;
}

// All processes must call this together. The overlap matrix is returned in o_mat, and the rest of
// the result is left in files; orbitals is only read.
void wannier_bse(int is, fview<const cplx, 2> orbitals, fview<double, 2> o_mat) {
  const gw_run_options& o = options;
  if (is != 1 && is != 2)
    errore(routine, "spin channel " + std::to_string(is) + " is not 1 or 2", 1);
  const int nv = o.num_nbndv(is), npw = kb::npw, k_count = o.numw_prod;
  if (nv < 0 || orbitals.extent(2) < nv || orbitals.extent(1) < npw || o_mat.extent(1) < nv ||
      o_mat.extent(2) < nv)
    errore(routine,
           "the arrays hold fewer than the num_nbndv = " + std::to_string(nv) + " orbitals", 1);
  if (k_count < 0) errore(routine, "numw_prod must not be negative", 1);
  int me = 0;
  MPI_Comm_rank(world(), &me);

  // 1. The custom grid of the pair products.
  say("Call initialize_fft_custom");
  fft_custom::fft_cus fc;
  fc.ecut_custom = gvecw::ecutwfc;
  fc.dual_custom = o.dual_bse;
  fq::initialize_fft_custom(fc);
  const int npwt = fc.npw_custom;
  // Used as the leading dimension of psi and psi2, which must be positive even on a process
  // without grid points.
  const long nl = std::max(fc.nlocal, 1);
  std::vector<cplx> psic(std::max<long>(fq::work_length(fc), 1));
  auto transform = [&](int sign) {
    fq::cft3t(fc, psic, fc.nr1t, fc.nr2t, fc.nr3t, fc.ldx1t, fc.ldx2t, fc.ldx3t, sign);
  };
  // The direct copy is considered only for a dual of exactly 4; with another value the
  // coefficients go through the root.
  plane_wave_mover mover(fc, o.dual_bse == 4.0);

  // 2-3. The orbitals on the grid and in real space, two per transform, and their squares.
  farray<cplx, 2> grid_orb(std::max(npwt, 1), nv);
  for (int i = 1; i <= nv; ++i) mover.to_grid(&orbitals(1, i), &grid_orb(1, i));
  farray<double, 2> psi(nl, nv), psi2(nl, nv);
  const cplx im(0.0, 1.0);
  // Two real orbitals travel as the real and imaginary parts of one complex function, which halves
  // the transforms: nv = 5 needs three, the last with a zero partner.
  for (int i = 1; i <= nv; i += 2) {
    const bool pair = i < nv;
    std::fill(psic.begin(), psic.end(), cplx{});
    for (int g = 1; g <= npwt; ++g) {
      const cplx x = grid_orb(g, i), y = pair ? grid_orb(g, i + 1) : cplx{};
      // The first plane wave is G = 0 only where first_nonzero_custom is 2. It is its own
      // opposite, so it is set once and the -G assignment is skipped.
      if (g == 1 && fc.first_nonzero_custom == 2) {
        // A real function has a real G = 0 coefficient.
        psic[fc.fftpos_custom(1) - 1] = cplx(x.real(), y.real());
        continue;
      }
      psic[fc.fftpos_custom(g) - 1] = x + im * y;
      // A real function has c(-G) = conj(c(G)), so the stored half of the sphere is enough. The
      // factor im is not conjugated, since it only marks the second orbital.
      psic[fc.fftpos_custom_minus(g) - 1] = std::conj(x) + im * std::conj(y);
    }
    transform(2);
    for (long r = 1; r <= fc.nlocal; ++r) {
      psi(r, i) = psic[r - 1].real();
      if (pair) psi(r, i + 1) = psic[r - 1].imag();
    }
  }
  for (int i = 1; i <= nv; ++i)
    for (long r = 1; r <= fc.nlocal; ++r) psi2(r, i) = psi(r, i) * psi(r, i);

  // 4. The overlaps of the orbital densities.
  farray<double, 2> om(nv, nv);
  om.fill(0.0);
  // Element (i, j) becomes the sum over local points of psi_i^2 psi_j^2. A process without points
  // skips the product but still joins the sum below with its zeros.
  if (fc.nlocal > 0)
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, nv, nv, fc.nlocal, 1.0, psi2.data(),
                static_cast<int>(nl), psi2.data(), static_cast<int>(nl), 0.0, om.data(), nv);
  mp::mp_sum(om, world());
  // Converting the first factor makes the whole product a double: 2000 points along each axis give
  // 8e9, beyond a 32-bit int. The count is that of the full grid, matching the sum over processes.
  const double n_points = static_cast<double>(fc.nr1t) * fc.nr2t * fc.nr3t;
  say("iv,jv,o_mat");
  for (int i = 1; i <= nv; ++i)
    for (int j = 1; j <= nv; ++j) {
      om(i, j) /= n_points;
      o_mat(i, j) = om(i, j);
    }
  for (int i = 1; i <= nv; ++i)
    for (int j = 1; j <= nv; ++j) say(i, j, om(i, j));

  // 5. ".wbse".
  const std::string wbse = bse_file_name(".wbse", is);
  // The first failure stops the writes after it and stays in ios until the verdict, where all
  // processes learn of it.
  int ios = 0;
  if (me == 0) {
    const int unit = find_free_unit();
    ios = open_unformatted(unit, wbse, "unknown");
    if (!ios) ios = file_units::write_items(unit, nv);
    if (!ios) ios = file_units::write_items(unit, o.s_bse);
    for (int j = 1; j <= nv && !ios; ++j) ios = file_units::write_items(unit, om.column(j));
    if (ios == 0 || file_units::is_connected(unit)) file_units::close(unit);
  }
  root_verdict(ios == 0, "cannot write \"" + wbse + "\"");

  // The significant pairs and the partners of each orbital.
  std::vector<std::pair<int, int>> pairs;
  // Both (i, j) and (j, i) are kept, with i outermost. If orbitals 1 and 2 overlap and 3 overlaps
  // only itself, the list is (1,1), (1,2), (2,1), (2,2), (3,3). Its order fixes the record numbers
  // of the potentials and of Z. The list must be the same on every process, because the loops over
  // it make collective calls; om has been summed over the processes for that.
  for (int i = 1; i <= nv; ++i)
    for (int j = 1; j <= nv; ++j)
      if (om(i, j) >= o.s_bse) pairs.emplace_back(i, j);
  // The largest number of partners of one orbital sets the row length of ".iwwbse"; the
  // three-orbital case above gives 2.
  int p_max = 0;
  for (int i = 1; i <= nv; ++i) {
    int c = 0;
    for (int j = 1; j <= nv; ++j) c += om(j, i) >= o.s_bse;
    p_max = std::max(p_max, c);
  }

  // 6. The Coulomb factor of this process's plane waves.
  const farray<double, 1> fac_dense = exchange_coulomb_factor();
  // The factor is tabulated on the dense grid's G vectors, so it is picked through igk into the
  // order of the wave plane waves.
  std::vector<double> fac(std::max(npw, 1), 0.0);
  for (int g = 1; g <= npw; ++g) fac[g - 1] = fac_dense(kb::igk(g));

  // 7. The pair potentials, per process, with the text copy of the root.
  const int ld = std::max(npw, 1);
  const std::string vww_name = vww_bse_file_name(is);
  {
    std::error_code ec;
    // The error code is not examined: on a first run there is simply nothing to remove.
    std::filesystem::remove(vww_name, ec);  // no record of an earlier, longer list survives
  }
  const int vww_unit = find_free_unit();
  bool exists = false;
  // The record length is counted in reals, two per coefficient: 1000 plane waves make records of
  // 2000.
  io_files::diropn(vww_unit, "vww_bse" + digit(is) + ".", 2 * ld, exists);
  const std::string text_name = "vww_quasiprep.dat";
  int text_unit = -1;
  ios = 0;
  if (me == 0) {
    text_unit = find_free_unit();
    file_units::open_spec spec;
    spec.file = text_name;
    spec.form = "formatted";
    spec.status = "replace";
    ios = file_units::open(text_unit, spec);
  }
  root_verdict(ios == 0, "cannot write \"" + text_name + "\"");
  std::vector<cplx> rho_grid(std::max(npwt, 1)), vrho(ld);
  // rho_ij of the custom grid on the run's plane waves.
  auto pair_density = [&](int i, int j, cplx* out) {
    // Uses psic as scratch, so each call destroys what the previous transform left there. The
    // caller's out must hold at least one coefficient and npw of them otherwise.
    std::fill(psic.begin(), psic.end(), cplx{});
    for (long r = 1; r <= fc.nlocal; ++r) psic[r - 1] = psi(r, i) * psi(r, j);
    transform(-2);
    // The product is real, so the coefficients at +G determine those at -G and only the former are
    // kept.
    for (int g = 1; g <= npwt; ++g) rho_grid[g - 1] = psic[fc.fftpos_custom(g) - 1];
    mover.to_run(rho_grid.data(), out);
  };
  const int n_pairs = static_cast<int>(pairs.size());
  for (int n = 1; n <= n_pairs; ++n) {
    const auto [i, j] = pairs[n - 1];
    pair_density(i, j, vrho.data());
    for (int g = 1; g <= npw; ++g) vrho[g - 1] *= fac[g - 1];
    // Record n is pair n of the list on every process, each storing the coefficients of its own
    // plane waves.
    io_files::davcio(vrho, 2 * ld, vww_unit, n, 1);
    if (me == 0) {
      listio::writel(text_unit, npw);
      for (int g = 1; g <= npw; ++g) listio::writel(text_unit, vrho[g - 1]);
    }
  }
  // 8.
  say("bse ii found=", n_pairs);
  say("max_ngm=", max_ngm);
  say("npw=", npw);
  file_units::flush(6);
  file_units::close(vww_unit);

  // 9. The basis potentials v w_k, from records of max_ngm coefficients.
  farray<cplx, 2> vw(ld, std::max(k_count, 1));
  vw.fill(cplx{});
  if (k_count > 0) {
    const int basis_unit = open_basis_file();
    farray<cplx, 1> record(std::max(max_ngm, 1)), x(ld);
    for (int k = 1; k <= k_count; ++k) {
      read_basis_record(basis_unit, k, record.view());
      basis_record_to_wave(record.view(), x.view());
      // The Coulomb factor is applied to the basis side here, so the densities in the next step
      // enter without it; weighting both would count it twice.
      for (int g = 1; g <= npw; ++g) vw(g, k) = fac[g - 1] * x(g);
    }
    file_units::close(basis_unit);
  }

  // 11. ".zbse": Z_k(i, j) = <v w_k | rho_ij>, rho_ij formed again; the elements of a block of
  // pairs come from one matrix product with the basis.
  const std::string zbse = bse_file_name(".zbse", is);
  int z_unit = -1;
  ios = 0;
  if (me == 0) {
    z_unit = find_free_unit();
    ios = open_unformatted(z_unit, zbse, "unknown");
    if (!ios) ios = file_units::write_items(z_unit, nv);
    if (!ios) ios = file_units::write_items(z_unit, o.s_bse);
    if (!ios) ios = file_units::write_items(z_unit, p_max);
    if (!ios) ios = file_units::write_items(z_unit, k_count);
  }
  root_verdict(ios == 0, "cannot write \"" + zbse + "\"");
  // Blocks limit the densities held at one time: 130 pairs are treated as 64, 64 and 2. The pair
  // potentials were not kept in memory, which is why the densities are formed again.
  constexpr int block = 64;
  farray<cplx, 2> rho(ld, block);
  farray<double, 2> z(std::max(k_count, 1), block);
  for (int first = 0; first < n_pairs; first += block) {
    const int count = std::min(block, n_pairs - first);
    for (int b = 1; b <= count; ++b) {
      const auto [i, j] = pairs[first + b - 1];
      pair_density(i, j, &rho(1, b));
    }
    z.fill(0.0);
    if (k_count > 0) {
      gamma_vectors::local_overlaps(npw, k_count, count, vw.data(), ld, rho.data(), ld,
                                    gvect::first_nonzero_g, z.data(), std::max(k_count, 1));
      // Each process has summed over its own plane waves only, so the elements are complete after
      // this sum and must not be written before it.
      mp::mp_sum(z, world());
    }
    ios = 0;
    // One record of k_count reals per pair, in list order. With k_count = 0 the records are empty,
    // and z still has one row for the address to point to.
    for (int b = 1; b <= count && me == 0 && !ios; ++b)
      ios = file_units::write_items(z_unit, std::span<const double>(&z(1, b), k_count));
    root_verdict(ios == 0, "error writing \"" + zbse + "\"");
  }
  if (me == 0) file_units::close(z_unit);

  // 12. ".iwwbse", and the closes.
  const std::string iww = bse_file_name(".iwwbse", is);
  ios = 0;
  if (me == 0) {
    const int unit = find_free_unit();
    ios = open_unformatted(unit, iww, "unknown");
    if (!ios) ios = file_units::write_items(unit, nv);
    if (!ios) ios = file_units::write_items(unit, o.s_bse);
    if (!ios) ios = file_units::write_items(unit, p_max);
    std::vector<int> list(std::max(p_max, 1));
    for (int i = 1; i <= nv && !ios; ++i) {
      // Rows have the fixed length p_max, and unused places stay zero, which is no orbital number.
      // In the three-orbital case above the rows are 1 2, 1 2 and 3 0.
      std::fill(list.begin(), list.end(), 0);
      int c = 0;
      for (int j = 1; j <= nv; ++j)
        if (om(j, i) >= o.s_bse) list[c++] = j;
      ios = file_units::write_items(unit, std::span<const int>(list.data(), p_max));
    }
    file_units::close(unit);
    file_units::close(text_unit);
  }
  root_verdict(ios == 0, "cannot write \"" + iww + "\"");

  // 13.
  fq::deallocate_fft_custom(fc);
}

wbse_file read_wbse_file(const std::string& path) {
  record_reader in(path, "read_wbse_file");
  wbse_file f;
  in.read(f.n_v, 4);
  if (f.n_v < 1) errore(in.routine, "\"" + path + "\": no orbitals", 1);
  in.read(f.s_bse, 8);
  // The byte count comes from the header just read and is tested before the matrix is allocated:
  // n_v = 4 stands for 128 bytes.
  in.fits("n_v", f.n_v, checked_reads::bytes_of({f.n_v, f.n_v}, 8));
  f.o_mat.assign(f.n_v, std::vector<double>(f.n_v));
  for (auto& c : f.o_mat) in.read(c, 8L * f.n_v);
  in.at_end();
  f.records = in.count;
  return f;
}

iwwbse_file read_iwwbse_file(const std::string& path) {
  record_reader in(path, "read_iwwbse_file");
  iwwbse_file f;
  in.read(f.n_v, 4);
  if (f.n_v < 1) errore(in.routine, "\"" + path + "\": no orbitals", 1);
  in.read(f.s_bse, 8);
  in.read(f.p, 4);
  // An orbital cannot have more distinct partners than there are orbitals. Zero is accepted, for a
  // threshold that no pair reached.
  if (f.p < 0 || f.p > f.n_v)
    errore(in.routine, "\"" + path + "\": " + std::to_string(f.p) + " partners of an orbital", 1);
  // The two extra integers per row are the 4-byte length markers around each unformatted record:
  // n_v = 4 and p = 3 make 4 * 5 * 4 = 80 bytes.
  in.fits("n_v", f.n_v, checked_reads::bytes_of({f.n_v, f.p + 2LL}, 4));
  f.partners.assign(f.n_v, std::vector<int>(f.p));
  for (std::size_t i = 0; i < f.partners.size(); ++i) {
    auto& l = f.partners[i];
    in.read(l, 4L * f.p);
    // A set of partners, ascending, padded with zeros.
    for (int k = 1; k < f.p; ++k)
      if (l[k] != 0 && l[k] <= l[k - 1])
        errore(in.routine,
               "\"" + path + "\": the partners of orbital " + std::to_string(i + 1) +
                   " are not ascending and distinct",
               1);
  }
  in.at_end();
  f.records = in.count;
  return f;
}

// The header does not say how many pairs follow, so records are read until the file ends, and z
// takes its size from their number.
zbse_file read_zbse_file(const std::string& path) {
  record_reader in(path, "read_zbse_file");
  zbse_file f;
  in.read(f.n_v, 4);
  if (f.n_v < 1) errore(in.routine, "\"" + path + "\": no orbitals", 1);
  in.read(f.s_bse, 8);
  in.read(f.p, 4);
  in.read(f.k, 4);
  if (f.k < 0 || f.p < 0) errore(in.routine, "\"" + path + "\": negative counts", 1);
  // A file of no pairs (every product below s_bse) is its header alone.
  if (in.more()) in.fits("K", f.k, checked_reads::bytes_of({f.k}, 8));
  // Ordered pairs of n_v orbitals number at most n_v squared, formed in long so that the product
  // is not taken in int.
  const long most = static_cast<long>(f.n_v) * f.n_v;
  while (in.more()) {
    if (static_cast<long>(f.z.size()) == most)
      errore(in.routine, "\"" + path + "\": more pairs than n_v^2", 1);
    f.z.emplace_back(f.k);
    in.read(f.z.back(), 8L * f.k);
  }
  f.records = in.count;
  return f;
}

// The file carries no header, so npw must be the value of the process that wrote it. The record
// count is the file size over the record size.
std::vector<std::vector<cplx>> read_vww_bse_file(const std::string& path, int npw) {
  constexpr const char* reader = "read_vww_bse_file";
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) errore(reader, "cannot open \"" + path + "\": " + ec.message(), 1);
  // A coefficient takes 16 bytes, and a record holds at least one, as in the writer. With npw =
  // 1000 a record has 16000 bytes, and a file of 48000 holds three.
  const std::uintmax_t bytes = 16u * static_cast<std::uintmax_t>(std::max(npw, 1));
  if (npw < 0 || size % bytes)
    errore(reader,
           "\"" + path + "\" holds " + std::to_string(size) + " bytes: not records of " +
               std::to_string(npw) + " plane waves",
           1);
  const int unit = find_free_unit();
  file_units::open_spec spec;
  spec.file = path;
  spec.form = "unformatted";
  spec.access = "direct";
  spec.recl = static_cast<long>(bytes);
  spec.status = "old";
  spec.action = "read";
  if (const int ios = file_units::open(unit, spec))
    errore(reader, "cannot open \"" + path + "\": " + file_units::iostat_message(ios), 1);
  std::vector<std::vector<cplx>> records(size / bytes, std::vector<cplx>(std::max(npw, 1)));
  // Direct-access records are numbered from 1, the vector from 0.
  for (std::size_t n = 0; n < records.size(); ++n)
    if (const int ios = file_units::read_direct_items(unit, static_cast<long>(n) + 1, records[n]))
      errore(reader, "\"" + path + "\": " + file_units::iostat_message(ios), 1);
  file_units::close(unit);
  // With npw = 0 each record was read with its one padding coefficient, which is dropped here; the
  // number of pairs is kept.
  for (auto& r : records) r.resize(std::max(npw, 0));
  return records;
}

}  // namespace sorvane::wannier_gw
