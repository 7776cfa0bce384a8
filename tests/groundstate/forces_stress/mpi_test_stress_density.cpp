// The stress terms that depend on the density and the ions only, against strain finite
// differences of their energies over 1, 2 and 4 processes: at fixed density in crystal
// coordinates (scaled so that the charge is kept) and atoms at fixed crystal positions, the
// Hartree, local-pseudopotential and exchange-correlation (LDA, GGA, one and two spin channels,
// with and without a core correction) terms, no gradient-correction term from a density that is
// negative everywhere; the Ewald term against the Ewald energy, and for
// cubic lattices against its scaling E/(3 omega).
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "fft/fft_entry.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/forces_stress/stress.hpp"
#include "groundstate/potentials/ewald.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/struc_fact.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "tests/groundstate/strain_test_support.hpp"

using namespace sorvane;
using namespace straintest;
using cplx = std::complex<double>;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
constexpr double pi = std::numbers::pi;
constexpr double alat = 7.0;
// Cutoff for the tests with a density; the Ewald tests pass their own values, from 60 to 200.
constexpr double ecut = 70.0;
// A skewed cell near fcc.
const cell_vectors a0 = {{{-0.5, 0.03, 0.52}, {0.02, 0.48, 0.5}, {-0.49, 0.51, -0.04}}};
// Atoms in crystal coordinates: species 2, 1, 2.
const vec3 atoms[3] = {{0.1, 0.2, 0.05}, {0.55, 0.4, 0.3}, {0.3, 0.8, 0.6}};
// Species numbers count from 1, as ityp does, while this array and zv are indexed from 0.
const int species_of[3] = {2, 1, 2};

// Valence density shapes in crystal coordinates (electrons per cell): total, and the up share.
double shape(const vec3& s, int comp, int nspin) {
  // Integer indices make each wave periodic in crystal coordinates. The amplitudes in c add up to
  // 2.7, so the total stays between 5.3 and 10.7 around its mean of 8 electrons. The negated
  // density of the gradient test relies on this: it must have one sign everywhere.
  const int m[5][3] = {{1, 0, 0}, {0, 1, 1}, {1, -1, 0}, {1, 1, 1}, {2, 0, -1}};
  const double c[5] = {0.9, 0.6, 0.5, 0.4, 0.3}, ph[5] = {0.3, -1.1, 2.0, 0.7, -0.4};
  double f = 8.0;
  for (int k = 0; k < 5; ++k)
    f += c[k] * std::cos(2 * pi * (m[k][0] * s[0] + m[k][1] * s[1] + m[k][2] * s[2]) + ph[k]);
  if (nspin == 1) return f;
  const double d = 0.3 * std::cos(2 * pi * (s[0] - s[2]) + 0.2);
  // The channels add up to f, since d cancels. Even at f = 5.3 the second one is at least 0.45 *
  // 5.3 - 0.3 = 2.085, so neither spin density changes sign.
  return comp == 1 ? 0.55 * f + d : 0.45 * f - d;
}

// One-time species records: species 1 with a tabulated local potential and a core charge,
// species 2 a bare Coulomb ion without core.
void set_species() {
  // These are process-wide records, filled before each test and freed after it. The positions in
  // tau are allocated but not set here, because they depend on the cell; scene or place_atoms
  // writes them.
  ions_base::nsp = 2;
  ions_base::nat = 3;
  ions_base::ityp.allocate(3);
  ions_base::tau.allocate(3, 3);
  for (int na = 1; na <= 3; ++na) ions_base::ityp(na) = species_of[na - 1];
  ions_base::zv[0] = 3.0;
  ions_base::zv[1] = 2.0;
  uspp_param::upf.allocate(2);
  read_pseudo_mod::rgrid.allocate(2);
  read_pseudo_mod::msh.allocate(2);
  const int mesh = 1101;
  const double dx = 0.0125, xmin = -7.0;
  for (int nt = 1; nt <= 2; ++nt) {
    auto& grid = read_pseudo_mod::rgrid(nt);
    grid.mesh = mesh;
    grid.r.allocate(mesh);
    grid.rab.allocate(mesh);
    int msh = 0;
    for (int i = 1; i <= mesh; ++i) {
      // Logarithmic mesh: r runs from exp(-7), about 0.0009, to exp(6.75), about 854. For such a
      // mesh dr/di is r dx, which is what rab holds as the weight of a radial sum over i.
      grid.r(i) = std::exp(xmin + (i - 1) * dx);
      grid.rab(i) = grid.r(i) * dx;
      // Keeps the last index with r at most 10. With ln 10 + 7 = 9.3026 and 9.3026 / 0.0125 =
      // 744.2, that is i = 745.
      if (grid.r(i) <= 10.0) msh = i;
    }
    read_pseudo_mod::msh(nt) = msh + 1 - (msh + 1) % 2;
    auto& u = uspp_param::upf(nt);
    // The whole record is reset first, so fields not set here hold their defaults.
    u = {};
    u.z_valence = ions_base::zv[nt - 1];
    u.core_correction = false;
  }
  auto& u1 = uspp_param::upf(1);
  const auto& g1 = read_pseudo_mod::rgrid(1);
  u1.vloc.allocate(mesh);
  u1.core_charge.allocate(mesh);
  for (int i = 1; i <= mesh; ++i) {
    const double r = g1.r(i);
    // At large r this tends to -6/r, the tail -2z/r in Rydberg units of the valence charge zv[0] =
    // 3. Change the two together, or the potential no longer belongs to an ion of that charge. The
    // erf keeps the potential finite towards r = 0.
    u1.vloc(i) = -3.0 * 2.0 * std::erf(r / 0.8) / r + 1.5 * std::exp(-(r / 0.9) * (r / 0.9));
    u1.core_charge(i) = 0.3 * std::exp(-(r / 1.1) * (r / 1.1));
  }
}

void release_species() {
  uspp_param::upf.deallocate();
  read_pseudo_mod::rgrid.deallocate();
  read_pseudo_mod::msh.deallocate();
  ions_base::ityp.deallocate();
  ions_base::tau.deallocate();
  ions_base::nat = ions_base::nsp = 0;
}

// Everything of one cell: grid, positions, structure factors, local potential, core charge
// and the density (charge per cell kept) in scf_state::rho.
struct scene {
  // Declared first, so the cell, the G vectors and the FFT layout exist before the constructor
  // body reads them, and the grid is destroyed after the body of ~scene has run.
  fixed_grid grid;
  int nspin;
  // The results go to module globals, not to members, so two scenes must not be alive at once. The
  // order inside matters: positions need the cell, structure factors need the positions, and the
  // core charge needs the structure factors. nr fixes the FFT sizes, which lets a strained cell
  // use the points of the unstrained one.
  scene(const cell_vectors& a, int nspin_, bool gamma, bool core, std::array<int, 3> nr)
      : grid(alat, a, ecut, gamma, world, nr), nspin(nspin_) {
    // With the process alone in this communicator, a sum over pools leaves its value unchanged.
    mp_pools::pool_cross_comm = MPI_COMM_SELF;
    spin_layout::nspin = nspin;
    spin_layout::lsda = nspin == 2;
    noncollin_module::noncolin = false;
    for (int na = 1; na <= 3; ++na)
      for (int c = 1; c <= 3; ++c) {
        double t = 0.0;
        // The crystal coordinates stay fixed while the lattice vectors change, so the atoms follow
        // the strain homogeneously. The finite difference then contains no contribution from
        // forces on the atoms.
        for (int v = 1; v <= 3; ++v) t += cell_base::at(c, v) * atoms[na - 1][v - 1];
        ions_base::tau(c, na) = t;
      }
    const auto& d = fft_base::dfft_dense;
    // A process may hold no G vectors or no grid points; extents of at least 1 keep the arrays and
    // their views valid there.
    const int ngm = gvect::ngm, ng = std::max(ngm, 1), nnr = d.nnr;
    local_potential::strf.allocate(ng, 2);
    gvect::eigts1.allocate({-d.nr1, d.nr1}, 3);
    gvect::eigts2.allocate({-d.nr2, d.nr2}, 3);
    gvect::eigts3.allocate({-d.nr3, d.nr3}, 3);
    struc_fact(3, ions_base::tau.view(), 2, ions_base::ityp.view(), ngm, gvect::g.view(),
               cell_base::bg.view(), d.nr1, d.nr2, d.nr3, local_potential::strf.view(),
               gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view());
    // One column per species and one row per shell of equal |G|; igtongl maps a G vector to its
    // row.
    local_potential::vloc.allocate(std::max(gvect::ngl, 1), 2);
    init_vloc();

    // Rigid core of species 1: rho_core(G) = strf rhoc(|G|), and its real-space form.
    uspp_param::upf(1).core_correction = core;
    // Allocated with or without a core, because e_xc and the stress calls take views of both
    // arrays in either case.
    local_potential::rhog_core.allocate(ng);
    local_potential::rho_core.allocate(std::max(nnr, 1));
    if (core) {
      farray<double, 1> rhocg(std::max(gvect::ngl, 1));
      const auto& gr = read_pseudo_mod::rgrid(1);
      // The radial transform is done once per shell of |G|. It takes the cell volume and tpiba2,
      // so a strained cell gets its own form factor; that dependence is what stres_cc has to
      // reproduce.
      drhoc(gvect::ngl, gvect::gshell_sq, cell_base::omega, cell_base::tpiba2, gr.mesh, gr.r,
            gr.rab, uspp_param::upf(1).core_charge, rhocg.view());
      std::vector<cplx> psic(static_cast<std::size_t>(std::max(nnr, 1)));
      for (int ig = 1; ig <= ngm; ++ig) {
        local_potential::rhog_core(ig) = local_potential::strf(ig, 1) * rhocg(gvect::igtongl(ig));
        // nl counts from 1 and psic from 0. Grid entries without a G vector keep the zero the
        // vector was created with.
        psic[gvect::nl(ig) - 1] = local_potential::rhog_core(ig);
        // At Gamma half of the G vectors are stored. Placing the conjugate at -G completes the
        // set, without which the transformed core charge would not be real.
        if (gamma) psic[gvect::nlm(ig) - 1] = std::conj(local_potential::rhog_core(ig));
      }
      invfft_x("Dense", std::span<cplx>(psic.data(), nnr), d);
      for (int r = 1; r <= nnr; ++r) local_potential::rho_core(r) = psic[r - 1].real();
    }

    std::vector<farray<double, 1>> comps;
    for (int is = 1; is <= nspin; ++is) {
      farray<double, 1> f(std::max(nnr, 1));
      for (int r = 1; r <= fixed_grid::npoints(); ++r)
        f(r) = shape(fixed_grid::crystal(r), is, nspin) / cell_base::omega;
      comps.push_back(std::move(f));
    }
    scf_state::rho = potgrid::grid::density(comps);
  }
  ~scene() {
    // Frees the globals filled by the constructor, so that the next strained cell can allocate
    // them at its own sizes.
    local_potential::strf.deallocate();
    local_potential::vloc.deallocate();
    local_potential::rhog_core.deallocate();
    local_potential::rho_core.deallocate();
    gvect::eigts1.deallocate();
    gvect::eigts2.deallocate();
    gvect::eigts3.deallocate();
    scf::destroy_scf_type(scf_state::rho);
  }

  double e_hartree() const {
    // v_h also delivers the potential and the charge; both are dropped, as the finite difference
    // needs the energy alone.
    farray<double, 2> v(std::max(fft_base::dfft_dense.nnr, 1), nspin);
    double eh = 0.0, charge = 0.0;
    v_h(scf_state::rho.g_space.view(), eh, charge, v.view());
    return eh;
  }
  // etxc; vtxc into the argument.
  double e_xc(double& vtxc) const {
    // The potential is discarded. The energy and vtxc are both kept because the diagonal of the
    // stress needs their difference.
    farray<double, 2> v(std::max(fft_base::dfft_dense.nnr, 1), nspin);
    double etxc = 0.0;
    v_xc(scf_state::rho, local_potential::rho_core.view(), local_potential::rhog_core.view(), etxc,
         vtxc, v.view());
    return etxc;
  }
  // omega sum_G conj(rho(G)) V_loc(G), the stored half doubled at Gamma.
  double e_local() const {
    double e = 0.0;
    for (int ig = 1; ig <= gvect::ngm; ++ig) {
      cplx rt = 0.0;
      // The local potential acts on the total density, so the spin channels are added before the
      // product is formed.
      for (int is = 1; is <= nspin; ++is) rt += scf_state::rho.g_space(ig, is);
      cplx vl = 0.0;
      for (int nt = 1; nt <= 2; ++nt)
        vl += local_potential::strf(ig, nt) * local_potential::vloc(gvect::igtongl(ig), nt);
      // G = 0 is its own partner and must count once even at Gamma; the threshold on gg singles it
      // out.
      const double w = control_flags::gamma_only && gvect::gg(ig) > 1e-8 ? 2.0 : 1.0;
      e += w * (std::conj(rt) * vl).real();
    }
    // The G vectors are distributed over the processes, so each one has a partial sum until here.
    // The volume is common to all and multiplies the result once.
    MPI_Allreduce(MPI_IN_PLACE, &e, 1, MPI_DOUBLE, MPI_SUM, world);
    return e * cell_base::omega;
  }
};

// Builds the unstrained grid just to learn the FFT sizes it chooses. Reusing them for each
// strained cell keeps the real-space points at the same crystal positions; a change of size
// between two strains would add a jump to the difference quotient.
std::array<int, 3> reference_sizes(bool gamma) {
  fixed_grid g(alat, a0, ecut, gamma, world);
  return g.nr;
}

// Two diagonal and two off-diagonal strains. The tests compare both (i,j) and (j,i) with the same
// derivative, so the symmetry of the tensor is checked as well.
const int components[4][2] = {{1, 1}, {2, 2}, {2, 1}, {3, 1}};
constexpr double h = 2e-3;

// SetUp and TearDown run around each test. The functional is a global setting too, so it goes back
// to PZ for whatever runs next in the process.
class StressDensity : public testing::Test {
 protected:
  void SetUp() override { set_species(); }
  void TearDown() override {
    release_species();
    potgrid::use_functional("PZ");
  }
};

}  // namespace

TEST_F(StressDensity, HartreeAndLocalEqualStrainDerivatives) {
  for (bool gamma : {false, true})
    for (int nspin : {1, 2}) {
      SCOPED_TRACE(std::string(gamma ? "gamma" : "k") + " nspin " + std::to_string(nspin));
      const auto nr = reference_sizes(gamma);
      farray<double, 2> sh(3, 3), sl(3, 3);
      double omega0 = 0.0;
      {
        // The inner block ends this scene before fd_stress builds strained ones over the same
        // globals. What is needed later, the tensors and omega0, is held outside.
        scene s(a0, nspin, gamma, false, nr);
        omega0 = cell_base::omega;
        // stres_har has no energy argument, so the Hartree energy of this density must be in the
        // global record before the call.
        scf_state::energy_terms.hartree = s.e_hartree();
        stres_har(sh.view());
        stres_loc(sl.view());
      }
      for (const auto& c : components) {
        const int i = c[0], j = c[1];
        // The stress is minus the strain derivative of the energy divided by omega0. The lambda
        // rebuilds the complete scene for each cell it is given, so the energy follows the strain
        // through the G vectors, the volume and the structure of the ions.
        const double fh = fd_stress(a0, omega0, i, j, h, [&](const cell_vectors& a) {
          scene s(a, nspin, gamma, false, nr);
          return s.e_hartree();
        });
        const double fl = fd_stress(a0, omega0, i, j, h, [&](const cell_vectors& a) {
          scene s(a, nspin, gamma, false, nr);
          return s.e_local();
        });
        EXPECT_NEAR(sh(i, j), fh, 1e-8) << i << j;
        EXPECT_NEAR(sh(j, i), fh, 1e-8) << i << j;
        EXPECT_NEAR(sl(i, j), fl, 1e-8) << i << j;
        EXPECT_NEAR(sl(j, i), fl, 1e-8) << i << j;
      }
      // Guards against an empty success: with entries near zero, the comparisons at 1e-8 would
      // pass without testing anything.
      EXPECT_GT(std::abs(sh(1, 1)), 1e-4);
      EXPECT_GT(std::abs(sl(2, 1)), 1e-5);
    }
}

// The exchange-correlation stress as the driver forms it: the local diagonal from the energy
// and the potential integral, the gradient correction and the core correction.
TEST_F(StressDensity, ExchangeCorrelationEqualsStrainDerivative) {
  struct xc_case {
    const char* functional;
    int nspin;
    bool core;
  };
  // PW correlation: PZ has a kink at rs = 1, which the core region crosses.
  const xc_case cases[] = {{"PZ", 1, false}, {"PW", 1, true},   {"PZ", 2, false},
                           {"PW", 2, true},  {"PBE", 1, false}, {"PBE", 1, true},
                           {"PBE", 2, true}, {"BLYP", 2, false}};
  for (const auto& xc : cases) {
    SCOPED_TRACE(std::string(xc.functional) + " nspin " + std::to_string(xc.nspin) +
                 (xc.core ? " core" : ""));
    // Chosen before the scene is built and left in force for the strained cells below, so the
    // stress and the energies belong to one functional.
    potgrid::use_functional(xc.functional);
    const auto nr = reference_sizes(false);
    farray<double, 2> sxc(3, 3), scc(3, 3);
    double omega0 = 0.0;
    {
      scene s(a0, xc.nspin, false, xc.core, nr);
      omega0 = cell_base::omega;
      double vtxc = 0.0;
      const double etxc = s.e_xc(vtxc);
      // A density that scales as 1/omega changes the energy by etxc - vtxc per unit of diagonal
      // strain, hence the same entry in all three places.
      for (int l = 1; l <= 3; ++l) sxc(l, l) = -(etxc - vtxc) / omega0;
      auto& rho = scf_state::rho;
      const farray<double, 2> r_before = rho.r_space;
      const auto& d = fft_base::dfft_dense;
      // Adds to what sxc already holds, here the local diagonal.
      stres_gradcorr(rho.r_space.view(), rho.g_space.view(), local_potential::rho_core.view(),
                     local_potential::rhog_core.view(), xc.nspin, d.nr1, d.nr2, d.nr3, d.nnr,
                     gvect::nl.view(), gvect::ngm, gvect::g.view(), alat, omega0, sxc.view());
      // The density record comes back as it was.
      double drift = 0.0;
      // Compares the real-space density held by this process. The bound of 1e-13 instead of
      // equality leaves room for rounding.
      for (std::size_t k = 0; k < rho.r_space.size(); ++k)
        drift = std::max(drift, std::abs(rho.r_space.data()[k] - r_before.data()[k]));
      EXPECT_LT(drift, 1e-13);
      // Has to run while the scene is alive, as it reads the density and core data from the
      // globals.
      stres_cc(scc.view());
      if (!xc.core) {
        for (int l = 1; l <= 3; ++l)
          for (int m = 1; m <= 3; ++m) EXPECT_EQ(scc(l, m), 0.0);
      } else {
        // stres_cc refreshes the energies of the current density.
        EXPECT_NEAR(scf_state::energy_terms.xc, etxc, 1e-12);
        EXPECT_NEAR(scf_state::energy_terms.vxc_rho, vtxc, 1e-12);
      }
    }
    for (const auto& c : components) {
      const int i = c[0], j = c[1];
      const double f = fd_stress(a0, omega0, i, j, h, [&](const cell_vectors& a) {
        // The core is rebuilt with the strained cell, so this derivative contains the core term
        // too. It must therefore be compared with the sum of sxc and scc, not with sxc alone.
        scene s(a, xc.nspin, false, xc.core, nr);
        double vtxc = 0.0;
        return s.e_xc(vtxc);
      });
      EXPECT_NEAR(sxc(i, j) + scc(i, j), f, 2e-8) << i << j;
      EXPECT_NEAR(sxc(j, i) + scc(j, i), f, 2e-8) << i << j;
    }
  }
}

// One spin channel: the gradient correction is evaluated at the density of each point as it
// is, so a density negative everywhere (beyond 1e-6) adds no gradient-correction stress.
TEST_F(StressDensity, GradientCorrectionOfNegativeDensityIsZero) {
  potgrid::use_functional("PBE");
  scene s(a0, 1, false, false, reference_sizes(false));
  auto& rho = scf_state::rho;
  // Both representations change sign, so the real-space and reciprocal-space densities still
  // describe one field. With omega about 343 * 0.2574 = 88.3, the values are at most -5.3 / 88.3 =
  // -0.060, far beyond the 1e-6 threshold.
  for (std::size_t k = 0; k < rho.r_space.size(); ++k) rho.r_space.data()[k] *= -1.0;
  for (std::size_t k = 0; k < rho.g_space.size(); ++k) rho.g_space.data()[k] *= -1.0;
  farray<double, 2> sigma(3, 3);
  // stres_gradcorr adds to its argument, so starting from zero lets the exact comparison show that
  // nothing was added.
  sigma.fill(0.0);
  const auto& d = fft_base::dfft_dense;
  stres_gradcorr(rho.r_space.view(), rho.g_space.view(), local_potential::rho_core.view(),
                 local_potential::rhog_core.view(), 1, d.nr1, d.nr2, d.nr3, d.nnr, gvect::nl.view(),
                 gvect::ngm, gvect::g.view(), alat, cell_base::omega, sigma.view());
  for (int l = 1; l <= 3; ++l)
    for (int m = 1; m <= 3; ++m) EXPECT_EQ(sigma(l, m), 0.0) << l << m;
}

namespace {

// Energy of the cell and atoms now in the globals. It forms the structure factors directly from
// the phases, so it works with a fixed_grid and place_atoms alone, without a scene.
double ewald_energy() {
  const int ngm = gvect::ngm;
  farray<cplx, 2> strf(std::max(ngm, 1), 2);
  for (int ig = 1; ig <= ngm; ++ig)
    for (int na = 1; na <= ions_base::nat; ++na) {
      double arg = 0;
      // g is in units of 2 pi/alat and tau in units of alat, so their product needs just the
      // factor 2 pi to become a phase.
      for (int i = 1; i <= 3; ++i) arg += gvect::g(i, ig) * ions_base::tau(i, na);
      strf(ig, ions_base::ityp(na)) += std::polar(1.0, -2 * pi * arg);
    }
  return ewald(alat, ions_base::nat, 2, ions_base::ityp.view(),
               std::span<const double>(ions_base::zv.data(), 2), cell_base::at.view(),
               cell_base::bg.view(), ions_base::tau.view(), cell_base::omega, gvect::g.view(),
               gvect::gg.view(), ngm, gvect::gcutm, gvect::first_nonzero_g,
               control_flags::gamma_only, strf.view());
}

// Reads the same globals as ewald_energy, so the pair is comparable as long as neither the cell
// nor the atoms change in between. It uses the file's alat and two species; the diamond case
// differs in both and calls stres_ewa itself.
void ewald_stress(farray<double, 2>& s) {
  stres_ewa(alat, ions_base::nat, 2, ions_base::ityp.view(), ions_base::zv.data(),
            cell_base::at.view(), cell_base::bg.view(), ions_base::tau.view(), cell_base::omega,
            gvect::g.view(), gvect::gg.view(), gvect::ngm, gvect::first_nonzero_g,
            control_flags::gamma_only, gvect::gcutm, s.view());
}

// Call it after the fixed_grid is built: the Cartesian positions come from cell_base::at. It
// replaces the atoms that set_species prepared.
void place_atoms(int nat, const vec3* crys, const int* ityp) {
  ions_base::nat = nat;
  ions_base::ityp.allocate(nat);
  ions_base::tau.allocate(3, nat);
  for (int na = 1; na <= nat; ++na) {
    ions_base::ityp(na) = ityp[na - 1];
    for (int c = 1; c <= 3; ++c) {
      double t = 0.0;
      for (int v = 1; v <= 3; ++v) t += cell_base::at(c, v) * crys[na - 1][v - 1];
      ions_base::tau(c, na) = t;
    }
  }
}

}  // namespace

TEST_F(StressDensity, EwaldEqualsStrainDerivative) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    farray<double, 2> s(3, 3);
    double omega0 = 0.0;
    {
      fixed_grid g(alat, a0, 160.0, gamma, world);
      omega0 = cell_base::omega;
      place_atoms(3, atoms, species_of);
      ewald_stress(s);
    }
    for (const auto& c : components) {
      const int i = c[0], j = c[1];
      // No FFT sizes are passed here, since the Ewald energy takes no real-space grid.
      const double f = fd_stress(a0, omega0, i, j, h, [&](const cell_vectors& a) {
        fixed_grid g(alat, a, 160.0, gamma, world);
        place_atoms(3, atoms, species_of);
        return ewald_energy();
      });
      EXPECT_NEAR(s(i, j), f, 1e-8) << i << j;
      EXPECT_NEAR(s(j, i), f, 1e-8) << i << j;
    }
  }
}

// Cubic lattices: E scales as 1/alat, so every diagonal entry is E/(3 omega) and the tensor is
// diagonal. The real-space sums stop where erfc reaches erfc(4), which leaves the stress within
// about 1e-8 of the limit.
TEST_F(StressDensity, EwaldOfCubicLatticesIsDiagonal) {
  const cell_vectors sc = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const cell_vectors fcc = {{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}};
  const vec3 one[1] = {{0, 0, 0}};
  const vec3 diamond[2] = {{0, 0, 0}, {0.25, 0.25, 0.25}};
  const vec3 cscl[2] = {{0, 0, 0}, {0.5, 0.5, 0.5}};
  // Species 1 and 2 carry the charges 3 and 2 from set_species, so t12 gives two unlike ions.
  const int t1[2] = {1, 1}, t12[2] = {1, 2};
  struct cubic {
    const cell_vectors* a;
    int nat;
    const vec3* crys;  // crystal coordinates of the conventional cube or of fcc
    const int* ityp;
  };
  const cubic cases[] = {{&sc, 1, one, t1}, {&fcc, 1, one, t1}, {&sc, 2, cscl, t12}};
  for (bool gamma : {false, true})
    for (double ecutrho : {60.0, 200.0})
      for (const auto& c : cases) {
        SCOPED_TRACE("ecutrho " + std::to_string(ecutrho) + " nat " + std::to_string(c.nat));
        fixed_grid g(alat, *c.a, ecutrho, gamma, world);
        place_atoms(c.nat, c.crys, c.ityp);
        farray<double, 2> s(3, 3);
        ewald_stress(s);
        const double e = ewald_energy();
        for (int l = 1; l <= 3; ++l)
          for (int m = 1; m <= 3; ++m)
            EXPECT_NEAR(s(l, m), l == m ? e / (3.0 * cell_base::omega) : 0.0, 3e-8) << l << m;
      }
  // Diamond in the fcc cell: the same scaling.
  fixed_grid g(10.2, fcc, 80.0, false, world);
  place_atoms(2, diamond, t1);
  // Overrides the charge 3 of species 1. The next SetUp writes it back, so the change stays within
  // this test.
  ions_base::zv[0] = 4.0;
  farray<double, 2> s(3, 3);
  stres_ewa(10.2, 2, 1, ions_base::ityp.view(), ions_base::zv.data(), cell_base::at.view(),
            cell_base::bg.view(), ions_base::tau.view(), cell_base::omega, gvect::g.view(),
            gvect::gg.view(), gvect::ngm, gvect::first_nonzero_g, false, gvect::gcutm, s.view());
  // The volume is 10.2^3 / 4 = 265.302, which makes the expected entry -16.89975857 / 795.906,
  // about -0.021233. Here the energy is a fixed number, so the stress is checked independently of
  // ewald().
  EXPECT_NEAR(s(2, 2), -16.89975857 / (3.0 * cell_base::omega), 2e-8);
  EXPECT_NEAR(s(1, 3), 0.0, 1e-12);
}
