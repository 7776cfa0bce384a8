// Checks of a saved ultrasoft run (US_OUTDIR ending in "/", US_PREFIX), one process: prints
//   charge <integral of the saved density> nelec <valence electrons>
//   overlap <largest |<psi_i|S|psi_j> - delta_ij| over every k point and band pair>
//   plain <the same for <psi_i|psi_j>: the augmentation's share of S>
// with S applied by s_psi to the saved bands through the projectors of each k point.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/gvect.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/environment.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

int main() {
  probe::start();
  if (!probe::one_process()) return 2;
  probe::load_saved_run("US_OUTDIR", "US_PREFIX");

  // The charge of the saved density: both collinear spin columns, or the first one.
  const auto& d = fft_base::dfft_dense;
  const auto& rho = scf_state::rho.r_space;
  double charge = 0.0;
  const int ncharge = spin_layout::lsda ? 2 : 1;
  for (int s = 1; s <= ncharge; ++s)
    for (long i = 1; i <= long(d.nr1x) * d.nr2x * d.my_npp; ++i) charge += rho(i, s);
  charge *= cell_base::omega / (static_cast<double>(d.nr1) * d.nr2 * d.nr3);

  const int nbnd = band_set::nbnd, npol = noncollin_module::npol, npwx = kpoint_basis::npwx;
  openfil_pp(
      {.nbnd = nbnd, .npwx = npwx, .npol = npol, .natomwfc = band_set::natomwfc, .nwfcU = 0});
  farray<cplx, 2> evc(static_cast<long>(npwx) * npol, nbnd),
      spsi(static_cast<long>(npwx) * npol, nbnd);
  becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp);
  const bool gamma = control_flags::gamma_only;
  double worst = 0.0, plain = 0.0;
  for (int ik = 1; ik <= kpoint_set::nkstot; ++ik) {
    io_files::davcio(evc, static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, ik, -1);
    const int npw = kpoint_set::ngk(ik);
    const std::array<double, 3> xk = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik),
                                      kpoint_set::xk(3, ik)};
    init_us_2(npw, kpoint_set::igk_k.column(ik), xk, uspp::vkb.view());
    becmod::calbec(npw, uspp::vkb.view().columns(1, uspp::nkb), evc.view(), becmod::becp, nbnd);
    s_psi(npwx, npw, nbnd, evc.view(), spsi.view());
    for (int j = 1; j <= nbnd; ++j)
      for (int i = 1; i <= nbnd; ++i) {
        for (const farray<cplx, 2>* b : {&spsi, &evc}) {
          cplx m = 0.0;
          for (int c = 0; c < npol; ++c)
            for (int g = 1; g <= npw; ++g)
              m += std::conj(evc(c * npwx + g, i)) * (*b)(c * npwx + g, j);
          double v = m.real(), dev = 0.0;
          if (gamma) {
            v = 2.0 * m.real();
            if (gvect::first_nonzero_g == 2) v -= (std::conj(evc(1, i)) * (*b)(1, j)).real();
          } else {
            dev = std::abs(m.imag());
          }
          dev = std::max(dev, std::abs(v - (i == j ? 1.0 : 0.0)));
          double& w = b == &spsi ? worst : plain;
          w = std::max(w, dev);
        }
      }
  }
  std::printf("charge %.14f nelec %.14f\n", charge, kpoint_set::nelec);
  std::printf("overlap %.3e\n", worst);
  std::printf("plain %.3e\n", plain);
  stop_pp();
}
