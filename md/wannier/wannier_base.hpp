// The Wannier-function options of swirl (namelist wannier and card PLOT_WANNIER), copied once at
// set-up, and the work arrays of a Wannier run: the rotation utwf, the centres wfc and the
// density copy rhogdum. The grids are in wannier_grids.hpp, the localisation in
// wannier_localisation.hpp, the modes of a run in wannier_subroutines.hpp.
#pragma once

#include <complex>
#include <span>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::wannier_base {

// The options of namelist wannier in their order, with the input defaults.
struct wannier_options {
  bool wf_efield = false;  // a uniform field acts through the Wannier centres
  bool wf_switch = false;  // switched on over sw_len steps
  int sw_len = 1;
  double efx0 = 0.0, efy0 = 0.0, efz0 = 0.0;  // field at the start of the switch-on (a.u.)
  double efx1 = 0.0, efy1 = 0.0, efz1 = 0.0;  // the full field
  int wfsd = 1;                               // 1 damped dynamics, 2 steepest descent, 3 Jacobi
  double wfdt = 5.0;
  int exx_neigh = 60;
  double exx_poisson_eps = 1.0e-6;
  double exx_dis_cutoff = 8.0;  // bohr
  double exx_ps_rcut_self = 6.0, exx_me_rcut_self = 10.0;
  double exx_ps_rcut_pair = 5.0, exx_me_rcut_pair = 7.0;
  int vnbsp = 0;
  double maxwfdt = 0.3;
  double wf_q = 1500.0;
  double wf_friction = 0.3;
  int nit = 10, nsd = 10, nsteps = 20;
  double tolw = 1.0e-8;
  bool adapt = true;
  int calwf = 3;    // mode 1..5
  int nwf = 0;      // entries of the plot list
  int wffort = 40;  // unit of the first density file of mode 1
  bool writev = false;
};

inline wannier_options options;  // what wannier_init stored
inline farray<int, 1> iplot;     // (nwf) the plot list, allocated only when nwf > 0
inline int wf_select = 0;        // state handed to the localisation
inline int wf_plot_state = 0;    // state whose density mode 1 writes

// The fixed units of the Wannier code and of the conjugate-gradient trace, which the density
// files of mode 1 (units wffort .. wffort + nwf - 1) must not take.
inline constexpr int reserved_units[] = {24, 27, 28, 37, 38};

// Copies the options and the first nwf entries of plot_list. Stops the run: calwf 1 with nwf 0;
// wf_efield when restart_mode is "from_scratch"; calwf 5 with nwf <= 0 (the state to write is
// iplot(1)); a plot entry read as a state (every one in mode 1, the first in mode 5) outside
// 1..nbsp (the states of the run); in mode 1 a density-file unit below 7 or among
// reserved_units.
void wannier_init(const wannier_options& o, std::span<const int> plot_list,
                  std::string_view restart_mode, int nbsp);
// Frees iplot (and, once built, the grid tables).
void deallocate_wannier_base();

}  // namespace sorvane::wannier_base

namespace sorvane::wannier_module {

inline farray<double, 2> utwf;                   // (n, n) Kohn-Sham to Wannier rotation
inline farray<double, 2> wfc;                    // (3, n) Wannier centres (bohr)
inline farray<std::complex<double>, 2> rhogdum;  // (ng, ns) density copy of the field tuning
inline bool centres_only = false;

// n states of both spins, ns spin components, ng dense G vectors of this process; a dimension
// below 1 gives an empty array; a second allocation stops the run.
void allocate_wannier(int n, int ns, int ng);
void deallocate_wannier();

}  // namespace sorvane::wannier_module
