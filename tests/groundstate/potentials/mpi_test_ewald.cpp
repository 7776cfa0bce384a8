// The Ewald energy over 1, 2 and 4 processes (G vectors spread over them): Madelung energies of
// simple cubic, bcc and fcc lattices of point charges in a uniform background, in primitive and
// conventional cells, at several cut-offs (which set the splitting parameter) and in the k and
// Gamma forms; a small cell at low cut-off, whose real-space sum needs too many lattice vectors;
// and diamond silicon against an independent plane-wave code.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "groundstate/potentials/ewald.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace potgrid;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
constexpr double pi = std::numbers::pi;

struct crystal {
  const char* name;
  cell_vectors at;
  std::vector<vec3> tau;  // alat
  double madelung;        // per ion, in units of Z^2 / r_ws hartree (r_ws of the volume per ion)
};

// Wigner-Seitz Madelung constants of the three cubic lattices.
constexpr double sc_m = 0.88005944, bcc_m = 0.895929256, fcc_m = 0.895873615;

const crystal crystals[] = {
    {"sc", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {{0, 0, 0}}, sc_m},
    {"bcc", {{{0.5, 0.5, 0.5}, {-0.5, 0.5, 0.5}, {-0.5, -0.5, 0.5}}}, {{0, 0, 0}}, bcc_m},
    {"fcc", {{{-0.5, 0, 0.5}, {0, 0.5, 0.5}, {-0.5, 0.5, 0}}}, {{0, 0, 0}}, fcc_m},
    {"bcc conventional", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {{0, 0, 0}, {0.5, 0.5, 0.5}}, bcc_m},
    {"fcc conventional, shifted",
     {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
     {{0.1, 0.2, 0.3}, {0.6, 0.7, 0.3}, {0.6, 0.2, 0.8}, {0.1, 0.7, 0.8}},
     fcc_m},
};

// The Ewald energy of nat equal charges z at tau in the current grid's cell.
double ewald_of(const std::vector<vec3>& tau, const std::vector<int>& ityp_in,
                const std::vector<double>& zv) {
  const int nat = static_cast<int>(tau.size()), ntyp = static_cast<int>(zv.size());
  const int ngm = gvect::ngm;
  farray<int, 1> ityp(std::max(nat, 1));
  farray<double, 2> t(3, std::max(nat, 1));
  for (int na = 1; na <= nat; ++na) {
    ityp(na) = ityp_in[na - 1];
    for (int i = 1; i <= 3; ++i) t(i, na) = tau[na - 1][i - 1];
  }
  farray<cplx, 2> strf(std::max(ngm, 1), ntyp);
  for (int ig = 1; ig <= ngm; ++ig)
    for (int na = 1; na <= nat; ++na) {
      double arg = 0;
      for (int i = 1; i <= 3; ++i) arg += gvect::g(i, ig) * t(i, na);
      strf(ig, ityp(na)) += std::polar(1.0, -2 * pi * arg);
    }
  return ewald(cell_base::alat, nat, ntyp, ityp.view(), zv, cell_base::at.view(),
               cell_base::bg.view(), t.view(), cell_base::omega, gvect::g.view(), gvect::gg.view(),
               ngm, gvect::gcutm, gvect::first_nonzero_g, control_flags::gamma_only, strf.view());
}

}  // namespace

TEST(Ewald, MadelungEnergiesOfCubicLattices) {
  const double alat = 5.0;
  for (const auto& c : crystals)
    for (double ecut : {40.0, 90.0})
      for (bool gamma : {false, true})
        for (double z : {1.0, 3.0}) {
          SCOPED_TRACE(std::string(c.name) + " ecutrho " + std::to_string(ecut) +
                       (gamma ? " gamma" : " k") + " Z " + std::to_string(z));
          grid gr(alat, c.at, ecut, gamma, world);
          const int nat = static_cast<int>(c.tau.size());
          const double rws = std::cbrt(3.0 * cell_base::omega / (4 * pi * nat));
          // Per ion, in units of Z^2 hartree. The splitting is chosen for a truncation error of
          // the G sum near 1e-7 Ry and the real-space sum stops where erfc reaches erfc(4).
          const double per_ion = ewald_of(c.tau, std::vector<int>(nat, 1), {z}) / 2.0 / nat;
          EXPECT_NEAR(per_ion / (z * z), -c.madelung / rws, 1e-7);
        }
}

// A small cell at a low cut-off: a narrow Gaussian splitting, whose real-space sum reaches more
// than the 50 lattice vectors the sum holds (on one process: the stop is on the one holding G = 0).
TEST(Ewald, SmallCellAtLowCutoffHasTooManyLatticeVectors) {
  int rank = 0;
  MPI_Comm_rank(world, &rank);
  if (rank != 0) return;
  for (bool gamma : {false, true}) {
    grid gr(4.0, crystals[0].at, 10.0, gamma, MPI_COMM_SELF);
    const auto info = stop_of([] { ewald_of({{0, 0, 0}}, {1}, {2.0}); });
    EXPECT_EQ(info.routine, "rgen");
    EXPECT_EQ(info.message, "too many r-vectors");
    EXPECT_EQ(info.code, 51);
  }
}

// Two species of different charge, and no atoms at all.
TEST(Ewald, DiamondSiliconAndEmptyCell) {
  const cell_vectors fcc = crystals[2].at;
  for (bool gamma : {false, true}) {
    grid gr(10.20, fcc, 60.0, gamma, world);
    // Silicon, Z = 4, two atoms given as two species of the same charge.
    EXPECT_NEAR(ewald_of({{0, 0, 0}, {0.25, 0.25, 0.25}}, {1, 2}, {4.0, 4.0}), -16.89975857, 1e-7);
    EXPECT_EQ(ewald_of({}, {}, {4.0}), 0.0);
  }
}
