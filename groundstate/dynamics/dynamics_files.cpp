/*
 * Keeps the state of the ionic dynamics in plain-text scratch files and prints the forces left
 * after constraints. Values are written by number and come back through read_records, real_of and
 * int_of, which refuse anything malformed. Each reader returns false when its file does not exist
 * and calls errore when the token counts do not fit the present system. Verlet records and the
 * Langevin step counter share the name from md_name, so only the shape of the file tells them
 * apart.
 */
#include "groundstate/dynamics/dynamics_files.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "groundstate/driver/ionic_motion.hpp"
#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/path_inside.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::dynamics_files {

namespace {

namespace ib = ions_base;

// Eighteen significant digits bring a double back unchanged, so a restart adds no rounding error.
// The longest finite value takes 25 characters, which fits in buf.
std::string number(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17e", x);
  return buf;
}

// The lines of a text file split into blank-separated tokens.
std::vector<std::vector<std::string>> read_records(const std::string& name) {
  std::ifstream f(name);
  if (!f) errore("dynamics", "error opening " + name, 1);
  std::vector<std::vector<std::string>> records;
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream ss(line);
    std::vector<std::string> tokens;
    std::string t;
    while (ss >> t) tokens.push_back(t);
    // Blank lines are dropped, so records[1] is the second line with text, not necessarily the
    // second line of the file.
    if (!tokens.empty()) records.push_back(std::move(tokens));
  }
  return records;
}

double real_of(const std::string& t, const std::string& name) {
  std::size_t used = 0;
  double v = 0.0;
  try {
    v = std::stod(t, &used);
  } catch (...) {
    used = 0;
  }
  // stod stops at the first character it cannot use, so the whole token must be consumed: "1.5x"
  // gives used = 3 against a size of 4. A failed conversion leaves 0, which cannot match a
  // non-empty token.
  if (used != t.size())
    errore("dynamics", "error reading " + name + ": \"" + t + "\" is not a number", 1);
  return v;
}

int int_of(const std::string& t, const std::string& name) {
  const double v = real_of(t, name);
  // Real notation is accepted: "1.2e1" gives 12, while "12.5" fails. NaN fails too, since it
  // differs from itself, and the limit keeps the cast within a 32-bit int.
  if (v != std::floor(v) || std::abs(v) > 2.0e9)
    errore("dynamics", "error reading " + name + ": \"" + t + "\" is not an integer", 1);
  return static_cast<int>(v);
}

void another_system(const std::string& name, const std::string& what) {
  errore("dynamics",
         "the file " + name + " was written for another system (" + what +
             "); remove it to start afresh",
         1);
}

void write_text(const std::string& name, const std::string& text) {
  std::ofstream f(name, std::ios::trunc);
  if (!f) errore("dynamics", "error opening " + name, 1);
  f << text;
  // Closing before the test flushes the buffer, so a full disk is reported here instead of leaving
  // a short file unnoticed.
  f.close();
  if (!f) errore("dynamics", "error writing " + name, 1);
}

}  // namespace

std::string scratch_name(const std::string& extension) {
  return path_inside(trim_trailing(io_files::tmp_dir),
                     std::string(trim_trailing(io_files::prefix)) + extension, "dynamics");
}

std::string md_name() { return scratch_name(".md"); }

bool read_md_record(md_record& rec) {
  const std::string name = md_name();
  if (!std::filesystem::exists(name)) return false;
  const int nat = ib::nat;
  const auto records = read_records(name);
  if (records.empty()) errore("dynamics", "error reading " + name + ": the file is empty", 1);
  const auto& r1 = records[0];
  // Energy, step and flag plus three coordinates per atom: two atoms make 9 tokens, with
  // coordinates at 2 to 7 and the flag at 8.
  if (static_cast<int>(r1.size()) != 3 + 3 * nat)
    another_system(name, "its first record does not hold " + std::to_string(nat) + " atoms");
  rec.energy = real_of(r1[0], name);
  rec.step = int_of(r1[1], name);
  rec.tau = farray<double, 2>(3, nat);
  for (int i = 0; i < 3 * nat; ++i) rec.tau.data()[i] = real_of(r1[2 + i], name);
  const std::string& flag = r1.back();
  if (flag != "T" && flag != "F")
    errore("dynamics", "error reading " + name + ": \"" + flag + "\" is not T or F", 1);
  rec.start_flag = flag == "T";
  rec.has_second = false;
  // With the flag T a second record is ignored. With F and a single record the result is still
  // true, so the caller must test has_second before using the other fields.
  if (rec.start_flag) return true;
  if (records.size() < 2) return true;
  const auto& r2 = records[1];
  // For two atoms the 12 tokens are temp_now and temp_sum at 0 and 1, masses at 2 and 3, total
  // mass at 4, elapsed time at 5 and starting positions at 6 to 11.
  if (static_cast<int>(r2.size()) != 4 + 4 * nat)
    another_system(name, "its second record does not hold " + std::to_string(nat) + " atoms");
  rec.has_second = true;
  rec.temp_now = real_of(r2[0], name);
  rec.temp_sum = real_of(r2[1], name);
  rec.mass = farray<double, 1>(nat);
  // The run goes on with the masses of the file.
  for (int a = 1; a <= nat; ++a) rec.mass(a) = real_of(r2[1 + a], name);
  rec.total_mass = real_of(r2[2 + nat], name);
  rec.elapsed_ps = real_of(r2[3 + nat], name);
  rec.tau_start = farray<double, 2>(3, nat);
  for (int i = 0; i < 3 * nat; ++i) rec.tau_start.data()[i] = real_of(r2[4 + nat + i], name);
  return true;
}

void write_md_record(const md_record& rec) {
  std::string text = number(rec.energy) + " " + std::to_string(rec.step);
  for (double x : rec.tau) text += " " + number(x);
  text += rec.start_flag ? " T\n" : " F\n";
  if (rec.has_second) {
    text += number(rec.temp_now) + " " + number(rec.temp_sum);
    for (double m : rec.mass) text += " " + number(m);
    text += " " + number(rec.total_mass) + " " + number(rec.elapsed_ps);
    for (double x : rec.tau_start) text += " " + number(x);
    text += "\n";
  }
  write_text(md_name(), text);
}

bool read_md_step(int& step) {
  const std::string name = md_name();
  if (!std::filesystem::exists(name)) return false;
  const auto records = read_records(name);
  if (records.size() != 1 || records[0].size() != 1)
    another_system(name, "it is not the step counter of a Langevin run");
  step = int_of(records[0][0], name);
  return true;
}

void write_md_step(int step) { write_text(md_name(), std::to_string(step) + "\n"); }

bool read_damp_history(farray<double, 1>& pos, farray<double, 1>& grad,
                       farray<double, 2>& inv_hess) {
  const std::string name = scratch_name(".bfgs");
  if (!std::filesystem::exists(name)) return false;
  // The caller allocates all three arrays beforehand, since n is taken from pos. Two atoms give n
  // = 6 and need lines of 6, 6 and 36 numbers.
  const long n = pos.extent(1);
  const auto records = read_records(name);
  if (records.size() != 3 || static_cast<long>(records[0].size()) != n ||
      static_cast<long>(records[1].size()) != n || static_cast<long>(records[2].size()) != n * n)
    another_system(name,
                   "it is not the damped-dynamics history of " + std::to_string(n / 3) + " atoms");
  for (long i = 0; i < n; ++i) {
    pos.data()[i] = real_of(records[0][i], name);
    grad.data()[i] = real_of(records[1][i], name);
  }
  for (long i = 0; i < n * n; ++i) inv_hess.data()[i] = real_of(records[2][i], name);
  return true;
}

void write_damp_history(const farray<double, 1>& pos, const farray<double, 1>& grad,
                        const farray<double, 2>& inv_hess) {
  std::string text;
  auto line = [&](const double* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) text += (i ? " " : "") + number(p[i]);
    text += "\n";
  };
  line(pos.data(), pos.size());
  line(grad.data(), grad.size());
  line(inv_hess.data(), inv_hess.size());
  write_text(scratch_name(".bfgs"), text);
}

void print_constrained_forces() {
  const int u = io_roles.out_unit;
  const auto& force = ions_mover::force;
  edit::writef(u, "(/,5X,\"Constrained forces (Ry/au):\",/)");
  double s = 0.0;
  for (int a = 1; a <= ib::nat; ++a) {
    edit::writef(u, "(5X,\"atom \",I3,\" type \",I2,3X,\"force = \",3F14.8)", a, ib::ityp(a),
                 force(1, a), force(2, a), force(3, a));
    // The total is the root of all squared components, not the length of the net force: two atoms
    // with 3 and -3 along x give 4.243, not 0.
    for (int k = 1; k <= 3; ++k) s += force(k, a) * force(k, a);
  }
  edit::writef(u, "(/5X,\"Total force = \",F12.6)", std::sqrt(s));
}

}  // namespace sorvane::dynamics_files
