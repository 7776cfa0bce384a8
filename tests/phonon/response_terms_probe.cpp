// The bare perturbation on the bands and the response term of the dynamical matrix of a saved
// norm-conserving ground state at q = 0, against central differences of the Hamiltonian with the
// self-consistent potential held fixed. The saved run is $PROBE_OUTDIR (ending in "/") with
// prefix $PROBE_PREFIX, collinear or noncollinear, on any process layout; the k point is the
// first of the pool.
// Displacements (delta = 1e-4 bohr): atom 1 along x, atom 2 along z, and a mixed real pattern.
// Figures, one line "PROBE <name> <value>" each (largest deviation, largest element):
//   dev_dvq, size_dvq: dvqpsi_us against (H(tau + d u) - H(tau - d u)) psi / 2d, where H has
//     vltot and the projectors rebuilt at the displaced positions;
//   dev_nl, size_nl: dvqpsi_us_only alone against the same with vltot held fixed;
//   dev_loc, size_loc: drhodvloc with the ground-state density as the response density against
//     minus the local-potential forces (d/du of the integral of rho V_loc);
//   dev_dvnl, size_dvnl: drhodvnl with a fixed block of trial bands X as the response bands
//     against 2 wk sum_n <X_n| dV_nl/du |psi_n> by differences.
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
#include "groundstate/forces_stress/forces.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "phonon/bare/local_q.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/scf/drhodv.hpp"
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

void rebuild_vrs() {
  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr,
          spin_layout::nspin, gvecs::smooth_differs);
}

// H psi of the bands of k point 1 with the atoms at tau + s u / alat.
farray<cplx, 2> h_displaced(const std::vector<double>& u, double s, bool local_too) {
  const int nat = ions_base::nat;
  const farray<double, 2> tau0 = ions_base::tau;
  for (int na = 1; na <= nat; ++na)
    for (int a = 1; a <= 3; ++a)
      ions_base::tau(a, na) += s * u[3 * (na - 1) + a - 1] / cell_base::alat;
  refresh_structure_factors();
  if (local_too) {
    setlocal();
    rebuild_vrs();
  }
  load_k(1, false);
  const int npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  farray<cplx, 2> h(npwx * noncollin_module::npol, nbnd);
  h_psi(npwx, kpoint_basis::npw, nbnd, wavefunctions_module::evc.view(), h.view());
  ions_base::tau = tau0;
  refresh_structure_factors();
  if (local_too) {
    setlocal();
    rebuild_vrs();
  }
  load_k(1, false);
  return h;
}

farray<cplx, 2> h_difference(const std::vector<double>& u, bool local_too) {
  const farray<cplx, 2> hp = h_displaced(u, delta, local_too),
                        hm = h_displaced(u, -delta, local_too);
  farray<cplx, 2> d(hp.extent(1), hp.extent(2));
  for (int j = 1; j <= d.extent(2); ++j)
    for (int i = 1; i <= d.extent(1); ++i) d(i, j) = (hp(i, j) - hm(i, j)) / (2 * delta);
  return d;
}

// A trial band block: a fixed smooth function of the global plane-wave index and the band.
farray<cplx, 2> trial_bands() {
  const int npwx = kpoint_basis::npwx, nbnd = band_set::nbnd;
  const int npol = noncollin_module::npol;
  farray<cplx, 2> x(npwx * npol, nbnd);
  for (int n = 1; n <= nbnd; ++n)
    for (int s = 0; s < npol; ++s)
      for (int ig = 1; ig <= kpoint_basis::npw; ++ig) {
        const double t = gvect::ig_l2g(kpoint_basis::igk(ig));
        x(ig + s * npwx, n) =
            cplx(std::sin(0.37 * t + n + s), std::cos(0.11 * t * n - s)) / (1.0 + 0.05 * t);
      }
  return x;
}

}  // namespace

int main() {
  probe::start();
  probe::load_saved_run("PROBE_OUTDIR", "PROBE_PREFIX");
  auto& wfc = work_buffers::wfc;
  buffers::open_buffer(wfc.unit, wfc.extension, wfc.nword, 1);
  if (uspp::okvan) errore("response_terms_probe", "norm-conserving runs only", 1);
  const int nat = ions_base::nat, n3 = 3 * nat, nbnd = band_set::nbnd;
  const int npwx = kpoint_basis::npwx, npol = noncollin_module::npol;
  rebuild_vrs();

  // q = 0: k+q is k.
  probe::set_q_zero();
  probe::set_identity_patterns(n3);
  probe::set_q_zero_bands();

  const std::vector<std::vector<double>> patterns = {
      {1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}, {0.3, -0.5, 0.2, 0.7, 0.1, -0.4}};
  deviation dvq, nl;
  for (const auto& p : patterns) {
    farray<cplx, 1> u(n3);
    for (int m = 1; m <= n3; ++m) u(m) = p[m - 1];
    dvqpsi_us(1, u.view(), false);
    const farray<cplx, 2> full = eqv::dvpsi;
    const farray<cplx, 2> ref = h_difference(p, true);
    eqv::dvpsi.fill(cplx{});
    dvqpsi_us_only(1, u.view());
    const farray<cplx, 2> ref_nl = h_difference(p, false);
    for (int n = 1; n <= nbnd; ++n)
      for (int s = 0; s < npol; ++s)
        for (int ig = 1 + s * npwx; ig <= kpoint_basis::npw + s * npwx; ++ig) {
          dvq.add(full(ig, n), ref(ig, n));
          nl.add(eqv::dvpsi(ig, n), ref_nl(ig, n));
        }
  }
  dvq.publish("dvq");
  nl.publish("nl");

  // drhodvloc: the response density replaced by the ground-state density.
  {
    const int nnr = fft_base::dfft_dense.nnr;
    farray<cplx, 3> rho(nnr, spin_layout::nspin_mag, 1);
    for (int r = 1; r <= nnr; ++r) rho(r, 1, 1) = scf_state::rho.r_space(r, 1);
    farray<cplx, 2> w(n3, n3);
    drhodvloc(0, 1, rho.view(), w.view());
    farray<double, 2> f(3, nat);
    force_lc(nat, ions_base::tau.view(), ions_base::ityp.view(), cell_base::alat, cell_base::omega,
             gvect::ngm, gvect::ngl, gvect::igtongl.view(), gvect::g.view(),
             scf_state::rho.r_space.view(), gvect::nl.view(), spin_layout::nspin,
             gvect::first_nonzero_g, control_flags::gamma_only, local_potential::vloc.view(),
             f.view());
    deviation loc;
    for (int na = 1; na <= nat; ++na)
      for (int a = 1; a <= 3; ++a) loc.add(w(1, 3 * (na - 1) + a), -f(a, na));
    loc.publish("loc");
  }

  // drhodvnl: trial bands as the response of one pattern at the first k point.
  {
    const farray<cplx, 2> x = trial_bands();
    const int npw = kpoint_basis::npw, nkb = uspp::nkb;
    farray<becmod::bec_type, 1> dbecq(1);
    farray<becmod::bec_type, 2> dalpq(3, 1);
    becmod::allocate_bec_type(nkb, nbnd, dbecq(1), mp_bands::bgrp_comm);
    becmod::calbec(npw, uspp::vkb.view().columns(1, nkb), x.view(), dbecq(1));
    farray<cplx, 2> aux(npwx * npol, nbnd);
    for (int a = 1; a <= 3; ++a) {
      for (int n = 1; n <= nbnd; ++n)
        for (int s = 0; s < npol; ++s)
          for (int ig = 1; ig <= npw; ++ig)
            aux(ig + s * npwx, n) = cplx(0.0, cell_base::tpiba) *
                                    (kpoint_set::xk(a, 1) + gvect::g(a, kpoint_basis::igk(ig))) *
                                    x(ig + s * npwx, n);
      becmod::allocate_bec_type(nkb, nbnd, dalpq(a, 1), mp_bands::bgrp_comm);
      becmod::calbec(npw, uspp::vkb.view().columns(1, nkb), aux.view(), dalpq(a, 1));
    }
    farray<cplx, 2> dynwrk(n3, n3);
    drhodvnl(1, 1, 1, 0, dynwrk.view(), dbecq, dalpq);
    deviation dvnl;
    for (int nu = 1; nu <= n3; ++nu) {
      std::vector<double> p(n3, 0.0);
      p[nu - 1] = 1.0;
      const farray<cplx, 2> d = h_difference(p, false);
      cplx s = 0.0;
      for (int n = 1; n <= nbnd; ++n)
        for (int c = 0; c < npol; ++c)
          for (int ig = 1 + c * npwx; ig <= npw + c * npwx; ++ig)
            s += std::conj(x(ig, n)) * d(ig, n);
      mp::mp_sum(s, mp_bands::bgrp_comm);
      dvnl.add(dynwrk(1, nu), 2.0 * kpoint_set::wk(1) * s);
    }
    dvnl.publish("dvnl");
  }
  buffers::close_buffer(wfc.unit, "KEEP");
  environment::environment_end("PROBE");
  mp_global::mp_global_end();
  return 0;
}
