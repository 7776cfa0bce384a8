// The band energies (.eig) and the periodic parts on the smooth grid (UNK files).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "fft/scatter_mod.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/locilink/locilink.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
namespace ls = locilink_state;
}  // namespace

// Energies are converted to eV and renumbered on the way out: excluded bands are squeezed out and
// k points count from 1 at k_first. If band 2 is excluded, run band 3 becomes band 2 of the
// output. The library branch fills eigval on every process and returns, while the other branch
// writes a file on the I/O process alone.
void write_band() {
  if (library_mode()) {
    // Every process keeps the energies (eV) for the library; no file, nothing printed.
    ls::eigval = farray<double, 2>(std::max(ls::num_bands, 1), std::max(ls::iknum, 1));
    // The rows of eigval number num_bands, so the bands that excluded_band lets through must not
    // exceed num_bands. With k_first = 5, run k point 5 fills column 1.
    for (int ik = ls::k_first; ik <= ls::k_last; ++ik) {
      int count = 0;
      for (int ib = 1; ib <= band_set::nbnd; ++ib)
        if (!ls::excluded_band(ib))
          ls::eigval(++count, ik - ls::k_first + 1) = band_set::et(ib, ik) * rytoev;
    }
    return;
  }
  // Past this point only the I/O process works, so its copy of et must hold the whole range
  // k_first to k_last.
  if (!io_roles.image_io) return;
  const int iun = find_free_unit();
  file_units::open_spec spec;
  spec.file = std::string(trim_trailing(ls::seedname)) + ".eig";
  spec.status = "replace";
  spec.form = "formatted";
  const int ios = file_units::open(iun, spec);
  if (ios != 0) errore("write_band", "opening " + spec.file, std::abs(ios));
  for (int ik = ls::k_first; ik <= ls::k_last; ++ik) {
    int count = 0;
    for (int ib = 1; ib <= band_set::nbnd; ++ib) {
      if (ls::excluded_band(ib)) continue;
      ++count;
      edit::writef(iun, "(2i5,f18.12)", count, ik - ls::k_first + 1, band_set::et(ib, ik) * rytoev);
    }
  }
  // Closed at once, so the file is complete while the program goes on.
  file_units::close(iun);
}

// Writes one file per selected k point. Every process reads the bands, transforms them and joins
// the gather, and the I/O process alone reorders the points and writes them. The coefficients go
// on the grid by G alone, without the k phase, so the transform gives the periodic part u and not
// the full wavefunction.
void write_plot() {
  if (noncollin_module::noncolin) errore("locilink", "write_unk not implemented with ncls", 1);
  const bool root = io_roles.image_io;
  const int out = io_roles.out_unit;
  const auto& dffts = fft_base::dffts;
  const int nr1 = dffts.nr1, nr2 = dffts.nr2, nr3 = dffts.nr3;
  const long full = static_cast<long>(dffts.plane_size) * std::max(dffts.nr3x, nr3);
  std::vector<cplx> psic_all(full), psic(std::max(dffts.nnr, 1));
  start_clock("write_unk");

  int nx = nr1, ny = nr2, nz = nr3;
  if (ls::reduce_unk) {
    // Rounding up matches taking points 0, 2, 4 and so on: 15 points give 8 (0 to 14), and 16 also
    // give 8 (0 to 14). The doubled index therefore stays inside the full grid.
    nx = (nr1 + 1) / 2, ny = (nr2 + 1) / 2, nz = (nr3 + 1) / 2;
    if (root) {
      edit::writef(out, "(a,i5,a,i5,a,i5)", "nr1s =", nr1, "nr2s=", nr2, "nr3s=", nr3);
      edit::writef(out, "(a,i5,a,i5,a,i5)", "n1by2=", nx, "n2by2=", ny, "n3by2=", nz);
    }
  }
  std::vector<cplx> psic_small(static_cast<long>(nx) * ny * nz);
  if (root) edit::writef(out, "(a,i8)", " UNK: iknum = ", ls::iknum);

  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  farray<cplx, 2> evc(static_cast<long>(npwx) * noncollin_module::npol, nbnd);
  // An unset spin selection (0) is written as digit 1, so the third selected k point then gives
  // UNK00003.1.
  const int spin_digit = ls::spin_sel == 0 ? 1 : ls::spin_sel;
  for (int ik = ls::k_first; ik <= ls::k_last; ++ik) {
    locilink_detail::progress(ik);
    const int ikw = ik - ls::k_first + 1;
    const std::string name = edit::sformat("('UNK',i5.5,'.',i1)", ikw, spin_digit);
    int iun = 0;
    if (root) {
      iun = find_free_unit();
      file_units::open_spec spec;
      spec.file = name;
      spec.status = "replace";
      spec.form = ls::wvfn_formatted ? "formatted" : "unformatted";
      const int ios = file_units::open(iun, spec);
      if (ios != 0) errore("write_plot", "opening " + name, std::abs(ios));
      // The header carries the grid sizes actually written, halved ones included, which a reader
      // needs to split the values that follow. The unformatted form fixes its integers at 32 bits.
      if (ls::wvfn_formatted)
        listio::writel(iun, nx, ny, nz, ikw, ls::num_bands);
      else
        file_units::write_items(iun, std::int32_t(nx), std::int32_t(ny), std::int32_t(nz),
                                std::int32_t(ikw), std::int32_t(ls::num_bands));
    }
    locilink_detail::read_bands(ik, evc);
    // The plane-wave list of the run k point ik, whose coefficients were just read.
    const int npw = kpoint_set::ngk(ik);
    const auto igk = kpoint_set::igk_k.column(ik);
    for (int ib = 1; ib <= nbnd; ++ib) {
      if (ls::excluded_band(ib)) continue;
      // The plane waves cover only part of the grid, and psic still holds the previous band in
      // real space, so it must be cleared for each band.
      std::fill(psic.begin(), psic.end(), cplx{});
      for (int i = 1; i <= npw; ++i) psic[gvecs::nls(igk(i)) - 1] = evc(i, ib);
      // With gamma_only just one of each pair G, -G is stored. The other half follows from c(-G) =
      // conj(c(G)), and nlsm gives the grid position of -G.
      if (control_flags::gamma_only)
        for (int i = 1; i <= npw; ++i) psic[gvecs::nlsm(igk(i)) - 1] = std::conj(evc(i, ib));
      invfft_x("Smooth", std::span<cplx>(psic.data(), dffts.nnr), dffts);
      scatter_mod::gather_complex_grid(dffts, std::span<const cplx>(psic.data(), psic.size()),
                                       std::span<cplx>(psic_all.data(), psic_all.size()));
      // The skip has to come after the gather, because the other processes must still contribute
      // their share of the grid.
      if (!root) continue;
      // Points x fastest, then y, then z; every second point of each direction when reduced.
      const int step = ls::reduce_unk ? 2 : 1;
      // The source index uses the allocated sizes nr1x and plane_size, so padding is left out of
      // the output. With step 2 and nr1x = 16, the point i = 1, j = 1, k = 0 is read from 2 + 2 *
      // 16 = 34.
      long p = 0;
      for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
          for (int i = 0; i < nx; ++i)
            psic_small[p++] =
                psic_all[static_cast<long>(step * i) + static_cast<long>(step * j) * dffts.nr1x +
                         static_cast<long>(step * k) * dffts.plane_size];
      if (ls::wvfn_formatted) {
        for (const cplx& v : psic_small) edit::writef(iun, "(2es20.10)", v.real(), v.imag());
      } else {
        file_units::write_items(iun, psic_small);
      }
    }
    if (root) file_units::close(iun);
  }
  locilink_detail::progress_end(ls::k_last);
  if (root) {
    edit::writef(out, "()");
    edit::writef(out, "()");
    edit::writef(out, "(1x,a)", " UNK written");
  }
  stop_clock("write_unk");
}

}  // namespace sorvane

namespace sorvane {

namespace {
// The 32 parity vectors in components along the reciprocal vectors, by increasing order.
constexpr int parity_vectors[32][3] = {
    {0, 0, 0},  {1, 0, 0},  {0, 1, 0},  {0, 0, 1},  {2, 0, 0},  {0, 2, 0},  {0, 0, 2},
    {1, 1, 0},  {1, -1, 0}, {1, 0, 1},  {1, 0, -1}, {0, 1, 1},  {0, 1, -1}, {3, 0, 0},
    {0, 3, 0},  {0, 0, 3},  {2, 1, 0},  {2, -1, 0}, {2, 0, 1},  {2, 0, -1}, {1, 2, 0},
    {1, -2, 0}, {0, 2, 1},  {0, 2, -1}, {1, 0, 2},  {1, 0, -2}, {0, 1, 2},  {0, 1, -2},
    {1, 1, 1},  {1, 1, -1}, {1, -1, 1}, {1, -1, -1}};
}  // namespace

// Each process picks its own plane waves that match the parity table. The counts then give every
// process a separate range of the 32 slots, and sums over the processes assemble the full tables
// for the I/O process to write. Slots follow process order and then list order, not table order,
// which is why each output line carries its G components.
void write_parity() {
  const bool root = io_roles.image_io;
  const int out = io_roles.out_unit;
  const int nproc = mp_pools::nproc_pool, me = mp_pools::pool_rank;
  const int nbnd = band_set::nbnd, npwx = kpoint_basis::npwx;
  std::vector<int> counts(nproc, 0);
  start_clock("write_parity");

  int ik = 0;
  // The comparison with zero is exact, and the first match ends the search. Run indices start at
  // 1, so ik = 0 means that none was found.
  for (int i = ls::k_first; i <= ls::k_last && ik == 0; ++i)
    if (kpoint_set::xk(1, i) == 0.0 && kpoint_set::xk(2, i) == 0.0 && kpoint_set::xk(3, i) == 0.0)
      ik = i;
  if (ik == 0)
    errore("write_parity", " parity calculation may only be performed at the gamma point.", 1);
  farray<cplx, 2> evc(static_cast<long>(npwx) * noncollin_module::npol, nbnd);
  locilink_detail::read_bands(ik, evc);
  const int npw = kpoint_set::ngk(ik);
  const auto igk = kpoint_set::igk_k.column(ik);

  int iun = 0;
  if (root) {
    iun = find_free_unit();
    file_units::open_spec spec;
    spec.file = std::string(trim_trailing(ls::seedname)) + ".unkg";
    spec.status = "replace";
    spec.form = "formatted";
    const int ios = file_units::open(iun, spec);
    if (ios != 0) errore("write_parity", "opening " + spec.file, std::abs(ios));
    edit::writef(out, "(a)", "Finding the 32 unkg's per band required for parity signature.");
  }

  // This process's plane waves at parity vectors, in list order.
  std::vector<int> found_pw;
  std::vector<std::array<double, 3>> found_comp;
  for (int ig = 1; ig <= npw; ++ig) {
    // The dot products with the direct lattice vectors turn a Cartesian G into components along
    // the reciprocal vectors. These are integers up to rounding, hence the tolerance in the match
    // below.
    std::array<double, 3> c{};
    for (int j = 1; j <= 3; ++j)
      for (int a = 1; a <= 3; ++a) c[j - 1] += cell_base::at(a, j) * gvect::g(a, igk(ig));
    for (const auto& v : parity_vectors)
      if (std::abs(c[0] - v[0]) < 1e-6 && std::abs(c[1] - v[1]) < 1e-6 &&
          std::abs(c[2] - v[2]) < 1e-6 && found_pw.size() < 32) {
        found_pw.push_back(ig);
        found_comp.push_back(c);
      }
  }
  counts[me] = static_cast<int>(found_pw.size());
  // Each process has set only its own entry and left the others zero, so the sum gives everyone
  // the complete list of counts.
  mp::mp_sum(counts, mp_bands::bgrp_comm);
  int total = 0;
  for (int c : counts) total += c;
  if (root) listio::writel(iun, total);
  // The total is the same on all processes, so they all stop together. A basis too small to hold
  // every table vector ends here.
  if (total != 32) {
    if (root) file_units::close(iun);
    errore("write_parity", "incorrect number of g-vectors extracted", 1);
  }
  if (root) {
    edit::writef(out, "(a)", "     ...done");
    edit::writef(out, "(a)", "G-vector splitting:");
    for (int r = 0; r < nproc; ++r)
      listio::writel(out, " cpu: ", r, " number g-vectors: ", counts[r]);
    edit::writef(out, "(a)", " Collecting g-vectors and writing to file");
  }
  // The start is the sum of the counts of lower ranks: with counts 20 and 12, rank 1 begins at
  // slot 21.
  int first = 0;
  for (int r = 0; r < me; ++r) first += counts[r];
  farray<cplx, 2> coef(32, nbnd);
  farray<double, 2> comp(3, 32);
  // Slots owned by other processes must be zero, since the sums below add the contributions of
  // all.
  coef.fill(0.0);
  comp.fill(0.0);
  for (std::size_t s = 0; s < found_pw.size(); ++s) {
    const int slot = first + static_cast<int>(s) + 1;
    for (int ib = 1; ib <= nbnd; ++ib) coef(slot, ib) = evc(found_pw[s], ib);
    for (int a = 1; a <= 3; ++a) comp(a, slot) = found_comp[s][a - 1];
  }
  mp::mp_sum(coef, mp_bands::bgrp_comm);
  mp::mp_sum(comp, mp_bands::bgrp_comm);
  if (root) {
    // All nbnd bands are written, excluded ones too. Rounding to nearest matters because a
    // component such as 0.9999999 would be cut to 0 by a plain conversion.
    for (int ib = 1; ib <= nbnd; ++ib)
      for (int slot = 1; slot <= 32; ++slot)
        edit::writef(iun, "(5i5,2f12.7)", ib, slot, static_cast<int>(std::lround(comp(1, slot))),
                     static_cast<int>(std::lround(comp(2, slot))),
                     static_cast<int>(std::lround(comp(3, slot))), coef(slot, ib).real(),
                     coef(slot, ib).imag());
    edit::writef(out, "(a)", "     ...done");
    file_units::close(iun);
  }
  stop_clock("write_parity");
}

}  // namespace sorvane
