// One variable-cell step on the shared structure: the history file, the convergence test of the
// damped modes, the conversion to crystal coordinates and back, the diagnostic files.
#include "groundstate/dynamics/vcsmd.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "groundstate/dynamics/dynamics_module.hpp"
#include "groundstate/dynamics/move_ions.hpp"
#include "numeric/constants.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/deviatoric_constraints.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::vcsmd {

namespace {

namespace cb = cell_base;
namespace ib = ions_base;
namespace cf = control_flags;

// Eighteen significant digits are enough for a double to survive the trip through text unchanged,
// so a continued run starts from the very numbers last held.
std::string number(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17e", x);
  return buf;
}

// A writable view of column j, not a copy: recips stores the reciprocal vectors straight into
// cell_base::bg through it. It relies on the three elements of a column lying next to each other.
std::span<double, 3> column3(farray<double, 2>& a, int j) {
  return std::span<double, 3>(&a(1, j), 3);
}

std::string title_of(const std::string& kind) {
  if (kind == "cd") return "Parrinello-Rahman Cell Dynamics: ";
  if (kind == "nd") return "Wentzcovitch Cell Dynamics: ";
  if (kind == "md") return "Beeman Dynamics: ";
  if (kind == "cm") return "Parrinello-Rahman Damped Cell Dynamics Minimization: ";
  if (kind == "nm") return "Wentzcovitch Damped Cell Dynamics Minimization: ";
  if (kind == "mm") return "Beeman Damped Dynamics Minimization: ";
  errore("vcsmd", "unknown variable-cell dynamics \"" + kind + "\"", 1);
  return "";
}

// The five records of the history, each a line of blank-separated values.
struct history_reader {
  std::string name;
  std::vector<std::vector<std::string>> records;

  void bad(const std::string& what) const {
    errore("vcsmd",
           "the history " + name + " cannot be continued (" + what + "); remove it to start afresh",
           1);
  }
  // k is the cursor in record r and moves on by one per value. std::stod stops quietly at the
  // first character it cannot use, so the count it took is compared with the token's length:
  // "1.5x" uses 3 of 4 and is refused.
  double real(std::size_t r, std::size_t& k) const {
    const auto& rec = records[r];
    if (k >= rec.size()) bad("record " + std::to_string(r + 1) + " is too short");
    const std::string& t = rec[k++];
    std::size_t used = 0;
    double v = 0.0;
    try {
      v = std::stod(t, &used);
    } catch (...) {
      used = 0;
    }
    if (used != t.size()) bad("\"" + t + "\" is not a number");
    return v;
  }
  // The size of the destination decides how many values are taken, 9 for a 3 x 3 matrix, so a
  // history written for another number of atoms does not fit its record.
  void array(std::size_t r, std::size_t& k, farray<double, 2>& a) const {
    for (double& x : a) x = real(r, k);
  }
  void array(std::size_t r, std::size_t& k, farray<double, 3>& a) const {
    for (double& x : a) x = real(r, k);
  }
  void end(std::size_t r, std::size_t k) const {
    if (k != records[r].size()) bad("record " + std::to_string(r + 1) + " is too long");
  }
};

// False means there is no history and leaves s and step untouched; a file that exists must be
// complete. The order of the values is the only link between this function and write_history, so a
// field added to one has to go to the same place in the other.
bool read_history(vc_state& s, int& step) {
  history_reader h{history_name(), {}};
  if (!std::filesystem::exists(h.name)) return false;
  std::ifstream f(h.name);
  if (!f) errore("vcsmd", "error opening " + h.name, 1);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ss(line);
    std::vector<std::string> tokens;
    std::string t;
    while (ss >> t) tokens.push_back(t);
    if (!tokens.empty()) h.records.push_back(std::move(tokens));
  }
  if (h.records.size() != 5) h.bad("it does not hold five records");
  std::size_t k = 0;
  h.array(0, k, s.rati);
  h.array(0, k, s.ratd);
  h.array(0, k, s.rat2d);
  h.array(0, k, s.rat2di);
  h.array(0, k, s.tauold);
  h.end(0, k);
  k = 0;
  h.array(1, k, s.cell_h_prev);
  h.array(1, k, s.cell_hd);
  h.array(1, k, s.cell_hdd);
  h.array(1, k, s.cell_hdd_prev);
  h.end(1, k);
  k = 0;
  h.array(2, k, s.cell_h_ref);
  h.array(2, k, s.cofactor_ref);
  s.volume_ref = h.real(2, k);
  s.start_energy = h.real(2, k);
  // write_history put the total energy of its own step here, which is the previous one by now.
  s.prev_energy = h.real(2, k);
  h.end(2, k);
  k = 0;
  for (double* x : {&s.sum_enthalpy, &s.sum_kinetic, &s.sum_pressure, &s.sum_pv, &s.avg_enthalpy,
                    &s.avg_kinetic, &s.avg_pressure, &s.avg_pv})
    *x = h.real(3, k);
  h.array(3, k, s.cofactor);
  h.end(3, k);
  k = 0;
  int ints[3];
  for (int& n : ints) {
    const double v = h.real(4, k);
    // The counters go through double; the bound of 2.0e9 keeps the cast below the int limit of
    // 2147483647, and a NaN fails the comparison with its own floor.
    if (v != std::floor(v) || std::abs(v) > 2.0e9) h.bad("record 5 holds a non-integer");
    n = static_cast<int>(v);
  }
  h.end(4, k);
  step = ints[0];
  s.average_count = ints[1];
  s.rescales_left = ints[2];
  return true;
}

void write_history(const vc_state& s, int step, double total_energy) {
  std::string text;
  auto put = [&](const auto& a) {
    for (double x : a) text += number(x) + " ";
  };
  put(s.rati);
  put(s.ratd);
  put(s.rat2d);
  put(s.rat2di);
  put(s.tauold);
  text += "\n";
  put(s.cell_h_prev);
  put(s.cell_hd);
  put(s.cell_hdd);
  put(s.cell_hdd_prev);
  text += "\n";
  put(s.cell_h_ref);
  put(s.cofactor_ref);
  for (double x : {s.volume_ref, s.start_energy, total_energy}) text += number(x) + " ";
  text += "\n";
  for (double x : {s.sum_enthalpy, s.sum_kinetic, s.sum_pressure, s.sum_pv, s.avg_enthalpy,
                   s.avg_kinetic, s.avg_pressure, s.avg_pv})
    text += number(x) + " ";
  put(s.cofactor);
  text += "\n" + std::to_string(step) + " " + std::to_string(s.average_count) + " " +
          std::to_string(s.rescales_left) + "\n";
  const std::string name = history_name();
  std::ofstream f(name, std::ios::trunc);
  if (!f) errore("vcsmd", "error opening " + name, 1);
  f << text;
  // Closing flushes the buffer, so a full disk shows up in the test that follows.
  f.close();
  if (!f) errore("vcsmd", "error writing " + name, 1);
}

// One line appended to a diagnostic file ("e", "eal", ... in the working directory, without
// prefix, as the tools that read them expect); the first step of a history starts it afresh.
void diagnostic_line(const std::string& name, const std::string& line, bool first) {
  if (first) io_files::delete_if_present(name);
  std::ofstream f(name, first ? std::ios::trunc : std::ios::app);
  if (!f) errore("vcsmd", "error opening " + name, 1);
  f << line << "\n";
  f.close();
  if (!f) errore("vcsmd", "error writing " + name, 1);
}

void print_positions(const std::string& header, const farray<double, 2>& tau) {
  const int u = io_roles.out_unit;
  listio::writel(u, header);
  for (int a = 1; a <= ib::nat; ++a)
    edit::writef(u, "(A3,3X,3F14.9)", fixed_text(ib::atm[ib::ityp(a) - 1], 3), tau(1, a), tau(2, a),
                 tau(3, a));
}

void print_lattice_vectors() {
  for (int i = 1; i <= 3; ++i)
    edit::writef(io_roles.out_unit, "(3F14.9)", cb::at(1, i), cb::at(2, i), cb::at(3, i));
}

}  // namespace

std::string history_name() {
  return path_inside(trim_trailing(io_files::tmp_dir),
                     std::string(trim_trailing(io_files::prefix)) + ".md", "vcsmd");
}

// Makes one step per call. The vc_state is local, so what the integrator remembers passes between
// calls through the history file, helped by namespace variables for the counters and the
// temperature. Energy, forces and stress must belong to the present structure on entry. On return
// either vc_converged is true and the structure is unchanged, or the step has been made and the
// history rewritten.
void vcsmd(bool& vc_converged) {
  const int u = io_roles.out_unit;
  const int nat = ib::nat;
  const int ntyp = ib::nsp;
  const std::string kind = cf::calc_kind.substr(0, 2);
  const bool cell_moves = cf::variable_cell;
  const bool minimization = kind[1] == 'm';
  int& ionic_step = ionic_loop::ionic_step;
  auto& force = ions_mover::force;
  auto& sigma = ionic_loop::sigma;
  const double total_energy = scf_state::energy_terms.total;
  const double dt = dynamics_module::dt;
  vc_converged = false;

  vc_inputs in;
  in.mode = kind;
  in.mass = farray<double, 1>(ntyp);
  for (int t = 1; t <= ntyp; ++t) in.mass(t) = ib::amass[t - 1] * amu_ry;
  in.ityp = ib::ityp;
  in.if_pos = ib::if_pos;
  in.mask = cb::cell_dof_mask;
  in.press = target_press;
  in.cell_mass = cell_mass;
  in.dt = dt;
  in.target_temp = dynamics_module::target_temp;
  in.tolp = tolp;
  in.rescale_interval = cf::cell_temp_check;

  vc_state s(nat);
  int step_read = 0;
  if (read_history(s, step_read)) {
    // The older positions move down one slot, last slot first; the other order would copy the
    // newest into both. With x5, x4, x3 stored, the slots become x5, x5, x4, and the present x6
    // goes into the first further down.
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) {
        s.tauold(k, a, 3) = s.tauold(k, a, 2);
        s.tauold(k, a, 2) = s.tauold(k, a, 1);
      }
    ionic_step = step_read + 1;
    average_count = s.average_count;
    rescales_left = s.rescales_left;
  } else {
    // A nonzero counter without a history file means steps have been made whose memory is gone, so
    // this is an error and not a fresh start.
    if (ionic_step != 0) errore("vcsmd", "previous MD history got lost", 1);
    average_count = 0;
    vc_temperature = 0.0;
    ionic_step = 1;
    // With a threshold of 1.0e-4 the drop seen by the convergence test is 2.0e-4, so the first
    // step, which has no predecessor, does not pass as converged.
    s.prev_energy = total_energy + 2.0 * cf::relax_energy_thr;
  }
  s.average_count = average_count;
  s.rescales_left = rescales_left;
  s.vc_temperature = vc_temperature;
  const std::string title = title_of(kind);
  const std::string title_trimmed(trim_trailing(title));

  if (minimization) {
    // Every comparison below is written as not (value < threshold), so a NaN counts as
    // unconverged. The energy test is signed: a drop as large as the threshold holds convergence
    // back, a rise does not.
    bool conv = true;
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k)
        if (!(std::abs(force(k, a)) < cf::relax_force_thr)) conv = false;
    if (!(s.prev_energy - total_energy < cf::relax_energy_thr)) conv = false;
    if (cell_moves) {
      // A mask of 0 makes the product 0, so a frozen component passes for a positive threshold.
      // This test has to precede the scaling of sigma by the volume further down.
      for (int i = 1; i <= 3; ++i)
        if (!(std::abs(sigma(i, i) - target_press) * ry_kbar * cb::cell_dof_mask(i, i) <
              cf::relax_press_thr))
          conv = false;
      for (auto [i, j] : {std::pair{1, 2}, std::pair{1, 3}, std::pair{2, 3}})
        if (!(std::abs(sigma(i, j)) * ry_kbar * cb::cell_dof_mask(i, j) < cf::relax_press_thr))
          conv = false;
    }
    if (conv) {
      edit::writef(u, "(/,5X,A,/,5X,\"convergence achieved, \",  \"Efinal=\", F15.8)",
                   title_trimmed, total_energy);
      if (cell_moves) {
        edit::writef(u,
                     "(/72(\"-\")//5X,\"Final estimate of lattice vectors \",  \"(input alat "
                     "units)\")");
        print_lattice_vectors();
        edit::writef(u, "(\"  final unit-cell volume =\",F12.4,\" (a.u.)^3\")", cb::omega);
        edit::writef(u, "(\"  input alat = \",F12.4,\" (a.u.)\")", cb::alat);
      }
      output_tau(cell_moves, true);
      vc_converged = true;
      // Leaves before forces and stress are converted and without writing the history, so the
      // final structure stays as it was computed.
      return;
    }
  }

  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) s.tauold(k, a, 1) = ib::tau(k, a);
  // Step 1 is time zero. With dt = 20, step 11 gives 10 x 20 x 4.84e-5 = 0.00968 ps.
  const double time_ps = (ionic_step - 1) * dt * 4.84e-5;
  if (ionic_step == 1 && minimization)
    edit::writef(u, "(/5X,A,/,5x,\"convergence thresholds EPSE = \",ES8.2,   \"  EPSF = \",ES8.2)",
                 title_trimmed, cf::relax_energy_thr, cf::relax_force_thr);
  edit::writef(u,
               "(/5X,\"Entering Dynamics;  it = \",I5,\"   time = \",                           "
               "F8.5,\" pico-seconds\"/)",
               ionic_step, time_ps);

  // scale_h reads these as the old cell, so they must be saved before at and omega change.
  ions_mover::start_at = cb::at;
  ions_mover::start_omega = cb::omega;
  const farray<double, 2> old_cell = [&] {
    farray<double, 2> c(3, 3);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) c(i, j) = cb::alat * cb::at(i, j);
    return c;
  }();
  const double old_omega = cb::omega;

  // Cartesian positions become components along the cell vectors, so the atoms can follow any
  // change of the cell made after the move.
  s.rat = ib::tau;
  cryst_to_cart(nat, s.rat.view(), cb::bg.view(), -1);
  s.cell_h = old_cell;
  // C = V h^-T = omega bg / alat: the cell of the shared structure, not of the history.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) s.cofactor(i, j) = cb::omega * cb::bg(i, j) / cb::alat;
  s.volume = cb::omega;
  // Together with the division by alat this gives the components of the force along the cell
  // vectors in bohr; in.force must be copied after both.
  cryst_to_cart(nat, force.view(), cb::bg.view(), -1);
  for (double& x : force) x /= cb::alat;
  in.force = force;
  // The stress is handed over times the volume, scaled in place (and left so).
  for (double& x : sigma) x *= cb::omega;
  in.stress = sigma;
  in.ionic_step = ionic_step;

  if (ionic_step == 1) {
    // Potential energies are counted from the first step: with a start of -15.80 and -15.82 now,
    // pot_energy is -0.02. The printed Etot adds the start back.
    s.start_energy = total_energy;
    s.pot_energy = 0.0;
    vcinit(s, in);
  } else {
    s.pot_energy = total_energy - s.start_energy;
    vcmove(s, in);
  }
  average_count = s.average_count;
  rescales_left = s.rescales_left;
  // s ends with this call; the temperature is not in the history and reaches the next call only
  // through this variable.
  vc_temperature = s.vc_temperature;

  if (!minimization) {
    const bool first = ionic_step == 1;
    const int n = ionic_step - 1;
    const double u_pot = s.pot_energy;
    diagnostic_line("e",
                    edit::sformat("(1X,4D12.5,I6)", u_pot + s.pv_term, s.kinetic_total,
                                  s.dyn_energy, s.inst_pressure * old_omega, n),
                    first);
    diagnostic_line("eal",
                    edit::sformat("(1X,6D12.5,I6)", u_pot, s.ion_kinetic, u_pot + s.ion_kinetic,
                                  s.pv_term, s.cell_kinetic, s.cell_kinetic + s.pv_term, n),
                    first);
    diagnostic_line("ave", edit::sformat("(1X,2D12.5,I6)", s.avg_enthalpy, s.avg_kinetic, n),
                    first);
    diagnostic_line(
        "p", edit::sformat("(1X,3D12.5,I6)", target_press, s.inst_pressure, s.avg_pressure, n),
        first);
    if (kind[0] != 'm')
      diagnostic_line(
          "avec",
          edit::sformat("(1X,6D12.5,I6)", s.cell_lengths(1), s.cell_lengths(2), s.cell_lengths(3),
                        s.cell_angles(1, 2), s.cell_angles(2, 3), s.cell_angles(3, 1), n),
          first);
    diagnostic_line("tv", edit::sformat("(1X,2D12.5,I6)", s.volume, s.vc_temperature, n), first);
  }

  // The constraints correct the cell the integrator proposed, against the one the step began with,
  // so they have to act before at is derived from it. Crystal positions need no correction.
  if (cb::keep_volume) impose_deviatoric_strain(old_cell.view(), s.cell_h.view());
  if (cb::keep_area) impose_deviatoric_strain_2d(old_cell.view(), s.cell_h.view());
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) cb::at(i, j) = s.cell_h(i, j) / cb::alat;
  // omega and bg derive from at and must be renewed with it; alat stays fixed as the unit.
  volume(cb::alat, column3(cb::at, 1), column3(cb::at, 2), column3(cb::at, 3), cb::omega);
  recips(column3(cb::at, 1), column3(cb::at, 2), column3(cb::at, 3), column3(cb::bg, 1),
         column3(cb::bg, 2), column3(cb::bg, 3));
  cb::set_h_ainv();

  // From here to the conversion below tau holds crystal coordinates, not its usual alat units.
  ib::tau = s.rat;
  if (cell_moves) {
    listio::writel(u, std::string_view(" new lattice vectors (alat unit) :"));
    print_lattice_vectors();
    edit::writef(u, "(A,F12.4,A)", std::string("  new unit-cell volume ="), cb::omega,
                 std::string(" (a.u.)^3"));
  }
  print_positions(" new positions in cryst coord", ib::tau);
  cryst_to_cart(nat, ib::tau.view(), cb::at.view(), 1);
  print_positions(" new positions in cart coord (alat unit)", ib::tau);

  edit::writef(u, "(/5X,\"Ekin = \",F14.8,\" Ry    T = \",F6.1,\" K \",        \" Etot = \",F14.8)",
               s.kinetic_total, s.vc_temperature, s.dyn_energy + s.start_energy);
  // The way back uses the new cell, so after a cell change the Cartesian forces are strained with
  // it; with a fixed cell they return up to rounding.
  cryst_to_cart(nat, force.view(), cb::at.view(), 1);
  for (double& x : force) x *= cb::alat;

  output_tau(cell_moves, false);
  // Comes last, so a step that stops earlier leaves the previous history in place and can be
  // repeated from it.
  write_history(s, ionic_step, total_energy);
}

}  // namespace sorvane::vcsmd
