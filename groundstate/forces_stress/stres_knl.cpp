/*
 * Computes the kinetic and non-local stress from the wavefunctions of the pool's k points. For
 * each k point the bands are loaded, the kinetic part is formed from second moments of k+G, and
 * stres_us handles the projector part. The augmentation part follows once after the loop. Both
 * tensors are then summed over band group and pools, mirrored, scaled and symmetrized.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <span>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/forces_stress/stress.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/symme.hpp"

namespace sorvane {

void stres_knl(fview<double, 2> sigmanlc, fview<double, 2> sigmakin) {
  for (int m = 1; m <= 3; ++m)
    for (int l = 1; l <= 3; ++l) sigmanlc(l, m) = sigmakin(l, m) = 0.0;
  const int npwx = kpoint_basis::npwx;
  const int nbnd = band_set::nbnd;
  const bool noncolin = noncollin_module::noncolin;
  auto& evc = wavefunctions_module::evc;
  const double tpiba = cell_base::tpiba;
  const double qcutz = gvecw::qcutz, ecfixed = gvecw::ecfixed, q2sigma = gvecw::q2sigma;

  farray<double, 2> gk(3, std::max(npwx, 1));
  farray<double, 1> kfac(std::max(npwx, 1)), occ(std::max(npwx, 1));
  // These ones stay in force when qcutz is not positive, since the loop below then leaves kfac
  // alone.
  kfac.fill(1.0);
  for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
    // With a single k point evc is used as it stands in memory; otherwise it is overwritten with
    // the bands of ik.
    if (kpoint_set::nks > 1) {
      const long nword = work_buffers::wfc.nword;
      buffers::get_buffer(std::span<std::complex<double>>(evc.data(), evc.size()), nword,
                          work_buffers::wfc.unit, ik);
    }
    const int npw = kpoint_set::ngk(ik);
    for (int i = 1; i <= npw; ++i) {
      const int ig = kpoint_set::igk_k(i, ik);
      for (int c = 1; c <= 3; ++c) gk(c, i) = (kpoint_set::xk(c, ik) + gvect::g(c, ig)) * tpiba;
      if (qcutz > 0.0) {
        const double q2 = gk(1, i) * gk(1, i) + gk(2, i) * gk(2, i) + gk(3, i) * gk(3, i);
        const double x = (q2 - ecfixed) / q2sigma;
        // Derivative of the modified kinetic energy with respect to q2. The extra term is largest
        // at q2 = ecfixed, where x = 0, and fades over a width q2sigma.
        kfac(i) = 1.0 + qcutz / q2sigma * 1.1283791670955126 * std::exp(-x * x);
      }
    }
    // Occupation-weighted density of every plane wave, then its second moments.
    for (int i = 1; i <= npw; ++i) occ(i) = 0.0;
    // Summing over bands first means the six moments below loop over plane waves only, not over
    // bands as well.
    for (int b = 1; b <= nbnd; ++b) {
      const double f = band_set::wg(b, ik);
      const std::complex<double>* c = &evc(1, b);
      for (int i = 1; i <= npw; ++i) occ(i) += f * std::norm(c[i - 1]);
      // The second spinor component starts at offset npwx, not npw: with npwx = 100 and npw = 90
      // it begins at c[100].
      if (noncolin)
        for (int i = 1; i <= npw; ++i) occ(i) += f * std::norm(c[npwx + i - 1]);
    }
    for (int l = 1; l <= 3; ++l)
      for (int m = 1; m <= l; ++m) {
        double s = 0.0;
        for (int i = 1; i <= npw; ++i) s += occ(i) * gk(l, i) * gk(m, i) * kfac(i);
        sigmakin(l, m) += s;
      }
    stres_us(ik, gk.view(), sigmanlc);
  }
  // Placed before the sums and the scaling, so the augmentation term takes part in both.
  addusstres(sigmanlc);

  mp::mp_sum(sigmakin, mp_bands::bgrp_comm);
  mp::mp_sum(sigmanlc, mp_bands::bgrp_comm);
  mp::mp_sum(sigmakin, mp_pools::pool_cross_comm);
  mp::mp_sum(sigmanlc, mp_pools::pool_cross_comm);
  for (int l = 1; l <= 3; ++l)
    for (int m = 1; m < l; ++m) {
      sigmakin(m, l) = sigmakin(l, m);
      sigmanlc(m, l) = sigmanlc(l, m);
    }
  const double omega = cell_base::omega;
  // With gamma_only half of the plane waves are stored, so the factor doubles. G = 0 is doubled
  // too, but its k+G is zero and adds nothing.
  const double fk = (control_flags::gamma_only ? 4.0 : 2.0) / omega;
  for (int m = 1; m <= 3; ++m)
    for (int l = 1; l <= 3; ++l) {
      sigmakin(l, m) *= fk;
      sigmanlc(l, m) *= -1.0 / omega;
    }
  // Symmetrization comes last, when both triangles are filled and the k points of the other pools
  // are included.
  symme::symmatrix(sigmakin);
  symme::symmatrix(sigmanlc);
}

}  // namespace sorvane
