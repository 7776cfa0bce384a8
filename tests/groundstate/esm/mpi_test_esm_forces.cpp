// Forces of the screening medium on a distributed slab grid, one table over the five boundary
// conditions: the Ewald forces and the long-range local-potential forces equal minus the
// central differences of esm_ewald and of the local energy (the density times the total local
// potential that setlocal builds, for a density vanishing at the cell edge), atoms displaced
// in-plane and along the normal, bc4 with atoms on both sides of the boundary; the local forces
// do not depend on the edge fit's width or the bc2 field; the in-plane forces sum to zero over
// the atoms; Gamma-only
// equals the full G set; a lone atom under bc1 feels nothing from its own images.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "fft/fft_entry.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/struc_fact.hpp"
#include "structure/ions_base.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors slab = {{{1.0, 0.0, 0.0}, {0.25, 0.95, 0.0}, {0.0, 0.0, 2.5}}};  // Lz = 20 bohr
constexpr double alat = 8.0, tpi = 2 * 3.14159265358979324;

struct bc_case {
  const char* bc;
  double w, a;
};
// bc4's boundary at z1 = 10 - 3 = 7 bohr: the third atom (8.1 bohr) lies beyond it.
const bc_case cases[] = {
    {"pbc", 0, 0}, {"bc1", 0, 0}, {"bc2", 0.7, 0}, {"bc3", -1.0, 0}, {"bc4", -3.0, 0.8}};

void set_bc(const bc_case& c) {
  esm::esm_active = true;
  esm::esm_bc = c.bc;
  esm::esm_w = c.w;
  esm::esm_a = c.a;
  esm::esm_nfit = 4;
  esm::esm_efield = 0.0;
}

// Charges 1, 3 and 2 (species 1, 2, 1); heights in bohr, the second given one cell up.
void place_ions(int nat, const std::vector<std::array<double, 3>>& bohr) {
  ions_base::nat = nat;
  ions_base::nsp = 2;
  ions_base::ityp.allocate(nat);
  ions_base::tau.allocate(3, nat);
  const int species[] = {1, 2, 1};
  ions_base::zv[0] = 1.0, ions_base::zv[1] = 3.0;
  for (int i = 1; i <= nat; ++i) {
    ions_base::ityp(i) = species[i - 1];
    for (int k = 1; k <= 3; ++k) ions_base::tau(k, i) = bohr[i - 1][k - 1] / alat;
  }
}

void update_strf() {
  const auto& d = fft_base::dfft_dense;
  local_potential::strf.allocate(std::max(gvect::ngm, 1), 2);
  const int n = std::max(ions_base::nat, 1);
  farray<cplx, 2> e1({-d.nr1, d.nr1}, {1, n}), e2({-d.nr2, d.nr2}, {1, n}),
      e3({-d.nr3, d.nr3}, {1, n});
  struc_fact(ions_base::nat, ions_base::tau.view(), 2, ions_base::ityp.view(), gvect::ngm,
             gvect::g.view(), cell_base::bg.view(), d.nr1, d.nr2, d.nr3,
             local_potential::strf.view(), e1.view(), e2.view(), e3.view());
}

double fold(double z) { return z > 10.0 ? z - 20.0 : z; }
double b1r(const vec3& x) { return tpi / alat * (x[0] - 0.25 / 0.95 * x[1]); }
double b2r(const vec3& x) { return tpi / alat * x[1] / 0.95; }
// Electrons of a slab, in-plane modulated, vanishing at the cell edge.
double slab_density(const vec3& x) {
  const double z = fold(x[2]);
  return 0.05 * std::exp(-(z - 1.0) * (z - 1.0) / 2.0) * (1.0 + 0.4 * std::cos(b1r(x) + 0.3)) +
         0.02 * std::exp(-(z + 2.0) * (z + 2.0)) * (1.0 + 0.5 * std::sin(b2r(x) - b1r(x)));
}

struct EsmForces : testing::Test {
  void TearDown() override {
    esm::esm_active = false;
    esm::esm_bc = "pbc";
    esm::esm_w = esm::esm_a = 0;
    ions_base::nat = 0;
    ions_base::ityp.deallocate();
    ions_base::tau.deallocate();
    local_potential::strf.deallocate();
    local_potential::vloc.deallocate();
    local_potential::vltot.deallocate();
  }
};

const std::vector<std::array<double, 3>> three = {
    {0.8, 1.6, -2.3}, {2.4, 2.0, 20.0 + 1.2}, {5.1, 3.3, 8.1}};

farray<double, 2> ewald_forces() {
  farray<double, 2> f(3, ions_base::nat);
  esm::esm_force_ew(f.view());
  return f;
}

// The Ewald energy with atom ia moved by h bohr along k.
double ewald_moved(int ia, int k, double h) {
  const double keep = ions_base::tau(k, ia);
  ions_base::tau(k, ia) = keep + h / alat;
  update_strf();
  const double e = esm::esm_ewald();
  ions_base::tau(k, ia) = keep;
  update_strf();
  return e;
}

}  // namespace

TEST_F(EsmForces, EwaldForcesAreMinusTheEnergyGradient) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bc);
    grid gr(alat, slab, 300.0, false, world);
    esm::esm_init();
    set_bc(c);
    place_ions(3, three);
    update_strf();
    const auto f = ewald_forces();
    const double h = 1e-4;
    double fmax = 0;
    for (int ia = 1; ia <= 3; ++ia)
      for (int k = 1; k <= 3; ++k) {
        const double fd = -(ewald_moved(ia, k, h) - ewald_moved(ia, k, -h)) / (2 * h);
        EXPECT_NEAR(f(k, ia), fd, 1e-5) << "atom " << ia << " component " << k;
        fmax = std::max(fmax, std::abs(f(k, ia)));
      }
    EXPECT_GT(fmax, 0.05);
    for (int k = 1; k <= (std::string(c.bc) == "pbc" ? 3 : 2); ++k)
      EXPECT_NEAR(f(k, 1) + f(k, 2) + f(k, 3), 0.0, 1e-9) << k;
    // Gamma-only storage and one process give the same forces.
    {
      grid gg(alat, slab, 300.0, true, world);
      esm::esm_init();
      update_strf();
      const auto fg = ewald_forces();
      for (int ia = 1; ia <= 3; ++ia)
        for (int k = 1; k <= 3; ++k) EXPECT_NEAR(fg(k, ia), f(k, ia), 1e-10);
    }
    {
      grid g1(alat, slab, 300.0, false, MPI_COMM_SELF);
      esm::esm_init();
      update_strf();
      const auto f1 = ewald_forces();
      for (int ia = 1; ia <= 3; ++ia)
        for (int k = 1; k <= 3; ++k) EXPECT_NEAR(f1(k, ia), f(k, ia), 1e-10);
    }
    ions_base::ityp.deallocate();
    ions_base::tau.deallocate();
  }
}

// Two atoms on one line along the normal, beside the smooth medium's boundary (one below it, one
// above): the direct pair term is part of the energy (continuous under an in-plane move) and of
// the forces.
TEST_F(EsmForces, StackedAtomsBesideTheMedium) {
  grid gr(alat, slab, 300.0, false, world);
  esm::esm_init();
  set_bc(cases[4]);
  place_ions(3, {{0.8, 1.6, -2.3}, {5.1, 3.3, 5.6}, {5.1, 3.3, 8.1}});
  update_strf();
  const auto f = ewald_forces();
  const double e0 = esm::esm_ewald();
  const double h = 1e-4;  // beyond the generator's zero-vector test, as any real offset
  EXPECT_NEAR(ewald_moved(3, 1, h) + ewald_moved(3, 1, -h) - 2 * e0, 0.0, 1e-8);
  for (int ia = 2; ia <= 3; ++ia)
    for (int k = 1; k <= 3; ++k) {
      const double fd = -(ewald_moved(ia, k, h) - ewald_moved(ia, k, -h)) / (2 * h);
      EXPECT_NEAR(f(k, ia), fd, 1e-5) << "atom " << ia << " component " << k;
    }
  for (int k = 1; k <= 2; ++k) EXPECT_NEAR(f(k, 1) + f(k, 2) + f(k, 3), 0.0, 1e-9) << k;
}

TEST_F(EsmForces, LoneAtomAndItsImages) {
  grid gr(alat, slab, 300.0, false, world);
  esm::esm_init();
  place_ions(1, {{1.0, 2.0, 1.5}});
  update_strf();
  // bc1: nothing at all; the metal and the medium pull the atom along the normal only.
  for (const auto& c : cases) {
    if (std::string(c.bc) == "pbc") continue;
    set_bc(c);
    const auto f = ewald_forces();
    EXPECT_NEAR(f(1, 1), 0.0, 1e-10) << c.bc;
    EXPECT_NEAR(f(2, 1), 0.0, 1e-10) << c.bc;
    if (std::string(c.bc) == "bc1")
      EXPECT_NEAR(f(3, 1), 0.0, 1e-10);
    else
      EXPECT_GT(std::abs(f(3, 1)), 1e-3) << c.bc;
  }
  // No atoms: no forces, for every condition.
  ions_base::nat = 0;
  for (const auto& c : cases) {
    set_bc(c);
    farray<double, 2> f(3, 1);
    f.fill(7.0);
    esm::esm_force_ew(f.view());
    EXPECT_EQ(f(3, 1), 0.0) << c.bc;
  }
}

namespace {

// The local energy: the density times the total local potential, whose species' tables are 0
// here (only the medium's long-range part).
double local_energy(const farray<double, 1>& rho) {
  setlocal();
  double e = 0;
  for (int r = 1; r <= grid::npoints(); ++r) e += rho(r) * local_potential::vltot(r) * grid::dv();
  MPI_Allreduce(MPI_IN_PLACE, &e, 1, MPI_DOUBLE, MPI_SUM, world);
  return e;
}

farray<double, 2> local_forces(const farray<double, 1>& rho) {
  std::vector<cplx> aux(static_cast<std::size_t>(grid::nnr()));
  for (int r = 1; r <= grid::nnr(); ++r) aux[r - 1] = rho(r);
  fwfft_x("Dense", std::span<cplx>(aux), grid::d());
  farray<double, 2> f(3, ions_base::nat);
  esm::esm_force_lc(aux, f.view());
  MPI_Allreduce(MPI_IN_PLACE, f.data(), static_cast<int>(f.size()), MPI_DOUBLE, MPI_SUM, world);
  return f;
}

void local_tables() {
  gvect::gshells(false);
  local_potential::vloc.allocate(std::max(gvect::ngl, 1), 2);
  local_potential::vltot.allocate(grid::nnr());
  update_strf();
}

}  // namespace

TEST_F(EsmForces, LocalForcesAreMinusTheEnergyGradient) {
  for (const auto& c : cases) {
    if (std::string(c.bc) == "pbc") continue;
    SCOPED_TRACE(c.bc);
    farray<double, 2> full;
    for (bool gamma : {false, true}) {
      grid gr(alat, slab, 80.0, gamma, world);
      esm::esm_init();
      set_bc(c);
      place_ions(3, three);
      local_tables();
      const auto rho = grid::field(slab_density);
      const auto f = local_forces(rho);
      if (!gamma) {
        // A density that reaches the cell edge, where the potential is a fitted cubic: the
        // forces take neither the fit's width nor the bc2 field.
        const auto edge =
            grid::field([](const vec3& x) { return slab_density(x) + 0.003 + 0.002 * fold(x[2]); });
        const auto f4 = local_forces(edge);
        esm::esm_nfit = 2;
        esm::esm_efield = 0.05;
        const auto f2 = local_forces(edge);
        set_bc(c);
        for (int ia = 1; ia <= 3; ++ia)
          for (int k = 1; k <= 3; ++k)
            EXPECT_NEAR(f2(k, ia), f4(k, ia), 1e-12) << "atom " << ia << " comp " << k;
        const double h = 1e-4;
        double fmax = 0;
        for (int ia = 1; ia <= 3; ++ia)
          for (int k = 1; k <= 3; ++k) {
            const double keep = ions_base::tau(k, ia);
            ions_base::tau(k, ia) = keep + h / alat;
            const double ep = local_energy(rho);
            ions_base::tau(k, ia) = keep - h / alat;
            const double em = local_energy(rho);
            ions_base::tau(k, ia) = keep;
            EXPECT_NEAR(f(k, ia), -(ep - em) / (2 * h), 1e-5) << "atom " << ia << " comp " << k;
            fmax = std::max(fmax, std::abs(f(k, ia)));
          }
        EXPECT_GT(fmax, 0.01);
        full = f;
      } else {
        for (int ia = 1; ia <= 3; ++ia)
          for (int k = 1; k <= 3; ++k) EXPECT_NEAR(f(k, ia), full(k, ia), 1e-10);
      }
      ions_base::ityp.deallocate();
      ions_base::tau.deallocate();
      local_potential::vloc.deallocate();
      local_potential::vltot.deallocate();
    }
  }
}

TEST_F(EsmForces, RefusedConditions) {
  grid gr(alat, slab, 80.0, false, world);
  esm::esm_init();
  place_ions(1, {{1.0, 2.0, 1.5}});
  std::vector<cplx> aux(static_cast<std::size_t>(grid::nnr()));
  farray<double, 2> f(3, 1);
  set_bc({"pbc", 0, 0});
  EXPECT_EQ(stop_of([&] { esm::esm_force_lc(aux, f.view()); }).message,
            "esm_force_lc must not be called for esm_bc = pbc");
  set_bc({"bc9", 0, 0});
  EXPECT_EQ(stop_of([&] { esm::esm_force_ew(f.view()); }).routine, "esm_force_ew");
}
