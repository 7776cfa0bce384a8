// Symmetry and output of the third-order tensor. The Ewald third derivative (d3ionq, checked
// against finite differences elsewhere) of a symmetric crystal is the physical truth: it is a
// fixed point of the symmetrization, and the tensor written for every vector of the star equals
// the one computed directly at that vector (and at its negative). Synthetic tensors: the
// symmetrization applied twice equals once; with the identity alone only the exchange relation
// of q and -q is imposed. The tensor file and the "d3mat." files are read back.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "phonon_tools/cubrix/d3_symdyn.hpp"
#include "phonon_tools/cubrix/d3ionq.hpp"
#include "phonon_tools/cubrix/d3matrix.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_pools.hpp"
#include "tests/phonon/phonon_symmetry_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace phsym;

namespace {

// Direct lattice vectors and atomic positions are in units of alat, wave vectors and G vectors in
// units of tpi / alat. That is why a cutoff in Ry is divided by tpiba2 before it is compared with
// a squared length, and why the volume carries alat cubed.
constexpr double tpi = 2.0 * std::numbers::pi;
// Enters the Ewald sums and also the file header, where one test expects it printed literally as
// 10.2000000; changing it means changing that string too.
constexpr double alat = 10.2;

// Same geometry as silicon, but with two species no operation may exchange the atoms. This is what
// separates the cases where -q lies in the star of q from those where it does not.
crystal zincblende() {
  crystal c = silicon();
  c.name = "zinc blende";
  c.types = {1, 2};
  return c;
}

using tensor = farray<cplx, 3>;

// The Ewald third derivative (Cartesian, or in patterns u0 / u) of the crystal in cell_base at
// xq, charges 3 and 5 (2 and 2 for one species), every G of |G|^2 <= 40 Ry / tpiba2.
struct ewald_truth {
  // Held by reference, so the q_setup must outlive this object. The lattice itself is read from
  // cell_base at each call, which must therefore still describe the crystal of this setup.
  const q_setup& r;
  farray<double, 2> g;
  int ngm = 0;
  double gcutm = 0.0, omega = 0.0;
  std::vector<double> zv;

  explicit ewald_truth(const q_setup& setup, double ecutrho = 40.0) : r(setup) {
    const double tpiba2 = (tpi / alat) * (tpi / alat);
    // With alat = 10.2, tpiba2 is about 0.379, so the default 40 Ry gives gcutm of about 105.4.
    gcutm = ecutrho / tpiba2;
    const auto& bg = cell_base::bg;
    const auto& at = cell_base::at;
    // The determinant of the three direct vectors, expanded along the first row of at. The
    // absolute value makes the result independent of their handedness.
    omega = alat * alat * alat *
            std::abs(at(1, 1) * (at(2, 2) * at(3, 3) - at(3, 2) * at(2, 3)) -
                     at(1, 2) * (at(2, 1) * at(3, 3) - at(3, 1) * at(2, 3)) +
                     at(1, 3) * (at(2, 1) * at(3, 2) - at(3, 1) * at(2, 2)));
    std::vector<vec3> list;
    // The integer n_i of a G vector is its product with direct vector i, so it cannot exceed
    // sqrt(gcutm) times the length of that vector. The bound here is at least 2 sqrt(gcutm) and so
    // covers direct vectors up to 2 alat long; for gcutm = 105.4 it is 10 * 2 + 2 = 22.
    const int nmax = static_cast<int>(std::sqrt(gcutm)) * 2 + 2;
    for (int n1 = -nmax; n1 <= nmax; ++n1)
      for (int n2 = -nmax; n2 <= nmax; ++n2)
        for (int n3 = -nmax; n3 <= nmax; ++n3) {
          vec3 v{};
          for (int i = 1; i <= 3; ++i) v[i - 1] = n1 * bg(i, 1) + n2 * bg(i, 2) + n3 * bg(i, 3);
          // G = 0 is kept, and for each G its negative is kept too, because both the box and the
          // sphere are centred on the origin.
          if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] <= gcutm) list.push_back(v);
        }
    ngm = static_cast<int>(list.size());
    g = farray<double, 2>(3, ngm);
    for (int ig = 1; ig <= ngm; ++ig)
      for (int i = 1; i <= 3; ++i) g(i, ig) = list[ig - 1][i - 1];
    // Indexed by species, not by atom, so atoms of one species carry the same charge and the
    // charges cannot break the crystal symmetry.
    zv = {3.0, 5.0, 4.0};
    // Comparing the first and last atom is enough to recognise a single species in the two-atom
    // crystals for which this struct is built.
    if (r.ityp(1) == r.ityp(r.nat)) zv = {2.0, 2.0, 2.0};
  }

  // xq is an argument and need not equal r.xq: the star test evaluates the same crystal at each
  // vector read from the file. With every q0mode flag set and rows 1 to n requested, the whole
  // tensor is computed on the calling process.
  tensor at_q(const vec3& xq, const farray<cplx, 2>& u, const farray<cplx, 2>& u0) const {
    const int n = 3 * r.nat;
    farray<bool, 1> q0mode(n);
    for (int i = 1; i <= n; ++i) q0mode(i) = true;
    tensor t(n, n, n);
    d3ionq(r.nat, r.ityp.view(), zv, r.tau.view(), alat, omega, xq, cell_base::at.view(),
           cell_base::bg.view(), g.view(), ngm, gcutm, n, u.view(), u0.view(), 1, n, q0mode.view(),
           t.view());
    return t;
  }
  tensor at_q(const vec3& xq) const {
    // With identity patterns the mode indices are the Cartesian displacements themselves, 3 *
    // (atom - 1) + direction.
    const farray<cplx, 2> id = identity(3 * r.nat);
    return at_q(xq, id, id);
  }
  static farray<cplx, 2> identity(int n) {
    farray<cplx, 2> u(n, n);
    // Only the diagonal is assigned; the rest relies on a new farray holding zeros.
    for (int i = 1; i <= n; ++i) u(i, i) = 1.0;
    return u;
  }
};

// A random unitary matrix (Gram-Schmidt on random columns).
farray<cplx, 2> random_unitary(int n, std::mt19937& gen) {
  std::uniform_real_distribution<double> uni(-1, 1);
  farray<cplx, 2> u(n, n);
  // Braces evaluate left to right, so the real part is drawn before the imaginary one and a given
  // seed yields a fixed order of draws.
  for (cplx& x : u) x = {uni(gen), uni(gen)};
  // Column j is made orthogonal to the finished columns 1 to j - 1 and then normalised. The
  // projection p is recomputed from the already reduced column for each k, which loses less
  // orthogonality to rounding than projecting the original column.
  for (int j = 1; j <= n; ++j) {
    for (int k = 1; k < j; ++k) {
      // The conjugate belongs on the finished column k: p is the component of column j along it,
      // and the subtraction below removes exactly that component.
      cplx p = 0.0;
      for (int i = 1; i <= n; ++i) p += std::conj(u(i, k)) * u(i, j);
      for (int i = 1; i <= n; ++i) u(i, j) -= p * u(i, k);
    }
    double nrm = 0.0;
    for (int i = 1; i <= n; ++i) nrm += std::norm(u(i, j));
    for (int i = 1; i <= n; ++i) u(i, j) /= std::sqrt(nrm);
  }
  return u;
}

// Splits each mode index into direction and atom, e.g. index 5 is direction 2 of atom 2. The
// first, second and third tensor index go to (i, a), (j, b) and (k, c); the symmetrization works
// on this layout.
farray<cplx, 6> blocks_of(const tensor& t, int nat) {
  farray<cplx, 6> phi(3, 3, 3, nat, nat, nat);
  for (int c = 1; c <= nat; ++c)
    for (int b = 1; b <= nat; ++b)
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k)
          for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i)
              phi(i, j, k, a, b, c) = t(3 * (a - 1) + i, 3 * (b - 1) + j, 3 * (c - 1) + k);
  return phi;
}

template <class A>
double max_diff(const A& x, const A& y) {
  // Scans the raw storage, so both arrays must have the same shape for the elements to correspond.
  double m = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) m = std::max(m, std::abs(x.data()[i] - y.data()[i]));
  return m;
}
template <class A>
double max_abs(const A& x) {
  double m = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) m = std::max(m, std::abs(x.data()[i]));
  return m;
}

farray<int, 1> group_list(int nsym) {
  // Crystallographic point groups have at most 48 operations, hence the fixed length. Listing 1 to
  // nsym presumes that the wanted operations occupy the first places of the symm_base tables;
  // entries past nsym are not set.
  farray<int, 1> ops(48);
  for (int i = 1; i <= nsym; ++i) ops(i) = i;
  return ops;
}

// phi (crystal axes) symmetrized with the small group of r.
void symmetrize(const q_setup& r, farray<cplx, 6>& phi) {
  // The operations are r.nsymq, those of the small group of q, not the r.nsym of the crystal. phi
  // is overwritten, so callers that need the input copy it first.
  const farray<int, 1> ops = group_list(r.nsymq);
  d3_symdynph(r.xq, phi.view(), symm_base::s.view(), symm_base::inv_op.view(), r.rtau.view(),
              symm_base::atom_map.view(), ops.view(), r.nsymq, r.nat, r.minus_q_op, r.minus_q);
}

// One block of the tensor file: its wave vector and the listed rows with their values.
struct file_block {
  vec3 q{};
  // Mode indices in the order printed. Each row owns 9 * nat * nat consecutive entries of values,
  // 36 for two atoms.
  std::vector<int> rows;
  std::vector<cplx> values;  // per row: atom pairs (b, c), beta, gamma
};

std::vector<file_block> read_tensor_blocks(const std::string& text) {
  std::vector<file_block> out;
  std::istringstream in(text);
  std::string line;
  std::vector<double> numbers;
  // Turns the pending numbers into complex values of the block opened last. It has to run before a
  // new block is added, otherwise the numbers of the old block would land in the new one.
  auto flush = [&] {
    if (out.empty()) return;
    // Numbers are paired over the whole stream, not line by line: a line holds three numbers, so
    // the second of three complex values has its real part at the end of one line and its
    // imaginary part at the start of the next.
    for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
      out.back().values.emplace_back(numbers[i], numbers[i + 1]);
    numbers.clear();
  };
  while (std::getline(in, line)) {
    // Everything before the first such line is header and is skipped, because the branches below
    // need an open block.
    if (line.find("q = (") != std::string::npos) {
      flush();
      out.emplace_back();
      std::istringstream ls(line.substr(line.find('(') + 1));
      ls >> out.back().q[0] >> out.back().q[1] >> out.back().q[2];
    } else if (line.find("modo:") != std::string::npos) {
      flush();
      out.back().rows.push_back(std::stoi(line.substr(line.find(':') + 1)));
    } else if (!out.empty() && line.find('E') != std::string::npos) {
      // Value lines are recognised by the E of their exponents; the lines with the atom pair (b,
      // c) have none and are dropped, so the position in values alone tells which pair a number
      // belongs to.
      std::istringstream ls(line);
      double x;
      while (ls >> x) numbers.push_back(x);
    }
  }
  // No further heading follows the last row, so its numbers are still pending here.
  flush();
  return out;
}

std::string file_text(const std::string& name) {
  // A file that cannot be opened yields an empty string rather than an error; callers detect it by
  // checking the text.
  std::ifstream f(name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct D3Symmetry : testing::Test {
  std::string dir;
  void SetUp() override {
    // With both communicators set to the process itself, every MPI process runs the whole test
    // alone, whatever the number of processes. The pool test replaces the second one on purpose.
    mp_bands::bgrp_comm = MPI_COMM_SELF;
    mp_pools::pool_cross_comm = MPI_COMM_SELF;
    // The world rank keeps concurrent processes from writing into, or deleting, each other's
    // files. The path is relative, so it is valid only from the starting directory.
    dir = "d3sym_" + std::to_string(world_rank());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    mp_bands::bgrp_comm = MPI_COMM_NULL;
    mp_pools::pool_cross_comm = MPI_COMM_NULL;
    std::filesystem::remove_all(dir);
  }
};

struct sym_case {
  const char* name;
  crystal c;
  vec3 xq;
};

std::vector<sym_case> symmetry_cases() {
  return {{"zinc blende Gamma", zincblende(), {0, 0, 0}},
          {"zinc blende X", zincblende(), {1, 0, 0}},
          {"zinc blende (1/4,1/4,1/4)", zincblende(), {0.25, 0.25, 0.25}},
          {"zinc blende general", zincblende(), {0.2, 0.1, 0.05}},
          {"silicon X", silicon(), {1, 0, 0}},
          {"silicon (0,1/2,0)", silicon(), {0, 0.5, 0}},
          // -q only through the inversion, which exchanges the atoms.
          {"silicon (1/4,1/4,1/4)", silicon(), {0.25, 0.25, 0.25}}};
}

// Three atoms of one species around a threefold axis of a hexagonal cell.
crystal triangle() {
  // Positions are along the lattice vectors. The rotation by 120 degrees takes a1 to a2 and a2 to
  // -a1 - a2, so 0.3 a1 goes to 0.3 a2 and then to -0.3 a1 - 0.3 a2, which is (0.7, 0.7, 0) modulo
  // a lattice vector.
  return {"triangle",
          {{{1, 0, 0}, {-0.5, std::sqrt(3.0) / 2, 0}, {0, 0, 1.6}}},
          {{0.3, 0, 0}, {0, 0.3, 0}, {0.7, 0.7, 0}},
          {1, 1, 1},
          {24, 24, 36}};
}

// Synthetic tensors also on three and four atoms, where orbits of atom triples are longer than two.
std::vector<sym_case> synthetic_cases() {
  // These extra crystals are used only with random tensors, so they need no Ewald sum and are not
  // bound by the two-atom assumptions of ewald_truth.
  std::vector<sym_case> c = symmetry_cases();
  c.push_back({"silicon general", silicon(), {0.2, 0.1, 0.05}});
  c.push_back({"wurtzite (0,0,0.3125)", wurtzite(), {0, 0, 0.3125}});
  c.push_back({"wurtzite Gamma", wurtzite(), {0, 0, 0}});
  c.push_back({"wurtzite in plane", wurtzite(), {0.11, 0.05, 0}});
  // Three atoms cycled by the threefold axis: orbits of three atom triples.
  c.push_back({"threefold triangle", triangle(), {0, 0, 0.2}});
  c.push_back({"threefold triangle Gamma", triangle(), {0, 0, 0}});
  return c;
}

}  // namespace

TEST_F(D3Symmetry, EwaldTensorIsAFixedPointAndSurvivesThePatternBasis) {
  capture_unit6 out(dir + "/unit6");
  std::mt19937 gen(11);
  for (const sym_case& t : symmetry_cases()) {
    SCOPED_TRACE(t.name);
    const q_setup r = prepare_q(t.c, t.xq);
    // Must follow prepare_q, since the constructor takes the lattice from cell_base.
    const ewald_truth ew(r);
    const tensor cart = ew.at_q(t.xq);
    // The tolerances below scale with the tensor, and a vanishing tensor would be a fixed point
    // trivially; this makes sure there is something to compare.
    ASSERT_GT(max_abs(cart), 1e-2);
    // Fixed point of d3_symdynph (crystal axes).
    farray<cplx, 6> phi = blocks_of(cart, r.nat);
    const farray<cplx, 6> start = phi;
    // The flag -1 goes from Cartesian to crystal axes and +1 back, so start, which stays
    // Cartesian, can be compared directly after the round trip.
    trntnsc_3_all(phi.view(), r.nat, cell_base::at.view(), cell_base::bg.view(), -1);
    symmetrize(r, phi);
    trntnsc_3_all(phi.view(), r.nat, cell_base::at.view(), cell_base::bg.view(), +1);
    // The G sphere is centred on G = 0, not on -q: at q != 0 the Ewald sums keep their
    // truncation asymmetry of about 1e-9 relative.
    const double tol = 1e-8 * max_abs(cart);
    EXPECT_LT(max_diff(phi, start), tol);
    // In random patterns and back through d3_symdyn: the Cartesian tensor again.
    const int n = 3 * r.nat;
    // Two independent matrices, so that using one in place of the other, or forgetting a
    // conjugate, would show. The generator is shared by all cases: inserting a case changes the
    // matrices of those after it.
    const farray<cplx, 2> u = random_unitary(n, gen), u0 = random_unitary(n, gen);
    tensor pat = ew.at_q(t.xq, u, u0);
    const farray<int, 1> ops = group_list(r.nsymq);
    d3_symdyn(pat.view(), u.view(), u0.view(), r.xq, symm_base::s.view(), symm_base::inv_op.view(),
              r.rtau.view(), symm_base::atom_map.view(), ops.view(), cell_base::at.view(),
              cell_base::bg.view(), r.nsymq, r.nat, r.minus_q_op, r.minus_q, 1, n);
    // pat was overwritten by d3_symdyn, which both leaves the pattern basis and symmetrizes. As
    // the physical tensor is already symmetric, only the basis change may have an effect.
    EXPECT_LT(max_diff(pat, cart), tol);
  }
}

TEST_F(D3Symmetry, SymdynphTwiceEqualsOnceOnSyntheticTensors) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> uni(-1, 1);
  for (const sym_case& t : synthetic_cases()) {
    SCOPED_TRACE(t.name);
    const q_setup r = prepare_q(t.c, t.xq);
    farray<cplx, 6> phi(3, 3, 3, r.nat, r.nat, r.nat);
    for (cplx& x : phi) x = {uni(gen), uni(gen)};
    const farray<cplx, 6> raw = phi;
    symmetrize(r, phi);
    EXPECT_GT(max_diff(phi, raw), 1e-2);  // the random tensor was not symmetric
    // Averaging over a group is a projection, so a second pass may change nothing beyond rounding.
    // This holds only if the listed operations, with their atom maps and phases, combine
    // consistently, which makes it a test of those without a reference tensor.
    const farray<cplx, 6> once = phi;
    symmetrize(r, phi);
    EXPECT_LT(max_diff(phi, once), 1e-13);
  }
}

TEST_F(D3Symmetry, IdentityAloneImposesOnlyTheExchangeOfQAndMinusQ) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> uni(-1, 1);
  const q_setup r = prepare_q(wurtzite(), {0.11, 0.05, 0.21});
  // The expectation below holds only for a q that no operation but the identity keeps and none
  // sends to -q; these asserts stop the test if the chosen q loses that property.
  ASSERT_EQ(r.nsymq, 1);
  ASSERT_FALSE(r.minus_q);
  const int nat = r.nat;
  farray<cplx, 6> phi(3, 3, 3, nat, nat, nat);
  for (cplx& x : phi) x = {uni(gen), uni(gen)};
  // Built before symmetrize overwrites phi. Each element is averaged with the conjugate of the one
  // where the second and third index, direction and atom together, are exchanged.
  farray<cplx, 6> expect = phi;
  for (int c = 1; c <= nat; ++c)
    for (int b = 1; b <= nat; ++b)
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k)
          for (int j = 1; j <= 3; ++j)
            for (int i = 1; i <= 3; ++i)
              expect(i, j, k, a, b, c) =
                  0.5 * (phi(i, j, k, a, b, c) + std::conj(phi(i, k, j, a, c, b)));
  symmetrize(r, phi);
  EXPECT_LT(max_diff(phi, expect), 1e-15);
  // With j = k and b = c an element is its own exchange partner: half of z plus conj(z) has an
  // imaginary part that cancels exactly, hence the comparison without tolerance.
  for (int b = 1; b <= nat; ++b)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(phi(2, j, j, 1, b, b).imag(), 0.0);
}

TEST_F(D3Symmetry, StarBlocksEqualTheTensorAtEachStarVector) {
  capture_unit6 out(dir + "/unit6");
  struct star_case {
    const char* name;
    crystal c;
    vec3 xq;
    // Number of blocks expected in the file. When -q is not in the star, the negatives are written
    // as well: zinc blende at (1/4,1/4,1/4) has 4 star vectors and 4 negatives, while in silicon
    // the star alone has 8.
    int blocks;
    bool minus_q_in_star;
  };
  for (const star_case& t :
       {star_case{"silicon X", silicon(), {1, 0, 0}, 3, true},
        star_case{"zinc blende X", zincblende(), {1, 0, 0}, 3, true},
        star_case{"zinc blende Gamma", zincblende(), {0, 0, 0}, 1, true},
        star_case{"zinc blende (1/4,1/4,1/4)", zincblende(), {0.25, 0.25, 0.25}, 8, false},
        star_case{"silicon (1/4,1/4,1/4)", silicon(), {0.25, 0.25, 0.25}, 8, true}}) {
    SCOPED_TRACE(t.name);
    const q_setup r = prepare_q(t.c, t.xq);
    const ewald_truth ew(r);
    const int n = 3 * r.nat;
    tensor d3 = ew.at_q(t.xq);
    // The Ewald tensor is already Cartesian, so identity patterns are passed to make the basis
    // change inside d3matrix trivial.
    const farray<cplx, 2> id = ewald_truth::identity(n);
    farray<bool, 1> cart_todo(n);
    for (int i = 1; i <= n; ++i) cart_todo(i) = true;
    const std::array<double, 6> celldm = {alat, 0, 0, 0, 0, 0};
    const std::vector<std::string> atm = {"Ga", "As", "X"};
    const std::vector<double> amass = {69.72, 74.92, 1.0};
    // Two species are declared in every case, silicon included, so both label lines are expected
    // in the header whatever the atoms are.
    const d3_structure cell{"a test title", 2,           r.nat, 2, celldm, atm, amass,
                            r.ityp.view(),  r.tau.view()};
    const std::string name = dir + "/d3dyn";
    ASSERT_EQ(file_units::open(31, {.file = name, .status = "replace", .form = "formatted"}), 0);
    const farray<int, 1> ops = group_list(r.nsymq);
    d3matrix(d3.view(), id.view(), id.view(), r.xq, symm_base::s.view(), symm_base::inv_op.view(),
             r.rtau.view(), symm_base::atom_map.view(), ops.view(), cell_base::at.view(),
             cell_base::bg.view(), r.nsymq, r.nsym, r.minus_q_op, r.minus_q, 1, n, cell, 31,
             cart_todo.view());
    // The file must be closed before it is read back, so that all buffered text has reached it.
    file_units::close(31);
    const std::string text = file_text(name);
    {
      // The header: the title in 75 columns, the cell, the species and the atoms.
      std::istringstream in(text);
      // One heading, the title, the cell line, two species and two atoms: seven lines before the
      // blocks.
      std::vector<std::string> head(7);
      for (std::string& l : head) std::getline(in, l);
      EXPECT_EQ(head[0], "Derivative of the force constants");
      // The title has 12 characters, so 63 blanks fill it up to 75.
      EXPECT_EQ(head[1], "a test title" + std::string(63, ' '));
      EXPECT_EQ(head[2],
                "  2    2  2 10.2000000  0.0000000  0.0000000  0.0000000  0.0000000  0.0000000");
      EXPECT_NE(head[3].find(" 'Ga ' "), std::string::npos) << head[3];
      EXPECT_NE(head[4].find(" 'As ' "), std::string::npos) << head[4];
      EXPECT_EQ(head[5],
                edit::sformat("(2i5,3f15.7)", 1, r.ityp(1), r.tau(1, 1), r.tau(2, 1), r.tau(3, 1)));
      EXPECT_EQ(head[6],
                edit::sformat("(2i5,3f15.7)", 2, r.ityp(2), r.tau(1, 2), r.tau(2, 2), r.tau(3, 2)));
    }
    const std::vector<file_block> blocks = read_tensor_blocks(text);
    // An assert, since the count decides how the loop below pairs neighbouring blocks.
    ASSERT_EQ(static_cast<int>(blocks.size()), t.blocks);
    for (std::size_t ib = 0; ib < blocks.size(); ++ib) {
      const file_block& fb = blocks[ib];
      ASSERT_EQ(static_cast<int>(fb.rows.size()), n);
      // Computed at the vector the file states, so the order in which the star is written does not
      // matter. The components are multiples of 1/4 and survive the nine printed decimals exactly.
      const tensor direct = ew.at_q(fb.q);
      double scale = max_abs(direct), worst = 0.0;
      // Runs on through all rows of the block; the loops below must keep the nesting of the file,
      // with gamma fastest.
      std::size_t v = 0;
      for (int m : fb.rows)
        for (int b = 1; b <= r.nat; ++b)
          for (int c = 1; c <= r.nat; ++c)
            for (int beta = 1; beta <= 3; ++beta)
              for (int gamma = 1; gamma <= 3; ++gamma, ++v)
                worst = std::max(worst, std::abs(fb.values[v] - direct(m, 3 * (b - 1) + beta,
                                                                       3 * (c - 1) + gamma)));
      EXPECT_LT(worst, 1e-8 * scale) << "block " << ib;  // truncation of the sums
      if (!t.minus_q_in_star && ib % 2 == 1) {
        // Each negated vector right after its vector, with the conjugate tensor.
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(fb.q[i], -blocks[ib - 1].q[i]);
        // Exact equality is possible because both blocks are printed numbers that differ only in
        // the sign of the imaginary part.
        for (std::size_t k = 0; k < fb.values.size(); ++k)
          EXPECT_EQ(fb.values[k], std::conj(blocks[ib - 1].values[k]));
      }
    }
  }
}

TEST_F(D3Symmetry, TensorFileListsTheSelectedRowsAsPrinted) {
  capture_unit6 out(dir + "/unit6");
  const q_setup r = prepare_q(zincblende(), {1, 0, 0});
  const int n = 3 * r.nat;
  // A synthetic Cartesian tensor with known values, written as one block.
  farray<cplx, 6> phi(3, 3, 3, r.nat, r.nat, r.nat);
  // Every element gets its own value, so any swapped index in the output changes the text. The 216
  // elements run from (0.001, -0.5) to (0.216, -0.5 / 216).
  int k = 0;
  for (cplx& x : phi) {
    ++k;
    x = {0.001 * k, -0.5 / k};
  }
  farray<bool, 1> todo(n);
  // Row 2 is direction 2 of atom 1 and row 4 direction 1 of atom 2, so both atoms occur. The other
  // flags keep their initial false and their rows must be absent.
  todo(2) = todo(4) = true;
  const std::string name = dir + "/one_block";
  ASSERT_EQ(file_units::open(32, {.file = name, .status = "replace", .form = "formatted"}), 0);
  write_d3dyn(r.xq, phi.view(), r.nat, 32, todo.view());
  file_units::close(32);
  std::string expect =
      "\n     Third derivative in cartesian axes\n\n     q = (    1.000000000   0.000000000   "
      "0.000000000 ) \n\n";
  for (int m : {2, 4}) {
    // Inverse of 3 * (a - 1) + alpha: m = 4 gives a = 2, alpha = 1.
    const int a = (m - 1) / 3 + 1, alpha = (m - 1) % 3 + 1;
    expect += edit::sformat("(/,12x,\"modo:\",i5,/)", m) + "\n";
    for (int b = 1; b <= r.nat; ++b)
      for (int c = 1; c <= r.nat; ++c) {
        expect += edit::sformat("(2i3)", b, c) + "\n";
        for (int beta = 1; beta <= 3; ++beta) {
          const cplx x = phi(alpha, beta, 1, a, b, c), y = phi(alpha, beta, 2, a, b, c),
                     z = phi(alpha, beta, 3, a, b, c);
          // Six numbers meet a format for three, so the format is reused and each beta takes two
          // lines.
          expect += edit::sformat("(3e24.12)", x.real(), x.imag(), y.real(), y.imag(), z.real(),
                                  z.imag()) +
                    "\n";
        }
      }
  }
  EXPECT_EQ(file_text(name), expect);
  // Applies the reader to text known to be right, which checks the helper the star test depends
  // on.
  const std::vector<file_block> blocks = read_tensor_blocks(expect);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].rows, (std::vector<int>{2, 4}));
  // Six value lines per atom pair: 4 pairs x 2 rows.
  EXPECT_EQ(blocks[0].values.size(), 2u * 4u * 9u);
}

TEST_F(D3Symmetry, StarWithAWrongDegeneracyIsFatal) {
  const q_setup r = prepare_q(silicon(), {1, 0, 0});
  const int n = 3 * r.nat;
  tensor d3(n, n, n);
  farray<double, 2> star(3, 48);
  farray<int, 1> index(48);
  farray<bool, 1> todo(n);
  // The star size passed is 5. The size of a star divides the order of the point group, and no
  // crystallographic point group has an order divisible by 5, so the routine must stop. The tensor
  // can stay zero because no result is examined.
  const fatal_stop_info e = stop_of([&] {
    qstar_d3(d3.view(), cell_base::at.view(), cell_base::bg.view(), r.nat, r.nsym,
             symm_base::s.view(), symm_base::inv_op.view(), symm_base::atom_map.view(),
             r.rtau.view(), 5, star.view(), index.view(), 1, 6, todo.view());
  });
  EXPECT_EQ(e.routine, "qstar_d3");
  EXPECT_EQ(e.message, "wrong degeneracy");
  EXPECT_EQ(e.code, 1);
}

TEST_F(D3Symmetry, WriteAuxWritesThePartialTensorsInCartesianAxes) {
  capture_unit6 out(dir + "/unit6");
  const q_setup r = prepare_q(zincblende(), {1, 0, 0});
  const ewald_truth ew(r);
  const int n = 3 * r.nat;
  std::mt19937 gen(3);
  const farray<cplx, 2> u = random_unitary(n, gen), u0 = random_unitary(n, gen);
  const tensor cart = ew.at_q(r.xq);
  const tensor pat = ew.at_q(r.xq, u, u0);
  // aux holds views into these tensors, so the vector must not be resized while they are in use.
  std::vector<tensor> store(9, tensor(n, n, n));
  std::array<fview<cplx, 3>, 9> aux;
  for (int i = 0; i < 9; ++i) {
    // A nonzero start value, so that the clearing done by step 1 can be seen.
    store[i].fill(cplx(1.0, 2.0));
    aux[i] = store[i].view();
  }
  const std::filesystem::path here = std::filesystem::current_path();
  // write_aux puts its files into the current directory. The change has to be undone before the
  // results are read, because dir is relative to the starting directory.
  std::filesystem::current_path(dir);
  write_aux(1, pat.view(), aux, u.view(), u0.view(), r.nat);
  for (const tensor& t : store) EXPECT_EQ(max_abs(t), 0.0);
  // Two contributions: aux1 = half the tensor, aux7 = a quarter; aux4 gets the rest.
  for (long m = 0; m < static_cast<long>(pat.size()); ++m) {
    // store is 0-based while the names count from 1: store[0] is aux1, store[6] is aux7 and
    // store[3] is aux4. The rest left for aux4 is 1 - 0.5 - 0.25 = 0.25 of the tensor.
    store[0].data()[m] = 0.5 * pat.data()[m];
    store[6].data()[m] = 0.25 * pat.data()[m];
  }
  // Step 2 receives the tensor in patterns and step 3 the Cartesian one, yet all files are
  // compared with the Cartesian tensor below, so the step 2 output must have been transformed with
  // u and u0.
  write_aux(2, pat.view(), aux, u.view(), u0.view(), r.nat);
  write_aux(3, cart.view(), aux, u.view(), u0.view(), r.nat);
  write_aux(4, cart.view(), aux, u.view(), u0.view(), r.nat);  // nothing
  std::filesystem::current_path(here);
  // Compared with pat, not cart: the tensors in memory stay in the pattern basis and only what is
  // written is Cartesian.
  for (long m = 0; m < static_cast<long>(pat.size()); ++m)
    EXPECT_LT(std::abs(store[3].data()[m] - 0.25 * pat.data()[m]), 1e-14);
  struct expected_file {
    const char* suffix;
    // Share of the full tensor the file must hold; 0 for contributions that stayed as step 1
    // cleared them.
    double factor;
  };
  for (const expected_file& f :
       {expected_file{"1", 0.5}, expected_file{"4", 0.25}, expected_file{"5", 0.0},
        expected_file{"6", 0.0}, expected_file{"7", 0.25}, expected_file{"8", 0.0},
        expected_file{"9", 0.0}, expected_file{"ns", 1.0}, expected_file{"sy", 1.0}}) {
    SCOPED_TRACE(f.suffix);
    const std::string text = file_text(dir + "/d3mat." + f.suffix);
    ASSERT_FALSE(text.empty());
    // All rows, each introduced as a list-directed "modo:" line.
    std::istringstream in(text);
    std::string line;
    std::vector<int> rows;
    std::vector<double> numbers;
    while (std::getline(in, line)) {
      if (line.find("modo:") != std::string::npos) {
        EXPECT_EQ(line.rfind("                modo:", 0), 0u);
        rows.push_back(std::stoi(line.substr(line.find(':') + 1)));
      } else if (line.find('E') != std::string::npos) {
        std::istringstream ls(line);
        double x;
        while (ls >> x) numbers.push_back(x);
      }
    }
    ASSERT_EQ(static_cast<int>(rows.size()), n);
    // Real and imaginary part of n cubed elements, 432 numbers for two atoms.
    ASSERT_EQ(static_cast<int>(numbers.size()), 2 * n * n * n);
    std::size_t v = 0;
    double worst = 0.0;
    for (int i = 1; i <= n; ++i)
      for (int b = 1; b <= r.nat; ++b)
        for (int c = 1; c <= r.nat; ++c)
          for (int beta = 1; beta <= 3; ++beta)
            for (int gamma = 1; gamma <= 3; ++gamma, v += 2) {
              const cplx x(numbers[v], numbers[v + 1]);
              worst = std::max(
                  worst, std::abs(x - f.factor * cart(i, 3 * (b - 1) + beta, 3 * (c - 1) + gamma)));
            }
    // An absolute bound, since the files with factor 0 offer no scale of their own.
    EXPECT_LT(worst, 1e-10);
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/d3mat.2"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/d3mat.3"));
}

TEST_F(D3Symmetry, RepresentationMatricesAndFermiShifts) {
  const q_setup r = prepare_q(silicon(), {1, 0, 0});
  patterns p = make_patterns(r);
  const matrices ref = make_matrices(r, p);
  const int n = 3 * r.nat;
  farray<int, 1> ops(48);
  farray<cplx, 4> mat(ref.dim, ref.dim, 48, n);
  farray<cplx, 3> mat_mq(ref.dim, ref.dim, n);
  farray<double, 2> g_ops(3, 48);
  std::array<double, 3> g_mq{};
  int nsymq = 0, irot_mq = 0;
  bool minus_q = true;
  set_sym_irr(r.nat, cell_base::at.view(), cell_base::bg.view(), r.xq, symm_base::s.view(),
              symm_base::inv_op.view(), r.nsym, r.rtau.view(), symm_base::atom_map.view(),
              ops.view(), nsymq, minus_q, irot_mq, mat.view(), mat_mq.view(), ref.dim, p.u.view(),
              p.npert.view(), p.irrep_count, g_ops.view(), g_mq, 0);
  EXPECT_EQ(nsymq, r.nsymq);
  EXPECT_TRUE(minus_q);
  // The landed phonon matrices use single-precision phases.
  for (int irr = 1; irr <= p.irrep_count; ++irr)
    for (int isymq = 1; isymq <= nsymq; ++isymq)
      for (int i = 1; i <= p.npert(irr); ++i)
        for (int j = 1; j <= p.npert(irr); ++j)
          EXPECT_LT(std::abs(mat(j, i, ops(isymq), irr) - ref.d(j, i, ops(isymq), irr)), 1e-6);
  double mq_norm = 0.0;
  // A unitary matrix of dimension d adds d to this sum, so one that was filled in passes 0.5 and
  // one left at zero does not.
  for (const cplx& x : mat_mq) mq_norm += std::norm(x);
  EXPECT_GT(mq_norm, 0.5);

  // q = 0 of zinc blende: the Fermi shifts of a three-dimensional representation vanish (the
  // group sum of a non-trivial irreducible representation is zero).
  const q_setup r0 = prepare_q(zincblende(), {0, 0, 0});
  patterns p0 = make_patterns(r0);
  // The leading dimensions of mat0 come from the largest representation of this crystal and must
  // be passed unchanged to both set_d3irr and sym_def1.
  const int dim0 = max_irrep_dim_of(p0.npert.view(), p0.irrep_count);
  // n is still that of silicon above, which is also right here because both crystals have two
  // atoms.
  farray<cplx, 4> mat0(dim0, dim0, 48, n);
  farray<int, 1> ops0(48);
  set_d3irr(r0.nat, cell_base::at.view(), cell_base::bg.view(), symm_base::s.view(),
            symm_base::inv_op.view(), r0.nsym, r0.rtau.view(), symm_base::atom_map.view(),
            ops0.view(), mat0.view(), dim0, p0.u.view(), p0.npert.view(), p0.irrep_count, 0);
  ASSERT_EQ(p0.npert(1), 3);
  std::vector<cplx> def = {cplx(0.3, 0.1), cplx(-0.2, 0.4), cplx(0.7, -0.3)};
  sym_def1(def, 1, dim0, p0.npert.view(), r0.nsym, ops0.view(), mat0.view());
  for (const cplx& x : def) EXPECT_LT(std::abs(x), 1e-12);
  // The identity alone: only the imaginary parts go; entries past the representation are 0.
  set_d3irr(r0.nat, cell_base::at.view(), cell_base::bg.view(), symm_base::s.view(),
            symm_base::inv_op.view(), 1, r0.rtau.view(), symm_base::atom_map.view(), ops0.view(),
            mat0.view(), dim0, p0.u.view(), p0.npert.view(), p0.irrep_count, 0);
  EXPECT_EQ(mat0(2, 2, 1, 1), cplx(1.0));
  // sym_def1 works in place, so the shifts are set again before the second call.
  def = {cplx(0.3, 0.1), cplx(-0.2, 0.4), cplx(0.7, -0.3)};
  sym_def1(def, 1, dim0, p0.npert.view(), 1, ops0.view(), mat0.view());
  EXPECT_EQ(def[0], cplx(0.3));
  EXPECT_EQ(def[1], cplx(-0.2));
  EXPECT_EQ(def[2], cplx(0.7));
  // Several operations acting as the identity on a one-dimensional representation.
  farray<int, 1> npert1(n);
  npert1(1) = 1;
  farray<cplx, 4> one(1, 1, 48, n);
  farray<int, 1> ident_ops(48);
  for (int i = 1; i <= 4; ++i) {
    ident_ops(i) = i;
    one(1, 1, i, 1) = 1.0;
  }
  std::vector<cplx> d1 = {cplx(0.8, 0.6)};
  // The sum over the four operations must be divided by their number: without that the real part
  // would be 3.2 instead of 0.8.
  sym_def1(d1, 1, 1, npert1.view(), 4, ident_ops.view(), one.view());
  EXPECT_LT(std::abs(d1[0] - cplx(0.8)), 1e-15);
}

TEST_F(D3Symmetry, PoolsShareTheRowsOfTheBasisChange) {
  capture_unit6 out(dir + "/unit6");
  const q_setup r = prepare_q(zincblende(), {1, 0, 0});
  const ewald_truth ew(r);
  const int n = 3 * r.nat;
  std::mt19937 gen(21);
  const farray<cplx, 2> u = random_unitary(n, gen), u0 = random_unitary(n, gen);
  const tensor pat = ew.at_q(r.xq, u, u0);
  const farray<int, 1> ops = group_list(r.nsymq);
  auto symdyn = [&](int first, int last) {
    // A fresh copy for each call, since d3_symdyn overwrites its tensor and pat is needed twice.
    tensor t = pat;
    d3_symdyn(t.view(), u.view(), u0.view(), r.xq, symm_base::s.view(), symm_base::inv_op.view(),
              r.rtau.view(), symm_base::atom_map.view(), ops.view(), cell_base::at.view(),
              cell_base::bg.view(), r.nsymq, r.nat, r.minus_q_op, r.minus_q, first, last);
    return t;
  };
  // The reference has to be computed before the communicator is changed, while this process is
  // still a pool of its own and handles all rows.
  const tensor all = symdyn(1, n);
  // Every process a pool with its block of rows (blocks of unequal size, one maybe empty).
  mp_pools::pool_cross_comm = MPI_COMM_WORLD;
  const int np = world_size(), me = world_rank();
  // Contiguous blocks that cover 1 to n without overlap. For n = 6 and 4 processes they are 1-1,
  // 2-3, 4-4 and 5-6; with 8 processes the first gets 1 to 0, an empty range.
  const int first = 1 + me * n / np, last = (me + 1) * n / np;
  // Each process compares the whole tensor, not just its own rows, so the contributions of all
  // pools must have been combined. Every process has to make this call, as the pools now
  // communicate.
  EXPECT_LT(max_diff(symdyn(first, last), all), 1e-14);
}
