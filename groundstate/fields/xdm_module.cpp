/*
 * Computes a dispersion energy, with its forces and stress, from pairwise C6, C8 and C10 terms
 * damped at short range. init_xdm must run first: it sizes the shared arrays and tabulates the
 * free-atom and core densities of each species. energy_xdm then turns atomic volumes and moments
 * into polarizabilities, pair coefficients and damping radii, runs the lattice sum and stores
 * forces and stress with the geometry they belong to. force_xdm and stress_xdm only hand out those
 * stored results, and stop the run if the geometry has changed since. Pair sums are in Hartree
 * atomic units; what energy_xdm returns and stores is in Rydberg units. cleanup_xdm releases the
 * arrays and must come before another init_xdm.
 */
#include "groundstate/fields/xdm_module.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <string>
#include <string_view>

#include "groundstate/driver/run_flags.hpp"
#include "groundstate/fields/xdm_alloc.hpp"
#include "numeric/constants.hpp"
#include "numeric/elements.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/splinelib.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"
#include "xc/dispersion_settings.hpp"

namespace sorvane::xdm_module {

namespace {

constexpr double fpi = 12.566370614359172;
constexpr double pi = 3.141592653589793;
constexpr double ecut_pair = 1.0e-11;  // Hartree: C6max / r^6 below this is left out

// Free-atom polarizabilities by atomic number, Angstrom^3.
constexpr std::array<double, 102> alpha_free_ang3 = {
    0.6668, 0.2051, 24.33, 5.6,  3.03,   1.76, 1.1,  0.802, 0.557, 0.3956, 24.11, 10.6, 6.8,
    5.38,   3.63,   2.9,   2.18, 1.6411, 43.4, 22.8, 17.8,  14.6,  12.4,   11.6,  9.4,  8.4,
    7.5,    6.8,    6.2,   5.75, 8.12,   6.07, 4.31, 3.77,  3.05,  2.4844, 47.3,  27.6, 22.7,
    17.9,   15.7,   12.8,  11.4, 9.6,    8.6,  4.8,  7.2,   7.36,  10.2,   7.7,   6.6,  5.5,
    5.35,   4.044,  59.42, 39.7, 31.1,   29.6, 28.2, 31.4,  30.1,  28.8,   27.7,  23.5, 25.5,
    24.5,   23.6,   22.7,  21.8, 21.0,   21.9, 16.2, 13.1,  11.1,  9.7,    8.5,   7.6,  6.5,
    5.8,    5.02,   7.6,   6.8,  7.4,    6.8,  6.0,  5.3,   48.6,  38.3,   32.1,  32.1, 25.4,
    24.9,   24.8,   24.5,  23.3, 23.0,   22.7, 20.5, 19.7,  23.8,  18.2,   17.5};

int out() { return io_roles.out_unit; }
bool root() { return io_roles.image_io; }
// NaN is the only value unequal to itself; a build that assumes finite arithmetic would fold this
// to false and let NaN ratios through.
bool is_nan(double v) { return v != v; }

fview<const double, 1> head(const double* p, long n) { return fview<const double, 1>(p, n); }

// Spline table d2 (1..n) of f over the mesh r, started from its first two radial derivatives.
void spline_table(fview<const double, 1> r, fview<const double, 1> f, int n, fview<double, 1> d1,
                  fview<double, 1> d2, fview<double, 1> out_d2) {
  radial_gradient(f, d1, r, n, 1);
  // The scratch buffers can be longer than n, because init_xdm sizes them for the longest mesh, so
  // the view is cut to the n points of this species.
  radial_gradient(fview<const double, 1>(d1.data(), n), d2, r, n, 1);
  splinelib::spline(head(r.data(), n), head(f.data(), n), d1(1), d2(1),
                    fview<double, 1>(out_d2.data(), n));
}

// Grows an environment array to cap entries in its last dimension, keeping the first keep.
template <class T, int R>
void resize_last(farray<T, R>& a, long cap, long keep, std::string_view name) {
  // The old contents stay in place until the copy is done, and the new array then takes over by
  // move. The extent must be at least keep, otherwise the copy runs past the end of b.
  farray<T, R> b;
  std::array<fbounds, R> dims;
  for (int d = 0; d < R - 1; ++d) dims[d] = fbounds(a.shape().ext[d]);
  dims[R - 1] = fbounds(cap);
  xdm_alloc(b, name, dims);
  // Number of elements per step of the last index: 1 for ienv, 3 for xenv and lenv. Growing xenv
  // from 1000 to 1500 entries therefore copies 3000 doubles in one run.
  const long lead = R == 1 ? 1 : a.shape().stride[R - 1];
  std::copy(a.data(), a.data() + lead * keep, b.data());
  a = std::move(b);
}

}  // namespace

// The table starts at index 0 and z at 1, so z = 6 reads entry 5, which is 1.76 Angstrom^3. The
// division converts to bohr^3, the unit that energy_xdm needs for its coefficients.
double alpha_free(int z) {
  if (z < 1 || z > static_cast<int>(alpha_free_ang3.size()))
    errore("energy_xdm",
           "no free-atom polarizability for atomic number " + std::to_string(z) +
               " (the table ends at 102)",
           1);
  return alpha_free_ang3[static_cast<std::size_t>(z - 1)] / bohr3_angs3;
}

// Strips blanks at both ends of the name before it enters the message; a name of blanks only
// becomes empty. The function must not return, so it relies on errore ending the run for the
// nonzero code.
[[noreturn]] void alloc_failed(std::string_view name) {
  const auto b = name.find_first_not_of(' ');
  std::string_view n = b == std::string_view::npos ? std::string_view() : name.substr(b);
  const auto e = n.find_last_not_of(' ');
  n = e == std::string_view::npos ? std::string_view() : n.substr(0, e + 1);
  errore("energy_xdm", "allocation failed: " + std::string(n), 1);
  __builtin_unreachable();
}

// Checks the species data before allocating, then builds one radial table set per species. Calling
// it twice without cleanup_xdm in between stops the run, since xdm_alloc refuses an array that is
// still allocated.
void init_xdm() {
  namespace rp = read_pseudo_mod;
  const int ntyp = ions_base::nsp, nat = ions_base::nat;
  if (uspp_param::upf.extent(1) < ntyp)
    errore("init_xdm", "pseudopotentials of the species not read", 1);
  for (int nt = 1; nt <= ntyp; ++nt)
    if (!uspp_param::upf(nt).is_paw) errore("init_xdm", "XDM only implemented for PAW", 1);
  // Every species needs a free-atom polarizability: refuse the run here rather than after the
  // first SCF.
  for (int nt = 1; nt <= ntyp; ++nt) {
    const int z = atomic_number(ions_base::atm[nt - 1]);
    if (z > static_cast<int>(alpha_free_ang3.size()))
      errore("init_xdm",
             "no free-atom polarizability for atomic number " + std::to_string(z) +
                 " (the table ends at 102)",
             1);
  }
  if (rp::msh.extent(1) < ntyp || rp::rgrid.extent(1) < ntyp)
    errore("init_xdm", "radial meshes of the species not set", 1);

  // The last index runs from 2 to 4 and selects C6, C8 and C10, so a term of order r^-2n is found
  // at n - 1.
  xdm_alloc(cpair, "c6, c8, c10, rvdw", std::array<fbounds, 3>{nat, nat, {2, 4}});
  xdm_alloc(rvdw, "c6, c8, c10, rvdw", std::array<fbounds, 2>{nat, nat});
  xdm_alloc(alpha, "ml, alpha", std::array<fbounds, 1>{nat});
  xdm_alloc(ml, "ml, alpha", std::array<fbounds, 2>{3, nat});
  xdm_alloc(fsave, "fsave", std::array<fbounds, 2>{3, nat});
  xdm_alloc(ssave, "ssave", std::array<fbounds, 2>{3, 3});
  // Nothing has been evaluated yet, so force_xdm and stress_xdm must refuse until energy_xdm has
  // stored results.
  saved_valid = false;

  // All species share tables with as many rows as the longest mesh; for a shorter mesh only the
  // first msh(nt) rows are filled.
  int maxmsh = 0;
  for (int nt = 1; nt <= ntyp; ++nt) maxmsh = std::max(maxmsh, rp::msh(nt));
  farray<double, 1> d1y, d2y;
  xdm_alloc(rfree, "rfree", std::array<fbounds, 2>{maxmsh, ntyp});
  xdm_alloc(rfree_d2, "rfree", std::array<fbounds, 2>{maxmsh, ntyp});
  xdm_alloc(d1y, "rfree", std::array<fbounds, 1>{maxmsh});
  xdm_alloc(d2y, "rfree", std::array<fbounds, 1>{maxmsh});
  xdm_alloc(rfree_cut2, "rfree", std::array<fbounds, 1>{ntyp});
  xdm_alloc(rcore, "rcore", std::array<fbounds, 2>{maxmsh, ntyp});
  xdm_alloc(rcore_d2, "rcore", std::array<fbounds, 2>{maxmsh, ntyp});
  xdm_alloc(rcore_cut2, "rcore", std::array<fbounds, 1>{ntyp});
  xdm_alloc(afree, "rfree", std::array<fbounds, 1>{ntyp});

  for (int s = 1; s <= ntyp; ++s) {
    const auto& u = uspp_param::upf(s);
    const auto& g = rp::rgrid(s);
    const int n = rp::msh(s);
    // The loops below read n entries from each of these tables without further checks. At least 3
    // points are required before any derivative or integral is attempted.
    if (n < 3 || g.r.view().size() < std::size_t(n) || u.rho_atom.view().size() < std::size_t(n) ||
        u.paw.ae_nlcc.view().size() < std::size_t(n))
      errore("init_xdm", "radial tables of species " + std::to_string(s) + " too short", 1);
    const fview<const double, 1> r = g.r.view();
    // The density below is divided by r^2, so a mesh that includes the origin would produce an
    // infinite or NaN first value and spoil the spline.
    if (r(1) <= 0.0)
      errore("init_xdm", "the radial mesh of species " + std::to_string(s) + " starts at r = 0", 1);
    for (int k = 1; k <= n; ++k) {
      // rho_atom holds the valence charge with the 4 pi r^2 shell factor included, so that factor
      // is divided out before the core density is added. rfree is thus the full density per
      // volume.
      rfree(k, s) = u.rho_atom(k) / (fpi * r(k) * r(k)) + u.paw.ae_nlcc(k);
      rcore(k, s) = u.paw.ae_nlcc(k);
    }
    spline_table(r, rfree.column(s), n, d1y.view(), d2y.view(), rfree_d2.column(s));
    rfree_cut2(s) = r(n) * r(n);
    spline_table(r, rcore.column(s), n, d1y.view(), d2y.view(), rcore_d2.column(s));
    // Searches inward from the end for the outermost point where the core density still exceeds
    // 1e-8. If the first point is already below that, c stays 1 and the cutoff shrinks to the
    // first mesh radius.
    int c = 1;
    if (rcore(1, s) > 1.0e-8)
      for (int k = n; k >= 1; --k)
        if (rcore(k, s) > 1.0e-8) {
          c = k;
          break;
        }
    rcore_cut2(s) = r(c) * r(c);

    // Free-atom volume: the integral of r^3 times the density over all space. The shell factor 4
    // pi r^2 brings the power of r to 5. energy_xdm divides the volume of the atom in the solid by
    // this number.
    farray<double, 1> f(n);
    for (int k = 1; k <= n; ++k) f(k) = std::pow(r(k), 5) * rfree(k, s) * fpi;
    simpson(n, f.view(), g.rab.view(), afree(s));
  }
}

// Grows by half and rounds to the nearest integer, halves upward: 100 becomes 150, then 225, then
// 338 from 337.5.
int next_capacity(int old) {
  const float grown = 1.5f * static_cast<float>(old);
  return static_cast<int>(std::lround(grown));
}

// Lists every atom image in a block of cells around the home cell, wide enough to contain all
// images within rmax (bohr) of any home atom. The block also holds images farther away, so the
// caller still has to test distances. The lists are rebuilt from scratch on each call, because
// cell, positions and rmax may all have changed.
void set_environ(double rmax) {
  namespace cb = cell_base;
  const int nat = ions_base::nat;
  nenv = 0;
  ienv.deallocate();
  xenv.deallocate();
  int cap_env = 1000, cap_lat = 100;
  xdm_alloc(ienv, "ienv", std::array<fbounds, 1>{cap_env});
  xdm_alloc(xenv, "xenv", std::array<fbounds, 2>{3, cap_env});
  nlat = 0;
  lenv.deallocate();
  xdm_alloc(lenv, "lenv", std::array<fbounds, 2>{3, cap_lat});

  double a[3][3], len[3];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 3; ++i) a[c][i] = cb::alat * cb::at(i + 1, c + 1);
  auto dot = [&](int c, int d) {
    return a[c][0] * a[d][0] + a[c][1] * a[d][1] + a[c][2] * a[d][2];
  };
  for (int c = 0; c < 3; ++c) len[c] = std::sqrt(dot(c, c));
  auto angle = [&](int c, int d) { return std::acos(dot(c, d) / (len[c] * len[d])) * 180.0 / pi; };
  const double angles[3] = {angle(1, 2), angle(0, 2), angle(0, 1)};
  // Strict comparisons; an angle within rounding of a bound (30 degrees from the cosines of the
  // input) counts as the bound itself.
  constexpr double tol = 1.0e-9;
  auto any = [&](double lo, double hi) {
    for (double x : angles)
      if (x < lo - tol || x > hi + tol) return true;
    return false;
  };
  // The more skewed the cell, the more spare cells are added on each side. Angles of 90, 90 and
  // 120 degrees leave the 70 to 110 window but stay within 50 to 130, giving m = 3; a right-angled
  // cell gets 2. The margin also absorbs the offset between atoms inside a cell, up to m cells.
  const int m = any(30.0, 150.0) ? 5 : any(50.0, 130.0) ? 4 : any(70.0, 110.0) ? 3 : 2;
  // Half-widths: the block must hold every image within rmax, so the count along a_c follows
  // from the spacing of the lattice planes it crosses (|a_c| itself in a right-angled cell).
  int half[3];
  for (int c = 0; c < 3; ++c) {
    // bg is in units of 2 pi / alat, so alat / |b_c| is the distance between neighbouring lattice
    // planes. With |a_c| = 10 and planes 8.66 apart, rmax = 100 needs 12 cells by planes where the
    // length alone suggests 10; with m = 3 the half-width becomes 15.
    const double spacing = cb::alat / std::sqrt(cb::bg(1, c + 1) * cb::bg(1, c + 1) +
                                                cb::bg(2, c + 1) * cb::bg(2, c + 1) +
                                                cb::bg(3, c + 1) * cb::bg(3, c + 1));
    const int by_length = static_cast<int>(std::lround(rmax / len[c]));
    // The small subtraction keeps a ratio that is an integer up to rounding from being pushed up
    // to the next one.
    const int by_planes = static_cast<int>(std::ceil(rmax / spacing - 1.0e-9));
    half[c] = std::max(by_length, by_planes) + m;
  }
  const int I = half[0], J = half[1], K = half[2];

  for (int i = -I; i <= I; ++i)
    for (int j = -J; j <= J; ++j)
      for (int k = -K; k <= K; ++k) {
        for (int at = 1; at <= nat; ++at) {
          ++nenv;
          // Room is made before the write. At this point exactly cap_env entries are filled, so
          // that is the number to keep.
          if (nenv > cap_env) {
            const int grown = next_capacity(cap_env);
            resize_last(ienv, grown, cap_env, "ienvaux");
            resize_last(xenv, grown, cap_env, "xenvaux");
            cap_env = grown;
          }
          ienv(nenv) = at;
          for (int c = 1; c <= 3; ++c)
            xenv(c, nenv) = cb::alat * (ions_base::tau(c, at) + i * cb::at(c, 1) +
                                        j * cb::at(c, 2) + k * cb::at(c, 3));
        }
        ++nlat;
        if (nlat > cap_lat) {
          const int grown = next_capacity(cap_lat);
          resize_last(lenv, grown, cap_lat, "lvecaux");
          cap_lat = grown;
        }
        lenv(1, nlat) = i;
        lenv(2, nlat) = j;
        lenv(3, nlat) = k;
      }
  // Trims the spare capacity, so that the extents of the three lists equal nenv and nlat.
  resize_last(ienv, nenv, nenv, "ienvaux");
  resize_last(xenv, nenv, nenv, "xenvaux");
  resize_last(lenv, nlat, nlat, "lvecaux");
}

void cleanup_xdm() {
  rvdw.deallocate();
  cpair.deallocate();
  alpha.deallocate();
  ml.deallocate();
  fsave.deallocate();
  ssave.deallocate();
  rfree.deallocate();
  rfree_d2.deallocate();
  rfree_cut2.deallocate();
  rcore.deallocate();
  rcore_d2.deallocate();
  rcore_cut2.deallocate();
  afree.deallocate();
  xenv.deallocate();
  ienv.deallocate();
  lenv.deallocate();
  // The coefficients belong to this run's density: a later run in the same process starts
  // afresh, and no saved forces outlive the run.
  coef_ready = false;
  saved_valid = false;
  saved_at.deallocate();
  saved_tau.deallocate();
}

// Splits atoms 1..nat into contiguous blocks, the first nat % nproc ranks taking one more. With 10
// atoms on 4 ranks the blocks are 1-3, 4-6, 7-8 and 9-10. A rank without atoms gets last = first -
// 1, so its loop does not run.
void atom_block(int nat, int nproc, int rank, int& first, int& last) {
  const int q = nat / nproc, t = nat % nproc;
  if (rank < t) {
    first = rank * (q + 1) + 1;
    last = first + q;
  } else {
    first = t * (q + 1) + (rank - t) * q + 1;
    last = first + q - 1;
  }
}

// Sums the damped pair terms between the atoms of this rank and all listed images, then adds up
// over the image. It needs cpair, rvdw and a positive c6max from energy_xdm. Every rank of the
// image must call it, even one with no atoms, because the sums at the end are collective.
pair_result xdm_pair_stage() {
  const int nat = ions_base::nat;
  pair_result p;
  p.f.allocate(3, std::max(nat, 1));
  p.sigma.allocate(3, 3);
  // Distance at which the largest C6 term falls to ecut_pair. For c6max = 10 this is (1e12)^(1/6)
  // = 100 bohr.
  const double rmax = std::pow(c6max / ecut_pair, 1.0 / 6.0);
  const double rmax2 = rmax * rmax;
  set_environ(rmax);
  int first = 1, last = 0;
  atom_block(nat, mp_images::nproc_image, mp_images::image_rank, first, last);
  double eo[3] = {0.0, 0.0, 0.0};
  for (int i = first; i <= last; ++i) {
    double xi[3];
    for (int c = 0; c < 3; ++c) xi[c] = cell_base::alat * ions_base::tau(c + 1, i);
    double si[3][3] = {};
    for (int n = 3; n <= 5; ++n)
      for (int e = 1; e <= nenv; ++e) {
        const int j = ienv(e);
        const double d[3] = {xenv(1, e) - xi[0], xenv(2, e) - xi[1], xenv(3, e) - xi[2]};
        const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        // The first test drops the atom itself, which is in the list at zero distance; its
        // periodic images stay in and contribute.
        if (r2 < 1.0e-15 || r2 > rmax2) continue;
        const double C = cpair(i, j, n - 1);
        // The damping radius in the denominator keeps the term finite as r goes to zero, where it
        // tends to C / Rvdw^2n; at large r it approaches C / r^2n.
        const double D = 1.0 / (std::pow(rvdw(i, j), 2 * n) + std::pow(r2, n));
        eo[n - 3] += C * D;
        // Derivative of -C D with respect to r, divided by r, so that multiplying by d gives the
        // force vector. Since d points from atom i to the image and g is positive for positive C,
        // atom i is pulled towards its neighbour.
        const double g = 2.0 * n * C * std::pow(r2, n - 1) * D * D;
        for (int a = 0; a < 3; ++a) {
          p.f(a + 1, i) += g * d[a];
          for (int b = 0; b < 3; ++b) si[a][b] += g * d[a] * d[b];
        }
      }
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) p.sigma(a + 1, b + 1) += si[a][b];
  }
  // Each pair is met once from either end, hence the half. The forces take no such factor: the sum
  // over all images already is the whole force on atom i.
  p.e6 = -eo[0] / 2.0;
  p.e8 = -eo[1] / 2.0;
  p.e10 = -eo[2] / 2.0;
  // Same double counting as in the energy, together with the division by the cell volume. Scaling
  // before the reduction is fine because both steps are linear.
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) p.sigma(a, b) = -p.sigma(a, b) / (2.0 * cell_base::omega);
  const MPI_Comm comm = mp_images::image_comm;
  mp::mp_sum(p.e6, comm);
  mp::mp_sum(p.e8, comm);
  mp::mp_sum(p.e10, comm);
  mp::mp_sum(p.f, comm);
  mp::mp_sum(p.sigma, comm);
  p.e = p.e6 + p.e8 + p.e10;
  return p;
}

// Recomputes coefficients when needed, runs the pair stage and stores forces and stress for later
// retrieval. Returns the energy in Ry. All ranks must call it, since the pair stage reduces over
// the image; only the root of the image prints.
double energy_xdm() {
  start_clock("energy_xdm");
  const int nat = ions_base::nat;
  if (spin_layout::nspin > 2) errore("energy_xdm", "nspin > 2 not implemented", 1);
  if (!fsave.allocated() || !cpair.allocated() || !afree.allocated())
    errore("energy_xdm", "XDM not set up (init_xdm)", 1);
  fsave.fill(0.0);
  ssave.fill(0.0);
  saved_valid = false;
  // In a relaxation or molecular dynamics run the coefficients of the first evaluation are kept
  // and only the lattice sum follows the moving atoms. Any other run recomputes them at every
  // call.
  const bool full = !coef_ready || !(control_flags::relax_run || control_flags::md_run);
  const double a1 = dispersion::xdm_a1, a2 = dispersion::xdm_a2 / bohr_radius_angs;
  if (root()) {
    edit::writef(out(), "(/'* XDM dispersion')");
    edit::writef(out(), "('  a1 = ',F12.6)", a1);
    edit::writef(out(), "('  a2 (ang) = ',F12.6)", dispersion::xdm_a2);
    edit::writef(out(), "('  a2 (bohr) = ',F12.6)", a2);
  }

  if (full) {
    farray<double, 1> avol;
    xdm_alloc(avol, "avol", std::array<fbounds, 1>{std::max(nat, 1)});
    xdm_moments_volumes(avol.view());
    for (int A = 1; A <= nat; ++A) {
      const int s = ions_base::ityp(A);
      double ratio = avol(A) / afree(s);
      // An atom is never made more polarizable than the free one. A ratio of 0.8 scales the free
      // value by 0.8, while 1.1 or NaN both fall back to 1.
      if (is_nan(ratio) || ratio > 1.0) ratio = 1.0;
      alpha(A) = alpha_free(atomic_number(ions_base::atm[s - 1])) * ratio;
    }
    if (root()) {
      edit::writef(out(), "(/'+ Volumes and moments')");
      edit::writef(out(), "('# All results in atomic units (Hartree,bohr)')");
      edit::writef(out(),
                   "('# i        V             Vfree           M1             M2             M3')");
      for (int A = 1; A <= nat; ++A)
        edit::writef(out(), "(I3,1P,5(1X,E14.6))", A, avol(A), afree(ions_base::ityp(A)), ml(1, A),
                     ml(2, A), ml(3, A));
      edit::writef(out(), "(/'+ Dispersion coefficients')");
      edit::writef(out(), "('# All results in atomic units (Hartree,bohr).')");
      edit::writef(out(),
                   "('# i   j      C6             C8             C10            Rc       "
                   "     Rvdw')");
    }
    // A negative start lets the test after the loop recognise that no positive coefficient was
    // found.
    c6max = -1.0;
    for (int i = 1; i <= nat; ++i)
      for (int j = 1; j <= i; ++j) {
        const double ai = alpha(i), aj = alpha(j);
        const double m1i = ml(1, i), m2i = ml(2, i), m3i = ml(3, i);
        const double m1j = ml(1, j), m2j = ml(2, j), m3j = ml(3, j);
        // For two equal atoms the formulas reduce to C6 = alpha M1 / 2 and C8 = 1.5 alpha M2. With
        // alpha = 4 and M1 = 3, den is 24 and C6 is 144 / 24 = 6.
        const double den = aj * m1i + ai * m1j;
        const double c6 = ai * aj * m1i * m1j / den;
        const double c8 = 1.5 * ai * aj * (m1i * m2j + m2i * m1j) / den;
        const double c10 =
            2.0 * ai * aj * (m1i * m3j + m3i * m1j) / den + 4.2 * ai * aj * m2i * m2j / den;
        cpair(i, j, 2) = cpair(j, i, 2) = c6;
        cpair(i, j, 3) = cpair(j, i, 3) = c8;
        cpair(i, j, 4) = cpair(j, i, 4) = c10;
        if (!is_nan(c6)) c6max = std::max(c6max, c6);
        // Each of the three terms is a length, and rc is their mean. For C6 = 10, C8 = 160 and C10
        // = 2560 all three equal 4, so rc = 4 bohr and the damping radius is 4 a1 + a2.
        const double rc =
            (std::sqrt(c8 / c6) + std::sqrt(c10 / c8) + std::pow(c10 / c6, 0.25)) / 3.0;
        rvdw(i, j) = rvdw(j, i) = a1 * rc + a2;
        if (root())
          edit::writef(out(), "(I3,1X,I3,1P,5(1X,E14.6))", i, j, c6, c8, c10, rc, rvdw(i, j));
      }
    // The pair stage takes a sixth root of c6max to get its cutoff, so zero or a negative value
    // must not get through. coef_ready is set only after this check.
    if (!(c6max > 0.0))
      errore("energy_xdm", "no positive C6 coefficient: the exchange-hole moments vanish", 1);
    coef_ready = true;
  }
  if (root()) edit::writef(out(), "(/'+ van der Waals energies, forces and stresses (Ry,bohr)')");

  pair_result p = xdm_pair_stage();
  // The factor 2 converts Hartree to Ry, here and for the forces and stress below.
  const double e = 2.0 * p.e, e6 = 2.0 * p.e6, e8 = 2.0 * p.e8, e10 = 2.0 * p.e10;
  if (fsave.extent(2) != nat) fsave.allocate(3, nat);
  for (int i = 1; i <= nat; ++i)
    for (int c = 1; c <= 3; ++c) fsave(c, i) = 2.0 * p.f(c, i);
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) ssave(a, b) = 2.0 * p.sigma(a, b);
  // Records the geometry these results belong to. The values are copied unchanged because
  // check_current compares them for exact equality.
  saved_valid = true;
  saved_alat = cell_base::alat;
  saved_at = cell_base::at;
  saved_tau.allocate(3, std::max(nat, 1));
  for (int i = 1; i <= nat; ++i)
    for (int c = 1; c <= 3; ++c) saved_tau(c, i) = ions_base::tau(c, i);

  if (root()) {
    edit::writef(out(), "('  Evdw(total,Ry)   = ',1P,E20.12)", e);
    edit::writef(out(), "('  Evdw(C6,Ry)      = ',1P,E20.12)", e6);
    edit::writef(out(), "('  Evdw(C8,Ry)      = ',1P,E20.12)", e8);
    edit::writef(out(), "('  Evdw(C10,Ry)     = ',1P,E20.12)", e10);
    for (int i = 1; i <= nat; ++i)
      edit::writef(out(), "('  Fvdw (',I3.3,',Ry/bohr) = ',1P,3(E20.12,1X))", i, fsave(1, i),
                   fsave(2, i), fsave(3, i));
    edit::writef(out(), "('  sigma_vdw (Ry/bohr**3) = ',1P,3(E20.12,1X),' ')", ssave(1, 1),
                 ssave(1, 2), ssave(1, 3));
    for (int a = 2; a <= 3; ++a)
      edit::writef(out(), "('                           ',1P,3(E20.12,1X),' ')", ssave(a, 1),
                   ssave(a, 2), ssave(a, 3));
    // ssave is in Ry/bohr^3 whereas au_gpa applies to Hartree/bohr^3, hence the half.
    const double gpa = 0.5 * au_gpa;
    edit::writef(out(), "('  sigma_vdw (GPa) = ',1P,3(E20.12,1X),' ')", ssave(1, 1) * gpa,
                 ssave(1, 2) * gpa, ssave(1, 3) * gpa);
    for (int a = 2; a <= 3; ++a)
      edit::writef(out(), "('                    ',1P,3(E20.12,1X),' ')", ssave(a, 1) * gpa,
                   ssave(a, 2) * gpa, ssave(a, 3) * gpa);
    edit::writef(out(), "(A)", std::string());
  }
  stop_clock("energy_xdm");
  return e;
}

namespace {
// The saved results belong to the geometry of the run now: the same alat, cell and positions.
void check_current(std::string_view routine) {
  // The order of the tests matters: allocation and extent are checked before the loops read any
  // element. Positions are compared exactly, so even a tiny move of one atom requires a new
  // energy_xdm call.
  bool same = saved_valid && saved_alat == cell_base::alat && saved_at.allocated() &&
              saved_tau.allocated() && saved_tau.extent(2) >= ions_base::nat;
  if (same)
    for (int c = 1; c <= 3 && same; ++c) {
      for (int d = 1; d <= 3; ++d) same = same && saved_at(c, d) == cell_base::at(c, d);
      for (int i = 1; i <= ions_base::nat; ++i)
        same = same && saved_tau(c, i) == ions_base::tau(c, i);
    }
  if (!same) errore(routine, "no XDM evaluation at the current geometry (SCF not converged?)", 1);
}
}  // namespace

// Overwrites the first nat columns of force with the stored values in Ry/bohr instead of adding to
// them; a caller that accumulates must do the addition itself. nat must not exceed the number of
// atoms of the last evaluation.
void force_xdm(fview<double, 2> force, int nat) {
  check_current("force_xdm");
  for (int i = 1; i <= nat; ++i)
    for (int c = 1; c <= 3; ++c) force(c, i) = fsave(c, i);
}

// Hands out the tensor in Ry/bohr^3 under the same geometry check as force_xdm; the sign and the
// division by the cell volume are already included.
farray<double, 2> stress_xdm() {
  check_current("stress_xdm");
  return ssave;
}

}  // namespace sorvane::xdm_module
