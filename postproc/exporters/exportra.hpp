// exportra: files for another GW code from a saved ground-state run of one spin component on
// one pool. With what = "gw" (exactly) compute_gw writes, from rank 0, the unformatted file
// QPLDA (cell, symmetry, G vectors, k points, energies and occupations in Hartree, and every
// band's coefficients in single precision), the squared momentum matrix elements between
// occupied and empty bands ("matrixelements"), the k points ("k.dat"), the imaginary part of the
// dielectric function along x, y, z and its average ("epsX.dat", "epsY.dat", "epsZ.dat",
// "epsTOT.dat") and the diagonal <n|V_xc|n> in eV ("vxcdiag.dat"). With any other what each
// process writes the map of its plane waves (unit 100 + rank), from which a later export can
// collect the coefficients of every plane wave in the global order (use_gmaps).
#pragma once

#include <complex>
#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::exportra {

// The namelist &inputpp.
struct input {
  std::string prefix = "tarvel";
  std::string outdir;  // SORVANE_TMPDIR, or "./"
  std::string what = "gw";
  bool use_gmaps = false;
};

// True when what asks for the GW export: "gw" in any case, trailing blanks ignored.
bool is_gw(std::string_view what);

// The spectrum grid: 601 frequencies 0.05 j eV, j = 0..600, half window 0.025 eV.
inline constexpr int n_omega = 600;
inline constexpr double d_omega = 0.05, half_window = 0.025;
// Adds weight m to the accumulator row acc(0..600) at every frequency within the half window
// of e (eV), strictly.
void add_transition(double e, double m, std::span<double> acc);

// The projector table tab(1..nq) at |q| (bohr^-1, grid step 0.01) by the four-point formula,
// and its derivative with respect to the fractional grid position.
double four_point(std::span<const double> tab, double q);
double four_point_slope(std::span<const double> tab, double q);
// vkb0(g) for the npw plane waves of local k point ik: the projector table tab (nq values on the
// |q| grid of step 0.01 bohr^-1) at |q| = |k + G(g)| 2 pi / alat, by the cubic spline through the
// table (second derivatives tab_d2y) when spline is set, else by the four-point formula.
void gen_us_vkb0(int ik, int npw, std::span<double> vkb0, int nq, std::span<const double> tab,
                 bool spline, std::span<const double> tab_d2y);
// djl(g): the derivative, at the same |q|, of the spline or of the four-point polynomial (with
// respect to its fractional grid position).
void gen_us_djl(int ik, int npw, std::span<double> djl, int nq, std::span<const double> tab,
                bool spline, std::span<const double> tab_d2y);

void write_gmaps(int kunit);
// Fills column b (1..n) of c (ldc rows) with band b of global k point ik, each coefficient at
// the row of its global G index, from the map files and the per-process buffers.
void read_and_collect(fview<std::complex<double>, 2> c, int n, int ik);
void compute_gw(bool use_gmaps);

void exportra_main();

}  // namespace sorvane::exportra
