#include "tdresponse/echoeig/lr_dav_plot.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/scatter_mod.hpp"
#include "numeric/gvect.hpp"
#include "postproc/plots/plot_io.hpp"
#include "runtime/clocks.hpp"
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

fview<const cplx, 3> ccol(farray<cplx, 4>& a, int k) {
  const auto& e = a.shape().ext;
  return fview<const cplx, 3>(&a(1, 1, 1, k), e[0], e[1], e[2]);
}
}  // namespace

void plot_drho() {
  start_clock("plot_drho");
  const auto& d = fft_base::dfft_dense;
  const long nnr = d.nnr;
  std::vector<double> rho(std::max<long>(nnr, 1), 0.0);
  std::vector<double> whole(static_cast<std::size_t>(d.nr1x) * d.nr2x * d.nr3, 0.0);
  for (int k = 1; k <= ls::num_eign; ++k) {
    // At Gamma the densities are real: the sum keeps its sign (the modulus with the sign of the
    // real part).
    lr_calc_dens(ccol(ds::left_full, k), false);
    for (long i = 0; i < nnr; ++i) rho[i] = ls::rho_1.data()[i];
    lr_calc_dens(ccol(ds::right_full, k), false);
    for (long i = 0; i < nnr; ++i) rho[i] += ls::rho_1.data()[i];
    scatter_mod::gather_real_grid(d, std::span<const double>(rho.data(), rho.size()),
                                  std::span<double>(whole.data(), whole.size()));
    if (io_roles.image_io) {
      const std::string name =
          std::string(trim_trailing(io_files::tmp_dir)) + "drho-of-eign-" + std::to_string(k);
      std::string title = "drho plot";
      int nr1x = d.nr1x, nr2x = d.nr2x, nr3x = d.nr3x, nr1 = d.nr1, nr2 = d.nr2, nr3 = d.nr3;
      int nat = ions_base::nat, ntyp = ions_base::nsp, ibrav = cell_base::ibrav, kind = -1;
      std::array<double, 6> celldm = cell_base::celldm;
      farray<double, 2> at = cell_base::at;
      double gcutm = gvect::gcutm, dual = gvecs::dual, ecutwfc = gvecw::ecutwfc;
      std::vector<std::string> atm(ions_base::atm.begin(), ions_base::atm.begin() + ntyp);
      std::vector<int> ityp(ions_base::ityp.begin(), ions_base::ityp.end());
      std::vector<double> zv(ions_base::zv.begin(), ions_base::zv.begin() + ntyp);
      farray<double, 2> tau = ions_base::tau;
      plot_io(name, title, nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp, ibrav, celldm, at, gcutm,
              dual, ecutwfc, kind, atm, ityp, zv, tau, whole, 1);
    }
  }
  stop_clock("plot_drho");
}

}  // namespace sorvane
