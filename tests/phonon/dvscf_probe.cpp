// The response potential of a saved ground state as the phonon program sets it up: the phonon
// input on standard input (phq_readin, which loads the saved run and its kernel table), the
// kernels (setup_dmuxc, setup_dgc), then dv_of_drho of a fixed density change at the input q:
// dn(r, s) = 0.1 n(r, s) cos(2 pi x1) + 0.002 (x1 the first crystal coordinate). Figures, one
// line "PROBE <name> <value>" each, gathered over the pool's dense grid (every pool computes the
// same): dv_max, the largest |dV|; dv_sum_re, dv_sum_im, the sums of dV over the grid and the
// components; dv_<n>_re, dv_<n>_im at 8 fixed points of the grid (component 1).
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "phonon/driver/phq_readin.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "response/dv_of_drho.hpp"
#include "response/lr_state.hpp"
#include "response/setup_dgc.hpp"
#include "runtime/environment.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_world.hpp"
#include "structure/spin_layout.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

void report(const std::string& name, double value) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, "(\"PROBE \",A,1X,ES24.16)", name, value);
}

}  // namespace

int main() {
  mp_global::mp_startup();
  environment::environment_start("PROBE");
  phq_readin();
  setup_dmuxc();
  setup_dgc();

  const auto& d = fft_base::dfft_dense;
  const int nnr = d.nnr, ndc = spin_layout::nspin_mag;
  const auto& n = scf_state::rho.r_space;
  farray<cplx, 2> dv(std::max(nnr, 1), ndc);
  const long np = long(d.nr1) * d.nr2 * d.nr3;
  auto global = [&](int r, int& i) {
    i = (r - 1) % d.nr1x;
    const int j = ((r - 1) / d.nr1x) % d.nr2x;
    const int k = (r - 1) / d.plane_size + d.plane_offset(d.my_rank + 1);
    if (i >= d.nr1 || j >= d.nr2) return -1L;
    return i + long(d.nr1) * (j + long(d.nr2) * k);
  };
  const int local = d.plane_size * d.my_npp;
  for (int s = 1; s <= ndc; ++s)
    for (int r = 1; r <= local; ++r) {
      int i = 0;
      if (global(r, i) < 0) continue;
      dv(r, s) = 0.1 * n(r, s) * std::cos(2.0 * std::numbers::pi * i / d.nr1) + 0.002;
    }
  dv_of_drho(dv.view(), false);

  std::vector<double> all(static_cast<std::size_t>(2 * np * ndc), 0.0);
  for (int s = 1; s <= ndc; ++s)
    for (int r = 1; r <= local; ++r) {
      int i = 0;
      const long at = global(r, i);
      if (at < 0) continue;
      all[2 * (at + np * (s - 1))] = dv(r, s).real();
      all[2 * (at + np * (s - 1)) + 1] = dv(r, s).imag();
    }
  MPI_Allreduce(MPI_IN_PLACE, all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM,
                d.layout_comm);
  double vmax = 0, sre = 0, sim = 0;
  for (std::size_t k = 0; k < all.size(); k += 2) {
    vmax = std::max(vmax, std::hypot(all[k], all[k + 1]));
    sre += all[k];
    sim += all[k + 1];
  }
  report("dv_max", vmax);
  report("dv_sum_re", sre);
  report("dv_sum_im", sim);
  for (int p = 0; p < 8; ++p) {
    const long at = (p * 7919L) % np;
    report("dv_" + std::to_string(p) + "_re", all[2 * at]);
    report("dv_" + std::to_string(p) + "_im", all[2 * at + 1]);
  }
  environment::environment_end("PROBE");
  mp_global::mp_global_end();
  return 0;
}
