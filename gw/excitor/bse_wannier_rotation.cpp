/*
 * Rotates the valence index of an exciton amplitude with a real matrix taken from a file. urot_a
 * allocates the shared u_trans, read_wannier_matrix fills it on every process, and the real part
 * of its leading block then goes through one BLAS product against the amplitude. The array has to
 * exist before the read and is released before urot_a returns, so nothing is cached between calls.
 */
#include "gw/excitor/bse_wannier_rotation.hpp"

#include <cblas.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "gw/preparation/run_world.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane::bse {

namespace {
using cplx = std::complex<double>;
}

void urot_a(const exc& a_in, exc& a_out, int iflag) {
  start_clock("urot_a");
  const int nbnd = band_set::nbnd, nspin = spin_layout::nspin, nv = a_in.n_val;
  if (nv > nbnd)
    errore("urot_a",
           "the amplitude has " + std::to_string(nv) + " valence columns, the run " +
               std::to_string(nbnd) + " bands",
           1);
  u_trans = farray<cplx, 3>(std::max(nbnd, 1), std::max(nbnd, 1), std::max(nspin, 1));
  read_wannier_matrix();
  // A compact copy is made because u_trans is complex with nbnd rows, while the product needs
  // plain reals with leading dimension nv.
  farray<double, 2> u(std::max(nv, 1), std::max(nv, 1));
  for (int j = 1; j <= nv; ++j)
    for (int i = 1; i <= nv; ++i) u(i, j) = u_trans(i, j, 1).real();
  if (iflag == 0 || iflag == 1) rotate_wannier_gamma_bse(u.view(), a_in, a_out, 1, iflag);
  u_trans.deallocate();
  stop_clock("urot_a");
}

void read_wannier_matrix() {
  constexpr const char* routine = "read_wannier_matrix";
  start_clock(routine);
  const int nbnd = band_set::nbnd, nspin = spin_layout::nspin;
  const std::string name = std::string(trim_trailing(io_files::tmp_dir)) +
                           std::string(trim_trailing(io_files::prefix)) + ".wannier";
  // The header is judged on the I/O process and the verdict shared, so that every process
  // stops with the same message.
  std::unique_ptr<wannier_gw::record_reader> f;
  std::string fault;
  if (gw_run::io_node()) {
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) {
      fault = "cannot open \"" + name + "\"";
    } else {
      // The two counts are not looked at; the first nbnd values of each record are taken (a
      // short record stops the read).
      f = std::make_unique<wannier_gw::record_reader>(name, routine);
      f->extra_ok = true;
      std::int32_t n = 0;
      f->read(n, 4);
      f->read(n, 4);
    }
  }
  mp::mp_bcast(fault, 0, gw_run::world());
  if (!fault.empty()) errore(routine, fault, 1);
  std::vector<double> values(std::max(nbnd, 1));
  std::vector<cplx> column(std::max(nbnd, 1));
  for (int s = 1; s <= nspin; ++s) {
    if (f) {
      std::int32_t nv = 0;
      f->read(nv, 4);
      // These three records of nbnd reals per spin are read only to move past them; values is
      // overwritten each time and not used.
      for (int k = 0; k < 3; ++k) f->read(values, 8L * nbnd);
    }
    for (int i = 1; i <= nbnd; ++i) {
      if (f) f->read(column, 16L * nbnd);
      // The broadcast stands outside the tests on f because every process must join it once per
      // column, in the same order.
      mp::mp_bcast(column, 0, gw_run::world());
      for (int r = 1; r <= nbnd; ++r) u_trans(r, i, s) = column[r - 1];
    }
  }
  f.reset();
  stop_clock(routine);
}

void rotate_wannier_gamma_bse(fview<const double, 2> u, const exc& a_in, exc& a_out, int /*s*/,
                              int iflag) {
  constexpr const char* routine = "rotate_wannier_gamma_bse";
  start_clock(routine);
  const int npw = a_in.npw, nv = a_in.n_val;
  // Only npw and n_val have to agree; the leading dimensions may differ, which is why ldi and ldo
  // are kept apart.
  if (a_out.npw != npw || a_out.n_val != nv || !a_out.a.allocated())
    errore(routine, "the two amplitudes differ in shape", 1);
  // Column v of an amplitude as 2 npw reals (real and imaginary parts interleaved): the real
  // and the imaginary parts are both multiplied by U in one real product.
  const int ldi = static_cast<int>(a_in.a.extent(1)), ldo = static_cast<int>(a_out.a.extent(1));
  // Packing drops the padding beyond npw and lets a_out share storage with a_in, since dgemm must
  // not overwrite its own input. With npw 3 and ldi 4, column v = 1 starts at real 8 of the source
  // and at real 6 of the copy.
  std::vector<double> in(2L * std::max(npw, 1) * std::max(nv, 1));
  const double* src = reinterpret_cast<const double*>(a_in.a.data());
  for (int v = 0; v < nv; ++v) std::copy_n(src + 2L * ldi * v, 2L * npw, in.data() + 2L * npw * v);
  // The product is (2 npw x nv) times (nv x nv). Its beta of 0 means the old contents of a_out do
  // not enter the result.
  if (npw > 0 && nv > 0)
    cblas_dgemm(CblasColMajor, CblasNoTrans, iflag == 1 ? CblasTrans : CblasNoTrans, 2 * npw, nv,
                nv, 1.0, in.data(), 2 * npw, u.data(), static_cast<int>(u.extent(1)), 0.0,
                reinterpret_cast<double*>(a_out.a.data()), 2 * ldo);
  listio::writel(6, "rotate wannier #1");
  stop_clock(routine);
}

}  // namespace sorvane::bse
