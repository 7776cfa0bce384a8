// The loss Liouvillian on the ground-state bands of a finished loss run, as check_lossmere.py
// reads it. Started on a loss input with restart = .true. (the bands at k and k+q in
// outdir/tmp_eels/), it puts in every occupied slot v of every pair the band w (LOSS_BAND) at
// k+q and applies the Liouvillian without interaction: since H psi_w = e_w S psi_w at k+q,
// S^-1 (H - e_v(k) S) psi_w = (e_w(k+q) - e_v(k)) psi_w. It prints the largest
// |y_v - (e_w - e_v) psi_w| / |psi_w| over the slots and pairs of every pool ("residual"),
// and with the interaction the largest S-product of y_v - (e_w - e_v) psi_w with the occupied
// bands at k+q, which the projector of the interaction term keeps at zero ("occupied").
// With LOSS_DENSE set instead (one process, one k pair, norm-conserving): the dense Liouvillian
// without (D) and with (K) the interaction on the coordinates (v - 1) npw_kq + i of the first
// nbnd_occ bands, applied to every unit vector, written column by column as lines "re im" to
// D.txt and K.txt after the line "DENSE npw_kq nocc"; "linearity" is the largest
// |L(i e_j) - i L(e_j)|, zero for an operator linear over the complex numbers.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "response/lr_state.hpp"
#include "runtime/environment.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "tdresponse/library/lr_alloc.hpp"
#include "tdresponse/library/lr_apply_liouvillian.hpp"
#include "tdresponse/library/lr_apply_liouvillian_eels.hpp"
#include "tdresponse/library/lr_init_nfo.hpp"
#include "tdresponse/library/lr_readin.hpp"
#include "tdresponse/library/lr_us.hpp"
#include "tdresponse/library/lr_variables.hpp"
#include "tests/support/probe.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace ls = lr_state;

namespace {

int dense() {
  if (mp_world::nproc != 1 || qpoint::nksq != 1) {
    std::printf("LOSS_DENSE needs one process and one k pair\n");
    return 1;
  }
  lr_load_pair_orbitals(1);
  const int npwq = eqv::npw_kq, nocc = control_lr::nbnd_occ(qpoint::ikks(1));
  const long rows = ls::evc1.shape().ext[0];
  const int n = npwq * nocc;
  farray<cplx, 3> x(rows, band_set::nbnd, 1), y(rows, band_set::nbnd, 1);
  std::printf("DENSE %d %d\n", npwq, nocc);
  double linearity = 0.0;
  for (const bool interaction : {false, true}) {
    std::FILE* f = std::fopen(interaction ? "K.txt" : "D.txt", "w");
    std::vector<cplx> column(n);
    for (int j = 0; j < n; ++j)
      for (const cplx unit : {cplx(1.0, 0.0), cplx(0.0, 1.0)}) {
        x = cplx{};
        x(1 + j % npwq, 1 + j / npwq, 1) = unit;
        y = cplx{};
        lr_load_pair_orbitals(1);
        lr_apply_liouvillian_eels(x.view(), y.view(), interaction);
        for (int c = 0; c < n; ++c) {
          const cplx v = y(1 + c % npwq, 1 + c / npwq, 1);
          if (unit.real() == 1.0) {
            column[c] = v;
            std::fprintf(f, "%.17e %.17e\n", v.real(), v.imag());
          } else {
            linearity = std::max(linearity, std::abs(v - cplx(0.0, 1.0) * column[c]));
          }
        }
      }
    std::fclose(f);
  }
  std::printf("linearity %.6e\n", linearity);
  lr_dealloc();
  mp_global::mp_global_end();
  return 0;
}

}  // namespace

int main() {
  mp_global::mp_startup();
  environment::environment_start("LOSSPROBE");
  ls::eels = true;
  ls::td_response_run = true;
  lr_readin();
  lr_init_nfo();
  lr_alloc_init();
  if (wavefunctions_module::psic.allocated()) wavefunctions_module::psic.deallocate();
  lr_dv_setup();
  if (!probe::env("LOSS_DENSE").empty()) return dense();
  const int w = std::stoi(probe::env("LOSS_BAND"));
  const int nbnd = band_set::nbnd, nksq = qpoint::nksq;
  const long rows = ls::evc1.shape().ext[0];
  std::vector<cplx> bands(static_cast<std::size_t>(rows) * nbnd);
  farray<cplx, 3> x(rows, nbnd, std::max(nksq, 1)), y(rows, nbnd, std::max(nksq, 1));
  farray<cplx, 3> kq(rows, nbnd, std::max(nksq, 1));
  for (int ik = 1; ik <= nksq; ++ik) {
    buffers::get_buffer(std::span(&kq(1, 1, ik), static_cast<std::size_t>(rows) * nbnd),
                        ls::wfc_record_words, work_buffers::wfc.unit, qpoint::ikqs(ik));
    for (int v = 1; v <= control_lr::nbnd_occ(qpoint::ikks(ik)); ++v)
      std::copy_n(&kq(1, w, ik), rows, &x(1, v, ik));
  }
  auto sum = [](double& s) {
    if (mp_bands::bgrp_comm != MPI_COMM_NULL) mp::mp_sum(s, mp_bands::bgrp_comm);
  };
  for (const bool interaction : {false, true}) {
    if (nksq == 1) lr_load_pair_orbitals(1);
    y = cplx{};
    lr_apply_liouvillian_eels(x.view(), y.view(), interaction);
    // d = y - (e_w - e_v) x and S d, whose products with the occupied bands at k+q vanish when
    // d lies in the empty manifold.
    farray<cplx, 3> d(rows, nbnd, std::max(nksq, 1)), sd(rows, nbnd, std::max(nksq, 1));
    for (int ik = 1; ik <= nksq; ++ik)
      for (int v = 1; v <= control_lr::nbnd_occ(qpoint::ikks(ik)); ++v) {
        const double de = band_set::et(w, qpoint::ikqs(ik)) - band_set::et(v, qpoint::ikks(ik));
        for (long i = 1; i <= rows; ++i) d(i, v, ik) = y(i, v, ik) - de * x(i, v, ik);
      }
    lr_us::lr_apply_s(d.view(), sd.view());
    double worst = 0.0, along = 0.0;
    for (int ik = 1; ik <= nksq; ++ik) {
      const int ikk = qpoint::ikks(ik), ikq = qpoint::ikqs(ik);
      const int nocc = control_lr::nbnd_occ(ikk);
      for (int v = 1; v <= nocc; ++v) {
        const double de = band_set::et(w, ikq) - band_set::et(v, ikk);
        double r2 = 0.0, x2 = 0.0;
        for (long i = 1; i <= rows; ++i) {
          r2 += std::norm(y(i, v, ik) - de * x(i, v, ik));
          x2 += std::norm(x(i, v, ik));
        }
        sum(r2);
        sum(x2);
        worst = std::max(worst, std::sqrt(r2 / x2));
        for (int u = 1; u <= control_lr::nbnd_occ(ikq); ++u) {
          cplx p{};
          for (long i = 1; i <= rows; ++i) p += std::conj(kq(i, u, ik)) * sd(i, v, ik);
          double re = p.real(), im = p.imag();
          sum(re);
          sum(im);
          along = std::max(along, std::abs(cplx(re, im)) / std::sqrt(x2));
        }
      }
    }
    if (mp_pools::npool > 1) {
      mp::mp_max(worst, mp_pools::pool_cross_comm);
      mp::mp_max(along, mp_pools::pool_cross_comm);
    }
    if (mp_world::world_rank == 0) {
      if (!interaction) std::printf("residual %.6e\n", worst);
      if (interaction) std::printf("occupied %.6e\n", along);
    }
  }
  lr_dealloc();
  mp_global::mp_global_end();
  return 0;
}
