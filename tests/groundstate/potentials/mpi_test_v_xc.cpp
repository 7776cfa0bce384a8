// The exchange-correlation potential over 1, 2 and 4 processes. The potential is the functional
// derivative of the energy (central differences of etxc along a direction f against the
// integral of v f) for local, gradient-corrected and meta-GGA functionals with one and two spin
// components, which covers the gradient correction and its divergence term; vtxc is the
// integral of v times the valence density; the noncollinear form along a fixed direction
// reproduces the collinear one; and the energies do not depend on the process layout.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <string>

#include "groundstate/potentials/gradutils.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "platform/edit_format.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};
constexpr double alat = 6.0, ecut = 60.0;
constexpr double tpi = 2 * std::numbers::pi;

// Crystal coordinates times 2 pi of a Cartesian point (bohr).
vec3 angles(const vec3& x) {
  vec3 t{};
  for (int v = 0; v < 3; ++v)
    for (int c = 0; c < 3; ++c) t[v] += cell_base::bg(c + 1, v + 1) * x[c] / cell_base::alat;
  for (auto& a : t) a *= tpi;
  return t;
}

// A smooth periodic bump centred at crystal coordinates s with sharpness k.
double bump(const vec3& x, const vec3& s, double k) {
  const vec3 t = angles(x);
  double e = 0;
  for (int v = 0; v < 3; ++v) e += std::cos(t[v] - tpi * s[v]) - 1.0;
  return std::exp(k * e);
}

double density_a(const vec3& x) {
  return 0.02 + 0.6 * bump(x, {0.13, 0.27, 0.41}, 2.0) + 0.3 * bump(x, {0.62, 0.71, 0.18}, 3.0);
}
double density_b(const vec3& x) {
  return 0.015 + 0.4 * bump(x, {0.31, 0.12, 0.77}, 2.5) + 0.2 * bump(x, {0.58, 0.45, 0.52}, 1.5);
}
// A direction of change, of either sign.
double direction_a(const vec3& x) {
  const vec3 t = angles(x);
  return 0.01 * (std::cos(t[0] + 2 * t[1]) + 0.5 * std::sin(t[2] - t[0] + 0.3)) +
         0.02 * bump(x, {0.2, 0.8, 0.5}, 2.0);
}
double direction_b(const vec3& x) {
  const vec3 t = angles(x);
  return 0.01 * (std::sin(2 * t[0] - t[2]) + 0.7 * std::cos(t[1] + 0.2));
}
double core(const vec3& x) { return 0.05 * bump(x, {0.13, 0.27, 0.41}, 4.0); }

struct xc_result {
  double etxc = 0, vtxc = 0;
  farray<double, 2> v, kedtaur;
};

// The kinetic-energy density (Ry) of a component: a Weizsaecker part plus a uniform-gas part,
// so that the meta-GGA sees a physical ratio.
farray<double, 1> kinetic(const farray<double, 1>& n) {
  const int nnr = grid::nnr();
  farray<double, 2> g(3, nnr);
  external_gradient(n.view(), g.view());
  farray<double, 1> t(nnr);
  for (int r = 1; r <= grid::npoints(); ++r) {
    const double g2 = g(1, r) * g(1, r) + g(2, r) * g(2, r) + g(3, r) * g(3, r);
    const double unif = 0.3 * std::pow(3 * std::numbers::pi * std::numbers::pi, 2.0 / 3.0) *
                        std::pow(n(r), 5.0 / 3.0);
    t(r) = 2.0 * (g2 / (8 * n(r)) + 0.9 * unif);
  }
  return t;
}

struct inputs {
  std::vector<farray<double, 1>> n, kin;
  farray<double, 1> rho_core;
  farray<cplx, 1> rhog_core;
};

inputs make_inputs(int nspin, bool with_core, bool meta) {
  inputs in;
  const auto a = grid::field(density_a), b = grid::field(density_b);
  if (nspin == 1) {
    in.n.push_back(a);
  } else {
    in.n.push_back(a);
    in.n.push_back(b);
  }
  if (meta)
    for (const auto& c : in.n) in.kin.push_back(kinetic(c));
  in.rho_core = with_core ? grid::field(core) : farray<double, 1>(grid::nnr());
  in.rhog_core.allocate(std::max(gvect::ngm, 1));
  grid::to_g(in.rho_core.view(), in.rhog_core.view());
  return in;
}

xc_result evaluate(const inputs& in, bool meta) {
  const int nspin = static_cast<int>(in.n.size());
  const auto rho = grid::density(in.n, in.kin);
  xc_result res{0, 0, farray<double, 2>(grid::nnr(), nspin), farray<double, 2>(grid::nnr(), nspin)};
  if (meta)
    v_xc_meta(rho, in.rho_core.view(), in.rhog_core.view(), res.etxc, res.vtxc, res.v.view(),
              res.kedtaur.view());
  else
    v_xc(rho, in.rho_core.view(), in.rhog_core.view(), res.etxc, res.vtxc, res.v.view());
  return res;
}

struct fd_case {
  const char* functional;
  int nspin;
  bool core;
};

}  // namespace

class VXc : public ::testing::Test {
 protected:
  void TearDown() override {
    spin_layout::nspin = 1;
    noncollin_module::domag = false;
    noncollin_module::lsign = false;
  }
};

TEST_F(VXc, PotentialIsTheFunctionalDerivative) {
  const fd_case cases[] = {{"PZ", 1, false},   {"PZ", 2, true},    {"PBE", 1, false},
                           {"PBE", 1, true},   {"PBE", 2, false},  {"PBE", 2, true},
                           {"BLYP", 2, false}, {"TPSS", 1, false}, {"TPSS", 2, false}};
  grid gr(alat, skewed, ecut, false, world);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.functional) + " nspin " + std::to_string(c.nspin) +
                 (c.core ? " core" : ""));
    use_functional(c.functional);
    const bool meta = funct::dft_is_meta();
    spin_layout::nspin = c.nspin;
    const inputs in = make_inputs(c.nspin, c.core, meta);
    const xc_result r0 = evaluate(in, meta);

    // vtxc is the integral of each spin's potential times its valence density.
    const double vrho = gr.integral([&](int r) {
      double s = 0;
      for (int is = 1; is <= c.nspin; ++is) s += r0.v(r, is) * in.n[is - 1](r);
      return s;
    });
    EXPECT_NEAR(r0.vtxc, vrho, 1e-10 * std::abs(vrho));
    EXPECT_LT(r0.etxc, 0.0);

    // Central differences of the energy along f.
    const std::vector<farray<double, 1>> f = {grid::field(direction_a), grid::field(direction_b)};
    const double eps = 1e-3;
    auto energy_at = [&](double t) {
      inputs moved = in;
      for (int is = 1; is <= c.nspin; ++is)
        for (int r = 1; r <= grid::nnr(); ++r) moved.n[is - 1](r) += t * f[is - 1](r);
      return evaluate(moved, meta).etxc;
    };
    const double fd =
        (8 * (energy_at(eps) - energy_at(-eps)) - (energy_at(2 * eps) - energy_at(-2 * eps))) /
        (12 * eps);
    const double vf = gr.integral([&](int r) {
      double s = 0;
      for (int is = 1; is <= c.nspin; ++is) s += r0.v(r, is) * f[is - 1](r);
      return s;
    });
    EXPECT_NEAR(fd, vf, 1e-7 * std::abs(vf));

    if (meta) {
      // The potential of the kinetic-energy density: the derivative by kin_r_space.
      auto energy_kin = [&](double t) {
        inputs moved = in;
        for (int is = 1; is <= c.nspin; ++is)
          for (int r = 1; r <= grid::npoints(); ++r)
            moved.kin[is - 1](r) += t * 0.3 * in.kin[is - 1](r) * (1.0 + f[is - 1](r) * 20);
        return evaluate(moved, meta).etxc;
      };
      const double fdk = (8 * (energy_kin(eps) - energy_kin(-eps)) -
                          (energy_kin(2 * eps) - energy_kin(-2 * eps))) /
                         (12 * eps);
      const double kf = gr.integral([&](int r) {
        double s = 0;
        for (int is = 1; is <= c.nspin; ++is)
          s += r0.kedtaur(r, is) * 0.3 * in.kin[is - 1](r) * (1.0 + f[is - 1](r) * 20);
        return s;
      });
      EXPECT_NEAR(fdk, kf, 1e-7 * std::abs(kf));
    }
  }
}

// Two equal spin components are the unpolarized density; a noncollinear magnetization along a
// fixed direction is the collinear density along that axis.
TEST_F(VXc, SpinFormsAgree) {
  grid gr(alat, skewed, ecut, false, world);
  for (const char* name : {"PZ", "PBE"}) {
    SCOPED_TRACE(name);
    use_functional(name);
    const auto a = grid::field(density_a), b = grid::field(density_b);
    farray<double, 1> zero(grid::nnr());
    farray<cplx, 1> zerog(std::max(gvect::ngm, 1));

    spin_layout::nspin = 1;
    farray<double, 1> twice(grid::nnr());
    for (int r = 1; r <= grid::nnr(); ++r) twice(r) = 2 * a(r);
    const auto rho1 = grid::density({twice});
    farray<double, 2> v1(grid::nnr(), 1);
    double e1, t1;
    v_xc(rho1, zero.view(), zerog.view(), e1, t1, v1.view());

    spin_layout::nspin = 2;
    const auto rho2 = grid::density({a, a});
    farray<double, 2> v2(grid::nnr(), 2);
    double e2, t2;
    v_xc(rho2, zero.view(), zerog.view(), e2, t2, v2.view());
    EXPECT_NEAR(e2, e1, 1e-10 * std::abs(e1));
    EXPECT_NEAR(t2, t1, 1e-10 * std::abs(t1));
    double worst = 0;
    for (int r = 1; r <= grid::npoints(); ++r)
      worst = std::max({worst, std::abs(v2(r, 1) - v1(r, 1)), std::abs(v2(r, 2) - v1(r, 1))});
    EXPECT_LT(max_over_world(worst), 1e-10);

    // Collinear a (up), b (down) against charge a + b and m = (a - b) u.
    const auto rhoc = grid::density({a, b});
    farray<double, 2> vc(grid::nnr(), 2);
    double ec, tc;
    v_xc(rhoc, zero.view(), zerog.view(), ec, tc, vc.view());
    const vec3 u = {0.48, -0.6, 0.64};
    std::vector<farray<double, 1>> nc(4, farray<double, 1>(grid::nnr()));
    for (int r = 1; r <= grid::nnr(); ++r) {
      nc[0](r) = a(r) + b(r);
      for (int i = 0; i < 3; ++i) nc[i + 1](r) = (a(r) - b(r)) * u[i];
    }
    spin_layout::nspin = 4;
    noncollin_module::domag = true;
    // The fixed axis keeps a as the first channel also where a < b.
    noncollin_module::lsign = true;
    noncollin_module::ux = u;
    const auto rho4 = grid::density(nc);
    farray<double, 2> v4(grid::nnr(), 4);
    double e4, t4;
    v_xc(rho4, zero.view(), zerog.view(), e4, t4, v4.view());
    EXPECT_NEAR(e4, ec, 1e-10 * std::abs(ec));
    EXPECT_NEAR(t4, tc, 1e-10 * std::abs(tc));
    worst = 0;
    for (int r = 1; r <= grid::npoints(); ++r) {
      worst = std::max(worst, std::abs(v4(r, 1) - 0.5 * (vc(r, 1) + vc(r, 2))));
      // m and the field turn together where a < b, so the field is (v_up - v_dw)/2 along u.
      for (int i = 0; i < 3; ++i)
        worst = std::max(worst, std::abs(v4(r, i + 2) - 0.5 * (vc(r, 1) - vc(r, 2)) * u[i]));
    }
    EXPECT_LT(max_over_world(worst), 1e-10);

    // Without domag only the charge counts.
    noncollin_module::domag = false;
    farray<double, 2> v4u(grid::nnr(), 4);
    double e4u, t4u;
    v_xc(rho4, zero.view(), zerog.view(), e4u, t4u, v4u.view());
    spin_layout::nspin = 1;
    const auto rhot = grid::density({nc[0]});
    farray<double, 2> vt(grid::nnr(), 1);
    double et, tt;
    v_xc(rhot, zero.view(), zerog.view(), et, tt, vt.view());
    EXPECT_NEAR(e4u, et, 1e-12 * std::abs(et));
    worst = 0;
    for (int r = 1; r <= grid::npoints(); ++r) {
      worst = std::max(worst, std::abs(v4u(r, 1) - vt(r, 1)));
      for (int i = 2; i <= 4; ++i) worst = std::max(worst, std::abs(v4u(r, i)));
    }
    EXPECT_LT(max_over_world(worst), 1e-12);
    noncollin_module::lsign = false;
  }
}

TEST_F(VXc, ZeroAndNegativeDensities) {
  grid gr(alat, skewed, 30.0, false, world);
  farray<double, 1> zero(grid::nnr());
  farray<cplx, 1> zerog(std::max(gvect::ngm, 1));
  use_functional("PBE");
  spin_layout::nspin = 1;
  {
    capture_unit6 out;
    const auto rho = grid::density({zero});
    farray<double, 2> v(grid::nnr(), 1);
    v(1, 1) = 3.0;  // overwritten
    double e = 1, t = 1;
    v_xc(rho, zero.view(), zerog.view(), e, t, v.view());
    EXPECT_EQ(e, 0.0);
    EXPECT_EQ(t, 0.0);
    double worst = 0;
    for (int r = 1; r <= grid::npoints(); ++r) worst = std::max(worst, std::abs(v(r, 1)));
    EXPECT_EQ(worst, 0.0);
    EXPECT_EQ(out.text(), "");
  }
  // A small negative spin-down density where the total is positive: reported, not corrected.
  use_functional("PZ");
  spin_layout::nspin = 2;
  const auto up = grid::field(density_a);
  const auto dw = grid::field([](const vec3& x) {
    return 0.01 - 0.012 * bump(x, {0.5, 0.5, 0.5}, 1.0);
  });
  const double negative = gr.integral([&](int r) { return dw(r) < 0 ? -dw(r) : 0.0; });
  ASSERT_GT(negative, 1e-8);
  capture_unit6 out;
  const auto rho = grid::density({up, dw});
  farray<double, 2> v(grid::nnr(), 2);
  double e, t;
  v_xc(rho, zero.view(), zerog.view(), e, t, v.view());
  EXPECT_EQ(out.text(),
            edit::sformat("(/,5X,\"negative rho (up, down): \",2ES10.3)", 0.0, negative) + "\n");
  spin_layout::nspin = 1;
}

TEST_F(VXc, MetaGgaRefusesNoncollinearSpin) {
  grid gr(alat, skewed, 30.0, false, world);
  use_functional("TPSS");
  spin_layout::nspin = 4;
  std::vector<farray<double, 1>> n(4, grid::field(density_a));
  const auto rho = grid::density(n, n);
  farray<double, 1> zero(grid::nnr());
  farray<cplx, 1> zerog(std::max(gvect::ngm, 1));
  farray<double, 2> v(grid::nnr(), 4), k(grid::nnr(), 4);
  double e, t;
  try {
    v_xc_meta(rho, zero.view(), zerog.view(), e, t, v.view(), k.view());
    ADD_FAILURE() << "no fatal stop";
  } catch (const fatal_stop_error& err) {
    EXPECT_EQ(err.info.routine, "v_xc_meta");
  }
}

// Each process alone and all of them together give the same energies.
TEST_F(VXc, SameEnergiesOnOneAndManyProcesses) {
  for (const fd_case& c : {fd_case{"PBE", 2, true}, fd_case{"TPSS", 1, false}}) {
    SCOPED_TRACE(c.functional);
    use_functional(c.functional);
    const bool meta = funct::dft_is_meta();
    spin_layout::nspin = c.nspin;
    double e[2], t[2];
    int n = 0;
    for (MPI_Comm comm : {MPI_COMM_SELF, world}) {
      grid gr(alat, skewed, ecut, false, comm);
      const auto r = evaluate(make_inputs(c.nspin, c.core, meta), meta);
      e[n] = r.etxc;
      t[n] = r.vtxc;
      ++n;
    }
    EXPECT_NEAR(e[1], e[0], 1e-12 * std::abs(e[0]));
    EXPECT_NEAR(t[1], t[0], 1e-12 * std::abs(t[0]));
  }
}
