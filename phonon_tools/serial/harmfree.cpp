#include "phonon_tools/serial/harmfree.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "phonon_tools/serial/tool_units.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane {

namespace {

constexpr int max_points = 10000;
constexpr int in = 5, out = 6, iu = 1;

// The stop of a bad grid: the message on standard error, status 1.
[[noreturn]] void stop_with(std::string_view message) {
  file_units::flush(out);
  file_units::write_formatted(0, "STOP " + std::string(message));
  file_units::flush(0);
  fatal_stop_info info;
  info.source = "stop";
  info.routine = "harmfree";
  info.message = std::string(message);
  fatal_stop(info);
}

[[noreturn]] void fail(std::string_view message, int code) {
  errore("harmfree", message, code);
  __builtin_unreachable();
}

void prompt(std::string_view text) {
  file_units::write_formatted(out, text, false);
  file_units::flush(out);
}

}  // namespace

namespace harmfree {

double zero_point_energy(std::span<const double> e, std::span<const double> g, double de) {
  double s = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i) s += std::max(e[i], 0.0) * g[i];
  return de * 0.5 * s / tool_units::ev_to_cm1 / tool_units::ev_per_ry;
}

double free_energy(std::span<const double> e, std::span<const double> g, double de, double t) {
  double f = zero_point_energy(e, g, de);
  if (!(t > 0.0)) return f;
  double s = 0.0;
  for (std::size_t i = 0; i < e.size(); ++i)
    if (e[i] > 0.0)
      s += g[i] * tool_units::k_boltzmann_ry * t *
           std::log(1.0 - std::exp(-tool_units::c2_cm_k * e[i] / t));
  return f + de * s;
}

}  // namespace harmfree

void harmfree_main() {
  prompt("File containing the dos >>> ");
  std::string name;
  if (edit::readf(in, "(a)", name) != 0) fail("no name of the dos file read", 1);
  name = std::string(trim_spaces(name));
  if (file_units::open(iu,
                       {.file = name, .status = "old", .action = "read", .form = "formatted"}) != 0)
    fail("cannot open the dos file " + name, 1);

  // The grid: frequencies (cm^-1) and densities read list-directed, two values per read (a read
  // takes as many records as it needs); the end of the file or 10000 points end it. A read error
  // ends the program at once without a message (status 1: nothing was computed).
  std::vector<double> e, g;
  double de = 0.0;
  bool more = false;
  while (true) {
    double ei = 0.0, gi = 0.0;
    const int ios = listio::readl(iu, ei, gi);
    if (ios == file_units::ios_end) break;
    if (ios != 0) {
      file_units::close(iu);
      plain_stop("harmfree", "");
    }
    if (int(e.size()) == max_points) {
      more = true;
      break;
    }
    if (ei < -1.0) stop_with(" wrong grid: omega < 0");
    // Acoustic noise in [-1, 0) counts as 0, in the spacing too.
    if (ei < 0.0) ei = 0.0;
    if (!e.empty()) {
      const double d = ei - e.back();
      if (e.size() >= 2 && std::abs(d - de) > 1.0e-4) stop_with(" wrong grid: not uniform");
      de = d;
    }
    e.push_back(ei);
    g.push_back(gi);
  }
  file_units::close(iu);
  if (more) edit::writef(out, "('File read only up to line # ',i5)", max_points);

  const int ndiv = int(e.size());
  double gsum = 0.0;
  for (double v : g) gsum += v;
  const double zpe = harmfree::zero_point_energy(e, g, de);
  edit::writef(out, "('Read ',i5,' lines; Delta e (cm^-1) =',f10.6)", ndiv, de);
  edit::writef(out, "('Check: 3*Nat = ',f8.4,5x,'zero-point energy (Ry)=',f15.8)", de * gsum, zpe);

  prompt("Output file for the Free energy >>> ");
  std::string outname;
  if (edit::readf(in, "(a)", outname) != 0) fail("no name of the output file read", 1);
  outname = std::string(trim_spaces(outname));
  if (outname.empty()) {
    outname = "harmfree.out";
    edit::writef(out, "(' output to file ',a)", outname);
  }
  // Replaced: the file holds the temperatures of this run only.
  if (file_units::open(iu, {.file = outname, .status = "replace", .form = "formatted"}) != 0)
    fail("cannot open the output file " + outname, 1);

  while (true) {
    prompt("Temperature (K) >>> ");
    double t = 0.0;
    // The end of the input or an unreadable answer ends the loop.
    if (listio::readl(in, t) != 0) break;
    if (t < 0.0) {
      edit::writef(out, "('Incorrect T < 0, stopping')");
      break;
    }
    const double f = harmfree::free_energy(e, g, de, t);
    edit::writef(out, "('T=',f8.2,'K,  F(T)= ',f15.8,' Ry')", t, f);
    listio::writel(iu, t, f);
  }
  file_units::close(iu);
}

}  // namespace sorvane
