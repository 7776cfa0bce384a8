// The Makov-Payne report over 1, 2 and 4 processes: the first-order term of a point charge alone
// is minus the Ewald energy of its lattice in a uniform background (simple, face- and
// body-centred cubic cells); a neutral polar pair has no first-order term and a positive
// second-order one equal to 2 (2 pi / 3) |d|^2 / omega; the ionic moments take the positions as
// stored; other lattices stop after the moments.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "groundstate/fields/makov_payne.hpp"
#include "groundstate/potentials/ewald.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"
#include "tests/groundstate/iosys_test_util.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using namespace potgrid;
using sorvane::test::fatal_of;
namespace ib = sorvane::ions_base;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors sc = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
const cell_vectors fcc = {{{-0.5, 0.0, 0.5}, {0.0, 0.5, 0.5}, {-0.5, 0.5, 0.0}}};
const cell_vectors bcc = {{{0.5, 0.5, 0.5}, {-0.5, 0.5, 0.5}, {-0.5, -0.5, 0.5}}};
constexpr double pi = std::numbers::pi;

void set_atoms(const std::vector<vec3>& tau, const std::vector<double>& z) {
  ib::nat = static_cast<int>(tau.size());
  ib::nsp = ib::nat;
  ib::tau = farray<double, 2>(3, ib::nat);
  ib::ityp = farray<int, 1>(ib::nat);
  for (int a = 1; a <= ib::nat; ++a) {
    for (int i = 1; i <= 3; ++i) ib::tau(i, a) = tau[a - 1][i - 1];
    ib::ityp(a) = a;
    ib::zv[a - 1] = z[a - 1];
  }
}

// The number printed after label in the report.
double after(const std::string& text, const std::string& label) {
  const auto at = text.find(label);
  EXPECT_NE(at, std::string::npos) << label << "\n" << text;
  return at == std::string::npos ? 0.0 : std::stod(text.substr(at + label.size()));
}

// The first number of the report line that contains marker, after its text prefix.
double line_value(const std::string& text, const std::string& marker, const std::string& prefix) {
  const auto at = text.find(marker);
  EXPECT_NE(at, std::string::npos) << marker << "\n" << text;
  if (at == std::string::npos) return 0.0;
  const auto start = text.rfind('\n', at) + 1;
  const std::string line = text.substr(start, at - start);
  return std::stod(line.substr(line.find(prefix) + prefix.size()));
}
double first_order(const std::string& text) {
  return line_value(text, "(1st order", "Makov-Payne correction ");
}

std::string report(double etot, const vec3& x0, const std::array<double, 4>& m,
                   const std::array<double, 3>& q2) {
  capture_unit6 out("unit6_mp_" + std::to_string(rank_of(world)) + ".txt");
  write_dipole(etot, x0, m, q2);
  return out.text();
}

struct MakovPayne : testing::Test {
  fatal_stop_handler previous;
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    io_roles.image_io = true;
  }
  void TearDown() override {
    ib::nat = ib::nsp = 0;
    cell_base::ibrav = 0;
    set_fatal_stop_handler(previous);
  }
};

}  // namespace

TEST_F(MakovPayne, FirstOrderTermIsMinusTheMadelungEnergy) {
  const double alat = 11.0, q = 1.0;
  const struct {
    int ibrav;
    const cell_vectors& cell;
  } lattices[] = {{1, sc}, {2, fcc}, {3, bcc}};
  for (const auto& l : lattices) {
    SCOPED_TRACE("ibrav " + std::to_string(l.ibrav));
    grid gr(alat, l.cell, 80.0, false, world);
    cell_base::ibrav = l.ibrav;
    farray<int, 1> ityp(1);
    ityp(1) = 1;
    farray<double, 2> tau(3, 1);
    farray<cplx, 2> strf(std::max(gvect::ngm, 1), 1);
    for (int ig = 1; ig <= gvect::ngm; ++ig) strf(ig, 1) = 1.0;
    const std::vector<double> zv = {q};
    const double ewald_energy =
        ewald(alat, 1, 1, ityp.view(), zv, cell_base::at.view(), cell_base::bg.view(), tau.view(),
              cell_base::omega, gvect::g.view(), gvect::gg.view(), gvect::ngm, gvect::gcutm,
              gvect::first_nonzero_g, false, strf.view());
    // One ion, no electrons.
    set_atoms({{0.0, 0.0, 0.0}}, {q});
    const std::string text = report(-1.0, {0.0, 0.0, 0.0}, {0, 0, 0, 0}, {0, 0, 0});
    const double e1 = first_order(text);
    // The table's body-centred constant is rounded to 2.885 (2.8885 to five digits).
    const double tolerance = l.ibrav == 3 ? 1.5e-3 : 3e-5;
    EXPECT_NEAR(e1, -ewald_energy, tolerance * std::abs(ewald_energy));
    EXPECT_NEAR(after(text, "Total+Makov-Payne energy  = "), -1.0 + e1, 1e-7);
  }
}

TEST_F(MakovPayne, CationAndNeutralPolarPair) {
  grid gr(12.0, sc, 20.0, false, world);
  cell_base::ibrav = 1;
  // A cation: the electrons one short of the ions; E1 = 2.8373 q^2 / alat.
  set_atoms({{0.5, 0.5, 0.5}}, {3.0});
  std::string text = report(0.0, {0.5, 0.5, 0.5}, {2.0, 0, 0, 0}, {0.4, 0.4, 0.4});
  EXPECT_NEAR(first_order(text), 2.8373 / 12.0, 1e-8);
  EXPECT_NEAR(after(text, "Madelung constant = "), 2.8373, 1e-12);
  // A neutral pair with dipole d: no first order; second order printed as 2 (2 pi/3) d^2/omega.
  set_atoms({{0.45, 0.5, 0.5}, {0.55, 0.5, 0.5}}, {1.0, 2.0});
  const vec3 x0{0.5 + 0.05 / 3.0, 0.5, 0.5};
  const std::array<double, 4> m = {3.0, 0.2, 0.0, 0.0};
  text = report(-5.0, x0, m, {1.0, 0.5, 0.5});
  EXPECT_NEAR(first_order(text), 0.0, 1e-12);
  const double dion = (1.0 * (0.45 - x0[0]) + 2.0 * (0.55 - x0[0])) * 12.0;  // 0 about x0
  const double d = dion - 0.2;
  const double second = 2 * (2 * pi / 3) * d * d / std::pow(12.0, 3);
  EXPECT_NEAR(line_value(text, "(2nd order", ""), second, 1e-8);
  EXPECT_GT(second, 0.0);
}

// An ion stored one cell away moves the ionic dipole by its charge times the cell.
TEST_F(MakovPayne, IonicMomentsUseTheStoredPositions) {
  grid gr(12.0, sc, 20.0, false, world);
  cell_base::ibrav = 1;
  const vec3 x0{0.02, 0.5, 0.5};
  const std::array<double, 4> m = {2.0, 0.1, 0.0, 0.0};
  set_atoms({{0.05, 0.5, 0.5}, {0.99, 0.5, 0.5}}, {1.0, 2.0});
  const std::string a = report(0.0, x0, m, {0.3, 0.3, 0.3});
  set_atoms({{0.05, 0.5, 0.5}, {-0.01, 0.5, 0.5}}, {1.0, 2.0});
  const std::string b = report(0.0, x0, m, {0.3, 0.3, 0.3});
  EXPECT_NEAR(after(a, "Ionic"), 12.0 * (1.0 * 0.03 + 2.0 * 0.97), 1e-4);
  EXPECT_NEAR(after(b, "Ionic"), 12.0 * (1.0 * 0.03 - 2.0 * 0.03), 1e-4);
}

TEST_F(MakovPayne, OtherLatticesStopAfterTheMoments) {
  grid gr(12.0, sc, 20.0, false, world);
  cell_base::ibrav = 4;
  set_atoms({{0.5, 0.5, 0.5}}, {1.0});
  capture_unit6 out("unit6_mp_stop_" + std::to_string(rank_of(world)) + ".txt");
  const auto info = fatal_of([] { write_dipole(0.0, {0.5, 0.5, 0.5}, {1, 0, 0, 0}, {0, 0, 0}); });
  EXPECT_EQ(info.routine, " write_dipole");
  EXPECT_EQ(info.message, "Makov-Payne correction defined only for cubic lattices");
  EXPECT_NE(out.text().find("Total quadrupole moment"), std::string::npos);
}
