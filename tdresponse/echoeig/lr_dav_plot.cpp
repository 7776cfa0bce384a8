/*
 * Writes one real-space density for each wanted eigenpair, built from the left and right full
 * vectors held in the shared Davidson state. Each process computes the density on its own part of
 * the dense grid, the parts are gathered, and the I/O process writes a text header followed by the
 * whole grid. The full vectors must already be formed by the subspace solver, and all processes
 * have to run the loop together.
 */
#include "tdresponse/echoeig/lr_dav_plot.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/scatter_mod.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "tdresponse/echoeig/lr_dav_variables.hpp"
#include "tdresponse/library/lr_calc_dens.hpp"
#include "tdresponse/library/lr_variables.hpp"

namespace sorvane {

namespace {
namespace ls = lr_state;
namespace ds = lr_dav_state;
using cplx = std::complex<double>;

// The view aliases slice k without a copy. It relies on the first three indices running fastest,
// so that the slice is one contiguous block.
fview<const cplx, 3> ccol(farray<cplx, 4>& a, int k) {
  const auto& e = a.shape().ext;
  return fview<const cplx, 3>(&a(1, 1, 1, k), e[0], e[1], e[2]);
}

// The header of a drho plot file (lines 1 to 6) on the open unit: the layout of the suite's
// plot files, with its own widths and no cell-vector lines whatever ibrav is.
void write_drho_header(int iun, const fft_types::fft_dlay_descriptor& d) {
  const int ntyp = ions_base::nsp, nat = ions_base::nat;
  edit::writef(iun, "(a)", std::string("drho plot"));
  edit::writef(iun, "(8i8)", d.nr1x, d.nr2x, d.nr3x, d.nr1, d.nr2, d.nr3, nat, ntyp);
  edit::writef(iun, "(i6,6f12.8)", cell_base::ibrav,
               std::span<const double>(cell_base::celldm.data(), 6));
  edit::writef(iun, "(3f20.10,i6)", gvect::gcutm, gvecs::dual, gvecw::ecutwfc, -1);
  for (int nt = 1; nt <= ntyp; ++nt)
    edit::writef(iun, "(i4,3x,a2,3x,f5.2)", nt, ions_base::atm[nt - 1], ions_base::zv[nt - 1]);
  const auto& tau = ions_base::tau;
  for (int na = 1; na <= nat; ++na)
    edit::writef(iun, "(i4,3x,3f14.10,3x,i2)", na, tau(1, na), tau(2, na), tau(3, na),
                 ions_base::ityp(na));
}
}  // namespace

void plot_drho() {
  start_clock("plot_drho");
  const auto& d = fft_base::dfft_dense;
  const long nnr = d.nnr;
  // A process that holds no point of the dense grid still gets a buffer of one element.
  std::vector<double> rho(std::max<long>(nnr, 1), 0.0);
  // The cast comes first so that the product is formed in size_t and cannot overflow int on a
  // large grid.
  std::vector<double> whole(static_cast<std::size_t>(d.nr1x) * d.nr2x * d.nr3x, 0.0);
  for (int k = 1; k <= ls::num_eign; ++k) {
    // At Gamma the densities are real: the modulus of the sum with the sign of its real part is
    // the sum itself.
    lr_calc_dens(ccol(ds::left_full, k), false);
    // lr_calc_dens leaves its density in rho_1 and the next call replaces it, so the left part is
    // saved before the right one is computed.
    for (long i = 0; i < nnr; ++i) rho[i] = ls::rho_1.data()[i];
    lr_calc_dens(ccol(ds::right_full, k), false);
    for (long i = 0; i < nnr; ++i) rho[i] += ls::rho_1.data()[i];
    const int iun = find_free_unit();
    const std::string name =
        std::string(trim_trailing(io_files::tmp_dir)) + "drho-of-eign-" + std::to_string(k);
    if (io_roles.image_io) {
      file_units::open_spec spec;
      spec.file = name;
      spec.form = "formatted";
      spec.status = "unknown";
      errore("plotout", "opening file", std::abs(file_units::open(iun, spec)));
      // An existing file is replaced.
      file_units::endfile(iun);
      file_units::rewind(iun);
      write_drho_header(iun, d);
    }
    // The gather involves every process, so it stands outside the image_io tests.
    scatter_mod::gather_real_grid(d, std::span<const double>(rho.data(), rho.size()),
                                  std::span<double>(whole.data(), whole.size()));
    if (io_roles.image_io) {
      // Five values go on a line: a 24 x 24 x 24 grid has 13824 values, which fill 2764 lines and
      // put 4 on the last.
      edit::writef(iun, "(5(1pe17.9))", std::span<const double>(whole.data(), whole.size()));
      file_units::close(iun);
    }
  }
  stop_clock("plot_drho");
}

}  // namespace sorvane
