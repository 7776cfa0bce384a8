// Ultrasoft augmentation of exact exchange on the small Hamiltonian model (species 2 ultrasoft,
// species 1 norm-conserving) over 1, 2 and 4 processes: the augmentation of a pair density at
// q = 0 integrates to sum_ij qq_ij conj(phi_i) psi_j; addusxx_g and newdxx_g are adjoint (k
// points and the Gamma trick), as are the real-space forms on their boxes; the flag checks; the
// non-local term of H psi; on the real augmentation boxes, the reciprocal-space forms equal the
// real-space ones to the grid accuracy.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_entry.hpp"
#include "fft/stick_set.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/exx/us_exx.hpp"
#include "numeric/fft_custom.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/becmod.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/realus.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_pools.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/hamiltonian_model.hpp"

using namespace sorvane;
using hamtest::cplx;
namespace ux = us_exx;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;

// Sums over all processes and gives each of them the total. The call is collective, so it must be
// reached by every rank, including those that hold no share and pass zero.
cplx sum_world(cplx v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_C_DOUBLE_COMPLEX, MPI_SUM, world);
  return v;
}

// Fixture that turns the model's global state into a complete ultrasoft setup. `build` must run
// first in each test, because it fills the tables and the grid that `projections` and `potential`
// read.
struct UsExx : testing::Test {
  fft_custom::fft_cus grid;
  int nkb = 0;
  double gcutw = 0.0;  // wave-function cutoff of the model when positive, (2 pi/alat)^2

  // A fatal stop becomes an exception here, so the tests can inspect its routine, message and code
  // instead of losing the process.
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  // Also runs after a failed ASSERT, so it has to cope with a test that ended halfway. Everything
  // released here is global apart from `grid` and would otherwise leak into the next test.
  void TearDown() override {
    // Tests that never called `qvan_init`, or already cleaned up, have nothing to free here.
    if (ux::qgm.allocated()) ux::qvan_clean();
    fft_custom::deallocate_fft_custom(grid);
    realus::deallocate_realsp_aug(realus::tab_smooth_own);
    realus::tab_smooth_own.clear();
    // The pointer refers to the vector cleared just above, so it is reset together with it.
    realus::tab_smooth = nullptr;
    realus::sphere_q.deallocate();
    set_fatal_stop_handler({});
    hamtest::release();
    interpolation_tables::qrad.deallocate();
    uspp::qq.fill(0.0);
    uspp::ijtoh.deallocate();
  }

  // The model with smooth augmentation tables and qq = omega Q_ij(0); the exchange grid is the
  // smooth grid.
  void build(bool gamma) {
    hamtest::model_options o;
    o.comm = world;
    o.gamma = gamma;
    // Zero keeps the default cutoff of the model; only the grid convergence test sets another one.
    if (gcutw > 0.0) o.gcutw = gcutw;
    hamtest::single_band_group(world);
    hamtest::build_model(o);
    // Packed pair index, row by row.
    const int nhm = uspp_param::nh_max;
    uspp::ijtoh.allocate(nhm, nhm, 2);
    // Pairs beyond the projector count of the smaller species keep -1, so an index that does not
    // exist cannot be mistaken for a column.
    uspp::ijtoh.fill(-1);
    for (int nt = 1; nt <= 2; ++nt) {
      // With four projectors, (1,1) to (1,4) get 1 to 4 and (2,2) gets 5, up to 10 for (4,4). Both
      // orders of a pair share one index because Q_ij is symmetric.
      int ij = 0;
      for (int i = 1; i <= uspp_param::nh(nt); ++i)
        for (int j = i; j <= uspp_param::nh(nt); ++j)
          uspp::ijtoh(i, j, nt) = uspp::ijtoh(j, i, nt) = ++ij;
    }
    namespace it = interpolation_tables;
    // The product of two harmonics up to l contains L from 0 to 2l, hence 2l + 1 values. For l = 1
    // this gives 3 values of L and 9 harmonics.
    uspp_param::lmaxq = 2 * uspp_param::l_max_beta + 1;
    uspp::aainit(uspp_param::l_max_beta + 1);
    it::nqxq = 900;
    // The extent 3 counts the pairs of two radial functions: (1,1), (1,2) and (2,2).
    it::qrad = farray<double, 4>(it::nqxq, 3, uspp_param::lmaxq, 2);
    for (int nt = 1; nt <= 2; ++nt)
      for (int L = 1; L <= uspp_param::lmaxq; ++L)
        for (int ijv = 1; ijv <= 3; ++ijv)
          for (int iq = 1; iq <= it::nqxq; ++iq) {
            const double q = (iq - 1) * it::dq;
            // The factor q^(L-1) is the small-q behaviour of a transform of angular momentum L -
            // 1. At q = 0 only L = 1 survives, because pow(0, 0) is 1: the pairs 1, 2 and 3 give
            // 0.36, 0.46 and 0.56.
            it::qrad(iq, ijv, L, nt) =
                (0.3 + 0.1 * ijv - 0.04 * L) * std::pow(q, L - 1) * std::exp(-0.2 * q * q);
          }
    // Tables for one vector, G = 0, which is all that the integral of Q_ij needs.
    farray<double, 2> ylm0(1, uspp_param::lmaxq * uspp_param::lmaxq), g0(3, 1);
    farray<double, 1> gg0(1), q0(1);
    ylmr2(uspp_param::lmaxq * uspp_param::lmaxq, 1, g0.view(), gg0.view(), ylm0.view());
    farray<cplx, 1> qg(1);
    // Cleared first because the loop below skips norm-conserving species, whose block must stay
    // zero.
    uspp::qq.fill(0.0);
    for (int nt = 1; nt <= 2; ++nt) {
      if (!uspp_param::upf(nt).is_ultrasoft) continue;
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
        for (int jh = 1; jh <= uspp_param::nh(nt); ++jh) {
          // Uses the radial table and the harmonic coupling coefficients prepared above, so this
          // loop cannot move ahead of them.
          qvan2(1, ih, jh, nt, q0.view(), qg.view(), ylm0.view());
          uspp::qq(ih, jh, nt) = cell_base::omega * qg(1).real();
        }
    }
    // Some tests call `build` more than once, so the descriptor starts empty and the dimensions
    // are chosen anew for the current cutoff.
    grid.grid_desc = {};
    realspace_grid_init(grid.grid_desc, cell_base::at.view(), cell_base::bg.view(),
                        gvecs::gcut_smooth);
    int ngw = 0, ngm = 0, ngs = 0;
    // The custom grid gets the same density cutoff as the smooth grid, and a quarter of it as the
    // wave cutoff. Of the three counts returned, only `ngs` is used afterwards.
    stick_set::pstickset_custom(gamma, cell_base::bg, gvect::gcutm, gvecs::gcut_smooth / 4,
                                gvecs::gcut_smooth, fft_base::dfft_dense, grid.grid_desc, ngw, ngm,
                                ngs, hamtest::rank_of(world), 0, hamtest::size_of(world), world, 1);
    fft_custom::gvec_init(grid, ngs, world);
    grid.gcut_custom = gvecs::gcut_smooth;
    // The same quarter as in the stick setup, converted from (2 pi/alat)^2 to an energy by tpiba2.
    grid.ecut_custom = gvecs::gcut_smooth / 4 * cell_base::tpiba2;
    fft_custom::ggent(grid, cell_base::at.view(), cell_base::bg.view(), cell_base::tpiba2, gamma);
    // Set by hand, since the grid is assembled here directly and not through `exx_fft_create`.
    grid.initialized = true;
    nkb = uspp::nkb;
  }

  // Species 2 gets radial tables Q_ij,L(r) = c r^L exp(-r^2/bq) on a logarithmic mesh up to
  // 2.6 bohr, and qrad, qq their closed-form Bessel transforms, so that the real-space boxes and
  // the reciprocal-space Q_ij(G) describe the same functions.
  void analytic_augmentation(double bq) {
    constexpr double pi = std::numbers::pi;
    // The closed form integrates to infinity while the radial mesh stops at 2.6. For bq = 0.35 the
    // Gaussian there is exp(-19.3), about 4e-9, so the missing tail is far below the tolerances of
    // the test. Check at l = 0, q = 0: sqrt(pi) / (4 p^1.5).
    const auto gauss_l2 = [](int l, double p, double q) {  // int r^(l+2) e^(-p r^2) j_l(q r)
      return std::sqrt(pi) * std::pow(q, l) * std::exp(-q * q / (4 * p)) /
             (std::pow(2.0, l + 2) * std::pow(p, l + 1.5));
    };
    // Triangle and parity rule for the product of two harmonics: l1 = l2 = 1 allows L = 0 and 2,
    // while 0 with 1 allows L = 1 alone.
    const auto allowed = [](int L, int l1, int l2) {
      return L >= std::abs(l1 - l2) && L <= l1 + l2 && (l1 + l2 + L) % 2 == 0;
    };
    // Shared by the radial table and its transform; with separate factors the two representations
    // would no longer describe the same Q. For example, pair 1 with L = 0 gives 0.8 and pair 3
    // with L = 2 gives 1.0.
    const auto amplitude = [](int ijv, int L) { return 0.6 + 0.2 * ijv - 0.1 * L; };
    std::vector<double> r;
    // Starts near 6.5e-5 and grows by a factor exp(0.0125), about 1.26 percent, per point. The
    // loop ends with 848 points, the last one just inside 2.6.
    for (int i = 1;; ++i) {
      const double x = std::exp(-7.0 + (i - 1) * 0.0125) / 14.0;
      if (x > 2.6) break;
      r.push_back(x);
    }
    const int mesh = static_cast<int>(r.size()), lq = uspp_param::lmaxq - 1;
    auto& u = uspp_param::upf(2);
    // Q is tabulated separately for each L on the whole mesh, with no polynomial expansion near
    // the origin.
    u.q_with_l = true;
    u.nqf = 0;
    u.nqlc = uspp_param::lmaxq;
    u.mesh_size = u.kkbeta = mesh;
    u.r.allocate(mesh);
    u.lll.allocate(2);
    // Holds r^2 Q_ij,L(r), which is why the power below is L + 2 and not L. The last dimension
    // counts L from 0, whereas `qrad` counts it from 1.
    u.qfunc_by_l.allocate(mesh, 3, fbounds{0, lq});
    // `species_l` is zero-based, so its entry 1 belongs to species 2.
    for (int nb = 1; nb <= 2; ++nb) u.lll(nb) = hamtest::species_l[1][nb - 1];
    for (int i = 1; i <= mesh; ++i) {
      u.r(i) = r[i - 1];
      for (int nb = 1; nb <= 2; ++nb)
        for (int mb = nb; mb <= 2; ++mb) {
          // Packed index of a radial pair with nb <= mb: (1,1) is 1, (1,2) is 2, (2,2) is 3. The
          // same formula is used for `qrad` below, and the two must agree.
          const int ijv = mb * (mb - 1) / 2 + nb;
          for (int L = 0; L <= lq; ++L)
            u.qfunc_by_l(i, ijv, L) = allowed(L, u.lll(nb), u.lll(mb))
                                          ? amplitude(ijv, L) * std::pow(r[i - 1], L + 2) *
                                                std::exp(-r[i - 1] * r[i - 1] / bq)
                                          : 0.0;
        }
    }
    namespace it = interpolation_tables;
    // The table has to reach the largest |G| of the density sphere, so its length follows the
    // cutoff; ten further points leave room for interpolation at the edge.
    it::nqxq = static_cast<int>(std::sqrt(gvect::gcutm) / it::dq) + 10;
    it::qrad = farray<double, 4>(it::nqxq, 3, uspp_param::lmaxq, 2);
    for (int nb = 1; nb <= 2; ++nb)
      for (int mb = nb; mb <= 2; ++mb) {
        const int ijv = mb * (mb - 1) / 2 + nb;
        for (int L = 0; L <= lq; ++L)
          for (int iq = 1; iq <= it::nqxq; ++iq) {
            // The table step is in units of 2 pi/alat, while the Gaussian width is in bohr, so q
            // is converted before the transform is evaluated.
            const double q = (iq - 1) * it::dq * cell_base::tpiba;
            // The factor 4 pi / omega normalizes to the cell, and the omega in `qq` below cancels
            // it again, leaving the plain integral of Q_ij.
            it::qrad(iq, ijv, L + 1, 2) =
                allowed(L, u.lll(nb), u.lll(mb))
                    ? 4 * pi / cell_base::omega * amplitude(ijv, L) * gauss_l2(L, 1.0 / bq, q)
                    : 0.0;
          }
      }
    farray<double, 2> ylm0(1, uspp_param::lmaxq * uspp_param::lmaxq), g0(3, 1);
    farray<double, 1> gg0(1), q0(1);
    farray<cplx, 1> qg(1);
    ylmr2(uspp_param::lmaxq * uspp_param::lmaxq, 1, g0.view(), gg0.view(), ylm0.view());
    // Only species 2 changed its functions; the entries of species 1 remain as `build` left them.
    for (int ih = 1; ih <= uspp_param::nh(2); ++ih)
      for (int jh = 1; jh <= uspp_param::nh(2); ++jh) {
        qvan2(1, ih, jh, 2, q0.view(), qg.view(), ylm0.view());
        uspp::qq(ih, jh, 2) = cell_base::omega * qg(1).real();
      }
  }

  // Made-up projections from a formula without the rank, so every process holds the same vector,
  // as the tests require when they add up partial results. Different seeds give unrelated vectors,
  // and the real version equals the real part of the complex one.
  template <class T>
  farray<T, 1> projections(double seed) const {
    farray<T, 1> b(nkb);
    for (int n = 1; n <= nkb; ++n) {
      if constexpr (std::is_same_v<T, cplx>)
        b(n) = cplx(std::cos(seed * n + 0.3), std::sin(1.7 * seed * n));
      else
        b(n) = std::cos(seed * n + 0.3);
    }
    return b;
  }

  // A potential on the grid's G vectors; hermitian (v(-G) = conj v(G)) on the Gamma half.
  farray<cplx, 1> potential() const {
    // At least one element, so that a process without grid points still has a valid array.
    farray<cplx, 1> v(std::max(grid.grid_desc.nnr, 1));
    for (int ig = 1; ig <= grid.ngm_custom; ++ig) {
      // The global index makes the value at a given G independent of how the vectors are spread
      // over processes.
      const int g = grid.ig_l2g_custom(ig);
      v(grid.fftpos_custom(ig)) = cplx(std::cos(0.37 * g), std::sin(0.91 * g));
      // `first_nonzero_custom` is 2 just on the process whose first vector is G = 0. That
      // coefficient must be real for v(-G) = conj v(G) to hold there.
      if (ig == 1 && grid.first_nonzero_custom == 2) v(grid.fftpos_custom(ig)) = 0.8;
      // With the Gamma trick only half of the sphere is listed, so the mirror element is written
      // as well. G = 0 is its own mirror and is left out.
      if (control_flags::gamma_only && ig >= grid.first_nonzero_custom)
        v(grid.fftpos_custom_minus(ig)) = std::conj(v(grid.fftpos_custom(ig)));
    }
    return v;
  }
};

TEST_F(UsExx, PairAugmentationAtQZeroIntegratesToTheOverlap) {
  build(false);
  const double* k = hamtest::state.k.data();
  // Equal k points mean q = 0. The pair given here has to match the one passed to the later calls,
  // because the Q_ij(G) table is prepared for that difference.
  ux::qvan_init(grid.ngm_custom, k, k);
  // Only the ultrasoft species has columns.
  EXPECT_EQ(ux::qgm.extent(2), uspp_param::nh(2) * (uspp_param::nh(2) + 1) / 2);
  const auto phi = projections<cplx>(0.7), psi = projections<cplx>(1.9);
  farray<cplx, 1> rho(std::max(grid.grid_desc.nnr, 1));
  ux::addusxx_g(grid, rho.view(), k, k, 'c', phi.view(), psi.view());
  cplx expected = 0.0;
  // Each process evaluates the full sum from replicated projections, so unlike the grid value it
  // must not be reduced.
  for (int na = 1; na <= ions_base::nat; ++na) {
    const int nt = ions_base::ityp(na), o = uspp::indv_ijkb0(na);
    if (!uspp_param::upf(nt).is_ultrasoft) continue;
    for (int i = 1; i <= uspp_param::nh(nt); ++i)
      for (int j = 1; j <= uspp_param::nh(nt); ++j)
        expected += uspp::qq(i, j, nt) * std::conj(phi(o + i)) * psi(o + j);
  }
  // The G = 0 coefficient is the cell average, so omega times it is the integral. One process owns
  // it; the others contribute zero, and the sum hands the value to all.
  const cplx at_zero =
      sum_world(grid.first_nonzero_custom == 2 ? rho(grid.fftpos_custom(1)) : cplx(0.0));
  // Guards against an empty success: with both sides zero, the comparison below would say nothing.
  EXPECT_GT(std::abs(expected), 1e-3);
  EXPECT_NEAR(std::abs(cell_base::omega * at_zero - expected), 0.0, 1e-12 * std::abs(expected));
}

TEST_F(UsExx, AugmentationAndCoefficientsAreAdjointAtAKPoint) {
  build(false);
  const double* k = hamtest::state.k.data();
  // Differs from the k point of the model, so that q is not zero and the phases of q + G and of
  // the atoms take part.
  const double kq[3] = {0.31, 0.05, -0.12};
  ux::qvan_init(grid.ngm_custom, kq, k);
  const auto phi = projections<cplx>(0.7), psi = projections<cplx>(1.9);
  const auto v = potential();
  farray<cplx, 1> rho(std::max(grid.grid_desc.nnr, 1)), d(nkb);
  // The upper-case flag here and the lower-case one in the next call also check that case does not
  // matter.
  ux::addusxx_g(grid, rho.view(), kq, k, 'C', phi.view(), psi.view());
  ux::newdxx_g(grid, v.view(), kq, k, 'c', d.view(), {}, phi.view());
  cplx lhs = 0.0, rhs = 0.0;
  // `d` holds only the contribution of this process's G vectors. Both inner products are therefore
  // partial and become comparable after the sums below.
  for (int n = 1; n <= nkb; ++n) lhs += std::conj(d(n)) * psi(n);
  for (int ig = 1; ig <= grid.ngm_custom; ++ig)
    rhs += std::conj(v(grid.fftpos_custom(ig))) * rho(grid.fftpos_custom(ig));
  lhs = sum_world(lhs);
  // The coefficients are integrals over the cell, while the sum over G lacks that volume, hence
  // omega.
  rhs = sum_world(rhs) * cell_base::omega;
  EXPECT_GT(std::abs(rhs), 1e-4);
  EXPECT_NEAR(std::abs(lhs - rhs), 0.0, 1e-12 * std::abs(rhs));
  // The norm-conserving atom (species 1) gets no coefficient.
  for (int na = 1; na <= ions_base::nat; ++na) {
    if (uspp_param::upf(ions_base::ityp(na)).is_ultrasoft) continue;
    // Compared exactly, not within a tolerance: a skipped atom must leave no rounding residue.
    for (int i = 1; i <= uspp_param::nh(ions_base::ityp(na)); ++i) {
      EXPECT_EQ(d(uspp::indv_ijkb0(na) + i), cplx(0.0));
    }
  }
}

TEST_F(UsExx, GammaTrickIsAdjointOverTheWholeSphere) {
  build(true);
  const double zero[3] = {0, 0, 0};
  ux::qvan_init(grid.ngm_custom, zero, zero);
  const auto phi = projections<double>(0.7), psi = projections<double>(1.9);
  const auto hermitian = potential();
  for (char flag : {'r', 'I'}) {
    SCOPED_TRACE(flag);
    // The potential of an imaginary pair density is i times a real function.
    farray<cplx, 1> v = hermitian;
    // Applied to the whole box, so the elements at -G change along with those at +G.
    if (flag == 'I')
      for (long n = 1; n <= static_cast<long>(v.size()); ++n) v(n) *= cplx(0.0, 1.0);
    farray<cplx, 1> rho(std::max(grid.grid_desc.nnr, 1)), d(nkb);
    ux::addusxx_g(grid, rho.view(), zero, zero, flag, {}, {}, phi.view(), psi.view());
    // The real projections come before the complex ones in this call, the reverse of the order in
    // `addusxx_g`.
    ux::newdxx_g(grid, v.view(), zero, zero, flag, d.view(), phi.view());
    // <v, rho> over +G and -G (G = 0 once): the pair density is real ("r") or imaginary ("i")
    // in real space, and so is the potential.
    cplx rhs = 0.0;
    for (int ig = 1; ig <= grid.ngm_custom; ++ig) {
      rhs += std::conj(v(grid.fftpos_custom(ig))) * rho(grid.fftpos_custom(ig));
      if (ig >= grid.first_nonzero_custom)
        rhs += std::conj(v(grid.fftpos_custom_minus(ig))) * rho(grid.fftpos_custom_minus(ig));
    }
    rhs = sum_world(rhs) * cell_base::omega;
    cplx lhs = 0.0;
    for (int n = 1; n <= nkb; ++n) lhs += std::conj(d(n)) * psi(n);
    lhs = sum_world(lhs);
    EXPECT_GT(std::abs(rhs), 1e-4);
    // Only real parts are compared. The terms at G and -G are conjugates, so the full sum is real;
    // with flag "I" the factors i in potential and density cancel as conj(i) i = 1.
    EXPECT_NEAR(lhs.real(), rhs.real(), 1e-12 * std::abs(rhs));
  }
}

TEST_F(UsExx, FlagChecks) {
  struct flag_case {
    bool gamma;
    char flag;
    bool complex_args;
    const char* message;
    int code;
  };
  // Each row breaks one rule: an unknown flag, a flag that does not fit the Gamma setting, or a
  // valid flag whose projections have the wrong type.
  const flag_case cases[] = {
      {false, 'x', true, "called with incorrect flag: x", 1},
      {false, 'r', false, "need gamma tricks for this flag: r", 2},
      {true, 'c', true, "gamma trick not good for this flag: c", 3},
      {false, 'c', false, "called with incorrect arguments", 2},
      {true, 'i', true, "called with incorrect arguments", 2},
  };
  for (bool gamma : {false, true}) {
    build(gamma);
    const double zero[3] = {0, 0, 0};
    ux::qvan_init(grid.ngm_custom, zero, zero);
    const auto pc = projections<cplx>(0.7);
    const auto pr = projections<double>(0.7);
    farray<cplx, 1> rho(std::max(grid.grid_desc.nnr, 1)), d(nkb);
    for (const auto& c : cases) {
      if (c.gamma != gamma) continue;
      SCOPED_TRACE(c.message);
      // The type that is not wanted is passed as an empty view, which is how the routines see that
      // an argument is absent.
      fview<const cplx, 1> bc = c.complex_args ? pc.view() : fview<const cplx, 1>();
      fview<const double, 1> br = c.complex_args ? fview<const double, 1>() : pr.view();
      auto info =
          stop_of([&] { ux::addusxx_g(grid, rho.view(), zero, zero, c.flag, bc, bc, br, br); });
      EXPECT_EQ(info.routine, "addusxx_g");
      EXPECT_EQ(info.message, c.message);
      EXPECT_EQ(info.code, c.code);
      // The error code is checked for `addusxx_g` alone; here routine and message have to match.
      info = stop_of([&] { ux::newdxx_g(grid, rho.view(), zero, zero, c.flag, d.view(), br, bc); });
      EXPECT_EQ(info.routine, "newdxx_g");
      EXPECT_EQ(info.message, c.message);
    }
    // Freed before the next pass, which rebuilds the model and the grid with the other Gamma
    // setting.
    ux::qvan_clean();
    fft_custom::deallocate_fft_custom(grid);
  }
}

// The real-space forms on boxes of our own: <newdxx_r(v; phi), psi> = dOmega sum_r conj(v) rho.
TEST_F(UsExx, RealSpaceFormsAreAdjoint) {
  build(false);
  const int nnr = std::max(fft_base::dffts.nnr, 1);
  // Seeded by rank, so the processes test different boxes and potentials.
  std::mt19937 rng(7 + hamtest::rank_of(world));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  realus::tab_smooth_own.assign(ions_base::nat, {});
  for (int na = 1; na <= ions_base::nat; ++na) {
    auto& t = realus::tab_smooth_own[na - 1];
    const int nt = ions_base::ityp(na), nh = uspp_param::nh(nt);
    // Boxes differ in size from atom to atom, 18 points for the first one, but never exceed the
    // local grid.
    t.npt = std::min(nnr, 17 + na);
    t.boxpt.allocate(std::max(t.npt, 1));
    t.qbox.allocate(std::max(t.npt, 1), nh * (nh + 1) / 2);
    for (int ir = 1; ir <= t.npt; ++ir) {
      // The modulo keeps the index within 1 to nnr: for atom 1, point 1 and nnr = 100 it gives 9.
      t.boxpt(ir) = (ir * 7 + na) % nnr + 1;
      for (int p = 1; p <= nh * (nh + 1) / 2; ++p) t.qbox(ir, p) = u(rng);
    }
  }
  // The real-space routines take no table argument; they find the boxes through this pointer.
  realus::tab_smooth = &realus::tab_smooth_own;
  const auto phi = projections<cplx>(0.7), psi = projections<cplx>(1.9);
  farray<cplx, 1> rho(nnr), v(nnr), d(nkb);
  for (int r = 1; r <= nnr; ++r) v(r) = cplx(u(rng), u(rng));
  ux::addusxx_r(rho.view(), phi.view(), psi.view());
  ux::newdxx_r(v.view(), phi.view(), d.view());
  const auto& s = fft_base::dffts;
  // Volume per grid point. The cast makes the whole product a double, so it cannot overflow an
  // int.
  const double domega = cell_base::omega / (static_cast<double>(s.nr1) * s.nr2 * s.nr3);
  cplx lhs = 0.0, rhs = 0.0;
  // No reduction here: the identity holds for the points of each process on their own, which is
  // stricter than checking the total.
  for (int n = 1; n <= nkb; ++n) lhs += std::conj(d(n)) * psi(n);
  for (int r = 1; r <= nnr; ++r) rhs += std::conj(v(r)) * rho(r);
  rhs *= domega;
  EXPECT_GT(std::abs(rhs), 1e-6);
  EXPECT_NEAR(std::abs(lhs - rhs), 0.0, 1e-12 * std::abs(rhs));
}

// On the real augmentation boxes of the smooth grid, the reciprocal-space forms equal the
// real-space ones to the sampling accuracy of the grid: the augmentation charge of a pair
// transformed to real space equals the box sum pointwise, and the coefficients of a potential
// given on the G sphere equal the box integrals of that potential in real space. Both
// differences shrink when the cutoff (and with it the grid) grows.
TEST_F(UsExx, ReciprocalAndRealSpaceFormsAgreeOnTheAugmentationBoxes) {
  const double cutoffs[3] = {12.0, 24.0, 48.0};
  double err_rho[3], err_d[3];
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE("gcutw " + std::to_string(cutoffs[c]));
    // Read by `build` in the next line, which sizes the model and its grids from it.
    gcutw = cutoffs[c];
    build(false);
    analytic_augmentation(0.35);
    const auto& d = grid.grid_desc;
    // The box sums live on the smooth grid and the transform on the custom one, so a pointwise
    // comparison needs equal dimensions.
    ASSERT_EQ(d.nr1, fft_base::dffts.nr1);
    ASSERT_EQ(d.nr2, fft_base::dffts.nr2);
    ASSERT_EQ(d.nr3, fft_base::dffts.nr3);
    // Fills the boxes from the radial tables of species 2, so it has to follow
    // `analytic_augmentation`.
    realus::qpointlist(d, realus::tab_smooth_own);
    realus::tab_smooth = &realus::tab_smooth_own;
    int npt = 0;
    for (const auto& t : realus::tab_smooth_own) npt += t.npt;
    MPI_Allreduce(MPI_IN_PLACE, &npt, 1, MPI_INT, MPI_SUM, world);
    // Counted over all processes, since a single one may hold no box point at all.
    ASSERT_GT(npt, 50);
    const int nnr = std::max(d.nnr, 1);
    const double* k = hamtest::state.k.data();
    ux::qvan_init(grid.ngm_custom, k, k);
    const auto phi = projections<cplx>(0.7), psi = projections<cplx>(1.9);

    farray<cplx, 1> rho_g(nnr), rho_r(nnr);
    ux::addusxx_g(grid, rho_g.view(), k, k, 'c', phi.view(), psi.view());
    invfft_x("Custom", std::span<cplx>(rho_g.data(), rho_g.size()), d);
    ux::addusxx_r(rho_r.view(), phi.view(), psi.view());
    double diff = 0.0, big = 0.0;
    // Runs to the true local size, not the padded one, so a process without points adds nothing to
    // the maxima.
    for (int r = 1; r <= d.nnr; ++r) {
      diff = std::max(diff, std::abs(rho_r(r) - rho_g(r)));
      big = std::max(big, std::abs(rho_g(r)));
    }
    // With the global maxima every process computes the same relative error and reaches the same
    // verdict.
    MPI_Allreduce(MPI_IN_PLACE, &diff, 1, MPI_DOUBLE, MPI_MAX, world);
    MPI_Allreduce(MPI_IN_PLACE, &big, 1, MPI_DOUBLE, MPI_MAX, world);
    EXPECT_GT(big, 1e-2);
    err_rho[c] = diff / big;

    auto v = potential();
    farray<cplx, 1> dg(nkb), dr(nkb);
    ux::newdxx_g(grid, v.view(), k, k, 'c', dg.view(), {}, phi.view());
    // Transforms in place and overwrites the G coefficients, so `newdxx_g` has to be called before
    // this.
    invfft_x("Custom", std::span<cplx>(v.data(), v.size()), d);
    ux::newdxx_r(v.view(), phi.view(), dr.view());
    // One form splits the work by G vectors and the other by grid points. The partial sums of a
    // process are unrelated; only the totals can be compared.
    MPI_Allreduce(MPI_IN_PLACE, dg.data(), nkb, MPI_C_DOUBLE_COMPLEX, MPI_SUM, world);
    MPI_Allreduce(MPI_IN_PLACE, dr.data(), nkb, MPI_C_DOUBLE_COMPLEX, MPI_SUM, world);
    diff = big = 0.0;
    for (int n = 1; n <= nkb; ++n) {
      diff = std::max(diff, std::abs(dr(n) - dg(n)));
      big = std::max(big, std::abs(dg(n)));
    }
    EXPECT_GT(big, 1e-3);
    err_d[c] = diff / big;

    // TearDown runs once per test, so each cutoff releases its own tables before the next one
    // allocates them at another size.
    ux::qvan_clean();
    realus::deallocate_realsp_aug(realus::tab_smooth_own);
    realus::tab_smooth = nullptr;
    realus::sphere_q.deallocate();
    fft_custom::deallocate_fft_custom(grid);
    hamtest::release();
    interpolation_tables::qrad.deallocate();
    uspp::ijtoh.deallocate();
  }
  // Smooth grid 15^3, about 21^3, about 28^3: relative differences near 8e-2, 2e-3, 1e-6 for
  // the charge and 2e-2, 8e-5, 5e-7 for the coefficients.
  for (int c = 1; c < 3; ++c) {
    // Demands at least a fourfold drop per step. For the charge, going from 8e-2 to 2e-3 is a
    // factor of about 40, which leaves ample margin.
    EXPECT_LT(err_rho[c], 0.25 * err_rho[c - 1]) << c;
    EXPECT_LT(err_d[c], 0.25 * err_d[c - 1]) << c;
  }
  EXPECT_LT(err_rho[2], 1e-5);
  EXPECT_LT(err_d[2], 1e-5);
}

TEST_F(UsExx, NonLocalTermOfHPsiAndTheGammaPairMerge) {
  build(false);
  const int npw = kpoint_basis::npw;
  farray<cplx, 1> hpsi(kpoint_basis::npwx), deexx(nkb);
  for (int ig = 1; ig <= npw; ++ig) hpsi(ig) = cplx(0.1 * ig, -0.2);
  const farray<cplx, 1> before = hpsi;
  // The modulus is about 1.4e-9, below the threshold 1e-6 passed on, so every projector is skipped
  // and `hpsi` must stay bit for bit the same.
  for (int n = 1; n <= nkb; ++n) deexx(n) = cplx(1e-9, -1e-9);
  ux::add_nlxx_pot(kpoint_basis::npwx, hpsi.view(), hamtest::state.k.data(), npw,
                   kpoint_basis::igk.view(), deexx.view(), 1e-6, 0.25);
  for (int ig = 1; ig <= npw; ++ig) EXPECT_EQ(hpsi(ig), before(ig));
  for (int n = 1; n <= nkb; ++n) deexx(n) = cplx(0.3 * n, 0.1 - 0.05 * n);
  ux::add_nlxx_pot(kpoint_basis::npwx, hpsi.view(), hamtest::state.k.data(), npw,
                   kpoint_basis::igk.view(), deexx.view(), 1e-6, 0.25);
  for (int ig = 1; ig <= npw; ++ig) {
    cplx expected = before(ig);
    for (int na = 1; na <= ions_base::nat; ++na) {
      const int nt = ions_base::ityp(na);
      if (!uspp_param::upf(nt).is_ultrasoft) continue;
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) {
        const int ikb = uspp::indv_ijkb0(na) + ih;
        // Exchange enters with a minus sign, scaled by the fraction 0.25 given to the call.
        expected -= 0.25 * deexx(ikb) * uspp::vkb(ig, ikb);
      }
    }
    EXPECT_NEAR(std::abs(hpsi(ig) - expected), 0.0, 1e-13);
  }
  farray<double, 2> bx(nkb, 5);
  // The value encodes its own position, projector plus a tenth of the band: bx(2, 3) is 2.3, so a
  // wrong band shows at once.
  for (int b = 1; b <= 5; ++b)
    for (int n = 1; n <= nkb; ++n) bx(n, b) = n + 0.1 * b;
  farray<cplx, 1> merged(nkb);
  ux::bexg_merge(bx.view(), nkb, 5, 3, merged.view(), 1, 3);  // last band alone
  EXPECT_EQ(merged(2), cplx(bx(2, 3), 0.0));
  // Bands 3 and 4 both lie in the range 1 to 5, giving 2.3 + 2.4i for projector 2.
  ux::bexg_merge(bx.view(), nkb, 5, 3, merged.view(), 1, 5);
  EXPECT_EQ(merged(2), cplx(bx(2, 3), bx(2, 4)));
  ux::bexg_merge(bx.view(), nkb, 5, 1, merged.view(), 2, 5);  // first band outside the group
  EXPECT_EQ(merged(2), cplx(0.0, bx(2, 2)));
}

// compute_becxx rebuilds the plane-wave coefficients of the stored orbitals and projects them:
// the result is calbec of the bands themselves (k point, and the Gamma pairs with a lone last
// band).
TEST_F(UsExx, StoredOrbitalProjectionsAreThoseOfTheBands) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    build(gamma);
    // Makes this process the only member across pools, so sums over pools leave the data as they
    // are.
    mp_pools::pool_cross_comm = MPI_COMM_SELF;
    gvecw::gcut_wave = hamtest::model_options{}.gcutw;
    const int nb = 3, npw = kpoint_basis::npw, nnr = fft_base::dffts.nnr;
    const auto psi = hamtest::make_bands(nb);
    band_set::nbnd = nb;
    exx::ibnd_first = 1;
    exx::ibnd_last = nb;
    exx::nkq = 1;
    exx::xkq_collect.allocate(3, 1);
    // The single stored q point is the k point of the model itself, so the projectors in `vkb` are
    // the right reference.
    for (int c = 1; c <= 3; ++c) exx::xkq_collect(c, 1) = hamtest::state.k[c - 1];
    exx::exx_fft_grid.grid_desc.nnr = nnr;
    // At Gamma two real orbitals share one complex array: three bands need two slots, the second
    // half empty.
    const int slots = gamma ? (nb + 1) / 2 : nb;
    exx::exx_orbitals.allocate(std::max(nnr, 1), slots, 1);
    std::vector<cplx> f(std::max(nnr, 1));
    for (int s = 1; s <= slots; ++s) {
      std::fill(f.begin(), f.end(), cplx{});
      for (int ig = 1; ig <= npw; ++ig) {
        const int n = kpoint_basis::igk(ig);
        if (!gamma) {
          f[gvecs::nls(n) - 1] = psi(ig, s);
          continue;
        }
        const int b = 2 * s - 1;
        const cplx c1 = psi(ig, b), c2 = b < nb ? psi(ig, b + 1) : cplx(0.0);
        f[gvecs::nls(n) - 1] = c1 + cplx(0, 1) * c2;
        // Both orbitals are real in space, so each satisfies c(-G) = conj c(G). The factor i is
        // not conjugated, because it only combines the two.
        f[gvecs::nlsm(n) - 1] = std::conj(c1) + cplx(0, 1) * std::conj(c2);
      }
      invfft_x("Wave", std::span<cplx>(f.data(), f.size()), fft_base::dffts);
      for (int r = 1; r <= nnr; ++r) exx::exx_orbitals(r, s, 1) = f[r - 1];
    }
    exx::becxx.resize(1);
    becmod::allocate_bec_type(nkb, nb, exx::becxx[0]);
    // Sees nothing but the real-space orbitals stored above, so agreement with the direct
    // projection tests the whole way back to plane waves.
    exx::compute_becxx();
    becmod::bec_type direct;
    becmod::allocate_bec_type(nkb, nb, direct);
    becmod::calbec(npw, uspp::vkb.view(), psi.view(), direct);
    double worst = 0.0, largest = 0.0;
    for (int b = 1; b <= nb; ++b)
      for (int n = 1; n <= nkb; ++n) {
        const cplx got = gamma ? cplx(exx::becxx[0].r(n, b)) : exx::becxx[0].k(n, b);
        const cplx want = gamma ? cplx(direct.r(n, b)) : direct.k(n, b);
        worst = std::max(worst, std::abs(got - want));
        largest = std::max(largest, std::abs(want));
      }
    EXPECT_GT(largest, 1e-3);
    EXPECT_LT(worst, 1e-12 * largest);
    becmod::deallocate_bec_type(direct);
    // The exchange state was filled by hand, so it is put back by hand before the second pass and
    // later tests.
    exx::deallocate_exx();
    exx::nkq = 0;
    exx::exx_fft_grid.grid_desc.nnr = 0;
    mp_pools::pool_cross_comm = MPI_COMM_NULL;
    if (ux::qgm.allocated()) ux::qvan_clean();
    fft_custom::deallocate_fft_custom(grid);
  }
}

// With ultrasoft species the exchange grid must be the smooth grid: an ecutfock that changes it
// is refused; the default 4 ecutwfc gives it.
TEST_F(UsExx, ExchangeGridMustBeTheSmoothGrid) {
  build(false);
  const double tpiba2 = cell_base::tpiba2, gcutw = hamtest::model_options{}.gcutw;
  gvecw::gcut_wave = gcutw;
  gvecw::ecutwfc = gcutw * tpiba2;
  exx::max_kq_length = 0.0;
  // Half of the 4 ecutwfc that reproduces the smooth grid, so the call has to stop.
  exx::ecutfock = 2.0 * gvecw::ecutwfc;
  const auto info = stop_of([] { exx::exx_fft_create(); });
  EXPECT_EQ(info.routine, "exx_fft_create");
  EXPECT_NE(info.message.find("ecutfock"), std::string::npos) << info.message;
  EXPECT_FALSE(exx::exx_fft_grid.initialized);
  // The refused call may have set up the descriptor before it stopped, so it is released before
  // the second attempt.
  fft_types::fft_dlay_deallocate(exx::exx_fft_grid.grid_desc);
  exx::ecutfock = 4.0 * gvecw::ecutwfc;
  exx::exx_fft_create();
  ASSERT_TRUE(exx::exx_fft_grid.initialized);
  const auto& d = exx::exx_fft_grid.grid_desc;
  EXPECT_EQ(d.nr1, fft_base::dffts.nr1);
  EXPECT_EQ(d.nr2, fft_base::dffts.nr2);
  EXPECT_EQ(d.nr3, fft_base::dffts.nr3);
  EXPECT_EQ(d.nnr, fft_base::dffts.nnr);
  EXPECT_EQ(exx::exx_fft_grid.ngm_custom, gvecs::ngms);
  fft_custom::deallocate_fft_custom(exx::exx_fft_grid);

  // Without augmentation, off Gamma: (sqrt(ecutwfc) + the longest k - (k+q))^2, ecutwfc in Ry
  // and the length in 2 pi/alat as they stand, when that exceeds ecutfock; then in tpiba2.
  uspp::okvan = false;
  // Any positive length makes the square larger than ecutwfc, so with ecutfock equal to ecutwfc
  // the widened cutoff is the one chosen.
  exx::max_kq_length = 0.7;
  exx::ecutfock = gvecw::ecutwfc;
  exx::exx_fft_create();
  const double widened_ry = std::pow(std::sqrt(gvecw::ecutwfc) + 0.7, 2);
  const double widened = widened_ry / cell_base::tpiba2;
  EXPECT_NEAR(exx::exx_fft_grid.gcut_custom, widened, 1e-12 * widened);
  EXPECT_NEAR(exx::exx_fft_grid.dual_custom, widened_ry / gvecw::ecutwfc, 1e-12);
  fft_custom::deallocate_fft_custom(exx::exx_fft_grid);
  // Global settings go back to their earlier values, as TearDown does not touch them.
  exx::max_kq_length = 0.0;
  uspp::okvan = true;
}

}  // namespace
