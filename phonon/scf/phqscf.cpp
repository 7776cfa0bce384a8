// The response of the representations at one q (see phqscf.hpp).
#include "phonon/scf/phqscf.hpp"

#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "phonon/driver/ph_stop.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/efield/raman_steps.hpp"
#include "phonon/efield/zstar.hpp"
#include "phonon/efield/zstar_us.hpp"
#include "phonon/qpoint/recover_mod.hpp"
#include "phonon/scf/drhodv.hpp"
#include "phonon/scf/solve_linter.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

// Runs the response cycle for the representations in order, passing over those that are not
// selected or are already done. For each one it allocates the response arrays in shared module
// state, lets solve_linter fill them, then hands the result to drhodv and, with zue, to the
// effective-charge routines. The done flag and the recover record follow only after these terms
// have been added. The arrays are then released, because their sizes depend on the number of
// patterns and the next pass refuses to start while they exist.
void phqscf() {
  using cplx = std::complex<double>;
  namespace cp = control_ph;
  start_clock("phqscf");
  const int o = io_roles.out_unit;
  // nspin_mag sizes the response density and int3, while int3_nc below takes spin_layout::nspin as
  // its spin extent.
  const int nnr = fft_base::dfft_dense.nnr, ns = spin_layout::nspin_mag;
  const bool okvan = uspp::okvan, okpaw = paw_variables::paw_enabled;
  const int nhm = std::max(uspp_param::nh_max, 1), nat = ions_base::nat;
  int mode_offset = 0;
  for (int irr = 1; irr <= modes::nirr; ++irr) {
    const int npat = modes::npert(irr);
    if (partial::comp_irr(irr) && !partial::done_irr(irr)) {
      auto& drhoscfs = eqv::drhoscfs;
      if (drhoscfs.allocated()) errore("phqscf", "drhoscfs is already allocated", 1);
      drhoscfs = farray<cplx, 3>(nnr, ns, npat);
      if (npat == 1) {
        edit::writef(o, "(//,5x,\"Representation #\", i3,\" mode # \",i3)", irr, mode_offset + 1);
      } else {
        std::vector<int> m;
        // Modes are numbered from 1 over the whole q point: with mode_offset 3 and three patterns
        // the heading lists 4, 5 and 6.
        for (int i = 1; i <= npat; ++i) m.push_back(mode_offset + i);
        edit::writef(o, "(//,5x,\"Representation #\", i3,\" modes # \",8i3)", irr, m);
      }
      if (okvan) {
        if (phus::int3.allocated()) errore("phqscf", "int3 is already allocated", 1);
        if (okpaw && phus::int3_paw.allocated())
          errore("phqscf", "int3_paw is already allocated", 1);
        if (noncollin_module::noncolin && phus::int3_nc.allocated())
          errore("phqscf", "int3_nc is already allocated", 1);
        phus::int3 = farray<cplx, 5>(nhm, nhm, nat, ns, npat);
        if (okpaw) phus::int3_paw = farray<cplx, 5>(nhm, nhm, nat, ns, npat);
        if (noncollin_module::noncolin)
          phus::int3_nc = farray<cplx, 5>(nhm, nhm, nat, spin_layout::nspin, npat);
      }
      edit::writef(o, "(/,5x,\"Self-consistent Calculation\")");
      solve_linter(irr, mode_offset, npat, drhoscfs.view());
      edit::writef(o, "(/,5x,\"End of self-consistent calculation\")");
      // The run ends before drhodv, so a response that is not self-consistent adds nothing to the
      // dynamical matrix or the charges.
      if (!cp::scf_converged) {
        edit::writef(o, "(/,5x,\"No convergence has been achieved \")");
        stop_smoothly_ph(false);
      }
      drhodv(mode_offset, npat, drhoscfs.view());
      if (cp::zue) {
        // Without a field stage before, dvpsi_e solves for the field perturbation here, outside
        // the response cycle that held becp for the Sternheimer operator.
        const raman_becp becp_guard;
        add_zstar_ue(mode_offset, npat);
        if (okvan) add_zstar_ue_us(mode_offset, npat);
        // Only this representation's part is reduced, over the band group and then across pools,
        // and added afterwards. Reducing zstarue0 itself would multiply what earlier
        // representations have already put there.
        mp::mp_sum(efield_mod::zstarue0_rec, mp_bands::bgrp_comm);
        mp::mp_sum(efield_mod::zstarue0_rec, mp_pools::pool_cross_comm);
        for (long i = 0; i < efield_mod::zstarue0.size(); ++i)
          efield_mod::zstarue0.data()[i] += efield_mod::zstarue0_rec.data()[i];
      }
      edit::writef(o, "(/,5x,\"Convergence has been achieved \")");
      partial::done_irr(irr) = true;
      cp::recover_code = 20;
      recover_mod::write_rec("done_drhod", irr, 0.0, -1000, false, npat, drhoscfs.view());
      if (okvan) {
        phus::int3.deallocate();
        if (okpaw) phus::int3_paw.deallocate();
        if (noncollin_module::noncolin) phus::int3_nc.deallocate();
      }
      drhoscfs.deallocate();
    }
    // Stands outside the test so that skipped representations still move the offset: sizes 1, 2
    // and 3 give offsets 0, 1 and 3 whichever of them are computed.
    mode_offset += npat;
  }
  stop_clock("phqscf");
}

}  // namespace sorvane
