// The right-hand side of the Sternheimer equation: -P_c^+ dV psi_v for the occupied bands at k.
//
// Metals: with the occupation w1 of v, the broadened delta w0, the occupation wp of band w at
// k+q and theta the Gaussian step of Delta = e_kq,w - e_k,v, the projection on psi_kq,w is
// weighted by W = w1 (1 - theta) + wp theta, and for the bands w that the operator shifts
// (w <= nbnd_occ at k+q) W also gets alpha_pv theta (wp - w1) / Delta (its limit
// -alpha_pv theta w0 when |Delta| <= 1e-5). That term cancels the shift alpha_pv of the
// operator on those bands, so that the solution does not depend on alpha_pv.
#include <cblas.h>

#include <algorithm>
#include <cmath>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/gvect.hpp"
#include "numeric/smearing.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "response/cgsolve_all.hpp"
#include "response/lr_state.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane {

using cplx = std::complex<double>;

void orthogonalize(fview<cplx, 2> dvpsi, fview<const cplx, 2> evq, int ikk, int ikq,
                   fview<cplx, 2> work, int npw_kq, bool work_ready) {
  start_clock("ortho");
  const bool noncolin = noncollin_module::noncolin;
  const int npol = noncolin ? 2 : 1;
  const int ld = kpoint_basis::npwx;
  const long rows = long(ld) * npol;
  const int nbnd = band_set::nbnd;
  const int nk = control_lr::nbnd_occ(ikk), nkq = control_lr::nbnd_occ(ikq);
  const bool gamma = control_flags::gamma_only;
  const int nr = noncolin ? static_cast<int>(rows) : npw_kq;  // rows of the scalar products
  const int lde = static_cast<int>(evq.extent(1)), ldd = static_cast<int>(dvpsi.extent(1));
  const int ldw = static_cast<int>(work.extent(1));
  const cplx one(1.0), zero(0.0), mone(-1.0);
  if (nk <= 0) {
    stop_clock("ortho");
    return;
  }
  farray<cplx, 2> p(std::max(nbnd, 1), std::max(nbnd, 1));
  int neff = nk;

  if (band_set::smearing_on) {
    if (gamma) errore("orthogonalize", "degauss with gamma  point algorithms", 1);
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nbnd, nk, nr, &one, evq.data(), lde,
                dvpsi.data(), ldd, &zero, p.data(), nbnd);
    const double ef = scf_state::energy_terms.fermi, deg = band_set::degauss;
    const int ng = band_set::smearing_kind;
    const double alpha = control_lr::alpha_pv;
    for (int v = 1; v <= nk; ++v) {
      const double ekv = band_set::et(v, ikk);
      const double xv = (ef - ekv) / deg;
      const double w1 = wgauss(xv, ng), w0 = w0gauss(xv, ng) / deg;
      for (int w = 1; w <= nbnd; ++w) {
        const double ekq = band_set::et(w, ikq);
        const double wp = wgauss((ef - ekq) / deg, ng);
        const double delta = ekq - ekv;
        const double theta = wgauss(delta / deg, 0);
        double weight = w1 * (1.0 - theta) + wp * theta;
        if (w <= nkq) {
          if (std::abs(delta) > 1.0e-5)
            weight += alpha * theta * (wp - w1) / delta;
          else
            weight -= alpha * theta * w0;
        }
        p(w, v) *= weight;
      }
      for (int i = 1; i <= nr; ++i) dvpsi(i, v) *= w1;
    }
    neff = nbnd;
  } else if (gamma) {
    const double* er = reinterpret_cast<const double*>(evq.data());
    const double* dr = reinterpret_cast<const double*>(dvpsi.data());
    farray<double, 2> pr(nkq, nk);
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, nkq, nk, 2 * npw_kq, 2.0, er, 2 * lde, dr,
                2 * ldd, 0.0, pr.data(), nkq);
    if (gvect::first_nonzero_g == 2)
      cblas_dger(CblasColMajor, nkq, nk, -1.0, er, 2 * lde, dr, 2 * ldd, pr.data(), nkq);
    if (mp_bands::bgrp_comm != MPI_COMM_NULL) mp::mp_sum(pr, mp_bands::bgrp_comm);
    for (int v = 1; v <= nk; ++v)
      for (int w = 1; w <= nkq; ++w) p(w, v) = pr(w, v);
  } else {
    cblas_zgemm(CblasColMajor, CblasConjTrans, CblasNoTrans, nkq, nk, nr, &one, evq.data(), lde,
                dvpsi.data(), ldd, &zero, p.data(), nbnd);
  }
  if (!gamma && mp_bands::bgrp_comm != MPI_COMM_NULL) {
    fview<cplx, 2> pc(p.data(), nbnd, neff);
    mp::mp_sum(pc, mp_bands::bgrp_comm);
  }
  // The projections run over the nbnd_occ(ikq) bands at k+q for an insulator.
  const int nw = band_set::smearing_on ? nbnd : nkq;

  if (!work_ready) {
    if (uspp::okvan && uspp::nkb > 0)
      becmod::calbec(npw_kq, uspp::vkb.view(), fview<const cplx, 2>(evq.data(), rows, nw),
                     becmod::becp, nw);
    s_psi(ld, npw_kq, nw, fview<const cplx, 2>(evq.data(), rows, nw), work);
  }
  // dvpsi <- -dvpsi + work p.
  for (int v = 1; v <= nk; ++v)
    for (int i = 1; i <= nr; ++i) dvpsi(i, v) = -dvpsi(i, v);
  cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, nr, nk, nw, &one, work.data(), ldw,
              p.data(), nbnd, &one, dvpsi.data(), ldd);
  (void)mone;
  stop_clock("ortho");
}

}  // namespace sorvane
