// The large per-run arrays of swirl (module cp_main_variables): phases, densities, the
// Lagrange multipliers of the orthonormality constraints with the layout of each spin's
// matrix on the ortho grid, the projections of the states, and the wave descriptor of the
// occupied states. eigr and sfac are declared with the phase factors, irb, eigrb and taub with
// the small boxes; all are created here once per run.
#pragma once

#include <complex>
#include <span>
#include <vector>

#include "linalg/distools.hpp"
#include "md/electrons/wave_base.hpp"
#include "md/geometry/phase_factors.hpp"
#include "md/geometry/small_boxes.hpp"
#include "platform/farray.hpp"

namespace sorvane::cp_main_variables {

using cplx = std::complex<double>;

inline farray<double, 2> kedtaur;  // (dense nnr or 1, nspin) kinetic-energy density (meta-GGA)
inline farray<double, 2> kedtaus;  // (smooth nnr or 1, nspin)
inline farray<cplx, 2> kedtaug;    // (ngm or 1, nspin)
inline int nfi = 0;                // step counter, carried across restarts
inline double ekincm = 0.0;        // fictitious kinetic energy of the previous step
inline farray<double, 1> ema0bg;   // (ngw) mass factor of each plane wave
inline farray<double, 2> rhor;     // (dense nnr, nspin) density
inline farray<double, 2> vpot;     // (dense nnr, nspin) potential
inline farray<double, 2> rhos;     // (smooth nnr, nspin)
inline farray<cplx, 2> rhog;       // (ngm, nspin)
inline farray<cplx, 4> drhog;      // (ngm, nspin, 3, 3) cell derivative, else 1 x 1 x 1 x 1
inline farray<double, 4> drhor;    // (dense nnr, nspin, 3, 3), else 1 x 1 x 1 x 1
inline std::vector<la_descriptor> descla;  // (nspin) layout of each spin's constraint matrices
inline farray<double, 3> lambda;           // (nblk, nblk, nspin) this process's block, per spin
inline farray<double, 3> lambdam;          // the previous step
inline farray<double, 3> lambdap;          // extrapolated to the next step
inline farray<double, 3> becdr_bgrp;       // (nbeta_all, nbspx_bgrp, 3) d bec / d tau
inline farray<double, 2> bec_bgrp;         // (nbeta_all, nbspx_bgrp)
inline farray<double, 2> becphi;           // (nbeta_all, nspin nrcx) projections of phi
inline farray<double, 2> becp_bgrp;        // (nbeta_all, nbspx_bgrp) after the unconstrained step
inline farray<double, 4> dbec;             // (nbeta_all, 2 nrcx, 3, 3), else 1 x 1 x 1 x 1
inline wave_types::wave_descriptor wfill;  // the occupied states

struct mainvar_sizes {
  int ngw_l = 0, ngw_g = 0;  // wave plane waves here and in all
  int ngb = 0, ngms = 0, ngm = 0;
  int nr1 = 0, nr2 = 0, nr3 = 0;
  int nnr_dense = 0, nnr_smooth = 0;
  int nat = 0, nax = 0, nsp = 0, nspin = 1;
  std::array<int, 2> nupdwn{};
  int nbeta_all = 0;
  int ig_first = 1;  // 2 on the process holding G = 0
  int nudx = 0;
  bool tstress_calc = false;
  int nbspx_bgrp = 0;
};

// Creates every array above for the sizes given, the descriptors of descla on the ortho grid of
// mp_diag (a process outside it keeps 1 x 1 Lagrange blocks), and wfill. An array that already
// exists stops the run (" allocate_mainvar ", " unable to allocate <name> ").
void allocate_mainvar(const mainvar_sizes& s);
// Frees what exists.
void deallocate_mainvar();

}  // namespace sorvane::cp_main_variables
