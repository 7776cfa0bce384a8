// The band-summed projections becsum rebuilt from the stored bands of every k point of the pool,
// outside the SCF cycle.
#include "groundstate/density/compute_becsum.hpp"

#include <complex>
#include <span>

#include "groundstate/density/buffers.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/sum_band.hpp"
#include "groundstate/density/sum_bec.hpp"
#include "groundstate/density/weights.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_symmetry.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/addusdens.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

// Loops over the k points of the pool, loading bands and projectors for each before handing them
// to sum_bec. The shared work arrays evc, vkb and becp are all overwritten on the way.
void compute_becsum(int iflag) {
  if (!uspp::okvan) return;
  start_clock("compute_becsum");
  if (iflag == 1) weights();
  // Cleared once, before the k loop and not inside it, so that all k points of the pool go into
  // one array.
  uspp::becsum.fill(0.0);
  auto& becp = becmod::becp;
  // becp is shared module state and may still be allocated by an earlier user, so it is released
  // before being sized for nkb projectors and nbnd bands.
  if (becmod::is_allocated_bec_type(becp)) becmod::deallocate_bec_type(becp);
  becmod::allocate_bec_type(uspp::nkb, band_set::nbnd, becp, mp_bands::bgrp_comm);
  int first = 1, last = 0;
  mp_bands::set_bgrp_indices(band_set::nbnd, first, last);
  auto& evc = wavefunctions_module::evc;
  for (int ik = 1; ik <= kpoint_set::nks; ++ik) {
    if (spin_layout::lsda) spin_layout::current_spin = spin_layout::kpoint_spin(ik);
    // With a single k point nothing is read, so evc must already hold its bands on entry.
    if (kpoint_set::nks > 1)
      buffers::get_buffer(std::span<std::complex<double>>(evc.data(), evc.size()),
                          work_buffers::wfc.nword, work_buffers::wfc.unit, ik);
    if (uspp::nkb > 0)
      init_us_2(kpoint_set::ngk(ik), kpoint_set::igk_k.column(ik),
                std::span<const double, 3>(&kpoint_set::xk(1, ik), 3), uspp::vkb.view());
    sum_bec(ik, spin_layout::current_spin, first, last, last - first + 1);
  }
  // This sum has to come before the PAW copy below, which would otherwise start from partial
  // values.
  if (becp.comm != MPI_COMM_NULL) mp::mp_sum(uspp::becsum, becp.comm);
  if (paw_variables::paw_enabled) {
    auto& rho = scf_state::rho;
    // Only the copy is summed over pools and band groups; uspp::becsum itself stays a pool
    // quantity. Symmetrization comes last because it needs the contributions of all k points.
    rho.becsum = uspp::becsum;
    mp::mp_sum(rho.becsum, mp_pools::pool_cross_comm);
    mp::mp_sum(rho.becsum, mp_bands::bgrp_cross_comm);
    paw_symmetry::paw_symmetrize(rho.becsum);
  }
  becmod::deallocate_bec_type(becp);
  stop_clock("compute_becsum");
}

}  // namespace sorvane
