// The independent-particle dielectric tensor of a saved insulator as a sum over states: for every
// k point of the run ($PROBE_OUTDIR ending in "/", prefix $PROBE_PREFIX, norm-conserving, one
// process) the dense Hamiltonian on the plane waves of k from h_psi on unit vectors and all its
// eigenpairs from LAPACK zheev; the velocity operator [H, a_i . r] of the response library
// (commutator_hx_psi) on the occupied bands; then
//   eps(i, j) = 1 + 16 pi / omega sum_k w_k sum_v sum_c Re(conj(M_ci) M_cj) / (e_c - e_v)^3,
// M_ci = <c|[H, a_i . r]|v> over every empty band c, turned from lattice directions to Cartesian
// axes and symmetrized with the crystal group. Figures, one line "PROBE <name> <value>" each:
// npw_min (the smallest basis), et_dev (largest |dense - saved| eigenvalue of the occupied bands),
// eps_11 ... eps_33 (row i, column j).
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "linalg/lapack_aux.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/commutator_hx_psi.hpp"
#include "response/lr_setup.hpp"
#include "response/lr_state.hpp"
#include "response/perturbations.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symme.hpp"
#include "tests/phonon/phonon_probe.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

using namespace sorvane::probe;

void dense_spectrum(std::vector<double>& e, farray<cplx, 2>& c) {
  probe::dense_spectrum(e, c, "ip_epsilon_probe");
}

}  // namespace

int main() {
  probe::start();
  probe::load_saved_run("PROBE_OUTDIR", "PROBE_PREFIX");
  if (mp_world::nproc != 1) errore("ip_epsilon_probe", "runs on one process", 1);
  if (uspp::okvan) errore("ip_epsilon_probe", "norm-conserving runs only", 1);
  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr,
          spin_layout::nspin, gvecs::smooth_differs);
  spin_layout::current_spin = 1;
  const int nocc = static_cast<int>(std::lround(kpoint_set::nelec / 2.0));
  const int nks = kpoint_set::nks;
  const int ld = kpoint_basis::npwx;
  kpoint_basis::igk = farray<int, 1>(ld);
  kpoint_basis::g2kin = farray<double, 1>(ld);
  uspp::vkb = farray<cplx, 2>(ld, std::max(uspp::nkb, 1));
  becmod::allocate_bec_type(uspp::nkb, ld, becmod::becp, mp_bands::bgrp_comm);
  const double fpi = 4.0 * std::numbers::pi;
  farray<double, 2> eps(3, 3);
  double et_dev = 0.0;
  int npw_min = ld;
  for (int ik = 1; ik <= nks; ++ik) {
    const std::array<double, 3> k{kpoint_set::xk(1, ik), kpoint_set::xk(2, ik),
                                  kpoint_set::xk(3, ik)};
    const point_basis b = plane_waves_of(k, ld);
    if (b.npw != kpoint_set::ngk(ik)) errore("ip_epsilon_probe", "basis differs from the run", ik);
    npw_min = std::min(npw_min, b.npw);
    kpoint_basis::current_kpoint = ik;
    load(b);
    std::vector<double> e;
    farray<cplx, 2> c;
    dense_spectrum(e, c);
    for (int v = 1; v <= nocc; ++v)
      et_dev = std::max(et_dev, std::abs(e[v - 1] - band_set::et(v, ik)));
    auto& evc = wavefunctions_module::evc;
    evc = farray<cplx, 2>(ld, nocc);
    for (int v = 1; v <= nocc; ++v)
      for (int i = 1; i <= b.npw; ++i) evc(i, v) = c(i, v);
    becmod::bec_type becp1, becp2;
    becmod::allocate_bec_type(uspp::nkb, nocc, becp1, mp_bands::bgrp_comm);
    becmod::allocate_bec_type(uspp::nkb, nocc, becp2, mp_bands::bgrp_comm);
    becmod::calbec(b.npw, std::as_const(uspp::vkb).view(), std::as_const(evc).view(), becp1, nocc);
    // m(c, v, i) = <c|[H, a_i . r]|v>
    std::vector<cplx> m(static_cast<std::size_t>(b.npw) * nocc * 3);
    auto M = [&](int cc, int v, int i) -> cplx& {
      return m[static_cast<std::size_t>((cc - 1) + b.npw * ((v - 1) + nocc * (i - 1)))];
    };
    for (int ipol = 1; ipol <= 3; ++ipol) {
      farray<cplx, 2> dpsi(ld, nocc);
      commutator_hx_psi(ik, nocc, becp1, becp2, ipol, dpsi.view());
      for (int v = 1; v <= nocc; ++v)
        for (int cc = nocc + 1; cc <= b.npw; ++cc) {
          cplx p = 0;
          for (int i = 1; i <= b.npw; ++i) p += std::conj(c(i, cc)) * dpsi(i, v);
          M(cc, v, ipol) = p;
        }
    }
    becmod::deallocate_bec_type(becp1);
    becmod::deallocate_bec_type(becp2);
    const double w = kpoint_set::wk(ik);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        for (int v = 1; v <= nocc; ++v)
          for (int cc = nocc + 1; cc <= b.npw; ++cc) {
            const double d = e[cc - 1] - e[v - 1];
            eps(i, j) += 4.0 * w * fpi / cell_base::omega *
                         (std::conj(M(cc, v, i)) * M(cc, v, j)).real() / (d * d * d);
          }
  }
  symme::crys_to_cart(eps.view());
  symme::symmatrix(eps.view());
  for (int i = 1; i <= 3; ++i) eps(i, i) += 1.0;
  report("npw_min", npw_min);
  report("et_dev", et_dev);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) report("eps_" + std::to_string(i) + std::to_string(j), eps(i, j));
  environment::environment_end("PROBE");
  mp_global::mp_global_end();
  return 0;
}
