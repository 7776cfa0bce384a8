// H psi and S psi of blocks of bands against the dense matrices of a small model (analytic
// local potential, the same projector columns), the projector columns against their formula,
// the plane-wave lists against a brute-force enumeration, and the band-group and task-group
// layouts of 2 and 4 processes against the one-process result. The one-process checks run on
// every rank with MPI_COMM_SELF; the layout checks use the whole world.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/g_psi.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "numeric/splinelib.hpp"
#include "pseudo/m_gth.hpp"
#include "runtime/clocks.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "structure/bp.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/hamiltonian_model.hpp"
#include "xc/funct.hpp"

using namespace sorvane;
using hamtest::cplx;
using hamtest::miller;

namespace {

// Holds the global model for one test body: the constructor sets up one band group on o.comm,
// builds the model and sizes becp for the given number of bands. The model lives in
// namespace-level variables, so a scope has to end before the next one is built; tests with
// several set-ups use inner blocks or loop bodies for this.
struct model_scope {
  explicit model_scope(const hamtest::model_options& o, int bands) {
    hamtest::single_band_group(o.comm);
    hamtest::build_model(o);
    // Has to follow build_model, since uspp::nkb is read here as the number of projector rows. The
    // band count is the largest block whose projections becp can take.
    becmod::allocate_bec_type(uspp::nkb, bands, becmod::becp);
  }
  // Runs also when an ASSERT_ macro returns early from the test, so a failed case does not leave
  // its model to the next one.
  ~model_scope() { hamtest::release(); }
  // A copy would call release a second time on the same global model.
  model_scope(const model_scope&) = delete;
  model_scope& operator=(const model_scope&) = delete;
};

// Runs over the full first extent, spare rows included, and serves as the scale that turns the
// tolerances of the comparisons into relative ones. It gives 0 for m = 0.
double max_abs(const farray<cplx, 2>& a, int m) {
  double w = 0;
  for (int j = 1; j <= m; ++j)
    for (long i = 1; i <= a.extent(1); ++i) w = std::max(w, std::abs(a(i, j)));
  return w;
}

// The spare rows n+1..lda of each component of the m columns are zero.
bool spare_rows_zero(const farray<cplx, 2>& a, int m) {
  // Spinor components are stacked with stride npwx, not npw. With npw = 3, npwx = 5 and npol = 2
  // the rows checked are 4, 5, 9 and 10.
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  for (int j = 1; j <= m; ++j)
    for (int s = 0; s < noncollin_module::npol; ++s)
      for (int i = npw + 1; i <= lda; ++i)
        if (a(i + s * lda, j) != cplx(0.0)) return false;
  return true;
}

// <a|b> of two bands over the whole sphere (Gamma: twice the stored half minus G = 0).
cplx inner(const farray<cplx, 2>& a, int ja, const farray<cplx, 2>& b, int jb) {
  // Sums over the rows of this process without any reduction, so the value is the full product
  // only where one process holds the whole sphere.
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  cplx s = 0;
  for (int c = 0; c < noncollin_module::npol; ++c)
    for (int i = 1; i <= npw; ++i) s += std::conj(a(i + c * lda, ja)) * b(i + c * lda, jb);
  // At Gamma the coefficient at -G is the conjugate of the one at G, so the absent half adds
  // conj(s) and the total is 2 Re s. This counts G = 0, held in row 1, twice, hence the
  // subtraction. For stored coefficients 1 and i, <a|a> is 2 * 2 - 1 = 3, which is 1 + 1 + 1.
  if (control_flags::gamma_only) s = 2.0 * s.real() - (std::conj(a(1, ja)) * b(1, jb)).real();
  return s;
}

// Projection of band j on projector column c by a plain sum.
cplx projection(const farray<cplx, 2>& psi, int c, int j, int comp = 0) {
  // The spinor component comp counts from 0 and shifts only the row of psi: both components are
  // projected on the same columns of vkb, which have no spin index. Like inner, this sums over
  // local rows only.
  const int lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
  cplx s = 0;
  for (int i = 1; i <= npw; ++i) s += std::conj(uspp::vkb(i, c)) * psi(i + comp * lda, j);
  // Same half-sphere rule as in inner: double the real part, then take the G = 0 term of row 1
  // away once.
  if (control_flags::gamma_only)
    s = 2.0 * s.real() - (std::conj(uspp::vkb(1, c)) * psi(1, j)).real();
  return s;
}

// One set-up of the dense comparison. The flags also select where the projections are found
// afterwards: becp.r at Gamma, becp.nc for spinors, becp.k otherwise.
struct hcase {
  const char* name;
  bool gamma, noncolin, domag, lspinorb;
  int m;
};

// Magnetization and spin-orbit coupling are exercised in separate spinor cases, and Gamma is run
// with both an odd and an even number of bands.
const hcase dense_cases[] = {
    {"k point", false, false, false, false, 3},
    {"Gamma, odd band count", true, false, false, false, 3},
    {"Gamma, even band count", true, false, false, false, 4},
    {"spinors with magnetization", false, true, true, false, 2},
    {"spinors, spin-orbit overlap", false, true, false, true, 3},
};

}  // namespace

// The calls depend on their order: h_psi leaves <beta|psi> in becp, the test checks those numbers,
// and s_psi then builds S psi from them. Changing psi or becp between the two calls would
// invalidate the S comparison.
TEST(HPsi, BlockEqualsTheDenseMatrixAndLeavesItsProjections) {
  for (const auto& c : dense_cases) {
    SCOPED_TRACE(c.name);
    hamtest::model_options o;
    o.gamma = c.gamma;
    o.noncolin = c.noncolin;
    o.domag = c.domag;
    o.lspinorb = c.lspinorb;
    model_scope scope(o, c.m);
    const int lda = kpoint_basis::npwx, n = kpoint_basis::npw;
    // With an empty basis or no projectors the loops below would compare nothing and pass, so both
    // are required before going on.
    ASSERT_GT(n, 50);
    ASSERT_GT(uspp::nkb, 0);
    // Spare rows of psi hold junk: they carry no coefficient and must be ignored.
    const farray<cplx, 2> psi = hamtest::make_bands(c.m, 0, cplx(5.0, -3.0));
    farray<cplx, 2> hpsi(psi.extent(1), c.m), spsi(psi.extent(1), c.m);
    // Starting from a nonzero value exposes rows that h_psi fails to write, the spare ones
    // included, since these are required to be zero below.
    hpsi.fill(cplx(9.0, 9.0));
    h_psi(lda, n, c.m, psi.view(), hpsi.view());
    const farray<cplx, 2> ref = hamtest::dense_apply(psi, c.m, false);
    // The bound scales with the largest element of the dense result, so it measures rounding
    // relative to the size of H psi.
    EXPECT_LT(hamtest::max_difference(hpsi, ref, c.m), 1e-12 * max_abs(ref, c.m));
    EXPECT_TRUE(spare_rows_zero(hpsi, c.m));
    if (c.gamma) {
      // A function that is real in space has a real G = 0 coefficient. The test is exact: a
      // rounding residue in the imaginary part is not accepted, because the half-sphere formulas
      // count this row only once.
      for (int b = 1; b <= c.m; ++b) EXPECT_EQ(hpsi(1, b).imag(), 0.0) << "band " << b;
    }
    // Hermitian: <psi_a|H psi_b> = conj <psi_b|H psi_a>.
    for (int a = 1; a <= c.m; ++a)
      for (int b = 1; b <= c.m; ++b)
        EXPECT_LT(std::abs(inner(psi, a, hpsi, b) - std::conj(inner(psi, b, hpsi, a))), 1e-10);
    // becp holds the projections of these bands.
    double worst = 0;
    for (int b = 1; b <= c.m; ++b)
      for (int k = 1; k <= uspp::nkb; ++k)
        for (int s = 0; s < noncollin_module::npol; ++s) {
          // The component s runs from 0 here but from 1 in becp.nc, whose indices are projector,
          // component, band; hence s + 1 below.
          const cplx p = projection(psi, k, b, s);
          const cplx got = c.gamma      ? cplx(becmod::becp.r(k, b))
                           : c.noncolin ? becmod::becp.nc(k, s + 1, b)
                                        : becmod::becp.k(k, b);
          worst = std::max(worst, std::abs(got - p));
        }
    EXPECT_LT(worst, 1e-12);
    // S from those projections.
    s_psi(lda, n, c.m, psi.view(), spsi.view());
    // The last argument of dense_apply selects the matrix: false gives H, as used above, and true
    // gives S.
    const farray<cplx, 2> sref = hamtest::dense_apply(psi, c.m, true);
    EXPECT_LT(hamtest::max_difference(spsi, sref, c.m), 1e-12 * max_abs(sref, c.m));
  }
}

// Reaches S = 1 by two routes: through the projector products with zero q, and through the
// shortcut taken when okvan is false.
TEST(HPsi, OverlapWithoutAugmentationIsTheIdentity) {
  for (bool gamma : {false, true}) {
    hamtest::model_options o;
    o.gamma = gamma;
    model_scope scope(o, 3);
    // Has to come after the model is built and before s_psi. The products are still formed but add
    // exact zeros, which is why the comparison below can demand a difference of 0.0.
    uspp::qq.fill(0.0);  // ultrasoft species with vanishing q: through the products
    const int lda = kpoint_basis::npwx, n = kpoint_basis::npw;
    const farray<cplx, 2> psi = hamtest::make_bands(3);
    farray<cplx, 2> hpsi(psi.extent(1), 3), spsi(psi.extent(1), 3);
    // Called for its side effect: it fills becp, which s_psi reads. The values in hpsi are not
    // looked at.
    h_psi(lda, n, 3, psi.view(), hpsi.view());
    s_psi(lda, n, 3, psi.view(), spsi.view());
    EXPECT_EQ(hamtest::max_difference(spsi, psi, 3), 0.0);
    // Norm-conserving only: S psi = psi without the products and without the timer.
    uspp::okvan = false;
    // The s_psi call above may have started its clock, so the clocks are set up anew before the
    // shortcut is tried.
    init_clocks(true);
    // Overwrites the correct result of the first route, so that a call which wrote nothing would
    // be noticed.
    spsi.fill(cplx(1.0));
    s_psi(lda, n, 3, psi.view(), spsi.view());
    EXPECT_EQ(hamtest::max_difference(spsi, psi, 3), 0.0);
    // A value of -1.0 stands for a clock that was not started: the shortcut has to return before
    // the timer is touched.
    EXPECT_EQ(get_clock("s_psi"), -1.0);
  }
}

// A potential that is constant in space is diagonal in plane waves. Without projectors H psi is
// then (g2kin + c0) psi row by row, which gives an expected result that needs no transform.
TEST(HPsi, ConstantPotentialAddsItsValueTimesPsi) {
  const double c0 = 0.731;
  struct vcase {
    bool gamma, noncolin, domag;
    int m;
  };
  for (const vcase& v : {vcase{false, false, false, 3}, vcase{true, false, false, 3},
                         vcase{false, true, false, 2}, vcase{false, true, true, 2}}) {
    hamtest::model_options o;
    o.gamma = v.gamma;
    o.noncolin = v.noncolin;
    o.domag = v.domag;
    o.projectors = false;
    model_scope scope(o, v.m);
    auto& vrs = local_potential::vrs;
    if (v.noncolin && !v.domag) {
      // Without magnetization only column 1 may be read.
      vrs.allocate(vrs.extent(1), 4);
      // NaN spreads through sums and products, so a use of columns 2 to 4 would carry over into
      // hpsi. The fill covers column 1 as well, so the constant has to be written after it.
      vrs.fill(std::numeric_limits<double>::quiet_NaN());
    }
    for (long r = 1; r <= vrs.extent(1); ++r) vrs(r, 1) = c0;
    // With magnetization the further columns are read; setting them to zero leaves the same
    // expected result as in the other cases.
    if (v.domag)
      for (int col = 2; col <= 4; ++col)
        for (long r = 1; r <= vrs.extent(1); ++r) vrs(r, col) = 0.0;
    const int lda = kpoint_basis::npwx, n = kpoint_basis::npw;
    const farray<cplx, 2> psi = hamtest::make_bands(v.m);
    farray<cplx, 2> hpsi(psi.extent(1), v.m), expect(psi.extent(1), v.m);
    h_psi(lda, n, v.m, psi.view(), hpsi.view());
    for (int b = 1; b <= v.m; ++b)
      for (int s = 0; s < noncollin_module::npol; ++s)
        for (int i = 1; i <= n; ++i)
          expect(i + s * lda, b) = (kpoint_basis::g2kin(i) + c0) * psi(i + s * lda, b);
    // The expected spare rows are not set by the loop above; the scale comes from the physical
    // rows.
    EXPECT_LT(hamtest::max_difference(hpsi, expect, v.m), 1e-13 * max_abs(expect, v.m))
        << "gamma " << v.gamma << " noncolin " << v.noncolin << " domag " << v.domag;
  }
}

// First calls the meta term by itself, then checks that h_psi with the switch on differs from
// h_psi with the switch off by exactly that term, up to rounding.
TEST(HPsi, MetaTermOfAConstantPotentialIsItsValueTimesTheKineticEnergy) {
  const double c0 = 0.37;
  for (bool gamma : {false, true}) {
    hamtest::model_options o;
    o.gamma = gamma;
    model_scope scope(o, 3);
    // With a constant kedtau the operator stays diagonal, and row i is multiplied by c0 |k+G|^2.
    local_potential::kedtau.fill(c0);
    const int lda = kpoint_basis::npwx, n = kpoint_basis::npw;
    const farray<cplx, 2> psi = hamtest::make_bands(3);
    farray<cplx, 2> hpsi(psi.extent(1), 3), expect(psi.extent(1), 3);
    h_psi_meta(lda, n, 3, psi.view(), hpsi.view());
    for (int b = 1; b <= 3; ++b)
      for (int i = 1; i <= n; ++i) {
        // The vector comes from the Miller indices of the row rather than from g2kin, so the
        // expected value does not lean on the kinetic array. Here k and g are in units of tpiba,
        // hence the factor tpiba2 below.
        const auto g = hamtest::g_of(hamtest::mill_of(i));
        double kg2 = 0;
        for (int c = 0; c < 3; ++c)
          kg2 += (hamtest::state.k[c] + g[c]) * (hamtest::state.k[c] + g[c]);
        expect(i, b) = c0 * kg2 * cell_base::tpiba2 * psi(i, b);
      }
    EXPECT_LT(hamtest::max_difference(hpsi, expect, 3), 1e-12 * max_abs(expect, 3))
        << "gamma " << gamma;
    // Through h_psi with the meta-GGA switch on.
    funct::ismeta = true;
    farray<cplx, 2> full(psi.extent(1), 3);
    h_psi(lda, n, 3, psi.view(), full.view());
    // Has to be off again before the next call, which supplies the reference without the term. The
    // term computed above is then added to that reference.
    funct::ismeta = false;
    farray<cplx, 2> plain(psi.extent(1), 3);
    h_psi(lda, n, 3, psi.view(), plain.view());
    for (int b = 1; b <= 3; ++b)
      for (int i = 1; i <= n; ++i) plain(i, b) += expect(i, b);
    EXPECT_LT(hamtest::max_difference(full, plain, 3), 1e-12 * max_abs(plain, 3));
  }
}

// h_1psi returns H psi and S psi of one band together. They are compared with the block routines
// at m = 1, and s_1psi is then tested by itself.
TEST(HPsi, SingleBandOperatorsEqualTheBlockOnes) {
  for (bool gamma : {false, true}) {
    hamtest::model_options o;
    o.gamma = gamma;
    model_scope scope(o, 1);
    const int lda = kpoint_basis::npwx, n = kpoint_basis::npw;
    const farray<cplx, 2> psi = hamtest::make_bands(1);
    farray<cplx, 2> h1(psi.extent(1), 1), s1(psi.extent(1), 1), h(psi.extent(1), 1),
        s(psi.extent(1), 1), s2(psi.extent(1), 1);
    h_1psi(lda, n, psi.view(), h1.view(), s1.view());
    h_psi(lda, n, 1, psi.view(), h.view());
    s_psi(lda, n, 1, psi.view(), s.view());
    // Zero tolerance: the one-band route has to give the same numbers as the block route, not
    // merely close ones.
    EXPECT_EQ(hamtest::max_difference(h1, h, 1), 0.0);
    EXPECT_EQ(hamtest::max_difference(s1, s, 1), 0.0);
    // s_1psi computes the projections itself: spoil them first.
    becmod::becp.r.fill(3.0);
    becmod::becp.k.fill(cplx(3.0));
    // Stale projections would now give a wrong S psi, so agreement with s shows that the routine
    // refreshes becp before it uses it.
    s_1psi(lda, n, psi.view(), s2.view());
    EXPECT_LT(hamtest::max_difference(s2, s, 1), 1e-14 * max_abs(s, 1));
    const farray<cplx, 2> sref = hamtest::dense_apply(psi, 1, true);
    EXPECT_LT(hamtest::max_difference(s2, sref, 1), 1e-12 * max_abs(sref, 1));
  }
}

// usnldiag completes hd, which enters with the kinetic and local part, and sets sd from nothing.
// Both are compared with the diagonals of the dense H and S.
TEST(HPsi, UsnldiagCompletesTheDiagonalsOfTheDenseMatrices) {
  struct dcase {
    bool noncolin, lspinorb;
  };
  for (const dcase& c : {dcase{false, false}, dcase{true, false}, dcase{true, true}}) {
    hamtest::model_options o;
    o.noncolin = c.noncolin;
    o.lspinorb = c.lspinorb;
    model_scope scope(o, 1);
    const int npol = noncollin_module::npol, npwx = kpoint_basis::npwx, npw = kpoint_basis::npw;
    farray<double, 2> hd(npwx, npol), sd(npwx, npol);
    // No valid entry of sd equals -5 in this test, so rows that usnldiag leaves out show up in the
    // comparisons below.
    sd.fill(-5.0);
    for (int s = 1; s <= npol; ++s)
      for (int i = 1; i <= npw; ++i) hd(i, s) = kpoint_basis::g2kin(i) + hamtest::state.v0[0];
    usnldiag(hd.view(), sd.view());
    const auto f = hamtest::basis_of_k();
    const farray<cplx, 2> H = hamtest::dense_operator(f, false),
                          S = hamtest::dense_operator(f, true);
    double wh = 0, ws = 0;
    for (int s = 0; s < npol; ++s)
      for (int i = 1; i <= npw; ++i) {
        // The dense matrices pack the components with stride npw, while hd and sd use a separate
        // column of npwx rows. With npw = 3, row 2 of the second component is r = 5 in H but (2,
        // 2) in hd.
        const int r = i + s * npw;
        wh = std::max(wh, std::abs(H(r, r).real() - hd(i, s + 1)));
        ws = std::max(ws, std::abs(S(r, r).real() - sd(i, s + 1)));
      }
    EXPECT_LT(wh, 1e-12);
    EXPECT_LT(ws, 1e-12);
    // The spare rows of the overlap diagonal have to come back as 1, not as the -5 put in above.
    for (int s = 1; s <= npol; ++s)
      for (int i = npw + 1; i <= npwx; ++i) EXPECT_EQ(sd(i, s), 1.0);
  }
}

// The expected values follow from the divisor (1 + x + sqrt(1 + (x - 1)^2)) / 2. It grows like x
// for large x and tends to 1 for very negative x, so it stays above 1 and the vanishing x of row 2
// causes no division by zero.
TEST(HPsi, PreconditionerDividesByTheSmoothBound) {
  const int lda = 5, n = 3;
  // This test builds no model: it allocates the two diagonals itself and has to free them at the
  // end, because they are global.
  preconditioner::h_diag.allocate(lda, 1);
  preconditioner::s_diag.allocate(lda, 1);
  // x = h - e s: 1, 0, -1e6.
  const double h[3] = {3.0, 2.0, -1e6 + 2.0};
  for (int i = 1; i <= 3; ++i) {
    preconditioner::h_diag(i, 1) = h[i - 1];
    preconditioner::s_diag(i, 1) = 1.0;
  }
  farray<cplx, 2> psi(lda, 1);
  psi.fill(cplx(3.0, -1.5));
  farray<double, 1> e(1);
  e(1) = 2.0;
  g_psi(lda, n, 1, 1, psi.view(), e.view());
  // For x = 1 the root is 1 and the divisor (1 + 1 + 1) / 2 = 1.5.
  EXPECT_EQ(psi(1, 1), cplx(3.0, -1.5) / 1.5);
  EXPECT_NEAR(std::abs(psi(2, 1) - cplx(3.0, -1.5) / ((1.0 + std::sqrt(2.0)) / 2)), 0.0, 1e-15);
  // For x = -1e6 the divisor exceeds 1 by about 2.5e-7, which changes psi by less than 1e-6; the
  // tolerance of 1e-5 covers this.
  EXPECT_NEAR(std::abs(psi(3, 1) - cplx(3.0, -1.5)), 0.0, 1e-5);
  EXPECT_EQ(psi(4, 1), cplx(3.0, -1.5));  // spare rows untouched
  preconditioner::h_diag.deallocate();
  preconditioner::s_diag.deallocate();
}

// vkb(ig, (l, m)) = (-i)^l Y_lm(k+G) beta_l(|k+G|) exp(-2 pi i (k+G).tau): with the phase and
// (-i)^l removed it is real, and by the addition theorem sum_m |vkb|^2 = (2l+1)/(4 pi) beta^2.
TEST(HPsi, ProjectorColumnsFollowTheirFormula) {
  // Each pass builds a fresh model, calls init_us_2 once and checks the columns against the radial
  // function of that variant: the table polynomial, the function smooth, or the Gaussian form.
  for (int variant = 0; variant < 3; ++variant) {  // Lagrange, spline, analytic GTH
    hamtest::model_options o;
    o.gamma = false;
    model_scope scope(o, 1);
    namespace it = interpolation_tables;
    auto smooth = [](double q) { return std::exp(-0.25 * q * q) * (1.0 + 0.5 * q); };
    const double rs = 0.42, rp = 0.48;
    if (variant == 1) {
      it::spline_ps = true;
      std::vector<double> x(it::nqx);
      // The abscissas have to match the table: entry iq belongs to q = (iq - 1) dq, so the first
      // one is q = 0.
      for (int iq = 1; iq <= it::nqx; ++iq) x[iq - 1] = (iq - 1) * it::dq;
      for (int nt = 1; nt <= 2; ++nt)
        for (int nb = 1; nb <= 2; ++nb) {
          // Replaces the table set up with the model. The second derivatives in tab_d2y have to be
          // computed from these new values, so the spline call follows the fill.
          for (int iq = 1; iq <= it::nqx; ++iq) it::tab(iq, nb, nt) = smooth(x[iq - 1]);
          splinelib::spline(x, std::span<const double>(&it::tab(1, nb, nt), it::nqx), 0.0, 0.0,
                            std::span<double>(&it::tab_d2y(1, nb, nt), it::nqx));
        }
    } else if (variant == 2) {
      m_gth::gth_parameters e;
      e.itype = 1;
      e.lmax = 1;
      e.lll.allocate(2);
      e.lll(1) = 0;
      e.lll(2) = 1;
      e.proj_index.allocate(2);
      e.proj_index(1) = e.proj_index(2) = 1;
      // The radii are indexed by l and start at 0, whereas lll and proj_index count the projectors
      // from 1.
      e.r_proj.allocate({0, 1});
      e.r_proj(0) = rs;
      e.r_proj(1) = rp;
      m_gth::gth_p = {e};
      // Only species 1 becomes analytic. Species 2 stays on the interpolation table, so this
      // variant also checks a mixture of both kinds.
      uspp_param::upf(1).analytic_gth = true;
    }
    const int npw = kpoint_basis::npw;
    // Marks the whole array, so that rows beyond npw pass the final check only if init_us_2 sets
    // them to zero.
    uspp::vkb.fill(cplx(7.0));
    init_us_2(npw, kpoint_basis::igk.view(), hamtest::state.k, uspp::vkb.view());
    // The columns are finished and the checks below do not use the parameters, so they are dropped
    // here and do not reach a later model.
    m_gth::gth_p.clear();
    double worst = 0, worst_real = 0;
    std::map<int, std::vector<double>> gth_ratio;  // by l
    for (int na = 1; na <= 3; ++na) {
      const int nt = ions_base::ityp(na);
      // Counts the columns of this atom already passed. If its projectors have l = 0 and then l =
      // 1, the first takes column 1 after indv_ijkb0(na) and the second takes columns 2 to 4.
      int ih = 0;
      for (int nb = 1; nb <= 2; ++nb) {
        const int l = hamtest::species_l[nt - 1][nb - 1];
        for (int i = 1; i <= npw; ++i) {
          const auto g = hamtest::g_of(hamtest::mill_of(i));
          double kg2 = 0, kt = 0;
          for (int c = 0; c < 3; ++c) {
            kg2 += (hamtest::state.k[c] + g[c]) * (hamtest::state.k[c] + g[c]);
            kt += (hamtest::state.k[c] + g[c]) * ions_base::tau(c + 1, na);
          }
          // kg2 is in units of tpiba squared while the radial functions take an absolute wave
          // vector, hence the factor tpiba.
          const double kappa = std::sqrt(kg2) * cell_base::tpiba;
          // Multiplying by i^l undoes (-i)^l, because i * (-i) = 1. For l = 1 the factor is i, for
          // l = 0 it is 1.
          const cplx unphase = std::polar(1.0, 2.0 * std::numbers::pi * kt) *
                               std::pow(cplx(0.0, 1.0), l);  // exp(+i ...) / (-i)^l
          double sum2 = 0;
          for (int mm = 1; mm <= 2 * l + 1; ++mm) {
            const cplx y = uspp::vkb(i, uspp::indv_ijkb0(na) + ih + mm) * unphase;
            worst_real = std::max(worst_real, std::abs(y.imag()));
            sum2 += std::norm(y);
          }
          double beta = 0;
          if (variant == 0) beta = hamtest::table_polynomial(nt, nb, kappa);
          if (variant == 1) beta = smooth(kappa);
          if (variant == 2 && nt == 1) {
            // Tests only the shape: beta goes as kappa^l exp(-r^2 kappa^2 / 2), so sum2 divided by
            // its square and by 2l + 1 has to be the same number for all rows. The normalization
            // stays open, and the absolute comparison below is skipped.
            const double r = l == 0 ? rs : rp;
            gth_ratio[l].push_back(
                sum2 / (std::pow(kappa, 2 * l) * std::exp(-r * r * kappa * kappa)) / (2 * l + 1));
            continue;
          }
          if (variant == 2) beta = hamtest::table_polynomial(nt, nb, kappa);
          // The spline only approximates smooth between its nodes, while the polynomial is
          // expected back to rounding. The error is divided by the tolerance of its variant, so
          // the common bound on worst is 1.
          const double tol = variant == 1 ? 1e-6 : 1e-12;
          worst = std::max(
              worst, std::abs(sum2 - (2 * l + 1) / (4 * std::numbers::pi) * beta * beta) / tol);
        }
        ih += 2 * l + 1;
      }
    }
    EXPECT_LT(worst, 1.0) << "variant " << variant;
    EXPECT_LT(worst_real, 1e-12) << "variant " << variant;
    if (variant == 2) {
      // Requires entries for both l = 0 and l = 1. An entry arises only with a first value in it,
      // so the iterators dereferenced below are valid.
      ASSERT_EQ(gth_ratio.size(), 2u);
      for (const auto& [l, r] : gth_ratio) {
        const auto [lo, hi] = std::minmax_element(r.begin(), r.end());
        EXPECT_LT(*hi - *lo, 1e-10 * *hi) << "l = " << l;
      }
    }
    // Rows beyond npw are zero.
    for (int c = 1; c <= uspp::nkb; ++c)
      for (int i = npw + 1; i <= kpoint_basis::npwx; ++i) EXPECT_EQ(uspp::vkb(i, c), cplx(0.0));
  }
  // No projectors in the run: vkb untouched, no timer.
  hamtest::model_options o;
  o.projectors = false;
  model_scope scope(o, 1);
  // The variants above ran init_us_2 with its timer; the clocks are set up anew so that -1.0 below
  // refers to this call.
  init_clocks(true);
  uspp::vkb.fill(cplx(7.0));
  init_us_2(kpoint_basis::npw, kpoint_basis::igk.view(), hamtest::state.k, uspp::vkb.view());
  EXPECT_EQ(uspp::vkb(1, 1), cplx(7.0));
  EXPECT_EQ(get_clock("init_us_2"), -1.0);
}

TEST(GkSort, EqualsABruteForceEnumeration) {
  hamtest::model_options o;
  o.gamma = false;
  // The G list has to reach beyond the cut-offs on |k+G|^2. For the second k, |k| is about 0.26,
  // so a vector within 9.5 can have |G|^2 up to about 11.2.
  o.gcutw = 20.0;
  model_scope scope(o, 1);
  const auto& g = gvect::g;
  struct kcase {
    std::array<double, 3> k;
    double ecut;
  };
  // The third cut-off lies exactly on a vector's |k+G|^2.
  const std::array<double, 3> k3{0.25, 0.0, -0.1};
  const auto g7 = hamtest::g_of({1, -1, 0});
  double on_sphere = 0;
  // Formed like the sum in the search below, so that the chosen vector lands on the cut-off and
  // shows whether the bound is inclusive.
  for (int c = 0; c < 3; ++c) on_sphere += (k3[c] + g7[c]) * (k3[c] + g7[c]);
  const kcase cases[] = {
      {{0.0, 0.0, 0.0}, 6.0}, {{0.13, -0.07, 0.21}, 9.5}, {k3, on_sphere}, {{0.5, 0.5, 0.5}, 3.0}};
  for (const auto& c : cases) {
    std::vector<std::pair<double, int>> brute;
    for (int ng = 1; ng <= gvect::ngm; ++ng) {
      double q = 0;
      for (int d = 0; d < 3; ++d) q += (c.k[d] + g(d + 1, ng)) * (c.k[d] + g(d + 1, ng));
      // Lengths below 1e-8 count as exactly zero, so rounding cannot displace the vector at the
      // origin.
      if (q <= 1e-8) q = 0;
      if (q <= c.ecut) brute.push_back({q, ng});
    }
    // Sorted by length; lengths within 1e-8 by position.
    std::sort(brute.begin(), brute.end(), [](const auto& a, const auto& b) {
      return std::abs(a.first - b.first) < 1e-8 ? a.second < b.second : a.first < b.first;
    });
    // npwx is the capacity gk_sort checks against. An exact fit has to be accepted here; one less
    // has to stop the run further down.
    kpoint_basis::npwx = static_cast<int>(brute.size());
    farray<int, 1> igk(kpoint_basis::npwx);
    farray<double, 1> gk(kpoint_basis::npwx);
    int ngk = 0;
    gk_sort(c.k, gvect::ngm, g.view(), c.ecut, ngk, igk.view(), gk.view());
    ASSERT_EQ(ngk, static_cast<int>(brute.size()));
    for (int i = 1; i <= ngk; ++i) {
      EXPECT_EQ(igk(i), brute[i - 1].second) << "position " << i;
      double q = 0;
      for (int d = 0; d < 3; ++d) q += (c.k[d] + g(d + 1, igk(i))) * (c.k[d] + g(d + 1, igk(i)));
      // Compared bit for bit, so gk has to hold the sum formed in this order, from the vector that
      // igk names.
      EXPECT_EQ(gk(i), q);
    }
    if (c.k[0] == 0.0) {
      EXPECT_EQ(igk(1), 1);  // G = 0 first at k = 0
    }
    // One vector too many for npwx.
    kpoint_basis::npwx = ngk - 1;
    const auto info =
        stop_of([&] { gk_sort(c.k, gvect::ngm, g.view(), c.ecut, ngk, igk.view(), gk.view()); });
    EXPECT_EQ(info.routine, "gk_sort");
    EXPECT_EQ(info.message, "array gk out-of-bounds");
    EXPECT_EQ(info.code, 1);
  }
  // A G list too short for the cut-off: the vectors found are kept, with a warning.
  capture_unit6 cap;
  // Larger than the 5 vectors offered below, so the out-of-bounds stop cannot occur and only the
  // warning is tested.
  kpoint_basis::npwx = 10;
  farray<int, 1> igk(10);
  farray<double, 1> gk(10);
  int ngk = 0;
  // The list is declared to hold 5 vectors, all inside the cut-off of 6.0. The search runs out of
  // vectors before it meets one that is too long, which is what triggers the warning.
  gk_sort(std::array<double, 3>{0.0, 0.0, 0.0}, 5, g.view(), 6.0, ngk, igk.view(), gk.view());
  EXPECT_EQ(ngk, 5);
  // The warning is looked for only on the process with the output role; the count of 5 is checked
  // on all ranks.
  if (io_roles.image_io) {
    EXPECT_NE(cap.text().find("unexpected exit from do-loop"), std::string::npos);
  }
}

// The modified kinetic functional against std::erf; a zero width is a sharp step whose middle
// is taken on the step itself.
TEST(HPsi, ModifiedKineticFunctionalAddsItsStep) {
  hamtest::model_options o;
  o.gamma = false;
  model_scope scope(o, 1);
  const int npw = kpoint_basis::npw;
  ASSERT_GE(npw, 4);
  std::vector<double> plain(static_cast<std::size_t>(npw));
  // Saved before the gvecw settings change, because g2_kin overwrites g2kin.
  for (int i = 1; i <= npw; ++i) plain[static_cast<std::size_t>(i - 1)] = kpoint_basis::g2kin(i);
  // The step is placed on the energy of row 3, so with zero width at least that row meets q ==
  // ecfixed and takes the middle value 1.
  const double qcutz = 40.0, ecfixed = plain[2];
  gvecw::qcutz = qcutz;
  gvecw::ecfixed = ecfixed;
  for (const double width : {0.5, 0.0}) {
    SCOPED_TRACE(width);
    gvecw::q2sigma = width;
    // Recomputes g2kin from scratch on each pass: the second width is again compared with plain,
    // not with the result of the first.
    g2_kin(1);
    for (int i = 1; i <= npw; ++i) {
      const double q = plain[static_cast<std::size_t>(i - 1)];
      // 1 + erf runs from 0 to 2, so far above the step the energy gains 2 * 40 = 80, and 40 on
      // the step itself.
      const double step = width > 0.0   ? 1.0 + std::erf((q - ecfixed) / width)
                          : q > ecfixed ? 2.0
                          : q < ecfixed ? 0.0
                                        : 1.0;
      EXPECT_NEAR(kpoint_basis::g2kin(i), q + qcutz * step, 1e-11 * (q + qcutz)) << i;
    }
  }
  // These settings are global; zeroing them gives later tests the unmodified kinetic energy again.
  gvecw::qcutz = 0.0;
  gvecw::ecfixed = 0.0;
  gvecw::q2sigma = 0.0;
}

// Turns on one switch at a time and turns it off after the call, so each check sees a single extra
// term. The same hpsi serves throughout, since h_psi overwrites it.
TEST(HPsi, TermsOfOtherSubsystemsAreTakenOnlyWhenAsked) {
  hamtest::model_options o;
  o.gamma = true;
  model_scope scope(o, 2);
  const int lda = kpoint_basis::npwx, n = kpoint_basis::npw;
  const farray<cplx, 2> psi = hamtest::make_bands(2);
  farray<cplx, 2> hpsi(psi.extent(1), 2);
  // The finite-field term with no field along gdir adds nothing.
  berry_settings::lelfield = true;
  berry_settings::efield = 0.0;
  h_psi(lda, n, 2, psi.view(), hpsi.view());
  berry_settings::lelfield = false;
  EXPECT_LT(hamtest::max_difference(hpsi, hamtest::dense_apply(psi, 2, false), 2), 1e-10);
  // The real-space projectors must have been built (betapointlist) before H is applied.
  run_switches::real_space = true;
  // stop_of returns after the fatal stop, so the line that clears the switch is reached even
  // though h_psi does not finish.
  const auto rs = stop_of([&] { h_psi(lda, n, 2, psi.view(), hpsi.view()); });
  run_switches::real_space = false;
  EXPECT_EQ(rs.routine, "calbec_rs_gamma");
  EXPECT_EQ(rs.message, "the projector points are not built");
  // The Hubbard term with "pseudo" projectors is not part of H psi.
  ldaU::lda_plus_u = true;
  ldaU::u_projection = "pseudo";
  h_psi(lda, n, 2, psi.view(), hpsi.view());
  ldaU::lda_plus_u = false;
  ldaU::u_projection = std::string(30, ' ');
  EXPECT_LT(hamtest::max_difference(hpsi, hamtest::dense_apply(psi, 2, false), 2), 1e-10);
}

// The real-space path at Gamma is taken only with projectors.
TEST(HPsi, RealSpaceSwitchWithoutProjectorsKeepsTheReciprocalPath) {
  hamtest::model_options o;
  o.gamma = true;
  o.projectors = false;
  model_scope scope(o, 3);
  // The same switch leads to a fatal stop in the test above, where projectors exist. Without them
  // no projector points are needed, and the result has to agree with the dense one.
  run_switches::real_space = true;
  const int lda = kpoint_basis::npwx, n = kpoint_basis::npw;
  const farray<cplx, 2> psi = hamtest::make_bands(3);
  farray<cplx, 2> hpsi(psi.extent(1), 3);
  h_psi(lda, n, 3, psi.view(), hpsi.view());
  run_switches::real_space = false;
  const farray<cplx, 2> ref = hamtest::dense_apply(psi, 3, false);
  EXPECT_LT(hamtest::max_difference(hpsi, ref, 3), 1e-12 * max_abs(ref, 3));
}

// ---- layouts over several processes against the one-process result ----

namespace {

using result_map = std::map<std::pair<miller, int>, cplx>;  // (Miller, column) -> value

// Keys by Miller indices because the row of a plane wave depends on how the sphere is distributed.
// Columns are numbered (b - 1) * 2 + s, so component 1 of band 2 gets 3; without spinors only even
// numbers occur. Spare rows are left out.
result_map keyed(const farray<cplx, 2>& a, int m) {
  result_map r;
  const int lda = kpoint_basis::npwx;
  for (int b = 1; b <= m; ++b)
    for (int s = 0; s < noncollin_module::npol; ++s)
      for (int i = 1; i <= kpoint_basis::npw; ++i)
        r[{hamtest::mill_of(i), (b - 1) * 2 + s}] = a(i + s * lda, b);
  return r;
}

double worst_against(const result_map& ref, const farray<cplx, 2>& a, int m) {
  double w = 0;
  for (const auto& [key, v] : keyed(a, m)) {
    const auto it = ref.find(key);
    if (it == ref.end()) return 1e30;
    w = std::max(w, std::abs(it->second - v));
  }
  // Each process has compared only the plane waves it holds. The reduction gives all ranks the
  // same maximum, and being collective it has to be called by the whole world.
  MPI_Allreduce(MPI_IN_PLACE, &w, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return w;
}

// A layout needs a process count divisible by nbgrp * ntg.
struct layout_case {
  const char* name;
  int nbgrp, ntg;
};

}  // namespace

// For each kind of bands the serial H psi and S psi are stored as maps, then each layout that fits
// the process count is built, applied and compared plane wave by plane wave.
TEST(HPsiLayouts, BandAndTaskGroupsReproduceTheSerialResult) {
  int nproc = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  const layout_case layouts[] = {{"-nb 2", 2, 1}, {"-nt 2", 1, 2}, {"-nb 2 -nt 2", 2, 2}};
  struct kind {
    bool gamma, noncolin, domag;
    int m;
  };
  int layouts_run = 0;
  // The counts 7, 9 and 5 do not divide evenly over two band groups, and m = 1 covers the block
  // that is not split.
  for (const kind& k :
       {kind{false, false, false, 7}, kind{true, false, false, 9}, kind{true, false, false, 1},
        kind{false, true, true, 5}, kind{false, false, false, 1}}) {
    hamtest::model_options o;
    o.gamma = k.gamma;
    o.noncolin = k.noncolin;
    o.domag = k.domag;
    // The serial result on this process alone.
    result_map href, sref;
    double scale = 0;
    std::vector<cplx> becp_serial;
    {
      // The serial run has a block of its own, so its model is released before a distributed one
      // is built. Only the maps, the scale and the projections of band 1 outlive it.
      o.comm = MPI_COMM_SELF;
      model_scope scope(o, k.m);
      const farray<cplx, 2> psi = hamtest::make_bands(k.m);
      farray<cplx, 2> hpsi(psi.extent(1), k.m), spsi(psi.extent(1), k.m);
      h_psi(kpoint_basis::npwx, kpoint_basis::npw, k.m, psi.view(), hpsi.view());
      for (int c = 1; c <= uspp::nkb; ++c)
        becp_serial.push_back(k.gamma      ? cplx(becmod::becp.r(c, 1))
                              : k.noncolin ? becmod::becp.nc(c, 1, 1)
                                           : becmod::becp.k(c, 1));
      s_psi(kpoint_basis::npwx, kpoint_basis::npw, k.m, psi.view(), spsi.view());
      href = keyed(hpsi, k.m);
      sref = keyed(spsi, k.m);
      scale = max_abs(hpsi, k.m);
    }
    for (const auto& l : layouts) {
      // With 2 processes the first two layouts run and the third is skipped, since 2 % 4 is not 0;
      // with 4 processes all three run.
      if (nproc % (l.nbgrp * l.ntg) != 0 || nproc < l.nbgrp * l.ntg) continue;
      SCOPED_TRACE(std::string(l.name) + (k.gamma ? " Gamma" : " k") +
                   (k.noncolin ? " spinors" : "") + " m " + std::to_string(k.m));
      ++layouts_run;
      mp_bands::mp_start_bands(l.nbgrp, std::nullopt, MPI_COMM_WORLD);
      // Saved before model_scope is built, because its constructor calls single_band_group, which
      // replaces these values.
      const MPI_Comm group = mp_bands::bgrp_comm, cross = mp_bands::bgrp_cross_comm;
      const int nbgrp = mp_bands::nbgrp, index = mp_bands::bgrp_index;
      {
        o.comm = group;
        o.ntg = l.ntg;
        model_scope scope(o, k.m);
        // model_scope set one band group: restore this layout's.
        mp_bands::nbgrp = nbgrp;
        mp_bands::bgrp_index = index;
        mp_bands::bgrp_cross_comm = cross;
        EXPECT_EQ(fft_base::dffts.use_tg, l.ntg > 1);
        const farray<cplx, 2> psi = hamtest::make_bands(k.m);
        farray<cplx, 2> hpsi(psi.extent(1), k.m), spsi(psi.extent(1), k.m);
        h_psi(kpoint_basis::npwx, kpoint_basis::npw, k.m, psi.view(), hpsi.view());
        // The comparison covers all m bands on each process, so h_psi has to return the complete
        // block in both band groups, not just the share of its own.
        EXPECT_LT(worst_against(href, hpsi, k.m), 1e-12 * scale);
        EXPECT_EQ(fft_base::dffts.use_tg, l.ntg > 1);  // the switch is restored
        if (k.m == 1) {
          // One band is not split: every group holds its projections.
          double w = 0;
          for (int c = 1; c <= uspp::nkb; ++c) {
            const cplx got = k.gamma      ? cplx(becmod::becp.r(c, 1))
                             : k.noncolin ? becmod::becp.nc(c, 1, 1)
                                          : becmod::becp.k(c, 1);
            w = std::max(w, std::abs(got - becp_serial[c - 1]));
          }
          EXPECT_LT(w, 1e-12);
        }
        s_psi(kpoint_basis::npwx, kpoint_basis::npw, k.m, psi.view(), spsi.view());
        EXPECT_LT(worst_against(sref, spsi, k.m), 1e-12 * scale);
      }
      // Freed only after the inner block has released the model built on this communicator. The
      // call below then sets the band group to the process itself, so the globals no longer refer
      // to what was freed.
      mp::mp_comm_free(mp_bands::bgrp_comm);
      mp::mp_comm_free(mp_bands::bgrp_cross_comm);
      hamtest::single_band_group(MPI_COMM_SELF);
    }
  }
  if (nproc == 4) {
    // Five kinds times three layouts: with 4 processes nothing may be skipped unnoticed.
    EXPECT_EQ(layouts_run, 15);
  }
}

// Gamma point with the projections divided over the processes in blocks of bands (small-memory
// mode): the blocks of D <beta|psi> travel around the ring, and the last block is cut at m.
TEST(HPsiLayouts, DistributedGammaProjectionsReproduceTheSerialResult) {
  int nproc = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &nproc);
  // becp is sized for 9 bands in both passes, while m = 5 fills only part of it, so the band
  // blocks reach beyond the bands applied.
  const int nbnd = 9;
  for (int m : {9, 5}) {
    hamtest::model_options o;
    o.gamma = true;
    result_map href, sref;
    double scale = 0;
    {
      model_scope scope(o, nbnd);
      const farray<cplx, 2> psi = hamtest::make_bands(m);
      farray<cplx, 2> hpsi(psi.extent(1), m), spsi(psi.extent(1), m);
      h_psi(kpoint_basis::npwx, kpoint_basis::npw, m, psi.view(), hpsi.view());
      s_psi(kpoint_basis::npwx, kpoint_basis::npw, m, psi.view(), spsi.view());
      href = keyed(hpsi, m);
      sref = keyed(spsi, m);
      scale = max_abs(hpsi, m);
    }
    o.comm = MPI_COMM_WORLD;
    model_scope scope(o, 1);
    // The scope has allocated an undivided becp for one band; it has to go before the distributed
    // one takes its place.
    becmod::deallocate_bec_type(becmod::becp);
    // The flag is on only around the allocation, where it selects the divided layout together with
    // the communicator. The calls below have to follow becp itself, not the flag.
    control_flags::small_memory = true;
    becmod::allocate_bec_type(uspp::nkb, nbnd, becmod::becp, MPI_COMM_WORLD);
    control_flags::small_memory = false;
    // Makes sure the projections really are divided over the world; otherwise the comparisons
    // below would test the ordinary path.
    EXPECT_EQ(becmod::becp.nproc, nproc);
    const farray<cplx, 2> psi = hamtest::make_bands(m);
    farray<cplx, 2> hpsi(psi.extent(1), m), spsi(psi.extent(1), m);
    h_psi(kpoint_basis::npwx, kpoint_basis::npw, m, psi.view(), hpsi.view());
    s_psi(kpoint_basis::npwx, kpoint_basis::npw, m, psi.view(), spsi.view());
    EXPECT_LT(worst_against(href, hpsi, m), 1e-12 * scale) << "m " << m;
    EXPECT_LT(worst_against(sref, spsi, m), 1e-12 * scale) << "m " << m;
  }
}
