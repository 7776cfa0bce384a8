// The atomic orbitals of a k point against their Fourier transform evaluated directly (table
// polynomial times real harmonic times structure phase), the band-energy and level reports, the
// atomic spheres against a brute-force assignment of the grid points (dense grid divided over
// every process), the moments in the spheres of densities with a known moment and the
// quantization axis.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/density/compute_ux.hpp"
#include "groundstate/density/make_pointlists.hpp"
#include "groundstate/density/print_ks_energies.hpp"
#include "groundstate/density/report_mag.hpp"
#include "groundstate/hamiltonian/atomic_wfc.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_pools.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/band_model.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using hamtest::cplx;

namespace {

// Energies are kept in Ry and reported in eV, so the tests divide by this factor to make the
// printed values come out round.
constexpr double rytoev = 13.605691930242388;

bool has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// Real harmonics of l <= 1 in the order and signs of the suite: Y_00; z, -x, -y for l = 1.
double real_harmonic(int l, int m, const std::array<double, 3>& q) {
  // For l = 1 the result divides by this length, so q must not be zero there; l = 0 returns before
  // the division and accepts any q.
  const double r = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
  if (l == 0) return 1.0 / std::sqrt(4.0 * std::numbers::pi);
  const double c = std::sqrt(3.0 / (4.0 * std::numbers::pi)) / r;
  return m == 1 ? c * q[2] : m == 2 ? -c * q[0] : -c * q[1];
}

// The collinear orbitals of the bandtest species at the loaded k point, by direct evaluation,
// without the factor i^l: entry (ig, n).
std::vector<std::vector<cplx>> direct_orbitals(std::vector<int>& lvals) {
  const int npw = kpoint_set::ngk(1);
  std::vector<std::vector<cplx>> out;
  const double k[3] = {kpoint_set::xk(1, 1), kpoint_set::xk(2, 1), kpoint_set::xk(3, 1)};
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na);
    const auto& defs = bandtest::species_wfc[nt - 1];
    for (int nb = 1; nb <= static_cast<int>(defs.size()); ++nb) {
      // Orbitals with a negative occupation are left out, as atomic_wfc must do too: one extra
      // column here would shift every later comparison.
      if (defs[nb - 1].oc < 0) continue;
      const int l = defs[nb - 1].l;
      for (int m = 1; m <= 2 * l + 1; ++m) {
        std::vector<cplx> col(npw);
        for (int ig = 1; ig <= npw; ++ig) {
          // igk_k turns the running plane-wave index of the k point into the index of its G
          // vector, because each k point has its own selection and order.
          const int ng = kpoint_set::igk_k(ig, 1);
          std::array<double, 3> q{};
          double qt = 0.0;
          for (int c = 0; c < 3; ++c) {
            q[c] = k[c] + gvect::g(c + 1, ng);
            qt += q[c] * ions_base::tau(c + 1, na);
          }
          // q is in units of tpiba, while the table polynomial takes its argument in inverse bohr.
          const double qq = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) * cell_base::tpiba;
          // The phase exp(-2 pi i q.tau) needs no tpiba, since q in units of 2 pi / alat times tau
          // in units of alat leaves only the factor 2 pi.
          col[ig - 1] = real_harmonic(l, m, q) * bandtest::wfc_polynomial(nt, nb, qq) *
                        std::polar(1.0, -2.0 * std::numbers::pi * qt);
        }
        // Columns follow atom, then orbital, then m. The comparisons go column by column, so this
        // has to be the order in which atomic_wfc fills its array.
        out.push_back(col);
        // One l is stored per column, not per orbital, so that the caller can apply i^l with the
        // column number alone.
        lvals.push_back(l);
      }
    }
  }
  return out;
}

// Ties the global band model to a block: the constructor builds it and makes its first k point the
// current one, the destructor releases it. Copying is deleted because a second destructor would
// release the same globals again.
struct model_scope {
  explicit model_scope(const bandtest::options& o) {
    bandtest::build(o);
    // Has to follow build, which sets the k point's plane-wave count and index list copied here.
    band_operators_load();
  }
  static void band_operators_load() {
    kpoint_basis::npw = kpoint_set::ngk(1);
    for (int ig = 1; ig <= kpoint_basis::npw; ++ig)
      kpoint_basis::igk(ig) = kpoint_set::igk_k(ig, 1);
  }
  ~model_scope() { bandtest::release(); }
  model_scope(const model_scope&) = delete;
  model_scope& operator=(const model_scope&) = delete;
};

}  // namespace

TEST(AtomicWfc, EqualsTheDirectFourierTransformOfTheOrbitals) {
  bandtest::options o;
  o.kpoints = {{0.13, -0.07, 0.21}};
  std::vector<int> lvals;
  // Declared outside the block because the spinor part below reuses these columns after the
  // collinear model has been released.
  std::vector<std::vector<cplx>> ref;
  {
    model_scope s(o);
    ASSERT_EQ(band_set::natomwfc, 8);
    const int npwx = kpoint_basis::npwx, npw = kpoint_set::ngk(1);
    farray<cplx, 3> w(npwx, 1, 8);
    // A nonzero fill exposes entries that atomic_wfc leaves untouched, above all the padding rows
    // npw + 1 to npwx, which must come back as exact zeros.
    w.fill(cplx(3.0, 3.0));
    atomic_wfc(1, w.view());
    ref = direct_orbitals(lvals);
    ASSERT_EQ(ref.size(), 8u);
    double worst = 0.0, scale = 0.0;
    for (int n = 1; n <= 8; ++n) {
      // The reference lacks the factor i^l, so it is applied here: 1 for l = 0 and i for l = 1.
      const cplx lphase = std::pow(cplx(0.0, 1.0), lvals[n - 1]);
      for (int ig = 1; ig <= npw; ++ig) {
        worst = std::max(worst, std::abs(w(ig, 1, n) - lphase * ref[n - 1][ig - 1]));
        scale = std::max(scale, std::abs(ref[n - 1][ig - 1]));
      }
      for (int ig = npw + 1; ig <= npwx; ++ig) EXPECT_EQ(w(ig, 1, n), cplx(0.0));
    }
    EXPECT_LT(worst, 1.0e-13 * scale);

    // A count that does not match the orbitals of the atoms.
    band_set::natomwfc = 9;
    auto info = stop_of([&] { atomic_wfc(1, farray<cplx, 3>(npwx, 1, 9).view()); });
    EXPECT_EQ(info.routine, "atomic_wfc");
    EXPECT_EQ(info.message, "internal error: some wfcs were lost ");
    band_set::natomwfc = 7;
    info = stop_of([&] { atomic_wfc(1, farray<cplx, 3>(npwx, 1, 9).view()); });
    EXPECT_EQ(info.routine, "atomic_wfc___");
    EXPECT_EQ(info.message, "internal error: too many wfcs");
  }

  // Spinors: each orbital along the starting direction of its species and the opposite one.
  o.model.noncolin = true;
  // One angle per species: angle1 is the polar and angle2 the azimuthal angle of the starting
  // direction. The two species differ, so a mix-up of their angles would show.
  magnetic_settings::angle1 = {0.7, 1.9};
  magnetic_settings::angle2 = {0.3, -1.1};
  {
    model_scope s(o);
    // Twice the collinear 8, since every orbital appears once along the starting direction and
    // once against it.
    ASSERT_EQ(band_set::natomwfc, 16);
    const int npwx = kpoint_basis::npwx, npw = kpoint_set::ngk(1);
    farray<cplx, 3> w(npwx, 2, 16);
    atomic_wfc(1, w.view());
    const cplx I(0.0, 1.0);
    int n = 0, col = 0;
    double worst = 0.0;
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na);
      const double a = magnetic_settings::angle1[nt - 1];
      // With g = pi/2 - angle2 the ratio of lower to upper component is i exp(-i g) tan(a/2) =
      // exp(i angle2) tan(a/2), which is the spinor pointing along the polar angle a and the
      // azimuth angle2.
      const double g = std::numbers::pi / 2 - magnetic_settings::angle2[nt - 1];
      for (const auto& d : bandtest::species_wfc[nt - 1]) {
        if (d.oc < 0) continue;
        const int nm = 2 * d.l + 1;
        for (int m = 1; m <= nm; ++m) {
          const auto& c = ref[col + m - 1];
          for (int ig = 1; ig <= npw; ++ig) {
            const cplx up = std::polar(1.0, g / 2), dw = std::polar(1.0, -g / 2);
            // Spinors are compared with the bare reference: unlike in the collinear part, no
            // factor i^l is applied.
            const cplx x = c[ig - 1];
            worst = std::max(worst, std::abs(w(ig, 1, n + m) - up * std::cos(a / 2) * x));
            worst = std::max(worst, std::abs(w(ig, 2, n + m) - dw * I * std::sin(a / 2) * x));
            // Adding pi to the polar angle gives the opposite spin: cos(b/2) = -sin(a/2) and
            // sin(b/2) = cos(a/2), so the second set is orthogonal to the first.
            const double b = a + std::numbers::pi;
            worst = std::max(worst, std::abs(w(ig, 1, n + nm + m) - up * std::cos(b / 2) * x));
            worst = std::max(worst, std::abs(w(ig, 2, n + nm + m) - dw * I * std::sin(b / 2) * x));
          }
        }
        // An l = 1 orbital takes six spinor columns, three along and then three opposite, but only
        // three reference columns, so the two counters advance at different rates.
        n += 2 * nm;
        col += nm;
      }
    }
    EXPECT_EQ(n, 16);
    EXPECT_LT(worst, 1.0e-12);
    band_set::natomwfc = 15;
    const auto info = stop_of([&] { atomic_wfc(1, w.view()); });
    EXPECT_EQ(info.routine, "atomic_wfc_nc");
    EXPECT_EQ(info.message, "internal error: too many wfcs");
  }
  // The angles are globals that model_scope does not reset, so they are cleared by hand for the
  // tests that follow.
  magnetic_settings::angle1 = {};
  magnetic_settings::angle2 = {};
}

namespace {

// The band and occupation state of a small report, on one process.
struct report_scope {
  report_scope(int nks, int nbnd) {
    // The local and the total number of k points agree because the report runs on a single
    // process.
    kpoint_set::nks = kpoint_set::nkstot = nks;
    band_set::nbnd = nbnd;
    band_set::et.allocate(nbnd, nks);
    band_set::wg.allocate(nbnd, nks);
    kpoint_set::ngk.allocate(nks);
    for (int ik = 1; ik <= nks; ++ik) {
      // A different plane-wave count per k point (121, 122, ...) lets the tests see which k point
      // a header belongs to.
      kpoint_set::ngk(ik) = 120 + ik;
      kpoint_set::wk(ik) = 2.0 / nks;
      kpoint_set::xk(1, ik) = 0.1 * ik;
      kpoint_set::xk(2, ik) = -0.2;
      kpoint_set::xk(3, ik) = 0.0;
      for (int b = 1; b <= nbnd; ++b) {
        // In eV the level is -5.5 + 1.5 b + 0.25 ik: band 1 at k 1 lies at -3.75 and band 2 at k 2
        // at -2.0. Levels rise with both indices, so the highest occupied one sits at the last k
        // point and the lowest empty one at the first.
        band_set::et(b, ik) = (-5.5 + 1.5 * b + 0.25 * ik) / rytoev;
        // Bands 1 and 2 carry the full weight of the k point, which makes wg / wk exactly 1 and
        // matches the 4 electrons set below at two per band.
        band_set::wg(b, ik) = b <= 2 ? kpoint_set::wk(ik) : 0.0;
      }
    }
    // Band group and pools are reduced to the process itself, so each process of the run makes the
    // whole report alone and no collective call waits for another.
    hamtest::single_band_group(MPI_COMM_SELF);
    mp_pools::npool = 1;
    mp_pools::pool_comm = MPI_COMM_SELF;
    mp_pools::pool_cross_comm = MPI_COMM_SELF;
    kpoint_set::nelec = 4.0;
    spin_layout::nspin = 1;
    spin_layout::lsda = false;
    scf_state::conv_elec = true;
    scf_state::energy_terms.fermi = 0.5 / rytoev;
  }
  // Frees the arrays and puts back the flags that single blocks change, so that every block starts
  // from the same defaults.
  ~report_scope() {
    band_set::et.deallocate();
    band_set::wg.deallocate();
    kpoint_set::ngk.deallocate();
    occupation_set::lsmear = false;
    occupation_set::two_fermi_energies = false;
    control_flags::bands_run = false;
    control_flags::iverbosity = 0;
    scf_state::conv_elec = false;
    spin_layout::lsda = false;
    spin_layout::nspin = 1;
  }
  report_scope(const report_scope&) = delete;
  report_scope& operator=(const report_scope&) = delete;
};

}  // namespace

TEST(PrintKsEnergies, BandsAndTheLevelLineOfEachKindOfRun) {
  {
    // An insulator with only its occupied bands: the highest occupied level alone.
    report_scope r(2, 2);
    capture_unit6 cap;
    print_ks_energies();
    const std::string t = cap.text();
    EXPECT_TRUE(has(t,
                    "\n          k = 0.1000-0.2000 0.0000 (   121 PWs)   bands (ev):\n\n"
                    "    -3.7500  -2.2500\n"))
        << t;
    EXPECT_TRUE(has(t, "          k = 0.2000-0.2000 0.0000 (   122 PWs)   bands (ev):"));
    EXPECT_TRUE(has(t, "\n     highest occupied level (ev):    -2.0000\n")) << t;
    EXPECT_FALSE(has(t, "lowest unoccupied"));
    double eh = 0, el = 0;
    get_homo_lumo(eh, el);
    EXPECT_NEAR(eh * rytoev, -2.0, 1e-12);
    // Without an empty band the lowest unoccupied level keeps the placeholder 1.0e6, which is why
    // the report leaves it out.
    EXPECT_EQ(el, 1.0e6);
  }
  {
    // With empty bands: both levels; raised verbosity adds the occupations wg / wk.
    report_scope r(2, 4);
    control_flags::iverbosity = 1;
    // An unconverged run uses the other header, "band energies (ev)" without the plane-wave count.
    scf_state::conv_elec = false;
    capture_unit6 cap;
    print_ks_energies();
    const std::string t = cap.text();
    EXPECT_TRUE(has(t,
                    "          k = 0.1000-0.2000 0.0000     band energies (ev):\n\n"
                    "    -3.7500  -2.2500  -0.7500   0.7500\n"))
        << t;
    EXPECT_TRUE(has(t, "\n     occupation numbers \n     1.0000   1.0000   0.0000   0.0000\n"))
        << t;
    // The lowest empty level is band 3 at k 1: -5.5 + 4.5 + 0.25 = -0.75 eV.
    EXPECT_TRUE(
        has(t, "\n     highest occupied, lowest unoccupied level (ev):    -2.0000   -0.7500\n"))
        << t;
  }
  {
    // Smearing: the Fermi energy; two Fermi energies: both.
    report_scope r(2, 4);
    occupation_set::lsmear = true;
    capture_unit6 cap;
    print_ks_energies();
    EXPECT_TRUE(has(cap.text(), "\n     the Fermi energy is     0.5000 ev\n")) << cap.text();
    occupation_set::two_fermi_energies = true;
    scf_state::energy_terms.fermi_up = 0.25 / rytoev;
    scf_state::energy_terms.fermi_down = -0.75 / rytoev;
    double eh = 0, el = 0;
    // get_homo_lumo prints the level line itself: the text checked next appears after this call,
    // with no second print_ks_energies.
    get_homo_lumo(eh, el);
    EXPECT_TRUE(
        has(cap.text(), "\n     the spin up/dw Fermi energies are     0.2500   -0.7500 ev\n"));
    // With smearing no highest occupied level is determined, and eh comes back as the placeholder
    // -1.0e6.
    EXPECT_EQ(eh, -1.0e6);
  }
  {
    // A band-structure run: no level line and no occupations.
    report_scope r(2, 4);
    // This flag has to suppress the occupations even though the verbosity set next would ask for
    // them.
    control_flags::bands_run = true;
    control_flags::iverbosity = 1;
    capture_unit6 cap;
    print_ks_energies();
    EXPECT_FALSE(has(cap.text(), "level"));
    EXPECT_FALSE(has(cap.text(), "occupation numbers"));
    EXPECT_TRUE(has(cap.text(), "bands (ev):"));
  }
  {
    // Collinear spin: the two halves of the list under their headers, levels per spin.
    report_scope r(4, 4);
    spin_layout::nspin = 2;
    spin_layout::lsda = true;
    // Each spin is filled by its own electron count, one electron per band. Up gives band 3 at k
    // 2, -5.5 + 4.5 + 0.5 = -0.5, and down gives band 2 at k 3 as its lowest empty level, -5.5 +
    // 3.0 + 0.75 = -1.75. The reported empty level may therefore lie below the occupied one.
    kpoint_set::nelup = 3.0;
    kpoint_set::neldw = 1.0;
    capture_unit6 cap;
    print_ks_energies();
    const std::string t = cap.text();
    const auto up = t.find(" ------ SPIN UP ------------\n"),
               dw = t.find(" ------ SPIN DOWN ----------\n");
    ASSERT_NE(up, std::string::npos);
    ASSERT_NE(dw, std::string::npos);
    // The x component 0.1 ik identifies the k point: points 1 and 2 must stand before the
    // spin-down header, points 3 and 4 after it.
    EXPECT_LT(up, t.find("k = 0.1000"));
    EXPECT_LT(t.find("k = 0.2000"), dw);
    EXPECT_LT(dw, t.find("k = 0.3000"));
    // HOMO: band 3 of spin up (k 1, 2), band 1 of spin down (k 3, 4); LUMO: band 4 up, 2 down.
    EXPECT_TRUE(
        has(t, "\n     highest occupied, lowest unoccupied level (ev):    -0.5000   -1.7500\n"))
        << t;
  }
  {
    // 100 k points: advice instead of the bands.
    report_scope r(100, 2);
    capture_unit6 cap;
    print_ks_energies();
    const std::string t = cap.text();
    EXPECT_TRUE(
        has(t, "\n     Number of k-points >= 100: set verbosity='high' to print the bands.\n"));
    EXPECT_FALSE(has(t, "bands (ev):"));
    // Only the list of bands is dropped at this size; the level line is still printed.
    EXPECT_TRUE(has(t, "highest occupied level (ev):"));
  }
}

namespace {

const potgrid::cell_vectors cubic = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
const potgrid::cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};

// Fills the global atom arrays; tau is Cartesian in units of alat, and ityp counts species from 1
// to ntyp.
void set_atoms(const std::vector<int>& ityp, const std::vector<std::array<double, 3>>& tau,
               int ntyp) {
  const int nat = static_cast<int>(ityp.size());
  ions_base::nat = nat;
  ions_base::nsp = ntyp;
  ions_base::ityp.allocate(nat);
  ions_base::tau.allocate(3, nat);
  for (int na = 1; na <= nat; ++na) {
    ions_base::ityp(na) = ityp[na - 1];
    for (int c = 1; c <= 3; ++c) ions_base::tau(c, na) = tau[na - 1][c - 1];
  }
}

void allocate_lists() {
  // The lists have the local size of the dense grid, so the grid must exist before this call and
  // make_pointlists must come after it.
  noncollin_module::pointlist.allocate(potgrid::grid::nnr());
  noncollin_module::factlist.allocate(potgrid::grid::nnr());
}

struct sphere_scope {
  // Runs before the grid is destroyed, since each test declares the grid first. Clearing r_m
  // matters as much as freeing the arrays: a radius left over would count as given in the next
  // test.
  ~sphere_scope() {
    noncollin_module::pointlist.deallocate();
    noncollin_module::factlist.deallocate();
    noncollin_module::r_m = {};
    ions_base::ityp.deallocate();
    ions_base::tau.deallocate();
    ions_base::nat = ions_base::nsp = 0;
    noncollin_module::noncolin = false;
    magnetic_settings::i_cons = 0;
    scf_state::rho.r_space.deallocate();
  }
};

// Distance (bohr) from point r to the nearest image of atom na, over shifts -1..1.
double image_distance(int r, int na) {
  const auto p = potgrid::grid::position(r);
  double best = 1e300;
  // Shifts from -2 to 2 on each axis give 125 images, a margin for the skewed cell and for an atom
  // that starts outside it.
  for (int i = -2; i <= 2; ++i)
    for (int j = -2; j <= 2; ++j)
      for (int k = -2; k <= 2; ++k) {
        double d2 = 0;
        for (int c = 1; c <= 3; ++c) {
          const double x =
              p[c - 1] - cell_base::alat * (ions_base::tau(c, na) + i * cell_base::at(c, 1) +
                                            j * cell_base::at(c, 2) + k * cell_base::at(c, 3));
          d2 += x * x;
        }
        // Squares are compared, so one root at the end is enough.
        best = std::min(best, d2);
      }
  return std::sqrt(best);
}

}  // namespace

TEST(AtomicSpheres, PointListsAgainstTheNearestImageOfEveryAtom) {
  potgrid::grid g(7.0, skewed, 160.0, false, MPI_COMM_WORLD);
  sphere_scope s;
  set_atoms({1, 2, 1}, {{0.1, 0.2, 0.05}, {0.6, 0.45, 0.4}, {-0.35, 0.8, 0.7}}, 2);
  noncollin_module::r_m = {0.0, 5.0};  // species 1 not given, species 2 too large
  allocate_lists();
  capture_unit6 cap;
  make_pointlists();
  const std::string t = cap.text();
  const int rank = potgrid::rank_of(MPI_COMM_WORLD);
  if (rank == 0) {
    EXPECT_TRUE(has(t, "     Generating pointlists ...\n"));
    EXPECT_TRUE(has(t, " (a.u.) for type    1\n")) << t;
    EXPECT_TRUE(has(t, " (a.u.) for type    2\n"));
  }
  // The outer shells of neighbouring atoms at most touch.
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) {
      double dmin = 1e300;
      const auto pa = ions_base::tau.column(a);
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j)
          for (int k = -1; k <= 1; ++k) {
            double d2 = 0;
            for (int c = 1; c <= 3; ++c) {
              const double x = ions_base::tau(c, b) + i * cell_base::at(c, 1) +
                               j * cell_base::at(c, 2) + k * cell_base::at(c, 3) - pa(c);
              d2 += x * x;
            }
            // Skips the atom itself at distance zero but keeps its own periodic images, which
            // limit its radius as well.
            if (d2 > 1e-16) dmin = std::min(dmin, std::sqrt(d2));
          }
      const double ra = noncollin_module::r_m[ions_base::ityp(a) - 1];
      const double rb = noncollin_module::r_m[ions_base::ityp(b) - 1];
      // The weight reaches zero at 1.2 times the radius. If the sum of two such outer radii stays
      // within the distance of the atoms, no point belongs to two of them, and one atom index per
      // grid point is enough.
      EXPECT_LE(1.2 * (ra + rb), dmin * (1 + 1e-12));
    }
  // Every point against the nearest image of each atom.
  int inside = 0, shell = 0;
  for (int r = 1; r <= potgrid::grid::npoints(); ++r) {
    int expect_atom = 0;
    double expect_w = 0;
    for (int na = 1; na <= 3; ++na) {
      const double d = image_distance(r, na) / cell_base::alat;
      const double R = noncollin_module::r_m[ions_base::ityp(na) - 1];
      // Within rounding of a boundary either side may be chosen; at 1.2 R the atom index itself
      // would jump between na and 0. Such points are marked -1 and skipped.
      if (std::abs(d - R) < 1e-12 || std::abs(d - 1.2 * R) < 1e-9) expect_atom = -1;  // edge
      if (expect_atom < 0) break;
      if (d <= R) {
        expect_atom = na;
        expect_w = 1.0;
        ++inside;
      } else if (d <= 1.2 * R) {
        expect_atom = na;
        // The weight falls linearly from 1 at R to 0 at 1.2 R; at d = 1.1 R it is 0.5.
        expect_w = 1.0 - (d - R) / (0.2 * R);
        ++shell;
      }
    }
    if (expect_atom < 0) continue;
    EXPECT_EQ(noncollin_module::pointlist(r), expect_atom) << r;
    EXPECT_NEAR(noncollin_module::factlist(r), expect_w, 1e-10) << r;
  }
  int counts[2] = {inside, shell};
  // Summed over the processes because a single one may hold few or no points near an atom.
  MPI_Allreduce(MPI_IN_PLACE, counts, 2, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  // Guards against an empty comparison: both the spheres and the shells must contain a fair number
  // of points.
  EXPECT_GT(counts[0], 100);
  EXPECT_GT(counts[1], 100);
}

TEST(AtomicSpheres, WeightOneOnTheSphereAndOneHalfAtOnePointOneRadius) {
  potgrid::grid g(8.0, cubic, 200.0, false, MPI_COMM_WORLD);
  sphere_scope s;
  set_atoms({1}, {{0.0, 0.0, 0.0}}, 1);
  const int nr = potgrid::grid::d().nr1;
  // With at least 30 points per axis the radius is at most 1/3 alat, below the limit 0.99 / 2.4 =
  // 0.4125, so make_pointlists has no reason to shrink it.
  ASSERT_GE(nr, 30);
  // Exactly ten grid steps, so points on the x axis fall at known multiples of the radius.
  noncollin_module::r_m = {10.0 / nr};
  allocate_lists();
  capture_unit6 cap;
  make_pointlists();
  EXPECT_EQ(noncollin_module::r_m[0], 10.0 / nr);  // small enough to stay
  EXPECT_FALSE(has(cap.text(), "new r_m"));
  // Points (10, 0, 0) and (11, 0, 0) lie in plane 0.
  if (potgrid::grid::d().plane_offset(potgrid::grid::d().my_rank + 1) == 0 &&
      potgrid::grid::d().my_npp > 0) {
    // The first coordinate runs fastest and indices start at 1, so index 11 is the point ten steps
    // out, exactly on the sphere, where the weight is still 1.
    EXPECT_EQ(noncollin_module::pointlist(11), 1);
    EXPECT_EQ(noncollin_module::factlist(11), 1.0);
    EXPECT_EQ(noncollin_module::pointlist(12), 1);
    // Eleven steps out: 1 - (11 - 10) / (0.2 * 10) = 0.5.
    EXPECT_NEAR(noncollin_module::factlist(12), 0.5, 1e-12);
    // Thirteen steps lie beyond the shell, which ends at twelve. The point at twelve is not tested
    // because rounding decides its side.
    EXPECT_EQ(noncollin_module::pointlist(14), 0);
  }
}

TEST(AtomicSpheres, MomentsOfASphericalMagneticDensity) {
  potgrid::grid g(10.0, cubic, 200.0, false, MPI_COMM_WORLD);
  sphere_scope s;
  const std::array<double, 3> tau{0.3, 0.2, 0.1};
  set_atoms({1}, {tau}, 1);
  allocate_lists();
  capture_unit6 cap;
  // No radius is given, so it follows from the nearest image at 1 alat: 2 * 1.2 * R = 0.99 gives R
  // = 0.4125 alat, or 4.125 bohr in this cell of 10 bohr.
  make_pointlists();
  // A single atom: its radius from the distance to its own images (1 alat), with the message.
  EXPECT_NEAR(noncollin_module::r_m[0], 0.99 / 2.4, 1e-14);
  if (potgrid::rank_of(MPI_COMM_WORLD) == 0) {
    EXPECT_TRUE(
        has(cap.text(), "     new r_m :   0.4125 (alat units)  4.1250 (a.u.) for type    1\n"))
        << cap.text();
  }

  // Gaussians of width 0.6 bohr around the atom: charge 3 and moment 2.
  const double sigma = 0.6;
  auto gauss = [&](const potgrid::vec3& x) {
    double d2 = 1e300;
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j)
        for (int k = -1; k <= 1; ++k) {
          const double dx = x[0] - 10.0 * (tau[0] + i), dy = x[1] - 10.0 * (tau[1] + j),
                       dz = x[2] - 10.0 * (tau[2] + k);
          // Only the nearest image counts; the others are too far away to add anything visible at
          // this width.
          d2 = std::min(d2, dx * dx + dy * dy + dz * dz);
        }
    return std::exp(-d2 / (2 * sigma * sigma)) /
           std::pow(2 * std::numbers::pi * sigma * sigma, 1.5);
  };
  // Spin up holds 2.5 and spin down 0.5 electrons: their sum is the charge 3, their difference the
  // moment 2.
  const auto up = potgrid::grid::field([&](const potgrid::vec3& x) { return 2.5 * gauss(x); });
  const auto dw = potgrid::grid::field([&](const potgrid::vec3& x) { return 0.5 * gauss(x); });
  auto& rho = scf_state::rho.r_space;
  rho.allocate(potgrid::grid::nnr(), 2);
  for (int r = 1; r <= potgrid::grid::nnr(); ++r) {
    rho(r, 1) = up(r);
    rho(r, 2) = dw(r);
  }
  // A nonzero target serves only to show up in the "constr" column of the report.
  magnetic_settings::cons_targets(1, 1) = 0.25;
  report_mag();
  farray<double, 1> q(1);
  farray<double, 2> m(1, 1);
  get_locals(q.view(), m.view(), rho.view());
  EXPECT_NEAR(q(1), 3.0, 1e-9);
  EXPECT_NEAR(m(1, 1), 2.0, 1e-9);
  if (potgrid::rank_of(MPI_COMM_WORLD) == 0) {
    EXPECT_TRUE(has(cap.text(),
                    "\n     Magnetic moment per site:\n"
                    "     atom:    1    charge:    3.0000    magn:    2.0000    "
                    "constr:    0.2500\n"))
        << cap.text();
  }
  // sphere_scope does not reset the targets, so this is done here.
  magnetic_settings::cons_targets(1, 1) = 0.0;

  // Noncollinear: the moment along +z, -z and a vanishing one.
  noncollin_module::noncolin = true;
  struct mcase {
    double mz, scale;
    const char* polar;
  };
  // Columns are the moment along z, a scale and the expected r, theta and phi. An undefined angle
  // is printed as 360: phi whenever x and y vanish, and theta too when the whole moment is zero.
  for (const mcase& c : {mcase{2.0, 1.0, "    2.000000    0.000000  360.000000"},
                         mcase{-2.0, 1.0, "    2.000000  180.000000  360.000000"},
                         mcase{1.0, 0.0, "    0.000000  360.000000  360.000000"}}) {
    // Four columns now: the charge, then the moment along x, y and z. The loop below writes only
    // the first and the last, so the expected angles depend on x and y being zero after allocate.
    rho.allocate(potgrid::grid::nnr(), 4);
    const auto n = potgrid::grid::field([&](const potgrid::vec3& x) { return 3.0 * gauss(x); });
    const auto mz =
        potgrid::grid::field([&](const potgrid::vec3& x) { return c.scale * c.mz * gauss(x); });
    for (int r = 1; r <= potgrid::grid::nnr(); ++r) {
      rho(r, 1) = n(r);
      rho(r, 4) = mz(r);
    }
    // A fresh capture per case keeps text from an earlier case from satisfying the checks.
    capture_unit6 cap2;
    report_mag();
    if (potgrid::rank_of(MPI_COMM_WORLD) == 0) {
      const std::string t = cap2.text();
      EXPECT_TRUE(has(t, std::string("     polar coord.: r, theta, phi [deg] : ") + c.polar + "\n"))
          << t;
      EXPECT_TRUE(has(t, "     charge :     3.000000\n"));
      EXPECT_FALSE(has(t, "Magnetic moment per site"));
    }
  }
}

TEST(SpinForms, QuantizationAxisOfCollinearStartingMoments) {
  struct ucase {
    std::vector<std::array<double, 3>> m;
    bool lsign;
    std::array<double, 3> ux;
  };
  const double r = 1.0 / std::sqrt(2.0);
  // Zero moments are passed over when the axis is sought. In the first case (1, 1, 0) sets it,
  // normalized to (r, r, 0), and (-2, -2, 0) still agrees because only the line counts, not the
  // sign.
  const ucase cases[] = {
      {{{0, 0, 0}, {1, 1, 0}, {-2, -2, 0}, {0, 0, 0}}, true, {r, r, 0}},  // opposite ones too
      {{{0, 0, 1}, {0, 0.5, 1}}, false, {0, 0, 1}},                       // one off the axis
      {{{0, 0, 0}, {0, 0, 0}}, false, {0, 0, 0}},                         // none magnetized
  };
  for (const auto& c : cases) {
    const int nat = static_cast<int>(c.m.size());
    farray<double, 2> m(3, nat);
    for (int na = 1; na <= nat; ++na)
      for (int i = 1; i <= 3; ++i) m(i, na) = c.m[na - 1][i - 1];
    // Starts from values no unit vector can have, so an axis that was not written would fail the
    // check. Its content is compared only when lsign is true.
    std::array<double, 3> ux{9, 9, 9};
    capture_unit6 cap;
    compute_ux(m.view(), ux, nat);
    EXPECT_EQ(noncollin_module::lsign, c.lsign);
    if (c.lsign) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(ux[i], c.ux[i], 1e-15);
      EXPECT_EQ(cap.text(),
                "\n     Fixed quantization axis for GGA:     0.707107    0.707107    0.000000\n");
    } else {
      EXPECT_EQ(cap.text(), "");
    }
  }
  std::array<double, 3> ux{};
  // With no atoms there is no moment to define an axis, so the flag must be false; the single
  // column of the array is only a placeholder.
  compute_ux(farray<double, 2>(3, 1).view(), ux, 0);
  EXPECT_FALSE(noncollin_module::lsign);
}
