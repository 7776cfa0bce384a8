// The exchange-correlation term of the third-order tensor: the third density derivative of the
// local-density exchange-correlation energy contracted with three response densities,
// (nu, mu, tau) -> Omega/N sum_r f(r) drho0_nu(r) conj(drho_mu(r)) drho_tau(r), f = d2mxc at the
// valence-plus-core density.
#pragma once

#include <mpi.h>

#include <complex>
#include <functional>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// f(r) = d2mxc(rho + rho_core), odd in the density and zero within 1e-30 of zero. rho_core may
// be empty (no core correction); otherwise it has the length of rho.
void d3_exc_kernel(fview<const double, 1> rho, fview<const double, 1> rho_core, fview<double, 1> f);

// Reads response-density record `rec` (1 .. nmodes) into the buffer (the local grid points).
using drho_reader = std::function<void(int rec, std::span<std::complex<double>> drho)>;

// d3dyn1(nu, mu, tau) for every nu with q0mode(nu) (other rows are zero): drho0 from
// read_d0rho (q = 0 densities), drho_mu, drho_tau from read_drho (densities at q). nr_total is
// nr1 nr2 nr3; the grid sums are reduced over pool_comm (MPI_COMM_NULL when serial). Readers
// are called in the same order on every process (the reads are collective).
void d3_exc_tensor(fview<const double, 1> f, fview<const bool, 1> q0mode, int nmodes, double omega,
                   long nr_total, const drho_reader& read_d0rho, const drho_reader& read_drho,
                   MPI_Comm pool_comm, fview<std::complex<double>, 3> d3dyn1);

// The step of cubrix: the term from the run's density, core charge and response-density units,
// the same on every pool (broadcast from the first), added to d3com::d3dyn and stored in
// d3com::d3dyn_aux9. With a core correction it reads the core-corrected "_cc" units.
void d3_exc();

}  // namespace sorvane
