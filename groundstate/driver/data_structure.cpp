/*
 * Sizes one wave sphere for all pools from the longest k point, distributes the sticks inside it,
 * and only then initializes the dense and smooth G-vector lists with the counts that the
 * distribution filled in.
 */
#include <algorithm>
#include <cmath>

#include "fft/fft_base.hpp"
#include "fft/stick_set.hpp"
#include "groundstate/driver/allocate_pw.hpp"
#include "numeric/gvect.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane {

void data_structure(bool gamma_only) {
  namespace kp = kpoint_set;
  const auto& bg = cell_base::bg;

  // The wave sphere must hold |k + G|^2 <= gcut_wave for every k point of every pool.
  double kmax = 0.0;
  for (int ik = 1; ik <= kp::nks; ++ik)
    kmax = std::max(kmax, std::sqrt(kp::xk(1, ik) * kp::xk(1, ik) + kp::xk(2, ik) * kp::xk(2, ik) +
                                    kp::xk(3, ik) * kp::xk(3, ik)));
  // Without k points the loop above leaves kmax at zero, so half the longest reciprocal vector
  // stands in.
  if (kp::nks == 0) {
    for (int i = 1; i <= 3; ++i)
      kmax = std::max(kmax,
                      std::sqrt(bg(1, i) * bg(1, i) + bg(2, i) * bg(2, i) + bg(3, i) * bg(3, i)));
    kmax *= 0.5;
  }
  // Since |G| <= |k + G| + |k|, this radius holds every wave: gcut_wave 16 and kmax 0.5 give 4.5^2
  // = 20.25.
  double gk_sphere_cut = std::pow(std::sqrt(gvecw::gcut_wave) + kmax, 2);
  mp::mp_max(gk_sphere_cut, mp_pools::pool_cross_comm);

  int ngw = 0, ngm = 0, ngs = 0;
  stick_set::pstickset(gamma_only, bg, gvect::gcutm, gk_sphere_cut, gvecs::gcut_smooth,
                       fft_base::dfft_dense, fft_base::dffts, ngw, ngm, ngs, mp_bands::bgrp_rank,
                       mp_bands::bgrp_root, mp_bands::nproc_bgrp, mp_bands::bgrp_comm,
                       mp_bands::ntask_groups, io_roles.image_io, io_roles.out_unit);

  gvect::gvect_init(ngm, mp_bands::bgrp_comm);
  gvecs::gvecs_init(ngs, mp_bands::bgrp_comm);
}

}  // namespace sorvane
