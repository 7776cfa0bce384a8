/*
 * Turns the Gamma-point plane-wave states into real functions on the smooth grid, two per complex
 * transform, and keeps them in a direct-access file for each process. wfc_gamma_real fills
 * "real_whole" one spin at a time; read_real_state and write_wfc_grid_2 read it back afterwards
 * with the same record numbers and record length. Since that length is the local grid size, the
 * file can be read only under an FFT layout like the one it was written with.
 */
#include "gw/preparation/wfc_gamma_real.hpp"

#include <algorithm>
#include <complex>
#include <span>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/preparation/gw_run_options.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "structure/control_flags.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::wannier_gw {

namespace {
using cplx = std::complex<double>;
void trace(const char* text) {
  if (options.l_verbose) listio::writel(6, text);
  file_units::flush(6);
}
}  // namespace

void trace_band(int n) {
  if (options.l_verbose) listio::writel(6, "IBND:", n);
  file_units::flush(6);
}

void pair_to_smooth_grid(std::span<const cplx> a, std::span<const cplx> b, std::span<cplx> psic,
                         bool traced) {
  const int npw = kpoint_basis::npw;
  const bool pair = !b.empty();
  if (a.size() < std::size_t(npw) || (pair && b.size() < std::size_t(npw)))
    errore("pair_to_smooth_grid", "a state holds fewer coefficients than the plane waves", 1);
  const auto& igk = kpoint_basis::igk;
  const bool has_g0 = gvect::first_nonzero_g == 2;
  const cplx im(0.0, 1.0);
  std::fill(psic.begin(), psic.end(), cplx{});
  for (int g = 1; g <= npw; ++g) {
    const int ig = igk(g);
    const cplx ca = a[g - 1], cb = pair ? b[g - 1] : cplx{};
    // At G = 0 the points G and -G coincide, so the general branch would write the same place
    // twice and keep just the second value.
    if (g == 1 && has_g0) {
      psic[gvecs::nls(ig) - 1] = cplx(ca.real(), cb.real());
      continue;
    }
    // Real fields have c(-G) = conj(c(G)), but their combination a + i b does not, so both places
    // are filled. With ca = 1 + 2i and cb = 3 the value is 1 + 5i at G and 1 + i at -G.
    psic[gvecs::nls(ig) - 1] = ca + im * cb;
    psic[gvecs::nlsm(ig) - 1] = std::conj(ca) + im * std::conj(cb);
  }
  if (traced) trace("before");
  invfft_x("Wave", psic, fft_base::dffts);
  if (traced) trace("after");
}

int coarse_grid_points() {
  int count = 0;
  walk_local_grid(fft_base::dffts, [&](int, int c1, int c2, int c3) {
    if (c1 % 2 == 0 && c2 % 2 == 0 && c3 % 2 == 0) ++count;
  });
  return count;
}

void write_wfc_grid_2() {
  const auto& d = fft_base::dffts;
  const int records = band_set::nbnd * spin_layout::nspin, local = coarse_grid_points();
  // Even coordinates among 0..nr-1 number (nr + 1) / 2: 3 for nr = 5 (0, 2, 4) and 2 for nr = 4.
  // The product is taken in double, where a large grid cannot overflow an int.
  const double whole = double((d.nr1 + 1) / 2) * ((d.nr2 + 1) / 2) * ((d.nr3 + 1) / 2);
  farray<double, 1> fine(real_whole_length()), coarse(std::max(local, 1));
  const int in = open_real_whole();
  const int out = find_free_unit();
  bool exists = false;
  io_files::diropn(out, "real_whole-2", std::max(local, 1), exists);
  for (int r = 1; r <= records; ++r) {
    io_files::davcio(fine, real_whole_length(), in, r, -1);
    int n = 0;
    double sq = 0.0;
    walk_local_grid(d, [&](int p, int c1, int c2, int c3) {
      if (c1 % 2 != 0 || c2 % 2 != 0 || c3 % 2 != 0) return;
      // The walk and the parity test are those of coarse_grid_points, so n ends at local and the
      // record is filled exactly.
      coarse(++n) = fine(p);
      sq += fine(p) * fine(p);
    });
    if (d.nprocs > 1) mp::mp_sum(sq, d.layout_comm);
    io_files::davcio(coarse, std::max(local, 1), out, r, 1);
    listio::writel(6, r, sq / whole);
    file_units::flush(6);
  }
  file_units::close(out);
  file_units::close(in);
}

// At least 1, so that a process without grid points still has a valid record length.
int real_whole_length() { return std::max(fft_base::dffts.nnr, 1); }

int open_real_whole() {
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "real_whole", real_whole_length(), exists);
  return unit;
}

void read_real_state(int unit, int n, int is, fview<double, 1> psi) {
  // Spins follow one another in blocks of nbnd records: with nbnd = 10, band 3 of spin 2 is record
  // 13.
  io_files::davcio(psi, real_whole_length(), unit, band_set::nbnd * (is - 1) + n, -1);
}

void wfc_gamma_real(int /*mode*/, int is) {
  using wavefunctions_module::evc;
  const auto& dffts = fft_base::dffts;
  const int nbnd = band_set::nbnd;
  trace("FUNCTION WFC_REAL");
  // Packing two states into one transform relies on c(-G) = conj(c(G)), which other k points do
  // not offer.
  if (!control_flags::gamma_only) {
    edit::writef(6, "(a)", " wfc_gamma_real only for GAMMA");
    plain_stop("wfc_gamma_real", " wfc_gamma_real only for GAMMA");
  }
  const int length = real_whole_length();
  farray<double, 1> values(length);
  const int unit = open_real_whole();
  // A real state has a real G = 0 coefficient.
  if (gvect::first_nonzero_g == 2)
    for (int ib = 1; ib <= nbnd; ++ib) evc(1, ib) = evc(1, ib).real();
  // The sticks of this process may hold more values than its planes.
  const long sticks = long(dffts.wsticks_proc(dffts.my_rank + 1)) * dffts.nr3x;
  farray<cplx, 1> psic(std::max<long>(sticks, length));
  const std::span<cplx> w(psic.data(), psic.size());
  const long rows = evc.extent(1);
  auto column = [&](int n) { return std::span<const cplx>(&evc(1, n), rows); };
  auto sink = [&](int n, bool imaginary) {
    // Copies length values and no more, as w is longer than the grid array when the sticks need
    // more room.
    for (int r = 1; r <= length; ++r) values(r) = imaginary ? w[r - 1].imag() : w[r - 1].real();
    io_files::davcio(values, length, unit, nbnd * (is - 1) + n, 1);
  };
  states_to_smooth_grid(1, nbnd, column, w, sink, true);
  file_units::close(unit);
}

void write_wfc_plot(int mode) {
  const int unit = find_free_unit();
  bool exists = false;
  // The length counts reals, two for each complex coefficient.
  const long words = 2 * pp_wfc::wfc_record_length;
  io_files::diropn(unit, mode == 0 ? "wfc_mlwf" : "wfc_ulwf", static_cast<int>(words), exists);
  io_files::davcio(wavefunctions_module::evc, static_cast<int>(words), unit, 1, 1);
  file_units::close(unit);
}

}  // namespace sorvane::wannier_gw
