// The operations of the step loop on the run's module arrays.
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fft/fft_base.hpp"
#include "input/autopilot.hpp"
#include "md/cg/cg_module.hpp"
#include "md/corrections/hubbard_u.hpp"
#include "md/driver/init_run.hpp"
#include "md/dynamics/dynamics_settings.hpp"
#include "md/dynamics/ion_positions.hpp"
#include "md/dynamics/ions_nose.hpp"
#include "md/dynamics/thermostat_steps.hpp"
#include "md/dynamics/thermostats.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/efield/efield_driver.hpp"
#include "md/efield/efield_module.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/electrons/wave_ops.hpp"
#include "md/energy/energies.hpp"
#include "md/energy/stress_terms.hpp"
#include "md/geometry/phase_factors.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/ortho/constraint_forces.hpp"
#include "md/ortho/gram_schmidt.hpp"
#include "md/ortho/ortho_base.hpp"
#include "md/ortho/ortho_driver.hpp"
#include "md/restart/restart.hpp"
#include "md/step/cprmain.hpp"
#include "md/step/spin_contamination.hpp"
#include "md/step/step_report.hpp"
#include "md/tables/local_pseudo.hpp"
#include "md/tables/nonlocal_tables.hpp"
#include "md/wannier/wannier_subroutines.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/constraints_module.hpp"
#include "structure/control_flags.hpp"
#include "structure/dipole_and_torque.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/ions_kinetics.hpp"
#include "structure/scaled_coordinates.hpp"
#include "xc/london.hpp"

namespace sorvane::swirl {

namespace {

namespace cf = control_flags;
namespace ipos = ions_positions;
namespace ib = ions_base;
namespace cb = cell_base;
namespace mv = cp_main_variables;
namespace wf = wavefunctions_module;

// A view of the first nsp entries of ib::na, not a copy.
std::span<const int> species_counts() { return {ib::na.data(), static_cast<std::size_t>(ib::nsp)}; }
// One mass per species, converted from atomic mass units to atomic units. The vector has at least
// one element, even with no species.
std::vector<double> species_masses() {
  std::vector<double> m(static_cast<std::size_t>(std::max(ib::nsp, 1)), 0.0);
  for (int is = 0; is < ib::nsp; ++is) m[is] = ib::amass[is] * amu_au;
  return m;
}
// The mass of each atom in the species-sorted order of the program.
std::vector<double> atom_masses() {
  // One entry per atom, species after species: counts {2, 1} give the first mass twice and then
  // the second once.
  std::vector<double> m;
  m.reserve(static_cast<std::size_t>(std::max(ib::nat, 1)));
  for (int is = 0; is < ib::nsp; ++is)
    for (int k = 0; k < ib::na[is]; ++k) m.push_back(ib::amass[is] * amu_au);
  return m;
}

// Overwrites the shared tables eigts1 to eigts3 and eigr. They therefore belong to the positions
// of the latest call, and whatever reads them afterwards depends on that.
void phases_of(fview<const double, 2> taus) {
  const auto& d = fft_base::dfft_dense;
  phfacs_x(gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view(), mv::eigr.view(),
           gvect::mill.view(), taus, d.nr1, d.nr2, d.nr3, ib::nat);
}

// The constraint steps work in the input atom order on the I/O process; the forces (and
// positions) are then broadcast over the image.
void constraint_step(bool check) {
  // With check set, the new positions are corrected together with the forces; otherwise the forces
  // alone are treated, at tau0.
  const int nat = ib::nat;
  // The new positions of the ionic step, in bohr with the cell of the next step.
  if (check)
    cb::s_to_r3(ipos::tausp.view(), ipos::taup.view(), species_counts(), ib::nsp,
                cf::cell_in_motion ? swirl_cell::hnew.view() : cb::h.view());
  // The module arrays are in species-sorted order, so the work is done on local copies in input
  // order. ind_srt(a) is the input index of sorted atom a: if ind_srt(1) = 2, sorted atom 1 takes
  // back column 2 of the local result.
  if (io_roles.image_io) {
    farray<double, 2> tau0(3, nat), force(3, nat), taup(3, nat);
    ib::unsort_tau(tau0.view(), ipos::tau0.view(), ib::ind_srt.view(), nat);
    ib::unsort_tau(force.view(), ipos::fion.view(), ib::ind_srt.view(), nat);
    if (check) {
      ib::unsort_tau(taup.view(), ipos::taup.view(), ib::ind_srt.view(), nat);
      constraints_module::check_constraint(nat, taup.view(), tau0.view(), force.view(),
                                           ib::if_pos.view(), ib::ityp.view(), 1.0, time_step::dt,
                                           amu_au);
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k) ipos::taup(k, a) = taup(k, ib::ind_srt(a));
    } else {
      constraints_module::remove_constr_force(nat, tau0.view(), ib::if_pos.view(), ib::ityp.view(),
                                              1.0, force.view());
    }
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) ipos::fion(k, a) = force(k, ib::ind_srt(a));
  }
  // Up to here just the I/O process holds the treated forces. The broadcasts stand outside the
  // branch because every process of the image has to join them.
  mp::mp_bcast(ipos::fion.view(), mp_images::image_root, mp_images::image_comm);
  if (check) {
    mp::mp_bcast(ipos::taup.view(), mp_images::image_root, mp_images::image_comm);
    farray<double, 2> hinv(3, 3);
    // hinv is filled below in the case of a moving cell; with a fixed cell the stored inverse ainv
    // serves and hinv stays unused.
    const auto& h = cf::cell_in_motion ? swirl_cell::hnew : cb::h;
    // tausp from taup with the next cell.
    const auto& inv = cf::cell_in_motion ? hinv : cb::ainv;
    if (cf::cell_in_motion) {
      cell_base::boxdimensions box;
      cell_base::cell_init_ht('c', box, h.view());
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) hinv(i, j) = box.vec_cols_inv[i - 1][j - 1];
    }
    // The inverse must belong to the same cell that turned tausp into taup at the top. With
    // another cell the scaled positions would shift even where the constraint changed nothing.
    cb::r_to_s3(ipos::taup.view(), ipos::tausp.view(), species_counts(), ib::nsp, inv.view());
  }
}

}  // namespace

namespace step {

// initbox comes first, because phbox builds its phases from the taub that initbox fills.
void small_boxes() {
  initbox(ipos::tau0.view(), cb::alat, cb::at.view(), cb::ainv.view(), mv::taub.view(),
          mv::irb.view());
  phbox(mv::taub.view(), cf::iverbosity, mv::eigrb.view());
}
// The structure factors are built from the eigts tables, so phases_of has to run on the same
// positions just before.
void phases(fview<const double, 2> taus) {
  phases_of(taus);
  strucf_x(mv::sfac.view(), gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view(),
           gvect::mill.view(), gvecs::ngms);
}
// Refreshes vkb from eigr. As a side effect the phase tables move to taus too, while sfac keeps
// its earlier positions until phases is called.
void projectors(fview<const double, 2> taus) {
  phases_of(taus);
  prefor_x(mv::eigr.view(), uspp::vkb.view());
}
// Projects c0 into bec_bgrp, the same array that new_projections fills from cm, so the latest of
// the two calls decides whose projections it holds.
void field_projections() {
  calbec_x(1, ib::nsp, mv::eigr.view(), wf::c0_bgrp.view(), mv::bec_bgrp.view());
}
// The two fields have separate switches, so either, both or neither may be updated. Both read
// eigr, which must already match the current ions.
void efield_update() {
  if (efield_module::tefield) efield_module::efield_update(std::as_const(mv::eigr).view());
  if (efield_module::tefield2) efield_module::efield_update2(std::as_const(mv::eigr).view());
}
double fake_kinetic() {
  return elec_fakekine_x(mv::ema0bg.view(), cf::emass, wf::c0_bgrp.view(), wf::cm_bgrp.view(),
                         gvecw::ngw, electrons_base::nbsp_bgrp, 1, time_step::dt);
}
// forceh is cleared first, so that no entry from an earlier call can survive where new_ns does not
// write. eigr and vkb must belong to the current positions.
void hubbard(bool print) {
  ldau_cp::forceh = 0.0;
  ldau_cp::new_ns(wf::c0_bgrp.view(), mv::eigr.view(), uspp::vkb.view(), ldau_cp::vupsi.view(),
                  ldau_cp::forceh.view());
  if (print) ldau_cp::write_ns();
}
// Pairs both time levels of the states, so that c0 and cm stay consistent with each other.
void pair_states() {
  pair_spin_states(wf::cm_bgrp.view());
  pair_spin_states(wf::c0_bgrp.view());
}
// Besides the states, phi and lambda are paired, since updatc combines them with cm and would
// otherwise bring the difference between the spins back.
void pair_after_ortho() {
  pair_spin_states(wf::c0_bgrp.view());
  pair_spin_states(wf::cm_bgrp.view());
  pair_spin_states(wf::phi_bgrp.view());
  pair_spin_blocks(mv::lambda.view());
}
// lambda and lambdap are the two matrices that eigenvalues passes on.
void pair_multipliers() {
  pair_spin_blocks(mv::lambda.view());
  pair_spin_blocks(mv::lambdap.view());
}
// DFT-D2 of the positions tau0, in the input atom order and units of alat as the dispersion
// code takes them; it works in Rydberg, the step in Hartree.
double dispersion_d2(bool forces, fview<double, 2>* stress) {
  namespace lm = london_module;
  const int nat = ib::nat;
  farray<double, 2> tau(3, std::max(nat, 1));
  // Column ind_srt(a) receives sorted atom a, which undoes the species sort; dividing by alat
  // turns bohr into units of the lattice parameter.
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) tau(k, ib::ind_srt(a)) = ipos::tau0(k, a) / cb::alat;
  // One Rydberg is half a Hartree, so 0.02 from the dispersion code counts as 0.01 here. Forces
  // and stress below take the same factor.
  const double e = 0.5 * lm::energy_london(cb::alat, nat, ib::ityp.view(), cb::at.view(),
                                           cb::bg.view(), tau.view());
  if (forces) {
    farray<double, 2> fd(3, std::max(nat, 1));
    lm::force_london(fd.view(), cb::alat, nat, ib::ityp.view(), cb::at.view(), cb::bg.view(),
                     tau.view());
    // The dispersion forces are added to fion, read back through the same index. fion must
    // therefore hold the other forces or zero beforehand, and a second call would count the term
    // twice.
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) ipos::fion(k, a) += 0.5 * fd(k, ib::ind_srt(a));
  }
  // A null pointer means no stress is wanted. Otherwise the term is added to what the caller has
  // already gathered.
  if (stress) {
    const farray<double, 2> sd = lm::stres_london(cb::alat, nat, ib::ityp.view(), cb::at.view(),
                                                  cb::bg.view(), tau.view(), cb::omega);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) (*stress)(i, j) += 0.5 * sd(i, j);
  }
  return e;
}

// Needs a mass for each atom, in the same sorted order as tau0 and fion, hence atom_masses and not
// species_masses.
void remove_tot_torque() {
  const std::vector<double> mass = atom_masses();
  sorvane::remove_tot_torque(ib::nat, ipos::tau0.view(), mass, ipos::fion.view());
}
void remove_constr_force() { constraint_step(false); }
// Moves the ions in scaled coordinates. The masses are per species, matched to the atoms through
// species_counts.
void ions_move() {
  const std::vector<double> pmass = species_masses();
  // With tnosep off, these one-element arrays are passed in place of vnhp and nhp_of_atom, so the
  // thermostat arrays are not touched. Being static, they are built once.
  static const farray<double, 2> no_chain(1, 1);
  static const farray<int, 1> no_atoms(1);
  const bool chain = cf::tnosep;
  ipos::ions_move(ipos::tausp.view(), ipos::taus.view(), ipos::tausm.view(), ib::iforce.view(),
                  pmass, ipos::fion.view(), cb::ainv.view(), time_step::dt, species_counts(),
                  ib::nsp, ion_dynamics_settings::ion_friction, cell_coupling.view(),
                  ipos::vels.view(), cf::ions_by_sd, chain, ipos::fionm.view(),
                  chain ? ions_nose::vnhp.view() : no_chain.view(), ipos::velsp.view(),
                  ipos::velsm.view(), ions_nose::nhpcl, ions_nose::nhpdim,
                  chain ? ions_nose::nhp_of_atom.view() : no_atoms.view());
}
// Belongs after ions_move: it starts from the new scaled positions in tausp and writes the
// corrected ones back there.
void check_constraint() { constraint_step(true); }
void ions_vrescal(double tempp) {
  const std::vector<double> pmass = species_masses();
  ib::ions_vrescal(cf::tcap, ions_nose::tempw, tempp, ipos::taup.view(), ipos::tau0.view(),
                   ipos::taum.view(), species_counts(), ib::nsp, ipos::fion.view(),
                   ib::iforce.view(), pmass, time_step::dt);
  // The rescaling works on taup in bohr, so the scaled tausp has to be derived from it again;
  // otherwise the two would describe different positions.
  cb::r_to_s3(ipos::taup.view(), ipos::tausp.view(), species_counts(), ib::nsp, cb::ainv.view());
}
// Runs in a fixed order: the force on the cell from the stress, the new cell hnew from that force,
// then the cell velocity and hgamma, which need hnew.
void cell_move(fview<const double, 2> stress, fview<double, 2> hgamma) {
  farray<double, 2> fcell(3, 3);
  cb::cell_force(fcell.view(), cb::ainv.view(), stress, cb::omega, cb::press, &cb::wmass);
  cb::cell_move(swirl_cell::hnew.view(), cb::h.view(), swirl_cell::hold.view(), time_step::dt,
                cb::cell_dof_mask.view(), fcell.view(), cb::cell_friction, cf::cell_nose,
                cell_nose::vnhh.view(), cell_velocity.view(), cf::cell_by_sd);
  farray<double, 2> velh(3, 3);
  // Central difference over two steps, from hold to hnew around h: 10.00 and 10.02 with a time
  // step of 5 give 0.002. It goes into hgamma and leaves the module's cell_velocity as it is.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i)
      velh(i, j) = (swirl_cell::hnew(i, j) - swirl_cell::hold(i, j)) / (2.0 * time_step::dt);
  cb::cell_gamma(hgamma, cb::ainv.view(), cb::h.view(), velh.view());
}
// Reads dbec, which new_projections refreshes just when stress_on is set. bec_bgrp and dbec should
// come from the same call, so that both describe the same states.
void constraint_stress(fview<double, 2> stress) {
  nlfh_x(stress, mv::bec_bgrp.view(), mv::dbec.view(), mv::lambda.view(), mv::descla);
}
void new_cell() {
  newinit_x(cb::h.view(), 0);
  newnlinit();
}
// Leaves its results in the module arrays; diff and iter end with the call. updatc later reads the
// same lambda, phi_bgrp, becphi and becp_bgrp, so these must not be filled with something else in
// between.
void ortho(double xscale) {
  double diff = 0.0;
  int iter = 0;
  ortho_x(mv::eigr.view(), wf::cm_bgrp.view(), wf::phi_bgrp.view(), mv::lambda.view(), mv::descla,
          diff, iter, xscale, mv::becphi.view(), mv::becp_bgrp.view());
}
// Applies the multipliers in lambda to the states cm and their projections bec_bgrp, using what
// ortho left behind. The caller passes xscale to both calls.
void updatc(double xscale) {
  orthogonalize_base::updatc(xscale, mv::lambda.view(), wf::phi_bgrp.view(), mv::becphi.view(),
                             mv::becp_bgrp.view(), mv::bec_bgrp.view(), wf::cm_bgrp.view(),
                             mv::descla);
}
// Orthonormalizes cm without multipliers, so lambda is not involved. vkb must fit the current
// ions, which is what projectors provides.
void gram() {
  gram_bgrp(uspp::vkb.view(), mv::bec_bgrp.view(), uspp::nkb, wf::cm_bgrp.view(), gvecw::ngw);
  // At high verbosity the overlaps of the resulting states are examined, for the columns of this
  // band group.
  if (cf::iverbosity > 2)
    dotcsc_x(mv::eigr.view(), wf::cm_bgrp.view(), gvecw::ngw, electrons_base::nbsp_bgrp);
}
void print_lambda(double xscale) {
  print_lambda_x(mv::lambda.view(), mv::descla, electrons_base::nbsp, 9, xscale);
}
// Brings the band groups back to one common ionic state, that of root 0 in the cross communicator.
// Broadcasts are collective, so every group must pass the same tmove_ions; otherwise their calls
// would no longer pair up.
void bcast_ionic_state(bool tmove_ions) {
  if (mp_bands::nbgrp <= 1) return;
  const int root = 0;
  const auto comm = mp_bands::bgrp_cross_comm;
  if (tmove_ions) {
    mp::mp_bcast(ipos::tau0.view(), root, comm);
    mp::mp_bcast(ipos::taus.view(), root, comm);
    mp::mp_bcast(ipos::vels.view(), root, comm);
  }
  // The thermostats move with their own switches, so their positions go over in every step.
  if (ions_nose::xnhp0.size() > 0) mp::mp_bcast(ions_nose::xnhp0.view(), root, comm);
  // These two go over without a test: xnhe0 is passed as it is and needs no size check, unlike
  // xnhp0 above.
  mp::mp_bcast(electrons_nose::xnhe0, root, comm);
  mp::mp_bcast(cell_nose::xnhh0.view(), root, comm);
}
// title_format is itself an edit format, so literal text in it must be quoted within the
// parentheses. With no states the title stands alone.
void print_occupations(std::string_view title_format) {
  if (!io_roles.image_io) return;
  const int out = io_roles.out_unit;
  edit::writef(out, title_format);
  const int n = electrons_base::nbsp;
  // The format holds ten values and is reused for the rest: 23 occupations take lines of 10, 10
  // and 3.
  if (n > 0)
    edit::writef(out, "(10F9.6)",
                 std::span<const double>(electrons_base::f.data(), static_cast<std::size_t>(n)));
}
// Projects cm, the states at the new level, and replaces whatever field_projections left in
// bec_bgrp. eigr must already belong to the positions of those states.
void new_projections() {
  calbec_bgrp_x(1, ib::nsp, mv::eigr.view(), wf::cm_bgrp.view(), mv::bec_bgrp.view());
  // The derivatives cost extra work and serve the stress, so they are skipped without it; dbec
  // then keeps its older content.
  if (cf::stress_on)
    caldbec_bgrp_x(mv::eigr.view(), wf::cm_bgrp.view(), mv::dbec.view(), mv::descla);
  if (cf::verbose_high)
    dotcsc_x(mv::eigr.view(), wf::cm_bgrp.view(), gvecw::ngw, electrons_base::nbsp_bgrp);
}
void eigenvalues(int nfi) { cp_eigs_x(nfi, mv::lambdap.view(), mv::lambda.view(), mv::descla); }
namespace inose = ions_nose;
namespace enose = electrons_nose;
namespace cnose = cell_nose;
// Derives vnhp from two time levels of the thermostat positions. ions_move, ions_noseupd and
// ions_nose_nrg work with the same array, so this belongs before them in a step.
void ions_nosevel() {
  inose::ions_nosevel(inose::vnhp.view(), inose::xnhp0.view(), inose::xnhpm.view(), time_step::dt,
                      inose::nhpcl, inose::nhpdim);
}
// The electron thermostat is held in plain variables; writefile stores xnhe0, xnhem and vnhe for
// the restart.
void electrons_nosevel() {
  enose::electrons_nosevel(enose::vnhe, enose::xnhe0, enose::xnhem, time_step::dt);
}
// vnhh enters cell_move as well as the update and energy of the cell thermostat.
void cell_nosevel() {
  cnose::cell_nosevel(cnose::vnhh.view(), cnose::xnhh0.view(), cnose::xnhhm.view(), time_step::dt);
}
// Advances the chains to xnhpp. The kinetic energies in nhp_ekin are not computed here, so they
// must be those of the current step before the call.
void ions_noseupd() {
  inose::ions_noseupd(inose::xnhpp.view(), inose::xnhp0.view(), inose::xnhpm.view(), time_step::dt,
                      inose::nhp_mass.view(), inose::nhp_ekin.view(), inose::nhp_gkt.view(),
                      inose::vnhp.view(), inose::kt_ions, inose::nhpcl, inose::nhpdim,
                      inose::nhp_skip, inose::nhp_global);
}
// The thermostat is driven by the fictitious kinetic energy ekinc measured against the target
// ekincw.
void electrons_noseupd(double ekinc) {
  enose::electrons_noseupd(enose::xnhep, enose::xnhe0, enose::xnhem, time_step::dt, enose::nhe_mass,
                           ekinc, enose::ekincw, enose::vnhe);
}
// The temperature of each cell component from the cell velocity of the step.
void cell_noseupd() {
  // ekinh is a by-product that goes no further; the update needs the temperatures by component.
  // cell_velocity must already be that of this step.
  double ekinh = 0.0;
  farray<double, 2> temp_cell(3, 3);
  cb::cell_kinene(ekinh, temp_cell.view(), cell_velocity.view());
  cnose::cell_noseupd(cnose::xnhhp.view(), cnose::xnhh0.view(), cnose::xnhhm.view(), time_step::dt,
                      cnose::nhh_mass, temp_cell.view(), cnose::temph, cnose::vnhh.view());
}
// Evaluated at the level xnhp0, which ions_nose_shiftvar changes, so the result depends on which
// side of the shift the call stands.
double ions_nose_nrg() {
  return inose::ions_nose_nrg(inose::xnhp0.view(), inose::vnhp.view(), inose::nhp_mass.view(),
                              inose::nhp_gkt.view(), inose::kt_ions, inose::nhpcl, inose::nhpdim);
}
double electrons_nose_nrg() {
  return enose::electrons_nose_nrg(enose::xnhe0, enose::vnhe, enose::nhe_mass, enose::ekincw);
}
// Takes the same mask of free cell components as cell_move, so energy and motion refer to the same
// degrees of freedom.
double cell_nose_nrg() {
  return cnose::cell_nose_nrg(cnose::nhh_mass, cnose::xnhh0.view(), cnose::vnhh.view(),
                              cnose::temph, cb::cell_dof_mask.view());
}
// Rolls the time levels on for the next step. It must follow ions_noseupd, which provides xnhpp,
// and whatever still needs the old levels.
void ions_nose_shiftvar() {
  inose::ions_nose_shiftvar(inose::xnhpp.view(), inose::xnhp0.view(), inose::xnhpm.view());
}
void electrons_nose_shiftvar() {
  enose::electrons_nose_shiftvar(enose::xnhep, enose::xnhe0, enose::xnhem);
}
void cell_nose_shiftvar() {
  cnose::cell_nose_shiftvar(cnose::xnhhp.view(), cnose::xnhh0.view(), cnose::xnhhm.view());
}
// With band groups the states are expanded to all columns and projected again.
void spinsq() {
  // With a single band group c0_bgrp already has the columns of all states, as the calculation
  // requires.
  if (mp_bands::nbgrp <= 1) {
    sorvane::spinsq(wf::c0_bgrp.view(), mv::bec_bgrp.view(), mv::rhor.view());
    return;
  }
  // The expansion works in place, so it is done on a copy and the distributed c0_bgrp stays as it
  // was.
  farray<std::complex<double>, 2> c = wf::c0_bgrp;
  c_bgrp_expand_x(c.view());
  // Both sizes are kept at one or more, so the array exists even with no projectors, in which case
  // the projection is skipped.
  farray<double, 2> bec(std::max(uspp::nkb, 1), std::max(electrons_base::nbspx, 1));
  if (uspp::nkb > 0)
    nlsm1_x(electrons_base::nbsp, 1, ib::nsp, mv::eigr.view(), c.view(), bec.view());
  sorvane::spinsq(c.view(), bec.view(), mv::rhor.view());
}
// writefile is handed over as a callback, so the called routine can save the run itself.
void wf_closing_options(int nfi) {
  wannier_subroutines::wf_closing_options(nfi, wf::c0_bgrp.view(), wf::cm_bgrp.view(),
                                          mv::bec_bgrp.view(), writefile);
}
void cg_history(bool first_step, int nfi) {
  cg_module::cg_update(first_step, nfi, wf::c0_bgrp.view(), electrons_base::nbsp);
}
// Starts from the general restart state and puts the step's current values over it. Some fields
// are views of module arrays, so those arrays must stay unchanged until writefile_x has run.
void writefile() {
  save_state st = restart_state();
  st.nfi = mv::nfi;
  st.ekincm = mv::ekincm;
  st.xnhe0 = electrons_nose::xnhe0;
  st.xnhem = electrons_nose::xnhem;
  st.vnhe = electrons_nose::vnhe;
  st.velh = cell_velocity.view();
  st.tps = time_step::simulation_time_ps;
  // Conjugate gradients: the periodic saves keep the history c0old in place of cm; at the end
  // of the loop c0old takes the last states.
  if (cg_module::tcg && cg_module::c0old.size() > 0) {
    // In the closing save st.cm is not redirected, so it remains what restart_state supplied. The
    // size test above also covers a history that has not been allocated.
    if (run_loop_ended)
      cg_module::c0old = wf::c0_bgrp;
    else
      st.cm = cg_module::c0old.view();
  }
  writefile_x(st);
}

}  // namespace step

}  // namespace sorvane::swirl
