// The orthonormality constraint: from S-orthonormal states c0 (Gram-Schmidt) and new states
// c' = c0 + 1e-2 (random), ortho_x and updatc give states whose S-overlaps, summed directly here,
// are the identity to 1e-8, with updated projections and a symmetric multiplier matrix X that is
// the same on every layout (one or two band groups, grids of 1 x 1 up to the largest square,
// processes outside the grid, one and two spins, S = 1 and the ultrasoft S); gram_bgrp gives
// the same orthonormality and spans the same leading subspaces; force pairing copies spin 1 into
// spin 2; both solvers against the residual of the constraint equation summed directly on whole
// matrices, with a vanishing eigenvalue sum; the stops; the small operations on the blocks and the
// projectors with their phases.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "md/electrons/nonlocal_projections.hpp"
#include "md/ortho/constraint_forces.hpp"
#include "md/ortho/gram_schmidt.hpp"
#include "md/ortho/ortho_base.hpp"
#include "md/ortho/ortho_driver.hpp"
#include "runtime/clocks.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "tests/md/md_ortho_setup.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace mdortho;
namespace ob = sorvane::orthogonalize_base;
namespace cf = sorvane::control_flags;

namespace {

int world() {
  int w = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &w);
  return w;
}

// p is the side of the square process grid inside one band group, so p * p may be less than the
// number of processes of the group.
struct layout {
  int nbgrp, p;
  std::string name() const {
    return "-nb " + std::to_string(nbgrp) + ", grid " + std::to_string(p) + "x" + std::to_string(p);
  }
};

// One and two band groups; the largest grid, 1 x 1 beside a 2 x 2 one (three processes have
// only 1 x 1), and 2 x 2 when processes stay outside it.
std::vector<layout> layouts() {
  std::vector<layout> v;
  for (int nb : {1, 2}) {
    if (world() % nb != 0 || (nb > 1 && world() < 2)) continue;
    // The 0.1 keeps the truncation from losing a unit to rounding in the square root: P = 4 gives
    // 2.02 and so 2, while P = 3 gives 1.76 and so 1.
    const int P = world() / nb, big = int(std::sqrt(P + 0.1));
    v.push_back({nb, big});
    if (big == 2) v.push_back({nb, 1});
    // With nine processes and one group this adds 2 x 2 after 3 x 3, and five processes stay
    // outside the grid.
    if (big > 2 || (big == 2 && P > 4)) v.push_back({nb, 2});
  }
  return v;
}

// xscale is the factor given to both ortho_x and updatc; precondition decides whether calphi_bgrp
// gets the scaling array. nup and ndw are the numbers of states per spin.
struct system_case {
  std::string name;
  std::vector<std::string> files;
  std::vector<int> na;
  int nup, ndw;  // ndw < 0: one spin
  double xscale;
  bool precondition;
};

// The cases cross S = 1 and ultrasoft with one and two spins. The two-spin ones have unequal spins
// and an xscale other than 1, so a mixed-up spin offset or a forgotten factor shows.
std::vector<system_case> systems() {
  return {
      {"S = 1, one spin", {"Si_gth_tab.upf"}, {2}, 6, -1, 1.0, false},
      {"S = 1, two spins", {"Si_gth_tab.upf", "H_gth_tab.upf"}, {1, 1}, 5, 4, 0.8, true},
      {"ultrasoft, one spin", {"Si_us_gauss_tab.upf", "C_gth_tab.upf"}, {2, 1}, 6, -1, 1.0, true},
      {"ultrasoft, two spins", {"Si_us_gauss_tab.upf", "H_gth_tab.upf"}, {2, 1}, 5, 4, 1.3, false}};
}

// The band group's states in arrays of nbspx columns (what the expanded layout needs).
farray<cplx, 2> wide(const farray<cplx, 2>& c) {
  farray<cplx, 2> w(c.extent(1), std::max(eb::nbspx, 1));
  for (long j = 1; j <= std::min<long>(c.extent(2), eb::nbspx); ++j)
    for (long g = 1; g <= c.extent(1); ++g) w(g, j) = c(g, j);
  return w;
}

// At least 1, so that arrays and leading dimensions stay valid when there are no projectors.
int nkbx() { return std::max(uspp::nkb, 1); }

// S-orthonormal states: make_states through gram_bgrp, with their projections.
farray<cplx, 2> orthonormal_states(const erun& r, farray<double, 2>& bec) {
  auto c = wide(make_states());
  // bec is an output: it is allocated here, filled for the raw states, and then carried by
  // gram_bgrp to the orthonormal ones.
  bec.allocate(nkbx(), std::max(eb::nbspx, 1));
  calbec_bgrp_x(1, ions_base::nsp, cp_main_variables::eigr.view(), c.view(), bec.view());
  gram_bgrp(r.vkb.view(), bec.view(), nkbx(), c.view(), int(c.extent(1)));
  return c;
}

// orthonormality and projections are largest errors as seen by one process, so callers take
// group_max of them. symmetry and size come from matrices collected on each process and are
// compared directly.
struct outcome {
  std::vector<farray<double, 2>> x;  // X of each spin, whole
  double orthonormality = 0.0, projections = 0.0, symmetry = 0.0, size = 0.0;
  int iter = 0;
  double diff = 0.0;
};

// Runs one whole constraint step: orthonormal c0, phi from c0, disturbed states, ortho_x for the
// multipliers, updatc to apply them, then the errors measured by direct sums. Only xscale and
// precondition of the case are read; the fixture, states and grid must already be set up.
outcome constrain(const erun& r, const system_case& sc, double amplitude = 1e-2) {
  farray<double, 2> bec0;
  const auto c0 = orthonormal_states(r, bec0);
  const int ngw = gvecw::ngw, ngwx = int(c0.extent(1));
  farray<cplx, 2> phi(c0.extent(1), c0.extent(2));
  farray<double, 1> ema0bg(std::max(ngw, 1));
  // The scaling is 1 up to g2kin = 3.33 and falls off beyond it; g2kin = 10 gives 1/3.
  for (int g = 1; g <= ngw; ++g) ema0bg(g) = 1.0 / std::max(1.0, 0.3 * gvecw::g2kin(g));
  ob::calphi_bgrp(c0.view(), ngwx, bec0.view(), nkbx(), r.vkb.view(), phi.view(), eb::nbspx,
                  sc.precondition ? ema0bg.data() : nullptr);
  farray<cplx, 2> cnew = c0;
  for (int j = 1; j <= eb::nbsp; ++j) {
    // ibgrp_g2l gives the local column of global state j, or nothing positive when another band
    // group holds it. The perturbation goes by the global j, so each layout starts from the same
    // disturbed states and X can be compared between layouts.
    const int l = eb::ibgrp_g2l(j);
    if (l > 0)
      for (int g = 1; g <= ngw; ++g) cnew(g, l) += amplitude * perturbation(j, g);
  }
  const auto d = descriptors();
  const int nblk = nblk_of(d), nrcx = d[0].nrcx;
  farray<double, 3> x0(nblk, nblk, eb::nspin);
  // becphi is spread over the grid in blocks, nrcx columns for each spin, whereas becp has the
  // columns of the band group.
  farray<double, 2> becphi(nkbx(), nrcx * eb::nspin), becp(nkbx(), std::max(eb::nbspx, 1));
  // updatc corrects bec together with the states, so it starts from the projections of c0.
  farray<double, 2> bec = bec0;
  outcome out;
  ortho_x(cp_main_variables::eigr.view(), cnew.view(), phi.view(), x0.view(), d, out.diff, out.iter,
          sc.xscale, becphi.view(), becp.view());
  // It needs the same xscale as ortho_x, because the multipliers were solved for with that factor.
  ob::updatc(sc.xscale, x0.view(), phi.view(), becphi.view(), becp.view(), bec.view(), cnew.view(),
             d);
  const auto cg = global_states(cnew);
  out.orthonormality = orthonormality_error(s_overlap(r, cg));
  // The ultrasoft rows of bec against projections of the corrected states.
  const auto b = direct_projections(r, cg);
  // Only the ultrasoft rows are compared; without such rows the error stays 0.
  for (int j = 1; j <= eb::nbsp; ++j) {
    const int l = eb::ibgrp_g2l(j);
    if (l > 0)
      for (int row = 1; row <= uspp::nkb_ultrasoft; ++row)
        out.projections = std::max(out.projections, std::abs(bec(row, l) - b(row, j)));
  }
  for (int s = 1; s <= eb::nspin; ++s) {
    // Multiplying by xscale gives the full correction matrix X. The blocks are then collected into
    // a whole matrix, which has the same shape on any grid and can be compared element by element.
    farray<double, 2> full(eb::nudx, eb::nudx), blk(nblk, nblk);
    for (int j = 1; j <= nblk; ++j)
      for (int i = 1; i <= nblk; ++i) blk(i, j) = sc.xscale * x0(i, j, s);
    collect_lambda_x(full.view(), blk.view(), d[std::size_t(s - 1)]);
    // The bounds are the states of this spin, not nudx: with 5 and 4 states the second matrix has
    // a fifth row and column that belong to no state.
    for (int j = 1; j <= eb::nupdwn[s - 1]; ++j)
      for (int i = 1; i <= eb::nupdwn[s - 1]; ++i) {
        out.symmetry = std::max(out.symmetry, std::abs(full(i, j) - full(j, i)));
        out.size = std::max(out.size, std::abs(full(i, j)));
      }
    out.x.push_back(full);
  }
  return out;
}

}  // namespace

TEST(MdOrtho, ConstraintRestoresOrthonormalityOnEveryLayout) {
  for (const auto& sc : systems()) {
    SCOPED_TRACE(sc.name);
    std::vector<farray<double, 2>> reference;
    for (const auto& lay : layouts()) {
      SCOPED_TRACE(lay.name());
      // The fixture is rebuilt for each layout, since the number of band groups is fixed when it
      // is made. set_states and ortho_grid follow before constrain asks for the descriptors.
      erun r({sc.files, sc.na, lay.nbgrp, 1});
      set_states(sc.nup, sc.ndw);
      ortho_grid(lay.p);
      ASSERT_EQ(mp_diag::grid_dims[0], lay.p);
      const auto o = constrain(r, sc);
      EXPECT_LT(group_max(o.orthonormality), 1e-8);
      EXPECT_LT(group_max(o.projections), 1e-10);
      EXPECT_LT(o.symmetry, 1e-10);
      EXPECT_GT(o.size, 1e-3);
      // At least two iterations show that the perturbation is large enough to need the iterative
      // solver and not just its starting guess.
      EXPECT_GE(o.iter, 2);
      EXPECT_LE(o.iter, cf::ortho_max);
      // The first layout supplies the reference and the later ones are held against it. The whole
      // arrays are compared, padding included.
      if (reference.empty()) {
        reference = o.x;
      } else {
        double dx = 0.0;
        for (std::size_t s = 0; s < reference.size(); ++s)
          for (long k = 0; k < long(reference[s].size()); ++k)
            dx = std::max(dx, std::abs(reference[s].data()[k] - o.x[s].data()[k]));
        EXPECT_LT(dx, 1e-10);
      }
    }
  }
}

TEST(MdOrtho, GramSchmidtIsClassicalAndOrthonormal) {
  for (const auto& lay : layouts()) {
    // ortho_grid is not called here, so the grid side makes no difference and the smaller grids
    // are skipped.
    if (lay.p != int(std::sqrt(world() / lay.nbgrp + 0.1))) continue;
    SCOPED_TRACE(lay.name());
    erun r({{"Si_us_gauss_tab.upf", "H_gth_tab.upf"}, {2, 1}, lay.nbgrp, 1});
    set_states(5, 3);
    // orthonormal_states calls make_states again, so this comparison relies on make_states giving
    // the same states each time.
    const auto before = global_states(wide(make_states()));
    farray<double, 2> bec;
    const auto c = orthonormal_states(r, bec);
    const auto cg = global_states(c);
    EXPECT_LT(group_max(orthonormality_error(s_overlap(r, cg))), 1e-12);
    // Classical Gram-Schmidt: new state i is S-orthogonal to the original states before it.
    farray<cplx, 2> both(cg.extent(1), 2 * eb::nbsp);
    const int ngw = gvecw::ngw;
    for (int j = 1; j <= eb::nbsp; ++j)
      for (int g = 1; g <= ngw; ++g) both(g, j) = cg(g, j), both(g, eb::nbsp + j) = before(g, j);
    const int n = eb::nbsp;
    // nbsp is raised for this one call so that s_overlap covers both halves of the array. Element
    // (i, n + j) is then new state i against original state j. It must be set back before nbsp is
    // used again.
    eb::nbsp = 2 * n;  // the overlap of the new states with the old ones
    const auto o = s_overlap(r, both);
    eb::nbsp = n;
    double err = 0.0, size = 0.0;
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        // The two spins are orthogonalised separately, so overlaps between them say nothing.
        if (eb::ispin(i) != eb::ispin(j)) continue;
        // New states 1 to i - 1 span the same space as the originals 1 to i - 1, so new state 3
        // has no overlap with originals 1 and 2 but may have one with original 4. A symmetric
        // orthogonalisation would fail this. The diagonal element is what remains of the original
        // state and must not vanish.
        if (j < i) err = std::max(err, std::abs(o(i, n + j)));
        if (j == i) size = std::max(size, std::abs(o(i, n + j)));
      }
    EXPECT_LT(group_max(err), 1e-12);
    EXPECT_GT(size, 1e-3);
    // The projections follow the new coefficients.
    const auto b = direct_projections(r, cg);
    double eb_ = 0.0;
    for (int j = 1; j <= n; ++j) {
      const int l = eb::ibgrp_g2l(j);
      if (l > 0)
        for (int row = 1; row <= uspp::nkb; ++row)
          eb_ = std::max(eb_, std::abs(bec(row, l) - b(row, j)));
    }
    EXPECT_LT(group_max(eb_), 1e-12);
    // Orthonormal states come back unchanged.
    auto again = c;
    farray<double, 2> bec2 = bec;
    // The second pass works on copies of states and projections, so that its result can be
    // compared with c. Any change beyond rounding would mean that the first pass left something
    // over.
    gram_bgrp(r.vkb.view(), bec2.view(), nkbx(), again.view(), int(again.extent(1)));
    double moved = 0.0;
    for (long k = 0; k < long(c.size()); ++k)
      moved = std::max(moved, std::abs(again.data()[k] - c.data()[k]));
    EXPECT_LT(group_max(moved), 1e-12);
  }
}

// With states 1 and 2 projected out, nothing is left of state 3 and it cannot be normalised. The
// stop is expected to name that state in its message and to carry its number as the code.
TEST(MdOrtho, GramSchmidtStopsOnLinearlyDependentStates) {
  erun r({{"Si_us_gauss_tab.upf"}, {2}, 1, 1});
  set_states(4, -1);
  auto c = wide(make_states());
  // State 3 = 0.5 state 1 - 2 state 2.
  for (int g = 1; g <= gvecw::ngw; ++g) c(g, 3) = 0.5 * c(g, 1) - 2.0 * c(g, 2);
  farray<double, 2> bec(nkbx(), eb::nbspx);
  // Projections are taken after state 3 is replaced, so that bec has the same linear dependence as
  // the states.
  calbec_bgrp_x(1, ions_base::nsp, cp_main_variables::eigr.view(), c.view(), bec.view());
  const auto info =
      stop_of([&] { gram_bgrp(r.vkb.view(), bec.view(), nkbx(), c.view(), int(c.extent(1))); });
  EXPECT_EQ(info.routine, " gram ");
  EXPECT_NE(info.message.find("linearly dependent"), std::string::npos) << info.message;
  EXPECT_NE(info.message.find("state 3 "), std::string::npos) << info.message;
  EXPECT_EQ(info.code, 3);
}

TEST(MdOrtho, ForcePairingSolvesSpinOneAndCopiesIt) {
  erun r({{"Si_gth_tab.upf"}, {2}, 1, 1});
  // Four states of spin 1 and three of spin 2: the spin 2 states are columns 5 to 7 and should
  // become copies of columns 1 to 3.
  set_states(4, 3);
  ortho_grid(0);
  farray<double, 2> bec0;
  const auto c0 = orthonormal_states(r, bec0);
  const int ngw = gvecw::ngw, ngwx = int(c0.extent(1));
  farray<cplx, 2> phi(c0.extent(1), c0.extent(2));
  ob::calphi_bgrp(c0.view(), ngwx, bec0.view(), nkbx(), r.vkb.view(), phi.view(), eb::nbspx);
  farray<cplx, 2> cnew = c0;
  for (int j = 1; j <= eb::nbsp; ++j)
    for (int g = 1; g <= ngw; ++g) cnew(g, j) += 1e-2 * perturbation(j, g);
  const auto d = descriptors();
  const int nblk = nblk_of(d);
  farray<double, 3> x0(nblk, nblk, 2);
  // 7.0 is a marker: any write to the spin 2 multipliers during the paired run would change it.
  for (int j = 1; j <= nblk; ++j)
    for (int i = 1; i <= nblk; ++i) x0(i, j, 2) = 7.0;
  farray<double, 2> becphi(nkbx(), d[0].nrcx * 2), becp(nkbx(), eb::nbspx);
  double diff = 0.0;
  int iter = 0;
  // The flag is global, so it is raised for this call alone; updatc below runs without it.
  cf::force_pairing = true;
  ortho_x(cp_main_variables::eigr.view(), cnew.view(), phi.view(), x0.view(), d, diff, iter, 1.0,
          becphi.view(), becp.view());
  cf::force_pairing = false;
  double copied = 0.0, untouched = 0.0;
  for (int k = 0; k < 3; ++k)
    for (int g = 1; g <= ngw; ++g)
      copied = std::max(copied, std::abs(cnew(g, 5 + k) - cnew(g, 1 + k)));
  for (int j = 1; j <= nblk; ++j)
    for (int i = 1; i <= nblk; ++i) untouched = std::max(untouched, std::abs(x0(i, j, 2) - 7.0));
  // A copy is exact, so the difference has to be zero and not merely small.
  EXPECT_EQ(group_max(copied), 0.0);
  EXPECT_EQ(untouched, 0.0);
  EXPECT_GE(iter, 2);
  // Spin 1 after updatc is orthonormal. Verbose, without augmented species, it prints one empty
  // line per spin.
  farray<double, 2> bec = bec0;
  {
    capture_unit6 out;
    cf::iverbosity = 2;
    ob::updatc(1.0, x0.view(), phi.view(), becphi.view(), becp.view(), bec.view(), cnew.view(), d);
    cf::iverbosity = 0;
    if (io_roles.image_io) {
      EXPECT_EQ(out.text(), "\n\n");
    }
  }
  // The spin 2 multipliers still hold the marker when updatc runs, so only the four states of spin
  // 1 are checked here.
  const auto o = s_overlap(r, global_states(cnew));
  double e = 0.0;
  for (int j = 1; j <= 4; ++j)
    for (int i = 1; i <= 4; ++i) e = std::max(e, std::abs(o(i, j) - (i == j ? 1.0 : 0.0)));
  EXPECT_LT(group_max(e), 1e-8);
}

namespace {

// A p x p block of the whole n x n matrix f (column-major) for descriptor d; 1 x 1 outside.
farray<double, 2> block_of(const std::vector<double>& f, int n, const la_descriptor& d) {
  // A process outside the grid still passes a 1 x 1 array, the size that the solvers' dimension
  // check expects there.
  const int ld = d.active > 0 ? d.nrcx : 1;
  farray<double, 2> b(ld, ld);
  if (d.active > 0)
    for (int j = 1; j <= d.nc; ++j)
      for (int i = 1; i <= d.nr; ++i)
        b(i, j) = f[std::size_t(d.first_row + i - 2) + std::size_t(d.first_col + j - 2) * n];
  return b;
}

// The inverse of block_of: it joins the blocks into the whole matrix on each process. It is
// collective, so processes outside the grid must call it too.
std::vector<double> whole(const farray<double, 2>& b, int n, const la_descriptor& d) {
  farray<double, 2> full(n, n);
  collect_lambda_x(full.view(), b.view(), d);
  return std::vector<double>(full.data(), full.data() + full.size());
}

}  // namespace

// Builds matrices with a known eigen-decomposition, gives their blocks to both solvers, and puts
// the collected solutions into the equation with plain matrix products, so the check doesn't
// depend on the distributed multiplication.
TEST(MdOrtho, SolversSatisfyTheConstraintEquation) {
  erun r({{"Si_gth_tab.upf"}, {1}, 1, 1});
  set_states(7, -1);
  ortho_grid(0);
  const int n = 7;
  const auto d = descriptors()[0];
  const int ld = d.active > 0 ? d.nrcx : 1;
  // Fills both triangles from one value, so the matrix is symmetric to the last bit.
  auto sym = [&](double a, int seed) {
    std::vector<double> m(std::size_t(n) * n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i)
        m[i + std::size_t(j) * n] = m[j + std::size_t(i) * n] =
            a * std::sin(1.3 * i + 2.1 * j + seed);
    return m;
  };
  // U: a product of Givens rotations; rhos = U D U^T.
  std::vector<double> U(std::size_t(n) * n, 0.0);
  for (int i = 0; i < n; ++i) U[i * std::size_t(n + 1)] = 1.0;
  // Each pass rotates columns k and k + 1 by the angle 0.4 + 0.3 k. U stays orthogonal, so D holds
  // the eigenvalues of rhos by construction and no eigensolver is involved.
  for (int k = 0; k + 1 < n; ++k) {
    const double t = 0.4 + 0.3 * k, cs = std::cos(t), sn = std::sin(t);
    for (int i = 0; i < n; ++i) {
      const double a = U[i + std::size_t(k) * n], b = U[i + std::size_t(k + 1) * n];
      U[i + std::size_t(k) * n] = cs * a - sn * b;
      U[i + std::size_t(k + 1) * n] = sn * a + cs * b;
    }
  }
  // Each sum D(k) + D(l) is at least 2, so no denominator is small here; the vanishing case has
  // its own test. The values are unordered on purpose of the check: nothing may rely on sorted
  // eigenvalues.
  const std::vector<double> D = {1.0, 1.2, 1.5, 1.1, 1.9, 1.3, 1.7};
  std::vector<double> rhos(std::size_t(n) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k)
        rhos[i + std::size_t(j) * n] +=
            U[i + k * std::size_t(n)] * D[k] * U[j + k * std::size_t(n)];
  // sym(0.0, 0) is just a zero matrix of the right size. The loop fills it antisymmetrically, with
  // a zero diagonal.
  auto rhoa = sym(0.0, 0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i) {
      rhoa[i + std::size_t(j) * n] = 0.04 * std::cos(i + 3.0 * j);
      rhoa[j + std::size_t(i) * n] = -rhoa[i + std::size_t(j) * n];
    }
  const auto tau = sym(0.05, 3), sig = sym(0.08, 5);
  const auto ub = block_of(U, n, d), sb = block_of(rhos, n, d), ab = block_of(rhoa, n, d),
             tb = block_of(tau, n, d), gb = block_of(sig, n, d);
  std::vector<std::vector<double>> solutions;
  for (int method : {0, 1}) {
    SCOPED_TRACE(method);
    farray<double, 2> x(ld, ld);
    int iter = -1;
    double diff = 0.0;
    if (method == 0) {
      ob::ortho_iterate(iter, diff, ub.view(), ld, D, x.view(), ld, gb.view(), ab.view(), sb.view(),
                        tb.view(), n, d);
    } else {
      // The alternative solver takes no rhos: the symmetric part reaches it through U and D alone.
      // It gets copies of the other blocks, so that the originals stay as they were.
      auto g2 = gb, a2 = ab, t2 = tb;
      ob::ortho_alt_iterate(iter, diff, ub.view(), ld, D, x.view(), ld, g2.view(), a2.view(),
                            t2.view(), n, d);
    }
    // iter starts at -1, so a positive value shows that the solver set it and had to iterate.
    EXPECT_GT(iter, 0);
    EXPECT_LE(iter, cf::ortho_max);
    // A process outside the grid has no part in the solution, and its single element must stay 0.
    if (d.active <= 0) {
      EXPECT_EQ(x(1, 1), 0.0);
    }
    const auto X = whole(x, n, d);
    // Residual X tau X + X rho + (X rho)^T - sig over the whole matrices.
    auto mul = [&](const std::vector<double>& a, const std::vector<double>& b) {
      std::vector<double> c(std::size_t(n) * n, 0.0);
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
          for (int i = 0; i < n; ++i)
            c[i + std::size_t(j) * n] += a[i + std::size_t(k) * n] * b[k + std::size_t(j) * n];
      return c;
    };
    // The equation uses the full rho, so the antisymmetric part is added back to rhos.
    std::vector<double> rho(rhos);
    for (std::size_t k = 0; k < rho.size(); ++k) rho[k] += rhoa[k];
    const auto xtx = mul(mul(X, tau), X), xr = mul(X, rho);
    double res = 0.0, asym = 0.0, size = 0.0;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const std::size_t ij = i + std::size_t(j) * n, ji = j + std::size_t(i) * n;
        // xr[ji] is the transpose term (X rho)^T. It is not equal to xr[ij], as rho has an
        // antisymmetric part and does not commute with X.
        res = std::max(res, std::abs(xtx[ij] + xr[ij] + xr[ji] - sig[ij]));
        asym = std::max(asym, std::abs(X[ij] - X[ji]));
        size = std::max(size, std::abs(X[ij]));
      }
    EXPECT_LT(res, 1e-8);
    EXPECT_LT(asym, 1e-9);
    EXPECT_GT(size, 1e-3);
    solutions.push_back(X);
  }
  double dx = 0.0;
  // The equation is quadratic and may have further solutions, so a small residual alone would not
  // show that both methods reach the same one.
  for (std::size_t k = 0; k < solutions[0].size(); ++k)
    dx = std::max(dx, std::abs(solutions[0][k] - solutions[1][k]));
  EXPECT_LT(dx, 1e-8);
}

// A vanishing D(k) + D(l): the alternative solver floors it, the default one divides by it as it
// stands and leaves non-finite multipliers (which the driver's NaN check stops on).
TEST(MdOrtho, VanishingEigenvalueSum) {
  erun r({{"Si_gth_tab.upf"}, {1}, 1, 1});
  set_states(4, -1);
  ortho_grid(0);
  const int n = 4;
  const auto d = descriptors()[0];
  const int ld = d.active > 0 ? d.nrcx : 1;
  // rhos = diag(D) with D(1) + D(2) = 0; rho antisymmetric part and tau zero: X = sig / (D + D).
  const std::vector<double> D = {0.5, -0.5, 1.0, 2.0};
  std::vector<double> I(std::size_t(n) * n, 0.0), R(I), Z(I), S(I);
  for (int i = 0; i < n; ++i) I[i * std::size_t(n + 1)] = 1.0, R[i * std::size_t(n + 1)] = D[i];
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i)
      S[i + std::size_t(j) * n] = S[j + std::size_t(i) * n] = 0.01 * (1 + i + 2 * j);
  // The element over the vanishing sum is made tiny but not zero, so dividing it by zero gives an
  // infinity while dividing it by the floor gives a finite number.
  S[0 + std::size_t(1) * n] = S[1] = 1e-20;
  const auto ub = block_of(I, n, d), rb = block_of(R, n, d), zb = block_of(Z, n, d),
             sb = block_of(S, n, d);
  for (int method : {0, 1}) {
    SCOPED_TRACE(method);
    farray<double, 2> x(ld, ld);
    int iter = -1;
    double diff = 0.0;
    auto s2 = sb, z2 = zb, z3 = zb;
    if (method == 0)
      ob::ortho_iterate(iter, diff, ub.view(), ld, D, x.view(), ld, sb.view(), zb.view(), rb.view(),
                        zb.view(), n, d);
    else
      ob::ortho_alt_iterate(iter, diff, ub.view(), ld, D, x.view(), ld, s2.view(), z2.view(),
                            z3.view(), n, d);
    const auto X = whole(x, n, d);
    if (method == 0) {
      bool finite = true;
      // X has been collected, so each process sees the non-finite element, whichever block it came
      // from.
      for (double v : X) finite = finite && std::isfinite(v);
      EXPECT_FALSE(finite);
      continue;
    }
    // With tau and the antisymmetric part zero the starting guess already solves the equation, so
    // no iteration is counted.
    EXPECT_EQ(iter, 0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double den = D[i] + D[j];
        // For i = 2 and j = 3, S = 0.01 * (1 + 2 + 6) = 0.09 and the sum is 1 + 2 = 3, which gives
        // 0.03. Only the pair 0 and 1 takes the floor.
        const double want = S[i + std::size_t(j) * n] / (den == 0.0 ? ob::small_denominator : den);
        EXPECT_TRUE(std::isfinite(X[i + std::size_t(j) * n]));
        EXPECT_NEAR(X[i + std::size_t(j) * n], want, 1e-12 * std::max(1.0, std::abs(want)));
      }
    // 1e-20 over the floor of 1e-14 is 1e-6.
    EXPECT_NEAR(X[1], 1e-6, 1e-18);
  }
  // Flooring keeps the sign of a small negative value, takes zero as positive, and leaves larger
  // values alone.
  EXPECT_EQ(ob::floored(-3e-15), -ob::small_denominator);
  EXPECT_EQ(ob::floored(0.0), ob::small_denominator);
  EXPECT_EQ(ob::floored(-2.0), -2.0);
}

TEST(MdOrtho, StopsTogether) {
  // Too few iterations: the diff/iter line once, then the stop with code ortho_max + 1.
  {
    erun r({{"Si_gth_tab.upf"}, {2}, 1, 1});
    set_states(5, -1);
    ortho_grid(0);
    // One iteration can't absorb a perturbation of 0.3. The limit is global and is put back
    // straight after the stop is caught, before any check can leave the test.
    cf::ortho_max = 1;
    // constrain reads only xscale and precondition, so names, files and atom counts can stay
    // empty.
    system_case sc{"", {}, {}, 5, -1, 1.0, false};
    capture_unit6 out;
    const auto info = stop_of([&] { constrain(r, sc, 0.3); });
    cf::ortho_max = 300;
    EXPECT_EQ(info.routine, "ortho");
    EXPECT_EQ(info.message, "max number of iterations exceeded");
    // The counter has passed the limit when the stop comes: 1 + 1 = 2, the same number as in the
    // printed line.
    EXPECT_EQ(info.code, 2);
    EXPECT_EQ(info.abort_code, 1);
    const std::string t = out.text();
    const auto at = t.find("   diff = ");
    ASSERT_NE(at, std::string::npos) << t;
    EXPECT_EQ(t.find("   diff = ", at + 1), std::string::npos) << t;
    EXPECT_NE(t.find(" iter =     2"), std::string::npos) << t;
  }
  // A NaN in the states stops before the eigensolver is reached.
  {
    erun r({{"Si_gth_tab.upf"}, {2}, 1, 1});
    set_states(5, -1);
    ortho_grid(0);
    farray<double, 2> bec0;
    const auto c0 = orthonormal_states(r, bec0);
    farray<cplx, 2> phi(c0.extent(1), c0.extent(2));
    ob::calphi_bgrp(c0.view(), int(c0.extent(1)), bec0.view(), nkbx(), r.vkb.view(), phi.view(),
                    eb::nbspx);
    farray<cplx, 2> cnew = c0;
    // The NaN sits on one process and in one coefficient, yet the same stop is expected on all of
    // them; a process that went on alone would wait in the next collective call.
    if (mdtab::rank() == 0 && gvecw::ngw > 1) cnew(2, 3) = cplx(std::nan(""), 0.0);
    const auto d = descriptors();
    const int nblk = nblk_of(d);
    farray<double, 3> x0(nblk, nblk, 1);
    farray<double, 2> becphi(nkbx(), d[0].nrcx), becp(nkbx(), eb::nbspx);
    double diff = 0.0;
    int iter = 0;
    // The clocks show how far ortho_x got: rhoset has run, while the negative value of rsg means
    // that it was never started.
    init_clocks(true);
    const auto info = stop_of([&] {
      ortho_x(cp_main_variables::eigr.view(), cnew.view(), phi.view(), x0.view(), d, diff, iter,
              1.0, becphi.view(), becp.view());
    });
    EXPECT_EQ(info.routine, " ortho ");
    EXPECT_EQ(info.message, " ortho produced NaN values ");
    EXPECT_GE(get_clock("rhoset"), 0.0);
    EXPECT_LT(get_clock("rsg"), 0.0);
    // Wrong block dimensions, on every process.
    farray<double, 2> xl(d[0].active > 0 ? d[0].nrcx + 1 : 2, d[0].active > 0 ? d[0].nrcx + 1 : 2);
    // Inside the grid the block is one larger than nrcx, outside it is 2 where 1 is required. Each
    // process thus meets a mismatch, with a message that depends on its place.
    const auto dim = stop_of([&] {
      ortho_gamma_x(0, cnew.view(), int(cnew.extent(1)), phi.view(), becp.view(), becp.view(),
                    nkbx(), becphi.view(), becphi.view(), xl.view(), int(xl.extent(1)), d[0], diff,
                    iter, eb::nbsp, 5, 1);
    });
    EXPECT_EQ(dim.routine, " ortho_gamma ");
    EXPECT_EQ(dim.message, d[0].active > 0 ? " inconsistent dimensions nx0 "
                                           : " inconsistent dimensions nx0, should be 1 ");
    // This part runs only when no process is outside the grid. The code of the stop is the wrong
    // extent itself, nblk + 1.
    if (mp_diag::nproc_ortho == world()) {
      farray<double, 3> bad(nblk + 1, nblk + 1, 1);
      const auto up = stop_of([&] {
        ob::updatc(1.0, bad.view(), phi.view(), becphi.view(), becp.view(), bec0.view(),
                   cnew.view(), d);
      });
      EXPECT_EQ(up.routine, " updatc ");
      EXPECT_EQ(up.message, " inconsistent dimension nx0 ");
      EXPECT_EQ(up.code, nblk + 1);
    }
  }
  // dotcsc_x with two band groups.
  if (world() % 2 == 0) {
    erun r({{"Si_gth_tab.upf"}, {2}, 2, 1});
    set_states(4, -1);
    const auto c = wide(make_states());
    const auto info =
        stop_of([&] { dotcsc_x(cp_main_variables::eigr.view(), c.view(), gvecw::ngw, 4); });
    EXPECT_EQ(info.routine, " dotcsc ");
    EXPECT_EQ(info.message, " parallelization over bands not yet implemented ");
  }
}

TEST(MdOrtho, SmallOperations) {
  // pbc: scaled +0.5 goes to -0.5 and -0.5 to +0.5 (halves away from zero), others to the
  // nearest image, in a skew cell whose inverse is exact in binary.
  {
    const double a1[3] = {4.0, 0.0, 0.0}, a2[3] = {2.0, 4.0, 0.0}, a3[3] = {1.0, -2.0, 8.0};
    // ainv by cofactors of h = [a1 a2 a3] as columns.
    const double h[3][3] = {{a1[0], a2[0], a3[0]}, {a1[1], a2[1], a3[1]}, {a1[2], a2[2], a3[2]}};
    // The determinant is 4 * 4 * 8 = 128, a power of two, so the divisions below are exact and a
    // scaled half stays a half. A rounded inverse could tip it to the other side.
    const double det = h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
                       h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
                       h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0]);
    double ainv[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Cyclic indices give each cofactor its sign without a separate factor, and exchanging i
        // and j in h gives the transpose that the inverse needs.
        const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
        ainv[i][j] = (h[j1][i1] * h[j2][i2] - h[j1][i2] * h[j2][i1]) / det;
      }
    struct row {
      double s[3], want[3];
    };
    // In the second row 1.7 - 2 = -0.3, -2.5 rounds to -3 and leaves 0.5, and 2.5 rounds to 3 and
    // leaves -0.5. In the third 0.51 goes to -0.49 and a whole number of cells to 0.
    for (const row& t :
         {row{{0.5, -0.5, 0.25}, {-0.5, 0.5, 0.25}}, row{{1.7, -2.5, 2.5}, {-0.3, 0.5, -0.5}},
          row{{-0.49, 0.51, 3.0}, {-0.49, -0.49, 0.0}}}) {
      double rin[3], rout[3];
      for (int k = 0; k < 3; ++k) rin[k] = t.s[0] * a1[k] + t.s[1] * a2[k] + t.s[2] * a3[k];
      pbc(rin, a1, a2, a3, ainv, rout);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(rout[k], t.want[0] * a1[k] + t.want[1] * a2[k] + t.want[2] * a3[k], 1e-12)
            << t.s[0] << " " << t.s[1] << " " << t.s[2];
    }
  }
  erun r({{"Si_us_gauss_tab.upf", "Si_gth_tab.upf"}, {1, 2}, 1, 1});
  // prefor_x against the projectors with phases built by the fixture.
  {
    farray<cplx, 2> vkb(r.vkb.extent(1), r.vkb.extent(2));
    prefor_x(cp_main_variables::eigr.view(), vkb.view());
    double e = 0.0, size = 0.0;
    for (int row = 1; row <= uspp::nkb; ++row)
      for (int g = 1; g <= gvecw::ngw; ++g) {
        e = std::max(e, std::abs(vkb(g, row) - r.vkb(g, row)));
        size = std::max(size, std::abs(r.vkb(g, row)));
      }
    EXPECT_LT(group_max(e), 1e-15 * size);
    EXPECT_GT(group_max(size), 1e-3);
  }
  // The spins have 12 and 11 states, so the second spin leaves a row and a column of nudx unused
  // in the checks below.
  set_states(12, 11);
  ortho_grid(0);
  const auto d = descriptors();
  const int nblk = nblk_of(d), n = 12;
  // The formula is not symmetric, so a transposed block shows: for spin 1, (1,2) gives 0.17 and
  // (2,1) gives 0.15.
  auto value = [](int i, int j, int s) { return 0.01 * (i + 3 * j) + 0.1 * s - 0.05 * (i == j); };
  // setval_lambda_x element by element: only the owner's block changes.
  farray<double, 3> lam(nblk, nblk, 2);
  lam = 7.0;
  for (int s = 1; s <= 2; ++s) {
    // blk is a view of the spin's slice of lam, so setval_lambda_x writes straight into lam.
    const fview<double, 2> blk(&lam(1, 1, s), nblk, nblk);
    // Each process offers all elements, and the descriptor decides which of them it keeps.
    for (int j = 1; j <= eb::nupdwn[s - 1]; ++j)
      for (int i = 1; i <= eb::nupdwn[s - 1]; ++i)
        setval_lambda_x(blk, i, j, value(i, j, s), d[std::size_t(s - 1)]);
    const auto& ds = d[std::size_t(s - 1)];
    for (int j = 1; j <= nblk; ++j)
      for (int i = 1; i <= nblk; ++i) {
        // Elements past nr or nc, and the whole block of a process outside the grid, must still
        // hold the 7.0 set before.
        const bool inside = ds.active > 0 && i <= ds.nr && j <= ds.nc;
        EXPECT_EQ(lam(i, j, s),
                  inside ? value(ds.first_row + i - 1, ds.first_col + j - 1, s) : 7.0);
      }
    // collect and distribute back.
    farray<double, 2> full(eb::nudx, eb::nudx), again(nblk, nblk);
    collect_lambda_x(full.view(), blk, ds);
    for (int j = 1; j <= eb::nupdwn[s - 1]; ++j)
      for (int i = 1; i <= eb::nupdwn[s - 1]; ++i) EXPECT_EQ(full(i, j), value(i, j, s));
    // The same marker goes into the target, so that the padding also has to match lam after the
    // round trip.
    again = 7.0;
    distribute_lambda_x(full.view(), again.view(), ds);
    for (int j = 1; j <= nblk; ++j)
      for (int i = 1; i <= nblk; ++i) EXPECT_EQ(again(i, j), lam(i, j, s));
  }
  // print_lambda_x: the k x k corner, nine numbers a line, and "print only first" when k < n.
  for (int nshow : {10, 20}) {
    capture_unit6 out;
    print_lambda_x(lam.view(), d, n, nshow, 2.0);
    // The skip comes after the call, because all processes take part in gathering the blocks while
    // only the output process has text to compare.
    if (!io_roles.image_io) continue;
    // nudx is 12, so 10 gives a corner of 10 with the extra heading, and 20 is cut to 12 without
    // it.
    const int k = std::min(eb::nudx, nshow);
    std::string want = "\n";
    for (int s = 1; s <= 2; ++s) {
      char line[128];
      std::snprintf(line, sizeof line, "%26s    lambda   nudx, spin = %4d%4d\n", "", eb::nudx, s);
      want += line;
      if (k < n) {
        std::snprintf(line, sizeof line, "%26s    print only first %4d\n", "", k);
        want += line;
      }
      for (int i = 1; i <= k; ++i) {
        for (int j = 1; j <= k; ++j) {
          // Spin 2 has no twelfth state, so its last row and column print as zeros. The factor 2.0
          // is the scale given to print_lambda_x.
          const double v =
              (j <= eb::nupdwn[s - 1] && i <= eb::nupdwn[s - 1]) ? 2.0 * value(i, j, s) : 0.0;
          std::snprintf(line, sizeof line, "%8.4f", v);
          want += line;
          // A row of 10 breaks into 9 + 1 numbers and a row of 12 into 9 + 3.
          if (j % 9 == 0 || j == k) want += "\n";
        }
      }
    }
    EXPECT_EQ(out.text(), want);
  }
  // The projections: distribute then collect gives every column back.
  {
    const int rows = 5, nrcx = d[0].nrcx, nbsp = eb::nbsp;
    // The distributed array has nrcx columns for each of the two spins, side by side.
    farray<double, 2> full(rows, nbsp), dist(rows, 2 * nrcx), back(rows, nbsp);
    for (int j = 1; j <= nbsp; ++j)
      for (int r0 = 1; r0 <= rows; ++r0) full(r0, j) = r0 + 0.1 * j;
    distribute_bec_x(full.view(), dist.view(), d, 2);
    collect_bec_x(back.view(), dist.view(), d, 2);
    double e = 0.0;
    for (long k = 0; k < long(full.size()); ++k)
      e = std::max(e, std::abs(full.data()[k] - back.data()[k]));
    // The values are only moved and not computed with, so the round trip must be exact.
    EXPECT_EQ(e, 0.0);
  }
  // The z matrix in cyclic rows.
  {
    const auto& d1 = d[0];
    // A process without rows still allocates one, to keep the leading dimension valid.
    farray<double, 2> full(n, n), dist(std::max(d1.nrlx, 1), n), back(n, n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) full(i, j) = i - 0.3 * j;
    distribute_zmat_x(full.view(), dist.view(), d1);
    collect_zmat_x(back.view(), dist.view(), d1);
    double e = 0.0;
    for (long k = 0; k < long(full.size()); ++k)
      e = std::max(e, std::abs(full.data()[k] - back.data()[k]));
    EXPECT_EQ(e, 0.0);
  }
}
