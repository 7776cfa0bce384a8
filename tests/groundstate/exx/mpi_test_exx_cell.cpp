// Exact exchange after a change of the cell (scale_h of a variable-cell run) on the model
// crystal of the exact-exchange tests (1, 2 and 4 processes). Under a uniform scaling by s of a
// cell whose kernel is the spherical cut (its radius a fixed fraction of the supercell), the
// kernel at fixed Miller indices scales as s^2 and Omega as s^3, so the exchange energy of the
// same plane-wave coefficients is exactly E/s: this holds only when the k+q list, the G vectors
// of the exchange grid and the truncated kernel all follow the cell. The Gygi-Baldereschi
// divergence term is recomputed for the new cell (it scales nearly as s^2).
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/dynamics/scale_h.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "structure/ions_base.hpp"
#include "tests/groundstate/exx_model_crystal.hpp"

namespace {

// The cell scaled by s at fixed alat, as the variable-cell step leaves it before scale_h.
void scale_cell(double s) {
  ions_mover::start_at = cell_base::at;
  ions_mover::start_omega = cell_base::omega;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      cell_base::at(i, j) *= s;
      cell_base::bg(i, j) /= s;
    }
  cell_base::omega *= s * s * s;
}

// Tables that scale_h rescales, empty here (no species).
void no_species() {
  namespace it = interpolation_tables;
  ions_base::nsp = 0;
  start_k::start_nks = 0;
  it::nqxq = 100000;
  it::tab = farray<double, 3>();
  it::tab_d2y = farray<double, 3>();
  it::tab_at = farray<double, 3>();
  it::qrad = farray<double, 4>();
}

}  // namespace

TEST(ExxCell, ScaledCellScalesTheTruncatedExchangeEnergy) {
  model_run run(MPI_COMM_WORLD, 1, 1, true);
  capture_unit6 out;
  no_species();
  exx::exxdiv_treatment = "vcut_spherical";
  exx::ecutvcut = 0.7;
  exx::exx_div_check();
  const double e_a = exx::exxenergy2();
  ASSERT_LT(e_a, -1e-3);

  const double s = 1.03;
  scale_cell(s);
  scale_h();
  exx::exxinit();
  EXPECT_NEAR(exx::exxenergy2(), e_a / s, 1e-10);
  exx::use_vcut_spherical = false;
}

TEST(ExxCell, DivergenceTermFollowsTheCell) {
  model_run run(MPI_COMM_WORLD, 1, 1, true);
  capture_unit6 out;
  no_species();
  const double div_a = exx::exxdiv_term;
  ASSERT_GT(std::abs(div_a), 1e-3);
  const double s = 1.03;
  scale_cell(s);
  scale_h();
  EXPECT_NE(exx::exxdiv_term, div_a);
  EXPECT_NEAR(exx::exxdiv_term / (div_a * s * s), 1.0, 1e-2);
  EXPECT_EQ(exx::exxdiv_term, exx::exx_divergence());
}
