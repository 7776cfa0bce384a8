/*
 * Moves the atoms, and in variable-cell runs the cell, by one ionic step and spreads the result
 * over the image. The arithmetic runs on the image's I/O process only, as either a relaxation step
 * or a dynamics step, and its results travel through shared namespace variables (positions,
 * forces, scf threshold, convergence flags) instead of return values. A converged relaxation can
 * raise one of two follow-up flags; they are acted on after the broadcasts, because rebuilding the
 * potential or the grids needs the new configuration on every process. The coordinate printout
 * converts units on a copy, so the positions themselves stay in lattice units.
 */
#include "groundstate/dynamics/move_ions.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/potinit.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/dynamics/dynamics_module.hpp"
#include "groundstate/dynamics/vcsmd.hpp"
#include "groundstate/esm/fcp.hpp"
#include "numeric/constants.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "numeric/realspace_grid.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/bfgs_module.hpp"
#include "structure/cell_base.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/control_flags.hpp"
#include "structure/deviatoric_constraints.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

namespace {

namespace cf = control_flags;
namespace cb = cell_base;
namespace im = ions_mover;
namespace ea = electronic_algorithms;

// The span relies on the first index running fastest, so the three components of column j are
// adjacent in memory. It is a view: recips writes bg through it.
std::span<double, 3> column3(farray<double, 2>& a, int j) {
  return std::span<double, 3>(&a(1, j), 3);
}

// The new cell from the optimizer's cell matrix (bohr): at, bg, omega, h and ainv.
void take_cell(const farray<double, 2>& cell_matrix) {
  // The matrix is in bohr while at is in units of alat, and alat itself stays fixed when the cell
  // changes: with alat = 10, an entry of 10.5 becomes 1.05.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) cb::at(i, j) = cell_matrix(i, j) / cb::alat;
  // at has to be complete before this point, since the reciprocal vectors, the volume and h/ainv
  // are all derived from it.
  recips(column3(cb::at, 1), column3(cb::at, 2), column3(cb::at, 3), column3(cb::bg, 1),
         column3(cb::bg, 2), column3(cb::bg, 3));
  volume(cb::alat, column3(cb::at, 1), column3(cb::at, 2), column3(cb::at, 3), cb::omega);
  cb::set_h_ainv();
}

// One optimizer step in three stages: positions, gradient and cell are packed into flat arrays in
// crystal axes, bfgs updates them in place, and the result is unpacked into the shared state. The
// rest decides whether the run is finished, needs a follow-up scf, has failed, or goes on with a
// new scf threshold.
void bfgs_step(int run_step) {
  const int nat = ions_base::nat;
  const int u = io_roles.out_unit;
  farray<double, 1> pos(3 * nat), grad(3 * nat);
  farray<int, 1> fixion(3 * nat);
  farray<double, 2> cell_matrix(3, 3);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) cell_matrix(i, j) = cb::at(i, j) * cb::alat;
  for (int a = 1; a <= nat; ++a)
    for (int i = 1; i <= 3; ++i) {
      // Atom a occupies entries 3(a-1)+1 to 3a, so atom 2 fills entries 4 to 6. The unpacking loop
      // further down must use the same layout.
      pos(3 * (a - 1) + i) = ions_base::tau(i, a);
      // The optimizer wants the gradient, hence the minus sign. The factor alat gives the
      // derivative with respect to lattice-unit positions, and the multiplication by at below
      // completes the change to crystal coordinates.
      grad(3 * (a - 1) + i) = -cb::alat * im::force(i, a);
      fixion(3 * (a - 1) + i) = ions_base::if_pos(i, a);
    }
  cryst_to_cart(nat, pos.data(), cb::bg.view(), -1);
  cryst_to_cart(nat, grad.data(), cb::at.view(), -1);

  // A reference, not a copy: with a variable cell the pressure-volume term is added to the shared
  // total itself, so the value broadcast later by move_ions is the enthalpy.
  double& total_energy = scf_state::energy_terms.total;
  double cell_thr = 0.0;
  im::cell_force_matrix.fill(0.0);
  if (cf::variable_cell) {
    // The cell and volume from before the move are kept here because take_cell overwrites at and
    // omega.
    im::start_at = cb::at;
    im::start_omega = cb::omega;
    total_energy += vcsmd::target_press * cb::omega;
    // Minus the inverse of the cell matrix in bohr. The inverse of at is the transpose of bg,
    // which explains the swapped indices, and dividing by alat restores the length unit.
    farray<double, 2> ainv(3, 3);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) ainv(i, j) = -cb::bg(j, i) / cb::alat;
    cb::cell_force(im::cell_force_matrix.view(), ainv.view(), ionic_loop::sigma.view(), cb::omega,
                   vcsmd::target_press);
    cell_thr = cf::relax_press_thr / ry_kbar;
  }

  double energy_error = 0.0, gradient_error = 0.0, cell_error = 0.0;
  bool step_accepted = false, stop = false;
  const std::string scratch = fixed_text(io_files::tmp_dir, 256);
  bfgs_module::bfgs(pos.view(), cell_matrix.view(), total_energy, grad.view(),
                    im::cell_force_matrix.view(), fixion.view(), scratch, u, cf::relax_energy_thr,
                    cf::relax_force_thr, cell_thr, energy_error, gradient_error, cell_error,
                    cf::variable_cell, step_accepted, stop, ionic_loop::ionic_step);
  // Stopping has two meanings: with conv_bfgs the relaxation is converged, without it the
  // optimizer gave up. When stop is false both flags are false and the run continues.
  cf::ions_converged = stop && bfgs_module::conv_bfgs;
  ionic_loop::ions_failed = stop && !bfgs_module::conv_bfgs;
  if (fcp::lfcpopt) {
    bool fcp_converged = false;
    fcp::fcp_line_minimisation(fcp_converged);
    // Ions and charge must both be converged before the run may end early. On the last allowed
    // step an unconverged charge no longer withdraws the ionic result.
    if (!fcp_converged && run_step < cf::nstep) cf::ions_converged = false;
  }

  if (cf::variable_cell) {
    // The constraints compare the proposed cell with the current one, so at must still hold the
    // old vectors here; take_cell comes last.
    farray<double, 2> old_cell(3, 3);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) old_cell(i, j) = cb::alat * cb::at(i, j);
    if (cb::keep_volume) impose_deviatoric_strain(old_cell.view(), cell_matrix.view());
    if (cb::keep_area) impose_deviatoric_strain_2d(old_cell.view(), cell_matrix.view());
    take_cell(cell_matrix);
  }

  // Uses the new at: crystal coordinates are what the optimizer returned, so the atoms follow the
  // deformation of the cell when they go back to Cartesian axes.
  cryst_to_cart(nat, pos.data(), cb::at.view(), 1);
  cryst_to_cart(nat, grad.data(), cb::bg.view(), 1);
  for (int a = 1; a <= nat; ++a)
    for (int i = 1; i <= 3; ++i) {
      ions_base::tau(i, a) = pos(3 * (a - 1) + i);
      im::force(i, a) = -grad(3 * (a - 1) + i) / cb::alat;
    }

  auto terminate = [&] {
    bfgs_module::terminate_bfgs(total_energy, cf::relax_energy_thr, cf::relax_force_thr,
                                cf::relax_press_thr, cf::variable_cell, u, scratch);
  };
  // The magnetization check comes first. It leaves the optimizer unterminated and has its own flag
  // lowered in zero_magnetization_recheck, so if the relaxation converges again at once, control
  // passes to the cell branch or to plain termination instead of repeating the check.
  if (cf::ions_converged) {
    if (spin_layout::lsda && spin_layout::absmag < 1.0e-6 && im::recheck_magnetization) {
      im::restart_from_starting_magnetization = true;
    } else if (cf::variable_cell && im::recheck_cell) {
      im::final_cell_scf = true;
      terminate();
    } else {
      terminate();
    }
    if (fcp::lfcpopt) {
      edit::writef(
          u, "(/,5X, \"FCP Optimisation : converged \",  \"( criteria force < \",ES8.1,\" )\")",
          fcp::fcp_relax_crit);
      edit::writef(u, "(5X,\"FCP Optimisation : tot_charge =\",F12.6,/)",
                   fcp::total_valence() - kpoint_set::nelec);
    }
  } else if (ionic_loop::ions_failed) {
    terminate();
  } else {
    if (step_accepted) {
      const double init = im::starting_scf_thr, up = im::upscale;
      // The threshold tightens as the errors approach their targets, staying between init/up and
      // init. With init = 1e-6, up = 100, an energy error 10 times and a gradient error 50 times
      // their thresholds, the ratios are 0.1 and 0.5, so the result is 1e-7; the floor would be
      // 1e-8. A rejected step keeps the previous threshold.
      ea::scf_thr =
          std::max(init / up, init * std::min({1.0, energy_error / (cf::relax_energy_thr * up),
                                               gradient_error / (cf::relax_force_thr * up)}));
    }
    // Ten decimals in fixed notation cannot show smaller values, so those are printed with an
    // exponent.
    if (ea::scf_thr > 1.0e-10) {
      edit::writef(u, "(5X,\"new conv_thr\",T30,\"= \",0PF18.10,\" Ry\",/)", ea::scf_thr);
    } else {
      edit::writef(u, "(5X,\"new conv_thr\",T30,\"= \",1PE18.1 ,\" Ry\",/)", ea::scf_thr);
    }
    // The atoms moved on, so an earlier check no longer vouches for the next converged point; both
    // checks are armed again.
    im::recheck_magnetization = true;
    if (cf::variable_cell) im::recheck_cell = true;
  }
  // The convergence flag is still the optimizer's verdict here. Coordinates are therefore framed
  // as final even when move_ions is about to lower the flag for a follow-up scf.
  output_tau(cf::variable_cell, cf::ions_converged);
}

void end_of_dynamics_lines() {
  edit::writef(io_roles.out_unit, "(/,5X,\"The maximum number of steps has been reached.\")");
  edit::writef(io_roles.out_unit, "(/,5X,\"End of molecular dynamics calculation\")");
}

// Picks the integrator from calc_kind and sets ions_converged. That flag also serves to end the
// run: the Langevin and Verlet branches raise it when run_step reaches nstep, whereas the
// projected Verlet branch only prints the closing lines and leaves it false.
void dynamics_step(int run_step) {
  namespace dm = dynamics_module;
  const std::string kind = cf::calc_kind;
  if (kind == "vm") {
    bool conv = false;
    dm::proj_verlet(conv);
    cf::ions_converged = conv;
    if (fcp::lfcpopt) {
      bool fcp_converged = false;
      fcp::fcp_line_minimisation(fcp_converged);
      // As in the relaxation, an unconverged charge keeps the run going while steps remain.
      if (!fcp_converged && run_step < cf::nstep) {
        cf::ions_converged = false;
      } else if (cf::ions_converged) {
        const int u = io_roles.out_unit;
        edit::writef(u, "(5X,\"FCP : converged \",  \"( criteria force < \", ES8.1,\" )\")",
                     fcp::fcp_relax_crit);
        edit::writef(u, "(5X,\"FCP : final tot_charge =\",F12.6,/)",
                     fcp::total_valence() - kpoint_set::nelec);
      }
    }
    if (!cf::ions_converged && run_step >= cf::nstep) end_of_dynamics_lines();
  } else if (!kind.empty() && kind[0] == 'l') {
    // A second letter 's' puts a Monte Carlo move before the Langevin step; other kinds beginning
    // with 'l' go straight to langevin_md.
    if (kind.size() > 1 && kind[1] == 's') dm::smart_mc();
    dm::langevin_md();
    if (fcp::lfcpdyn) fcp::fcp_verlet();
    if (run_step >= cf::nstep) {
      end_of_dynamics_lines();
      cf::ions_converged = true;
    }
  } else if (kind == "vd") {
    dm::verlet();
    if (fcp::lfcpdyn) fcp::fcp_verlet();
    if (run_step >= cf::nstep) {
      dm::terminate_verlet();
      cf::ions_converged = true;
    }
  } else {
    bool conv = false;
    vcsmd::vcsmd(conv);
    cf::ions_converged = conv;
    if (!conv && run_step >= cf::nstep) {
      edit::writef(io_roles.out_unit,
                   "(/,5X,\"Maximum number of \",     \"iterations reached, stopping\")");
      // At the step limit only kinds whose second letter is 'd' count as finished; the others stay
      // unconverged.
      cf::ions_converged = kind.size() > 1 && kind[1] == 'd';
    }
  }
}

// Restarts the calculation on the relaxed cell. The order matters: old data and files are released
// first, then the flags are reset, then the FFT grids are chosen, and init_run builds on all of
// it. It runs on every process, after at and bg have been broadcast.
void final_scf_at_relaxed_cell() {
  const int u = io_roles.out_unit;
  edit::writef(u, "( /5X,'A final scf calculation at the relaxed structure.' )");
  edit::writef(u,
               "(  5X,'The G-vectors are recalculated for the final unit cell'/"
               "                5X,'Results may differ from those at the preceding step.' )");
  clean_pw(false);
  close_files(true);
  // From here on the run is an ordinary scf at fixed cell and fixed ions, so the relaxation and
  // dynamics switches go off together with the follow-up flags.
  cf::variable_cell = false;
  im::recheck_cell = false;
  cf::relax_run = false;
  cf::md_run = false;
  im::final_cell_scf = false;
  im::recheck_magnetization = false;
  im::restart_from_starting_magnetization = false;
  // Wavefunctions on file belong to the plane-wave set of the old cell, so they cannot start a run
  // whose G vectors are recalculated.
  if (trim_trailing(cf::wfc_start) == "file") cf::wfc_start = fixed_text("atomic+random", 30);
  cf::ions_converged = false;

  auto& dense = fft_base::dfft_dense;
  auto& smooth = fft_base::dffts;
  // Cleared so that the dimensions chosen for the old cell are not carried into the new grids.
  dense.nr1 = dense.nr2 = dense.nr3 = 0;
  smooth.nr1 = smooth.nr2 = smooth.nr3 = 0;
  realspace_grid_init(dense, cb::at.view(), cb::bg.view(), gvect::gcutm);
  // With equal cutoffs the two grids must be identical, so the dimensions, including the padded
  // ones, are copied rather than determined a second time.
  if (gvecs::gcut_smooth == gvect::gcutm) {
    smooth.nr1 = dense.nr1;
    smooth.nr2 = dense.nr2;
    smooth.nr3 = dense.nr3;
    smooth.nr1x = dense.nr1x;
    smooth.nr2x = dense.nr2x;
    smooth.nr3x = dense.nr3x;
  } else {
    realspace_grid_init(smooth, cb::at.view(), cb::bg.view(), gvecs::gcut_smooth);
  }
  init_run();
}

void zero_magnetization_recheck() {
  const int u = io_roles.out_unit;
  edit::writef(u,
               "( /5X,'lsda relaxation :  a final configuration with zero',"
               "  /5X,'                   absolute magnetization has been found' )");
  edit::writef(u,
               "( /5X,'the program is checking if it is really ',"
               "      'the minimum energy structure',"
               "              /5X,'by performing a new scf iteration ',"
               "            'without any \"electronic\" history' )");
  // Lowering the recheck flag prevents an endless loop: the same zero-magnetization end point
  // would otherwise trigger this follow-up again. ions_converged is withdrawn because another scf
  // has to confirm the structure.
  im::restart_from_starting_magnetization = false;
  cf::ions_converged = false;
  im::recheck_magnetization = false;
  potinit();
  newd();
}

}  // namespace

// Collective over the image: each process has to reach the same broadcasts in the same order, so
// the switches tested around them must agree everywhere.
void move_ions(int run_step) {
  const int root = io_roles.image_io_rank;
  const MPI_Comm comm = mp_images::image_comm;

  if (io_roles.image_io) {
    cf::ions_converged = false;
    ionic_loop::ions_failed = false;
    if (cf::relax_run) {
      bfgs_step(run_step);
    } else if (cf::md_run) {
      dynamics_step(run_step);
    }
    symm_base::checkallsym(ions_base::nat, ions_base::tau.view(), ions_base::ityp.view());
  }

  // These two flags were decided on the I/O process but select the code that all processes run at
  // the end. The recheck flags are not sent, as bfgs_step reads them on the I/O process.
  mp::mp_bcast(im::restart_from_starting_magnetization, root, comm);
  mp::mp_bcast(im::final_cell_scf, root, comm);
  // The charge particle moved the electron count on the I/O process.
  if (fcp::lfcpopt || fcp::lfcpdyn) {
    mp::mp_bcast(kpoint_set::nelec, root, comm);
    // Recomputed everywhere from the received electron count: a valence of 8 with 7.9 electrons
    // gives a charge of +0.1.
    band_set::tot_charge = fcp::total_valence() - kpoint_set::nelec;
  }
  // The new configuration reaches every process before any follow-up rebuilds the model on it.
  const bool cell_moved = cf::variable_cell;
  mp::mp_bcast(ionic_loop::ionic_step, root, comm);
  mp::mp_bcast(ions_base::tau, root, comm);
  mp::mp_bcast(im::force, root, comm);
  mp::mp_bcast(ea::scf_thr, root, comm);
  mp::mp_bcast(cf::ions_converged, root, comm);
  mp::mp_bcast(ionic_loop::ions_failed, root, comm);
  mp::mp_bcast(scf_state::energy_terms.total, root, comm);
  if (cell_moved) {
    mp::mp_bcast(cb::at, root, comm);
    mp::mp_bcast(im::start_at, root, comm);
    mp::mp_bcast(cb::omega, root, comm);
    mp::mp_bcast(im::start_omega, root, comm);
    mp::mp_bcast(cb::bg, root, comm);
    // h and ainv are not broadcast; each process derives them from the at it has just received.
    cb::set_h_ainv();
  }

  // At most one follow-up runs per step, and both use the broadcast positions and cell.
  if (im::final_cell_scf) {
    final_scf_at_relaxed_cell();
  } else if (im::restart_from_starting_magnetization) {
    zero_magnetization_recheck();
  }
}

void output_tau(bool print_lattice, bool print_final) {
  const int u = io_roles.out_unit;
  const int nat = ions_base::nat;
  // A copy, because the crystal format below converts the coordinates in place.
  farray<double, 2> tau = ions_base::tau;
  if (print_final) edit::writef(u, "(\"Begin final coordinates\")");
  if (print_lattice) {
    edit::writef(u, "(5x,a,1F12.5,\" a.u.^3 ( \",1F11.5,\" Ang^3 )\")",
                 std::string("new unit-cell volume = "), cb::omega, cb::omega * bohr3_angs3);
    const std::string units(trim_trailing(cb::cell_units));
    double scale = 1.0;
    if (units == "bohr") {
      edit::writef(u, "(/\"CELL_PARAMETERS (bohr)\")");
      scale = cb::alat;
    } else if (units == "angstrom") {
      edit::writef(u, "(/\"CELL_PARAMETERS (angstrom)\")");
      scale = cb::alat * bohr_radius_angs;
    } else {
      edit::writef(u, "(/\"CELL_PARAMETERS (alat=\",f12.8,\")\")", cb::alat);
    }
    // Each printed row is one lattice vector, that is, one column of at.
    for (int i = 1; i <= 3; ++i)
      edit::writef(u, "(3F14.9)", cb::at(1, i) * scale, cb::at(2, i) * scale, cb::at(3, i) * scale);
  }
  const std::string format(trim_trailing(ions_base::tau_format));
  double scale = 1.0;
  if (format == "alat") {
    edit::writef(u, "(/\"ATOMIC_POSITIONS (alat)\")");
  } else if (format == "bohr") {
    edit::writef(u, "(/\"ATOMIC_POSITIONS (bohr)\")");
    scale = cb::alat;
  } else if (format == "crystal") {
    edit::writef(u, "(/\"ATOMIC_POSITIONS (crystal)\")");
    // Crystal coordinates have no length unit, so scale stays 1 in this case.
    cryst_to_cart(nat, tau.view(), cb::bg.view(), -1);
  } else if (format == "angstrom") {
    edit::writef(u, "(/\"ATOMIC_POSITIONS (angstrom)\")");
    scale = cb::alat * bohr_radius_angs;
  } else {
    edit::writef(u, "(/\"ATOMIC_POSITIONS\")");
  }
  for (int a = 1; a <= nat; ++a) {
    const std::string label = fixed_text(ions_base::atm[ions_base::ityp(a) - 1], 3);
    // One fixed component is enough to print all three flags; free atoms get none, which keeps
    // their lines short.
    const bool fixed = ions_base::if_pos(1, a) == 0 || ions_base::if_pos(2, a) == 0 ||
                       ions_base::if_pos(3, a) == 0;
    if (fixed) {
      edit::writef(u, "(A3,3X,3F14.9,1X,3i4)", label, tau(1, a) * scale, tau(2, a) * scale,
                   tau(3, a) * scale, ions_base::if_pos(1, a), ions_base::if_pos(2, a),
                   ions_base::if_pos(3, a));
    } else {
      edit::writef(u, "(A3,3X,3F14.9)", label, tau(1, a) * scale, tau(2, a) * scale,
                   tau(3, a) * scale);
    }
  }
  if (print_final) edit::writef(u, "(\"End final coordinates\")");
  edit::writef(u, "(/)");
}

}  // namespace sorvane
