// The forces driver: the terms added in a fixed order, the net force removed, symmetry and
// external forces applied, the printout, and the fixed coordinates zeroed.
#include "groundstate/forces_stress/forces.hpp"

#include <cmath>
#include <string_view>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/plugin_hooks.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/dynamics/qmmm.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/exx/exx_operator.hpp"
#include "groundstate/fields/c_phase_field.hpp"
#include "groundstate/fields/martyna_tuckerman.hpp"
#include "groundstate/fields/xdm_module.hpp"
#include "groundstate/hubbard/force_hub.hpp"
#include "numeric/gvect.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/bp.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/dipole_and_torque.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symme.hpp"
#include "xc/funct.hpp"
#include "xc/london.hpp"
#include "xc/tsvdw.hpp"

namespace sorvane {

namespace {

// scale affects only the printed numbers; the array keeps its own units.
void print_atoms(int out, const farray<double, 2>& f, double scale = 1.0) {
  for (int na = 1; na <= ions_base::nat; ++na)
    edit::writef(out, "(5x,'atom ',i4,' type ',i2,'   force = ',3f14.8)", na, ions_base::ityp(na),
                 scale * f(1, na), scale * f(2, na), scale * f(3, na));
}

// The square root of the sum of squares over all components of all atoms, not a mean or a maximum:
// (3,0,0) and (0,4,0) give 5.
double norm_of(const farray<double, 2>& f, int nat) {
  double s = 0.0;
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) s += f(i, na) * f(i, na);
  return std::sqrt(s);
}

}  // namespace

// Each term is computed into its own array so that it can be printed separately, then all are
// added into force_mod::force. The later steps depend on their order: external forces come after
// the removal of net force and torque, and the table of total forces is printed before fixed
// coordinates are zeroed. Besides the forces, the two norms and the compute_forces flag are left
// in force_mod.
void forces() {
  start_clock("forces");
  // The exact-exchange energy of augmented species depends on the atomic positions through
  // the augmentation charges and projections of its pair densities: a term of its own, built
  // for complex wavefunctions.
  const bool exx_aug = funct::exx_is_active() && uspp::okvan;
  // The augmentation term of exact exchange is not available for real Gamma-only wavefunctions.
  // Relaxation and dynamics would move the ions with incomplete forces, so they end in an error; a
  // single calculation goes on with a message.
  if (exx_aug && control_flags::gamma_only) {
    if (control_flags::relax_run || control_flags::md_run)
      errore("forces",
             "the Gamma-only forces of ultrasoft and PAW hybrids lack the exact-exchange "
             "augmentation term: moving the ions is not available",
             1);
    infomsg("forces", "the exact-exchange augmentation term is missing from the forces");
  }
  namespace ib = ions_base;
  const int nat = ib::nat, n = std::max(nat, 1);
  const int out = io_roles.out_unit;
  auto& force = force_mod::force;
  // The array is kept between calls and replaced only when the number of atoms has changed. At
  // least one column is held even without atoms.
  if (force.extent(1) != 3 || force.extent(2) != n) force = farray<double, 2>(3, n);
  force.fill(0.0);
  farray<double, 2> forcenl(3, n), forcelc(3, n), forcecc(3, n), forceion(3, n), forcescc(3, n),
      forceh(3, n);
  farray<double, 2> force_disp, force_disp_xdm, force_mt, forces_bp_efield, force_ts;

  const bool use_d2 = dispersion::vdw_london, use_xdm = dispersion::vdw_xdm;
  const bool use_ts_vdw = dispersion::vdw_ts, use_mt = isolated_systems::martyna_tuckerman_on;
  const bool esm_active = esm::esm_on, lelfield = berry_settings::lelfield;

  force_us(forcenl.view());
  // This must follow force_us, which zeroes forcenl on entry. The term is therefore counted and
  // printed as part of the non-local contribution.
  if (exx_aug && !control_flags::gamma_only) exx::exx_forces_aug(forcenl.view());
  force_lc(nat, ib::tau.view(), ib::ityp.view(), cell_base::alat, cell_base::omega, gvect::ngm,
           gvect::ngl, gvect::igtongl.view(), gvect::g.view(), scf_state::rho.r_space.view(),
           gvect::nl.view(), spin_layout::nspin, gvect::first_nonzero_g, control_flags::gamma_only,
           local_potential::vloc.view(), forcelc.view());
  force_cc(forcecc.view());
  if (ldaU::lda_plus_u && trim_trailing(ldaU::u_projection) != "pseudo") force_hub(forceh.view());
  // The two ionic routines are alternatives that fill the same array; running both would count the
  // ion-ion force twice.
  if (esm_active)
    esm::esm_force_ew(forceion.view());
  else
    force_ew(cell_base::alat, nat, ib::nsp, ib::ityp.view(), ib::zv, cell_base::at.view(),
             cell_base::bg.view(), ib::tau.view(), cell_base::omega, gvect::g.view(),
             gvect::gg.view(), gvect::ngm, gvect::first_nonzero_g, control_flags::gamma_only,
             gvect::gcutm, local_potential::strf.view(), forceion.view());
  if (use_d2) {
    force_disp.allocate(3, n);
    london_module::force_london(force_disp.view(), cell_base::alat, nat, ib::ityp.view(),
                                cell_base::at.view(), cell_base::bg.view(), ib::tau.view());
  }
  if (use_xdm) {
    force_disp_xdm.allocate(3, n);
    xdm_module::force_xdm(force_disp_xdm.view(), nat);
  }
  if (use_ts_vdw) {
    force_ts.allocate(3, n);
    tsvdw_module::ts_vdw_forces(force_ts.view());
  }
  force_corr(forcescc.view());
  if (use_mt) {
    force_mt.allocate(3, n);
    martyna_tuckerman::wg_corr_force(true, cell_base::omega, nat, ib::nsp, ib::ityp.view(),
                                     gvect::ngm, gvect::g.view(), ib::tau.view(), ib::zv,
                                     local_potential::strf.view(), spin_layout::nspin,
                                     scf_state::rho.g_space.view(), force_mt.view());
  }
  plugin_int_forces();
  if (lelfield) {
    forces_bp_efield.allocate(3, n);
    // With a field along one direction a single call with gdir is enough. In the three-dimensional
    // case the augmentation part takes the components in efield_crys and the ionic part those in
    // efield_cart, so the two loops cannot share one field array.
    if (!bp::strings_3d) {
      if (uspp::okvan)
        forces_us_efield(forces_bp_efield.view(), berry_settings::gdir, berry_settings::efield);
      forces_ion_efield(forces_bp_efield.view(), berry_settings::gdir, berry_settings::efield);
    } else {
      if (uspp::okvan)
        for (int i = 1; i <= 3; ++i)
          forces_us_efield(forces_bp_efield.view(), i, bp::efield_crys[i - 1]);
      // The Cartesian field on the ionic charges, one axis at a time.
      for (int i = 1; i <= 3; ++i)
        forces_ion_efield(forces_bp_efield.view(), i, bp::efield_cart[i - 1]);
    }
  }

  // The sum of the terms, and the net force removed (a drift of the grid-based terms).
  const bool esm_open = esm_active && esm_bc_is_not_pbc();
  // Each axis is handled alone, with its own net_force. With two atoms and a net force of 0.02
  // along x, each atom loses 0.01 along x.
  for (int i = 1; i <= 3; ++i) {
    double net_force = 0.0;
    for (int na = 1; na <= nat; ++na) {
      // force itself is part of the sum, so anything written into it since it was zeroed is kept.
      double f = force(i, na) + forcenl(i, na) + forceion(i, na) + forcelc(i, na) + forcecc(i, na) +
                 forceh(i, na) + forcescc(i, na);
      if (use_d2) f += force_disp(i, na);
      if (use_xdm) f += force_disp_xdm(i, na);
      if (use_ts_vdw) f += 2.0 * force_ts(i, na);  // hartree to Rydberg
      if (extfield::tefield) f += extfield::forcefield(i, na);
      if (lelfield) f += forces_bp_efield(i, na);
      if (use_mt) f += force_mt(i, na);
      force(i, na) = f;
      net_force += f;
    }
    if (esm_open) {
      // With open boundaries the cell is not invariant under shifts along the third axis, so a net
      // force there can be real and is left alone. The two in-plane axes are still corrected.
      if (i != 3)
        for (int na = 1; na <= nat; ++na) force(i, na) -= net_force / nat;
    } else if (qmmm::coupling_mode < 0) {
      for (int na = 1; na <= nat; ++na) force(i, na) -= net_force / nat;
    }
  }

  symme::symvector(nat, force.view());
  // The torque is removed with the mass of each atom, looked up through its species. n is at least
  // 1, so mass has an element even without atoms.
  if (dynamics_module::remove_rigid_rot) {
    std::vector<double> mass(static_cast<std::size_t>(n));
    for (int na = 1; na <= nat; ++na) mass[na - 1] = ib::amass[ib::ityp(na) - 1];
    remove_tot_torque(nat, ib::tau.view(), mass, force.view());
  }
  // External forces are added only now, so the removal of net force and torque above does not
  // cancel a push or twist that the user asked for.
  if (ions_mover::ext_forces_on)
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) force(i, na) += ib::extfor(i, na);
  plugin_ext_forces();

  edit::writef(out, "(/,5x,'Forces acting on atoms (Ry/au):',/)");
  // These are the forces before the constraints: a fixed atom still shows its full force here,
  // although it does not count in the total force printed later.
  print_atoms(out, force);

  // Coordinates held fixed feel no force.
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) {
      // if_pos acts as a factor for each coordinate, so 0 cancels a component and 1 keeps it.
      // External forces are already included and vanish on fixed coordinates as well.
      force(i, na) *= ib::if_pos(i, na);
      // The correction gets the same mask so that both norms below cover the same coordinates. As
      // a result the verbose table of this term shows zeros for fixed coordinates, while the other
      // terms are printed unmasked.
      forcescc(i, na) *= ib::if_pos(i, na);
    }

  const bool verbose = control_flags::verbose_level > 0;
  if (verbose) {
    if (use_mt) {
      edit::writef(out, "(5x,'The Martyna-Tuckerman correction term to forces')");
      print_atoms(out, force_mt);
    }
    edit::writef(out, "(5x,'The non-local contrib.  to forces')");
    print_atoms(out, forcenl);
    edit::writef(out, "(5x,'The ionic contribution  to forces')");
    print_atoms(out, forceion);
    edit::writef(out, "(5x,'The local contribution  to forces')");
    print_atoms(out, forcelc);
    edit::writef(out, "(5x,'The core correction contribution to forces')");
    print_atoms(out, forcecc);
    edit::writef(out, "(5x,'The Hubbard contrib.    to forces')");
    print_atoms(out, forceh);
    edit::writef(out, "(5x,'The SCF correction term to forces')");
    print_atoms(out, forcescc);
    if (use_d2) {
      edit::writef(out, "(/,5x,'Dispersion contribution to forces:')");
      print_atoms(out, force_disp);
    }
    if (use_xdm) {
      edit::writef(out, "(/,5x,'XDM contribution to forces:')");
      print_atoms(out, force_disp_xdm);
    }
    if (use_ts_vdw) {
      edit::writef(out, "(/,5x,'TS-VDW contribution to forces:')");
      // force_ts is still in hartree units, because the sum above doubled the value without
      // changing the array. The factor 2 makes this table comparable with the others.
      print_atoms(out, force_ts, 2.0);
    }
  }

  const double force_norm = nat < 1 ? 0.0 : norm_of(force, nat);
  const double scf_norm = nat < 1 ? 0.0 : norm_of(forcescc, nat);
  // The norms are stored for use outside this routine. Both are taken after the mask, so they
  // measure only the coordinates that are free to move.
  force_mod::force_norm = force_norm;
  force_mod::scf_correction_norm = scf_norm;
  edit::writef(out, "(/,5x,'Total force = ',f12.6,5x,'Total SCF correction = ',f12.6)", force_norm,
               scf_norm);
  if (use_d2 && verbose)
    edit::writef(out, "(/,5x,'Total Dispersion Force = ',f12.6)", norm_of(force_disp, nat));
  if (use_xdm && verbose)
    edit::writef(out, "(/,5x,'Total XDM Force = ',f12.6)", norm_of(force_disp_xdm, nat));

  force_mod::compute_forces = true;
  stop_clock("forces");
  // The message appears when the estimated error exceeds a tenth of the force: 0.002 against a
  // correction of 0.0003 triggers it, since 0.002 < 0.003. The lower bound keeps it silent when
  // the forces vanish, for instance by symmetry, where the ratio has no meaning.
  if (force_norm < 10.0 * scf_norm && force_norm > 1.0e-12)
    edit::writef(out,
                 "(5x,'SCF correction compared to forces is large: ',"
                 "'reduce conv_thr to get better values')");
}

}  // namespace sorvane
