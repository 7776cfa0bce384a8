// psidspsi of a saved ultrasoft ground state at q = 0 against central differences of
// <psi_n| S |psi_m> with the projectors rebuilt at displaced positions (the bands held fixed).
// The saved run is $PROBE_OUTDIR (ending in "/") with prefix $PROBE_PREFIX, collinear, as
// spinors or with spin-orbit, any process layout; the k point is the first of the pool. Patterns
// (delta = 1e-4 bohr): atom 1 along x, atom 2 along z, a mixed real pattern, and one that moves no
// atom (pdsp must be 0). Figures, one line "PROBE <name> <value>" each: dev_pdsp, size_pdsp
// (largest deviation and largest element over the moving patterns), size_still (largest element of
// the pattern that moves nothing).
#include <mpi.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/bare/local_q.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/efield/zstar_us.hpp"
#include "phonon/scf/dvqpsi_us.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tests/phonon/phonon_probe.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr double delta = 1e-4;

using probe::deviation;
using probe::load_k;
using probe::refresh_structure_factors;
using probe::report;

// <psi_n| S |psi_m> of the bands of k point 1 with the atoms at tau + s u / alat.
farray<cplx, 2> s_displaced(const std::vector<double>& u, double s) {
  const int nat = ions_base::nat, nbnd = band_set::nbnd;
  const farray<double, 2> tau0 = ions_base::tau;
  for (int na = 1; na <= nat; ++na)
    for (int a = 1; a <= 3; ++a)
      ions_base::tau(a, na) += s * u[3 * (na - 1) + a - 1] / cell_base::alat;
  refresh_structure_factors();
  load_k(1, false);
  const int npwx = kpoint_basis::npwx, npw = kpoint_basis::npw;
  const auto& evc = wavefunctions_module::evc;
  const int npol = noncollin_module::npol;
  farray<cplx, 2> sp(npwx * npol, nbnd), m(nbnd, nbnd);
  sp.fill(cplx{});
  becmod::calbec(npw, uspp::vkb.view().columns(1, uspp::nkb), evc.view(), becmod::becp);
  s_psi(npwx, npw, nbnd, evc.view(), sp.view());
  for (int j = 1; j <= nbnd; ++j)
    for (int i = 1; i <= nbnd; ++i) {
      cplx z{};
      for (int s = 0; s < npol; ++s)
        for (int ig = 1; ig <= npw; ++ig)
          z += std::conj(evc(ig + s * npwx, i)) * sp(ig + s * npwx, j);
      m(i, j) = z;
    }
  mp::mp_sum(m, mp_bands::bgrp_comm);
  ions_base::tau = tau0;
  refresh_structure_factors();
  load_k(1, false);
  return m;
}

}  // namespace

int main() {
  probe::start();
  probe::load_saved_run("PROBE_OUTDIR", "PROBE_PREFIX");
  auto& wfc = work_buffers::wfc;
  buffers::open_buffer(wfc.unit, wfc.extension, wfc.nword, 1);
  if (!uspp::okvan) errore("psidspsi_probe", "ultrasoft runs only", 1);
  const int nat = ions_base::nat, n3 = 3 * nat, nbnd = band_set::nbnd;

  // q = 0: k+q is k.
  probe::set_q_zero();
  probe::set_identity_patterns(n3);
  probe::set_q_zero_bands();

  const std::vector<std::vector<double>> patterns = {
      {1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}, {0.3, -0.5, 0.2, 0.7, 0.1, -0.4}};
  deviation pd;
  farray<cplx, 2> pdsp(nbnd, nbnd);
  for (const auto& p : patterns) {
    farray<cplx, 1> u(n3);
    for (int m = 1; m <= n3; ++m) u(m) = p[m - 1];
    pdsp.fill(cplx{});
    psidspsi(1, u.view(), pdsp.view());
    mp::mp_sum(pdsp, mp_bands::bgrp_comm);
    const farray<cplx, 2> sp = s_displaced(p, delta), sm = s_displaced(p, -delta);
    for (int m = 1; m <= nbnd; ++m)
      for (int n = 1; n <= nbnd; ++n) pd.add(pdsp(n, m), (sp(n, m) - sm(n, m)) / (2 * delta));
  }
  pd.publish("pdsp");
  {
    farray<cplx, 1> u(n3);
    u.fill(cplx(1e-14));
    pdsp.fill(cplx(1.0));
    psidspsi(1, u.view(), pdsp.view());
    double still = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(pdsp.size()); ++i)
      still = std::max(still, std::abs(pdsp.data()[i]));
    mp::mp_max(still, MPI_COMM_WORLD);
    report("size_still", still);
  }
  buffers::close_buffer(wfc.unit, "KEEP");
  environment::environment_end("PROBE");
  mp_global::mp_global_end();
  return 0;
}
