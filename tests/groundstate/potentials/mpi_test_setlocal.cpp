// The local potential and the grid transfers over 1, 2 and 4 processes: vltot against the
// plane-wave sum of the local pseudopotential times the structure factors, interpolation
// between the smooth and the dense grid against the Fourier sum and as a round trip, and the
// total potential of every spin component; the density records rebuilt from their
// coefficients.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "fft/fft_entry.hpp"
#include "groundstate/density/scf.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/spin_layout.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace basistest;
using cplx = std::complex<double>;
namespace lp = local_potential;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const double tpi = 2 * std::numbers::pi;

const std::array<std::array<double, 3>, 3> cell = {
    {{1.0, 0.0, 0.0}, {0.3, 1.1, 0.0}, {0.2, -0.1, 0.9}}};

triple miller(int n) { return {gvect::mill(1, n), gvect::mill(2, n), gvect::mill(3, n)}; }

// A smooth coefficient of Miller indices m (real at G = 0).
cplx coefficient(const triple& m) {
  const double d = 1.0 + m[0] * m[0] + m[1] * m[1] + m[2] * m[2];
  if (m == triple{0, 0, 0}) return cplx(0.7, 0.0);
  return cplx(std::cos(0.3 * m[0] + 0.7 * m[1] - 1.1 * m[2]),
              std::sin(1.3 * m[0] - 0.2 * m[1] + 0.4 * m[2] + 0.5)) /
         d;
}

// Phase of G (Miller m) at grid point (x, y, z) of a grid.
double phase(const triple& m, int x, int y, int z, const fft_types::fft_dlay_descriptor& d) {
  return tpi * (double(m[0]) * x / d.nr1 + double(m[1]) * y / d.nr2 + double(m[2]) * z / d.nr3);
}

// Calls f(local index, x, y, z) for a sample of this process's points of grid d.
template <class F>
void for_sample_points(const fft_types::fft_dlay_descriptor& d, F&& f) {
  const int me = d.my_rank + 1;
  for (int k = 1; k <= d.my_npp; ++k) {
    const int z = d.plane_offset(me) + k - 1;
    for (int y = 0; y < d.nr2; y += 3)
      for (int x = 0; x < d.nr1; x += 4) f(x + y * d.nr1x + (k - 1) * d.plane_size + 1, x, y, z);
  }
}

struct LocalPotential : testing::Test {
  fatal_stop_handler previous;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    mp_bands::bgrp_comm = world;
  }
  void TearDown() override {
    set_fatal_stop_handler(previous);
    control_flags::gamma_only = false;
    gvecs::smooth_differs = false;
    mp_bands::bgrp_comm = MPI_COMM_NULL;
    spin_layout::nspin = 1;
    lp::vloc.deallocate();
    lp::strf.deallocate();
    lp::vltot.deallocate();
  }
  // A basis with a coarser smooth grid (or, with one cut-off, a single grid).
  void use_basis(basis& b, bool gamma) {
    (void)b;
    control_flags::gamma_only = gamma;
    const auto& d = fft_base::dfft_dense;
    const auto& s = fft_base::dffts;
    gvecs::smooth_differs = d.nr1 != s.nr1 || d.nr2 != s.nr2 || d.nr3 != s.nr3;
  }
};

TEST_F(LocalPotential, InterpolationIsFourierInterpolation) {
  for (bool gamma : {false, true})
    for (double gcuts : {14.0, 40.0}) {
      SCOPED_TRACE(std::string(gamma ? "gamma" : "k") + (gcuts < 40 ? " two grids" : " one grid"));
      const lattice l = lattice_of(cell);
      basis b(l, 40.0, gcuts, gamma, world);
      use_basis(b, gamma);
      EXPECT_EQ(gvecs::smooth_differs, gcuts < 40);
      const auto& dense = fft_base::dfft_dense;
      const auto& smooth = fft_base::dffts;

      // A real function of the smooth sphere on the smooth grid.
      std::vector<cplx> f(smooth.nnr);
      for (int ig = 1; ig <= gvecs::ngms; ++ig) {
        const cplx c = coefficient(miller(ig));
        f[gvecs::nls(ig) - 1] = c;
        if (gamma) f[gvecs::nlsm(ig) - 1] = std::conj(c);
      }
      invfft_x("Smooth", f, smooth);
      farray<double, 1> vs(smooth.nnr), vs2(smooth.nnr), v(dense.nnr);
      for (int i = 1; i <= smooth.nnr; ++i) vs(i) = f[i - 1].real();

      // Smooth to dense is the Fourier sum of the smooth sphere on the dense grid.
      interpolate(v.view(), vs.view(), 1);
      const auto expected = sphere(l, gcuts, gamma);
      double worst = 0;
      for_sample_points(dense, [&](int i, int x, int y, int z) {
        double sum = 0;
        for (const auto& e : expected) {
          const double p = phase(e.m, x, y, z, dense);
          sum += (coefficient(e.m) * std::polar(1.0, p)).real();
          if (gamma && e.m != triple{0, 0, 0})
            sum += (std::conj(coefficient(e.m)) * std::polar(1.0, -p)).real();
        }
        worst = std::max(worst, std::abs(v(i) - sum));
      });
      EXPECT_LT(max_over_world(worst), 1e-12);

      // And back: the identity.
      interpolate(v.view(), vs2.view(), -1);
      worst = 0;
      for (int i = 1; i <= smooth.nnr; ++i) worst = std::max(worst, std::abs(vs2(i) - vs(i)));
      EXPECT_LT(max_over_world(worst), 1e-13);
      // In place, the smooth values fill the start of the dense array.
      interpolate(v.view(), v.view(), -1);
      worst = 0;
      for (int i = 1; i <= smooth.nnr; ++i) worst = std::max(worst, std::abs(v(i) - vs(i)));
      EXPECT_LT(max_over_world(worst), 1e-13);

      if (gamma) {
        farray<cplx, 1> c(dense.nnr), cs(smooth.nnr);
        const fatal_stop_info s = stop_of([&] { cinterpolate(c.view(), cs.view(), -1); });
        EXPECT_EQ(s.routine, "cinterpolate");
        EXPECT_EQ(s.message, "not allowed");
        EXPECT_EQ(s.code, 1);
      } else {
        // A complex function: smooth to dense and back is the identity.
        farray<cplx, 1> cs(smooth.nnr), cs2(smooth.nnr), c(dense.nnr);
        for (int i = 1; i <= smooth.nnr; ++i) cs(i) = f[i - 1] * cplx(1.0, 0.5) + cplx(0, vs(i));
        cinterpolate(c.view(), cs.view(), 1);
        cinterpolate(c.view(), cs2.view(), -1);
        worst = 0;
        for (int i = 1; i <= smooth.nnr; ++i) worst = std::max(worst, std::abs(cs2(i) - cs(i)));
        EXPECT_LT(max_over_world(worst), 1e-13);
      }
    }
}

// Local pseudopotentials of two species (analytic functions of |G|^2) with the structure
// factors of their atoms: vltot is sum_G V_loc(G) e^{iG.r} and v_of_0 its G = 0 term.
TEST_F(LocalPotential, SetlocalSumsThePlaneWavesOfTheLocalPotential) {
  const std::vector<std::array<double, 3>> tau[2] = {{{0.1, 0.2, 0.3}, {0.6, 0.5, 0.9}},
                                                     {{0.35, 0.8, 0.05}}};
  auto vloc_of = [](int nt, double g2) {
    return nt == 1 ? -1.3 * std::exp(-0.05 * g2) : 0.7 / (1.0 + 0.2 * g2);
  };
  auto strf_of = [&](int nt, const triple& m) {
    cplx s = 0;
    for (const auto& t : tau[nt - 1])
      s += std::polar(1.0, -tpi * (m[0] * t[0] + m[1] * t[1] + m[2] * t[2]));
    return s;
  };
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    const lattice l = lattice_of(cell);
    basis b(l, 30.0, 12.0, gamma, world);
    use_basis(b, gamma);
    gvect::gshells(false);
    ions_base::nsp = 2;
    lp::vloc = farray<double, 2>(gvect::ngl, 2);
    lp::strf = farray<cplx, 2>(gvect::ngm, 2);
    for (int nt = 1; nt <= 2; ++nt) {
      for (int igl = 1; igl <= gvect::ngl; ++igl)
        lp::vloc(igl, nt) = vloc_of(nt, gvect::gshell_sq(igl));
      for (int ig = 1; ig <= gvect::ngm; ++ig) lp::strf(ig, nt) = strf_of(nt, miller(ig));
    }
    const auto& dense = fft_base::dfft_dense;
    lp::vltot = farray<double, 1>(dense.nnr);
    lp::v_of_0 = -99;
    setlocal();

    EXPECT_NEAR(lp::v_of_0, 2 * vloc_of(1, 0.0) + vloc_of(2, 0.0), 1e-14);
    const auto all = sphere(l, 30.0, false);
    double worst = 0, largest = 0;
    for_sample_points(dense, [&](int i, int x, int y, int z) {
      cplx sum = 0;
      for (const auto& e : all)
        for (int nt = 1; nt <= 2; ++nt)
          sum += vloc_of(nt, e.g2) * strf_of(nt, e.m) * std::polar(1.0, phase(e.m, x, y, z, dense));
      worst = std::max(worst, std::abs(lp::vltot(i) - sum.real()));
      largest = std::max(largest, std::abs(sum.real()));
    });
    EXPECT_GT(max_over_world(largest), 0.5);
    EXPECT_LT(max_over_world(worst), 1e-11);
  }
}

// vrs = vltot + v for every spin component (only the charge component with nspin 4), moved to
// the smooth grid in place when the grids differ.
TEST_F(LocalPotential, TotalPotentialOfEverySpin) {
  for (double gcuts : {12.0, 30.0})
    for (int nspin : {1, 2, 4}) {
      SCOPED_TRACE("nspin " + std::to_string(nspin) + (gcuts < 30 ? " two grids" : " one grid"));
      const lattice l = lattice_of(cell);
      basis b(l, 30.0, gcuts, false, world);
      use_basis(b, false);
      const auto& dense = fft_base::dfft_dense;
      const auto& smooth = fft_base::dffts;
      const int nnr = dense.nnr;
      farray<double, 1> vltot(nnr);
      farray<double, 2> vr(nnr, nspin), vrs(nnr, nspin), kedtau(1, 1), kedtaur(1, 1);
      for (int i = 1; i <= nnr; ++i) {
        vltot(i) = std::sin(0.01 * i);
        for (int is = 1; is <= nspin; ++is) vr(i, is) = std::cos(0.013 * i * is) * is;
      }
      set_vrs(vrs.view(), vltot.view(), vr.view(), kedtau.view(), kedtaur.view(), nnr, nspin,
              gvecs::smooth_differs);
      for (int is = 1; is <= nspin; ++is) {
        farray<double, 1> sum(nnr), expect(smooth.nnr);
        for (int i = 1; i <= nnr; ++i)
          sum(i) = (is == 1 || nspin != 4 ? vltot(i) : 0.0) + vr(i, is);
        interpolate(sum.view(), expect.view(), -1);
        double worst = 0;
        for (int i = 1; i <= smooth.nnr; ++i)
          worst = std::max(worst, std::abs(vrs(i, is) - expect(i)));
        EXPECT_EQ(max_over_world(worst), 0.0) << is;
        if (!gvecs::smooth_differs) {
          for (int i = 1; i <= nnr; ++i) ASSERT_EQ(vrs(i, is), sum(i));
        }
      }
    }
}

// The full record rebuilt from the mixing record: the smooth coefficients replaced, the real
// space the Fourier sum of all coefficients; high-frequency mixing keeps only the part beyond
// the smooth sphere.
TEST_F(LocalPotential, DensityRecordsRebuildTheirRealSpace) {
  const lattice l = lattice_of(cell);
  basis b(l, 30.0, 12.0, false, world);
  use_basis(b, false);
  spin_layout::nspin = 2;
  scf::scf_type s, out;
  scf::mix_type m;
  scf::create_scf_type(s);
  scf::create_scf_type(out);
  scf::create_mix_type(m);
  EXPECT_EQ(s.kin_r_space.size(), 1u);
  EXPECT_FALSE(s.becsum.allocated());
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    for (int is = 1; is <= 2; ++is) {
      s.g_space(ig, is) = coefficient(miller(ig)) * double(is);
      out.g_space(ig, is) = 3.0 * s.g_space(ig, is);
    }
  for (int ig = 1; ig <= gvecs::ngms; ++ig)
    for (int is = 1; is <= 2; ++is) m.g_space(ig, is) = -s.g_space(ig, is);
  scf::assign_mix_to_scf_type(m, s);
  const auto& dense = fft_base::dfft_dense;
  const auto all = sphere(l, 30.0, false);
  double worst = 0;
  for_sample_points(dense, [&](int i, int x, int y, int z) {
    for (int is = 1; is <= 2; ++is) {
      cplx sum = 0;
      for (const auto& e : all)
        sum += coefficient(e.m) * double(is) * (e.g2 <= 12.0 ? -1.0 : 1.0) *
               std::polar(1.0, phase(e.m, x, y, z, dense));
      worst = std::max(worst, std::abs(s.r_space(i, is) - sum.real()));
    }
  });
  EXPECT_LT(max_over_world(worst), 1e-12);

  // Beyond the smooth sphere s + beta (out - s); inside it nothing.
  scf::high_frequency_mixing(s, out, 0.5);
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    for (int is = 1; is <= 2; ++is) {
      const cplx c = coefficient(miller(ig)) * double(is);
      ASSERT_NEAR(std::abs(s.g_space(ig, is) - (ig <= gvecs::ngms ? cplx(0) : 2.0 * c)), 0.0,
                  1e-15);
    }
  scf::destroy_scf_type(s);
  scf::destroy_scf_type(out);
  scf::destroy_mix_type(m);
  spin_layout::nspin = 1;
}

}  // namespace
