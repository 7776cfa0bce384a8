/*
 * Advances the ions by one Verlet step per call of verlet, with optional thermostats and
 * constraints, and gathers displacements and pair distances that terminate_verlet turns into final
 * statistics. Positions are in units of alat and velocities in alat per time unit, so kinetic
 * energies carry a factor alat squared. State passes between calls through the md record: verlet
 * reads it first, starts afresh through md_init if there is none, and rewrites it before the ions
 * move. The flag vel_valid says whether vel (first step) or tau_prev (later steps) defines the
 * motion. The arrays of allocate_dyn_vars must exist before verlet runs.
 */
#include "groundstate/dynamics/dynamics_module.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "groundstate/dynamics/dynamics_files.hpp"
#include "groundstate/dynamics/move_ions.hpp"
#include "numeric/constants.hpp"
#include "numeric/random_numbers.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/constraints_module.hpp"
#include "structure/ions_base.hpp"
#include "structure/symm_base.hpp"

namespace sorvane::dynamics_module {

namespace {

namespace ib = ions_base;
namespace cb = cell_base;
namespace cm = constraints_module;
namespace cf = control_flags;
namespace df = dynamics_files;

constexpr double four_pi = 12.566370614359172;

int out() { return io_roles.out_unit; }
bool constrained() { return run_switches::constraints_on && cm::nconstr > 0; }
// Counts fixed components, not atoms: an atom held only along z adds 1, one held completely adds
// 3.
int fixed_flags() {
  int n = 0;
  for (int v : ib::if_pos) n += v == 0 ? 1 : 0;
  return n;
}
double& total_energy() { return scf_state::energy_terms.total; }
std::string thermostat() { return std::string(trim_trailing(thermostat_name)); }
bool one_of(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

// The rdf bin geometry: dmax = |at (1/2, 1/2, 1/2)| (alat units).
double cell_half_diagonal() {
  double n2 = 0.0;
  for (int k = 1; k <= 3; ++k) {
    const double c = 0.5 * (cb::at(k, 1) + cb::at(k, 2) + cb::at(k, 3));
    n2 += c * c;
  }
  return std::sqrt(n2);
}

void require_nraise(const std::string& method) {
  if (nraise <= 0)
    errore("verlet", "nraise must be positive for ion_temperature = '" + method + "'", 1);
}

void draw_velocity(int na) {
  // Each component has the thermal spread sqrt(kT/m), so heavier atoms start slower. Fixed
  // components are zeroed by if_pos, and dividing by alat gives the units of vel.
  const double kt = target_temp / ry_to_kelvin;
  const std::vector<double> g = random_numbers::gauss_dist_vect(0.0, std::sqrt(kt / mass(na)), 3);
  for (int k = 1; k <= 3; ++k) vel(k, na) = g[k - 1] * ib::if_pos(k, na) / cb::alat;
}

void control_temperature() {
  const int nat = ib::nat;
  // On a continued run vel is rebuilt from the last displacement so that the thermostat can act on
  // it. The closing loop turns the result back into tau_prev, because verlet then advances from 2
  // tau - tau_prev, which equals tau + vel dt. Names without a branch here, such as "initial",
  // leave the velocities unscaled.
  if (!vel_valid)
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) vel(k, a) = (ib::tau(k, a) - tau_prev(k, a)) / dt;
  const std::string t = thermostat();
  const int step = ionic_loop::ionic_step;
  if (t == "rescaling") {
    if (std::abs(temp_now - target_temp) > vcsmd::tolp) {
      edit::writef(out(),
                   "(/,5X,\"Velocity rescaling: T (\",F6.1,\"K) \",  \"out of range, reset to \" "
                   ",F6.1)",
                   temp_now, target_temp);
      thermalize(0, temp_now);
    }
  } else if (one_of(t, {"rescale-v", "rescale-V", "rescale_v", "rescale_V"})) {
    require_nraise(t);
    if (step % nraise == 0) {
      temp_sum /= nraise;
      edit::writef(out(),
                   "(/,5X,\"Velocity rescaling: average T on \",i3, \" steps (\",F6.1,\"K) reset "
                   "to \",F6.1)",
                   nraise, temp_sum, target_temp);
      thermalize(0, temp_now);
      temp_sum = 0.0;
    }
  } else if (one_of(t, {"rescale-T", "rescale-t", "rescale_T", "rescale_t"})) {
    if (delta_t > 0.0) {
      // The target follows the current temperature, so the velocities are scaled by sqrt(delta_t):
      // a delta_t of 0.81 multiplies them by 0.9.
      target_temp = temp_now * delta_t;
      edit::writef(out(),
                   "(/,5X,\"Thermalization: T (\",F6.1,\"K) rescaled \", \"by a factor \",F6.3)",
                   temp_now, delta_t);
      thermalize(0, temp_now);
    }
  } else if (one_of(t, {"reduce-T", "reduce-t", "reduce_T", "reduce_t"})) {
    require_nraise(t);
    // From 300 K with delta_t = -100 the target is 200 K and the velocities shrink by sqrt(2/3),
    // about 0.816. If the target reaches zero or less, thermalize stops the ions.
    if (step % nraise == 0 && delta_t < 0.0) {
      target_temp = temp_now + delta_t;
      edit::writef(out(), "(/,5X,\"Thermalization: T (\",F6.1,\"K) reduced \", \"by \",F6.3)",
                   temp_now, -delta_t);
      thermalize(0, temp_now);
    }
  } else if (one_of(t, {"berendsen", "Berendsen"})) {
    edit::writef(out(), "(/,5X,\"Soft (Berendsen) velocity rescaling\")");
    thermalize(nraise, temp_now);
  } else if (one_of(t, {"andersen", "Andersen"})) {
    require_nraise(t);
    int collisions = 0;
    for (int a = 1; a <= nat; ++a) {
      // Each atom is tested on its own with probability 1/nraise: with nraise = 50, a cell of 100
      // atoms has two collisions per step on average.
      const double u = random_numbers::randy();
      if (u < 1.0 / nraise) {
        draw_velocity(a);
        ++collisions;
      }
    }
    if (collisions != 0)
      edit::writef(out(), "(/,5X,\"Andersen thermostat: \",I4,\" collisions\")", collisions);
  }
  if (!vel_valid)
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) tau_prev(k, a) = ib::tau(k, a) - vel(k, a) * dt;
}

void init_velocities() {
  const int nat = ib::nat;
  if (velocity_seed) {
    random_numbers::randy(*velocity_seed);
  } else {
    random_numbers::set_random_seed();
  }
  for (int a = 1; a <= nat; ++a) draw_velocity(a);
  if (constrained())
    cm::remove_constr_vec(nat, ib::tau.view(), ib::if_pos.view(), ib::ityp.view(), cb::alat,
                          vel.view());
  std::array<double, 3> vcm{};
  if (symm_base::invsym) {
    // The inversion is taken to be operation nsym/2 + 1, number 5 of 8. Of two atoms it exchanges,
    // the later one gets the opposite velocity, and an atom mapped onto itself is stopped, so the
    // starting velocities respect the symmetry. Here vcm stays zero.
    const int inv = symm_base::nsym / 2 + 1;
    for (int a = 1; a <= nat; ++a) {
      const int b = symm_base::atom_map(inv, a);
      if (b > a) {
        for (int k = 1; k <= 3; ++k) vel(k, b) = -vel(k, a);
      } else if (b == a) {
        for (int k = 1; k <= 3; ++k) vel(k, a) = 0.0;
      }
    }
  } else if (fixed_flags() == 0) {
    // The drift of the centre of mass is removed only when nothing is fixed; otherwise the
    // subtraction would set fixed components moving.
    double m = 0.0;
    for (int a = 1; a <= nat; ++a) {
      m += mass(a);
      for (int k = 1; k <= 3; ++k) vcm[k - 1] += mass(a) * vel(k, a);
    }
    for (double& v : vcm) v /= m;
  }
  double e = 0.0;
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) {
      vel(k, a) -= vcm[k - 1];
      e += 0.5 * mass(a) * vel(k, a) * vel(k, a);
    }
  // The constraint and drift corrections change the kinetic energy, so the temperature of the draw
  // is measured before thermalize scales it to target_temp. This needs n_dof, which verlet counts
  // before it calls md_init.
  const double t0 = 2.0 / n_dof * e * cb::alat * cb::alat * ry_to_kelvin;
  thermalize(0, t0);
}

void accumulate_msd_rdf() {
  const int nat = ib::nat, step = ionic_loop::ionic_step;
  const double alat = cb::alat;
  const std::string msd_file = df::scratch_name(".msd.dat");
  if (step == 1) {
    rdf_hist.fill(0.0);
    io_files::delete_if_present(msd_file);
  }
  double msd_sum = 0.0;
  for (int a = 1; a <= nat; ++a) {
    double d2 = 0.0;
    for (int k = 1; k <= 3; ++k) {
      const double d = ib::tau(k, a) - tau_start(k, a);
      d2 += d * d;
    }
    const double msd = alat * alat * d2;
    msd_sum += msd;
    // The ions have already moved when this runs, so the displacement belongs to a time of step *
    // dt. The Einstein relation D = msd / (6 t) is evaluated afresh at each step, and the last
    // value is the one reported at the end.
    diffusion(a) = msd / (6.0 * step * dt) * bohr2_cm2 / ry_time_s;
  }
  const int moving = nat - ions_mover::fixed_atom_count;
  std::ofstream f(msd_file, std::ios::app);
  if (!f) errore("verlet", "error opening " + msd_file, 1);
  f << edit::sformat("(2(2X,F16.8))", 2.0 * step * dt * au_ps, moving > 0 ? msd_sum / moving : 0.0)
    << '\n';

  const double dmax = cell_half_diagonal();
  for (int a = 1; a <= nat; ++a)
    for (int b = 1; b <= nat; ++b) {
      if (a == b) continue;
      const std::array<double, 3> d =
          cm::pbc({alat * (ib::tau(1, a) - ib::tau(1, b)), alat * (ib::tau(2, a) - ib::tau(2, b)),
                   alat * (ib::tau(3, a) - ib::tau(3, b))});
      const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      // Rounding to the nearest integer centres bin k on k bin widths: distances between 2.5 and
      // 3.5 widths land in bin 3. Below half a width k is 0 and the pair is dropped, as are pairs
      // beyond the last bin. Both orders of a pair are visited, so each atom fills its own column.
      const long k = std::lround(rdf_bins * r / (dmax * alat));
      if (k >= 1 && k <= rdf_bins) rdf_hist(k, a) += 1.0;
    }
}

// The number of degrees of freedom of the ions for the temperature.
void count_degrees_of_freedom() {
  const int ncon = constrained() ? cm::nconstr : 0;
  const int zeros = fixed_flags();
  // With nothing fixed, the three components of the total momentum are taken off: four free atoms
  // give 12 - 3 = 9. With two fixed components they give 12 - 2 = 10. A single free atom leaves 0
  // and is refused, because the temperature divides by n_dof.
  n_dof = zeros > 0 ? 3 * ib::nat - zeros - ncon : 3 * ib::nat - 3 - ncon;
  if (n_dof <= 0)
    errore("verlet",
           "no degree of freedom is left for the ionic temperature (n_dof = " +
               std::string(trim_trailing(int_to_char(n_dof))) + ")",
           1);
}

}  // namespace

// Allocates only what is missing, so a repeated call keeps the contents.
void allocate_dyn_vars() {
  const int nat = ib::nat;
  auto need1 = [&](farray<double, 1>& a) {
    if (!a.allocated()) a.allocate(nat);
  };
  auto need2 = [&](farray<double, 2>& a, int rows) {
    if (!a.allocated()) a.allocate(rows, nat);
  };
  need1(mass);
  need1(diffusion);
  need2(tau_prev, 3);
  need2(tau_next, 3);
  need2(tau_start, 3);
  need2(vel, 3);
  need2(acc, 3);
  need2(chi, 3);
  need2(rdf_hist, rdf_bins);
}

void deallocate_dyn_vars() {
  for (farray<double, 1>* a : {&mass, &diffusion}) a->deallocate();
  for (farray<double, 2>* a : {&tau_prev, &tau_next, &tau_start, &vel, &acc, &chi, &rdf_hist})
    a->deallocate();
  tau_smart.deallocate();
  force_smart.deallocate();
  smc_first = true;
  n_accepted = 0;
}

// Temperature goes with the square of the velocity, hence the roots. With n = 0, going from 200 K
// to 800 K doubles the velocities. With n = 10 a tenth of the gap is closed: 200 K towards 400 K
// gives sqrt(1.1), about 1.049, and so 220 K. Only vel changes; temp_now keeps its value until
// verlet measures it again.
void thermalize(int n, double system_temp) {
  double f = 0.0;
  // Without a positive temperature on both sides the ions are stopped.
  if (system_temp > 0.0 && target_temp > 0.0) {
    f = n > 0 ? std::sqrt(1.0 + (target_temp / system_temp - 1.0) / n)
              : std::sqrt(target_temp / system_temp);
  }
  for (double& v : vel) v *= f;
}

void refold_tau() {
  for (int a = 1; a <= ib::nat; ++a) {
    const auto r =
        cm::pbc({ib::tau(1, a) * cb::alat, ib::tau(2, a) * cb::alat, ib::tau(3, a) * cb::alat});
    for (int k = 1; k <= 3; ++k) ib::tau(k, a) = r[k - 1] / cb::alat;
  }
}

void md_init() {
  const int u = out();
  // Discards the step read from a record flagged T, so such a run counts from 1 again.
  ionic_loop::ionic_step = 0;
  edit::writef(u, "(/,5X,\"Molecular Dynamics Calculation\")");
  // Refolding must precede the copy to tau_start; afterwards, a jump by a lattice vector would
  // count as diffusion.
  if (refold_pos) refold_tau();
  tau_start = ib::tau;
  const std::string t = thermostat();
  if (temp_control) {
    edit::writef(u, "(/,5X,\"Starting temperature\",T27,\" = \",F8.2,\" K\")", target_temp);
    if (one_of(t, {"Andersen", "andersen"})) {
      require_nraise(t);
      edit::writef(u,
                   "(/,5X,\"temperature is controlled by Andersen \",    \"thermostat\",/,5x,"
                   "\"Collision frequency =\",    f7.4,\"/timestep\")",
                   1.0 / nraise);
    } else if (one_of(t, {"Berendsen", "berendsen"})) {
      edit::writef(u,
                   "(/,5X,\"temperature is controlled by soft \",      \"(Berendsen) velocity "
                   "rescaling\",/,5x,     \"Characteristic time =\",i3,\"*timestep\")",
                   nraise);
    } else if (one_of(t, {"Initial", "initial"})) {
      edit::writef(u, "(/,5X,\"temperature is set once at start\"/)");
    } else {
      edit::writef(u,
                   "(/,5X,\"temperature is controlled by \",      \"velocity rescaling (\",A,\")"
                   "\"/)",
                   t);
    }
  }
  for (int is = 1; is <= ib::nsp; ++is)
    edit::writef(u, "(5X,\"mass \",A2,T27,\" = \",F8.2)", ib::atm[is - 1].substr(0, 2),
                 ib::amass[is - 1]);
  edit::writef(u, "(5X,\"Time step\",T27,\" = \",F8.2,\" a.u.,\",F8.4,  \" femto-seconds\")", dt,
               dt * 2000.0 * au_ps);
  total_mass = 0.0;
  for (int a = 1; a <= ib::nat; ++a) {
    mass(a) = ib::amass[ib::ityp(a) - 1] * amu_ry;
    total_mass += mass(a);
  }
  // Given velocities take precedence over drawn ones, even under temp_control.
  if (velocities_given) {
    for (double& v : vel) v /= cb::alat;
    // The thermostat of the first step acts on these velocities: their own temperature.
    double e = 0.0;
    for (int a = 1; a <= ib::nat; ++a)
      for (int k = 1; k <= 3; ++k) e += 0.5 * mass(a) * vel(k, a) * vel(k, a);
    temp_now = 2.0 / n_dof * e * cb::alat * cb::alat * ry_to_kelvin;
  } else if (!temp_control) {
    vel.fill(0.0);
  } else {
    init_velocities();
    temp_sum = 0.0;
    // The draw was just scaled to this value, so "rescaling" sees no deviation in the first step.
    temp_now = target_temp;
  }
  elapsed_ps = 0.0;
}

void verlet() {
  const int nat = ib::nat, u = out();
  const double alat = cb::alat;
  auto& tau = ib::tau;
  auto& force = ions_mover::force;
  // The velocities divide by the step (a negative step runs the dynamics backwards).
  if (dt == 0.0 || std::isnan(dt)) errore("verlet", "the time step dt must not be zero", 1);
  count_degrees_of_freedom();

  vel_valid = true;
  temp_sum = 0.0;
  df::md_record rec;
  if (df::read_md_record(rec)) {
    etot_prev = rec.energy;
    ionic_loop::ionic_step = rec.step;
    tau_prev = rec.tau;
    if (rec.start_flag) {
      md_init();
    } else {
      if (!rec.has_second)
        errore("verlet", "the restart file " + df::md_name() + " has no second record", 1);
      vel_valid = false;
      temp_now = rec.temp_now;
      temp_sum = rec.temp_sum;
      mass = rec.mass;
      total_mass = rec.total_mass;
      elapsed_ps = rec.elapsed_ps;
      tau_start = rec.tau_start;
    }
  } else {
    md_init();
  }

  elapsed_ps += 2.0 * dt * au_ps;
  ++ionic_loop::ionic_step;
  edit::writef(u,
               "(/,5X,\"Entering Dynamics:\",T28,\"iteration\",T37,\" = \", I5,/,T28,\"time\","
               "T37,\" = \",F8.4,\" pico-seconds\",/)",
               ionic_loop::ionic_step, elapsed_ps);

  if (temp_control) control_temperature();

  if (constrained())
    cm::remove_constr_force(nat, tau.view(), ib::if_pos.view(), ib::ityp.view(), alat,
                            force.view());
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) acc(k, a) = force(k, a) / mass(a) / alat;

  // The first step has no earlier positions, so both neighbours of tau are expanded to second
  // order. The acceleration term has the same sign in both and cancels in the central difference:
  // tau = 0, vel = 1, acc = 2 and dt = 0.1 give 0.11 and -0.09, and (0.11 + 0.09) / 0.2 returns 1.
  if (vel_valid) {
    if (constrained())
      cm::remove_constr_vec(nat, tau.view(), ib::if_pos.view(), ib::ityp.view(), alat, vel.view());
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) {
        tau_next(k, a) = tau(k, a) + vel(k, a) * dt + 0.5 * acc(k, a) * dt * dt;
        tau_prev(k, a) = tau(k, a) - vel(k, a) * dt + 0.5 * acc(k, a) * dt * dt;
      }
  } else {
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k)
        tau_next(k, a) = 2.0 * tau(k, a) - tau_prev(k, a) + acc(k, a) * dt * dt;
  }

  const bool all_free = fixed_flags() == 0;
  if (all_free) {
    // Subtracts the mass-weighted mean displacement from tau, which holds the centre of mass
    // still. Masses 1 and 3 with displacements 0.4 and 0 have a mean of 0.1 and end at 0.3 and
    // -0.1, whose momenta cancel. With fixed components this shift would move them, hence the test
    // on all_free.
    auto recentre = [&](farray<double, 2>& t) {
      std::array<double, 3> d{};
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k) d[k - 1] += mass(a) * (t(k, a) - tau(k, a));
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k) t(k, a) -= d[k - 1] / total_mass;
    };
    recentre(tau_next);
    if (vel_valid) recentre(tau_prev);
  }

  if (constrained()) {
    cm::check_constraint(nat, tau_next.view(), tau.view(), force.view(), ib::if_pos.view(),
                         ib::ityp.view(), alat, dt, amu_ry);
    df::print_constrained_forces();
    if (vel_valid)
      cm::check_constraint(nat, tau_prev.view(), tau.view(), force.view(), ib::if_pos.view(),
                           ib::ityp.view(), alat, dt, amu_ry);
  }

  // The central difference gives the velocity at tau, the positions for which the forces and total
  // energy hold, so Ekin + Etot refers to one instant. It must follow the recentring and
  // constraint steps, which alter tau_next.
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k)
      vel(k, a) = (tau_next(k, a) - tau_prev(k, a)) / (2.0 * dt) * ib::if_pos(k, a);

  std::array<double, 3> p{};
  double ekin = 0.0;
  farray<double, 2> kstress(3, 3);
  for (int a = 1; a <= nat; ++a)
    for (int i = 1; i <= 3; ++i) {
      p[i - 1] += mass(a) * vel(i, a);
      ekin += 0.5 * mass(a) * vel(i, a) * vel(i, a);
      for (int j = 1; j <= 3; ++j) kstress(i, j) += mass(a) * vel(i, a) * vel(j, a);
    }
  ekin *= alat * alat;
  for (double& x : kstress) x *= alat * alat / cb::omega;
  temp_now = 2.0 / n_dof * ekin * ry_to_kelvin;
  temp_sum += temp_now;

  // The record must be written before tau takes tau_next: it stores the positions being left,
  // which the next call reads as tau_prev. In the reverse order the next step would find no
  // displacement and the ions would lose their velocity.
  rec = df::md_record{};
  rec.energy = total_energy();
  rec.step = ionic_loop::ionic_step;
  rec.tau = tau;
  rec.start_flag = false;
  rec.has_second = true;
  rec.temp_now = temp_now;
  rec.temp_sum = temp_sum;
  rec.mass = mass;
  rec.total_mass = total_mass;
  rec.elapsed_ps = elapsed_ps;
  rec.tau_start = tau_start;
  df::write_md_record(rec);

  tau = tau_next;
  output_tau(false, false);

  edit::writef(u,
               "(5X,\"kinetic energy (Ekin) = \",F14.8,\" Ry\",/,   5X,\"temperature           "
               "= \",F14.8,\" K \",/,   5X,\"Ekin + Etot (const)   = \",F14.8,\" Ry\")",
               ekin, temp_now, ekin + total_energy());
  if (cf::want_stress) {
    const double c = ry_kbar;
    edit::writef(u, "(5X,\"Ions kinetic stress = \",F10.2,\" (kbar)\",/3(27X,3F10.2/)/)",
                 (kstress(1, 1) + kstress(2, 2) + kstress(3, 3)) / 3.0 * c, kstress(1, 1) * c,
                 kstress(1, 2) * c, kstress(1, 3) * c, kstress(2, 1) * c, kstress(2, 2) * c,
                 kstress(2, 3) * c, kstress(3, 1) * c, kstress(3, 2) * c, kstress(3, 3) * c);
  }
  // Fixed components and constraints can exchange momentum with the ions, so a zero total is
  // expected only without them.
  if (all_free && !constrained()) {
    if (std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) > 1.0e-8)
      infomsg("dynamics", "Total linear momentum <> 0");
    edit::writef(u, "(/,5X,\"Linear momentum :\",3(2X,F14.10))", p[0], p[1], p[2]);
  }
  accumulate_msd_rdf();
}

void terminate_verlet() {
  const int nat = ib::nat, u = out();
  edit::writef(u, "(/,5X,\"The maximum number of steps has been reached.\")");
  edit::writef(u, "(/,5X,\"End of molecular dynamics calculation\")");
  edit::writef(u, "(/,5X,\"diffusion coefficients :\")");
  double sum = 0.0;
  for (int a = 1; a <= nat; ++a) {
    edit::writef(u, "(5X,\"atom \",I5,\"   D = \",F16.8,\" cm^2/s\")", a, diffusion(a));
    sum += diffusion(a);
  }
  const int moving = nat - ions_mover::fixed_atom_count;
  edit::writef(u, "(/,5X,\"< D > = \",F16.8,\" cm^2/s\")", moving > 0 ? sum / moving : 0.0);

  const double dmax = cell_half_diagonal(), alat = cb::alat;
  const double dr = dmax * alat / rdf_bins;
  const int steps = std::max(1, static_cast<int>(cf::nstep));
  // Together with the division by r * r below, this divides the counts by the shell volume 4 pi
  // r^2 dr, the mean density nat / omega and the number of steps, so a uniform distribution tends
  // to 1. The histogram is scaled in place and must not pass through here twice.
  for (double& h : rdf_hist) h = h * cb::omega / nat / four_pi / dr / steps;
  const std::string name = df::scratch_name(".rdf.dat");
  std::ofstream f(name, std::ios::trunc);
  if (!f) errore("terminate_verlet", "error opening " + name, 1);
  for (int i = 1; i <= rdf_bins; ++i) {
    const double r = static_cast<double>(i) / rdf_bins * dmax * alat;
    // In a simple cubic cell of side alat, dmax is sqrt(3)/2, so output stops at half the side.
    // Spheres of larger radius no longer fit in the cell, and their shells would be counted
    // incompletely.
    if (r > dmax * alat / 1.7320508075688772) continue;
    double g = 0.0;
    for (int a = 1; a <= nat; ++a) {
      rdf_hist(i, a) /= r * r;
      g += rdf_hist(i, a);
    }
    f << edit::sformat("(2(2X,F16.8))", r, g / nat) << '\n';
  }
}

}  // namespace sorvane::dynamics_module
