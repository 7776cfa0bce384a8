// The boundary conditions and outside fields of a plain run over 1, 2 and 4 processes: with
// their options off the sawtooth and magnetic terms, the isolated-system correction, the
// screening medium, the dispersion clean-up and the Berry-phase state take their off paths;
// with a Berry-phase option the global G maps match a brute-force search; bad settings stop on
// every process with a message naming the setting.
#include <gtest/gtest.h>
#include <mpi.h>

#include <functional>
#include <string>
#include <vector>

#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/fields/add_bfield.hpp"
#include "groundstate/fields/add_efield.hpp"
#include "groundstate/fields/berry_phase.hpp"
#include "groundstate/fields/martyna_tuckerman.hpp"
#include "groundstate/fields/xdm_module.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/groundstate/iosys_test_util.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"

using namespace sorvane;
using namespace potgrid;
using sorvane::test::fatal_of;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
// Rows are the three lattice vectors, in units of the cell length handed to the grid. No two are
// orthogonal, so a mix-up of components or axes shows in the results.
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};

int world_size() { return size_of(world); }

// Number of processes for which ok holds.
int count_over_world(bool ok) {
  int n = ok ? 1 : 0;
  // A collective sum: all processes must reach this call, or the others wait in it. With 4
  // processes of which one saw a different outcome the result is 3, and it is the same number on
  // every process.
  MPI_Allreduce(MPI_IN_PLACE, &n, 1, MPI_INT, MPI_SUM, world);
  return n;
}

// Puts the process-wide switches back to their off values. The tests share these globals, so this
// runs before and after each test and again inside loops over cases; a switch that a test sets but
// that is not listed here has to be restored by the test itself.
void reset_options() {
  namespace sf = sawtooth_field;
  sf::tefield = sf::dipfield = false;
  sf::edir = 1;
  sf::eopreg = 0.1;
  sf::efield_first_call = true;
  magnetic_settings::i_cons = 0;
  noncollin_module::noncolin = false;
  spin_layout::nspin = 1;
  martyna_tuckerman::mt_correction_on = false;
  esm::esm_active = false;
  esm::esm_bc = "pbc";
  namespace bs = berry_settings;
  bs::lberry = bs::lelfield = bs::lorbm = bs::lcalc_z2 = false;
  dispersion::vdw_xdm = false;
}

// Makes a fatal stop observable: under the throwing handler fatal_of can return the stop's source,
// routine, message and code, and an empty message means that nothing stopped.
struct BoundaryFields : testing::Test {
  fatal_stop_handler previous;
  void SetUp() override {
    // The old handler is kept before it is replaced, so that TearDown can put it back for tests
    // outside this fixture.
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    reset_options();
  }
  void TearDown() override {
    // These releases run after tests that never allocated the arrays too, so they rely on
    // deallocate accepting an unallocated array. They also clear what a test left behind when an
    // ASSERT returned early.
    bp::mapgp_global.deallocate();
    bp::mapgm_global.deallocate();
    bp::mapg_owner.deallocate();
    bp::nx_el.deallocate();
    uspp_param::upf.deallocate();
    reset_options();
    set_fatal_stop_handler(previous);
  }
};

// A potential column and a density of the local grid with recognisable values.
struct fields {
  farray<double, 2> v, rho;
  // The values depend only on r and is, so two objects of the same size are identical bit for bit,
  // and one can serve as the untouched reference for the other.
  explicit fields(int nnr, int nspin) : v(nnr, nspin), rho(nnr, nspin) {
    for (int is = 1; is <= nspin; ++is)
      for (int r = 1; r <= nnr; ++r) {
        // For r = 3 and is = 2 this gives v = -1.25 and, below, rho = 2.03; neighbouring points
        // and the two columns differ, so a shifted or swapped write is seen.
        v(r, is) = 0.25 * r - is;
        rho(r, is) = 0.01 * (r % 7) + is;
      }
  }
};

TEST_F(BoundaryFields, OptionsOffTakeTheOffPaths) {
  // The object is not named again: the sizes and helpers are reached through static members of
  // grid, and nnr is the number of points held by this process.
  grid gr(6.0, skewed, 30.0, false, world);
  const int nnr = grid::nnr();
  struct off_case {
    const char* what;
    std::function<void()> set;  // the settings of the case, all options off
    std::function<void(fields&, double&)> call;
  };
  auto efield = [](bool static_call) {
    // The flag is captured by value because the returned function outlives the parameter of the
    // factory.
    return [static_call](fields& f, double& e) {
      add_efield(f.v.column(1), e, f.rho.view(), static_call);
    };
  };
  // The energy is ignored here, as add_bfield takes none; the energy check below then holds
  // trivially for these cases.
  auto bfield = [](fields& f, double&) { add_bfield(f.v.view(), f.rho.view()); };
  const off_case cases[] = {
      {"add_efield from setlocal", [] {}, efield(true)},
      {"add_efield from v_of_rho", [] {}, efield(false)},
      // The dipole correction and a bad direction count only with the field on.
      {"add_efield, dipole correction without field", [] { sawtooth_field::dipfield = true; },
       efield(false)},
      {"add_efield, bad edir without field", [] { sawtooth_field::edir = 7; }, efield(true)},
      {"add_bfield, nspin 2, no constraint", [] { spin_layout::nspin = 2; }, bfield},
      {"add_bfield, nspin 1 with a constraint", [] { magnetic_settings::i_cons = 1; }, bfield},
      {"add_bfield, nspin 1 with an undefined kind", [] { magnetic_settings::i_cons = 5; }, bfield},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case sets only its own switch, so the previous one must be undone first; otherwise
    // dipfield or the bad edir would carry over.
    reset_options();
    c.set();
    // Two columns are used even when nspin is 1, so a stray write to the second column is caught
    // as well.
    fields f(nnr, 2);
    const fields before(nnr, 2);
    // 0.375 has an exact binary form, and an off path must not even add a rounded zero-sized term,
    // hence the exact comparisons.
    double energy = 0.375;
    capture_unit6 out;
    EXPECT_EQ(fatal_of([&] { c.call(f, energy); }).message, "");
    EXPECT_EQ(energy, 0.375);
    for (int is = 1; is <= 2; ++is)
      for (int r = 1; r <= nnr; ++r) {
        ASSERT_EQ(f.v(r, is), before.v(r, is));
        ASSERT_EQ(f.rho(r, is), before.rho(r, is));
      }
    EXPECT_EQ(out.text(), "");  // no "Adding external electric field"
    // The first-call flag must survive the off path, so that a later call with the field on still
    // counts as the first.
    EXPECT_TRUE(sawtooth_field::efield_first_call);
  }

  // The isolated-system switches: off by default, one flag under both names.
  EXPECT_FALSE(martyna_tuckerman::mt_correction_on);
  EXPECT_FALSE(isolated_systems::martyna_tuckerman_on);
  // Written under one name and read under the other, which shows that both refer to a single flag.
  isolated_systems::martyna_tuckerman_on = true;
  EXPECT_TRUE(martyna_tuckerman::mt_correction_on);
  // Marking the correction as obsolete only lowers its up-to-date flag; it must not allocate the
  // table.
  martyna_tuckerman::tag_wg_corr_as_obsolete();
  EXPECT_FALSE(martyna_tuckerman::wg_corr_up_to_date);
  EXPECT_FALSE(martyna_tuckerman::wg_corr.allocated());
  isolated_systems::martyna_tuckerman_on = false;
}

// Without the medium, or with it on and the periodic boundary condition, the Hartree term is the
// periodic one: no screening-medium operation is reached (each would stop the run).
TEST_F(BoundaryFields, HartreeTermWithoutTheScreeningMediumIsPeriodic) {
  grid gr(6.0, skewed, 30.0, false, world);
  spin_layout::nspin = 1;
  // One spin column that stays positive: the two waves take away at most 0.013 from 0.02, leaving
  // 0.007 or more.
  const auto rho = grid::density({grid::field([](const vec3& x) {
    return 0.02 + 0.01 * std::cos(2.0 * x[0] - x[2]) + 0.003 * std::sin(x[1]);
  })});
  // Computes the Hartree energy and potential under the given medium settings. The settings stay
  // in force after the call, so each call sets both, and the fixture clears the last pair.
  auto hartree = [&](bool active, const char* bc) {
    esm::esm_active = active;
    esm::esm_bc = bc;
    farray<double, 2> v(grid::nnr(), 1);
    double ehart = 0, charge = 0;
    EXPECT_EQ(fatal_of([&] { v_h(rho.g_space.view(), ehart, charge, v.view()); }).message, "");
    return std::pair{ehart, v};
  };
  const auto [e0, v0] = hartree(false, "pbc");
  // Guards the comparisons below: with a zero energy they could agree without the Hartree term
  // having been computed.
  EXPECT_GT(e0, 0.0);
  // Neither a condition without the active flag nor the flag with pbc may select the medium.
  // Equality is exact because the same periodic path must run on the same data.
  for (auto [active, bc] : {std::pair{false, "bc1"}, {false, "bc4"}, {true, "pbc"}}) {
    SCOPED_TRACE(std::string(bc) + (active ? " active" : " off"));
    const auto [e, v] = hartree(active, bc);
    EXPECT_EQ(e, e0);
    for (int r = 1; r <= grid::nnr(); ++r) ASSERT_EQ(v(r, 1), v0(r, 1));
  }
}

// The dispatchers of the medium refuse the periodic condition and an unknown one through errore
// (status 1 on every process); the local-potential forces need the in-plane maps.
TEST_F(BoundaryFields, ScreeningMediumDispatchers) {
  // Small placeholder arrays suffice and no grid is built, because each dispatcher must stop
  // before it needs real data.
  farray<std::complex<double>, 2> rhog(4, 1);
  std::vector<std::complex<double>> aux(8);
  farray<double, 2> force(3, 2);
  struct dispatch_case {
    const char* routine;
    std::function<void()> call;
  };
  const dispatch_case cases[] = {
      {"esm_hartree",
       [&] {
         double e = 0;
         esm::esm_hartree(rhog.view(), e, aux);
       }},
      {"esm_local", [&] { esm::esm_local(aux); }},
      {"esm_force_lc", [&] { esm::esm_force_lc(aux, force.view()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.routine);
    // Set anew for each dispatcher, since the previous round ends with the unknown condition.
    esm::esm_bc = "pbc";
    auto info = fatal_of(c.call);
    EXPECT_EQ(info.source, "stop");  // a plain stop, not the framed report
    EXPECT_EQ(info.routine, c.routine);
    EXPECT_EQ(info.message, std::string(c.routine) + " must not be called for esm_bc = pbc");
    // The code is compared on each process and the matches are summed, so a stop that reached only
    // some of them gives less than the world size.
    EXPECT_EQ(count_over_world(info.code == 1), world_size());
    // Only the force routine is tried with valid conditions: nothing here has set up its in-plane
    // maps, so it must still stop, now for that reason.
    if (std::string(c.routine) == "esm_force_lc")
      for (const char* bc : {"bc1", "bc4"}) {
        esm::esm_bc = bc;
        info = fatal_of(c.call);
        EXPECT_EQ(info.message, "the in-plane maps are not set up (esm_init not called)");
      }
    esm::esm_bc = "bc9";
    EXPECT_EQ(fatal_of(c.call).message, "unknown esm_bc 'bc9'");
  }
}

TEST_F(BoundaryFields, MagneticConstraintChecks) {
  farray<double, 2> v(8, 4), rho(8, 4);
  // Kinds 2 and 6 exist but need a noncollinear run, and their stop code is the kind itself; kinds
  // 5 and 7 are undefined and give code 1 in either spin layout. The kind matters only beyond
  // nspin 1: the off-path test above passes kind 5 with nspin 1 without a stop.
  struct kind_case {
    int i_cons, nspin;
    bool noncolin;
    const char* message;
    int code;
  };
  const char* collinear = "this magnetic constraint only applies to non collinear calculations";
  const kind_case cases[] = {
      {2, 2, false, collinear, 2},
      {6, 2, false, collinear, 6},
      {5, 2, false, "i_cons not programmed", 1},
      {7, 4, true, "i_cons not programmed", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("i_cons " + std::to_string(c.i_cons));
    magnetic_settings::i_cons = c.i_cons;
    spin_layout::nspin = c.nspin;
    noncollin_module::noncolin = c.noncolin;
    const auto info = fatal_of([&] { add_bfield(v.view(), rho.view()); });
    EXPECT_EQ(info.routine, "add_bfield");
    EXPECT_EQ(info.message, c.message);
    EXPECT_EQ(count_over_world(info.code == c.code), world_size());
  }
  // Equal addresses mean one object under two names, so a value stored through either is seen
  // through the other and no copy has to be kept in step.
  EXPECT_EQ(&magnetic_settings::mag_constraint, &magnetic_settings::cons_targets);
  EXPECT_EQ(&magnetic_settings::bfield, &magnetic_settings::ext_bfield);
}

TEST_F(BoundaryFields, ReleasesAreHarmlessWhenNothingIsAllocated) {
  namespace x = xdm_module;
  EXPECT_EQ(fatal_of([] { x::cleanup_xdm(); }).message, "");
  // The first call may still find arrays from elsewhere; the second surely meets none, which is
  // the case under test.
  EXPECT_EQ(fatal_of([] { x::cleanup_xdm(); }).message, "");
  x::rfree.allocate(5, 2);
  x::cpair.allocate(fbounds(2), fbounds(2), fbounds(2, 4));
  x::lenv.allocate(3, 7);
  x::afree.allocate(2);
  // Both values are moved off their resting state so the checks can tell what the clean-up resets
  // (the ready flag) from what it leaves alone (c6max).
  x::coef_ready = true;
  x::c6max = 3.5;
  x::cleanup_xdm();
  EXPECT_FALSE(x::rfree.allocated() || x::cpair.allocated() || x::lenv.allocated() ||
               x::afree.allocated());
  EXPECT_FALSE(x::coef_ready);  // the coefficients do not outlive the run
  EXPECT_EQ(x::c6max, 3.5);
  // The fixture knows nothing of the XDM state, so it is put back by hand.
  x::coef_ready = false;
  x::c6max = 0.0;

  // Without a Berry-phase option the maps are neither built nor freed here.
  EXPECT_EQ(fatal_of([] { bp::deallocate_bp_efield(); }).message, "");
  // Allocated by hand with all options off; the shape is irrelevant, as only the allocation state
  // is checked. The release must leave it alone until an option is switched on below.
  bp::mapgp_global.allocate(3, 3);
  bp::deallocate_bp_efield();
  EXPECT_TRUE(bp::mapgp_global.allocated());
  berry_settings::lcalc_z2 = true;
  bp::nx_el.allocate(4, 3);
  bp::deallocate_bp_efield();
  EXPECT_FALSE(bp::mapgp_global.allocated() || bp::nx_el.allocated());
  EXPECT_EQ(fatal_of([] { bp::deallocate_bp_efield(); }).message, "");
}

TEST_F(BoundaryFields, GlobalMapsOnlyWithABerryPhaseOption) {
  grid gr(6.0, skewed, 30.0, false, world);
  const int ngm = gvect::ngm, ngm_g = gvect::ngm_g;
  // Non-default values, so that the reset is visible: even without an option the two calls below
  // must clear the saved polarization state while building no maps.
  bp::pol_saved = true;
  bp::pol_branch_shift = {1.0, 2.0, 3.0};
  bp::allocate_bp_efield();
  bp::bp_global_map();
  EXPECT_FALSE(bp::mapgp_global.allocated() || bp::mapgm_global.allocated() ||
               bp::mapg_owner.allocated());
  EXPECT_FALSE(bp::pol_saved);
  EXPECT_EQ(bp::pol_branch_shift, (std::array<double, 3>{}));

  // Any one of the four options alone must be enough to build the maps, so each is switched on by
  // itself.
  for (bool* option : {&berry_settings::lberry, &berry_settings::lelfield, &berry_settings::lorbm,
                       &berry_settings::lcalc_z2}) {
    reset_options();
    *option = true;
    bp::allocate_bp_efield();
    // Fatal checks, because the loops below index the maps up to ngm_g.
    ASSERT_EQ(bp::mapgp_global.extent(1), ngm_g);
    ASSERT_EQ(bp::mapg_owner.extent(2), ngm_g);
    // A second allocation while the maps are held is refused.
    const auto twice = fatal_of([] { bp::allocate_bp_efield(); });
    EXPECT_EQ(twice.message, "Attempting to allocate already allocated variable 'mapgp_global'");
    // Fills the maps allocated above; the refused second allocation must have left them usable.
    bp::bp_global_map();

    // Reference: every G vector's Miller indices gathered from all processes, and the
    // neighbours found by a linear search.
    farray<int, 2> all(3, ngm_g);
    // The zeros are needed by the sum below: each G vector is held by one process, so adding its
    // indices to zeros from the others yields them unchanged.
    all.fill(0);
    for (int ig = 1; ig <= ngm; ++ig)
      for (int c = 1; c <= 3; ++c) all(c, gvect::ig_l2g(ig)) = gvect::mill(c, ig);
    MPI_Allreduce(MPI_IN_PLACE, all.data(), 3 * ngm_g, MPI_INT, MPI_SUM, world);
    // Returns the global position counted from 1, or 0 when the vector is not in the list, which
    // is the value the maps must hold for a missing neighbour.
    auto find = [&](int a, int b, int c) {
      for (int k = 1; k <= ngm_g; ++k)
        if (all(1, k) == a && all(2, k) == b && all(3, k) == c) return k;
      return 0;
    };
    int bad = 0, outside = 0;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= ngm_g; ++i) {
        // Unit step along direction j. For j = 2 it is (0, 1, 0), so the vector (1, 0, -1) has the
        // neighbours (1, 1, -1) and (1, -1, -1).
        const int e[3] = {j == 1, j == 2, j == 3};
        const int up = find(all(1, i) + e[0], all(2, i) + e[1], all(3, i) + e[2]);
        const int dn = find(all(1, i) - e[0], all(2, i) - e[1], all(3, i) - e[2]);
        // Mismatches are counted instead of asserted one by one, so a wrong map gives one failure
        // with its extent.
        bad += (bp::mapgp_global(i, j) != up) + (bp::mapgm_global(i, j) != dn);
        outside += (up == 0);
      }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(outside, 0);  // the sphere's boundary has neighbours outside it
    for (int ig = 1; ig <= ngm; ++ig) {
      // Owners are ranks counted from 1, so rank 2 is stored as 3, and the second entry is the
      // index local to that owner. Each process can verify only its own vectors this way.
      ASSERT_EQ(bp::mapg_owner(1, gvect::ig_l2g(ig)), mp_images::image_rank + 1);
      ASSERT_EQ(bp::mapg_owner(2, gvect::ig_l2g(ig)), ig);
    }
    // Covers the whole list on each process, including vectors held elsewhere: an entry below 1
    // would be a vector without an owner.
    int unowned = 0;
    for (int i = 1; i <= ngm_g; ++i) unowned += bp::mapg_owner(1, i) < 1;
    EXPECT_EQ(unowned, 0);
    if (world_size() == 1) {
      for (int i = 1; i <= ngm_g; ++i) ASSERT_EQ(bp::mapg_owner(2, i), i);
    }
    // Must come while the option is still on, since the release does nothing otherwise, and before
    // the next option, whose allocation would be refused.
    bp::deallocate_bp_efield();
    EXPECT_FALSE(bp::mapgp_global.allocated() || bp::mapg_owner.allocated());
  }
}

// Bad settings: each stops through errore with status 1 on every process, naming the setting.
TEST_F(BoundaryFields, BadSettingsStopOnEveryProcess) {
  namespace ip = input_parameters;
  // The set function changes settings from their defaults, and run is the routine that must then
  // stop; keeping them apart lets the loop reset everything before each case.
  struct bad_case {
    const char* what;
    std::function<void()> set;
    std::function<void()> run;
    const char* routine;
    std::string message;
  };
  // The first species passes the check and the second does not, so the check has to look beyond
  // the first. The array allocated here is released at the end of the loop body.
  auto non_paw_species = [] {
    ions_base::nsp = 2;
    uspp_param::upf.allocate(2);
    uspp_param::upf(1).is_paw = true;
    uspp_param::upf(2).is_paw = false;
  };
  const bad_case cases[] = {
      {"eopreg 0",
       [] {
         ip::tefield = true;
         ip::eopreg = 0.0;
       },
       iosys_sections::electric_field_interplay, "iosys",
       "eopreg must lie strictly between 0 and 1"},
      {"eopreg 1 with the dipole correction",
       [] {
         // The dipole correction alone, without tefield, already brings the range check into
         // force, and the upper bound itself is excluded.
         ip::dipfield = true;
         ip::eopreg = 1.0;
       },
       iosys_sections::electric_field_interplay, "iosys",
       "eopreg must lie strictly between 0 and 1"},
      {"eopreg negative",
       [] {
         ip::tefield = true;
         ip::eopreg = -0.2;
       },
       iosys_sections::electric_field_interplay, "iosys",
       "eopreg must lie strictly between 0 and 1"},
      {"edir 0 reaching the field",
       [] { sawtooth_field::tefield = true, sawtooth_field::edir = 0; },
       [] {
         // Four points and an empty density are enough, because the direction must be refused
         // before either is used.
         farray<double, 1> v(4);
         double e = 0;
         add_efield(v.view(), e, {}, true);
       },
       "add_efield", " wrong edir"},
      {"nppstr 1 with lberry",
       [] {
         ip::lberry = true;
         ip::nppstr = 1;
       },
       iosys_sections::berry_phase, "iosys", "nppstr must be at least 2 with lberry"},
      {"more strings than the k-point capacity", [] {},
       [] {
         // With the identity as the only symmetry and unit reciprocal axes, time reversal alone
         // reduces the grid: of the offsets 0 to 7, 1 pairs with 7, 2 with 6 and 3 with 5, while 0
         // and 4 stand alone, which leaves five strings.
         farray<int, 3> s(3, 3, 1);
         s.fill(0);
         for (int i = 1; i <= 3; ++i) s(i, i, 1) = 1;
         farray<double, 2> bg(3, 3), xk(3, 30);
         farray<double, 1> wk(30);
         bg.fill(0.0);
         for (int i = 1; i <= 3; ++i) bg(i, i) = 1.0;
         int nks = 0;
         // An 8 x 1 x 1 grid has five points after time reversal: 5 * 7 > 30.
         kp_strings(7, 3, 1, s.view(), bg.view(), 30, 0, 0, 0, 8, 1, 4, nks, xk.view(), wk.view());
       },
       "kp_strings",
       "nppstr * number of strings = 35 k points exceeds the capacity of the k-point list (30)"},
      {"lorbm with nspin 2",
       [] {
         ip::lorbm = true;
         ip::nspin = 2;
       },
       iosys_sections::berry_phase, "iosys", "lorbm not implemented with nspin = 2"},
      {"XDM with a non-PAW species", non_paw_species, xdm_module::init_xdm, "init_xdm",
       "XDM only implemented for PAW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sorvane::test::reset_input_and_flags();
    reset_options();
    c.set();
    const auto info = fatal_of(c.run);
    EXPECT_EQ(info.source, "errore");
    EXPECT_EQ(info.routine, c.routine);
    EXPECT_EQ(info.message, c.message);
    // Code and message are tested together, so a process that stopped for another reason is not
    // counted.
    EXPECT_EQ(count_over_world(info.code == 1 && info.message == c.message), world_size());
    uspp_param::upf.deallocate();
  }
  sorvane::test::reset_input_and_flags();

  // All species PAW: the set-up passes its check and refuses an element beyond the table of
  // free-atom polarizabilities.
  ions_base::nsp = 2;
  uspp_param::upf.allocate(2);
  uspp_param::upf(1).is_paw = uspp_param::upf(2).is_paw = true;
  // The first element lies within the table, so the stop can only come from the second, whose
  // atomic number 103 is one past the end.
  ions_base::atm[0] = "Si ";
  ions_base::atm[1] = "Lr ";
  const auto info = fatal_of(xdm_module::init_xdm);
  EXPECT_EQ(info.routine, "init_xdm");
  EXPECT_EQ(info.message,
            "no free-atom polarizability for atomic number 103 (the table ends at 102)");
  ions_base::atm[0] = ions_base::atm[1] = "";
}

// The input transfer sets the switches from assume_isolated and accepts the five conditions.
TEST_F(BoundaryFields, InputTransferOfTheIsolatedSystemSwitches) {
  namespace ip = input_parameters;
  struct iso_case {
    const char* assume_isolated;
    const char* esm_bc;
    bool mt, esm;
  };
  // Both spellings, mt and m-t, select the same correction. The entries with bc1 but no esm show
  // that naming a boundary condition does not switch the medium on.
  const iso_case cases[] = {{"none", "pbc", false, false}, {"mt", "pbc", true, false},
                            {"m-t", "bc1", true, false},   {"esm", "bc2", false, true},
                            {"esm", "bc3", false, true},   {"none", "bc1", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.assume_isolated) + " " + c.esm_bc);
    sorvane::test::reset_input_and_flags();
    ip::assume_isolated = c.assume_isolated;
    ip::esm_bc = c.esm_bc;
    EXPECT_EQ(fatal_of(iosys_sections::isolated_and_fcp).message, "");
    EXPECT_EQ(martyna_tuckerman::mt_correction_on, c.mt);
    EXPECT_EQ(esm::esm_active, c.esm);
    // The condition is carried over even when the medium stays off.
    EXPECT_EQ(esm::esm_bc, c.esm_bc);
  }
  sorvane::test::reset_input_and_flags();
}

// The field vector of the input reaches the finite-field k grid, which reads it from bp.
TEST_F(BoundaryFields, FieldVectorReachesTheStringMaps) {
  namespace ip = input_parameters;
  sorvane::test::reset_input_and_flags();
  ip::lelfield = true;
  // The input vector counts from 1 and the array in bp from 0, so component 1 must arrive in
  // element 0. The three values differ and are exact in binary, so a swap is seen and equality can
  // be strict.
  ip::efield_cart(1) = 0.125;
  ip::efield_cart(2) = -0.25;
  ip::efield_cart(3) = 0.5;
  EXPECT_EQ(fatal_of(iosys_sections::berry_phase).message, "");
  EXPECT_EQ(bp::efield_cart, (std::array<double, 3>{0.125, -0.25, 0.5}));
  EXPECT_EQ(&berry_settings::efield_cart, &bp::efield_cart);
  // reset_options does not touch the field vector, so it is zeroed here to keep it from reaching
  // later tests.
  bp::efield_cart = {};
  sorvane::test::reset_input_and_flags();
}

}  // namespace
