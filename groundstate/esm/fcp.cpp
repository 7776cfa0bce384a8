// The fictitious charge particle: summary, line minimisation and Verlet dynamics of nelec.
#include "groundstate/esm/fcp.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "numeric/constants.hpp"
#include "numeric/random_numbers.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane::fcp {

namespace {

constexpr double fpi = 12.566370614359172;

int out() { return io_roles.out_unit; }
// The reference gives direct access to the shared electron count, so assigning through it changes
// kpoint_set::nelec.
double& nelec() { return kpoint_set::nelec; }
double fermi() { return scf_state::energy_terms.fermi; }

bool one_of(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

// The thermostats that take the step number modulo nraise cannot work with nraise = 0.
void require_nraise(const std::string& method) {
  if (dynamics_module::nraise == 0)
    errore("fcp_verlet", "nraise must not be zero for ion_temperature = '" + method + "'", 1);
}

// The Andersen collision probability per step, 1/nraise (infinite for nraise = 0: a collision
// at every step).
double collision_frequency() {
  const int n = dynamics_module::nraise;
  return n == 0 ? std::numeric_limits<double>::infinity() : 1.0 / n;
}

// A velocity drawn at the target temperature.
void draw_velocity() {
  // The width inverts the temperature formula in fcp_verlet, alat^2 * mass * v^2 * ry_to_kelvin,
  // so a draw of exactly one standard deviation corresponds to fcp_temperature.
  fcp_velocity =
      random_numbers::gauss_dist_scal(0.0, std::sqrt(fcp_temperature / ry_to_kelvin / fcp_mass)) /
      cell_base::alat;
}

// The thermostat of the ions applied to the FCP; temp is the instantaneous temperature of the
// previous step, temp_sum the accumulated sum (both K).
void apply_thermostat(double temp, double& temp_sum) {
  namespace dm = dynamics_module;
  // The name selects one branch; "Initial" and unlisted names leave the velocity alone. The caller
  // must have set fcp_velocity and ionic_step first, because the branches scale the one and test
  // the other.
  const std::string t(trim_trailing(dm::thermostat_name));
  const int n = ionic_loop::ionic_step;
  if (one_of(t, {"Andersen", "andersen"})) {
    if (random_numbers::randy() < collision_frequency()) {
      draw_velocity();
      edit::writef(out(), "(/,5X,\"FCP Andersen thermostat: \",I4,\" collisions\")", 1);
    }
  } else if (one_of(t, {"Berendsen", "berendsen"})) {
    edit::writef(out(), "(/,5X,\"FCP Soft (Berendsen) velocity rescaling\")");
    thermalize(dm::nraise, temp);
  } else if (one_of(t, {"Initial", "initial"})) {
  } else if (one_of(t, {"reduce-T", "reduce-t", "reduce_T", "reduce_t"})) {
    require_nraise(t);
    // Here delta_t is a temperature change in K and must be negative. The lowered target is stored
    // in fcp_temperature, an alias of the setting fcp_tempw, so it stays in force for later calls.
    if (n % dm::nraise == 0 && dm::delta_t < 0.0) {
      fcp_temperature = temp + dm::delta_t;
      edit::writef(out(), "(/,5X,\"FCP Thermalization: T (\",F6.1,\"K) reduced \", \"by \",F6.3)",
                   temp, -dm::delta_t);
      thermalize(0, temp);
    }
  } else if (one_of(t, {"rescale-T", "rescale-t", "rescale_T", "rescale_t"})) {
    // Here delta_t is a factor, applied on every call without a test against nraise. With temp =
    // 300 and delta_t = 0.9 the new target is 270 K.
    if (dm::delta_t > 0.0) {
      fcp_temperature = temp * dm::delta_t;
      edit::writef(out(),
                   "(/,5X,\"FCP Thermalization: T (\",F6.1,\"K) rescaled \", \"by a factor "
                   "\",F6.3)",
                   temp, dm::delta_t);
      thermalize(0, temp);
    }
  } else if (t == "rescaling") {
    // Within the tolerance tolp the velocity is left free; outside it, one full rescaling brings
    // the temperature back to the target.
    if (std::abs(temp - fcp_temperature) > vcsmd::tolp) {
      edit::writef(out(),
                   "(/,5X,\"FCP Velocity rescaling: T (\",F6.1,\"K) \",  \"out of range, reset "
                   "to \" ,F6.1)",
                   temp, fcp_temperature);
      thermalize(0, temp);
    }
  } else if (one_of(t, {"rescale-V", "rescale-v", "rescale_V", "rescale_v"})) {
    require_nraise(t);
    if (n % dm::nraise == 0) {
      edit::writef(out(),
                   "(/,5X,\"FCP Velocity rescaling: average T on \",i3, \" steps (\",F6.1,\"K) "
                   "reset to \",F6.1)",
                   dm::nraise, temp_sum / dm::nraise, fcp_temperature);
      thermalize(0, temp);
      // Clearing the sum starts a new averaging window. It is passed by reference, so the cleared
      // value reaches fcp_verlet and then the restart file.
      temp_sum = 0.0;
    }
  }
}

void open_restart(int& unit, bool& exists) {
  unit = find_free_unit();
  io_files::seqopn(unit, "fcp_md", "FORMATTED", exists);
}

}  // namespace

double total_valence() {
  // Species numbers count from 1 while zv counts from 0, hence the shift. Callers subtract nelec
  // from this sum to get tot_charge, which is therefore positive when electrons are missing.
  double z = 0.0;
  for (int na = 1; na <= ions_base::nat; ++na)
    z += ions_base::zv[static_cast<std::size_t>(ions_base::ityp(na) - 1)];
  return z;
}

void fcp_summary() {
  if (!io_roles.image_io) return;
  if (!lfcpopt && !lfcpdyn) return;
  const int u = out();
  edit::writef(u, "(5x,\"-->FCP optimiser activated<--\")");
  edit::writef(u,
               "( '     Target Fermi energy              = ', F9.4,' eV'               /'      "
               "                                = ', F9.4,' Ry')",
               fcp_mu * rytoev, fcp_mu);
  edit::writef(u, "( '     Initial tot_charge               = ', F9.6)", band_set::tot_charge);
  // The remaining lines describe the relaxation settings, so a dynamics run stops here.
  if (!lfcpopt) return;
  edit::writef(u, "( '     FCP relax step                   = ', F9.2)", fcp_relax_step);
  edit::writef(u,
               "( '     FCP force convergence threshold  = ', 1PE9.1,' V'               /'      "
               "                                = ', 1PE9.1,' Ry')",
               fcp_relax_crit * rytoev, fcp_relax_crit);
}

void fcp_line_minimisation(bool& fcp_converged) {
  const int u = out();
  // A positive force means the Fermi energy lies below the target, and the first step then adds
  // electrons.
  const double force = fcp_mu - fermi();
  const auto& at = cell_base::at;
  const double alat = cell_base::alat;
  // A parallel-plate estimate of the charge the potential change can move.
  const double area = alat * alat * (at(1, 1) * at(2, 2) - at(2, 1) * at(1, 2));
  const double length = alat * at(3, 3);
  // This is a plate capacitance, area / (4 pi * length / 2), times half the force. An area of 100,
  // a length of 20 and a force of 0.1 give about 0.040 electrons. The absolute value keeps the
  // bound non-negative for either sign of the force or the cell area.
  const double bound = std::abs(area / (length / 2) / fpi * force * 0.5);
  double& n = nelec();
  // The secant step finds where the line through the last two (nelec, force) points crosses zero.
  // With 10.0 at 0.2 and 10.1 at 0.1 it gives (2.02 - 1.0) / 0.1 = 10.2. Nearly equal forces would
  // make the denominator vanish, so they take the other branch.
  if (!fcp_first_step && std::abs(fcp_force_old - force) >= 1.0e-20) {
    const double n_new = (fcp_force_old * n - force * fcp_nelec_old) / (fcp_force_old - force);
    // n is a reference to the shared count, so the old value must be saved before n is
    // overwritten, and n_new must be computed before the old values are replaced.
    fcp_nelec_old = n;
    fcp_force_old = force;
    n = n_new;
  } else {
    fcp_nelec_old = n;
    fcp_force_old = force;
    fcp_first_step = false;
    // With no usable second point the step is proportional to the force, with fcp_relax_step as
    // the gain.
    n = n + force * fcp_relax_step;
  }
  const double zsum = total_valence();
  const bool verbose = control_flags::verbose_level > 1;
  if (verbose) {
    edit::writef(u, "(/,5X,\"Upper bound for tot_charge:\",F12.6)", bound);
    edit::writef(u, "(5X,\"Original:\",F12.6,\" Expected:\",F12.6)", zsum - fcp_nelec_old,
                 zsum - n);
  }
  // In both branches fcp_nelec_old now holds the count on entry, so these two lines limit the
  // change of this step to the range -bound to bound.
  if (n - fcp_nelec_old < -bound) n = fcp_nelec_old - bound;
  if (n - fcp_nelec_old > bound) n = fcp_nelec_old + bound;
  band_set::tot_charge = zsum - n;
  if (verbose) edit::writef(u, "(5X,\"Next tot_charge:\",F12.6)", band_set::tot_charge);
  fcp_converged = std::abs(force) < fcp_relax_crit;
  // The force belongs to the count on entry, so on convergence that count is restored and
  // tot_charge is recomputed to match it.
  if (fcp_converged) {
    n = fcp_nelec_old;
    band_set::tot_charge = zsum - n;
  }
  edit::writef(u, "(/,5X,'FCP Optimisation: Force acting on FCP =',F12.6,' Ry',/)", force);
}

void thermalize(int nraise, double system_temp) {
  double factor = 0.0;
  // Temperature goes as velocity squared, hence the square root. With a target of 300, a system at
  // 600 and nraise = 10 the factor is sqrt(0.95), which leads to 570 K; with nraise = 0 it leads
  // to 300 K at once. For positive nraise the root's argument cannot be negative. If either
  // temperature is zero or negative the factor stays 0 and the velocity is stopped.
  if (system_temp > 0.0 && fcp_temperature > 0.0)
    factor = nraise > 0 ? std::sqrt(1.0 + (fcp_temperature / system_temp - 1.0) / nraise)
                        : std::sqrt(fcp_temperature / system_temp);
  fcp_velocity *= factor;
}

void fcp_verlet() {
  namespace dm = dynamics_module;
  const int u = out();
  const double dt = dm::dt, alat = cell_base::alat;
  if (dt <= 0.0) errore("fcp_verlet", "the time step must be positive", 1);
  // The current count is kept because the restart record needs it, as the previous position of the
  // next step.
  const double n0 = nelec();
  fcp_vel_defined = true;
  int unit = 0;
  bool exists = false;
  open_restart(unit, exists);
  double temp = 0.0, temp_sum = 0.0, elapsed = 0.0;
  if (exists) {
    int step = 0;
    // The two records must be read in the order in which the end of this function writes them. The
    // mass in the file replaces the current fcp_mass.
    const int ios1 = listio::readl(unit, step, fcp_nelec_old);
    const int ios2 = ios1 == 0 ? listio::readl(unit, temp, temp_sum, fcp_mass, elapsed) : ios1;
    file_units::close(unit, "keep");
    if (ios2 != 0) errore("fcp_verlet", "cannot read the restart file fcp_md", std::abs(ios2));
    // With a previous position available, the update below uses it instead of a velocity.
    fcp_vel_defined = false;
    // The counter must advance before the thermostat is applied, since some of its branches test
    // the step number against nraise.
    ionic_loop::ionic_step = step + 1;
    elapsed += 2.0 * dt * au_ps;
    if (dm::temp_control) {
      fcp_velocity = (n0 - fcp_nelec_old) / dt;
      apply_thermostat(temp, temp_sum);
      // The update reads only positions, so the thermostat's velocity is turned back into a
      // previous position. Then 2 * n0 - fcp_nelec_old equals n0 + fcp_velocity * dt.
      fcp_nelec_old = n0 - fcp_velocity * dt;
    }
  } else {
    file_units::close(unit, "delete");
    ionic_loop::ionic_step = 0;
    if (dm::temp_control) {
      edit::writef(u, "(/,5X,\"Starting fcp temperature\",T27,\" = \",F8.2,\" K\")",
                   fcp_temperature);
      const std::string t(trim_trailing(dm::thermostat_name));
      if (one_of(t, {"Andersen", "andersen"})) {
        edit::writef(u,
                     "(/,5X,\"fcp temperature is controlled by Andersen \",    \"thermostat\",/,"
                     "5x,\"Collision frequency =\",    f7.4,\"/timestep\")",
                     collision_frequency());
      } else if (one_of(t, {"Berendsen", "berendsen"})) {
        edit::writef(u,
                     "(/,5X,\"fcp temperature is controlled by soft \",      \"(Berendsen) "
                     "velocity rescaling\",/,5x,     \"Characteristic time =\",i3,\"*timestep\")",
                     dm::nraise);
      } else if (one_of(t, {"Initial", "initial"})) {
        edit::writef(u, "(/,5X,\"fcp temperature is set once at start\"/)");
      } else {
        edit::writef(u,
                     "(/,5X,\"fcp temperature is controlled by \",      \"velocity rescaling "
                     "(\",A,\")\"/)",
                     t);
      }
    }
    edit::writef(u, "(5X,\"fcp_mass = \",F8.2)", fcp_mass);
    edit::writef(u, "(5X,\"Time step\",T27,\" = \",F8.2,\" a.u.,\",F8.4,  \" femto-seconds\")", dt,
                 dt * 2000.0 * au_ps);
    if (dm::temp_control) {
      random_numbers::set_random_seed();
      draw_velocity();
      temp = alat * alat * fcp_mass * fcp_velocity * fcp_velocity * ry_to_kelvin;
      // Rescaling the single random velocity to the target fixes its size, so just its sign
      // remains random, unless the draw was zero.
      thermalize(0, temp);
      temp = fcp_temperature;
    } else {
      fcp_velocity = 0.0;
    }
    fcp_vel_defined = true;
    ionic_loop::ionic_step = 1;
    elapsed = 2.0 * dt * au_ps;
    temp_sum = 0.0;
    if (dm::temp_control) apply_thermostat(temp, temp_sum);
  }

  fcp_acceleration = (fcp_mu - fermi()) / fcp_mass / alat;
  if (fcp_vel_defined) {
    // The first step has no previous position, so one is built by expanding backwards in time.
    // With n0 = 10, velocity 0.1, acceleration 0.02 and dt = 1 the new and old counts are 10.11
    // and 9.91.
    fcp_nelec_new = n0 + fcp_velocity * dt + 0.5 * fcp_acceleration * dt * dt;
    fcp_nelec_old = n0 - fcp_velocity * dt + 0.5 * fcp_acceleration * dt * dt;
  } else {
    // Position Verlet gives the same result from the same data: 20 - 9.91 + 0.02 = 10.11.
    fcp_nelec_new = 2.0 * n0 - fcp_nelec_old + fcp_acceleration * dt * dt;
  }
  // The central difference gives the velocity at n0, so the temperature below belongs to the
  // present step and serves the thermostat on the next call.
  fcp_velocity = (fcp_nelec_new - fcp_nelec_old) / (2.0 * dt);
  temp = alat * alat * fcp_mass * fcp_velocity * fcp_velocity * ry_to_kelvin;
  temp_sum += temp;

  open_restart(unit, exists);
  // n0 is stored, not the new count: on the next call the new count is the current position and n0
  // the previous one.
  listio::writel(unit, ionic_loop::ionic_step, n0);
  listio::writel(unit, temp, temp_sum, fcp_mass, elapsed);
  file_units::close(unit, "keep");

  nelec() = fcp_nelec_new;
  // The total charge must follow each change of nelec, or the two would describe different
  // systems.
  band_set::tot_charge = total_valence() - nelec();
  edit::writef(u, "(/,5X,\"FCP : Fermi Energy = \",F12.6,\" eV\")", fermi() * rytoev);
  edit::writef(u, "(  5X,\"FCP : Target Mu    = \",F12.6,\" eV\")", fcp_mu * rytoev);
  edit::writef(u, "(  5X,\"FCP : tot_charge   = \",F12.6      )", band_set::tot_charge);
}

}  // namespace sorvane::fcp
