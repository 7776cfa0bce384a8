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
#include "phonon/drhodv.hpp"
#include "phonon/dvqpsi_us.hpp"
#include "phonon/local_q.hpp"
#include "phonon/phcom.hpp"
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
#include "savedrun/read_file.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr double delta = 1e-4;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void report(const std::string& name, double value) {
  if (io_roles.image_io) edit::writef(io_roles.out_unit, "(\"PROBE \",A,1X,ES24.16)", name, value);
}

void refresh_structure_factors() {
  const auto& d = fft_base::dfft_dense;
  struc_fact(ions_base::nat, ions_base::tau.view(), ions_base::nsp, ions_base::ityp.view(),
             gvect::ngm, gvect::g.view(), cell_base::bg.view(), d.nr1, d.nr2, d.nr3,
             local_potential::strf.view(), gvect::eigts1.view(), gvect::eigts2.view(),
             gvect::eigts3.view());
}

std::array<double, 3> xk_of(int ik) {
  return {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
}

// k point ik of the pool: its bands in evc, plane waves in kpoint_basis, projectors in vkb.
void load_k(int ik, bool bands) {
  if (bands && kpoint_set::nks > 1) {
    const long nword = work_buffers::wfc.nword;
    buffers::get_buffer(std::span<cplx>(wavefunctions_module::evc.data(), nword), nword,
                        work_buffers::wfc.unit, ik);
  }
  const int npw = kpoint_set::ngk(ik);
  kpoint_basis::npw = npw;
  kpoint_basis::current_kpoint = ik;
  for (int i = 1; i <= kpoint_basis::npwx; ++i) {
    kpoint_basis::igk(i) = i <= npw ? kpoint_set::igk_k(i, ik) : 0;
    double k2 = 0;
    if (i <= npw)
      for (int a = 1; a <= 3; ++a)
        k2 += std::pow(kpoint_set::xk(a, ik) + gvect::g(a, kpoint_basis::igk(i)), 2);
    kpoint_basis::g2kin(i) = k2 * cell_base::tpiba2;
  }
  init_us_2(npw, kpoint_basis::igk.view(), xk_of(ik), uspp::vkb.view());
}

// becp1 = <beta|psi> and alphap(i) = <beta| i tpiba (k+G)_i psi> of the bands of every k point.
void projections() {
  const int nks = kpoint_set::nks, nkb = uspp::nkb, nbnd = band_set::nbnd;
  const int npwx = kpoint_basis::npwx;
  phus::becp1 = farray<becmod::bec_type, 1>(nks);
  phus::alphap = farray<becmod::bec_type, 2>(3, nks);
  const int npol = noncollin_module::npol;
  farray<cplx, 2> aux(npwx * npol, nbnd);
  for (int ik = 1; ik <= nks; ++ik) {
    load_k(ik, true);
    const int npw = kpoint_set::ngk(ik);
    becmod::allocate_bec_type(nkb, nbnd, phus::becp1(ik), mp_bands::bgrp_comm);
    becmod::calbec(npw, uspp::vkb.view().columns(1, nkb), wavefunctions_module::evc.view(),
                   phus::becp1(ik));
    for (int i = 1; i <= 3; ++i) {
      aux.fill(cplx{});
      for (int n = 1; n <= nbnd; ++n)
        for (int ig = 1; ig <= npw; ++ig) {
          const double k = kpoint_set::xk(i, ik) + gvect::g(i, kpoint_set::igk_k(ig, ik));
          for (int s = 0; s < npol; ++s)
            aux(ig + s * npwx, n) =
                cplx(0.0, k * cell_base::tpiba) * wavefunctions_module::evc(ig + s * npwx, n);
        }
      becmod::allocate_bec_type(nkb, nbnd, phus::alphap(i, ik), mp_bands::bgrp_comm);
      becmod::calbec(npw, uspp::vkb.view().columns(1, nkb), aux.view(), phus::alphap(i, ik));
    }
  }
}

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

struct deviation {
  double dev = 0, size = 0;
  void add(cplx a, cplx ref) {
    dev = std::max(dev, std::abs(a - ref));
    size = std::max(size, std::abs(ref));
  }
  void publish(const std::string& name) {
    mp::mp_max(dev, MPI_COMM_WORLD);
    mp::mp_max(size, MPI_COMM_WORLD);
    report("dev_" + name, dev);
    report("size_" + name, size);
  }
};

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
  mp_global::mp_startup();
  environment::environment_start("PROBE");
  io_files::tmp_dir = fixed_text(env("PROBE_OUTDIR"), io_files::name_length);
  io_files::prefix = fixed_text(env("PROBE_PREFIX"), io_files::name_length);
  read_file();
  auto& wfc = work_buffers::wfc;
  buffers::open_buffer(wfc.unit, wfc.extension, wfc.nword, 1);
  if (uspp::okvan) errore("response_terms_probe", "norm-conserving runs only", 1);
  const int nat = ions_base::nat, n3 = 3 * nat, nks = kpoint_set::nks, nbnd = band_set::nbnd;
  const int npwx = kpoint_basis::npwx, npol = noncollin_module::npol;
  rebuild_vrs();

  // q = 0: k+q is k.
  qpoint::xq = {0.0, 0.0, 0.0};
  qpoint::lgamma = true;
  qpoint::nksq = nks;
  qpoint::ikks = farray<int, 1>(std::max(nks, 1));
  qpoint::ikqs = farray<int, 1>(std::max(nks, 1));
  for (int ik = 1; ik <= nks; ++ik) qpoint::ikks(ik) = qpoint::ikqs(ik) = ik;
  qpoint::eigqts = farray<cplx, 1>(nat);
  qpoint::eigqts.fill(cplx(1.0));
  modes::u = farray<cplx, 2>(n3, n3);
  for (int m = 1; m <= n3; ++m) modes::u(m, m) = 1.0;
  eqv::vlocq = farray<double, 2>(std::max(gvect::ngm, 1), ions_base::nsp);
  // At q = 0 the local potential at q + G is the ground state's table of shells.
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      eqv::vlocq(ig, nt) = local_potential::vloc(gvect::igtongl(ig), nt);
  nlcc_ph::drc = farray<cplx, 2>(std::max(gvect::ngm, 1), ions_base::nsp);
  eqv::dvpsi = farray<cplx, 2>(npwx * npol, nbnd);
  eqv::dpsi = farray<cplx, 2>(npwx * npol, nbnd);
  becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp, mp_bands::bgrp_comm);
  projections();
  load_k(1, true);
  eqv::igkq = &kpoint_basis::igk;
  eqv::npw_kq = kpoint_basis::npw;
  spin_layout::current_spin = 1;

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
