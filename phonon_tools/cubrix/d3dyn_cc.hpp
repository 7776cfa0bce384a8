// The core-correction term of the third-order tensor: the terms in which the partial core charges
// move with the atoms. With V_xc the ground-state potential at the valence-plus-core density and
// dV[drho] = dmuxc drho the potential of a (valence-plus-core) response density:
//   d3dyn0(nu, j, k) = third derivative of int V_xc rho_core (one atom, V_xc held),
//   d3dyn1(nu, b, c) = int dV[drho0_nu] d^2 rho_core / du_b du_c (q = 0 density, one atom),
//   d3dyn2(a, mu, c), d3dyn3(a, b, tau) the same with a density of q and the core charges moved
//   at q and -q;
// then taken to the mode basis and summed.
#pragma once

#include <mpi.h>

#include <array>
#include <complex>

#include "phonon_tools/cubrix/d3_exc.hpp"
#include "platform/farray.hpp"

namespace sorvane {

// d3dyn4(nu, mu, tau) for the rows nu = first .. last with q0mode(nu) (the other rows zero),
// summed over cross_comm (the pools; MPI_COMM_NULL: none). rho, rho_core and dmuxc are this
// process's dense-grid values (dmuxc in Ry), drc_q0 and drc the core components of every
// species at G and at xq + G (this process's G vectors), xq in 2 pi/alat. The records 1 .. 3 nat
// of both readers are read in order on every process (the reads are collective), the
// rows outside first .. last unused. Grid and G sums are reduced over pool_comm.
void d3dyn_cc_tensor(fview<const double, 1> rho, fview<const double, 1> rho_core,
                     fview<const double, 1> dmuxc, fview<const std::complex<double>, 2> drc_q0,
                     fview<const std::complex<double>, 2> drc, const std::array<double, 3>& xq,
                     const drho_reader& read_d0rho, const drho_reader& read_drho, int first,
                     int last, fview<const bool, 1> q0mode, fview<const std::complex<double>, 2> u0,
                     fview<const std::complex<double>, 2> u, MPI_Comm pool_comm,
                     MPI_Comm cross_comm, fview<std::complex<double>, 3> d3dyn4);

// The step of cubrix: nothing without a core correction; otherwise the term from the run's
// density, core charge, kernel, core components and "_cc" response-density units, added to
// d3com::d3dyn and stored in d3com::d3dyn_aux8.
void d3dyn_cc();

}  // namespace sorvane
