/*
 * Computes the Tkatchenko-Scheffler dispersion energy with its forces, cell derivative and
 * potential. tsvdw_initialize turns each species' radial density into uniform tables and pair
 * coefficients, which every later tsvdw_calculate reads. A calculation shares the atoms among the
 * processes of the image, weighs the density with free-atom shares to get effective volumes, and
 * feeds these into a damped pair sum; the slopes by volume then carry the energy back to forces
 * and potential. Results stay in module variables until tsvdw_finalize, which must run before a
 * second initialization.
 */
#include "xc/tsvdw.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "fft/fft_base.hpp"
#include "platform/edit_format.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "xc/dispersion_settings.hpp"
#include "xc/funct.hpp"

namespace sorvane::tsvdw_module {

namespace {

constexpr int ngrid = 1000;  // intervals of a species' uniform radial grid
constexpr double fpi = 12.566370614359172;
// Where the superposition of free atoms is not above this (tables that vanish or dip below zero
// at the edge of a sphere) the Hirshfeld weights are undefined: such points get weight zero.
constexpr double rhosad_floor = 1.0e-30;
inline double inverse_sad(double sad) { return sad > rhosad_floor ? 1.0 / sad : 0.0; }

// Free-atom values in atomic units: polarizability in bohr^3, homonuclear C6 in Hartree bohr^6 and
// van der Waals radius in bohr. The effective volumes later rescale C6 and the radius.
struct reference {
  const char* symbol;
  double alpha, c6, r0;
};
// The lookup scans all rows and compares the whole symbol, so row order is free, but spelling and
// letter case must match the species label. If a symbol appeared twice, the later row would win.
constexpr reference table[] = {{"Ag", 50.6, 339.0, 3.82},        {"Al", 60.0, 528.0, 4.33},
                               {"Ar", 11.1, 64.3, 3.55},         {"As", 29.0, 246.0, 4.11},
                               {"At", 38.93, 457.53, 4.07},      {"Au", 36.5, 298.0, 3.86},
                               {"B", 21.0, 99.5, 3.89},          {"Ba", 275.0, 5727.0, 4.77},
                               {"Be", 38.0, 214.0, 4.17},        {"Bi", 49.02, 571.0, 4.32},
                               {"Br", 20.0, 162.0, 3.93},        {"C", 12.0, 46.6, 3.59},
                               {"Ca", 160.0, 2221.0, 4.65},      {"Cd", 39.7, 452.0, 3.99},
                               {"Cl", 15.0, 94.6, 3.71},         {"Co", 50.0, 408.0, 4.18},
                               {"Cr", 78.0, 602.0, 3.99},        {"Cs", 427.12, 6582.08, 3.78},
                               {"Cu", 42.0, 253.0, 3.76},        {"F", 3.8, 9.52, 3.04},
                               {"Fe", 56.0, 482.0, 4.23},        {"Ga", 60.0, 498.0, 4.19},
                               {"Ge", 41.0, 354.0, 4.2},         {"H", 4.5, 6.5, 3.1},
                               {"He", 1.38, 1.46, 2.65},         {"Hf", 99.52, 1274.8, 4.21},
                               {"Hg", 33.9, 392.0, 3.98},        {"I", 35.0, 385.0, 4.17},
                               {"In", 70.22, 707.046, 4.23198},  {"Ir", 42.51, 359.1, 4.0},
                               {"K", 292.9, 3897.0, 3.71},       {"Kr", 16.8, 129.6, 3.82},
                               {"Li", 164.2, 1387.0, 4.16},      {"Mg", 71.0, 627.0, 4.27},
                               {"Mn", 63.0, 552.0, 3.97},        {"Mo", 88.4225785, 1028.73, 4.099},
                               {"N", 7.4, 24.2, 3.34},           {"Na", 162.7, 1556.0, 3.73},
                               {"Nb", 101.603, 1263.61, 4.2365}, {"Ne", 2.67, 6.38, 2.91},
                               {"Ni", 48.0, 373.0, 3.82},        {"O", 5.4, 15.6, 3.19},
                               {"Os", 55.055, 596.67, 3.84},     {"P", 25.0, 185.0, 4.01},
                               {"Pb", 61.8, 697.0, 4.31},        {"Pd", 23.68, 157.5, 3.66},
                               {"Po", 45.013, 530.92, 4.097},    {"Pt", 39.68, 347.1, 3.92},
                               {"Rb", 319.2, 4691.0, 3.72},      {"Re", 63.04, 710.2, 4.02},
                               {"Rh", 56.1, 469.0, 3.95},        {"Rn", 33.54, 390.63, 4.23},
                               {"Ru", 65.895, 609.754, 3.9953},  {"S", 19.6, 134.0, 3.86},
                               {"Sb", 43.67197, 459.322, 4.276}, {"Sc", 120.0, 1383.0, 4.59},
                               {"Se", 25.0, 210.0, 4.04},        {"Si", 37.0, 305.0, 4.2},
                               {"Sn", 55.95, 587.417, 4.303},    {"Sr", 199.0, 3170.0, 4.54},
                               {"Ta", 82.53, 1019.92, 4.15},     {"Tc", 80.083, 1390.87, 4.076},
                               {"Te", 37.65, 396.0, 4.22},       {"Ti", 98.0, 1044.0, 4.51},
                               {"Tl", 69.92, 717.44, 3.91},      {"V", 84.0, 832.0, 4.44},
                               {"W", 71.041, 847.93, 4.08},      {"Xe", 27.3, 285.9, 4.08},
                               {"Y", 126.737, 1968.58, 4.8151},  {"Zn", 40.0, 284.0, 4.02},
                               {"Zr", 119.97, 1677.91, 4.53}};

// Atoms are dealt out over this communicator, so the sums over atoms must be reduced on it as
// well.
MPI_Comm image() { return mp_images::image_comm; }
int out() { return io_roles.out_unit; }
bool reports() { return io_roles.image_io; }

// Callers carry on as if the condition held, for example using the table row after a failed
// lookup, so they rely on this call not returning.
void ts_error(std::string_view message) { errore("tsvdw", message, 1); }

// Quadratic Lagrange extrapolation to r = 0 from three points.
double extrapolate_to_origin(double r1, double r2, double r3, double y1, double y2, double y3) {
  // The three radii must differ. For equally spaced radii h, 2h, 3h the weights are 3, -3 and 1:
  // the values 1, 4, 9 of r^2 give 3 - 12 + 9 = 0.
  return y1 * r2 * r3 / ((r1 - r2) * (r1 - r3)) + y2 * r1 * r3 / ((r2 - r1) * (r2 - r3)) +
         y3 * r1 * r2 / ((r3 - r1) * (r3 - r2));
}

// The radial work of one species: cut-off, volume and the uniform tables.
void set_up_species(int s, const free_atom_density& sp) {
  // Seven points are the least that the difference formulas below can work with; the other two
  // arrays may be longer than r but not shorter.
  const int mesh = static_cast<int>(sp.r.size());
  if (mesh < 7 || static_cast<int>(sp.rab.size()) < mesh ||
      static_cast<int>(sp.rho_at.size()) < mesh)
    ts_error("radial mesh of species " + std::to_string(s) + " too short or incomplete");
  // These accessors count from 1, like rho, drho, y2 and u below, whose element 0 is unused.
  const auto r = [&](int i) { return sp.r[static_cast<std::size_t>(i - 1)]; };
  const auto rab = [&](int i) { return sp.rab[static_cast<std::size_t>(i - 1)]; };

  // Equal spacing weights at both ends mark a uniform mesh. Any other mesh is taken as r(i) = r(1)
  // exp((i - 1) dx), which needs r(1) above zero for the logarithm.
  const bool uniform = std::abs(rab(mesh) - rab(1)) < 1.0e-6;
  const double gfctr = uniform ? 1.0 : r(1);
  const double dx = uniform ? rab(1) : std::log(r(2) / r(1));
  if (reports()) {
    if (uniform) edit::writef(out(), "(5X,'Equispaced/Uniform radial atomic grid detected...')");
    edit::writef(out(), "(5X,'Radial grid parameter: NrgpA is ',I5,'.')", mesh);
    edit::writef(out(), "(5X,'Radial grid parameter: gfctrA is ',F9.6,'.')", gfctr);
    edit::writef(out(), "(5X,'Radial grid parameter: dxA is ',F9.6,'.')", dx);
  }

  // Density on the mesh; a uniform mesh starting at the origin gets its first value by
  // extrapolation.
  std::vector<double> rho(static_cast<std::size_t>(mesh) + 1);
  // rho_at holds 4 pi r^2 times the density, so the division recovers the density itself and has
  // to leave out r = 0.
  for (int i = 1; i <= mesh; ++i)
    if (r(i) > 0.0) rho[i] = sp.rho_at[static_cast<std::size_t>(i - 1)] / (fpi * r(i) * r(i));
  if (r(1) <= 0.0) rho[1] = extrapolate_to_origin(r(2), r(3), r(4), rho[2], rho[3], rho[4]);

  // Simpson sums of rho r^p rab over the odd point counts m: cumulative, so the cut-off search
  // costs one pass.
  const int n = mesh % 2 == 1 ? mesh : mesh - 1;
  // rab is dr per mesh step, so the sum runs over the index with unit step on both kinds of mesh.
  // Only entries m = 3, 5, 7, ... are filled; for m = 5 the sum is g1 + 4 g2 + 2 g3 + 4 g4 + g5. p
  // = 2 counts electrons, and p = 5 gives the volume integral of r^3 times the density.
  const auto simpson = [&](int p) {
    std::vector<double> acc(static_cast<std::size_t>(n) + 1, 0.0);  // acc[m], m odd
    const auto g = [&](int i) { return rho[i] * std::pow(r(i), p) * rab(i); };
    double sum = 0.0;
    for (int j = 1; j + 2 <= n; j += 2) {
      sum += g(j) + 4.0 * g(j + 1) + g(j + 2);
      acc[static_cast<std::size_t>(j + 2)] = fpi / 3.0 * sum;
    }
    return acc;
  };
  const std::vector<double> i2 = simpson(2), i5 = simpson(5);
  const double eref = i2[static_cast<std::size_t>(n)], vref = i5[static_cast<std::size_t>(n)];
  // Written as a negated comparison so that a NaN volume is refused too.
  if (!(vref > 0.0)) ts_error("free atom volume of species " + std::to_string(s) + " not positive");
  if (reports()) {
    edit::writef(out(), "(5X,'The number of valence electrons, eref, is ',F25.15,'.')", eref);
    edit::writef(out(), "(5X,'The reference free atom volume, vref, is ',F25.15,' bohr^3.')", vref);
    edit::writef(out(), "(5X,'Determining intial radial grid cutoff...')");
  }
  int m = n;
  double err = 0.0;
  // Takes the first odd point at which at most 1% of the volume is still missing: with vref = 40,
  // a partial volume of 39.5 (1.25%) is passed over and 39.7 (0.75%) accepted. At k = n the error
  // is 0, so the search cannot come out empty.
  for (int k = 5; k <= n; k += 2) {
    err = (vref - i5[static_cast<std::size_t>(k)]) / vref * 100.0;
    if (err <= 1.0) {
      m = k;
      break;
    }
  }
  const double rcut = r(m);
  // The reference is the volume inside the cut-off and not vref, because the effective volumes are
  // summed over spheres of the same radius and the ratio of the two should compare like with like.
  vfree(s) = i5[static_cast<std::size_t>(m)];
  if (reports()) {
    edit::writef(out(),
                 "(5X,'An acceptable radial grid cutoff was determined by retaining ',I4,' of "
                 "',I4,' radial grid points.')",
                 m, mesh);
    edit::writef(out(),
                 "(5X,'The magnitude of the atomic pseudo-density at the radial grid cutoff is "
                 "',ES13.6,'.')",
                 rho[m]);
    edit::writef(out(), "(5X,'Using this radial grid cutoff value of ',F25.15,' au:')", rcut);
    edit::writef(out(),
                 "(5X,'The free atom volume computed with this cutoff is ',F25.15,' bohr^3 with "
                 "an error of ',F6.3,'%.')",
                 vfree(s), err);
  }

  // Radial derivative: 7-point differences on the mesh index (by ln r on a logarithmic mesh).
  static constexpr int edge[3][7] = {{-1764, 4320, -5400, 4800, -2700, 864, -120},
                                     {-120, -924, 1800, -1200, 600, -180, 24},
                                     {24, -288, -420, 960, -360, 96, -12}};
  // All weights are over a common denominator of 720, divided out once below. Each row sums to
  // zero, so a constant density has zero slope.
  static constexpr int centre[7] = {-12, 108, -540, 0, 540, -108, 12};
  std::vector<double> drho(static_cast<std::size_t>(mesh) + 1, 0.0);
  for (int i = 1; i <= mesh; ++i) {
    double d = 0.0;
    if (i <= 3) {
      for (int k = 0; k < 7; ++k) d += edge[i - 1][k] * rho[1 + k];
    } else if (i >= mesh - 2) {
      // The mirror image of the first rows: reversed points and signs.
      const int row = mesh - i;
      for (int k = 0; k < 7; ++k) d -= edge[row][k] * rho[mesh - k];
    } else {
      for (int k = 0; k < 7; ++k) d += centre[k] * rho[i - 3 + k];
    }
    d /= 720.0 * dx;
    // The differences give d rho/d ln r on a logarithmic mesh; dividing by r turns this into d
    // rho/dr.
    if (!uniform) d /= r(i);
    drho[i] = d;
  }

  // Clamped cubic spline through the mesh values.
  std::vector<double> y2(static_cast<std::size_t>(mesh) + 1, 0.0), u(y2);
  {
    const double h1 = r(2) - r(1);
    // The end conditions fix the slope at the first and last mesh point to the difference values
    // in drho. The forward sweep keeps elimination factors in y2 and right-hand sides in u.
    y2[1] = -0.5;
    u[1] = (3.0 / h1) * ((rho[2] - rho[1]) / h1 - drho[1]);
    for (int i = 2; i <= mesh - 1; ++i) {
      const double sig = (r(i) - r(i - 1)) / (r(i + 1) - r(i - 1));
      const double p = sig * y2[i - 1] + 2.0;
      y2[i] = (sig - 1.0) / p;
      u[i] = (6.0 *
                  ((rho[i + 1] - rho[i]) / (r(i + 1) - r(i)) -
                   (rho[i] - rho[i - 1]) / (r(i) - r(i - 1))) /
                  (r(i + 1) - r(i - 1)) -
              sig * u[i - 1]) /
             p;
    }
    const double hn = r(mesh) - r(mesh - 1);
    const double qn = 0.5, un = (3.0 / hn) * (drho[mesh] - (rho[mesh] - rho[mesh - 1]) / hn);
    y2[mesh] = (un - qn * u[mesh - 1]) / (qn * y2[mesh - 1] + 1.0);
    // Back substitution has to run downwards, since each entry needs the finished one above it.
    // From here on y2 holds second derivatives.
    for (int k = mesh - 1; k >= 1; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
  }
  // The cubic of interval j (from r(j)) at radius x, value and slope. Radii beyond the mesh read
  // zero; radii before its first point use the first interval.
  const auto spline_at = [&](double x, double& value, double& slope) {
    value = slope = 0.0;
    if (x > r(mesh)) return;
    int j;
    if (uniform) {
      j = static_cast<int>((x - r(1)) / dx) + 1;
    } else {
      // Inverts r = r(1) exp((j - 1) dx). The test on t catches the minus infinity of a zero
      // radius, which must not be converted to int.
      const double t = std::log(x / gfctr) / dx;
      j = t > -1.0e9 ? static_cast<int>(std::floor(1.0 + t)) : 1;
    }
    // The computed index can be one off through rounding, so it is held within 1..mesh - 1 and
    // then walked until the interval really contains x. Without the clamp, r(j + 1) could read
    // past the mesh.
    j = std::clamp(j, 1, mesh - 1);
    while (j < mesh - 1 && r(j + 1) <= x) ++j;
    while (j > 1 && r(j) > x) --j;
    const double hj = r(j + 1) - r(j);
    const double a = rho[j];
    // Slope of the cubic at the left end of the interval, written with the second derivatives at
    // both ends; value and slope below come from the same polynomial.
    const double b = (rho[j + 1] - rho[j]) / hj - hj * y2[j] / 3.0 - hj * y2[j + 1] / 6.0;
    const double c = y2[j] / 2.0, d = (y2[j + 1] - y2[j]) / (6.0 * hj);
    const double t = x - r(j);
    value = a + t * (b + t * (c + t * d));
    slope = b + t * (2.0 * c + 3.0 * d * t);
  };

  spdata(s, 1) = rcut;
  rcut_max = std::max(rcut_max, rcut);
  // The table reaches 1 bohr beyond the cut-off, so a distance up to rcut always has a table
  // interval to its right. With rcut = 9 the spacing is 0.01 and the cut-off falls near entry 900
  // of 1000.
  const double h = (rcut + 1.0) / ngrid;
  spdata(s, 2) = h;
  if (reports())
    edit::writef(out(), "(5X,'Linear grid spacing was computed as: ',F25.15,' bohr.')", h);
  spgrd(s, 0) = 0.0;
  for (int k = 1; k <= ngrid; ++k) {
    spgrd(s, k) = k * h;
    spline_at(k * h, sprho(s, k), spdrho(s, k));
  }
  // The loop above starts at k = 1, so the origin is filled from the first three table values, for
  // the density and its slope alike.
  sprho(s, 0) = extrapolate_to_origin(spgrd(s, 1), spgrd(s, 2), spgrd(s, 3), sprho(s, 1),
                                      sprho(s, 2), sprho(s, 3));
  spdrho(s, 0) = extrapolate_to_origin(spgrd(s, 1), spgrd(s, 2), spgrd(s, 3), spdrho(s, 1),
                                       spdrho(s, 2), spdrho(s, 3));
  // Value and slope per interval for linear interpolation, for the density (lia, lib) and
  // separately for its radial derivative (dlia, dlib).
  for (int k = 0; k < ngrid; ++k) {
    const double w = spgrd(s, k + 1) - spgrd(s, k);
    lia(s, k) = sprho(s, k);
    lib(s, k) = (sprho(s, k + 1) - sprho(s, k)) / w;
    dlia(s, k) = spdrho(s, k);
    dlib(s, k) = (spdrho(s, k + 1) - spdrho(s, k)) / w;
  }
  lia(s, ngrid) = sprho(s, ngrid);
  dlia(s, ngrid) = spdrho(s, ngrid);
}

// ---------------------------------------------------------------- per-evaluation work

using vec3 = std::array<double, 3>;

// Free-atom density of species t and its radial derivative at distance d <= rcut.
inline double rho_free(int t, double d, double inv_h) {
  // Truncation picks the interval: with spacing 0.01, d = 2.345 gives k = 234 and an offset of
  // 0.005. The caller has to check d against the cut-off first.
  const int k = std::min(static_cast<int>(d * inv_h), ngrid);
  return lia(t, k) + lib(t, k) * (d - spgrd(t, k));
}
inline double drho_free(int t, double d, double inv_h) {
  // Interpolates the tabulated derivative and does not differentiate the linear density, so the
  // result has no jumps between intervals.
  const int k = std::min(static_cast<int>(d * inv_h), ngrid);
  return dlia(t, k) + dlib(t, k) * (d - spgrd(t, k));
}

struct cell {
  // Columns of h are the lattice vectors, u = h s; ainv must be its inverse, or the wrapping below
  // would shift positions by something other than lattice vectors.
  double h[3][3], ainv[3][3], omega;
  vec3 to_frac(const vec3& u) const {
    vec3 s{};
    for (int i = 0; i < 3; ++i) s[i] = ainv[i][0] * u[0] + ainv[i][1] * u[1] + ainv[i][2] * u[2];
    return s;
  }
  vec3 to_cart(const vec3& s) const {
    vec3 u{};
    for (int i = 0; i < 3; ++i) u[i] = h[i][0] * s[0] + h[i][1] * s[1] + h[i][2] * s[2];
    return u;
  }
  // Minimum-image displacement of u (each fractional component minus its nearest integer, a
  // half going away from zero) and its fractional coordinates s.
  vec3 nearest(const vec3& u, vec3& s) const {
    // A fractional component of 0.7 becomes -0.3. The caller also gets s, because the cell
    // derivatives need the fractional coordinates that belong to the returned displacement.
    s = to_frac(u);
    for (double& x : s) x -= std::round(x);
    return to_cart(s);
  }
};

double norm(const vec3& u) { return std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]); }

struct sphere_point {
  // screen stores the first form of value; effective_volumes multiplies it by the inverse
  // superposition in place, and potential reads that second form.
  long p;        // point of the whole grid, x + nr1 (y + nr2 z) counted from 0
  double value;  // d^3 rho_free, then d^3 w
  bool half;     // a point of the half grid (all three indices even, counted from 0)
};

// The state of one evaluation.
struct evaluation {
  // One object is built per call of tsvdw_calculate and handed from step to step, each filling
  // fields that later steps read. The numbers of the atoms are counted from 1, the vectors from 0.
  int nat = 0, nproc = 1, me = 0;
  int nr1 = 0, nr2 = 0, nr3 = 0;
  cell c{};
  std::vector<int> local;                          // atoms handled here
  std::vector<vec3> atxyz;                         // wrapped positions
  std::vector<std::vector<int>> pair;              // pair[A-1]: partners assigned to atom A
  // Both arrays cover the full grid on every process, indexed like sphere_point::p without
  // padding, unlike the distributed density and potential arrays.
  std::vector<double> rhotot, rhosad;              // whole grid
  std::vector<std::vector<sphere_point>> spheres;  // per local atom
  std::vector<double> veff;                        // nat
  // dveffdr(a, b, k) is the derivative of the volume of atom a by coordinate k of atom b;
  // dveffdh(a, i, j) is the one by h(i, j).
  farray<double, 3> dveffdr, dveffdh;              // (nat, nat, 3), (nat, 3, 3)
  std::vector<double> predveffadn;                 // nat

  int species(int a) const { return ions_base::ityp(a); }
  vec3 point(long p) const {
    const long x = p % nr1, y = (p / nr1) % nr2, z = p / (long(nr1) * nr2);
    return c.to_cart({double(x) / nr1, double(y) / nr2, double(z) / nr3});
  }
};

void distribute_atoms(evaluation& ev, fview<const double, 2> tau) {
  // Round-robin sharing: with 4 processes, the one of rank 1 gets atoms 2, 6, 10, ... Atoms of one
  // species often stand together in the list, and this spreads them.
  for (int a = ev.me + 1; a <= ev.nat; a += ev.nproc) ev.local.push_back(a);
  ev.atxyz.resize(static_cast<std::size_t>(ev.nat));
  for (int a = 1; a <= ev.nat; ++a) {
    vec3 s = ev.c.to_frac({tau(1, a), tau(2, a), tau(3, a)});
    // Moves each atom into the cell with fractional coordinates in [0, 1); every process does this
    // for all atoms, as the pair steps need all positions.
    for (double& x : s) x -= std::floor(x);
    ev.atxyz[static_cast<std::size_t>(a - 1)] = ev.c.to_cart(s);
  }
}

// Overlapping pairs (minimum-image distance below the sum of the cut-offs), each recorded once
// in the list of one of its atoms; an atom takes at most one new partner per pass, so the cross
// terms are shared among the atoms.
void pair_list(evaluation& ev) {
  start_clock("tsvdw_pair");
  const int nat = ev.nat;
  struct candidate {
    int b;
    double d;
    bool taken;
  };
  std::vector<std::vector<candidate>> cand(static_cast<std::size_t>(nat));
  for (int a = 1; a <= nat; ++a) {
    // Each list is kept in order of rising distance, so the first untaken entry is the nearest.
    // Every process builds the same lists from the same positions, and no communication is needed.
    auto& list = cand[static_cast<std::size_t>(a - 1)];
    for (int b = 1; b <= nat; ++b) {
      if (b == a) continue;
      vec3 u, s;
      for (int k = 0; k < 3; ++k)
        u[k] = ev.atxyz[static_cast<std::size_t>(a - 1)][k] -
               ev.atxyz[static_cast<std::size_t>(b - 1)][k];
      const double d = norm(ev.c.nearest(u, s));
      // Spheres that only touch share no volume, so the comparison is strict.
      if (!(d < spdata(ev.species(a), 1) + spdata(ev.species(b), 1))) continue;
      if (list.empty() || d >= list.back().d) {
        list.push_back({b, d, false});
      } else {
        auto it =
            std::find_if(list.begin(), list.end(), [d](const candidate& x) { return x.d >= d; });
        list.insert(it, {b, d, false});
      }
    }
  }
  ev.pair.assign(static_cast<std::size_t>(nat), {});
  long num = 0, num1 = 0;
  // An atom takes its nearest free partner and the entry is struck out in both lists. For three
  // overlapping atoms with 2 nearest to 1, the first pass gives 1-2, then 2-3, then 3-1. An atom
  // has at most nat - 1 candidates, so nat passes use up all lists.
  for (int q = 1; q <= nat; ++q)
    for (int a = 1; a <= nat; ++a) {
      auto& la = cand[static_cast<std::size_t>(a - 1)];
      int chosen = 0;
      for (auto& x : la) {
        if (x.taken) continue;
        chosen = x.b;
        x.taken = true;
        ++num;
        auto& lb = cand[static_cast<std::size_t>(x.b - 1)];
        auto it = std::find_if(lb.begin(), lb.end(), [a](const candidate& y) { return y.b == a; });
        if (it != lb.end()) {
          it->taken = true;
          ++num1;
          break;
        }
      }
      if (chosen != 0) ev.pair[static_cast<std::size_t>(a - 1)].push_back(chosen);
    }
  // Overlap is mutual, so every struck entry must have found its mirror image; a difference means
  // that the two lists disagree.
  if (num != num1) ts_error("ERROR: num .NE. num1...");
  stop_clock("tsvdw_pair");
}

// The whole density (spins summed) on every process, from the planes of the band group.
void gather_density(evaluation& ev, fview<const double, 2> rho) {
  start_clock("tsvdw_rhotot");
  const auto& d = fft_base::dfft_dense;
  const long plane = long(ev.nr1) * ev.nr2, total = plane * ev.nr3;
  ev.rhotot.assign(static_cast<std::size_t>(total), 0.0);
  // Index of this process's first plane in the whole grid; a single process holds all planes from
  // 0.
  const int first = d.nprocs > 1 ? d.plane_offset(d.my_rank + 1) : 0;
  const int planes = d.nprocs > 1 ? d.npp(d.my_rank + 1) : ev.nr3;
  // Two spin components are added into the same point. The source index includes the padded sizes
  // nr1x and nr2x, the target index does not.
  for (int is = 1; is <= rho.extent(2); ++is)
    for (int z = 0; z < planes; ++z)
      for (int y = 0; y < ev.nr2; ++y)
        for (int x = 0; x < ev.nr1; ++x)
          ev.rhotot[static_cast<std::size_t>(x + ev.nr1 * y + plane * (first + z))] +=
              rho(1 + x + long(d.nr1x) * (y + long(d.nr2x) * z), is);
  // Each process has filled only its own planes and left zeros elsewhere, so summing amounts to
  // collecting the planes.
  if (d.nprocs > 1) mp::mp_sum(ev.rhotot, d.layout_comm);
  stop_clock("tsvdw_rhotot");
}

// The points within the cut-off of each local atom, and the superposition of free atoms.
void screen(evaluation& ev) {
  start_clock("tsvdw_screen");
  const long total = long(ev.nr1) * ev.nr2 * ev.nr3;
  // The sum starts from zero and receives only the local atoms here; it is no superposition until
  // the reduction at the end, so weights cannot be formed inside the loop.
  ev.rhosad.assign(static_cast<std::size_t>(total), 0.0);
  ev.spheres.assign(ev.local.size(), {});
  for (std::size_t i = 0; i < ev.local.size(); ++i) {
    const int a = ev.local[i], t = ev.species(a);
    const double rcut = spdata(t, 1), inv_h = 1.0 / spdata(t, 2);
    const vec3& ra = ev.atxyz[static_cast<std::size_t>(a - 1)];
    auto& list = ev.spheres[i];
    // x outermost, z innermost: the order of the sphere lists.
    for (long x = 0; x < ev.nr1; ++x)
      for (long y = 0; y < ev.nr2; ++y)
        for (long z = 0; z < ev.nr3; ++z) {
          const long p = x + ev.nr1 * (y + ev.nr2 * z);
          const vec3 r = ev.point(p);
          vec3 s;
          // Each grid point sees one image of the atom, the one chosen by rounding the fractional
          // displacement.
          const vec3 u = ev.c.nearest({r[0] - ra[0], r[1] - ra[1], r[2] - ra[2]}, s);
          const double dd = norm(u);
          if (dd > rcut) continue;
          const double rf = rho_free(t, dd, inv_h);
          ev.rhosad[static_cast<std::size_t>(p)] += rf;
          // The factor d^3 is stored together with the density, so that one multiplication later
          // gives d^3 w. The evenness test uses indices counted from 0.
          list.push_back({p, dd * dd * dd * rf, x % 2 == 0 && y % 2 == 0 && z % 2 == 0});
        }
  }
  mp::mp_sum(ev.rhosad, image());
  stop_clock("tsvdw_screen");
}

// The volume element of the half grid (the points whose three indices are all odd, counted from
// 1), on which the volumes and their derivatives are summed; the potential keeps d^3 w on every
// point of the spheres.
double half_volume_element(const evaluation& ev) {
  // nr1h is (nr1 + 1)/2, the number of even indices from 0 to nr1 - 1: 48 points give 24 and 45
  // give 23. Each retained point therefore stands for omega divided by the number of retained
  // points.
  return ev.c.omega / (double(nr1h) * nr2h * nr3h);
}

void effective_volumes(evaluation& ev) {
  start_clock("tsvdw_veff");
  ev.veff.assign(static_cast<std::size_t>(ev.nat), 0.0);
  const double dv = half_volume_element(ev);
  for (std::size_t i = 0; i < ev.local.size(); ++i) {
    double v = 0.0;
    for (auto& q : ev.spheres[i]) {
      // Every point is weighted because the potential needs them all, but only half-grid points
      // enter the volume. The change is made in place, so running this step twice on the same
      // spheres would apply the weight twice.
      q.value *= inverse_sad(ev.rhosad[static_cast<std::size_t>(q.p)]);
      if (q.half) v += q.value * ev.rhotot[static_cast<std::size_t>(q.p)];
    }
    ev.veff[static_cast<std::size_t>(ev.local[i] - 1)] = dv * v;
  }
  // Each process has set only its own atoms and left the others at zero; afterwards all processes
  // hold all volumes, as the pair sum requires.
  mp::mp_sum(ev.veff, image());
  for (int a = 1; a <= ev.nat; ++a) vefftsvdw(a) = ev.veff[static_cast<std::size_t>(a - 1)];
  stop_clock("tsvdw_veff");
}

// Derivatives of the effective volumes by the positions and by the cell matrix (integration
// points moving with the cell), the density held fixed.
void volume_derivatives(evaluation& ev) {
  start_clock("tsvdw_dveff");
  const int nat = ev.nat;
  ev.dveffdr = farray<double, 3>(nat, nat, 3);
  ev.dveffdh = farray<double, 3>(nat, 3, 3);
  for (std::size_t i = 0; i < ev.local.size(); ++i) {
    const int a = ev.local[i], t = ev.species(a);
    const double inv_h = 1.0 / spdata(t, 2);
    const vec3& ra = ev.atxyz[static_cast<std::size_t>(a - 1)];
    const auto& partners = ev.pair[static_cast<std::size_t>(a - 1)];
    for (const auto& q : ev.spheres[i]) {
      if (!q.half) continue;
      const vec3 r = ev.point(q.p);
      vec3 s;
      const vec3 u = ev.c.nearest({r[0] - ra[0], r[1] - ra[1], r[2] - ra[2]}, s);
      const double d = norm(u);
      const double isad = inverse_sad(ev.rhosad[static_cast<std::size_t>(q.p)]);
      const double rho = ev.rhotot[static_cast<std::size_t>(q.p)];
      const double ra_d = rho_free(t, d, inv_h), dra = drho_free(t, d, inv_h);
      const double w = ra_d * isad;
      // Derivative of d^3 w by the atom's own position, short of the vector u. Moving the atom
      // changes d^3, its density and the superposition in the denominator; the last two combine
      // into the factor w - 1.
      const double gf = (rho * d * isad) * ((w - 1.0) * d * dra - 3.0 * ra_d);
      for (int k = 0; k < 3; ++k) {
        const double g = u[k] * gf;
        ev.dveffdr(a, a, k + 1) += g;
        // With the fractional coordinates fixed, u = h s, so a change of h(k, j) moves u_k by s_j.
        // Moving the atom changes u the opposite way, hence the minus sign.
        for (int j = 0; j < 3; ++j) ev.dveffdh(a, k + 1, j + 1) -= g * s[j];
      }
      if (partners.empty()) continue;
      // Common factor for the response of this atom's volume to a partner: the partner's density
      // enters only through the superposition, whose inverse is thereby squared.
      const double x = ra_d * rho * d * d * d * isad * isad;
      // At the atom's own centre the direction is undefined; the slope vanishes there.
      const double yf = d > 1.0e-12 ? rho * dra * isad * isad / d : 0.0;
      // Both cross derivatives of a pair are gathered from this one sphere. That suffices because
      // their integrands contain the densities of both atoms and vanish outside either cut-off,
      // and the pair list names each pair once.
      for (int b : partners) {
        const int tb = ev.species(b);
        const vec3& rb = ev.atxyz[static_cast<std::size_t>(b - 1)];
        vec3 sb;
        const vec3 ub = ev.c.nearest({r[0] - rb[0], r[1] - rb[1], r[2] - rb[2]}, sb);
        const double db = norm(ub);
        if (db > spdata(tb, 1)) continue;
        const double inv_hb = 1.0 / spdata(tb, 2);
        const double gab = db > 1.0e-12 ? x * drho_free(tb, db, inv_hb) / db : 0.0;
        const double gba = yf * rho_free(tb, db, inv_hb) * db * db * db;
        for (int k = 0; k < 3; ++k) {
          // The first line is the volume of a answering to a move of b, along ub; the second is
          // the volume of b answering to a move of a, along u. Swapping the vectors would break
          // the forces.
          ev.dveffdr(a, b, k + 1) += gab * ub[k];
          ev.dveffdr(b, a, k + 1) += gba * u[k];
          for (int j = 0; j < 3; ++j) {
            ev.dveffdh(a, k + 1, j + 1) -= gab * ub[k] * sb[j];
            ev.dveffdh(b, k + 1, j + 1) -= gba * u[k] * s[j];
          }
        }
      }
    }
  }
  const double dv = half_volume_element(ev);
  for (double& v : ev.dveffdr) v *= dv;
  for (double& v : ev.dveffdh) v *= dv;
  // Rows of partner atoms are also written by processes that do not own these atoms, so entries
  // are true sums of several contributions and not merely collected.
  mp::mp_sum(ev.dveffdr, image());
  mp::mp_sum(ev.dveffdh, image());
  stop_clock("tsvdw_dveff");
}

// The damped pair sum over image shells with forces, cell derivative and dE/dV of every atom.
void pair_energy(evaluation& ev) {
  start_clock("tsvdw_energy");
  const int nat = ev.nat;
  std::vector<double> r0eff(static_cast<std::size_t>(nat) + 1);
  farray<double, 2> c6eff(nat, nat);
  for (int a = 1; a <= nat; ++a) {
    // A volume ratio scales the radius by its cube root and C6 by the product of both ratios. For
    // two carbon atoms at ratio 0.729 the radius drops from 3.59 to 3.231 bohr and C6 from 46.6 to
    // about 24.77.
    const double qa = ev.veff[static_cast<std::size_t>(a - 1)] / vfree(ev.species(a));
    r0eff[static_cast<std::size_t>(a)] = r0free(ev.species(a)) * std::cbrt(qa);
    for (int b = 1; b <= nat; ++b) {
      const double qb = ev.veff[static_cast<std::size_t>(b - 1)] / vfree(ev.species(b));
      c6eff(a, b) = c6abfree(ev.species(a), ev.species(b)) * qa * qb;
    }
  }
  etsvdw = 0.0;
  ftsvdw.fill(0.0);
  htsvdw.fill(0.0);
  ev.predveffadn.assign(static_cast<std::size_t>(nat), 0.0);
  // ca comes from the slope of the damping function by distance, halved for the double count of
  // pairs; cb adds the minus sign and the 1/3 from the cube root in the effective radius.
  const double ca = ddamp / (2.0 * sR), cb = -ca / 3.0;
  const bool isolated = dispersion::ts_vdw_isolated;
  const double thr = dispersion::ts_vdw_econv_thr;
  const auto veff = [&](int a) { return ev.veff[static_cast<std::size_t>(a - 1)]; };

  farray<double, 2> f(3, nat), sh(3, 3);
  std::vector<double> dsum(static_cast<std::size_t>(nat));
  // Adds images in cubic shells: shell n holds the cells whose largest index is n in absolute
  // value, so shell 0 is 1 cell and shell 1 has 26. The per-shell sums are cleared each time,
  // which lets the shell energy serve as the convergence measure.
  for (int n = 0;; ++n) {
    double en = 0.0;
    f.fill(0.0);
    sh.fill(0.0);
    std::fill(dsum.begin(), dsum.end(), 0.0);
    for (int a : ev.local) {
      const int ta = ev.species(a);
      // b runs over all atoms, so each pair is met from both sides, possibly on different
      // processes. The factors 0.5 below make up for it.
      for (int b = 1; b <= nat; ++b) {
        const int tb = ev.species(b);
        const double r0ab = r0eff[static_cast<std::size_t>(a)] + r0eff[static_cast<std::size_t>(b)];
        const double c6 = c6eff(a, b);
        vec3 s0;
        {
          const vec3& xa = ev.atxyz[static_cast<std::size_t>(a - 1)];
          const vec3& xb = ev.atxyz[static_cast<std::size_t>(b - 1)];
          ev.c.nearest({xa[0] - xb[0], xa[1] - xb[1], xa[2] - xb[2]}, s0);
        }
        double s1 = 0.0, s2 = 0.0;
        vec3 t1{}, t2{};
        double m1[3][3] = {}, m2[3][3] = {};
        for (int l = -n; l <= n; ++l)
          for (int m = -n; m <= n; ++m)
            for (int k = -n; k <= n; ++k) {
              if (std::max({std::abs(l), std::abs(m), std::abs(k)}) != n) continue;
              if (n == 0 && a == b) continue;
              // Images are shifted in fractional coordinates, and the same sg then serves for the
              // derivative by the cell.
              const vec3 sg = {s0[0] + l, s0[1] + m, s0[2] + k};
              const vec3 rv = ev.c.to_cart(sg);
              const double rr = norm(rv);
              if (!(rr > 0.0)) continue;
              // The damping is one half at rr = sR r0ab. At 1.1 times that distance and ddamp =
              // 20, e is exp(-2) = 0.135 and fd is 0.88, so the attraction switches on within a
              // narrow range.
              const double e = std::exp(-ddamp * (rr / (sR * r0ab) - 1.0));
              const double fd = 1.0 / (1.0 + e);
              const double r2 = rr * rr, r5 = r2 * r2 * rr, r6 = r5 * rr, r7 = r6 * rr,
                           r8 = r7 * rr;
              // s1 carries the damped 1/r^6 energy. s2 carries the slope of the damping by r0ab,
              // which brings in one more power of r and so leaves 1/r^5.
              s1 += fd / r6;
              s2 += e * fd * fd / r5;
              for (int i = 0; i < 3; ++i) {
                t1[i] += e * fd * fd / r7 * rv[i];
                t2[i] += fd / r8 * rv[i];
                for (int j = 0; j < 3; ++j) {
                  m1[i][j] += e * fd * fd / r7 * rv[i] * sg[j];
                  m2[i][j] += fd / r8 * rv[i] * sg[j];
                }
              }
            }
        // pa and pb are three times the slope of each effective radius by its own volume; the
        // missing 1/3 sits in cb.
        const double pa = r0free(ta) / (std::cbrt(vfree(ta)) * std::pow(veff(a), 2.0 / 3.0));
        const double pb = r0free(tb) / (std::cbrt(vfree(tb)) * std::pow(veff(b), 2.0 / 3.0));
        const double damp = cb * (c6 / (r0ab * r0ab)) * s2;
        // da and db are minus the derivatives of this pair's energy by the two volumes. The first
        // part comes from the radius inside the damping, the second from C6; dsum therefore
        // subtracts them to hold dE/dV.
        const double da =
            damp * pa + 0.5 * c6abfree(ta, tb) * (veff(b) / vfree(tb)) / vfree(ta) * s1;
        const double db =
            damp * pb + 0.5 * c6abfree(ta, tb) * (veff(a) / vfree(ta)) / vfree(tb) * s1;
        en -= 0.5 * c6 * s1;
        dsum[static_cast<std::size_t>(a - 1)] -= da;
        dsum[static_cast<std::size_t>(b - 1)] -= db;
        // Moving any atom can alter both volumes, so each pair adds to the force on all atoms and
        // not just on its own two.
        for (int k = 1; k <= 3; ++k)
          for (int cc = 1; cc <= nat; ++cc)
            f(k, cc) += da * ev.dveffdr(a, cc, k) + db * ev.dveffdr(b, cc, k);
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j)
            sh(i, j) += da * ev.dveffdh(a, i, j) + db * ev.dveffdh(b, i, j);
        // Explicit terms. An atom's pull on its own images cancels in the force but not in the
        // cell derivative: those images move with the cell.
        const double g = ca * c6 / r0ab;
        for (int i = 0; i < 3; ++i) {
          const double x = g * t1[i] - 3.0 * c6 * t2[i];
          f(i + 1, a) += x;
          f(i + 1, b) -= x;
          for (int j = 0; j < 3; ++j) sh(i + 1, j + 1) += g * m1[i][j] - 3.0 * c6 * m2[i][j];
        }
      }
    }
    // The reduction comes before the test on en, so all processes see the same shell energy and
    // leave the loop together; otherwise the next reduction would wait forever.
    mp::mp_sum(en, image());
    mp::mp_sum(f, image());
    mp::mp_sum(sh, image());
    mp::mp_sum(dsum, image());
    etsvdw += en;
    for (int a = 1; a <= nat; ++a)
      for (int k = 1; k <= 3; ++k) ftsvdw(k, a) += f(k, a);
    // sh was gathered with the sign of a force, so subtracting it makes htsvdw the derivative
    // dE/dh.
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) htsvdw(i, j) -= sh(i, j);
    for (int a = 0; a < nat; ++a)
      ev.predveffadn[static_cast<std::size_t>(a)] += dsum[static_cast<std::size_t>(a)];
    if (isolated) break;
    // Shell 0 alone says nothing about the images (one atom has none there), so the test starts
    // with shell 1.
    if (n >= 1 && std::abs(en) <= thr) break;
    if (n >= max_shells)
      ts_error("lattice sum not converged within " + std::to_string(max_shells) +
               " shells: raise ts_vdw_econv_thr");
  }
  stop_clock("tsvdw_energy");
}

// dE/drho = sum_A dE/dV_A |r - R_A|^3 w_A(r), on this process's planes.
void potential(evaluation& ev) {
  start_clock("tsvdw_wfforce");
  const long total = long(ev.nr1) * ev.nr2 * ev.nr3;
  std::vector<double> buffer(static_cast<std::size_t>(total), 0.0);
  for (std::size_t i = 0; i < ev.local.size(); ++i) {
    const double c = ev.predveffadn[static_cast<std::size_t>(ev.local[i] - 1)];
    // A change of the density at one point changes the volume of atom A by d^3 w there, so the
    // stored values are used directly and without a volume element, on all sphere points.
    for (const auto& q : ev.spheres[i]) buffer[static_cast<std::size_t>(q.p)] += c * q.value;
  }
  // Atoms of any process may reach any plane, hence the sum over the full grid before each process
  // copies out its own planes.
  mp::mp_sum(buffer, image());
  const auto& d = fft_base::dfft_dense;
  const int first = d.nprocs > 1 ? d.plane_offset(d.my_rank + 1) : 0;
  const int planes = d.nprocs > 1 ? d.npp(d.my_rank + 1) : ev.nr3;
  const long plane = long(ev.nr1) * ev.nr2;
  for (int z = 0; z < planes; ++z)
    for (int y = 0; y < ev.nr2; ++y)
      for (int x = 0; x < ev.nr1; ++x)
        utsvdw(1 + x + long(d.nr1x) * (y + long(d.nr2x) * z)) =
            buffer[static_cast<std::size_t>(x + ev.nr1 * y + plane * (first + z))];
  stop_clock("tsvdw_wfforce");
}

}  // namespace

void tsvdw_initialize(const std::vector<free_atom_density>& species) {
  const int nat = ions_base::nat, nsp = ions_base::nsp;
  if (reports())
    edit::writef(out(), "(/,3X,'TS-vdW initialization',/,3X,'---------------------',/)");
  const auto& d = fft_base::dfft_dense;
  // Rounding up counts the even indices from 0, matching the half flag set in screen.
  nr1h = (d.nr1 + 1) / 2;
  nr2h = (d.nr2 + 1) / 2;
  nr3h = (d.nr3 + 1) / 2;
  if (ftsvdw.allocated()) ts_error("Attempting to allocate already allocated variable 'ftsvdw'");
  if (static_cast<int>(species.size()) != nsp)
    ts_error("radial data for " + std::to_string(species.size()) + " species, expected " +
             std::to_string(nsp));

  if (reports()) edit::writef(out(), "(3X,'Determining TS-vdW damping function parameters...')");
  ddamp = 20.0;
  if (reports()) edit::writef(out(), "(5X,'ddamp = ',F9.6)", ddamp);
  const int x = funct::get_iexch(), c = funct::get_icorr(), gx = funct::get_igcx(),
            gc = funct::get_igcc();
  // sR was fitted per functional, so only the two known index sets are accepted; every other
  // functional stops here.
  if (x == 1 && c == 4 && gx == 3 && gc == 4)
    sR = 0.94;
  else if (x == 6 && c == 4 && gx == 8 && gc == 4)
    sR = 0.96;
  else
    ts_error("TS-vdW sR parameter only available for PBE and PBE0 functionals...");
  if (reports()) edit::writef(out(), "(5X,'sR = ',F9.6)", sR);

  ftsvdw = farray<double, 2>(3, std::max(nat, 1));
  htsvdw = farray<double, 2>(3, 3);
  vefftsvdw = farray<double, 1>(std::max(nat, 1));
  // Sized by the padded planes of this process, with at least one plane so that a process without
  // planes still owns an array.
  utsvdw = farray<double, 1>(static_cast<long>(std::max(d.my_npp, 1)) * d.plane_size);

  vfree = farray<double, 1>(nsp);
  dpfree = farray<double, 1>(nsp);
  c6aafree = farray<double, 1>(nsp);
  r0free = farray<double, 1>(nsp);
  c6abfree = farray<double, 2>(nsp, nsp);
  spdata = farray<double, 2>(nsp, 2);
  // The second index starts at 0 because entry 0 is the origin; there are ngrid + 1 entries for
  // ngrid intervals.
  for (auto* t : {&spgrd, &sprho, &spdrho, &lia, &lib, &dlia, &dlib})
    *t = farray<double, 2>(fbounds(nsp), fbounds(0, ngrid));
  rcut_max = 0.0;

  for (int s = 1; s <= nsp; ++s) {
    std::string label = ions_base::atm[static_cast<std::size_t>(s - 1)];
    std::string label3 = label.substr(0, std::min<std::size_t>(3, label.size()));
    label3.resize(3, ' ');
    if (reports())
      edit::writef(out(), "(3X,'Initializing species # ',I3,' with atomic symbol ',A3)", s, label3);
    // Writes into the tables allocated above and raises rcut_max, so it has to follow both the
    // allocation and the reset.
    set_up_species(s, species[static_cast<std::size_t>(s - 1)]);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    const reference* ref = nullptr;
    for (const auto& row : table)
      if (label == row.symbol) ref = &row;
    if (ref == nullptr)
      ts_error("Reference free atom parameters not available for requested atom type...");
    dpfree(s) = ref->alpha;
    c6aafree(s) = ref->c6;
    r0free(s) = ref->r0;
    if (reports()) {
      edit::writef(out(), "(5X,'The free atom static dipole polarizability is ',F13.6,' bohr^3.')",
                   dpfree(s));
      edit::writef(out(),
                   "(5X,'The free atom homonuclear C6 coefficient is ',F13.6,' Hartree bohr^6.')",
                   c6aafree(s));
      edit::writef(out(), "(5X,'The free atom vdW radius is ',F13.6,' bohr.')", r0free(s));
    }
  }
  // Runs after the species loop because it needs the values of both partners. The result is
  // symmetric and returns c6aafree for a = b; for H and C it is 605.8/(17.33 + 17.475), about
  // 17.4.
  for (int a = 1; a <= nsp; ++a)
    for (int b = 1; b <= nsp; ++b)
      c6abfree(a, b) =
          2.0 * c6aafree(a) * c6aafree(b) /
          ((dpfree(b) / dpfree(a)) * c6aafree(a) + (dpfree(a) / dpfree(b)) * c6aafree(b));
}

void tsvdw_calculate(fview<const double, 2> tau, fview<const double, 2> rho) {
  if (!ftsvdw.allocated()) ts_error("tsvdw_initialize must run first");
  // One or two components are accepted, and both are simply added up.
  if (rho.extent(2) < 1 || rho.extent(2) > 2) ts_error("invalid nspin");
  evaluation ev;
  ev.nat = ions_base::nat;
  ev.nproc = mp::mp_size(image());
  ev.me = mp::mp_rank(image());
  const auto& d = fft_base::dfft_dense;
  ev.nr1 = d.nr1;
  ev.nr2 = d.nr2;
  ev.nr3 = d.nr3;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      ev.c.h[i][j] = cell_base::h(i + 1, j + 1);
      ev.c.ainv[i][j] = cell_base::ainv(i + 1, j + 1);
    }
  const auto& h = ev.c.h;
  // The determinant is taken in absolute value, so a left-handed set of lattice vectors is
  // accepted; a zero or NaN volume stops just below.
  ev.c.omega = std::abs(h[0][0] * (h[1][1] * h[2][2] - h[2][1] * h[1][2]) -
                        h[0][1] * (h[1][0] * h[2][2] - h[2][0] * h[1][2]) +
                        h[0][2] * (h[1][0] * h[2][1] - h[2][0] * h[1][1]));
  if (!(ev.c.omega > 0.0)) ts_error("cell matrix not set");

  // The order matters: positions and shares first, then pairs, density and superposition, then the
  // volumes, which need both densities, then their derivatives, which also need the pairs.
  distribute_atoms(ev, tau);
  pair_list(ev);
  gather_density(ev, rho);
  screen(ev);
  effective_volumes(ev);
  volume_derivatives(ev);
  // The pair sum divides by a power of each volume, so a zero, negative or NaN volume has to stop
  // the run before that step.
  for (int a = 1; a <= ev.nat; ++a)
    if (!(ev.veff[static_cast<std::size_t>(a - 1)] > 0.0))
      ts_error("effective volume of atom " + std::to_string(a) + " is not positive");
  pair_energy(ev);
  // Must follow pair_energy, which supplies dE/dV for every atom.
  potential(ev);
}

void tsvdw_finalize() {
  // Freeing ftsvdw is also what allows tsvdw_initialize to run again, since that routine refuses
  // to start while it is allocated.
  for (auto* a :
       {&ftsvdw, &htsvdw, &c6abfree, &spdata, &spgrd, &sprho, &spdrho, &lia, &lib, &dlia, &dlib})
    a->deallocate();
  for (auto* a : {&vefftsvdw, &utsvdw, &vfree, &dpfree, &r0free, &c6aafree}) a->deallocate();
  etsvdw = 0.0;
  rcut_max = 0.0;
}

void ts_vdw_forces(fview<double, 2> forces) {
  // Assigns and does not add, so whatever the caller had in forces for these atoms is replaced.
  for (int a = 1; a <= ions_base::nat; ++a)
    for (int k = 1; k <= 3; ++k) forces(k, a) = ftsvdw(k, a);
}

// Holds dE/dh(i, j) of the last tsvdw_calculate, with no division by the cell volume.
farray<double, 2> ts_cell_derivative() { return htsvdw; }

}  // namespace sorvane::tsvdw_module
