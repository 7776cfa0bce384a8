// The Bessel tables of the reconstruction projectors, whose |q| points are shared out over the
// processes of a pool and summed: on every process and for every layout the whole table equals
// the closed-form transform of a normalised Gaussian projector p(r) = c r^(l+1) exp(-alpha r^2),
// (4 pi/sqrt(omega)) c sqrt(pi) q^l exp(-q^2/(4 alpha)) / (2^(l+2) alpha^(l+3/2)).
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>

#include "../support/capture_unit6.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/read_pseudo.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "xray/gipaw_projectors.hpp"
#include "xray/paw_gipaw.hpp"

namespace {

using namespace sorvane;
namespace pg = paw_gipaw;
namespace rp = read_pseudo_mod;

void free_comm(MPI_Comm& c) {
  if (c != MPI_COMM_NULL && c != MPI_COMM_WORLD && c != MPI_COMM_SELF) MPI_Comm_free(&c);
  c = MPI_COMM_NULL;
}

TEST(GipawTables, SplitOverThePoolAndSummed) {
  mp_images::mp_init_image(MPI_COMM_WORLD);
  mp_pools::mp_start_pools(1, mp_images::image_comm);
  const int m = 1601;
  radial_grids::radial_grid_type grid;
  radial_grids::allocate_radial_grid(grid, m);
  for (int i = 1; i <= m; ++i) {
    grid.r(i) = std::exp(-9.0 + (i - 1) * 0.0125);
    grid.rab(i) = grid.r(i) * 0.0125;
  }
  grid.mesh = m;
  ions_base::nsp = ions_base::nat = 1;
  ions_base::ityp.allocate(1);
  ions_base::ityp(1) = 1;
  ions_base::tau.allocate(3, 1);
  ions_base::tau = 0.0;
  rp::rgrid.allocate(1);
  rp::rgrid(1) = grid;
  rp::msh.allocate(1);
  int ms = 1;
  while (ms < m && grid.r(ms) <= 10.0) ++ms;
  rp::msh(1) = 2 * ((ms + 1) / 2) - 1;
  cell_base::omega = 1000.0;
  interpolation_tables::nqx = 301;  // not a multiple of the process count
  interpolation_tables::spline_ps = true;
  pg::release_recon_data();
  pg::create_recon_data(1);
  pg::Paw_recon_type& rec = pg::recon(1);
  const double alpha = 1.5;
  rec.paw_nchannels = 3;
  rec.paw_ae_waves.assign(3, {});
  rec.paw_ps_waves.assign(3, {});
  for (int l = 0; l < 3; ++l)
    for (auto* w : {&rec.paw_ae_waves[l], &rec.paw_ps_waves[l]}) {
      w->label.l = l;
      w->label.rc = 6.0;
      w->npoints = m;
      w->psi.allocate(m);
      for (int i = 1; i <= m; ++i)
        w->psi(i) = std::pow(grid.r(i), l + 1) * std::exp(-alpha * grid.r(i) * grid.r(i));
    }
  {
    capture_unit6 quiet;
    pg::init_gipaw_1();
  }
  const double pref = 4.0 * std::numbers::pi / std::sqrt(cell_base::omega);
  double worst = 0.0;
  for (int l = 0; l < 3; ++l) {
    const double c = 1.0 / std::sqrt(std::tgamma(l + 1.5) / (2.0 * std::pow(2.0 * alpha, l + 1.5)));
    for (int iq = 1; iq <= interpolation_tables::nqx; ++iq) {
      const double q = (iq - 1) * 0.01;
      const double want = pref * c * std::sqrt(std::numbers::pi) * std::pow(q, l) *
                          std::exp(-q * q / (4 * alpha)) /
                          (std::pow(2.0, l + 2) * std::pow(alpha, l + 1.5));
      worst = std::max(worst, std::abs(rec.paw_table(iq, l + 1) - want));
    }
  }
  EXPECT_LT(worst, 1e-8);
  ASSERT_TRUE(rec.paw_table_d2y.allocated());
  pg::release_recon_data();
  free_comm(mp_pools::pool_comm);
  free_comm(mp_pools::pool_cross_comm);
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace
