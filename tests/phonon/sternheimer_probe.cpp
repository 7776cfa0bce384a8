// The Sternheimer solution on a saved ground state against the sum over states of a full
// diagonalization. The saved run is $PROBE_OUTDIR (ending in "/") with prefix $PROBE_PREFIX, a
// norm-conserving run on one process. For the first k point of the run and k+q with q =
// $PROBE_XQ (three Cartesian components, 2 pi/alat): the dense Hamiltonians on the plane waves
// of k and of k+q from h_psi on unit vectors, all their eigenpairs from LAPACK zheev; the
// perturbation dV = exp(iq.r) V_loc(r) (the loaded local potential) applied to the occupied
// bands at k through the smooth grid; the right-hand side by orthogonalize and the solution by
// cgsolve_all with ch_psi_all, for alpha_pv from setup_alpha_pv and three times it; against
// the sum over all bands at k+q. Figures, one line "PROBE <name> <value>" each:
//   npw_k, npw_kq, nbnd_occ_k, nbnd_occ_kq: the sizes;
//   et_dev: largest |dense eigenvalue - saved eigenvalue| at k over the saved bands (Ry);
//   dpsi_norm: the largest norm of a solution band (the check is not empty);
//   dev_1, dev_3: largest |dpsi - sum over states| over all coefficients, alpha_pv x 1 and x 3;
//   conv_1, conv_3: 1 when the solver converged.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "linalg/lapack_aux.hpp"
#include "numeric/gvect.hpp"
#include "numeric/smearing.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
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
#include "tests/phonon/phonon_probe.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

using namespace sorvane::probe;

void dense_spectrum(std::vector<double>& e, farray<cplx, 2>& c) {
  probe::dense_spectrum(e, c, "sternheimer_probe");
}

}  // namespace

int main() {
  probe::start();
  std::array<double, 3> xq{};
  {
    std::istringstream in(env("PROBE_XQ"));
    in >> xq[0] >> xq[1] >> xq[2];
  }
  probe::load_saved_run("PROBE_OUTDIR", "PROBE_PREFIX");
  if (mp_world::nproc != 1) errore("sternheimer_probe", "runs on one process", 1);
  if (uspp::okvan) errore("sternheimer_probe", "norm-conserving runs only", 1);
  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr,
          spin_layout::nspin, gvecs::smooth_differs);
  spin_layout::current_spin = 1;

  // k and k+q with room for the larger plane-wave set.
  const std::array<double, 3> k{kpoint_set::xk(1, 1), kpoint_set::xk(2, 1), kpoint_set::xk(3, 1)};
  const std::array<double, 3> kq{k[0] + xq[0], k[1] + xq[1], k[2] + xq[2]};
  const point_basis bk = plane_waves_of(k, gvect::ngm), bkq = plane_waves_of(kq, gvect::ngm);
  const int ld = std::max(bk.npw, bkq.npw);
  kpoint_basis::npwx = ld;
  kpoint_basis::igk = farray<int, 1>(ld);
  kpoint_basis::g2kin = farray<double, 1>(ld);
  uspp::vkb = farray<cplx, 2>(ld, std::max(uspp::nkb, 1));
  becmod::allocate_bec_type(uspp::nkb, ld, becmod::becp, mp_bands::bgrp_comm);
  report("npw_k", bk.npw);
  report("npw_kq", bkq.npw);

  std::vector<double> ek, ekq;
  farray<cplx, 2> ck, ckq;
  load(bk);
  dense_spectrum(ek, ck);
  double et_dev = 0.0;
  for (int b = 1; b <= band_set::nbnd; ++b)
    et_dev = std::max(et_dev, std::abs(ek[b - 1] - band_set::et(b, 1)));
  report("et_dev", et_dev);
  load(bkq);
  dense_spectrum(ekq, ckq);

  // The bands of the response: the saved count, at k (position 1) and k+q (position 2).
  const int nbnd = band_set::nbnd;
  band_set::et = farray<double, 2>(nbnd, 2);
  for (int b = 1; b <= nbnd; ++b) band_set::et(b, 1) = ek[b - 1], band_set::et(b, 2) = ekq[b - 1];
  kpoint_set::nks = 2;
  mp_pools::pool_cross_comm = MPI_COMM_NULL;
  setup_nbnd_occ();
  setup_alpha_pv();
  const int nk = control_lr::nbnd_occ(1), nkq = control_lr::nbnd_occ(2);
  report("nbnd_occ_k", nk);
  report("nbnd_occ_kq", nkq);
  qpoint::lgamma = false;
  qpoint::nksq = 1;
  qpoint::ikks = farray<int, 1>(1);
  qpoint::ikqs = farray<int, 1>(1);
  qpoint::ikks(1) = 1, qpoint::ikqs(1) = 2;
  farray<cplx, 2> evq(ld, nbnd);
  for (int b = 1; b <= nbnd; ++b)
    for (int i = 1; i <= bkq.npw; ++i) evq(i, b) = ckq(i, b);
  eqv::evc_kq = &evq;
  eqv::igkq_storage = bkq.igk;
  eqv::igkq = &eqv::igkq_storage;
  eqv::npw_kq = bkq.npw;

  // dV psi_v = exp(iq.r) V_loc(r) psi_v: the bands at k to the smooth grid, times V_loc, onto
  // the plane waves of k+q.
  load(bk);
  const int nnrs = fft_base::dffts.nnr;
  farray<cplx, 2> dv(nnrs, 1), aux(nnrs, 1);
  for (int r = 1; r <= nnrs; ++r) dv(r, 1) = local_potential::vrs(r, 1);
  farray<cplx, 2> dvpsi(ld, nk);
  for (int v = 1; v <= nk; ++v) {
    farray<cplx, 1> col(ld);
    for (int i = 1; i <= bk.npw; ++i) col(i) = ck(i, v);
    aux.fill(0.0);
    cft_wave(col.view(), aux.view(), +1);
    apply_dpot(nnrs, aux.view(), dv.view(), 1);
    farray<cplx, 1> out(ld);
    cft_wave(out.view(), aux.view(), -1);
    for (int i = 1; i <= bkq.npw; ++i) dvpsi(i, v) = out(i);
  }

  // The sum over all bands at k+q (the metal weights as orthogonalize.cpp reads them).
  const bool metal = band_set::smearing_on;
  const double ef = scf_state::energy_terms.fermi, deg = band_set::degauss;
  const int ng = band_set::smearing_kind;
  farray<cplx, 2> sos(ld, nk);
  for (int v = 1; v <= nk; ++v) {
    const double ev = ek[v - 1];
    const double w1 = metal ? wgauss((ef - ev) / deg, ng) : 1.0;
    const double w0 = metal ? w0gauss((ef - ev) / deg, ng) / deg : 0.0;
    for (int c = 1; c <= bkq.npw; ++c) {
      cplx p = 0;
      for (int i = 1; i <= bkq.npw; ++i) p += std::conj(ckq(i, c)) * dvpsi(i, v);
      const double delta = ekq[c - 1] - ev;
      double x = 0.0;
      if (!metal) {
        x = c > nkq ? -1.0 / delta : 0.0;
      } else if (c <= nbnd) {
        const double theta = wgauss(delta / deg, 0);
        const double wp = wgauss((ef - ekq[c - 1]) / deg, ng);
        x = std::abs(delta) > 1e-5 ? theta * (wp - w1) / delta : -theta * w0;
      } else {
        x = -w1 / delta;
      }
      for (int i = 1; i <= bkq.npw; ++i) sos(i, v) += x * p * ckq(i, c);
    }
  }

  // The Sternheimer solution at k+q.
  load(bkq);
  farray<double, 2> hd(ld, nk);
  for (int v = 1; v <= nk; ++v)
    for (int i = 1; i <= bkq.npw; ++i) hd(i, v) = 1.0 / std::max(1.0, kpoint_basis::g2kin(i));
  farray<double, 1> e(nk);
  for (int v = 1; v <= nk; ++v) e(v) = ek[v - 1];
  const double alpha0 = control_lr::alpha_pv;
  double dpsi_norm = 0.0;
  for (int scale : {1, 3}) {
    control_lr::alpha_pv = scale * alpha0;
    farray<cplx, 2> rhs = dvpsi, work(ld, nbnd), dpsi(ld, nk);
    orthogonalize(rhs.view(), evq.view(), 1, 2, work.view(), bkq.npw, false);
    int kter = 0;
    bool conv = false;
    double anorm = 0;
    cgsolve_all(ch_psi_all, cg_psi, e.view(), rhs.view(), dpsi.view(), hd.view(), ld, bkq.npw,
                1e-14, 1, kter, conv, anorm, nk, 1);
    double dev = 0.0;
    for (int v = 1; v <= nk; ++v) {
      double n2 = 0.0;
      for (int i = 1; i <= bkq.npw; ++i) {
        dev = std::max(dev, std::abs(dpsi(i, v) - sos(i, v)));
        n2 += std::norm(dpsi(i, v));
      }
      dpsi_norm = std::max(dpsi_norm, std::sqrt(n2));
    }
    report("dev_" + std::to_string(scale), dev);
    report("conv_" + std::to_string(scale), conv ? 1.0 : 0.0);
  }
  report("dpsi_norm", dpsi_norm);
  report("alpha_pv", alpha0);
  environment::environment_end("PROBE");
  mp_global::mp_global_end();
  return 0;
}
