// Real-space augmentation and projectors over 1, 2 and 4 processes, on the small Hamiltonian
// model (skewed cell, three atoms of two species) with analytic radial functions:
// projectors beta_l(r)/r = r^l exp(-p r^2) and augmentation functions Q_ij,L(r) = c r^L
// exp(-r^2/b), whose Bessel transforms are closed forms. Checked:
//   - the point lists against a brute-force search over all grid points and images;
//   - the charge integrates to sum becsum qq; it equals the reciprocal-space charge, and the D
//     integrals equal newq, to the sampling accuracy; charge and integrals are adjoint exactly;
//   - the force is the 5-point derivative of integral V rho_aug(tau) with the lists rebuilt;
//   - the rescale to nelec and the "WRONG CHARGE" stop; a mesh starting at r = 0;
//   - at Gamma, the real-space projections equal those of the analytic plane-wave projectors,
//     and H psi and S psi through the real-space operations equal the plane-wave ones, for an
//     odd number of bands; the same at a general k point with the Bloch phases of the points
//     (and not without them), and the general-k projections and projector terms refuse task
//     groups;
//   - on a layout of 2 task groups, the band transforms put each member's pair (Gamma) or band
//     (k) on the task group's planes as the single-band transform does, V_loc psi through them
//     equals vloc_psi, and the projections and projector terms at Gamma stop.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fft/fft_parallel.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/h_psi.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/s_psi.hpp"
#include "groundstate/hamiltonian/vloc_psi.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "numeric/ylmr2.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/addusdens.hpp"
#include "pseudo/newd.hpp"
#include "pseudo/qvan2.hpp"
#include "pseudo/realus.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_pools.hpp"
#include "tests/support/hamiltonian_model.hpp"
#include "tests/support/realspace_model.hpp"

using namespace sorvane;
using hamtest::cplx;

using realspace_test::b_q;
using realspace_test::RealSpace;
using realspace_test::sum_world;
using realspace_test::world;

TEST_F(RealSpace, PointListsAreTheGridPointsInsideEachSphere) {
  build(false, 1);
  realus::qpointlist(fft_base::dfft_dense, realus::tabp);
  ASSERT_EQ(realus::tabp.size(), 3u);
  const double R = realus::sphere_q(1) * cell_base::alat;
  EXPECT_NEAR(R, uspp_param::upf(1).r(uspp_param::upf(1).kkbeta), 1e-12);
  const auto& d = fft_base::dfft_dense;
  const long plane = long(d.nr1x) * d.nr2x, first = plane * d.plane_offset(d.my_rank + 1);
  for (int na = 1; na <= 3; ++na) {
    // Brute force: every grid point of the whole cell, every image within one cell.
    int want = 0;
    for (int k = 0; k < d.nr3; ++k)
      for (int j = 0; j < d.nr2; ++j)
        for (int i = 0; i < d.nr1; ++i) {
          double best = 1e30;
          for (int a = -1; a <= 1; ++a)
            for (int b = -1; b <= 1; ++b)
              for (int c = -1; c <= 1; ++c) {
                double x2 = 0.0;
                for (int q = 1; q <= 3; ++q) {
                  const double x = (double(i) / d.nr1 + a) * cell_base::at(q, 1) +
                                   (double(j) / d.nr2 + b) * cell_base::at(q, 2) +
                                   (double(k) / d.nr3 + c) * cell_base::at(q, 3) -
                                   ions_base::tau(q, na);
                  x2 += x * x;
                }
                best = std::min(best, x2);
              }
          if (std::sqrt(best) * cell_base::alat < R) ++want;
        }
    const auto& t = realus::tabp[na - 1];
    EXPECT_EQ(static_cast<int>(sum_world(t.npt)), want) << na;
    // Each point: its distance, a vector to an image of the atom, increasing positions.
    for (int p = 1; p <= t.npt; ++p) {
      const long g = first + t.boxpt(p) - 1;
      const long k = g / plane, j = (g % plane) / d.nr1x, i = g % d.nr1x;
      double v[3];
      for (int q = 1; q <= 3; ++q)
        v[q - 1] =
            t.boxxyz(q, p) / cell_base::alat -
            (double(i) / d.nr1 * cell_base::at(q, 1) + double(j) / d.nr2 * cell_base::at(q, 2) +
             double(k) / d.nr3 * cell_base::at(q, 3) - ions_base::tau(q, na));
      // v is minus a lattice vector: integer crystal coordinates.
      for (int q = 1; q <= 3; ++q) {
        const double c =
            v[0] * cell_base::bg(1, q) + v[1] * cell_base::bg(2, q) + v[2] * cell_base::bg(3, q);
        ASSERT_NEAR(c, std::round(c), 1e-10);
      }
      const double len = std::hypot(t.boxxyz(1, p), t.boxxyz(2, p), t.boxxyz(3, p));
      ASSERT_NEAR(t.boxr(p), len, 1e-12);
      ASSERT_LT(t.boxr(p), R);
      if (p > 1) {
        ASSERT_GT(t.boxpt(p), t.boxpt(p - 1));
      }
    }
  }
  // Atom 1 lies near the cell corner: its sphere spans the faces.
  EXPECT_GT(static_cast<int>(sum_world(realus::tabp[0].npt)), 0);

  // A rebuild after a move follows the atom and keeps the radii.
  const double r_before = realus::sphere_q(2);
  ions_base::tau(1, 2) += 0.37;
  realus::qpointlist(fft_base::dfft_dense, realus::tabp);
  EXPECT_EQ(realus::sphere_q(2), r_before);
  const auto& t = realus::tabp[1];
  for (int p = 1; p <= t.npt; ++p) ASSERT_LT(t.boxr(p), r_before * cell_base::alat);
}

TEST_F(RealSpace, ChargeAndIntegralsAgreeWithReciprocalSpace) {
  for (int ns : {1, 2}) {
    SCOPED_TRACE("nspin " + std::to_string(ns));
    build(false, ns);
    realus::generate_qpointlist();
    const farray<double, 2> rho = charge_r();
    farray<double, 2> rho_g(std::max(fft_base::dfft_dense.nnr, 1), ns);
    addusdens_g(rho_g.view());
    farray<double, 4> deq_r(uspp_param::nh_max, uspp_param::nh_max, 3, ns),
        deq_g(uspp_param::nh_max, uspp_param::nh_max, 3, ns);
    realus::newq_r(vr.view(), deq_r.view(), false, ns);
    dfunct::newq(vr.view(), deq_g.view(), false, ns);
    for (int s = 1; s <= ns; ++s) {
      // Sum rule.
      const double want =
          contract(s, [](int ih, int jh, int na) { return uspp::qq(ih, jh, ions_base::ityp(na)); });
      EXPECT_GT(std::abs(want), 1e-2);
      EXPECT_NEAR(integral(&rho(1, s), nullptr), want, 1e-7 * std::abs(want));
      // Pointwise against the reciprocal-space charge.
      double diff = 0.0, big = 0.0;
      for (long i = 1; i <= slab(); ++i) {
        diff = std::max(diff, std::abs(rho(i, s) - rho_g(i, s)));
        big = std::max(big, std::abs(rho_g(i, s)));
      }
      MPI_Allreduce(MPI_IN_PLACE, &diff, 1, MPI_DOUBLE, MPI_MAX, world);
      MPI_Allreduce(MPI_IN_PLACE, &big, 1, MPI_DOUBLE, MPI_MAX, world);
      EXPECT_LT(diff, 1e-5 * big);
      // Adjoint: integral V rho_aug = sum becsum deeq, exactly on the grid.
      std::vector<double> v(static_cast<std::size_t>(std::max(slab(), 1L)));
      for (long i = 1; i <= slab(); ++i) v[i - 1] = vr(i, s) + local_potential::vltot(i);
      const double e_pairs =
          contract(s, [&](int ih, int jh, int na) { return deq_r(ih, jh, na, s); });
      EXPECT_NEAR(integral(&rho(1, s), v.data()), e_pairs,
                  1e-12 * std::max(1.0, std::abs(e_pairs)));
      for (int na = 1; na <= 3; ++na)
        for (int jh = 1; jh <= uspp_param::nh_max; ++jh)
          for (int ih = 1; ih <= uspp_param::nh_max; ++ih) {
            EXPECT_NEAR(deq_r(ih, jh, na, s), deq_g(ih, jh, na, s), 2e-6)
                << na << " " << ih << " " << jh;
            EXPECT_EQ(deq_r(ih, jh, na, s), deq_r(jh, ih, na, s));
          }
    }
  }
}

TEST_F(RealSpace, ConstantPotentialGivesQTimesTheConstant) {
  build(false, 1);
  for (long i = 1; i <= fft_base::dfft_dense.nnr; ++i) {
    vr(i, 1) = -0.62;
    local_potential::vltot(i) = 0.25;
  }
  farray<double, 4> deq(uspp_param::nh_max, uspp_param::nh_max, 3, 1);
  realus::newq_r(vr.view(), deq.view(), false, 1);  // builds the lists itself
  for (int na = 1; na <= 3; ++na) {
    const int nt = ions_base::ityp(na);
    for (int jh = 1; jh <= uspp_param::nh(nt); ++jh)
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
        EXPECT_NEAR(deq(ih, jh, na, 1), -0.37 * uspp::qq(ih, jh, nt), 1e-8);
  }
  realus::newq_r(vr.view(), deq.view(), true, 1);
  EXPECT_NEAR(deq(1, 1, 2, 1), -0.62 * uspp::qq(1, 1, 1), 1e-8);
}

TEST_F(RealSpace, FourComponentsAddTheLocalPotentialToTheFirstOnly) {
  build(false, 4);
  realus::generate_qpointlist();
  farray<double, 4> deq(uspp_param::nh_max, uspp_param::nh_max, 3, 4),
      bare(uspp_param::nh_max, uspp_param::nh_max, 3, 4);
  realus::newq_r(vr.view(), deq.view(), false, 4);
  realus::newq_r(vr.view(), bare.view(), true, 4);
  farray<double, 2> v1(std::max(fft_base::dfft_dense.nnr, 1), 1);
  farray<double, 4> loc(uspp_param::nh_max, uspp_param::nh_max, 3, 1);
  for (long i = 1; i <= fft_base::dfft_dense.nnr; ++i) v1(i, 1) = local_potential::vltot(i);
  realus::newq_r(v1.view(), loc.view(), true, 1);
  for (int s = 1; s <= 4; ++s)
    EXPECT_NEAR(deq(2, 3, 3, s), bare(2, 3, 3, s) + (s == 1 ? loc(2, 3, 3, 1) : 0.0), 1e-14);
  EXPECT_GT(std::abs(loc(2, 3, 3, 1)), 1e-4);
}

TEST_F(RealSpace, ForceIsTheDerivativeOfTheAugmentationEnergy) {
  build(false, 2);
  // As built, then with atom 2 (s and p projectors: dipole terms) on a grid point, where the
  // point at the atom carries the gradient of the dipole terms.
  for (bool on_point : {false, true}) {
    SCOPED_TRACE(on_point ? "atom on a grid point" : "atoms between grid points");
    if (on_point) {
      const auto& d = fft_base::dfft_dense;
      for (int c = 1; c <= 3; ++c)
        ions_base::tau(c, 2) = 3.0 / d.nr1 * cell_base::at(c, 1) +
                               5.0 / d.nr2 * cell_base::at(c, 2) +
                               4.0 / d.nr3 * cell_base::at(c, 3);
    }
    realus::generate_qpointlist();
    farray<double, 2> v(std::max(fft_base::dfft_dense.nnr, 1), 2);
    for (long i = 1; i <= fft_base::dfft_dense.nnr; ++i)
      for (int s = 1; s <= 2; ++s) v(i, s) = vr(i, s);
    farray<double, 2> force(3, 3);
    force.fill(0.0);
    realus::addusforce_r(v.view(), force.view());
    const double h = 1e-3;
    // The radial derivative is the spline of a three-point gradient on the radial mesh, not
    // the derivative of the value spline: the forces match the energy's to O(dr^2) of that mesh
    // (about 3e-5 here), far below a missing or wrong term. At the grid point the splines'
    // behaviour within the first mesh points limits the match as well.
    const double tol = on_point ? 3e-5 : 1e-4;
    for (int na = on_point ? 2 : 1; na <= (on_point ? 2 : 3); ++na)
      for (int k = 1; k <= 3; ++k) {
        const double t0 = ions_base::tau(k, na);
        double e[4];
        const double steps[4] = {-2, -1, 1, 2};
        for (int n = 0; n < 4; ++n) {
          ions_base::tau(k, na) = t0 + steps[n] * h / cell_base::alat;
          e[n] = augmentation_energy(1) + augmentation_energy(2);
        }
        ions_base::tau(k, na) = t0;
        const double de = (e[0] - 8 * e[1] + 8 * e[2] - e[3]) / (12 * h);
        EXPECT_NEAR(force(k, na), -de, tol * std::max(1.0, std::abs(de))) << na << " " << k;
        EXPECT_GT(std::abs(de), 1e-4);
      }
  }
}

TEST_F(RealSpace, RescaleToTheElectronCountAndWrongCharge) {
  build(false, 2);
  realus::generate_qpointlist();
  farray<double, 2> rho(std::max(fft_base::dfft_dense.nnr, 1), 2);
  for (long i = 1; i <= slab(); ++i) rho(i, 1) = rho(i, 2) = 0.01;
  farray<double, 2> probe = rho;
  realus::addusdens_r(probe.view(), false);
  const double charge = integral(&probe(1, 1), nullptr) + integral(&probe(1, 2), nullptr);
  // Within 0.1 %: scaled to nelec exactly.
  kpoint_set::nelec = charge * 1.0008;
  farray<double, 2> a = rho;
  realus::addusdens_r(a.view(), true);
  EXPECT_NEAR(integral(&a(1, 1), nullptr) + integral(&a(1, 2), nullptr), kpoint_set::nelec,
              1e-12 * kpoint_set::nelec);
  // Beyond it: the stop, with both numbers.
  kpoint_set::nelec = charge * 1.0012;
  farray<double, 2> b = rho;
  try {
    realus::addusdens_r(b.view(), true);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "addusdens_r");
    EXPECT_EQ(e.info.message,
              "WRONG CHARGE " +
                  edit::sformat("('expected ',f10.6,', found ',f10.6)", kpoint_set::nelec, charge) +
                  ": ions may be overlapping or increase ecutrho");
    EXPECT_EQ(e.info.code, 1);
  }
}

// The charge of augmentation functions too narrow for the grid misses nelec: the stop that asks
// for a finer grid. The same case on a fine enough grid passes and is scaled to nelec.
TEST_F(RealSpace, CoarseGridStopsWithWrongCharge) {
  for (bool coarse : {false, true}) {
    SCOPED_TRACE(coarse ? "coarse" : "fine");
    bq = coarse ? 0.02 : b_q;
    gcutw = coarse ? 12.0 : 40.0;
    realus::deallocate_realsp();
    build(false, 2);
    for (double& b : std::span(uspp::becsum.data(), uspp::becsum.size())) b = 1.0 + 0.5 * b;
    // nelec: the sum rule of the augmentation charge alone.
    double nelec = 0.0;
    for (int s = 1; s <= 2; ++s)
      nelec +=
          contract(s, [](int ih, int jh, int na) { return uspp::qq(ih, jh, ions_base::ityp(na)); });
    ASSERT_GT(nelec, 1e-3);
    kpoint_set::nelec = nelec;
    realus::generate_qpointlist();
    farray<double, 2> rho(std::max(fft_base::dfft_dense.nnr, 1), 2);
    if (!coarse) {
      realus::addusdens_r(rho.view(), true);
      EXPECT_NEAR(integral(&rho(1, 1), nullptr) + integral(&rho(1, 2), nullptr), nelec,
                  1e-12 * nelec);
      continue;
    }
    try {
      realus::addusdens_r(rho.view(), true);
      ADD_FAILURE() << "no stop";
    } catch (const fatal_stop_error& e) {
      const std::string& m = e.info.message;
      EXPECT_EQ(e.info.routine, "addusdens_r");
      EXPECT_EQ(m.rfind("WRONG CHARGE expected " + edit::sformat("(f10.6)", nelec), 0), 0u) << m;
      const std::string tail = ": ions may be overlapping or increase ecutrho";
      EXPECT_EQ(m.substr(m.size() - tail.size()), tail) << m;
    }
  }
}

TEST_F(RealSpace, MeshStartingAtTheOriginGivesTheSameCharge) {
  build(false, 1);
  realus::generate_qpointlist();
  const farray<double, 2> want = charge_r();
  realus::deallocate_realsp();
  build(false, 1, 0.0);
  ASSERT_EQ(uspp_param::upf(1).r(1), 0.0);
  realus::generate_qpointlist();
  const farray<double, 2> got = charge_r();
  double diff = 0.0;
  for (long i = 1; i <= slab(); ++i) {
    ASSERT_TRUE(std::isfinite(got(i, 1)));
    diff = std::max(diff, std::abs(got(i, 1) - want(i, 1)));
  }
  EXPECT_LT(diff, 1e-8);
}

TEST_F(RealSpace, GammaProjectionsAndOperatorsEqualThePlaneWaveOnes) {
  build(true, 1);
  analytic_vkb();
  realus::betapointlist();
  const int nbnd = 5, lda = kpoint_basis::npwx, npw = kpoint_basis::npw, nkb = uspp::nkb;
  const farray<cplx, 2> psi = hamtest::make_bands(nbnd);
  becmod::allocate_bec_type(nkb, nbnd, becmod::becp, world);

  // Projections: plane-wave reference 2 Re sum conj(vkb) psi - the G = 0 term.
  becmod::calbec(npw, uspp::vkb.view(), psi.view(), becmod::becp, nbnd);
  const farray<double, 2> want = becmod::becp.r;
  farray<double, 2> got(nkb, nbnd);
  for (int ib = 1; ib <= nbnd; ib += 2) {
    realus::invfft_orbital_gamma(psi.view(), ib, nbnd, false);
    realus::calbec_rs_gamma(ib, nbnd, got.view());
  }
  double big = 0.0;
  for (int b = 1; b <= nbnd; ++b)
    for (int k = 1; k <= nkb; ++k) {
      EXPECT_NEAR(got(k, b), want(k, b), 1e-8) << k << " " << b;
      big = std::max(big, std::abs(want(k, b)));
    }
  EXPECT_GT(big, 1e-2);

  // H psi and S psi.
  for (bool overlap : {false, true}) {
    SCOPED_TRACE(overlap ? "S psi" : "H psi");
    farray<cplx, 2> ref(lda, nbnd), rs(lda, nbnd);
    run_switches::real_space = false;
    if (overlap)
      s_psi(lda, npw, nbnd, psi.view(), ref.view());
    else
      h_psi(lda, npw, nbnd, psi.view(), ref.view());
    run_switches::real_space = true;
    if (overlap) {
      // s_psi applies the projections held in becp.
      becmod::calbec(npw, uspp::vkb.view(), psi.view(), becmod::becp, nbnd);
      s_psi(lda, npw, nbnd, psi.view(), rs.view());
    } else {
      h_psi(lda, npw, nbnd, psi.view(), rs.view());
    }
    run_switches::real_space = false;
    double d = 0.0, norm = 0.0;
    for (int b = 1; b <= nbnd; ++b)
      for (int i = 1; i <= npw; ++i) {
        d = std::max(d, std::abs(rs(i, b) - ref(i, b)));
        norm = std::max(norm, std::abs(ref(i, b) - (overlap ? psi(i, b) : cplx{})));
      }
    EXPECT_LT(d, 1e-9);
    EXPECT_GT(norm, 1e-4);
  }
}

TEST_F(RealSpace, KPointProjectionsAndOperatorsEqualThePlaneWaveOnes) {
  build(false, 1);
  ASSERT_FALSE(control_flags::gamma_only);
  analytic_vkb();
  realus::betapointlist();
  const int nbnd = 5, lda = kpoint_basis::npwx, npw = kpoint_basis::npw, nkb = uspp::nkb;
  const farray<cplx, 2> psi = hamtest::make_bands(nbnd);
  becmod::allocate_bec_type(nkb, nbnd, becmod::becp, world);
  ASSERT_EQ(becmod::becp.k.extent(2), nbnd);

  // Projections: plane-wave reference sum conj(vkb(k+G)) psi(k+G).
  becmod::calbec(npw, uspp::vkb.view(), psi.view(), becmod::becp, nbnd);
  const farray<cplx, 2> want = becmod::becp.k;
  becmod::becp.k.fill(cplx(7.0, -3.0));  // every column must be overwritten
  for (int ib = 1; ib <= nbnd; ++ib) {
    realus::invfft_orbital_k(psi.view(), ib, nbnd, 1, false);
    realus::calbec_rs_k(ib, nbnd);
  }
  // The grid resolves the Gaussian projectors and the bands as at Gamma: same tolerance.
  double big = 0.0;
  for (int b = 1; b <= nbnd; ++b)
    for (int k = 1; k <= nkb; ++k) {
      EXPECT_LT(std::abs(becmod::becp.k(k, b) - want(k, b)), 1e-8) << k << " " << b;
      big = std::max(big, std::abs(want(k, b)));
    }
  EXPECT_GT(big, 1e-2);

  // The model tells the phases apart: those of k = 0 (a second k point at the origin) miss.
  kpoint_set::xk(1, 2) = kpoint_set::xk(2, 2) = kpoint_set::xk(3, 2) = 0.0;
  realus::invfft_orbital_k(psi.view(), 1, nbnd, 1, false);
  realus::set_xkphase(2);
  realus::calbec_rs_k(1, nbnd);
  double miss = 0.0;
  for (int k = 1; k <= nkb; ++k) miss = std::max(miss, std::abs(becmod::becp.k(k, 1) - want(k, 1)));
  EXPECT_GT(miss, 1e-3);

  // H psi and S psi.
  for (bool overlap : {false, true}) {
    SCOPED_TRACE(overlap ? "S psi" : "H psi");
    farray<cplx, 2> ref(lda, nbnd), rs(lda, nbnd);
    becmod::calbec(npw, uspp::vkb.view(), psi.view(), becmod::becp, nbnd);
    if (overlap)
      s_psi(lda, npw, nbnd, psi.view(), ref.view());
    else
      h_psi(lda, npw, nbnd, psi.view(), ref.view());
    becmod::becp.k.fill(cplx(7.0, -3.0));
    for (int ib = 1; ib <= nbnd; ++ib) {
      if (overlap) {
        // spsi = psi + sum beta qq <beta|psi>, the projections in real space.
        realus::invfft_orbital_k(psi.view(), ib, nbnd, 1, false);
        realus::calbec_rs_k(ib, nbnd);
        realus::s_psir_k(ib, nbnd);
        realus::fwfft_orbital_k(rs.view(), ib, nbnd, 1, false);
      } else {
        // hpsi = kinetic part, then V_loc psi and V_NL psi added on the grid.
        for (int i = 1; i <= npw; ++i) rs(i, ib) = kpoint_basis::g2kin(i) * psi(i, ib);
        realus::invfft_orbital_k(psi.view(), ib, nbnd, 1, true);
        realus::calbec_rs_k(ib, nbnd);
        realus::invfft_orbital_k(rs.view(), ib, nbnd, 1, false);
        realus::v_loc_psir(ib, nbnd);
        realus::add_vuspsir_k(ib, nbnd);
        realus::fwfft_orbital_k(rs.view(), ib, nbnd, 1, true);
      }
    }
    double d = 0.0, norm = 0.0;
    for (int b = 1; b <= nbnd; ++b)
      for (int i = 1; i <= npw; ++i) {
        d = std::max(d, std::abs(rs(i, b) - ref(i, b)));
        norm = std::max(norm, std::abs(ref(i, b) - (overlap ? psi(i, b) : cplx{})));
      }
    EXPECT_LT(d, 1e-9);
    EXPECT_GT(norm, 1e-4);
  }

  // Task groups active for the band range: the projection and the projector terms stop.
  auto& dffts = fft_base::dffts;
  const bool use_tg = dffts.use_tg;
  const int ntg = dffts.ntg;
  dffts.use_tg = true;
  dffts.ntg = 2;
  farray<cplx, 2> out(lda, nbnd);
  const std::vector<std::pair<std::string, std::function<void()>>> ops = {
      {"calbec_rs_k", [] { realus::calbec_rs_k(1, 2); }},
      {"s_psir_k", [] { realus::s_psir_k(1, 2); }},
      {"add_vuspsir_k", [] { realus::add_vuspsir_k(1, 2); }}};
  for (const auto& [routine, op] : ops) {
    try {
      op();
      ADD_FAILURE() << routine << ": no stop";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, routine);
      EXPECT_EQ(e.info.message, "task_groups not implemented");
      EXPECT_EQ(e.info.code, 1);
    }
  }
  dffts.use_tg = use_tg;
  dffts.ntg = ntg;
}

TEST_F(RealSpace, TaskGroupTransformsEqualTheSingleBandOnes) {
  int nproc = 1;
  MPI_Comm_size(world, &nproc);
  if (nproc % 2 != 0) GTEST_SKIP() << "task groups of 2 need an even process count";
  for (bool gamma : {true, false}) {
    SCOPED_TRACE(gamma ? "Gamma" : "k");
    ntg = 2;
    build(gamma, 1);
    auto& d = fft_base::dffts;
    ASSERT_TRUE(d.use_tg);
    ASSERT_EQ(d.ntg, 2);
    realus::init_realspace_vars();
    const int nbnd = 5, lda = kpoint_basis::npwx, npw = kpoint_basis::npw;
    const farray<cplx, 2> psi = hamtest::make_bands(nbnd);
    int slot = 0;
    while (d.ogrp_ranks(slot + 1) != d.my_rank) ++slot;
    const long tg_size = long(d.tg_nnr) * d.ntg;
    const long held = long(d.nr1x) * d.nr2x * d.tg_planes(d.my_rank + 1);
    const int per = gamma ? 2 : 1;  // bands of one member
    auto inverse = [&](fview<const cplx, 2> x, int ib, bool keep) {
      if (gamma)
        realus::invfft_orbital_gamma(x, ib, nbnd, keep);
      else
        realus::invfft_orbital_k(x, ib, nbnd, 1, keep);
    };

    // Each member's bands: the single-band transform gathered on the task group's planes; a
    // member past the last band holds zeros.
    double worst = 0.0, big = 0.0;
    for (int ib = 1; ib <= nbnd; ib += per * d.ntg) {
      std::vector<cplx> want(tg_size), gathered(tg_size);
      for (int m = 0; m < d.ntg; ++m) {
        std::fill(gathered.begin(), gathered.end(), cplx{});
        if (ib + per * m <= nbnd) {
          {
            realus::single_band_transforms one_band;
            inverse(psi.view(), ib + per * m, false);
          }
          fft_parallel::tg_cgather(d, {wavefunctions_module::psic.data(), std::size_t(d.nnr)},
                                   gathered);
        }
        if (m == slot) want = gathered;
      }
      EXPECT_TRUE(d.use_tg);  // the scope restored the switch
      inverse(psi.view(), ib, false);
      for (long r = 0; r < held; ++r) {
        worst = std::max(worst, std::abs(realus::tg_psic_rs(r + 1) - want[r]));
        big = std::max(big, std::abs(want[r]));
      }
    }
    EXPECT_LT(worst, 1e-12 * big);
    EXPECT_GT(sum_world(big), 1e-3);

    // V_loc psi: kept band, zero H psi, the potential added, back to plane waves.
    const auto v = local_potential::vrs.column(spin_layout::current_spin);
    farray<cplx, 2> want(lda, nbnd), got(lda, nbnd);
    if (gamma)
      vloc_psi_gamma(lda, npw, nbnd, psi.view(), v, want.view());
    else
      vloc_psi_k(lda, npw, nbnd, psi.view(), v, want.view());
    for (int ib = 1; ib <= nbnd; ib += per * d.ntg) {
      inverse(psi.view(), ib, true);
      inverse(got.view(), ib, false);
      realus::v_loc_psir(ib, nbnd);
      if (gamma)
        realus::fwfft_orbital_gamma(got.view(), ib, nbnd, true);
      else
        realus::fwfft_orbital_k(got.view(), ib, nbnd, 1, true);
    }
    double dv = 0.0, norm = 0.0;
    for (int b = 1; b <= nbnd; ++b)
      for (int i = 1; i <= npw; ++i) {
        dv = std::max(dv, std::abs(got(i, b) - want(i, b)));
        norm = std::max(norm, std::abs(want(i, b)));
      }
    EXPECT_LT(dv, 1e-12 * norm);
    EXPECT_GT(norm, 1e-4);

    if (gamma) {
      farray<double, 2> becr(std::max(uspp::nkb, 1), nbnd);
      const std::vector<std::pair<std::string, std::function<void()>>> ops = {
          {"calbec_rs_gamma", [&] { realus::calbec_rs_gamma(1, nbnd, becr.view()); }},
          {"s_psir_gamma", [&] { realus::s_psir_gamma(1, nbnd); }},
          {"add_vuspsir_gamma", [&] { realus::add_vuspsir_gamma(1, nbnd); }}};
      for (const auto& [routine, op] : ops) {
        try {
          op();
          ADD_FAILURE() << routine << ": no stop";
        } catch (const fatal_stop_error& e) {
          EXPECT_EQ(e.info.routine, routine);
          EXPECT_EQ(e.info.message, "task_groups not implemented");
        }
      }
    }
    realus::tg_psic_rs.deallocate();
  }
  ntg = 1;
}

TEST_F(RealSpace, ProjectorsNeedAugmentedSpecies) {
  build(true, 1);
  uspp::okvan = false;
  try {
    realus::betapointlist();
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "betapointlist");
    EXPECT_EQ(e.info.message, "real space routines for USPP only");
  }
}
