// The planning of a phonon run: the irreducible q points of a grid against spglib's irreducible
// mesh (count and weights), grids that break the symmetry, the representations of every q of a
// grid against the symmetry of the patterns and the group theory of diamond, the choice of the
// representations a run computes, and the split of the (q, representation) pairs over images.
#include <gtest/gtest.h>
#include <mpi.h>
#include <spglib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "groundstate/restart/pw_restart.hpp"
#include "phonon/driver/allocate_phq.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/planning/check_initial_status.hpp"
#include "phonon/planning/init_representations.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/symmetry/mode_symmetry.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "tests/phonon/phonon_symmetry_util.hpp"

using namespace phsym;
namespace fs = std::filesystem;

namespace {

namespace cp = control_ph;
namespace dp = disp;

// The world rank decides who touches the shared file system: rank 0 creates and removes
// directories and files, and a barrier holds the others until that is done.
int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size() {
  int s = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

// Relies on the throwing handler that SetUp installs: a fatal stop then arrives here as an
// exception and becomes "routine: message", so a test can compare both at once. "none" means that
// f returned normally. Other exception types are not caught and fail the test by themselves.
std::string stop_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return e.info.routine + ": " + e.info.message;
  }
  return "none";
}

// The crystal of the plan: symm_base, cell_base and ions_base.
q_setup use_crystal(const crystal& c) {
  // Runs first because the tables copied below come from its result, and because orbit and the
  // planning routines read the operations it leaves in symm_base.
  q_setup r = crystal_symmetry(c);
  ions_base::nat = r.nat;
  ions_base::nsp = 3;
  ions_base::tau = r.tau;
  ions_base::ityp = r.ityp;
  // Three masses are copied whatever the crystal holds, in step with nsp = 3 above; amass of the
  // module counts from 0 here while r.amass takes the type number from 1.
  for (int nt = 1; nt <= 3; ++nt) ions_base::amass[nt - 1] = r.amass(nt);
  pw_restart::saved_time_reversal = true;
  return r;
}

// Grid indices (0..n-1) of a Cartesian q on the grid; false when it is not a grid point.
bool grid_index(const vec3& q, const std::array<int, 3>& n, std::array<int, 3>& idx) {
  // The product of q with column i of at, times n[i], has to be an integer for q to lie on the
  // grid. With n = 4 a product of -0.25 gives x = -1, which is accepted and folded to index 3.
  for (int i = 1; i <= 3; ++i) {
    double x = 0;
    for (int k = 1; k <= 3; ++k) x += cell_base::at(k, i) * q[k - 1];
    x *= n[i - 1];
    const double r = std::round(x);
    // The tolerance absorbs the rounding of rotated Cartesian vectors. On this early return the
    // later entries of idx keep what the caller put there.
    if (std::abs(x - r) > 1e-6) return false;
    // The remainder of a negative number is negative or zero in C++, so n is added and the
    // remainder taken again: -1 with n = 4 gives -1, then 3, then 3. Points that differ by a
    // reciprocal lattice vector thus get the same index.
    idx[i - 1] = ((static_cast<int>(r) % n[i - 1]) + n[i - 1]) % n[i - 1];
  }
  return true;
}

// The grid points equivalent to q under the crystal's operations and time reversal.
std::set<std::array<int, 3>> orbit(const vec3& q, const std::array<int, 3>& n) {
  // A set, because several operations usually send q to the same grid point; its size is then the
  // weight of q. The operations are those currently in symm_base, so the crystal must have been
  // set up by use_crystal.
  std::set<std::array<int, 3>> o;
  for (int isym = 1; isym <= symm_base::nsym; ++isym) {
    vec3 sq{};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) sq[i - 1] += symm_base::s_cart(i, j, isym) * q[j - 1];
    // The negative sign is time reversal, and it has to be included because spglib_weights asks
    // spglib for it too. Without it a crystal lacking inversion would show smaller classes here
    // than in the reference.
    for (double sign : {1.0, -1.0}) {
      std::array<int, 3> idx{};
      const vec3 v{sign * sq[0], sign * sq[1], sign * sq[2]};
      // A rotated point off the grid is reported but does not end the loop, so the index inserted
      // after such a failure has no meaning.
      EXPECT_TRUE(grid_index(v, n, idx));
      o.insert(idx);
    }
  }
  return o;
}

// spglib's irreducible mesh: the number of grid points of each class.
std::vector<int> spglib_weights(const crystal& c, const std::array<int, 3>& n) {
  const int total = n[0] * n[1] * n[2];
  // spglib fills three integers per grid point into address, which is needed only as an output
  // argument, and one integer per point into map: the index of the point that represents its
  // class.
  std::vector<int> address(3 * total), map(total);
  std::vector<double> pos(3 * c.nat());
  for (int na = 0; na < c.nat(); ++na)
    for (int i = 0; i < 3; ++i) pos[3 * na + i] = c.frac[na][i];
  double lattice[3][3];
  // spglib expects the lattice vectors as the columns of this matrix, whereas c.a stores one
  // vector per row, hence the swapped indices.
  for (int i = 0; i < 3; ++i)
    for (int v = 0; v < 3; ++v) lattice[i][v] = c.a[v][i];
  const int shift[3] = {0, 0, 0};
  // The zero shift centres the mesh on Gamma, as the phonon grid is, the argument 1 after it
  // switches time reversal on, and the last one is the distance tolerance for finding the
  // symmetry.
  const int nir = spg_get_ir_reciprocal_mesh(
      reinterpret_cast<int(*)[3]>(address.data()), map.data(), n.data(), shift, 1, lattice,
      reinterpret_cast<double(*)[3]>(pos.data()), c.types.data(), c.nat(), 1e-5);
  std::map<int, int> count;
  // Points of one class share their map value, so counting equal values gives the weights. A map
  // of 0 0 2 0 would give two classes with 3 and 1 points.
  for (int m : map) ++count[m];
  EXPECT_EQ(nir, static_cast<int>(count.size()));
  std::vector<int> w;
  for (const auto& [k, v] : count) w.push_back(v);
  // spglib and q_points may list the classes in different orders, so only the sorted weights can
  // be compared.
  std::sort(w.begin(), w.end());
  return w;
}

// Gives each test a known global state, since the planning routines take their input from and
// leave their results in namespace variables that outlive a test. plan prepares the q points
// alone; plan_with_representations goes on to the tables per representation.
class QPlan : public testing::Test {
 protected:
  fatal_stop_handler previous;
  std::string dir;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    // The image communicator is set up once per program; later tests find it in place and skip
    // this.
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    mp_bands::bgrp_comm = MPI_COMM_WORLD;  // the diagonalization of the patterns
    // The process count is part of the name, so runs of this program with different counts do not
    // delete each other's files.
    dir = "q_plan_np" + std::to_string(size()) + "/";
    if (rank() == 0) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    cp::phonon_dir = fixed_text(dir, ph_lengths::name);
    io_files::prefix = fixed_text("si", 256);
    output::fildyn = fixed_text(dir + "si.dyn", ph_lengths::name);
    // With this on, a grid incompatible with the crystal stops the run; one test turns it off, so
    // it has to be set again for every test.
    cp::search_sym = true;
    // These values mean no restriction on the representations: the row "everything" of the
    // selection test runs with them and expects entries 0 to 6.
    cp::modenum = 0, cp::start_irr = 0, cp::last_irr = -1000, cp::ldiag = false;
    cp::start_q = 1, cp::last_q = -1000;
    cp::lgamma_gamma = false, cp::noncolin_magnetic = false, cp::iverbosity = 0;
    cp::qplot = false, cp::epsil = false;
    el_phon::elph = el_phon::elph_simple = false;
    freq_ph::nfreq = 1;
    partial::nat_todo = 0;
    mp_images::nimage = 1, mp_images::image_index = 0;
  }
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    ph_restart::destroy_status_run();
    // split_for leaves its last image layout behind, and a later test that plans for a single
    // image must not inherit it.
    mp_images::nimage = 1, mp_images::image_index = 0;
    set_fatal_stop_handler(previous);
  }
  void plan(const crystal& c, std::array<int, 3> n) {
    // The crystal comes before q_points, which reduces the grid with its symmetry.
    use_crystal(c);
    dp::nq1 = n[0], dp::nq2 = n[1], dp::nq3 = n[2];
    // A test may plan many grids in a row, so what the previous plan left is torn down before the
    // new one is made.
    ph_restart::destroy_status_run();
    q_points();
  }
  // The plan of a grid with the representations of every q and the grid tables.
  void plan_with_representations(const crystal& c, std::array<int, 3> n) {
    // The order of the steps matters: q_points fixes nqs, init_representations works on those
    // points, and only then can the tables over (representation, q) be allocated and filled.
    plan(c, n);
    init_representations();
    // SetUp leaves last_q at -1000; the real end of the range is known only after q_points, and it
    // is set before the grid tables are allocated.
    cp::last_q = dp::nqs;
    ph_restart::allocate_grid_variables();
    initialize_grid_variables();
  }
};

// Checks the reduction in two independent ways: against spglib's classes, and by expanding each q
// found into its orbit. For silicon on 2x2x2 the 8 points fall into Gamma, the X points and the L
// points, with weights 1, 3 and 4.
TEST_F(QPlan, IrreduciblePointsOfAGridMatchSpglibInCountAndWeights) {
  struct row {
    crystal c;
    std::array<int, 3> n;
  };
  const std::vector<row> table{
      {silicon(), {2, 2, 2}},      {silicon(), {3, 3, 3}},      {silicon(), {4, 4, 4}},
      {silicon(), {6, 6, 6}},      {wurtzite(), {2, 2, 2}},     {wurtzite(), {4, 4, 3}},
      {low_symmetry(), {2, 3, 4}}, {low_symmetry(), {3, 3, 3}}, {polar_pair(), {2, 3, 2}},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.c.name + " " + std::to_string(r.n[0]) + "x" + std::to_string(r.n[1]) + "x" +
                 std::to_string(r.n[2]));
    plan(r.c, r.n);
    const std::vector<int> reference = spglib_weights(r.c, r.n);
    // Fatal for the test, as a wrong number of points would make all the later comparisons of this
    // and the following grids pointless.
    ASSERT_EQ(dp::nqs, static_cast<int>(reference.size()));
    // Gamma first and exactly zero; every point a grid point of its own class.
    EXPECT_TRUE(dp::lgamma_iq(1));
    // Compared exactly rather than within a tolerance: a Gamma point off by rounding is no longer
    // zero for code that tests for it.
    EXPECT_EQ(dp::x_q(1, 1), 0.0);
    EXPECT_EQ(dp::x_q(2, 1), 0.0);
    EXPECT_EQ(dp::x_q(3, 1), 0.0);
    std::set<std::array<int, 3>> seen;
    std::vector<int> weights;
    for (int iq = 1; iq <= dp::nqs; ++iq) {
      if (iq > 1) EXPECT_FALSE(dp::lgamma_iq(iq));
      const vec3 q{dp::x_q(1, iq), dp::x_q(2, iq), dp::x_q(3, iq)};
      const auto o = orbit(q, r.n);
      // insert reports false when the point was already reached from an earlier q, so a failure
      // here means that two listed points are equivalent.
      for (const auto& idx : o) EXPECT_TRUE(seen.insert(idx).second) << "q " << iq;
      weights.push_back(static_cast<int>(o.size()));
    }
    std::sort(weights.begin(), weights.end());
    EXPECT_EQ(weights, reference);
    // The classes are disjoint by the check above; if their union also has as many points as the
    // grid, none was left out.
    EXPECT_EQ(static_cast<int>(seen.size()), r.n[0] * r.n[1] * r.n[2]);
  }
  // The list file of the last grid, for the force-constant tools.
  if (rank() == 0) {
    // Each plan writes this list anew under the same name, so it now describes the last row of the
    // table, polar_pair on 2x3x2. Its first line holds the three divisions, each four characters
    // wide, the second the number of points.
    std::ifstream f(dir + "si.dyn0");
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "   2   3   2");
    std::getline(f, line);
    EXPECT_EQ(std::stoi(line), dp::nqs);
    for (int iq = 1; iq <= dp::nqs; ++iq) {
      double x, y, z;
      f >> x >> y >> z;
      // The coordinates went through decimal text, so they agree to the printed digits and not
      // necessarily bit for bit.
      EXPECT_NEAR(x, dp::x_q(1, iq), 1e-14);
      EXPECT_NEAR(y, dp::x_q(2, iq), 1e-14);
      EXPECT_NEAR(z, dp::x_q(3, iq), 1e-14);
    }
  }
}

// Cubic silicon needs equal divisions in all three directions; hexagonal wurtzite leaves the third
// free but ties the first two together, so 2x3x2 is refused.
TEST_F(QPlan, AGridThatBreaksTheSymmetryStopsUnlessTheCheckIsOff) {
  EXPECT_EQ(stop_of([&] { plan(silicon(), {2, 2, 3}); }), "q_points: q-mesh breaks symmetry");
  EXPECT_EQ(stop_of([&] { plan(wurtzite(), {2, 3, 2}); }), "q_points: q-mesh breaks symmetry");
  cp::search_sym = false;
  EXPECT_EQ(stop_of([&] { plan(silicon(), {2, 2, 3}); }), "none");
  // q_points is called directly here because plan would set nq1 again from its argument. A
  // division of zero is refused even with the symmetry check off.
  dp::nq1 = 0;
  EXPECT_EQ(stop_of([] { q_points(); }), "q_points: nq1 or nq2 or nq3 <= 0");
}

// Compares the stored plan with quantities worked out here from the operations: the order of each
// small group, the dimensions at points where group theory gives them, and the invariance of the
// saved patterns.
TEST_F(QPlan, RepresentationsOfEveryQAreInvariantAndHaveTheDimensionsOfDiamond) {
  const crystal si = silicon();
  plan_with_representations(si, {4, 4, 4});
  ASSERT_EQ(dp::nqs, 8);
  const int nat = 2, n = 6;
  // Count how often each special point was recognised. Its dimensions are checked inside a
  // condition, so without these counters a point that never matched would pass unnoticed.
  int gamma = 0, x = 0, l = 0;
  for (int iq = 1; iq <= dp::nqs; ++iq) {
    const vec3 xq{dp::x_q(1, iq), dp::x_q(2, iq), dp::x_q(3, iq)};
    SCOPED_TRACE("q " + std::to_string(xq[0]) + " " + std::to_string(xq[1]) + " " +
                 std::to_string(xq[2]));
    // The order of the small group: operations with S q = q + G.
    const q_setup r = prepare_q(si, xq);
    int order = 0;
    for (int isym = 1; isym <= r.nsym; ++isym) {
      vec3 sq{};
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) sq[i - 1] += symm_base::s_cart(i, j, isym) * xq[j - 1];
      std::array<int, 3> g{};
      // On a 1x1x1 grid grid_index accepts exactly the vectors with integer products, so it serves
      // as the test that S q - q is a reciprocal lattice vector. Only the return value counts; g
      // is discarded.
      if (grid_index(vec3{sq[0] - xq[0], sq[1] - xq[1], sq[2] - xq[2]}, {1, 1, 1}, g)) ++order;
    }
    EXPECT_EQ(dp::nsymq_iq(iq), order);
    std::vector<int> dims;
    int modes = 0;
    for (int irr = 1; irr <= dp::irr_iq(iq); ++irr) {
      dims.push_back(dp::npert_irr_iq(irr, iq));
      modes += dp::npert_irr_iq(irr, iq);
    }
    // The dimensions must add up to three displacements per atom, 6 for the two atoms of diamond.
    EXPECT_EQ(modes, n);
    // Nothing restricts the run: every representation and entry 0 are computed.
    for (int irr = 0; irr <= dp::irr_iq(iq); ++irr) EXPECT_TRUE(dp::comp_irr_iq(irr, iq));
    EXPECT_TRUE(dp::comp_iq(iq));
    std::sort(dims.begin(), dims.end());
    const auto abs3 = [&](int i) { return std::abs(xq[i]); };
    if (iq == 1) {
      // At Gamma the three acoustic and the three optical modes each form one threefold
      // representation.
      EXPECT_EQ(dims, (std::vector<int>{3, 3}));
      ++gamma;
    } else if (abs3(0) + abs3(1) + abs3(2) == 1.0 && std::max({abs3(0), abs3(1), abs3(2)}) == 1.0) {
      EXPECT_EQ(dims, (std::vector<int>{2, 2, 2}));  // X: all two-dimensional
      ++x;
    } else if (abs3(0) == 0.5 && abs3(1) == 0.5 && abs3(2) == 0.5) {
      EXPECT_EQ(dims, (std::vector<int>{1, 1, 2, 2}));  // L
      ++l;
    }

    // The saved patterns: orthonormal, and each representation is mapped into itself by every
    // operation of the small group.
    modes::u = farray<cplx, 2>(n, n);
    modes::npert = farray<int, 1>(n);
    modes::num_rap_mode = farray<int, 1>(n);
    modes::name_rap_mode = farray<std::string, 1>(n);
    int ierr = 0;
    ph_restart::ph_readfile("data_u", iq, 0, ierr);
    ASSERT_EQ(ierr, 0);
    const auto& u = modes::u;
    for (int a = 1; a <= n; ++a)
      for (int b = 1; b <= n; ++b) {
        // Element (a, b) of the conjugate transpose of u times u, which is 1 on the diagonal and 0
        // elsewhere for orthonormal columns.
        cplx s = 0;
        for (int k = 1; k <= n; ++k) s += std::conj(u(k, a)) * u(k, b);
        EXPECT_NEAR(std::abs(s - cplx(a == b ? 1.0 : 0.0)), 0.0, 1e-10);
      }
    // Maps each mode to the number of its representation; index 0 stays unused. With dimensions 1,
    // 2, 2, 1 the entries 1 to 6 become 1, 2, 2, 3, 3, 4.
    std::vector<int> block_of(n + 1);
    for (int irr = 1, m = 0; irr <= modes::nirr; ++irr)
      for (int p = 1; p <= modes::npert(irr); ++p) block_of[++m] = irr;
    // The largest overlap between a rotated mode and a mode of another representation, over all
    // operations. It must vanish up to rounding if the blocks are invariant.
    double leak = 0;
    farray<cplx, 2> rotated(3, nat);
    for (int isym = 1; isym <= r.nsymq; ++isym)
      for (int b = 1; b <= n; ++b) {
        farray<cplx, 2> mode(3, nat);
        // Turns the running index into (direction, atom), with the direction fastest: k = 5
        // becomes (2, 2), the y displacement of atom 2.
        for (int k = 1; k <= n; ++k) mode((k - 1) % 3 + 1, (k - 1) / 3 + 1) = u(k, b);
        rotate_mod(mode.view(), rotated.view(),
                   fview<const double, 2>(&symm_base::s_cart(1, 1, isym), 3, 3),
                   symm_base::atom_map.view(), r.rtau.view(), r.xq, nat, isym);
        for (int a = 1; a <= n; ++a) {
          // Mixing inside a representation is allowed, as partners are rotated into each other.
          if (block_of[a] == block_of[b]) continue;
          cplx s = 0;
          for (int k = 1; k <= n; ++k)
            s += std::conj(u(k, a)) * rotated((k - 1) % 3 + 1, (k - 1) / 3 + 1);
          leak = std::max(leak, std::abs(s));
        }
      }
    EXPECT_LT(leak, 1e-8);
  }
  EXPECT_EQ(gamma, 1);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(l, 1);
}

// Feeds check_if_partial_dyn with patterns simple enough to read off the expected choice by hand,
// and covers each input alone and some in combination.
TEST_F(QPlan, TheInputChoosesTheRepresentationsOfAQ) {
  use_crystal(silicon());
  const int n = 6;
  // Single-atom patterns, one representation each: modes 1-3 move atom 1, 4-6 atom 2.
  farray<cplx, 2> u(n, n);
  for (int k = 1; k <= n; ++k) u(k, k) = 1;
  farray<int, 1> npert(n);
  // One mode per representation makes the representation number equal to the mode number, so the
  // expected lists can be read as modes.
  npert.fill(1);
  // Starts at 0 because entry 0, the part that belongs to no representation, is chosen by rules of
  // its own.
  farray<bool, 1> comp({0, n});
  struct row {
    std::string name;
    std::function<void()> input;
    std::vector<int> computed;
  };
  // The inputs of a row are global, so each row starts from the unrestricted state; otherwise the
  // choices of earlier rows would pile up. nsymq = 1 leaves only the identity, so an atom brings
  // no images with it.
  const auto reset = [] {
    cp::modenum = 0, cp::start_irr = 0, cp::last_irr = -1000, cp::ldiag = false;
    partial::nat_todo = 0;
    modes::nsymq = 1;
  };
  partial::atomo = farray<int, 1>(2);
  // The modenum row also sets start_irr and nat_todo to show that a single mode overrides both.
  // The last row shows the opposite for atoms and ranges, which combine: atom 1 gives modes 1 to 3
  // and the start at 2 leaves 2 and 3.
  const std::vector<row> table{
      {"everything", [] {}, {0, 1, 2, 3, 4, 5, 6}},
      {"modenum", [] { cp::modenum = 5, cp::start_irr = 6, partial::nat_todo = 1; }, {0, 5}},
      {"start_irr 1 keeps entry 0", [] { cp::start_irr = 1; }, {0, 1, 2, 3, 4, 5, 6}},
      {"start_irr 2 drops entry 0", [] { cp::start_irr = 2; }, {2, 3, 4, 5, 6}},
      {"ldiag keeps entry 0", [] { cp::start_irr = 2, cp::ldiag = true; }, {0, 2, 3, 4, 5, 6}},
      {"last_irr -1 is the last", [] { cp::last_irr = -1; }, {0, 1, 2, 3, 4, 5, 6}},
      {"last_irr 2", [] { cp::start_irr = 2, cp::last_irr = 2; }, {2}},
      {"empty range", [] { cp::start_irr = 5, cp::last_irr = 3; }, {}},
      {"atom 2 alone", [] { partial::nat_todo = 1, partial::atomo(1) = 2; }, {0, 4, 5, 6}},
      // With the whole group of the crystal, atom 2 brings its image, atom 1.
      {"atom 2 and its images",
       [] {
         partial::nat_todo = 1, partial::atomo(1) = 2;
         modes::nsymq = symm_base::nsym;
       },
       {0, 1, 2, 3, 4, 5, 6}},
      {"atom 1 from mode 2 on",
       [] { partial::nat_todo = 1, partial::atomo(1) = 1, cp::start_irr = 2; },
       {2, 3}},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    reset();
    r.input();
    // comp is not cleared between rows, so the routine has to set each of its entries, the false
    // ones included.
    check_if_partial_dyn(u.view(), n, npert.view(), comp.view());
    std::vector<int> got;
    for (int irr = 0; irr <= n; ++irr)
      if (comp(irr)) got.push_back(irr);
    EXPECT_EQ(got, r.computed);
  }
  reset();
  // Silicon has two atoms here, so atom 3 is just past the valid range.
  partial::nat_todo = 1, partial::atomo(1) = 3;
  EXPECT_EQ(stop_of([&] { check_if_partial_dyn(u.view(), n, npert.view(), comp.view()); }),
            "phq_setup: one of atoms to do (nat_todo) is < 0 or > nat");
  reset();
}

// The plan of image `image` of `nimage`: the owners of the pairs and the work of each image.
struct split {
  // Indexed (representation, q) and holds the number of the image that computes the pair, or -1
  // for a pair that is not computed.
  farray<int, 2> owner;
  farray<bool, 2> comp;
};
// Plays one image of a run without starting any: the layout is set by hand and image_q_irr called
// once. That call narrows comp_irr_iq to the pairs of this image, so the full table has to be put
// back from comp_all each time. The globals keep the last layout afterwards.
split split_for(int nimage, int image, const farray<bool, 2>& comp_all) {
  mp_images::nimage = nimage, mp_images::image_index = image;
  dp::comp_irr_iq = comp_all;
  dp::comp_iq.fill(true);
  split s;
  image_q_irr(&s.owner);
  s.comp = dp::comp_irr_iq;
  return s;
}

// A plan small enough to follow by hand. In the work measure of the balance test, q 1 costs 2 and
// 1 and q 2 costs 2, as the first representation also carries entry 0. Image 0 takes the first 2
// of the 5 units, image 1 the other 3.
TEST_F(QPlan, TwoImagesSplitTheExampleOfThreeRepresentations) {
  use_crystal(silicon());
  dp::nqs = 2;
  // Both limits are set before the allocation, as in plan_with_representations.
  cp::last_q = 2;
  ph_restart::allocate_grid_variables();
  dp::irr_iq(1) = 2, dp::irr_iq(2) = 1;
  dp::npert_irr_iq.fill(1);
  // With the full group at both points each star has one member, so the star adds no factor to the
  // work.
  dp::nsymq_iq.fill(symm_base::nsym);
  dp::comp_irr_iq.fill(false);
  for (int irr = 0; irr <= 2; ++irr) dp::comp_irr_iq(irr, 1) = true;
  for (int irr = 0; irr <= 1; ++irr) dp::comp_irr_iq(irr, 2) = true;
  // A copy, because split_for overwrites the table in dp.
  const farray<bool, 2> all = dp::comp_irr_iq;
  for (int image = 0; image < 2; ++image) {
    const split s = split_for(2, image, all);
    EXPECT_EQ(s.owner(0, 1), 0);
    EXPECT_EQ(s.owner(1, 1), 0);
    EXPECT_EQ(s.owner(2, 1), 1);
    EXPECT_EQ(s.owner(0, 2), 1);
    EXPECT_EQ(s.owner(1, 2), 1);
    // q 1 is shared, so both images have to visit it, while q 2 belongs to image 1 alone.
    EXPECT_EQ(dp::comp_iq(1), true);
    EXPECT_EQ(dp::comp_iq(2), image == 1);
    EXPECT_EQ(s.comp(1, 1), image == 0);
    EXPECT_EQ(s.comp(2, 1), image == 1);
  }
  // As many images as representations: one each. One more: no representation for it.
  const split three = split_for(3, 0, all);
  EXPECT_EQ(three.owner(1, 1), 0);
  EXPECT_EQ(three.owner(2, 1), 1);
  EXPECT_EQ(three.owner(1, 2), 2);
  // Three representations cannot occupy four images, and an idle image is treated as an error.
  EXPECT_EQ(stop_of([&] { split_for(4, 0, all); }), "image_q_irr: some images have no rapp");
  // Representation 1 of q 1 not computed: entry 0 goes with representation 2.
  farray<bool, 2> no_first = all;
  no_first(1, 1) = false;
  const split s = split_for(2, 0, no_first);
  EXPECT_EQ(s.owner(1, 1), -1);
  // Entry 0 normally travels with representation 1; here it must still find an owner, since its
  // work is asked for whatever happens to representation 1.
  EXPECT_EQ(s.owner(0, 1), s.owner(2, 1));
  EXPECT_GE(s.owner(0, 1), 0);
}

// Runs the split on a real plan and checks that each pair is computed exactly once, that no image
// is idle and that the loads are even within one pair.
TEST_F(QPlan, ImagesShareTheRepresentationsOfAGridOnceAndInBalance) {
  plan_with_representations(silicon(), {4, 4, 4});
  const farray<bool, 2> all = dp::comp_irr_iq;
  const int nsym = symm_base::nsym;
  int total = 0, largest = 0, pairs = 0;
  for (int iq = 1; iq <= dp::nqs; ++iq)
    for (int irr = 1; irr <= dp::irr_iq(iq); ++irr) {
      // Work is the dimension times the number of q points in the star, nsym / nsymq, and the
      // first representation adds one more star for entry 0. With 48 operations, a threefold
      // representation 1 at Gamma costs 3 + 1 = 4, and a twofold one at X, with 16, costs 6 + 3 =
      // 9.
      const int w = dp::npert_irr_iq(irr, iq) * nsym / dp::nsymq_iq(iq) +
                    (irr == 1 ? nsym / dp::nsymq_iq(iq) : 0);
      total += w, largest = std::max(largest, w), ++pairs;
    }
  for (int nimage : {2, 3, 5, 8}) {
    SCOPED_TRACE(std::to_string(nimage) + " images");
    // Reading a missing key creates it with 0, so a pair that no image took fails the comparison
    // with 1 below just as a pair taken twice does.
    std::map<std::pair<int, int>, int> owners;  // (irr, iq) -> number of images computing it
    std::vector<int> work(nimage, 0);
    for (int image = 0; image < nimage; ++image) {
      const split s = split_for(nimage, image, all);
      bool something = false;
      for (int iq = 1; iq <= dp::nqs; ++iq)
        for (int irr = 0; irr <= dp::irr_iq(iq); ++irr) {
          if (!s.comp(irr, iq)) continue;
          ++owners[{irr, iq}];
          // Entry 0 alone does not count as work: its cost is already in representation 1, and an
          // image holding nothing else would be idle.
          if (irr > 0) {
            something = true;
            // Must stay the same formula as the one behind total and largest, or the bound on the
            // balance compares different measures.
            work[image] += dp::npert_irr_iq(irr, iq) * nsym / dp::nsymq_iq(iq) +
                           (irr == 1 ? nsym / dp::nsymq_iq(iq) : 0);
          }
        }
      EXPECT_TRUE(something) << "image " << image;
    }
    // Every pair, entry 0 included, exactly once.
    for (int iq = 1; iq <= dp::nqs; ++iq)
      for (int irr = 0; irr <= dp::irr_iq(iq); ++irr)
        EXPECT_EQ((owners[{irr, iq}]), 1) << "q " << iq << " representation " << irr;
    // Each image within one pair's work of the even share.
    for (int image = 0; image < nimage; ++image)
      EXPECT_LE(std::abs(work[image] * nimage - total), largest * nimage)
          << "image " << image << " work " << work[image] << " of " << total;
  }
  // The smallest number of images that is too large for this plan.
  EXPECT_EQ(stop_of([&] { split_for(pairs + 1, 0, all); }),
            "image_q_irr: some images have no rapp");
}

}  // namespace

namespace {

TEST_F(QPlan, ImagesCopyTheirResultsToImageZero) {
  use_crystal(silicon());
  dp::nqs = 1;
  ph_restart::allocate_grid_variables();
  dp::irr_iq(1) = 2;
  dp::comp_irr_iq.fill(false);
  dp::comp_irr_iq(0, 1) = dp::comp_irr_iq(1, 1) = true;  // this image's pairs
  // The results are gathered under _ph0 of this directory, while phonon_dir below plays the
  // private directory of image 1.
  cp::saved_tmp_dir = fixed_text(dir + "tmp", ph_lengths::name);
  cp::phonon_dir = fixed_text(dir + "tmp_ph1/", ph_lengths::name);
  const std::string from = dir + "tmp_ph1/si.phsave/", to = dir + "tmp/_ph0/si.phsave/";
  if (rank() == 0) {
    fs::create_directories(from);
    for (const char* name : {"dynmat.1.0.xml", "dynmat.1.2.xml"})
      std::ofstream(from + name) << name;
  }
  // The other processes must not start collecting before the files are there.
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) fs::create_directories(to);
  MPI_Barrier(MPI_COMM_WORLD);
  // One image, or image 0: nothing to copy.
  collect_grid_files();
  if (rank() == 0) EXPECT_FALSE(fs::exists(to + "dynmat.1.0.xml"));
  // The same state as before except for the layout, so the copy that now appears is due to the
  // image number alone.
  mp_images::nimage = 2, mp_images::image_index = 1;
  // Only the files of this image's pairs that exist (dynmat.1.1.xml does not) are copied.
  collect_grid_files();
  if (rank() == 0) {
    EXPECT_TRUE(fs::exists(to + "dynmat.1.0.xml"));
    EXPECT_FALSE(fs::exists(to + "dynmat.1.1.xml"));
    EXPECT_FALSE(fs::exists(to + "dynmat.1.2.xml"));
  }
}

// Builds by hand the state that find_irrep_sym reads, then checks each matrix it stores.
TEST_F(QPlan, TheRepresentationMatricesOfTheCurrentQAreUnitary) {
  const crystal si = silicon();
  const vec3 x{0.0, -1.0, 0.0};  // X: the small group has 16 operations, all irreps 2-dim
  use_crystal(si);
  const q_setup r = prepare_q(si, x);  // the small group first in symm_base, as phq_setup has it
  // The symmetry data and the patterns must belong to the same q; both come from r, so they are
  // copied together.
  qpoint::xq = x, qpoint::lgamma = false;
  modes::nsymq = r.nsymq, modes::minus_q = r.minus_q;
  modes::rtau = r.rtau;
  const patterns p = make_patterns(r);
  modes::u = p.u, modes::npert = p.npert, modes::nirr = p.irrep_count;
  find_irrep_sym();
  EXPECT_EQ(modes::npertx, 2);
  // Fatal, because the loops below read the array.
  ASSERT_TRUE(modes::rep_sym.allocated());
  for (int irr = 1; irr <= modes::nirr; ++irr)
    for (int isym = 1; isym <= modes::nsymq; ++isym) {
      const int d = modes::npert(irr);
      for (int a = 1; a <= d; ++a)
        for (int b = 1; b <= d; ++b) {
          // Element (a, b) of the conjugate transpose of the matrix times itself. It is the
          // identity only if the patterns of the representation are orthonormal and the operation
          // keeps them among themselves.
          cplx s = 0;
          for (int k = 1; k <= d; ++k)
            s += std::conj(modes::rep_sym(k, a, isym, irr)) * modes::rep_sym(k, b, isym, irr);
          EXPECT_NEAR(std::abs(s - cplx(a == b ? 1.0 : 0.0)), 0.0, 1e-8);
        }
    }
  // Releases the matrices while npert and the other arrays still exist; those are freed after it.
  deallocate_pert();
  modes::u.deallocate(), modes::npert.deallocate(), modes::rtau.deallocate();
}

}  // namespace
