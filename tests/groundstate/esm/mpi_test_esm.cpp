// The screening medium on a distributed slab grid: the Hartree energy is half the integral of the
// density times its potential and its change is the potential (finite differences), Gamma-only
// equals the full G set, one process equals several; the Ewald energy does not depend on the
// splitting parameter for any boundary condition, equals the periodic Ewald sum for "pbc", is 0
// without atoms and does not change under in-plane translation.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <string>
#include <vector>

#include "groundstate/esm/esm.hpp"
#include "groundstate/potentials/ewald.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/struc_fact.hpp"
#include "structure/ions_base.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors slab = {{{1.0, 0.0, 0.0}, {0.25, 0.95, 0.0}, {0.0, 0.0, 2.5}}};  // Lz = 20 bohr

double allsum(double x) {
  MPI_Allreduce(MPI_IN_PLACE, &x, 1, MPI_DOUBLE, MPI_SUM, world);
  return x;
}

void set_bc(const char* bc, double w, double a) {
  esm::esm_active = true;
  esm::esm_bc = bc;
  esm::esm_w = w;
  esm::esm_a = a;
  esm::esm_nfit = 4;
}

struct Esm : testing::Test {
  void TearDown() override {
    esm::esm_active = false;
    esm::esm_bc = "pbc";
    esm::esm_w = esm::esm_a = 0;
    esm::esm_ewald_forced_alpha = 0;
    spin_layout::nspin = 1;
    ions_base::nat = 0;
  }
};

constexpr double tpi = 2 * 3.14159265358979324;
double fold(double z) { return z > 10.0 ? z - 20.0 : z; }  // heights into (-10, 10]
// b1 . r and b2 . r of the slab cell (alat 8).
double b1r(const vec3& x) { return tpi / 8.0 * (x[0] - 0.25 / 0.95 * x[1]); }
double b2r(const vec3& x) { return tpi / 8.0 * x[1] / 0.95; }

// A charged slab density: two Gaussian sheets modulated in the plane.
double slab_density(const vec3& x) {
  const double z = fold(x[2]);
  return 0.05 * std::exp(-(z - 1.0) * (z - 1.0) / 2.0) * (1.0 + 0.4 * std::cos(b1r(x) + 0.3)) +
         0.02 * std::exp(-(z + 2.0) * (z + 2.0)) * (1.0 + 0.5 * std::sin(b2r(x) - b1r(x)));
}
double probe_density(const vec3& x) {
  return std::exp(-std::pow(fold(x[2]) - 2.0, 2)) * (1 + std::cos(b2r(x) + 2 * b1r(x)));
}

struct hartree_result {
  double e, overlap;  // energy, and the integral of the potential times a probe density
};

hartree_result hartree_on(MPI_Comm comm, bool gamma, const char* bc, double w, double a) {
  grid gr(8.0, slab, 60.0, gamma, comm);
  esm::esm_init();
  set_bc(bc, w, a);
  const auto rho = grid::density({grid::field(slab_density)});
  farray<double, 2> v(grid::nnr(), 1);
  double e = 0, charge = 0;
  v_h(rho.g_space.view(), e, charge, v.view());
  double half = 0, overlap = 0;
  const auto probe = grid::field(probe_density);
  for (int r = 1; r <= grid::npoints(); ++r) {
    half += 0.5 * rho.r_space(r, 1) * v(r, 1) * grid::dv();
    overlap += probe(r) * v(r, 1) * grid::dv();
  }
  MPI_Allreduce(MPI_IN_PLACE, &half, 1, MPI_DOUBLE, MPI_SUM, comm);
  MPI_Allreduce(MPI_IN_PLACE, &overlap, 1, MPI_DOUBLE, MPI_SUM, comm);
  EXPECT_NEAR(e, half, 1e-10 * std::abs(e)) << bc;  // E = 1/2 integral of rho V
  // The change of the energy along the probe is the integral of the probe times the potential.
  const double t = 1e-3;
  auto energy_with = [&](double s) {
    const auto rs = grid::density(
        {grid::field([&](const vec3& x) { return slab_density(x) + s * probe_density(x); })});
    farray<double, 2> vs(grid::nnr(), 1);
    double es = 0, cs = 0;
    v_h(rs.g_space.view(), es, cs, vs.view());
    return es;
  };
  const double de = (energy_with(t) - energy_with(-t)) / (2 * t);
  EXPECT_NEAR(de, overlap, 1e-7 * std::abs(overlap)) << bc;
  return {e, overlap};
}

}  // namespace

TEST_F(Esm, HartreeEnergyPotentialGammaAndProcesses) {
  struct bc_case {
    const char* bc;
    double w, a;
  };
  for (const auto& c :
       {bc_case{"bc1", 0, 0}, {"bc2", 1.0, 0}, {"bc3", 0.5, 0}, {"bc4", -2.0, 1.2}}) {
    SCOPED_TRACE(c.bc);
    const auto full = hartree_on(world, false, c.bc, c.w, c.a);
    const auto gam = hartree_on(world, true, c.bc, c.w, c.a);
    const auto one = hartree_on(MPI_COMM_SELF, false, c.bc, c.w, c.a);
    EXPECT_GT(std::abs(full.e), 1.0);
    EXPECT_NEAR(gam.e, full.e, 1e-10 * std::abs(full.e));
    EXPECT_NEAR(gam.overlap, full.overlap, 1e-10 * std::abs(full.overlap));
    EXPECT_NEAR(one.e, full.e, 1e-11 * std::abs(full.e));
    EXPECT_NEAR(one.overlap, full.overlap, 1e-11 * std::abs(full.overlap));
  }
}

namespace {

// Two species, charges 1 and 3, at folded heights 0.4 and -0.64 bohr (the second given one cell
// up), plus an in-plane shift (alat units).
void place_ions(double sx, double sy) {
  ions_base::nat = 2;
  ions_base::nsp = 2;
  ions_base::ityp.allocate(2);
  ions_base::tau.allocate(3, 2);
  ions_base::ityp(1) = 1, ions_base::ityp(2) = 2;
  ions_base::zv[0] = 1.0, ions_base::zv[1] = 3.0;
  const double t[2][3] = {{0.1, 0.2, 0.05}, {0.3, 0.25, 2.5 - 0.08}};
  for (int i = 0; i < 2; ++i) {
    ions_base::tau(1, i + 1) = t[i][0] + sx;
    ions_base::tau(2, i + 1) = t[i][1] + sy;
    ions_base::tau(3, i + 1) = t[i][2];
  }
  const auto& d = fft_base::dfft_dense;
  local_potential::strf.allocate(std::max(gvect::ngm, 1), 2);
  farray<cplx, 2> e1({-d.nr1, d.nr1}, {1, 2}), e2({-d.nr2, d.nr2}, {1, 2}),
      e3({-d.nr3, d.nr3}, {1, 2});
  struc_fact(2, ions_base::tau.view(), 2, ions_base::ityp.view(), gvect::ngm, gvect::g.view(),
             cell_base::bg.view(), d.nr1, d.nr2, d.nr3, local_potential::strf.view(), e1.view(),
             e2.view(), e3.view());
}

}  // namespace

TEST_F(Esm, EwaldEnergy) {
  grid gr(8.0, slab, 300.0, false, world);
  esm::esm_init();
  place_ions(0, 0);
  struct bc_case {
    const char* bc;
    double w, a;
  };
  for (const auto& c : {bc_case{"pbc", 0, 0},
                        {"bc1", 0, 0},
                        {"bc2", 0.7, 0},
                        {"bc3", -1.0, 0},
                        {"bc4", -3.0, 0.8}}) {
    SCOPED_TRACE(c.bc);
    set_bc(c.bc, c.w, c.a);
    std::vector<double> e;
    for (double alpha : {1.0, 1.5, 2.8}) {
      esm::esm_ewald_forced_alpha = alpha;
      e.push_back(esm::esm_ewald());
    }
    esm::esm_ewald_forced_alpha = 0;
    const double searched = esm::esm_ewald();
    for (double x : e) EXPECT_NEAR(x, searched, 1e-8);
    // Every process gets the same value.
    EXPECT_NEAR(allsum(searched) / size_of(world), searched, 1e-12);
    if (std::string(c.bc) == "pbc") {
      const double periodic =
          ewald(cell_base::alat, 2, 2, ions_base::ityp.view(), ions_base::zv, cell_base::at.view(),
                cell_base::bg.view(), ions_base::tau.view(), cell_base::omega, gvect::g.view(),
                gvect::gg.view(), gvect::ngm, gvect::gcutm, gvect::first_nonzero_g, false,
                local_potential::strf.view());
      EXPECT_NEAR(searched, periodic, 1e-9);
    } else {
      place_ions(0.37, -0.21);
      EXPECT_NEAR(esm::esm_ewald(), searched, 1e-9);
      place_ions(0, 0);
    }
  }
  // The slab conditions differ from one another (the terms of the condition are used).
  set_bc("bc1", 0, 0);
  const double e1 = esm::esm_ewald();
  set_bc("bc3", -1.0, 0);
  EXPECT_GT(std::abs(esm::esm_ewald() - e1), 1e-3);
  // No atoms: 0 for every condition.
  ions_base::nat = 0;
  local_potential::strf.fill(0.0);  // the structure factors of no atoms
  for (const char* bc : {"pbc", "bc1", "bc2", "bc3", "bc4"}) {
    set_bc(bc, std::string(bc) == "bc4" ? -3.0 : 0.0, 0.8);
    EXPECT_EQ(esm::esm_ewald(), 0.0) << bc;
  }
  local_potential::strf.deallocate();
  ions_base::ityp.deallocate();
  ions_base::tau.deallocate();
}
