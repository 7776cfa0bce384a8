// The response potential over 1, 2 and 4 processes: at q = 0 against central differences of
// v_of_rho for every spin layout (with and without a core-charge change, and for an isolated
// system); the Hartree term of single plane waves at q = 0 and at finite q; Gamma-only storage
// against the full sphere; lrpa; the kernel at vanishing densities; the stop without
// drhoc. The ground-state density comes back bit for bit.
//
// On the full sphere the potential of the collinear channels passes through the dense grid's
// sticks (the Hartree term is added in reciprocal space), so the kernel term loses what lies
// outside them; v_of_rho keeps its xc part on the grid. The differences are compared after the
// same projection; with Gamma-only storage the kernel term stays on the grid and they compare
// as they are.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/fields/martyna_tuckerman.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "response/dv_of_drho.hpp"
#include "response/lr_state.hpp"
#include "response/setup_dgc.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "xc/xc_local.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};

double blob(const vec3& x, const vec3& c, double w) {
  double r2 = 0;
  for (int i = 0; i < 3; ++i) r2 += (x[i] - c[i]) * (x[i] - c[i]);
  return std::exp(-r2 / (w * w));
}

struct spin_case {
  const char* name;
  int nspin, ndc;
  bool lsda, noncolin, domag, core, isolated;
};

void set_spins(const spin_case& c) {
  spin_layout::nspin = c.nspin;
  spin_layout::nspin_mag = c.ndc;
  spin_layout::lsda = c.lsda;
  spin_layout::nspin_channels = c.lsda ? 2 : 1;
  noncollin_module::noncolin = c.noncolin;
  noncollin_module::npol = c.noncolin ? 2 : 1;
  noncollin_module::domag = c.domag;
}

// Ground-state components (nspin columns as the SCF holds them) and a density change (ndc
// columns), both smooth; the magnetization stays well below the charge.
std::vector<farray<double, 1>> ground_components(const spin_case& c) {
  std::vector<farray<double, 1>> n;
  auto charge = [](const vec3& x) {
    return 0.05 + 0.4 * blob(x, {3.0, 3.0, 2.5}, 1.6) + 0.1 * blob(x, {4.0, 1.0, 4.0}, 2.0);
  };
  if (c.lsda) {
    n.push_back(grid::field([&](const vec3& x) { return 0.6 * charge(x); }));
    n.push_back(grid::field([&](const vec3& x) {
      return 0.4 * charge(x) + 0.02 * blob(x, {2, 2, 2}, 1.5);
    }));
  } else {
    n.push_back(grid::field(charge));
    for (int k = 2; k <= c.nspin; ++k)
      n.push_back(grid::field([&](const vec3& x) {
        return c.domag ? (0.1 + 0.05 * k) * charge(x) * std::cos(0.3 * k * x[0] + 0.2 * x[1]) : 0.0;
      }));
  }
  return n;
}

farray<double, 2> change_components(const spin_case& c) {
  farray<double, 2> d(grid::nnr(), c.ndc);
  for (int s = 1; s <= c.ndc; ++s) {
    const auto f = grid::field([&](const vec3& x) {
      return 0.02 *
                 (blob(x, {2.0 + 0.5 * s, 3.5, 3.0}, 1.4) - 0.5 * blob(x, {4.5, 2.0, 1.5}, 1.2)) +
             (s == 1 ? 0.01 : 0.0);
    });
    for (int r = 1; r <= grid::nnr(); ++r) d(r, s) = f(r);
  }
  return d;
}

// Column of a (nnr) real field through the dense grid's sticks and back.
void project_on_sticks(double* f) {
  std::vector<cplx> aux(static_cast<std::size_t>(grid::nnr()));
  for (int r = 0; r < grid::nnr(); ++r) aux[r] = f[r];
  fwfft_x("Dense", std::span<cplx>(aux), grid::d());
  invfft_x("Dense", std::span<cplx>(aux), grid::d());
  for (int r = 0; r < grid::nnr(); ++r) f[r] = aux[r].real();
}

// v_of_rho of the ground state plus t times the change (and the core charge plus t dcore).
farray<double, 2> hxc(const spin_case& c, double t, const farray<double, 2>& dn,
                      const farray<double, 1>& core, const farray<double, 1>& dcore) {
  auto comps = ground_components(c);
  for (int s = 1; s <= c.ndc; ++s)
    for (int r = 1; r <= grid::nnr(); ++r) comps[s - 1](r) += t * dn(r, s);
  scf::scf_type rho = grid::density(comps);
  scf::scf_type v =
      grid::density(std::vector<farray<double, 1>>(c.nspin, farray<double, 1>(grid::nnr())));
  farray<double, 1> rc(grid::nnr());
  for (int r = 1; r <= grid::nnr(); ++r) rc(r) = core(r) + t * dcore(r);
  farray<cplx, 1> rhog_core(std::max(gvect::ngm, 1));
  double ehart = 0, etxc = 0, vtxc = 0, eth = 0, etotefield = 0, charge = 0;
  v_of_rho(rho, rc.view(), rhog_core.view(), ehart, etxc, vtxc, eth, etotefield, charge, v);
  return v.r_space;
}

class DvOfDrho : public ::testing::Test {
 protected:
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    use_functional("PZ");
  }
  void TearDown() override {
    set_fatal_stop_handler({});
    set_spins({"", 1, 1, false, false, false, false, false});
    control_lr::lrpa = false;
    uspp::any_core_correction = false;
    isolated_systems::martyna_tuckerman_on = false;
    qpoint::xq = {0, 0, 0};
    qpoint::lgamma = false;
    local_potential::rho_core.deallocate();
    eqv::dmuxc.deallocate();
    scf::destroy_scf_type(scf_state::rho);
  }

  // The ground state of case c in scf_state::rho, a core charge (zero without core correction)
  // and its kernel.
  static void ground_state(const spin_case& c, farray<double, 1>& core) {
    set_spins(c);
    scf_state::rho = grid::density(ground_components(c));
    core = grid::field([&](const vec3& x) {
      return c.core ? 0.3 * blob(x, {1.5, 2.0, 3.5}, 1.1) : 0.0;
    });
    local_potential::rho_core = core;
    uspp::any_core_correction = c.core;
    setup_dmuxc();
  }
};

}  // namespace

TEST_F(DvOfDrho, CentralDifferencesOfTheHxcPotential) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "Gamma-only" : "full sphere");
    grid gr(6.0, skewed, 30.0, gamma, world);
    gvect::ecutrho = 30.0;
    const spin_case cases[] = {
        {"LDA", 1, 1, false, false, false, false, false},
        {"LSDA", 2, 2, true, false, false, false, false},
        {"noncollinear without magnetization", 4, 1, false, true, false, false, false},
        {"noncollinear with magnetization", 4, 4, false, true, true, false, false},
        {"LDA with core correction", 1, 1, false, false, false, true, false},
        {"LSDA with core correction", 2, 2, true, false, false, true, false},
        {"noncollinear magnetic with core correction", 4, 4, false, true, true, true, false},
        {"LSDA isolated (Martyna-Tuckerman)", 2, 2, true, false, false, false, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      isolated_systems::martyna_tuckerman_on = c.isolated;
      if (c.isolated) martyna_tuckerman::tag_wg_corr_as_obsolete();
      farray<double, 1> core;
      ground_state(c, core);
      qpoint::xq = {0, 0, 0};
      qpoint::lgamma = true;
      const farray<double, 2> dn = change_components(c);
      const farray<double, 1> dcore = grid::field([&](const vec3& x) {
        return c.core ? 0.05 * blob(x, {1.7, 2.2, 3.3}, 1.0) : 0.0;
      });
      const double eps = 1e-4;
      farray<double, 2> vp = hxc(c, eps, dn, core, dcore), vm = hxc(c, -eps, dn, core, dcore);
      if (!gamma && !c.isolated)
        for (int s = 1; s <= spin_layout::nspin_channels; ++s) {
          project_on_sticks(&vp(1, s));
          project_on_sticks(&vm(1, s));
        }

      const farray<double, 2> rho_before = scf_state::rho.r_space;
      farray<cplx, 2> dvscf(grid::nnr(), c.ndc);
      for (int s = 1; s <= c.ndc; ++s)
        for (int r = 1; r <= grid::nnr(); ++r) dvscf(r, s) = dn(r, s);
      farray<cplx, 1> drhoc(grid::nnr());
      for (int r = 1; r <= grid::nnr(); ++r) drhoc(r) = dcore(r);
      dv_of_drho(dvscf.view(), c.core, drhoc.view());

      double worst = 0, scale = 0, imag = 0;
      for (int s = 1; s <= c.ndc; ++s)
        for (int r = 1; r <= grid::npoints(); ++r) {
          const double fd = (vp(r, s) - vm(r, s)) / (2 * eps);
          worst = std::max(worst, std::abs(dvscf(r, s).real() - fd));
          scale = std::max(scale, std::abs(fd));
          imag = std::max(imag, std::abs(dvscf(r, s).imag()));
        }
      EXPECT_LT(max_over_world(worst), 1e-8);  // the differences agree to about 1e-11
      EXPECT_GT(max_over_world(scale), 1e-2);
      EXPECT_LT(max_over_world(imag), 1e-12);
      bool same = true;
      for (std::size_t k = 0; k < rho_before.size(); ++k)
        same = same && rho_before.data()[k] == scf_state::rho.r_space.data()[k];
      EXPECT_TRUE(same) << "the ground-state density changed";
      scf::destroy_scf_type(scf_state::rho);
    }
  }
}

// lrpa: only the Hartree term of a single plane wave exp(i G0.r) at q remains,
// 8 pi / (tpiba2 |q + G0|^2) times the wave; G0 = 0 is dropped at q = 0 and kept at finite q.
// A spin-polarized change gives the same potential in both channels.
TEST_F(DvOfDrho, HartreeTermOfSinglePlaneWaves) {
  grid gr(6.0, skewed, 30.0, false, world);
  control_lr::lrpa = true;
  const auto& d = grid::d();
  const std::array<std::array<double, 3>, 2> qs = {{{0, 0, 0}, {0.11, -0.21, 0.17}}};
  const std::array<std::array<int, 3>, 3> waves = {{{0, 0, 0}, {1, 0, -1}, {-2, 1, 1}}};
  for (int nspin : {1, 2})
    for (const auto& q : qs)
      for (const auto& m : waves) {
        SCOPED_TRACE("nspin " + std::to_string(nspin) + " q " + std::to_string(q[0]) + " G " +
                     std::to_string(m[0]) + std::to_string(m[1]) + std::to_string(m[2]));
        farray<double, 1> core;
        ground_state({"", nspin, nspin, nspin == 2, false, false, false, false}, core);
        qpoint::xq = q;
        qpoint::lgamma = q[0] == 0.0;
        double qg2 = 0;
        for (int c = 1; c <= 3; ++c) {
          const double g = m[0] * cell_base::bg(c, 1) + m[1] * cell_base::bg(c, 2) +
                           m[2] * cell_base::bg(c, 3) + q[c - 1];
          qg2 += g * g;
        }
        const double want = qg2 > 1e-8 ? 8 * std::numbers::pi / (cell_base::tpiba2 * qg2) : 0.0;
        farray<cplx, 2> dvscf(grid::nnr(), nspin);
        auto wave = [&](int r) {
          const int i = (r - 1) % d.nr1x, j = ((r - 1) / d.nr1x) % d.nr2x;
          const int k = (r - 1) / d.plane_size + d.plane_offset(d.my_rank + 1);
          const double ph =
              2 * std::numbers::pi *
              (double(m[0]) * i / d.nr1 + double(m[1]) * j / d.nr2 + double(m[2]) * k / d.nr3);
          return cplx(std::cos(ph), std::sin(ph));
        };
        for (int r = 1; r <= grid::npoints(); ++r)
          for (int s = 1; s <= nspin; ++s)
            dvscf(r, s) = wave(r) * (nspin == 1 ? 1.0 : s == 1 ? 0.7 : 0.3);
        dv_of_drho(dvscf.view(), false);
        double worst = 0, split = 0;
        for (int r = 1; r <= grid::npoints(); ++r) {
          worst = std::max(worst, std::abs(dvscf(r, 1) - want * wave(r)));
          if (nspin == 2) split = std::max(split, std::abs(dvscf(r, 1) - dvscf(r, 2)));
        }
        EXPECT_LT(max_over_world(worst), 1e-11 * std::max(1.0, want));
        EXPECT_EQ(max_over_world(split), 0.0);
      }
}

// The same density change on the Gamma-only grid and on the full sphere: the same potential
// change at every grid point, LDA and LSDA. A uniform ground state (different spin densities)
// and a change made of a few plane waves keep the kernel term inside the sticks.
TEST_F(DvOfDrho, GammaOnlyEqualsTheFullSphere) {
  const int waves[4][3] = {{0, 0, 0}, {1, 0, -1}, {0, 2, 1}, {-1, 1, 1}};
  for (const spin_case c : {spin_case{"LDA", 1, 1, false, false, false, false, false},
                            spin_case{"LSDA", 2, 2, true, false, false, false, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> result;
    for (bool gamma : {false, true}) {
      grid gr(6.0, skewed, 30.0, gamma, world);
      const auto& d = grid::d();
      set_spins(c);
      std::vector<farray<double, 1>> n;
      for (int s = 1; s <= c.ndc; ++s)
        n.push_back(grid::field([s](const vec3&) { return 0.05 + 0.03 * s; }));
      scf_state::rho = grid::density(n);
      local_potential::rho_core = grid::field([](const vec3&) { return 0.0; });
      setup_dmuxc();
      qpoint::xq = {0, 0, 0};
      qpoint::lgamma = true;
      farray<cplx, 2> dvscf(grid::nnr(), c.ndc);
      for (int s = 1; s <= c.ndc; ++s)
        for (int r = 1; r <= grid::npoints(); ++r) {
          const int i = (r - 1) % d.nr1x, j = ((r - 1) / d.nr1x) % d.nr2x;
          const int k = (r - 1) / d.plane_size + d.plane_offset(d.my_rank + 1);
          double v = 0;
          for (int t = 0; t < 4; ++t) {
            const double ph = 2 * std::numbers::pi *
                              (double(waves[t][0]) * i / d.nr1 + double(waves[t][1]) * j / d.nr2 +
                               double(waves[t][2]) * k / d.nr3);
            v += (0.01 + 0.004 * t * s) * std::cos(ph + 0.3 * t + 0.2 * s);
          }
          dvscf(r, s) = v;
        }
      dv_of_drho(dvscf.view(), false);
      const long np = long(d.nr1) * d.nr2 * d.nr3;
      std::vector<double> all(static_cast<std::size_t>(2 * np * c.ndc), 0.0);
      for (int s = 1; s <= c.ndc; ++s)
        for (int r = 1; r <= grid::npoints(); ++r) {
          const int i = (r - 1) % d.nr1x, j = ((r - 1) / d.nr1x) % d.nr2x;
          const int k = (r - 1) / d.plane_size + d.plane_offset(d.my_rank + 1);
          if (i >= d.nr1 || j >= d.nr2) continue;
          const long at = i + long(d.nr1) * (j + long(d.nr2) * k) + np * (s - 1);
          all[2 * at] = dvscf(r, s).real();
          all[2 * at + 1] = dvscf(r, s).imag();
        }
      MPI_Allreduce(MPI_IN_PLACE, all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM,
                    world);
      result.push_back(all);
      scf::destroy_scf_type(scf_state::rho);
    }
    ASSERT_EQ(result[0].size(), result[1].size());
    double worst = 0, scale = 0;
    for (std::size_t k = 0; k < result[0].size(); ++k) {
      worst = std::max(worst, std::abs(result[0][k] - result[1][k]));
      scale = std::max(scale, std::abs(result[0][k]));
    }
    EXPECT_LT(worst, 1e-12 * scale);
    EXPECT_GT(scale, 1e-2);
  }
}

// The kernel of one density component: zero where |n + core| <= 1e-30, -dmxc(|t|) below
// -1e-30, dmxc(t) above.
TEST_F(DvOfDrho, KernelAtVanishingAndNegativeDensities) {
  grid gr(6.0, skewed, 20.0, false, world);
  farray<double, 1> core;
  ground_state({"LDA", 1, 1, false, false, false, false, false}, core);
  const double values[4] = {0.0, 5e-31, -5e-31, -0.02};
  for (int k = 0; k < 4; ++k) scf_state::rho.r_space(k + 1, 1) = values[k];
  setup_dmuxc();
  EXPECT_EQ(eqv::dmuxc(1, 1, 1), 0.0);
  EXPECT_EQ(eqv::dmuxc(2, 1, 1), 0.0);
  EXPECT_EQ(eqv::dmuxc(3, 1, 1), 0.0);
  EXPECT_EQ(eqv::dmuxc(4, 1, 1), -dmxc(0.02));
  EXPECT_LT(dmxc(0.02), 0.0);
  const double n5 = scf_state::rho.r_space(5, 1);
  EXPECT_EQ(eqv::dmuxc(5, 1, 1), dmxc(n5));
}

TEST_F(DvOfDrho, Stops) {
  grid gr(6.0, skewed, 20.0, false, world);
  farray<double, 1> core;
  ground_state({"LDA", 1, 1, false, false, false, true, false}, core);
  farray<cplx, 2> dvscf(grid::nnr(), 1);
  auto st = stop_of([&] { dv_of_drho(dvscf.view(), true); });
  EXPECT_EQ(st.routine, "dv_of_drho");
  EXPECT_EQ(st.message, "drhoc is not present in the input of the routine");
  EXPECT_NO_THROW(setup_dgc());  // no gradient correction: nothing to set up
  // The gradient-corrected and non-local terms: tests/response/mpi_test_dv_of_drho_gc.cpp.
  // lrpa needs no kernel at all.
  control_lr::lrpa = true;
  use_functional("PBE");
  EXPECT_NO_THROW(dv_of_drho(dvscf.view(), false));
}
