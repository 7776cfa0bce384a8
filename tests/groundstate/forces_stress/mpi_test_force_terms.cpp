// The density-dependent force terms over 1, 2 and 4 processes (G vectors spread over them),
// each against central differences of the energy it derives from, moving one coordinate of one
// atom at a time: the Ewald force against the Ewald energy (and its sum rule), the local force
// against the energy of a fixed density in the local potentials, the core-correction force
// against the exchange-correlation energy with the core charges moved, and the SCF-correction
// force against the energy of the potential change in the superposition of atomic densities.
// Atomic and core densities are Gaussians whose transforms are known in closed form.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/forces_stress/forces.hpp"
#include "groundstate/potentials/ewald.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/ions_base.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
constexpr double pi = std::numbers::pi, tpi = 2 * pi;
const cell_vectors fcc = {{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}};
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.2, 1.1, 0.0}, {-0.1, 0.15, 0.9}}};

double sum_world(double v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_DOUBLE, MPI_SUM, world);
  return v;
}

// The atoms of a test in ions_base (input order, positions in alat).
struct atoms {
  std::vector<vec3> tau;
  std::vector<int> ityp;
  int ntyp = 1;
};

void install(const atoms& a) {
  const int nat = static_cast<int>(a.tau.size());
  ions_base::nat = nat;
  ions_base::nsp = a.ntyp;
  ions_base::ityp = farray<int, 1>(std::max(nat, 1));
  ions_base::tau = farray<double, 2>(3, std::max(nat, 1));
  for (int na = 1; na <= nat; ++na) {
    ions_base::ityp(na) = a.ityp[na - 1];
    for (int i = 1; i <= 3; ++i) ions_base::tau(i, na) = a.tau[na - 1][i - 1];
  }
}

// Structure factors of the local G vectors for the positions in ions_base.
farray<cplx, 2> structure_factors() {
  farray<cplx, 2> strf(std::max(gvect::ngm, 1), ions_base::nsp);
  for (int ig = 1; ig <= gvect::ngm; ++ig)
    for (int na = 1; na <= ions_base::nat; ++na) {
      double arg = 0;
      for (int i = 1; i <= 3; ++i) arg += gvect::g(i, ig) * ions_base::tau(i, na);
      strf(ig, ions_base::ityp(na)) += std::polar(1.0, -tpi * arg);
    }
  return strf;
}

// Weight of G in a sum over the whole sphere of Re(...) terms: 2 for the stored half at Gamma.
double sphere_weight(int ig) {
  return control_flags::gamma_only && !(ig == 1 && gvect::first_nonzero_g == 2) ? 2.0 : 1.0;
}

// Compares force(i, a) with -dE/dx of central differences over every coordinate of every atom
// (step delta in alat; energy collective and the same on every process).
void expect_derivative(const farray<double, 2>& force, const std::function<double()>& energy,
                       double delta, double tol) {
  for (int na = 1; na <= ions_base::nat; ++na)
    for (int i = 1; i <= 3; ++i) {
      const double t0 = ions_base::tau(i, na);
      ions_base::tau(i, na) = t0 + delta;
      const double ep = energy();
      ions_base::tau(i, na) = t0 - delta;
      const double em = energy();
      ions_base::tau(i, na) = t0;
      const double fd = -(ep - em) / (2 * delta * cell_base::alat);
      EXPECT_NEAR(force(i, na), fd, tol) << "atom " << na << " direction " << i;
    }
}

void expect_net_force_zero(const farray<double, 2>& force, double tol) {
  for (int i = 1; i <= 3; ++i) {
    double s = 0;
    for (int na = 1; na <= ions_base::nat; ++na) s += force(i, na);
    EXPECT_NEAR(s, 0.0, tol) << "direction " << i;
  }
}

// A smooth periodic bump centred at crystal coordinates s with sharpness k.
double bump(const vec3& x, const vec3& s, double k) {
  vec3 t{};
  for (int v = 0; v < 3; ++v)
    for (int c = 0; c < 3; ++c) t[v] += cell_base::bg(c + 1, v + 1) * x[c] / cell_base::alat;
  double e = 0;
  for (int v = 0; v < 3; ++v) e += std::cos(tpi * (t[v] - s[v])) - 1.0;
  return std::exp(k * e);
}
double density_a(const vec3& x) {
  return 0.02 + 0.6 * bump(x, {0.13, 0.27, 0.41}, 2.0) + 0.3 * bump(x, {0.62, 0.71, 0.18}, 3.0);
}
double density_b(const vec3& x) {
  return 0.015 + 0.4 * bump(x, {0.31, 0.12, 0.77}, 2.5) + 0.2 * bump(x, {0.58, 0.45, 0.52}, 1.5);
}

// The Fourier coefficients (local G) of a real field on the dense grid.
farray<cplx, 1> coefficients(fview<const double, 1> f) {
  farray<cplx, 1> c(std::max(gvect::ngm, 1));
  grid::to_g(f, c.view());
  return c;
}

// A real field from its coefficients at the local G vectors (the -G partners filled at Gamma).
farray<double, 1> real_field(fview<const cplx, 1> c) {
  const auto& d = grid::d();
  std::vector<cplx> aux(static_cast<std::size_t>(std::max(d.nnr, 1)));
  for (int ig = 1; ig <= gvect::ngm; ++ig) {
    aux[gvect::nl(ig) - 1] = c(ig);
    if (control_flags::gamma_only) aux[gvect::nlm(ig) - 1] = std::conj(c(ig));
  }
  invfft_x("Dense", std::span<cplx>(aux.data(), d.nnr), d);
  farray<double, 1> f(std::max(d.nnr, 1));
  for (int r = 1; r <= d.nnr; ++r) f(r) = aux[r - 1].real();
  return f;
}

// A logarithmic radial mesh to 12 bohr, odd point count, for species nt.
void radial_mesh(int nt) {
  auto& gr = read_pseudo_mod::rgrid(nt);
  const double xmin = -7.0, dx = 0.0125;
  int mesh = static_cast<int>((std::log(12.0) - xmin) / dx) + 1;
  if (mesh % 2 == 0) ++mesh;
  gr.mesh = mesh;
  gr.r.allocate(mesh);
  gr.rab.allocate(mesh);
  for (int i = 1; i <= mesh; ++i) {
    gr.r(i) = std::exp(xmin + (i - 1) * dx);
    gr.rab(i) = gr.r(i) * dx;
  }
  read_pseudo_mod::msh(nt) = mesh;
}

// Species records: each with a radial mesh, a Gaussian core charge A exp(-r^2/rc^2) where
// core[nt - 1] > 0, and a Gaussian atomic density of n electrons and width s.
struct species_data {
  double core_a, core_rc, at_n, at_s;
};
void install_species(const std::vector<species_data>& sp) {
  const int ntyp = static_cast<int>(sp.size());
  uspp_param::upf = farray<pseudo_types::pseudo_upf, 1>(ntyp);
  read_pseudo_mod::rgrid = farray<radial_grids::radial_grid_type, 1>(ntyp);
  read_pseudo_mod::msh = farray<int, 1>(ntyp);
  for (int nt = 1; nt <= ntyp; ++nt) {
    radial_mesh(nt);
    auto& u = uspp_param::upf(nt);
    const auto& gr = read_pseudo_mod::rgrid(nt);
    const auto& s = sp[nt - 1];
    u.core_correction = s.core_a > 0;
    u.core_charge.allocate(gr.mesh);
    u.rho_atom.allocate(gr.mesh);
    const double norm = s.at_n / std::pow(pi * s.at_s * s.at_s, 1.5);
    for (int i = 1; i <= gr.mesh; ++i) {
      const double r = gr.r(i);
      if (u.core_correction)
        u.core_charge(i) = s.core_a * std::exp(-r * r / (s.core_rc * s.core_rc));
      u.rho_atom(i) = 4 * pi * r * r * norm * std::exp(-r * r / (s.at_s * s.at_s));
    }
  }
}

void release_species() {
  uspp_param::upf.deallocate();
  read_pseudo_mod::rgrid.deallocate();
  read_pseudo_mod::msh.deallocate();
}

// |G| of local vector ig in bohr^-1.
double gnorm(int ig) { return std::sqrt(gvect::gg(ig)) * cell_base::tpiba; }

struct ForceTerms : testing::Test {
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    set_fatal_stop_handler({});
    ions_base::nat = ions_base::nsp = 0;
    spin_layout::nspin = 1;
    scf::destroy_scf_type(scf_state::rho);
    scf_state::vnew.r_space.deallocate();
    local_potential::psic.deallocate();
    local_potential::rho_core.deallocate();
    local_potential::rhog_core.deallocate();
    release_species();
  }
};

}  // namespace

TEST_F(ForceTerms, EwaldForceIsTheGradientOfTheEwaldEnergyAndSumsToZero) {
  struct ewald_case {
    const char* name;
    double alat;
    cell_vectors at;
    atoms a;
    std::vector<double> zv;
    double ecut;
  };
  const ewald_case cases[] = {
      {"silicon, one atom displaced",
       10.2,
       fcc,
       {{{0.002, 0.001, 0.0}, {0.25, 0.25, 0.25}}, {1, 1}, 1},
       {4.0},
       60.0},
      {"three charges in a skewed cell",
       6.0,
       skewed,
       {{{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}, {0.3, 0.8, 0.6}}, {2, 1, 2}, 2},
       {1.0, 3.0},
       40.0},
  };
  for (const auto& c : cases)
    for (bool gamma : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (gamma ? " gamma" : " k"));
      grid gr(c.alat, c.at, c.ecut, gamma, world);
      install(c.a);
      const int nat = ions_base::nat;
      auto energy = [&] {
        const farray<cplx, 2> strf = structure_factors();
        return ewald(cell_base::alat, nat, c.a.ntyp, ions_base::ityp.view(), c.zv,
                     cell_base::at.view(), cell_base::bg.view(), ions_base::tau.view(),
                     cell_base::omega, gvect::g.view(), gvect::gg.view(), gvect::ngm, gvect::gcutm,
                     gvect::first_nonzero_g, gamma, strf.view());
      };
      const farray<cplx, 2> strf = structure_factors();
      farray<double, 2> f(3, nat);
      f.fill(99.0);
      force_ew(cell_base::alat, nat, c.a.ntyp, ions_base::ityp.view(), c.zv, cell_base::at.view(),
               cell_base::bg.view(), ions_base::tau.view(), cell_base::omega, gvect::g.view(),
               gvect::gg.view(), gvect::ngm, gvect::first_nonzero_g, gamma, gvect::gcutm,
               strf.view(), f.view());
      expect_derivative(f, energy, 1e-4, 2e-6);
      expect_net_force_zero(f, 1e-10);
    }
}

TEST_F(ForceTerms, EwaldForceOfOneAtomIsZeroAndOfIdealDiamondVanishes) {
  for (bool gamma : {false, true}) {
    grid gr(10.2, fcc, 60.0, gamma, world);
    for (const atoms& a : {atoms{{{0.1, 0.3, 0.2}}, {1}, 1},
                           atoms{{{0.0, 0.0, 0.0}, {0.25, 0.25, 0.25}}, {1, 1}, 1}}) {
      install(a);
      const farray<cplx, 2> strf = structure_factors();
      farray<double, 2> f(3, ions_base::nat);
      force_ew(cell_base::alat, ions_base::nat, 1, ions_base::ityp.view(), std::vector<double>{4.0},
               cell_base::at.view(), cell_base::bg.view(), ions_base::tau.view(), cell_base::omega,
               gvect::g.view(), gvect::gg.view(), gvect::ngm, gvect::first_nonzero_g, gamma,
               gvect::gcutm, strf.view(), f.view());
      for (int na = 1; na <= ions_base::nat; ++na)
        for (int i = 1; i <= 3; ++i) EXPECT_NEAR(f(i, na), 0.0, 1e-9);
    }
  }
}

TEST_F(ForceTerms, EwaldSplittingNotFoundIsFatal) {
  grid gr(10.2, fcc, 1.0, false, world);
  install({{{0.0, 0.0, 0.0}, {0.25, 0.25, 0.25}}, {1, 1}, 1});
  const farray<cplx, 2> strf = structure_factors();
  farray<double, 2> f(3, 2);
  try {
    force_ew(cell_base::alat, 2, 1, ions_base::ityp.view(), std::vector<double>{40.0},
             cell_base::at.view(), cell_base::bg.view(), ions_base::tau.view(), cell_base::omega,
             gvect::g.view(), gvect::gg.view(), gvect::ngm, gvect::first_nonzero_g, false,
             gvect::gcutm, strf.view(), f.view());
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "force_ew");
    EXPECT_EQ(e.info.message, "optimal alpha not found");
    EXPECT_EQ(e.info.code, 1);
  }
}

TEST_F(ForceTerms, LocalForceIsTheGradientOfTheLocalEnergyOfAFixedDensity) {
  for (bool gamma : {false, true})
    for (int nspin : {1, 2}) {
      SCOPED_TRACE(std::string(gamma ? "gamma" : "k") + " nspin " + std::to_string(nspin));
      grid gr(6.0, skewed, 50.0, gamma, world);
      gvect::gshells(false);
      install({{{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}, {0.3, 0.8, 0.6}}, {2, 1, 2}, 2});
      std::vector<farray<double, 1>> comps = {grid::field(density_a)};
      if (nspin == 2) comps.push_back(grid::field(density_b));
      const scf::scf_type rho = grid::density(comps);
      // Local potentials per shell, different for the two species (already divided by omega).
      farray<double, 2> vloc(std::max(gvect::ngl, 1), 2);
      for (int igl = 1; igl <= gvect::ngl; ++igl) {
        const double q = gvect::gshell_sq(igl);
        vloc(igl, 1) = -3.0 * std::exp(-0.3 * q) / cell_base::omega;
        vloc(igl, 2) = (-1.5 + 0.2 * q) * std::exp(-0.2 * q) / cell_base::omega;
      }
      auto energy = [&] {
        const farray<cplx, 2> strf = structure_factors();
        double e = 0;
        for (int ig = 1; ig <= gvect::ngm; ++ig) {
          cplx rg = rho.g_space(ig, 1);
          if (nspin == 2) rg += rho.g_space(ig, 2);
          const cplx v =
              vloc(gvect::igtongl(ig), 1) * strf(ig, 1) + vloc(gvect::igtongl(ig), 2) * strf(ig, 2);
          e += sphere_weight(ig) * (std::conj(rg) * v).real();
        }
        return sum_world(e) * cell_base::omega;
      };
      farray<double, 2> f(3, 3);
      f.fill(99.0);
      force_lc(3, ions_base::tau.view(), ions_base::ityp.view(), cell_base::alat, cell_base::omega,
               gvect::ngm, gvect::ngl, gvect::igtongl.view(), gvect::g.view(), rho.r_space.view(),
               gvect::nl.view(), nspin, gvect::first_nonzero_g, gamma, vloc.view(), f.view());
      expect_derivative(f, energy, 1e-4, 1e-7);
    }
}

TEST_F(ForceTerms, CoreForceIsTheGradientOfTheXcEnergyWithTheCoreChargesMoved) {
  const double rc = 0.8, core_a = 0.4;
  for (const char* functional : {"PZ", "PBE"})
    for (bool gamma : {false, true})
      for (int nspin : {1, 2}) {
        SCOPED_TRACE(std::string(functional) + (gamma ? " gamma" : " k") + " nspin " +
                     std::to_string(nspin));
        use_functional(functional);
        grid gr(6.0, skewed, 60.0, gamma, world);
        gvect::gshells(false);
        spin_layout::nspin = nspin;
        // Species 2 has no core charge: its atom feels no core force.
        install({{{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}, {0.3, 0.8, 0.6}}, {1, 2, 1}, 2});
        install_species({{core_a, rc, 4.0, 1.0}, {0.0, 1.0, 3.0, 1.0}});
        std::vector<farray<double, 1>> comps;
        if (nspin == 1) comps = {grid::field(density_a)};
        if (nspin == 2) comps = {grid::field(density_a), grid::field(density_b)};
        scf::destroy_scf_type(scf_state::rho);
        scf_state::rho = grid::density(comps);
        // The core charge of the current positions, from its closed-form transform.
        auto set_core = [&] {
          const farray<cplx, 2> strf = structure_factors();
          auto& rhog = local_potential::rhog_core;
          rhog = farray<cplx, 1>(std::max(gvect::ngm, 1));
          for (int ig = 1; ig <= gvect::ngm; ++ig) {
            const double q = gnorm(ig);
            rhog(ig) = core_a * std::pow(pi, 1.5) * rc * rc * rc * std::exp(-q * q * rc * rc / 4) /
                       cell_base::omega * strf(ig, 1);
          }
          local_potential::rho_core = real_field(rhog.view());
        };
        auto energy = [&] {
          set_core();
          farray<double, 2> v(grid::nnr(), nspin);
          double etxc = 0, vtxc = 0;
          v_xc(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(),
               etxc, vtxc, v.view());
          return etxc;
        };
        set_core();
        farray<double, 2> f(3, 3);
        f.fill(99.0);
        force_cc(f.view());
        // A small step: the PZ correlation changes form at rs = 1, which some grid points
        // cross within a larger step.
        expect_derivative(f, energy, 1e-5, 2e-6);
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(f(i, 2), 0.0);
        EXPECT_GT(std::abs(f(1, 1)) + std::abs(f(2, 1)) + std::abs(f(3, 1)), 1e-3);
        // The shared xc energy is refreshed for the current density.
        EXPECT_NEAR(scf_state::energy_terms.xc, energy(), 1e-12);
      }
}

TEST_F(ForceTerms, CoreForceWithoutCoreChargesIsZeroAndLeavesTheXcEnergy) {
  grid gr(6.0, skewed, 40.0, false, world);
  gvect::gshells(false);
  install({{{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}}, {1, 2}, 2});
  install_species({{0.0, 1.0, 4.0, 1.0}, {0.0, 1.0, 3.0, 1.0}});
  scf_state::energy_terms.xc = 123.0;
  farray<double, 2> f(3, 2);
  f.fill(99.0);
  force_cc(f.view());  // scf_state::rho is not even allocated: v_xc must not run
  for (int na = 1; na <= 2; ++na)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(f(i, na), 0.0);
  EXPECT_EQ(scf_state::energy_terms.xc, 123.0);
}

TEST_F(ForceTerms, ScfCorrectionIsTheGradientOfThePotentialChangeInTheAtomicDensities) {
  const std::vector<species_data> sp = {{0.0, 1.0, 4.0, 0.9}, {0.0, 1.0, 3.0, 1.3}};
  for (bool gamma : {false, true})
    for (int nspin : {1, 2, 4}) {
      SCOPED_TRACE(std::string(gamma ? "gamma" : "k") + " nspin " + std::to_string(nspin));
      grid gr(6.0, skewed, 50.0, gamma, world);
      gvect::gshells(false);
      spin_layout::nspin = nspin;
      install({{{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}, {0.3, 0.8, 0.6}}, {2, 1, 2}, 2});
      install_species(sp);
      const int ncomp = nspin == 4 ? 4 : nspin;
      scf_state::vnew.r_space = farray<double, 2>(grid::nnr(), ncomp);
      const farray<double, 1> va = grid::field(density_a), vb = grid::field(density_b);
      for (int r = 1; r <= grid::nnr(); ++r) {
        scf_state::vnew.r_space(r, 1) = va(r) - 0.1;
        for (int c = 2; c <= ncomp; ++c) scf_state::vnew.r_space(r, c) = c * vb(r);
      }
      // The potential seen by the atomic charge: the mean of the two spins, or component 1.
      farray<double, 1> vmean(grid::nnr());
      for (int r = 1; r <= grid::nnr(); ++r)
        vmean(r) = nspin == 2 ? 0.5 * (va(r) - 0.1 + 2 * vb(r)) : va(r) - 0.1;
      const farray<cplx, 1> vg = coefficients(vmean.view());
      auto energy = [&] {
        double e = 0;
        for (int ig = gvect::first_nonzero_g; ig <= gvect::ngm; ++ig) {
          cplx rho_at = 0;
          for (int na = 1; na <= ions_base::nat; ++na) {
            const auto& s = sp[ions_base::ityp(na) - 1];
            double arg = 0;
            for (int i = 1; i <= 3; ++i) arg += gvect::g(i, ig) * ions_base::tau(i, na);
            const double q = gnorm(ig);
            rho_at += s.at_n * std::exp(-q * q * s.at_s * s.at_s / 4) * std::polar(1.0, -tpi * arg);
          }
          e += sphere_weight(ig) * (std::conj(vg(ig)) * rho_at).real();
        }
        return sum_world(e);
      };
      farray<double, 2> f(3, 3);
      f.fill(99.0);
      force_corr(f.view());
      expect_derivative(f, energy, 1e-4, 1e-7);
    }
}
