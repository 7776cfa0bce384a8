/*
 * Turns Gamma-point states from plane-wave coefficients into real-space values and keeps them in
 * the direct-access file real_whole, one record per state and spin. wfc_gamma_real writes the
 * records, and read_real_state fetches one back through a unit from open_real_whole. Both sides
 * must agree on record length and numbering, so both use real_whole_length and the same index
 * formula. write_wfc_plot stands apart and dumps evc to a plot file.
 */
#include "gw/wfc_gamma_real.hpp"

#include <algorithm>
#include <complex>
#include <span>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/gw_run_options.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "postproc/openfil_pp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "structure/control_flags.hpp"

namespace sorvane::wannier_gw {

namespace {
using cplx = std::complex<double>;
void trace(const char* text) {
  if (options.l_verbose) listio::writel(6, text);
  file_units::flush(6);
}
}  // namespace

int real_whole_length() { return std::max(fft_base::dffts.nnr, 1); }

int open_real_whole() {
  const int unit = find_free_unit();
  bool exists = false;
  io_files::diropn(unit, "real_whole", real_whole_length(), exists);
  return unit;
}

void read_real_state(int unit, int n, int is, fview<double, 1> psi) {
  // With nbnd = 4, state 3 of spin 2 is record 4 * 1 + 3 = 7, the number wfc_gamma_real wrote it
  // under.
  io_files::davcio(psi, real_whole_length(), unit, band_set::nbnd * (is - 1) + n, -1);
}

void wfc_gamma_real(int /*mode*/, int is) {
  using wavefunctions_module::evc;
  const auto& dffts = fft_base::dffts;
  const int nbnd = band_set::nbnd, npw = kpoint_basis::npw;
  trace("FUNCTION WFC_REAL");
  if (!control_flags::gamma_only) errore("wfc_gamma_real", " wfc_gamma_real only for GAMMA", 1);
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
  const auto& igk = kpoint_basis::igk;
  const cplx im(0.0, 1.0);
  // Two real functions share one complex transform: state n comes out as the real part and n + 1
  // as the imaginary part. With nbnd = 5 the pairs are (1,2) and (3,4), and state 5 goes alone
  // with b = 0.
  for (int n = 1; n <= nbnd; n += 2) {
    if (options.l_verbose) listio::writel(6, "IBND:", n);
    file_units::flush(6);
    // The previous transform left real-space values here, and the loop below sets only the mapped
    // elements.
    std::fill(w.begin(), w.end(), cplx{});
    const bool pair = n < nbnd;
    for (int g = 1; g <= npw; ++g) {
      const int ig = igk(g);
      const cplx a = evc(g, n), b = pair ? evc(g, n + 1) : cplx{};
      w[gvecs::nls(ig) - 1] = a + im * b;
      // A real function has c(-G) = conj(c(G)). At G = 0 both indices meet on one element, and the
      // two assignments agree there only because those coefficients were made real.
      w[gvecs::nlsm(ig) - 1] = std::conj(a) + im * std::conj(b);
    }
    trace("before");
    invfft_x("Wave", w, dffts);
    trace("after");
    for (int r = 1; r <= length; ++r) values(r) = w[r - 1].real();
    io_files::davcio(values, length, unit, nbnd * (is - 1) + n, 1);
    if (pair) {
      for (int r = 1; r <= length; ++r) values(r) = w[r - 1].imag();
      io_files::davcio(values, length, unit, nbnd * (is - 1) + n + 1, 1);
    }
  }
  file_units::close(unit);
}

void write_wfc_plot(int mode) {
  const int unit = find_free_unit();
  bool exists = false;
  // Two doubles per complex coefficient.
  const long words = 2 * pp_wfc::wfc_record_length;
  io_files::diropn(unit, mode == 0 ? "wfc_mlwf" : "wfc_ulwf", static_cast<int>(words), exists);
  io_files::davcio(wavefunctions_module::evc, static_cast<int>(words), unit, 1, 1);
  file_units::close(unit);
}

}  // namespace sorvane::wannier_gw
