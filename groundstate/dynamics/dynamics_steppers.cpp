// Damped dynamics (projected Verlet with a BFGS-preconditioned direction), over-damped Langevin
// dynamics and the smart Monte Carlo acceptance test.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "groundstate/dynamics/dynamics_files.hpp"
#include "groundstate/dynamics/dynamics_module.hpp"
#include "groundstate/dynamics/move_ions.hpp"
#include "numeric/constants.hpp"
#include "numeric/random_numbers.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/constraints_module.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::dynamics_module {

namespace {

namespace ib = ions_base;
namespace cb = cell_base;
namespace cm = constraints_module;
namespace cf = control_flags;
namespace df = dynamics_files;

int out() { return io_roles.out_unit; }
bool constrained() { return run_switches::constraints_on && cm::nconstr > 0; }
// False as soon as one if_pos entry is zero. The callers subtract the mean displacement only when
// this holds, since that shift would move a coordinate held fixed.
bool all_free() {
  for (int v : ib::if_pos)
    if (v == 0) return false;
  return true;
}
// Returns a reference, so smart_mc can put the old energy back by assigning to the result.
double& total_energy() { return scf_state::energy_terms.total; }

double norm(const double* p, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += p[i] * p[i];
  return std::sqrt(s);
}

// Removes the mean displacement tau_next - tau over the atoms.
void remove_mean_step() {
  // The sum is finished before the first subtraction, and atoms count equally whatever their mass.
  // Displacements of 0.03 and 0.01 along one axis become 0.01 and -0.01.
  const int nat = ib::nat;
  std::array<double, 3> d{};
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) d[k - 1] += tau_next(k, a) - ib::tau(k, a);
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) tau_next(k, a) -= d[k - 1] / nat;
}

void remove_constraint_forces() {
  cm::remove_constr_force(ib::nat, ib::tau.view(), ib::if_pos.view(), ib::ityp.view(), cb::alat,
                          ions_mover::force.view());
}

// Call it once tau_next is complete and while tau still holds the old positions, because both are
// passed on.
void enforce_constraints() {
  cm::check_constraint(ib::nat, tau_next.view(), ib::tau.view(), ions_mover::force.view(),
                       ib::if_pos.view(), ib::ityp.view(), cb::alat, dt, amu_ry);
}

}  // namespace

// Takes one relaxation step or reports convergence. The velocity is rebuilt from the positions in
// the "md" record and the direction comes from the stored BFGS history, so a call depends on those
// files rather than on arrays left from the call before.
void proj_verlet(bool& conv) {
  const int nat = ib::nat, n = 3 * nat, u = out();
  const double alat = cb::alat;
  auto& tau = ib::tau;
  auto& force = ions_mover::force;
  farray<double, 2> step(3, nat);
  tau_prev = tau;
  tau_next.fill(0.0);
  vel.fill(0.0);
  acc.fill(0.0);
  conv = false;

  df::md_record rec;
  if (df::read_md_record(rec)) {
    etot_prev = rec.energy;
    ionic_loop::ionic_step = rec.step;
    tau_prev = rec.tau;
  } else {
    // Refolding comes before the copy to tau_prev, so the first displacement is zero and not a
    // jump by a lattice vector.
    if (refold_pos) refold_tau();
    tau_prev = tau;
    etot_prev = total_energy();
    ionic_loop::ionic_step = 0;
    edit::writef(u, "(/,5X,\"Damped Dynamics Calculation\")");
  }

  // The constraint forces go first, so that fmax below and the gradient exclude them.
  if (constrained()) {
    remove_constraint_forces();
    df::print_constrained_forces();
  }

  double fmax = 0.0;
  for (double f : force) fmax = std::max(fmax, std::abs(f));
  // The energy difference is signed. On a first call it is zero, so with a positive energy
  // threshold the largest force component alone decides.
  if (etot_prev - total_energy() < cf::relax_energy_thr && fmax < cf::relax_force_thr) {
    conv = true;
    edit::writef(u, "(/,5X,\"Damped Dynamics: convergence achieved in \"  ,I3,\" steps\")",
                 ionic_loop::ionic_step);
    edit::writef(u, "(/,5X,\"End of damped dynamics calculation\")");
    edit::writef(u, "(/,5X,\"Final energy = \",F18.10,\" Ry\"/)", total_energy());
    output_tau(true, true);
    return;
  }

  ++ionic_loop::ionic_step;
  edit::writef(u, "(/,5X,\"Entering Dynamics:\", T28,\"iteration\",T37,\" = \",I5)",
               ionic_loop::ionic_step);
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) vel(k, a) = tau(k, a) - tau_prev(k, a);

  // Positions and gradient become flat vectors of length 3 nat in bohr and Ry/bohr; component 1 of
  // atom 2 goes to index 4. The gradient is minus the force.
  farray<double, 1> pos(n), grad(n), pos_p(n), grad_p(n), precond(n);
  farray<double, 2> inv_hess(n, n);
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) {
      pos(3 * (a - 1) + k) = alat * tau(k, a);
      grad(3 * (a - 1) + k) = -force(k, a);
    }
  auto identity = [&] {
    inv_hess.fill(0.0);
    for (int i = 1; i <= n; ++i) inv_hess(i, i) = 1.0;
  };
  // Without a stored history the inverse Hessian is the identity, which makes the direction plain
  // steepest descent.
  if (!df::read_damp_history(pos_p, grad_p, inv_hess)) {
    identity();
  } else {
    // Steps 25, 50 and so on drop the accumulated curvature. The update below can still act on the
    // fresh identity in the same step.
    if (ionic_loop::ionic_step % 25 == 0) identity();
    if (total_energy() < etot_prev) {
      std::vector<double> s(n), y(n), hy(n), yh(n);
      double sy = 0.0;
      for (int i = 0; i < n; ++i) {
        s[i] = pos(i + 1) - pos_p(i + 1);
        y[i] = grad(i + 1) - grad_p(i + 1);
        sy += s[i] * y[i];
      }
      // The update divides by sy and keeps the matrix positive definite only for positive
      // curvature along the step, so a smaller or negative sy leaves inv_hess as it is.
      if (sy > 1.0e-8) {
        double yhy = 0.0;
        for (int i = 1; i <= n; ++i) {
          double a = 0.0, b = 0.0;
          for (int j = 1; j <= n; ++j) {
            a += inv_hess(i, j) * y[j - 1];
            b += y[j - 1] * inv_hess(j, i);
          }
          hy[i - 1] = a;
          yh[i - 1] = b;
        }
        for (int i = 0; i < n; ++i) yhy += y[i] * hy[i];
        // BFGS update of the inverse Hessian. In one dimension with H = 1, s = 2 and y = 4: sy =
        // 8, yhy = 16, the increment is (3*4 - 16)/8 = -0.5, and H becomes 0.5 = s/y.
        for (int j = 1; j <= n; ++j)
          for (int i = 1; i <= n; ++i)
            inv_hess(i, j) += ((1.0 + yhy / sy) * s[i - 1] * s[j - 1] -
                               (s[i - 1] * yh[j - 1] + hy[i - 1] * s[j - 1])) /
                              sy;
      }
    }
  }
  double pg = 0.0;
  for (int i = 1; i <= n; ++i) {
    double a = 0.0;
    for (int j = 1; j <= n; ++j) a += inv_hess(i, j) * grad(j);
    precond(i) = a;
    pg += a * grad(i);
  }
  // pg is the gradient times the preconditioned gradient. If it is negative, a move along -precond
  // would raise the energy to first order, so the plain gradient takes over.
  if (pg < 0.0) {
    edit::writef(u, "(/,5X,\"uphill step: resetting bfgs history\",/)");
    precond = grad;
    identity();
  }
  // Written after a possible reset, so the next call continues from the matrix in force now. The
  // stored gradient is the one before preconditioning, as y needs.
  df::write_damp_history(pos, grad, inv_hess);
  // Caps the norm of the whole vector at 0.8 and keeps its direction: a norm of 2 is scaled by
  // 0.4, a norm of 0.5 stays.
  const double g = norm(precond.data(), precond.size());
  if (g > 0.0)
    for (double& x : precond) x = x / g * std::min(g, 0.8);
  // From here on force holds the capped search direction instead of the computed forces, and
  // enforce_constraints receives it in that form.
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) force(k, a) = -precond(3 * (a - 1) + k);

  // One mass, amu_ry, serves for every atom. Dividing by alat gives the acceleration in the units
  // of tau.
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) acc(k, a) = force(k, a) / (alat * amu_ry);

  // Keeps just the part of the velocity along the acceleration, and sets it to zero when the two
  // point in opposite directions. This is the damping. On step 1 the velocity is not projected.
  if (ionic_loop::ionic_step != 1) {
    const double an = norm(acc.data(), acc.size());
    double p = 0.0;
    for (std::size_t i = 0; i < acc.size(); ++i)
      p += vel.data()[i] * (an > 0.0 ? acc.data()[i] / an : 0.0);
    const double vn = norm(vel.data(), vel.size());
    // A vanishing last displacement leaves the cosine undefined: 0 is printed.
    edit::writef(u, "(/,5X,\"<vel(dt)|acc(dt)> = \",F12.8)", vn > 0.0 ? p / vn : 0.0);
    for (std::size_t i = 0; i < acc.size(); ++i)
      vel.data()[i] = (an > 0.0 ? acc.data()[i] / an : 0.0) * std::max(p, 0.0);
  }

  // vel is already a displacement, tau - tau_prev, so it enters without a factor dt.
  for (std::size_t i = 0; i < step.size(); ++i)
    step.data()[i] = vel.data()[i] + dt * dt * acc.data()[i];
  // Limits the length over all atoms together to 0.6 bohr. With alat = 10 the limit is 0.06, so a
  // step of length 0.12 is halved.
  const double len = norm(step.data(), step.size());
  for (std::size_t i = 0; i < step.size(); ++i)
    tau_next.data()[i] =
        tau.data()[i] + (len > 0.0 ? step.data()[i] / len * std::min(len, 0.6 / alat) : 0.0);

  // Constraints are applied last, because shifting or shortening the step afterwards could break
  // them.
  if (all_free()) remove_mean_step();
  if (constrained()) enforce_constraints();

  // The record takes tau before it is overwritten, so that tau - tau_prev in the next call is the
  // step made here.
  rec = df::md_record{};
  rec.energy = total_energy();
  rec.step = ionic_loop::ionic_step;
  rec.tau = tau;
  rec.start_flag = true;
  df::write_md_record(rec);
  tau = tau_next;
  output_tau(false, false);
}

// Moves the atoms by the drift dt * force plus Gaussian noise. No velocity is involved, and the
// step number is what passes from call to call through the file.
void langevin_md() {
  const int nat = ib::nat, u = out();
  const double alat = cb::alat;
  auto& tau = ib::tau;
  auto& force = ions_mover::force;
  // A negative step would take the square root of a negative variance below (positions
  // become NaN); dt = 0 is a run that stands still.
  if (!(dt >= 0.0)) errore("langevin_md", "the time step dt must not be negative", 1);
  int stepno = 0;
  if (df::read_md_step(stepno)) {
    ionic_loop::ionic_step = stepno;
  } else {
    ionic_loop::ionic_step = 0;
    edit::writef(u, "(/,5X,\"Over-damped Langevin Dynamics Calculation\")");
    if (refold_pos) refold_tau();
    edit::writef(u, "(5X,\"Integration step\",T27,\" = \",F8.2,\" a.u.,\")", dt);
  }
  ++ionic_loop::ionic_step;
  edit::writef(u, "(/,5X,\"Entering Dynamics:\",T28,      \"iteration\",T37,\" = \",I5,/)",
               ionic_loop::ionic_step);
  if (constrained()) remove_constraint_forces();

  // The noise variance is 2 dt kT with kT in Ry, and a negative temperature counts as zero. With
  // dt = 0.5 and kT = 0.01, sigma is 0.1 bohr.
  const double sigma = std::sqrt(2.0 * dt * std::max(target_temp, 0.0) / ry_to_kelvin);
  for (int a = 1; a <= nat; ++a) {
    // Three numbers are drawn for fixed atoms too and then multiplied by if_pos, so the mask does
    // not change how many are drawn.
    const std::vector<double> g = random_numbers::gauss_dist_vect(0.0, sigma, 3);
    for (int k = 1; k <= 3; ++k) chi(k, a) = g[k - 1] * ib::if_pos(k, a);
  }
  if (all_free()) {
    std::array<double, 3> m{};
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) m[k - 1] += chi(k, a) / nat;
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) chi(k, a) -= m[k - 1];
  }
  // Both printed lengths are displacements in bohr, which makes drift and noise directly
  // comparable.
  edit::writef(u, "(a,es24.15)", std::string(" |F|   = "), dt * norm(force.data(), force.size()));
  edit::writef(u, "(a,es24.15)", std::string(" |CHI| = "), norm(chi.data(), chi.size()));

  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) tau_next(k, a) = tau(k, a) + (dt * force(k, a) + chi(k, a)) / alat;
  // The noise has zero mean by now, so this takes out the drift caused by a nonzero net force.
  if (all_free()) remove_mean_step();
  if (constrained()) {
    enforce_constraints();
    df::print_constrained_forces();
  }
  df::write_md_step(ionic_loop::ionic_step);
  tau = tau_next;
  output_tau(false, false);
}

// Metropolis test for a move proposed by a Langevin step. On entry tau, force and the energy
// describe the trial configuration; on return they describe the one kept.
void smart_mc() {
  const int nat = ib::nat, u = out();
  const double alat = cb::alat;
  auto& tau = ib::tau;
  auto& force = ions_mover::force;
  if (constrained()) remove_constraint_forces();
  // The first call has nothing to compare with, so it stores the configuration and returns without
  // drawing a number or writing a frame.
  if (smc_first) {
    tau_smart = tau;
    force_smart = force;
    etot_smart = total_energy();
    smc_first = false;
    return;
  }
  if (!(target_temp > 0.0))
    errore("smart_mc", "smart Monte Carlo needs a positive temperature (tempw)", 1);
  if (!(dt > 0.0)) errore("smart_mc", "smart Monte Carlo needs a positive time step (dt)", 1);
  const double kt = target_temp / ry_to_kelvin;
  double j_sum = 0.0, i_sum = 0.0;
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) {
      // fwd is the noise that produced the move, and bwd is the noise the reverse move would need
      // from the new forces, both in bohr. They differ because the drift depends on the position.
      const double fwd = alat * (tau(k, a) - tau_smart(k, a)) - dt * force_smart(k, a);
      const double bwd = alat * (tau_smart(k, a) - tau(k, a)) - dt * force(k, a);
      j_sum += fwd * fwd;
      i_sum += bwd * bwd;
    }
  // One exponent of the summed terms: the ratio of separate exponentials underflows.
  const double exponent =
      -(total_energy() - etot_smart) / kt - i_sum / (4.0 * dt * kt) + j_sum / (4.0 * dt * kt);
  const double p = std::exp(exponent);
  edit::writef(u, "(5x,\"The old energy is:\",3x,F17.8,\" Ry\")", etot_smart);
  edit::writef(u, "(5x,\"The new energy is:\",3x,F17.8,\" Ry\")", total_energy());
  edit::writef(u, "(5x,\"The possibility to accept this step is:\",3x,F10.7/)", p);
  edit::writef(u, "(5x,\"Nervously waiting for the fate ...\"/)");
  const double fate = random_numbers::randy();
  edit::writef(u, "(5x,\"The fate says:\",5x,F10.7)", fate);
  if (p >= fate) {
    edit::writef(u, "(5x,\"The new config is accepted\")");
    ++n_accepted;
    tau_smart = tau;
    force_smart = force;
    etot_smart = total_energy();
  } else {
    edit::writef(u, "(5x,\"The new config is not accepted\")");
    // Positions, forces and energy go back together, so the next step drifts from the old
    // configuration with the forces that belong to it.
    tau = tau_smart;
    force = force_smart;
    total_energy() = etot_smart;
  }
  edit::writef(
      u, "(5x,\"The current acceptance is :\",3x,F10.6)",
      ionic_loop::ionic_step > 0 ? static_cast<double>(n_accepted) / ionic_loop::ionic_step : 0.0);
  if (!io_roles.image_io) return;
  // The frame is appended after the decision, so a rejected move repeats the earlier
  // configuration, with its energy, under a new step number.
  const std::string name = "trajectory-" + std::string(trim_trailing(io_files::prefix)) + ".xyz";
  std::ofstream f(name, std::ios::app);
  if (!f) errore("smart_mc", "error opening " + name, 1);
  f << edit::sformat("(I5)", nat) << '\n';
  f << edit::sformat("(\"# Step: \",I5,5x,\"Total energy: \",F17.8,5x,\"Ry\")",
                     ionic_loop::ionic_step - 1, total_energy())
    << '\n';
  for (int a = 1; a <= nat; ++a) {
    const double s = alat * bohr_radius_angs;
    f << edit::sformat("(A3,3X,3F14.9)", fixed_text(ib::atm[ib::ityp(a) - 1], 3), tau(1, a) * s,
                       tau(2, a) * s, tau(3, a) * s)
      << '\n';
  }
}

}  // namespace sorvane::dynamics_module
