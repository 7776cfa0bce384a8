/*
 * Carries k points, G vectors and radial tables from one unit cell to the next in place, without
 * regenerating them. scale_h sends the vector lists through one helper that reads the old cell
 * from ions_mover and the new one from cell_base, so both must be set beforehand. The tables are
 * rescaled only after the new |G|^2 have been tested against their size. Since the arrays are
 * overwritten, a second call with the same pair of cells would apply the deformation twice.
 */
#include "groundstate/dynamics/scale_h.hpp"

#include <algorithm>
#include <cmath>

#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/start_k.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

// Cartesian vectors (2 pi/alat) to crystal components with the old lattice, back with the new
// reciprocal vectors.
void follow_lattice(int n, double* v) {
  if (n <= 0) return;
  // Example: a cubic cell stretched from at = 1 to 1.02 has bg = 1/1.02, so a k of 0.5 keeps its
  // crystal component 0.5 and becomes 0.4902.
  cryst_to_cart(n, v, ions_mover::start_at.view(), -1);
  cryst_to_cart(n, v, cell_base::bg.view(), 1);
}

void print_new_kpoints() {
  namespace kp = kpoint_set;
  if (start_k::nk1 != 0 || start_k::nk2 != 0 || start_k::nk3 != 0) return;
  const int u = io_roles.out_unit;
  bool list = false;
  // A lone k point is listed only when it is not Gamma; 2 to 99 are listed at any verbosity.
  if (kp::nkstot < 2) {
    const double k2 = kp::nkstot == 1 ? kp::xk(1, 1) * kp::xk(1, 1) + kp::xk(2, 1) * kp::xk(2, 1) +
                                            kp::xk(3, 1) * kp::xk(3, 1)
                                      : 0.0;
    list = k2 > 1.0e-8;
  } else if (control_flags::iverbosity > 0 || kp::nkstot < 100) {
    list = true;
  } else {
    edit::writef(u, "(5x,a)", std::string("NEW k-points: use verbosity='high' to print them"));
  }
  if (!list) return;
  edit::writef(u, "(5x,a)", std::string("NEW k-points:"));
  for (int ik = 1; ik <= kp::nkstot; ++ik)
    edit::writef(u, "(3f12.7,f12.7)", kp::xk(1, ik), kp::xk(2, ik), kp::xk(3, ik), kp::wk(ik));
}

void scale_table(auto& table, double factor) {
  for (auto& v : table) v *= factor;
}

}  // namespace

void scale_h() {
  namespace kp = kpoint_set;
  namespace it = interpolation_tables;
  follow_lattice(kp::nkstot, kp::xk.data());
  follow_lattice(start_k::start_nks, start_k::start_xk.data());
  print_new_kpoints();

  double gg_max = 0.0;
  follow_lattice(gvect::ngm, gvect::g.data());
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    gvect::gg(ig) = gvect::g(1, ig) * gvect::g(1, ig) + gvect::g(2, ig) * gvect::g(2, ig) +
                    gvect::g(3, ig) * gvect::g(3, ig);
    gg_max = std::max(gg_max, gvect::gg(ig));
  }
  // Each process has seen only its own G vectors; the common maximum makes the whole band group
  // stop or go on together.
  mp::mp_max(gg_max, mp_bands::bgrp_comm);
  if (it::nqxq <= static_cast<int>(std::sqrt(gg_max) / it::dq) + 3)
    errore("scale_h",
           "Not enough space allocated for radial FFT: try restarting with a larger cell_factor.",
           1);

  // Growing from 1000 to 1100 gives 0.9091: qrad, which goes as 1/omega, takes it whole; the tab
  // tables, which go as 1/sqrt(omega), take 0.9535.
  const double ratio = ions_mover::start_omega / cell_base::omega;
  scale_table(it::tab, std::sqrt(ratio));
  scale_table(it::tab_d2y, std::sqrt(ratio));  // the splines of tab scale with it
  scale_table(it::qrad, ratio);
  scale_table(it::tab_at, std::sqrt(ratio));
  init_vloc();
  if (funct::dft_is_hybrid()) {
    // Exact exchange follows the cell: the k+q list of the new k points, the G vectors of the
    // exchange grid, the truncated kernel of the new (super)cell and the divergence correction.
    exx::exx_grid_reinit();
    auto& fc = exx::exx_fft_grid;
    if (fc.initialized) follow_lattice(fc.ngm_custom, fc.g_custom.data());
    if (exx::use_vcut_ws || exx::use_vcut_spherical) exx::exx_div_check();
    if (funct::exx_is_active()) exx::exxdiv_term = exx::exx_divergence();
  }
}

}  // namespace sorvane
