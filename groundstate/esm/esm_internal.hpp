// Shared pieces of the screening-medium operations: the boundary-condition checks and the
// geometry of the columns along the normal.
#pragma once

#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/esm_settings.hpp"

namespace sorvane::esm::detail {

constexpr double pi = std::numbers::pi;
constexpr double tpi = 2.0 * std::numbers::pi;
constexpr double fpi = 4.0 * std::numbers::pi;
constexpr double sqrtpi = 1.7724538509055159;

inline std::string_view bc() { return trim_trailing(esm_bc); }

// A boundary condition outside the five is fatal (the input transfer refuses it first).
inline void check_known_bc(std::string_view routine) {
  if (!esm_bc_known(esm_bc)) errore(routine, "unknown esm_bc '" + std::string(bc()) + "'", 1);
}

// A plain stop: "STOP " and the message on standard error, then every process of the run is
// aborted (status 1: the run did not end well).
[[noreturn]] inline void plain_stop(std::string_view routine, const std::string& message) {
  file_units::flush(6);
  file_units::write_formatted(0, "STOP " + message);
  file_units::flush(0);
  fatal_stop_info info;
  info.source = "stop";
  info.routine = std::string(routine);
  info.message = message;
  fatal_stop(info);
}

// The slab operations: "pbc" belongs to the periodic code of the caller.
inline void check_slab_bc(std::string_view routine) {
  if (bc() == "pbc")
    plain_stop(routine, std::string(routine) + " must not be called for esm_bc = pbc");
  check_known_bc(routine);
}

// The column operations need the maps of esm_init.
inline void check_maps(std::string_view routine) {
  if (!plane_index.allocated() || !plane_mill.allocated())
    errore(routine, "the in-plane maps are not set up (esm_init not called)", 1);
}

// Column entry (1-based) of the third Miller index n3.
inline int iz_of(int n3, int nr3) { return n3 >= 0 ? n3 + 1 : n3 + nr3 + 1; }
// Wave number (bohr^-1) of column entry iz; entry 1 is kz = 0.
inline double kz_of(int iz, int nr3, double lz) {
  const int m = iz <= nr3 / 2 ? iz - 1 : iz - 1 - nr3;
  return tpi * m / lz;
}
// Height (bohr) of real-space plane j (1-based): plane 1 at 0, heights in (-Lz/2, Lz/2].
inline double z_of(int j, int nr3, double lz) {
  const int m = j - 1 <= nr3 / 2 ? j - 1 : j - 1 - nr3;
  return m * lz / nr3;
}
// In-plane wave number (bohr^-1) of the pair (k1, k2), and its x, y components (2 pi / alat).
inline void inplane(int k1, int k2, double& gx, double& gy) {
  gx = k1 * cell_base::bg(1, 1) + k2 * cell_base::bg(1, 2);
  gy = k1 * cell_base::bg(2, 1) + k2 * cell_base::bg(2, 2);
}
inline double g_inplane(int k1, int k2) {
  double gx = 0, gy = 0;
  inplane(k1, k2, gx, gy);
  return cell_base::tpiba * std::sqrt(gx * gx + gy * gy);
}
inline double cell_lz() { return cell_base::alat * cell_base::at(3, 3); }
// Folded height (bohr) of a position's third component t (units of alat): one period down when
// above the upper cell edge.
inline double folded_height(double t) {
  if (t > cell_base::at(3, 3) / 2) t -= cell_base::at(3, 3);
  return cell_base::alat * t;
}

// The cubic c with c(zl) = fl, c'(zl) = sl, c(zr) = fr, c'(zr) = sr, evaluated at z.
template <class T>
T hermite_cubic(double zl, T fl, T sl, double zr, T fr, T sr, double z) {
  const double h = zr - zl, t = (z - zl) / h;
  const double h00 = (1 + 2 * t) * (1 - t) * (1 - t), h10 = t * (1 - t) * (1 - t);
  const double h01 = t * t * (3 - 2 * t), h11 = t * t * (t - 1);
  return h00 * fl + h10 * h * sl + h01 * fr + h11 * h * sr;
}

// The fit window across the cell edge: 0-based planes jl..jr. False when esm_nfit is negative
// (no fit); esm_nfit = 0 (a window of no width) or a window beyond the grid is fatal. Called on
// every process, before the one holding the in-plane G = 0 column uses the window.
inline bool fit_window(int nr3, int& jl, int& jr, std::string_view routine) {
  jl = nr3 / 2 - esm_nfit;
  jr = nr3 / 2 + esm_nfit;
  if (esm_nfit < 0) return false;
  if (esm_nfit == 0 || jr > nr3 - 1)
    errore(routine,
           "esm_nfit = " + std::to_string(esm_nfit) + " out of range for " + std::to_string(nr3) +
               " planes along the normal",
           1);
  return true;
}

// The Ewald splitting parameter (bohr^-2) for total ionic charge q: the largest of 2.8, 2.7, ...
// whose reciprocal-space bound is below 1e-7 (esm_ewald_forced_alpha when positive); none is
// fatal for routine.
double ewald_alpha(double q, std::string_view routine);
// The smooth-medium real-space summation parameters for s = sqrt(alpha): upper bound of the g
// integrals (1/bohr), height below which the screened periodic sum holds (bohr), radius of the
// in-plane sums (bohr); the energy's or the force's variant (messages, rmax test, report).
// Appends the in-plane vector 0 to the list r, r2 (count nrm, capacity mxr) of esm_rgen_2d when
// two distinct atoms a != b stand on one line along the normal (their in-plane offset dtau is a
// lattice vector): the generator leaves the zero vector out, which only the self pair may miss.
void add_stacked_pair(int a, int b, std::span<const double, 3> dtau, int mxr, fview<double, 2> r,
                      fview<double, 1> r2, int& nrm);
void bc4_rsum_parameters(double s, bool force, double& gpmax, double& znrm, double& rmax);

}  // namespace sorvane::esm::detail
