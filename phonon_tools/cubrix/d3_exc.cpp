/*
 * Adds to the third-order tensor the term that couples three response densities through a local
 * kernel. d3_exc gathers the run's density, optional core charge and file units, d3_exc_kernel
 * turns the density into one factor per grid point, and d3_exc_tensor reads the responses record
 * by record and sums the triple products. The readers are passed in as functions, so the tensor
 * routine knows nothing of units or files. The kernel has to be filled first, because its length
 * also sets the length of the read buffers.
 */
#include "phonon_tools/cubrix/d3_exc.hpp"

#include <vector>

#include "fft/fft_base.hpp"
#include "groundstate/density/scf_state.hpp"
#include "phonon/efield/d2mxc.hpp"
#include "phonon_tools/cubrix/d3_files.hpp"
#include "phonon_tools/cubrix/d3com.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/cell_base.hpp"

namespace sorvane {

namespace {
using cplx = std::complex<double>;
// A null communicator stands for a serial run and counts as one process; asking MPI for its size
// would be an error.
int size_of(MPI_Comm comm) { return comm == MPI_COMM_NULL ? 1 : mp::mp_size(comm); }
}  // namespace

void d3_exc_kernel(fview<const double, 1> rho, fview<const double, 1> rho_core,
                   fview<double, 1> f) {
  const long n = static_cast<long>(rho.size());
  const bool core = rho_core.size() > 0;
  if (static_cast<long>(f.size()) != n || (core && static_cast<long>(rho_core.size()) != n))
    errore("d3_exc", "density arrays of different lengths", 1);
  for (long r = 1; r <= n; ++r) {
    const double rhotot = rho(r) + (core ? rho_core(r) : 0.0);
    // d2mxc is called with positive arguments only: a total of -0.02 gives -d2mxc(0.02), and a
    // total of 1e-31 gives 0.
    f(r) = rhotot > 1.0e-30 ? d2mxc(rhotot) : rhotot < -1.0e-30 ? -d2mxc(-rhotot) : 0.0;
  }
}

void d3_exc_tensor(fview<const double, 1> f, fview<const bool, 1> q0mode, int nmodes, double omega,
                   long nr_total, const drho_reader& read_d0rho, const drho_reader& read_drho,
                   MPI_Comm pool_comm, fview<cplx, 3> d3dyn1) {
  const long n = static_cast<long>(f.size());
  std::vector<cplx> d0(n), dmu(n), dtau(n), w(n);
  for (int k = 1; k <= nmodes; ++k)
    for (int j = 1; j <= nmodes; ++j)
      for (int i = 1; i <= nmodes; ++i) d3dyn1(i, j, k) = 0.0;
  const bool reduce = size_of(pool_comm) > 1;
  // Volume element of the full grid, so nr_total must count the points of all processes and not
  // just the n held here.
  const double scale = omega / static_cast<double>(nr_total);
  for (int nu = 1; nu <= nmodes; ++nu) {
    if (!q0mode(nu)) continue;
    read_d0rho(nu, d0);
    for (int mu = 1; mu <= nmodes; ++mu) {
      read_drho(mu, dmu);
      // The product without the tau factor is formed once and reused for every tau. The view f
      // counts from 1 and the vectors from 0, hence f(r + 1) beside d0[r].
      for (long r = 0; r < n; ++r) w[r] = f(r + 1) * d0[r] * std::conj(dmu[r]);
      for (int tau = 1; tau <= nmodes; ++tau) {
        read_drho(tau, dtau);
        cplx s = 0.0;
        for (long r = 0; r < n; ++r) s += w[r] * dtau[r];
        if (reduce) mp::mp_sum(s, pool_comm);
        d3dyn1(nu, mu, tau) = scale * s;
      }
    }
  }
}

void d3_exc() {
  namespace dc = d3com;
  namespace ud = units_d3;
  const auto& dense = fft_base::dfft_dense;
  const int nnr = dense.nnr;
  const int n = dc::nmodes;
  farray<double, 1> f(nnr);
  const auto rho = scf_state::rho.r_space.view().column(1);
  const bool core = local_potential::rho_core.allocated();
  // A zero-length array is how the kernel is told that there is no core charge.
  farray<double, 1> none(0);
  d3_exc_kernel(rho, core ? local_potential::rho_core.view() : none.view(), f.view());

  // With a core correction the "_cc" units hold the valence-plus-core response densities.
  const int unit0 = dc::any_nlcc ? ud::iud0rho_cc : ud::iud0rho;
  const int unit = dc::any_nlcc ? ud::iudrho_cc : ud::iudrho;
  const auto reader = [](int u) {
    // The unit is captured by value because the returned function outlives the parameter u.
    return [u](int rec, std::span<cplx> drho) { davcio_drho2(drho, ud::lrdrho, u, rec, -1); };
  };
  farray<cplx, 3> d3dyn1(n, n, n);
  d3_exc_tensor(f.view(), dc::q0mode.view(), n, cell_base::omega,
                static_cast<long>(dense.nr1) * dense.nr2 * dense.nr3, reader(unit0), reader(unit),
                mp_pools::pool_comm, d3dyn1.view());
  // Every pool computed the same values: take the first pool's.
  if (mp_pools::npool > 1 && mp_pools::pool_cross_comm != MPI_COMM_NULL)
    mp::mp_bcast(d3dyn1, 0, mp_pools::pool_cross_comm);
  for (int k = 1; k <= n; ++k)
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) {
        // The total accumulates over the terms of the run, while the partial tensor is overwritten
        // and holds this term alone.
        dc::d3dyn(i, j, k) += d3dyn1(i, j, k);
        dc::d3dyn_aux9(i, j, k) = d3dyn1(i, j, k);
      }
}

}  // namespace sorvane
