// The gradient-corrected and non-local terms of the response potential over 1, 2 and 4
// processes: at q = 0 against central differences of v_of_rho (PBE unpolarized, spin-polarized
// and noncollinear magnetic, with and without core correction, full sphere and Gamma-only;
// vdW-DF, vdW-DF2 and rVV10 with a model kernel table read by the table loader; rVV10
// spin-polarized through its total density); q = G0 against q = 0 applied to dn e^{iG0.r};
// the same result on one process and on the whole group; the kernels of setup_dgc against
// libxc second derivatives; the strict thresholds; the stops.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "response/dnonloccorr.hpp"
#include "response/dv_of_drho.hpp"
#include "response/lr_state.hpp"
#include "response/setup_dgc.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "tests/xc/libxc_oracle.hpp"
#include "tests/xc/nonlocal_test_support.hpp"
#include "xc/funct.hpp"
#include "xc/kernel_table.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};
constexpr double two_pi = 2.0 * std::numbers::pi;

double blob(const vec3& x, const vec3& c, double w) {
  double r2 = 0;
  for (int i = 0; i < 3; ++i) r2 += (x[i] - c[i]) * (x[i] - c[i]);
  return std::exp(-r2 / (w * w));
}

struct spin_case {
  const char* name;
  int nspin, ndc;
  bool lsda, noncolin, domag, core;
};

void set_spins(const spin_case& c) {
  spin_layout::nspin = c.nspin;
  spin_layout::nspin_mag = c.ndc;
  spin_layout::lsda = c.lsda;
  spin_layout::nspin_channels = c.lsda ? 2 : 1;
  spin_layout::nspin_grad = c.lsda || (c.noncolin && c.domag) ? 2 : 1;
  noncollin_module::noncolin = c.noncolin;
  noncollin_module::npol = c.noncolin ? 2 : 1;
  noncollin_module::domag = c.domag;
}

double charge(const vec3& x) {
  return 0.06 + 0.4 * blob(x, {3.0, 3.0, 2.5}, 1.6) + 0.1 * blob(x, {4.0, 1.0, 4.0}, 2.0);
}

// Ground-state components as the SCF holds them; the noncollinear magnetization turns in space
// and stays well away from zero and from the charge.
std::vector<farray<double, 1>> ground_components(const spin_case& c) {
  std::vector<farray<double, 1>> n;
  if (c.lsda) {
    n.push_back(grid::field([](const vec3& x) { return 0.6 * charge(x); }));
    n.push_back(grid::field([](const vec3& x) {
      return 0.4 * charge(x) + 0.02 * blob(x, {2, 2, 2}, 1.5);
    }));
  } else {
    n.push_back(grid::field(charge));
    for (int k = 2; k <= c.nspin; ++k)
      n.push_back(grid::field([&](const vec3& x) {
        if (!c.domag) return 0.0;
        const double a = 0.25 * charge(x), t = 0.3 * x[0] + 0.2 * x[1] - 0.1 * x[2];
        return k == 2 ? a * std::cos(t) : k == 3 ? a * std::sin(t) * 0.8 : a * 0.6 * std::sin(t);
      }));
  }
  return n;
}

farray<double, 2> change_components(int ndc) {
  farray<double, 2> d(grid::nnr(), ndc);
  for (int s = 1; s <= ndc; ++s) {
    const auto f = grid::field([&](const vec3& x) {
      return 0.02 *
                 (blob(x, {2.0 + 0.5 * s, 3.5, 3.0}, 1.4) - 0.5 * blob(x, {4.5, 2.0, 1.5}, 1.2)) +
             (s == 1 ? 0.01 : 0.0);
    });
    for (int r = 1; r <= grid::nnr(); ++r) d(r, s) = f(r);
  }
  return d;
}

farray<double, 1> core_field(bool on, double scale = 1.0) {
  return grid::field([&](const vec3& x) {
    return on ? scale * 0.3 * blob(x, {1.5, 2.0, 3.5}, 1.1) : 0.0;
  });
}

// A real field through the dense grid's sticks and back.
void project_on_sticks(double* f) {
  std::vector<cplx> aux(static_cast<std::size_t>(grid::nnr()));
  for (int r = 0; r < grid::nnr(); ++r) aux[r] = f[r];
  fwfft_x("Dense", std::span<cplx>(aux), grid::d());
  invfft_x("Dense", std::span<cplx>(aux), grid::d());
  for (int r = 0; r < grid::nnr(); ++r) f[r] = aux[r].real();
}

// v_of_rho of the ground state plus t times the change (core charge plus t dcore).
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
  grid::to_g(rc.view(), rhog_core.view());
  double ehart = 0, etxc = 0, vtxc = 0, eth = 0, etotefield = 0, q = 0;
  v_of_rho(rho, rc.view(), rhog_core.view(), ehart, etxc, vtxc, eth, etotefield, q, v);
  return v.r_space;
}

// A model kernel table of the family, written by rank 0 and read by the table loader.
void load_table(int inlc) {
  const bool rvv10 = inlc == 3;
  const std::string name = std::string("dvdrho_table_") + (rvv10 ? "rvv10" : "vdw") + "_np" +
                           std::to_string(world_size());
  const double strength = rvv10 ? 3000.0 : 1.0;
  if (world_rank() == 0)
    nltest::write_table(
        name, rvv10 ? nltest::rvv10_mesh : nltest::vdw_mesh, 64, 20.0,
        [&](double k, double q1, double q2) { return strength * nltest::model_kernel(k, q1, q2); });
  MPI_Barrier(world);
  kernel_table::deallocate_kernel_table();
  kernel_table::vdw_table_name = fixed_text(name, 256);
  kernel_table::initialize_kernel_table(inlc, "./");
}

class DvOfDrhoGc : public ::testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    set_fatal_stop_handler({});
    set_spins({"", 1, 1, false, false, false, false});
    use_functional("PZ");
    uspp::any_core_correction = false;
    qpoint::xq = {0, 0, 0};
    qpoint::lgamma = false;
    local_potential::rho_core.deallocate();
    local_potential::rhog_core.deallocate();
    eqv::dmuxc.deallocate();
    for (auto* a :
         {&gc_lr::dvxc_rr, &gc_lr::dvxc_sr, &gc_lr::dvxc_ss, &gc_lr::dvxc_s, &gc_lr::grho})
      a->deallocate();
    gc_lr::segni.deallocate();
    gc_lr::vsgga.deallocate();
    scf::destroy_scf_type(scf_state::rho);
    kernel_table::deallocate_kernel_table();
  }

  // The ground state of case c, its core charge and both kernels.
  static void ground_state(const spin_case& c, farray<double, 1>& core) {
    set_spins(c);
    scf_state::rho = grid::density(ground_components(c));
    core = core_field(c.core);
    local_potential::rho_core = core;
    local_potential::rhog_core.allocate(std::max(gvect::ngm, 1));
    grid::to_g(core.view(), local_potential::rhog_core.view());
    uspp::any_core_correction = c.core;
    gc_lr::segni.deallocate();
    gc_lr::vsgga.deallocate();
    setup_dmuxc();
    setup_dgc();
  }

  // dv_of_drho against the central difference of v_of_rho at q = 0; returns the worst
  // difference, the largest potential change and the largest imaginary part over the world.
  struct fd_result {
    double worst, scale, imag;
    bool rhog_same;
  };
  static fd_result finite_difference(const spin_case& c, bool project) {
    farray<double, 1> core;
    ground_state(c, core);
    qpoint::xq = {0, 0, 0};
    qpoint::lgamma = true;
    const farray<double, 2> dn = change_components(c.ndc);
    const farray<double, 1> dcore = grid::field([&](const vec3& x) {
      return c.core ? 0.05 * blob(x, {1.7, 2.2, 3.3}, 1.0) : 0.0;
    });
    const double eps = 1e-4;
    farray<double, 2> vp = hxc(c, eps, dn, core, dcore), vm = hxc(c, -eps, dn, core, dcore);
    if (project)
      for (int s = 1; s <= spin_layout::nspin_channels; ++s) {
        project_on_sticks(&vp(1, s));
        project_on_sticks(&vm(1, s));
      }
    const farray<cplx, 2> rhog_before = scf_state::rho.g_space;
    farray<cplx, 2> dvscf(grid::nnr(), c.ndc);
    for (int s = 1; s <= c.ndc; ++s)
      for (int r = 1; r <= grid::nnr(); ++r) dvscf(r, s) = dn(r, s);
    farray<cplx, 1> drhoc(grid::nnr());
    for (int r = 1; r <= grid::nnr(); ++r) drhoc(r) = dcore(r);
    dv_of_drho(dvscf.view(), c.core, drhoc.view());
    fd_result out{0, 0, 0, true};
    for (int s = 1; s <= c.ndc; ++s)
      for (int r = 1; r <= grid::npoints(); ++r) {
        const double fd = (vp(r, s) - vm(r, s)) / (2 * eps);
        out.worst = std::max(out.worst, std::abs(dvscf(r, s).real() - fd));
        out.scale = std::max(out.scale, std::abs(fd));
        out.imag = std::max(out.imag, std::abs(dvscf(r, s).imag()));
      }
    for (std::size_t k = 0; k < rhog_before.size(); ++k)
      out.rhog_same = out.rhog_same && rhog_before.data()[k] == scf_state::rho.g_space.data()[k];
    out.worst = max_over_world(out.worst);
    out.scale = max_over_world(out.scale);
    out.imag = max_over_world(out.imag);
    scf::destroy_scf_type(scf_state::rho);
    return out;
  }
};

const spin_case pbe_cases[] = {
    {"unpolarized", 1, 1, false, false, false, false},
    {"unpolarized with core correction", 1, 1, false, false, false, true},
    {"LSDA", 2, 2, true, false, false, false},
    {"LSDA with core correction", 2, 2, true, false, false, true},
    {"noncollinear without magnetization", 4, 1, false, true, false, false},
    {"noncollinear magnetic", 4, 4, false, true, true, false},
    {"noncollinear magnetic with core correction", 4, 4, false, true, true, true},
};

}  // namespace

TEST_F(DvOfDrhoGc, PbeAgainstCentralDifferences) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "Gamma-only" : "full sphere");
    grid gr(6.0, skewed, 30.0, gamma, world);
    gvect::ecutrho = 30.0;
    use_functional("PBE");
    for (const auto& c : pbe_cases) {
      SCOPED_TRACE(c.name);
      const fd_result r = finite_difference(c, !gamma);
      EXPECT_LT(r.worst, 1e-5);
      EXPECT_GT(r.scale, 1e-2);
      EXPECT_LT(r.imag, 1e-12);  // q = 0: a real potential change, on both storages
      EXPECT_TRUE(r.rhog_same) << "setup_dgc changed rho(G)";
    }
  }
}

// Without the gradient term the same differences fail: the test sees the term.
TEST_F(DvOfDrhoGc, CentralDifferencesSeeTheGradientTerm) {
  grid gr(6.0, skewed, 30.0, false, world);
  use_functional("PBE");
  const spin_case c = pbe_cases[2];
  farray<double, 1> core;
  ground_state(c, core);
  for (auto* a : {&gc_lr::dvxc_rr, &gc_lr::dvxc_sr, &gc_lr::dvxc_ss, &gc_lr::dvxc_s}) a->fill(0.0);
  qpoint::xq = {0, 0, 0};
  const farray<double, 2> dn = change_components(c.ndc);
  const farray<double, 1> zero(grid::nnr());
  farray<double, 2> vp = hxc(c, 1e-4, dn, core, zero), vm = hxc(c, -1e-4, dn, core, zero);
  farray<cplx, 2> dvscf(grid::nnr(), c.ndc);
  for (int s = 1; s <= c.ndc; ++s)
    for (int r = 1; r <= grid::nnr(); ++r) dvscf(r, s) = dn(r, s);
  dv_of_drho(dvscf.view(), false);
  double worst = 0;
  for (int s = 1; s <= 2; ++s) {
    project_on_sticks(&vp(1, s));
    project_on_sticks(&vm(1, s));
    for (int r = 1; r <= grid::npoints(); ++r)
      worst = std::max(worst, std::abs(dvscf(r, s).real() - (vp(r, s) - vm(r, s)) / 2e-4));
  }
  EXPECT_GT(max_over_world(worst), 1e-3);
}

// At q = G0 the lattice-periodic response of dn equals e^{-iG0.r} times the q = 0 response of
// dn e^{iG0.r} (Hartree term included). The two differ only by what the G sphere cuts off
// around 0 and around -G0, so the fields are made of the lowest harmonics with small
// modulations and the cut-off is high: the spectra then die out far inside the sphere.
TEST_F(DvOfDrhoGc, QAtAReciprocalLatticeVector) {
  grid gr(6.0, skewed, 160.0, false, world);
  gvect::gshells(false);
  const auto& d = grid::d();
  auto crystal = [&](const std::function<double(double, double, double)>& f) {
    farray<double, 1> a(grid::nnr());
    for (int r = 1; r <= grid::npoints(); ++r) {
      const int i = (r - 1) % d.nr1x, j = ((r - 1) / d.nr1x) % d.nr2x;
      const int k = (r - 1) / d.plane_size + d.plane_offset(d.my_rank + 1);
      a(r) = f(two_pi * i / d.nr1, two_pi * j / d.nr2, two_pi * k / d.nr3);
    }
    return a;
  };
  const int m[3] = {1, -1, 0};
  std::array<double, 3> g0{};
  for (int c = 1; c <= 3; ++c)
    g0[c - 1] =
        m[0] * cell_base::bg(c, 1) + m[1] * cell_base::bg(c, 2) + m[2] * cell_base::bg(c, 3);
  const farray<double, 1> cosine = crystal(
      [&](double x, double y, double z) { return std::cos(m[0] * x + m[1] * y + m[2] * z); });
  const farray<double, 1> sine = crystal(
      [&](double x, double y, double z) { return std::sin(m[0] * x + m[1] * y + m[2] * z); });
  struct g0_case {
    const char* functional;
    int inlc;
    spin_case spins;
  };
  for (const g0_case& t : {g0_case{"PBE", 0, pbe_cases[0]}, g0_case{"PBE", 0, pbe_cases[2]},
                           g0_case{"PBE", 0, pbe_cases[5]}, g0_case{"VDW-DF", 1, pbe_cases[0]},
                           g0_case{"RVV10", 3, pbe_cases[2]}}) {
    const spin_case& c = t.spins;
    SCOPED_TRACE(std::string(t.functional) + " " + c.name);
    if (t.inlc > 0) load_table(t.inlc);
    use_functional(t.functional);
    set_spins(c);
    std::vector<farray<double, 1>> comps;
    for (int s = 1; s <= c.nspin; ++s)
      comps.push_back(crystal([&](double x, double y, double z) {
        const double base = s == 1 ? 0.1 : c.lsda ? 0.07 : c.domag ? 0.02 * (s - 1) : 0.0;
        return base *
               (1.0 + 0.06 * std::cos(x + 0.3 * s) + 0.05 * std::sin(y - z) + 0.04 * std::cos(z));
      }));
    scf_state::rho = grid::density(comps);
    local_potential::rho_core = core_field(false);
    uspp::any_core_correction = false;
    setup_dmuxc();
    setup_dgc();
    farray<cplx, 2> at_g0(grid::nnr(), c.ndc), at_0(grid::nnr(), c.ndc);
    for (int s = 1; s <= c.ndc; ++s) {
      const farray<double, 1> dn = crystal([&](double x, double y, double z) {
        return 0.01 * (std::cos(y + 0.2 * s) + 0.5 * std::sin(x + z) + 0.3 * s);
      });
      for (int r = 1; r <= grid::npoints(); ++r) {
        at_g0(r, s) = dn(r);
        at_0(r, s) = dn(r) * cplx(cosine(r), sine(r));
      }
    }
    qpoint::xq = g0;
    qpoint::lgamma = false;
    dv_of_drho(at_g0.view(), false);
    qpoint::xq = {0, 0, 0};
    qpoint::lgamma = true;
    dv_of_drho(at_0.view(), false);
    double worst = 0, scale = 0;
    for (int s = 1; s <= c.ndc; ++s)
      for (int r = 1; r <= grid::npoints(); ++r) {
        worst = std::max(worst, std::abs(at_g0(r, s) - cplx(cosine(r), -sine(r)) * at_0(r, s)));
        scale = std::max(scale, std::abs(at_g0(r, s)));
      }
    EXPECT_LT(max_over_world(worst), 1e-5);
    EXPECT_GT(max_over_world(scale), 1e-2);
    scf::destroy_scf_type(scf_state::rho);
    gc_lr::segni.deallocate();
    gc_lr::vsgga.deallocate();
  }
}

// vdW-DF, vdW-DF2 and rVV10 (its spin-polarized form through the total density) against the
// differences of v_of_rho with the same table, full sphere and Gamma-only.
TEST_F(DvOfDrhoGc, NonlocalAgainstCentralDifferences) {
  struct nl_case {
    const char* functional;
    int inlc;
    spin_case spins;
  };
  const nl_case cases[] = {
      {"VDW-DF", 1, pbe_cases[0]}, {"VDW-DF", 1, pbe_cases[1]}, {"VDW-DF2", 2, pbe_cases[0]},
      {"RVV10", 3, pbe_cases[0]},  {"RVV10", 3, pbe_cases[1]},  {"RVV10", 3, pbe_cases[2]},
  };
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "Gamma-only" : "full sphere");
    grid gr(6.0, skewed, 30.0, gamma, world);
    gvect::gshells(false);
    gvect::ecutrho = 30.0;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.functional) + " " + c.spins.name);
      load_table(c.inlc);
      use_functional(c.functional);
      ASSERT_EQ(funct::get_inlc(), c.inlc);
      const fd_result r = finite_difference(c.spins, !gamma);
      EXPECT_LT(r.worst, 1e-5);
      EXPECT_GT(r.scale, 1e-2);
      EXPECT_LT(r.imag, 1e-12);
      // The non-local term alone is large enough for the comparison to see it.
      farray<double, 1> core;
      ground_state(c.spins, core);
      const farray<double, 2> dn = change_components(c.spins.ndc);
      farray<cplx, 2> drho(grid::nnr(), c.spins.ndc), term(grid::nnr(), c.spins.ndc);
      for (int s = 1; s <= c.spins.ndc; ++s)
        for (int r = 1; r <= grid::nnr(); ++r) drho(r, s) = dn(r, s);
      dnonloccorr(scf_state::rho.r_space.view(), drho.view(), qpoint::xq, term.view());
      double big = 0, split = 0;
      for (int r = 1; r <= grid::npoints(); ++r) {
        big = std::max(big, std::abs(term(r, 1)));
        if (c.spins.ndc == 2) split = std::max(split, std::abs(term(r, 1) - term(r, 2)));
      }
      EXPECT_GT(max_over_world(big), 1e-3);
      EXPECT_EQ(max_over_world(split), 0.0);  // the total density: one term for both spins
      scf::destroy_scf_type(scf_state::rho);
    }
  }
}

// The potential change of one process equals that of the whole group, PBE LSDA and rVV10, at a
// finite q; every process computes the single-process result on its own.
TEST_F(DvOfDrhoGc, ProcessCountInvariance) {
  const std::array<double, 3> q = {0.11, -0.21, 0.17};
  struct run_case {
    const char* functional;
    spin_case spins;
  };
  for (const run_case& c : {run_case{"PBE", pbe_cases[3]}, run_case{"PBE", pbe_cases[6]},
                            run_case{"RVV10", pbe_cases[1]}}) {
    SCOPED_TRACE(std::string(c.functional) + " " + c.spins.name);
    std::vector<std::vector<double>> full;
    for (MPI_Comm comm : {world, MPI_COMM_SELF}) {
      grid gr(6.0, skewed, 30.0, false, comm);
      gvect::gshells(false);
      if (std::string(c.functional) == "RVV10") {
        if (comm == world) load_table(3);
        use_functional("RVV10");
      } else {
        use_functional(c.functional);
      }
      const auto& d = grid::d();
      farray<double, 1> core;
      ground_state(c.spins, core);
      qpoint::xq = q;
      qpoint::lgamma = false;
      const farray<double, 2> dn = change_components(c.spins.ndc);
      farray<cplx, 2> dvscf(grid::nnr(), c.spins.ndc);
      for (int s = 1; s <= c.spins.ndc; ++s)
        for (int r = 1; r <= grid::nnr(); ++r) dvscf(r, s) = dn(r, s);
      farray<cplx, 1> drhoc(grid::nnr());
      for (int r = 1; r <= grid::nnr(); ++r) drhoc(r) = 0.1 * core(r);
      dv_of_drho(dvscf.view(), c.spins.core, drhoc.view());
      const long np = long(d.nr1) * d.nr2 * d.nr3;
      std::vector<double> all(static_cast<std::size_t>(2 * np * c.spins.ndc), 0.0);
      for (int s = 1; s <= c.spins.ndc; ++s)
        for (int r = 1; r <= grid::npoints(); ++r) {
          const int i = (r - 1) % d.nr1x, j = ((r - 1) / d.nr1x) % d.nr2x;
          const int k = (r - 1) / d.plane_size + d.plane_offset(d.my_rank + 1);
          if (i >= d.nr1 || j >= d.nr2) continue;
          const long at = i + long(d.nr1) * (j + long(d.nr2) * k) + np * (s - 1);
          all[2 * at] = dvscf(r, s).real();
          all[2 * at + 1] = dvscf(r, s).imag();
        }
      MPI_Allreduce(MPI_IN_PLACE, all.data(), static_cast<int>(all.size()), MPI_DOUBLE, MPI_SUM,
                    comm);
      full.push_back(all);
      scf::destroy_scf_type(scf_state::rho);
      gc_lr::segni.deallocate();
      gc_lr::vsgga.deallocate();
    }
    ASSERT_EQ(full[0].size(), full[1].size());
    double worst = 0, scale = 0;
    for (std::size_t k = 0; k < full[0].size(); ++k) {
      worst = std::max(worst, std::abs(full[0][k] - full[1][k]));
      scale = std::max(scale, std::abs(full[0][k]));
    }
    EXPECT_LT(max_over_world(worst), 1e-12);
    EXPECT_GT(scale, 1e-2);
  }
}

// The unpolarized kernels of setup_dgc are the gradient-correction part of libxc's second
// derivatives of PBE (exchange and correlation, minus their local parts), in Rydberg:
// rr = 2 d2e/dn2, sr = 4 d2e/dn dsigma, ss = 8 d2e/dsigma2, s = 4 de/dsigma.
TEST_F(DvOfDrhoGc, KernelsAgainstLibxc) {
  grid gr(6.0, skewed, 30.0, false, world);
  use_functional("PBE");
  farray<double, 1> core;
  ground_state(pbe_cases[0], core);
  // The parameters of this system's PBE (kappa, mu; beta, gamma, B).
  const std::vector<double> px = {0.804, 0.21951}, pc = {0.066725, 0.031091, 1.0};
  double worst = 0;
  int checked = 0;
  for (int k = 1; k <= grid::npoints(); k += 37) {
    const double n = scf_state::rho.r_space(k, 1);
    double sigma = 0;
    for (int i = 1; i <= 3; ++i) sigma += gc_lr::grho(i, k, 1) * gc_lr::grho(i, k, 1);
    if (sigma < 1e-6) continue;
    const auto x = xc_oracle::gga_fxc(XC_GGA_X_PBE, n, sigma, px);
    const auto c = xc_oracle::gga_fxc(XC_GGA_C_PBE, n, sigma, pc);
    const auto xl = xc_oracle::gga_fxc(XC_LDA_X, n, sigma);
    const auto cl = xc_oracle::gga_fxc(XC_LDA_C_PW_MOD, n, sigma);
    const auto vx = xc_oracle::unpolarized(XC_GGA_X_PBE, n, sigma, 0, px);
    const auto vc = xc_oracle::unpolarized(XC_GGA_C_PBE, n, sigma, 0, pc);
    const double want[4] = {2 * (x.rr - xl.rr + c.rr - cl.rr), 4 * (x.rs + c.rs), 8 * (x.ss + c.ss),
                            4 * (vx.vs[0] + vc.vs[0])};
    const double got[4] = {gc_lr::dvxc_rr(k, 1, 1), gc_lr::dvxc_sr(k, 1, 1),
                           gc_lr::dvxc_ss(k, 1, 1), gc_lr::dvxc_s(k, 1, 1)};
    for (int t = 0; t < 4; ++t) {
      worst = std::max(worst, std::abs(got[t] - want[t]) / std::max(std::abs(want[t]), 1e-3));
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
  EXPECT_LT(max_over_world(worst), 1e-4);
}

// Strict thresholds: a point with density exactly 1e-6 gets no kernel in setup_dgc; in
// dgradcorr a point with density exactly 1e-6 or squared gradient exactly 1e-10 contributes as
// if its kernels were zero, and just above the thresholds it does not. A functional without
// gradient correction allocates nothing; rho(G) is left as it was with a core correction.
TEST_F(DvOfDrhoGc, ThresholdsAndAllocation) {
  grid gr(6.0, skewed, 30.0, false, world);
  use_functional("PZ");
  farray<double, 1> core;
  ground_state(pbe_cases[1], core);
  for (auto* a : {&gc_lr::dvxc_rr, &gc_lr::dvxc_sr, &gc_lr::dvxc_ss, &gc_lr::dvxc_s, &gc_lr::grho})
    EXPECT_FALSE(a->allocated());
  EXPECT_FALSE(gc_lr::segni.allocated());
  scf::destroy_scf_type(scf_state::rho);

  use_functional("PBE");
  set_spins(pbe_cases[0]);
  scf_state::rho = grid::density(ground_components(pbe_cases[0]));
  local_potential::rho_core = core_field(false);
  uspp::any_core_correction = false;
  scf_state::rho.r_space(1, 1) = 1e-6;
  scf_state::rho.r_space(2, 1) = std::nextafter(1e-6, 1.0);
  setup_dgc();
  EXPECT_EQ(gc_lr::dvxc_rr(1, 1, 1), 0.0);
  EXPECT_EQ(gc_lr::dvxc_sr(1, 1, 1), 0.0);
  EXPECT_EQ(gc_lr::dvxc_ss(1, 1, 1), 0.0);
  EXPECT_EQ(gc_lr::dvxc_s(1, 1, 1), 0.0);
  EXPECT_NE(gc_lr::dvxc_s(2, 1, 1), 0.0);
  scf::destroy_scf_type(scf_state::rho);
  // Spin-polarized: total density exactly 1e-6 clears dvxc_rr and dvxc_s (the mixed and
  // gradient terms come from dgcxc_spin, zero there too); slightly above, they are filled.
  set_spins(pbe_cases[2]);
  scf_state::rho = grid::density(ground_components(pbe_cases[2]));
  scf_state::rho.r_space(1, 1) = scf_state::rho.r_space(1, 2) = 0.5e-6;
  scf_state::rho.r_space(2, 1) = scf_state::rho.r_space(2, 2) = 1.1e-6;
  setup_dgc();
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) {
      EXPECT_EQ(gc_lr::dvxc_rr(1, i, j), 0.0);
      EXPECT_EQ(gc_lr::dvxc_s(1, i, j), 0.0);
      EXPECT_NE(gc_lr::dvxc_rr(2, i, j), 0.0);
    }
  EXPECT_NE(gc_lr::dvxc_s(2, 1, 1), 0.0);
  EXPECT_NE(gc_lr::dvxc_sr(2, 1, 1), 0.0);
  EXPECT_NE(gc_lr::dvxc_ss(2, 1, 1), 0.0);
  set_spins(pbe_cases[0]);

  // dgradcorr on hand-made kernels.
  const int nnr = grid::nnr(), ngm = gvect::ngm;
  farray<double, 2> rho(nnr, 1);
  farray<double, 3> grho(3, nnr, 1), rr(nnr, 1, 1), sr(nnr, 1, 1), ss(nnr, 1, 1), s(nnr, 1, 1);
  farray<cplx, 2> drho(nnr, 1);
  for (int k = 1; k <= grid::npoints(); ++k) {
    rho(k, 1) = 0.1;
    grho(1, k, 1) = 0.01 * std::cos(0.1 * k);
    grho(2, k, 1) = 0.02;
    rr(k, 1, 1) = -0.3;
    sr(k, 1, 1) = 0.2;
    ss(k, 1, 1) = 0.5;
    s(k, 1, 1) = 0.7;
    drho(k, 1) = 0.01 * std::sin(0.2 * k);
  }
  auto run = [&](fview<const double, 3> krr, fview<const double, 3> ksr, fview<const double, 3> kss,
                 fview<const double, 3> ks) {
    farray<cplx, 2> dv(nnr, 1);
    dgradcorr(rho.view(), grho.view(), krr, ksr, kss, ks, {0, 0, 0}, drho.view(), nnr, 1, 1,
              gvect::nl.view(), ngm, gvect::g.view(), cell_base::alat, dv.view());
    return dv;
  };
  auto differ = [&](const farray<cplx, 2>& a, const farray<cplx, 2>& b) {
    double w = 0;
    for (int k = 1; k <= grid::npoints(); ++k) w = std::max(w, std::abs(a(k, 1) - b(k, 1)));
    return max_over_world(w);
  };
  // Point 1 (on rank 0 only) sits exactly at a threshold; the zeroed kernels stand in for it.
  const bool mine = world_rank() == 0;
  auto zeroed = [&](farray<double, 3> a) {
    if (mine) a(1, 1, 1) = 0.0;
    return a;
  };
  struct threshold_case {
    const char* name;
    double n, gx, gy;
  };
  const threshold_case at[] = {{"density 1e-6", 1e-6, 0.3, 0.0},
                               {"squared gradient 1e-10", 0.1, 6e-6, 8e-6}};
  const threshold_case above[] = {{"density above", std::nextafter(1e-6, 1.0), 0.3, 0.0},
                                  {"squared gradient above", 0.1, std::nextafter(6e-6, 1.0), 8e-6}};
  ASSERT_EQ(6e-6 * 6e-6 + 8e-6 * 8e-6 + 0.0, 1e-10);
  for (int t = 0; t < 2; ++t)
    for (int side = 0; side < 2; ++side) {
      const threshold_case& c = side == 0 ? at[t] : above[t];
      SCOPED_TRACE(c.name);
      if (mine) {
        rho(1, 1) = c.n;
        grho(1, 1, 1) = c.gx;
        grho(2, 1, 1) = c.gy;
        grho(3, 1, 1) = 0.0;
      }
      const auto full = run(rr.view(), sr.view(), ss.view(), s.view());
      const auto without =
          run(zeroed(rr).view(), zeroed(sr).view(), zeroed(ss).view(), zeroed(s).view());
      if (side == 0)
        EXPECT_EQ(differ(full, without), 0.0);
      else
        EXPECT_GT(differ(full, without), 0.0);
    }

  // With a core correction rho(G) comes back bit for bit.
  scf::destroy_scf_type(scf_state::rho);
  farray<double, 1> c2;
  ground_state(pbe_cases[3], c2);
  const farray<cplx, 2> before = scf_state::rho.g_space;
  setup_dgc();
  bool same = true;
  for (std::size_t k = 0; k < before.size(); ++k)
    same = same && before.data()[k] == scf_state::rho.g_space.data()[k];
  EXPECT_TRUE(same);
}

TEST_F(DvOfDrhoGc, Stops) {
  grid gr(6.0, skewed, 20.0, false, world);
  gvect::gshells(false);
  farray<double, 1> core;
  use_functional("PBE");
  set_spins(pbe_cases[0]);
  scf_state::rho = grid::density(ground_components(pbe_cases[0]));
  local_potential::rho_core = core_field(false);
  setup_dmuxc();
  farray<cplx, 2> dvscf(grid::nnr(), 1);
  auto st = stop_of([&] { dv_of_drho(dvscf.view(), false); });  // no setup_dgc
  EXPECT_EQ(st.routine, "dv_of_drho");
  EXPECT_EQ(st.message, "the gradient-correction kernels are not set up (setup_dgc)");
  scf::destroy_scf_type(scf_state::rho);

  // vdW-DF of a spin-polarized ground state: the term of the charge, the same in both channels.
  load_table(1);
  use_functional("VDW-DF");
  ground_state(pbe_cases[2], core);
  farray<cplx, 2> two(grid::nnr(), 2), dv(grid::nnr(), 2);
  for (int r = 1; r <= grid::nnr(); ++r) {
    two(r, 1) = cplx(std::sin(0.3 * r), 0.1);
    two(r, 2) = cplx(0.5 * std::cos(0.2 * r), -0.2);
  }
  dnonloccorr(scf_state::rho.r_space.view(), two.view(), {0, 0, 0}, dv.view());
  double big = 0.0, split = 0.0;
  for (int r = 1; r <= grid::nnr(); ++r) {
    big = std::max(big, std::abs(dv(r, 1)));
    split = std::max(split, std::abs(dv(r, 1) - dv(r, 2)));
  }
  EXPECT_GT(big, 1e-6);
  EXPECT_LE(split, 1e-14 * big);
  // A non-local index without a response.
  funct::inlc = 5;
  st = stop_of([&] {
    dnonloccorr(scf_state::rho.r_space.view(), two.view(), {0, 0, 0}, two.view());
  });
  EXPECT_EQ(st.routine, "dnonloccorr");
  EXPECT_EQ(st.message, "no response for the non-local functional of index 5");
  // compute_vsgga outside a magnetic noncollinear run.
  farray<double, 2> rhoout(grid::nnr(), 2);
  farray<double, 3> g(3, grid::nnr(), 2);
  farray<double, 1> v(grid::nnr());
  st = stop_of([&] { compute_vsgga(rhoout.view(), g.view(), v.view()); });
  EXPECT_EQ(st.routine, "compute_vsgga");
  EXPECT_EQ(st.message, "routine called in the wrong case");
  // In a magnetic noncollinear run only correlation index 3 has the spin-resolved terms: index 7
  // takes the one-term form, which it does not have.
  noncollin_module::noncolin = noncollin_module::domag = true;
  funct::igcc = 7;
  rhoout(1, 1) = 0.3, rhoout(1, 2) = 0.1, g(1, 1, 1) = 0.2;
  st = stop_of([&] { compute_vsgga(rhoout.view(), g.view(), v.view()); });
  EXPECT_EQ(st.routine, "lsda_functionals (gcc_spin)");
  EXPECT_EQ(st.message, "not implemented");
  EXPECT_EQ(st.code, 7);
}
