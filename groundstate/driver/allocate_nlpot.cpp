/*
 * Allocates the per-k-point index arrays, the projector tables, the interpolation tables and the
 * wavefunction arrays. allocate_nlpot first counts the plane waves of each k point, because their
 * maximum npwx sets the row count of nearly everything that lives in the plane-wave basis.
 * allocate_wfc reads that same npwx, so it must run afterwards. Projector tables are sized by the
 * largest projector count of any species, and the spin switches decide which variants exist.
 */
#include <algorithm>
#include <climits>
#include <cmath>

#include "groundstate/driver/allocate_pw.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

void allocate_nlpot() {
  namespace kp = kpoint_set;
  namespace up = uspp_param;
  namespace it = interpolation_tables;
  constexpr const char* me = "allocate_nlpot";
  const int nat = ions_base::nat, ntyp = ions_base::nsp;
  const int nspin = spin_layout::nspin;
  const int nhm = up::nh_max;

  check_unallocated(kp::ngk, me, "ngk");
  // Allocated ahead of the count, since n_plane_waves receives it as an argument and the
  // per-k-point numbers are read from it later, as in sum_bec.
  kp::ngk.allocate(kp::nks);
  kpoint_basis::npwx = n_plane_waves(gvecw::gcut_wave, kp::nks, kp::xk.view(), gvect::g.view(),
                                     gvect::ngm, kp::ngk.view());
  const int npwx = kpoint_basis::npwx;

  check_unallocated(kp::igk_k, me, "igk_k");
  kp::igk_k.allocate(npwx, kp::nks);
  check_unallocated(kpoint_basis::igk, me, "igk");
  kpoint_basis::igk.allocate(npwx);
  check_unallocated(kpoint_basis::g2kin, me, "g2kin");
  kpoint_basis::g2kin.allocate(npwx);

  check_unallocated(uspp::indv, me, "indv");
  // nhm is the maximum over species, so a species with fewer projectors uses only the leading
  // entries; loops must stop at its own nh.
  uspp::indv.allocate(nhm, ntyp);
  check_unallocated(uspp::nhtol, me, "nhtol");
  uspp::nhtol.allocate(nhm, ntyp);
  check_unallocated(uspp::nhtolm, me, "nhtolm");
  uspp::nhtolm.allocate(nhm, ntyp);
  check_unallocated(uspp::nhtoj, me, "nhtoj");
  uspp::nhtoj.allocate(nhm, ntyp);
  check_unallocated(uspp::ijtoh, me, "ijtoh");
  uspp::ijtoh.allocate(nhm, nhm, ntyp);
  check_unallocated(uspp::indv_ijkb0, me, "indv_ijkb0");
  uspp::indv_ijkb0.allocate(nat);
  check_unallocated(uspp::deeq, me, "deeq");
  uspp::deeq.allocate(nhm, nhm, nat, nspin);
  if (noncollin_module::noncolin) {
    check_unallocated(uspp::deeq_nc, me, "deeq_nc");
    uspp::deeq_nc.allocate(nhm, nhm, nat, nspin);
  }
  check_unallocated(uspp::qq, me, "qq");
  uspp::qq.allocate(nhm, nhm, ntyp);
  // Exactly one of dvan_so and dvan is allocated here, so code reading either must branch on
  // lspinorb in the same way.
  if (magnetic_settings::lspinorb) {
    check_unallocated(uspp::qq_so, me, "qq_so");
    uspp::qq_so.allocate(nhm, nhm, 4, ntyp);
    check_unallocated(uspp::dvan_so, me, "dvan_so");
    uspp::dvan_so.allocate(nhm, nhm, nspin, ntyp);
  } else {
    check_unallocated(uspp::dvan, me, "dvan");
    uspp::dvan.allocate(nhm, nhm, ntyp);
  }

  if (magnetic_settings::lspinorb) {
    check_unallocated(spin_orbit::fcoef, me, "fcoef");
    spin_orbit::fcoef.allocate(nhm, nhm, 2, 2, ntyp);
  }
  check_unallocated(uspp::vkb, me, "vkb");
  // One column per projector of every atom, nkb in total; nkb must therefore be known before this
  // call, while npwx was set above.
  uspp::vkb.allocate(npwx, uspp::nkb);
  check_unallocated(uspp::becsum, me, "becsum");
  // One slot per pair ih <= jh: nhm = 4 gives 10 instead of 16. sum_bec fills it in that packed
  // order.
  uspp::becsum.allocate(nhm * (nhm + 1) / 2, nat, nspin);

  // Interpolation tables: the q grid reaches the density sphere (and the exact-exchange reach)
  // for qrad, the wavefunction sphere for tab, with the room of cell_factor for a growing cell.
  up::lmaxq = 2 * up::l_max_beta + 1;
  it::spline_ps = run_switches::spline_ps;
  check_unallocated(it::qrad, me, "qrad");
  check_unallocated(it::tab, me, "tab");
  check_unallocated(it::tab_d2y, me, "tab_d2y");
  check_unallocated(it::tab_at, me, "tab_at");
  // lmaxq and spline_ps are set beforehand because they are not among the arguments. A largest
  // projector l of 2 gives lmaxq = 5, counting l = 0 to 4 for products of two projectors.
  it::allocate_tables(gvecw::ecutwfc, gvect::gcutm, vcsmd::cell_factor);
}

void allocate_wfc() {
  constexpr const char* me = "allocate_wfc";
  // A spinor stores its components one after the other in a single column, so npwx = 1000 with
  // npol = 2 needs 2000 rows.
  const int rows = kpoint_basis::npwx * noncollin_module::npol;
  check_unallocated(wavefunctions_module::evc, me, "evc");
  wavefunctions_module::evc.allocate(rows, band_set::nbnd);
  if (band_set::one_atom_occupations || exx_settings::use_wannier) {
    check_unallocated(basis::swfcatom, me, "swfcatom");
    basis::swfcatom.allocate(rows, band_set::natomwfc);
  }
  // The Hubbard projectors of the current k point: nwfc_hub columns from the Hubbard set-up.
  if (ldaU::lda_plus_u && trim_trailing(ldaU::u_projection) != "pseudo") {
    check_unallocated(basis::wfcU, me, "wfcU");
    // At least one column is kept, so the array has a valid size even when nwfc_hub is 0.
    basis::wfcU.allocate(rows, std::max(ldaU::nwfc_hub, 1));
  }
}

}  // namespace sorvane
