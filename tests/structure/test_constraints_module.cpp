// Collective variables against central differences and the geometric cases they must get
// right; the constraint projections and the SHAKE-like correction.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/fatal_stop.hpp"
#include "structure/cell_base.hpp"
#include "structure/constraints_module.hpp"
#include "structure/ions_base.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace cm = sorvane::constraints_module;

namespace {

constexpr double pi = 3.141592653589793;

// A cubic cell of edge alat bohr.
void cubic_cell(double alat) {
  // The lattice vectors are in units of alat, so a cubic cell and its reciprocal are both the
  // identity matrix. Positions are in bohr when the scale argument is 1.0, and a crystal
  // coordinate is then tau / alat.
  cell_base::alat = alat;
  cell_base::at.fill(0.0);
  cell_base::bg.fill(0.0);
  for (int i = 1; i <= 3; ++i) cell_base::at(i, i) = cell_base::bg(i, i) = 1.0;
}

// One constraint of the given kind and parameters, target 0 unless given.
void one_constraint(int kind, std::vector<double> p, double target = 0.0) {
  // The constraint arrays are module state shared by all tests here, so what an earlier test left
  // is released before the new shapes are allocated.
  cm::deallocate_constraint();
  cm::nconstr = 1;
  cm::constr_tol = 1.0e-10;
  cm::constr.allocate(4, 1);
  // Missing parameters are padded with zero: {1, 2} gives the column 1, 2, 0, 0. The size test
  // comes first, so p is not read past its end.
  for (int k = 1; k <= 4; ++k) cm::constr(k, 1) = k <= static_cast<int>(p.size()) ? p[k - 1] : 0;
  cm::constr_type.allocate(1);
  cm::constr_type(1) = kind;
  cm::constr_target.allocate(1);
  cm::constr_target(1) = target;
  // No values are put in lagrange here; a test that compares multipliers between runs fills it
  // with zero itself.
  cm::lagrange.allocate(1);
  cm::gp.allocate(1);
}

// A small system whose arrays the tests edit directly between evaluations. Coordinates start free
// (if_pos 1, where 0 fixes one) and atoms start as species 1.
struct atoms {
  int nat;
  farray<double, 2> tau;
  farray<int, 2> if_pos;
  farray<int, 1> ityp;
  explicit atoms(int n) : nat(n), tau(3, n), if_pos(3, n), ityp(n) {
    if_pos.fill(1);
    ityp.fill(1);
  }
  // Evaluates constraint 1 from the current arrays, returning its value minus the target. Nothing
  // is cached, so moving tau and calling again gives the displaced value. The gradient is assigned
  // whole, so the caller may pass an empty array.
  double g(farray<double, 2>* dg = nullptr) {
    farray<double, 2> d(3, nat);
    double value = 0.0;
    cm::constraint_grad(1, nat, tau.view(), if_pos.view(), ityp.view(), 1.0, value, d.view());
    if (dg) *dg = d;
    return value;
  }
};

// The kind is both the code expected for the name and the code installed in the module, so a row
// ties the keyword to the formula it selects.
struct cv_case {
  const char* name;
  int kind;
  std::vector<double> params;
};

TEST(CollectiveVariables, GradientsEqualCentralDifferencesForEveryKind) {
  // In a cell of 9, atom 5 at (8.6, 0.5, 8.8) has an image at (-0.4, 0.5, -0.2), about 0.8 from
  // atom 1, although the unfolded separation is about 12. Gradients that ignored the folding would
  // fail here.
  cubic_cell(9.0);
  // Five atoms of species 1, 2, 1, 2, 1, some pairs across the cell faces.
  const double pos[5][3] = {
      {0.3, 0.2, 0.1}, {1.9, 0.7, -0.4}, {2.2, 2.4, 0.9}, {3.1, 2.0, 2.7}, {8.6, 0.5, 8.8}};
  const std::vector<cv_case> cases = {{"type_coord", 1, {1, 2, 3.0, 0.3}},
                                      {"atom_coord", 2, {1, 2, 2.5, 0.4}},
                                      // a negative width: the step reversed
                                      {"atom_coord", 2, {1, 2, 2.5, -0.4}},
                                      {"distance", 3, {1, 2}},
                                      {"planar_angle", 4, {1, 2, 3}},
                                      {"torsional_angle", 5, {1, 2, 3, 4}},
                                      {"struct_fac", 6, {1.0, 0.5, 0.25}},
                                      {"sph_struct_fac", 7, {0.3}},
                                      {"bennett_proj", 8, {2, 0.3, -0.5, 0.8}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cm::constraint_code(c.name), c.kind);
    one_constraint(c.kind, c.params);
    atoms at(5);
    for (int a = 1; a <= 5; ++a) {
      at.ityp(a) = a % 2 == 1 ? 1 : 2;
      for (int k = 1; k <= 3; ++k) at.tau(k, a) = pos[a - 1][k - 1];
    }
    farray<double, 2> dg;
    at.g(&dg);
    double largest = 0.0;
    for (double x : dg) largest = std::max(largest, std::abs(x));
    // A gradient that was zero everywhere would agree with the zero difference of a constant
    // value, so the comparison below means something only when some component is clearly nonzero.
    EXPECT_GT(largest, 1.0e-3);  // every kind depends on these positions
    const double h = 1.0e-5;
    for (int a = 1; a <= 5; ++a)
      for (int k = 1; k <= 3; ++k) {
        const double x0 = at.tau(k, a);
        at.tau(k, a) = x0 + h;
        const double gp = at.g();
        at.tau(k, a) = x0 - h;
        const double gm = at.g();
        // The saved value is put back rather than subtracting h again, so rounding does not build
        // up over the fifteen coordinates.
        at.tau(k, a) = x0;
        // The tolerance is absolute for components below 1 and relative above: a component of 50
        // may differ by 5e-5. The truncation error of a central difference goes as h squared,
        // about 1e-10, well inside this.
        EXPECT_NEAR(dg(k, a), (gp - gm) / (2 * h), 1.0e-6 * std::max(1.0, std::abs(dg(k, a))))
            << "atom " << a << " coordinate " << k;
      }
  }
}

TEST(CollectiveVariables, DistanceDeviationFoldingTorsionWrapCutoffAndFixedCoordinate) {
  cubic_cell(20.0);
  {  // 1.5 bohr apart, target 1.0
    one_constraint(3, {1, 2}, 1.0);
    atoms at(2);
    at.tau(1, 1) = 1.5;
    farray<double, 2> dg;
    // Atom 2 stays at the origin, so the value is 1.5 - 1.0 = 0.5 and the gradient is the unit
    // vector from atom 2 to atom 1, with the opposite sign on atom 2.
    EXPECT_NEAR(at.g(&dg), 0.5, 1e-14);
    EXPECT_NEAR(dg(1, 1), 1.0, 1e-14);
    EXPECT_NEAR(dg(1, 2), -1.0, 1e-14);
    EXPECT_NEAR(dg(2, 1), 0.0, 1e-14);
    // A fixed coordinate carries no gradient.
    at.if_pos(1, 1) = 0;
    at.g(&dg);
    EXPECT_EQ(dg(1, 1), 0.0);
    // The mask acts on single coordinates: the partner atom keeps its -1, so the gradients of the
    // pair no longer sum to zero.
    EXPECT_NEAR(dg(1, 2), -1.0, 1e-14);
  }
  {  // across a face: crystal 0.05 and 0.95 along x
    one_constraint(3, {1, 2}, 0.0);
    atoms at(2);
    at.tau(1, 1) = 0.05 * 20.0;
    at.tau(1, 2) = 0.95 * 20.0;
    // The plain difference is 1 - 19 = -18, or -0.9 in crystal units; folding adds 1 and leaves
    // 0.1, which is 2 bohr.
    EXPECT_NEAR(at.g(), 0.1 * 20.0, 1e-12);
  }
  {  // torsion of 179 degrees with target -179: g = -2
    atoms at(4);
    const double phi = 179.0 * pi / 180.0;
    // The middle bond lies along x, atom 1 is displaced from it along y, and atom 4 is turned by
    // phi about it in the y-z plane. The shift by 5 moves the whole chain without changing the
    // angle.
    const double p[4][3] = {
        {0, 1.5, 0}, {0, 0, 0}, {1.5, 0, 0}, {1.5, std::cos(phi), std::sin(phi)}};
    for (int a = 1; a <= 4; ++a)
      for (int k = 1; k <= 3; ++k) at.tau(k, a) = p[a - 1][k - 1] + 5.0;
    one_constraint(5, {1, 2, 3, 4}, 0.0);
    const double v = at.g();
    // The magnitude is checked first because the sign depends on the handedness convention.
    EXPECT_NEAR(std::abs(v), 179.0, 1e-9);
    // Reflecting z about the plane z = 5 keeps all distances and reverses the sign of the torsion,
    // so the wrap below starts from +179 under either convention.
    if (v < 0)  // the other handedness
      for (int a = 1; a <= 4; ++a) at.tau(3, a) = 10.0 - at.tau(3, a);
    EXPECT_NEAR(at.g(), 179.0, 1e-9);
    one_constraint(5, {1, 2, 3, 4}, -179.0);
    // The plain deviation is 179 - (-179) = 358; taking off a full turn gives -2, the short way
    // round.
    EXPECT_NEAR(at.g(), -2.0, 1e-9);
  }
  {  // a neighbour at exactly r_c contributes 0.5
    // The first parameter is an atom and the second a species. At a separation equal to the third,
    // the smooth step is at its midpoint whatever the width.
    one_constraint(2, {1, 2, 3.0, 0.1}, 0.0);
    atoms at(3);
    at.ityp(2) = 2;
    at.ityp(3) = 1;  // not of species B: no contribution
    at.tau(2, 2) = 3.0;
    // Atom 3 is well inside the cut-off of 3.0, so it would add nearly 1 if the species were not
    // tested.
    at.tau(1, 3) = 1.0;
    EXPECT_NEAR(at.g(), 0.5, 1e-14);
  }
}

TEST(CollectiveVariables, MinimumImageFoldsHalvesAwayFromZero) {
  cubic_cell(10.0);
  // Rounding half to even would leave 5 and -5 unchanged; rounding away from zero takes off a
  // whole cell and flips both signs. The third component is 0.6 - 1 = -0.4 of the edge.
  const auto r = cm::pbc({5.0, -5.0, 6.0});
  EXPECT_NEAR(r[0], -5.0, 1e-12);  // s = 0.5 -> -0.5
  EXPECT_NEAR(r[1], 5.0, 1e-12);   // s = -0.5 -> 0.5
  EXPECT_NEAR(r[2], -4.0, 1e-12);
}

TEST(Constraints, ProjectionsLeaveForcesOrthogonalToEveryGradient) {
  capture_unit6 out;
  cubic_cell(15.0);
  cm::deallocate_constraint();
  cm::nconstr = 2;
  cm::constr.allocate(4, 2);
  cm::constr(1, 1) = 1, cm::constr(2, 1) = 2;
  cm::constr(1, 2) = 1, cm::constr(2, 2) = 2, cm::constr(3, 2) = 3;
  cm::constr_type.allocate(2);
  cm::constr_type(1) = 3;
  // The angle shares atoms 1 and 2 with the distance, so the two gradients overlap. The
  // multipliers have to be solved together: projecting out one gradient after the other would
  // bring back part of the first.
  cm::constr_type(2) = 4;
  // No targets are set, since the checks below use gradients, which a constant target does not
  // change.
  cm::constr_target.allocate(2);
  cm::lagrange.allocate(2);
  cm::gp.allocate(2);
  atoms at(3);
  const double p[3][3] = {{0.1, 0.2, 0.3}, {1.8, 0.4, -0.2}, {2.5, 1.9, 0.6}};
  for (int a = 1; a <= 3; ++a)
    for (int k = 1; k <= 3; ++k) at.tau(k, a) = p[a - 1][k - 1];
  farray<double, 2> f(3, 3), v(3, 3);
  for (int i = 0; i < 9; ++i) {
    f.data()[i] = std::sin(1.3 * i + 0.2);
    v.data()[i] = std::cos(0.7 * i - 0.4);
  }
  // The projections overwrite their last argument, so the original forces are kept for the span
  // check at the end.
  const farray<double, 2> f0 = f;
  cm::remove_constr_force(3, at.tau.view(), at.if_pos.view(), at.ityp.view(), 1.0, f.view());
  // The later checks compare lagrange with the force projection although this call comes in
  // between, so the vector projection must leave the multipliers alone.
  cm::remove_constr_vec(3, at.tau.view(), at.if_pos.view(), at.ityp.view(), 1.0, v.view());
  double lambda_check = 0.0;
  for (int i = 1; i <= 2; ++i) {
    farray<double, 2> g(3, 3);
    double gi;
    cm::constraint_grad(i, 3, at.tau.view(), at.if_pos.view(), at.ityp.view(), 1.0, gi, g.view());
    double fg = 0.0, vg = 0.0;
    for (int k = 0; k < 9; ++k) {
      fg += f.data()[k] * g.data()[k];
      vg += v.data()[k] * g.data()[k];
    }
    EXPECT_NEAR(fg, 0.0, 1e-12);
    EXPECT_NEAR(vg, 0.0, 1e-12);
    lambda_check += std::abs(cm::lagrange(i));
  }
  // Nonzero multipliers show that the forces did have a part along the gradients; otherwise a
  // projection that did nothing could pass.
  EXPECT_GT(lambda_check, 1e-3);
  // f0 - f lies in the span of the gradients with the multipliers as coefficients.
  farray<double, 2> g1(3, 3), g2(3, 3);
  double gg;
  cm::constraint_grad(1, 3, at.tau.view(), at.if_pos.view(), at.ityp.view(), 1.0, gg, g1.view());
  cm::constraint_grad(2, 3, at.tau.view(), at.if_pos.view(), at.ityp.view(), 1.0, gg, g2.view());
  for (int k = 0; k < 9; ++k)
    EXPECT_NEAR(f0.data()[k] - f.data()[k],
                cm::lagrange(1) * g1.data()[k] + cm::lagrange(2) * g2.data()[k], 1e-12);
}

TEST(Constraints, StretchedBondIsRestoredWithTheLighterAtomMovingMore) {
  cubic_cell(20.0);
  // Masses are indexed from 0 and species from 1, so amass[0] belongs to species 1 and amass[1] to
  // species 2.
  ions_base::amass[0] = 1.0;
  ions_base::amass[1] = 3.0;
  one_constraint(3, {1, 2}, 2.0);
  // This has to follow one_constraint, which sets its own tolerance of 1e-10.
  cm::constr_tol = 1.0e-8;
  cm::lagrange.fill(0.0);
  atoms at(2);
  at.ityp(2) = 2;
  farray<double, 2> tau0(3, 2), force(3, 2);
  // The old positions satisfy the constraint: atom 1 at the origin and atom 2 at 2.0 along x.
  tau0(1, 2) = 2.0;
  at.tau(1, 2) = 2.2;  // the new positions, stretched along the bond
  cm::check_constraint(2, at.tau.view(), tau0.view(), force.view(), at.if_pos.view(),
                       at.ityp.view(), 1.0, 10.0, 1.0);
  const double d = at.tau(1, 2) - at.tau(1, 1);
  EXPECT_LT(std::abs(d - 2.0), cm::constr_tol);
  const double move1 = std::abs(at.tau(1, 1)), move2 = std::abs(at.tau(1, 2) - 2.2);
  // The stretch of 0.2 is shared as 3 to 1 for masses 1 and 3: atom 1 goes from 0 to 0.15 and atom
  // 2 from 2.2 to 2.15, leaving 2.0 between them.
  EXPECT_NEAR(move1 / move2, 3.0, 1e-9);  // steps go as the inverse masses
  EXPECT_GT(at.tau(1, 1), 0.0);
  EXPECT_LT(std::abs(cm::lagrange(1)), 1.0);
  EXPECT_NE(force(1, 1), 0.0);
  // The constraint forces on the pair are equal and opposite, so they add no net force.
  EXPECT_NEAR(force(1, 1), -force(1, 2), 1e-14);

  // The correction depends on dt only through 1/dt^2: a negative step gives the same result.
  const farray<double, 2> tau_pos = at.tau, force_pos = force;
  const double lagrange_pos = cm::lagrange(1);
  cm::lagrange.fill(0.0);
  force.fill(0.0);
  // check_constraint corrected tau in place, so the stretched geometry is rebuilt; otherwise the
  // second run would start from positions that already satisfy the constraint.
  at.tau.fill(0.0);
  at.tau(1, 2) = 2.2;
  cm::check_constraint(2, at.tau.view(), tau0.view(), force.view(), at.if_pos.view(),
                       at.ityp.view(), 1.0, -10.0, 1.0);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(at.tau.data()[i], tau_pos.data()[i], 1e-14);
    EXPECT_NEAR(force.data()[i], force_pos.data()[i], 1e-14);
  }
  EXPECT_NEAR(cm::lagrange(1), lagrange_pos, 1e-14);

  // A step that is not a number is taken as it stands: the positions are corrected as before,
  // the forces and the multiplier, which divide by dt^2, are NaN.
  cm::lagrange.fill(0.0);
  force.fill(0.0);
  at.tau.fill(0.0);
  at.tau(1, 2) = 2.2;
  cm::check_constraint(2, at.tau.view(), tau0.view(), force.view(), at.if_pos.view(),
                       at.ityp.view(), 1.0, std::nan(""), 1.0);
  // EXPECT_NEAR fails on NaN, so this also shows that the step did not reach the positions.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(at.tau.data()[i], tau_pos.data()[i], 1e-14);
  EXPECT_TRUE(std::isnan(force(1, 1)));
  EXPECT_TRUE(std::isnan(cm::lagrange(1)));
}

TEST(Constraints, SingularSystemsAndUnknownKindsStop) {
  capture_unit6 out;
  // With a handler that throws, a fatal stop comes back from stop_of as an object with routine,
  // message and code, and the test process goes on.
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  cubic_cell(20.0);
  one_constraint(3, {1, 2}, 2.0);
  atoms at(2);
  at.tau(1, 2) = 2.0;
  at.if_pos.fill(0);
  farray<double, 2> f(3, 2);
  f(1, 1) = 1.0;
  // Fixed atoms: the constraint's gradient is zero and the system singular.
  for (bool on_vec : {false, true}) {
    const auto stop = stop_of([&] {
      if (on_vec)
        cm::remove_constr_vec(2, at.tau.view(), at.if_pos.view(), at.ityp.view(), 1.0, f.view());
      else
        cm::remove_constr_force(2, at.tau.view(), at.if_pos.view(), at.ityp.view(), 1.0, f.view());
    });
    EXPECT_EQ(stop.message, "error in the solution of the linear system");
    EXPECT_EQ(stop.routine, on_vec ? "remove_constr_vec" : "remove_constr_force");
    EXPECT_EQ(stop.code, 1);  // the dgesv info: the first pivot is zero
  }
  // Two constraints of one bond: gradients that are not independent.
  {
    cm::deallocate_constraint();
    cm::nconstr = 2;
    cm::constr.allocate(4, 2);
    cm::constr(1, 1) = 1, cm::constr(2, 1) = 2;
    // Swapping the atoms gives the same distance and the same gradient, so all four entries of the
    // system matrix are 2. Elimination leaves 2 - 2 = 0 as the second pivot.
    cm::constr(1, 2) = 2, cm::constr(2, 2) = 1;
    cm::constr_type.allocate(2);
    cm::constr_type.fill(3);
    cm::constr_target.allocate(2);
    cm::lagrange.allocate(2);
    cm::gp.allocate(2);
    at.if_pos.fill(1);
    const auto stop = stop_of([&] {
      cm::remove_constr_force(2, at.tau.view(), at.if_pos.view(), at.ityp.view(), 1.0, f.view());
    });
    EXPECT_EQ(stop.message, "error in the solution of the linear system");
    EXPECT_EQ(stop.routine, "remove_constr_force");
    EXPECT_GT(stop.code, 0);
    at.if_pos.fill(0);
  }

  cm::deallocate_constraint();
  cm::input = {};
  cm::input.nconstr = 1;
  // Keywords are matched with their case, so the capital letter alone makes this an unknown kind.
  cm::input.type = {"Distance"};
  cm::input.constr = farray<double, 2>(4, 1);
  cm::input.constr(1, 1) = 1;
  cm::input.constr(2, 1) = 2;
  cm::input.target_set = {false};
  cm::input.target = {0.0};
  const auto stop = stop_of([&] { cm::init_constraint(2, at.tau.view(), at.ityp.view(), 1.0); });
  EXPECT_EQ(stop.routine, "init_constraint");
  EXPECT_EQ(stop.message, "collective-variable or constrait type not implemented");

  // The lower-case keyword sets the starting distance as target, and an unchanged geometry
  // needs no correction.
  cm::deallocate_constraint();
  // The rest of the input is kept from the refused attempt. As target_set is false, the 0.0 in
  // target is ignored and the current separation of 2.0 is used.
  cm::input.type = {"distance"};
  cm::init_constraint(2, at.tau.view(), at.ityp.view(), 1.0);
  EXPECT_NEAR(cm::constr_target(1), 2.0, 1e-14);
  EXPECT_NE(out.text().find("distance between atoms:   1  2; target:    2.000000"),
            std::string::npos);
  cm::deallocate_constraint();
}

}  // namespace

// The set-up takes any tolerance and target: one that no position can satisfy stops the run in
// the first correction. Only an index that is not a whole number is refused, naming the
// constraint.
TEST(Constraints, UnsatisfiableSetUpsStopInTheCorrection) {
  capture_unit6 out;
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  cubic_cell(20.0);
  ions_base::amass[0] = 1.0;
  atoms at(3);
  at.tau(1, 2) = 2.0;
  at.tau(2, 3) = 2.0;
  struct row {
    const char* name;
    const char* kind;
    std::vector<double> p;
    bool target_set;
    double target, tol;
    const char* refusal;  // nullptr: accepted by the set-up
  };
  const double nan = std::nan("");
  // A strict |g| < tol is false for a tolerance of NaN or zero, even when g is 0. A distance
  // cannot be negative nor a planar angle exceed 180, so those targets stay out of reach, and a
  // NaN width makes the value itself NaN.
  const std::vector<row> rows = {
      {"NaN tolerance", "distance", {1, 2}, false, 0.0, nan, nullptr},
      {"zero tolerance", "distance", {1, 2}, false, 0.0, 0.0, nullptr},
      {"negative distance", "distance", {1, 3}, true, -1.5, 1e-6, nullptr},
      {"planar angle 400", "planar_angle", {1, 2, 3}, true, 400.0, 1e-6, nullptr},
      {"NaN smoothing width", "type_coord", {1, 1, 2.0, nan}, false, 0.0, 1e-6, nullptr},
      {"fractional atom",
       "distance",
       {1, 2.6},
       false,
       0.0,
       1e-6,
       "constraint 1 (distance): the atom index 2.6 is not a whole number"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    cm::deallocate_constraint();
    cm::input = {};
    cm::input.nconstr = 1;
    cm::input.tol = r.tol;
    cm::input.type = {r.kind};
    cm::input.constr = farray<double, 2>(4, 1);
    for (std::size_t k = 0; k < r.p.size(); ++k) cm::input.constr(k + 1, 1) = r.p[k];
    cm::input.target_set = {r.target_set};
    cm::input.target = {r.target};
    if (r.refusal) {
      const auto stop =
          stop_of([&] { cm::init_constraint(3, at.tau.view(), at.ityp.view(), 1.0); });
      EXPECT_EQ(stop.routine, "init_constraint");
      EXPECT_EQ(stop.message, r.refusal);
      EXPECT_EQ(stop.code, 1);
      continue;
    }
    cm::init_constraint(3, at.tau.view(), at.ityp.view(), 1.0);
    if (r.target_set) {
      EXPECT_EQ(cm::constr_target(1), r.target);
    }
    // The correction works on a copy, so the next row starts from the same geometry; the untouched
    // original serves as the old positions.
    farray<double, 2> tau = at.tau, force(3, 3);
    const auto stop = stop_of([&] {
      cm::check_constraint(3, tau.view(), at.tau.view(), force.view(), at.if_pos.view(),
                           at.ityp.view(), 1.0, 10.0, 1.0);
    });
    EXPECT_EQ(stop.routine, "check_constraint");
  }
  // A planar angle of 180 and a distance of 0 are reachable values.
  for (const auto& [kind, p, t] : {std::tuple{"planar_angle", std::vector<double>{1, 2, 3}, 180.0},
                                   std::tuple{"distance", std::vector<double>{1, 2}, 0.0}}) {
    cm::deallocate_constraint();
    cm::input.type = {kind};
    cm::input.tol = 1e-6;
    // The array is reused between passes. The distance follows the planar angle, whose third atom
    // would otherwise remain in row 3.
    cm::input.constr.fill(0.0);
    for (std::size_t k = 0; k < p.size(); ++k) cm::input.constr(k + 1, 1) = p[k];
    cm::input.target_set = {true};
    cm::input.target = {t};
    cm::init_constraint(3, at.tau.view(), at.ityp.view(), 1.0);
    EXPECT_EQ(cm::constr_target(1), t);
  }
  cm::deallocate_constraint();
}

TEST(Constraints, FailedCorrectionsNameTheConstraintAndItsAtoms) {
  capture_unit6 out;
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  cubic_cell(20.0);
  ions_base::amass[0] = 1.0;
  atoms at(3);
  farray<double, 2> tau0(3, 3), force(3, 3);
  tau0(1, 2) = 2.0;
  tau0(2, 3) = 2.0;
  // Atoms 1 and 3 fixed: the stretched distance has no gradient to correct it.
  one_constraint(3, {1, 3}, 2.0);
  at.tau = tau0;
  // The distance from atom 1 to atom 3 becomes 2.5 against a target of 2.0, a violation of 0.5
  // that no free coordinate can remove.
  at.tau(2, 3) = 2.5;
  at.if_pos.fill(0);
  auto stop = stop_of([&] {
    cm::check_constraint(3, at.tau.view(), tau0.view(), force.view(), at.if_pos.view(),
                         at.ityp.view(), 1.0, 10.0, 1.0);
  });
  EXPECT_EQ(stop.routine, "check_constraint");
  EXPECT_EQ(stop.message,
            "constraint 1 (distance between atoms 1 and 3) is violated and has no gradient to "
            "correct it");
  // Two targets for one bond: the corrections undo each other until the sweeps run out.
  cm::deallocate_constraint();
  cm::nconstr = 2;
  cm::constr_tol = 1.0e-10;
  cm::constr.allocate(4, 2);
  cm::constr(1, 1) = 1, cm::constr(2, 1) = 2;
  cm::constr(1, 2) = 2, cm::constr(2, 2) = 1;
  cm::constr_type.allocate(2);
  cm::constr_type.fill(3);
  cm::constr_target.allocate(2);
  // Both constraints measure the bond from atom 1 to atom 2. Reaching 2.0 leaves the second off by
  // 1, and reaching 3.0 leaves the first off by 1, so a sweep cannot satisfy both.
  cm::constr_target(1) = 2.0;
  cm::constr_target(2) = 3.0;
  cm::lagrange.allocate(2);
  cm::gp.allocate(2);
  // The previous case left the stretched geometry in tau, so the starting positions are restored.
  at.tau = tau0;
  at.if_pos.fill(1);
  stop = stop_of([&] {
    cm::check_constraint(3, at.tau.view(), tau0.view(), force.view(), at.if_pos.view(),
                         at.ityp.view(), 1.0, 10.0, 1.0);
  });
  EXPECT_EQ(stop.routine, "check_constraint");
  EXPECT_EQ(stop.message, "on some constraint g = 0 is not satisfied");
  cm::deallocate_constraint();
}
